// Running the cluster tools: an argument vector, the child's own locale, the
// time limit of 10 s on the test's clock.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "qvr/lib/cluster/clu_tool.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// The clock steps 10 s once the tool has said it hangs (its marker exists).
std::string Hang_marker;
int hangs()
{
    return access(Hang_marker.c_str(), F_OK) == 0 ? 1 : 0;
}
// Each reading of the clock while the tool hangs is a step later than the
// last, so a wait that took its deadline from a reading made just before the
// hang still reaches it.
std::atomic<int> Hang_reads{0};
int hang_steps()
{
    return hangs() ? ++Hang_reads : Hang_reads.load();
}
constexpr int64_t Limit_us = int64_t{10} * 1000000;

class CluTool : public ::testing::Test {
protected:
    std::string dir = testutil::make_real_temp_dir("clutool");
    std::string script = dir + "/tool";
    void SetUp() override { Hang_marker = dir + "/hung"; }
    void write_script(const std::string &body)
    {
        FILE *f = fopen(script.c_str(), "w");
        fputs(("#!/bin/sh\n" + body).c_str(), f);
        fclose(f);
        chmod(script.c_str(), 0755);
    }
    void TearDown() override { testutil::remove_tree(dir); }
};

TEST_F(CluTool, ArgumentsReachTheToolVerbatimWithItsOwnLocale)
{
    write_script("for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf ' %s' \"$LC_ALL\"\n");
    unsetenv("LC_ALL");
    std::string out;
    const std::string hostile = "n1; touch " + dir + "/owned $(id)";
    ASSERT_TRUE(clu_run_tool({script, "-l", "node", "-n", hostile}, &out));
    EXPECT_EQ(out, "[-l][node][-n][" + hostile + "] C");
    EXPECT_EQ(getenv("LC_ALL"), nullptr);  // only the child's environment has it
    EXPECT_NE(access((dir + "/owned").c_str(), F_OK), 0);
}

// A tool that hangs after its first words is killed at the limit, which the
// test's clock reaches only once it hangs, and its words are dropped; one
// that floods its output is stopped on a clock that never moves.
TEST_F(CluTool, HungOrFloodingToolIsKilledAndItsOutputDropped)
{
    struct {
        const char *body;
        int64_t step_us;  // of the clock once the tool hangs
    } rows[] = {{"echo partial; echo $$ > pid; touch hung; exec sleep 600\n", Limit_us},
                {"echo $$ > pid; exec yes garbage\n", 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.body);
        write_script("cd '" + dir + "'; " + r.body);
        unlink(Hang_marker.c_str());
        std::string out;
        Hang_reads = 0;
        testutil::ClockSteps clock(hang_steps, r.step_us);
        EXPECT_FALSE(clu_run_tool({script}, &out));
        EXPECT_EQ(out, "");
        const int pid = atoi(testutil::read_file(dir + "/pid").c_str());
        ASSERT_GT(pid, 0);
        EXPECT_NE(kill(pid, 0), 0);  // killed and reaped
    }
}

// The limit is 10 s of the test's clock: a millisecond short of it the hung
// tool still runs, at it the run ends.
std::atomic<int> Clock_ms{0};
int clock_ms()
{
    return Clock_ms.load();
}

TEST_F(CluTool, TheLimitIsTenSecondsOfTheOneClock)
{
    write_script("cd '" + dir + "'; touch hung; exec sleep 600\n");
    Clock_ms = 0;
    testutil::ClockSteps clock(clock_ms, 1000);
    std::atomic<bool> done{false};
    bool ok = true;
    std::thread run([&] {
        std::string out;
        ok = clu_run_tool({script}, &out);
        done = true;
    });
    for (int i = 0; i < 60000 && !hangs(); ++i)
        usleep(1000);
    Clock_ms = 9999;
    usleep(100 * 1000);
    EXPECT_FALSE(done.load());
    Clock_ms = 10000;
    run.join();
    EXPECT_FALSE(ok);
}

TEST_F(CluTool, ToolReapedByTheKernelKeepsItsAnswer)
{
    // With SIGCHLD ignored the kernel reaps the child, and waiting finds none.
    struct Case {
        const char *body;
        bool ok;
        const char *out;
    } cases[] = {{"echo ok\n", true, "ok\n"},
                 {"echo partial; touch '%s'; exec sleep 600\n", false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        std::string body = c.body;
        if (const size_t at = body.find("%s"); at != std::string::npos)
            body.replace(at, 2, Hang_marker);
        write_script(body);
        unlink(Hang_marker.c_str());
        struct sigaction ign {
        }, old{};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ign, &old);
        std::string out;
        bool ok;
        {
            Hang_reads = 0;
            testutil::ClockSteps clock(hang_steps, Limit_us);
            ok = clu_run_tool({script}, &out);
        }
        sigaction(SIGCHLD, &old, nullptr);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
