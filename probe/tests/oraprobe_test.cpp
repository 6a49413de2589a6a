// The Oracle probe's stored sequences, its log-threshold rules, its states
// and the completion-time form that may enter SQL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/errtype.h"
#include "probe/oraprobe.h"

namespace {

struct Seq {
    uint64_t thread, current;
};

// Takes one stored state through parse, state string and decision, in that order. The threads go
// in before the parse with their middle number at 0. The result reads like an exit status: 0 is
// due, 1 is not. Both incarnations default to 2, so the resetlogs rule stays out of the way unless
// a case sets them apart.
int decide(const std::string &stored, const std::vector<Seq> &now, uint64_t threshold,
           uint64_t last_incarnation = 2, uint64_t incarnation = 2, std::string *state = nullptr)
{
    qxora_probe_t p;
    p.last_sequences = stored;
    p.threshold = threshold;
    p.last_incarnation = last_incarnation;
    p.incarnation = incarnation;
    for (const Seq &s : now)
        p.threads.push_back({s.thread, 0, s.current});
    errinfo *e = oracle_probe_parse_last_sequence(&p);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    if (state)
        *state = oracle_probe_build_state_string(p);
    return oracle_probe_decide_threshold(&p);
}

TEST(OraProbeThreshold, TheRulesInTheirOrder)
{
    std::string state;
    // 104-100 plus 55-50 makes 9 new logs, one short of 10; the same sequences are due at 9. The
    // state string is built even though the answer is not due.
    EXPECT_EQ(decide("1-100:2-50:", {{1, 104}, {2, 55}}, 10, 2, 2, &state), 1);
    EXPECT_EQ(state, "LAST_INCARNATION=2, LAST_SEQUENCE_NUMBER=1-104:2-55:");
    EXPECT_EQ(decide("1-100:2-50:", {{1, 104}, {2, 55}}, 9), 0);
    // A thread that vanished or appeared since the stored state makes the run due by itself,
    // although the other two still add up to only 9.
    EXPECT_EQ(decide("1-100:2-50:3-80:", {{1, 104}, {2, 55}}, 10), 0);     // thread 3 gone
    EXPECT_EQ(decide("1-100:2-50:", {{1, 104}, {2, 55}, {3, 7}}, 10), 0);  // thread 3 new
    EXPECT_EQ(decide("1-100", {{1, 40}}, 10), 0);                          // restarted: 40 counts
    EXPECT_EQ(decide("1-100", {{1, 5}}, 10), 1);  // restarted, 5 does not reach 10
    EXPECT_EQ(decide("120", {{1, 125}}, 10), 1);  // no dash: thread 1
    EXPECT_EQ(decide("120", {{1, 130}}, 10), 0);
    // No log was added, yet the changed incarnation alone makes it due.
    EXPECT_EQ(decide("1-100:2-50:", {{1, 100}, {2, 50}}, 1, 2, 3), 0);  // resetlogs
    EXPECT_EQ(decide("", {{1, 100}}, 1000, 0, 2), 0);                   // first run
    EXPECT_EQ(decide("", {{1, 100}}, 1000, 2, 2), 0);                   // all stored 0
    EXPECT_EQ(decide("", {}, 1000, 2, 2), 0);                           // no threads
    // An empty entry ends the list.
    EXPECT_EQ(decide("1-100::2-9", {{1, 101}, {2, 60}}, 5), 0);  // 2-9 unread: rule 4
}

TEST(OraProbeThreshold, StoredSequencesThatAreNoNumbers)
{
    struct Bad {
        const char *state;
        int msg;
    };
    // The message tells which part failed. The entry is split at its first dash, so "1--5:" has
    // the thread 1 and the bad sequence "-5", while "-5" has an empty thread. Without a dash the
    // whole entry is the sequence, and "abc" gets a third message.
    for (const Bad &b : {Bad{"x-100:", 75941}, Bad{"1-:", 75942}, Bad{"1--5:", 75942},
                         Bad{"abc", 75940}, Bad{"-5", 75941}}) {
        qxora_probe_t p;
        p.last_sequences = b.state;
        p.threads.push_back({1, 0, 0});
        errinfo *e = oracle_probe_parse_last_sequence(&p);
        ASSERT_NE(e, nullptr) << b.state;
        EXPECT_EQ(static_cast<int>(e->structext.id), b.msg) << b.state;
    }
}

TEST(OraProbeDiskBackup, StateAndTimeForm)
{
    // Only digits in groups of 2-2-4-2-2-2 joined by dashes pass. The whole string must match,
    // since the value may enter SQL: a correct time with more text after it is refused.
    EXPECT_TRUE(oracle_probe_completion_time_ok("01-12-2026-10-00-00"));
    for (const char *bad : {"", "01-12-2026-10-00", "01-12-2026-10-00-0x", "1-12-2026-10-00-00",
                            "01-12-2026-10-00-00' OR '1'='1", "01/12/2026-10-00-00"})
        EXPECT_FALSE(oracle_probe_completion_time_ok(bad)) << bad;
    qxora_probe_t p;
    // With no completion time known the key is still written, with nothing after the equals sign.
    EXPECT_EQ(build_disk_backup_state_string(p), "LAST_COMPLETION_TIME=");
    p.last_completion_time = "03-12-2026-09-00-00";
    EXPECT_EQ(build_disk_backup_state_string(p), "LAST_COMPLETION_TIME=03-12-2026-09-00-00");
    uint64_t v = 0;
    // The largest 64-bit value is accepted and the next one refused instead of wrapping to 0. Text
    // after the digits does not matter: "42abc" reads as 42.
    EXPECT_TRUE(oracle_probe_u64("18446744073709551615", &v));
    EXPECT_EQ(v, UINT64_MAX);
    EXPECT_FALSE(oracle_probe_u64("18446744073709551616", &v));
    EXPECT_TRUE(oracle_probe_u64("42abc", &v));
    EXPECT_EQ(v, 42u);
}

}  // namespace
