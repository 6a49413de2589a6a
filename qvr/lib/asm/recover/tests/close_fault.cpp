// The wrapped close of the recover tests (-Wl,--wrap in
// qvr/lib/asm/recover/CMakeLists.txt): this binary's link only.
#include "qvr/lib/asm/recover/tests/close_fault.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// qj_close(int) by its linker name.
extern "C" {
int __real__Z8qj_closei(int fd);
int __wrap__Z8qj_closei(int fd);
}

namespace {

std::mutex M;
std::string Dir;  // under M; empty: nothing asked
int Left = 0;     // under M

// Whether fd is a regular file named under dir.
bool under(int fd, const std::string &dir)
{
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    char name[PATH_MAX];
    const ssize_t n = readlink(self, name, sizeof name);
    return n > 0 && std::string(name, static_cast<size_t>(n)).rfind(dir + "/", 0) == 0;
}

}  // namespace

namespace close_fault {

void fail_nth_under(const std::string &dir, int nth)
{
    std::lock_guard<std::mutex> g(M);
    Dir = dir;
    Left = nth;
}

void clear()
{
    std::lock_guard<std::mutex> g(M);
    Dir.clear();
    Left = 0;
}

}  // namespace close_fault

int __wrap__Z8qj_closei(int fd)
{
    bool fail = false;
    {
        std::lock_guard<std::mutex> g(M);
        if (!Dir.empty() && under(fd, Dir) && --Left == 0) {
            Dir.clear();
            fail = true;
        }
    }
    const int r = __real__Z8qj_closei(fd);
    if (!fail)
        return r;
    errno = EIO;
    return -1;
}
