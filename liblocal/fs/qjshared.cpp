// The one opener of files, FIFOs and directories in directories others can write.
#include "liblocal/fs/qjshared.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjprint.h"

namespace {

// A name removed between the exclusive create and the open of the existing
// file is tried again this often before the race is called a failure.
constexpr int kRaces = 4;

int fail(int err)
{
    return qj_error_set_last(err, QJ_ERRKIND_ERRNO);
}

// Closes fd keeping errno, and fails with err.
int fail_closing(int fd, int err)
{
    close(fd);
    return fail(err);
}

bool owner_ok(const struct stat &st, int options)
{
    const uid_t self = geteuid();
    return st.st_uid == self || (st.st_uid == 0 && !(options & QJ_SHARED_OWN));
}

// 0 when what fd names may be used: the wanted kind, the right owner, one link.
int check_file(int fd, int options)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    const bool kind = (options & QJ_SHARED_FIFO) ? S_ISFIFO(st.st_mode) : S_ISREG(st.st_mode);
    const bool common = (options & QJ_SHARED_COMMON) && !(options & QJ_SHARED_OWN);
    if (!kind || !(owner_ok(st, options) || common) || st.st_nlink != 1)
        return EPERM;
    return 0;
}

// Sets mode through fd when asked and the file is the effective user's; a
// file of root's that another user opened keeps its mode.
int set_mode(int fd, mode_t mode, int options)
{
    if (!(options & QJ_SHARED_SET_MODE))
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    if ((st.st_mode & 07777) == (mode & 07777) || st.st_uid != geteuid())
        return 0;
    return fchmod(fd, mode & 07777) == 0 ? 0 : errno;
}

// Drops the O_NONBLOCK the opener added and the caller did not ask for.
int restore_blocking(int fd, int flags)
{
    if (flags & O_NONBLOCK)
        return 0;
    const int now = fcntl(fd, F_GETFL);
    if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

// The system's name for path, or absent with the last error recorded.
const char *sys_name(const char *path)
{
    if (!path || !*path) {
        fail(EINVAL);
        return nullptr;
    }
    return qj_syscalls_path_to_mbs(path);
}

// Opens an existing p (never creating it) and checks it; -1 with errno set.
int open_existing(const char *p, int flags, int options)
{
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    const int fd = open(p, base | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (const int err = check_file(fd, options)) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

}  // namespace

int qj_shared_open(const char *path, int flags, mode_t mode, int options, int *fd)
{
    if (!fd)
        return fail(EINVAL);
    *fd = -1;
    const char *p = sys_name(path);
    if (!p)
        return qj_error_get_last();
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int got = -1;
    bool created = false;
    for (int race = 0; got < 0; ++race) {
        if (flags & O_CREAT) {
            got = open(p, base | O_CREAT | O_EXCL | O_NONBLOCK, mode);
            created = got >= 0;
            if (got >= 0 || errno != EEXIST || (flags & O_EXCL))
                break;
        }
        got = open_existing(p, flags, options);
        if (got >= 0 || errno != ENOENT || !(flags & O_CREAT) || race + 1 >= kRaces)
            break;
    }
    if (got < 0)
        return fail(errno);
    int err = restore_blocking(got, flags);
    if (!err)
        err = set_mode(got, mode, options);
    const bool emptied = !created && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY;
    if (!err && emptied && ftruncate(got, 0) != 0)
        err = errno;
    if (err)
        return fail_closing(got, err);
    if ((options & QJ_OPEN_MARK_UTF8) && (created || emptied))
        utf8_fd(got);
    *fd = got;
    return 0;
}

FILE *qj_shared_fopen(const char *path, const char *how, mode_t mode, int options)
{
    if (!how || !*how) {
        fail(EINVAL);
        return nullptr;
    }
    int flags = 0;
    switch (how[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        fail(EINVAL);
        return nullptr;
    }
    if (strchr(how + 1, '+'))
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (strchr(how + 1, 'x'))
        flags |= O_EXCL;
    int fd = -1;
    if (qj_shared_open(path, flags, mode, options, &fd) != 0)
        return nullptr;
    // fdopen takes the access letters only; 'x' was the open's.
    std::string letters(1, how[0]);
    if (flags & O_RDWR)
        letters += '+';
    FILE *fp = fdopen(fd, letters.c_str());
    if (!fp) {
        fail_closing(fd, errno);
        return nullptr;
    }
    return fp;
}

int qj_shared_mkfifo(const char *path, mode_t mode, int flags, int options, int *fd)
{
    if (!fd)
        return fail(EINVAL);
    *fd = -1;
    const char *p = sys_name(path);
    if (!p)
        return qj_error_get_last();
    if (mkfifo(p, mode) != 0)
        return fail(errno);
    const int got = open_existing(p, flags | O_NONBLOCK, options | QJ_SHARED_FIFO);
    if (got < 0)
        return fail(errno);
    if (const int err = set_mode(got, mode, options))
        return fail_closing(got, err);
    *fd = got;
    return 0;
}

int qj_shared_dir(const char *path, mode_t mode, int options, int *dirfd)
{
    if (dirfd)
        *dirfd = -1;
    if ((options & QJ_SHARED_PARENTS) && path) {
        std::string parent = path;
        while (parent.size() > 1 && parent.back() == '/')
            parent.pop_back();
        const size_t slash = parent.rfind('/');
        if (slash != std::string::npos && slash > 0 &&
            !qj_mkdirpath(parent.substr(0, slash).c_str(), mode))
            return fail(errno);
    }
    const char *name = sys_name(path);
    if (!name)
        return qj_error_get_last();
    const std::string p = name;
    if (mkdir(p.c_str(), mode) != 0 && errno != EEXIST)
        return fail(errno);
    const int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return fail(errno == ENOTDIR ? EPERM : errno);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail_closing(fd, errno);
    if (!S_ISDIR(st.st_mode) || !owner_ok(st, options))
        return fail_closing(fd, EPERM);
    if (const int err = set_mode(fd, mode, options))
        return fail_closing(fd, err);
    if ((options & QJ_SHARED_PRIVATE) && (fstat(fd, &st) != 0 || (st.st_mode & 077)))
        return fail_closing(fd, EPERM);
    if (dirfd)
        *dirfd = fd;
    else
        close(fd);
    return 0;
}

int qj_shared_unlink(const char *path, int fd)
{
    const char *p = sys_name(path);
    if (!p)
        return qj_error_get_last();
    struct stat named, held;
    if (fstat(fd, &held) != 0 || lstat(p, &named) != 0)
        return fail(errno);
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return fail(ESTALE);
    return unlink(p) == 0 ? 0 : fail(errno);
}
