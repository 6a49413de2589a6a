// The dispatcher's real pauses under Debian's libfaketime, which runs this
// program and the stand-in twenty times faster than the wall clock: the
// polls' back-off up to its 20 s cap and the notice of a service start that
// took more than 180 s. Only lower bounds are checked: each pause and
// delay is really waited for, however loaded the machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_common_intf.h"
#include "qvr/lib/disp/disp_intf.h"
#include "testbed/qvrsimd/dispd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace disp_faketime_test {

constexpr const char *kLibfaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

size_t count_lines(const std::string &text, const std::string &prefix)
{
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, prefix.size(), prefix) == 0)
            ++n;
        const size_t nl = text.find('\n', at);
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return n;
}

class DispFaketimeInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside DispFaketime only";
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_TRUE(server.route(QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS));
        ASSERT_TRUE(
            server.write_file(QVRSIMD_DISPD_POLICIES, "Gold wf backup grp pool1 loc1 1 2\n"));
    }
    void TearDown() override { disp_release_all_clients(); }

    qvrsimd_test::Proc server;
};

TEST_F(DispFaketimeInner, DISABLED_PollPausesGrowToTheirCap)
{
    // Sixteen pauses: 100 ms growing by half to 19,381 ms, then 20 s twice.
    long sum_ms = 0;
    for (int p = 0, i = 0; i < 16; ++i)
        sum_ms += (p = disp_backoff_next(p));
    ASSERT_TRUE(server.write_file(QVRSIMD_DISPD_CONF, "running 25 16\n"));
    auto *p = static_cast<disp_op25_params *>(disp_params_new(1, 25));
    p->jobid = 1234;
    p->policy = strdup("Gold");
    p->action_seq = strdup("wf");
    p->action = strdup("backup");
    void *res = nullptr;
    const time_t before = time(nullptr);
    errinfo *e = disp_op25_request("localhost", 100000, p, &res);
    const time_t after = time(nullptr);
    disp_free(p);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    msg_free(e);
    auto *r = static_cast<disp_op25_result *>(res);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->pool, "pool1");
    disp_free(r);
    EXPECT_GE(static_cast<long>(after - before), sum_ms / 1000);
    EXPECT_EQ(count_lines(server.read_file(QVRSIMD_DISPD_LOG), "115 "), 17u);
}

TEST_F(DispFaketimeInner, DISABLED_AServiceStartOver180SecondsIsNoticed)
{
    ASSERT_TRUE(server.write_file(QVRSIMD_DISPD_CONF, "delay 1 181000 1\n"));
    const std::string dir = testutil::make_temp_dir("dispfake");
    CLIENT *clnt = nullptr;
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err", [&] {
        e = disp_get_client("localhost", &clnt, DISP_SERVICE_QXBG);
    });
    testutil::remove_tree(dir);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    msg_free(e);
    EXPECT_NE(clnt, nullptr);
    const std::string lead = "Time taken to start dispatcher service was high: ";
    const size_t at = said.find(lead);
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_GE(std::atol(said.c_str() + at + lead.size()), 181) << said;
}

TEST(DispFaketime, RealPausesAtTwentyTimesTheClock)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer runtime must be the first library loaded";
#else
    if (access(kLibfaketime, R_OK) != 0)
        GTEST_SKIP() << "Debian's libfaketime is not installed";
    // The child, and the stand-in it starts, inherit the preload.
    setenv("LD_PRELOAD", kLibfaketime, 1);
    setenv("FAKETIME", "+0 x20", 1);
    // Deadlines measured on the monotonic clock stay the wall clock's.
    setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    qvrsimd_test::PrivateRun r = qvrsimd_test::run_private("DispFaketimeInner.DISABLED_*");
    unsetenv("LD_PRELOAD");
    unsetenv("FAKETIME");
    unsetenv("FAKETIME_DONT_FAKE_MONOTONIC");
    if (r.skipped)
        GTEST_SKIP() << r.output;
    EXPECT_TRUE(r.passed) << qvrsimd_test::failure_report(r.output);
#endif
}

}  // namespace disp_faketime_test
