// The file calls on open files, their per-version dispatchers, and the shared path rule.
#include "libqxnfs/nfs_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libqxnfs/nfs_cache.h"
#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_path.h"
#include "libqxnfs/nfs_resolve.h"
#include "libqxnfs/nfs_status.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4open.h"
#include "libqxnfs/nfs_v4ops.h"
#include "liblocal/core/qjerror.h"
#include "messages/errtype.h"

namespace {

constexpr int MSG_BAD_PATH = 96116;
constexpr int MSG_BAD_CD_OPEN = 96125;
constexpr int CODE_BAD_CD = 13009;
// The top four bits of st_mode hold the file type. A directory with mode 0x41ED (octal 40755)
// gives 0x41ED & 0xF000 = 0x4000, while a regular file's 0x81A4 gives 0x8000.
constexpr uint32_t MODE_TYPE_MASK = 0xF000;
constexpr uint32_t MODE_DIR = 0x4000;

errinfo *sys_error(int number)
{
    return err_set(ERR_TYPE_SYSTEM, number);
}

// A missing argument: the last error too.
errinfo *einval()
{
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
    return sys_error(EINVAL);
}

errinfo *bad_fd(const char *call)
{
    char text[64];
    std::snprintf(text, sizeof text, "Invalid NFS file descriptor for %s", call);
    return err_setstr(ERR_TYPE_SYSTEM, EBADF, text);
}

const char *or_null(const char *s)
{
    return s ? s : "<NULL>";
}

// A missing node and a node without a connection both give null, so callers test a single result.
nfs_conn *conn_of(const nfs_fh_node *node)
{
    return node ? node->conn : nullptr;
}

// False also for a missing node or connection, so such a node takes the NFSv3 branch of the
// dispatchers. The functions on that branch must therefore do the null checks themselves, as
// transfer does through check_node.
bool is_v4(const nfs_fh_node *node)
{
    const nfs_conn *conn = conn_of(node);
    return conn && conn->version == 4;
}

// The access mode is a number, not a set of bits: 0 reads, 1 writes, 2 does both. open_node
// refuses anything above 2, so compare the value and don't test single bits.
uint32_t access_mode(uint32_t flags)
{
    return flags & NFS_O_ACCMODE;
}

bool writing(uint32_t flags)
{
    return access_mode(flags) == 1 || access_mode(flags) == 2;
}

// The NFSv4 request of the connection's form.
#define NFS_V4_CALL(node, fn, ...) \
    (nfs_v4_session(conn_of(node)) ? fn##_minvers(__VA_ARGS__) : fn(__VA_ARGS__))

// A connection that lost its last descriptor while files were open goes
// with the last of them.
void release_orphan(nfs_conn *conn)
{
    // Without the list lock there is no list to search. The pointer is looked for in the list
    // before anything is read through it, because another thread may have released the connection
    // since the caller's entry was removed. Locks are taken in the order list lock, then record
    // mutex.
    if (!conn || !Nfs_connections_lock)
        return;
    bool orphan = false;
    qj_mutex_lock(Nfs_connections_lock);
    for (nfs_conn *c = Nfs_connections; c; c = c->next) {
        if (c != conn)
            continue;
        qj_guard g(conn->record_mutex);
        if (conn->open_file_count == 0 && conn->descriptor_count == 0 &&
            conn->reference_count == 0) {
            // Raised while both locks are held, so a second thread making the same test finds a
            // count of 1 and does not release the connection again.
            ++conn->reference_count;  // the hold nfs_conn_release gives back
            orphan = true;
        }
        break;
    }
    qj_mutex_unlock(Nfs_connections_lock);
    // Called after the guard and the list lock are gone, so the release runs with neither of them
    // held by this thread.
    if (orphan)
        nfs_conn_release(conn);
}

void release_entry(nfs_fd_entry *entry)
{
    // Read before the removal, since neither the entry nor its node may be touched once
    // nfs_fd_remove has taken the entry.
    nfs_conn *conn = conn_of(entry->handle);
    nfs_fd_remove(entry);
    release_orphan(conn);
}

nfs_conn *hook_conn(nfs_fh_node *node)
{
    return conn_of(node);
}

// Adjusts the node's count of open descriptors under its mutex. The count stops at zero: a delta
// of -1 on a count of 0 leaves 0, not -1, so a surplus close can't offset a later open.
void hook_open(nfs_fh_node *node, int32_t delta)
{
    qj_guard g(node->mutex);
    node->open_count += delta;
    if (node->open_count < 0)
        node->open_count = 0;
}

// Lets a node leave the tree if nothing needs it any more. nfs_fh_remove gives back one use, so
// one is taken first and the count ends where it began: 0 goes to 1 and back to 0, and the node is
// then dropped if it is also unopened, childless and not a root. nfs_fh_remove releases the node
// mutex, which is why there is no unlock here. The record mutex must already be held.
void hook_release(nfs_conn *, nfs_fh_node *node)
{
    qj_mutex_lock(node->mutex);
    nfs_fh_use(node);
    nfs_fh_remove(node, false);
}

// Shutdown closes what is still open as the close call does, without
// freeing connections: the shutdown does that itself.
errinfo *hook_close(nfs_fd_entry *entry)
{
    nfs_fh_node *node = entry->handle;
    if (is_v4(node) && entry->open_state) {
        // Dirty data is flushed while the open state still exists, and CLOSE follows. A failure of
        // CLOSE is discarded; the flush's error is the one returned, and the entry goes in either
        // case.
        errinfo *err = nfs_fsync_fn_v4(entry, nullptr);
        msg_free(NFS_V4_CALL(node, nfs_rpc_close_v4, node, entry->open_state, entry->open_seqid));
        nfs_fd_remove(entry);
        return err;
    }
    errinfo *err = is_v4(node) ? nfs_fsync_fn_v4(entry, nullptr) : nfs_fsync_fn(entry, nullptr);
    nfs_fd_remove(entry);
    return err;
}

// The descriptor's entry; no node connection means nothing can be sent.
errinfo *lookup_fd(int32_t fd, const char *call, nfs_fd_entry **out)
{
    *out = nfs_fd_lookup(fd);
    return *out ? nullptr : bad_fd(call);
}

// Tests that a request can be sent for this node: it needs a connection, and on NFSv4 also the
// client record. Run it before anything that dereferences the connection.
errinfo *check_node(nfs_fh_node *node)
{
    nfs_conn *conn = conn_of(node);
    if (!conn)
        return sys_error(EINVAL);
    if (conn->version == 4 && !conn->v4_client)
        return sys_error(EINVAL);
    return nullptr;
}

// Copies NFSv4 attributes into the version-neutral form, so one conversion to qj_stat_t serves
// both protocols. Just the major half of the file system id is carried over.
nfs_stat_attrs attrs_v4(const nfs_attr4 &a)
{
    nfs_stat_attrs s{};
    s.type = a.type;
    s.mode = a.mode;
    s.nlink = a.nlink;
    s.uid = a.uid;
    s.gid = a.gid;
    s.size = a.size;
    s.used = a.used;
    s.rdev_major = a.rdev_specdata1;
    s.rdev_minor = a.rdev_specdata2;
    s.fsid = a.fsid_major;
    s.fileid = a.fileid;
    s.atime_sec = a.atime_sec;
    s.atime_nsec = a.atime_nsec;
    s.mtime_sec = a.mtime_sec;
    s.mtime_nsec = a.mtime_nsec;
    s.ctime_sec = a.ctime_sec;
    s.ctime_nsec = a.ctime_nsec;
    return s;
}

// Transfer sizes are kept on the root node. A node without a root gets a static zeroed record, so
// callers can read the fields without a null test. No lock is taken, and the result points into
// the live root.
const nfs_fsinfo *root_info(const nfs_fh_node *node)
{
    static const nfs_fsinfo none{};
    return node && node->root ? &node->root->fsinfo : &none;
}

bool is_dir(const qj_stat_t &st)
{
    return (st.st_mode & MODE_TYPE_MASK) == MODE_DIR;
}

// The open dispatchers' steps, with the version's stat, access and truncate.
template <bool V4>
errinfo *open_node(nfs_fh_node *node, uint32_t flags, nfs_fd_entry **entry)
{
    // The steps run from checks to effects: arguments, directory test, permission, truncation, and
    // the descriptor last. A failure at an earlier step thus leaves no descriptor to undo and
    // *entry null.
    if (!node || !entry)
        return sys_error(EINVAL);
    *entry = nullptr;
    if (errinfo *err = check_node(node))
        return err;
    // Indexed by the access mode: 0 asks for read, 1 for modify, 2 for both. The range test below
    // keeps the index inside the three elements.
    static constexpr uint32_t bits[] = {NFS_ACCESS_READ, NFS_ACCESS_MODIFY,
                                        NFS_ACCESS_READ | NFS_ACCESS_MODIFY};
    if (access_mode(flags) > 2)
        return sys_error(EINVAL);
    // The GETATTR is spent on opens for writing alone. A directory opened for reading passes this
    // step and is judged by the access check.
    if (writing(flags)) {
        qj_stat_t st;
        if (errinfo *err = V4 ? nfs_stat_fn_v4(node, &st) : nfs_stat_fn(node, &st))
            return err;
        if (is_dir(st))
            return sys_error(EISDIR);
    }
    const uint32_t asked = bits[access_mode(flags)];
    if (errinfo *err = V4 ? nfs_access_fn_v4(node, asked) : nfs_access_fn(node, asked))
        return err;
    // Truncation needs write access as well as the flag: NFS_O_TRUNC on a read-only open changes
    // nothing. The NFSv4 request goes out without an open state, as no descriptor exists yet to
    // carry one.
    if ((flags & NFS_O_TRUNC) && writing(flags)) {
        if (errinfo *err = V4 ? nfs_ftruncate_fn_v4(node, 0, nullptr) : nfs_ftruncate_fn(node, 0))
            return err;
    }
    return nfs_fd_new(node, flags, entry);
}

// A file of the path exists (resolved and GETATTR answered): the node with
// its use. Otherwise a node resolved is given back with invalidation.
template <bool V4>
bool existing(nfs_conn *conn, const char *path, nfs_fh_node **out)
{
    *out = nullptr;
    // Resolving may succeed and the GETATTR still fail, so the node is tracked apart from the
    // error. In that case its use has to be given back, or the node would never leave the tree.
    nfs_fh_node *node = nullptr;
    errinfo *err = nfs_resolve_path(conn, path, &node);
    if (!err) {
        qj_stat_t st;
        err = V4 ? nfs_stat_fn_v4(node, &st) : nfs_stat_fn(node, &st);
    }
    if (!err) {
        *out = node;
        return true;
    }
    // Whatever the error was, the answer is just "not there" and the message is freed. The create
    // that follows then gets the server's own verdict.
    msg_free(err);
    if (node)
        nfs_node_drop(node);
    return false;
}

// Enters the created file's handle under the parent; the node with one use.
template <bool V4, typename Fh, typename Attrs>
errinfo *enter(nfs_conn *conn, nfs_fh_node *dir, const char *path, Fh *fh, const Attrs *attrs,
               nfs_fh_node **out)
{
    // The tree may change only under the record mutex. The handle belongs to the tree from the
    // call on, even when adding fails, so callers must not free it.
    qj_guard g(conn->record_mutex);
    nfs_fh_node *node = nullptr;
    errinfo *err;
    // The handle and attribute types differ between versions; the branch not chosen would not
    // compile, so this can't be a plain if.
    if constexpr (V4)
        err = nfs_fh_add_v4(conn, dir, path, fh, attrs, &node);
    else
        err = nfs_fh_add(conn, dir, path, fh, attrs, &node);
    if (err)
        return err;
    // The node arrives locked. The use is counted before the unlock, so no other thread can find
    // it unused and remove it in between.
    nfs_fh_use(node);
    qj_mutex_unlock(node->mutex);
    *out = node;
    return nullptr;
}

// Trace helpers: 64-bit values as text.
struct num_text {
    // The longest value, -9223372036854775808, takes 20 characters and a NUL, so 24 bytes hold any
    // int64_t. Used as a temporary, the text lives until the end of the full expression it appears
    // in.
    char text[24];
    explicit num_text(int64_t v) { std::snprintf(text, sizeof text, "%" PRId64, v); }
};

// Moves `count` bytes through the data cache in as many calls as it takes. The protocol is picked
// at run time from the node, which is why the NFSv3 and NFSv4 wrappers instantiate the same
// template. A null buffer is accepted for a count of 0: the loop is skipped and the result is 0
// bytes.
template <bool Write>
errinfo *transfer(nfs_fd_entry *entry, char *buffer, uint64_t count, int64_t offset,
                  uint64_t *bytes)
{
    if (!entry || !bytes || (!buffer && count))
        return sys_error(EINVAL);
    *bytes = 0;
    nfs_fh_node *node = entry->handle;
    if (errinfo *err = check_node(node))
        return err;
    if (offset < 0)
        return sys_error(EINVAL);
    const bool v4 = is_v4(node);
    const uint32_t stable = (entry->open_flags & NFS_O_SYNC) ? 1 : 0;
    uint64_t done = 0;
    uint32_t eof = 0;
    errinfo *err = nullptr;
    // Each round continues where the last one stopped. For 10000 bytes at offset 0, a first round
    // that yields 4096 leaves the second asking for 5904 at offset 4096. Reading also ends at end
    // of file, giving a short count without an error.
    while (!err && done < count && !eof) {
        uint64_t n = 0;
        const int64_t at = offset + static_cast<int64_t>(done);
        if constexpr (Write)
            err = v4 ? nfs_cache_write_v4(node, buffer + done, count - done, at, stable, &n,
                                          entry->open_state)
                     : nfs_cache_write(node, buffer + done, count - done, at, stable, &n);
        else
            err = v4 ? nfs_cache_read_v4(node, buffer + done, count - done, at, &n, &eof,
                                         entry->open_state)
                     : nfs_cache_read(node, buffer + done, count - done, at, &n, &eof);
        // Zero bytes are accepted only together with end of file, and more than was asked for is
        // an error, so `done` never passes `count`. A write never sets `eof`, so a write that
        // moves nothing is EIO.
        if (!err && (n == 0 ? !eof : n > count - done))
            err = sys_error(EIO);  // no progress short of the end: never a loop
        if (!err)
            done += n;
    }
    // After a failure *bytes is still 0 and the descriptor's position has not moved, even if
    // earlier rounds transferred data.
    if (err)
        return err;
    // The position becomes the end of this transfer, counted from the `offset` argument and not
    // from the old position. The vector calls depend on this step to place their next element.
    entry->offset = offset + static_cast<int64_t>(done);
    *bytes = done;
    return nullptr;
}

// Runs one transfer per element. Each starts at entry->offset, which the previous one has just
// advanced: elements of 100 and 50 bytes from position 0 cover 0 to 99 and 100 to 149. An element
// of length 0 moves nothing, and its base may be null.
template <bool Write>
errinfo *vector_call(int32_t fd, const struct iovec *vector, int32_t count, uint64_t *bytes,
                     const char *name)
{
    NFS_TRACE(NFS_TRACE_API, "%s API %s fd=%d count=%d\n", NFS_LIBNAME, name, fd, count);
    if (!vector || count <= 0 || !bytes)
        return einval();
    *bytes = 0;
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = lookup_fd(fd, name, &entry))
        return err;
    const bool v4 = is_v4(entry->handle);
    uint64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint64_t n = 0;
        char *base = static_cast<char *>(vector[i].iov_base);
        errinfo *err;
        if constexpr (Write)
            err = v4 ? nfs_write_fn_v4(entry, base, vector[i].iov_len, entry->offset, &n)
                     : nfs_write_fn(entry, base, vector[i].iov_len, entry->offset, &n);
        else
            err = v4 ? nfs_read_fn_v4(entry, base, vector[i].iov_len, entry->offset, &n)
                     : nfs_read_fn(entry, base, vector[i].iov_len, entry->offset, &n);
        // Stops at the first failing element. *bytes stays 0, because the total is stored only
        // after the last element has succeeded.
        if (err)
            return err;
        total += n;
    }
    *bytes = total;
    return nullptr;
}

}  // namespace

// Connects the state layer's callbacks to the node operations here. The same four addresses are
// stored each time, so repeated calls change nothing, and qx_nfs_open makes one before it creates
// a descriptor.
void nfs_file_hooks()
{
    Nfs_state_ops.node_conn = hook_conn;
    Nfs_state_ops.node_open = hook_open;
    Nfs_state_ops.node_release = hook_release;
    Nfs_state_ops.close_fd = hook_close;
}

// Sessions came with minor version 1, so NFSv4.0 answers false and takes the plain requests, while
// 4.1 and above take the _minvers ones. A null connection or one without a client is also false.
bool nfs_v4_session(const nfs_conn *conn)
{
    return conn && conn->v4_client && conn->v4_client->minor_version > 0;
}

// Gives the server's part of a name: "srv:/data/a" yields "/data/a", and "data/a" is message 96116
// for want of a leading slash. The result points into the caller's string and must not outlive it.
errinfo *nfs_check_path(const char *path, const char **server_path)
{
    const char *p = path ? nfs_skip_host(path) : nullptr;
    if (!p || p[0] != '/')
        return msg_create(MSG_BAD_PATH, 15022, "The name '%s' is not a valid NFS path.",
                          ARGDESC_FILE, or_null(path));
    // The limit counts the NUL, so 12287 characters pass and 12288 do not. qx_nfs_open copies the
    // result into a buffer of NFS_FH_PATH_MAX bytes with strcpy and depends on this test.
    if (std::strlen(p) >= NFS_FH_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    *server_path = p;
    return nullptr;
}

// Looks the path up with the connection's protocol. A node obtained this way carries a use, which
// the caller must end with nfs_fh_unuse or nfs_node_drop.
errinfo *nfs_resolve_path(nfs_conn *conn, const char *server_path, nfs_fh_node **out)
{
    *out = nullptr;
    if (!conn)
        return sys_error(EINVAL);
    if (conn->version == 4)
        return nfs_getfhv4(conn, server_path, out, nullptr);
    return nfs_getfh(conn, server_path, out);
}

// Joins a directory's path and a name into `out`, which must have room for NFS_FH_PATH_MAX bytes.
// On an error `out` is not written.
errinfo *nfs_child_path(const nfs_fh_node *dir, const char *name, char *out)
{
    if (!dir || !dir->path || !name || !out)
        return sys_error(EINVAL);
    const size_t name_len = std::strlen(name);
    if (name_len > NFS_NAME_MAX)
        return sys_error(ENAMETOOLONG);
    size_t dir_len = std::strlen(dir->path);
    // Trailing slashes are dropped before one is put back. The root "/" shrinks to length 0, so
    // "/" and "a" give "/a" and not "//a"; "/x" and "a" give "/x/a".
    while (dir_len > 0 && dir->path[dir_len - 1] == '/')
        --dir_len;
    // Equality is refused too, since the NUL needs a byte: a directory of 12100 characters, the
    // slash and a name of 187 make 12288, one too many.
    if (dir_len + 1 + name_len >= NFS_FH_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    std::memcpy(out, dir->path, dir_len);
    out[dir_len] = '/';
    std::memcpy(out + dir_len + 1, name, name_len + 1);
    return nullptr;
}

// Gives back a use and marks the node for a new lookup, for when its handle has proved unusable.
// Without a connection there is no record mutex to take, so the use alone is returned.
void nfs_node_drop(nfs_fh_node *node)
{
    nfs_conn *conn = conn_of(node);
    if (!conn) {
        nfs_fh_unuse(node);
        return;
    }
    qj_guard g(conn->record_mutex);
    // The record mutex comes first and the node mutex second. nfs_fh_remove releases the node
    // mutex, so unlocking it here would be a second unlock.
    qj_mutex_lock(node->mutex);
    nfs_fh_remove(node, true);
}

// Converts the attributes already on the node; no request is sent and no lock is taken. The values
// are as old as the last reply stored there.
qj_stat_t *nfs_to_qjstat(nfs_fh_node *node, qj_stat_t *out)
{
    if (!node)
        return nullptr;
    const nfs_fsinfo *info = root_info(node);
    const nfs_conn *conn = conn_of(node);
    return nfs_attrs_to_qjstat(nfs_fattr3_attrs(node->attr3.attrs), conn ? conn->number : 0,
                               info->rtpref, info->wtpref, out);
}

qj_stat_t *nfs_to_qjstat_v4(nfs_fh_node *node, qj_stat_t *out)
{
    if (!node)
        return nullptr;
    const nfs_fsinfo *info = root_info(node);
    const nfs_conn *conn = conn_of(node);
    return nfs_attrs_to_qjstat(attrs_v4(node->attr4.attrs), conn ? conn->number : 0, info->rtpref,
                               info->wtpref, out);
}

// Returns a copy, so the caller can use it with no lock on the root.
nfs_fsinfo nfs_root_fsinfo(nfs_fh_node *node)
{
    nfs_fh_node *root = node ? node->root : nullptr;
    if (!root)
        return {};
    // A root is read without locking, so a caller already holding that node's mutex does not block
    // on itself. For any other node the root's mutex is taken, so the caller must not hold the
    // node's own: parents are locked before children.
    if (root == node)
        return root->fsinfo;
    qj_guard g(root->mutex);
    return root->fsinfo;
}

namespace {

template <bool V4>
errinfo *stat_node(nfs_fh_node *node, qj_stat_t *st)
{
    if (!node || !st)
        return sys_error(EINVAL);
    // Copied before the node is locked: a parent is locked before its child.
    const nfs_fsinfo info = nfs_root_fsinfo(node);
    // Held across both the request and the conversion, because the reply is stored on the node and
    // read back from there. Another thread's reply can't slip in between.
    qj_guard g(node->mutex);
    uint32_t status = 0;
    errinfo *err = V4 ? NFS_V4_CALL(node, nfs_rpc_getattr_v4, node, &status)
                      : nfs_rpc_getattr(node, &status);
    if (err) {
        // After a failed GETATTR the cached handle is no longer relied on: the next use of the
        // path has to look it up again.
        node->valid = 0;
        return err;
    }
    const nfs_conn *conn = conn_of(node);
    nfs_attrs_to_qjstat(V4 ? attrs_v4(node->attr4.attrs) : nfs_fattr3_attrs(node->attr3.attrs),
                        conn ? conn->number : 0, info.rtpref, info.wtpref, st);
    return nullptr;
}

template <bool V4>
errinfo *access_node(nfs_fh_node *node, uint32_t access)
{
    if (!node)
        return sys_error(EINVAL);
    qj_guard g(node->mutex);
    uint32_t status = 0;
    // The request is an argument, so it has finished before note_stale runs. The status is passed
    // by address for that reason: passed by value, it could be read before the request had set it.
    return nfs_path::note_stale(node,
                                V4 ? NFS_V4_CALL(node, nfs_rpc_access_v4, node, access, &status)
                                   : nfs_rpc_access(node, access, &status),
                                &status);
}

}  // namespace

errinfo *nfs_stat_fn(nfs_fh_node *node, qj_stat_t *st)
{
    return stat_node<false>(node, st);
}

errinfo *nfs_stat_fn_v4(nfs_fh_node *node, qj_stat_t *st)
{
    return stat_node<true>(node, st);
}

errinfo *nfs_access_fn(nfs_fh_node *node, uint32_t access)
{
    return access_node<false>(node, access);
}

errinfo *nfs_access_fn_v4(nfs_fh_node *node, uint32_t access)
{
    return access_node<true>(node, access);
}

errinfo *nfs_ftruncate_fn(nfs_fh_node *node, uint64_t size)
{
    if (!node)
        return sys_error(EINVAL);
    // In an NFSv3 SETATTR each attribute has its own set_it flag. With the rest zeroed, the size
    // is the one attribute the server changes.
    sattr3 attrs{};
    attrs.size.set_it = 1;
    attrs.size.set_size3_u.size = size;
    qj_guard g(node->mutex);
    uint32_t status = 0;
    return nfs_rpc_setattr(node, &attrs, &status);
}

errinfo *nfs_ftruncate_fn_v4(nfs_fh_node *node, uint64_t size, const nfs_stateid *open_state)
{
    if (!node)
        return sys_error(EINVAL);
    nfs_sattr4 attrs{};
    // The zero left by the initializer would be a real id, that of root, so owner and group are
    // set to -1 instead.
    attrs.uid = -1;
    attrs.gid = -1;
    attrs.size = size;
    qj_guard g(node->mutex);
    uint32_t status = 0;
    return NFS_V4_CALL(node, nfs_rpc_ftruncate_v4, node, &attrs, &status, open_state);
}

errinfo *nfs_open_fn(nfs_fh_node *node, uint32_t flags, nfs_fd_entry **entry)
{
    return open_node<false>(node, flags, entry);
}

errinfo *nfs_open_fn_v4(nfs_fh_node *node, uint32_t flags, nfs_fd_entry **entry)
{
    return open_node<true>(node, flags, entry);
}

// Opens the file if it already exists and creates it otherwise. Either way `node` ends up holding
// one use, from existing or from enter, and that use is given back on each path out once it has
// been taken.
errinfo *nfs_create_fn(nfs_fh_node *dir, const char *name, uint32_t flags, uint32_t mode,
                       nfs_fd_entry **entry)
{
    if (!dir || !name || !entry)
        return sys_error(EINVAL);
    *entry = nullptr;
    if (errinfo *err = check_node(dir))
        return err;
    nfs_conn *conn = conn_of(dir);
    char path[NFS_FH_PATH_MAX];
    if (errinfo *err = nfs_child_path(dir, name, path))
        return err;
    nfs_fh_node *node = nullptr;
    if (existing<false>(conn, path, &node)) {
        if (flags & NFS_O_EXCL) {
            nfs_fh_unuse(node);
            return sys_error(EEXIST);
        }
    } else {
        sattr3 attrs{};
        attrs.mode.set_it = 1;
        attrs.mode.set_mode3_u.mode = nfs_mode(mode);
        // UNCHECKED lets the create succeed if someone else made the file after the test above.
        // EXCLUSIVE makes the server refuse in that case, so NFS_O_EXCL does not rest on the
        // earlier lookup alone.
        const createmode3 how = (flags & NFS_O_EXCL) ? EXCLUSIVE : UNCHECKED;
        uint32_t status = 0;
        nfs_fh3 *fh = nullptr;
        nfs_timed_attr3 made{};
        errinfo *err;
        {
            // The directory's mutex covers the request and no more. enter takes the record mutex
            // next, which must not be requested while a node mutex is held.
            qj_guard g(dir->mutex);
            err = nfs_rpc_create(dir, name, how, &attrs, &status, &fh, &made);
        }
        if (err)
            return err;
        if ((err = enter<false>(conn, dir, path, fh, &made, &node)))
            return err;
        if (how == EXCLUSIVE) {
            // An exclusive create carries no attributes: the mode follows.
            sattr3 set_mode{};
            set_mode.mode = attrs.mode;
            qj_guard g(node->mutex);
            err = nfs_rpc_setattr(node, &set_mode, &status);
        }
        if (err) {
            nfs_fh_unuse(node);
            return err;
        }
    }
    errinfo *err = nfs_open_fn(node, flags, entry);
    // The use ends whether the open worked or not.
    nfs_fh_unuse(node);
    return err;
}

errinfo *nfs_create_fn_v4(nfs_fh_node *dir, const char *name, uint32_t flags, uint32_t mode,
                          nfs_fd_entry **entry)
{
    if (!dir || !name || !entry)
        return sys_error(EINVAL);
    *entry = nullptr;
    if (errinfo *err = check_node(dir))
        return err;
    nfs_conn *conn = conn_of(dir);
    char path[NFS_FH_PATH_MAX];
    if (errinfo *err = nfs_child_path(dir, name, path))
        return err;
    nfs_fh_node *node = nullptr;
    // Stays null, with seqid 0, when the file already existed: no OPEN was sent for it here, and
    // qx_nfs_close then knows that no CLOSE is due.
    nfs_stateid *state = nullptr;
    uint32_t seqid = 0;
    if (existing<true>(conn, path, &node)) {
        if (flags & NFS_O_EXCL) {
            nfs_fh_unuse(node);
            return sys_error(EEXIST);
        }
    } else {
        // GUARDED refuses an existing file but, unlike an exclusive create, carries attributes.
        // The mode therefore goes with the request and no SETATTR follows as it does for NFSv3.
        const uint32_t how = (flags & NFS_O_EXCL) ? NFS_V4_CREATE_GUARDED : NFS_V4_CREATE_UNCHECKED;
        const uint32_t bits = nfs_mode4(mode);
        uint32_t status = 0;
        uint32_t confirm = 0;
        nfs_fh4 *fh = nullptr;
        nfs_timed_attr4 made{};
        errinfo *err;
        {
            qj_guard g(dir->mutex);
            err = NFS_V4_CALL(dir, nfs_rpc_create_v4, dir, name, how, &bits, &status, &fh, &made,
                              &state, &confirm);
        }
        if (err)
            return err;
        // The server already holds an open for the new file, so it is closed again before the
        // error is returned. There is no node for the file at this point, so the request goes
        // through the directory.
        if ((err = enter<true>(conn, dir, path, fh, &made, &node))) {
            msg_free(NFS_V4_CALL(dir, nfs_rpc_close_v4, dir, state, 1));
            std::free(state);
            return err;
        }
        // The sequence number for the next request on this state: the confirmation if the server
        // asks for one, otherwise CLOSE. The confirmation gets its address and can move it on.
        seqid = 1;
        if (confirm) {
            qj_guard g(node->mutex);
            err = NFS_V4_CALL(node, nfs_rpc_confirm_stateid_v4, node, &status, &state, &seqid);
        }
        if (err) {
            std::free(state);
            nfs_fh_unuse(node);
            return err;
        }
    }
    errinfo *err = nfs_open_fn_v4(node, flags, entry);
    // On success the entry takes over the state, which qx_nfs_close later ends and frees. It must
    // not be freed here as well.
    if (!err) {
        (*entry)->open_state = state;
        (*entry)->open_seqid = seqid;
    } else if (state) {
        // The open state the server keeps for us goes with the failed open.
        msg_free(NFS_V4_CALL(node, nfs_rpc_close_v4, node, state, seqid));
        std::free(state);
    }
    nfs_fh_unuse(node);
    return err;
}

errinfo *nfs_fsync_fn(nfs_fd_entry *entry, const void *)
{
    if (!entry || !entry->handle)
        return sys_error(EINVAL);
    // A descriptor opened for reading has no writes of its own to push out, so the answer is
    // success without a request.
    if (!writing(entry->open_flags))
        return nullptr;
    return nfs_io_flush(entry->handle, nullptr);
}

errinfo *nfs_fsync_fn_v4(nfs_fd_entry *entry, const void *)
{
    if (!entry || !entry->handle)
        return sys_error(EINVAL);
    if (!writing(entry->open_flags))
        return nullptr;
    return nfs_io_flush_v4(entry->handle, nullptr, entry->open_state);
}

// The flush comes first because it needs the entry. The entry is released even when the flush
// fails, so the caller gets the error but must not use the entry again or retry the close.
errinfo *nfs_close_fn(nfs_fd_entry *entry)
{
    if (!entry || !entry->handle)
        return sys_error(EINVAL);
    errinfo *err = nfs_fsync_fn(entry, nullptr);
    release_entry(entry);
    return err;
}

// Sends no CLOSE to the server. qx_nfs_close comes here for entries without an open state and
// handles the others itself.
errinfo *nfs_close_fn_v4(nfs_fd_entry *entry)
{
    if (!entry || !entry->handle)
        return sys_error(EINVAL);
    errinfo *err = nfs_fsync_fn_v4(entry, nullptr);
    release_entry(entry);
    return err;
}

errinfo *nfs_read_fn(nfs_fd_entry *entry, char *buffer, uint64_t count, int64_t offset,
                     uint64_t *bytes)
{
    return transfer<false>(entry, buffer, count, offset, bytes);
}

errinfo *nfs_read_fn_v4(nfs_fd_entry *entry, char *buffer, uint64_t count, int64_t offset,
                        uint64_t *bytes)
{
    return transfer<false>(entry, buffer, count, offset, bytes);
}

errinfo *nfs_write_fn(nfs_fd_entry *entry, const char *buffer, uint64_t count, int64_t offset,
                      uint64_t *bytes)
{
    // The cast lets reading and writing share one template; in the writing form the buffer goes to
    // the cache's write calls alone.
    return transfer<true>(entry, const_cast<char *>(buffer), count, offset, bytes);
}

errinfo *nfs_write_fn_v4(nfs_fd_entry *entry, const char *buffer, uint64_t count, int64_t offset,
                         uint64_t *bytes)
{
    return transfer<true>(entry, const_cast<char *>(buffer), count, offset, bytes);
}

// Opens an existing file on the server and returns the state for it. *open_state must be null or
// heap memory on entry, since a successful call frees what it held. *seqid is both read and
// advanced.
errinfo *nfs_open_stateid_v4(nfs_fh_node *dir, const char *name, nfs_fh_node **node,
                             nfs_stateid **open_state, uint32_t *seqid)
{
    if (!dir || !name || !node || !open_state || !seqid)
        return sys_error(EINVAL);
    *node = nullptr;
    if (errinfo *err = check_node(dir))
        return err;
    char path[NFS_FH_PATH_MAX];
    if (errinfo *err = nfs_child_path(dir, name, path))
        return err;
    nfs_fh_node *target = nullptr;
    if (errinfo *err = nfs_resolve_path(conn_of(dir), path, &target))
        return err;
    qj_stat_t st;
    errinfo *err = nfs_stat_fn_v4(target, &st);
    uint32_t status = 0;
    uint32_t confirm = 0;
    nfs_timed_attr4 attrs{};
    nfs_fh4 *fh = nullptr;
    nfs_stateid *state = nullptr;
    if (!err) {
        // The directory's lock ends with this block, before the target's is taken, so the two are
        // not held together here.
        qj_guard g(dir->mutex);
        err = nfs_rpc_open_stateid_v4(dir, name, &status, &attrs, &fh, &state, &confirm);
    }
    if (!err) {
        qj_guard g(target->mutex);
        target->attr4 = attrs;
        // A handle from the reply replaces the node's old one, and the node owns it from then on.
        if (fh) {
            if (target->fh4) {
                xdr_nfs_fh4(&__xdr, target->fh4);
                std::free(target->fh4);
            }
            target->fh4 = fh;
        }
        // The successful OPEN used up one number, so the count moves on before a confirmation is
        // sent with it.
        ++*seqid;
        if (confirm)
            err = nfs_rpc_confirm_stateid_v4(target, &status, &state, seqid);
    }
    // On failure the new state is freed and the caller keeps the old one untouched; on success the
    // old one is freed and replaced.
    if (err) {
        std::free(state);
    } else {
        std::free(*open_state);
        *open_state = state;
        *node = target;
    }
    nfs_fh_unuse(target);
    return err;
}

errinfo *qx_nfs_open(int32_t cd, const char *path, uint32_t flags, uint32_t mode, int32_t *fd)
{
    NFS_TRACE(NFS_TRACE_API, "%s API open %4o '%s'\n", NFS_LIBNAME, mode, or_null(path));
    if (!path || !fd)
        return einval();
    *fd = -1;
    const char *server_path = nullptr;
    if (errinfo *err = nfs_check_path(path, &server_path))
        return err;
    nfs_conn *conn = nfs_cd_lookup(cd);
    if (!conn)
        return msg_create(MSG_BAD_CD_OPEN, CODE_BAD_CD,
                          "Invalid NFS connection descriptor to open '%s'", ARGDESC_FILE,
                          server_path);
    // Done before the first descriptor can exist, so the state layer finds its callbacks set when
    // the entry is made and when it is removed.
    nfs_file_hooks();
    const bool v4 = conn->version == 4;
    nfs_fd_entry *entry = nullptr;
    errinfo *err = nullptr;
    if (flags & NFS_O_CREAT) {
        char parent[NFS_FH_PATH_MAX];
        std::strcpy(parent, server_path);
        // Never null, because nfs_check_path has required a leading slash. "/data/a.txt" splits
        // into "/data" and "a.txt"; "/a" leaves an empty parent, for which "/" is resolved below.
        char *slash = std::strrchr(parent, '/');
        const char *name = slash + 1;
        *slash = '\0';
        nfs_fh_node *dir = nullptr;
        err = nfs_resolve_path(conn, parent[0] ? parent : "/", &dir);
        if (!err) {
            err = v4 ? nfs_create_fn_v4(dir, name, flags, mode, &entry)
                     : nfs_create_fn(dir, name, flags, mode, &entry);
            nfs_fh_unuse(dir);
        }
    } else {
        nfs_fh_node *node = nullptr;
        err = nfs_resolve_path(conn, server_path, &node);
        if (!err) {
            err = v4 ? nfs_open_fn_v4(node, flags, &entry) : nfs_open_fn(node, flags, &entry);
            nfs_fh_unuse(node);
        }
    }
    if (!err && entry)
        *fd = entry->descriptor;
    return err;
}

// There are three ways out: an NFSv3 file and an NFSv4 file without an open state go to their
// close functions, and an NFSv4 file with one is flushed, closed on the server and released here.
errinfo *qx_nfs_close(int32_t fd)
{
    NFS_TRACE(NFS_TRACE_API, "%s API close fd=%d\n", NFS_LIBNAME, fd);
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = lookup_fd(fd, "close", &entry))
        return err;
    nfs_fh_node *node = entry->handle;
    if (!is_v4(node))
        return nfs_close_fn(entry);
    if (!entry->open_state)
        return nfs_close_fn_v4(entry);
    // Data written under the open state goes out under it, before CLOSE
    // ends the state; the flush's error is the result.
    errinfo *err = nfs_fsync_fn_v4(entry, nullptr);
    qj_stat_t st;
    errinfo *stat_err = nfs_stat_fn_v4(node, &st);
    // CLOSE is sent when the node still answers and is not a directory. If the GETATTR fails, the
    // request is skipped but the descriptor is released all the same.
    if (!stat_err && !is_dir(st)) {
        errinfo *close_err = nullptr;
        {
            // Taken only now because nfs_stat_fn_v4 locks the same mutex itself.
            qj_guard g(node->mutex);
            close_err = NFS_V4_CALL(node, nfs_rpc_close_v4, node, entry->open_state,
                                    entry->open_seqid);
        }
        // A refused CLOSE is traced and dropped. The local descriptor goes regardless, and the
        // caller hears about the flush.
        if (close_err) {
            NFS_TRACE(NFS_TRACE_API, "%s rpc_close failure=%s\n", NFS_LIBNAME,
                      or_null(close_err->text));
            msg_free(close_err);
        }
    }
    msg_free(stat_err);
    // Cleared before the entry is released, so the removal sees no open state and the freed
    // pointer is not left behind in the entry.
    entry->open_seqid = 0;
    std::free(entry->open_state);
    entry->open_state = nullptr;
    release_entry(entry);
    return err;
}

errinfo *qx_nfs_read(int32_t fd, void *buffer, uint64_t count, uint64_t *bytes)
{
    NFS_TRACE(NFS_TRACE_API, "%s API read fd=%d count=%lu\n", NFS_LIBNAME, fd,
              static_cast<unsigned long>(count));
    if (!buffer || !bytes)
        return einval();
    *bytes = 0;
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = lookup_fd(fd, "read", &entry))
        return err;
    char *dest = static_cast<char *>(buffer);
    // Starts at the descriptor's position, which transfer advances by the bytes read. At end of
    // file the call succeeds with *bytes at 0.
    return is_v4(entry->handle) ? nfs_read_fn_v4(entry, dest, count, entry->offset, bytes)
                                : nfs_read_fn(entry, dest, count, entry->offset, bytes);
}

errinfo *qx_nfs_write(int32_t fd, const void *buffer, uint64_t count, uint64_t *bytes)
{
    NFS_TRACE(NFS_TRACE_API, "%s API write fd=%d count=%lu\n", NFS_LIBNAME, fd,
              static_cast<unsigned long>(count));
    if (!buffer || !bytes)
        return einval();
    *bytes = 0;
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = lookup_fd(fd, "write", &entry))
        return err;
    const char *src = static_cast<const char *>(buffer);
    return is_v4(entry->handle) ? nfs_write_fn_v4(entry, src, count, entry->offset, bytes)
                                : nfs_write_fn(entry, src, count, entry->offset, bytes);
}

errinfo *qx_nfs_readv(int32_t fd, const struct iovec *vector, int32_t count, uint64_t *bytes)
{
    return vector_call<false>(fd, vector, count, bytes, "readv");
}

errinfo *qx_nfs_writev(int32_t fd, const struct iovec *vector, int32_t count, uint64_t *bytes)
{
    return vector_call<true>(fd, vector, count, bytes, "writev");
}

errinfo *qx_nfs_lseek(int32_t fd, int64_t offset, int32_t whence, int64_t *new_offset)
{
    NFS_TRACE(NFS_TRACE_API, "%s API lseek fd=%d offset=%s whence=%d\n", NFS_LIBNAME, fd,
              num_text(offset).text, whence);
    if (!new_offset)
        return einval();
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = lookup_fd(fd, "lseek", &entry))
        return err;
    int64_t base = 0;
    bool ok = true;
    switch (whence) {
    case 0:
        break;
    case 1:
        base = entry->offset;
        break;
    case 2: {
        const nfs_fh_node *node = entry->handle;
        // The end is taken from the attributes last stored on the node, without asking the server.
        // Growth made by another client shows once those attributes are refreshed.
        const uint64_t size = is_v4(node) ? node->attr4.attrs.size : node->attr3.attrs.size;
        // A size beyond INT64_MAX can't be expressed as a position, so seeking from the end of
        // such a file is EINVAL.
        ok = size <= static_cast<uint64_t>(INT64_MAX);
        base = static_cast<int64_t>(size);
        break;
    }
    default:
        ok = false;
    }
    int64_t target = 0;
    // The sum must neither overflow nor be negative. From position 100, whence 1 with -150 gives
    // -50: EINVAL, and the position stays 100. A target past the end of the file is allowed.
    if (ok)
        ok = !__builtin_add_overflow(base, offset, &target) && target >= 0;
    if (ok)
        entry->offset = target;
    *new_offset = entry->offset;
    return ok ? nullptr : sys_error(EINVAL);
}

errinfo *qx_nfs_fstat(int32_t fd, qj_stat_t *st)
{
    NFS_TRACE(NFS_TRACE_API, "%s API fstat fd=%d\n", NFS_LIBNAME, fd);
    if (!st)
        return einval();
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = lookup_fd(fd, "fstat", &entry))
        return err;
    // Asks the server each time, so unlike a seek from the end it does not depend on the age of
    // the cached attributes.
    return is_v4(entry->handle) ? nfs_stat_fn_v4(entry->handle, st)
                                : nfs_stat_fn(entry->handle, st);
}

errinfo *qx_nfs_fsync(int32_t fd)
{
    NFS_TRACE(NFS_TRACE_API, "%s API fsync fd=%d\n", NFS_LIBNAME, fd);
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = lookup_fd(fd, "fsync", &entry))
        return err;
    return is_v4(entry->handle) ? nfs_fsync_fn_v4(entry, nullptr) : nfs_fsync_fn(entry, nullptr);
}

errinfo *qx_nfs_ftruncate(int32_t fd, int64_t size)
{
    NFS_TRACE(NFS_TRACE_API, "%s API ftruncate fd=%d size=%s\n", NFS_LIBNAME, fd,
              num_text(size).text);
    if (size < 0)
        return einval();
    nfs_fd_entry *entry = nullptr;
    if (errinfo *err = lookup_fd(fd, "ftruncate", &entry))
        return err;
    nfs_fh_node *node = entry->handle;
    const uint64_t to = static_cast<uint64_t>(size);
    // NFSv4 sends the descriptor's open state along; it is null for a file that was opened without
    // one.
    errinfo *err = is_v4(node) ? nfs_ftruncate_fn_v4(node, to, entry->open_state)
                               : nfs_ftruncate_fn(node, to);
    // A position beyond the new end is pulled back to it: at 500, truncating to 200 moves it to
    // 200, while a position of 100 stays. If the request failed, the position is left alone.
    if (!err && entry->offset > size)
        entry->offset = size;
    return err;
}
