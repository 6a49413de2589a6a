// Before a recover creates a file: the existing-file check, its prompt, and the user's permission.
#include "qvr/lib/asm/recover/asm_rconflict.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/text/qjmatch.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/asm/recover/asm_aclpass.h"
#include "qvr/lib/asm/recover/asm_prompt.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

constexpr uint64_t ACL_BIT = 0x20000000u;
constexpr size_t PATH_LIMIT = 12288;
const char Conflict_prefix[] = "*!*!* File Conflict *!*!* ";

struct Lock {
    pthread_mutex_t *m;
    explicit Lock(pthread_mutex_t *l) : m(l && pthread_mutex_lock(l) == 0 ? l : nullptr) {}
    ~Lock()
    {
        if (m)
            pthread_mutex_unlock(m);
    }
};

char ask_conflict(const char *path, bool *no_terminal);

std::mutex Parms_lock;
bool Parms_known = false;
asm_access_parms Parms;
int Access_isSI = 0;

void post1(int num, int code, int flags, const char *fmt, const char *a, const char *b = nullptr)
{
    (void)flags;
    if (b)
        asm_post(num, code, false, fmt, ARGDESC_STRING, a, ARGDESC_STRING, b);
    else
        asm_post(num, code, false, fmt, ARGDESC_STRING, a);
}

bool gather(asm_access_parms &p)
{
    p.uid = static_cast<int32_t>(geteuid());
    p.gid = getegid();
    p.groups.assign(1, p.gid);
    int n = getgroups(0, nullptr);
    if (n < 0)
        return false;
    std::vector<gid_t> g(static_cast<size_t>(n));
    if (n > 0 && getgroups(n, g.data()) < 0)
        return false;
    for (gid_t x : g)
        if (x != p.gid)
            p.groups.push_back(x);
    return true;
}

// What stands at a recovered name, reached as the writes reach it (below
// its parent's descriptor, whatever the name's length, its last component
// never followed): the parent's descriptor, which the caller closes, or -1
// when nothing does.
int existing(const char *path, statattr *st, std::string *leaf)
{
    const int dfd = recover_parent(path, 0, leaf, nullptr, nullptr);
    if (dfd < 0)
        return -1;
    if (fstatat(dfd, leaf->c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        close(dfd);
        return -1;
    }
    st->qj_ino = static_cast<uint64_t>(st->st_ino);
    st->qj_size = static_cast<int64_t>(st->st_size);
    st->qj_blocks = static_cast<int64_t>(st->st_blocks);
    return dfd;
}

// The name this thread's last checkfile allowed to be replaced.
thread_local std::string Allowed;
// This thread's last checkfile kept a file that was not to be kept: nobody
// could be asked, or a directory stands where it was to be replaced.
thread_local bool Failed = false;

// A file kept for want of an answer is not what was asked for: it is named
// with the choices that would have decided it.
int keep_unanswered(const char *path, bool no_terminal)
{
    Failed = true;
    if (no_terminal)
        asm_post(0, 50, false,
                 "%s: kept: no terminal to ask; -f overwrites, -i N keeps without asking\n",
                 ARGDESC_STRING, qj_printable(path));
    else
        asm_post(0, 50, false,
                 "%s: kept: no answer was read; -f overwrites, -i N keeps without asking\n",
                 ARGDESC_STRING, qj_printable(path));
    return -1;
}

// What stands in the way may be replaced, unless it is a directory (-1,
// EISDIR, the file not recovered); it stays until the recovered object is
// renamed over it.
int allow_replace(const saverec *sr, const statattr *st, bool asked)
{
    if (S_ISDIR(st->st_mode)) {
        Failed = true;
        if (asked)
            asm_post(43660, 15000 + EISDIR, false, "Cannot overwrite directory with a file\n");
        else
            asm_post(5027, 15000 + EISDIR, false, "%s: cannot overwrite directory with a file\n",
                     ARGDESC_STRING, qj_printable(sr->sr_filename));
        return -1;
    }
    Allowed = sr->sr_filename;
    return 1;
}

bool rename_to(saverec *sr, const statattr *st, int num, int code, const char *fmt)
{
    char *np = asm_renamefile(sr->sr_filename, st);
    if (!np)
        return false;
    if (Vflag > 0)
        post1(num, code, 0x82, fmt, sr->sr_filename, np);
    recover_note_rename(sr->sr_filename, np);
    std::free(sr->sr_filename);
    sr->sr_filename = np;
    return true;
}

}  // namespace

int checkfile(saverec *sr, const uca *attrs)
{
    asm_t *a = get_asm_t_varp();
    Lock held(a->Interactlock);
    const bool keep_node = (uca_type(attrs) & 0xFF) == 9;
    Allowed.clear();
    Failed = false;
    for (;;) {
        statattr st{};
        std::string leaf;
        const int dfd = existing(sr->sr_filename, &st, &leaf);
        if (dfd < 0)
            return 0;
        struct Closer {
            int fd;
            ~Closer() { close(fd); }
        } parent{dfd};
        const char answer = *a->Iflg;
        switch (answer) {
        case 'N':
            if (Vflag > 0)
                post1(39570, 1000, 2, "%s: file exists, skipping\n", sr->sr_filename);
            return -1;
        case 'Y':
        case 'O':
            if (Vflag > 0)
                post1(39571, 1000, 2, "%s: file exists, overwriting\n", sr->sr_filename);
            if (keep_node)
                return 1;
            return allow_replace(sr, &st, false);
        case 'R':
            if (!rename_to(sr, &st, 43657, 51000, "%s: File exists, renaming to %s\n"))
                return -1;
            continue;
        default:
            break;
        }
        // The lock is ours already: the mutex of a multistream recover is not recursive.
        bool no_terminal = false;
        const char reply = ask_conflict(sr->sr_filename, &no_terminal);
        switch (reply) {
        case 'N':
        case 'n':
            *a->Iflg = reply;
            if (Vflag > 0)
                post1(43661, 51000, 0x82, "Skipping recover of %s\n", sr->sr_filename);
            return -1;
        case 'Y':
        case 'y':
        case 'O':
        case 'o':
            *a->Iflg = reply;
            if (Vflag > 0)
                post1(43658, 51000, 0x82, "Overwriting %s\n", sr->sr_filename);
            if (keep_node)
                return 1;
            return allow_replace(sr, &st, true);
        case 'R':
        case 'r':
            *a->Iflg = reply;
            if (!rename_to(sr, &st, 43663, 1000, "Renaming %s to %s\n"))
                return -1;
            continue;
        default:
            return keep_unanswered(sr->sr_filename, no_terminal);
        }
    }
}

int checkfile_failed()
{
    return Failed ? 1 : 0;
}

int checkfile_allowed(const char *path)
{
    const int allowed = path && !Allowed.empty() && Allowed == path ? 1 : 0;
    Allowed.clear();
    return allowed;
}

int file_do_checkfile(int created, const uca *attrs, saverec *sr)
{
    Allowed.clear();  // no check made: nothing of an earlier one stands
    if (created > 0 || (uca_type(attrs) & 0xFF) == 2)
        return 0;
    return checkfile(sr, attrs) == -1 ? 1 : 0;
}

char *file_renamefile(const char *path, const statattr *)
{
    const char *sufx = get_asm_t_varp()->Sufx;
    const size_t n = std::strlen(path), s = std::strlen(sufx);
    if (n + s >= PATH_LIMIT) {
        post1(5094, 30, 0, "path too long, skipping %s%s\n", path, sufx);
        return nullptr;
    }
    char *out = static_cast<char *>(std::malloc(n + s + 1));
    if (!out) {
        post1(5095, 70, 0, "out of memory for file %s%s, can't rename\n", path, sufx);
        return nullptr;
    }
    std::memcpy(out, path, n);
    std::memcpy(out + n, sufx, s + 1);
    return out;
}

namespace {

struct answer_literal {
    char letter;
    int num;
    const char *text;
};
constexpr answer_literal Answer_literals[] = {
    {'Y', 429, "Y"}, {'y', 428, "y"}, {'N', 423, "N"},   {'n', 422, "n"},
    {'R', 427, "R"}, {'r', 426, "r"}, {'O', 97647, "O"}, {'o', 97648, "o"},
};

// The answer as the prompt shows it: its literal in the user's language, or
// the character itself when it is none of the answers.
const char *default_literal(char answer)
{
    for (const answer_literal &l : Answer_literals)
        if (l.letter == answer)
            return render_literal(l.num, nullptr, l.text, nullptr);
    asm_post(38633, 52000, false, "I18N of Interactflag unknown flag %c\n", ARGDESC_CHAR,
             std::string(1, answer).c_str());
    static thread_local char shown[2];
    shown[0] = answer;
    shown[1] = '\0';
    return shown;
}

}  // namespace

int check_response(char *line)
{
    if (line[0] == '\n' && line[1] == '\0') {
        line[0] = *get_asm_t_varp()->Iflg;
        line[1] = '\n';
        line[2] = '\0';
    }
    const size_t len = std::strlen(line);
    for (const answer_literal &l : Answer_literals) {
        const char *lit = render_literal(l.num, nullptr, l.text, nullptr);
        const size_t n = std::strlen(lit);
        if (n > 0 && len == n + 1 && std::strncmp(line, lit, n) == 0 && line[n] == '\n') {
            line[0] = l.letter;
            return 1;
        }
    }
    if (std::strchr("NORYnory", line[0]) && line[0] != '\0')
        return 1;
    const size_t n = std::strlen(line);
    if (n > 0)
        line[n - 1] = '\0';
    asm_post(4837, 55000, false, "unknown response `%s'\n", ARGDESC_STRING, line);
    return 0;
}

namespace {

// The conflict prompt's console pair.
recover_console Console;

// Said once a run: each file kept for it is named on its own line.
std::atomic<bool> Told_no_terminal{false};

// The prompt itself, for a caller that holds the interaction lock (checkfile
// does). An E says no_terminal when the terminal could not be opened.
char ask_conflict(const char *path, bool *no_terminal)
{
    asm_t *a = get_asm_t_varp();
    // Three bytes of room past the read so that an empty line can be
    // replaced by the answer and its newline.
    char line[260];
    if (a->Cfp) {
        for (;;) {
            if (std::fprintf(stderr, "%s%s\n", Conflict_prefix, path) < 0 ||
                std::fflush(stderr) != 0 || !std::fgets(line, 256, a->Cfp)) {
                std::fclose(a->Cfp);
                a->Cfp = nullptr;
                return 'E';
            }
            if (!std::strchr(line, '\n'))
                std::strcat(line, "\n");
            if (check_response(line))
                return line[0];
        }
    }
    std::lock_guard<std::mutex> g(Console.lock);
    if (!recover_console_open(Console)) {
        if (!Told_no_terminal.exchange(true))
            asm_post(4838, 15000, false, "cannot open %s\n", ARGDESC_STRING, "/dev/tty");
        *no_terminal = true;
        return 'E';
    }
    sched_yield();
    for (;;) {
        const char *prompt =
            render_string(39585, nullptr,
                          "%s file exists, overwrite (n, y, N, Y) or rename (r, R) [%s]? ",
                          ARGDESC_STRING, path, ARGDESC_STRING, default_literal(*a->Iflg));
        std::fputs(prompt, Console.out);
        if (!std::fgets(line, 256, Console.in)) {
            recover_console_close(Console);
            return 'E';
        }
        if (check_response(line) && line[1] == '\n')
            return line[0];
    }
}

}  // namespace

char conflict_prompt(const char *path)
{
    Lock held(get_asm_t_varp()->Interactlock);
    bool no_terminal = false;
    return ask_conflict(path, &no_terminal);
}

int member_of_group(const asm_access_parms *p, uint64_t gid)
{
    for (uint32_t g : p->groups)
        if (g == gid)
            return 1;
    return 0;
}

int perm_check(const asm_access_parms *p, uint32_t wanted, uint64_t type, uint64_t uid,
               uint64_t gid, uint64_t mode)
{
    const asm_t *a = get_asm_t_varp();
    const uint64_t kind = type & 0xFF;
    if (a->Perm == 0)
        return 1;
    if (a->acl_passthrough && (type & ACL_BIT) && acl_passthrough_in_force(Access_isSI))
        return 1;
    if (kind == 5 || p->uid == 0)
        return 1;
    const bool owner = p->uid >= 0 && static_cast<uint64_t>(p->uid) == uid;
    if (a->Perm != 2 && owner)
        return 1;
    if (a->Perm == 3 && kind != 2)
        return 0;
    if (type & ACL_BIT)
        return 0;
    // A member is judged by the group bits alone, anyone else by the
    // others' bits (the owner too, at the level that refuses ownership).
    if (member_of_group(p, gid))
        return (wanted & (mode << 3)) ? 1 : 0;
    return (wanted & (mode << 6)) ? 1 : 0;
}

int credcheck(uint64_t type, uint64_t uid, uint64_t gid, uint64_t mode)
{
    asm_access_parms p;
    {
        std::lock_guard<std::mutex> g(Parms_lock);
        if (!Parms_known)
            Parms_known = gather(Parms);
        if (!Parms_known)
            return -1;
        p = Parms;
    }
    return perm_check(&p, 0400, type, uid, gid, mode) ? 0 : -1;
}

void set_Access_isSI(int flag)
{
    Access_isSI = flag;
}

void set_access_parms(const asm_access_parms *p)
{
    std::lock_guard<std::mutex> g(Parms_lock);
    Parms_known = p != nullptr;
    if (p)
        Parms = *p;
}
