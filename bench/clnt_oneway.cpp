// One-way RPC calls of 10240 bytes over a loopback TCP connection, against a
// plain socket writing the same bytes per record: MB/s and system calls per
// record (gather writes and polls on the sending socket). "ratio" is our
// record rate over the plain socket's, measured right after (above 1: faster).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_sink.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

// The socket whose system calls are counted, or -1 for none. Relaxed order is enough because no
// other data is published through these two atomics.
std::atomic<int> g_fd{-1};
std::atomic<long> g_syscalls{0};

void count(int fd)
{
    if (fd == g_fd.load(std::memory_order_relaxed))
        g_syscalls.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// Defined in the program itself, this takes the place of the C library's sendmsg for dynamically
// linked callers, and RTLD_NEXT finds the real one. It needs C linkage outside the unnamed
// namespace for the names to match. Calls count even when they fail.
extern "C" ssize_t sendmsg(int fd, const struct msghdr *msg, int flags)
{
    using fn_t = ssize_t (*)(int, const struct msghdr *, int);
    static fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "sendmsg"));
    count(fd);
    return real(fd, msg, flags);
}

extern "C" int poll(struct pollfd *fds, nfds_t n, int timeout)
{
    using fn_t = int (*)(struct pollfd *, nfds_t, int);
    static fn_t real = reinterpret_cast<fn_t>(dlsym(RTLD_NEXT, "poll"));
    // A poll on several descriptors cannot be put down to one socket, so it is passed on
    // uncounted. The test also avoids reading fds when n is 0.
    if (n == 1)
        count(fds[0].fd);
    return real(fds, n, timeout);
}

namespace {

constexpr size_t kPayload = 10240;

struct opaque_arg {
    uint32_t len;
    char *data;
};

bool_t xdr_opaque_arg(XDR *x, void *p)
{
    auto *o = static_cast<opaque_arg *>(p);
    // kPayload is the upper limit for the length as well, so a larger payload needs the constant
    // raised.
    return __qjmo_xdr_bytes(x, &o->data, &o->len, kPayload);
}

// Both benchmarks pass the payload size alone, so their MB/s leave out the headers and compare
// directly.
void report(benchmark::State &state, long syscalls, size_t record_bytes)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(record_bytes));
    state.counters["syscalls/record"] = benchmark::Counter(static_cast<double>(syscalls) /
                                                           static_cast<double>(state.iterations()));
}

// The same bytes a record carries (mark, call header, AUTH_NONE, length,
// payload), one gather write per record from a plain blocking socket.
class PlainRecords {
public:
    PlainRecords()
    {
        // sink_ is declared first and so already exists here. A failed connect leaves s_ at -1,
        // which users check through fd().
        sockaddr_in a = sink_.address();
        s_ = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(s_);
            s_ = -1;
            return;
        }
        int one = 1;
        setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The record mark of RPC over TCP: the top bit flags the last fragment and the rest is the
        // length without the mark itself, here 44 - 4 + 10240 = 10280.
        head_[0] = htonl(0x80000000u | static_cast<uint32_t>(sizeof head_ - 4 + kPayload));
        head_[10] = htonl(static_cast<uint32_t>(kPayload));
    }
    ~PlainRecords()
    {
        if (s_ >= 0)
            close(s_);  // before the sink waits for end of file
    }
    int fd() const { return s_; }
    bool send_one()
    {
        iovec iov[2] = {{head_, sizeof head_}, {payload_.data(), payload_.size()}};
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = 2;
        // True only if one call took all 10284 bytes; a short write counts as failure.
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        return sendmsg(s_, &m, MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sizeof head_ + payload_.size());
    }

private:
    bench_anchor::LoopbackSink sink_;
    int s_ = -1;
    uint32_t head_[11] = {};
    std::string payload_ = std::string(kPayload, 'p');
};

void BM_ClntOneway(benchmark::State &state)
{
    bench_anchor::LoopbackSink sink;
    sockaddr_in a = sink.address();
    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), 0x20000099, 1, &sock, 0,
                                       0);
    if (!cl) {
        state.SkipWithError("no client handle");
        return;
    }
    timeval tv{30, 0};
    CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv);
    std::string payload(kPayload, 'p');
    opaque_arg arg{static_cast<uint32_t>(kPayload), payload.data()};
    const timeval oneway{0, 0};
    // Set after the connection is made, so its system calls stay out of the count.
    g_fd = sock;
    g_syscalls = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // No result routine and a zero timeout make this the one-way form, which does not wait for
        // a reply.
        if (CLNT_CALL(cl, 3, xdr_opaque_arg, &arg, nullptr, nullptr, oneway) != RPC_SUCCESS) {
            state.SkipWithError("call failed");
            break;
        }
    }
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long calls = g_syscalls.load();
    // Cleared before the handle is destroyed: teardown is not counted, nor is the plain socket
    // below, which may be given the same descriptor number.
    g_fd = -1;
    report(state, calls, kPayload);
    CLNT_DESTROY(cl);
    // The anchor: as many records through the plain socket, right after.
    PlainRecords plain;
    // Started after the connect, as for the client above.
    const auto t1 = std::chrono::steady_clock::now();
    bool sent = plain.fd() >= 0;
    for (int64_t i = 0; sent && i < static_cast<int64_t>(state.iterations()); ++i)
        sent = plain.send_one();
    const double anchor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    // Time over time gives the rate ratio: 2.0 s for the anchor against 1.6 s for ours is 1.25. A
    // failed anchor leaves the counter out.
    if (sent && ours > 0)
        state.counters["ratio"] = anchor / ours;
}
BENCHMARK(BM_ClntOneway)->UseRealTime();

void BM_PlainSocket(benchmark::State &state)
{
    PlainRecords plain;
    if (plain.fd() < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    // With one sendmsg per record and no poll, syscalls/record comes to 1 here, the baseline for
    // the client's figure.
    g_fd = plain.fd();
    g_syscalls = 0;
    for (auto _ : state) {
        if (!plain.send_one()) {
            state.SkipWithError("short write");
            break;
        }
    }
    long calls = g_syscalls.load();
    g_fd = -1;
    report(state, calls, kPayload);
}
BENCHMARK(BM_PlainSocket)->UseRealTime();

}  // namespace
