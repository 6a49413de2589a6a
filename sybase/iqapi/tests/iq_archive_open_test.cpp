// The IQ specifier as libkrixiqapi splits it, and which stored objects a
// restore of a level takes.
#include <gtest/gtest.h>

#include <string>

#include "sybase/iqapi/iq_archive_session.h"

namespace {

TEST(IqSpecifier, FieldsAndFailuresAsTheDriverWritesThem)
{
    struct Row {
        const char *text;
        int mode, result;
        const char *db, *param;
        int selective, level, no_time;
    } const rows[] = {
        {"qvriq::db1..1.10./tmp/iq_4242_1700000000.tmp", SYB_MODE_DUMP, 0, "db1",
         "/tmp/iq_4242_1700000000.tmp", 1, 10, 1},
        {"'qvriq::db1.1700000000.1.10./e.x'", SYB_MODE_LOAD, 0, "db1", "/e.x", 1, 10, 0},
        {"qvriq::..0.0.", SYB_MODE_DUMP, 0, "", "", 0, 0, 1},
        {"qvriq::db1.1700000000.0.0./e", SYB_MODE_DUMP, -5, "db1", "/e", 0, 0, 0},
        {"qvriq::db1.17a0.0.0./e", SYB_MODE_LOAD, -3, "db1", "/e", 0, 0, 0},
        {"qvriq::db1...0./e", SYB_MODE_DUMP, -6, "db1", "/e", 0, 0, 0},
        {"qvriq::db1..0.1x./e", SYB_MODE_DUMP, -2, "db1", "/e", 0, 0, 0},
        {"qvriq::db1..0", SYB_MODE_DUMP, -1, "", "", 0, 0, 0},
        {"qvrsyb::db1..0.0./e", SYB_MODE_DUMP, -1, "", "", 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        iq_session_t s;
        s.base.mode = row.mode;
        EXPECT_EQ(iq_parse_stripe_specified(&s, row.text), row.result);
        if (row.result == -1)
            continue;
        EXPECT_EQ(s.base.db, row.db);
        EXPECT_EQ(s.param_file, row.param);
        if (row.result != 0)
            continue;
        EXPECT_EQ(s.selective_type, row.selective);
        EXPECT_EQ(s.base.level, row.level);
        EXPECT_EQ(s.base.no_time, row.no_time);
        if (!row.no_time) {
            EXPECT_EQ(s.base.stripe_time, 1700000000);
        }
    }
}

// The level is matched after the selective type: never a prefix of another
// level's name.
TEST(IqSpecifier, ALevelMatchesItsOwnObjectsWhateverTheSelectiveType)
{
    struct Row {
        const char *info;
        int level;
        bool match;
    } const rows[] = {
        {"1:full:0", 0, true},  {"0:full:0", 0, true},   {"0:incr:0", 0, false},
        {"0:incr:0", 10, true}, {"0:full:0", 10, false}, {"full:1", 0, false},
        {"", 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.info) + " level " + std::to_string(row.level));
        EXPECT_EQ(iq_level_matches(row.info, row.level), row.match);
    }
}

}  // namespace
