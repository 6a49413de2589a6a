// Server paths to handle-tree nodes: the walk over a connection's tree that
// asks the server only for what is missing or stale, the attribute refresh
// that re-resolves a stale handle, and, on NFSv3, the export list and the
// mounting of the export that holds a path.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_state.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/clnt.h"

// Longest path prefix one step of the walk resolves, with its NUL.
constexpr size_t NFS_WALK_PATH_MAX = 4096;
// Seconds an export list is used before it is fetched again.
constexpr int64_t NFS_EXPORTS_MAX_AGE = 300;

// Resolve `path` on the connection's tree: the node, with one use taken and
// not locked. The record mutex is held throughout. *root_fetched (when
// given) is set to 1 when the server's root handle was fetched.
errinfo *nfs_getfhv4(nfs_conn *conn, const char *path, nfs_fh_node **out, uint32_t *root_fetched);
errinfo *nfs_getfh(nfs_conn *conn, const char *path, nfs_fh_node **out);

// One LOOKUP of the last component of `path` under `parent` (a stale parent
// is re-resolved once); without a parent (or under an NFSv3 dummy) the root
// is fetched again or the export mounted again. The node comes back locked.
// Caller holds the record mutex.
errinfo *nfs_fh_resolve_v4(nfs_conn *conn, nfs_fh_node *parent, const char *path,
                           nfs_fh_node **out);
errinfo *nfs_fh_resolve(nfs_conn *conn, nfs_fh_node *parent, const char *path, nfs_fh_node **out);

// GETATTR of the node; a stale handle puts its path in the tree again.
errinfo *nfs_refresh_attr_v4(nfs_fh_node *node);
errinfo *nfs_refresh_attr(nfs_fh_node *node);

// Mounts the export holding `path` (UMNT first when asked): its root, locked.
errinfo *nfs_mount_export(nfs_conn *conn, const char *path, bool unmount_first, nfs_fh_node **out);
// The connection's export that holds `path` (a name of the connection's
// export list, or absent when none does); the list is fetched when missing
// or NFS_EXPORTS_MAX_AGE old.
errinfo *nfs_export_find(nfs_conn *conn, const char *path, CLIENT *mnt, const char **name);
