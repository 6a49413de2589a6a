// The path calls of the file interface: stat, file-system statistics,
// access, attribute changes, directory creation, removal and renaming of an
// object named by a connection descriptor and a path, with their dispatchers
// per protocol version and what they keep of the handle cache in step.
//
// Paths are absolute, with or without a "host:" prefix; a path of
// NFS_FH_PATH_MAX bytes or more (with its NUL) is ENAMETOOLONG, never cut.
#pragma once

#include <cstdint>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_state.h"
#include "liblocal/fs/qjfile.h"
#include "messages/msgrec.h"

errinfo *qx_nfs_stat(int32_t cd, const char *path, qj_stat_t *st);
errinfo *qx_nfs_statfs(int32_t cd, const char *path, qj_statvfs_t *st);
// mode: R_OK 4, W_OK 2, X_OK 1; F_OK (0) only resolves the path.
errinfo *qx_nfs_access(int32_t cd, const char *path, int32_t mode);
errinfo *qx_nfs_chmod(int32_t cd, const char *path, uint32_t mode);
// An id below 0 is left unchanged.
errinfo *qx_nfs_chown(int32_t cd, const char *path, int32_t uid, int32_t gid);
errinfo *qx_nfs_mkdir(int32_t cd, const char *path, uint32_t mode);
errinfo *qx_nfs_rmdir(int32_t cd, const char *path);
errinfo *qx_nfs_unlink(int32_t cd, const char *path);
// Removes what the path names, a directory by RMDIR; *st keeps its
// attributes (zeroed on error). absent_ok: a missing path is success.
errinfo *qx_nfs_stat_unlink(int32_t cd, const char *path, qj_stat_t *st, int32_t absent_ok);
errinfo *qx_nfs_rename(int32_t cd, const char *from, const char *to);

// Dispatchers: the NFSv3 member (_fn) and the NFSv4 one (_fn_v4), which
// sends the session form when the connection's minor version is above 0.
errinfo *nfs_statfs_fn(nfs_fh_node *node, qj_statvfs_t *out);
errinfo *nfs_statfs_fn_v4(nfs_fh_node *node, qj_statvfs_t *out);
errinfo *nfs_chmod_fn(nfs_fh_node *node, uint32_t mode);
errinfo *nfs_chmod_fn_v4(nfs_fh_node *node, uint32_t mode);
errinfo *nfs_chown_fn(nfs_fh_node *node, int32_t uid, int32_t gid);
errinfo *nfs_chown_fn_v4(nfs_fh_node *node, int32_t uid, int32_t gid);
// The new directory's node, with one use, or absent when the reply had no
// handle or the cache could not take it.
errinfo *nfs_mkdir_fn(nfs_fh_node *parent, const char *name, uint32_t mode, nfs_fh_node **out);
errinfo *nfs_mkdir_fn_v4(nfs_fh_node *parent, const char *name, uint32_t mode, nfs_fh_node **out);
// The removals consume the caller's use of the node and invalidate it,
// whatever the server answered.
errinfo *nfs_rmdir_fn(nfs_fh_node *node);
errinfo *nfs_rmdir_fn_v4(nfs_fh_node *node);
errinfo *nfs_unlink_fn(nfs_fh_node *node);
errinfo *nfs_unlink_fn_v4(nfs_fh_node *node);
// On success the source node's use is consumed and the node invalidated.
errinfo *nfs_rename_fn(nfs_fh_node *node, nfs_fh_node *to_dir, const char *to_name);
errinfo *nfs_rename_fn_v4(nfs_fh_node *node, nfs_fh_node *to_dir, const char *to_name);

// What the path calls share with the directory streams and tree operations.
namespace nfs_path {
// System error `number`, with the thread's last error set to it.
errinfo *sys_error(int number);
// Whether the error is the system error `number` (any severity).
bool is_sys(const errinfo *err, int number);
// The path form and the connection descriptor of a path call: the path
// without its host prefix, or message 96116 for a bad form and message
// `msgnum` (code 13009, text `form` with the bare path) for a bad descriptor.
errinfo *begin(int32_t cd, const char *path, int msgnum, const char *form, nfs_conn **conn,
               const char **bare);
// The resolution of the connection's version: the node, with one use.
errinfo *resolve(nfs_conn *conn, const char *bare, nfs_fh_node **out);
// `dir`, a '/' and `name` (no doubled '/' after "/"); ENAMETOOLONG when it
// does not fit NFS_FH_PATH_MAX.
errinfo *join(const char *dir, const char *name, char out[NFS_FH_PATH_MAX]);
// Whether the NFSv4 requests of the node's connection use the session form.
bool session(const nfs_fh_node *node);
// GETATTR into a stat record (absent: only the node's attributes); a
// failure clears the node's valid flag so the next resolution looks it up.
errinfo *stat_node(nfs_fh_node *node, qj_stat_t *out);
// ACCESS with protocol bits; EACCES unless all are granted.
errinfo *access_node(nfs_fh_node *node, uint32_t bits);
// A failure with a stale or bad handle (by the reply's *status: the error
// itself reads as ENOENT) clears the node's valid flag, so that the next
// resolution looks its path up again; gives back `err`. Caller holds the
// node's mutex.
errinfo *note_stale(nfs_fh_node *node, errinfo *err, const uint32_t *status);
// Gives back one use of the node and invalidates it (record mutex, then the
// node's mutex).
void release_invalid(nfs_fh_node *node);
}  // namespace nfs_path
