// Files and descriptors: wrappers that take paths in the internal encoding,
// one-byte advisory file locks that also keep threads of this process apart,
// UTF-8 byte-order-mark handling, widened stat records and directory reading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

// Lock kinds.
enum : int {
    QJ_LOCK_EXCLUSIVE = 0,
    QJ_LOCK_SHARED = 1,
};

// Open option word of qj_open, qj_fopen and qj_freopen.
enum : int {
    QJ_OPEN_CHECK_BOM = 1,       // opened for reading: look for a UTF-8 mark
    QJ_OPEN_MARK_UTF8 = 2,       // without 1, a created or emptied file is UTF-8 output
    QJ_OPEN_USER_IF_NO_BOM = 4,  // qj_fopen with 1: no mark means locale-encoded
};

// The platform stat record followed by 64-bit inode, size and block count.
// It is a struct stat, so st_mode and friends are read directly.
struct qj_stat_t : stat {
    uint64_t qj_ino;
    int64_t qj_size;
    int64_t qj_blocks;
};

struct qj_statvfs_t {
    uint64_t f_bsize;
    uint64_t f_frsize;
    uint64_t f_blocks;
    uint64_t f_bfree;
    uint64_t f_bavail;
    uint64_t f_files;
    uint64_t f_ffree;
    uint64_t f_fsid;
};

constexpr int QJ_DIRENT_NAME_MAX = 12288;

// Directory entry with a name field as long as any path.
struct qj_dirent {
    ino_t d_ino;
    off_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[QJ_DIRENT_NAME_MAX];
};

// Locks on byte 0 of a file. 0 when locked, -1 with the last error set.
int qj_lockfile(int fd, int kind);
int qj_trylockfile(int fd, int kind);
int qj_unlockfile(int fd);
int qj_tryunlockfile(int fd);

// Descriptors.
int qj_fsync(int fd);
int64_t qj_lseek(int fd, int64_t offset, int whence);
int qj_ftruncate(int fd, int64_t length);
int qj_truncate(const char *path, int64_t length);
int32_t qj_writev(int fd, const struct iovec *iov, int count);
// Writes all n bytes, retrying on EINTR; sets no last error, so it is safe where
// that machinery may be unusable. false with errno set (EIO when nothing is written).
bool qj_write_all(int fd, const void *data, size_t n);
int32_t qj_readv(int fd, const struct iovec *iov, int count);
int qjsononblock(int fd);
int qjsoblock(int fd);
int qj_fstat(int fd, qj_stat_t *sb);
int qj_fstatvfs(int fd, qj_statvfs_t *sb);
FILE *qj_fdopen(int fd, const char *mode);

// Paths (internal encoding).
int qj_open(const char *path, int flags, mode_t mode, int options);
int qj_creat(const char *path, mode_t mode);
int qj_stat(const char *path, qj_stat_t *sb);
int qj_lstat(const char *path, qj_stat_t *sb);
int qj_statvfs(const char *path, qj_statvfs_t *sb);
FILE *qj_fopen(const char *path, const char *mode, int options);
FILE *qj_freopen(const char *path, const char *mode, FILE *stream, int options);
int qj_chmod(const char *path, mode_t mode);
int qj_chmod_admin(const char *path, mode_t mode);
int qj_unlink_file(const char *path);
// Next entry of an open directory, name in marked text; absent at the end or on error.
qj_dirent *qj_readdir(DIR *dir, qj_dirent *entry);

// UTF-8 byte-order marks (EF BB BF). 0 or an errno value.
int check_for_utf8_file(FILE *fp, int locale_if_no_mark);
int check_for_utf8_fd(int fd);
int write_utf8bom_file(FILE *fp);
int write_utf8bom_fd(int fd);
