// A command line run to its end: its exit code, or -1 with the reason, and
// the line each end posts on standard error. The 2 s polls move the test's
// clock, not the wall's.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "sybase/restore/syb_run_command.h"
#include "testutil/test_clock.h"

namespace {

struct run_row {
    const char *command;
    int report_success;
    int result;
    const char *shown;  // in the posted line; absent: nothing is posted
};

TEST(SybRunCommand, TheExitCodeComesBackAndEachEndIsPosted)
{
    const run_row rows[] = {
        {"", 1, -1, "24160"},
        {"  \t ", 1, -1, "no command to execute in \"  \t \""},
        {"/bin/true", 1, 0, "running command \"/bin/true\" completed with a result of 0."},
        {"/bin/true", 0, 0, nullptr},
        {"/bin/sh -c \"exit 3\"", 1, 3, "completed with a result of 3."},
        {"/bin/sh -c 'sleep 0.3; exit 4'", 0, 4, "24163"},
        {"/nonexistent/krix-no-such-program -x", 1, 76,
         "unable to execute the command \"/nonexistent/krix-no-such-program -x\"."},
        {"/bin/sh -c 'kill -TERM $$'", 1, -1,
         "It needs to return zero on success and non-zero on failure."},
    };
    for (const run_row &row : rows) {
        SCOPED_TRACE(row.command);
        testutil::SleepMovesClock clock;
        testing::internal::CaptureStderr();
        const int result = syb_run_command(row.command, row.report_success);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, row.result);
        if (row.shown)
            EXPECT_NE(err.find(row.shown), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
        // Asked every 2 s until it ended.
        EXPECT_EQ(clock.slept() % 2000, 0);
    }
}

TEST(SybRunCommand, ALongerCommandIsAskedForAgainUntilItEnds)
{
    testutil::SleepMovesClock clock;
    EXPECT_EQ(syb_run_command("/bin/sh -c 'sleep 0.5; exit 9'", 0), 9);
    EXPECT_GE(clock.slept(), 2000);
    EXPECT_EQ(clock.slept() % 2000, 0);
}

// A child reaped elsewhere has no exit status here: a failure, never the
// code 0 of success.
TEST(SybRunCommand, AChildWhoseEndCannotBeReadFails)
{
    testutil::SleepMovesClock clock;
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGCHLD, &ignore, &saved);
    testing::internal::CaptureStderr();
    const int result = syb_run_command("/bin/true", 1);
    const std::string err = testing::internal::GetCapturedStderr();
    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_NE(err.find("24165"), std::string::npos) << err;
    EXPECT_NE(err.find("could not be determined"), std::string::npos) << err;
}

}  // namespace
