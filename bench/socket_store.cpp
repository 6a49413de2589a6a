// bench_socket_store FILE OUT: the least a backup over a socket costs. A
// child reads FILE in 4 MiB blocks and writes them to a loopback TCP socket;
// the parent receives them into one 4 MiB aligned buffer and writes each
// full buffer to OUT past the page cache (O_DIRECT), the last partial block
// through it, then syncs OUT. Prints "<wall s> <sender cpu s> <receiver cpu s>" on one line;
// exits 1 on any failure, OUT then incomplete.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t kBlock = 4 << 20;

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

double cpu_of(int who)
{
    rusage r{};
    getrusage(who, &r);
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_socket_store: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// All n bytes: at offset `at`, or at the descriptor's position when at < 0.
bool write_all(int fd, const char *p, size_t n, off_t at = -1)
{
    while (n > 0) {
        const ssize_t w = at < 0 ? write(fd, p, n) : pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
        if (at >= 0)
            at += w;
    }
    return true;
}

[[noreturn]] void send_file(const sockaddr_in &to, const char *path)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0)
        fail("connect");
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(path);
    std::unique_ptr<char[]> block(new char[kBlock]);
    for (;;) {
        const ssize_t n = read(fd, block.get(), kBlock);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("read");
        if (n == 0)
            break;
        if (!write_all(s, block.get(), static_cast<size_t>(n)))
            fail("send");
    }
    close(s);
    _exit(0);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_socket_store FILE OUT\n");
        return 2;
    }
    const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (ls < 0 || bind(ls, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        getsockname(ls, reinterpret_cast<sockaddr *>(&at), &len) != 0 || listen(ls, 1) != 0)
        fail("listen");
    timespec t0{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    const pid_t child = fork();
    if (child < 0)
        fail("fork");
    if (child == 0)
        send_file(at, argv[1]);
    const int c = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0644);
    if (c < 0 || out < 0)
        fail(c < 0 ? "accept" : argv[2]);
    // Huge pages, as a server's long-lived receive buffer would use.
    char *buf = static_cast<char *>(std::aligned_alloc(2 << 20, kBlock));
    if (!buf)
        fail("allocate");
    madvise(buf, kBlock, MADV_HUGEPAGE);
    size_t fill = 0;
    off_t written = 0;
    for (;;) {
        const ssize_t n = recv(c, buf + fill, kBlock - fill, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("recv");
        if (n == 0)
            break;
        fill += static_cast<size_t>(n);
        if (fill == kBlock) {
            if (!write_all(out, buf, kBlock, written))
                fail("write");
            written += static_cast<off_t>(kBlock);
            fill = 0;
        }
    }
    const size_t whole = fill & ~size_t{4095};
    if (whole && !write_all(out, buf, whole, written))
        fail("write");
    const int tail = open(argv[2], O_WRONLY | O_CLOEXEC);
    // Synced as the stand-in's index commit syncs: on a virtual disk an
    // O_DIRECT write may still sit in the host's cache until a flush.
    if (tail < 0 ||
        !write_all(tail, buf + whole, fill - whole, written + static_cast<off_t>(whole)) ||
        fdatasync(tail) != 0 || close(tail) != 0 || close(out) != 0)
        fail("write");
    const double receiver = cpu_of(RUSAGE_SELF);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_socket_store: the sender failed\n");
        return 1;
    }
    timespec t1{};
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double wall = static_cast<double>(t1.tv_sec - t0.tv_sec) +
                        static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e9;
    std::printf("%.3f %.3f %.3f\n", wall, cpu_of(RUSAGE_CHILDREN), receiver);
    std::free(buf);
    return 0;
}
