// The one opener of files, FIFOs and directories in directories others can write.
#include "liblocal/fs/qjshared.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjprint.h"

namespace {

// A name removed between the exclusive create and the open of the existing
// file is tried again this often before the race is called a failure.
constexpr int kRaces = 4;
// Links followed on the way to one name, as the kernel allows.
constexpr int kLinks = 40;
// Fresh names tried before giving up (each is taken only by a collision).
constexpr int kFreshTries = 64;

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

// The files this process made and gave to another user (qj_shared_give).
std::mutex Given_lock;
std::vector<std::pair<dev_t, ino_t>> Given;

bool given(const struct stat &st)
{
    std::lock_guard<std::mutex> hold(Given_lock);
    for (const auto &g : Given)
        if (g.first == st.st_dev && g.second == st.st_ino)
            return true;
    return false;
}

bool owner_ok(const struct stat &st, int options)
{
    const uid_t self = geteuid();
    return st.st_uid == self || (st.st_uid == 0 && !(options & QJ_SHARED_OWN));
}

// A directory that nobody but root and this user can change: theirs, and
// sticky when group or others may write it.
bool steady(const struct stat &st)
{
    const uid_t self = geteuid();
    return S_ISDIR(st.st_mode) && (st.st_uid == self || st.st_uid == 0) &&
           (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

// Whether an open or check failed because the name holds what this user may
// not take (as opposed to a missing directory or a system failure).
bool taken(int err)
{
    return err == EPERM || err == ELOOP || err == EISDIR || err == EACCES || err == ENXIO ||
           err == EEXIST;
}

// Six characters nobody can guess ahead.
std::string random_part()
{
    static const char set[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (errno != EINTR)
            break;
    }
    std::string out;
    for (unsigned char b : bytes)
        out += set[b % (sizeof set - 1)];
    return out;
}

// 0 when what fd names may be used: the wanted kind, the right owner, one link.
int check_stat(const struct stat &st, int options)
{
    const bool kind = (options & QJ_SHARED_FIFO) ? S_ISFIFO(st.st_mode) : S_ISREG(st.st_mode);
    if (!kind || !(owner_ok(st, options) || given(st)) || st.st_nlink != 1)
        return EPERM;
    return 0;
}

int check_file(int fd, int options)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    return check_stat(st, options);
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

// The directory that holds a name, opened through steady directories, and
// the name's last component (both in the system's encoding).
struct place {
    int dir = -1;
    std::string last;
    // The caller's path without trailing slashes: what a name beside it extends.
    std::string shown;
    place() = default;
    place(const place &) = delete;
    place &operator=(const place &) = delete;
    ~place()
    {
        if (dir >= 0)
            close(dir);
    }
};

// Puts the components of text in front of todo, in order.
void push_parts(std::deque<std::string> &todo, const std::string &text)
{
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t slash = text.find('/', at);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > at)
            parts.emplace_back(text, at, end - at);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

// Opens a directory to start from ("/" or the working one) and checks it.
int open_start(bool absolute, struct stat *st)
{
    const int fd = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, st) != 0 || !steady(*st)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Opens dir (O_PATH) through directories nobody but root and this user can
// change, following only links that are theirs or lie where nobody else can
// write; -1 with errno set.
int open_steady_dir(const std::string &dir)
{
    struct stat here {};
    int cur = open_start(dir[0] == '/', &here);
    if (cur < 0)
        return -1;
    std::deque<std::string> todo;
    push_parts(todo, dir);
    int links = 0;
    int err = 0;
    while (!todo.empty() && !err) {
        const std::string c = todo.front();
        todo.pop_front();
        if (c == ".")
            continue;
        struct stat st {};
        if (fstatat(cur, c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            const bool others_write = here.st_mode & (S_IWGRP | S_IWOTH);
            if (others_write && st.st_uid != 0 && st.st_uid != geteuid()) {
                err = EPERM;
                break;
            }
            char target[PATH_MAX];
            const ssize_t n = readlinkat(cur, c.c_str(), target, sizeof target - 1);
            if (++links > kLinks || n <= 0) {
                err = n <= 0 ? errno : ELOOP;
                break;
            }
            const std::string t(target, static_cast<size_t>(n));
            push_parts(todo, t);
            if (t[0] == '/') {
                close(cur);
                cur = open_start(true, &here);
                if (cur < 0)
                    return -1;
            }
            continue;
        }
        const int next = openat(cur, c.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            err = errno;
            break;
        }
        close(cur);
        cur = next;
        if (fstat(cur, &here) != 0)
            err = errno;
        else if (!steady(here))
            err = EPERM;
    }
    if (err) {
        close(cur);
        errno = err;
        return -1;
    }
    return cur;
}

// Finds where path's name lies; 0 or the error.
int locate(const char *path, place *at)
{
    if (!path || !*path)
        return EINVAL;
    std::string shown = path;
    while (shown.size() > 1 && shown.back() == '/')
        shown.pop_back();
    const char *mbs = qj_syscalls_path_to_mbs(shown.c_str());
    if (!mbs)
        return errno ? errno : EINVAL;
    std::string p = mbs;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : p.substr(0, slash);
    at->last = slash == std::string::npos ? p : p.substr(slash + 1);
    if (at->last.empty() || at->last == "." || at->last == ".." || at->last == "/")
        return EINVAL;
    at->shown = shown;
    at->dir = open_steady_dir(dir);
    return at->dir < 0 ? errno : 0;
}

// Opens an existing name (never creating it) and checks it; -1 with errno set.
int open_existing(const place &at, const std::string &name, int flags, int options)
{
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    const int fd = openat(at.dir, name.c_str(), base | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (const int err = check_file(fd, options)) {
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Moves what another user planted at name aside, whole, under the name it
// was planted at (as), ".refused." and six random characters; 0 or the error.
int move_aside(const place &at, const std::string &name, const std::string &as)
{
    for (int i = 0; i < kFreshTries; ++i) {
        const std::string aside = as + ".refused." + random_part();
        if (renameat2(at.dir, name.c_str(), at.dir, aside.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EEXIST)
            return errno;
    }
    return EEXIST;
}

// The open of one name in its place; 0 or the error.
int open_at(const place &at, const std::string &name, int flags, mode_t mode, int options, int *fd)
{
    *fd = -1;
    const int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
    int got = -1;
    bool created = false;
    bool reclaimed = false;
    for (int race = 0; got < 0; ++race) {
        if (flags & O_CREAT) {
            got = openat(at.dir, name.c_str(), base | O_CREAT | O_EXCL | O_NONBLOCK, mode);
            created = got >= 0;
            if (got >= 0 || errno != EEXIST || (flags & O_EXCL))
                break;
        }
        got = open_existing(at, name, flags, options);
        if (got >= 0 || race + 1 >= kRaces || !(flags & O_CREAT))
            break;
        const int why = errno;
        const bool plant = why == EPERM || why == ELOOP || why == EISDIR || why == ENXIO;
        if (plant && (options & QJ_SHARED_RECLAIM) && !reclaimed) {
            if (move_aside(at, name, name) != 0) {
                errno = why;
                break;
            }
            reclaimed = true;
            continue;
        }
        if (why != ENOENT)
            break;
    }
    if (got < 0)
        return errno;
    int err = restore_blocking(got, flags);
    if (!err)
        err = set_mode(got, mode, options);
    const bool emptied = !created && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY;
    if (!err && emptied && ftruncate(got, 0) != 0)
        err = errno;
    if (err) {
        close(got);
        return err;
    }
    if ((options & QJ_OPEN_MARK_UTF8) && (created || emptied))
        utf8_fd(got);
    *fd = got;
    return 0;
}

// fopen's letters as open flags; -1 for an unknown mode.
int flags_of(const char *how)
{
    if (!how || !*how)
        return -1;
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
        return -1;
    }
    if (strchr(how + 1, '+'))
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    if (strchr(how + 1, 'x'))
        flags |= O_EXCL;
    return flags;
}

// The stream over fd for how's letters, or absent (fd closed, error recorded).
FILE *stream_of(int fd, const char *how, int flags)
{
    // fdopen takes the access letters only; 'x' was the open's.
    std::string letters(1, how[0]);
    if (flags & O_RDWR)
        letters += '+';
    FILE *fp = fdopen(fd, letters.c_str());
    if (!fp)
        fail_closing(fd, errno);
    return fp;
}

// Makes (unless it exists) and opens the directory name in its place, checked.
int dir_at(const place &at, const std::string &name, mode_t mode, int options, int *dirfd)
{
    *dirfd = -1;
    if (mkdirat(at.dir, name.c_str(), mode) != 0 && errno != EEXIST)
        return errno;
    const int fd = openat(at.dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOTDIR ? EPERM : errno;
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISDIR(st.st_mode) || !owner_ok(st, options))
        err = EPERM;
    if (!err)
        err = set_mode(fd, mode, options);
    if (!err && (options & QJ_SHARED_PRIVATE) && (fstat(fd, &st) != 0 || (st.st_mode & 077)))
        err = EPERM;
    if (err) {
        close(fd);
        return err;
    }
    *dirfd = fd;
    return 0;
}

// What every call that opens a name checks first: a descriptor to fill
// (cleared) and a name in a place found; 0 or the error.
int begin(const char *path, int *fd, place *at)
{
    if (!fd)
        return EINVAL;
    *fd = -1;
    return locate(path, at);
}

// A stream for how's letters over what open(flags, &fd) opened; absent, with
// the last error recorded, when how is unknown or the open fails.
template <typename Open>
FILE *stream_opened(const char *how, Open open)
{
    const int flags = flags_of(how);
    if (flags < 0) {
        fail(EINVAL);
        return nullptr;
    }
    int fd = -1;
    if (open(flags, &fd) != 0)
        return nullptr;
    return stream_of(fd, how, flags);
}

}  // namespace

int qj_shared_open(const char *path, int flags, mode_t mode, int options, int *fd)
{
    place at;
    if (const int err = begin(path, fd, &at))
        return fail(err);
    if (const int err = open_at(at, at.last, flags, mode, options, fd))
        return fail(err);
    return 0;
}

FILE *qj_shared_fopen(const char *path, const char *how, mode_t mode, int options)
{
    return stream_opened(how, [&](int flags, int *fd) {
        return qj_shared_open(path, flags, mode, options, fd);
    });
}

int qj_shared_open_beside(const char *path, int flags, mode_t mode, int options, int *fd,
                          std::string *made)
{
    place at;
    if (const int err = begin(path, fd, &at))
        return fail(err);
    flags |= O_CREAT;
    std::string suffix;
    int err = open_at(at, at.last, flags, mode, options, fd);
    if (err && taken(err) && !(flags & O_EXCL)) {
        suffix = "." + std::to_string(geteuid());
        err = open_at(at, at.last + suffix, flags, mode, options & ~QJ_SHARED_RECLAIM, fd);
    }
    for (int i = 0; err && taken(err) && i < kFreshTries; ++i) {
        suffix = "." + random_part();
        err = open_at(at, at.last + suffix, flags | O_EXCL, mode, options & ~QJ_SHARED_RECLAIM, fd);
    }
    if (err)
        return fail(err);
    if (made)
        *made = at.shown + suffix;
    return 0;
}

FILE *qj_shared_fopen_beside(const char *path, const char *how, mode_t mode, int options,
                             std::string *made)
{
    return stream_opened(how, [&](int flags, int *fd) {
        return qj_shared_open_beside(path, flags, mode, options, fd, made);
    });
}

int qj_shared_fresh(const char *path, int flags, mode_t mode, int options, int *fd,
                    std::string *made)
{
    place at;
    if (const int err = begin(path, fd, &at))
        return fail(err);
    int err = EEXIST;
    std::string suffix;
    for (int i = 0; err == EEXIST && i < kFreshTries; ++i) {
        suffix = "." + random_part();
        err = open_at(at, at.last + suffix, flags | O_CREAT | O_EXCL, mode,
                      options & ~QJ_SHARED_RECLAIM, fd);
    }
    if (err)
        return fail(err);
    if (made)
        *made = at.shown + suffix;
    return 0;
}

int qj_shared_install(const char *made, const char *path, int fd)
{
    place from, to;
    if (const int err = locate(made, &from))
        return fail(err);
    if (const int err = locate(path, &to))
        return fail(err);
    struct stat held, named, a, b;
    if (fstat(fd, &held) != 0 || fstat(from.dir, &a) != 0 || fstat(to.dir, &b) != 0 ||
        fstatat(from.dir, from.last.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return fail(EXDEV);
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return fail(ESTALE);
    const char *src = from.last.c_str(), *dst = to.last.c_str();
    for (int race = 0; race < kRaces; ++race) {
        if (renameat2(to.dir, src, to.dir, dst, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EEXIST)
            return fail(errno);
        // The old entry comes to made's name: removed when it was root's or
        // this user's file, moved aside whole when it was a plant.
        if (renameat2(to.dir, src, to.dir, dst, RENAME_EXCHANGE) == 0) {
            struct stat old;
            if (fstatat(to.dir, src, &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(old.st_mode) &&
                check_stat(old, 0) == 0)
                return unlinkat(to.dir, src, 0) == 0 ? 0 : fail(errno);
            return move_aside(to, from.last, to.last) == 0 ? 0 : fail(errno);
        }
        if (errno != EINVAL)
            return fail(errno);
        // No exchange on this file system: a plant is moved aside first.
        struct stat old;
        if (fstatat(to.dir, dst, &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISLNK(old.st_mode) || check_stat(old, 0) != 0)) {
            if (const int err = move_aside(to, to.last, to.last))
                return fail(err);
            continue;
        }
        return renameat(to.dir, src, to.dir, dst) == 0 ? 0 : fail(errno);
    }
    return fail(EEXIST);
}

int qj_shared_mkfifo(const char *path, mode_t mode, int flags, int options, int *fd)
{
    place at;
    if (const int err = begin(path, fd, &at))
        return fail(err);
    int made = mkfifoat(at.dir, at.last.c_str(), mode);
    if (made != 0 && errno == EEXIST && (options & QJ_SHARED_RECLAIM)) {
        if (const int err = move_aside(at, at.last, at.last))
            return fail(err);
        made = mkfifoat(at.dir, at.last.c_str(), mode);
    }
    if (made != 0)
        return fail(errno);
    const int got = open_existing(at, at.last, flags | O_NONBLOCK, options | QJ_SHARED_FIFO);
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
    place at;
    if (const int err = locate(path, &at))
        return fail(err);
    int fd = -1;
    if (const int err = dir_at(at, at.last, mode, options, &fd))
        return fail(err);
    if (dirfd)
        *dirfd = fd;
    else
        close(fd);
    return 0;
}

int qj_shared_dir_beside(const char *path, mode_t mode, int *dirfd, std::string *made)
{
    if (dirfd)
        *dirfd = -1;
    place at;
    if (const int err = locate(path, &at))
        return fail(err);
    const int options = QJ_SHARED_OWN | QJ_SHARED_SET_MODE;
    int fd = -1;
    std::string suffix;
    int err = dir_at(at, at.last, mode, options, &fd);
    for (int i = 0; err && (err == EPERM || err == ELOOP) && i < kFreshTries; ++i) {
        suffix = "." + random_part();
        if (mkdirat(at.dir, (at.last + suffix).c_str(), mode) != 0) {
            err = errno == EEXIST ? EPERM : errno;
            continue;
        }
        err = dir_at(at, at.last + suffix, mode, options, &fd);
    }
    if (err)
        return fail(err);
    if (made)
        *made = at.shown + suffix;
    if (dirfd)
        *dirfd = fd;
    else
        close(fd);
    return 0;
}

int qj_shared_unlink(const char *path, int fd)
{
    place at;
    if (const int err = locate(path, &at))
        return fail(err);
    struct stat named, held;
    if (fstat(fd, &held) != 0 || fstatat(at.dir, at.last.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return fail(ESTALE);
    return unlinkat(at.dir, at.last.c_str(), 0) == 0 ? 0 : fail(errno);
}

int qj_shared_rename(const char *from, const char *to)
{
    place src, dst;
    if (const int err = locate(from, &src))
        return fail(err);
    if (const int err = locate(to, &dst))
        return fail(err);
    struct stat a, b, st;
    if (fstat(src.dir, &a) != 0 || fstat(dst.dir, &b) != 0)
        return fail(errno);
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return fail(EXDEV);
    if (fstatat(src.dir, src.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    if (S_ISLNK(st.st_mode))
        return fail(ELOOP);
    if (const int err = check_stat(st, 0))
        return fail(err);
    for (int race = 0; race < kRaces; ++race) {
        if (renameat2(dst.dir, src.last.c_str(), dst.dir, dst.last.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL)
            break;
        if (errno != EEXIST)
            return fail(errno);
        struct stat old;
        if (fstatat(dst.dir, dst.last.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISLNK(old.st_mode) && check_stat(old, 0) == 0)
            return renameat(dst.dir, src.last.c_str(), dst.dir, dst.last.c_str()) == 0
                       ? 0
                       : fail(errno);
        if (const int err = move_aside(dst, dst.last, dst.last))
            return fail(err);
    }
    return renameat(dst.dir, src.last.c_str(), dst.dir, dst.last.c_str()) == 0 ? 0 : fail(errno);
}

int qj_shared_remove(const char *path, int options)
{
    place at;
    if (const int err = locate(path, &at))
        return fail(err);
    // The directory is steady: nobody else can put another file under the
    // name between the check and the removal.
    struct stat st;
    if (fstatat(at.dir, at.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    if (S_ISLNK(st.st_mode))
        return fail(ELOOP);
    if (const int err = check_stat(st, options))
        return fail(err);
    return unlinkat(at.dir, at.last.c_str(), 0) == 0 ? 0 : fail(errno);
}

int qj_shared_give(int fd, uid_t uid, gid_t gid)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fail(errno);
    if (st.st_uid != geteuid() || !S_ISREG(st.st_mode))
        return fail(EPERM);
    if (fchown(fd, uid, gid) != 0)
        return fail(errno);
    std::lock_guard<std::mutex> hold(Given_lock);
    Given.emplace_back(st.st_dev, st.st_ino);
    return 0;
}

int qj_shared_exists(const char *path, int options)
{
    place at;
    if (const int err = locate(path, &at))
        return fail(err);
    struct stat st;
    if (fstatat(at.dir, at.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    if (S_ISLNK(st.st_mode))
        return fail(ELOOP);
    if (options & QJ_SHARED_DIRECTORY)
        return S_ISDIR(st.st_mode) && owner_ok(st, options) ? 0 : fail(EPERM);
    if (const int err = check_stat(st, options))
        return fail(err);
    return 0;
}

qj_shared_path qj_shared_path::operator/(std::string_view name) const
{
    std::string out = text_;
    if (!out.empty() && out.back() != '/')
        out += '/';
    while (!name.empty() && name.front() == '/' && !out.empty())
        name.remove_prefix(1);
    out += name;
    return qj_shared_path(std::move(out));
}

namespace {

// The typed forms hand a made path back as a shared path too.
template <typename Call>
int typed_made(qj_shared_path *made, Call call)
{
    std::string text;
    const int rc = call(&text);
    if (rc == 0 && made)
        *made = qj_shared_path(text);
    return rc;
}

}  // namespace

int qj_shared_open(const qj_shared_path &path, int flags, mode_t mode, int options, int *fd)
{
    return qj_shared_open(path.shown(), flags, mode, options, fd);
}

FILE *qj_shared_fopen(const qj_shared_path &path, const char *how, mode_t mode, int options)
{
    return qj_shared_fopen(path.shown(), how, mode, options);
}

int qj_shared_open_beside(const qj_shared_path &path, int flags, mode_t mode, int options, int *fd,
                          qj_shared_path *made)
{
    return typed_made(made, [&](std::string *text) {
        return qj_shared_open_beside(path.shown(), flags, mode, options, fd, text);
    });
}

FILE *qj_shared_fopen_beside(const qj_shared_path &path, const char *how, mode_t mode, int options,
                             qj_shared_path *made)
{
    std::string text;
    FILE *fp = qj_shared_fopen_beside(path.shown(), how, mode, options, &text);
    if (fp && made)
        *made = qj_shared_path(text);
    return fp;
}

int qj_shared_fresh(const qj_shared_path &path, int flags, mode_t mode, int options, int *fd,
                    qj_shared_path *made)
{
    return typed_made(made, [&](std::string *text) {
        return qj_shared_fresh(path.shown(), flags, mode, options, fd, text);
    });
}

int qj_shared_install(const qj_shared_path &made, const qj_shared_path &path, int fd)
{
    return qj_shared_install(made.shown(), path.shown(), fd);
}

int qj_shared_mkfifo(const qj_shared_path &path, mode_t mode, int flags, int options, int *fd)
{
    return qj_shared_mkfifo(path.shown(), mode, flags, options, fd);
}

int qj_shared_dir(const qj_shared_path &path, mode_t mode, int options, int *dirfd)
{
    return qj_shared_dir(path.shown(), mode, options, dirfd);
}

int qj_shared_dir_beside(const qj_shared_path &path, mode_t mode, int *dirfd, qj_shared_path *made)
{
    return typed_made(made, [&](std::string *text) {
        return qj_shared_dir_beside(path.shown(), mode, dirfd, text);
    });
}

int qj_shared_unlink(const qj_shared_path &path, int fd)
{
    return qj_shared_unlink(path.shown(), fd);
}

int qj_shared_remove(const qj_shared_path &path, int options)
{
    return qj_shared_remove(path.shown(), options);
}

int qj_shared_exists(const qj_shared_path &path, int options)
{
    return qj_shared_exists(path.shown(), options);
}
