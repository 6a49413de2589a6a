// Appliance file and directory operations: POSIX-like calls through the
// appliance library, each returning an error record (none on success). Path
// operations take the connection descriptor first; the _with_su forms take a
// storage-unit name after the path (absent: ""). Descriptors carry no
// position: reads and writes name their offset.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "liblocal/fs/qjfile.h"
#include "qvr/lib/fsys/zvcl_lib.h"

struct errinfo;

struct zv_comp_stats {
    uint64_t counters[5];
};

struct zv_file_location {
    int32_t kind;
    char first[64];
    char second[64];
};

// Library open flags from system flags plus extra library flags.
uint32_t zvcl_open_flags(int flags, uint32_t extra);
// Library records into the portability library's.
void zvcl_stat_convert(const zvp_stat_t *in, qj_stat_t *out);
void zvcl_dirent_convert(const zvp_dirent_t *in, qj_dirent *out);

errinfo *qx_zvcl_open(int32_t cd, const char *path, int flags, mode_t mode, int32_t *fd);
errinfo *qx_zvcl_open_with_su(int32_t cd, const char *path, const char *su, int flags, mode_t mode,
                              int32_t *fd);
errinfo *qx_zvcl_open_ex(int32_t cd, const char *path, int flags, mode_t mode, int32_t *fd);
errinfo *qx_zvcl_open_ex_with_iflags(int32_t cd, const char *path, int flags, mode_t mode,
                                     int32_t *fd, uint32_t iflags);
errinfo *qx_zvcl_open_ex_with_iflags_su(int32_t cd, const char *path, const char *su, int flags,
                                        mode_t mode, int32_t *fd, uint32_t iflags);
errinfo *qx_zvcl_close(int32_t fd);
errinfo *qx_zvcl_read(int32_t fd, void *buffer, uint64_t count, int64_t offset,
                      uint64_t *bytes_read);
errinfo *qx_zvcl_write(int32_t fd, const void *buffer, uint64_t count, int64_t offset,
                       uint64_t *bytes_written);
// *total is added to, never reset.
errinfo *qx_zvcl_readv(int32_t fd, const struct iovec *vector, int32_t count, int stop_short,
                       int64_t offset, uint64_t *total);
errinfo *qx_zvcl_writev(int32_t fd, const struct iovec *vector, int32_t count, int64_t offset,
                        uint64_t *total);
errinfo *qx_zvcl_fstat(int32_t fd, qj_stat_t *out);
errinfo *qx_zvcl_stat(int32_t cd, const char *path, qj_stat_t *out);
errinfo *qx_zvcl_stat_with_su(int32_t cd, const char *path, const char *su, qj_stat_t *out);
errinfo *qx_zvcl_statfs(int32_t cd, qj_statvfs_t *out);
errinfo *qx_zvcl_fsync(int32_t fd);
errinfo *qx_zvcl_ftruncate(int32_t fd, int64_t length);
errinfo *qx_zvcl_access(int32_t cd, const char *path, int mode);
errinfo *qx_zvcl_access_with_su(int32_t cd, const char *path, const char *su, int mode);
errinfo *qx_zvcl_chmod(int32_t cd, const char *path, mode_t mode);
errinfo *qx_zvcl_chmod_with_su(int32_t cd, const char *path, const char *su, mode_t mode);
errinfo *qx_zvcl_fchmod(int32_t fd, mode_t mode);
errinfo *qx_zvcl_utime(int32_t cd, const char *path, const zvp_times_t *times);
errinfo *qx_zvcl_utime_with_su(int32_t cd, const char *path, const char *su,
                               const zvp_times_t *times);
errinfo *qx_zvcl_link(int32_t cd, const char *existing, const char *created);
errinfo *qx_zvcl_unlink(int32_t cd, const char *path);
errinfo *qx_zvcl_unlink_with_su(int32_t cd, const char *path, const char *su);
errinfo *qx_zvcl_stat_unlink(int32_t cd, const char *path, qj_stat_t *out, int allow_missing);
errinfo *qx_zvcl_stat_unlink_with_su(int32_t cd, const char *path, const char *su, qj_stat_t *out,
                                     int allow_missing);
errinfo *qx_zvcl_mkdir(int32_t cd, const char *path, mode_t mode);
errinfo *qx_zvcl_mkdir_with_su(int32_t cd, const char *path, const char *su, mode_t mode);
errinfo *qx_zvcl_rmdir(int32_t cd, const char *path);
errinfo *qx_zvcl_rmdir_with_su(int32_t cd, const char *path, const char *su);
errinfo *qx_zvcl_rmdir_rf(int32_t cd, const char *path, int recursive, int *not_empty);
errinfo *qx_zvcl_opendir(int32_t cd, const char *path, int64_t *handle);
errinfo *qx_zvcl_opendir_with_su(int32_t cd, const char *path, const char *su, int64_t *handle);
errinfo *qx_zvcl_readdir(int64_t handle, qj_dirent *entry, int *end);
errinfo *qx_zvcl_rewinddir(int64_t handle);
errinfo *qx_zvcl_seekdir(int64_t handle, int64_t position);
errinfo *qx_zvcl_telldir(int64_t handle, int64_t *position);
errinfo *qx_zvcl_closedir(int64_t handle);
errinfo *qx_zvcl_comp_stats(int32_t fd, zv_comp_stats *out);
errinfo *qx_zvcl_get_file_location(int32_t cd, const zvp_path_t *path, zv_file_location *out);
// Rename; *moved is written only by the move-and-remove path.
errinfo *qx_zvcl_rename(int32_t cd, const char *from, const char *to, int *moved);
errinfo *qx_zvcl_rename_with_su(int32_t cd, const char *from, const char *to, const char *su,
                                int *moved);
// directory "/" name into buffer; a result that would not fit (buffer size
// or 4095 characters) fails with code 10036 and leaves the buffer empty.
errinfo *qx_zvcl_build_full_path(const char *directory, const char *name, char *buffer,
                                 size_t size);
