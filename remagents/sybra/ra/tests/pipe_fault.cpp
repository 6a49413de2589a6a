// The wrapped write of the agent tests (-Wl,--wrap in
// remagents/sybra/ra/CMakeLists.txt): this binary's link only.
#include "remagents/sybra/ra/tests/pipe_fault.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern "C" {
ssize_t __real_write(int fd, const void *buf, size_t n);
ssize_t __wrap_write(int fd, const void *buf, size_t n);
}

namespace {

std::atomic<bool> Armed{false};

bool is_pipe(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

namespace pipe_fault {

void fail_next_write()
{
    Armed = true;
}

void clear()
{
    Armed = false;
}

}  // namespace pipe_fault

ssize_t __wrap_write(int fd, const void *buf, size_t n)
{
    if (Armed.load() && is_pipe(fd) && Armed.exchange(false)) {
        errno = EPIPE;
        return -1;
    }
    return __real_write(fd, buf, n);
}
