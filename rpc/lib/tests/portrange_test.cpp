// Port-range allocator: range merging and totals, the range text, binding
// inside a range until it is exhausted, excluded ports, validation and the
// settings' range text.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/portrange.h"

namespace {

// Turns the allocator's text into a std::string so cases can compare by value. size is the
// capacity handed to the allocator, including the terminating NUL. It must be above zero: a zero
// size yields a null pointer, from which no std::string may be built.
std::string range_text(unsigned type, size_t size = 1024)
{
    std::vector<char> buf(size);
    return rpcport_get_range_string(type, buf.data(), size);
}

sockaddr_in loopback4()
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Gives the port in host byte order, 0 for a socket that is not bound yet, and -1 when getsockname
// fails. Tests rely on the 0 to show that a failed allocation left the socket unbound.
int local_port(int s)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(s, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        return -1;
    return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

// The allocator is a set of free functions with state shared by the whole process, so each test
// starts from rpcport_init. Sockets collected in socks_ stay open until TearDown; that is what
// keeps their ports taken while a test counts or exhausts a range.
class PortRange : public ::testing::Test {
protected:
    void SetUp() override { rpcport_init(); }
    void TearDown() override
    {
        for (int s : socks_)
            close(s);
        rpcport_cleanup();
    }
    int udp_socket()
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        // A failed socket call is passed on to the caller but not recorded, so TearDown closes
        // real descriptors only.
        if (s >= 0)
            socks_.push_back(s);
        return s;
    }
    std::vector<int> socks_;
};

}  // namespace

TEST_F(PortRange, AddRangeMergesAndCounts)
{
    struct Add {
        int low, high;
        unsigned type;
    };
    // total and text are the expected results for type after all adds. A type without usable
    // ranges reports 65535 and "0-0"; otherwise both ends count, so 1024-2000 gives 2000 - 1024 +
    // 1 = 977. The 7937 case counts 1 although that port is excluded from binding: totals ignore
    // exclusions.
    struct Case {
        const char *name;
        std::vector<Add> adds;
        unsigned type;
        int total;
        const char *text;
    } cases[] = {
        {"nothing", {{0, 0, 0}}, 0, 65535, "0-0"},
        {"reserved type is fixed", {{5000, 5009, 2}}, 2, 424, "600-1023  "},
        {"connection keeps 1024 up", {{100, 2000, 1}}, 1, 977, "1024-2000  "},
        {"connection below 1024", {{100, 900, 1}}, 1, 65535, "0-0"},
        {"adjacent ranges merge", {{10000, 10010, 0}, {10011, 10020, 0}}, 0, 21, "10000-10020  "},
        {"covered range",
         {{10000, 10020, 0}, {10011, 10020, 0}, {10000, 10020, 0}},
         0,
         21,
         "10000-10020  "},
        {"extended downwards", {{10010, 10020, 0}, {10000, 10012, 0}}, 0, 21, "10000-10020  "},
        {"adjacent below merges", {{10011, 10020, 0}, {10000, 10010, 0}}, 0, 21, "10000-10020  "},
        {"newest first", {{5000, 5009, 0}, {6000, 6009, 0}}, 0, 20, "6000-6009, 5000-5009  "},
        {"single port", {{7937, 7937, 0}}, 0, 1, "7937-7937  "},
        {"reversed range", {{2000, 1000, 0}}, 0, 65535, "0-0"},
        {"beyond 16 bits", {{65000, 70000, 0}, {-5, 10, 0}}, 0, 65535, "0-0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp ran once for the whole table, so each case needs its own reset or the ranges of
        // the case before would merge into it.
        rpcport_init();
        for (const Add &a : c.adds)
            rpcport_add_range(a.low, a.high, a.type);
        EXPECT_EQ(rpcport_get_range_total(c.type), c.total);
        EXPECT_EQ(range_text(c.type), c.text);
    }
}

TEST_F(PortRange, RangeTextIsCutAtTheBuffer)
{
    rpcport_add_range(5000, 5009, 0);
    rpcport_add_range(6000, 6009, 0);
    rpcport_add_range(7000, 7009, 0);
    // The range that does not fit is cut at the end of the buffer and no
    // further range follows.
    EXPECT_EQ(range_text(0, 16), "7000-7009, 6000");
    // Four bytes hold three characters and the NUL, so even the first number is cut.
    EXPECT_EQ(range_text(0, 4), "700");
    // 22 characters fit: two ranges of nine and two separators of two. The cut falls right after
    // the second separator, which therefore stays at the end.
    EXPECT_EQ(range_text(0, 23), "7000-7009, 6000-6009, ");
    // The null results are checked on the raw call, since range_text cannot carry a null pointer.
    char b[4] = "xyz";
    EXPECT_EQ(rpcport_get_range_string(0, b, 0), nullptr);
    EXPECT_EQ(rpcport_get_range_string(0, nullptr, 10), nullptr);
}

TEST_F(PortRange, CleanupKeepsTheReservedRange)
{
    rpcport_add_range(20000, 20100, 0);
    rpcport_add_range(30000, 30100, 1);
    rpcport_cleanup();
    EXPECT_EQ(rpcport_get_range_total(0), 65535);
    EXPECT_EQ(rpcport_get_range_total(1), 65535);
    EXPECT_EQ(rpcport_get_range_total(2), 424);
    EXPECT_EQ(range_text(2), "600-1023  ");
}

// The ports lie above the kernel's ephemeral range, so no client socket of a
// test running beside these can hold one of them.
// Every socket binds inside 61100-61109 until the ten ports are taken; the
// eleventh fails with EADDRNOTAVAIL and stays unbound.
TEST_F(PortRange, BindsInRangeUntilExhausted)
{
    rpcport_add_range(61100, 61109, RPCPORT_CONNECTION);
    std::set<int> ports;
    // None of these sockets is closed inside the loop, so each round has one port fewer to choose
    // from and the tenth must find the last one.
    for (int i = 0; i < 10; ++i) {
        int s = udp_socket();
        ASSERT_GE(s, 0);
        sockaddr_in a = loopback4();
        ASSERT_EQ(rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_CONNECTION), 0)
            << "socket " << i << ": " << strerror(errno);
        int p = local_port(s);
        EXPECT_GE(p, 61100);
        EXPECT_LE(p, 61109);
        // The chosen port is also written back into the caller's address, in network byte order.
        EXPECT_EQ(ntohs(a.sin_port), p);
        // The third argument receives the socket's port in host byte order; the calls below pass
        // null to do without it.
        uint16_t seen = 0;
        EXPECT_EQ(rpcport_validate_port(s, RPCPORT_CONNECTION, &seen), 1);
        EXPECT_EQ(seen, p);
        EXPECT_EQ(rpcport_validate_port(s, RPCPORT_SERVICE, nullptr), 0);
        EXPECT_EQ(rpcport_validate_port(s, RPCPORT_NTYPES, nullptr), 0);  // no such type
        ports.insert(p);
    }
    // Ten distinct values inside a range of ten mean that no port was given out twice and none was
    // left over.
    EXPECT_EQ(ports.size(), 10u);
    int s = udp_socket();
    sockaddr_in a = loopback4();
    // Cleared first so that the EADDRNOTAVAIL checked below can only come from this call.
    errno = 0;
    EXPECT_EQ(rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_CONNECTION), -1);
    EXPECT_EQ(errno, EADDRNOTAVAIL);
    EXPECT_EQ(local_port(s), 0);
}

// One free port beside a hundred busy ones: the random tries mostly miss it,
// and the walk over every range must find it, again after a full walk.
TEST_F(PortRange, TheWalkFindsTheOneFreePortTheRandomTriesMiss)
{
    rpcport_add_range(61300, 61399, RPCPORT_CONNECTION);
    rpcport_add_range(61200, 61200, RPCPORT_CONNECTION);  // newest: first in the list
    // These ports are taken with plain bind, not through the allocator, so it can learn that they
    // are busy only by trying them.
    for (int port = 61300; port <= 61399; ++port) {
        int s = udp_socket();
        ASSERT_GE(s, 0);
        sockaddr_in a = loopback4();
        a.sin_port = htons(static_cast<uint16_t>(port));
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << port;
    }
    for (int round = 0; round < 5; ++round) {
        int s = udp_socket();
        ASSERT_GE(s, 0);
        sockaddr_in a = loopback4();
        ASSERT_EQ(rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_CONNECTION), 0)
            << "round " << round;
        EXPECT_EQ(local_port(s), 61200);
        // Closing frees 61200 for the next round. The descriptor must leave socks_ as well, or
        // TearDown would close the same number a second time.
        close(s);
        socks_.pop_back();
    }
}

TEST_F(PortRange, NoRangesBindsAPortTheSystemChooses)
{
    int s = udp_socket();
    sockaddr_in a = loopback4();
    a.sin_port = htons(1);  // overwritten
    ASSERT_EQ(rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_SERVICE), 0);
    EXPECT_GT(local_port(s), 1023);
    // A port outside every range of a type without ranges is not valid.
    EXPECT_EQ(rpcport_validate_port(s, RPCPORT_SERVICE, nullptr), 0);
    // A socket without a local address counts as valid.
    EXPECT_EQ(rpcport_validate_port(-1, RPCPORT_SERVICE, nullptr), 1);
}

TEST_F(PortRange, BuiltInExcludedPortsAreNeverHandedOut)
{
    // Both ports of this range are excluded without any rpcport_exclude_port call, so the
    // allocation fails as if the range were exhausted although no socket holds either port.
    rpcport_add_range(7937, 7938, RPCPORT_SERVICE);
    int s = udp_socket();
    sockaddr_in a = loopback4();
    errno = 0;
    EXPECT_EQ(rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_SERVICE), -1);
    EXPECT_EQ(errno, EADDRNOTAVAIL);
    EXPECT_EQ(local_port(s), 0);
}

TEST_F(PortRange, ExcludedPortIsSkippedAndStoredOnce)
{
    rpcport_add_range(61120, 61123, RPCPORT_SERVICE);
    // A null result means success, and repeating an exclusion, or naming a built-in one such as
    // 7938, is a success too.
    EXPECT_EQ(rpcport_exclude_port(61121), nullptr);
    EXPECT_EQ(rpcport_exclude_port(61121), nullptr);
    EXPECT_EQ(rpcport_exclude_port(7938), nullptr);
    // Many distinct exclusions make the list grow past its first capacity.
    for (int p = 50000; p < 50040; ++p)
        EXPECT_EQ(rpcport_exclude_port(p), nullptr);
    std::set<int> ports;
    for (int i = 0; i < 3; ++i) {
        int s = udp_socket();
        sockaddr_in a = loopback4();
        ASSERT_EQ(rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_SERVICE), 0);
        ports.insert(local_port(s));
    }
    // Three of the four ports remain once 61121 is excluded, and three open sockets use them up.
    // The next request fails because only the excluded port is still free.
    EXPECT_EQ(ports, (std::set<int>{61120, 61122, 61123}));
    int s = udp_socket();
    sockaddr_in a = loopback4();
    EXPECT_EQ(rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_SERVICE), -1);
    // rpcport_init drops the dynamic exclusions with the ranges.
    rpcport_init();
    // The range is now just 61121, so the bind can succeed only if the exclusion is really gone.
    rpcport_add_range(61121, 61121, RPCPORT_SERVICE);
    s = udp_socket();
    a = loopback4();
    EXPECT_EQ(rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_SERVICE), 0);
    EXPECT_EQ(local_port(s), 61121);
}

TEST_F(PortRange, IPv6SocketsBindInRange)
{
    int s = socket(AF_INET6, SOCK_DGRAM, 0);
    if (s < 0)
        GTEST_SKIP() << "no IPv6 sockets here";
    // Recorded before the checks below, because GTEST_SKIP returns from the test and TearDown
    // still has to close the socket.
    socks_.push_back(s);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    rpcport_add_range(61130, 61131, RPCPORT_CONNECTION);
    if (rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a), RPCPORT_CONNECTION) != 0)
        GTEST_SKIP() << "IPv6 loopback not usable: " << strerror(errno);
    sockaddr_in6 got{};
    socklen_t len = sizeof got;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&got), &len), 0);
    int p = ntohs(got.sin6_port);
    EXPECT_TRUE(p == 61130 || p == 61131) << p;
}

// Threads binding at the same time never get the same port.
TEST_F(PortRange, ConcurrentBindsGetDistinctPorts)
{
    // 32 ports for 4 threads of 8 sockets each: every port is needed, so one thread missing a free
    // port shows up as a failure.
    rpcport_add_range(61140, 61171, RPCPORT_CONNECTION);
    std::mutex m;
    std::vector<int> ports;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 8; ++i) {
                // udp_socket is not used here because it appends to socks_ without a lock.
                int s = socket(AF_INET, SOCK_DGRAM, 0);
                sockaddr_in a = loopback4();
                int rc = rpcport_get_unused(s, reinterpret_cast<sockaddr *>(&a),
                                            RPCPORT_CONNECTION);
                // Taken only after the allocation, so the binds themselves run in parallel; it
                // protects socks_ and ports, which all threads share.
                std::lock_guard<std::mutex> g(m);
                socks_.push_back(s);
                ports.push_back(rc == 0 ? local_port(s) : -1);
            }
        });
    for (auto &t : threads)
        t.join();
    std::set<int> distinct(ports.begin(), ports.end());
    EXPECT_EQ(distinct.size(), 32u);
    // Needed beside the size check: a single failure would leave 31 ports plus one -1, which is
    // also 32 distinct values.
    EXPECT_EQ(distinct.count(-1), 0u);
}

TEST(PortRangeText, ParsesTheSettingsForm)
{
    // Longer than the parser accepts for one number. The last two table rows pin the limit: a
    // first number of 8191 characters (8190 zeros and a 7) is read, one of 8192 is refused.
    const std::string longdigits(9000, '1');
    struct Case {
        std::string text;
        bool ok;
        long low, high;
    } cases[] = {
        {"7937", true, 7937, 7937},
        {"5000-5009", true, 5000, 5009},
        {"5000- 5009 junk", true, 5000, 5009},
        {"5000-", true, 5000, 5000},
        {"one-two-three", true, 0, 0},
        {"1-2-3", true, 1, 2},
        {"", false, 0, 0},
        {"-5", false, 0, 0},
        {"70000", false, 0, 0},
        {"100-70000", false, 0, 0},
        {longdigits, false, 0, 0},
        {"1-" + longdigits, false, 0, 0},
        {std::string(8190, '0') + "7-8", true, 7, 8},
        {std::string(8192, '0') + "-8", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // Starting at -1 shows that the parser stored its results, even where 0 is expected, as
        // for text without digits.
        long low = -1, high = -1;
        errinfo *e = qvrports_parse_range(c.text.c_str(), &low, &high);
        if (c.ok) {
            EXPECT_EQ(e, nullptr);
            EXPECT_EQ(low, c.low);
            EXPECT_EQ(high, c.high);
        } else {
            // An assertion rather than an expectation, as the lines below dereference e. The
            // caller owns the returned error and releases it with err_free.
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code, 35017);
            EXPECT_EQ(e->structext.id, 4201);
            EXPECT_STREQ(e->text, "Invalid range of ports configured on system.");
            err_free(e);
        }
    }
}
