// Directory trees and temporary files.
#include "liblocal/fs/qjdirtree.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/fs/qjpath.h"
#include "messages/msgrec.h"

namespace {

// Symbolic links qj_mkdirpath follows before it calls the path a loop.
constexpr int MKDIRPATH_MAX_LINKS = 40;

bool is_missing(int err)
{
    return err == ENOENT || err == ENOTDIR;
}

// Removes everything below the open directory `dirfd` (which it closes).
// Links are removed, never followed; entries that cannot be removed stay.
void remove_dir_contents(int dirfd)
{
    DIR *dir = fdopendir(dirfd);
    if (!dir) {
        close(dirfd);
        return;
    }
    while (dirent *e = readdir(dir)) {
        const char *name = e->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (unlinkat(dirfd, name, 0) == 0)
            continue;
        int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0)
            continue;
        remove_dir_contents(sub);
        unlinkat(dirfd, name, AT_REMOVEDIR);
    }
    closedir(dir);
}

qj_mutex *Tmpname_lock;
qj_once Tmpname_once = QJ_ONCE_INIT;
uint64_t Tmpname_counter;

void tmpname_init()
{
    Tmpname_lock = qj_mutex_new();
}

void write_suffix(char *six, uint64_t counter)
{
    char digits[8];
    snprintf(digits, sizeof digits, "%0*lx", 6, static_cast<unsigned long>(counter % 0x1000000));
    memcpy(six, digits, 6);
}

}  // namespace

int qj_stat_unlink(const char *path, qj_stat_t *st, int missing_ok)
{
    qj_stat_t scratch;
    if (!st)
        st = &scratch;
    if (qj_lstat(path, st) != 0) {
        int err = errno;
        memset(st, 0, sizeof *st);
        errno = err;
        // Only a path that is not there counts as removed.
        return missing_ok && is_missing(err) ? 0 : -1;
    }
    if (S_ISDIR(st->st_mode))
        return qj_rmdir(path);
    return qj_unlink_file(path) == 0 ? 0 : -1;
}

int qj_unlink(const char *path)
{
    qj_stat_t st;
    return qj_stat_unlink(path, &st, 0);
}

int remove_my_file(const char *path)
{
    return qj_unlink(path);
}

int qj_mkdirpath(const char *path, mode_t mode)
{
    if (!path || !*path)
        return 1;
    qj_stat_t st;
    if (qj_stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = 0;
            return 1;
        }
        errno = ENOTDIR;
        return 0;
    }

    std::string copy;
    try {
        copy = path;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return 0;
    }
    int err = 0;
    bool failed = false;
    int links = 0;
    char target[QJ_PATH_MAX];
    size_t i = 1;
    while (i < copy.size()) {
        if (copy[i] != '/') {
            ++i;
            continue;
        }
        copy[i] = 0;
        const char *prefix = copy.c_str();
        if (qj_lstat(prefix, &st) != 0) {
            if (qj_mkdir(prefix, mode) != 0 && errno != EEXIST) {
                err = errno;
                failed = true;
                break;
            }
            if (qj_lstat(prefix, &st) != 0) {
                err = errno;
                failed = true;
                break;
            }
        }
        if (S_ISLNK(st.st_mode)) {
            memset(target, 0, sizeof target);
            if (qj_readlink(prefix, target, sizeof target) < 0)
                return 0;
            if (++links > MKDIRPATH_MAX_LINKS) {
                errno = ELOOP;
                return 0;
            }
            // Walk the link's target too, so that its missing parts are made.
            std::string rebuilt;
            try {
                if (target[0] == '/') {
                    rebuilt = target;
                } else {
                    // A relative target is relative to the link's directory.
                    std::string_view dir(prefix);
                    size_t slash = dir.find_last_of('/');
                    if (slash != std::string_view::npos)
                        rebuilt.assign(dir.substr(0, slash + 1));
                    rebuilt += target;
                }
                rebuilt += '/';
                rebuilt.append(copy, i + 1, std::string::npos);
            } catch (const std::bad_alloc &) {
                errno = ENOMEM;
                return 0;
            }
            if (rebuilt.size() >= QJ_PATH_MAX) {
                errno = ENAMETOOLONG;
                return 0;
            }
            copy.swap(rebuilt);
            i = 1;
            continue;
        }
        copy[i] = '/';
        ++i;
    }

    if (!failed) {
        if (qj_stat(copy.c_str(), &st) != 0) {
            if (qj_mkdir(copy.c_str(), mode) != 0) {
                err = errno;
                failed = true;
                // Made meanwhile by someone else is fine; a dangling link is not.
                if (err == EEXIST && qj_stat(copy.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                    err = 0;
                    failed = false;
                }
            }
        } else if (!S_ISDIR(st.st_mode)) {
            err = ENOTDIR;
            failed = true;
        }
    }
    errno = err;
    return failed ? 0 : 1;
}

errinfo *qj_remove_path(const char *path)
{
    if (!path || !*path) {
        errinfo *err = msg_create(127158, 10000 + EINVAL,
                                  "can't remove path. invalid arguments passed.\n");
        errno = EINVAL;
        return err;
    }
    // "link/" would name the link's target: work on the name without
    // trailing separators.
    std::string name(path);
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    path = name.c_str();
    qj_stat_t st;
    if (qj_stat_unlink(path, &st, 1) == 0)
        return nullptr;
    if (S_ISDIR(st.st_mode)) {
        // Open without following a link: a directory swapped for a link
        // after the examination is left alone.
        const char *p = qj_syscalls_path_to_mbs(path);
        int fd = p ? open(p, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (fd >= 0)
            remove_dir_contents(fd);
        if (qj_rmdir(path) != 0) {
            const int e = errno;
            errinfo *err = msg_create(28247, 10000 + e, "can't remove directory '%s'\n",
                                      ARGDESC_FILE, path);
            errno = e;
            return err;
        }
        return nullptr;
    }
    if (qj_unlink(path) < 0) {
        const int e = errno;
        errinfo *err = msg_create(28246, 10000 + e, "can't remove file '%s'\n", ARGDESC_FILE, path);
        errno = e;
        return err;
    }
    return nullptr;
}

int qj_dir_isempty(const char *path)
{
    if (!path)
        return 0;
    DIR *dir = qj_opendir(path);
    if (!dir)
        return 0;
    bool found = false;
    qj_dirent *entry = static_cast<qj_dirent *>(malloc(sizeof(qj_dirent)));
    if (!entry) {
        closedir(dir);
        return 0;
    }
    while (qj_dirent *e = qj_readdir(dir, entry)) {
        const char *n = e->d_name;
        if (!(n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))) {
            found = true;
            break;
        }
    }
    free(entry);
    closedir(dir);
    return found ? 0 : 1;
}

int dir_exists(const char *path)
{
    qj_stat_t st;
    return path && qj_stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int mkstemp_with_mode(char *tmpl, mode_t mode)
{
    qj_once(&Tmpname_once, tmpname_init);
    if (!Tmpname_lock) {
        errno = ENOMEM;
        return -1;
    }
    if (!tmpl || !*tmpl) {
        errno = EEXIST;
        return -1;
    }
    size_t len = strlen(tmpl);
    int xs = 0;
    while (xs < 6 && static_cast<size_t>(xs) < len && tmpl[len - 1 - xs] == 'X')
        ++xs;
    if (xs < 6) {
        errno = EINVAL;
        return -1;
    }
    char *six = tmpl + len - 6;

    qj_mutex_lock(Tmpname_lock);
    write_suffix(six, ++Tmpname_counter);
    int fd = -1;
    int err = 0;
    qj_stat_t st;
    for (uint32_t tries = 0; tries < 0xFFFFFF; ++tries) {
        if (qj_lstat(tmpl, &st) == 0) {
            err = EEXIST;
        } else if (!is_missing(errno)) {
            err = errno;
            break;
        } else {
            fd = qj_open(tmpl, O_RDWR | O_CREAT | O_EXCL, mode, 0);
            if (fd >= 0)
                break;
            err = errno;
            // Only a name taken meanwhile is worth another candidate; any
            // other failure would repeat for every name.
            if (err != EEXIST)
                break;
        }
        write_suffix(six, ++Tmpname_counter);
    }
    qj_mutex_unlock(Tmpname_lock);
    if (fd < 0)
        errno = err;
    return fd;
}

int qj_mkstemp(char *tmpl)
{
    if (!tmpl) {
        errno = EINVAL;
        return -1;
    }
    char *conv = qj_syscalls_path_to_mbs(tmpl);
    if (!conv)
        return -1;
    int fd = mkstemp(conv);
    if (fd < 0)
        return -1;
    int err = errno;
    size_t len = 0;
    qj_mbs_to_mbts(tmpl, conv, strlen(tmpl) + 1, &len);
    errno = err;
    return fd;
}
