// A run of retries as one wait: its bound over the thread's waits, the
// retries its deadline leaves time for, the line each says, the connect
// failures it quiets and what it puts back.
#include "rpc/lib/clnt/retry_run.h"

#include <gtest/gtest.h>

#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "testutil/test_clock.h"

namespace {

TEST(RetryLine, CauseCountsAndNoCount)
{
    const struct {
        const char *cause;
        int64_t pause;
        int retry, retries;
        const char *line;
    } rows[] = {
        {"Connection refused.\n", 30, 2, 4, "Connection refused; retrying in 30 s, 2 of 4"},
        {"", 5, 1, 1, "retrying in 5 s, 1 of 1"},
        {nullptr, 0, 1, 0, "retrying in 0 s, 1 of 0"},
        {"busy . ", 10, 3, -1, "busy; retrying in 10 s, 3 (no count)"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(rpc_retry_line(row.cause, row.pause, row.retry, row.retries), row.line);
}

// The bound counts from the run's start: a retry its deadline leaves no
// time for is not said nor paused for; those it leaves time for are, with
// the daemon, the host and the deadline named; without a deadline nothing
// but the caller's count ends the retries. The thread's bound holds while
// the run lives and is put back after, as are the quiet connect failures,
// which start with the first retry.
TEST(RetryRun, RetriesTheDeadlineLeavesTimeFor)
{
    const struct {
        int64_t bound_sec;
        int64_t pause_ms;
        int retries;    // retry() answers true this often, then false
        int64_t slept;  // in all
        const char *line;
    } rows[] = {
        {20, 30000, 0, 0, ""},
        {100, 30000, 3, 90000,
         "qvrd on host 'srv': refused; retrying in 30 s, 3 of 9, within the receive deadline "
         "(100 s)"},
        {0, 30000, 9, 270000, "qvrd on host 'srv': refused; retrying in 30 s, 9 of 9"},
    };
    errinfo *cause = msg_create(0, 22012, "%s", ARGDESC_STRING, "refused");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bound_sec);
        testutil::SleepMovesClock clock;
        EXPECT_EQ(clnt_tcp_quiet_failures(0), 0);
        int answered = 0;
        testing::internal::CaptureStderr();
        {
            rpc_retry_run run("qvrd", "srv", row.bound_sec);
            EXPECT_EQ(run.bound_sec(), row.bound_sec);
            EXPECT_EQ(get_rpc_t_varp()->wait_until_us != 0, row.bound_sec > 0);
            EXPECT_EQ(clnt_tcp_quiet_failures(0), 0) << "quiet before the first retry";
            while (answered < 9 && run.retry(cause, row.pause_ms, answered + 1, 9)) {
                ++answered;
                EXPECT_EQ(clnt_tcp_quiet_failures(1), 1) << "quiet after a retry";
            }
            EXPECT_EQ(run.last_line(), row.line);
            if (row.bound_sec) {
                EXPECT_EQ(run.passed_text(), "no more tries within the receive deadline (" +
                                                 std::to_string(row.bound_sec) + " s)");
            }
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answered, row.retries);
        EXPECT_EQ(clock.slept(), row.slept);
        EXPECT_EQ(get_rpc_t_varp()->wait_until_us, 0);
        EXPECT_EQ(clnt_tcp_quiet_failures(0), 0) << "put back";
        if (*row.line)
            EXPECT_NE(said.find(std::string(row.line) + "\n"), std::string::npos) << said;
        else
            EXPECT_EQ(said, "");
    }
    err_free(cause);
}

// A run inside a shorter bound the thread holds keeps that bound; Quit set
// meanwhile ends the retries after the pause.
TEST(RetryRun, AnEarlierBoundAndQuitEndIt)
{
    testutil::SleepMovesClock clock;
    {
        rpc_thread_wait_bound outer(10);
        const int64_t until = get_rpc_t_varp()->wait_until_us;
        rpc_retry_run run("qvrmmd", "host", 100);
        EXPECT_EQ(get_rpc_t_varp()->wait_until_us, until);
        EXPECT_TRUE(run.retry(nullptr, 4000, 1, 5));
        EXPECT_FALSE(run.retry(nullptr, 6000, 2, 5));
        EXPECT_EQ(clock.slept(), 4000);
        Quit = 1;
        EXPECT_FALSE(run.retry(nullptr, 1000, 2, 5));
        Quit = 0;
        EXPECT_EQ(clock.slept(), 5000);
    }
    EXPECT_EQ(get_rpc_t_varp()->wait_until_us, 0);
}

}  // namespace
