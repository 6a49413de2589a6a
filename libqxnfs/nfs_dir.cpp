// Directory streams and the tree operations built on them: mkdir of a path, tree removal, usage.
#include "libqxnfs/nfs_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libqxnfs/nfs_file.h"
#include "libqxnfs/nfs_path.h"
#include "libqxnfs/nfs_status.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/nfs_v4ops.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr.h"

const char *const Nfs_diskusage_skip_names[4] = {".qvr", ".qvr_serial", "volhdr", ".snapshot"};

namespace {

using nfs_path::is_sys;
using nfs_path::sys_error;

constexpr int MSG_DISKUSAGE = 96121;
constexpr int MSG_PATH_NOT_DIR = 79179;
constexpr int MSG_STEP_NOT_DIR = 96124;
constexpr int CODE_NOT_DIR = 15020;

const char *or_null(const char *s)
{
    return s ? s : "<NULL>";
}

bool is_dir(const qj_stat_t &st)
{
    return (st.st_mode & 0xF000) == 0x4000;
}

bool dot_or_dotdot(const char *name)
{
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// The open descriptor of a stream, still on the node it was opened on.
nfs_fd_entry *stream_entry(const nfs_dir_stream *stream)
{
    nfs_fd_entry *e = nfs_fd_lookup(stream->descriptor);
    return e && e->handle == stream->node ? e : nullptr;
}

errinfo *bad_stream()
{
    return sys_error(EBADF);
}

// The two READDIR forms and their entry records.
struct dir_v3 {
    using entry = entry3;
    static constexpr uint32_t version = 3;
    static errinfo *send(nfs_fh_node *dir, nfs_dir_stream *s, entry **first, bool *eof)
    {
        dirlist3 listing{};
        uint32_t status = 0;
        errinfo *err = nfs_rpc_readdir(dir, s->cookie, s->cookie_verifier, &listing, &status);
        if (err)
            return nfs_path::note_stale(dir, err, &status);
        *first = listing.entries;
        *eof = listing.eof;
        return nullptr;
    }
    static errinfo *convert(const entry *e, qj_dirent *out)
    {
        if (!e->name)
            return sys_error(EIO);
        if (errinfo *err = nfs_v4_check_name(e->name, std::strlen(e->name)))
            return err;
        return nfs_to_qjdirent(e, out) ? nullptr : sys_error(EINVAL);
    }
    static void free_one(entry *e)
    {
        e->nextentry = nullptr;
        xdr_entry3(&__xdr, e);
        std::free(e);
    }
};

struct dir_v4 {
    using entry = entry4;
    static constexpr uint32_t version = 4;
    static errinfo *send(nfs_fh_node *dir, nfs_dir_stream *s, entry **first, bool *eof)
    {
        dirlist4 listing{};
        uint32_t status = 0;
        errinfo *err =
            nfs_path::session(dir)
                ? nfs_rpc_readdir_v4_minvers(dir, s->cookie, s->cookie_verifier, &listing, &status)
                : nfs_rpc_readdir_v4(dir, s->cookie, s->cookie_verifier, &listing, &status);
        if (err)
            return nfs_path::note_stale(dir, err, &status);
        *first = listing.entries;
        *eof = listing.eof;
        return nullptr;
    }
    static errinfo *convert(const entry *e, qj_dirent *out)
    {
        if (errinfo *err = nfs_v4_check_name(e->name.utf8string_val, e->name.utf8string_len))
            return err;
        return nfs_to_qjdirent_v4(e, out) ? nullptr : sys_error(EINVAL);
    }
    static void free_one(entry *e)
    {
        e->nextentry = nullptr;
        xdr_entry4(&__xdr, e);
        std::free(e);
    }
};

void free_pending(nfs_dir_stream *s)
{
    if (s->version == 4) {
        while (auto *e = static_cast<entry4 *>(s->pending)) {
            s->pending = e->nextentry;
            dir_v4::free_one(e);
        }
    } else {
        while (auto *e = static_cast<entry3 *>(s->pending)) {
            s->pending = e->nextentry;
            dir_v3::free_one(e);
        }
    }
}

errinfo *open_dir(nfs_fh_node *node, uint32_t version, nfs_dir_stream **out)
{
    if (out)
        *out = nullptr;
    if (!node || !out)
        return sys_error(EINVAL);
    // An open descriptor keeps its node (and its connection) until closed.
    nfs_file_hooks();
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = version == 4 ? nfs_open_fn_v4(node, 0, &entry)
                                    : nfs_open_fn(node, 0, &entry))
        return err;
    auto *s = static_cast<nfs_dir_stream *>(std::calloc(1, sizeof(nfs_dir_stream)));
    if (!s) {
        msg_free(version == 4 ? nfs_close_fn_v4(entry) : nfs_close_fn(entry));
        return sys_error(ENOMEM);
    }
    s->descriptor = entry->descriptor;
    s->node = node;
    s->version = version;
    *out = s;
    return nullptr;
}

template <class D>
errinfo *read_dir(nfs_dir_stream *s, qj_dirent *out, int32_t *at_end)
{
    // The pending entries are of the version the stream was opened with.
    if (!s || !out || !at_end || s->version != D::version)
        return sys_error(EINVAL);
    nfs_fd_entry *e = stream_entry(s);
    if (!e)
        return bad_stream();
    if (!s->pending && !s->at_end) {
        nfs_fh_node *dir = e->handle;
        typename D::entry *first = nullptr;
        bool eof = false;
        {
            qj_guard g(dir->mutex);
            if (errinfo *err = D::send(dir, s, &first, &eof))
                return err;
        }
        s->pending = first;
        s->at_end = eof ? 1 : 0;
    }
    auto *next = static_cast<typename D::entry *>(s->pending);
    if (!next) {
        *at_end = 1;
        return nullptr;
    }
    s->pending = next->nextentry;
    s->cookie = next->cookie;
    errinfo *err = D::convert(next, out);
    D::free_one(next);
    return err;
}

errinfo *rewind_dir(nfs_dir_stream *s)
{
    if (!s)
        return sys_error(EINVAL);
    if (!stream_entry(s))
        return bad_stream();
    free_pending(s);
    s->cookie = 0;
    std::memset(s->cookie_verifier, 0, sizeof s->cookie_verifier);
    s->at_end = 0;
    return nullptr;
}

errinfo *close_dir(nfs_dir_stream *s)
{
    if (!s)
        return sys_error(EINVAL);
    nfs_fd_entry *e = stream_entry(s);
    errinfo *err = !e ? bad_stream() : s->version == 4 ? nfs_close_fn_v4(e) : nfs_close_fn(e);
    free_pending(s);
    std::free(s);
    return err;
}

// The version of the connection owning a stream's descriptor.
bool stream_v4(const nfs_dir_stream *s)
{
    const nfs_fd_entry *e = stream_entry(s);
    return e && e->handle->conn && e->handle->conn->version == 4;
}

errinfo *open_on(nfs_conn *conn, nfs_fh_node *node, nfs_dir_stream **out)
{
    return conn->version == 4 ? nfs_opendir_fn_v4(node, out) : nfs_opendir_fn(node, out);
}

errinfo *read_on(nfs_dir_stream *s, qj_dirent *out, int32_t *at_end)
{
    return stream_v4(s) ? nfs_readdir_fn_v4(s, out, at_end) : nfs_readdir_fn(s, out, at_end);
}

// A directory's entries other than "." and "..", each as its path, until
// `each` fails or the listing ends; the stream is closed in every case.
template <class F>
errinfo *for_each_entry(nfs_conn *conn, nfs_fh_node *dir, F each)
{
    nfs_dir_stream *s = nullptr;
    if (errinfo *err = open_on(conn, dir, &s))
        return err;
    // Heap buffers: the tree operations recurse once per directory level.
    std::unique_ptr<qj_dirent> ent(new (std::nothrow) qj_dirent);
    std::unique_ptr<char[]> child(new (std::nothrow) char[NFS_FH_PATH_MAX]);
    errinfo *err = !ent || !child ? sys_error(ENOMEM) : nullptr;
    int32_t at_end = 0;
    while (!err) {
        err = read_on(s, ent.get(), &at_end);
        if (err || at_end)
            break;
        if (dot_or_dotdot(ent->d_name))
            continue;
        err = nfs_path::join(dir->path, ent->d_name, child.get());
        if (!err)
            err = each(ent->d_name, child.get());
    }
    errinfo *closed = stream_v4(s) ? nfs_closedir_fn_v4(s) : nfs_closedir_fn(s);
    if (err) {
        msg_free(closed);
        return err;
    }
    return closed;
}

bool skipped_name(const char *name)
{
    for (const char *skip : Nfs_diskusage_skip_names)
        if (std::strcmp(name, skip) == 0)
            return true;
    return false;
}

// An entry that vanished between the listing and its stat (a stale handle
// reads as ENOENT too).
bool vanished(const errinfo *err)
{
    return is_sys(err, ENOENT);
}

}  // namespace

errinfo *nfs_opendir_fn(nfs_fh_node *node, nfs_dir_stream **out)
{
    return open_dir(node, 3, out);
}

errinfo *nfs_opendir_fn_v4(nfs_fh_node *node, nfs_dir_stream **out)
{
    return open_dir(node, 4, out);
}

errinfo *nfs_readdir_fn(nfs_dir_stream *stream, qj_dirent *entry, int32_t *at_end)
{
    return read_dir<dir_v3>(stream, entry, at_end);
}

errinfo *nfs_readdir_fn_v4(nfs_dir_stream *stream, qj_dirent *entry, int32_t *at_end)
{
    return read_dir<dir_v4>(stream, entry, at_end);
}

errinfo *nfs_rewinddir_fn(nfs_dir_stream *stream)
{
    return rewind_dir(stream);
}

errinfo *nfs_rewinddir_fn_v4(nfs_dir_stream *stream)
{
    return rewind_dir(stream);
}

errinfo *nfs_closedir_fn(nfs_dir_stream *stream)
{
    return close_dir(stream);
}

errinfo *nfs_closedir_fn_v4(nfs_dir_stream *stream)
{
    return close_dir(stream);
}

errinfo *qx_nfs_opendir(int32_t cd, const char *path, nfs_dir_stream **out)
{
    NFS_TRACE(NFS_TRACE_API, "%s API opendir '%s'\n", NFS_LIBNAME, or_null(path));
    if (out)
        *out = nullptr;
    if (!path || !out)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96126,
                                       "Invalid NFS connection descriptor to open directory '%s'",
                                       &conn, &bare))
        return err;
    nfs_fh_node *node = nullptr;
    errinfo *err = nfs_path::resolve(conn, bare, &node);
    if (!err)
        err = open_on(conn, node, out);
    if (node)
        nfs_fh_unuse(node);
    return err;
}

errinfo *qx_nfs_readdir(nfs_dir_stream *stream, qj_dirent *entry, int32_t *at_end)
{
    NFS_TRACE(NFS_TRACE_API, "%s API readdir\n", NFS_LIBNAME);
    if (!stream || !entry || !at_end)
        return sys_error(EINVAL);
    return read_on(stream, entry, at_end);
}

errinfo *qx_nfs_rewinddir(nfs_dir_stream *stream)
{
    NFS_TRACE(NFS_TRACE_API, "%s API rewinddir\n", NFS_LIBNAME);
    if (!stream)
        return sys_error(EINVAL);
    return stream_v4(stream) ? nfs_rewinddir_fn_v4(stream) : nfs_rewinddir_fn(stream);
}

errinfo *qx_nfs_closedir(nfs_dir_stream *stream)
{
    NFS_TRACE(NFS_TRACE_API, "%s API closedir\n", NFS_LIBNAME);
    if (!stream)
        return sys_error(EINVAL);
    return stream_v4(stream) ? nfs_closedir_fn_v4(stream) : nfs_closedir_fn(stream);
}

// Creating a path.

namespace {

errinfo *mkdir_on(nfs_conn *conn, nfs_fh_node *parent, const char *name, uint32_t mode,
                  nfs_fh_node **made)
{
    return conn->version == 4 ? nfs_mkdir_fn_v4(parent, name, mode, made)
                              : nfs_mkdir_fn(parent, name, mode, made);
}

// Creates downward from `current` (one use, or absent) along the cuts of
// `copy` until it has grown to `full` bytes.
errinfo *create_down(nfs_conn *conn, const char *whole, char *copy, size_t full, uint32_t mode,
                     nfs_fh_node *current)
{
    errinfo *err = nullptr;
    for (;;) {
        if (!current && (err = nfs_path::resolve(conn, copy, &current)))
            break;
        qj_stat_t st;
        if ((err = nfs_path::stat_node(current, &st)))
            break;
        if (!is_dir(st)) {
            err = msg_create(MSG_STEP_NOT_DIR, CODE_NOT_DIR,
                             "Creating the path '%s' failed (path '%s' exists and is not a "
                             "directory).",
                             ARGDESC_FILE, whole, ARGDESC_FILE, current->path);
            break;
        }
        const size_t at = std::strlen(copy);
        if (at >= full)
            break;
        copy[at] = '/';
        nfs_fh_node *made = nullptr;
        err = mkdir_on(conn, current, copy + at + 1, mode, &made);
        nfs_fh_unuse(current);
        current = made;
        if (err)
            break;
    }
    if (current)
        nfs_fh_unuse(current);
    return err;
}

}  // namespace

errinfo *qx_nfs_mkdirpath(int32_t cd, const char *path, uint32_t mode)
{
    NFS_TRACE(NFS_TRACE_API, "%s API mkdirpath %4o '%s'\n", NFS_LIBNAME, mode, or_null(path));
    if (!path)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96123,
                                       "Invalid NFS connection descriptor for mkdirpath of '%s'",
                                       &conn, &bare))
        return err;
    nfs_fh_node *node = nullptr;
    msg_free(nfs_path::resolve(conn, bare, &node));
    if (node) {
        qj_stat_t st;
        errinfo *err = nfs_path::stat_node(node, &st);
        if (!err) {
            nfs_fh_unuse(node);
            if (is_dir(st))
                return nullptr;
            return msg_create(MSG_PATH_NOT_DIR, CODE_NOT_DIR,
                              "Creating the path '%s' failed (the path exists and is not a "
                              "directory).",
                              ARGDESC_FILE, bare);
        }
        if (!is_sys(err, ENOENT)) {
            nfs_fh_unuse(node);
            return err;
        }
        msg_free(err);
        nfs_path::release_invalid(node);
    }
    char *copy = strdup(bare);
    if (!copy)
        return sys_error(ENOMEM);
    // Trailing slashes name no component to create.
    size_t full = std::strlen(copy);
    while (full > 1 && copy[full - 1] == '/')
        copy[--full] = '\0';
    nfs_fh_node *found = nullptr;
    errinfo *err = nullptr;
    for (;;) {
        char *slash = std::strrchr(copy, '/');
        if (!slash || slash == copy)
            break;
        *slash = '\0';
        nfs_fh_node *up = nullptr;
        msg_free(nfs_path::resolve(conn, copy, &up));
        if (!up)
            continue;
        err = nfs_path::stat_node(up, nullptr);
        if (!err) {
            found = up;
            break;
        }
        if (!is_sys(err, ENOENT)) {
            nfs_fh_unuse(up);
            break;
        }
        msg_free(err);
        err = nullptr;
        nfs_path::release_invalid(up);
    }
    if (!err && !found)
        err = sys_error(ENOENT);
    if (!err)
        err = create_down(conn, bare, copy, full, mode, found);
    std::free(copy);
    return err;
}

// Removing a tree.

errinfo *qx_nfs_remove_path(int32_t cd, const char *path)
{
    NFS_TRACE(NFS_TRACE_API, "%s API remove_path '%s'\n", NFS_LIBNAME, or_null(path));
    if (!path)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96127,
                                       "Invalid NFS connection descriptor to remove path '%s'",
                                       &conn, &bare))
        return err;
    nfs_fh_node *node = nullptr;
    qj_stat_t st;
    // A stale handle reads as a missing object too: the path is looked up
    // once more, so that an object made again under it is not taken as gone.
    for (int attempt = 0;; ++attempt) {
        errinfo *err = nfs_path::resolve(conn, bare, &node);
        if (err) {
            if (node)
                nfs_fh_unuse(node);
            if (is_sys(err, ENOENT)) {
                msg_free(err);
                return nullptr;
            }
            return err;
        }
        err = nfs_path::stat_node(node, &st);
        if (!err)
            break;
        nfs_path::release_invalid(node);
        node = nullptr;
        if (!is_sys(err, ENOENT))
            return err;
        msg_free(err);
        if (attempt > 0)
            return nullptr;
    }
    const bool v4 = conn->version == 4;
    if (!is_dir(st))
        return v4 ? nfs_unlink_fn_v4(node) : nfs_unlink_fn(node);
    errinfo *inner = for_each_entry(conn, node, [&](const char *, const char *child) {
        return qx_nfs_remove_path(cd, child);
    });
    errinfo *err = v4 ? nfs_rmdir_fn_v4(node) : nfs_rmdir_fn(node);
    // What stopped the emptying explains a directory left behind better.
    if (err && inner) {
        msg_free(err);
        return inner;
    }
    msg_free(inner);
    return err;
}

// Disk usage.

errinfo *qx_nfs_diskusage(int32_t cd, const char *path, int32_t skip, uint64_t *total)
{
    NFS_TRACE(NFS_TRACE_API, "%s API diskusage '%s'\n", NFS_LIBNAME, or_null(path));
    if (!path || !total)
        return sys_error(EINVAL);
    nfs_conn *conn = nullptr;
    const char *bare = nullptr;
    if (errinfo *err = nfs_path::begin(cd, path, 96120,
                                       "Invalid NFS connection descriptor for disk usage of '%s'",
                                       &conn, &bare))
        return err;
    *total = 0;
    nfs_fh_node *node = nullptr;
    qj_stat_t st;
    errinfo *err = nfs_path::resolve(conn, bare, &node);
    if (!err)
        err = nfs_path::stat_node(node, &st);
    // An inner call's error names its own path already.
    errinfo *inner = nullptr;
    if (!err && !is_dir(st)) {
        *total = static_cast<uint64_t>(st.qj_size);
    } else if (!err) {
        err = for_each_entry(conn, node, [&](const char *name, const char *child) -> errinfo * {
            if (skip && skipped_name(name))
                return nullptr;
            qj_stat_t cst;
            if (errinfo *e = qx_nfs_stat(cd, child, &cst)) {
                if (vanished(e)) {
                    msg_free(e);
                    return nullptr;
                }
                return e;
            }
            *total += static_cast<uint64_t>(cst.qj_size);
            if (!is_dir(cst))
                return nullptr;
            uint64_t sub = 0;
            errinfo *e = qx_nfs_diskusage(cd, child, skip, &sub);
            *total += sub;
            if (e && vanished(e)) {
                msg_free(e);
                e = nullptr;
            }
            if (e)
                inner = e;
            return e ? sys_error(ECANCELED) : nullptr;
        });
    }
    if (node)
        nfs_fh_unuse(node);
    if (inner) {
        msg_free(err);
        return inner;
    }
    if (!err)
        return nullptr;
    errinfo *wrapped = msg_create(MSG_DISKUSAGE, err->code,
                                  "Unable to determine disk usage for '%s': %s", ARGDESC_FILE, path,
                                  ARGDESC_ERRINFO, err);
    msg_free(err);
    return wrapped;
}
