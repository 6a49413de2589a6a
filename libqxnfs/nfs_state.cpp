// NFS client library state: initialisation, options, trace mask, connections, descriptor tables.
#include "libqxnfs/nfs_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libqxnfs/nfs_fhtree.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"

nfs_state_ops Nfs_state_ops;
nfs_options Nfs_options;
uint32_t Nfs_initialized;
uint32_t Nfs_trace;
nfs_conn *Nfs_connections;
qj_mutex *Nfs_connections_lock;
qj_mutex *Nfs_signal_lock;
qj_mutex *Nfs_init_lock;
nfs_cd_table Nfs_cd_table;
nfs_fd_table Nfs_fd_table;

namespace {

constexpr size_t INIT_ERROR_SIZE = 1024;

qj_once Nfs_once = QJ_ONCE_INIT;
char Nfs_init_error[INIT_ERROR_SIZE];

constexpr int MSG_NO_MUTEX = 96135;
constexpr int MSG_NO_INIT = 96134;
constexpr int CODE_OPTION = 13022;

// Message 96135 for the mutex named `what`, from the last error; written as
// an error trace line too.
errinfo *mutex_error(const char *what)
{
    char text[QJ_LAST_ERROR_TEXT] = "";
    int last = qj_error_get_last();
    if (last != 0)
        qj_error_get_message(text, sizeof text);
    errinfo *err = msg_create(MSG_NO_MUTEX, 15000 + (last ? qj_error_to_errno(last) : 0),
                              "Unable to create mutex for %s: %s", ARGDESC_STRING, what,
                              ARGDESC_ERRSTR, text);
    NFS_TRACE(NFS_TRACE_ERROR, "%s\n", err && err->text ? err->text : "<NULL>");
    return err;
}

void save_init_error(errinfo *err)
{
    qj_strlcpy(Nfs_init_error, err && err->text ? err->text : "", sizeof Nfs_init_error);
}

void set_default_options()
{
    Nfs_options.max_connections = NFS_DEFAULT_MAX_CONNECTIONS;
    Nfs_options.max_file_handles = NFS_DEFAULT_MAX_FILE_HANDLES;
    Nfs_options.read_size = NFS_DEFAULT_READ_SIZE;
    Nfs_options.write_size = NFS_DEFAULT_WRITE_SIZE;
    Nfs_options.max_threads = NFS_DEFAULT_MAX_THREADS;
}

// Creates *mutex when absent; the 96135 message for `what` on failure.
errinfo *ensure_mutex(qj_mutex **mutex, const char *what)
{
    if (*mutex)
        return nullptr;
    *mutex = qj_mutex_new();
    return *mutex ? nullptr : mutex_error(what);
}

// Next hint after taking `index` of a table of `count` entries.
int32_t hint_after(int32_t index, int32_t count)
{
    return index + 1 >= count ? -1 : index + 1;
}

// The hint after releasing `index`: the lowest free entry stays findable.
int32_t hint_released(int32_t hint, int32_t index)
{
    return hint == -1 || hint > index ? index : hint;
}

void free_exports(nfs_export_node *node)
{
    while (node) {
        nfs_export_node *next = node->next;
        std::free(node->name);
        std::free(node);
        node = next;
    }
}

// System error 22 with the thread's last error EINVAL; the record is made
// first, since making it may record errors of its own.
errinfo *einval()
{
    errinfo *err = err_set(ERR_TYPE_SYSTEM, EINVAL);
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
    return err;
}

}  // namespace

void nfs_lib_once()
{
    Nfs_init_lock = qj_mutex_new();
    if (!Nfs_init_lock) {
        save_init_error(mutex_error("NFS initialization"));
        return;
    }
    Nfs_signal_lock = qj_mutex_new();
    if (!Nfs_signal_lock) {
        save_init_error(mutex_error("NFS signal handling"));
        qj_mutex_destroy(Nfs_init_lock);
        Nfs_init_lock = nullptr;
        return;
    }
    qj_atexit(nfs_lib_atexit);
}

void nfs_lib_atexit()
{
    nfs_lib_fini();
    if (Nfs_init_lock)
        qj_mutex_destroy(Nfs_init_lock);
    Nfs_init_lock = nullptr;
    if (Nfs_signal_lock)
        qj_mutex_destroy(Nfs_signal_lock);
    Nfs_signal_lock = nullptr;
}

errinfo *nfs_lib_init()
{
    int once_rc = 0;
    if (Nfs_initialized == 0)
        once_rc = qj_once(&Nfs_once, nfs_lib_once);
    if (!Nfs_init_lock || !Nfs_signal_lock) {
        char text[QJ_LAST_ERROR_TEXT] = "";
        if (once_rc != 0)
            qj_error_get_message(text, sizeof text);
        return msg_create(MSG_NO_INIT, 13022, "Unable to initialize NFS library: %s",
                          ARGDESC_ERRSTR, once_rc != 0 ? text : Nfs_init_error);
    }
    qj_mutex_lock(Nfs_init_lock);
    errinfo *err = nullptr;
    if (!Nfs_initialized) {
        err = ensure_mutex(&Nfs_connections_lock, "NFS connections");
        if (!err)
            err = ensure_mutex(&Nfs_cd_table.mutex, "NFS connection descriptors");
        if (!err && !Nfs_cd_table.entries) {
            Nfs_cd_table.entries = static_cast<nfs_cd_entry *>(
                std::calloc(NFS_CD_STORAGE, sizeof(nfs_cd_entry)));
            if (Nfs_cd_table.entries) {
                Nfs_cd_table.count = NFS_CD_COUNT;
                Nfs_cd_table.hint = 0;
            } else {
                err = err_set(ERR_TYPE_SYSTEM, ENOMEM);
            }
        }
        if (!err)
            err = ensure_mutex(&Nfs_fd_table.mutex, "NFS file descriptors");
        if (!err && !Nfs_fd_table.entries) {
            Nfs_fd_table.entries = static_cast<nfs_fd_entry *>(
                std::calloc(NFS_FD_COUNT, sizeof(nfs_fd_entry)));
            if (Nfs_fd_table.entries) {
                Nfs_fd_table.count = NFS_FD_COUNT;
                Nfs_fd_table.hint = 0;
            } else {
                err = err_set(ERR_TYPE_SYSTEM, ENOMEM);
            }
        }
        set_default_options();
        if (!err)
            Nfs_initialized = 1;
    }
    qj_mutex_unlock(Nfs_init_lock);
    return err;
}

int nfs_lib_fini()
{
    if (!Nfs_initialized)
        return 0;
    qj_mutex_lock(Nfs_init_lock);
    Nfs_initialized = 0;
    nfs_fd_close_all();
    if (Nfs_connections_lock) {
        for (;;) {
            qj_mutex_lock(Nfs_connections_lock);
            nfs_conn *head = Nfs_connections;
            if (head) {
                qj_guard g(head->record_mutex);
                head->reference_count = 1;
                head->descriptor_count = 0;
                head->keep = 0;
            }
            qj_mutex_unlock(Nfs_connections_lock);
            if (!head)
                break;
            if (Nfs_state_ops.conn_release) {
                Nfs_state_ops.conn_release(head);
            } else {
                nfs_conn_unlink(head);
                nfs_conn_destroy(head);
            }
        }
        qj_mutex_destroy(Nfs_connections_lock);
        Nfs_connections_lock = nullptr;
    }
    std::free(Nfs_fd_table.entries);
    Nfs_fd_table.entries = nullptr;
    Nfs_fd_table.count = 0;
    Nfs_fd_table.hint = 0;
    if (Nfs_fd_table.mutex)
        qj_mutex_destroy(Nfs_fd_table.mutex);
    Nfs_fd_table.mutex = nullptr;
    std::free(Nfs_cd_table.entries);
    Nfs_cd_table.entries = nullptr;
    Nfs_cd_table.count = 0;
    Nfs_cd_table.hint = 0;
    if (Nfs_cd_table.mutex)
        qj_mutex_destroy(Nfs_cd_table.mutex);
    Nfs_cd_table.mutex = nullptr;
    return qj_mutex_unlock(Nfs_init_lock);
}

void qx_nfs_get_options(nfs_options *options)
{
    NFS_TRACE(NFS_TRACE_API, "%s API get options\n", NFS_LIBNAME);
    if (!options) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return;
    }
    nfs_lib_init();
    *options = Nfs_options;
}

errinfo *qx_nfs_set_options(const nfs_options *options)
{
    NFS_TRACE(NFS_TRACE_API, "%s API set options\n", NFS_LIBNAME);
    if (!options) {
        return einval();
    }
    if (errinfo *err = nfs_lib_init())
        return err;
    if (options->max_connections <= 0)
        return msg_create(96111, CODE_OPTION, "Invalid value for NFS max connections: %d",
                          ARGDESC_INT, inttostr(options->max_connections));
    if (options->max_file_handles <= 0)
        return msg_create(96112, CODE_OPTION, "Invalid value for NFS max file handles: %d",
                          ARGDESC_INT, inttostr(options->max_file_handles));
    if (options->read_size < NFS_MIN_TRANSFER_SIZE)
        return msg_create(96113, CODE_OPTION, "Invalid value for NFS read size: %lu", ARGDESC_LONG,
                          ulongtostr(options->read_size));
    if (options->write_size < NFS_MIN_TRANSFER_SIZE)
        return msg_create(96114, CODE_OPTION, "Invalid value for NFS write size: %lu", ARGDESC_LONG,
                          ulongtostr(options->write_size));
    if (options->max_threads < 0)
        return msg_create(96115, CODE_OPTION, "Invalid value for NFS max threads: %d", ARGDESC_INT,
                          inttostr(options->max_threads));
    Nfs_options = *options;
    return nullptr;
}

void nfs_set_trace()
{
    if (Debug <= 0 && QjTrace == 0) {
        Nfs_trace = 0;
        return;
    }
    // Built at whatever length the directory has: a cut path would name another file.
    const char *dir = qj_get_debugdir();
    std::string path = std::string(dir ? dir : "") + '/' + "nfs_trace";
    FILE *fp = dir ? qj_fopen(path.c_str(), "r", 0) : nullptr;
    if (!fp) {
        Nfs_trace = 0;
        debugprintf_lkup[0]("File '%s' not found; %s debugging is disabled.\n", path.c_str(),
                            NFS_LIBNAME);
        return;
    }
    char line[65];
    if (qj_fgets(line, sizeof line, fp))
        Nfs_trace = static_cast<uint32_t>(std::strtoul(line, nullptr, 0));
    qj_fclose(fp);
    debugprintf_lkup[0]("File '%s' found; %s trace value set to 0x%x\n", path.c_str(), NFS_LIBNAME,
                        Nfs_trace);
}

nfs_conn *nfs_conn_create()
{
    auto *conn = static_cast<nfs_conn *>(std::calloc(1, sizeof(nfs_conn)));
    if (!conn) {
        qj_error_set_last(ENOMEM, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    conn->record_mutex = qj_mutex_new();
    conn->rpc_mutex = conn->record_mutex ? qj_mutex_new() : nullptr;
    if (!conn->rpc_mutex) {
        if (conn->record_mutex)
            qj_mutex_destroy(conn->record_mutex);
        std::free(conn);
        return nullptr;
    }
    conn->pid = static_cast<int32_t>(getpid());
    return conn;
}

void nfs_conn_link(nfs_conn *conn)
{
    if (!conn || !Nfs_connections_lock)
        return;
    qj_guard g(Nfs_connections_lock);
    conn->number = Nfs_connections ? static_cast<uint16_t>(Nfs_connections->number + 1) : 0;
    conn->prev = nullptr;
    conn->next = Nfs_connections;
    if (Nfs_connections)
        Nfs_connections->prev = conn;
    Nfs_connections = conn;
}

void nfs_conn_unlink(nfs_conn *conn)
{
    if (!conn || !Nfs_connections_lock)
        return;
    qj_guard g(Nfs_connections_lock);
    if (conn->prev)
        conn->prev->next = conn->next;
    else if (Nfs_connections == conn)
        Nfs_connections = conn->next;
    if (conn->next)
        conn->next->prev = conn->prev;
    conn->next = conn->prev = nullptr;
}

void nfs_conn_destroy(nfs_conn *conn)
{
    if (!conn)
        return;
    nfs_fh_trees_destroy(conn);
    std::free(conn->host);
    std::free(conn->transport);
    std::free(conn->user_name);
    std::free(conn->group_name);
    free_exports(conn->exports);
    if (conn->rpc_mutex)
        qj_mutex_destroy(conn->rpc_mutex);
    if (conn->record_mutex)
        qj_mutex_destroy(conn->record_mutex);
    std::free(conn);
}

nfs_conn *nfs_cd_lookup(int32_t cd)
{
    if (cd < 0 || !Nfs_cd_table.mutex)
        return nullptr;
    qj_guard g(Nfs_cd_table.mutex);
    if (cd >= Nfs_cd_table.count || !Nfs_cd_table.entries)
        return nullptr;
    const nfs_cd_entry &e = Nfs_cd_table.entries[cd];
    return e.descriptor == cd ? e.conn : nullptr;
}

errinfo *nfs_cd_new(nfs_conn *conn, int32_t *cd)
{
    if (!conn || !cd) {
        return einval();
    }
    *cd = -1;
    if (!Nfs_cd_table.mutex)
        return err_set(ERR_TYPE_SYSTEM, EMFILE);
    qj_guard g(Nfs_cd_table.mutex);
    for (int32_t i = Nfs_cd_table.hint < 0 ? 0 : Nfs_cd_table.hint; i < Nfs_cd_table.count; ++i) {
        nfs_cd_entry &e = Nfs_cd_table.entries[i];
        if (e.conn)
            continue;
        e.descriptor = i;
        e.conn = conn;
        {
            qj_guard r(conn->record_mutex);
            conn->descriptor_count++;
        }
        Nfs_cd_table.hint = hint_after(i, Nfs_cd_table.count);
        *cd = i;
        return nullptr;
    }
    Nfs_cd_table.hint = -1;
    return err_set(ERR_TYPE_SYSTEM, EMFILE);
}

void nfs_cd_remove(int32_t cd)
{
    if (cd < 0 || !Nfs_cd_table.mutex)
        return;
    qj_guard g(Nfs_cd_table.mutex);
    if (cd >= Nfs_cd_table.count || !Nfs_cd_table.entries)
        return;
    nfs_cd_entry &e = Nfs_cd_table.entries[cd];
    if (e.descriptor != cd || !e.conn)
        return;
    Nfs_cd_table.hint = hint_released(Nfs_cd_table.hint, cd);
    nfs_conn *conn = e.conn;
    e.conn = nullptr;
    e.descriptor = -1;
    qj_guard r(conn->record_mutex);
    conn->descriptor_count--;
}

nfs_fd_entry *nfs_fd_lookup(int32_t fd)
{
    if (fd < 0 || !Nfs_fd_table.mutex)
        return nullptr;
    qj_guard g(Nfs_fd_table.mutex);
    if (fd >= Nfs_fd_table.count || !Nfs_fd_table.entries)
        return nullptr;
    nfs_fd_entry *e = &Nfs_fd_table.entries[fd];
    return e->descriptor == fd && e->handle ? e : nullptr;
}

errinfo *nfs_fd_new(nfs_fh_node *node, uint32_t open_flags, nfs_fd_entry **entry)
{
    if (!node || !entry) {
        return einval();
    }
    *entry = nullptr;
    if (!Nfs_fd_table.mutex)
        return err_set(ERR_TYPE_SYSTEM, EMFILE);
    qj_guard g(Nfs_fd_table.mutex);
    for (int32_t i = Nfs_fd_table.hint < 0 ? 0 : Nfs_fd_table.hint; i < Nfs_fd_table.count; ++i) {
        nfs_fd_entry &e = Nfs_fd_table.entries[i];
        if (e.handle)
            continue;
        e.descriptor = i;
        e.handle = node;
        e.open_flags = open_flags;
        e.offset = 0;
        if (Nfs_state_ops.node_open)
            Nfs_state_ops.node_open(node, 1);
        if (nfs_conn *conn = Nfs_state_ops.node_conn ? Nfs_state_ops.node_conn(node) : nullptr) {
            qj_guard r(conn->record_mutex);
            conn->open_file_count++;
        }
        Nfs_fd_table.hint = hint_after(i, Nfs_fd_table.count);
        *entry = &e;
        return nullptr;
    }
    Nfs_fd_table.hint = -1;
    return err_set(ERR_TYPE_SYSTEM, EMFILE);
}

void nfs_fd_remove(nfs_fd_entry *entry)
{
    if (!entry || !entry->handle || !Nfs_fd_table.mutex)
        return;
    nfs_fh_node *node = entry->handle;
    if (Nfs_state_ops.node_open)
        Nfs_state_ops.node_open(node, -1);
    if (nfs_conn *conn = Nfs_state_ops.node_conn ? Nfs_state_ops.node_conn(node) : nullptr) {
        qj_guard r(conn->record_mutex);
        if (Nfs_state_ops.node_release)
            Nfs_state_ops.node_release(conn, node);
        conn->open_file_count--;
    }
    qj_guard g(Nfs_fd_table.mutex);
    int32_t index = static_cast<int32_t>(entry - Nfs_fd_table.entries);
    Nfs_fd_table.hint = hint_released(Nfs_fd_table.hint, index);
    entry->descriptor = -1;
    entry->offset = 0;
    entry->handle = nullptr;
    std::free(entry->open_state);
    entry->open_state = nullptr;
}

void nfs_fd_close_all()
{
    if (!Nfs_fd_table.mutex)
        return;
    qj_guard g(Nfs_fd_table.mutex);
    for (int32_t i = 0; i < Nfs_fd_table.count; ++i) {
        nfs_fd_entry *e = &Nfs_fd_table.entries[i];
        if (e->descriptor == -1 || !e->handle)
            continue;
        errinfo *err = nullptr;
        if (Nfs_state_ops.close_fd)
            err = Nfs_state_ops.close_fd(e);
        else
            nfs_fd_remove(e);
        if (err) {
            NFS_TRACE(NFS_TRACE_ERROR, "Error closing NFS fd %d: %s\n", i,
                      err->text ? err->text : "<NULL>");
            msg_free(err);
        }
    }
}

bool nfs_attr_stale(int64_t fetched, uint32_t type, int64_t now)
{
    constexpr uint32_t NF_DIR = 2;
    return now > fetched + (type == NF_DIR ? 60 : 30);
}

bool nfs_attr_expired(int64_t fetched, uint32_t type, const char *path)
{
    if (!nfs_attr_stale(fetched, type, static_cast<int64_t>(qj_time(nullptr))))
        return false;
    NFS_TRACE(NFS_TRACE_EXPIRY, "%s file handle for '%s' has expired.\n", NFS_LIBNAME,
              path ? path : "<NULL>");
    return true;
}
