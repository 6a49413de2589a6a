// Cloud gateway file and directory operations: POSIX-like calls through the
// Skyfs library, each taking the mount handle of a live connection first and
// returning an error record (none on success). Paths are the caller's; the
// library receives them relative to the mount (leading "/" skipped), except
// for renaming and the mode calls.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>

#include "liblocal/fs/qjfile.h"

struct errinfo;

struct skv_dir_handle {
    int32_t handle;
    int32_t index;
    void *listing;
};

extern "C" {
errinfo *qx_skcl_statfs(void *mount, qj_statvfs_t *out);
errinfo *qx_skcl_stat(void *mount, const char *path, qj_stat_t *out);
errinfo *qx_skcl_fstat(void *mount, int32_t fh, qj_stat_t *out);
errinfo *qx_skcl_open(void *mount, const char *path, int flags, mode_t mode, int32_t *fh);
errinfo *qx_skcl_close(void *mount, int32_t fh);
errinfo *qx_skcl_read(void *mount, int32_t fh, void *buffer, uint64_t count, int64_t offset,
                      uint64_t *bytes_read);
errinfo *qx_skcl_write(void *mount, int32_t fh, const void *buffer, uint64_t count, int64_t offset,
                       uint64_t *bytes_written);
errinfo *qx_skcl_readv(void *mount, int32_t fh, const struct iovec *vector, int32_t count,
                       int32_t unused, int64_t offset, uint64_t *total);
errinfo *qx_skcl_writev(void *mount, int32_t fh, const struct iovec *vector, int32_t count,
                        int64_t offset, uint64_t *total);
errinfo *qx_skcl_fsync(void *mount, int32_t fh);
errinfo *qx_skcl_ftruncate(void *mount, int32_t fh, int64_t length);
errinfo *qx_skcl_opendir(void *mount, const char *path, skv_dir_handle **dir);
errinfo *qx_skcl_readdir(void *mount, skv_dir_handle *dir, qj_dirent *entry, int32_t *end);
errinfo *qx_skcl_closedir(void *mount, skv_dir_handle *dir);
errinfo *qx_skcl_unlink(void *mount, const char *path);
errinfo *qx_skcl_rmdir(void *mount, const char *path);
errinfo *qx_skcl_mkdir(void *mount, const char *path, mode_t mode);
errinfo *qx_skcl_mkdirpath(void *mount, const char *path, mode_t mode);
errinfo *qx_skcl_rename(void *mount, const char *old_path, const char *new_path);
errinfo *qx_skcl_copy_file(void *mount, const char *source, const char *target);
errinfo *qx_skcl_access(void *mount, const char *path, int mode);
errinfo *qx_skcl_chmod(void *mount, const char *path, mode_t mode);
errinfo *qx_skcl_getmod(void *mount, const char *path, uint32_t *mode);
errinfo *qx_skcl_copyfile(void *mount, const char *source, const char *target, void *options);
errinfo *qx_skcl_clone(void *mount, const char *source, const char *target, void *options);
}

// qx_skcl_stat that also gives the library status of a failure (0 when the
// failure was not the library's).
errinfo *skcl_stat_status(void *mount, const char *path, qj_stat_t *out, uint32_t *status);
// Whether a status means the path does not exist.
bool skcl_status_absent(uint32_t status);
