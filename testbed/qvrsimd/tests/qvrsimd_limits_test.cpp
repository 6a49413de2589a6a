// The stand-in program's TCP connection limits, set by its command-line
// options and seen on its port mapper's TCP port with raw port mapper NULL
// calls (RFC 1833): connection caps, the idle time and the record deadline,
// and bad values refused at start.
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

#include "testutil/qvrsimd_proc.h"
#include "testutil/tcp_peer.h"

namespace {

using tcp_peer::closed_by_server;
using tcp_peer::connect_to;
using tcp_peer::still_open;

// PMAPPROC_NULL of program 100000 version 2.
std::string null_call(uint32_t xid)
{
    return tcp_peer::null_call(100000, 2, xid);
}
bool answered(int s, uint32_t xid)
{
    return tcp_peer::answered(s, 100000, 2, xid);
}

struct Socks {
    std::vector<int> fds;
    ~Socks()
    {
        for (int s : fds)
            close(s);
    }
    int add(int s)
    {
        if (s >= 0)
            fds.push_back(s);
        return s;
    }
};

}  // namespace

TEST(QvrsimdLimits, ConnectionCapsComeFromTheOptions)
{
    struct Case {
        const char *option;
        bool other_peer_allowed;  // a second loopback address has its own per-peer cap
    } cases[] = {{"--max-per-peer", true}, {"--max-connections", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.option);
        qvrsimd_test::Proc proc;
        ASSERT_TRUE(proc.start({k.option, "2"})) << proc.error();
        Socks socks;
        for (uint32_t i = 1; i <= 2; ++i) {
            int s = socks.add(connect_to(proc.pmap_port()));
            ASSERT_GE(s, 0);
            ASSERT_TRUE(answered(s, i));
        }
        int over = socks.add(connect_to(proc.pmap_port()));
        ASSERT_GE(over, 0);
        EXPECT_TRUE(closed_by_server(over));
        int other = socks.add(connect_to(proc.pmap_port(), "127.0.0.2"));
        ASSERT_GE(other, 0);
        if (k.other_peer_allowed) {
            EXPECT_TRUE(answered(other, 9));
        } else {
            EXPECT_TRUE(closed_by_server(other));
        }
        EXPECT_EQ(proc.stop(), 0);
    }
}

// A silent connection goes after the idle time; one that trickles a record
// stays past the idle time and goes at the record deadline; a busy one stays.
TEST(QvrsimdLimits, IdleTimeAndRecordDeadlineComeFromTheOptions)
{
    qvrsimd_test::Proc proc;
    ASSERT_TRUE(proc.start({"--idle-timeout", "400", "--record-timeout", "1200"})) << proc.error();
    Socks socks;
    int idle = socks.add(connect_to(proc.pmap_port()));
    int trickle = socks.add(connect_to(proc.pmap_port()));
    int busy = socks.add(connect_to(proc.pmap_port()));
    ASSERT_GE(idle, 0);
    ASSERT_GE(trickle, 0);
    ASSERT_GE(busy, 0);
    ASSERT_TRUE(answered(idle, 1));
    const std::string partial = null_call(2);
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed_ms = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
            .count();
    };
    bool trickle_open_past_idle = false;
    for (uint32_t i = 0; elapsed_ms() < 1900; ++i) {
        if (i % 2 == 0 && i / 2 < partial.size())
            (void)!send(trickle, &partial[i / 2], 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(answered(busy, 100 + i)) << i;
        const auto ms = elapsed_ms();
        if (ms > 700 && ms < 1000)
            trickle_open_past_idle = trickle_open_past_idle || still_open(trickle);
    }
    EXPECT_TRUE(closed_by_server(idle));
    EXPECT_TRUE(trickle_open_past_idle);
    EXPECT_TRUE(closed_by_server(trickle));
    EXPECT_EQ(proc.stop(), 0);
}

TEST(QvrsimdLimits, BadLimitValuesAreRefused)
{
    const std::vector<std::string> bad[] = {{"--idle-timeout", "-1"},
                                            {"--record-timeout", "1s"},
                                            {"--max-connections", "99999999999"},
                                            {"--max-per-peer", ""}};
    for (const std::vector<std::string> &opts : bad) {
        SCOPED_TRACE(opts[0] + " " + opts[1]);
        qvrsimd_test::Proc proc;
        testing::internal::CaptureStderr();
        const bool started = proc.start(opts);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(started);
        EXPECT_NE(proc.error().find("exit status 2"), std::string::npos) << proc.error();
        EXPECT_NE(err.find("bad value for " + opts[0]), std::string::npos) << err;
    }
}
