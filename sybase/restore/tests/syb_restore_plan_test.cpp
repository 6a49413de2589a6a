// The restore chains of a Sybase restore: which backups of an index answer
// are loaded for a recover time, with and without the cumulative rule and
// for an exact save time; the load statements built from them; and the
// command line's request as the run reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/msglog.h"
#include "sybase/restore/syb_load_stmt.h"
#include "sybase/restore/syb_restore_opts.h"
#include "sybase/restore/syb_restore_plan.h"
#include "module/log/tqv_logger.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// Runs the steps of a restore that need no server and compares their results with tables of
// expected text and numbers. Obj rows stand for index answers; chain_of puts them through the
// planning's list functions and flattens the chain to one string, so a single comparison covers
// order, level and stripe count. The statement tests write their backup entries by hand instead,
// and the request test starts from an argv. The time zone and the test clock belong to the whole
// process, so the tests that depend on them set them before their first call.
struct Obj {
    // Level and stripe count with a colon between them. The level is a word or a number: "1:2" is
    // a cumulative dump in 2 stripes.
    const char *info;
    int64_t time;
};

// The chain the planning keeps for objects answered in index order
// (newest first, as the index walks them) at recover time, as
// syb_restore_chain does after its query.
std::string chain_of(const std::vector<Obj> &objects, int64_t recover, int exact, int cumulative)
{
    syb_backup_list list;
    syb_query_walk walk;
    for (const Obj &o : objects)
        if (o.time <= recover && (!exact || o.time >= recover))
            walk.add(&list, o.info, o.time);
    if (exact) {
        // An exact save time picks one backup without the full dump it builds on: 1030 gives that
        // incremental alone, not a chain from 1000.
        std::erase_if(list, [&](const syb_backup_entry &e) { return e.time != recover; });
    } else {
        // The cut comes first, so the cumulative rule sees nothing older than the newest full.
        // With fulls at 900 and 1000 it drops 900 and 950; with no full at all the list ends up
        // empty.
        backup_list_from_last_full(&list);
        // With the rule on, the newest cumulative dump stands in for what lies between it and the
        // full: 1010 to 1030 go, 1040 and 1050 stay. With it off the cumulative dumps go instead,
        // and 1010, 1030 and 1050 are loaded in turn.
        apply_cumulative_rule(&list, cumulative);
    }
    std::string out;
    for (const syb_backup_entry &e : list)
        out += std::to_string(e.time) + ":" + syb_level_name(e.level) + ":" +
               std::to_string(e.stripes) + " ";
    return out;
}

TEST(SybRestorePlan, ChainsForARecoverTime)
{
    // Full 10:00, incr 10:10, cum 10:20, incr 10:30, cum 10:40, incr 10:50.
    const std::vector<Obj> day = {{"full:3", 1000}, {"incr:1", 1010}, {"1:2", 1020},
                                  {"incr:1", 1030}, {"1:2", 1040},    {"incr:1", 1050}};
    // The rows are filled by position, so a new field must be added to each of them in the same
    // place. An unknown level has a visible effect here: "weird:4" at 1000 counts as a full and so
    // pushes out the full of 900.
    struct Row {
        const char *what;
        std::vector<Obj> objects;
        int64_t recover;
        int exact, cumulative;
        const char *chain;
    } rows[] = {
        {"cumulative rule", day, 1100, 0, 1, "1000:full:3 1040:cumulative:2 1050:incremental:1 "},
        {"without -C's rule", day, 1100, 0, 0,
         "1000:full:3 1010:incremental:1 1030:incremental:1 1050:incremental:1 "},
        {"recover time between", day, 1035, 0, 1,
         "1000:full:3 1020:cumulative:2 1030:incremental:1 "},
        {"two fulls: the newer",
         {{"full:1", 900}, {"incr:1", 950}, {"full:2", 1000}, {"incr:1", 1010}},
         1100,
         0,
         1,
         "1000:full:2 1010:incremental:1 "},
        {"only incrementals", {{"incr:1", 1010}, {"incr:1", 1020}}, 1100, 0, 1, ""},
        {"exact save time of an incremental", day, 1030, 1, 1, "1030:incremental:1 "},
        {"no stripe count reads 0", {{"full", 1000}}, 1100, 0, 1, "1000:full:0 "},
        {"an unknown level reads as full",
         {{"full:1", 900}, {"weird:4", 1000}},
         1100,
         0,
         1,
         "1000:full:4 "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The index answers newest first; the order of arrival must not matter.
        std::vector<Obj> newest_first(row.objects.rbegin(), row.objects.rend());
        EXPECT_EQ(chain_of(row.objects, row.recover, row.exact, row.cumulative), row.chain);
        if (!row.exact) {
            EXPECT_EQ(chain_of(newest_first, row.recover, row.exact, row.cumulative).empty(),
                      std::string(row.chain).empty());
        }
    }
}

// The entries arrive with times 20, 10, 20, 15 and must end up as 10, 15, 20, 20. The stripe
// counts 1 and 7 tell the two equal times apart.
TEST(SybRestorePlan, InsertKeepsArrivalOrderOfEqualTimesAndStripesAreAtLeastOne)
{
    syb_backup_list list;
    backup_list_insert(&list, syb_entry_from_info("incr:1", 20));
    backup_list_insert(&list, syb_entry_from_info("full:2", 10));
    backup_list_insert(&list, syb_entry_from_info("incr:7", 20));
    backup_list_insert(&list, syb_entry_from_info("incr:3", 15));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].time, 10);
    EXPECT_EQ(list[1].stripes, 3);
    EXPECT_EQ(list[2].stripes, 1);
    EXPECT_EQ(list[3].stripes, 7);
    EXPECT_EQ(backup_list_max_stripes(list), 7);
    // The minimum of one stripe applies once there is an entry; an empty list still gives 0.
    EXPECT_EQ(backup_list_max_stripes({}), 0);
    // "full" names no stripe count and is stored as 0, yet a load needs at least one stripe.
    EXPECT_EQ(backup_list_max_stripes({syb_entry_from_info("full", 1)}), 1);
    // Level 9 is recognised (it ends a chain when loading).
    EXPECT_EQ(syb_entry_from_info("9:1", 5).level, 9);
}

TEST(SybLoadStatement, TheStatementsOfAChain)
{
    const char *env = "/tmp/sybtmp_77.txt";
    // The specifier joins the name, the save time, the number passed with the name, the stripe
    // count and the env file's path with dots. Each stripe repeats the same text, so 4 stripes
    // give one "from" and three "stripe on".
    const std::string spec = "\"qvrsyb::sales.1000.5.4./tmp/sybtmp_77.txt\"";
    struct Row {
        const char *what;
        const char *listonly, *password, *verify;
        // Save time, level and stripes. Level 0 gives "load database", 1 adds "cumulative" and 10
        // gives "load transaction".
        syb_backup_entry entry;
        // 0 means no point in time, so the transaction row expects no until_time.
        int64_t until;
        std::string want;
    } rows[] = {
        {"4 stripes",
         "",
         "",
         "",
         {1000, 0, 4},
         0,
         "load database sales from " + spec + " stripe on " + spec + " stripe on " + spec +
             " stripe on " + spec + " "},
        {"cumulative",
         "",
         "",
         "",
         {1000, 1, 1},
         0,
         "load database sales cumulative from \"qvrsyb::sales.1000.5.1./tmp/sybtmp_77.txt\" "},
        {"load_sql has no from",
         "LOAD_SQL",
         "",
         "",
         {1000, 0, 4},
         0,
         "load database sales with listonly = 'load_sql' "},
        {"password and listonly",
         "create_sql",
         "se\"cret",
         "",
         {1000, 0, 1},
         0,
         "load database sales from \"qvrsyb::sales.1000.5.1./tmp/sybtmp_77.txt\" with passwd = "
         "\"se\"\"cret\" , listonly = create_sql "},
        {"verifyonly",
         "",
         "",
         "VerifyOnly",
         {1000, 0, 1},
         0,
         "load database sales from \"qvrsyb::sales.1000.5.1./tmp/sybtmp_77.txt\" with verifyonly "},
        {"verify full",
         "",
         "",
         "full",
         {1000, 0, 1},
         0,
         "load database sales from \"qvrsyb::sales.1000.5.1./tmp/sybtmp_77.txt\" with verify = "
         "full "},
        {"transaction without until",
         "",
         "pw",
         "",
         {1000, 10, 1},
         0,
         "load transaction sales from \"qvrsyb::sales.1000.5.1./tmp/sybtmp_77.txt\" "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        syb_restore_options o;
        o.listonly = row.listonly;
        o.backup_password = row.password;
        o.verify = row.verify;
        std::string statement;
        ASSERT_TRUE(syb_build_load_statement(o, env, "sales", 5, "sales", row.until, row.entry,
                                             &statement));
        // The blank that ends each statement is part of the expected text.
        EXPECT_EQ(statement, row.want);
    }
}

// The load statement goes to the server with the backup's password; the
// debug log's copy of it says "****" in its place, and the password is
// nowhere in the log.
TEST(SybLoadStatement, TheLoggedStatementHidesThePassword)
{
    const std::string dir = testutil::make_temp_dir("sybloadlog.");
    const std::string path = dir + "/restore.log";
    syb_restore_options o;
    // The quote inside makes the escaping show: the statement must carry it doubled.
    o.backup_password = "s3cr\"et";
    o.base.logger = tqv_logger_create(path.c_str(), 15, 9);
    ASSERT_NE(o.base.logger, nullptr);
    std::string statement;
    ASSERT_TRUE(syb_build_load_statement(o, "/tmp/sybtmp_77.txt", "sales", 5, "sales", 0,
                                         {1000, 0, 1}, &statement));
    tqv_logger_destroy(o.base.logger);
    // The options outlive the logger, so the pointer is cleared rather than left dangling.
    o.base.logger = nullptr;
    EXPECT_NE(statement.find("with passwd = \"s3cr\"\"et\""), std::string::npos) << statement;
    const std::string log = testutil::read_file(path);
    EXPECT_NE(log.find("Load command = load database sales from "
                       "\"qvrsyb::sales.1000.5.1./tmp/sybtmp_77.txt\" with passwd = \"****\" "),
              std::string::npos)
        << log;
    // "s3cr" is the part before the quote, so this catches the password both as given and with its
    // quote doubled.
    EXPECT_EQ(log.find("s3cr"), std::string::npos) << log;
    testutil::remove_tree(dir);
}

TEST(SybLoadStatement, UntilTimeNamesAreWholeAndUnsafeValuesAreRefused)
{
    // until_time is written as local time; without a fixed zone the expected text would depend on
    // the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    syb_restore_options o;
    std::string statement;
    // 86400 + 3661 is one day, one hour, one minute and one second after the epoch. The specifier
    // keeps the backup's own time, 86400.
    ASSERT_TRUE(syb_build_load_statement(o, "/e", "sales", 5, "sales", 86400 + 3661, {86400, 10, 1},
                                         &statement));
    EXPECT_EQ(statement, "load transaction sales from \"qvrsyb::sales.86400.5.1./e\" with "
                         "until_time = \"1970-01-02 01:01:01\" ");
    // A name of 31 characters must come through uncut both after "load database" and inside the
    // specifier.
    const std::string name31(31, 'n');
    ASSERT_TRUE(syb_build_load_statement(o, "/e", name31.c_str(), 6, name31.c_str(), 0, {1, 0, 1},
                                         &statement));
    EXPECT_EQ(statement, "load database " + name31 + " from \"qvrsyb::" + name31 + ".1.6.1./e\" ");
    // Without a source or a destination name, or with a control byte in the
    // password, there is no statement to send.
    EXPECT_FALSE(syb_build_load_statement(o, "/e", "", 5, "sales", 0, {1, 0, 1}, &statement));
    EXPECT_FALSE(syb_build_load_statement(o, "/e", "sales", 5, "", 0, {1, 0, 1}, &statement));
    syb_restore_options p;
    p.backup_password = "pw\nx";
    EXPECT_FALSE(syb_build_load_statement(p, "/e", "sales", 5, "sales", 0, {1, 0, 1}, &statement));
    // These two values go into the statement as bare words, without the quoting a password gets,
    // so a quote, a semicolon or a line break is refused instead of escaped.
    for (const char *bad : {"x;drop", "a'b", "a\"b", "a\nb"}) {
        SCOPED_TRACE(bad);
        syb_restore_options l;
        l.listonly = bad;
        EXPECT_FALSE(
            syb_build_load_statement(l, "/e", "sales", 5, "sales", 0, {1, 0, 1}, &statement));
        // A second set of options keeps listonly empty, so the refusal can come from verify alone.
        syb_restore_options v;
        v.verify = bad;
        EXPECT_FALSE(
            syb_build_load_statement(v, "/e", "sales", 5, "sales", 0, {1, 0, 1}, &statement));
    }
}

// The recover time and its modes, the cumulative rule and the verbosity as
// the command line sets them, and the requests refused before any server
// (by their message number).
TEST(SybRestoreRequest, TheCommandLineAsTheRunReadsIt)
{
    // Rows without -t or -m expect exactly this time as their recover time.
    testutil::set_clock([] { return time_t{1700000000}; });
    setenv("TZ", "UTC", 1);
    tzset();
    // 800 seconds before the fixed clock, which stands at 22:13:20.
    const int64_t at = 1699999200;  // 11/14/2023 22:00:00 UTC
    struct Row {
        std::vector<std::string> args;
        // 0 cannot mean success here: the refused -l and -V values give an error whose number is
        // 0.
        int error;  // the message's number; -1 none
        int64_t recover_time;
        // -x counts only together with -t; alone or with -m it leaves exact at 0. Verbosity starts
        // at 1, -v raises it to 2, and three -q stop at -1 rather than reaching -2.
        int logtail, best_effort, exact, cumulative, verbosity;
    } rows[] = {
        {{"SYBASE:/ASE1/sales"}, -1, 1700000000, 0, 0, 0, 1, 1},
        {{"-C", "-v", "-t", "11/14/2023 22:00:00", "SYBASE:/ASE1/sales"}, -1, at, 0, 0, 0, 0, 2},
        {{"-q", "-q", "-q", "-m", "up_to_min_noskip", "SYBASE:/ASE1/sales"}, -1, 0, 1, 1, 0, 1, -1},
        {{"-m", "logtail_bk", "-x", "SYBASE:/ASE1/sales"}, -1, 0, 1, 0, 0, 1, 1},
        {{"-x", "-t", "11/14/2023 22:00:00", "SYBASE:/ASE1/sales"}, -1, at, 0, 0, 1, 1, 1},
        {{"-x", "SYBASE:/ASE1/sales"}, -1, 1700000000, 0, 0, 0, 1, 1},
        {{"-x", "-t", "11/14/2023 22:00:00", "SYBASE:/ASE1"}, 142217, 0, 0, 0, 0, 0, 0},
        {{"-x", "-t", "11/14/2023 22:00:00", "SYBASE:/ASE1/a", "SYBASE:/ASE1/b"},
         142217,
         0,
         0,
         0,
         0,
         0,
         0},
        {{"-t", "0", "SYBASE:/ASE1/sales"}, 125663, 0, 0, 0, 0, 0, 0},
        {{"-t", "no such time", "SYBASE:/ASE1/sales"}, 125663, 0, 0, 0, 0, 0, 0},
        {{"-d", "SYBASE:/ASE2", "SYBASE:/ASE1/sales"}, 24210, 0, 0, 0, 0, 0, 0},
        {{"-d", "SYBASE:/ASE2/sales", "SYBASE:/ASE1"}, 24211, 0, 0, 0, 0, 0, 0},
        {{"SYBASE:/ASE1/master", "SYBASE:/ASE1/sales"}, 126496, 0, 0, 0, 0, 0, 0},
        {{"-l", "create_sql", "SYBASE:/ASE1/master", "SYBASE:/ASE1/sales"},
         -1,
         1700000000,
         0,
         0,
         0,
         1,
         1},
        {{"-l", "x;drop", "SYBASE:/ASE1/sales"}, 0, 0, 0, 0, 0, 0, 0},
        {{"-V", "a'b", "SYBASE:/ASE1/sales"}, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = {"krixsybrestore", "-s", "192.0.2.1", "-c",
                                         "client1",        "-U", "sa"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        std::string trace;
        // argv points into the strings of args, so args must be complete before this loop and stay
        // unchanged until the parse is done.
        std::vector<char *> argv;
        for (std::string &a : args) {
            trace += a + " ";
            argv.push_back(a.data());
        }
        SCOPED_TRACE(trace);
        syb_restore_options o;
        errinfo *err = syb_restore_get_parms(&o, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(err ? static_cast<int>(err->structext.id) : -1, row.error);
        // Freed ahead of the continue, so that refused rows release their message too.
        msg_free(err);
        // A refused row's remaining numbers are fillers and are not compared.
        if (row.error != -1)
            continue;
        EXPECT_EQ(o.recover_time, row.recover_time);
        EXPECT_EQ(o.logtail_mode, row.logtail);
        EXPECT_EQ(o.best_effort, row.best_effort);
        EXPECT_EQ(o.exact_savetime, row.exact);
        EXPECT_EQ(o.use_cumulative, row.cumulative);
        EXPECT_EQ(o.verbosity, row.verbosity);
    }
    // -e phrases reach the server's list with their commas and backslashes escaped.
    std::vector<std::string> args = {"krixsybrestore", "-s", "192.0.2.1",   "-c",
                                     "client1",        "-U", "sa",          "-e",
                                     "one,two",        "-e", "back\\slash", "SYBASE:/ASE1/db"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    syb_restore_options o;
    ASSERT_EQ(syb_restore_get_parms(&o, static_cast<int>(argv.size()), argv.data()), nullptr);
    // Each phrase ends with a comma, the last one included; the escaped comma in "one,two" keeps
    // it from reading as two phrases.
    EXPECT_EQ(o.phrase_text, "one\\,two,back\\\\slash,");
    // Takes the fixed time away again so that it does not reach later tests.
    testutil::set_clock(nullptr);
}

}  // namespace
