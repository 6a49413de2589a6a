// The path calls: stat, statfs, access, attribute changes, mkdir, removal and renaming.
#include "libqxnfs/nfs_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs_attr4.h"
#include "libqxnfs/nfs_file.h"
#include "libqxnfs/nfs_resolve.h"
#include "libqxnfs/nfs_status.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4ops.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr int MSG_BAD_PATH = 96116;
constexpr int CODE_BAD_CD = 13009;
constexpr int RENAME_BUSY_WAIT_MS = 100;

const char *or_null(const char *s)
{
    return s ? s : "<NULL>";
}

bool is_v4(const nfs_fh_node *node)
{
    return node && node->conn && node->conn->version == 4;
}

// The last component of a node's path and its parent: EINVAL without '/'
// or without a parent to send the request under.
errinfo *split_node(nfs_fh_node *node, const char **name, nfs_fh_node **dir)
{
    const char *slash = node && node->path ? std::strrchr(node->path, '/') : nullptr;
    if (!slash || !slash[1] || !node->parent)
        return nfs_path::sys_error(EINVAL);
    *name = slash + 1;
    *dir = node->parent;
    return nullptr;
}

// The removal of one node: under its directory, then the node released with
// invalidation whatever the server said.
template <class Send>
errinfo *remove_node(nfs_fh_node *node, Send send)
{
    const char *name = nullptr;
    nfs_fh_node *dir = nullptr;
    errinfo *err = split_node(node, &name, &dir);
    if (!err) {
        uint32_t status = 0;
        qj_guard g(dir->mutex);
        err = nfs_path::note_stale(dir, send(dir, name, &status), &status);
    }
    nfs_path::release_invalid(node);
    return err;
}

// A cached node of `path`, if any, looked up again on its next use (a
// rename may have replaced what it named).
void invalidate_path(nfs_conn *conn, const char *path)
{
    qj_guard r(conn->record_mutex);
    nfs_fh_node *node = conn->version == 4 ? nfs_fh_find_v4(conn, path, nullptr)
                                           : nfs_fh_find(conn, path, nullptr);
    if (node) {
        qj_guard g(node->mutex);
        node->valid = 0;
    }
}

// Parent and name of a path for creation: cut at the last '/', or at the one
// before when that ended the path. EINVAL when nothing is left to cut.
errinfo *split_path(const char *path, char buf[NFS_FH_PATH_MAX], const char **name)
{
    const size_t n = std::strlen(path);
    if (n >= NFS_FH_PATH_MAX)
        return nfs_path::sys_error(ENAMETOOLONG);
    std::memcpy(buf, path, n + 1);
    char *slash = std::strrchr(buf, '/');
    if (slash && !slash[1]) {
        *slash = '\0';
        slash = std::strrchr(buf, '/');
    }
    if (!slash || !slash[1])
        return nfs_path::sys_error(EINVAL);
    *slash = '\0';
    *name = slash + 1;
    return nullptr;
}

}  // namespace

namespace nfs_path {

errinfo *sys_error(int number)
{
    qj_error_set_last(number, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, number);
}

bool is_sys(const errinfo *err, int number)
{
    return err && err->code / 10000 == ERR_TYPE_SYSTEM && err->code % 1000 == number;
}

errinfo *begin(int32_t cd, const char *path, int msgnum, const char *form, nfs_conn **conn,
               const char **bare)
{
    const char *p = nfs_skip_host(path);
    if (!p || p[0] != '/')
        return msg_create(MSG_BAD_PATH, 15022, "The name '%s' is not a valid NFS path.",
                          ARGDESC_FILE, path);
    nfs_conn *c = nfs_cd_lookup(cd);
    if (!c)
        return msg_create(msgnum, CODE_BAD_CD, form, ARGDESC_FILE, p);
    if (std::strlen(p) >= NFS_FH_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    *conn = c;
    *bare = p;
    return nullptr;
}

errinfo *resolve(nfs_conn *conn, const char *bare, nfs_fh_node **out)
{
    *out = nullptr;
    return conn->version == 4 ? nfs_getfhv4(conn, bare, out, nullptr) : nfs_getfh(conn, bare, out);
}

errinfo *join(const char *dir, const char *name, char out[NFS_FH_PATH_MAX])
{
    const size_t d = std::strlen(dir);
    const size_t n = std::strlen(name);
    const bool slash = !(d > 0 && dir[d - 1] == '/');
    if (d + slash + n >= NFS_FH_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    std::memcpy(out, dir, d);
    if (slash)
        out[d] = '/';
    std::memcpy(out + d + slash, name, n + 1);
    return nullptr;
}

bool session(const nfs_fh_node *node)
{
    return node && node->conn && node->conn->v4_client && node->conn->v4_client->minor_version > 0;
}

errinfo *stat_node(nfs_fh_node *node, qj_stat_t *out)
{
    if (!node || !node->conn)
        return sys_error(EINVAL);
    qj_stat_t unused;
    qj_stat_t *st = out ? out : &unused;
    return is_v4(node) ? nfs_stat_fn_v4(node, st) : nfs_stat_fn(node, st);
}

errinfo *access_node(nfs_fh_node *node, uint32_t bits)
{
    return is_v4(node) ? nfs_access_fn_v4(node, bits) : nfs_access_fn(node, bits);
}

errinfo *note_stale(nfs_fh_node *node, errinfo *err, const uint32_t *status)
{
    // STALE (70), BADHANDLE (10001) and NFSv4's FHEXPIRED (10014).
    if (node && err && (*status == 70 || *status == 10001 || *status == 10014))
        node->valid = 0;
    return err;
}

void release_invalid(nfs_fh_node *node)
{
    if (!node)
        return;
    nfs_conn *conn = node->conn;
    if (conn)
        qj_mutex_lock(conn->record_mutex);
    qj_mutex_lock(node->mutex);
    nfs_fh_remove(node, true);
    if (conn)
        qj_mutex_unlock(conn->record_mutex);
}

}  // namespace nfs_path

using nfs_path::sys_error;

// File-system statistics.

namespace {

errinfo *fill_statfs(nfs_fh_node *node, const nfs_fsstat &s, uint64_t fsid, qj_statvfs_t *out)
{
    const nfs_fsinfo info = nfs_root_fsinfo(node);
    uint64_t bs = info.rtpref;
    if (bs == 0)
        bs = node->conn->read_size;
    if (bs == 0)
        return sys_error(EIO);
    out->f_bsize = bs;
    out->f_frsize = bs;
    out->f_blocks = s.tbytes / bs;
    out->f_bfree = s.fbytes / bs;
    out->f_bavail = s.abytes / bs;
    out->f_files = s.tfiles;
    out->f_ffree = s.ffiles;
    out->f_fsid = fsid;
    return nullptr;
}

}  // namespace

errinfo *nfs_statfs_fn(nfs_fh_node *node, qj_statvfs_t *out)
{
    if (!node || !node->conn || !out)
        return sys_error(EINVAL);
    nfs_fsstat_rec rec{};
    uint32_t status = 0;
    {
        qj_guard g(node->mutex);
        if (errinfo *err = nfs_rpc_fsstat(node, &rec, &status))
            return nfs_path::note_stale(node, err, &status);
    }
    uint64_t fsid = 0;
    if (nfs_fh_node *root = node->root) {
        qj_guard g(root->mutex);
        fsid = root->attr3.attrs.fsid;
    }
    const nfs_fsstat s{rec.tbytes, rec.fbytes, rec.abytes,  rec.tfiles,
                       rec.ffiles, rec.afiles, rec.invarsec};
    return fill_statfs(node, s, fsid, out);
}

errinfo *nfs_statfs_fn_v4(nfs_fh_node *node, qj_statvfs_t *out)
{
    if (!node || !node->conn || !out)
        return sys_error(EINVAL);
    nfs_fsstat s{};
    uint32_t status = 0;
    uint64_t fsid = 0;
    {
        qj_guard g(node->mutex);
        errinfo *err = nfs_path::session(node)
                           ? nfs_rpc_getattr_fsstat_v4_minvers(node, &status, statfs_attr, &s)
                           : nfs_rpc_getattr_fsstat_v4(node, &status, statfs_attr, &s);
        if (err)
            return nfs_path::note_stale(node, err, &status);
        fsid = node->attr4.attrs.fsid_major;
    }
    return fill_statfs(node, s, fsid, out);
}

// Attribute changes.

errinfo *nfs_chmod_fn(nfs_fh_node *node, uint32_t mode)
{
    if (!node)
        return sys_error(EINVAL);
    sattr3 set{};
    set.mode.set_it = 1;
    set.mode.set_mode3_u.mode = nfs_mode(mode);
    uint32_t status = 0;
    qj_guard g(node->mutex);
    return nfs_path::note_stale(node, nfs_rpc_setattr(node, &set, &status), &status);
}

errinfo *nfs_chmod_fn_v4(nfs_fh_node *node, uint32_t mode)
{
    if (!node)
        return sys_error(EINVAL);
    nfs_sattr4 set{};
    set.mode = nfs_mode4(mode);
    set.uid = -1;
    set.gid = -1;
    uint32_t status = 0;
    qj_guard g(node->mutex);
    return nfs_path::note_stale(node,
                                nfs_path::session(node)
                                    ? nfs_rpc_chmod_v4_minvers(node, &set, &status)
                                    : nfs_rpc_chmod_v4(node, &set, &status),
                                &status);
}

errinfo *nfs_chown_fn(nfs_fh_node *node, int32_t uid, int32_t gid)
{
    if (!node)
        return sys_error(EINVAL);
    sattr3 set{};
    if (uid >= 0) {
        set.uid.set_it = 1;
        set.uid.set_uid3_u.uid = static_cast<uint32_t>(uid);
    }
    if (gid >= 0) {
        set.gid.set_it = 1;
        set.gid.set_gid3_u.gid = static_cast<uint32_t>(gid);
    }
    uint32_t status = 0;
    qj_guard g(node->mutex);
    return nfs_path::note_stale(node, nfs_rpc_setattr(node, &set, &status), &status);
}

errinfo *nfs_chown_fn_v4(nfs_fh_node *node, int32_t uid, int32_t gid)
{
    if (!node)
        return sys_error(EINVAL);
    nfs_sattr4 set{};
    set.uid = uid;
    set.gid = gid;
    uint32_t status = 0;
    qj_guard g(node->mutex);
    return nfs_path::note_stale(node,
                                nfs_path::session(node)
                                    ? nfs_rpc_chown_v4_minvers(node, &set, &status)
                                    : nfs_rpc_chown_v4(node, &set, &status),
                                &status);
}

// Creating a directory.

namespace {

template <class Fh, class Attrs, class Send, class Add>
errinfo *make_dir(nfs_fh_node *parent, const char *name, nfs_fh_node **out, Send send, Add add)
{
    if (out)
        *out = nullptr;
    if (!parent || !parent->conn || !name || !out)
        return sys_error(EINVAL);
    char path[NFS_FH_PATH_MAX];
    if (errinfo *err = nfs_path::join(parent->path ? parent->path : "", name, path))
        return err;
    Fh *fh = nullptr;
    Attrs attrs{};
    uint32_t status = 0;
    {
        qj_guard g(parent->mutex);
        if (errinfo *err = send(&status, &fh, &attrs))
            return nfs_path::note_stale(parent, err, &status);
    }
    if (!fh)
        return nullptr;
    nfs_conn *conn = parent->conn;
    qj_guard r(conn->record_mutex);
    nfs_fh_node *node = nullptr;
    // The handle is taken over by the cache, kept or freed.
    if (errinfo *err = add(conn, path, fh, &attrs, &node)) {
        NFS_TRACE(NFS_TRACE_CACHE, "Unable to cache new directory file handle for '%s:%s': %s\n",
                  or_null(conn->host), path, err->text ? err->text : "");
        msg_free(err);
        return nullptr;
    }
    nfs_fh_use(node);
    qj_mutex_unlock(node->mutex);
    *out = node;
    return nullptr;
}

}  // namespace

errinfo *nfs_mkdir_fn(nfs_fh_node *parent, const char *name, uint32_t mode, nfs_fh_node **out)
{
    sattr3 set{};
    set.mode.set_it = 1;
    set.mode.set_mode3_u.mode = nfs_mode(mode);
    return make_dir<nfs_fh3, nfs_timed_attr3>(
        parent, name, out,
        [&](uint32_t *status, nfs_fh3 **fh, nfs_timed_attr3 *attrs) {
            return nfs_rpc_mkdir(parent, name, &set, status, fh, attrs);
        },
        [&](nfs_conn *conn, const char *path, nfs_fh3 *fh, nfs_timed_attr3 *attrs,
            nfs_fh_node **node) { return nfs_fh_add(conn, parent, path, fh, attrs, node); });
}

errinfo *nfs_mkdir_fn_v4(nfs_fh_node *parent, const char *name, uint32_t mode, nfs_fh_node **out)
{
    const uint32_t bits = nfs_mode4(mode);
    return make_dir<nfs_fh4, nfs_timed_attr4>(
        parent, name, out,
        [&](uint32_t *status, nfs_fh4 **fh, nfs_timed_attr4 *attrs) {
            return nfs_path::session(parent)
                       ? nfs_rpc_mkdir_v4_minvers(parent, name, &bits, status, fh, attrs)
                       : nfs_rpc_mkdir_v4(parent, name, &bits, status, fh, attrs);
        },
        [&](nfs_conn *conn, const char *path, nfs_fh4 *fh, nfs_timed_attr4 *attrs,
            nfs_fh_node **node) { return nfs_fh_add_v4(conn, parent, path, fh, attrs, node); });
}

// Removing.

errinfo *nfs_rmdir_fn(nfs_fh_node *node)
{
    return remove_node(node, [](nfs_fh_node *dir, const char *name, uint32_t *status) {
        return nfs_rpc_rmdir(dir, name, status);
    });
}

errinfo *nfs_unlink_fn(nfs_fh_node *node)
{
    return remove_node(node, [](nfs_fh_node *dir, const char *name, uint32_t *status) {
        return nfs_rpc_remove(dir, name, status);
    });
}

errinfo *nfs_unlink_fn_v4(nfs_fh_node *node)
{
    return remove_node(node, [](nfs_fh_node *dir, const char *name, uint32_t *status) {
        return nfs_path::session(dir) ? nfs_rpc_remove_v4_minvers(dir, name, status)
                                      : nfs_rpc_remove_v4(dir, name, status);
    });
}

errinfo *nfs_rmdir_fn_v4(nfs_fh_node *node)
{
    return nfs_unlink_fn_v4(node);
}

// Renaming.

namespace {

template <class Send>
errinfo *rename_node(nfs_fh_node *node, nfs_fh_node *to_dir, const char *to_name, Send send)
{
    if (!node || !to_dir || !to_name)
        return sys_error(EINVAL);
    const char *name = nullptr;
    nfs_fh_node *from_dir = nullptr;
    if (errinfo *err = split_node(node, &name, &from_dir))
        return err;
    char target[NFS_FH_PATH_MAX];
    if (errinfo *err = nfs_path::join(to_dir->path ? to_dir->path : "", to_name, target))
        return err;
    // The target directory is only tried, so that two renames in opposite
    // directions never wait for each other.
    for (;;) {
        qj_mutex_lock(from_dir->mutex);
        if (to_dir == from_dir || qj_mutex_trylock(to_dir->mutex) == 0)
            break;
        qj_mutex_unlock(from_dir->mutex);
        qj_thread_sleep(RENAME_BUSY_WAIT_MS);
    }
    uint32_t status = 0;
    errinfo *err = send(from_dir, name, to_dir, to_name, &status);
    // Which of the two handles went stale the status does not say.
    nfs_path::note_stale(from_dir, err, &status);
    nfs_path::note_stale(to_dir, err, &status);
    if (to_dir != from_dir)
        qj_mutex_unlock(to_dir->mutex);
    qj_mutex_unlock(from_dir->mutex);
    if (err)
        return err;
    nfs_conn *conn = node->conn;
    nfs_path::release_invalid(node);
    if (conn)
        invalidate_path(conn, target);
    return nullptr;
}

}  // namespace

errinfo *nfs_rename_fn(nfs_fh_node *node, nfs_fh_node *to_dir, const char *to_name)
{
    return rename_node(node, to_dir, to_name,
                       [](nfs_fh_node *fd, const char *fn, nfs_fh_node *td, const char *tn,
                          uint32_t *status) { return nfs_rpc_rename(fd, fn, td, tn, status); });
}

errinfo *nfs_rename_fn_v4(nfs_fh_node *node, nfs_fh_node *to_dir, const char *to_name)
{
    return rename_node(node, to_dir, to_name,
                       [](nfs_fh_node *fd, const char *fn, nfs_fh_node *td, const char *tn,
                          uint32_t *status) {
                           return nfs_path::session(fd)
                                      ? nfs_rpc_rename_v4_minvers(fd, fn, td, tn, status)
                                      : nfs_rpc_rename_v4(fd, fn, td, tn, status);
                       });
}

// The path calls.

namespace {

// Resolution, the dispatcher and the use given back.
template <class F>
errinfo *on_node(nfs_conn *conn, const char *bare, F f)
{
    nfs_fh_node *node = nullptr;
    errinfo *err = nfs_path::resolve(conn, bare, &node);
    if (!err)
        err = f(node, conn->version == 4);
    if (node)
        nfs_fh_unuse(node);
    return err;
}

}  // namespace

errinfo *qx_nfs_stat(int32_t cd, const char *path, qj_stat_t *st)
{
    NFS_TRACE(NFS_TRACE_API, "%s API stat '%s'\n", NFS_LIBNAME, or_null(path));
    if (!path || !st)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96130,
                                       "Invalid NFS connection descriptor to stat '%s'", &conn,
                                       &bare))
        return err;
    return on_node(conn, bare,
                   [&](nfs_fh_node *node, bool) { return nfs_path::stat_node(node, st); });
}

errinfo *qx_nfs_statfs(int32_t cd, const char *path, qj_statvfs_t *st)
{
    NFS_TRACE(NFS_TRACE_API, "%s API statfs '%s'\n", NFS_LIBNAME, or_null(path));
    if (!path || !st)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96131,
                                       "Invalid NFS connection descriptor to statfs '%s'", &conn,
                                       &bare))
        return err;
    return on_node(conn, bare, [&](nfs_fh_node *node, bool v4) {
        return v4 ? nfs_statfs_fn_v4(node, st) : nfs_statfs_fn(node, st);
    });
}

errinfo *qx_nfs_access(int32_t cd, const char *path, int32_t mode)
{
    NFS_TRACE(NFS_TRACE_API, "%s API access '%s'\n", NFS_LIBNAME, or_null(path));
    if (!path)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96117,
                                       "Invalid NFS connection descriptor for access check of '%s'",
                                       &conn, &bare))
        return err;
    uint32_t bits = 0;
    if (mode & 4)
        bits |= 0x01;
    if (mode & 2)
        bits |= 0x04;
    if (mode & 1)
        bits |= 0x20;
    return on_node(conn, bare, [&](nfs_fh_node *node, bool) -> errinfo * {
        return bits ? nfs_path::access_node(node, bits) : nullptr;
    });
}

errinfo *qx_nfs_chmod(int32_t cd, const char *path, uint32_t mode)
{
    NFS_TRACE(NFS_TRACE_API, "%s API chmod %4o '%s'\n", NFS_LIBNAME, mode, or_null(path));
    if (!path)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96118,
                                       "Invalid NFS connection descriptor for chmod of '%s'", &conn,
                                       &bare))
        return err;
    return on_node(conn, bare, [&](nfs_fh_node *node, bool v4) {
        return v4 ? nfs_chmod_fn_v4(node, mode) : nfs_chmod_fn(node, mode);
    });
}

errinfo *qx_nfs_chown(int32_t cd, const char *path, int32_t uid, int32_t gid)
{
    NFS_TRACE(NFS_TRACE_API, "%s API chown %d:%d '%s'\n", NFS_LIBNAME, uid, gid, or_null(path));
    if (!path)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96119,
                                       "Invalid NFS connection descriptor for chown of '%s'", &conn,
                                       &bare))
        return err;
    return on_node(conn, bare, [&](nfs_fh_node *node, bool v4) {
        return v4 ? nfs_chown_fn_v4(node, uid, gid) : nfs_chown_fn(node, uid, gid);
    });
}

errinfo *qx_nfs_mkdir(int32_t cd, const char *path, uint32_t mode)
{
    NFS_TRACE(NFS_TRACE_API, "%s API mkdir %4o '%s'\n", NFS_LIBNAME, mode, or_null(path));
    if (!path)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96122,
                                       "Invalid NFS connection descriptor to make directory '%s'",
                                       &conn, &bare))
        return err;
    char parent_path[NFS_FH_PATH_MAX];
    const char *name = nullptr;
    if (errinfo *err = split_path(bare, parent_path, &name))
        return err;
    return on_node(conn, parent_path, [&](nfs_fh_node *parent, bool v4) {
        nfs_fh_node *made = nullptr;
        errinfo *err = v4 ? nfs_mkdir_fn_v4(parent, name, mode, &made)
                          : nfs_mkdir_fn(parent, name, mode, &made);
        if (made)
            nfs_fh_unuse(made);
        return err;
    });
}

namespace {

// Resolution and a removal dispatcher, which consumes the use.
errinfo *remove_call(int32_t cd, const char *path, int msgnum, const char *form, bool directory)
{
    if (!path)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, msgnum, form, &conn, &bare))
        return err;
    nfs_fh_node *node = nullptr;
    if (errinfo *err = nfs_path::resolve(conn, bare, &node)) {
        if (node)
            nfs_fh_unuse(node);
        return err;
    }
    if (conn->version == 4)
        return directory ? nfs_rmdir_fn_v4(node) : nfs_unlink_fn_v4(node);
    return directory ? nfs_rmdir_fn(node) : nfs_unlink_fn(node);
}

}  // namespace

errinfo *qx_nfs_rmdir(int32_t cd, const char *path)
{
    NFS_TRACE(NFS_TRACE_API, "%s API rmdir '%s'\n", NFS_LIBNAME, or_null(path));
    return remove_call(cd, path, 96129,
                       "Invalid NFS connection descriptor to remove directory '%s'", true);
}

errinfo *qx_nfs_unlink(int32_t cd, const char *path)
{
    NFS_TRACE(NFS_TRACE_API, "%s API unlink '%s'\n", NFS_LIBNAME, or_null(path));
    return remove_call(cd, path, 96133, "Invalid NFS connection descriptor to unlink '%s'", false);
}

errinfo *qx_nfs_stat_unlink(int32_t cd, const char *path, qj_stat_t *st, int32_t absent_ok)
{
    NFS_TRACE(NFS_TRACE_API, "%s API stat_unlink '%s'\n", NFS_LIBNAME, or_null(path));
    if (!path || !st)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96132,
                                       "Invalid NFS connection descriptor to stat-unlink '%s'",
                                       &conn, &bare))
        return err;
    nfs_fh_node *node = nullptr;
    errinfo *err = nfs_path::resolve(conn, bare, &node);
    if (!err)
        err = nfs_path::stat_node(node, st);
    if (err) {
        std::memset(static_cast<void *>(st), 0, sizeof *st);
        if (node)
            nfs_fh_unuse(node);
        if (absent_ok && nfs_path::is_sys(err, ENOENT)) {
            msg_free(err);
            return nullptr;
        }
        return err;
    }
    const bool dir = (st->st_mode & 0xF000) == 0x4000;
    if (conn->version == 4)
        return dir ? nfs_rmdir_fn_v4(node) : nfs_unlink_fn_v4(node);
    return dir ? nfs_rmdir_fn(node) : nfs_unlink_fn(node);
}

errinfo *qx_nfs_rename(int32_t cd, const char *from, const char *to)
{
    NFS_TRACE(NFS_TRACE_API, "%s API rename '%s' to '%s'\n", NFS_LIBNAME, or_null(from),
              or_null(to));
    if (!from || !to)
        return sys_error(EINVAL);
    const char *to_bare = nfs_skip_host(to);
    {
        const char *from_bare = nfs_skip_host(from);
        if (!from_bare || from_bare[0] != '/')
            return msg_create(MSG_BAD_PATH, 15022, "The name '%s' is not a valid NFS path.",
                              ARGDESC_FILE, from);
        if (!to_bare || to_bare[0] != '/')
            return msg_create(MSG_BAD_PATH, 15022, "The name '%s' is not a valid NFS path.",
                              ARGDESC_FILE, to);
    }
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, from, 96128,
                                       "Invalid NFS connection descriptor to rename '%s'", &conn,
                                       &bare))
        return err;
    nfs_fh_node *node = nullptr;
    errinfo *err = nfs_path::resolve(conn, bare, &node);
    char to_dir_path[NFS_FH_PATH_MAX];
    const char *to_name = nullptr;
    nfs_fh_node *to_dir = nullptr;
    if (!err) {
        const size_t n = std::strlen(to_bare);
        if (n >= NFS_FH_PATH_MAX) {
            err = sys_error(ENAMETOOLONG);
        } else {
            std::memcpy(to_dir_path, to_bare, n + 1);
            char *slash = std::strrchr(to_dir_path, '/');
            if (!slash || !slash[1]) {
                err = sys_error(EINVAL);
            } else {
                *slash = '\0';
                to_name = slash + 1;
                err = nfs_path::resolve(conn, to_dir_path, &to_dir);
            }
        }
    }
    if (!err)
        err = conn->version == 4 ? nfs_rename_fn_v4(node, to_dir, to_name)
                                 : nfs_rename_fn(node, to_dir, to_name);
    if (err && node)
        nfs_fh_unuse(node);
    if (to_dir)
        nfs_fh_unuse(to_dir);
    return err;
}
