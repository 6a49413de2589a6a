// Reaching names longer than PATH_MAX through the directory that holds them.
#include "qvr/lib/asm/walk/asm_longname.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/text/qjencode.h"

namespace {

// One step of the walk down: a run of whole components kept below this.
constexpr size_t STEP_MAX = PATH_MAX - 2;

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    // Closes whatever is still held, so the early returns of the functions below leak no
    // descriptor.
    ~Fd() { reset(-1); }
    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    // Hands the descriptor to the caller; without clearing fd_ the destructor would close it under
    // them.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int fail(int e)
{
    errno = e;
    return -1;
}

}  // namespace

int asm_long_parent(const char *path, std::string *leaf)
{
    // A null path is refused with EINVAL; a failed conversion keeps the errno the converter left.
    const char *converted = path ? qj_syscalls_path_to_mbs(path) : nullptr;
    if (!converted)
        return path ? -1 : fail(EINVAL);
    std::string name = converted;
    // "/a/b/" becomes "/a/b", so the leaf is "b" and not empty. A lone "/" stays and yields an
    // empty leaf, which turns into "." below.
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t cut = name.rfind('/');
    std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
    leaf->swap(last);
    if (leaf->empty())
        leaf->push_back('.');
    const std::string dirs = cut == std::string::npos ? "" : name.substr(0, cut + 1);
    Fd at(open(dirs.empty() || dirs[0] != '/' ? "." : "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0)
        return -1;
    // dirs ends in '/': every component ends at one.
    for (size_t from = dirs.find_first_not_of('/'); from != std::string::npos;
         from = dirs.find_first_not_of('/', from)) {
        // For "/a/bb/", from is 1 and to is first 3 (just past "a/"); the inner loop then moves it
        // to 6, so one step opens "a/bb/". A single component too long for a step cannot be split
        // and is refused.
        size_t to = dirs.find('/', from) + 1;
        if (to - from > STEP_MAX)
            return fail(ENAMETOOLONG);
        // As many whole components as fit in one step.
        for (size_t next;
             (next = dirs.find('/', to)) != std::string::npos && next + 1 - from <= STEP_MAX;)
            to = next + 1;
        const std::string step = dirs.substr(from, to - from);
        // Each step is opened relative to the previous one. reset closes the old descriptor only
        // after the new one is open, so at most two are held however deep the name is.
        const int down = openat(at.get(), step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (down < 0)
            return -1;
        at.reset(down);
        from = to;
    }
    return at.release();
}

int asm_long_lstat(const char *path, statattr *st)
{
    if (asm_lstat(path, st) == 0)
        return 0;
    if (errno != ENAMETOOLONG)
        return -1;
    std::string leaf;
    Fd dir(asm_long_parent(path, &leaf));
    if (dir.get() < 0 || fstatat(dir.get(), leaf.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    // fstatat fills only the platform's part of the record; the 64-bit copies must be set here, or
    // their readers would see stale values.
    st->qj_ino = static_cast<uint64_t>(st->st_ino);
    st->qj_size = static_cast<int64_t>(st->st_size);
    st->qj_blocks = static_cast<int64_t>(st->st_blocks);
    return 0;
}

int asm_long_chdir(const char *path)
{
    if (asm_chdir(path) == 0)
        return 0;
    if (errno != ENAMETOOLONG)
        return -1;
    std::string leaf;
    Fd dir(asm_long_parent(path, &leaf));
    if (dir.get() < 0)
        return -1;
    // Opened without O_NOFOLLOW, so a leaf that links to a directory is entered just as chdir
    // would. The change of directory outlasts the descriptor.
    Fd target(openat(dir.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return target.get() >= 0 && fchdir(target.get()) == 0 ? 0 : -1;
}

long asm_long_readlink(const char *path, char *buf, size_t size)
{
    const long n = asm_readlink(path, buf, size);
    if (n >= 0 || errno != ENAMETOOLONG || !buf || size == 0)
        return n;
    std::string leaf;
    Fd dir(asm_long_parent(path, &leaf));
    if (dir.get() < 0)
        return -1;
    char raw[QJ_SYSCALL_ARG_SIZE];
    // readlinkat neither terminates the text nor reports a cut one. A result that fills raw
    // completely may therefore be cut and is refused below, which also keeps room for the
    // terminator at raw[got].
    const ssize_t got = readlinkat(dir.get(), leaf.c_str(), raw, sizeof raw);
    if (got < 0)
        return -1;
    // Never a cut target: one that does not fit whole is refused.
    buf[0] = '\0';
    if (static_cast<size_t>(got) >= sizeof raw)
        return fail(ENAMETOOLONG);
    raw[got] = '\0';
    size_t len = 0;
    if (qj_mbs_to_mbts(buf, raw, size, &len) != 0) {
        buf[0] = '\0';
        return fail(ENAMETOOLONG);
    }
    // The length is that of the converted text in buf, which can differ from the byte count
    // readlinkat gave.
    return static_cast<long>(len);
}

FILE *asm_long_fopen(const char *path, const char *mode)
{
    if (FILE *f = std::fopen(path, mode))
        return f;
    if (errno != ENAMETOOLONG)
        return nullptr;
    std::string leaf;
    Fd dir(asm_long_parent(path, &leaf));
    if (dir.get() < 0)
        return nullptr;
    const int fd = openat(dir.get(), leaf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // From here a successful stream owns the descriptor and fclose closes it; only when fdopen
    // fails is it closed here.
    FILE *f = fdopen(fd, mode);
    if (!f)
        close(fd);
    return f;
}
