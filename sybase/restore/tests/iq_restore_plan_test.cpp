// The SAP IQ restore's choice of backups and its RESTORE DATABASE
// statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sybase/restore/iq_restore_plan.h"

namespace {

struct IqObj {
    const char *info;
    int64_t time;
};

std::string iq_times(const iq_backup_list &list)
{
    std::string out;
    for (const iq_backup_entry &e : list)
        out += std::to_string(e.time) + ":" + iq_level_name(e.level) + " ";
    return out;
}

TEST(IqRestorePlan, ChainsBySelectiveType)
{
    const int64_t h = 3600;
    // full 1:00, incremental 2:00, cumulative 3:00, incremental 4:00.
    const std::vector<IqObj> day = {{"0:full:0", 1 * h},
                                    {"0:incr:0", 2 * h},
                                    {"0:1:0", 3 * h},
                                    {"0:incr:0", 4 * h}};
    struct Row {
        const char *what;
        std::vector<IqObj> objects;
        int type;
        const char *chain;
    } rows[] = {
        {"database: the cumulative replaces the incremental before it", day, 0,
         "3600:full 10800:cumulative 14400:incremental "},
        {"two fulls: the newer",
         {{"0:full:0", 1 * h}, {"0:incr:0", 2 * h}, {"0:full:0", 3 * h}},
         0,
         "10800:full "},
        {"read-write: other backup types are passed over",
         {{"0:full:0", 1 * h}, {"2:incr:0", 2 * h}, {"1:incr:0", 3 * h}},
         1,
         "3600:full 10800:incremental "},
        {"no full", {{"0:incr:0", 2 * h}}, 0, ""},
        {"a backup in the newest full's second is not after it",
         {{"0:incr:0", 1 * h}, {"0:full:0", 1 * h}},
         0,
         "3600:full "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        iq_backup_list list;
        iq_list_walk walk{row.type};
        for (const IqObj &o : row.objects)
            walk.add(&list, o.info, o.time);
        EXPECT_EQ(iq_times(iq_restore_chain(list)), row.chain);
        // The index answers newest first: what is older than the newest
        // full is passed over, and the chain is the same.
        iq_backup_list answered;
        iq_list_walk newest_first{row.type};
        for (auto o = row.objects.rbegin(); o != row.objects.rend(); ++o)
            newest_first.add(&answered, o->info, o->time);
        EXPECT_EQ(iq_times(iq_restore_chain(answered)), row.chain);
        if (row.type == 0 && iq_last_full(list) >= 0) {
            EXPECT_EQ(answered.size(), list.size() - static_cast<size_t>(iq_last_full(list)));
        }
    }
    EXPECT_EQ(iq_entry_from_info("", 5).level, -2);
    EXPECT_EQ(iq_entry_from_info("x", 5).type, -1);
    EXPECT_EQ(iq_entry_from_info("3:full:0", 5).type, 3);
}

TEST(IqRestoreStatement, WordsOfEachKind)
{
    iq_options o;
    iq_database_object db;
    db.name = "salesdb";
    db.readonly_dbspaces = {"USER_RO"};
    db.readonly_dbfiles = {"/iq/ro1.iq"};
    o.database = &db;
    o.temp_filename = "/tmp/iq_1_2.tmp";
    const std::string spec = "'qvriq::salesdb.3600.0.0./tmp/iq_1_2.tmp'";
    struct Row {
        const char *what;
        int type;
        iq_statement_flags flags;
        iq_backup_entry entry;
        std::string want;
    } rows[] = {
        {"database", 0, {}, {3600, 0, 0}, "RESTORE DATABASE 'salesdb' FROM " + spec + " "},
        {"overwrite",
         0,
         {false, false, true, "", "", ""},
         {3600, 0, 0},
         "RESTORE DATABASE 'salesdb' FROM " + spec + " OVERWRITE EXISTING "},
        {"timestamp wins over the offset",
         0,
         {true, true, false, "'2026-01-02 03:04:05'", "99", "/logs/a/temp"},
         {3600, 0, 0},
         "RESTORE DATABASE 'salesdb' FROM " + spec +
             " RECOVER UNTIL TIMESTAMP '2026-01-02 03:04:05' USING LOG PATH '/logs/a/temp' CLEAR "
             "LOG "},
        {"a timestamp as the configuration file leaves it, without its quotes",
         0,
         {true, false, false, "2026-01-02 03:04:05", "", "/l"},
         {3600, 0, 0},
         "RESTORE DATABASE 'salesdb' FROM " + spec +
             " RECOVER UNTIL TIMESTAMP '2026-01-02 03:04:05' USING LOG PATH '/l' "},
        {"an empty quoted timestamp keeps its two quotes",
         0,
         {true, false, false, "''", "", "/l"},
         {3600, 0, 0},
         "RESTORE DATABASE 'salesdb' FROM " + spec +
             " RECOVER UNTIL TIMESTAMP '' USING LOG PATH '/l' "},
        {"offset",
         0,
         {true, false, false, "", "1234", "/l"},
         {3600, 0, 0},
         "RESTORE DATABASE 'salesdb' FROM " + spec +
             " RECOVER UNTIL OFFSET 1234 USING LOG PATH '/l' "},
        {"read-only dbspace",
         2,
         {},
         {3600, 0, 0},
         "RESTORE DATABASE 'salesdb' READONLY DBSPACES USER_RO FROM "
         "'qvriq::salesdb.3600.2.0./tmp/iq_1_2.tmp' "},
        {"read-only file",
         3,
         {},
         {3600, 0, 0},
         "RESTORE DATABASE 'salesdb' READONLY FILES /iq/ro1.iq FROM "
         "'qvriq::salesdb.3600.3.0./tmp/iq_1_2.tmp' "},
        {"point in time without timestamp or offset",
         0,
         {true, false, false, "", "", "/l"},
         {3600, 0, 0},
         ""},
        {"a timestamp that would end the statement",
         0,
         {true, false, false, "1';drop", "", "/l"},
         {3600, 0, 0},
         ""},
        {"a double quote in the log path",
         0,
         {true, false, false, "", "7", "/l\"x"},
         {3600, 0, 0},
         ""},
        {"a semicolon in the log path", 0, {true, false, false, "", "7", "/l;x"}, {3600, 0, 0}, ""},
        {"a line end in the offset", 0, {true, false, false, "", "7\n", "/l"}, {3600, 0, 0}, ""},
        {"a delete character in the timestamp",
         0,
         {true, false, false, "2026\x7f", "", "/l"},
         {3600, 0, 0},
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        o.selective_type = row.type;
        EXPECT_EQ(iq_build_restore_statement(o, row.flags, row.entry), row.want);
    }
    o.database = nullptr;
}

}  // namespace
