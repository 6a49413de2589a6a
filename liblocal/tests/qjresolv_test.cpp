// The resolver pass-through: the simulation file, its parsing limits, the
// loopback answers and the trace lines.
#include "liblocal/net/qjresolv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <string>

#include "liblocal/net/qjnamecache.h"
#include "liblocal/tests/qjnet_fixture.h"
#include "testutil/fresh_process.h"
#include "testutil/test_clock.h"

namespace {

class QjResolv : public ::testing::Test {
protected:
    // The simulation file is read at the resolver's first use in a process.
    void SetUp() override { fresh = testutil::in_fresh_process(); }
    bool fresh = false;  // in the new copy of the program, where the case runs
    NetSandbox box;

    static int forward(const char *host, int flags = AI_NUMERICHOST)
    {
        addrinfo hints{};
        hints.ai_flags = flags;
        addrinfo *res = nullptr;
        int rc = qj_inet_getaddrinfo(host, nullptr, &hints, &res);
        if (res)
            freeaddrinfo(res);
        return rc;
    }

    static bool simulated_failure(const char *host)
    {
        int code = 0, matched = 0;
        qj_inet_getaddrinfo_rdlr(host, &code, &matched);
        return matched == 1 && code == EAI_FAIL;
    }
};

TEST_F(QjResolv, ForwardSimulationFailsOnlyTheChosenHost)
{
    if (!fresh)
        return;
    box.write_rdlr("# hosts that must not resolve\n"
                   "dnslu blocked.example SIM_ERROR\n");
    box.trace();
    qj_inet_init();
    ASSERT_EQ(qj_inet_rdlr_count(), 1);

    EXPECT_EQ(forward("blocked.example", 0), EAI_FAIL);
    EXPECT_EQ(forward("BLOCKED.Example", 0), EAI_FAIL);
    EXPECT_EQ(box.forward_asks(), 0);
    EXPECT_EQ(box.count(
                  "qj_inet_getaddrinfo_rdlr(): matched dnslu blocked.example SIM_ERROR - NL_RE NI "
                  "configured to bypass libc"),
              2);

    EXPECT_EQ(forward("127.0.0.1"), 0);
    EXPECT_EQ(box.forward_asks(), 1);

    // Through the caching resolver the failure is temporary: never cached,
    // asked again (with its retry) on every call.
    addrinfo *res = nullptr;
    EXPECT_EQ(qj_getaddrinfo("blocked.example", nullptr, nullptr, &res), EAI_FAIL);
    EXPECT_EQ(res, nullptr);
    int entries = box.count("qj_inet_getaddrinfo(): ENTER");
    EXPECT_EQ(qj_getaddrinfo("blocked.example", nullptr, nullptr, &res), EAI_FAIL);
    EXPECT_EQ(box.count("qj_inet_getaddrinfo(): ENTER"), entries + 2);
    EXPECT_EQ(box.forward_asks(), 1);
}

TEST_F(QjResolv, TraceLinesOfAForwardLookup)
{
    if (!fresh)
        return;
    box.trace();
    EXPECT_EQ(forward("127.0.0.1"), 0);
    std::string text = box.debug_text();
    EXPECT_NE(text.find("qj_inet_getaddrinfo(): ENTER input host=127.0.0.1\tinput service=NULL\n"
                        "\tinput hints-flags=0x0004 AI_PASSIVE=0 AI_NUMERICHOST=1 AI_NUMERICSERV=0 "
                        "AI_CANONNAME=0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("qj_inet_getaddrinfo(): EXIT rc=0\toutput cannonname = null\toutput addr = "
                        "127.0.0.1\n"),
              std::string::npos)
        << text;
    // A numeric-only question for a name fails at once, without the network.
    EXPECT_EQ(forward("not-numeric"), EAI_NONAME);
    EXPECT_NE(box.debug_text().find("qj_inet_getaddrinfo(): EXIT rc=-2\toutput cannonname = null\t"
                                    "output addr = retval error\n"),
              std::string::npos);
}

TEST_F(QjResolv, ReverseSimulationRules)
{
    if (!fresh)
        return;
    box.write_rdlr("rdnslu 192.0.2.9 sim_error\n"
                   "rdnslu 192.0.2.8 same_ip\n"
                   "rdnslu * named.example\n");
    qj_inet_init();
    ASSERT_EQ(qj_inet_rdlr_count(), 3);

    char host[64], serv[16];
    int code = 7, matched = 0;
    qj_inet_getnameinfo_rdlr("192.0.2.9", host, sizeof host, serv, sizeof serv, NI_NAMEREQD, &code,
                             &matched);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(code, EAI_NONAME);
    // Without NI_NAMEREQD the name service would be asked.
    qj_inet_getnameinfo_rdlr("192.0.2.9", host, sizeof host, serv, sizeof serv, 0, &code, &matched);
    EXPECT_EQ(matched, 0);

    strcpy(serv, "junk");
    qj_inet_getnameinfo_rdlr("192.0.2.8", host, sizeof host, serv, sizeof serv, 0, &code, &matched);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(host, "192.0.2.8");
    EXPECT_STREQ(serv, "");

    qj_inet_getnameinfo_rdlr("2001:db8::7", host, sizeof host, nullptr, 0, NI_NAMEREQD, &code,
                             &matched);
    EXPECT_EQ(matched, 1);
    EXPECT_STREQ(host, "named.example");

    qj_inet_getnameinfo_rdlr(nullptr, host, sizeof host, nullptr, 0, 0, &code, &matched);
    EXPECT_EQ(matched, 0);
}

TEST_F(QjResolv, LoopbackNamesAnsweredWithoutTheSystem)
{
    if (!fresh)
        return;
    // The catch-all line must not apply to loopback addresses.
    box.write_rdlr("rdnslu * named.example\n");
    qj_inet_init();
    box.trace();
    struct {
        const char *text;
        const char *name;
    } cases[] = {{"127.0.0.1", "localhost"}, {"::1", "localhost6"}};
    for (const auto &c : cases) {
        sockaddr_storage ss{};
        socklen_t len;
        if (strchr(c.text, ':')) {
            auto *s6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            s6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, c.text, &s6->sin6_addr);
            len = sizeof *s6;
        } else {
            auto *s4 = reinterpret_cast<sockaddr_in *>(&ss);
            s4->sin_family = AF_INET;
            inet_pton(AF_INET, c.text, &s4->sin_addr);
            len = sizeof *s4;
        }
        char host[64] = "x", serv[16] = "junk";
        EXPECT_EQ(qj_inet_getnameinfo(reinterpret_cast<sockaddr *>(&ss), len, host, sizeof host,
                                      serv, sizeof serv, NI_NAMEREQD),
                  0);
        EXPECT_STREQ(host, c.name);
        EXPECT_STREQ(serv, "");
    }
    EXPECT_EQ(box.count("matched rdnslu"), 0);
    EXPECT_EQ(box.count(
                  "qj_inet_getnameinfo(): EXIT rc=0\t host str=localhost\tservice str=null\n"),
              1);
    EXPECT_EQ(box.count("qj_inet_getnameinfo(): ENTER\tinput sa=127.0.0.1\t"), 1);
}

TEST_F(QjResolv, ConfigurationLineForms)
{
    if (!fresh)
        return;
    box.write_rdlr("# comment\n"
                   "\n"
                   "DNSLU a.example SIM_ERROR\n"
                   "dnslu b.example sim_error #why\n"
                   "dnslu c.example sim_error extra\n"
                   "RDNSLU 192.0.2.1 same_ip\n"
                   "bogus line here\n"
                   "dnslu d.example\n");
    box.trace();
    qj_inet_rdlr_load_config_file();
    EXPECT_EQ(qj_inet_rdlr_count(), 3);
    EXPECT_TRUE(simulated_failure("a.example"));
    EXPECT_TRUE(simulated_failure("b.example"));
    EXPECT_FALSE(simulated_failure("c.example"));
    EXPECT_FALSE(simulated_failure("d.example"));
    EXPECT_EQ(box.count("non-configuration line ... ignoring"), 3);
    EXPECT_EQ(box.count("ignoring 'dnslu c.example sim_error extra'"), 1);
    EXPECT_EQ(box.count("\tfc[0]: f1='dnslu' f2='a.example' f3='SIM_ERROR'\n"), 1);
    EXPECT_EQ(box.count("\tfc[2]: f1='rdnslu' f2='192.0.2.1' f3='same_ip'\n"), 1);
    EXPECT_EQ(box.count("fc_est_cnt number lines = 9\n"), 1);
}

TEST_F(QjResolv, KeepsTheFirstHundredLines)
{
    if (!fresh)
        return;
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "dnslu h" + std::to_string(i) + ".example sim_error\n";
    box.write_rdlr(text);
    box.trace();
    qj_inet_rdlr_load_config_file();
    EXPECT_EQ(qj_inet_rdlr_count(), 100);
    EXPECT_TRUE(simulated_failure("h0.example"));
    EXPECT_TRUE(simulated_failure("h99.example"));
    EXPECT_FALSE(simulated_failure("h100.example"));
    EXPECT_EQ(box.count("line is above maximum number cached lines 100 allocated ... ignoring"),
              50);
}

TEST_F(QjResolv, OverlongLineRestIsSkipped)
{
    if (!fresh)
        return;
    // Were the rest of the long line read as a line of its own, it would
    // make leak.example fail.
    box.write_rdlr(std::string(2049, 'z') + "dnslu leak.example sim_error\n"
                                            "dnslu e.example sim_error\n");
    box.trace();
    qj_inet_rdlr_load_config_file();
    EXPECT_EQ(qj_inet_rdlr_count(), 1);
    EXPECT_TRUE(simulated_failure("e.example"));
    EXPECT_FALSE(simulated_failure("leak.example"));
    EXPECT_EQ(box.count("exceeds max 2049 characters ... ignoring excess characters"), 1);
}

TEST_F(QjResolv, UnusableFilesSimulateNothing)
{
    if (!fresh)
        return;
    box.write_rdlr("dnslu only-two-tokens\nrdnslu\n");
    qj_inet_init();
    EXPECT_EQ(qj_inet_rdlr_count(), 0);
    EXPECT_FALSE(simulated_failure("only-two-tokens"));
    EXPECT_EQ(forward("127.0.0.1"), 0);
}

// A lookup slower than the threshold is reported; with no threshold none is.
TEST_F(QjResolv, SlowLookupsAreReportedAboveTheThreshold)
{
    if (!fresh)
        return;
    static std::atomic<time_t> now{1700000000};
    testutil::set_clock([] { return now += 10; });  // every reading ten seconds on
    sockaddr_in loop{};
    loop.sin_family = AF_INET;
    loop.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int threshold : {5, 0}) {
        LogDnsThreshold = threshold;
        testing::internal::CaptureStderr();
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo *res = nullptr;
        EXPECT_EQ(qj_getaddrinfo_timed("127.0.0.1", nullptr, &hints, &res), 0);
        if (res)
            freeaddrinfo(res);
        char host[64] = "";
        EXPECT_EQ(qj_getnameinfo_timed(reinterpret_cast<sockaddr *>(&loop), sizeof loop, host,
                                       sizeof host, nullptr, 0, NI_NUMERICHOST),
                  0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Successful forward DNS lookup of host 127.0.0.1") != std::string::npos,
                  threshold > 0)
            << threshold << ": " << err;
        EXPECT_EQ(err.find("Successful DNS lookup of address 127.0.0.1") != std::string::npos,
                  threshold > 0)
            << threshold << ": " << err;
    }
    LogDnsThreshold = 0;
    testutil::set_clock(nullptr);
}

TEST_F(QjResolv, MissingFileSimulatesNothing)
{
    if (!fresh)
        return;
    box.trace();
    qj_inet_init();
    EXPECT_EQ(qj_inet_rdlr_count(), 0);
    EXPECT_EQ(box.count("qj_inet_rdlr_load_config_file(): detected"), 0);
    EXPECT_EQ(box.count("qj_inet_rdlr_load_config_file(): EXIT\n"), 1);
    EXPECT_EQ(forward("::1"), 0);
    EXPECT_EQ(box.forward_asks(), 1);
}

}  // namespace
