// Library start-up and the creation of the process and thread state blocks.
#include "liblocal/core/qjinit.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjevent.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "messages/locale.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"

liblocal_p_varp_t *Global_liblocal_p_varp;
int liblocal_p_needs_init = 1;
int liblocal_t_needs_init = 1;
qj_threadstorage *Key_liblocal_t_varp;

char Dbgcmdpath[DBGCMDPATH_SIZE];
int32_t Qjinit_print_uids;

namespace {

int Initialised;
char *Saved_appname;

qj_once Once_liblocal_p_varp = QJ_ONCE_INIT;
std::atomic<bool> P_varp_registered{false};
qj_once once_liblocal_t_varp = QJ_ONCE_INIT;
std::atomic<bool> T_key_cleanup_registered{false};

constexpr int32_t ERRINFO_RING_SIZE = ERRINFO_RING;
constexpr int32_t STRUCTEXT_POOL_DEFAULT = 32;
constexpr size_t LOCALE_FEATURE_MAX = 29;

// ---- registry of per-process blocks -------------------------------------

struct varp_registration {
    void *block;
    varp_destructor destructor;
    varp_registration *next;
};

varp_registration *Start_varp_list;
qj_mutex *Varp_lock;
qj_once Varp_once = QJ_ONCE_INIT;
std::atomic<bool> Varp_handler_registered{false};
int32_t Process_exiting;

void print_errno_failure(const char *format)
{
    char text[1024];
    qj_error_get_message(text, sizeof text);
    int system_errno = qj_error_to_errno(qj_error_get_last());
    msg_print(0, 15000 + system_errno, MSG_STDERR, format, ARGDESC_ERRSTR, text);
}

void varp_run_destructors();

void varp_init()
{
    Varp_lock = qj_mutex_new();
    if (!Varp_lock)
        print_errno_failure("Unable to create varp lock: %s.\n");
}

// Exit handlers are registered outside the once-controls: registering can
// itself need the blocks, and a once-control must not be entered twice.
void varp_setup()
{
    qj_once(&Varp_once, varp_init);
    if (!Varp_handler_registered.exchange(true))
        qj_atexit(varp_run_destructors);
}

void varp_run_destructors()
{
    qj_mutex_lock(Varp_lock);
    Process_exiting = 1;
    for (varp_registration *r = Start_varp_list; r;) {
        varp_registration *next = r->next;
        if (r->destructor)
            r->destructor(r->block);
        free(r);
        r = next;
    }
    Start_varp_list = nullptr;
    qj_mutex_unlock(Varp_lock);
    qj_mutex_destroy(Varp_lock);
    Varp_lock = nullptr;
    qj_once_reset(&Varp_once);
    Varp_handler_registered = false;
}

// ---- blocks ---------------------------------------------------------------

void free_env_vector(char **v)
{
    if (!v)
        return;
    for (char **e = v; *e; ++e)
        free(*e);
    free(v);
}

char **copy_environment()
{
    size_t n = 0;
    if (environ)
        while (environ[n])
            ++n;
    auto **copy = static_cast<char **>(xcalloc(n + 1, sizeof(char *)));
    for (size_t i = 0; i < n; ++i)
        copy[i] = xstrdup(environ[i]);
    return copy;
}

void p_varp_create()
{
    liblocal_p_init();
}

// Zero-filled records carrying the "never used" message number.
structext *unused_structext()
{
    auto *s = static_cast<structext *>(xcalloc(1, sizeof(structext)));
    s->id = MSG_ID_UNUSED;
    s->argcount = 0;
    return s;
}

errinfo *unused_errinfo()
{
    auto *e = static_cast<errinfo *>(xcalloc(1, sizeof(errinfo)));
    e->structext.id = MSG_ID_UNUSED;
    e->structext.argcount = 0;
    return e;
}

int32_t structext_pool_size()
{
    const char *v = qj_getenv("MSG_STRUCTURED_TEXT_POOL_SIZE");
    if (!v)
        return STRUCTEXT_POOL_DEFAULT;
    int n = atoi(v);
    if (n >= 64 && n <= 127) {
        DPRINTF(0, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to %d, setting poolsize to 64\n", n);
        return 64;
    }
    if (n > 127) {
        DPRINTF(0, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to %d, setting poolsize to 128\n", n);
        return 128;
    }
    DPRINTF(0, "Env MSG_STRUCTURED_TEXT_POOL_SIZE set to %d, leaving poolsize as 32\n", n);
    return STRUCTEXT_POOL_DEFAULT;
}

// When no thread-storage key can be had, each thread keeps its block in a
// thread-local holder instead, released at thread exit like the key's value.
struct fallback_holder {
    liblocal_t_varp_t *block = nullptr;
    ~fallback_holder()
    {
        // Let go first: nothing may find the block while it is freed.
        liblocal_t_varp_t *b = block;
        block = nullptr;
        liblocal_t_clean(b);
    }
};
thread_local fallback_holder Fallback_t_varp;

// The block this thread is building: creation writes debug lines, and the
// debug writer asks for the thread's block.
thread_local liblocal_t_varp_t *Building_t_varp;

void create_thread_key_liblocal()
{
    Key_liblocal_t_varp = qj_threadstorage_new(liblocal_t_clean);
    if (!Key_liblocal_t_varp)
        fputs("create_thread_key_liblocal: unable to create thread-local storage key.", stderr);
}

}  // namespace

// ---- start-up -----------------------------------------------------------------

void utf8_argv(int argc, char **argv)
{
    if (!argv)
        return;
    for (int i = 0; i < argc && argv[i]; ++i) {
        const char *arg = argv[i];
        bool high = false;
        for (const char *c = arg; *c; ++c)
            if (static_cast<unsigned char>(*c) >= 128) {
                high = true;
                break;
            }
        if (!high)
            continue;
        size_t len = strlen(arg);
        size_t size = 6 * len + 1;
        auto *converted = static_cast<char *>(calloc(size, 1));
        if (!converted) {
            errno = ENOMEM;
            return;
        }
        qj_mbs_to_utf8s(converted, arg, size, nullptr);
        argv[i] = converted;
    }
}

void _qjinit(const char *appname, int argc, char **argv)
{
    liblocal_p_varp_t *p = get_liblocal_p_varp();

    struct stat st;
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode))
        setvbuf(stdout, nullptr, _IOLBF, 0);

    // After the exit run the lock is gone; the caller is then alone.
    qj_mutex *lock = p->environ_lock;
    if (lock)
        qj_mutex_lock(lock);
    free_env_vector(p->environ_copy);
    p->environ_copy = copy_environment();
    if (lock)
        qj_mutex_unlock(lock);

    const char *argv0 = argv ? argv[0] : nullptr;
    if (argv)
        qj_set_progname(argv0);

    char *name = xstrdup(appname);
    char feature[LOCALE_FEATURE_MAX + 1] = "";
    if (name) {
        if (char *dash = strchr(name, '-')) {
            *dash = '\0';
            qj_strlcpy(feature, dash + 1, sizeof feature);
        }
    }

    if (!Initialised) {
        free(Saved_appname);
        Saved_appname = xstrdup(name);
        find_appdir(name);
        regevent_setup();
        init_locales(name, "");
        if (feature[0])
            qvr_enable_locales(feature);
        _qj_thr_libinit();
        if (argv)
            qj_find_installdir(argv0);
        qj_save_ids();
        Qjinit_print_uids = getenv("QVR_PRINT_UIDS") ? 1 : 0;
        // A set-user-id program that keeps its rights must at least say so.
        if (set_nonprivileged() != 0) {
            qj_error_set_last(errno, QJ_ERRKIND_ERRNO);
            print_errno_failure("Unable to drop set-user-id rights: %s\n");
        }
        const char *dir = (name && strcmp(name, "cvn") == 0) ? qj_get_bindir() : qj_get_tmpdir();
        if (dir)
            snprintf(Dbgcmdpath, sizeof Dbgcmdpath, "%s/%s", dir, "qjdbg.tmp");
    } else if (feature[0]) {
        qvr_enable_locales(feature);
    }

    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    opterr = 0;
    if (!getenv("QVR_MAST"))
        utf8_argv(argc, argv);
    free(name);
    Initialised = 1;
    if (argv0)
        debug_check(argv0);
}

const char *qjinit(const char *appname)
{
    _qjinit(appname, 0, nullptr);
    return qj_product_get_value("Product");
}

int qjinit_done()
{
    return Initialised;
}

void qj_set_fips_path(const char *, const char *) {}

const char *get_saved_appname()
{
    return Saved_appname;
}

// ---- per-process block ----------------------------------------------------

liblocal_p_varp_t *liblocal_p_init()
{
    liblocal_p_varp_t *p;
    while (!(p = static_cast<liblocal_p_varp_t *>(calloc(1, sizeof(liblocal_p_varp_t)))))
        qj_thread_sleep(2000);

    const char *shutdown = getenv("QVR_SHUTDOWN_STDIO");
    if (shutdown && *shutdown) {
        p->shutdown_stdio = strcmp(shutdown, "0") != 0 ? 1 : 0;
        // Children must not inherit the request.
        static char no_shutdown[] = "QVR_SHUTDOWN_STDIO=0";
        putenv(no_shutdown);
    } else {
        p->shutdown_stdio = 0;
    }

    while (!(p->environ_lock = qj_mutex_new())) {
    }
    __atomic_store_n(&Global_liblocal_p_varp, p, __ATOMIC_RELEASE);
    return p;
}

liblocal_p_varp_t *get_liblocal_p_varp()
{
    if (__atomic_load_n(&liblocal_p_needs_init, __ATOMIC_ACQUIRE)) {
        qj_once(&Once_liblocal_p_varp, p_varp_create);
        if (!P_varp_registered.exchange(true)) {
            varp_add_data(Global_liblocal_p_varp, liblocal_p_varp_destroy);
            __atomic_store_n(&liblocal_p_needs_init, 0, __ATOMIC_RELEASE);
        }
    }
    return __atomic_load_n(&Global_liblocal_p_varp, __ATOMIC_ACQUIRE);
}

void liblocal_p_clean(liblocal_p_varp_t *p)
{
    if (!p)
        return;
    qj_mutex *lock = p->environ_lock;
    if (lock)
        qj_mutex_lock(lock);
    free_env_vector(p->environ_copy);
    p->environ_copy = nullptr;
    if (lock)
        qj_mutex_unlock(lock);
    p->environ_lock = nullptr;
    qj_mutex_destroy(lock);
    free(p->rendered_log_path);
    p->rendered_log_path = nullptr;
    err_unsetall();
}

void liblocal_p_varp_destroy(void *block)
{
    if (Key_liblocal_t_varp) {
        if (void *t = qj_threadstorage_get(Key_liblocal_t_varp)) {
            qj_threadstorage_set(Key_liblocal_t_varp, nullptr);
            liblocal_t_clean(t);
        }
    }
    liblocal_p_clean(static_cast<liblocal_p_varp_t *>(block));
}

// ---- per-thread block -------------------------------------------------------

liblocal_t_varp_t *get_liblocal_t_varp()
{
    if (__atomic_load_n(&liblocal_t_needs_init, __ATOMIC_ACQUIRE)) {
        qj_once(&once_liblocal_t_varp, create_thread_key_liblocal);
        if (Key_liblocal_t_varp && !T_key_cleanup_registered.exchange(true)) {
            qj_atexit(liblocal_t_key_cleanup);
            __atomic_store_n(&liblocal_t_needs_init, 0, __ATOMIC_RELEASE);
        }
    }
    qj_threadstorage *key = Key_liblocal_t_varp;
    if (key) {
        if (auto *t = static_cast<liblocal_t_varp_t *>(qj_threadstorage_get(key)))
            return t;
    }
    if (Building_t_varp)
        return Building_t_varp;
    if (Fallback_t_varp.block)
        return Fallback_t_varp.block;
    liblocal_t_varp_t *t = liblocal_t_init();
    if (!key || qj_threadstorage_set(key, t) != 0)
        Fallback_t_varp.block = t;
    return t;
}

liblocal_t_varp_t *find_liblocal_t_varp()
{
    if (qj_threadstorage *key = Key_liblocal_t_varp)
        if (auto *t = static_cast<liblocal_t_varp_t *>(qj_threadstorage_get(key)))
            return t;
    return Building_t_varp ? Building_t_varp : Fallback_t_varp.block;
}

liblocal_t_varp_t *liblocal_t_init()
{
    auto *t = static_cast<liblocal_t_varp_t *>(xcalloc(1, sizeof(liblocal_t_varp_t)));
    liblocal_t_varp_t *outer = Building_t_varp;
    Building_t_varp = t;

    t->errinfo_ring_index = 0;
    t->errinfo_ring_size = ERRINFO_RING_SIZE;
    t->errinfo_ring = static_cast<errinfo **>(xcalloc(ERRINFO_RING_SIZE, sizeof(errinfo *)));
    for (int32_t i = 0; i < ERRINFO_RING_SIZE; ++i)
        t->errinfo_ring[i] = unused_errinfo();

    t->structext_pool_index = 0;
    t->structext_pool_size = structext_pool_size();
    t->structext_pool = static_cast<structext **>(
        xcalloc(t->structext_pool_size, sizeof(structext *)));
    for (int32_t i = 0; i < t->structext_pool_size; ++i)
        t->structext_pool[i] = unused_structext();

    t->accrued_error = nullptr;
    t->thread_debug_file = nullptr;
    t->thread_debug_file_borrowed = 0;
    Building_t_varp = outer;
    return t;
}

void liblocal_t_clean(void *block)
{
    auto *t = static_cast<liblocal_t_varp_t *>(block);
    if (!t)
        return;
    free_spawn_user_context(t->impersonation_origin);
    t->impersonation_origin = nullptr;
    err_free(&t->thread_errinfo);

    if (t->errinfo_ring) {
        for (int32_t i = t->errinfo_ring_size - 1; i >= 0; --i) {
            if (errinfo *e = t->errinfo_ring[i]) {
                msg_free(e);
                free(e);
            }
        }
        free(t->errinfo_ring);
    }
    if (t->structext_pool) {
        // A pool record may still hold the texts of its last use.
        for (int32_t i = t->structext_pool_size - 1; i >= 0; --i) {
            if (structext *s = t->structext_pool[i]) {
                msg_structext_depopulate(s);
                free(s);
            }
        }
        free(t->structext_pool);
    }

    free(t->accrued_error);
    free(t->syscall_arg_buffer);
    free(t->quote_buffer);
    t->quote_buffer = nullptr;
    free(t->lower_buffer);
    t->lower_buffer = nullptr;
    free(t->syscall_result_buffer);
    free(t->grent_buffer);
    free(t->pwnam_buffer);
    free(t->pwuid_buffer);
    free(t);
}

void liblocal_t_key_cleanup()
{
    qj_threadstorage *key = Key_liblocal_t_varp;
    if (!key)
        return;
    if (void *t = qj_threadstorage_get(key)) {
        qj_threadstorage_set(key, nullptr);
        liblocal_t_clean(t);
    }
    if (Qj_atexit_qj_threadstorage_destroy) {
        qj_threadstorage_destroy(key);
        Key_liblocal_t_varp = nullptr;
        // A later use (after a reload) makes a fresh key.
        qj_once_reset(&once_liblocal_t_varp);
        T_key_cleanup_registered = false;
        __atomic_store_n(&liblocal_t_needs_init, 1, __ATOMIC_RELEASE);
    }
}

// ---- registry ---------------------------------------------------------------

int varp_add_data(void *block, varp_destructor destructor)
{
    varp_setup();
    auto *r = static_cast<varp_registration *>(xmalloc(sizeof(varp_registration)));
    r->block = block;
    r->destructor = destructor;
    qj_mutex_lock(Varp_lock);
    r->next = Start_varp_list;
    Start_varp_list = r;
    return qj_mutex_unlock(Varp_lock);
}

int is_proc_exiting()
{
    varp_setup();
    qj_mutex_lock(Varp_lock);
    int exiting = Process_exiting;
    qj_mutex_unlock(Varp_lock);
    return exiting;
}
