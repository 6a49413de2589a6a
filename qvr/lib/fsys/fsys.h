// One POSIX-like file API over every device type: each call takes a handle
// naming the device type and its information record and dispatches to the
// appliance transport (through the connection tables), the cloud transport,
// the NFS client or local calls under the device's impersonated user. Errors
// come back as records (none on success); write calls answer a byte count or
// -1 with errno set. Appliance and cloud descriptors carry no position:
// reads and writes name their offset; disk devices read at the descriptor's
// position.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>

#include "liblocal/fs/qjfile.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "qvr/lib/fsys/zvcl_lib.h"

struct errinfo;

errinfo *fsys_open(const fsys_t *h, const char *path, int flags, mode_t mode, int options,
                   int32_t *fd);
errinfo *fsys_open_with_flags(const fsys_t *h, const char *path, int flags, mode_t mode,
                              int options, int32_t *fd, uint32_t iflags);
errinfo *fsys_close(const fsys_t *h, int32_t fd);
errinfo *fsys_read(const fsys_t *h, int32_t fd, void *buffer, int64_t count, int64_t offset,
                   int64_t *out);
errinfo *fsys_readv(const fsys_t *h, int32_t fd, const struct iovec *vector, int count,
                    int stop_short, int64_t offset, int64_t *out);
int64_t fsys_write(const fsys_t *h, int32_t fd, const void *buffer, int64_t count, int64_t offset);
int64_t fsys_writev(const fsys_t *h, int32_t fd, const struct iovec *vector, int count,
                    int64_t offset);
// Appliance and cloud: no call is made; whence 1 answers current + offset,
// whence 2 the file's size + offset, else offset.
int64_t fsys_lseek(const fsys_t *h, int64_t current, int32_t fd, int64_t offset, int whence);
errinfo *fsys_fstat(const fsys_t *h, int32_t fd, qj_stat_t *out);
errinfo *fsys_fsync(const fsys_t *h, int32_t fd);
errinfo *fsys_ftruncate(const fsys_t *h, int32_t fd, int64_t length);
errinfo *fsys_stat(const fsys_t *h, const char *path, qj_stat_t *out);
errinfo *fsys_statvfs(const fsys_t *h, const char *path, qj_statvfs_t *out);
errinfo *fsys_stat_unlink(const fsys_t *h, const char *path, qj_stat_t *out, int allow_missing);
errinfo *fsys_unlink(const fsys_t *h, const char *path);
errinfo *fsys_access(const fsys_t *h, const char *path, int mode);
errinfo *fsys_chmod(const fsys_t *h, const char *path, mode_t mode);
errinfo *fsys_chown(const fsys_t *h, const char *path, const uid_t *uid, const gid_t *gid);
// Appliance types only (75654 for disk and cloud devices).
errinfo *fsys_utime(const fsys_t *h, const char *path, const zvp_times_t *times);
// None when the path suits the device.
errinfo *fsys_valid_dirsep(const fsys_t *h, const char *path);
errinfo *fsys_rename(const fsys_t *h, const char *from, const char *to, int *moved);
errinfo *fsys_mkdir(const fsys_t *h, const char *path, mode_t mode);
errinfo *fsys_mkdirpath(const fsys_t *h, const char *path, mode_t mode);
errinfo *fsys_rmdir(const fsys_t *h, const char *path);
errinfo *fsys_remove_path(const fsys_t *h, const char *path);
// *dir 0 on failure.
errinfo *fsys_opendir(const fsys_t *h, const char *path, int64_t *dir);
// The entry, or none at the end or on failure (*end set on both).
qj_dirent *fsys_readdir(const fsys_t *h, int64_t dir, qj_dirent *entry, int *end, errinfo **error);
errinfo *fsys_closedir(const fsys_t *h, int64_t dir);
char fsys_get_dir_sep(const fsys_t *h);
errinfo *fsys_connect(const fsys_t *h, const char *export_path, uint32_t flags);
errinfo *fsys_disconnect(const fsys_t *h);
// Bytes under path (skip: leave out the appliance's label entries): 0, or
// -1 on failure (a local disk device: the local call's own answer).
int fsys_diskusage(const fsys_t *h, const char *path, int skip, uint64_t *total);
// 1 when a writer should force its data out: the path is on a network or
// device file system whose free space is not plentiful. Each writer passes
// its own last-check time and remote flag, which keep its answers apart
// from other writers' (a local path answers 0 from its first call on).
int fsync_needed(const fsys_t *h, const char *path, int64_t *last_check, int *low_space,
                 int *remote, uint64_t *free_blocks);
