// The wrapped close and data sync of the recover tests (-Wl,--wrap in
// qvr/lib/asm/recover/CMakeLists.txt): this binary's link only.
#include "qvr/lib/asm/recover/tests/file_fault.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

// qj_close(int) by its linker name.
extern "C" {
int __real__Z8qj_closei(int fd);
int __wrap__Z8qj_closei(int fd);
int __real_fdatasync(int fd);
int __wrap_fdatasync(int fd);
}

namespace {

struct fault {
    std::string dir;  // empty: nothing asked
    int left = 0;
    std::function<void()> act;  // after the call, instead of failing it
};
std::mutex M;
fault Close, Sync, After;  // under M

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

// Whether this call on fd is the one asked for; its act, if any, in *act.
bool taken(fault &f, int fd, std::function<void()> *act = nullptr)
{
    std::lock_guard<std::mutex> g(M);
    if (f.dir.empty() || !under(fd, f.dir) || --f.left > 0)
        return false;
    f.dir.clear();
    if (act)
        act->swap(f.act);
    return true;
}

}  // namespace

namespace file_fault {

void fail_nth_under(Call call, const std::string &dir, int nth)
{
    std::lock_guard<std::mutex> g(M);
    (call == Call::close ? Close : Sync) = fault{dir, nth, {}};
}

void after_nth_close_under(const std::string &dir, int nth, std::function<void()> act)
{
    std::lock_guard<std::mutex> g(M);
    After = fault{dir, nth, std::move(act)};
}

void clear()
{
    std::lock_guard<std::mutex> g(M);
    Close = Sync = After = fault{};
}

}  // namespace file_fault

int __wrap__Z8qj_closei(int fd)
{
    const bool fail = taken(Close, fd);
    std::function<void()> act;
    const bool acts = taken(After, fd, &act);
    const int r = __real__Z8qj_closei(fd);
    if (acts && act)
        act();
    if (!fail)
        return r;
    errno = EIO;
    return -1;
}

int __wrap_fdatasync(int fd)
{
    if (!taken(Sync, fd))
        return __real_fdatasync(fd);
    errno = EIO;
    return -1;
}
