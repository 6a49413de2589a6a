// The TCP service transport against peers that hold connections: senders
// that trickle a byte at a time, more connections than the caps allow, and
// connections that go silent. A normal client (a raw NULL call) is answered
// throughout.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testbed/qvrsimd/svc_tcp.h"
#include "testutil/svc_thread.h"
#include "testutil/tcp_peer.h"

namespace {

constexpr unsigned long kProg = 0x2000079a;

void dispatch(svc_req *, SVCXPRT *x)
{
    __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
}

using tcp_peer::closed_by_server;
using tcp_peer::connect_to;

std::string null_call(uint32_t xid)
{
    return tcp_peer::null_call(kProg, 1, xid);
}
bool answered(int s, uint32_t xid)
{
    return tcp_peer::answered(s, kProg, 1, xid);
}

class SvcTcpLimits : public ::testing::Test {
protected:
    void SetUp() override { saved = svc_tcp_get_limits(); }
    void TearDown() override
    {
        for (int s : socks)
            close(s);
        svc_tcp_set_limits(saved);
    }
    svc_tcp_limits saved;
    std::vector<int> socks;
};

TEST_F(SvcTcpLimits, SlowSendersDoNotStopACallAndMissTheirDeadline)
{
    svc_tcp_limits l;
    l.record_timeout_ms = 4000;
    svc_tcp_set_limits(l);
    qvrsimd_test::SvcThread svc;
    ASSERT_TRUE(svc.start(kProg, 1, dispatch));
    const std::string call = null_call(7);
    for (int i = 0; i < 20; ++i) {
        int s = connect_to(svc.port());
        ASSERT_GE(s, 0);
        socks.push_back(s);
    }
    // Each slow sender has sent part of its call.
    for (size_t k = 0; k < 3; ++k)
        for (int s : socks)
            ASSERT_EQ(write(s, &call[k], 1), 1);
    const auto t0 = std::chrono::steady_clock::now();
    int normal = connect_to(svc.port());
    ASSERT_GE(normal, 0);
    EXPECT_TRUE(answered(normal, 0x1234));
    // A server held up by a slow sender answers only after its record
    // deadline; well short of it, however loaded the machine, it was not.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3000));
    close(normal);
    // Still trickling past the record deadline (the server reaps as calls
    // come in): dropped.
    for (size_t k = 3; k < 8; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        for (int s : socks)  // the server may have dropped it already
            (void)!send(s, &call[k], 1, MSG_NOSIGNAL);
    }
    for (int s : socks)
        EXPECT_TRUE(closed_by_server(s));
}

// A connection that streams large records waits in its receive for more
// (the linger); a peer that keeps that receive fed a byte at a time inside a
// large record still goes at its record deadline.
TEST_F(SvcTcpLimits, ALingeringSenderThatTricklesMissesItsDeadline)
{
    svc_tcp_limits l;
    l.record_timeout_ms = 1000;
    l.linger_ms = 200;
    svc_tcp_set_limits(l);
    qvrsimd_test::SvcThread svc;
    ASSERT_TRUE(svc.start(kProg, 1, dispatch));
    // A NULL call padded to a large record: the connection streams.
    auto large_call = [](uint32_t xid) {
        std::string r = null_call(xid);
        r.append(20000, '\0');
        const uint32_t mark = htonl(0x80000000u | static_cast<uint32_t>(r.size() - 4));
        std::memcpy(r.data(), &mark, 4);
        return r;
    };
    const int s = connect_to(svc.port());
    ASSERT_GE(s, 0);
    socks.push_back(s);
    const std::string first = large_call(1);
    ASSERT_EQ(static_cast<ssize_t>(first.size()), send(s, first.data(), first.size(), 0));
    char reply[28];
    ASSERT_EQ(28, recv(s, reply, sizeof reply, MSG_WAITALL));
    EXPECT_EQ(std::string("\0\0\0\1", 4), std::string(reply + 4, 4));
    const std::string second = large_call(2);
    ASSERT_EQ(100, send(s, second.data(), 100, 0));
    // Well inside the linger each time, for far longer than the deadline;
    // the server ends it (the sends then fail) or the test does.
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 100;
         at + 1 < second.size() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20);
         ++at) {
        if (send(s, &second[at], 1, MSG_NOSIGNAL) != 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(closed_by_server(s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST_F(SvcTcpLimits, ConnectionsOverTheCapsAreRefused)
{
    struct Case {
        int total, per_peer;
        const char *second_peer;  // another loopback address, allowed under its own cap
    } cases[] = {{0, 3, "127.0.0.2"}, {3, 0, nullptr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.total);
        svc_tcp_limits l;
        l.max_connections = k.total;
        l.max_per_peer = k.per_peer;
        svc_tcp_set_limits(l);
        qvrsimd_test::SvcThread svc;
        ASSERT_TRUE(svc.start(kProg, 1, dispatch));
        std::vector<int> held;
        for (int i = 0; i < 3; ++i) {
            int s = connect_to(svc.port());
            ASSERT_GE(s, 0);
            ASSERT_TRUE(answered(s, static_cast<uint32_t>(i + 1)));
            held.push_back(s);
        }
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) {
            int over = connect_to(svc.port());
            ASSERT_GE(over, 0);
            EXPECT_TRUE(closed_by_server(over));
            close(over);
        }
        const std::string log = testing::internal::GetCapturedStderr();
        // A burst of refusals is one line (the log is rate-limited process-wide).
        size_t lines = 0;
        for (size_t at = log.find("refused"); at != std::string::npos;
             at = log.find("refused", at + 1))
            ++lines;
        EXPECT_LE(lines, 1u) << log;
        if (&k == &cases[0]) {
            EXPECT_EQ(lines, 1u) << log;
        }
        if (k.second_peer) {
            int other = connect_to(svc.port(), k.second_peer);
            ASSERT_GE(other, 0);
            EXPECT_TRUE(answered(other, 99));
            close(other);
        }
        // One held connection goes: there is room again.
        close(held.back());
        held.pop_back();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int again = connect_to(svc.port());
        ASSERT_GE(again, 0);
        EXPECT_TRUE(answered(again, 100));
        close(again);
        for (int s : held)
            close(s);
    }
}

TEST_F(SvcTcpLimits, IdleConnectionIsReaped)
{
    svc_tcp_limits l;
    l.idle_timeout_ms = 300;
    svc_tcp_set_limits(l);
    qvrsimd_test::SvcThread svc;
    ASSERT_TRUE(svc.start(kProg, 1, dispatch));
    int idle = connect_to(svc.port());
    ASSERT_GE(idle, 0);
    socks.push_back(idle);
    int busy = connect_to(svc.port());
    ASSERT_GE(busy, 0);
    socks.push_back(busy);
    ASSERT_TRUE(answered(idle, 1));
    for (int i = 0; i < 8; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(answered(busy, static_cast<uint32_t>(10 + i))) << i;
    }
    EXPECT_TRUE(closed_by_server(idle));
}

}  // namespace
