// The socket pump: bytes in order through a ring smaller than the stream,
// the peer's end or failure after every byte before it, a stop that keeps
// what was read and leaves the rest in the socket. The transport reading
// through it is in clnt_test.cpp.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rpc/lib/clnt/tcp_pump.h"
#include "rpc/lib/tests/raw_rpc_peer.h"

namespace {

// A hang guard far above any real wait.
constexpr int64_t kPumpGuardMs = 60000;

// Fills n bytes from a fixed-seed xorshift generator, so a given n yields the same bytes in each
// run and a lost, doubled or swapped stretch fails the comparison. The seed must not be zero,
// which xorshift maps to zero.
std::string pump_pattern(size_t n)
{
    std::string s(n, '\0');
    uint32_t x = 2463534242u;
    for (char &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// True only once all n bytes are written. A write may take part of the buffer, so pointer and
// count move by what it took; EINTR is retried, any other failure gives false.
bool pump_write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Takes exactly n bytes (waiting for each piece under the guard); short when
// the pump ends first.
std::string pump_take_n(tcp_pump *p, size_t n, size_t piece)
{
    std::string got;
    std::vector<char> buf(piece);
    while (got.size() < n) {
        int error = 0;
        // Asks for no more than is still missing, so bytes past n stay in the pump for the next
        // take.
        const int64_t r = tcp_pump_take(p, buf.data(), std::min(piece, n - got.size()), &error);
        if (r < 0)
            break;
        // Zero means nothing is held yet, a negative result the end or a failure. If the wait
        // fails too, the short string goes back and the caller's comparison fails instead of
        // hanging.
        if (r == 0) {
            if (!tcp_pump_wait(p, kPumpGuardMs))
                break;
            continue;
        }
        got.append(buf.data(), static_cast<size_t>(r));
    }
    return got;
}

struct PumpSockets {
    int fd[2] = {-1, -1};
    PumpSockets() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd)); }
    ~PumpSockets()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    void close_peer()
    {
        close(fd[1]);
        // The -1 keeps the destructor from closing this number again, when another descriptor may
        // already have it.
        fd[1] = -1;
    }
};

TEST(TcpPump, StreamLongerThanTheRingArrivesInOrderThenEnds)
{
    PumpSockets s;
    const std::string sent = pump_pattern(3 * 1024 * 1024 + 4093);
    tcp_pump *p = tcp_pump_start(s.fd[0], 65536);
    ASSERT_NE(nullptr, p);
    std::thread peer([&] {
        // Pieces that never line up with the ring.
        size_t at = 0, piece = 1;
        while (at < sent.size()) {
            const size_t n = std::min(piece, sent.size() - at);
            ASSERT_TRUE(pump_write_all(s.fd[1], sent.data() + at, n));
            at += n;
            // Sizes go 1, 8, 57, 400, 2801, 19608, 137257, from single bytes to more than twice
            // the 65536-byte ring.
            piece = piece * 7 % 200003 + 1;
        }
        s.close_peer();
    });
    // Asks for one byte more than is sent, so the loop stops only when the pump reports the end.
    // The taking has to run beside the peer thread, because the stream does not fit in the ring.
    EXPECT_EQ(sent, pump_take_n(p, sent.size() + 1, 9973));
    peer.join();
    char c;
    int error = -1;
    EXPECT_EQ(-1, tcp_pump_take(p, &c, 1, &error));
    EXPECT_EQ(0, error);  // the peer's orderly end
    EXPECT_FALSE(tcp_pump_drained(p));
    tcp_pump_free(p);
}

TEST(TcpPump, ResetAfterTheDataIsReportedOnceTheDataIsTaken)
{
    rpctest::RawRpcPeer listener;
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(client, listener.sa(), sizeof listener.addr));
    int server = accept(listener.listener, nullptr, nullptr);
    ASSERT_GE(server, 0);
    tcp_pump *p = tcp_pump_start(client, 4096);
    ASSERT_NE(nullptr, p);
    const std::string sent = pump_pattern(10000);
    ASSERT_TRUE(pump_write_all(server, sent.data(), sent.size()));
    // The data is taken before the reset is caused, since a reset may discard bytes still waiting
    // in the receiving socket.
    EXPECT_EQ(sent, pump_take_n(p, sent.size(), 1000));
    // Lingering on with zero seconds makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    ASSERT_EQ(0, setsockopt(server, SOL_SOCKET, SO_LINGER, &hard, sizeof hard));
    close(server);
    ASSERT_TRUE(tcp_pump_wait(p, kPumpGuardMs));
    char c;
    int error = 0;
    EXPECT_EQ(-1, tcp_pump_take(p, &c, 1, &error));
    EXPECT_EQ(ECONNRESET, error);
    tcp_pump_free(p);
    close(client);
}

TEST(TcpPump, StopKeepsWhatWasReadAndLeavesTheRestInTheSocket)
{
    PumpSockets s;
    tcp_pump *p = tcp_pump_start(s.fd[0], 4096);
    ASSERT_NE(nullptr, p);
    ASSERT_TRUE(pump_write_all(s.fd[1], "first", 5));
    char buf[16];
    // Emptying the pump first, in pieces of 2, 2 and 1, means the next wait can only end for
    // "second".
    ASSERT_EQ("first", pump_take_n(p, 5, 2));
    ASSERT_TRUE(pump_write_all(s.fd[1], "second", 6));
    ASSERT_TRUE(tcp_pump_wait(p, kPumpGuardMs));
    tcp_pump_stop(p);
    ASSERT_TRUE(pump_write_all(s.fd[1], "third", 5));
    EXPECT_FALSE(tcp_pump_drained(p));
    int error = 0;
    EXPECT_EQ(6, tcp_pump_take(p, buf, sizeof buf, &error));
    EXPECT_EQ("second", std::string(buf, 6));
    EXPECT_TRUE(tcp_pump_drained(p));
    // A stopped and emptied pump gives 0, not the -1 of an ended stream.
    EXPECT_EQ(0, tcp_pump_take(p, buf, sizeof buf, &error));
    EXPECT_TRUE(tcp_pump_wait(p, kPumpGuardMs));  // stopped: no wait
    tcp_pump_stop(p);                             // again: nothing changes
    EXPECT_EQ(5, read(s.fd[0], buf, sizeof buf));
    EXPECT_EQ("third", std::string(buf, 5));
    tcp_pump_free(p);
}

TEST(TcpPump, NothingHeldIsNoBytesAndAnEmptyWaitEndsAtItsDeadline)
{
    PumpSockets s;
    tcp_pump *p = tcp_pump_start(s.fd[0], 4096);
    ASSERT_NE(nullptr, p);
    char c;
    int error = 0;
    EXPECT_EQ(0, tcp_pump_take(p, &c, 1, &error));
    EXPECT_FALSE(tcp_pump_wait(p, 0));
    tcp_pump_free(p);
    EXPECT_EQ(nullptr, tcp_pump_start(-1, 4096));
    EXPECT_EQ(nullptr, tcp_pump_start(s.fd[0], 0));
}

}  // namespace
