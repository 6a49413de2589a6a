// What another local user plants at a name in a shared directory before a
// program opens it, and whether the plant's target stayed as it was: the rows
// every test of a file in a directory others can write loops over.
//
// The plants are made by the test (root) and given to uid 65534. The test's
// directories are not sticky, so the kernel's protected_symlinks and
// protected_fifos never step in: only the program's own checks keep the
// target whole. A planted FIFO is held open at both ends without blocking, so
// that no open of it by the program can block and what was written into it
// is read back.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "testutil/testfiles.h"

namespace testutil {

inline constexpr uid_t kOtherUid = 65534;

enum class plant_kind {
    link,           // a symbolic link to a file (a directory for directory kinds) of another's
    dangling_link,  // a symbolic link to a name that does not exist yet
    fifo,           // another user's FIFO
    other_file,     // another user's regular file
    other_dir,      // another user's directory
};

struct plant_row {
    plant_kind kind;
    const char *name;
};

inline constexpr plant_row kPlantRows[] = {
    {plant_kind::link, "link"},
    {plant_kind::dangling_link, "dangling link"},
    {plant_kind::fifo, "FIFO"},
    {plant_kind::other_file, "another user's file"},
    {plant_kind::other_dir, "another user's directory"},
};

// One plant at name; its target lies in spare (a directory the program never
// names). A link's target is a directory when dir_target is set.
class planted {
public:
    planted(plant_kind kind, const std::string &name, const std::string &spare,
            bool dir_target = false)
        : kind_(kind), name_(name)
    {
        switch (kind) {
        case plant_kind::link:
            target_ = spare + "/target";
            if (dir_target)
                make_dir(target_, 0755);
            else
                make_file(target_, "precious bytes\n", 0600);
            ok_ = ok_ && symlink(target_.c_str(), name.c_str()) == 0;
            break;
        case plant_kind::dangling_link:
            target_ = spare + "/created-by-nobody";
            ok_ = symlink(target_.c_str(), name.c_str()) == 0;
            break;
        case plant_kind::fifo:
            target_ = name;
            ok_ = mkfifo(name.c_str(), 0666) == 0 && chown(name.c_str(), kOtherUid, kOtherUid) == 0;
            fifo_fd_ = ok_ ? open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
            ok_ = ok_ && fifo_fd_ >= 0;
            break;
        case plant_kind::other_file:
            target_ = name;
            make_file(name, "their own bytes\n", 0644);
            break;
        case plant_kind::other_dir:
            target_ = name;
            make_dir(name, 0755);
            break;
        }
        if (kind == plant_kind::link || kind == plant_kind::dangling_link)
            ok_ = ok_ && lchown(name.c_str(), kOtherUid, kOtherUid) == 0;
        if (ok_ && kind != plant_kind::dangling_link)
            ok_ = lstat(target_.c_str(), &before_) == 0;
    }
    planted(const planted &) = delete;
    planted &operator=(const planted &) = delete;
    ~planted()
    {
        if (fifo_fd_ >= 0)
            close(fifo_fd_);
    }

    // Whether the plant was made whole (the test is void otherwise).
    bool ok() const { return ok_; }
    const std::string &name() const { return name_; }

    // Empty when the target is as it was planted; else what changed.
    std::string changed() const { return changed_at(target_); }

    // As changed(), but a plant at the name itself (a FIFO, a file, a
    // directory) may also have been moved aside whole, to the name,
    // ".refused." and six characters, where it is compared then.
    std::string changed_or_aside() const
    {
        struct stat now;
        if (target_ != name_ || (lstat(target_.c_str(), &now) == 0 && now.st_ino == before_.st_ino))
            return changed();
        const size_t slash = name_.rfind('/');
        const std::string dir = name_.substr(0, slash);
        const std::string prefix = name_.substr(slash + 1) + ".refused.";
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            const std::string f = it->path().filename();
            if (f.rfind(prefix, 0) == 0 && f.size() == prefix.size() + 6 &&
                lstat(it->path().c_str(), &now) == 0 && now.st_ino == before_.st_ino)
                return changed_at(it->path());
        }
        return "the plant is gone";
    }

private:
    std::string changed_at(const std::string &target) const
    {
        if (kind_ == plant_kind::dangling_link) {
            struct stat st;
            return lstat(target.c_str(), &st) == 0 ? "the link's target was created" : "";
        }
        struct stat now;
        if (lstat(target.c_str(), &now) != 0)
            return "the target is gone";
        std::string out;
        if ((now.st_mode & 07777) != (before_.st_mode & 07777))
            out += "mode changed; ";
        if (now.st_uid != before_.st_uid || now.st_gid != before_.st_gid)
            out += "owner changed; ";
        if ((now.st_mode & S_IFMT) != (before_.st_mode & S_IFMT))
            out += "kind changed; ";
        if (S_ISREG(now.st_mode) && read_file(target) != bytes_)
            out += "bytes changed; ";
        if (S_ISDIR(now.st_mode) && dir_entries(target) != 0)
            out += "entries added; ";
        if (fifo_fd_ >= 0) {
            char buf[4096];
            const ssize_t n = read(fifo_fd_, buf, sizeof buf);
            if (n > 0)
                out += std::to_string(n) + " bytes written into the FIFO; ";
        }
        return out;
    }

    void make_file(const std::string &path, const std::string &bytes, mode_t mode)
    {
        bytes_ = bytes;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        ok_ = fd >= 0 &&
              write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0)
            close(fd);
        ok_ = ok_ && chmod(path.c_str(), mode) == 0 &&
              chown(path.c_str(), kOtherUid, kOtherUid) == 0;
    }
    void make_dir(const std::string &path, mode_t mode)
    {
        ok_ = mkdir(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0 &&
              chown(path.c_str(), kOtherUid, kOtherUid) == 0;
    }
    static int dir_entries(const std::string &dir)
    {
        int n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(dir, ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }

    plant_kind kind_;
    std::string name_, target_, bytes_;
    struct stat before_ {};
    int fifo_fd_ = -1;
    bool ok_ = true;
};

// A process of another user (kOtherUid) that opens name (read-only for a
// read lock) and holds an open-file lock of type (F_RDLCK, F_WRLCK) on the
// whole file for as long as this lives; ok() when it took the lock.
class user_holds {
public:
    user_holds(const std::string &name, short type)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            if (setresgid(kOtherUid, kOtherUid, kOtherUid) != 0 ||
                setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
                _exit(1);
            const int fd = open(name.c_str(), (type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
            struct flock fl {};
            fl.l_type = type;
            fl.l_whence = SEEK_SET;
            const char ok = fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            char c;
            while (read(release_[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        release_[0] = -1;
        char c = 0;
        ok_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    user_holds(const user_holds &) = delete;
    user_holds &operator=(const user_holds &) = delete;
    ~user_holds()
    {
        if (release_[1] >= 0)
            close(release_[1]);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Another user's file at name that a process of that user holds locked (an
// open-file write lock on the whole file, which the record and open-file
// locks of every lock call here meet) for as long as this lives: a lock
// another user took first.
class held_first {
public:
    explicit held_first(const std::string &name)
        : plant_(plant_kind::other_file, name, ""), hold_(name, F_WRLCK)
    {}
    bool ok() const { return plant_.ok() && hold_.ok(); }
    const planted &plant() const { return plant_; }

private:
    planted plant_;
    user_holds hold_;
};

// Runs fn in a child process as user uid (group uid too); its exit status,
// or -1 when the child did not exit.
template <typename Fn>
int as_user(uid_t uid, Fn fn)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(100);
        _exit(fn());
    }
    int status = -1;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace testutil
