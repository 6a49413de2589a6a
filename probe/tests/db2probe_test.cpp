// The DB2 probe's log names, alias and decision, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/errtype.h"
#include "probe/db2probe.h"

namespace {

// The two conversions mirror each other, S0000123.LOG to 123 and 105 back to S0000105.LOG. Reading
// reports failure through the returned errinfo and hands the number out through the pointer, so
// both are checked.
TEST(DB2ProbeLogNames, NumbersAndShapes)
{
    int64_t n = -1;
    EXPECT_EQ(qvrdb2probe_log_to_long("S0000123.LOG", &n), nullptr);
    EXPECT_EQ(n, 123);
    EXPECT_EQ(qvrdb2probe_log_to_long("S9999999.LOG", &n), nullptr);
    EXPECT_EQ(n, 9999999);
    struct Bad {
        const char *name;
        int msg;
    };
    // The refused names are too short, empty or too long: six or eight digits where seven are
    // needed. A null pointer has a message of its own.
    for (const Bad &b : {Bad{nullptr, 100713}, Bad{"S000123.LOG", 72658}, Bad{"", 72658},
                         Bad{"S00001234.LOG", 72658}}) {
        // Set afresh for each name, so that the 7 found afterwards proves a refused name leaves
        // the caller's number untouched.
        n = 7;
        errinfo *e = qvrdb2probe_log_to_long(b.name, &n);
        ASSERT_NE(e, nullptr) << (b.name ? b.name : "(null)");
        EXPECT_EQ(static_cast<int>(e->structext.id), b.msg);
        EXPECT_EQ(n, 7);
    }
    // Only the leading digits count.
    EXPECT_EQ(qvrdb2probe_log_to_long("S000x123.LOG", &n), nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(qvrdb2probe_long_to_log(105), "S0000105.LOG");
    EXPECT_EQ(qvrdb2probe_long_to_log(0), "S0000000.LOG");
}

TEST(DB2ProbeAlias, FromTheSaveSetName)
{
    // The alias is what stands between "DB2:" and the next slash, with or without a slash in
    // front. A name without the colon, or with another prefix, gives an empty alias.
    EXPECT_EQ(qvrdb2probe_extract_dbname("DB2:/SAMPLE/NODE0000"), "SAMPLE");
    EXPECT_EQ(qvrdb2probe_extract_dbname("DB2:SAMPLE"), "SAMPLE");
    EXPECT_EQ(qvrdb2probe_extract_dbname("DB2"), "");
    EXPECT_EQ(qvrdb2probe_extract_dbname("RMAN:/SAMPLE"), "");
}

// Fills a probe as if its partitions had already been read, so the decision can be tested without
// a database. Each log's name is made from its number, which keeps the two in step.
kxdb2_probe with(std::vector<std::pair<uint32_t, int64_t>> active, const std::string &state,
                 int64_t threshold)
{
    kxdb2_probe p;
    p.last_state = state;
    p.threshold = threshold;
    for (auto [node, log] : active) {
        kxdb2_probe_partition q;
        q.node = node;
        q.active_log = log;
        q.active_log_name = qvrdb2probe_long_to_log(log);
        p.partitions.push_back(q);
    }
    return p;
}

TEST(DB2ProbeDecision, Table)
{
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, int64_t>> active;
        const char *state;
        int64_t threshold;
        bool due;
        const char *next;
        uint32_t new_logs;
    };
    // The threshold is inclusive and applies to the sum over the partitions: 12-10 plus 23-20
    // makes 5 and is due at 5. Where an entry lacks its node number it is skipped and that
    // partition counts from 0, hence 2 + 23 = 25. A first run, or numbering that went back, is due
    // whatever the threshold. The next state stays empty when nothing is due.
    const Case cases[] = {
        {"threshold reached", {{0, 105}}, "S0000100.LOG", 5, true, "S0000105.LOG", 5},
        {"one short", {{0, 105}}, "S0000100.LOG", 6, false, "", 5},
        {"numbering went back", {{0, 90}}, "S0000100.LOG", 5, true, "S0000090.LOG", 0},
        {"first run", {{0, 7}}, "", 100, true, "S0000007.LOG", 7},
        {"two partitions",
         {{0, 12}, {1, 23}},
         "0-S0000010.LOG:1-S0000020.LOG",
         5,
         true,
         "0-S0000012.LOG:1-S0000023.LOG",
         5},
        {"two partitions short",
         {{0, 12}, {1, 22}},
         "0-S0000010.LOG:1-S0000020.LOG",
         5,
         false,
         "",
         4},
        {"misshapen entry skipped",
         {{0, 12}, {1, 23}},
         "0-S0000010.LOG:S0000020.LOG",
         40,
         false,
         "",
         25},
        {"no partition known, stored state", {}, "S0000100.LOG", 5, false, "", 0},
        {"no partition known, several stored",
         {},
         "0-S0000010.LOG:1-S0000020.LOG",
         5,
         false,
         "",
         0},
        {"no partition known, first run", {}, "", 5, true, "", 0},
    };
    for (const Case &c : cases) {
        kxdb2_probe p = with(c.active, c.state, c.threshold);
        // The check returns only whether a backup is due; the next state and the count of new logs
        // are left in the probe, so they are read after it.
        EXPECT_EQ(qvrdb2probe_perform_check(nullptr, &p), c.due) << c.what;
        EXPECT_EQ(p.next_state, c.next) << c.what;
        EXPECT_EQ(p.new_logs, c.new_logs) << c.what;
    }
}

}  // namespace
