// Files and descriptors: encoding-aware wrappers, one-byte locks, byte-order marks, stat, readdir.
#include "liblocal/fs/qjfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"

namespace {

// Both loops sleep between attempts and not after the last, so six attempts mean at most five
// pauses.
constexpr int LOCK_ATTEMPTS = 6;
constexpr int UNLOCK_ATTEMPTS = 6;
const unsigned char UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};

// Records a failure as an errno value in the library's own last-error slot. Errno itself is not
// set here, so a caller that promises errno sets it separately.
inline void set_last(int e)
{
    qj_error_set_last(e, QJ_ERRKIND_ERRNO);
}

// --- in-process lock of a descriptor ------------------------------------
//
// The record lock belongs to the process, so threads of this process are
// kept apart by one recursive mutex per descriptor. Entries are reused, never
// freed while the process runs; the user count includes waiters so that an
// entry is not handed to another descriptor while anyone still waits on it.

struct lock_entry {
    // Singly linked in order of creation; inproc_lock appends at table_tail.
    lock_entry *next;
    int32_t fd;  // -1: free
    // Holders plus waiters, changed only under table_lock. When it falls to 0 the entry goes back
    // to fd -1 and keeps its mutex for the next descriptor.
    int64_t users;
    qj_mutex *mutex;
};

lock_entry *table_head;
lock_entry *table_tail;
// Guards the list and each entry's fd and users. It is held for lookups and counting, not while
// waiting for an entry's mutex.
qj_mutex *table_lock;
struct qj_once table_once = QJ_ONCE_INIT;

// Registered by table_init to run at exit. Resetting table_once at the end lets a later lock call
// build the table anew instead of using the destroyed table_lock.
void table_cleanup()
{
    for (lock_entry *e = table_head; e;) {
        lock_entry *next = e->next;
        qj_mutex_destroy(e->mutex);
        free(e);
        e = next;
    }
    table_head = table_tail = nullptr;
    if (table_lock) {
        qj_mutex_destroy(table_lock);
        table_lock = nullptr;
    }
    qj_once_reset(&table_once);
}

void table_init()
{
    // Retries until the mutex exists, because the callers use table_lock right after qj_once
    // without testing it.
    while (!(table_lock = qj_mutex_new()))
        qj_thread_sleep(100);
    qj_atexit(table_cleanup);
}

// Call with table_lock held. Searching for -1 yields an entry that is free for reuse.
lock_entry *find_entry(int fd)
{
    for (lock_entry *e = table_head; e; e = e->next)
        if (e->fd == fd)
            return e;
    return nullptr;
}

// Finds or makes the descriptor's entry, counts this thread as a user and then waits for the
// entry's mutex. On success the mutex stays held until inproc_unlock; on failure errno is set and
// nothing is held.
int inproc_lock(int fd)
{
    qj_once(&table_once, table_init);
    qj_mutex_lock(table_lock);
    lock_entry *e = find_entry(fd);
    if (!e) {
        // A free entry already has a mutex, so it only needs the new descriptor and a fresh count.
        // The list therefore grows no longer than the largest number of descriptors in use at one
        // time.
        e = find_entry(-1);
        if (e) {
            e->fd = fd;
            e->users = 0;
        }
    }
    if (!e) {
        e = static_cast<lock_entry *>(calloc(1, sizeof *e));
        if (!e) {
            set_last(ENOMEM);
            qj_mutex_unlock(table_lock);
            errno = ENOMEM;
            return -1;
        }
        e->mutex = qj_mutex_new();
        if (!e->mutex) {
            free(e);
            int err = qj_error_to_errno(qj_error_get_last());
            qj_mutex_unlock(table_lock);
            // The fallback keeps a failure from being reported with errno 0.
            errno = err ? err : ENOMEM;
            return -1;
        }
        e->fd = fd;
        if (table_tail)
            table_tail->next = e;
        else
            table_head = e;
        table_tail = e;
    }
    // The count must rise before table_lock is released, or the current holder could drop it to 0
    // and free the entry while this thread is about to wait on it.
    ++e->users;
    qj_mutex *m = e->mutex;
    qj_mutex_unlock(table_lock);
    // Waiting happens without table_lock. The holder needs that lock in inproc_unlock, so keeping
    // it here would deadlock both threads.
    qj_mutex_lock(m);
    return 0;
}

// Undoes one inproc_lock and leaves errno as it was, so callers can still report the error that
// made them let go. A descriptor without an entry is ignored.
void inproc_unlock(int fd)
{
    qj_once(&table_once, table_init);
    int saved = errno;
    qj_mutex_lock(table_lock);
    lock_entry *e = find_entry(fd);
    if (e) {
        // The test sees the value before the decrement: 1 means this was the last user. With 2, a
        // holder and a waiter, the entry keeps its descriptor and the waiter gets the mutex next.
        if (e->users-- == 1)
            e->fd = -1;
        qj_mutex_unlock(e->mutex);
    }
    qj_mutex_unlock(table_lock);
    errno = saved;
}

// Sets or, with F_UNLCK, releases the record lock on the first byte. F_SETLK returns at once when
// another process holds it; any waiting is done by the callers' loops.
inline int set_record_lock(int fd, short type)
{
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    return fcntl(fd, F_SETLK, &fl);
}

// Refusing negative descriptors also protects the lock table, where fd -1 marks a free entry.
int check_lock_args(int fd, int kind)
{
    if (fd < 0) {
        set_last(EBADF);
        return -1;
    }
    if (kind != QJ_LOCK_EXCLUSIVE && kind != QJ_LOCK_SHARED) {
        set_last(EINVAL);
        return -1;
    }
    return 0;
}

inline short lock_type(int kind)
{
    return kind == QJ_LOCK_EXCLUSIVE ? F_WRLCK : F_RDLCK;
}

// Copies the platform fields into the 64-bit ones. It must follow a successful stat call, since it
// reads what that call filled in.
void widen(qj_stat_t *sb)
{
    sb->qj_ino = static_cast<uint64_t>(sb->st_ino);
    sb->qj_size = static_cast<int64_t>(sb->st_size);
    sb->qj_blocks = static_cast<int64_t>(sb->st_blocks);
}

void fill_vfs(qj_statvfs_t *out, const struct statvfs &in)
{
    out->f_bsize = in.f_bsize;
    out->f_frsize = in.f_frsize;
    out->f_blocks = in.f_blocks;
    out->f_bfree = in.f_bfree;
    out->f_bavail = in.f_bavail;
    out->f_files = in.f_files;
    out->f_ffree = in.f_ffree;
    out->f_fsid = in.f_fsid;
}

// The path in the system's encoding, or absent (errno set) when it cannot be
// converted whole: a call never acts on a cut or altered name.
inline const char *sys_path(const char *path)
{
    return qj_syscalls_path_to_mbs(path);
}

inline bool path_exists(const char *path)
{
    return qj_access(path, F_OK) == 0;
}

}  // namespace

// --- locks --------------------------------------------------------------

int qj_lockfile(int fd, int kind)
{
    // The in-process lock comes first because record locks do not conflict within one process: two
    // threads would both be granted the same byte. After success both locks stay held until
    // qj_unlockfile or qj_tryunlockfile.
    if (check_lock_args(fd, kind) != 0)
        return -1;
    if (inproc_lock(fd) != 0)
        return -1;
    int err = 0;
    for (int attempt = 1; attempt <= LOCK_ATTEMPTS; ++attempt) {
        if (set_record_lock(fd, lock_type(kind)) == 0)
            return 0;
        // Kept at once, since the pause or a later call may change errno before the error is
        // reported.
        err = errno;
        if (err == EINVAL || err == ENOSYS)
            return 0;  // no record locks on this file system: counts as locked
        if (attempt < LOCK_ATTEMPTS)
            qj_thread_sleep(err == EAGAIN || err == EDEADLK ? 1000 : 2000);
    }
    // Giving up must release the in-process lock too, or other threads would wait on this
    // descriptor although nobody has it locked.
    inproc_unlock(fd);
    set_last(err);
    return -1;
}

int qj_trylockfile(int fd, int kind)
{
    if (check_lock_args(fd, kind) != 0)
        return -1;
    if (inproc_lock(fd) != 0)
        return -1;
    // One attempt without pauses. Unlike qj_lockfile, EINVAL and ENOSYS count as failures here, so
    // a file system without record locks gives -1.
    if (set_record_lock(fd, lock_type(kind)) == 0)
        return 0;
    int err = errno;
    inproc_unlock(fd);
    set_last(err);
    return -1;
}

int qj_unlockfile(int fd)
{
    if (fd < 0) {
        set_last(EBADF);
        return -1;
    }
    // A release that keeps failing is reported rather than retried forever;
    // the in-process lock is let go either way so that no thread waits on it.
    int err = 0;
    for (int attempt = 1; attempt <= UNLOCK_ATTEMPTS; ++attempt) {
        if (set_record_lock(fd, F_UNLCK) == 0) {
            err = 0;
            break;
        }
        err = errno;
        // Nothing is left to release in these cases: either there are no record locks, or the
        // descriptor is already closed, and closing it dropped the process's locks on the file.
        if (err == EINVAL || err == ENOSYS || err == EBADF) {
            err = 0;
            break;
        }
        if (attempt < UNLOCK_ATTEMPTS)
            qj_thread_sleep(1000);
    }
    inproc_unlock(fd);
    if (err != 0) {
        set_last(err);
        return -1;
    }
    return 0;
}

int qj_tryunlockfile(int fd)
{
    if (fd < 0) {
        set_last(EBADF);
        return -1;
    }
    // On failure the in-process lock stays held and no last error is set, only errno, so the
    // caller still owns the lock and may try again.
    if (set_record_lock(fd, F_UNLCK) != 0)
        return -1;
    inproc_unlock(fd);
    return 0;
}

// --- descriptors --------------------------------------------------------

int qj_fsync(int fd)
{
    if (fsync(fd) != 0) {
        set_last(errno);
        return -1;
    }
    return 0;
}

int64_t qj_lseek(int fd, int64_t offset, int whence)
{
    off_t r = lseek(fd, static_cast<off_t>(offset), whence);
    if (r == static_cast<off_t>(-1)) {
        set_last(errno);
        return -1;
    }
    return static_cast<int64_t>(r);
}

int qj_ftruncate(int fd, int64_t length)
{
    // Truncation does not move the file position. With the position at 100 and a new length of 40,
    // the next write would leave a gap of 60 zero bytes, so the position is pulled back to 40. A
    // descriptor that cannot seek is still truncated, without this step.
    int64_t pos = qj_lseek(fd, 0, SEEK_CUR);
    if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
        set_last(errno);
        return -1;
    }
    if (pos >= 0 && length < pos)
        lseek(fd, static_cast<off_t>(length), SEEK_SET);
    return 0;
}

int qj_truncate(const char *path, int64_t length)
{
    // The option word is 0, so opening does no byte-order-mark work and the position starts at 0.
    int fd = qj_open(path, O_RDWR, 0, 0);
    if (fd < 0)
        return -1;
    int r = qj_ftruncate(fd, length);
    // close may overwrite errno, which the caller needs when the truncation failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return r;
}

int32_t qj_writev(int fd, const struct iovec *iov, int count)
{
    // One call, not a loop: a short write is returned as its byte count and the caller must send
    // the rest.
    ssize_t r = writev(fd, iov, count);
    if (r < 0) {
        set_last(errno);
        return -1;
    }
    return static_cast<int32_t>(r);
}

bool qj_write_all(int fd, const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that accepts nothing sets no errno and would keep the loop running forever,
            // so it becomes an error.
            if (w == 0)
                errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Fills each vector completely before the next, so a short read from a pipe does not end the call.
// With vectors of 4 and 8 bytes and 6 bytes before the end of the data, it reads 4, then 2, and
// returns 6.
int32_t qj_readv(int fd, const struct iovec *iov, int count)
{
    int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        char *base = static_cast<char *>(iov[i].iov_base);
        size_t want = iov[i].iov_len;
        size_t got = 0;
        while (got < want) {
            ssize_t n = read(fd, base + got, want - got);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // The bytes of this vector already read are gone from the
                // descriptor: they count.
                total += static_cast<int64_t>(got);
                return total > 0 ? static_cast<int32_t>(total) : -1;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        total += static_cast<int64_t>(got);
        if (got < want)
            break;
    }
    return static_cast<int32_t>(total);
}

// Returns 1 for success and 0 for failure, unlike the 0 and -1 of the wrappers around it. The
// present flags are read first so that the others survive the change.
int qjsononblock(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return 0;
    return 1;
}

int qjsoblock(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return 0;
    return 1;
}

int qj_fstat(int fd, qj_stat_t *sb)
{
    DPRINTF(10, "qj_fstat(): Calling fstat().\n");
    if (fstat(fd, sb) != 0)
        return -1;
    widen(sb);
    return 0;
}

int qj_fstatvfs(int fd, qj_statvfs_t *sb)
{
    DPRINTF(10, "qj_fstatvfs(): Calling fstatvfs().\n");
    struct statvfs v;
    if (fstatvfs(fd, &v) != 0)
        return -1;
    fill_vfs(sb, v);
    return 0;
}

FILE *qj_fdopen(int fd, const char *mode)
{
    return fdopen(fd, mode);
}

// --- paths --------------------------------------------------------------

int qj_open(const char *path, int flags, mode_t mode, int options)
{
    // Existence must be tested before open, since O_CREAT makes the file and the answer would then
    // be yes in every case.
    bool existed = false;
    if (options & QJ_OPEN_MARK_UTF8)
        existed = path_exists(path);
    DPRINTF(10, "qj_open(): Calling open().\n");
    const char *p = sys_path(path);
    if (!p)
        return -1;
    int fd = open(p, flags, mode);
    if (fd < 0)
        return fd;
    // O_RDONLY is 0 on Linux and cannot be tested as a bit, so the access mode is masked out and
    // compared.
    const int access = flags & O_ACCMODE;
    if (options & QJ_OPEN_CHECK_BOM) {
        // A write-only descriptor cannot be read for a mark. A failed check is only traced; the
        // descriptor is still returned.
        if (access != O_WRONLY && check_for_utf8_fd(fd) != 0)
            DPRINTF(3, "check_for_utf8_fd failed, errno = %d\n", errno);
    } else if (options & QJ_OPEN_MARK_UTF8) {
        // Applies only when no older content can remain: the file was emptied, or it was missing
        // and O_CREAT made it. An existing file opened without O_TRUNC is left alone because its
        // encoding is unknown.
        if ((access == O_WRONLY || access == O_RDWR) &&
            ((flags & O_TRUNC) || (!existed && (flags & O_CREAT))))
            utf8_fd(fd);
    }
    return fd;
}

int qj_creat(const char *path, mode_t mode)
{
    DPRINTF(10, "qj_creat(): Calling creat().\n");
    const char *p = sys_path(path);
    return p ? creat(p, mode) : -1;
}

int qj_stat(const char *path, qj_stat_t *sb)
{
    DPRINTF(10, "qj_stat(): Calling stat().\n");
    const char *p = sys_path(path);
    if (!p || stat(p, sb) != 0)
        return -1;
    widen(sb);
    return 0;
}

int qj_lstat(const char *path, qj_stat_t *sb)
{
    DPRINTF(10, "qj_lstat(): Calling lstat().\n");
    const char *p = sys_path(path);
    if (!p || lstat(p, sb) != 0)
        return -1;
    widen(sb);
    return 0;
}

int qj_statvfs(const char *path, qj_statvfs_t *sb)
{
    DPRINTF(10, "qj_statvfs(): Calling statvfs().\n");
    const char *p = sys_path(path);
    struct statvfs v;
    if (!p || statvfs(p, &v) != 0)
        return -1;
    fill_vfs(sb, v);
    return 0;
}

namespace {

// The option word's work after a stream was opened.
void after_stream_open(FILE *fp, const char *path, const char *mode, int options, bool existed,
                       int locale_if_no_mark)
{
    if (!fp)
        return;
    if (options & QJ_OPEN_CHECK_BOM) {
        // Only modes that can read from the start are checked; the letter r covers both "r" and
        // "r+".
        if ((strchr(mode, 'r') || strcmp(mode, "a+") == 0) &&
            check_for_utf8_file(fp, locale_if_no_mark) != 0)
            DPRINTF(3, "check_for_utf8_file \"%s\" failed, errno = %d\n", path ? path : "", errno);
    } else if (options & QJ_OPEN_MARK_UTF8) {
        // Mode w empties the file. Mode a may extend older text, so it counts only if the file was
        // missing before the open.
        if (strchr(mode, 'w') || (strchr(mode, 'a') && !existed))
            utf8_fp(fp);
    }
}

}  // namespace

FILE *qj_fopen(const char *path, const char *mode, int options)
{
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    // Asked before fopen, which may create the file.
    bool existed = (options & QJ_OPEN_MARK_UTF8) && path_exists(path);
    const char *p = sys_path(path);
    FILE *fp = p ? fopen(p, mode) : nullptr;
    after_stream_open(fp, path, mode, options, existed, options & QJ_OPEN_USER_IF_NO_BOM);
    return fp;
}

FILE *qj_freopen(const char *path, const char *mode, FILE *stream, int options)
{
    if (!mode || !stream) {
        errno = EINVAL;
        return nullptr;
    }
    bool existed = path && (options & QJ_OPEN_MARK_UTF8) && path_exists(path);
    const char *p = nullptr;
    // freopen closes the old stream even when it then fails, so a path that cannot be converted
    // returns before that and leaves the stream open. A null path goes through to freopen, which
    // then changes the mode of the stream's present file.
    if (path && !(p = sys_path(path)))
        return nullptr;
    FILE *fp = freopen(p, mode, stream);
    after_stream_open(fp, path, mode, options, existed, 0);
    return fp;
}

int qj_chmod(const char *path, mode_t mode)
{
    const char *p = sys_path(path);
    return p ? chmod(p, mode) : -1;
}

int qj_chmod_admin(const char *path, mode_t mode)
{
    return qj_chmod(path, mode);
}

int qj_unlink_file(const char *path)
{
    const char *p = sys_path(path);
    return p ? unlink(p) : -1;
}

qj_dirent *qj_readdir(DIR *dir, qj_dirent *entry)
{
    if (!dir || !entry)
        return nullptr;
    // readdir is safe for distinct directory streams; readdir_r is obsolete.
    struct dirent *d = readdir(dir);
    // The end of the directory and an error look alike here. A caller that must tell them apart
    // sets errno to 0 first, because readdir leaves it unchanged at the end.
    if (!d)
        return nullptr;
    entry->d_ino = d->d_ino;
    entry->d_off = d->d_off;
    entry->d_reclen = d->d_reclen;
    entry->d_type = d->d_type;
    // A name of at most 255 bytes always fits in marked form.
    qj_mbs_to_mbts(entry->d_name, d->d_name, sizeof entry->d_name, nullptr);
    return entry;
}

// --- byte-order marks ---------------------------------------------------

int check_for_utf8_file(FILE *fp, int locale_if_no_mark)
{
    if (!fp)
        return EINVAL;
    int fd = fileno(fp);
    int64_t pos = qj_lseek(fd, 0, SEEK_CUR);
    if (pos != 0) {
        int e = errno;
        DPRINTF(3, "qj_lseek failed, errno = %d\n", e);
        errno = e;
        return e;
    }
    unsigned char b[3] = {0, 0, 0};
    // Reads through the descriptor, past the stream's buffer. This works while the stream is
    // freshly opened and has buffered nothing.
    ssize_t n = read(fd, b, 3);
    if (n <= 0) {
        int e = errno;
        DPRINTF(3, "read failed, errno = %d\n", e);
        errno = e;
        return e;
    }
    // On a match the position stays at 3, so the stream's first read starts with the text after
    // the mark.
    if (n == 3 && memcmp(b, UTF8_BOM, 3) == 0) {
        utf8_fp(fp);
        return 0;
    }
    DPRINTF(3, "Bytes 0x%x 0x%x 0x%x are not UTF-8 BOM\n", static_cast<signed char>(b[0]),
            static_cast<signed char>(b[1]), static_cast<signed char>(b[2]));
    int result = 0;
    // The bytes belong to the text, so they are given back. This also covers files of one or two
    // bytes, which are too short for a mark.
    if (qj_lseek(fd, pos, SEEK_SET) < 0) {
        result = errno;
        DPRINTF(3, "qj_lseek reset failed, errno = %d\n", result);
        errno = result;
    }
    // Done even if the seek back failed; that error is still returned.
    if (locale_if_no_mark)
        user_fp(fp);
    return result;
}

int check_for_utf8_fd(int fd)
{
    struct stat sb;
    if (fstat(fd, &sb) != 0) {
        int e = errno;
        DPRINTF(3, "fstat failed in check_for_utf8_fd, errno = %d\n", e);
        errno = e;
        return e;
    }
    if (!(sb.st_mode & 0100000)) {
        DPRINTF(3, "skip check_for_utf8_fd for non-regular file\n");
        return 0;
    }
    off_t pos = lseek(fd, 0, SEEK_CUR);
    if (pos == static_cast<off_t>(-1)) {
        int e = errno;
        DPRINTF(3, "lseek failed, errno = %d\n", e);
        errno = e;
        return e;
    }
    unsigned char b[3] = {0, 0, 0};
    ssize_t n = read(fd, b, 3);
    if (n < 0) {
        int e = errno;
        DPRINTF(3, "read failed, errno = %d\n", e);
        errno = e;
        return e;
    }
    // Nothing was read, so the position has not moved and needs no reset.
    if (n == 0)
        return 0;
    if (n == 3) {
        if (memcmp(b, UTF8_BOM, 3) == 0) {
            // The descriptor is left just after the mark, so later reads do not see it.
            utf8_fd(fd);
            return 0;
        }
        DPRINTF(3, "Bytes 0x%x 0x%x 0x%x are not UTF-8 BOM\n", static_cast<signed char>(b[0]),
                static_cast<signed char>(b[1]), static_cast<signed char>(b[2]));
    }
    // Returns to the position found on entry, which need not be 0.
    if (lseek(fd, pos, SEEK_SET) == static_cast<off_t>(-1)) {
        int e = errno;
        DPRINTF(3, "Failed to restore original file position, errno = %d\n", e);
        errno = e;
        return e;
    }
    return 0;
}

int write_utf8bom_file(FILE *fp)
{
    if (!fp)
        return EINVAL;
    if (fwrite(UTF8_BOM, 1, 3, fp) < 3)
        return errno;
    return 0;
}

// Allows for one short write. If the first call writes 1 byte, rest is 2 and the second sends the
// last two bytes. If it writes all 3, rest is 0 and the second call writes nothing and returns 0,
// which equals rest.
int write_utf8bom_fd(int fd)
{
    ssize_t n = write(fd, UTF8_BOM, 3);
    if (n == -1)
        return errno;
    size_t rest = 3 - static_cast<size_t>(n);
    ssize_t m = write(fd, UTF8_BOM + n, rest);
    if (m == static_cast<ssize_t>(rest))
        return 0;
    if (m == -1)
        return errno;
    DPRINTF(3, "Failed to write all bytes in UTF-8 BOM\n");
    // Two short writes in a row set no errno, so a fixed value stands for them.
    return ENOBUFS;
}
