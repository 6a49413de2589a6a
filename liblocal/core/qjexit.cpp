// Exit handlers, program names, product information and small utilities.
#include "liblocal/core/qjexit.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjvarp.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/msglog.h"

#ifndef QVR_RELEASE
#define QVR_RELEASE "1.0.0"
#endif
#ifndef QVR_BUILD_NUMBER
#define QVR_BUILD_NUMBER "0"
#endif
#ifndef QVR_BUILD_ARCH
#define QVR_BUILD_ARCH "linux86w"
#endif
#ifndef QVR_BUILD_INFO
#define QVR_BUILD_INFO "g++ " __VERSION__
#endif

int32_t Qj_atexit_qj_threadstorage_destroy;

namespace {

// Each value starts in the twentieth column.
const char *const Product_lines[] = {
    "@(#) Product:      Corvane",           "@(#) Release:      " QVR_RELEASE,
    "@(#) Build number: " QVR_BUILD_NUMBER, "@(#) Build date:   " __DATE__ " " __TIME__,
    "@(#) Build arch.:  " QVR_BUILD_ARCH,   "@(#) Build info:   " QVR_BUILD_INFO,
};

constexpr size_t BASENAME_SIZE = 4096;

qj_list *Atexit_list;
int32_t Atexit_enabled = 1;
int32_t Atexit_executing;
bool Process_hook_registered;
qj_once Atexit_once = QJ_ONCE_INIT;

char *Progname;
qj_mutex *Progname_lock;
char *Qvr_server;
qj_mutex *Qvr_server_lock;
// Replaced server names stay readable: qj_get_qvr_server hands out the text.
struct retired_name {
    char *name;
    retired_name *next;
};
retired_name *Retired_server_names;

// Creation failures noted inside the once-control and reported after it,
// since reporting needs the program name, which needs this machinery.
struct pending_failure {
    std::atomic<bool> pending{false};
    int system_errno;
    char text[1024];
};
pending_failure List_failure, Progname_failure, Server_failure;

void note_failure(pending_failure &f)
{
    f.system_errno = qj_error_to_errno(qj_error_get_last());
    qj_error_get_message(f.text, sizeof f.text);
    f.pending = true;
}

void report_failure(pending_failure &f, const char *format)
{
    if (f.pending.exchange(false))
        msg_print(0, 15000 + f.system_errno, MSG_STDERR, format, ARGDESC_ERRSTR, f.text);
}

int32_t same_handler(const void *node_key, const void *key)
{
    return node_key == key ? 0 : 1;
}

void qj_atexit_at_process_exit();

void atexit_machinery_init()
{
    Atexit_list = qj_list_new(nullptr, nullptr, same_handler, nullptr, 0);
    if (!Atexit_list)
        note_failure(List_failure);
    Progname_lock = qj_mutex_new();
    if (!Progname_lock)
        note_failure(Progname_failure);
    Qvr_server_lock = qj_mutex_new();
    if (!Qvr_server_lock)
        note_failure(Server_failure);
    if (Atexit_enabled == 1 && !Process_hook_registered) {
        atexit(qj_atexit_at_process_exit);
        Process_hook_registered = true;
    }
}

// A missing list or mutex is reported once; the operations then go on
// without it rather than ending the host process.
void machinery()
{
    qj_once(&Atexit_once, atexit_machinery_init);
    report_failure(List_failure, "Failed to create internal atexit list: %s.\n");
    report_failure(Progname_failure, "Failed to create program name mutex: %s.\n");
    report_failure(Server_failure, "Failed to create qvr server name mutex: %s.\n");
}

// Destroying an absent object would record an error, which can bring the
// machinery back to life during the exit run.
void qj_atexit_cleanup()
{
    if (Atexit_list)
        qj_list_destroy(Atexit_list);
    Atexit_list = nullptr;
    if (Progname_lock)
        qj_mutex_destroy(Progname_lock);
    Progname_lock = nullptr;
    if (Qvr_server_lock)
        qj_mutex_destroy(Qvr_server_lock);
    Qvr_server_lock = nullptr;
    qj_once_reset(&Atexit_once);
    qj_object_once_cleanup_atexit();
}

void qj_atexit_at_process_exit()
{
    machinery();
    Atexit_executing = 1;
    if (Atexit_enabled == 1)
        qj_atexit_execute_and_remove_all();
    qj_atexit_cleanup();
    Process_hook_registered = false;
}

void *handler_key(qj_atexit_fn handler)
{
    return reinterpret_cast<void *>(handler);
}

}  // namespace

int qj_atexit(qj_atexit_fn handler)
{
    machinery();
    return qj_list_prepend(Atexit_list, handler_key(handler), handler_key(handler));
}

int qj_unatexit(qj_atexit_fn handler)
{
    machinery();
    return qj_list_remove_node(Atexit_list, handler_key(handler), nullptr);
}

void qj_atexit_enable()
{
    Atexit_enabled = 1;
}

void qj_atexit_disable()
{
    Atexit_enabled = 0;
}

void qj_atexit_execute_and_remove_all()
{
    // An explicit run while automatic running is off is a library unload.
    if (Atexit_enabled == 0)
        Qj_atexit_qj_threadstorage_destroy = 1;
    machinery();
    while (Atexit_list && qj_list_size(Atexit_list) > 0) {
        void *data = nullptr;
        if (qj_list_remove_index(Atexit_list, 1, &data) != 0)
            break;
        if (data)
            reinterpret_cast<qj_atexit_fn>(data)();
    }
    qj_atexit_cleanup();
}

int qj_atexit_is_executing()
{
    return Atexit_executing;
}

void qj_exit(int status)
{
    qj_shutdown_stdio(Global_liblocal_p_varp);
    if (Atexit_enabled == 1)
        qj_atexit_execute_and_remove_all();
    exit(status);
}

void qj_shutdown_stdio(liblocal_p_varp_t *p)
{
    if (!p || p->shutdown_stdio != 1)
        return;
    fflush(stdout);
    fflush(stderr);
    close(STDERR_FILENO);
    close(STDOUT_FILENO);
    p->shutdown_stdio = 0;
}

int qj_set_progname(const char *path)
{
    machinery();
    if (!path || !*path)
        return 0;
    char base[BASENAME_SIZE];
    int rc = qj_path_basename(path, base, sizeof base);
    if (rc != 0)
        return rc;
    if (char *dot = strchr(base, '.'))
        *dot = '\0';
    qj_strlower(base);
    char *copy = xstrdup(base);
    qj_mutex_lock(Progname_lock);
    char *old = Progname;
    Progname = copy;
    qj_mutex_unlock(Progname_lock);
    free(old);
    return 0;
}

char *qj_get_progname(char *buffer, size_t size)
{
    machinery();
    if (!buffer) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    qj_mutex_lock(Progname_lock);
    if (Progname)
        qj_strlcpy(buffer, Progname, size);
    else
        snprintf(buffer, size, "(pid %d)", static_cast<int>(getpid()));
    qj_mutex_unlock(Progname_lock);
    return buffer;
}

const char *qj_thread_progname()
{
    thread_local char name[256];
    return qj_get_progname(name, sizeof name);
}

void qj_set_qvr_server(const char *name)
{
    machinery();
    if (!name || !*name)
        return;
    char *copy = xstrdup(name);
    qj_mutex_lock(Qvr_server_lock);
    if (Qvr_server) {
        auto *r = static_cast<retired_name *>(xmalloc(sizeof(retired_name)));
        *r = {Qvr_server, Retired_server_names};
        Retired_server_names = r;
    }
    Qvr_server = copy;
    qj_mutex_unlock(Qvr_server_lock);
}

const char *qj_get_qvr_server(char *buffer, size_t size)
{
    machinery();
    qj_mutex_lock(Qvr_server_lock);
    const char *name = Qvr_server;
    if (buffer && size > 0)
        qj_strlcpy(buffer, name ? name : "", size);
    qj_mutex_unlock(Qvr_server_lock);
    return name;
}

void qjprint_productinfo()
{
    for (const char *line : Product_lines)
        msg_print(0, 50000, MSG_STDERR, "%s\n", ARGDESC_STRING, line);
}

const char *qj_product_get_string()
{
    return "Corvane";
}

const char *qj_product_get_value(const char *key)
{
    if (!key)
        return "";
    for (const char *line : Product_lines) {
        const char *found = strstr(line, key);
        if (!found)
            continue;
        const char *colon = strchr(found, ':');
        if (!colon)
            continue;
        const char *value = colon + 1;
        while (*value && !isgraph(static_cast<unsigned char>(*value)))
            ++value;
        return value;
    }
    return "";
}

int parse_range(const char *text, int *low, int *high)
{
    if (!text || !*text || *text == '-')
        return -1;
    char *end;
    unsigned long lo = strtoul(text, &end, 10);
    if (lo >= 65536)
        return -1;
    if (*end == '\0') {
        *low = *high = static_cast<int>(lo);
        return 1;
    }
    if (*end != '-' || end[1] == '\0')
        return -1;
    const char *rest = end + 1;
    unsigned long hi = strtoul(rest, &end, 10);
    if (hi >= 65536 || *end != '\0')
        return -1;
    *low = static_cast<int>(lo);
    *high = static_cast<int>(hi);
    return 1;
}

int qjpurify_is_running()
{
    static const int running = getenv("PURIFY_IS_RUNNING") ? 1 : 0;
    return running;
}

void liblvars_set_debug(int level)
{
    Debug = level;
}
