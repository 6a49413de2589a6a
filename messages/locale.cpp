// Locales and message catalogues.
#include "messages/locale.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/auxv.h>
#include <unistd.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/core/qjvarp.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "messages/vallist.h"

namespace {

// Finds the installed message catalogues at start, decides which of them may serve messages, and
// looks texts up in them. init_locales fills the slot table from the catalogue directory, attaches
// aliases and module lists from the configuration, enables the default module's languages and then
// selects the process's locale. A look-up goes from locale name to slot, from message number to
// set and message, and ends in a copy in a shared ring of buffers. English has slot 0 with no open
// catalogue, so its look-ups fall back on the caller's own text.
const nl_catd kNoCat = reinterpret_cast<nl_catd>(-1);
constexpr size_t CONFIG_PATH_MAX = 1023;
constexpr int CONFIG_LINE_SIZE = 1024;

// The catalogue table; slot 0 is English, built in.
catalog_slot *Table;
int32_t Table_count;
// Counts a catalogue even when no slot could be had for it, so it can exceed the last filled slot;
// configcat_read caps it before sorting.
int32_t Found_count;
int32_t Last_filled = -1;

char Catdir[QJ_PATH_BUF];
char Cfgdir[QJ_PATH_BUF];
char Catname[QJ_PATH_BUF] = "corvne.cat";
char Syslocale[LOCALE_NAME_MAX + 1];
attr *Modules;
attr *Default_module;
const char *Rap_locale = "en";
char *User_locale;
char *Lang_subdir;

int Initialised;
// 1 while look-ups may use the catalogues. qj_catclose(nullptr) sets it to 0, and catalog_open_all
// opens catalogues just when it is not 1.
std::atomic<int> L10n{0};
// Null until the first qj_change_locale.
std::atomic<const char *> My_locale{nullptr};

// Every locale name ever selected, kept for the life of the process so that
// a reader in another thread never sees a released name.
struct selected_name {
    selected_name *next;
    char name[1];
};
selected_name *Selected;

// Catalogue texts: a ring shared by all threads.
char Ring[CATTEXT_RING][CATTEXT_SIZE];
std::atomic<int> Ring_index{0};

char Catpath[QJ_PATH_BUF];
char Respath[QJ_PATH_BUF];
char Revision_area[20];
char Ident_area[40];

// A privileged program takes no catalogue location from its caller.
bool caller_is_trusted()
{
    // AT_SECURE also covers rights gained at exec without a change of ids, such as file
    // capabilities, which the id comparisons cannot show.
    return getauxval(AT_SECURE) == 0 && getuid() == geteuid() && getgid() == getegid();
}

void init_slot(catalog_slot *s)
{
    s->catd = kNoCat;
    s->name = nullptr;
    s->set_count = 0;
    s->revision = nullptr;
    s->ident = nullptr;
    s->enabled = 0;
    s->aliases = nullptr;
}

bool grow_table()
{
    // realloc may move the table, so a slot reference taken before this call must not be used
    // after it. On failure the old table and its count stay as they were.
    int32_t n = Table_count + CATALOG_TABLE_STEP;
    auto *t = static_cast<catalog_slot *>(realloc(Table, sizeof(catalog_slot) * n));
    if (!t)
        return false;
    for (int32_t i = Table_count; i < n; ++i)
        init_slot(&t[i]);
    Table = t;
    Table_count = n;
    return true;
}

void build_table()
{
    if (!grow_table())
        return;
    // catd is left at kNoCat: English needs no catalogue file, and that value makes qj_catgets
    // hand back the default text.
    catalog_slot &en = Table[0];
    en.name = xstrdup("en");
    en.enabled = 1;
    vallist_add(&en.aliases, "en");
    en.revision = xstrdup("01010700");
    en.ident = xstrdup("1.1");
    Last_filled = 0;  // the scan fills slots from 1 on
}

// The slot after the last one filled, growing the table when it is full;
// -1 when there is none.
int32_t catalog_slot_next()
{
    int32_t next = Last_filled + 1;
    if (next >= Table_count && !grow_table())
        return -1;
    return next < Table_count ? next : -1;
}

// Up to the last "." of a locale name, at most 99 characters.
void base_name(const char *locale, char *out)
{
    qj_strlcpy(out, locale, LOCALE_NAME_MAX + 1);
    if (char *dot = strrchr(out, '.'))
        *dot = '\0';
}

// Compares the name without its code set, so "ja_JP.UTF-8" is looked up as "ja_JP" in the alias
// lists. Slot 0 is left out because the callers deal with English beforehand. A result of
// Table_count means not found.
int32_t slot_with_alias(const char *locale)
{
    char base[LOCALE_NAME_MAX + 1];
    base_name(locale, base);
    for (int32_t i = 1; i < Table_count; ++i)
        if (Table[i].name && vallist_find(Table[i].aliases, base))
            return i;
    return Table_count;
}

// Token of a "KEY:%19s:" record up to its last ":"; empty without one.
void record_token(const char *text, const char *format, char *out)
{
    // %19s also takes in the closing colon: "QVRSETCOUNT:5000:" puts "5000:" in token, and the cut
    // at the last colon leaves "5000". A buffer of 20 bytes is enough for out.
    char token[20] = "";
    out[0] = '\0';
    if (!text || sscanf(text, format, token) != 1)
        return;
    if (char *colon = strrchr(token, ':')) {
        *colon = '\0';
        memcpy(out, token, strlen(token) + 1);
    }
}

// The set count of a record; 0 when it gives none above 0.
int32_t parse_setcount(const char *text)
{
    char token[20];
    record_token(text, "QVRSETCOUNT:%19s:", token);
    int32_t n = static_cast<int32_t>(atoi(token));
    return n > 0 ? n : 0;
}

// Takes the second word after "$Id: ", so "$Id: corvne.msg 1.7" gives "1.7". It can have 39
// characters, hence out must hold 40 bytes; it is empty when the text has another form.
void parse_ident(const char *text, char *out)
{
    char first[256], second[40];
    out[0] = '\0';
    if (text && sscanf(text, "$Id: %255s %39s", first, second) == 2)
        memcpy(out, second, strlen(second) + 1);
}

// Registers one subdirectory of Catdir if a catalogue named Catname opens in it. Set 1 describes
// the catalogue itself: message 1 is the revision, 2 the set count, 4 the identification. The open
// descriptor passes to the slot.
void catalog_add_dir(const char *entry)
{
    char path[CONFIG_PATH_MAX + 1];
    int n = snprintf(path, sizeof path, "%s%s/", Catdir, entry);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return;
    qj_stat_t sb;
    if (qj_stat(path, &sb) != 0 || !S_ISDIR(sb.st_mode))
        return;
    nl_catd catd = qj_force_catopen(entry, Catname);
    if (catd == kNoCat)
        return;
    ++Found_count;
    int32_t slot = catalog_slot_next();
    // Without a slot nothing would own the descriptor, so it is closed here.
    if (slot < 0) {
        catclose(catd);
        return;
    }
    catalog_slot &s = Table[slot];
    const char *rev = qj_readcat(catd, 1, 1);
    if (rev[0]) {
        char token[20];
        record_token(rev, "QVRYOLGMT:%19s:", token);
        s.revision = xstrdup(token);
    }
    const char *count = qj_readcat(catd, 1, 2);
    // Stays 0 when the record gives no positive number; catalog_for_locale then substitutes
    // CATALOG_DEFAULT_SETCOUNT.
    if (count[0])
        s.set_count = parse_setcount(count);
    const char *id = qj_readcat(catd, 1, 4);
    if (id[0]) {
        char token[40];
        parse_ident(id, token);
        if (token[0])
            s.ident = xstrdup(token);
    }
    s.name = xstrdup(entry);
    s.catd = catd;
    Last_filled = slot;
}

void catalog_scan_dir()
{
    DIR *d = qj_opendir(Catdir);
    if (!d)
        return;
    auto *entry = static_cast<qj_dirent *>(malloc(sizeof(qj_dirent)));
    if (entry) {
        while (qj_dirent *e = qj_readdir(d, entry))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                catalog_add_dir(e->d_name);
        free(entry);
    }
    closedir(d);
}

// Adds each word of a configuration line to a list, once.
int add_words(char *p, val **list)
{
    int added = 0;
    for (;;) {
        p = skip_blanks(p);
        if (*p == '\0' || *p == '\n')
            return added;
        char *end = find_blank(p);
        // Saved before the terminator overwrites it, as it tells whether more text may follow this
        // word.
        char c = *end;
        *end = '\0';
        if (!vallist_find(*list, p)) {
            vallist_addsort_desc(list, p);
            ++added;
        }
        if (c == '\0')
            return added;
        p = end + 1;
    }
}

// The first word of a rule's text; the text after it in *rest.
char *first_word(char *text, char **rest)
{
    char *p = skip_blanks(text);
    if (*p == '\0' || *p == '\n')
        return nullptr;
    char *end = find_blank(p);
    *rest = *end ? end + 1 : end;
    *end = '\0';
    return p;
}

// With "ja ja_JP japanese" the last two words become aliases of the slot named "ja". A directory
// the scan did not find gives Table_count and its line is dropped, so the scan has to run before
// the configuration is read.
void directory_rule(char *text)
{
    char *rest;
    char *dir = first_word(text, &rest);
    if (!dir)
        return;
    int32_t slot = catalog_slot_by_name(dir);
    if (slot >= Table_count)
        return;
    add_words(rest, &Table[slot].aliases);
}

// The first line for a module counts; a later one with the same name is ignored. The words are
// kept as directory names and turned into slots when the module is enabled, so sorting the table
// afterwards does not upset them.
void module_rule(char *text)
{
    char *rest;
    char *module = first_word(text, &rest);
    if (!module || attrlist_find(Modules, module))
        return;
    attr *a = attrlist_add(&Modules, module, nullptr);
    if (!a)
        return;
    // A module without languages is taken out again before Default_module could point to its
    // entry.
    if (add_words(rest, &a->values) == 0) {
        attr_delete(&Modules, module);
        return;
    }
    if (strcmp(module, "corvane") == 0)
        Default_module = a;
}

void configcat_line(char *line)
{
    if (char *hash = strchr(line, '#'))
        *hash = '\0';
    size_t len = strlen(line);
    if (len == 0)
        return;
    char *save = nullptr;
    char *field = qjstrtok_r(line, ":", &save);
    // A line starting with ":" gives a field that does not begin at line, and is dropped. The
    // length test keeps line + 4, the text after a three-letter key and its colon, inside the
    // string: for "dir:" it is the terminator.
    if (!field || field != line || len < 4)
        return;
    if (strncmp(field, "dir", 3) == 0)
        directory_rule(line + 4);
    else if (strncmp(field, "mod", 3) == 0)
        module_rule(line + 4);
}

void write_all(int fd, const char *text)
{
    qj_write_all(fd, text, strlen(text));
}

void configcat_read(const char *appname)
{
    char path[CONFIG_PATH_MAX + 1];
    int n = snprintf(path, sizeof path, "%sconfigcat", Cfgdir);
    FILE *fp = (n >= 0 && static_cast<size_t>(n) < sizeof path) ? qj_fopen(path, "r", 0) : nullptr;
    // Without the configuration the scanned slots have no aliases and stay in directory order. One
    // application name gets a warning; for others this passes silently.
    if (!fp) {
        if (appname && strcasecmp(appname, "cvn") == 0) {
            write_all(2, "\n\n!!! File open failed: ");
            write_all(2, path);
            write_all(2, "\n!!! UI would not display correctly in Locale for QX resources.\n\n");
        }
        return;
    }
    char line[CONFIG_LINE_SIZE];
    while (qj_fgets(line, sizeof line, fp))
        configcat_line(line);
    int32_t last = std::min(Found_count, Table_count - 1);
    // Sorts the scanned slots by name, descending and without regard to case, with unnamed ones
    // last; slot 0 stays in front. Whole slots move, aliases and open catalogues included, so an
    // index found before the sort no longer holds.
    if (last > 1)
        std::sort(Table + 1, Table + last + 1, [](const catalog_slot &a, const catalog_slot &b) {
            if (!a.name || !b.name)
                return a.name != nullptr && b.name == nullptr;
            return strcasecmp(a.name, b.name) > 0;
        });
    qj_fclose(fp);
}

}  // namespace

// --- start and state -------------------------------------------------------

const char *qj_setlocale(const char *name)
{
    // The returned string belongs to setlocale and a later call may overwrite it, so init_locales
    // copies it at once. A name the C library does not accept gives "en" and leaves the process's
    // locale as it was.
    const char *r;
    if (!name || !*name) {
        setlocale(LC_ALL, "");
        r = setlocale(LC_MESSAGES, "");
    } else {
        r = setlocale(LC_ALL, name);
    }
    return r ? r : "en";
}

// The steps depend on each other. Directory and catalogue name must be set before the scan, the
// scan must fill the slots before the configuration can attach aliases to them, and both must be
// done before languages are enabled and locale names are mapped.
void init_locales(const char *appname, const char *user_locale)
{
    setlocale(LC_ALL, "");
    if (Initialised) {
        // A later call reopens the catalogues. qj_catclose(nullptr) sets L10n to 0, without which
        // catalog_open_all would open nothing. With look-ups off, such a call just sets the C
        // library's locale again.
        if (L10n.load() == 1) {
            qj_catclose(nullptr);
            catalog_open_all();
        }
        return;
    }
    build_table();

    const char *dir = caller_is_trusted() ? qj_getenv("QVRCATALOGDIR") : nullptr;
    if (dir && *dir) {
        // One byte less than the buffer, to leave room for the slash added below. Paths are made
        // by putting a name straight after Catdir, so it has to end in "/".
        qj_strlcpy(Catdir, dir, sizeof Catdir - 1);
        size_t n = strlen(Catdir);
        if (Catdir[n - 1] != '/')
            Catdir[n] = '/', Catdir[n + 1] = '\0';
    } else {
        qj_strlcpy(Catdir, qj_syspath("/opt/qvr/").c_str(), sizeof Catdir);
    }
    qj_strlcpy(Cfgdir, qj_syspath("/opt/qvr/").c_str(), sizeof Cfgdir);
    qj_strlcpy(Syslocale, qj_setlocale(""), sizeof Syslocale);
    const char *catname = caller_is_trusted() ? qj_getenv("QVRCATALOGNAME") : nullptr;
    if (catname)
        qj_strlcpy(Catname, catname, sizeof Catname);

    catalog_scan_dir();
    configcat_read(appname);
    if (Default_module)
        vallist_free(catalog_enable_list(Default_module->values));

    Rap_locale = "en";
    // Asking for the name also switches the C library to the user's locale; Syslocale was copied
    // before that.
    User_locale = xstrdup(qj_setlocale(user_locale ? user_locale : ""));
    Lang_subdir = xstrdup(qj_map_locale(Syslocale));

    Initialised = 1;
    qj_change_locale("en");
    if (strncasecmp(Syslocale, "en", 2) != 0)
        qj_change_locale(Syslocale);
    L10n.store(1);
}

// Turns look-ups on without opening anything: a catalogue closed by qj_catclose stays closed and
// its messages come out as the default text.
void qj_enable_L10N()
{
    L10n.store(1);
}
void qj_disable_L10N()
{
    L10n.store(0);
}
const char *qj_get_cat_name()
{
    return Catname;
}
const char *get_lang_dir()
{
    return Catdir;
}
const char *get_lang_subdir()
{
    return Lang_subdir;
}
const char *get_rap_locale()
{
    return Rap_locale;
}
const char *get_user_locale()
{
    return User_locale;
}

// --- locale selection ----------------------------------------------------------

const char *qj_map_locale(const char *locale)
{
    // Two characters decide the match with "english", so "en_US" and "English" both give "en".
    if (!locale || !Table || strcmp(locale, "C") == 0 || strncasecmp(locale, "english", 2) == 0 ||
        strncasecmp(locale, "POSIX", 2) == 0)
        return "en";
    int32_t slot = slot_with_alias(locale);
    return slot < Table_count ? Table[slot].name : "en";
}

// An exact match on the directory name, unlike catalog_slot_by_locale, which goes through the
// aliases. Compare the result with Table_count before indexing: without a table both are 0.
int32_t catalog_slot_by_name(const char *name)
{
    if (!name || !Table || strcmp(name, "C") == 0 || strcmp(name, "en") == 0)
        return 0;
    for (int32_t i = 1; i < Table_count; ++i)
        if (Table[i].name && strcmp(Table[i].name, name) == 0)
            return i;
    return Table_count;
}

int32_t catalog_slot_by_locale(const char *locale)
{
    if (!locale || !Table || strcmp(locale, "C") == 0 || strncmp(locale, "en", 2) == 0)
        return 0;
    return slot_with_alias(locale);
}

// Writes *set_count just for a known and enabled slot. The descriptor still belongs to the table,
// and qj_catopen hands out the same one, so callers must not close it. It can be kNoCat, as it is
// for English.
nl_catd catalog_for_locale(const char *locale, int32_t *set_count)
{
    if (!locale || !Initialised)
        return kNoCat;
    int32_t slot = catalog_slot_by_locale(locale);
    if (slot >= Table_count || !Table[slot].enabled)
        return kNoCat;
    if (set_count)
        *set_count = Table[slot].set_count > 0 ? Table[slot].set_count : CATALOG_DEFAULT_SETCOUNT;
    return Table[slot].catd;
}

void qj_change_locale(const char *locale)
{
    if (!locale)
        return;
    selected_name *s = Selected;
    while (s && strcasecmp(s->name, locale) != 0)
        s = s->next;
    if (!s) {
        size_t n = strlen(locale);
        // name[1] already counts the terminator, so n more bytes hold the whole string.
        s = static_cast<selected_name *>(xmalloc(sizeof(selected_name) + n));
        memcpy(s->name, locale, n + 1);
        s->next = Selected;
        Selected = s;
    }
    // A locale without a slot selects "en"; while there is no table the name is taken as given.
    My_locale.store(catalog_slot_by_locale(locale) < Table_count || !Table ? s->name : "en");
}

const char *qj_get_my_locale()
{
    return My_locale.load(std::memory_order_relaxed);
}

// Starts at 1, so English remains enabled however far the languages are restricted.
void catalog_disable_all()
{
    for (int32_t i = 1; i < Table_count; ++i)
        Table[i].enabled = 0;
}

val *catalog_enable_list(const val *names)
{
    // Adds to the languages already enabled; a caller that wants exactly these must disable all
    // first. Names without a catalogue directory come back in a list that the caller frees.
    val *missing = nullptr;
    for (const val *v = names; v; v = v->next) {
        int32_t slot = catalog_slot_by_name(v->text);
        if (slot < Table_count && Table)
            Table[slot].enabled = 1;
        else
            vallist_insert(&missing, v->text);
    }
    return missing;
}

// For a null or unknown module English alone is left enabled.
void qvr_enable_locales(const char *module)
{
    catalog_disable_all();
    if (!module)
        return;
    if (attr *a = attrlist_find(Modules, module))
        vallist_free(catalog_enable_list(a->values));
}

val *msg_restrict_render_locales(const val *names)
{
    catalog_disable_all();
    return catalog_enable_list(names);
}

catalog_slot *catalog_table(int32_t *count)
{
    if (count)
        *count = Table_count;
    return Table;
}

// --- catalogue access ------------------------------------------------------------

char *cattext_next_buf(int *size)
{
    // A failed exchange reloads cur, and next is then computed anew, so each success moves the
    // index by one. A buffer comes round again with the 200th call after its own, from whichever
    // thread, so text that must last longer has to be copied.
    int cur = Ring_index.load(std::memory_order_relaxed);
    int next;
    do {
        next = cur + 1 >= CATTEXT_RING ? 0 : cur + 1;
    } while (!Ring_index.compare_exchange_weak(cur, next, std::memory_order_relaxed));
    if (size)
        *size = CATTEXT_SIZE;
    return Ring[next];
}

const char *qj_catgets(const char *locale, int32_t msgnum, const char *default_text)
{
    // The result is either default_text itself or a ring buffer, so the caller must not free it.
    if (msgnum <= 0 || L10n.load(std::memory_order_relaxed) == 0)
        return default_text;
    int32_t set_count = 0;
    nl_catd catd = catalog_for_locale(locale, &set_count);
    if (catd == kNoCat)
        return default_text;
    int32_t set, msg;
    qj_find_set(msgnum, set_count, &set, &msg);
    // catgets may set errno when the message is missing, and a caller may be rendering a message
    // about an earlier error.
    int saved = errno;
    const char *text = catgets(catd, set, msg, default_text);
    errno = saved;
    if (!text)
        return default_text;
    char *buf = cattext_next_buf(nullptr);
    qj_strlcpy(buf, text, CATTEXT_SIZE);
    return buf;
}

nl_catd qj_catopen(const char *locale, int)
{
    return catalog_for_locale(locale, nullptr);
}

namespace {
// The slot is marked closed before catclose runs, so closing it again finds kNoCat and does
// nothing.
void close_slot(catalog_slot &s)
{
    nl_catd old = s.catd;
    s.catd = kNoCat;
    if (old != kNoCat)
        catclose(old);
}
}  // namespace

// A named locale closes one slot and leaves look-ups on; null closes all of them and turns
// look-ups off.
int qj_catclose(const char *locale)
{
    if (locale) {
        int32_t slot = catalog_slot_by_locale(locale);
        if (Table && slot < Table_count)
            close_slot(Table[slot]);
        return 0;
    }
    for (int32_t i = 1; i < Table_count; ++i)
        close_slot(Table[i]);
    L10n.store(0);
    return 0;
}

void catalog_open_all()
{
    // The loop runs when look-ups are off, the state after closing all. A slot closed by name
    // while they are on is not reopened here. Set counts and revisions remain those read by the
    // scan.
    if (L10n.load() != 1) {
        for (int32_t i = 1; i < Table_count; ++i)
            if (Table[i].name && Table[i].catd == kNoCat)
                Table[i].catd = qj_force_catopen(Table[i].name, Catname);
    }
    L10n.store(1);
}

// A dir beginning with "/" is taken as the full path of the catalogue file, and catname is
// ignored. Otherwise "ja" becomes Catdir followed by "ja/corvne.cat" for the default name. The
// path is built in the static Catpath, so calls must not overlap. The caller owns the descriptor.
nl_catd qj_force_catopen(const char *dir, const char *catname)
{
    if (!dir)
        return kNoCat;
    const char *path = dir;
    if (dir[0] != '/') {
        int n = snprintf(Catpath, sizeof Catpath, "%s%s/%s", Catdir, dir, catname ? catname : "");
        if (n < 0 || static_cast<size_t>(n) >= sizeof Catpath)
            return kNoCat;
        path = Catpath;
    }
    // The catalogue is opened by its raw name; a name that does not convert
    // is not opened at all.
    const char *raw = qj_syscalls_utf8s_to_mbs(path);
    if (!raw || !*raw)
        return kNoCat;
    return catopen(raw, 0);
}

int qj_force_catclose(nl_catd catd)
{
    return catd == kNoCat ? 0 : catclose(catd);
}

// Sets and messages are numbered from 1, hence the shift by one. With 10000 messages per set,
// 10000 is message 10000 of set 1, 10001 is message 1 of set 2, and 191066 is message 1066 of set
// 20.
void qj_find_set(int32_t msgnum, int32_t set_count, int32_t *set, int32_t *msg)
{
    if (set_count <= 0)
        set_count = CATALOG_DEFAULT_SETCOUNT;
    if (set)
        *set = (msgnum - 1) / set_count + 1;
    if (msg)
        *msg = (msgnum - 1) % set_count + 1;
}

// Does not look at enabled, so a disabled slot's catalogue is returned too, unlike in
// catalog_for_locale.
nl_catd qj_search_catd(const char *dir)
{
    int32_t slot = catalog_slot_by_name(dir);
    return Table && slot < Table_count ? Table[slot].catd : kNoCat;
}

const char *qj_get_revision(const char *dir)
{
    int32_t slot = catalog_slot_by_name(dir);
    return Table && slot < Table_count ? Table[slot].revision : nullptr;
}

const char *qj_get_ident_revision(const char *dir)
{
    int32_t slot = catalog_slot_by_name(dir);
    return Table && slot < Table_count ? Table[slot].ident : nullptr;
}

// Gives an empty string, not null, for a closed catalogue or a missing message; callers test the
// first character.
char *qj_readcat(nl_catd catd, int32_t set, int32_t msg)
{
    char *buf = cattext_next_buf(nullptr);
    buf[0] = '\0';
    if (catd == kNoCat)
        return buf;
    int saved = errno;
    const char *text = catgets(catd, set, msg, "");
    errno = saved;
    if (text)
        qj_strlcpy(buf, text, CATTEXT_SIZE);
    return buf;
}

const char *qj_read_revision(nl_catd catd)
{
    // The next call overwrites Revision_area, so the text must be copied to be kept.
    record_token(qj_readcat(catd, 1, 1), "QVRYOLGMT:%19s:", Revision_area);
    return Revision_area;
}

const char *qj_read_ident_revision(nl_catd catd)
{
    parse_ident(qj_readcat(catd, 1, 4), Ident_area);
    return Ident_area;
}

int32_t qj_read_setcount(nl_catd catd)
{
    int32_t n = parse_setcount(qj_readcat(catd, 1, 2));
    return n > 0 ? n : CATALOG_DEFAULT_SETCOUNT;
}

// Tries the directory of the mapped locale, then "en", and gives null when the file is in neither.
// The path stays in the static Respath until the next call.
const char *get_resource_path(const char *locale, const char *file)
{
    if (!file)
        return nullptr;
    qj_stat_t sb;
    int n = snprintf(Respath, sizeof Respath, "%s%s/%s", Catdir, qj_map_locale(locale), file);
    if (n >= 0 && static_cast<size_t>(n) < sizeof Respath && qj_stat(Respath, &sb) == 0)
        return Respath;
    n = snprintf(Respath, sizeof Respath, "%s%s/%s", Catdir, "en", file);
    if (n >= 0 && static_cast<size_t>(n) < sizeof Respath && qj_stat(Respath, &sb) == 0)
        return Respath;
    return nullptr;
}

// --- answers in the user's language ----------------------------------------------

namespace {

struct literal {
    int msgnum;
    const char *english;
};

// Each answer is listed with and without its newline, so a line can be passed just as it was read.
constexpr literal Yes_words[] = {
    {191066, "y\n"}, {191068, "Y\n"}, {191067, "yes\n"}, {191069, "Yes\n"}, {191070, "YES\n"},
    {428, "y"},      {429, "Y"},      {7736, "yes"},     {2392, "Yes"},     {39889, "YES"},
};
constexpr literal No_words[] = {
    {191061, "n\n"}, {191062, "N\n"}, {191063, "no\n"}, {191064, "NO\n"}, {191065, "No\n"},
    {422, "n"},      {423, "N"},      {7737, "no"},     {39890, "NO"},    {2393, "No"},
};

// The whole answer must equal a word, in English or as rendered: "yes please" does not match
// "yes". The English words are accepted whatever language is selected.
template <size_t N>
int answer_in(const char *answer, const literal (&words)[N])
{
    if (!answer)
        return 0;
    char buf[MSGTEXT_BUF_SIZE];
    for (const literal &w : words) {
        if (strcmp(answer, w.english) == 0)
            return 1;
        if (strcmp(answer, render_literal(w.msgnum, nullptr, w.english, buf)) == 0)
            return 1;
    }
    return 0;
}

// An empty translation would otherwise match every answer.
int begins_with_literal(const char *answer, int lower_num, const char *lower, int upper_num,
                        const char *upper)
{
    if (!answer)
        return 0;
    char buf[MSGTEXT_BUF_SIZE];
    for (const literal &w : {literal{lower_num, lower}, literal{upper_num, upper}}) {
        // Compared as a prefix, so "quit" passes for "q". Unlike answer_in, this accepts the
        // rendered letter alone, not the English one beside it.
        const char *lit = render_literal(w.msgnum, nullptr, w.english, buf);
        size_t n = strlen(lit);
        if (n > 0 && strncmp(answer, lit, n) == 0)
            return 1;
    }
    return 0;
}

}  // namespace

int is_yes(const char *answer)
{
    return answer_in(answer, Yes_words);
}
int is_no(const char *answer)
{
    return answer_in(answer, No_words);
}
int is_quit(const char *answer)
{
    return begins_with_literal(answer, 424, "q", 425, "Q");
}
int is_rename(const char *answer)
{
    return begins_with_literal(answer, 426, "r", 427, "R");
}
char *i18n_char_yes()
{
    return msg_lit_create(429, "Y");
}
char *i18n_char_no()
{
    return msg_lit_create(423, "N");
}
char *i18n_char_rename()
{
    return msg_lit_create(427, "R");
}

char *i18n_3(const char *a, const char *b, const char *c)
{
    // The joined text lies in a ring buffer: it is cut to that size, must not be freed, and lasts
    // until the ring comes round. Null parts are skipped.
    char *buf = cattext_next_buf(nullptr);
    buf[0] = '\0';
    for (const char *part : {a, b, c})
        if (part)
            qj_strlcat(buf, part, CATTEXT_SIZE);
    return buf;
}

// --- message-catalogue identifiers --------------------------------------------------

int32_t mc_facility_id(int32_t facility)
{
    return facility | 0x800;
}

int64_t mc_message_id(int32_t facility, int32_t message)
{
    // Widened before the shift so that a large facility does not overflow 32 bits. Facility 1
    // becomes 0x801, and with message 5 the identifier is 0x8010005.
    return (static_cast<int64_t>(mc_facility_id(facility)) << 16) + static_cast<int64_t>(message);
}

// --- standard descriptors ---------------------------------------------------------------

void qj_openstdfiles()
{
    // open returns the lowest free descriptor, so each pass fills the first gap among 0, 1 and 2
    // and leaves it open. A result above 2 shows that no gap is left, and this extra descriptor is
    // closed.
    for (int i = 0; i < 3; ++i) {
        int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        if (fd > 2) {
            qj_close(fd);
            return;
        }
    }
}

// --- text helpers --------------------------------------------------------------------------

char *skip_blanks(const char *text)
{
    if (!text)
        return nullptr;
    // A newline is not skipped: add_words and first_word test for it as the end of the line.
    while (*text == ' ' || *text == '\t')
        ++text;
    return const_cast<char *>(text);
}

char *find_blank(const char *text)
{
    if (!text)
        return nullptr;
    // Stops at the terminator too, so callers must check for it before stepping past the result.
    while (*text && *text != ' ' && *text != '\t' && *text != '\n')
        ++text;
    return const_cast<char *>(text);
}
