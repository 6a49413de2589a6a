// Server paths resolved to handle-tree nodes, stale handles refreshed, NFSv3 exports mounted.
#include "libqxnfs/nfs_resolve.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libqxnfs/nfs_mount.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_status.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4ops.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// These replies make a lookup distrust the directory's handle and renew it once; 71 is tested only
// on the NFSv3 path.
constexpr uint32_t NFS_STALE = 70;
constexpr uint32_t NFS3_REMOTE = 71;
constexpr uint32_t NFS_BADHANDLE = 10001;
constexpr uint32_t AUTH_SYS_FLAVOUR = 1;
constexpr uint32_t FSINFO_MASK[2] = {NFS_FSINFO_ATTR0, NFS_FSINFO_ATTR1};

errinfo *sys_error(int number)
{
    qj_error_set_last(number, QJ_ERRKIND_ERRNO);
    return err_set(ERR_TYPE_SYSTEM, number);
}

const char *text_of(const errinfo *err)
{
    return err && err->text ? err->text : "<NULL>";
}

const char *host_of(const nfs_conn *conn)
{
    return conn->host ? conn->host : "";
}

bool session(const nfs_conn *conn)
{
    // Without an NFSv4 client record the answer is false, so the minor version 0 requests are
    // used.
    return conn->v4_client && conn->v4_client->minor_version != 0;
}

// Whether the error is an RPC authentication error or EPERM/EACCES: those
// are the port's business, not a stale handle's.
bool port_error(const errinfo *err)
{
    // The code carries the type in its ten-thousands and the number in its last three digits:
    // 10013 splits into type 1 and number 13.
    const int type = err->code / 10000;
    const int number = err->code % 1000;
    return (type == ERR_TYPE_RPC && number == RPC_AUTHERROR) ||
           (type == ERR_TYPE_SYSTEM && (number == EPERM || number == EACCES));
}

void drop_client(nfs_conn *conn)
{
    if (!conn->client)
        return;
    // The descriptor has to be marked for closing before the destroy, which would otherwise leave
    // a socket open that the client did not open itself.
    CLNT_CONTROL(conn->client, CLSET_FD_CLOSE, nullptr);
    clnt_destroy_with_auth(&conn->client);
}

// The request once more from a reserved port when the server refused the
// first one for its port; otherwise the flag is cleared.
template <class F>
errinfo *conditional_retry(nfs_conn *conn, errinfo *err, const char *name, F again)
{
    if (!err)
        return nullptr;
    // The last argument is fixed to true because both users of this helper are NFSv4 paths; the
    // NFSv3 requests go through the other helper or are not retried for their port.
    if (!nfs_rpc_needs_reserved_port(conn, err, true)) {
        conn->reserved_port = 0;
        return err;
    }
    nfs_rpc_use_reserved_port(conn);
    // The first error is given up before the second attempt, so the caller sees only the second
    // outcome. The callable must therefore refill whatever status and results the first attempt
    // left.
    msg_free(err);
    err = again();
    if (err)
        NFS_TRACE(NFS_TRACE_ERROR, " Second call to %s err num (%d)\n", name, err->code);
    return err;
}

// After any failure: the flag set to whether a reserved port is needed, a
// new handle, the request once more.
template <class F>
errinfo *unconditional_retry(nfs_conn *conn, errinfo *err, bool v4, const char *name, F again)
{
    // A first success returns before the port flag or the client is touched; the argument err is
    // the outcome of a request the caller has already made.
    if (!err)
        return nullptr;
    if (nfs_rpc_needs_reserved_port(conn, err, v4)) {
        nfs_rpc_use_reserved_port(conn);
    } else {
        conn->reserved_port = 0;
        // When the port was not the cause, the connection itself is suspected, so the second
        // attempt must not run over the same client.
        drop_client(conn);
    }
    msg_free(err);
    err = again();
    if (err)
        NFS_TRACE(NFS_TRACE_ERROR, " Second call to %s err num (%d)\n", name, err->code);
    return err;
}

uint32_t clamp32(uint64_t v)
{
    // Saturates instead of wrapping: 5368709120 becomes 4294967295, where a plain cast would give
    // 1073741824.
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Sizes a server leaves at 0 take the connection's, so that the data cache
// and the stat block size always have a divisor.
void fill_zero_sizes(nfs_conn *conn, nfs_fsinfo *info)
{
    // The preferred sizes come first because the maxima fall back on them: with both read sizes 0
    // and a connection read size of 65536, rtpref becomes 65536 and rtmax then copies it.
    if (info->rtpref == 0)
        info->rtpref = clamp32(conn->read_size);
    if (info->wtpref == 0)
        info->wtpref = clamp32(conn->write_size);
    if (info->rtmax == 0)
        info->rtmax = info->rtpref;
    if (info->wtmax == 0)
        info->wtmax = info->wtpref;
}

// The root's file-system information (the root's mutex held).
errinfo *root_fsinfo_v4(nfs_conn *conn, nfs_fh_node *root)
{
    auto ask = [&]() -> errinfo * {
        uint32_t status = 0;
        // The request fills a copy, which replaces the root's record only on success, so a failed
        // attempt leaves the earlier sizes in place.
        nfs_fsinfo info = root->fsinfo;
        errinfo *err = session(conn)
                           ? nfs_rpc_getattr_fsinfo_v4_minvers(root, &status, FSINFO_MASK, &info)
                           : nfs_rpc_getattr_fsinfo_v4(root, &status, FSINFO_MASK, &info);
        if (!err) {
            fill_zero_sizes(conn, &info);
            root->fsinfo = info;
        }
        return err;
    };
    return unconditional_retry(conn, ask(), true, "nfs_rpc_getattr_fsinfo_v4", ask);
}

// The server's root handle entered as "/" with its file-system information;
// locked. A failure is posted as a message and/or written as a debug line.
errinfo *fetch_root_v4(nfs_conn *conn, bool post, bool line, nfs_fh_node **out)
{
    *out = nullptr;
    nfs_fh4 *fh = nullptr;
    uint32_t status = 0;
    errinfo *err = session(conn) ? nfs_getroothandle_minvers(conn, &fh, &status)
                                 : nfs_getroothandle(conn, &fh, &status);
    if (err) {
        if (line)
            debugprintf_lkup[0]("Failed to obtain root file handle\n");
        if (post)
            msg_print(204712, err->code, 2, "Failed to obtain root file handle - %s\n",
                      ARGDESC_ERRSTR, text_of(err));
        return err;
    }
    nfs_fh_node *root = nullptr;
    // The node comes back locked, which is why the failure path below unlocks it and the success
    // path leaves that to the caller.
    if ((err = nfs_fh_add_v4(conn, nullptr, "/", fh, nullptr, &root)))
        return err;
    if ((err = root_fsinfo_v4(conn, root))) {
        qj_mutex_unlock(root->mutex);
        return err;
    }
    *out = root;
    return nullptr;
}

errinfo *not_below(const char *path, const nfs_fh_node *parent)
{
    return msg_create(96141, 13022, "Path '%s' does not belong to NFS directory '%s'.",
                      ARGDESC_FILE, path, ARGDESC_FILE, parent->path);
}

bool below(const char *path, const nfs_fh_node *parent)
{
    return parent->path && std::strncmp(path, parent->path, std::strlen(parent->path)) == 0;
}

// An invalid parent replaced by its path's node resolved again; a new node
// gets one use, given back through *sub.
template <class Resolve>
errinfo *renew_parent(nfs_conn *conn, nfs_fh_node **parent, nfs_fh_node **sub, Resolve resolve)
{
    nfs_fh_node *got = nullptr;
    // Resolves the parent's own path below the grandparent. The resolver renews an invalid
    // grandparent in the same way, so the recursion climbs until it meets a valid ancestor or the
    // root.
    errinfo *err = resolve(conn, (*parent)->parent, (*parent)->path, &got);
    if (err)
        return err;
    if (got != *parent) {
        // The use is taken while the new node is still locked, so that it stays in place after the
        // unlock while the caller sends requests with it. If the same node came back, no use is
        // added.
        nfs_fh_use(got);
        // Set when an earlier renewal in the same resolution already supplied a parent, which then
        // proved stale as well. Its use is given back with the new node unlocked, so that the two
        // node mutexes are not held together here.
        if (*sub) {
            qj_mutex_unlock(got->mutex);
            nfs_fh_unuse(*sub);
            qj_mutex_lock(got->mutex);
        }
        *sub = got;
        *parent = got;
    }
    qj_mutex_unlock(got->mutex);
    return nullptr;
}

const char *last_component(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

errinfo *lookup_v4(nfs_conn *conn, nfs_fh_node *dir, const char *name, uint32_t *status,
                   nfs_fh4 **fh, nfs_timed_attr4 *attrs)
{
    // The directory's mutex covers just the request; status, handle and attributes go to the
    // caller's own variables and are read after the unlock.
    qj_mutex_lock(dir->mutex);
    errinfo *err = session(conn) ? nfs_rpc_lookup_v4_minvers(dir, name, status, fh, attrs)
                                 : nfs_rpc_lookup_v4(dir, name, status, fh, attrs);
    qj_mutex_unlock(dir->mutex);
    return err;
}

errinfo *lookup_v3(nfs_fh_node *dir, const char *name, uint32_t *status, nfs_fh3 **fh,
                   nfs_timed_attr3 *attrs)
{
    qj_mutex_lock(dir->mutex);
    errinfo *err = nfs_rpc_lookup(dir, name, status, fh, attrs);
    qj_mutex_unlock(dir->mutex);
    return err;
}

// The path's prefix one walk step resolves: up to the first '/' at or after
// `from`; ENAMETOOLONG when it does not fit the step's buffer.
errinfo *step_path(const char *path, size_t n, size_t from, char out[NFS_WALK_PATH_MAX])
{
    // For "/a/b/c" with from at 3 the scan stops at index 4 and the step is "/a/b". The test below
    // uses >= because the terminating NUL needs a byte too.
    size_t end = from;
    while (end < n && path[end] != '/')
        ++end;
    if (end >= NFS_WALK_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    std::memcpy(out, path, end);
    out[end] = '\0';
    return nullptr;
}

// The length of the path without one trailing '/' ("/" keeps its own).
size_t effective_length(const char *path)
{
    // "/a/b/" counts as 4 characters, the same as "/a/b", so both forms match the same node; a
    // second trailing slash would stay.
    size_t n = std::strlen(path);
    if (n > 1 && path[n - 1] == '/')
        --n;
    return n;
}

// What differs between the walks of the two versions.
struct walk_v4 {
    // These members give the functions of one version common names and signatures, so that a
    // single walk template serves both trees.
    static nfs_fh_node *tree(nfs_conn *c) { return c->tree_v4; }
    static bool handle(nfs_fh_node *n) { return n->fh4 != nullptr; }
    static bool expired(nfs_fh_node *n) { return nfs_fh_expired_v4(n); }
    static errinfo *refresh(nfs_fh_node *n) { return nfs_refresh_attr_v4(n); }
    static errinfo *resolve(nfs_conn *c, nfs_fh_node *p, const char *path, nfs_fh_node **out)
    {
        return nfs_fh_resolve_v4(c, p, path, out);
    }
    static constexpr bool v4 = true;
};

struct walk_v3 {
    static nfs_fh_node *tree(nfs_conn *c) { return c->tree_v3; }
    // An NFSv3 node can be a dummy without a handle; the walk then skips the attribute refresh for
    // its children, as there is nothing to send a GETATTR with.
    static bool handle(nfs_fh_node *n) { return n->fh3 != nullptr; }
    static bool expired(nfs_fh_node *n) { return nfs_fh_expired(n); }
    static errinfo *refresh(nfs_fh_node *n) { return nfs_refresh_attr(n); }
    static errinfo *resolve(nfs_conn *c, nfs_fh_node *p, const char *path, nfs_fh_node **out)
    {
        return nfs_fh_resolve(c, p, path, out);
    }
    static constexpr bool v4 = false;
};

// The walk (record mutex held): the node of the path, not locked.
template <class W>
errinfo *walk(nfs_conn *conn, const char *path, nfs_fh_node **target)
{
    *target = nullptr;
    // Each pass scans the cached tree, sideways through next and down through child, for the
    // deepest valid node on the way to the path. If that is not the target, one node is resolved
    // and the scan resumes from it. With only "/" cached, "/a/b" takes two steps: "/a", then
    // "/a/b".
    const size_t n = effective_length(path);
    nfs_fh_node *start = W::tree(conn);
    for (;;) {
        nfs_fh_node *deepest = nullptr;
        nfs_fh_node *invalid = nullptr;
        bool restart = false;
        for (nfs_fh_node *node = start; node;) {
            nfs_fh_node *next = node->next;
            const size_t m = node->path ? std::strlen(node->path) : 0;
            // The NFSv4 root already ends in the separator, so the boundary test on path[m] would
            // reject it: for "/a", path[1] is 'a' and not '/'.
            const bool root = W::v4 && m == 1 && node->path[0] == '/';
            // A match must end at a component boundary: "/exp" leads to "/exp/x" but not to
            // "/export". Comparing m with n first keeps path[m] inside the string.
            const bool prefix = node->path && m <= n && std::strncmp(node->path, path, m) == 0 &&
                                (root || m == n || path[m] == '/');
            if (!prefix) {
                node = next;
                continue;
            }
            // A child is trusted only while its parent's attributes are fresh. The refresh can
            // invalidate the parent, the child or both, so both flags are read again afterwards.
            if (node->valid && node->parent) {
                nfs_fh_node *parent = node->parent;
                qj_mutex_lock(parent->mutex);
                if (W::handle(parent) && W::expired(parent)) {
                    errinfo *err = W::refresh(parent);
                    qj_mutex_unlock(parent->mutex);
                    if (err)
                        return err;
                    if (!parent->valid) {
                        // With the parent itself invalid, what this pass has found cannot be built
                        // on; a scan from the top meets the parent as the invalid node and
                        // resolves it first.
                        restart = true;
                        break;
                    }
                    if (!node->valid) {
                        // The parent survived the refresh but this child did not, so only the
                        // child is resolved again, below the same parent.
                        invalid = node;
                        break;
                    }
                } else {
                    qj_mutex_unlock(parent->mutex);
                }
            }
            if (node->valid) {
                if (m == n) {
                    *target = node;
                    return nullptr;
                }
                // From here only the children are scanned; the siblings of a matching valid node
                // are left out.
                deepest = node;
                node = node->child;
                continue;
            }
            // The first invalid match is remembered, but the scan goes on, since a later sibling
            // may still match and be valid.
            if (!invalid)
                invalid = node;
            node = next;
        }
        if (restart) {
            start = W::tree(conn);
            continue;
        }
        nfs_fh_node *got = nullptr;
        errinfo *err = nullptr;
        // An invalid node takes precedence over extending the path, because its own path is
        // already known and leads toward the target. Only if nothing matched is a root fetched or
        // an export mounted.
        if (invalid) {
            err = W::resolve(conn, invalid->parent, invalid->path, &got);
        } else if (deepest) {
            char step[NFS_WALK_PATH_MAX];
            const size_t dm = std::strlen(deepest->path);
            // The next component starts after the separator: at 5 below "/a/b", whose length is 4,
            // but at 1 below the NFSv4 root, whose path is the separator itself.
            const size_t from = W::v4 && dm == 1 ? 1 : dm + 1;
            err = step_path(path, n, from, step);
            if (!err)
                err = W::resolve(conn, deepest, step, &got);
        } else if (W::v4) {
            err = fetch_root_v4(conn, false, true, &got);
        } else {
            err = nfs_mount_export(conn, path, false, &got);
        }
        if (err)
            return err;
        // Each of the four sources returns its node locked. The lock is dropped here because the
        // next scan takes the node mutexes itself, one parent at a time.
        qj_mutex_unlock(got->mutex);
        start = got;
    }
}

// The resolution's end: one use on the node and its last use now.
errinfo *finish(nfs_fh_node *node, nfs_fh_node **out)
{
    // The walk ends with either a node or an error, so this only guards against an absent node.
    if (!node)
        return sys_error(ENOENT);
    // The callers still hold the record mutex, which keeps the order record mutex first, then node
    // mutex. The use counted here belongs to the caller, who has to give it back.
    qj_mutex_lock(node->mutex);
    nfs_fh_use(node);
    node->last_use = qj_time(nullptr);
    qj_mutex_unlock(node->mutex);
    *out = node;
    return nullptr;
}

errinfo *check_args(nfs_conn *conn, const char *path, nfs_fh_node **out)
{
    // Cleared before the other checks, so a refused call also leaves no old node behind in the
    // caller's pointer.
    if (out)
        *out = nullptr;
    if (!conn || !path || !out)
        return sys_error(EINVAL);
    if (std::strlen(path) >= NFS_FH_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    return nullptr;
}

errinfo *wrap_mount(nfs_conn *conn, const char *path, errinfo *inner)
{
    // Takes over the inner error: its code and text go into the new message before it is freed, so
    // the caller must not touch it afterwards.
    errinfo *err = msg_create(97780, inner->code, "Unable to mount NFS path '%s:%s': %s",
                              ARGDESC_HOST, host_of(conn), ARGDESC_FILE, path, ARGDESC_ERRINFO,
                              inner);
    msg_free(inner);
    NFS_TRACE(NFS_TRACE_CACHE, "Encountered error while trying to mount:%s\n", text_of(err));
    return err;
}

void to_fsinfo(const nfs_fsinfo_rec &rec, nfs_fsinfo *info)
{
    info->rtmax = rec.rtmax;
    info->rtpref = rec.rtpref;
    info->rtmult = rec.rtmult;
    info->wtmax = rec.wtmax;
    info->wtpref = rec.wtpref;
    info->wtmult = rec.wtmult;
    info->dtpref = rec.dtpref;
    info->maxfilesize = rec.maxfilesize;
    info->time_delta_sec = static_cast<int64_t>(rec.time_delta_seconds);
    info->time_delta_nsec = rec.time_delta_nseconds;
    info->properties = rec.properties;
}

}  // namespace

errinfo *nfs_getfhv4(nfs_conn *conn, const char *path, nfs_fh_node **out, uint32_t *root_fetched)
{
    if (errinfo *err = check_args(conn, path, out))
        return err;
    // Held across the root fetch, the walk and the final use count, so another resolution under
    // the same mutex cannot change the tree between finding the node and counting its use.
    qj_guard g(conn->record_mutex);
    if (!conn->tree_v4) {
        nfs_fh_node *root = nullptr;
        if (errinfo *err = fetch_root_v4(conn, true, false, &root))
            return err;
        // Written only when the root was fetched here, even if the walk fails later; a caller that
        // reads it has to set it to 0 beforehand.
        if (root_fetched)
            *root_fetched = 1;
        qj_mutex_unlock(root->mutex);
    }
    nfs_fh_node *target = nullptr;
    if (errinfo *err = walk<walk_v4>(conn, path, &target))
        return err;
    return finish(target, out);
}

errinfo *nfs_getfh(nfs_conn *conn, const char *path, nfs_fh_node **out)
{
    if (errinfo *err = check_args(conn, path, out))
        return err;
    qj_guard g(conn->record_mutex);
    const char *found = nullptr;
    // The export is looked up before the walk so that the longest matching one gets mounted. With
    // "/exp" and "/exp/sub" exported, "/exp/sub/f" needs the second, while a walk alone could go
    // on below a cached "/exp".
    if (errinfo *err = nfs_export_find(conn, path, nullptr, &found))
        return err;
    if (found) {
        // The list may be renewed while mounting: a copy of the name.
        const std::string export_name = found;
        nfs_fh_node *known = nfs_fh_find(conn, export_name.c_str(), nullptr);
        // A known node without a handle is a dummy and is mounted as well. One with a handle but
        // no longer valid is left to the walk, which resolves it again.
        if (!known || !known->fh3) {
            nfs_fh_node *root = nullptr;
            if (errinfo *err = nfs_mount_export(conn, export_name.c_str(), false, &root))
                return err;
            qj_mutex_unlock(root->mutex);
        }
    }
    nfs_fh_node *target = nullptr;
    if (errinfo *err = walk<walk_v3>(conn, path, &target))
        return err;
    return finish(target, out);
}

// Only the last component of the path is sent to the server, so the path must be exactly one
// component longer than the parent's. The new node comes back locked and without a use for the
// caller; the public lookup adds that in finish.
errinfo *nfs_fh_resolve_v4(nfs_conn *conn, nfs_fh_node *parent, const char *path, nfs_fh_node **out)
{
    if (errinfo *err = check_args(conn, path, out))
        return err;
    // A node without a parent is the root, so the path is not consulted and the root handle is
    // fetched anew.
    if (!parent)
        return fetch_root_v4(conn, true, true, out);
    if (!below(path, parent))
        return not_below(path, parent);
    nfs_fh_node *sub = nullptr;
    errinfo *err = nullptr;
    if (!parent->valid)
        err = renew_parent(conn, &parent, &sub, nfs_fh_resolve_v4);
    const char *name = last_component(path);
    nfs_fh4 *fh = nullptr;
    nfs_timed_attr4 attrs{};
    uint32_t status = 0;
    if (!err) {
        err = lookup_v4(conn, parent, name, &status, &fh, &attrs);
        // The reply status is tested because the error itself does not tell a stale handle from a
        // missing name. Authentication and permission errors are kept out and reach the port retry
        // below.
        if (err && !port_error(err) && (status == NFS_STALE || status == NFS_BADHANDLE)) {
            msg_free(err);
            qj_mutex_lock(parent->mutex);
            // The flag must be cleared before the renewal, so that other users of the cached
            // parent do not go on trusting its handle. The lookup is then repeated once; a second
            // stale reply is returned as an error.
            parent->valid = 0;
            qj_mutex_unlock(parent->mutex);
            err = renew_parent(conn, &parent, &sub, nfs_fh_resolve_v4);
            // The renewal can succeed and still leave a node marked invalid; the stale error is
            // then reported without sending another lookup.
            if (!err && parent->valid)
                err = lookup_v4(conn, parent, name, &status, &fh, &attrs);
            else if (!err)
                err = nfs_errinfo4(NFS_STALE);
        }
        // The callable captures by reference, so a repeat uses the renewed parent and overwrites
        // the same status, handle and attributes. After a success this call does nothing.
        err = conditional_retry(conn, err, "nfs_rpc_lookup_v4", [&] {
            return lookup_v4(conn, parent, name, &status, &fh, &attrs);
        });
    }
    if (!err)
        err = nfs_fh_add_v4(conn, parent, path, fh, &attrs, out);
    // The renewed parent's use must last until the child has been added below it, hence the
    // release only here, on success and failure alike.
    if (sub)
        nfs_fh_unuse(sub);
    return err;
}

errinfo *nfs_fh_resolve(nfs_conn *conn, nfs_fh_node *parent, const char *path, nfs_fh_node **out)
{
    if (errinfo *err = check_args(conn, path, out))
        return err;
    // No LOOKUP below a dummy: the export is mounted again.
    if (!parent || !parent->fh3)
        return nfs_mount_export(conn, path, true, out);
    if (!below(path, parent))
        return not_below(path, parent);
    nfs_fh_node *sub = nullptr;
    errinfo *err = nullptr;
    if (!parent->valid)
        err = renew_parent(conn, &parent, &sub, nfs_fh_resolve);
    const char *name = last_component(path);
    nfs_fh3 *fh = nullptr;
    nfs_timed_attr3 attrs{};
    uint32_t status = 0;
    if (!err) {
        err = lookup_v3(parent, name, &status, &fh, &attrs);
        // NFSv3 also renews the parent on status 71, and unlike the NFSv4 form it has no
        // reserved-port retry after the lookup.
        if (err && (status == NFS_STALE || status == NFS3_REMOTE || status == NFS_BADHANDLE)) {
            msg_free(err);
            qj_mutex_lock(parent->mutex);
            parent->valid = 0;
            qj_mutex_unlock(parent->mutex);
            err = renew_parent(conn, &parent, &sub, nfs_fh_resolve);
            // The renewal may also yield a dummy, which has no handle to look the name up with.
            if (!err && parent->valid && parent->fh3)
                err = lookup_v3(parent, name, &status, &fh, &attrs);
            else if (!err)
                err = nfs_errinfo(NFS_STALE);
        }
    }
    if (!err)
        err = nfs_fh_add(conn, parent, path, fh, &attrs, out);
    if (sub)
        nfs_fh_unuse(sub);
    return err;
}

errinfo *nfs_refresh_attr_v4(nfs_fh_node *node)
{
    if (!node || !node->conn)
        return sys_error(EINVAL);
    nfs_conn *conn = node->conn;
    uint32_t status = 0;
    auto ask = [&] {
        return session(conn) ? nfs_rpc_getattr_v4_minvers(node, &status)
                             : nfs_rpc_getattr_v4(node, &status);
    };
    errinfo *err = conditional_retry(conn, ask(), "nfs_rpc_getattr_v4", ask);
    // Only status 70 leads to a new resolution; after other failures the node keeps its valid flag
    // and the caller gets the error.
    if (!err || status != NFS_STALE)
        return err;
    msg_free(err);
    node->valid = 0;
    nfs_fh_node *got = nullptr;
    // Looks the path up again below the parent. Only the effect on the cache is wanted, so the
    // node that comes back is merely unlocked.
    err = nfs_fh_resolve_v4(conn, node->parent, node->path, &got);
    if (got)
        qj_mutex_unlock(got->mutex);
    // The lookup may have found the parent stale too. The node then must not count as valid, and
    // the walk, which checks both flags, starts over from the top.
    if (node->parent && !node->parent->valid)
        node->valid = 0;
    return err;
}

errinfo *nfs_refresh_attr(nfs_fh_node *node)
{
    if (!node || !node->conn)
        return sys_error(EINVAL);
    nfs_conn *conn = node->conn;
    uint32_t status = 0;
    // Works like the NFSv4 refresh but without a port retry. For an export root, which has no
    // parent, the resolution below means an unmount followed by a new mount.
    errinfo *err = nfs_rpc_getattr(node, &status);
    if (!err || status != NFS_STALE)
        return err;
    msg_free(err);
    node->valid = 0;
    nfs_fh_node *got = nullptr;
    err = nfs_fh_resolve(conn, node->parent, node->path, &got);
    if (got)
        qj_mutex_unlock(got->mutex);
    if (node->parent && !node->parent->valid)
        node->valid = 0;
    return err;
}

errinfo *nfs_mount_export(nfs_conn *conn, const char *path, bool unmount_first, nfs_fh_node **out)
{
    if (errinfo *err = check_args(conn, path, out))
        return err;
    CLIENT *mnt = nullptr;
    errinfo *err = mnt_clnt_create(host_of(conn), &mnt);
    if (err)
        return wrap_mount(conn, path, err);
    if (unmount_first && (err = mnt_rpc_umnt(mnt, path)))
        NFS_TRACE(NFS_TRACE_CACHE, "NFS unmount of '%s:%s' failed: %s\n", host_of(conn), path,
                  text_of(err));
    const char *export_name = nullptr;
    if (!err)
        err = nfs_export_find(conn, path, mnt, &export_name);
    // Stays absent unless the mount produced a node; the unmount, the FSINFO request and the final
    // ENOENT all depend on it.
    nfs_fh_node *root = nullptr;
    if (!err && export_name) {
        nfs_fh3 *fh = nullptr;
        int32_t *flavours = nullptr;
        uint32_t count = 0;
        err = mnt_rpc_mnt(mnt, export_name, &fh, &flavours, &count);
        if (!err) {
            // The export is accepted only if the server lists flavour 1 among those it offers; an
            // empty list counts as a refusal.
            bool sys = false;
            for (uint32_t i = 0; i < count; ++i)
                sys = sys || static_cast<uint32_t>(flavours[i]) == AUTH_SYS_FLAVOUR;
            if (sys) {
                err = nfs_fh_add(conn, nullptr, export_name, fh, nullptr, &root);
            } else {
                err = msg_create(96142, 15013,
                                 "AUTH_SYS is not supported for export '%s' on NFS server '%s'.",
                                 ARGDESC_FILE, export_name, ARGDESC_HOST, host_of(conn));
                xdr_nfs_fh3(&__xdr, fh);
                std::free(fh);
            }
            // No node came of the mount, so it is taken back on the server. The outcome of that
            // unmount is dropped, which keeps the original reason in err.
            if (!root)
                msg_free(mnt_rpc_umnt(mnt, export_name));
        }
        std::free(flavours);
    }
    if (root) {
        auto ask = [&]() -> errinfo * {
            nfs_fsinfo_rec rec{};
            uint32_t status = 0;
            errinfo *e = nfs_rpc_fsinfo(root, &rec, &status);
            if (!e)
                to_fsinfo(rec, &root->fsinfo);
            return e;
        };
        // FSINFO is the first request that uses the mounted handle; any failure earns one repeat,
        // over a new client if the port was not to blame.
        err = unconditional_retry(conn, ask(), false, "nfs_rpc_fsinfo", ask);
        if (err) {
            // A root is never unlinked: it stays invalid, mounted again next time.
            nfs_fh_use(root);
            nfs_fh_remove(root, true);
            root = nullptr;
        } else {
            nfs_fsinfo &info = root->fsinfo;
            // The server's limits can only lower the connection's sizes: 1048576 with an rtmax of
            // 65536 becomes 65536, and a later export allowing 131072 leaves it there.
            if (info.rtmax && info.rtmax < conn->read_size)
                conn->read_size = info.rtmax;
            if (info.wtmax && info.wtmax < conn->write_size)
                conn->write_size = info.wtmax;
            // Comes after the lowering, so that a preferred size of 0 takes the reduced connection
            // size and not one above the server's maximum.
            fill_zero_sizes(conn, &info);
        }
    }
    CLNT_CONTROL(mnt, CLSET_FD_CLOSE, nullptr);
    clnt_destroy_with_auth(&mnt);
    // No error and no root means that no export covers the path; it becomes ENOENT, wrapped like
    // the other mount failures.
    if (!err && !root)
        err = sys_error(ENOENT);
    if (err)
        return wrap_mount(conn, path, err);
    *out = root;
    return nullptr;
}

// The name given back points into the connection's export list and lasts only until the list is
// renewed. A path below no export is a success with an absent name, so callers must test both.
errinfo *nfs_export_find(nfs_conn *conn, const char *path, CLIENT *mnt, const char **name)
{
    if (name)
        *name = nullptr;
    if (!conn || !path || !name)
        return sys_error(EINVAL);
    const size_t len = std::strlen(path);
    if (len >= NFS_FH_PATH_MAX)
        return sys_error(ENAMETOOLONG);
    const int64_t now = qj_time(nullptr);
    // An empty list is stored as a null pointer, so a server without exports is asked again on
    // each call whatever the age.
    if (!conn->exports || now >= conn->exports_time + NFS_EXPORTS_MAX_AGE) {
        // A mount client passed in is borrowed and stays open; one created here is closed before
        // the result is examined.
        CLIENT *client = mnt;
        errinfo *err = client ? nullptr : mnt_clnt_create(host_of(conn), &client);
        nfs_export_node *list = nullptr;
        if (!err)
            err = mnt_rpc_export(client, &list);
        if (client && client != mnt) {
            CLNT_CONTROL(client, CLSET_FD_CLOSE, nullptr);
            clnt_destroy_with_auth(&client);
        }
        // On failure the old list and its time stay as they were, so the next call asks the server
        // again, but this call does not fall back on the old entries.
        if (err) {
            nfs_export_list_free(list);
            errinfo *wrapped = msg_create(101140, err->code,
                                          "Unable to retrieve exports from NFS server '%s': %s",
                                          ARGDESC_HOST, host_of(conn), ARGDESC_ERRINFO, err);
            msg_free(err);
            return wrapped;
        }
        // The old list is freed only once the new one has arrived; names handed out from it
        // earlier are invalid from here on.
        nfs_export_list_free(conn->exports);
        conn->exports = list;
        conn->exports_time = now;
    }
    if (!conn->exports)
        return msg_create(101141, 13002, "NFS server '%s' advertises no exports.", ARGDESC_HOST,
                          host_of(conn));
    char copy[NFS_FH_PATH_MAX];
    // The copy, with its NUL, is shortened in place while the caller's path stays intact.
    std::memcpy(copy, path, len + 1);
    // Tries the whole path first and then cuts one component at a time, so the longest export
    // wins: "/exp/a/b", then "/exp/a", then "/exp". A trailing slash costs just one extra round.
    for (;;) {
        for (nfs_export_node *e = conn->exports; e; e = e->next) {
            if (e->name && std::strcmp(e->name, copy) == 0) {
                *name = e->name;
                return nullptr;
            }
        }
        char *slash = std::strrchr(copy, '/');
        if (!slash || slash == copy)
            return nullptr;
        *slash = '\0';
    }
}
