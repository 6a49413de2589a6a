// The browse shell's listing formats, order and columns.
#include "qvr/browser/shell/ls_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <pwd.h>
#include <cstddef>
#include <string>
#include <sys/sysmacros.h>
#include <vector>

#include "liblocal/proc/qjpwd.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/engine/indexpath.h"
#include "qvr/browser/recover_state.h"

namespace {

ls_options Options = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
int TermWidth = 80;
bool BoundsSet = false;
time_t OldBound = 0, NewBound = 0;

struct user_slot {
    uint64_t id;
    char name[33];
};
user_slot Users[64];

constexpr uint64_t GroupSlots = 300;
char Groups[GroupSlots][33];
uint64_t ExtraGroupId = UINT64_MAX;
char ExtraGroup[33];
// The pass over the group database that fills Groups: not open, open, or done
// (every low id the database holds has its slot).
enum group_scan { GROUPS_NOT_BEGUN, GROUPS_BEGUN, GROUPS_SCANNED };
group_scan GroupScan = GROUPS_NOT_BEGUN;

char TimeBuf[600];
char LongBuf[RECOVER_PATH_MAX];
char DirBuf[RECOVER_PATH_MAX];
char FormatBuf[3 * RECOVER_PATH_MAX];
char PrefixBuf[2 * RECOVER_PATH_MAX];
char NameBuf[2 * RECOVER_PATH_MAX];
char CatBuf[RECOVER_PATH_MAX];

time_t chosen_time(const browse_entry *ep, bool dir_style)
{
    if (Options.c)
        return ep->e_ctime;
    if (!dir_style && Options.u && ep->e_namespace == NS_FS)
        if (const fs_entry_data *d = entry_fsdata(ep))
            return static_cast<time_t>(d->atime);
    if (Options.S)
        return ep->e_savetime;
    return ep->e_mtime;
}

char type_char(uint64_t type)
{
    switch (type & 0xff) {
    case 1:
        return '-';
    case 2:
        return 'd';
    case 3:
        return 'b';
    case 4:
        return 'c';
    case 5:
        return 'l';
    case 6:
        return 's';
    case 8:
        return 'p';
    default:
        return '?';
    }
}

void append_printable(std::string &out, const char *text)
{
    for (const char *p = text ? text : ""; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        out += (Options.q && (c < 32 || c == 127)) ? '?' : static_cast<char>(c);
    }
}

const char *separator()
{
    uint32_t ns = recover_state_get()->browse_root ? recover_state_get()->browse_root->e_namespace
                                                   : NS_FS;
    return (ns == NS_NT || (ns >= NS_MSSQL && ns <= NS_SYBASE)) ? "\\" : "/";
}

}  // namespace

ls_options *ls_get_options()
{
    return &Options;
}

void ls_reset_options()
{
    Options = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0};
}

int ls_set_option(char letter)
{
    switch (letter) {
    case 'a':
        Options.a = 1;
        break;
    case 'A':
        Options.A = 1;
        break;
    case 'b':
        Options.b = 1;
        break;
    case 'c':
        Options.c = 1;
        break;
    case 'C':
        Options.C = 1;
        break;
    case 'd':
        Options.d = 1;
        break;
    case 'F':
        Options.F = 1;
        break;
    case 'g':
        Options.g = 1;
        break;
    case 'i':
        Options.i = 1;
        break;
    case 'l':
        Options.l = 1;
        break;
    case 'L':
        Options.L = 1;
        break;
    case 'p':
        Options.p = 1;
        break;
    case 'q':
        Options.q = 1;
        break;
    case 'r':
        Options.r = -1;
        break;
    case 'R':
        Options.R = 1;
        break;
    case 's':
        Options.s = 1;
        break;
    case 'S':
        Options.S = 1;
        break;
    case 't':
        Options.t = 1;
        break;
    case 'u':
        Options.u = 1;
        break;
    case 'f':
        Options.r = Options.s = Options.t = Options.l = 0;
        Options.a = 1;
        break;
    default:
        return -1;
    }
    if (Options.l)
        Options.C = 0;
    return 0;
}

void ls_set_long()
{
    Options.l = Options.g = Options.s = Options.F = 1;
    Options.C = 0;
}
void ls_set_dirstyle()
{
    Options.p = 1;
}
void ls_set_wide()
{
    Options.b = 1;
}
void ls_set_terminal_width(int width)
{
    TermWidth = width > 0 ? width : 80;
}

char *ls_mode_chars(char *buf, uint64_t mode)
{
    static const struct {
        uint64_t bit1;
        char c1;
        uint64_t bit2;
        char c2;
    } positions[9] = {{0x100, 'r', 0, 0}, {0x80, 'w', 0, 0}, {0x800, 's', 0x40, 'x'},
                      {0x20, 'r', 0, 0},  {0x10, 'w', 0, 0}, {0x400, 's', 0x8, 'x'},
                      {0x4, 'r', 0, 0},   {0x2, 'w', 0, 0},  {0x200, 't', 0x1, 'x'}};
    for (int i = 0; i < 9; i++) {
        const auto &p = positions[i];
        buf[i] = (mode & p.bit1) ? p.c1 : (p.bit2 && (mode & p.bit2)) ? p.c2 : '-';
    }
    buf[9] = '\0';
    return buf;
}

void ls_set_time_bounds(time_t now)
{
    if (!now)
        now = qj_time(nullptr);
    OldBound = now - 15552000;
    NewBound = now + 60;
    BoundsSet = true;
}

const char *ls_time(time_t t)
{
    if (t == 0) {
        snprintf(TimeBuf, sizeof TimeBuf, "%18s", "");
        return TimeBuf;
    }
    if (!BoundsSet)
        ls_set_time_bounds(0);
    if (Options.p) {
        if (i18n_date_hhmm(t, TimeBuf, sizeof TimeBuf) < 0)
            TimeBuf[0] = '\0';
        return TimeBuf;
    }
    struct tm tm;
    const char *format = (t < OldBound || t > NewBound) ? "%b %d %Y" : "%b %d %H:%M";
    if (!localtime_r(&t, &tm) || qj_strftime(TimeBuf, sizeof TimeBuf, format, &tm) == 0)
        TimeBuf[0] = '\0';
    return TimeBuf;
}

const char *ls_user_name(uint64_t uid)
{
    user_slot &slot = Users[uid % 64];
    if (slot.id == uid && slot.name[0] && uid != 0)
        return slot.name;
    struct passwd *pw = qj_getpwuid(static_cast<uid_t>(uid));
    if (!pw || !pw->pw_name)
        return nullptr;
    slot.id = uid;
    qj_strlcpy(slot.name, pw->pw_name, sizeof slot.name);
    return slot.name;
}

const char *ls_group_name(uint64_t gid)
{
    if (gid < GroupSlots && Groups[gid][0])
        return Groups[gid];
    if (gid == ExtraGroupId && ExtraGroup[0])
        return ExtraGroup;
    // A pass over the group database fills the low slots as it goes. Found low, it
    // closes the database; the next miss reads it again from the start, keeping
    // the slots. Found high, it stays open and goes on from there.
    while (GroupScan != GROUPS_SCANNED) {
        if (GroupScan == GROUPS_NOT_BEGUN) {
            setgrent();
            GroupScan = GROUPS_BEGUN;
        }
        struct group *gr = getgrent();
        if (!gr) {
            endgrent();
            GroupScan = GROUPS_SCANNED;
            break;
        }
        if (!gr->gr_name)
            continue;
        const uint64_t id = gr->gr_gid;
        if (id < GroupSlots) {
            if (!Groups[id][0])
                qj_strlcpy(Groups[id], gr->gr_name, sizeof Groups[id]);
            if (id == gid) {
                endgrent();
                GroupScan = GROUPS_NOT_BEGUN;
                return Groups[id];
            }
        } else if (id == gid) {
            ExtraGroupId = id;
            qj_strlcpy(ExtraGroup, gr->gr_name, sizeof ExtraGroup);
            return ExtraGroup;
        }
    }
    if (gid < GroupSlots)
        return nullptr;
    // A high id the pass went by: one more whole pass for it alone.
    const char *found = nullptr;
    setgrent();
    while (struct group *gr = getgrent())
        if (gr->gr_gid == gid && gr->gr_name) {
            ExtraGroupId = gid;
            qj_strlcpy(ExtraGroup, gr->gr_name, sizeof ExtraGroup);
            found = ExtraGroup;
            break;
        }
    endgrent();
    return found;
}

const char *ls_long_line(const browse_entry *ep)
{
    char owner[64] = "", group[64] = "", size[64];
    if (ep->e_namespace == NS_FS) {
        const fs_entry_data *d = entry_fsdata(ep);
        uint64_t uid = d ? d->uid : 0;
        if (const char *name = ls_user_name(uid))
            snprintf(owner, sizeof owner, "%-9.9s", name);
        else
            snprintf(owner, sizeof owner, "%-9lu", static_cast<unsigned long>(uid));
        if (Options.g) {
            if (const char *name = ls_group_name(ep->e_group))
                snprintf(group, sizeof group, "%-9.9s", name);
            else
                snprintf(group, sizeof group, "%-9lu", static_cast<unsigned long>(ep->e_group));
        }
    }
    uint64_t kind = ep->e_type & 0xff;
    if (ep->e_namespace == NS_FS && (kind == ET_BLOCK || kind == ET_CHAR)) {
        uint64_t dev = static_cast<uint64_t>(ep->e_size);
        snprintf(size, sizeof size, "%3ld, %3ld", static_cast<long>(major(static_cast<dev_t>(dev))),
                 static_cast<long>(minor(static_cast<dev_t>(dev))));
    } else if (ep->e_namespace == NS_FS && kind == ET_SOCKET) {
        snprintf(size, sizeof size, "%8d", 0);
    } else if ((static_cast<uint64_t>(ep->e_size) >> 32) == 0xffffffffULL) {
        snprintf(size, sizeof size, "%8ld", -1L);
    } else {
        snprintf(size, sizeof size, "%8s", std::to_string(ep->e_size).c_str());
    }
    std::string when = ls_time(chosen_time(ep, false));
    if (kind == 0) {
        snprintf(LongBuf, sizeof LongBuf, "%-54.54s",
                 msg_lit_create(16221, "No index entry, this file has not been saved"));
        return LongBuf;
    }
    std::string mode(1, type_char(ep->e_type));
    if (ep->e_namespace == NS_FS) {
        char perms[10];
        const fs_entry_data *d = entry_fsdata(ep);
        mode += ls_mode_chars(perms, d ? d->mode : 0);
    }
    mode += (ep->e_type & ET_HAS_ACL) ? '+' : ' ';
    snprintf(LongBuf, sizeof LongBuf, "%s%4s%4s%s %s", mode.c_str(), owner, group, size,
             when.c_str());
    return LongBuf;
}

const char *ls_dir_line(const browse_entry *ep)
{
    if ((ep->e_type & 0xff) == 0) {
        snprintf(DirBuf, sizeof DirBuf, "%-54.54s",
                 msg_lit_create(16221, "No index entry, this file has not been saved"));
        return DirBuf;
    }
    std::string when = ls_time(chosen_time(ep, true));
    const char *tag = "";
    std::string size = std::to_string(ep->e_size);
    if ((ep->e_flags & E_MOUNTED) && !(ep->e_flags & E_SHARE)) {
        tag = msg_lit_create(16223, "<JUNCTION>");
        size.clear();
    } else if (entry_isdir(ep)) {
        tag = msg_lit_create(16222, "<DIR>");
        size.clear();
    }
    snprintf(DirBuf, sizeof DirBuf, "%s %16s%8s ", when.c_str(), tag, size.c_str());
    return DirBuf;
}

namespace {

std::string format_prefix(const browse_entry *ep)
{
    if (Options.p && Options.l)
        return ls_dir_line(ep);
    std::string out;
    char col[64];
    if (Options.i) {
        const fs_entry_data *d = entry_fsdata(ep);
        snprintf(col, sizeof col, "%6lu ", static_cast<unsigned long>(d ? d->fileid : 0));
        out += col;
    }
    if (Options.s) {
        const fs_entry_data *d = entry_fsdata(ep);
        uint64_t blocks = d ? d->blocks : 0;
        snprintf(col, sizeof col, "%4ld ", static_cast<long>((blocks * 512 + 1023) / 1024));
        out += col;
    }
    if (Options.l)
        out += ls_long_line(ep);
    out += ' ';  // the mark column: marked entries show the mark character, a blank
    return out;
}

// The decorated name; `before` is what precedes it on the line (a directory's
// separator is not doubled after it when the name is empty).
std::string format_name(const browse_entry *ep, const std::string &before)
{
    std::string out;
    bool dir = entry_isdir(ep);
    if (Options.b && dir)
        out += '[';
    char index_form[RECOVER_PATH_MAX];
    indexbr_to_index_path(entry_dispname(ep), index_form, sizeof index_form);
    std::string name;
    append_printable(name, index_form);
    out += name;
    uint64_t kind = ep->e_type & 0xff;
    if (Options.l && kind == ET_SYMLINK && ep->e_link) {
        out += " -> ";
        append_printable(out, ep->e_link);
    } else if (Options.F && !Options.b && !Options.p) {
        const char *sep = separator();
        if (dir) {
            const char last = !out.empty() ? out.back() : !before.empty() ? before.back() : '\0';
            if (last != sep[0])
                out += sep;
            if (ep->e_flags & E_HIDDEN)
                out += sep;
        } else if (kind == ET_SYMLINK) {
            out += '@';
        } else if (kind == ET_SOCKET) {
            out += '=';
        } else if (kind == ET_FIFO) {
            out += '|';
        } else if (kind == ET_REGULAR && ep->e_namespace == NS_FS) {
            const fs_entry_data *d = entry_fsdata(ep);
            if (d && (d->mode & 0111))
                out += '*';
        }
    }
    if (Options.b && dir)
        out += ']';
    return out;
}

}  // namespace

const char *ls_format(const browse_entry *ep)
{
    const std::string prefix = format_prefix(ep);
    qj_strlcpy(FormatBuf, (prefix + format_name(ep, prefix)).c_str(), sizeof FormatBuf);
    return FormatBuf;
}

const char *ls_format_prefix(const browse_entry *ep)
{
    qj_strlcpy(PrefixBuf, format_prefix(ep).c_str(), sizeof PrefixBuf);
    return PrefixBuf;
}

const char *ls_format_name(const browse_entry *ep)
{
    qj_strlcpy(NameBuf, format_name(ep, std::string()).c_str(), sizeof NameBuf);
    return NameBuf;
}

const char *ls_catpath(const char *dir, const char *name)
{
    size_t dl = dir ? strlen(dir) : 0, nl = name ? strlen(name) : 0;
    if (dl + nl + 2 > RECOVER_PATH_MAX) {
        msg_print(16220, 0, MSG_STDERR, "filename too long\n");
        return nullptr;
    }
    if (!dl || strcmp(dir, ".") == 0) {
        qj_strlcpy(CatBuf, name ? name : "", sizeof CatBuf);
        return CatBuf;
    }
    const char *sep = separator();
    bool joined = dir[dl - 1] == sep[0] || (name && name[0] == sep[0]);
    snprintf(CatBuf, sizeof CatBuf, "%s%s%s", dir, joined ? "" : sep, name ? name : "");
    return CatBuf;
}

int ls_compare(const browse_entry *a, const browse_entry *b)
{
    if (!Options.d) {
        bool da = (a->e_flags & E_HANDLED) && entry_isdir(a);
        bool db = (b->e_flags & E_HANDLED) && entry_isdir(b);
        if (da != db)
            return da ? 1 : -1;
    }
    if (Options.t) {
        time_t ta = chosen_time(a, false), tb = chosen_time(b, false);
        if (ta != tb)
            return (ta > tb ? -1 : 1) * Options.r;
    }
    auto plain = [](const char *name, char *buf, size_t size) -> const char * {
        size_t len = 0;
        if (name && containsMBT(name) && qj_mbts_to_mbs(buf, name, size, &len) == 0)
            return buf;
        return name ? name : "";
    };
    char ba[RECOVER_PATH_MAX], bb[RECOVER_PATH_MAX];
    return strcoll(plain(a->e_name, ba, sizeof ba), plain(b->e_name, bb, sizeof bb)) * Options.r;
}

void ls_columns(browse_entry *const *first, browse_entry *const *last)
{
    size_t count = static_cast<size_t>(last - first);
    if (!count)
        return;
    size_t width = 0;
    bool columns = Options.C && !Options.l;
    if (columns)
        for (browse_entry *const *e = first; e < last; e++)
            width = std::max(width, strlen(ls_format(*e)));
    width += 2;
    size_t cols = columns ? std::max<size_t>(1, static_cast<size_t>(TermWidth) / width) : 1;
    size_t rows = (count + cols - 1) / cols;
    for (size_t i = 0; i < rows; i++) {
        for (size_t j = 0; j < cols; j++) {
            size_t at = i + rows * j;
            if (at >= count)
                break;
            const char *text = ls_format(first[at]);
            fputs(text, stdout);
            if (at + rows >= count) {
                fputc('\n', stdout);
                break;
            }
            int shown = utf8_ttystrlen(text);
            for (size_t pad = static_cast<size_t>(shown < 0 ? 0 : shown); pad < width; pad++)
                fputc(' ', stdout);
        }
    }
}

namespace {

bool ListingStarted = false;

int compare_ptrs(const void *a, const void *b)
{
    return ls_compare(*static_cast<browse_entry *const *>(a),
                      *static_cast<browse_entry *const *>(b));
}

void sort_entries(browse_entry **array, int count)
{
    if (Options.r != 0 && count > 1)
        qsort(array, static_cast<size_t>(count), sizeof *array, compare_ptrs);
}

void start_listing()
{
    if (ListingStarted)
        return;
    ListingStarted = true;
    TermWidth = 80;
    if (isatty(STDOUT_FILENO)) {
        Options.C = Options.q = 1;
        struct winsize ws = {};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
            TermWidth = ws.ws_col;
    }
}

bool apply_main_option(char c)
{
    if (c == '1') {
        Options.C = 0;
        return true;
    }
    if (c == 'f') {
        Options.s = Options.t = Options.l = 0;
        Options.a = 1;
        Options.r = 1;
        return true;
    }
    if (!strchr("ACFLRSacdgilqrstu", c))
        return false;
    ls_set_option(c);
    return true;
}

bool append_slot(std::vector<browse_entry *> &list, browse_entry *ep)
{
    try {
        list.push_back(ep);
    } catch (...) {
        msg_print(5379, 0, MSG_STDERR, "out of memory\n");
        return false;
    }
    return true;
}

}  // namespace

browse_entry *ls_lookup(const char *path)
{
    browse_entry *ep = createentries_conv(path, 1);
    if (ep && Options.L && (ep->e_type & 0xff) == ET_SYMLINK)
        if (browse_entry *target = follow_symlink(ep))
            ep = target;
    return ep;
}

long ls_read_dir(const char *path, browse_entry ***array, int *count, int markchildren)
{
    *array = nullptr;
    *count = 0;
    browse_entry *ep = ls_lookup(path);
    if (!ep || (ep->e_flags & E_PARTIAL)) {
        msg_print(31596, 0, MSG_STDERR, "%s unreadable\n", ARGDESC_STRING, path);
        return 0;
    }
    if (browse_entry *expanded = expand_walk(ep, 2, markchildren))
        ep = expanded;
    std::vector<browse_entry *> list;
    list.reserve(100);
    uint64_t blocks = 0;
    for (browse_entry *c = ep->e_child; c; c = c->e_next) {
        const char *name = c->e_name ? c->e_name : "";
        bool dot = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
        if (!Options.a && (dot || (name[0] == '.' && !Options.A)))
            continue;
        browse_entry *shown = c;
        if (Options.L && (c->e_type & 0xff) == ET_SYMLINK)
            if (browse_entry *target = follow_symlink(c))
                shown = target;
        if (const fs_entry_data *d = entry_fsdata(shown))
            blocks += d->blocks;
        shown->e_flags &= ~E_HANDLED;
        if (!append_slot(list, shown))
            return 0;
    }
    auto *out = static_cast<browse_entry **>(malloc((list.size() + 1) * sizeof(browse_entry *)));
    if (!out) {
        msg_print(5379, 0, MSG_STDERR, "out of memory\n");
        return 0;
    }
    std::copy(list.begin(), list.end(), out);
    *array = out;
    *count = static_cast<int>(list.size());
    return static_cast<long>((blocks * 512 + 1023) / 1024);
}

void ls_dir(const char *path, int header, int markchildren)
{
    if (recover_state_get()->cancel)
        return;
    set_acl_passthrough(1);
    browse_entry **array = nullptr;
    int count = 0;
    long total = ls_read_dir(path, &array, &count, markchildren);
    set_acl_passthrough(0);
    if (header) {
        char index_form[RECOVER_PATH_MAX];
        indexbr_to_index_path(path, index_form, sizeof index_form);
        printf("\n%s:\n", index_form);
    }
    if (!array) {
        msg_print(61159, 0, MSG_STDERR,
                  "\nOperating System does not support listing a directory of this\nlength (larger "
                  "than %d characters).\nYou will not be able to mark any any files in a directory "
                  "deeper than the last\ndirectory listed.\n",
                  ARGDESC_INT, std::to_string(RECOVER_PATH_MAX).c_str());
        return;
    }
    if (count == 0) {
        free(array);
        return;
    }
    if ((Options.l || Options.s) && array[0]->e_namespace == NS_FS)
        msg_print(16218, 0, MSG_STDOUT, "total %ld\n", ARGDESC_LONG, std::to_string(total).c_str());
    sort_entries(array, count);
    ls_columns(array, array + count);
    fflush(stdout);
    if (Options.R) {
        for (int i = 0; i < count && !recover_state_get()->cancel; i++) {
            browse_entry *c = array[i];
            if (!entry_isdir(c) || !strcmp(c->e_name, ".") || !strcmp(c->e_name, ".."))
                continue;
            const char *joined = ls_catpath(path, c->e_name);
            if (!joined)
                continue;
            std::string copy(joined);
            ls_dir(copy.c_str(), 1, markchildren);
        }
    }
    free(array);
}

int ls_main(int argc, char **argv, int markchildren)
{
    start_listing();
    if (geteuid() == 0)
        Options.A = 1;
    int at = 1;
    for (; at < argc && argv[at][0] == '-' && argv[at][1]; at++)
        for (const char *c = argv[at] + 1; *c; c++)
            if (!apply_main_option(*c)) {
                msg_print(38543, 0, MSG_STDERR, "Unknown option '%c'\n", ARGDESC_CHAR,
                          std::string(1, *c).c_str());
                return -1;
            }
    if (Options.l)
        Options.C = 0;
    std::vector<std::string> names;
    for (; at < argc; at++)
        names.push_back(argv[at]);
    if (names.empty())
        names.push_back(".");
    std::vector<browse_entry *> copies;
    std::vector<std::string> shown_paths;
    for (const std::string &name : names) {
        if (recover_state_get()->cancel)
            break;
        char browse[RECOVER_PATH_MAX];
        indexbr_from_index_path(name.c_str(), browse, sizeof browse);
        browse_entry *ep = ls_lookup(browse);
        if (!ep) {
            msg_print(16217, 0, MSG_STDERR, "%s: not found\n", ARGDESC_STRING, name.c_str());
            continue;
        }
        auto *copy = static_cast<browse_entry *>(malloc(sizeof(browse_entry)));
        char *copy_name = strdup(browse);
        if (!copy || !copy_name) {
            free(copy);
            free(copy_name);
            msg_print(5379, 0, MSG_STDERR, "out of memory\n");
            for (browse_entry *c : copies) {
                free(c->e_name);
                free(c);
            }
            return -1;
        }
        // Fields up to the new name; the name-space data stays the entry's.
        memcpy(copy, ep, offsetof(browse_entry, e_newname) + sizeof ep->e_newname);
        copy->e_recid = copy->e_recsize = 0;
        copy->e_rlistnext = nullptr;
        copy->e_name = copy_name;
        copy->e_flags |= E_HANDLED;
        copies.push_back(copy);
    }
    sort_entries(copies.data(), static_cast<int>(copies.size()));
    if (Options.d) {
        ls_columns(copies.data(), copies.data() + copies.size());
    } else {
        size_t first_dir = 0;
        while (first_dir < copies.size() && !entry_isdir(copies[first_dir]))
            first_dir++;
        ls_columns(copies.data(), copies.data() + first_dir);
        for (size_t i = first_dir; i < copies.size() && !recover_state_get()->cancel; i++) {
            if (i > 0)
                putchar('\n');
            ls_dir(copies[i]->e_name, names.size() > 1, markchildren);
        }
    }
    fflush(stdout);
    for (browse_entry *c : copies) {
        free(c->e_name);
        free(c);
    }
    return 0;
}

int ls_one(int argc, char **argv)
{
    return ls_main(argc, argv, 1);
}
