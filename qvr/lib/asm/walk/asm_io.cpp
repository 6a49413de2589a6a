// The walker's file-system calls and save/recover handle operations.
#include "qvr/lib/asm/walk/asm_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/fs/qjmount.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/walk/asm_fmodule.h"
#include "qvr/lib/asm/walk/asm_readsize.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

// The helpers from here on hold the actual work, and the external asm_, stat_, dir_io_ and svrc_
// functions further down mostly just pass their arguments on. A change made in a helper therefore
// reaches each external name that uses it, as d_open serves both asm_open and svrc_open.
int d_stat(const char *p, statattr *st)
{
    return qj_stat(p, st);
}
int d_lstat(const char *p, statattr *st)
{
    return qj_lstat(p, st);
}
int d_fstat(int fd, statattr *st)
{
    return qj_fstat(fd, st);
}
int d_readdir(DIR *dir, asm_direntry **out, asm_direntry *buf)
{
    // readdir64 returns null both at the end and on an error, and leaves errno alone at the end.
    // Clearing it first lets a caller who gets 0 tell the two apart.
    errno = 0;
    struct dirent64 *e = readdir64(dir);
    if (!e)
        return 0;
    // A record is only as long as its name: never copy past it.
    const size_t n = offsetof(struct dirent64, d_name) + std::strlen(e->d_name) + 1;
    // For the name "abc" on 64-bit Linux this copies 19 bytes of header, 3 of name and the
    // terminator, 23 in all. The rest of buf keeps what it held before.
    std::memcpy(buf, e, n < sizeof *buf ? n : sizeof *buf);
    *out = buf;
    return 1;
}
int d_closedir(DIR *dir)
{
    return closedir(dir);
}
int d_open(const char *p, int flags, mode_t mode)
{
    return qj_open(p, flags, mode, 0);
}
long d_readlink(const char *p, char *b, size_t n)
{
    return static_cast<long>(qj_readlink(p, b, n));
}
int d_recover_unlink(const char *p, const statattr *st)
{
    // A directory is refused here with EISDIR, before any call to the system. Without a status the
    // type is unknown, and the unlink is tried.
    if (st && S_ISDIR(st->st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return qj_unlink(p);
}
int d_statfs(const char *p, qj_statvfs_t *st)
{
    return qj_statvfs(p, st);
}
int one()
{
    // Shared by asm_conserve_fds and asm_has_fileid, which both answer yes.
    return 1;
}
void no_quota(const char *, uint64_t) {}
asm_direntry *d_bzero(asm_direntry *e)
{
    std::memset(e, 0, sizeof *e);
    return e;
}
const char *d_name(const asm_direntry *e)
{
    return e->d_name;
}
uint64_t d_fileno(const asm_direntry *e)
{
    return e->d_ino;
}
statattr *d_nostat(const asm_direntry *)
{
    // A directory entry brings no status along, so a caller has to ask for it by path.
    return nullptr;
}
statattr *s_alloc()
{
    // Zeroed on allocation, null when memory runs out; the caller releases it with statattr_free.
    return static_cast<statattr *>(std::calloc(1, sizeof(statattr)));
}
void s_free(statattr *st)
{
    std::free(st);
}
statattr *s_bzero(statattr *st)
{
    std::memset(static_cast<void *>(st), 0, sizeof *st);
    return st;
}
statattr *s_copy(statattr *d, const statattr *s)
{
    // A flat copy of the whole structure, which takes the qj_ fields along with the st_ ones.
    std::memcpy(static_cast<void *>(d), s, sizeof *d);
    return d;
}
int s_isdir(const statattr *st)
{
    return S_ISDIR(st->st_mode) ? 1 : 0;
}
int s_isreg(const statattr *st)
{
    return S_ISREG(st->st_mode) ? 1 : 0;
}
int s_zero(const statattr *)
{
    // The shared answer to the junction, reparse and encryption questions: no entry here is
    // reported as one of these.
    return 0;
}
uint64_t s_dev(const statattr *st)
{
    return st->st_dev;
}
uint64_t s_ino(const statattr *st)
{
    // Inode, size and blocks are read from the qj_ fields, not from their st_ counterparts. Code
    // that changes only the st_ field is not seen by these getters, which is why the setters below
    // write both.
    return st->qj_ino;
}
mode_t s_mode(const statattr *st)
{
    return st->st_mode;
}
uint64_t s_nlink(const statattr *st)
{
    return st->st_nlink;
}
uint64_t s_size(const statattr *st)
{
    DPRINTF(9, "file_get_stsize(), size = %llu\n", static_cast<unsigned long long>(st->qj_size));
    return static_cast<uint64_t>(st->qj_size);
}
uint64_t s_blocks(const statattr *st)
{
    return static_cast<uint64_t>(st->qj_blocks);
}
int64_t s_ctime(const statattr *st)
{
    return st->st_ctime;
}
int64_t s_atime(const statattr *st)
{
    return st->st_atime;
}
int64_t s_mtime(const statattr *st)
{
    return st->st_mtime;
}
int64_t s_blksize(const statattr *st)
{
    return st->st_blksize;
}
uint32_t s_attr(const statattr *)
{
    // With no attribute bits reported, the bit test in file_replace_fakeroot cannot succeed, and
    // the matching setter drops its value.
    return 0;
}
void set_ino(statattr *st, uint64_t v)
{
    // The st_ field may be narrower than 64 bits, depending on the platform's ino_t; the qj_ field
    // keeps the full value.
    st->st_ino = static_cast<ino_t>(v);
    st->qj_ino = v;
}
void set_mode(statattr *st, mode_t v)
{
    st->st_mode = v;
}
void set_nlink(statattr *st, uint64_t v)
{
    st->st_nlink = static_cast<nlink_t>(v);
}
void set_size(statattr *st, uint64_t v)
{
    st->st_size = static_cast<off_t>(v);
    st->qj_size = static_cast<int64_t>(v);
}
void set_dev(statattr *st, uint64_t v)
{
    st->st_dev = static_cast<dev_t>(v);
}
void set_blocks(statattr *st, uint64_t v)
{
    st->st_blocks = static_cast<blkcnt_t>(v);
    st->qj_blocks = static_cast<int64_t>(v);
}
void set_attr(statattr *, uint32_t) {}
int cmp_dev(uint64_t a, uint64_t b)
{
    // Gives 1 for equal devices, the reverse of strcmp's convention.
    return a == b ? 1 : 0;
}
int dir_fd(DIR *)
{
    return 0;
}

// Holds the type found by the latest find_fs_type call, at most 99 characters and the terminator.
char Fs_type[100];
// The cached answer of is_fs_inode_stable for the type above; -1 means not worked out yet, so it
// must be reset whenever the type changes.
int Fs_stable = -1;

}  // namespace

void file_init()
{
    // The pointer loses its type here, so whoever calls through ca_setup_func must cast it back to
    // the exact signature of file_ca_setup_uca.
    ca_setup_func = reinterpret_cast<void *>(&file_ca_setup_uca);
}

int asm_stat(const char *path, statattr *st)
{
    return d_stat(path, st);
}
int asm_fstat(int fd, statattr *st)
{
    return d_fstat(fd, st);
}
int asm_access(const char *path, int mode)
{
    return qj_access(path, mode);
}
int asm_readdir(DIR *dir, asm_direntry **out, asm_direntry *buf)
{
    return d_readdir(dir, out, buf);
}
int asm_closedir(DIR *dir)
{
    return d_closedir(dir);
}
int asm_mkdir(const char *path, mode_t mode)
{
    return qj_mkdir(path, mode);
}
int asm_open(const char *path, int flags, mode_t mode)
{
    return d_open(path, flags, mode);
}
int asm_close(int fd)
{
    return qj_close(fd);
}
long asm_readlink(const char *path, char *buf, size_t size)
{
    return d_readlink(path, buf, size);
}
int asm_link(const char *existing, const char *path)
{
    return qj_link(existing, path);
}
int asm_unlink(const char *path)
{
    return qj_unlink(path);
}
int asm_recover_unlink(const char *path, const statattr *st)
{
    return d_recover_unlink(path, st);
}
int asm_chown(const char *path, uid_t uid, gid_t gid)
{
    return qj_chown(path, uid, gid);
}
int asm_statfs(const char *path, qj_statvfs_t *st)
{
    return d_statfs(path, st);
}
int asm_mkdirpath(const char *path, mode_t mode)
{
    return qj_mkdirpath(path, mode);
}
int asm_conserve_fds()
{
    return one();
}
int asm_has_fileid()
{
    return one();
}
void asm_compute_quota(const char *path, uint64_t size)
{
    return no_quota(path, size);
}
asm_direntry *dir_io_direntry_bzero(asm_direntry *e)
{
    return d_bzero(e);
}
const char *dir_io_direntry_get_filename(const asm_direntry *e)
{
    return d_name(e);
}
uint64_t dir_io_direntry_get_fileno(const asm_direntry *e)
{
    return d_fileno(e);
}
statattr *dir_io_direntry_get_stat(const asm_direntry *e)
{
    return d_nostat(e);
}
statattr *statattr_alloc()
{
    return s_alloc();
}
void statattr_free(statattr *st)
{
    return s_free(st);
}
statattr *statattr_bzero(statattr *st)
{
    return s_bzero(st);
}
statattr *statattr_copy(statattr *dst, const statattr *src)
{
    return s_copy(dst, src);
}
int stat_get_stisdir(const statattr *st)
{
    return s_isdir(st);
}
int stat_get_stisreg(const statattr *st)
{
    return s_isreg(st);
}
int stat_get_stisdjunc(const statattr *st)
{
    return s_zero(st);
}
int stat_get_stisreparse(const statattr *st)
{
    return s_zero(st);
}
int stat_get_stisencrypted(const statattr *st)
{
    return s_zero(st);
}
uint64_t stat_get_stdev(const statattr *st)
{
    return s_dev(st);
}
uint64_t stat_get_stino(const statattr *st)
{
    return s_ino(st);
}
mode_t stat_get_stmode(const statattr *st)
{
    return s_mode(st);
}
uint64_t stat_get_stnlink(const statattr *st)
{
    return s_nlink(st);
}
uint64_t stat_get_stsize(const statattr *st)
{
    return s_size(st);
}
uint64_t stat_get_stblocks(const statattr *st)
{
    return s_blocks(st);
}
int64_t stat_get_stctime(const statattr *st)
{
    return s_ctime(st);
}
int64_t stat_get_statime(const statattr *st)
{
    return s_atime(st);
}
int64_t stat_get_stmtime(const statattr *st)
{
    return s_mtime(st);
}
int64_t stat_get_stblksize(const statattr *st)
{
    return s_blksize(st);
}
uint32_t stat_get_stattr(const statattr *st)
{
    return s_attr(st);
}
void stat_set_stino(statattr *st, uint64_t v)
{
    return set_ino(st, v);
}
void stat_set_stmode(statattr *st, mode_t v)
{
    return set_mode(st, v);
}
void stat_set_stnlink(statattr *st, uint64_t v)
{
    return set_nlink(st, v);
}
void stat_set_stsize(statattr *st, uint64_t v)
{
    return set_size(st, v);
}
void stat_set_stdev(statattr *st, uint64_t v)
{
    return set_dev(st, v);
}
void stat_set_stblocks(statattr *st, uint64_t v)
{
    return set_blocks(st, v);
}
void stat_set_stattr(statattr *st, uint32_t v)
{
    return set_attr(st, v);
}
int stat_cmp_stdev(uint64_t a, uint64_t b)
{
    return cmp_dev(a, b);
}
int dirhdl_get_filedes(DIR *dir)
{
    return dir_fd(dir);
}
// Reads go through file_tuned_read, whereas asm_io_write and asm_io_lseek use the descriptor
// directly.
long asm_io_read(fhandle_t *f, void *buf, size_t n)
{
    return file_tuned_read(f, buf, n);
}
char *asm_fullpath(const char *path)
{
    return fullpath(path);
}

long asm_io_write(fhandle_t *f, const void *buf, size_t n)
{
    for (;;) {
        ssize_t r = ::write(f->fd, buf, n);
        // Only a call interrupted before it wrote anything is repeated. A short count is returned
        // as it is: if 1000 of 4096 bytes were written, the result is 1000 and the caller must
        // write the rest.
        if (r >= 0 || errno != EINTR)
            return static_cast<long>(r);
    }
}

// Moves the descriptor only; f->offset, which the end-of-save size check relies on, is not changed
// here.
int64_t asm_io_lseek(fhandle_t *f, int64_t offset, int whence)
{
    return static_cast<int64_t>(::lseek(f->fd, static_cast<off_t>(offset), whence));
}

uint64_t really_get_stino(const statattr *st)
{
    return st->qj_ino;
}

namespace {

// Serves the init and open calls of recover and verify until real functions are registered. The
// handle is still initialised, with descriptor -1, so a caller that goes on to end it does not
// meet unset fields.
int no_handle(svsess_t *, sfhead *, uca *, fhandle_t *f)
{
    fhandle_init(f, -1);
    f->status = ASM_ERROR;
    return ASM_ERROR;
}
// Only marks the failure: unlike no_handle it does not initialise f again, so the handle's other
// fields stay as the caller left them.
int no_fini_handle(svsess_t *, sfhead *, uca *, fhandle_t *f, int)
{
    f->status = ASM_ERROR;
    return ASM_ERROR;
}
// Without a registered check the answer is 1 for any file.
int no_checkfile(int, const uca *, saverec *)
{
    return 1;
}
char *no_renamefile(const char *, const statattr *)
{
    // Null means that there is no new name.
    return nullptr;
}

// The order follows the members of svrc_recover_defaults: init, open and fini for recover, init
// and open for verify, then the file check and the rename. Being constexpr, it can fill
// Recover_defaults at compile time, so a registration made during start-up is not overwritten by a
// later initialiser.
constexpr svrc_recover_defaults Not_installed{no_handle, no_handle,    no_fini_handle, no_handle,
                                              no_handle, no_checkfile, no_renamefile};
// Set from other files' start-up code: never dynamically initialised.
constinit svrc_recover_defaults Recover_defaults = Not_installed;

}  // namespace

// Registers the recover side's functions. This must happen before the first recover or verify
// call, which otherwise ends in ASM_ERROR.
void svrc_set_recover_defaults(const svrc_recover_defaults &d)
{
    const svrc_recover_defaults &n = Not_installed;
    // A member left null falls back to the built-in function, not to one registered earlier, so a
    // second call replaces the whole set.
    Recover_defaults = svrc_recover_defaults{
        d.init_recover_handle ? d.init_recover_handle : n.init_recover_handle,
        d.open_recover_handle ? d.open_recover_handle : n.open_recover_handle,
        d.fini_recover_handle ? d.fini_recover_handle : n.fini_recover_handle,
        d.init_verify_handle ? d.init_verify_handle : n.init_verify_handle,
        d.open_verify_handle ? d.open_verify_handle : n.open_verify_handle,
        d.do_checkfile ? d.do_checkfile : n.do_checkfile,
        d.renamefile ? d.renamefile : n.renamefile,
    };
}

namespace {

// Null for a missing header as well as for a missing name; the callers then leave out their debug
// line.
const char *name_of(const sfhead *h)
{
    return h && h->sf_saverec.sr_filename ? h->sf_saverec.sr_filename : nullptr;
}

}  // namespace

int asm_init_save_handle(sv_t *sv, uca *attrs, statattr *st, int mode, fhandle_t *f)
{
    return file_init_save_handle(sv, attrs, st, mode, f);
}
void asm_fini_save_handle(sv_t *sv, uca *attrs, fhandle_t *f)
{
    return file_fini_save_handle(sv, attrs, f);
}
int asm_init_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f)
{
    if (const char *n = name_of(h))
        DPRINTF(7, "Initialize file handle for recovering: %s\n", n);
    // The call goes through the table each time, so a function registered later takes effect from
    // the next call on.
    return Recover_defaults.init_recover_handle(ctx, h, attrs, f);
}
int asm_open_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f)
{
    if (const char *n = name_of(h))
        DPRINTF(7, "Open file handle for recovering: %s\n", n);
    return Recover_defaults.open_recover_handle(ctx, h, attrs, f);
}
int asm_fini_recover_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f, int created)
{
    if (const char *n = name_of(h))
        DPRINTF(7, "Close recover handle for: %s\n", n);
    return Recover_defaults.fini_recover_handle(ctx, h, attrs, f, created);
}
int asm_init_verify_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f)
{
    return Recover_defaults.init_verify_handle(ctx, h, attrs, f);
}
int asm_open_verify_handle(svsess_t *ctx, sfhead *h, uca *attrs, fhandle_t *f)
{
    return Recover_defaults.open_verify_handle(ctx, h, attrs, f);
}
int asm_do_checkfile(int created, const uca *attrs, saverec *sr)
{
    return Recover_defaults.do_checkfile(created, attrs, sr);
}
char *asm_renamefile(const char *path, const statattr *st)
{
    return Recover_defaults.renamefile(path, st);
}
int asm_skip_directory(const char *path)
{
    return file_skip_directory(path);
}
int asm_replace_fakeroot(const char *path, const statattr *st)
{
    return file_replace_fakeroot(path, st);
}
int asm_is_relative_path(const char *path)
{
    return file_is_relative_path(path);
}
int asm_okpath(const char *path)
{
    return file_okpath(path);
}
// Follows a symbolic link and reports on its target; svrc_lstat reports on the link itself.
int svrc_stat(const char *path, statattr *st)
{
    return d_stat(path, st);
}
int svrc_lstat(const char *path, statattr *st)
{
    return d_lstat(path, st);
}
int svrc_open(const char *path, int flags, mode_t mode)
{
    return d_open(path, flags, mode);
}
int svrc_close(int fd)
{
    return qj_close(fd);
}
int svrc_chdir(const char *path)
{
    return qj_chdir(path);
}

// The position means something only to asm_seekdir on the same open stream; after a close and a
// new open it must not be used.
long asm_telldir(DIR *dir)
{
    return telldir(dir);
}
void asm_seekdir(DIR *dir, long position)
{
    seekdir(dir, position);
}
uint64_t dbtob64(uint64_t blocks)
{
    // Counts 512-byte blocks, so 8 gives 4096. The product wraps from 2^55 blocks on.
    return blocks * 512;
}
uint64_t asm_swap64(uint64_t v)
{
    // Reverses the bytes whatever the order of the host: 1 becomes 0x0100000000000000.
    return __builtin_bswap64(v);
}

// Squeezes a 64-bit inode number into 32 bits so that only inode 0 gives 0. The result is not
// unique: 7 and 0x500000007 both give 7.
uint32_t asm_fileid(uint64_t ino)
{
    if (ino < (1ull << 32))
        return static_cast<uint32_t>(ino);
    if (static_cast<uint32_t>(ino) != 0)
        return static_cast<uint32_t>(ino);
    // The low half is zero here, so the high half is used: 0x500000000 gives 5.
    return static_cast<uint32_t>(ino >> 32);
}

// Looks up the type of the file system mounted at path and keeps it for asm_fs_type and
// is_fs_inode_stable, so it has to run before either of them. A path that is not a mount point
// leaves the type empty.
void find_fs_type(const char *path)
{
    // Both are cleared before any return, so a failed lookup cannot leave the previous path's
    // answer behind.
    Fs_type[0] = '\0';
    Fs_stable = -1;
    if (!path)
        return;
    // Only a mount point has a row of its own, and an emitter saves each
    // name it is given as a path of its own: the kernel answers for the
    // others, so the table's marks are not checked again for every file.
    struct statx sx {};
    // The shortcut needs a clear no: the mask shows that the kernel knows the mount-root
    // attribute, and the attribute is off. If statx fails or the kernel does not report it, the
    // table decides. AT_STATX_DONT_SYNC avoids a trip to the server for a path on a network file
    // system.
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
        !(sx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
        DPRINTF(9, "No entry found in filesystem tab for path '%s'.\n", path);
        return;
    }
    int32_t err = 0;
    fstab_node *list = getfstab(&err);
    // A null list without an error is an empty table and goes on to the message that no entry was
    // found.
    if (!list && err) {
        DPRINTF(1, "Failed to read fstab.  Error: %d.\n", err);
        return;
    }
    bool found = false;
    for (const fstab_node *n = list; n; n = n->next) {
        // Rows without a directory or a type are passed over. The comparison ignores case, and the
        // first matching row wins.
        if (n->mnt.mnt_dir && n->mnt.mnt_type && strcasecmp(n->mnt.mnt_dir, path) == 0) {
            const size_t len = std::strlen(n->mnt.mnt_type);
            // A type of 100 characters or more loses its end; the first 99 are kept.
            if (len >= sizeof Fs_type)
                DPRINTF(1,
                        "Filesystem type truncation occured.  Extra inode warnings may result.\n");
            std::strncpy(Fs_type, n->mnt.mnt_type, sizeof Fs_type - 1);
            // strncpy writes no terminator when the source fills the space, so it is set here.
            Fs_type[sizeof Fs_type - 1] = '\0';
            found = true;
            break;
        }
    }
    // The table is released only if one was obtained. By now the type has been copied into
    // Fs_type, so nothing points into the list any more.
    if (list)
        donefstab();
    if (!found)
        DPRINTF(9, "No entry found in filesystem tab for path '%s'.\n", path);
}

const char *asm_fs_type()
{
    // Points at the shared buffer, so the next find_fs_type call changes the text under a caller
    // that kept the pointer.
    return Fs_type;
}

int is_fs_inode_stable()
{
    // Worked out once per find_fs_type call. Only "vfat" gives 0, as FAT stores no inode numbers
    // on disk; an empty type, left when no row was found, counts as stable.
    if (Fs_stable < 0)
        Fs_stable = std::strcmp(Fs_type, "vfat") == 0 ? 0 : 1;
    return Fs_stable;
}
