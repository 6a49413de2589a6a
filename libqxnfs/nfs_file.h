// The file calls on open files (open and create, close, read, write, the
// vector forms, lseek, fstat, fsync, ftruncate), the dispatchers of each
// protocol version they hand their work to (the NFSv3 member ending in _fn,
// the NFSv4 one in _fn_v4), and the path rule every path call shares.
//
// A dispatcher takes the handle node's mutex across its server call. File
// descriptors keep their node in the handle tree through its open count;
// the last close of a connection that was disconnected meanwhile frees it.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_state.h"
#include "liblocal/fs/qjfile.h"
#include "messages/msgrec.h"

// NFS access bits of the access dispatchers.
enum : uint32_t {
    NFS_ACCESS_READ = 0x01,
    NFS_ACCESS_MODIFY = 0x04,
};

// The calls. Each returns an errinfo the caller frees, absent on success,
// and sets the thread's last error; descriptors belong to the library until
// qx_nfs_close, which releases them even when its flush fails (that error
// is the result). Short transfers stop at end of file; one moving nothing
// before it is EIO. Safe from any thread; one descriptor is not shared by
// concurrent calls.
errinfo *qx_nfs_open(int32_t cd, const char *path, uint32_t flags, uint32_t mode, int32_t *fd);
errinfo *qx_nfs_close(int32_t fd);
errinfo *qx_nfs_read(int32_t fd, void *buffer, uint64_t count, uint64_t *bytes);
errinfo *qx_nfs_write(int32_t fd, const void *buffer, uint64_t count, uint64_t *bytes);
errinfo *qx_nfs_readv(int32_t fd, const struct iovec *vector, int32_t count, uint64_t *bytes);
errinfo *qx_nfs_writev(int32_t fd, const struct iovec *vector, int32_t count, uint64_t *bytes);
errinfo *qx_nfs_lseek(int32_t fd, int64_t offset, int32_t whence, int64_t *new_offset);
errinfo *qx_nfs_fstat(int32_t fd, qj_stat_t *st);
errinfo *qx_nfs_fsync(int32_t fd);
errinfo *qx_nfs_ftruncate(int32_t fd, int64_t size);

// The path rule: `path` without its host prefix in *server_path; one that
// does not start with '/' is message 96116 (with the path as passed), one
// that does not fit NFS_FH_PATH_MAX with its NUL is ENAMETOOLONG, never cut.
errinfo *nfs_check_path(const char *path, const char **server_path);
// Resolution by the connection's version (one use of the node taken).
errinfo *nfs_resolve_path(nfs_conn *conn, const char *server_path, nfs_fh_node **out);
// Whether the connection's NFSv4 requests take the session form.
bool nfs_v4_session(const nfs_conn *conn);
// The path of `name` in the directory `dir` into out (NFS_FH_PATH_MAX
// bytes); ENAMETOOLONG when the name or the path does not fit.
errinfo *nfs_child_path(const nfs_fh_node *dir, const char *name, char *out);
// Gives back one use of the node with invalidation (record mutex, then the
// node's).
void nfs_node_drop(nfs_fh_node *node);
// Installs the table hooks the file descriptors need (idempotent).
void nfs_file_hooks();

// The node's cached attributes as a stat record.
qj_stat_t *nfs_to_qjstat(nfs_fh_node *node, qj_stat_t *out);
qj_stat_t *nfs_to_qjstat_v4(nfs_fh_node *node, qj_stat_t *out);

// The dispatchers.
errinfo *nfs_open_fn(nfs_fh_node *node, uint32_t flags, nfs_fd_entry **entry);
errinfo *nfs_open_fn_v4(nfs_fh_node *node, uint32_t flags, nfs_fd_entry **entry);
errinfo *nfs_create_fn(nfs_fh_node *dir, const char *name, uint32_t flags, uint32_t mode,
                       nfs_fd_entry **entry);
errinfo *nfs_create_fn_v4(nfs_fh_node *dir, const char *name, uint32_t flags, uint32_t mode,
                          nfs_fd_entry **entry);
// The entry is released whatever the flush gave; the result is the flush's.
errinfo *nfs_close_fn(nfs_fd_entry *entry);
errinfo *nfs_close_fn_v4(nfs_fd_entry *entry);
errinfo *nfs_fsync_fn(nfs_fd_entry *entry, const void *option);
errinfo *nfs_fsync_fn_v4(nfs_fd_entry *entry, const void *option);
// Move count bytes at offset (bytes 0 and the entry's offset unchanged on
// failure; on success the offset is offset + bytes). A transfer moving no
// bytes short of the end of the file is EIO.
errinfo *nfs_read_fn(nfs_fd_entry *entry, char *buffer, uint64_t count, int64_t offset,
                     uint64_t *bytes);
errinfo *nfs_read_fn_v4(nfs_fd_entry *entry, char *buffer, uint64_t count, int64_t offset,
                        uint64_t *bytes);
errinfo *nfs_write_fn(nfs_fd_entry *entry, const char *buffer, uint64_t count, int64_t offset,
                      uint64_t *bytes);
errinfo *nfs_write_fn_v4(nfs_fd_entry *entry, const char *buffer, uint64_t count, int64_t offset,
                         uint64_t *bytes);
// The export root's file-system information, copied under the root's
// mutex unless the node is the root; zeroed without a root. Called without
// the node's mutex (a parent is locked before its child).
nfs_fsinfo nfs_root_fsinfo(nfs_fh_node *node);
// A failed GETATTR clears the node's valid flag.
errinfo *nfs_stat_fn(nfs_fh_node *node, qj_stat_t *st);
errinfo *nfs_stat_fn_v4(nfs_fh_node *node, qj_stat_t *st);
// EACCES unless every asked bit is granted; a stale or bad handle clears the
// node's valid flag.
errinfo *nfs_access_fn(nfs_fh_node *node, uint32_t access);
errinfo *nfs_access_fn_v4(nfs_fh_node *node, uint32_t access);
errinfo *nfs_ftruncate_fn(nfs_fh_node *node, uint64_t size);
errinfo *nfs_ftruncate_fn_v4(nfs_fh_node *node, uint64_t size, const nfs_stateid *open_state);
// OPEN without create of `name` in `dir`: *node (no use kept) takes the
// reply's handle and attributes, *open_state the state, *seqid is raised.
errinfo *nfs_open_stateid_v4(nfs_fh_node *dir, const char *name, nfs_fh_node **node,
                             nfs_stateid **open_state, uint32_t *seqid);
