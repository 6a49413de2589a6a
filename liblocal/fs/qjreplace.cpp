// Files replaced whole: a temporary beside the target, renamed over it once complete.
#include "liblocal/fs/qjreplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "liblocal/core/qjerror.h"
#include "liblocal/fs/qjstale.h"

namespace {

// Room left in a name of at most NAME_MAX bytes for ".", ".krix." and the
// longest owned part (qjstale.h: 15 + 1 + 10 + 1 + 20 + 1 + 8).
constexpr size_t Max_stem = 255 - 7 - 56;
constexpr int Name_attempts = 100;

int fail(int e)
{
    qj_error_set_last(e, QJ_ERRKIND_ERRNO);
    errno = e;
    return -1;
}

// What every temporary of name begins with; the owned part follows.
std::string temp_prefix(const std::string &name)
{
    return "." + name.substr(0, Max_stem) + ".krix.";
}

std::string temp_name(const std::string &name)
{
    return temp_prefix(name) + qj_owned_part();
}

// Creates the temporary in r->dir_fd; r->dir_fd is r's own.
int create_temp(qj_replace_t *r)
{
    for (int attempt = 0; attempt < Name_attempts; ++attempt) {
        std::string temp = temp_name(r->name);
        int fd = openat(r->dir_fd, temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // O_CREAT's mode passes the umask; the file is the owner's alone.
            fchmod(fd, 0600);
            r->fd = fd;
            r->temp = std::move(temp);
            return 0;
        }
        if (errno != EEXIST)
            break;
    }
    const int e = errno;
    close(r->dir_fd);
    r->dir_fd = -1;
    r->name.clear();
    return fail(e);
}

bool plain_name(const char *name)
{
    return name && *name && !std::strchr(name, '/') && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// The directory of target, opened, and its file name in *name; -1 with the
// last error (EINVAL for a target without a file name).
int open_dir_of(const char *target, const char **name)
{
    if (!target)
        return fail(EINVAL);
    const char *slash = std::strrchr(target, '/');
    *name = slash ? slash + 1 : target;
    if (!plain_name(*name))
        return fail(EINVAL);
    const std::string dir = !slash ? "." : slash == target ? "/" : std::string(target, slash);
    const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return d < 0 ? fail(errno) : d;
}

// The rename that leaves an existing target alone: where the file system
// has no RENAME_NOREPLACE, a hard link gives the same answer.
int rename_keeping(int dir_fd, const char *from, const char *to)
{
    if (renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    if (linkat(dir_fd, from, dir_fd, to, 0) != 0)
        return -1;
    unlinkat(dir_fd, from, 0);
    return 0;
}

// The process's umask from /proc, which reads it without the umask call's
// change that another thread could see; 022 where /proc does not say.
mode_t current_umask()
{
    FILE *f = std::fopen("/proc/self/status", "re");
    unsigned mask = 022;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &mask) == 1)
                break;
        std::fclose(f);
    }
    return static_cast<mode_t>(mask & 0777);
}

}  // namespace

qj_replace_t::~qj_replace_t()
{
    qj_replace_discard(this);
}

int qj_replace_open(qj_replace_t *r, const char *target)
{
    if (!r || r->fd >= 0 || r->dir_fd >= 0)
        return fail(EINVAL);
    const char *name = nullptr;
    const int d = open_dir_of(target, &name);
    if (d < 0)
        return -1;
    r->dir_fd = d;
    r->name = name;
    return create_temp(r);
}

int qj_replace_openat(qj_replace_t *r, int dir_fd, const char *name)
{
    if (!r || r->fd >= 0 || r->dir_fd >= 0 || dir_fd < 0 || !plain_name(name))
        return fail(EINVAL);
    const int d = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (d < 0)
        return fail(errno);
    r->dir_fd = d;
    r->name = name;
    return create_temp(r);
}

int qj_replace_set_created_mode(qj_replace_t *r, mode_t mode)
{
    if (!r || r->fd < 0)
        return fail(EINVAL);
    if (fchmod(r->fd, mode & ~current_umask() & 07777) != 0)
        return fail(errno);
    return 0;
}

int qj_replace_symlinkat(const char *link_target, int dir_fd, const char *name)
{
    if (!link_target || dir_fd < 0 || !plain_name(name))
        return fail(EINVAL);
    for (int attempt = 0; attempt < Name_attempts; ++attempt) {
        const std::string temp = temp_name(name);
        if (symlinkat(link_target, dir_fd, temp.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return fail(errno);
        }
        if (renameat(dir_fd, temp.c_str(), dir_fd, name) != 0) {
            const int e = errno;
            unlinkat(dir_fd, temp.c_str(), 0);
            return fail(e);
        }
        return 0;
    }
    return fail(EEXIST);
}

int qj_replace_commit(qj_replace_t *r, int flags)
{
    if (!r || r->fd < 0 || r->dir_fd < 0 || r->temp.empty())
        return fail(EINVAL);
    int e = 0;
    if (fsync(r->fd) != 0)
        e = errno;
    // A close that fails may have lost written bytes (NFS reports them here).
    if (close(r->fd) != 0 && !e)
        e = errno;
    r->fd = -1;
    if (!e) {
        const int moved = (flags & QJ_REPLACE_KEEP_EXISTING)
                              ? rename_keeping(r->dir_fd, r->temp.c_str(), r->name.c_str())
                              : renameat(r->dir_fd, r->temp.c_str(), r->dir_fd, r->name.c_str());
        if (moved != 0)
            e = errno ? errno : EIO;
    }
    if (e) {
        qj_replace_discard(r);
        return fail(e);
    }
    r->temp.clear();
    // The new name outlives a crash only once the directory is on disk; the
    // target already holds the new bytes, so a failure here is not the commit's.
    fsync(r->dir_fd);
    qj_replace_discard(r);
    return 0;
}

void qj_replace_discard(qj_replace_t *r)
{
    if (!r)
        return;
    const int saved = errno;
    if (r->fd >= 0)
        close(r->fd);
    r->fd = -1;
    if (!r->temp.empty() && r->dir_fd >= 0)
        unlinkat(r->dir_fd, r->temp.c_str(), 0);
    r->temp.clear();
    if (r->dir_fd >= 0)
        close(r->dir_fd);
    r->dir_fd = -1;
    r->name.clear();
    errno = saved;
}

int qj_replace_sweep(const char *target, const std::function<bool(const std::string &)> &remove)
{
    const char *name = nullptr;
    const int d = open_dir_of(target, &name);
    if (d < 0)
        return -1;
    const int count = qj_sweep_stale(d, temp_prefix(name), "", remove);
    const int e = errno;
    close(d);
    return count < 0 ? fail(e) : count;
}
