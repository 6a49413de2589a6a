// A channel's authentication against a server killed or frozen: its attempts
// and their 30 s pauses are one wait that the channel's receive deadline
// ends, on the test clock (no retry starts that it leaves no time for);
// without one the attempts and pauses, the last failure's too, stand.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "liblocal/text/qjtime.h"
#include "oracle/qxora_auth.h"
#include "oracle/qxora_parms.h"
#include "oracle/qxora_sbt.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(QxoraAuthDeadline, AServerGoneOrFrozenEndsTheAttemptsWithinTheDeadline)
{
    enum { killed, frozen, refusing };
    const struct {
        const char *what;
        int server_is;
        int deadline;  // the channel's, as SBT_PARMS gives it; 0: none
        const char *retries;
        int64_t least_ms, most_ms;  // on the test clock
        size_t lines;               // retry lines said
    } rows[] = {
        {"killed, 45 s", killed, 45, "4", 30000, 30000, 1},
        {"killed, 20 s: no retry fits", killed, 20, "4", 0, 0, 0},
        {"frozen, 20 s", frozen, 20, "4", 1, 20000, 0},
        {"killed, no deadline", killed, 0, "1", 60000, 60000, 1},
        {"an answer not to retry", refusing, 45, "4", 0, 29000, 0},  // no pause
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        resdbt::StandIn server;
        ASSERT_TRUE(server.proc.write_file("credsvc.conf",
                                           row.server_is == refusing ? "errorx 1000 52000\n" : ""));
        ASSERT_TRUE(server.start()) << server.error();
        if (row.server_is == frozen)
            ASSERT_TRUE(server.proc.freeze());
        else if (row.server_is == killed)
            server.proc.stop();
        qxora_globals_t ctx{};
        ctx.parms = qxora_parms_create(nullptr, 0);
        ASSERT_NE(ctx.parms, nullptr);
        ctx.initialized = 1;
        const std::string parms = std::string("QVR_SERVER=localhost,QVR_MAX_START_RETRIES=") +
                                  row.retries;
        ASSERT_EQ(qxora_parms_parse_options_string(ctx.parms, parms.c_str()), nullptr);
        mm_give_deadlines(-1, row.deadline);
        tqv_error_t err = nullptr;
        int64_t took_ms = 0;
        testing::internal::CaptureStderr();
        {
            // A live server gets 50 us of wall time a millisecond waited.
            testutil::SleepMovesClock clock(true, row.server_is == refusing ? 50 : 0);
            const int64_t start = qj_monotonic_us();
            err = qxora_sbt_auth(&ctx);
            took_ms = (qj_monotonic_us() - start) / 1000;
        }
        const std::string said = testing::internal::GetCapturedStderr();
        mm_give_deadlines(-1, -1);
        if (row.server_is == frozen)
            server.proc.thaw();
        EXPECT_NE(err, nullptr);
        EXPECT_GE(took_ms, row.least_ms);
        EXPECT_LE(took_ms, row.most_ms);
        EXPECT_EQ(count_of(said, "qvrexecd on host 'localhost': "), row.lines) << said;
        if (row.lines && row.deadline) {
            EXPECT_NE(said.find("retrying in 30 s, 1 of 4, within the receive deadline (45 s)"),
                      std::string::npos)
                << said;
        }
        tqv_error_destroy(err);
        qxora_sbt_free_globals(&ctx);
    }
}

}  // namespace
