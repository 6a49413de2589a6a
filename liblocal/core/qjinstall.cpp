// Installation directories, program origin and core files.
#include "liblocal/core/qjinstall.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/proc/qjthread.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"

int32_t Debug_me = 0;
int32_t Force_debug = 0;

namespace {

constexpr size_t ORIGIN_SIZE = 12288;
constexpr size_t NAME_BUF = 4096;

// Guards argument 0, the installation directory and the subdirectory cache.
qj_once Lock_once = QJ_ONCE_INIT;
qj_mutex *Lock;

void destroy_lock()
{
    if (Lock) {
        qj_mutex_destroy(Lock);
        Lock = nullptr;
    }
    qj_once_reset(&Lock_once);
}

void create_lock()
{
    Lock = qj_mutex_new();
    if (!Lock) {
        // Without the lock the state is still written once at start-up.
        QJ_UNEXPECTED("liblocal/qjinstall", "cannot create the installation mutex");
        return;
    }
    qj_atexit(destroy_lock);
}

// The state mutex, made on first use; absent when it could not be made.
qj_mutex *state_lock()
{
    qj_once(&Lock_once, create_lock);
    return Lock;
}

char *Argv0;
std::atomic<char *> Installdir{nullptr};

char *Appname;
// "/<Appname>" under the system root it was made under, never changed once
// published. Tests move the root between cases, production never does: one
// made under an earlier root is left alive, never freed, for callers that
// still hold its text.
struct rooted_appdir {
    std::string root;
    char *text;
    rooted_appdir *older;  // the one this replaced, kept alive
};
std::atomic<rooted_appdir *> Default_appdir{nullptr};
char *Appdir_override;

char Origin[ORIGIN_SIZE];
int Origin_computed;

char *Applogsdir, *Bindir, *Coresdir, *Debugdir, *Etcdir, *Glsdir, *Indexdir, *Libdir, *Logsdir,
    *Mmdir, *Moddir, *Rapdir, *Resdir, *Tmpdir, *Cstdir;
std::atomic<char *> Securedir{nullptr};
std::atomic<char *> Fixed_cstdir{nullptr};

// Texts handed to the environment stay referenced by it; they are kept for
// the life of the process and reused when equal.
struct kept_env {
    kept_env *next;
    char text[1];
};
kept_env *Kept_env;

struct dll_entry {
    dll_entry *next;
    void *handle;
    char path[ORIGIN_SIZE];
};
dll_entry *Dlls;
std::mutex Dll_lock;

std::atomic<pmap_cache_check_fn> Pmap_cache_hook{nullptr};

// A set-user-id or set-group-id program must not find itself through the
// caller's working directory.
bool is_privileged()
{
    return getauxval(AT_SECURE) != 0 || getuid() != geteuid() || getgid() != getegid();
}

bool is_console_app(const char *name)
{
    return strcmp(name, "plinth") == 0 || strcmp(name, "cvn") == 0 || strcmp(name, "qxui") == 0;
}

// The first accepted candidate of the program search path, or false.
bool search_path(const char *name, char *out, size_t size)
{
    const char *path = qj_getenv("PATH");
    bool privileged = is_privileged();
    std::string list;
    if (!path)
        list = privileged ? "" : ".";
    else
        list = privileged ? std::string(path) : std::string(path) + ":.";
    if (list.empty())
        return false;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string_view entry(list.data() + start, end - start);
        start = end + 1;
        // An empty entry joins as "/name"; a relative one means the working
        // directory, which a privileged program never searches.
        if (privileged && !entry.empty() && entry[0] != '/')
            continue;
        if (entry.size() + 1 + strlen(name) > ORIGIN_SIZE - 1)
            continue;
        int n = snprintf(out, size, "%.*s/%s", static_cast<int>(entry.size()), entry.data(), name);
        if (n < 0 || static_cast<size_t>(n) >= size)
            continue;
        if (qj_access(out, X_OK) != 0)
            continue;
        qj_stat_t sb;
        if (qj_stat(out, &sb) == 0 && S_ISREG(sb.st_mode))
            return true;
    }
    return false;
}

// Resolves the candidate and checks it as the program file; out receives the
// resolved path.
bool resolve_program(const char *candidate, char *out, size_t size)
{
    if (!fullpath2(candidate, out, size, QJ_FULLPATH_FOLLOW) || !strchr(out, '/'))
        return false;
    qj_stat_t sb;
    if (qj_stat(out, &sb) != 0)
        return false;
    if (sb.st_nlink > 1) {
        // A program reached through a second name could run with another
        // installation's files; it is refused instead of trusted.
        msg_print(84738, 55000, MSG_STDERR,
                  "Binary '%s' is resolved to hardlinks. Therefore it is unable to be executed.\n",
                  ARGDESC_PROGRAM, out);
        return false;
    }
    return true;
}

// Cuts a path after its last "/".
void cut_after_slash(char *path)
{
    if (char *slash = strrchr(path, '/'))
        slash[1] = '\0';
}

// Whether text is base/subdir.
bool joins(const char *text, const char *base, const char *subdir)
{
    const size_t n = strlen(base);
    return strncmp(text, base, n) == 0 && text[n] == '/' && strcmp(text + n + 1, subdir) == 0;
}

// A cell made under another base (a test moved the system root) is made
// again; the old text stays alive.
const char *cached_subdir(char **cell, const char *base, const char *subdir)
{
    char *v = __atomic_load_n(cell, __ATOMIC_ACQUIRE);
    if (v && (!base || joins(v, base, subdir)))
        return v;
    if (!base)
        return nullptr;
    qj_guard g(state_lock());
    if (!*cell || !joins(*cell, base, subdir)) {
        if (*cell) {
            static std::vector<char *> *retired = new std::vector<char *>;
            retired->push_back(*cell);
        }
        __atomic_store_n(cell, path_concat(base, subdir), __ATOMIC_RELEASE);
    }
    return *cell;
}

// Keeps a text computed without the mutex: the first one stored wins.
const char *keep_once(std::atomic<char *> &cell, char *value)
{
    char *expected = nullptr;
    if (!cell.compare_exchange_strong(expected, value))
        free(value);
    return cell.load();
}

}  // namespace

// --- application and installation directories ---------------------------

const char *find_appdir(const char *appname)
{
    if (appname && !Appname)
        Appname = xstrdup(appname);
    if (!Appdir_override && Appname && is_console_app(Appname)) {
        if (const char *inst = Installdir.load(std::memory_order_acquire))
            Appdir_override = xstrdup(inst);
    }
    if (Appdir_override)
        return Appdir_override;
    if (!Appname)
        return nullptr;
    const std::string root = qj_sysroot();
    rooted_appdir *cur = Default_appdir.load(std::memory_order_acquire);
    if (cur && cur->root == root)
        return cur->text;
    char buf[NAME_BUF];
    snprintf(buf, sizeof buf, "%s/%s", root.c_str(), Appname);
    auto *fresh = new rooted_appdir{root, xstrdup(buf), cur};
    while (!Default_appdir.compare_exchange_weak(cur, fresh, std::memory_order_acq_rel)) {
        if (cur && cur->root == root) {
            free(fresh->text);
            delete fresh;
            return cur->text;
        }
        fresh->older = cur;
    }
    return fresh->text;
}

void qj_set_argv0(const char *argv0)
{
    if (!argv0)
        return;
    char *copy = xstrdup(argv0);
    qj_guard g(state_lock());
    free(Argv0);
    Argv0 = copy;
}

const char *qj_get_argv0()
{
    qj_guard g(state_lock());
    return Argv0;
}

const char *qj_get_installdir()
{
    return Installdir.load(std::memory_order_acquire);
}

const char *qj_find_installdir(const char *argv0)
{
    qj_once(&Lock_once, create_lock);
    if (!argv0)
        return nullptr;
    qj_set_argv0(argv0);
    if (const char *known = qj_get_installdir())
        return known;
    const char *origin = find_origin(argv0);
    if (!origin)
        return nullptr;
    char dir[NAME_BUF];
    if (qj_path_dirname(origin, dir, sizeof dir) != 0)
        return nullptr;
    qj_guard g(state_lock());
    if (!Installdir.load())
        Installdir.store(xstrdup(dir), std::memory_order_release);
    return Installdir.load();
}

int qj_locate_program(const char *argv0, int self_exe, char *out, size_t size)
{
    if (!argv0 || !out || size == 0)
        return -1;
    if (strlen(argv0) > ORIGIN_SIZE - 1)
        return -1;
    // The kernel knows which file runs; the argument only names it.
    if (self_exe) {
        char exe[ORIGIN_SIZE];
        ssize_t n = qj_readlink("/proc/self/exe", exe, sizeof exe);
        if (n > 0 && exe[0] == '/' && resolve_program(exe, out, size))
            return 0;
    }
    char candidate[ORIGIN_SIZE];
    if (strchr(argv0, '/')) {
        qj_strlcpy(candidate, argv0, sizeof candidate);
    } else if (!search_path(argv0, candidate, sizeof candidate)) {
        return -1;
    }
    return resolve_program(candidate, out, size) ? 0 : -1;
}

const char *find_origin(const char *argv0)
{
    if (Origin_computed)
        return Origin;
    if (!argv0)
        return nullptr;
    char resolved[ORIGIN_SIZE];
    if (qj_locate_program(argv0, 1, resolved, sizeof resolved) != 0)
        return nullptr;
    cut_after_slash(resolved);
    qj_strlcpy(Origin, resolved, sizeof Origin);
    if (qj_getenv("QVR_PRINT_ORIGIN"))
        DPRINTF(0, "origin for `%s' is `%s'\n", argv0, Origin);
    Origin_computed = 1;
    return Origin;
}

// --- standard subdirectories -----------------------------------------------

const char *qj_get_subdir(char **cell, const char *subdir)
{
    if (!cell || !subdir)
        return nullptr;
    const char *base = strcmp(subdir, "bin") == 0 ? qj_get_installdir() : find_appdir(nullptr);
    return cached_subdir(cell, base, subdir);
}

const char *qj_get_applogsdir()
{
    return qj_get_subdir(&Applogsdir, "applogs");
}
const char *qj_get_bindir()
{
    return qj_get_subdir(&Bindir, "bin");
}
qj_shared_path qj_get_coresdir()
{
    const char *dir = qj_get_subdir(&Coresdir, "cores");
    return qj_shared_path(dir ? dir : "");
}
const char *qj_get_debugdir()
{
    return qj_get_subdir(&Debugdir, "debug");
}
const char *qj_get_etcdir()
{
    return qj_get_subdir(&Etcdir, "etc");
}
const char *qj_get_glsdir()
{
    return qj_get_subdir(&Glsdir, "gls");
}
const char *qj_get_indexdir()
{
    return qj_get_subdir(&Indexdir, "index");
}
const char *qj_get_libdir()
{
    return qj_get_subdir(&Libdir, "lib");
}
const char *qj_get_logsdir()
{
    return qj_get_subdir(&Logsdir, "logs");
}
const char *qj_get_mmdir()
{
    return qj_get_subdir(&Mmdir, "mm");
}
const char *qj_get_moddir()
{
    return qj_get_subdir(&Moddir, "mod");
}
const char *qj_get_rapdir()
{
    return qj_get_subdir(&Rapdir, "rap");
}
const char *qj_get_resdir()
{
    return qj_get_subdir(&Resdir, "res");
}
const char *qj_get_tmpdir()
{
    return qj_get_subdir(&Tmpdir, "tmp");
}

const char *qj_get_securedir()
{
    if (char *v = Securedir.load())
        return v;
    const char *tmp = qj_get_tmpdir();
    if (!tmp)
        return nullptr;
    return keep_once(Securedir, path_concat(tmp, "sec"));
}

const char *qj_get_cstdir()
{
    const char *app = get_saved_appname();
    if (app && strcmp(app, "cvn") == 0)
        return qj_get_subdir(&Cstdir, "cst");
    if (char *v = Fixed_cstdir.load())
        return v;
    return keep_once(Fixed_cstdir, xstrdup(qj_syspath("/opt/qvr/cst").c_str()));
}

// --- environment -------------------------------------------------------------

int add_to_environment(const char *name, const char *value, int prepend)
{
    if (!name || !value)
        return 0;
    const char *old = prepend ? qj_getenv(name) : nullptr;
    int n = old ? snprintf(nullptr, 0, "%s=%s:%s", name, value, old)
                : snprintf(nullptr, 0, "%s=%s", name, value);
    if (n < 0)
        return 0;
    std::unique_ptr<char, decltype(&free)> text(static_cast<char *>(malloc(n + 1)), free);
    if (!text)
        return 0;
    if (old)
        snprintf(text.get(), n + 1, "%s=%s:%s", name, value, old);
    else
        snprintf(text.get(), n + 1, "%s=%s", name, value);

    kept_env *kept = Kept_env;
    while (kept && strcmp(kept->text, text.get()) != 0)
        kept = kept->next;
    if (!kept) {
        kept = static_cast<kept_env *>(malloc(sizeof(kept_env) + n));
        if (!kept)
            return 0;
        memcpy(kept->text, text.get(), n + 1);
        kept->next = Kept_env;
        Kept_env = kept;
    }
    return qj_putenv(kept->text) == 0 ? 1 : 0;
}

// --- waiting for a debugger ----------------------------------------------------

void debug_check(const char *argv0)
{
    char name[NAME_BUF] = "";
    if (argv0 && qj_path_basename(argv0, name, sizeof name) == 0) {
        if (char *dot = strrchr(name, '.'))
            *dot = '\0';
        qj_strlower(name);
    }
    if (Force_debug) {
        Force_debug = 0;
        Debug_me = 1;
    } else {
        if (!Debug_me)
            return;
        const char *procs = qj_getenv("QVR_DEBUGPROCS");
        if (!procs)
            return;
        size_t len = strlen(name);
        bool match = false;
        for (const char *p = procs; !match;) {
            const char *comma = strchr(p, ',');
            size_t entry = comma ? static_cast<size_t>(comma - p) : strlen(p);
            match = entry >= len && strncasecmp(p, name, len) == 0;
            if (!comma)
                break;
            p = comma + 1;
        }
        if (!match)
            return;
    }
    while (__atomic_load_n(&Debug_me, __ATOMIC_RELAXED)) {
        DPRINTF(0, "%s (%d) waiting to be debugged\n", name, static_cast<int>(getpid()));
        qj_thread_sleep(10000);
    }
}

// --- portmapper-cache hook -------------------------------------------------------

void set_pmap_cache_ptr(pmap_cache_check_fn fn)
{
    Pmap_cache_hook.store(fn);
}

int check_pmap_cache_enabled()
{
    pmap_cache_check_fn fn = Pmap_cache_hook.load();
    return fn ? fn() : 0;
}

// --- run-time libraries ------------------------------------------------------------

int dll_find_routine(const char *path, const char *symbol, void **routine)
{
    if (routine)
        *routine = nullptr;
    if (!path || !symbol || !routine || strlen(path) >= ORIGIN_SIZE)
        return 0;
    std::lock_guard<std::mutex> g(Dll_lock);
    dll_entry **tail = &Dlls;
    dll_entry *e = Dlls;
    for (; e && strcmp(e->path, path) != 0; e = e->next)
        tail = &e->next;
    if (!e) {
        e = static_cast<dll_entry *>(calloc(1, sizeof(dll_entry)));
        if (!e)
            return 0;
        // A library that fails to load is tried again next time.
        e->handle = dlopen(path, RTLD_LAZY);
        if (!e->handle) {
            free(e);
            return 0;
        }
        qj_strlcpy(e->path, path, sizeof e->path);
        while (*tail)
            tail = &(*tail)->next;
        *tail = e;
    }
    *routine = dlsym(e->handle, symbol);
    return *routine ? 1 : 0;
}

void free_dlls()
{
    std::lock_guard<std::mutex> g(Dll_lock);
    while (dll_entry *e = Dlls) {
        Dlls = e->next;
        dlclose(e->handle);
        free(e);
    }
}

// --- core files ------------------------------------------------------------------------

namespace {

struct dir_closer {
    void operator()(DIR *d) const { closedir(d); }
};
using dir_ptr = std::unique_ptr<DIR, dir_closer>;

// The last run's listing, one path a line; false when there is none to read.
bool read_listing(const char *path, val **list)
{
    FILE *fp = qj_shared_fopen(path, "r", 0, 0);
    if (!fp)
        return false;
    char line[NAME_BUF];
    val *tail = nullptr;
    while (qj_fgets(line, sizeof line, fp)) {
        if (char *nl = strchr(line, '\n'))
            *nl = '\0';
        vallist_add2(list, &tail, line);
    }
    qj_fclose(fp);
    return true;
}

// Lists the core files of one program subdirectory.
void list_program_cores(const char *dir, const char *program, val *previous, bool have_previous,
                        val **list, FILE *listing, int *count)
{
    char sub[NAME_BUF];
    int n = snprintf(sub, sizeof sub, "%s/%s", dir, program);
    if (n < 0 || static_cast<size_t>(n) >= sizeof sub)
        return;
    dir_ptr d(qj_opendir(sub));
    if (!d)
        return;
    auto entry = std::make_unique<qj_dirent>();
    while (qj_dirent *e = qj_readdir(d.get(), entry.get())) {
        if (e->d_name[0] == '.')
            continue;
        char path[NAME_BUF];
        n = snprintf(path, sizeof path, "%s/%s", sub, e->d_name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path)
            continue;
        if (have_previous && !vallist_find(previous, path))
            vallist_add(list, path);
        fputs(path, listing);
        fputc('\n', listing);
        ++*count;
    }
}

}  // namespace

int find_new_cores(const char *coresdir, val **list)
{
    if (!coresdir || !list)
        return -1;
    char listing_path[NAME_BUF];
    char temp_path[NAME_BUF];
    int n = snprintf(listing_path, sizeof listing_path, "%s%c.qvrcorelist.txt", coresdir, '/');
    int m = snprintf(temp_path, sizeof temp_path, "%s%c.qvrcorelist.txt.%d", coresdir, '/',
                     static_cast<int>(getpid()));
    if (n < 0 || m < 0 || static_cast<size_t>(n) >= sizeof listing_path ||
        static_cast<size_t>(m) >= sizeof temp_path)
        return -1;

    val *previous = nullptr;
    bool have_previous = read_listing(listing_path, &previous);
    // The cores directory is shared: the listing is written whole under a
    // fresh name and put in place in one step, never through a name another
    // user planted.
    std::string made;
    int listing_fd = -1;
    FILE *listing = qj_shared_fresh(temp_path, O_WRONLY, 0644, 0, &listing_fd, &made) == 0
                        ? fdopen(listing_fd, "w")
                        : nullptr;
    if (!listing) {
        if (listing_fd >= 0) {
            qj_shared_unlink(made.c_str(), listing_fd);
            qj_close(listing_fd);
        }
        vallist_free(previous);
        return -1;
    }
    int count = 0;
    dir_ptr d(qj_opendir(coresdir));
    if (!d) {
        count = -1;
    } else {
        auto entry = std::make_unique<qj_dirent>();
        while (qj_dirent *e = qj_readdir(d.get(), entry.get())) {
            if (e->d_name[0] == '.')
                continue;
            char sub[NAME_BUF];
            n = snprintf(sub, sizeof sub, "%s/%s", coresdir, e->d_name);
            if (n < 0 || static_cast<size_t>(n) >= sizeof sub)
                continue;
            qj_stat_t sb;
            if (qj_stat(sub, &sb) != 0 || !S_ISDIR(sb.st_mode))
                continue;
            list_program_cores(coresdir, e->d_name, previous, have_previous, list, listing, &count);
        }
    }
    const bool written = fflush(listing) == 0 && !ferror(listing);
    // A listing that was not written whole must not replace the last one.
    if (count < 0 || !written || qj_shared_install(made.c_str(), listing_path, listing_fd) != 0)
        qj_shared_unlink(made.c_str(), listing_fd);
    qj_fclose(listing);
    vallist_free(previous);
    return count;
}

int warn_cores_ext(const char *const *coresdirs, char *programs, size_t size)
{
    val *found = nullptr;
    int total = 0;
    for (const char *const *dir = coresdirs; dir && *dir; ++dir) {
        int count = find_new_cores(*dir, &found);
        // An unreadable directory has no cores to add to the total.
        if (count > 0)
            total += count;
    }
    if (programs && size > 0)
        programs[0] = '\0';
    int fresh = 0;
    for (val *v = found; v; v = v->next)
        ++fresh;
    if (fresh == 0)
        return 0;

    static constexpr char stars[] = "****************************************************.";
    msg_print(173354, 54000, MSG_STDERR, stars);
    msg_print(173355, 54000, MSG_STDERR, "A core file can indicate a problem in Corvane software.");
    msg_print(
        173356, 54000, MSG_STDERR,
        "If the problem persists, investigate, collect the core file and the daemon.raw log.");
    for (val *v = found; v; v = v->next) {
        char when[64] = "";
        qj_stat_t sb;
        if (qj_stat(v->text, &sb) != 0 ||
            qj_str8601_time_comp(when, sizeof when, sb.st_mtime, 0) == 0)
            when[0] = '\0';
        msg_print(174008, 54000, MSG_STDERR, "New Core File Created %s %s\n", ARGDESC_ATTRIBUTE,
                  when, ARGDESC_ATTRIBUTE, v->text);
    }
    msg_print(173358, 54000, MSG_STDERR, "New Cores = %d, Total Core Files = %d\n", ARGDESC_INT,
              inttostr(fresh), ARGDESC_INT, inttostr(total));
    msg_print(173354, 54000, MSG_STDERR, stars);

    if (programs && size > 0) {
        val *names = nullptr;
        for (val *v = found; v; v = v->next) {
            bool again = false;
            for (val *w = v->next; w && !again; w = w->next)
                again = strcmp(w->text, v->text) == 0;
            if (again)
                continue;
            char parent[NAME_BUF], program[NAME_BUF];
            if (qj_path_dirname(v->text, parent, sizeof parent) != 0 ||
                qj_path_basename(parent, program, sizeof program) != 0)
                continue;
            vallist_addsort(&names, program);
        }
        for (val *v = names; v; v = v->next) {
            if (v != names)
                qj_strlcat(programs, ", ", size);
            qj_strlcat(programs, v->text, size);
        }
        vallist_free(names);
    }
    vallist_free(found);
    return fresh;
}

int warn_cores(const char *coresdir, char *programs, size_t size)
{
    const char *dirs[] = {coresdir, nullptr};
    return warn_cores_ext(dirs, programs, size);
}

namespace {

constexpr int MAX_LINKS_FOLLOWED = 40;

// Walks the directory path component by component, creating what is
// missing and following symbolic links. 0, or -1.
int make_dir_path(const char *start)
{
    char path[ORIGIN_SIZE];
    if (qj_strlcpy(path, start, sizeof path) >= sizeof path)
        return -1;
    size_t pos = 0;
    int links = 0;
    for (;;) {
        while (path[pos] == '/')
            ++pos;
        if (path[pos] == '\0')
            return 0;
        size_t end = pos;
        while (path[end] && path[end] != '/')
            ++end;
        char saved = path[end];
        path[end] = '\0';
        qj_stat_t sb;
        if (qj_lstat(path, &sb) != 0) {
            if (errno != ENOENT || qj_mkdir(path, 0700) != 0)
                return -1;
            path[end] = saved;
            pos = end;
            continue;
        }
        if (S_ISDIR(sb.st_mode)) {
            path[end] = saved;
            pos = end;
            continue;
        }
        if (!S_ISLNK(sb.st_mode))
            return -1;
        // A cycle of links would otherwise never end.
        if (++links > MAX_LINKS_FOLLOWED)
            return -1;
        char target[ORIGIN_SIZE] = {};
        const ssize_t got = qj_readlink(path, target, sizeof target - 1);
        if (got < 0 || static_cast<size_t>(got) >= sizeof target - 1)
            return -1;
        const char *rest = saved ? path + end + 1 : "";
        char rebuilt[ORIGIN_SIZE];
        int n;
        size_t next;
        if (target[0] == '/') {
            n = snprintf(rebuilt, sizeof rebuilt, "%s/%s", target, rest);
            next = 0;
        } else {
            char *slash = strrchr(path, '/');
            if (slash) {
                size_t dirlen = static_cast<size_t>(slash - path);
                n = snprintf(rebuilt, sizeof rebuilt, "%.*s/%s/%s", static_cast<int>(dirlen), path,
                             target, rest);
                next = dirlen;
            } else {
                n = snprintf(rebuilt, sizeof rebuilt, "%s/%s", target, rest);
                next = 0;
            }
        }
        if (n < 0 || static_cast<size_t>(n) >= sizeof rebuilt)
            return -1;
        memcpy(path, rebuilt, static_cast<size_t>(n) + 1);
        pos = next;
    }
}

// Moves an old "core" out of the way, named by its status-change date.
void rename_old_core(const char *subdir, const char *program)
{
    char core[ORIGIN_SIZE];
    int n = snprintf(core, sizeof core, "%s%ccore", subdir, '/');
    if (n < 0 || static_cast<size_t>(n) >= sizeof core)
        return;
    qj_stat_t sb;
    if (qj_lstat(core, &sb) != 0)
        return;
    char name[ORIGIN_SIZE];
    struct tm tm;
    if (qj_localtime_r(sb.st_ctime, &tm))
        n = snprintf(name, sizeof name, "%s%c%s.%2.2d.%2.2d.%2.2d", subdir, '/', program,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
    else
        n = snprintf(name, sizeof name, "%s%c%s.unknown", subdir, '/', program);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name)
        return;
    qj_stat_t other;
    if (qj_lstat(name, &other) == 0) {
        char numbered[ORIGIN_SIZE + 8];
        for (int i = 0; i <= 999; ++i) {
            snprintf(numbered, sizeof numbered, "%s.%d", name, i);
            if (qj_lstat(numbered, &other) != 0)
                break;
        }
        qj_strlcpy(name, numbered, sizeof name);
    }
    qj_rename(core, name);
}

}  // namespace

namespace {

// Prepares the program's core subdirectory and opens it: -1, or the open
// directory. The cores directory's own path is the installation's and is
// walked as it always was; the program's name in it is in a directory every
// user may write, so it is made with mkdir and taken only as a directory of
// this user or root, never through a link.
int open_core_subdir(const char *coresdir, const char *program)
{
    if (!coresdir || !program)
        return -1;
    char name[NAME_BUF];
    if (qj_path_basename(program, name, sizeof name) != 0)
        return -1;
    size_t dirlen = strlen(coresdir), namelen = strlen(name);
    if (dirlen + namelen + 3 > ORIGIN_SIZE || namelen + 14 > 255)
        return -1;
    char subdir[ORIGIN_SIZE];
    int len = snprintf(subdir, sizeof subdir, "%s%c%s%c", coresdir, '/', name, '/');
    if (len < 0 || static_cast<size_t>(len) >= sizeof subdir)
        return -1;
    std::string parent(coresdir);
    parent += '/';
    int dirfd = -1;
    subdir[strlen(subdir) - 1] = '\0';
    if (make_dir_path(parent.c_str()) != 0 || qj_shared_dir(subdir, 0700, 0, &dirfd) != 0)
        return -1;
    rename_old_core(subdir, name);

    char marker[ORIGIN_SIZE];
    int n = snprintf(marker, sizeof marker, "%s%c.qvr", subdir, '/');
    int fd = -1;
    // Exclusive: a ".qvr" already there, whoever made it, is left as it is.
    if (n > 0 && static_cast<size_t>(n) < sizeof marker &&
        qj_shared_open(marker, O_RDWR | O_CREAT | O_EXCL, 0644, 0, &fd) == 0) {
        static const char directive[] = "skip: *\n";
        ssize_t w = write(fd, directive, sizeof directive - 1);
        (void)w;
        qj_close(fd);
    }
    return dirfd;
}

}  // namespace

int prepare_coresdir(const char *coresdir, const char *program)
{
    const int dirfd = open_core_subdir(coresdir, program);
    if (dirfd < 0)
        return -1;
    qj_close(dirfd);
    return 1;
}

int locatecore(const char *coresdir, const char *program)
{
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    if (!coresdir || !program)
        return -2;
    char name[NAME_BUF];
    qj_strlcpy(name, program, sizeof name);
    size_t len = strlen(name);
    if (len >= 4 && strcasecmp(name + len - 4, ".exe") == 0)
        name[len - 4] = '\0';
    const int dirfd = open_core_subdir(coresdir, name);
    if (dirfd < 0)
        return -2;
    // Entered by its descriptor: the directory checked is the one entered.
    const int rc = fchdir(dirfd);
    qj_close(dirfd);
    return rc == 0 ? 1 : -1;
}

int guess_coredir_byappname(const char *appname, char *out, size_t size)
{
    if (appname && out && size > 0 && strcmp(appname, "cvnd") == 0) {
        std::string dir = qj_syspath("/opt/qjmoconvane/cores");
        qj_stat_t sb;
        if (qj_strlcpy(out, dir.c_str(), size) < size && qj_stat(out, &sb) == 0 &&
            S_ISDIR(sb.st_mode))
            return 1;
    }
    if (out && size > 0)
        out[0] = '\0';
    return 0;
}
