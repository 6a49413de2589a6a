// The SAP IQ driver's pieces in this process: the save-set name and option
// checks, the env file (made anew, its lines, the appended database), the
// library specifier, version comparison, the backup statement and history
// condition, the object information's fields, the log backup's save
// arguments and its removal by age (the clock set by the test), the command
// runner, and the client layer against the stand-in Open Client libraries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backup/iq/iq_backup.h"
#include "backup/iq/iq_client.h"
#include "backup/iq/iq_dir_entries.h"
#include "backup/iq/iq_envfile.h"
#include "backup/iq/iq_main.h"
#include "backup/iq/iq_ocs.h"
#include "backup/iq/iq_options.h"
#include "backup/iq/iq_pitr.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/savestream/ntattr.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/fresh_process.h"
#include "testutil/plants.h"
#include "testutil/scoped_env.h"
#include "testutil/scoped_sysroot.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// Maps an error record to its message number, with 0 for a null record and for a record that
// carries no number. A 0 alone therefore does not prove success, which is why several tests
// compare the pointer with nullptr as well.
int number_of(const errinfo *e)
{
    return e && e->structext.id ? e->structext.id : 0;
}

// A record with the database parsed and the defaults of a run.
struct Options {
    // The constructor lets the parser allocate o.database and the destructor frees it. A test may
    // change the fields behind the pointer but must not free or replace the pointer itself.
    iq_options o;
    Options(const char *saveset = "IQ:/salesdb")
    {
        o.saveset_name = saveset;
        o.server = "srv";
        o.client = "cl";
        // A constructor cannot use the ASSERT macros, which return from a void function, so a
        // failed parse is recorded with ADD_FAILURE and the test body still runs.
        if (errinfo *e = iq_parse_database_object(&o))
            ADD_FAILURE() << e->text;
    }
    ~Options() { iq_free_database_object(o.database); }
};

TEST(IqOptions, SaveSetNamesParseOrFailWithTheirMessage)
{
    struct Row {
        const char *name, *database;
        int error;
    } rows[] = {
        {"IQ:/salesdb", "salesdb", 0},    {"IQ://salesdb/x", "salesdb", 0},
        {"iq:/salesdb", nullptr, 172215}, {"IQ:", nullptr, 170542},
        {"IQ:/a.b", nullptr, -1},         {"IQ:/a'b", nullptr, -1},
        {"IQ:/a\nb", nullptr, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        iq_options o;
        o.saveset_name = r.name;
        errinfo *e = iq_parse_database_object(&o);
        if (r.database) {
            ASSERT_EQ(e, nullptr) << e->text;
            EXPECT_EQ(o.database->name, r.database);
            EXPECT_EQ(o.database->prefix, "IQ:");
        } else {
            ASSERT_NE(e, nullptr);
            if (r.error > 0) {
                EXPECT_EQ(number_of(e), r.error);
            }
            // A refused name must leave the record without a database, so that a caller which
            // frees on every path has nothing half built to free.
            EXPECT_EQ(o.database, nullptr);
        }
        // Runs for the refused rows too, so the free function has to accept a null database.
        iq_free_database_object(o.database);
    }
}

// Selective types 0 and 1 are accepted with incremental levels. Types 2, 3 and 4, which name
// read-only dbspaces, files or both, are accepted here with level 0, and an incremental level
// draws 186341 for types 2 and 3 and 186340 for type 4. Level 5 is refused whatever the type, with
// 170492.
TEST(IqOptions, LevelsAgainstSelectiveTypes)
{
    struct Row {
        int level, type, error;
    } rows[] = {
        {0, 4, 0},      {0, 2, 0},       {1, 1, 0},       {10, 0, 0},     {12, 1, 0},
        {1, 3, 186341}, {10, 2, 186341}, {12, 4, 186340}, {5, 0, 170492},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + "/" + std::to_string(r.type));
        Options opt;
        opt.o.level = r.level;
        opt.o.selective_type = r.type;
        EXPECT_EQ(number_of(iq_validate_options(&opt.o)), r.error);
    }
    Options no_server;
    no_server.o.server.clear();
    EXPECT_EQ(number_of(iq_validate_options(&no_server.o)), 170490);
    // A record with nothing filled in is refused under two different numbers: 170727 while
    // scheduled is set and 170489 once it is cleared, so the scheduled flag decides which message
    // the user sees.
    iq_options none;
    none.scheduled = 1;
    EXPECT_EQ(number_of(iq_validate_options(&none)), 170727);
    none.scheduled = 0;
    EXPECT_EQ(number_of(iq_validate_options(&none)), 170489);
    EXPECT_EQ(number_of(iq_check_username("")), 170540);
    EXPECT_EQ(iq_check_username("dba"), nullptr);
}

// The specifier is a quoted SQL literal whose fields are joined by dots: database, time, selective
// type, level, path. The order matters because the fields carry no names, and the path comes last,
// so the dot in ".tmp" falls after the last separator.
TEST(IqSpecifier, TheLibraryReadsDatabaseTimeTypeLevelAndPath)
{
    Options opt;
    opt.o.temp_filename = "/opt/app/tmp/iq_4242_1700000000.tmp";
    // A time of 0 is written as an empty field, not as "0", which gives the two dots after
    // salesdb. The type keeps its 0, so the number of separators stays at four in both forms.
    EXPECT_EQ(create_iq_lib_specifier("salesdb", 0, 10, &opt.o),
              "'qvriq::salesdb..0.10./opt/app/tmp/iq_4242_1700000000.tmp'");
    opt.o.selective_type = 3;
    EXPECT_EQ(create_iq_lib_specifier("salesdb", 1700000001, 1, &opt.o),
              "'qvriq::salesdb.1700000001.3.1./opt/app/tmp/iq_4242_1700000000.tmp'");
    // A quote in the path arrives doubled inside the literal.
    opt.o.temp_filename = "/tmp/o'k/iq_1_2.tmp";
    EXPECT_EQ(create_iq_lib_specifier("db", 0, 0, &opt.o), "'qvriq::db..3.0./tmp/o''k/iq_1_2.tmp'");
    // The library reads 100 characters of the path: a longer one is refused.
    opt.o.temp_filename = "/" + std::string(100, 'p');
    // The path here is the slash plus 100 letters, 101 characters, and the refusal shows as an
    // empty string. With 99 letters it is exactly 100 characters and is accepted.
    EXPECT_EQ(create_iq_lib_specifier("db", 0, 0, &opt.o), "");
    opt.o.temp_filename = "/" + std::string(99, 'p');
    EXPECT_NE(create_iq_lib_specifier("db", 0, 0, &opt.o), "");
}

// A constant time makes the env file's name predictable, since the name contains the clock's
// value. The same number appears in expected_name().
time_t fixed_now()
{
    return 1700000000;
}

// Gives each case its own directory, a stopped clock and a parsed record. The tmp directory below
// dir_ is only named here, not created, so a case that does not create it also checks that writing
// the env file does.
class IqEnvFile : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("iqenv");
        opt_.o.tmpdir = dir_ + "/tmp";
        testutil::set_clock(fixed_now);
    }
    void TearDown() override
    {
        // The clock is replaced for the whole process, so it is reset here to keep later tests
        // from running at the fixed time.
        testutil::set_clock(nullptr);
        testutil::remove_tree(dir_);
    }
    // Builds the name independently of the driver, from this process's id and the fixed clock, as
    // in iq_4242_1700000000.tmp for process 4242.
    std::string expected_name() const
    {
        return dir_ + "/tmp/iq_" + std::to_string(getpid()) + "_1700000000.tmp";
    }
    std::string dir_;
    Options opt_;
};

// Walks the env file through its life: the name is computed, the file is written with the run's
// settings, and the database line is appended. The final comparison covers the whole text, so a
// new, missing or reordered line fails here.
TEST_F(IqEnvFile, MadeAnewWithTheRunsLinesAndTheDatabaseLast)
{
    EXPECT_EQ(iq_env_file_name(&opt_.o), expected_name());
    // The longest name the run takes, and one past it.
    iq_options at_limit;
    // The length of everything after tmpdir, slash included. It is measured because the process id
    // has a varying number of digits. For process 4242 it is 23, so tmpdir becomes 12263
    // characters and the full name 12286; one more letter must yield an empty name.
    const size_t suffix = expected_name().size() - opt_.o.tmpdir.size();
    at_limit.tmpdir = "/" + std::string(12286 - suffix - 1, 'd');
    EXPECT_EQ(iq_env_file_name(&at_limit).size(), 12286u);
    at_limit.tmpdir += "d";
    EXPECT_EQ(iq_env_file_name(&at_limit), "");
    opt_.o.group = "G1";
    opt_.o.retention_time = 1800000000;
    // Neither this zero time nor the negative retry count below has a line in the expected text.
    opt_.o.zvrl_time = 0;
    opt_.o.krixsave_pid = 77;
    opt_.o.max_start_retries = -1;
    opt_.o.calling_os_user = "iqadm";
    opt_.o.qxpath = "/opt/qx";
    // Under this mask a plain creation would end at 0600 at most. Finding 0644 below shows that
    // the mode is set regardless of the caller's mask. The old mask goes back before any assertion
    // can leave the test, because it belongs to the whole process.
    const mode_t old = umask(077);
    errinfo *e = write_iq_env_file(&opt_.o);
    umask(old);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(opt_.o.temp_filename, expected_name());
    EXPECT_EQ(opt_.o.env_file_created, 1);
    struct stat st {};
    ASSERT_EQ(stat(expected_name().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(append_src_database_env_file(&opt_.o, "salesdb"), 0);
    // The parent job id is expected only if this test process has it in its own environment,
    // because the driver passes it on from there. The expectation adapts so that the test also
    // passes when it is itself started from such a job.
    EXPECT_EQ(
        testutil::read_file(expected_name()),
        "QVR_CLIENT=cl\nQVR_SERVER=srv\nQVR_SAVESET_NAME=IQ:/salesdb\nQVR_GROUP=G1\n"
        "QVR_DEBUG_LEVEL=0\nQVR_CHECKSUM=TRUE\nQVR_KRIXSAVE_PID=77\nQVR_KRIXIQRESTORE_PID=0\n" +
            std::string(getenv("QVR_PARENT_JOBID")
                            ? "QVR_PARENT_JOBID=" + std::string(getenv("QVR_PARENT_JOBID")) + "\n"
                            : "") +
            "QVR_SAVESET_RETENTION=1800000000\nQVR_QXPATH=/opt/qx\nQVR_CALLING_OS_USER=iqadm\n"
            "src_database=salesdb\n");
}

// The fixed clock lets the test know the name in advance and put a symbolic link there. Creation
// has to fail on a name that exists instead of opening it, since following the link would replace
// the contents of the file it points to.
TEST_F(IqEnvFile, NeverWritesThroughAnExistingNameOrLink)
{
    // The link has to exist before the env file is written, so this case creates the directory
    // itself.
    mkdir((dir_ + "/tmp").c_str(), 0755);
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), expected_name().c_str()), 0);
    errinfo *e = write_iq_env_file(&opt_.o);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(number_of(e), 170544);
    // The flag stays 0 because this run made no file, although one exists under the name.
    EXPECT_EQ(opt_.o.env_file_created, 0);
    EXPECT_EQ(testutil::read_file(victim), "keep");
}

// The vector is an array of "NAME=value" strings closed by a null pointer, as environments are
// passed in C. The loop below depends on that end mark, and level 10 has to appear as the word
// "incr".
TEST_F(IqEnvFile, TheXbsaVectorEndsAndNamesTheLevel)
{
    opt_.o.level = 10;
    opt_.o.saveset_name = "IQ:/salesdb";
    // The library's own debug level follows the run's, capped.
    opt_.o.xbsa_debug = 1;
    // Seven is above the cap, so the entry looked for below reads QVR_DEBUG_LEVEL=5.
    opt_.o.debug_level = 7;
    static const tqv_parm_def_t *const defs[] = {&QVR_MIN_ZVLINK_VERSION_Parm_Def, nullptr};
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 1);
    ASSERT_EQ(tqv_parms_list_init(list, defs), nullptr);
    ASSERT_EQ(tqv_parms_list_set(list, "QVR_MIN_ZVLINK_VERSION", "3.0"), nullptr);
    opt_.o.parameters = list;
    char **env = create_iq_envpp(&opt_.o);
    // The record only borrows the list, so the pointer is cleared before the list is destroyed.
    // The entries are read after that, which means the vector must hold its own copies of the
    // settings.
    opt_.o.parameters = nullptr;
    tqv_parms_list_destroy(list);
    ASSERT_NE(env, nullptr);
    std::vector<std::string> entries;
    for (char **e = env; *e; ++e)
        entries.push_back(*e);
    iq_free_envpp(env);
    ASSERT_GE(entries.size(), 2u);
    // The position matters as well as the presence: this entry has to be the first, ahead of the
    // additional settings.
    EXPECT_EQ(entries[0], "QVR_PROCESS_ENVIRON=FALSE");
    // The additional settings come next.
    EXPECT_EQ(entries[1], "QVR_MIN_ZVLINK_VERSION=3.0");
    EXPECT_NE(std::find(entries.begin(), entries.end(), "QVR_DEBUG_LEVEL=5"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "QVR_BACKUP_LEVEL=incr"), entries.end());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "QVR_SAVESET_NAME=IQ:/salesdb"),
              entries.end());
    EXPECT_LE(entries.size(), 30u);
}

// The result is 1 when the second version is the newer, -1 when the first is, and 0 when they are
// equal. Fields compare as numbers, so 07 equals 7 and 10 is above 9. "15.07.1" against "15.7.2"
// ties on 15 and 7, then 1 is below 2, giving 1. When one version runs out of fields first, the
// rows here rank it lower.
TEST(IqVersions, ExtractedAndComparedFieldByField)
{
    struct Row {
        const char *a, *b;
        int want;
    } rows[] = {
        {"16.0", "16.0.102.4", 1},
        {"16.0", "15.4", -1},
        {"16.0", "16.0", 0},
        {"16.0", "16.1", 1},
        {"16.0", "17", 1},
        {"15.07.1", "15.7.2", 1},
        {"15.7", "15.7.0.100", 1},
        {"16.00", "16.0", 0},
        {"16.0.10", "16.0.9", -1},
        {"", "", 0},
        {"", "16", 1},
        {"16", "", -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(compare_version_strings(r.a, r.b), r.want) << r.a << " vs " << r.b;
    // The version is the text between the first and second slash. It comes back in malloc'ed
    // memory that the caller frees, and a string with fewer than two slashes yields null.
    char *v = iq_extract_version("SAP IQ/16.0.102.4/20010/P/SP10", 100);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "16.0.102.4");
    free(v);
    EXPECT_EQ(iq_extract_version("no slash here", 100), nullptr);
    EXPECT_EQ(iq_extract_version("one/slash", 100), nullptr);
}

// Type 1 adds the read-write words, types 2 to 4 list the read-only dbspaces, files or both, level
// 1 adds INCREMENTAL SINCE FULL and level 10 plain INCREMENTAL. Names stand in double quotes with
// an inner quote doubled. The trailing space is part of the statement.
TEST(IqBackupStatement, WordsBySelectiveTypeAndLevel)
{
    struct Row {
        int type, level;
        std::vector<std::string> spaces, files;
        const char *want;
    } rows[] = {
        {0, 0, {}, {}, "BACKUP DATABASE to SPEC "},
        {1, 1, {}, {}, "BACKUP DATABASE READWRITE FILES ONLY INCREMENTAL SINCE FULL to SPEC "},
        {0, 10, {}, {}, "BACKUP DATABASE INCREMENTAL to SPEC "},
        {2, 0, {"A", "B"}, {}, "BACKUP DATABASE READONLY DBSPACES \"A\",\"B\" to SPEC "},
        {3, 0, {}, {"F"}, "BACKUP DATABASE READONLY FILES \"F\" to SPEC "},
        {4,
         0,
         {"A", "B"},
         {"F"},
         "BACKUP DATABASE READONLY DBSPACES \"A\",\"B\" READONLY FILES \"F\" to SPEC "},
        {2, 0, {"x\"y"}, {}, "BACKUP DATABASE READONLY DBSPACES \"x\"\"y\" to SPEC "},
    };
    for (const Row &r : rows) {
        Options opt;
        opt.o.temp_filename = "/t/iq_1_2.tmp";
        opt.o.selective_type = r.type;
        opt.o.level = r.level;
        opt.o.database->readonly_dbspaces = r.spaces;
        opt.o.database->readonly_dbfiles = r.files;
        std::string want = r.want;
        // SPEC in each row is a placeholder for the real specifier, whose format has its own test.
        // The type must already be set in the record, because the specifier reads it from there
        // while the level is passed separately.
        want.replace(want.find("SPEC"), 4, create_iq_lib_specifier("salesdb", 0, r.level, &opt.o));
        EXPECT_EQ(create_backup_command(&opt.o), want);
    }
    Options bad;
    bad.o.temp_filename = "/t/iq_1_2.tmp";
    // A type outside the known ones gives an empty statement, which a caller has to check for
    // before sending.
    bad.o.selective_type = 7;
    EXPECT_EQ(create_backup_command(&bad.o), "");
}

// The backup is found in the history by its env file's path, which is part of the recorded
// command. Quotes in the path and in the names are doubled because each ends up in an SQL literal.
TEST(IqBackupHistory, TheConditionPicksThisBackupsRows)
{
    Options opt;
    opt.o.temp_filename = "/t/o'k/iq_1_2.tmp";
    opt.o.database->readonly_dbspaces = {"ds'1"};
    const std::string c = create_backup_history_condition(&opt.o);
    EXPECT_NE(c.find("h.cmd LIKE '%/t/o''k/iq_1_2.tmp%'"), std::string::npos) << c;
    EXPECT_NE(c.find("hd.dbspace_name IN ('ds''1')"), std::string::npos) << c;
    // No dbfiles are set, and the list becomes one empty string, because an IN with empty
    // parentheses is not valid standard SQL.
    EXPECT_NE(c.find("hd.dbfile_name IN ('')"), std::string::npos) << c;
    EXPECT_NE(c.find("hd.dbspace_rwstatus = 'F' OR hd.dbfile_rwstatus = 'F'"), std::string::npos);

    // The info string holds the selective type, then the level, separated by colons. The level may
    // be a word: "full" reads as 0 and "incr" as 10. Missing parts have their own values: "3" has
    // a type but no level, giving 3 and -2, and an empty string gives -1 and -2.
    struct Info {
        const char *info;
        int level, type;
    } infos[] = {
        {"0:full:0", 0, 0}, {"2:incr:0", 10, 2}, {"1:1:0", 1, 1}, {"", -2, -1}, {"3", -2, 3}};
    for (const Info &i : infos) {
        EXPECT_EQ(iq_objdesc_get_level(i.info), i.level) << i.info;
        EXPECT_EQ(iq_objdesc_get_backup_type(i.info), i.type) << i.info;
    }
}

// The whole argument vector is compared, so order counts and the directory must stay last. The
// retention time is passed twice, under -y and -w, while zvrl_time goes into the policy action.
TEST(IqLogBackup, TheSaveProgramsArguments)
{
    Options opt;
    opt.o.saveset_name = "IQ:/salesdb";
    opt.o.group = "G";
    opt.o.log_pool = "LogPool";
    opt.o.retention_time = 1800000000;
    opt.o.zvrl_time = 1900000000;
    EXPECT_EQ(iq_pitr_save_args(&opt.o, "/logs"),
              (std::vector<std::string>{
                  "save", "-c",          "cl",   "-s",
                  "srv",  "-q",          "-l",   "txnlog",
                  "-N",   "IQ:/salesdb", "-g",   "G",
                  "-b",   "LogPool",     "-a",   "*policy action ZV retention time=1900000000",
                  "-y",   "1800000000",  "-w",   "1800000000",
                  "-L",   "-W78",        "/logs"}));
    // With no group, pool or times set, their options disappear together with their values, so no
    // option is left to swallow the next argument.
    Options plain;
    EXPECT_EQ(iq_pitr_save_args(&plain.o, "/l"),
              (std::vector<std::string>{"save", "-c", "cl", "-s", "srv", "-q", "-l", "txnlog", "-N",
                                        "IQ:/salesdb", "-L", "-W78", "/l"}));
}

// The clock hook is a function without arguments, so the time it reports has to live outside the
// test that changes it.
time_t clock_value = 0;
time_t test_clock()
{
    return clock_value;
}

// The age counts from the file's change time, which a program cannot set to a chosen value. The
// test therefore moves the clock: with a limit of 7 days, 604800 seconds, it places now at 518400
// and then 691200 seconds after the change.
TEST(IqLogBackup, OldLogsAreRemovedByTheirAge)
{
    const std::string dir = testutil::make_temp_dir("iqret");
    std::ofstream(dir + "/a.log") << "a";
    struct stat st {};
    ASSERT_EQ(stat((dir + "/a.log").c_str(), &st), 0);
    testutil::set_clock(test_clock);
    // Six days on the file stays, eight days on it goes.
    clock_value = st.st_ctime + 6 * 86400;
    // The result means the directory was processed, not how many files went: it is 1 here with
    // nothing removed and 1 again below with one file gone. A missing directory gives 0.
    EXPECT_EQ(iq_remove_old_logs(dir.c_str(), 7, nullptr), 1);
    EXPECT_EQ(access((dir + "/a.log").c_str(), F_OK), 0);
    clock_value = st.st_ctime + 8 * 86400;
    EXPECT_EQ(iq_remove_old_logs(dir.c_str(), 7, nullptr), 1);
    EXPECT_EQ(access((dir + "/a.log").c_str(), F_OK), -1);
    testutil::set_clock(nullptr);
    EXPECT_EQ(iq_remove_old_logs((dir + "/missing").c_str(), 7, nullptr), 0);
    testutil::remove_tree(dir);
}

// Two files are older than the threshold and one is exactly as old. The equal one must stay, since
// the comparison is strict, and old2 must stay as well because its name is already taken in the
// target directory.
TEST(IqLogBackup, OnlyLogsOlderThanTheActiveOneMoveAndNoneIsOverwritten)
{
    const std::string dir = testutil::make_temp_dir("iqmove");
    mkdir((dir + "/logs").c_str(), 0755);
    mkdir((dir + "/kept").c_str(), 0755);
    std::ofstream(dir + "/logs/old1") << "1";
    std::ofstream(dir + "/logs/old2") << "2";
    std::ofstream(dir + "/logs/same") << "s";
    std::ofstream(dir + "/kept/old2") << "earlier copy";
    struct stat st {};
    ASSERT_EQ(stat((dir + "/logs/same").c_str(), &st), 0);
    const time_t threshold = st.st_mtime;
    for (const char *old : {"/logs/old1", "/logs/old2"}) {
        // The first entry is the access time and the second the modification time. Setting them
        // 100 seconds back avoids waiting for the file system's clock to advance.
        struct timespec times[2] = {{threshold - 100, 0}, {threshold - 100, 0}};
        utimensat(AT_FDCWD, (dir + old).c_str(), times, 0);
    }
    // A name already taken in the target does not make the move fail: the result is still 1, and
    // both copies of old2 keep their contents.
    EXPECT_EQ(iq_move_old_logs((dir + "/logs").c_str(), &threshold, (dir + "/kept").c_str(),
                               nullptr),
              1);
    EXPECT_EQ(testutil::read_file(dir + "/kept/old1"), "1");
    EXPECT_EQ(testutil::read_file(dir + "/kept/old2"), "earlier copy");
    EXPECT_EQ(testutil::read_file(dir + "/logs/old2"), "2");
    EXPECT_EQ(access((dir + "/logs/same").c_str(), F_OK), 0);
    // A target directory that does not exist is a failure, reported as 0. The logs directory still
    // holds old2 at this point, so there is something to move.
    EXPECT_EQ(iq_move_old_logs((dir + "/logs").c_str(), &threshold, (dir + "/nowhere").c_str(),
                               nullptr),
              0);
    testutil::remove_tree(dir);
}

// The runner passes on a program's own exit code, so 5 stays 5. A program that cannot be found
// gives 76, one ended by a signal gives -1, and an empty command counts as success without running
// anything.
TEST(IqCommands, ResultsOfTheCommandRunner)
{
    const std::string dir = testutil::make_temp_dir("iqcmd");
    const std::string script = dir + "/exit5";
    std::ofstream(script) << "#!/bin/sh\nexit 5\n";
    chmod(script.c_str(), 0755);
    const std::string killer = dir + "/killed";
    std::ofstream(killer) << "#!/bin/sh\nkill -9 $$\n";
    chmod(killer.c_str(), 0755);
    struct Row {
        std::string command;
        int want;
    } rows[] = {
        {"", 0}, {"/bin/true", 0}, {script, 5}, {dir + "/no-such-program", 76}, {killer, -1},
    };
    for (const Row &r : rows)
        EXPECT_EQ(iq_run_command(r.command.c_str(), 0), r.want) << r.command;
    testutil::remove_tree(dir);
}

class IqClient : public testing::Test {
protected:
    // The libraries and the fixture are this case's alone.
    testutil::ScopedEnv env_{"FAKEOCS_FIXTURE", "FAKEOCS_LOG", "OCS_LIBINTL", "OCS_LIBCOMN",
                             "OCS_LIBTCL",      "OCS_LIBCS",   "OCS_LIBCT"};

    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("iqclient");
        fixture_ = dir_ + "/fixture";
        log_ = dir_ + "/calls.log";
        setenv("FAKEOCS_FIXTURE", fixture_.c_str(), 1);
        setenv("FAKEOCS_LOG", log_.c_str(), 1);
        // A default answer for the version and database queries. A case that calls fixture()
        // replaces this text entirely and has to repeat whatever it still needs.
        fixture("version SAP IQ/16.0.102.4/20010/P\ndbname salesdb\n");
        const std::string lib = FAKEOCS_DIR;
        for (const char *name :
             {"OCS_LIBINTL", "OCS_LIBCOMN", "OCS_LIBTCL", "OCS_LIBCS", "OCS_LIBCT"})
            unsetenv(name);
        setenv("OCS_LIBCT", (lib + "/libsybct64.so").c_str(), 1);
        setenv("OCS_LIBCS", (lib + "/libsybcs64.so").c_str(), 1);
        setenv("OCS_LIBINTL", (lib + "/libsybintl64.so").c_str(), 1);
        setenv("OCS_LIBCOMN", (lib + "/libsybcomn64.so").c_str(), 1);
        setenv("OCS_LIBTCL", (lib + "/libsybtcl64.so").c_str(), 1);
        // The client functions take no function table as an argument, so the global one has to be
        // filled before a case makes its first call.
        errinfo *e = iq_load_ocs_api(nullptr, &iq_API, nullptr, nullptr);
        ASSERT_EQ(e, nullptr) << e->text;
    }
    void TearDown() override
    {
        // Logs out only when a handle is left. Cases with a failed login, or with their own
        // logout, can end with all three null.
        if (cmd_ || conn_ || ctx_)
            ic_logout(&ctx_, &conn_, &cmd_, CS_SUCCEED);
        testutil::remove_tree(dir_);
    }
    // Truncates the file on every call. It also works after the login: a query sent later is
    // answered from the new text.
    void fixture(const std::string &text) { std::ofstream(fixture_, std::ios::trunc) << text; }
    // Returns the logged calls that begin with the prefix, oldest first. The log covers the whole
    // case and is not cleared, so a test interested in one call compares the count before and
    // after it.
    std::vector<std::string> lines(const std::string &prefix) const
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(log_));
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    std::string dir_, fixture_, log_;
    CS_CONTEXT *ctx_ = nullptr;
    CS_CONNECTION *conn_ = nullptr;
    CS_COMMAND *cmd_ = nullptr;
};

// The user has 35 characters and the password 40, the last one a quote, so cutting or escaping
// either on the way to the library would show in the logged login.
TEST_F(IqClient, TheLoginCarriesTheWholeCredentials)
{
    const std::string user(35, 'u');
    const std::string password = std::string(39, 'p') + "'";
    ASSERT_EQ(ic_login(0, "salesdb", user.c_str(), password.c_str(), &ctx_, &conn_, &cmd_),
              CS_SUCCEED);
    const std::vector<std::string> logins = lines("login ");
    ASSERT_EQ(logins.size(), 1u);
    // Only the part before " key=" is compared.
    EXPECT_EQ(logins[0].substr(0, logins[0].find(" key=")),
              "login server=salesdb user=" + user + " password=" + password);
    char *version = nullptr;
    int supported = 0;
    // An empty minimum version leaves supported at 1. The version string belongs to the caller,
    // who releases it with free().
    ASSERT_EQ(iq_get_version(cmd_, "", &version, &supported, nullptr), nullptr);
    EXPECT_STREQ(version, "16.0.102.4");
    EXPECT_EQ(supported, 1);
    free(version);
    // The call is given no buffer size, so the caller has to provide enough room.
    char name[2000];
    ASSERT_EQ(iq_get_db_name(cmd_, name, nullptr), CS_SUCCEED);
    EXPECT_STREQ(name, "salesdb");
}

// The failure happens after the connection was allocated, so the login itself has to drop it,
// exactly once, and null all three handles. A handle left set would make TearDown log out a second
// time.
TEST_F(IqClient, AFailedLoginReleasesEverything)
{
    fixture("loginfail 1\n");
    EXPECT_NE(ic_login(0, "salesdb", "dba", "wrong", &ctx_, &conn_, &cmd_), CS_SUCCEED);
    EXPECT_EQ(ctx_, nullptr);
    EXPECT_EQ(conn_, nullptr);
    EXPECT_EQ(cmd_, nullptr);
    EXPECT_EQ(lines("con_drop").size(), 1u);
    EXPECT_EQ(ic_get_last_msgno(), 4002);
}

// Covers three failures on one connection: a command the server rejects, a version text without
// the two slashes, reported as 170522, and a version query that ends in failure, reported as
// 170521.
TEST_F(IqClient, ACommandFailureFailsTheLoopAndTheVersionNeedsTwoSlashes)
{
    fixture("version no-slashes\ncmdfail BACKUP\n");
    ASSERT_EQ(ic_login(0, "salesdb", "dba", "pw", &ctx_, &conn_, &cmd_), CS_SUCCEED);
    EXPECT_EQ(iq_send_command_with_no_results(nullptr, cmd_, "BACKUP DATABASE to 'x' "), CS_FAIL);
    char *version = nullptr;
    int supported = 0;
    EXPECT_EQ(number_of(iq_get_version(cmd_, "16.0", &version, &supported, nullptr)), 170522);
    EXPECT_EQ(version, nullptr);
    // A version query whose results end failing is cancelled.
    fixture("endfail select @@version\n");
    EXPECT_EQ(number_of(iq_get_version(cmd_, "16.0", &version, &supported, nullptr)), 170521);
    // The log is counted from the start of the case, so a total of one also shows that the two
    // earlier failures cancelled nothing.
    EXPECT_EQ(lines("cancel ").size(), 1u);
}

// A server's informational message is shown to a verbose run only.
TEST_F(IqClient, NotesReachOnlyAVerboseRun)
{
    fixture("rows 1 select a\nnote 5701 10 select a\n");
    for (int verbose : {1, 0}) {
        // Verbosity is an argument of the login, so each turn of the loop needs a connection of
        // its own.
        ASSERT_EQ(ic_login(verbose, "salesdb", "dba", "pw", &ctx_, &conn_, &cmd_), CS_SUCCEED);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int32_t counted = 0;
        EXPECT_EQ(ic_send_sql_count_rows(nullptr, cmd_, "select a from t", &counted), CS_SUCCEED);
        // Both streams are joined, so the test does not depend on which of them carries the
        // message.
        const std::string out = testing::internal::GetCapturedStdout() +
                                testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.find("fake server message 5701") != std::string::npos, verbose == 1)
            << verbose << ": " << out;
        // The next login stores into the same three handles, so the current ones have to be
        // released first.
        ic_logout(&ctx_, &conn_, &cmd_, CS_SUCCEED);
    }
}

// The names come back as flat arrays with 129 bytes for each row, so row i starts at i * 129: f2
// at 129 and ds2 at 258. The closing check makes sure the cursor was closed exactly once.
TEST_F(IqClient, TheHistoryRowsComeThroughTheCursor)
{
    fixture("history ds1 F f1 F\nhistory ds1 F f2 F\nhistory ds2 F f3 F\n");
    ASSERT_EQ(ic_login(0, "salesdb", "dba", "pw", &ctx_, &conn_, &cmd_), CS_SUCCEED);
    iq_history_rows rows;
    ASSERT_EQ(iq_query_backup_history(cmd_, &rows, "SYSIQBACKUPHISTORY h WHERE 1=1", nullptr),
              CS_SUCCEED);
    // An ASSERT, because the reads below index into the arrays and would run past their end if
    // fewer rows had arrived.
    ASSERT_EQ(rows.count, 3);
    EXPECT_STREQ(rows.dbspace_names, "ds1");
    EXPECT_STREQ(rows.dbfile_names + 129, "f2");
    EXPECT_STREQ(rows.dbspace_names + 2 * 129, "ds2");
    iq_free_history_rows(&rows);
    EXPECT_EQ(lines("cursor_close cursor1").size(), 1u);
}

// The fixture matches statements by how they begin: "rows 3 select a" answers "select a from t".
// The update matches no line and still succeeds, with zero rows.
TEST_F(IqClient, RowsAreCountedOverResultsAndStatusRowsAreNot)
{
    fixture("rows 3 select a\nrows 0 select none\ncmdfail select broken\n");
    ASSERT_EQ(ic_login(0, "salesdb", "dba", "pw", &ctx_, &conn_, &cmd_), CS_SUCCEED);
    struct Row {
        const char *sql;
        CS_RETCODE rc;
        int32_t rows;
    } rows[] = {
        {"select a from t", CS_SUCCEED, 3},
        {"select none from t", CS_SUCCEED, 0},
        // A statement answered with no rows at all: only CS_CMD_DONE.
        {"update t set a = 1", CS_SUCCEED, 0},
        {"select broken from t", CS_FAIL, 0},
    };
    for (const Row &r : rows) {
        int32_t counted = 0;
        EXPECT_EQ(ic_send_sql_count_rows(nullptr, cmd_, r.sql, &counted), r.rc) << r.sql;
        EXPECT_EQ(counted, r.rows) << r.sql;
    }
    // The count adds to what the caller had.
    int32_t counted = 10;
    ASSERT_EQ(ic_send_sql_count_rows(nullptr, cmd_, "select a from t", &counted), CS_SUCCEED);
    EXPECT_EQ(counted, 13);
}

// The inline call reports the first server message through msgno instead of leaving it to the
// handler, and 0 means no message came. A message does not imply failure: 5701 arrives with a
// successful result, 2706 with a failed one.
TEST_F(IqClient, TheFirstServerMessageIsReadInlineAndTheHandlersComeBack)
{
    fixture("rows 2 select a\nnote 5701 10 select a\nfail 2706 16 select missing\n");
    ASSERT_EQ(ic_login(0, "salesdb", "dba", "pw", &ctx_, &conn_, &cmd_), CS_SUCCEED);
    struct Row {
        const char *sql;
        CS_RETCODE rc;
        int32_t rows, msgno;
    } rows[] = {
        {"select a from t", CS_SUCCEED, 2, 5701},
        {"select missing from t", CS_FAIL, 0, 2706},
        {"select b from t", CS_SUCCEED, 0, 0},
    };
    for (const Row &r : rows) {
        // The last number survives between statements. Without this reset the third row, which
        // expects 0, would still see 2706.
        ic_set_last_msgno(0);
        // Starting at -1 shows that this call assigns the count. Adding to it, as
        // ic_send_sql_count_rows does, would give 1 for the first row instead of 2.
        int32_t counted = -1, msgno = -1;
        EXPECT_EQ(ic_send_sql_get_msgno(nullptr, conn_, ctx_, cmd_, 1, r.sql, &counted, &msgno),
                  r.rc)
            << r.sql;
        EXPECT_EQ(counted, r.rows) << r.sql;
        EXPECT_EQ(msgno, r.msgno) << r.sql;
        EXPECT_EQ(ic_get_last_msgno(), r.msgno) << r.sql;
    }
    // Outside the inline call the message reaches the installed handler again.
    ic_set_last_msgno(0);
    int32_t counted = 0;
    // Captured and dropped, to keep the handler's output for the expected failure out of the
    // test's own.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ic_send_sql_count_rows(nullptr, cmd_, "select missing from t", &counted), CS_FAIL);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ic_get_last_msgno(), 2706);
}

// The file name goes into the query as a literal with its quotes doubled, so o'brien is sent as
// o''brien and is still found. The failure message has to appear for the failing rows and for no
// other.
TEST_F(IqClient, TheDbspaceOfADbfileIsAskedWithTheNameAsALiteral)
{
    fixture("dbfile /iq/main.iq IQ_SYSTEM_MAIN\ndbfile /iq/o'brien.iq USER_DATA\n");
    ASSERT_EQ(ic_login(0, "salesdb", "dba", "pw", &ctx_, &conn_, &cmd_), CS_SUCCEED);
    struct Row {
        const char *dbfile;
        CS_RETCODE rc;
        const char *dbspace;
    } rows[] = {
        {"/iq/main.iq", CS_SUCCEED, "IQ_SYSTEM_MAIN"},
        {"/iq/o'brien.iq", CS_SUCCEED, "USER_DATA"},
        // A quote that closed the literal early would make this match the first file.
        {"/iq/main.iq' or '1'='1", CS_FAIL, ""},
        {"/iq/unknown.iq", CS_FAIL, ""},
    };
    for (const Row &r : rows) {
        // Filled beforehand so that a failed lookup has to empty the buffer; otherwise a caller
        // could take the old text for a dbspace name.
        char buffer[2000] = "stale";
        testing::internal::CaptureStdout();
        EXPECT_EQ(iq_get_dbspace_for_dbfile(nullptr, cmd_, buffer, r.dbfile), r.rc) << r.dbfile;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_STREQ(buffer, r.dbspace) << r.dbfile;
        const std::string failure =
            std::string("Unable to retrieve the dbspace name for dbfile '") + r.dbfile + "'.";
        EXPECT_EQ(out.find(failure) != std::string::npos, r.rc != CS_SUCCEED) << out;
    }
    const std::vector<std::string> sent = lines("sql select");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1],
              "sql select s.dbspace_name from SYSDBSPACE s, SYSDBFILE f where s.dbspace_id = "
              "f.dbspace_id and f.dbfile_name = '/iq/o''brien.iq'");
    char buffer[2000] = "stale";
    const size_t before = lines("sql ").size();
    // An empty file name fails before anything is sent, which the unchanged number of logged
    // statements shows, and it empties the buffer as well.
    EXPECT_EQ(iq_get_dbspace_for_dbfile(nullptr, cmd_, buffer, ""), CS_FAIL);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(lines("sql ").size(), before);
}

// A dbspace name is put into the statement as an identifier and must pass the plain-name check
// first. A refused name is reported like a server failure, but nothing is sent. The empty name is
// special: taking it offline succeeds silently, while bringing it online fails silently.
TEST_F(IqClient, DbspacesGoOfflineAndOnlineOnlyByAPlainName)
{
    fixture("cmdfail \"BROKEN\"\n");
    ASSERT_EQ(ic_login(0, "salesdb", "dba", "pw", &ctx_, &conn_, &cmd_), CS_SUCCEED);
    struct Row {
        const char *dbspace;
        bool offline;
        CS_RETCODE rc;
        const char *statement;  // none: nothing sent
        const char *printed;
    } rows[] = {
        {"USER_DATA", true, CS_SUCCEED, "sql ALTER DBSPACE \"USER_DATA\" OFFLINE",
         "The dbspace 'USER_DATA' has been changed to the offline state."},
        {"USER_DATA", false, CS_SUCCEED, "sql ALTER DBSPACE \"USER_DATA\" ONLINE",
         "The dbspace 'USER_DATA' has been changed to the online state."},
        {"BROKEN", true, CS_FAIL, "sql ALTER DBSPACE \"BROKEN\" OFFLINE",
         "Unable to alter dbspace 'BROKEN' to the offline state. Ensure that the dbspace is "
         "offline before the restore."},
        {"BROKEN", false, CS_FAIL, "sql ALTER DBSPACE \"BROKEN\" ONLINE",
         "Unable to change the dbspace 'BROKEN' to the online state."},
        {"", true, CS_SUCCEED, nullptr, ""},
        {"", false, CS_FAIL, nullptr, ""},
        {"x\" OFFLINE; DROP DATABASE", true, CS_FAIL, nullptr,
         "Unable to alter dbspace 'x\" OFFLINE; DROP DATABASE' to the offline state."},
        {"user data", false, CS_FAIL, nullptr,
         "Unable to change the dbspace 'user data' to the online state."},
        {"a'b", false, CS_FAIL, nullptr, "Unable to change the dbspace 'a'b' to the online state."},
        {"[ds]", true, CS_FAIL, nullptr, "Unable to alter dbspace '[ds]'"},
        {"ds\n", true, CS_FAIL, nullptr, "Unable to alter dbspace 'ds"},
    };
    const std::string long_name(129, 'd');
    for (const Row &r : rows) {
        // The log grows over all rows, so each row is judged by whether exactly one statement, or
        // none, was added.
        const size_t before = lines("sql ").size();
        testing::internal::CaptureStdout();
        CS_RETCODE rc = r.offline ? alter_dbspace_offline(nullptr, cmd_, r.dbspace)
                                  : alter_dbspace_online(nullptr, cmd_, r.dbspace);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, r.rc) << r.dbspace;
        const std::vector<std::string> sent = lines("sql ");
        if (r.statement) {
            ASSERT_EQ(sent.size(), before + 1) << r.dbspace;
            EXPECT_EQ(sent.back(), r.statement);
        } else {
            EXPECT_EQ(sent.size(), before) << r.dbspace;
        }
        EXPECT_NE(out.find(r.printed), std::string::npos) << out;
        // Searching for an empty string succeeds in any output, so the silent rows need this exact
        // comparison.
        if (!*r.dbspace) {
            EXPECT_EQ(out, "");
        }
    }
    // The limit is 128 characters: 129 are refused, and the same name one shorter is accepted.
    EXPECT_FALSE(iq_plain_sql_name(long_name.c_str()));
    EXPECT_TRUE(iq_plain_sql_name(long_name.substr(1).c_str()));
}

// Encodes a list of two names, decodes it again and checks that the order is kept. Damaged input
// must give -1, a null list and a reason, never a partial list.
TEST(IqDirEntries, DecodedWholeOrRefusedWithTheReason)
{
    // The nodes are on the stack and their names are string literals, so this list is only encoded
    // and must not go to a free function.
    dosdirentry second{const_cast<char *>("f1"), nullptr};
    dosdirentry first{const_cast<char *>("f2"), &second};
    std::vector<char> buffer(256);
    XDR x;
    __qjmo_xdrmem_create(&x, buffer.data(), static_cast<int>(buffer.size()), XDR_ENCODE);
    dosdirentry *walk = &first;
    ASSERT_TRUE(xdr_dosdirentry(&x, &walk));
    // The encoded length has to be read before the stream is destroyed. The buffer is larger, and
    // its unused tail must not be passed to the decoder as data.
    const int used = static_cast<int>(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    dosdirentry *list = nullptr;
    char err[128] = "";
    ASSERT_EQ(iq_decode_dir_entries(buffer.data(), used, &list, err, sizeof err), 0) << err;
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->name, "f2");
    ASSERT_NE(list->next, nullptr);
    EXPECT_STREQ(list->next->name, "f1");
    iq_free_dir_entries(&list);
    EXPECT_EQ(list, nullptr);
    // Cut short, a length claiming more than is there, a negative length or
    // no buffer: no list, a reason.
    const struct {
        // XDR writes in units of four bytes, so dropping 3 bytes leaves the last unit incomplete,
        // and a length of 7 ends inside the second. A null buffer is refused here because its
        // length says there is data.
        const char *data;
        int length;
    } refused[] = {{buffer.data(), used - 3},
                   {buffer.data(), 7},
                   {buffer.data(), -1},
                   {nullptr, used}};
    for (const auto &r : refused) {
        EXPECT_EQ(iq_decode_dir_entries(r.data, r.length, &list, err, sizeof err), -1);
        EXPECT_EQ(list, nullptr);
        EXPECT_NE(std::string(err).find("Unable to decode directory entries."), std::string::npos)
            << err;
    }
    // Null with length 0 is no error but an empty list.
    EXPECT_EQ(iq_decode_dir_entries(nullptr, 0, &list, err, sizeof err), 0);
    EXPECT_EQ(list, nullptr);
    // A built name list is given back whole (ASan sees any node left) and its slot emptied.
    ASSERT_EQ(iq_decode_dir_entries(buffer.data(), used, &list, err, sizeof err), 0) << err;
    iq_free_name_list(&list);
    EXPECT_EQ(list, nullptr);
    // The slot is already null, and the next call passes no slot at all; both have to do nothing.
    iq_free_name_list(&list);
    iq_free_name_list(nullptr);
}

// An earlier case's libraries would answer the name of the missing one.
TEST(IqOcsBinding, AMissingLibraryIsNamed)
{
    // The check runs in a process of its own, because libraries loaded by earlier cases cannot be
    // counted on to leave it. The other process returns here.
    if (!testutil::in_fresh_process())
        return;
    for (const char *name : {"OCS_LIBINTL", "OCS_LIBCOMN", "OCS_LIBTCL", "OCS_LIBCS", "OCS_LIBCT"})
        unsetenv(name);
    // Only this library is provided, so loading gets past it and stops at the next one, whose file
    // name the message must contain.
    setenv("OCS_LIBINTL", (std::string(FAKEOCS_DIR) + "/libsybintl64.so").c_str(), 1);
    iq_api_table table;
    errinfo *e = iq_load_ocs_api(nullptr, &table, nullptr, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(number_of(e), 170537);
    EXPECT_NE(std::string(e->text).find("libsybcomn64.so"), std::string::npos) << e->text;
    // A null table is refused under its own number, 170536, distinct from the one for a missing
    // library.
    EXPECT_EQ(number_of(iq_load_ocs_api(nullptr, nullptr, nullptr, nullptr)), 170536);
    unsetenv("OCS_LIBINTL");
}

}  // namespace

namespace {

// The dry run's option dump lies in the logs directory every user may
// write: a planted name gets nothing; the dump itself holds no secret in
// clear and no line a value made.
class IqOptionsDump : public testing::Test {
protected:
    // The program's shared root (KRIX_SYSROOT) is back for the next case.
    testutil::ScopedSysroot sysroot_;
    // Points the program at a temporary root, creates the logs directory below it, and fills a
    // parameter list with four secrets and a save-set name containing a line break.
    void SetUp() override
    {
        root_ = testutil::make_temp_dir("iqdump");
        qj_set_sysroot(root_);
        logs_ = find_qvrapps_logsdir().shown();
        // The tests delete this directory with rm -rf, so the case stops here unless the path
        // really lies below the temporary root.
        ASSERT_EQ(logs_.rfind(root_, 0), 0u) << logs_;
        ASSERT_EQ(system(("mkdir -p '" + logs_ + "'").c_str()), 0);
        // The appliance's password reaches the list as the configuration gives it.
        static const tqv_parm_def_t zv = {"QVR_DFA_SI_ZV_PASSWORD", TQV_PARM_STRING, nullptr,
                                          TQV_PARM_SUPPORTED};
        static const tqv_parm_def_t env = {"QVR_ENV", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED};
        // Sorts first in the dump.
        static const tqv_parm_def_t first = {"AAA_PASSWORD", TQV_PARM_STRING, nullptr,
                                             TQV_PARM_SUPPORTED};
        static const tqv_parm_def_t *const extra[] = {&zv, &env, &first, nullptr};
        list_ = tqv_parms_list_create(nullptr, 0);
        ASSERT_EQ(tqv_parms_list_init(list_, QXDA_Common_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_add(list_, extra), nullptr);
        // Each attribute is a name followed by its values and a null, and one more null ends the
        // list. The QVR_ENV value hides a password inside a comma-separated setting, and the
        // save-set name continues on a second line that looks like another parameter.
        attr *values = attrlist_build("QVR_SAVESET_NAME", "IQ:/salesdb\nQVR_GROUP=forged", nullptr,
                                      "USER_PSWD", "iq-secret-1", nullptr, "QVR_DFA_SI_ZV_PASSWORD",
                                      "zv-secret-2", nullptr, "QVR_ENV",
                                      "A=1,QVR_DFA_SI_ZV_PASSWORD=zv-secret-3", nullptr,
                                      "AAA_PASSWORD", "first-secret-4", nullptr, nullptr);
        ASSERT_EQ(tqv_parms_list_set_from_attrlist(list_, values), nullptr);
        // Freed before any dump is written, so the parameter list has to keep its own copies of
        // the values.
        attrlist_free(values);
    }
    void TearDown() override
    {
        tqv_parms_list_destroy(list_);
        testutil::remove_tree(root_);
    }
    // Both kinds of dump, the parent's with flag 0 and the child's with flag 1, go to this one
    // file name.
    std::string dump() const { return logs_ + "/krix_options_backup.log"; }
    std::string root_, logs_;
    tqv_parms_list_t *list_ = nullptr;
};

TEST_F(IqOptionsDump, SecretsAreMaskedLineBreaksEscapedAndTheModeIsItsOwn)
{
    // With no mask, a file created with wide permissions would keep them, so finding exactly 0644
    // shows that the dump chooses its own mode.
    const mode_t old = umask(0);
    iq_dump_options_log(list_, 0);
    umask(old);
    const std::string text = testutil::read_file(dump());
    EXPECT_NE(text.find("*********** IQ Parameters (Start) ******************\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("iq-secret-1"), std::string::npos) << text;
    EXPECT_EQ(text.find("zv-secret-2"), std::string::npos) << text;
    EXPECT_EQ(text.find("zv-secret-3"), std::string::npos) << text;
    EXPECT_EQ(text.find("first-secret-4"), std::string::npos) << text;
    EXPECT_NE(text.find("PROCESS ID: " + std::to_string(getpid()) + ";"), std::string::npos)
        << text;
    // Only the password inside QVR_ENV is masked; the harmless setting next to it stays readable.
    EXPECT_NE(text.find("A=1"), std::string::npos) << text;
    // The name stays on its own line: no line of the dump is one the value made.
    const size_t name = text.find("QVR_SAVESET_NAME: ");
    ASSERT_NE(name, std::string::npos) << text;
    // Takes the text up to the next real line break. If the break in the value were written as it
    // is, the line would end after IQ:/salesdb and the QVR_GROUP check below would fail.
    const std::string line = text.substr(name, text.find('\n', name) - name);
    EXPECT_NE(line.find("IQ:/salesdb"), std::string::npos) << line;
    EXPECT_NE(line.find("QVR_GROUP=forged"), std::string::npos) << line;
    struct stat st {};
    ASSERT_EQ(stat(dump().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Removes the directory SetUp made, so the dump has to create it before opening the file. The flag
// 1 selects the child process heading.
TEST_F(IqOptionsDump, AMissingLogsDirectoryIsMadeFirst)
{
    ASSERT_EQ(system(("rm -rf '" + logs_ + "'").c_str()), 0);
    iq_dump_options_log(list_, 1);
    EXPECT_NE(testutil::read_file(dump()).find(
                  "*********** IQ Child Process Parameters (Start) ******************\n"),
              std::string::npos);
}

// Goes through each kind of planted file at the dump's name and checks that writing the dump
// leaves the plant unchanged. Giving files to another user needs root, so other users skip the
// case.
TEST_F(IqOptionsDump, APlantedDumpGetsNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        // Each kind gets an empty directory of its own, so leftovers of one plant cannot affect
        // the next.
        const std::string room = root_ + "/room" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        testutil::planted plant(row.kind, dump(), room);
        ASSERT_TRUE(plant.ok()) << row.name;
        iq_dump_options_log(list_, 1);
        EXPECT_EQ(plant.changed(), "") << row.name;
        // Clears the dump's name for the next plant.
        ASSERT_EQ(system(("rm -rf '" + dump() + "'").c_str()), 0);
    }
}

}  // namespace
