// The per-connection trees of cached file handles (one for NFSv3, one for
// NFSv4, one node per resolved server path), their operations, and the two
// small helpers connecting uses: AUTH_SYS credentials from user and group
// strings, and the host prefix of a path.
//
// Lists change only under the connection's record mutex; a node's mutex
// guards its fields and its child list (see nfs_state.h for the lock order).
#pragma once

#include <cstdint>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_attr4.h"
#include "libqxnfs/nfs_state.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/nfs_v4ops.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/clnt.h"

struct nfs_cache_buf;  // one buffer of a file's data cache

// Longest path a tree takes, with its NUL: longer ones are refused, never cut.
constexpr size_t NFS_FH_PATH_MAX = 12288;

struct nfs_fh_node {
    nfs_fh_node *next;
    nfs_fh_node *prev;
    nfs_fh_node *child;     // newest first
    nfs_fh_node *parent;    // absent for a node added without parent
    nfs_fh_node *root;      // itself when added without parent, else the parent's
    qj_mutex *mutex;        // "NFS file handle": the fields below and the child list
    qj_mutex *cache_mutex;  // "NFS file data cache": the buffer list
    nfs_conn *conn;
    char *path;      // absolute, without host; the NFSv4 root is "/"
    nfs_fh3 *fh3;    // absent on NFSv4 nodes and dummies
    nfs_fh4 *fh4;    // absent on NFSv3 nodes and dummies
    uint32_t valid;  // 0: must be looked up again
    int32_t open_count;
    int32_t use_count;
    int64_t last_use;
    nfs_timed_attr3 attr3;
    nfs_timed_attr4 attr4;
    nfs_fsinfo fsinfo;  // root nodes only
    int32_t io_count;
    int32_t buffer_count;
    int32_t dirty_count;
    nfs_cache_buf *buffers;
    uint32_t cache_stale;  // a change seen while buffers were busy: the next lookup drops them
};

// Fills the connection's user name, group name, uid and gid. An unresolvable
// user is message 96140; an unresolvable group leaves gid 0xFFFFFFFF.
errinfo *nfs_parse_cred(nfs_conn *conn, const char *user, const char *group);

// The path without a "host:" prefix (a pointer into the same string).
const char *nfs_skip_host(const char *path);

// Adds (or finds again) the node of `path` under `parent` (absent: the
// dummies above it are made, and the node is its own root). The handle is
// always taken over: kept by the node or freed. The node comes back locked.
// Caller holds the record mutex. A path of NFS_FH_PATH_MAX bytes or more is
// ENAMETOOLONG.
errinfo *nfs_fh_add(nfs_conn *conn, nfs_fh_node *parent, const char *path, nfs_fh3 *fh,
                    const nfs_timed_attr3 *attrs, nfs_fh_node **out);
errinfo *nfs_fh_add_v4(nfs_conn *conn, nfs_fh_node *parent, const char *path, nfs_fh4 *fh,
                       const nfs_timed_attr4 *attrs, nfs_fh_node **out);

// One scan of a sibling list; the chosen node comes back locked, every other
// node it locked is released. Nothing chosen: ENOENT. When *out is set and
// the result is an error too, the caller unlocks *out.
errinfo *nfs_fh_match(nfs_fh_node *first, const char *path, nfs_fh3 **fh,
                      const nfs_timed_attr3 *attrs, nfs_fh_node **out);
errinfo *nfs_fh_match_v4(nfs_fh_node *first, const char *path, nfs_fh4 **fh,
                         const nfs_timed_attr4 *attrs, nfs_fh_node **out);

// The node of exactly `path` (one trailing '/' ignored), from `start` or the
// tree's head; no server call, no locking.
nfs_fh_node *nfs_fh_find(nfs_conn *conn, const char *path, nfs_fh_node *start);
nfs_fh_node *nfs_fh_find_v4(nfs_conn *conn, const char *path, nfs_fh_node *start);

void nfs_fh_use(nfs_fh_node *node);    // caller holds the node mutex
void nfs_fh_unuse(nfs_fh_node *node);  // locks the node itself
// Gives back one use; an unused, unopened, childless non-root node leaves
// the tree, and unused ancestors after it. Caller holds the record mutex and
// the node mutex, which is released.
void nfs_fh_remove(nfs_fh_node *node, bool invalidate);
// Frees the node whatever its counts; an NFSv3 export root is unmounted
// (through `mnt`, or a client made for it).
void nfs_fh_destroy(nfs_fh_node *node, CLIENT *mnt);

// Whether the node's attributes are stale (30 s, 60 s for a directory).
bool nfs_fh_expired(nfs_fh_node *node);
bool nfs_fh_expired_v4(nfs_fh_node *node);

// Stores a reply's attributes on the node with the time now (what the data
// cache's consistency check does for the attributes, when it is not hooked).
void nfs_fh_set_attr3(nfs_fh_node *node, const fattr3 *attrs);
void nfs_fh_set_attr4(nfs_fh_node *node, const nfs_attr4 *attrs);

// Destroys both trees of the connection, children first (the record mutex
// held by the caller). nfs_fh_trees_release does so only while no file of
// the connection is open, and says whether it did: a tree with open files
// stays until the last of them is closed.
void nfs_fh_trees_destroy(nfs_conn *conn);
bool nfs_fh_trees_release(nfs_conn *conn);
