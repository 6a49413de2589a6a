// Scratch directories, file and command output helpers shared by the unit tests.
#pragma once

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

namespace detail {
// Directories made by make_temp_dir, removed when the test process exits.
// Forked children inherit the list but never remove: only the maker does.
struct temp_dirs {
    pid_t owner = getpid();
    std::vector<std::string> dirs;
    ~temp_dirs()
    {
        if (getpid() != owner)
            return;
        for (const auto &d : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
};
inline temp_dirs &made_temp_dirs()
{
    static temp_dirs list;
    return list;
}
}  // namespace detail

// A new directory $TMPDIR/<stem>XXXXXX (or under /tmp), removed with everything
// in it when the process exits; empty when it cannot be made.
inline std::string make_temp_dir(const std::string &stem)
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + stem + "XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return std::string();
    detail::made_temp_dirs().dirs.push_back(tmpl);
    return tmpl;
}

// As make_temp_dir, with symbolic links in the name resolved (tests that compare
// against canonical paths); empty on failure.
inline std::string make_real_temp_dir(const std::string &stem)
{
    std::string made = make_temp_dir(stem);
    if (made.empty())
        return made;
    char real[PATH_MAX];
    return realpath(made.c_str(), real) ? std::string(real) : std::string();
}

// Removes the tree; the exit status of rm.
inline int remove_tree(const std::string &dir)
{
    return system(("rm -rf '" + dir + "'").c_str());
}

// What is left to read on the stream.
inline std::string read_stream(FILE *fp)
{
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0)
        out.append(buf, n);
    return out;
}

// Everything up to end of file on the descriptor (a pipe's read end, say).
inline std::string read_fd(int fd)
{
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::string &path)
{
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp)
        return std::string();
    std::string out = read_stream(fp);
    fclose(fp);
    return out;
}

// Descriptors open in this process, counted in-process so no child or pipe of the
// counting itself gets in the figure.
inline int open_fd_count()
{
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n - 1;  // the iterator's own descriptor
}

// Opens path (which must exist) and takes an open-file write lock on the
// whole file, as another run holding it would: the descriptor (closing it
// lets go), or -1.
inline int hold_write_lock(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Standard output of a shell command; *status (when given and the command ran) gets
// its exit code, -1 when it did not exit normally.
inline std::string run_output(const std::string &command, int *status = nullptr)
{
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return std::string();
    std::string out = read_stream(p);
    int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// What fn writes to standard error (descriptor 2), by way of the file at path.
template <typename F>
std::string capture_stderr(const std::string &path, F &&fn)
{
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return read_file(path);
}

}  // namespace testutil
