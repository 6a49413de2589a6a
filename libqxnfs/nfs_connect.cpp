// Connecting: shared connection records per host, version negotiation, and their release.
#include "libqxnfs/nfs_connect.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_mount.h"
#include "libqxnfs/nfs_resolve.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_v4client.h"
#include "liblocal/core/qjerror.h"
#include "messages/errtype.h"

namespace {

constexpr int MSG_BAD_PATH = 96116;
constexpr int MSG_NO_MUTEX = 96135;
constexpr int32_t ACCESS_DENIED_CODE = 13013;

errinfo *sys_error(int number)
{
    qj_error_set_last(number, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, number);
}

const char *or_null(const char *s)
{
    return s ? s : "<NULL>";
}

// The record with its mutexes, or the error of what failed.
errinfo *new_record(nfs_conn **out)
{
    *out = nfs_conn_create();
    if (*out)
        return nullptr;
    const int last = qj_error_get_last();
    const int number = last ? qj_error_to_errno(last) : 0;
    if (number == ENOMEM)
        return sys_error(ENOMEM);
    char text[QJ_LAST_ERROR_TEXT] = "";
    if (last != 0)
        qj_error_get_message(text, sizeof text);
    errinfo *err = msg_create(MSG_NO_MUTEX, 15000 + number, "Unable to create mutex for %s: %s",
                              ARGDESC_STRING, "NFS connection", ARGDESC_ERRSTR, text);
    NFS_TRACE(NFS_TRACE_ERROR, "%s\n", err && err->text ? err->text : "<NULL>");
    return err;
}

// Drops the connection's RPC client, its socket closed with it.
void drop_client(nfs_conn *conn)
{
    if (!conn->client)
        return;
    CLNT_CONTROL(conn->client, CLSET_FD_CLOSE, nullptr);
    clnt_destroy_with_auth(&conn->client);
    conn->client = nullptr;
}

// NFSv4.2, then 4.1: EXCHANGE_ID, CREATE_SESSION, RECLAIM_COMPLETE; then
// 4.0 by SETCLIENTID and its confirm.
errinfo *register_v4(nfs_conn *conn)
{
    nfs_v4_client *cl = conn->v4_client;
    uint32_t status = 0;
    for (uint32_t minor = cl->minor_version; minor >= 1; --minor) {
        NFS_TRACE(NFS_TRACE_CONNECT, "%s V4 NFS connection to '%s', ver=4.%d\n", NFS_LIBNAME,
                  conn->host, static_cast<int>(minor));
        cl->minor_version = minor;
        errinfo *err = nfs_op_exchangeid(conn, cl, &status);
        if (err) {
            msg_free(err);
            continue;
        }
        if ((err = nfs_create_session(conn, cl, &status))) {
            msg_free(err);
            nfs_destroy_clntid(conn);
            continue;
        }
        if ((err = nfs_reclaim_complete(conn, &status))) {
            msg_free(err);
            nfs_destroy_session(conn);
            nfs_destroy_clntid(conn);
            continue;
        }
        return nullptr;
    }
    NFS_TRACE(NFS_TRACE_CONNECT, "%s V4.0 NFS connection to '%s', ver=4.0\n", NFS_LIBNAME,
              conn->host);
    cl->minor_version = 0;
    errinfo *err = nfs_set_clientid(conn, cl, &status);
    if (!err)
        err = nfs_clientid_confirm(conn, cl, &status);
    return err;
}

// Record mutex held: NFSv3 in place of what NFSv4 set up.
errinfo *fall_back_v3(nfs_conn *conn)
{
    if (conn->v4_client)
        nfs_v4_unregister(conn);  // while the NFSv4 client can still say so
    drop_client(conn);
    errinfo *err = nfs_clnt_create(conn);
    if (!err)
        conn->version = 3;
    return err;
}

// Record mutex held, no RPC client yet.
errinfo *negotiate(nfs_conn *conn)
{
    NFS_TRACE(NFS_TRACE_CONNECT, "%s V4 NFS connection to '%s'\n", NFS_LIBNAME, conn->host);
    errinfo *err = nfs_clnt_create_v4(conn);
    if (!err) {
        conn->version = 4;
        if (!conn->v4_client) {
            create_nfsclient(&conn->v4_client);
            err = register_v4(conn);
        }
    }
    if (!err)
        return nullptr;
    msg_free(err);
    NFS_TRACE(NFS_TRACE_CONNECT, "%s V3 NFS connection to '%s'\n", NFS_LIBNAME, conn->host);
    return fall_back_v3(conn);
}

bool same_key(const nfs_conn *c, const nfs_conn *key)
{
    return c->host && std::strcmp(c->host, key->host) == 0 && c->uid == key->uid &&
           c->gid == key->gid && c->read_size == key->read_size &&
           c->write_size == key->write_size && c->pid == key->pid;
}

// `force`: the library shuts down, open files or not.
int release(nfs_conn *conn, bool force)
{
    if (!conn || !Nfs_connections_lock)
        return 0;
    qj_mutex_lock(Nfs_connections_lock);
    qj_mutex_lock(conn->record_mutex);
    --conn->reference_count;
    if (conn->descriptor_count != 0 || conn->reference_count > 0) {
        qj_mutex_unlock(conn->record_mutex);
        return qj_mutex_unlock(Nfs_connections_lock);
    }
    if (force) {
        nfs_fh_trees_destroy(conn);
    } else if (!nfs_fh_trees_release(conn)) {
        // Open files still use the handles: all of it stays until they close.
        NFS_TRACE(NFS_TRACE_CONNECT, "%s connection to '%s' kept for %d open files\n", NFS_LIBNAME,
                  or_null(conn->host), conn->open_file_count);
        qj_mutex_unlock(conn->record_mutex);
        return qj_mutex_unlock(Nfs_connections_lock);
    }
    if (conn->keep && !force) {
        qj_mutex_unlock(conn->record_mutex);
        return qj_mutex_unlock(Nfs_connections_lock);
    }
    nfs_conn_unlink(conn);
    if (conn->version == 4 && conn->v4_client && conn->client)
        nfs_v4_unregister(conn);
    drop_client(conn);
    destroy_nfsclient(conn->v4_client);
    conn->v4_client = nullptr;
    qj_mutex_unlock(conn->record_mutex);
    nfs_conn_destroy(conn);
    return qj_mutex_unlock(Nfs_connections_lock);
}

void release_at_shutdown(nfs_conn *conn)
{
    release(conn, true);
}

// Resolves the export path (no record mutex held), giving back the use.
errinfo *resolve(nfs_conn *conn, const char *path)
{
    nfs_fh_node *node = nullptr;
    errinfo *err = nullptr;
    if (conn->version == 4) {
        uint32_t root_fetched = 0;
        err = nfs_getfhv4(conn, path, &node, &root_fetched);
        if (err && err->code == ACCESS_DENIED_CODE && root_fetched) {
            msg_free(err);
            qj_mutex_lock(conn->record_mutex);
            NFS_TRACE(NFS_TRACE_API, "%s V3 NFS connection to '%s'\n", NFS_LIBNAME, conn->host);
            err = fall_back_v3(conn);
            qj_mutex_unlock(conn->record_mutex);
            if (err)
                return err;
            err = nfs_getfh(conn, path, &node);
        }
    } else {
        err = nfs_getfh(conn, path, &node);
    }
    if (!err && node)
        nfs_fh_unuse(node);
    return err;
}

}  // namespace

int nfs_conn_release(nfs_conn *conn)
{
    return release(conn, false);
}

errinfo *qx_nfs_connect(const char *host, const char *export_path, const char *transport,
                        uint64_t read_size, uint64_t write_size, const char *user,
                        const char *group, const char * /*reserved*/, int32_t *cd, uint32_t keep)
{
    nfs_set_trace();
    NFS_TRACE(NFS_TRACE_API, "%s API connect to '%s:%s' as '%s'\n", NFS_LIBNAME, or_null(host),
              or_null(export_path), or_null(user));
    if (!host || !*host || !export_path || !cd)
        return sys_error(EINVAL);
    *cd = -1;
    const char *path = nfs_skip_host(export_path);
    if (!path || path[0] != '/')
        return msg_create(MSG_BAD_PATH, 15022, "The name '%s' is not a valid NFS path.",
                          ARGDESC_FILE, export_path);
    if (errinfo *err = nfs_lib_init())
        return err;
    Nfs_state_ops.conn_release = release_at_shutdown;

    nfs_conn *key = nullptr;
    if (errinfo *err = new_record(&key))
        return err;
    if (errinfo *err = nfs_parse_cred(key, user, group)) {
        nfs_conn_destroy(key);
        return err;
    }
    key->read_size = read_size ? read_size : Nfs_options.read_size;
    key->write_size = write_size ? write_size : Nfs_options.write_size;
    key->pid = static_cast<int32_t>(getpid());
    if (!(key->host = strdup(host)) || (transport && !(key->transport = strdup(transport)))) {
        nfs_conn_destroy(key);
        return sys_error(ENOMEM);
    }

    nfs_conn *conn = nullptr;
    qj_mutex_lock(Nfs_connections_lock);
    for (nfs_conn *c = Nfs_connections; c; c = c->next) {
        if (same_key(c, key)) {
            conn = c;
            break;
        }
    }
    if (conn) {
        qj_guard g(conn->record_mutex);
        ++conn->reference_count;
        NFS_TRACE(NFS_TRACE_REUSE, "%s Using existing NFS connection to '%s'\n", NFS_LIBNAME, host);
    } else {
        conn = key;
        key = nullptr;
        conn->reference_count = 1;
        conn->reserved_port = 0;
        nfs_conn_link(conn);
    }
    qj_mutex_unlock(Nfs_connections_lock);
    nfs_conn_destroy(key);

    errinfo *err = nullptr;
    {
        qj_guard g(conn->record_mutex);
        if (!conn->client)
            err = negotiate(conn);
    }
    if (!err)
        err = resolve(conn, path);
    if (!err)
        err = nfs_cd_new(conn, cd);
    if (err) {
        *cd = -1;
        release(conn, false);
        return err;
    }
    qj_guard g(conn->record_mutex);
    --conn->reference_count;
    conn->keep = keep;
    return nullptr;
}

errinfo *qx_nfs_disconnect(int32_t cd)
{
    NFS_TRACE(NFS_TRACE_API, "%s API disconnect cd=%d\n", NFS_LIBNAME, cd);
    nfs_conn *conn = nfs_cd_lookup(cd);
    if (!conn)
        return err_setstr(ERR_TYPE_SYSTEM, EBADF,
                          "Invalid NFS connection descriptor for disconnect");
    {
        qj_guard g(conn->record_mutex);
        ++conn->reference_count;
    }
    nfs_cd_remove(cd);
    release(conn, false);
    return nullptr;
}

int qx_nfs_shutdown()
{
    NFS_TRACE(NFS_TRACE_API, "%s API shutdown\n", NFS_LIBNAME);
    return nfs_lib_fini();
}

errinfo *qx_nfs_get_uid(int32_t cd, uint32_t *uid)
{
    NFS_TRACE(NFS_TRACE_API, "%s API get uid cd=%d\n", NFS_LIBNAME, cd);
    if (!uid)
        return sys_error(EINVAL);
    nfs_conn *conn = nfs_cd_lookup(cd);
    if (!conn)
        return err_setstr(ERR_TYPE_SYSTEM, EBADF,
                          "Invalid NFS connection descriptor for uid request");
    *uid = conn->uid;
    return nullptr;
}

errinfo *qx_nfs_exports(const char *host, nfs_export_node **list)
{
    NFS_TRACE(NFS_TRACE_API, "%s API exports '%s'\n", NFS_LIBNAME, or_null(host));
    if (!host || !*host || !list)
        return sys_error(EINVAL);
    *list = nullptr;
    CLIENT *mnt = nullptr;
    errinfo *err = mnt_clnt_create(host, &mnt);
    if (!err)
        err = mnt_rpc_export(mnt, list);
    if (mnt) {
        CLNT_CONTROL(mnt, CLSET_FD_CLOSE, nullptr);
        clnt_destroy_with_auth(&mnt);
    }
    if (err) {
        nfs_export_list_free(*list);
        *list = nullptr;
    }
    return err;
}
