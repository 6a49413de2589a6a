// File access of the walker, the recover driver and the modules: the
// file-system calls, the file-status record, the directory entries and the
// save/recover handle operations. The per-file read, write, seek and hole
// operations on a file handle are those of savestream/asm_seam.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <sys/types.h>

#include "liblocal/fs/qjfile.h"

struct fhandle_t;

// The file-status record: the platform stat record and 64-bit copies of
// inode, size and blocks.
struct statattr : qj_stat_t {};
static_assert(sizeof(statattr) == 168, "file-status record size");

// A directory entry in its 280-byte buffer.
typedef struct dirent64 asm_direntry;
static_assert(sizeof(asm_direntry) == 280, "directory entry size");

// The walker's file access: the system's calls (asm_lstat, asm_opendir and
// asm_chdir in their own object, asm_iosys.cpp), the file-status record's
// fields and the directory entries. file_init sets the file module's
// client-attribute setup.
void file_init();

int asm_stat(const char *path, statattr *st);
int asm_lstat(const char *path, statattr *st);
int asm_fstat(int fd, statattr *st);
int asm_access(const char *path, int mode);
int asm_opendir(const char *path, DIR **out);
int asm_readdir(DIR *dir, asm_direntry **out, asm_direntry *buf);
int asm_closedir(DIR *dir);
int asm_chdir(const char *path);
int asm_mkdir(const char *path, mode_t mode);
int asm_open(const char *path, int flags, mode_t mode);
int asm_close(int fd);
long asm_readlink(const char *path, char *buf, size_t size);
int asm_link(const char *existing, const char *path);
int asm_unlink(const char *path);
// A directory gives -1 with EISDIR and is left alone.
int asm_recover_unlink(const char *path, const statattr *st);
int asm_chown(const char *path, uid_t uid, gid_t gid);
int asm_statfs(const char *path, qj_statvfs_t *st);
int asm_mkdirpath(const char *path, mode_t mode);
int asm_conserve_fds();
int asm_has_fileid();
void asm_compute_quota(const char *path, uint64_t size);
asm_direntry *dir_io_direntry_bzero(asm_direntry *e);
const char *dir_io_direntry_get_filename(const asm_direntry *e);
uint64_t dir_io_direntry_get_fileno(const asm_direntry *e);
statattr *dir_io_direntry_get_stat(const asm_direntry *e);
statattr *statattr_alloc();
void statattr_free(statattr *st);
statattr *statattr_bzero(statattr *st);
statattr *statattr_copy(statattr *dst, const statattr *src);
int stat_get_stisdir(const statattr *st);
int stat_get_stisreg(const statattr *st);
int stat_get_stisdjunc(const statattr *st);
int stat_get_stisreparse(const statattr *st);
int stat_get_stisencrypted(const statattr *st);
uint64_t stat_get_stdev(const statattr *st);
uint64_t stat_get_stino(const statattr *st);
mode_t stat_get_stmode(const statattr *st);
uint64_t stat_get_stnlink(const statattr *st);
uint64_t stat_get_stsize(const statattr *st);
uint64_t stat_get_stblocks(const statattr *st);
int64_t stat_get_stctime(const statattr *st);
int64_t stat_get_statime(const statattr *st);
int64_t stat_get_stmtime(const statattr *st);
int64_t stat_get_stblksize(const statattr *st);
uint32_t stat_get_stattr(const statattr *st);
void stat_set_stino(statattr *st, uint64_t v);
void stat_set_stmode(statattr *st, mode_t v);
void stat_set_stnlink(statattr *st, uint64_t v);
void stat_set_stsize(statattr *st, uint64_t v);
void stat_set_stdev(statattr *st, uint64_t v);
void stat_set_stblocks(statattr *st, uint64_t v);
void stat_set_stattr(statattr *st, uint32_t v);
int stat_cmp_stdev(uint64_t a, uint64_t b);
int dirhdl_get_filedes(DIR *dir);
// The read of a file handle: the tuned read (asm_readsize.h); the
// save-stream layer's asm_read reaches it once the walker is installed.
long asm_io_read(fhandle_t *f, void *buf, size_t n);
// Writes to and positions a file handle's descriptor, a write cut by a
// signal tried again; -1 with errno on failure. asm_layer_install puts them
// behind the save-stream layer's asm_write and asm_lseek.
long asm_io_write(fhandle_t *f, const void *buf, size_t n);
int64_t asm_io_lseek(fhandle_t *f, int64_t offset, int whence);
// Absolute form of a path, or absent; the text lives in one process-wide
// buffer until the next call.
char *asm_fullpath(const char *path);
// The record's own 64-bit inode copy.
uint64_t really_get_stino(const statattr *st);

// The save/recover handle operations: the file module's handle operations
// and path rules, then the system calls of a recover. Handle operations
// answer the handle's status.
struct sv_t;
struct svsess_t;
struct sfhead;
struct saverec;
struct uca;
struct fhandle_t;
// The recover side's operations (the file module's recover and verify
// handles, the check and the rename of a file that is in the way) live
// above the walker: asm_modlist_install hands them in when a program that
// links asm_install starts, before any thread. Without them those
// operations fail: ASM_ERROR for a handle, 1 (skip the file) from the
// check, no new name from the rename; a member left empty fails so too.
struct svrc_recover_defaults {
    int (*init_recover_handle)(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
    int (*open_recover_handle)(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
    int (*fini_recover_handle)(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f, int created);
    int (*init_verify_handle)(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
    int (*open_verify_handle)(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
    int (*do_checkfile)(int created, const uca *attrs, saverec *sr);
    char *(*renamefile)(const char *path, const statattr *st);
};
void svrc_set_recover_defaults(const svrc_recover_defaults &d);
int asm_init_save_handle(sv_t *sv, uca *attrs, statattr *st, int mode, fhandle_t *f);
void asm_fini_save_handle(sv_t *sv, uca *attrs, fhandle_t *f);
int asm_init_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
int asm_open_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
int asm_fini_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f, int created);
int asm_init_verify_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
int asm_open_verify_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f);
// 1 skip the file, 0 go on.
int asm_do_checkfile(int created, const uca *attrs, saverec *sr);
char *asm_renamefile(const char *path, const statattr *st);
int asm_skip_directory(const char *path);
int asm_replace_fakeroot(const char *path, const statattr *st);
int asm_is_relative_path(const char *path);
int asm_okpath(const char *path);
int svrc_stat(const char *path, statattr *st);
int svrc_lstat(const char *path, statattr *st);
int svrc_open(const char *path, int flags, mode_t mode);
int svrc_close(int fd);
int svrc_chdir(const char *path);

long asm_telldir(DIR *dir);
void asm_seekdir(DIR *dir, long position);
uint64_t dbtob64(uint64_t blocks);
uint64_t asm_swap64(uint64_t v);
// The 32-bit file id of a save record from a 64-bit inode number.
uint32_t asm_fileid(uint64_t ino);

// The file-system type of a walk root, from the mount list.
void find_fs_type(const char *path);
const char *asm_fs_type();
int is_fs_inode_stable();
