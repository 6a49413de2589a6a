// Running the cluster tools: an argument vector, the child's own locale, the
// time limit.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "qvr/lib/cluster/clu_tool.h"
#include "testutil/testfiles.h"

namespace {

class CluTool : public ::testing::Test {
protected:
    std::string dir = testutil::make_real_temp_dir("clutool");
    std::string script = dir + "/tool";
    void write_script(const std::string &body)
    {
        FILE *f = fopen(script.c_str(), "w");
        fputs(("#!/bin/sh\n" + body).c_str(), f);
        fclose(f);
        chmod(script.c_str(), 0755);
    }
    void TearDown() override
    {
        clu_set_tool_timeout_ms(0);
        testutil::remove_tree(dir);
    }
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

TEST_F(CluTool, HungOrFloodingToolIsKilledAndItsOutputDropped)
{
    write_script("echo partial; echo $$ > " + dir + "/pid; sleep 600\n");
    clu_set_tool_timeout_ms(300);
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(clu_run_tool({script}, &out));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // not its 600 s
    EXPECT_EQ(out, "");
    const int pid = atoi(testutil::read_file(dir + "/pid").c_str());
    ASSERT_GT(pid, 0);
    EXPECT_NE(kill(pid, 0), 0);  // killed and reaped

    write_script("exec yes garbage\n");
    clu_set_tool_timeout_ms(5000);
    EXPECT_FALSE(clu_run_tool({script}, &out));
    EXPECT_EQ(out, "");
}

TEST_F(CluTool, ToolReapedByTheKernelKeepsItsAnswer)
{
    // With SIGCHLD ignored the kernel reaps the child, and waiting finds none.
    struct Case {
        const char *body;
        int timeout_ms;  // the long one only stops a hang
        bool ok;
        const char *out;
    } cases[] = {{"echo ok\n", 60000, true, "ok\n"}, {"echo partial; sleep 600\n", 300, false, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body);
        write_script(c.body);
        clu_set_tool_timeout_ms(c.timeout_ms);
        struct sigaction ign {
        }, old{};
        ign.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ign, &old);
        std::string out;
        const bool ok = clu_run_tool({script}, &out);
        sigaction(SIGCHLD, &old, nullptr);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out, c.out);
    }
}

}  // namespace
