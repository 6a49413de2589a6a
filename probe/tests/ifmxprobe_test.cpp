// The Informix probe's reading of dbaccess's output and its decision.
#include <gtest/gtest.h>

#include <string>

#include "messages/errtype.h"
#include "probe/ifmxprobe.h"

namespace {

TEST(IfmxProbeOutput, TheLastNumberOfTheResultCounts)
{
    // dbaccess's standard output of the query: the heading and the value.
    EXPECT_EQ(qvrkxiprobe_parse_output(nullptr, "\n\n(max) \n\n       1234\n\n"), 1234);
    EXPECT_EQ(qvrkxiprobe_parse_output(nullptr, "  12\n\t 30\n(max)\n"), 30);
    EXPECT_EQ(qvrkxiprobe_parse_output(nullptr, ""), -1);
    EXPECT_EQ(qvrkxiprobe_parse_output(nullptr, "(max)\n\n"), -1);
    // A NULL maximum (no logs) prints nothing numeric; 0 is no log either.
    EXPECT_EQ(qvrkxiprobe_parse_output(nullptr, "(max)\n\n        0\n"), -1);
    // A number too large for any log id is skipped, not wrapped.
    EXPECT_EQ(qvrkxiprobe_parse_output(nullptr, " 77\n 99999999999999999999999\n"), 77);
    EXPECT_EQ(qvrkxiprobe_parse_output(nullptr, " 99999999999999999999999\n 77\n"), 77);
}

TEST(IfmxProbeOutput, AnSqlHostsFailureNamesTheSetting)
{
    errinfo *e = qvrkxiprobe_check_sql_error(nullptr, "", "\n25553: unknown hosts file\n");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(static_cast<int>(e->structext.id), 73809);
    EXPECT_NE(std::string(e->text).find("INFORMIXSQLHOSTS"), std::string::npos) << e->text;
    // Output present: nothing is checked; other errors are only logged.
    EXPECT_EQ(qvrkxiprobe_check_sql_error(nullptr, " 5\n", "25553: x\n"), nullptr);
    EXPECT_EQ(qvrkxiprobe_check_sql_error(nullptr, "", "  908: no server\n"), nullptr);
}

TEST(IfmxProbeDecision, Table)
{
    struct Case {
        const char *what;
        int64_t previous, current, threshold;
        bool due;
    };
    const Case cases[] = {
        {"first run", -1, 5, 10, true},
        {"one short", 100, 109, 10, false},
        {"reached", 100, 110, 10, true},
        {"numbering restarted", 500, 20, 10, true},
        {"restarted, still short", 500, 9, 10, false},
        {"state 1200, 1234, threshold 30", 1200, 1234, 30, true},
    };
    for (const Case &c : cases) {
        qvrkxiprobe_t p;
        p.previous_log = c.previous;
        p.current_log = c.current;
        p.threshold = c.threshold;
        EXPECT_EQ(qvrkxiprobe_perform_check(&p), c.due) << c.what;
    }
}

}  // namespace
