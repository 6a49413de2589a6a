// The NFSv4 requests of the file calls, one COMPOUND each: the 4.0 form
// (minor version 0, registration by SETCLIENTID) and the session form
// (_minvers: SEQUENCE first on slot 0, the record's minor version). Every
// modifying request brackets its operation with GETATTRs and every reading
// one ends with one, so the reply feeds the data cache's consistency check.
// A request makes at most two attempts, repairing the registration or the
// session in between on the statuses nfs_v4_recover names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_attr4.h"
#include "libqxnfs/nfs_state.h"
#include "messages/msgrec.h"

// Attributes with the time (seconds) they were taken.
struct nfs_timed_attr4 {
    int64_t time;
    nfs_attr4 attrs;
};

// The attributes to set; a dispatcher fills only what its call sets.
struct nfs_sattr4 {
    uint32_t mode;  // NFSv4 mode bits (the mode request sends 0 too)
    int32_t uid;    // negative = not set
    int32_t gid;    // negative = not set
    uint64_t size;
};

// The requests take what they need from the handle tree's node: its handle,
// path, attributes and connection (Nfs_state_ops.node_conn when set), its
// tree root's file-system information for READDIR sizes; the reply's
// attributes go through nfs_cache_consistency_v4. A node without a
// connection, a connection without an NFSv4 identity record and a node
// without a handle are refused with EINVAL before anything is sent (a
// request that sent nothing never reports success).

// Longest name of one component without its NUL, and longest path of a
// node and a name with their '/' and NUL: longer ones fail with
// ENAMETOOLONG before anything is sent, never cut. An empty name and one
// holding a '/' (more than one component) are EINVAL.
constexpr size_t NFS_V4_NAME_MAX = 255;
constexpr size_t NFS_V4_PATH_MAX = 12288;
errinfo *nfs_v4_check_name(const char *name, size_t len);
errinfo *nfs_v4_check_path(nfs_fh_node *dir, const char *name);

// Each returns absent on success or an error the caller owns; *status is
// the reply's NFS status (0 on success or a failure below NFS). Handles and
// listings handed out are copies the caller frees with their XDR routine on
// __xdr (and free() for the handle). Failed requests leave the caller's
// out-arguments (other than the status) and the node's attributes as they
// were.
#define NFS_V4_BUILDER(ret, name, ...) \
    ret name(__VA_ARGS__);             \
    ret name##_minvers(__VA_ARGS__)

NFS_V4_BUILDER(errinfo *, nfs_rpc_getattr_v4, nfs_fh_node *node, uint32_t *status);
NFS_V4_BUILDER(errinfo *, nfs_rpc_getattr_fsstat_v4, nfs_fh_node *node, uint32_t *status,
               const uint32_t mask[2], nfs_fsstat *out);
NFS_V4_BUILDER(errinfo *, nfs_rpc_getattr_fsinfo_v4, nfs_fh_node *node, uint32_t *status,
               const uint32_t mask[2], nfs_fsinfo *out);
// EACCES when an asked right is not granted (more rights are fine).
NFS_V4_BUILDER(errinfo *, nfs_rpc_access_v4, nfs_fh_node *node, uint32_t access, uint32_t *status);
NFS_V4_BUILDER(errinfo *, nfs_rpc_ftruncate_v4, nfs_fh_node *node, const nfs_sattr4 *attrs,
               uint32_t *status, const nfs_stateid *open_state);
NFS_V4_BUILDER(errinfo *, nfs_rpc_chown_v4, nfs_fh_node *node, const nfs_sattr4 *attrs,
               uint32_t *status);
NFS_V4_BUILDER(errinfo *, nfs_rpc_chmod_v4, nfs_fh_node *node, const nfs_sattr4 *attrs,
               uint32_t *status);
NFS_V4_BUILDER(errinfo *, nfs_rpc_mkdir_v4, nfs_fh_node *dir, const char *name,
               const uint32_t *mode, uint32_t *status, nfs_fh4 **handle, nfs_timed_attr4 *attrs);
NFS_V4_BUILDER(errinfo *, nfs_rpc_lookup_v4, nfs_fh_node *dir, const char *name, uint32_t *status,
               nfs_fh4 **handle, nfs_timed_attr4 *attrs);
// *data: the bytes read (the caller frees them); *count their number.
NFS_V4_BUILDER(errinfo *, nfs_rpc_read_v4, nfs_fh_node *node, uint64_t offset, uint32_t *count,
               char **data, uint32_t *eof, uint32_t *status, const nfs_stateid *open_state);
// *stable in: FILE_SYNC asked (then cleared); out: 1 when the server put the
// data on stable storage. A reply taking more than was sent is EIO.
NFS_V4_BUILDER(errinfo *, nfs_rpc_write_v4, nfs_fh_node *node, uint64_t offset, uint32_t *count,
               const char *data, uint32_t *stable, char verifier[NFS4_VERIFIER_SIZE],
               uint32_t *status, const nfs_stateid *open_state);
NFS_V4_BUILDER(errinfo *, nfs_rpc_remove_v4, nfs_fh_node *dir, const char *name, uint32_t *status);
// Directories of two connections: EXDEV, nothing sent.
NFS_V4_BUILDER(errinfo *, nfs_rpc_rename_v4, nfs_fh_node *from_dir, const char *from_name,
               nfs_fh_node *to_dir, const char *to_name, uint32_t *status);
NFS_V4_BUILDER(errinfo *, nfs_rpc_readdir_v4, nfs_fh_node *dir, uint64_t cookie,
               char cookieverf[NFS4_VERIFIER_SIZE], dirlist4 *listing, uint32_t *status);
NFS_V4_BUILDER(errinfo *, nfs_rpc_commit_v4, nfs_fh_node *node, uint64_t offset, uint32_t count,
               char verifier[NFS4_VERIFIER_SIZE], uint32_t *status);

// What the open-state requests share with the ones above.
namespace nfs_v4 {

// The parts of a node one request uses.
struct target {
    nfs_fh_node *node;
    nfs_conn *conn;
    nfs_fh4 *fh;
    const char *path;
};

// The node's connection, handle and path; EINVAL when one is missing.
errinfo *resolve(nfs_fh_node *node, target *t);

// Up to 24 operations of one attempt, SEQUENCE first in the session form.
struct ops {
    nfs_argop4 op[24];
    uint32_t count;
    nfs_argop4 &add(nfs_opnum4 number);
};

// One request: its entry done by the caller; `fill` adds the member's
// operations (after SEQUENCE), `take` reads a successful reply (offset: the
// index of the member's first operation) under the RPC mutex, `after` runs
// outside it after success and `release` after every attempt. early_lock
// takes the RPC mutex before `fill` in the 4.0 form too.
struct member {
    const char *name;  // "GETATTR"
    bool session;
    bool early_lock;
    virtual void fill(ops &o) = 0;
    virtual errinfo *take(COMPOUND4res &res, uint32_t offset) = 0;
    virtual void after() {}
    virtual void release() {}
    virtual ~member() = default;
};
errinfo *cycle(const target &t, member &m, uint32_t *status);

// A request between two GETATTRs of its node: both records and, when both
// decoded, the data cache's consistency check after the reply.
struct bracketed_member : member {
    const target *t = nullptr;
    nfs_attr4 before{};
    nfs_attr4 after_attrs{};
    bool before_ok = false;
    bool after_ok = false;
    // The GETATTR results at `first` and `last`, in that order.
    errinfo *take_bracket(const COMPOUND4res &res, uint32_t first, uint32_t last);
    void after() override;
};

// A component argument pointing at the caller's name (not owned).
component4 component(const char *name);
// The standard GETATTR request.
void getattr_op(ops &o);
// The GETATTR result at `at` decoded into *out only when it decoded in
// full (*decoded); EIO when the reply lacks it.
errinfo *getattr_at(const COMPOUND4res &res, uint32_t at, nfs_attr4 *out, bool *decoded);
void putfh_op(ops &o, nfs_fh4 *fh);
// A copy of a GETFH result.
errinfo *copy_fh(const COMPOUND4res &res, uint32_t at, nfs_fh4 **out);
// A timed record: the time now, the attributes only when they decoded.
void set_timed(nfs_timed_attr4 *out, const nfs_attr4 &attrs, bool decoded);
// The request's entry line: "V4 <name>[ MINVERS] for '<host>:<path>[/<name>]'".
void trace_entry(const target &t, const member &m, const char *name = nullptr);
void check(nfs_fh_node *node, const nfs_attr4 *after, const nfs_attr4 *before);
errinfo *sys_error(int number);

}  // namespace nfs_v4
