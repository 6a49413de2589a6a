// What the session start checks of DB2's records and options, and what it
// makes of them: the action, the XBSA environment vector, the backup level;
// DB2's passwords never reach the vector, undecodable options never run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db2/qvrdb2_init.h"
#include "db2/qvrdb2_params.h"
#include "db2/qvrdb2_session.h"
#include "db2/qvrdb2_trace.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "module/parm/kxwu_serialize.h"
#include "testutil/secret_scan.h"
#include "testutil/testfiles.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// DB2's records of a two-session backup of SAMPLE; the texts are owned here.
struct Db2Call {
    // Strings rather than literals, because DB2's records hold writable pointers and the check
    // changes the alias in place.
    std::string action = "W", instance = "DB2INST1", type = "0", dbname = "SAMPLE",
                alias = "sample", timestamp = "20240131120000", sequence = "1",
                password = "db2-secret";
    // These make the record's pointer null, which is a different case from an empty text.
    bool no_instance = false, no_dbname = false, no_alias = false, no_timestamp = false,
         no_sequence = false;
    int16_t node = 0;
    std::string block;       // the options as DB2 passes them
    uint16_t uncounted = 0;  // bytes at the block's end DB2 leaves out of its size
    DB2_info info{};
    Init_input in{};

    // Both records are built afresh, but they point into this object's own strings. Make all edits
    // before the call, and keep the object alive and unchanged while the records are in use.
    Init_input *build()
    {
        info = DB2_info{};
        info.action = action.data();
        info.db2instance = no_instance ? nullptr : instance.data();
        info.type = type.data();
        info.dbname = no_dbname ? nullptr : dbname.data();
        info.alias = no_alias ? nullptr : alias.data();
        info.timestamp = no_timestamp ? nullptr : timestamp.data();
        info.sequence = no_sequence ? nullptr : sequence.data();
        info.password = password.data();
        info.nodeNum = node;
        in = Init_input{};
        in.DB2_session = &info;
        in.num_sessions = 2;
        // With an empty block, options stays null and its size 0, as when DB2 passes no options.
        if (!block.empty()) {
            in.options = block.data();
            // The size field has 16 bits, so a block must stay under 65536 bytes. With uncounted
            // at 1, a block of 30 bytes is announced as 29, and the last byte lies just behind the
            // options.
            in.size_options = static_cast<uint16_t>(block.size() - uncounted);
        }
        return &in;
    }
};

// Turns name and value pairs into the packed block the check decodes, through the module's own
// serialiser. Pairs keep their order, and a name may occur more than once.
std::string serialised(const Options &options)
{
    attr *list = nullptr;
    for (const auto &[k, v] : options)
        attrlist_add(&list, k.c_str(), v.c_str());
    char *buf = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(kxwu_attrlist_serialize(list, &buf, &len), 0u);
    attrlist_free(list);
    // Copied by length, because the packed form is binary and may hold zero bytes.
    std::string out(buf, len);
    free(buf);
    return out;
}

// Options that keep the check off the network: a server named, no client
// to canonicalise, no template to fetch.
Options quiet(Options more = {})
{
    Options o = {{"QVR_SERVER", "localhost"}, {"QVR_SCHEDULED_BACKUP", "TRUE"}};
    // The test's own options follow the two fixed ones, so quiet() adds 2 entries to any count of
    // the vector.
    o.insert(o.end(), more.begin(), more.end());
    return o;
}

// Holds one session at a time. check() replaces it and leaves the new one in session_, so that a
// test can look at the vector and the fields the check filled in.
class DB2InitInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2init");
        saved_root_ = qj_sysroot();
        qj_set_sysroot(dir_ + "/root");
        // The trace level is global to the process and a check can raise it, so it is saved here
        // and put back for the tests that follow.
        saved_level_ = Qvrdb2_debug_level;
    }
    void TearDown() override
    {
        Qvrdb2_debug_level = saved_level_;
        // The session may already be null here, as after NoPasswordReachesAFile.
        qvrdb2_delete_session(session_);
        qj_set_sysroot(saved_root_);
        testutil::remove_tree(dir_);
    }
    // Runs the check on a fresh session and returns its result. Nothing carries over from an
    // earlier check except process-wide state such as the trace level and the environment.
    int check(Db2Call &call)
    {
        qvrdb2_delete_session(session_);
        // Cleared before the create, so that a failing create cannot leave the freed session
        // behind for TearDown to free again.
        session_ = nullptr;
        EXPECT_EQ(qvrdb2_create_session(&session_), 0);
        return qvrdb2_check_init_input(session_->logger, session_, call.build());
    }
    // Copies the entries up to the ending null. A missing session or vector gives an empty list,
    // so a test that expects an entry to be absent should first assert that the check succeeded.
    std::vector<std::string> envp() const
    {
        std::vector<std::string> out;
        for (int i = 0; session_ && session_->envp && session_->envp[i]; ++i)
            out.push_back(session_->envp[i]);
        return out;
    }
    // Compares the whole "NAME=value" text, so a right name with another value does not count.
    bool in_envp(const std::string &entry) const
    {
        for (const std::string &e : envp())
            if (e == entry)
                return true;
        return false;
    }

    std::string dir_, saved_root_;
    int32_t saved_level_ = 0;
    qvrdb2_session_t *session_ = nullptr;
};

TEST_F(DB2InitInput, RecordsAndOptionsThatFailTheCheck)
{
    // Each row spoils one thing in a call that otherwise passes. The results fall into groups: 4
    // for the action, 10 for DB2's records and for option values out of range, 11 for options that
    // cannot be read at all.
    struct Row {
        const char *what;
        void (*edit)(Db2Call &);
        int result;
    } rows[] = {
        {"an action outside the table", [](Db2Call &c) { c.action = "X"; }, 4},
        {"no instance", [](Db2Call &c) { c.no_instance = true; }, 10},
        {"a backup type outside the list", [](Db2Call &c) { c.type = "0x99"; }, 10},
        {"a restore type outside the list", [](Db2Call &c) { c.action = "R", c.type = "9"; }, 10},
        {"a backup without database", [](Db2Call &c) { c.no_dbname = true; }, 10},
        {"no alias", [](Db2Call &c) { c.no_alias = true; }, 10},
        {"a backup without timestamp", [](Db2Call &c) { c.no_timestamp = true; }, 10},
        {"a restore without sequence", [](Db2Call &c) { c.action = "R", c.no_sequence = true; },
         10},
        {"a negative node", [](Db2Call &c) { c.node = -1; }, 10},
        {"an undecodable option block",
         [](Db2Call &c) { c.block = std::string("\x7f\xff\xff\xff garbage", 12); }, 11},
        {"a cut option block", [](Db2Call &c) { c.block = serialised(quiet()).substr(0, 9); }, 11},
        {"a missing option file",
         [](Db2Call &c) { c.block = std::string("@/nonexistent/db2.cfg", 22); }, 11},
        {"a buffer size too large for any integer",
         [](Db2Call &c) {
             // The value needs more than 32 bits, so it must be refused and not cut down to a size
             // that happens to fit.
             c.block = serialised(quiet({{"DB2_BUFFER_SIZE", "99999999999"}}));
         },
         10},
        {"a buffer size below 8",
         [](Db2Call &c) {
             // One below the smallest size accepted. The valid backup further down uses 16384, the
             // upper end that DB2Params also tests.
             c.block = serialised(quiet({{"DB2_BUFFER_SIZE", "7"}}));
         },
         10},
        {"a session limit of 0",
         [](Db2Call &c) {
             c.block = serialised(quiet({{"QVR_HARD_SESSION_LIMIT", "0"}}));
         },
         10},
        {"a valid backup",
         [](Db2Call &c) {
             c.block = serialised(quiet({{"DB2_BUFFER_SIZE", "16384"}}));
         },
         0},
        {"a valid table-space load copy",
         [](Db2Call &c) { c.type = "4", c.block = serialised(quiet()); }, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Db2Call call;
        // The good options go in before the edit. An edit of a record field is then judged on that
        // field alone, and an edit of the block replaces the options completely.
        if (call.block.empty())
            call.block = serialised(quiet());
        row.edit(call);
        EXPECT_EQ(check(call), row.result);
    }
    Db2Call none;
    qvrdb2_delete_session(session_);
    ASSERT_EQ(qvrdb2_create_session(&session_), 0);
    // Called directly, since build() always sets DB2_session and this case needs it null.
    Init_input empty{};
    EXPECT_EQ(qvrdb2_check_init_input(session_->logger, session_, &empty), 10);
}

TEST_F(DB2InitInput, TheVectorHoldsOnlyModuleOptionsAndNoPassword)
{
    Db2Call call;
    // A mix of names that are passed on, names that are kept back, a blank value and one name
    // given twice.
    call.block = serialised(quiet({{"USER_PSWD", "user-secret"},
                                   {"DB2_PSWD", "db2-pw"},
                                   {"QVR_COMPRESSION", "TRUE"},
                                   {"XBSA_X", "1"},
                                   {"ZVLINK_Y", "2"},
                                   {"SOURCE_DBNAME", "OTHER"},
                                   {"QVR_BLANK", "   "},
                                   {"DB2INSTANCE", "db2inst1"},
                                   {"QVR_DEBUG_LEVEL", "7"},
                                   {"QVR_APPS_PASS_THROUGH", "MODE:fast"},
                                   {"QVR_APPS_PASS_THROUGH", "LEVEL:2"}}));
    ASSERT_EQ(check(call), 0);
    // Only the pass-through list keeps all its values, joined.
    for (const char *e : {"QVR_COMPRESSION=TRUE", "XBSA_X=1", "ZVLINK_Y=2", "SOURCE_DBNAME=OTHER",
                          "QVR_SCHEDULED_BACKUP=TRUE", "QVR_BACKUP_LEVEL=full",
                          "QVR_CFI_USE_HINT=TRUE", "QVR_APPS_PASS_THROUGH=MODE:fast, LEVEL:2"})
        EXPECT_TRUE(in_envp(e)) << e;
    // "secret" matches both the USER_PSWD option and the password in DB2's own record, db2-secret,
    // so one search covers the two sources.
    for (const std::string &e : envp()) {
        EXPECT_EQ(e.find("secret"), std::string::npos) << e;
        EXPECT_EQ(e.find("db2-pw"), std::string::npos) << e;
        // rfind with position 0 gives 0 only when the entry starts with the name, so any other
        // result means that the option was not passed on.
        EXPECT_NE(e.rfind("QVR_DEBUG_LEVEL=", 0), 0u) << e;
        EXPECT_NE(e.rfind("QVR_BLANK=", 0), 0u) << e;
        EXPECT_NE(e.rfind("DB2INSTANCE=", 0), 0u) << e;
    }
    EXPECT_STREQ(session_->db2instance, "db2inst1");
    // The level is taken into the session instead of the vector.
    EXPECT_EQ(session_->debug_level, 7);
    // The session's number for DB2's action "W", a backup.
    EXPECT_EQ(session_->action, 1);
    EXPECT_EQ(session_->num_sessions, 2);
    // DB2's alias is upper-cased in place.
    EXPECT_EQ(call.alias, "SAMPLE");
}

// Passwords and pass phrases given in DB2's options reach no file of the
// run at the highest debug level, and no file may be changed by others.
TEST_F(DB2InitInput, NoPasswordReachesAFile)
{
    // The directories must exist before the check. The echo runs only if mkdir succeeded, so the
    // expected text proves that they are there.
    ASSERT_EQ(testutil::run_output("mkdir -p " + dir_ + "/root/qvr/apps/logs " + dir_ +
                                   "/diag && echo ok"),
              "ok\n");
    Db2Call call;
    // Each secret shares the beginning pw-Known, so one search finds any of them, including the
    // one inside the pass-through text.
    call.block = serialised(quiet({{"QVR_DEBUG_LEVEL", "9"},
                                   {"QVR_DIAGNOSTIC_DEST", dir_ + "/diag"},
                                   {"QVR_DFA_SI_ZV_PASSWORD", "pw-Known-1"},
                                   {"QVR_DFA_SI_ZV_VDISK_PASSWORD", "pw-Known-2"},
                                   {"ZVLINK_PASSWORD_SECONDARY", "pw-Known-3"},
                                   {"QVR_ENCRYPTION_PHRASES", "pw-Known-4"},
                                   {"USER_PSWD", "pw-Known-5"},
                                   {"QVR_APPS_PASS_THROUGH", "DB_PSWD:pw-Known-6"}}));
    ASSERT_EQ(check(call), 0);
    // Deleting the session closes its debug file, so the scan below sees everything the run wrote.
    // The pointer is then cleared, as TearDown deletes the session too.
    qvrdb2_delete_session(session_);
    session_ = nullptr;
    // Without this the next check would also pass if nothing had been written. An option's name
    // must be found in some file while its value is found in none.
    EXPECT_FALSE(testutil::files_holding(dir_, "QVR_DFA_SI_ZV_PASSWORD").empty())
        << "the run wrote its options somewhere";
    EXPECT_EQ(testutil::files_holding(dir_, "pw-Known"), std::vector<std::string>{});
    EXPECT_EQ(testutil::files_others_may_write(dir_), std::vector<std::string>{});
}

TEST_F(DB2InitInput, XbsaDebugSetsTheXbsaLevelOfTheDebugLevel)
{
    // The level is converted, not just capped: 7 becomes 5 and 12 becomes 9, while 3 stays 3.
    // Without QVR_XBSA_DEBUG the vector holds no debug level at all.
    struct Row {
        const char *level;
        const char *want;
    } rows[] = {{"7", "QVR_DEBUG_LEVEL=5"},
                {"3", "QVR_DEBUG_LEVEL=3"},
                {"12", "QVR_DEBUG_LEVEL=9"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        Db2Call call;
        call.block = serialised(
            quiet({{"QVR_XBSA_DEBUG", "TRUE"}, {"QVR_DEBUG_LEVEL", row.level}}));
        ASSERT_EQ(check(call), 0);
        EXPECT_TRUE(in_envp(row.want));
        EXPECT_FALSE(in_envp("QVR_XBSA_DEBUG=TRUE"));
    }
}

// A session's debug level only raises the trace writer's: a higher level
// and -1 (every line) stay.
TEST_F(DB2InitInput, ASessionOnlyRaisesTheWritersLevel)
{
    // The last row rules out a plain comparison: 3 is greater than -1, yet taking it would reduce
    // the trace from every line to level 3.
    struct Row {
        int32_t before;
        const char *level;
        int32_t after;
    } rows[] = {{0, "7", 7}, {9, "3", 9}, {-1, "3", -1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        // Set for each row, because the level is global and the row before may have raised it.
        Qvrdb2_debug_level = row.before;
        Db2Call call;
        call.block = serialised(quiet({{"QVR_DEBUG_LEVEL", row.level}}));
        ASSERT_EQ(check(call), 0);
        EXPECT_EQ(Qvrdb2_debug_level, row.after);
    }
}

TEST_F(DB2InitInput, TheBackupLevelFollowsTheImageType)
{
    // Types 0x10 and 0x13 are both incremental, but only the database image gets level 1; the
    // table-space image gets incr. Type 4 gets incr too, although its image kind is that of a
    // whole database.
    struct Row {
        const char *type;
        const char *level;
    } rows[] = {{"0", "full"},    {"0x10", "1"}, {"0x30", "incr"},
                {"0x13", "incr"}, {"4", "incr"}, {"3", "incr"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        Db2Call call;
        call.type = row.type;
        call.block = serialised(quiet());
        ASSERT_EQ(check(call), 0);
        EXPECT_TRUE(in_envp(std::string("QVR_BACKUP_LEVEL=") + row.level));
    }
    // A level given is kept.
    Db2Call call;
    // Type 0x10 alone would give level 1, so finding full shows that the option wins over the
    // type.
    call.type = "0x10";
    call.block = serialised(quiet({{"QVR_BACKUP_LEVEL", "full"}}));
    ASSERT_EQ(check(call), 0);
    EXPECT_TRUE(in_envp("QVR_BACKUP_LEVEL=full"));
}

// 99 entries fit the vector; the 100th fails the check.
TEST_F(DB2InitInput, TheVectorTakesNinetyNineEntries)
{
    // With the 6 entries explained below, 93 extra options make 99 entries and 94 make 100.
    for (int extra : {99 - 6, 100 - 6}) {
        SCOPED_TRACE(extra);
        // quiet() gives 2 entries; the check adds the backup level, the
        // index hint and the two dedup cache entries.
        Options o = quiet();
        // Each name is different, so that no two options can be merged into one entry and upset
        // the count.
        for (int i = 0; i < extra; ++i)
            o.push_back({"QVR_TEST_" + std::to_string(1000 + i), "v"});
        Db2Call call;
        call.block = serialised(o);
        EXPECT_EQ(check(call), extra == 93 ? 0 : 10);
        if (extra == 93) {
            // envp() stops at the first null, so a size of 99 also shows that the vector is still
            // terminated when it is full.
            EXPECT_EQ(envp().size(), 99u);
        }
    }
}

TEST_F(DB2InitInput, OptionsFromAnOptionFile)
{
    const std::string cfg = dir_ + "/db2.cfg";
    std::ofstream(cfg)
        << "QVR_SERVER = localhost\nQVR_SCHEDULED_BACKUP = TRUE\nQVR_COMPRESSION = TRUE\n"
           "DB2_BUFFER_SIZE = 64\n";
    Db2Call call;
    // An "@" in front makes the block the name of an option file instead of packed options. Here
    // the name ends with a NUL that is counted in the size.
    call.block = "@" + cfg + std::string(1, '\0');
    ASSERT_EQ(check(call), 0);
    EXPECT_TRUE(in_envp("QVR_COMPRESSION=TRUE")) << testing::PrintToString(envp());
    EXPECT_TRUE(in_envp("QVR_SCHEDULED_BACKUP=TRUE"));
    // The name may fill the options without a terminating NUL.
    call.block = "@" + cfg + "x";
    // The "x" stands right behind the announced size. A reader that went on to the next NUL would
    // look for db2.cfgx and fail, so the check has to stop at the size.
    call.uncounted = 1;
    EXPECT_EQ(check(call), 0);
    EXPECT_TRUE(in_envp("QVR_COMPRESSION=TRUE"));
    // Back to 0, because the next block's last byte is a NUL and is counted again.
    call.uncounted = 0;
    // A file that gives nothing fails.
    std::ofstream(cfg, std::ios::trunc) << "";
    // An empty file gives the same result, 11, as a file that does not exist.
    call.block = "@" + cfg + std::string(1, '\0');
    EXPECT_EQ(check(call), 11);
}

// Through an option file, log look-ups and image deletions bound the index
// look-up at 1000 entries unless the file gives a bound; every other action
// drops the bound.
TEST_F(DB2InitInput, AnOptionFileBoundsTheIndexLookUpsOfQueriesAndDeletions)
{
    // Looked up before the first check, so that the end of the test removes the variable only if
    // it was not set beforehand.
    const bool cache_was_set = getenv("DB2LOGCACHE_DISABLED") != nullptr;
    const std::string cfg = dir_ + "/db2.cfg";
    // A null given leaves the line out of the file, and a null want means that the vector must
    // hold no such entry. The row for W does give 50, to show that a backup drops even a bound the
    // file sets.
    struct Row {
        const char *action, *given, *want;
    } rows[] = {{"L", nullptr, "1000"},
                {"M", nullptr, "1000"},
                {"L", "50", "50"},
                {"M", "50", "50"},
                {"W", "50", nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.action) + " " + (row.given ? row.given : "none"));
        // The file is rewritten for each row, so no bound remains from the row before.
        std::ofstream(cfg, std::ios::trunc)
            << "QVR_SERVER = localhost\nQVR_SCHEDULED_BACKUP = TRUE\n"
            << (row.given ? std::string("QVR_XBSA_MAX_INDEX_COUNT = ") + row.given + "\n" : "");
        Db2Call call;
        call.action = row.action;
        call.block = "@" + cfg + std::string(1, '\0');
        ASSERT_EQ(check(call), 0);
        // The marker keeps a missing entry apart from one with an empty value.
        std::string got = "<none>";
        for (const std::string &e : envp())
            if (e.rfind("QVR_XBSA_MAX_INDEX_COUNT=", 0) == 0)
                got = e.substr(e.find('=') + 1);
        EXPECT_EQ(got, row.want ? row.want : "<none>");
    }
    // The variable belongs to the whole process, so it must not stay set for later tests.
    if (!cache_was_set)
        unsetenv("DB2LOGCACHE_DISABLED");
}

TEST(DB2Params, RangeChecksCatchOverflowAndSigns)
{
    // Both ends of a range belong to it. 4294967304 is 2^32 + 8, so a value cut to 32 bits would
    // read as 8 and pass. "+8" and "12a" are refused although strtol would take 8 and 12 from
    // them: only digits count.
    struct Row {
        const char *text;
        long low, high;
        int result;
    } rows[] = {
        {"8", 8, 16384, 0},
        {"16384", 8, 16384, 0},
        {"16385", 8, 16384, -1},
        {"7", 8, 16384, -1},
        {"99999999999", 8, 16384, -1},
        {"4294967304", 8, 16384, -1},
        {"-8", 8, 16384, -1},
        {"+8", 8, 16384, -1},
        {"2147483647", 1, 2147483647, 0},
        {"2147483648", 1, 2147483647, -1},
        {"12a", 1, 100, -1},
    };
    for (const Row &row : rows)
        EXPECT_EQ(kxdb2_in_range(nullptr, "X", row.text, row.low, row.high), row.result)
            << row.text;
}

}  // namespace
