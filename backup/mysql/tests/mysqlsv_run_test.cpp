// Running mysqlbackup: the command line by level and options, the stand-in
// program's view of what it was given (argv, environment, a private
// defaults file), the staged copy of the data directory, the kept output
// lines, a failing program and the abort that ends the program's whole
// process group.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/mysql/mysqlsv_chain.h"
#include "backup/mysql/mysqlsv_run.h"
#include "backup/mysql/tests/mysql_said.h"
#include "liblocal/fs/qjdirtree.h"
#include "oracle/qxora_mysql.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/in_child.h"
#include "testutil/plants.h"
#include "testutil/scoped_env.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

using mysqltest::said;
using mysqltest::said_number;

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the mode changes. The explicit chmod gives the exact mode whatever the umask,
// which the 0600 defaults file and the 0755 scripts depend on.
void put_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

// Gives each test its own directory tree and a filled option set pointing into it. The option
// strings are heap copies because mysql_options_free_fields releases them in TearDown, so a test
// that replaces a set field frees the old string first and stores either a new strdup or null.
class MysqlRun : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("mysqlrun");
        qj_mkdirpath(find_qvrapps_tmpdir().shown(), 0755);
        // Parents come before children in this list, since mkdir creates a single level: "/data"
        // has to exist before "/data/db1".
        for (const std::string d : {"/meb", "/data", "/data/db1", "/work"})
            mkdir((dir_ + d).c_str(), 0755);
        ASSERT_EQ(symlink(FAKEMEB, (dir_ + "/meb/mysqlbackup").c_str()), 0);
        // 70000 bytes is more than 64 KiB (65536), so a copy through a buffer of that size or less
        // needs more than one round.
        put_file(dir_ + "/data/ibdata1", std::string(70000, 'i'));
        put_file(dir_ + "/data/db1/t1.ibd", "table one");
        // The quotes matter: in an option file an unquoted # in mid-line would start a comment and
        // cut the password to "s".
        put_file(dir_ + "/KRIX.cnf",
                 "[client]\nuser = backup\npassword = \"s#cret\"\n[mysqld]\ndatadir = " + dir_ +
                     "/data\n",
                 0600);
        o_.logger = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        o_.mysqlbackup_cmd = strdup((dir_ + "/meb/mysqlbackup").c_str());
        o_.defaults_file = strdup((dir_ + "/KRIX.cnf").c_str());
        o_.saveset_name = strdup("MYSQL:/inst1");
        o_.sbt_lib_path = strdup("/usr/lib/libkrixmeb.so");
        o_.backup_dir = strdup((dir_ + "/work").c_str());
        o_.config_file = strdup((dir_ + "/mysql.cfg").c_str());
        // The flag is global to the process. It is cleared here and again in TearDown, because a
        // test that leaves it at 1 would make the next test's commands end as aborted.
        mysql_abort_flag = 0;
    }
    void TearDown() override
    {
        tqv_logger_destroy(o_.logger);
        mysql_options_free_fields(&o_);
        mysql_abort_flag = 0;
        testutil::remove_tree(dir_);
    }
    std::vector<std::string> logged(const char *prefix)
    {
        std::vector<std::string> out;
        std::ifstream in(dir_ + "/meb/mysqlbackup.log");
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line.substr(strlen(prefix)));
        return out;
    }

    std::string dir_;
    mysql_options_t o_{};
};

TEST_F(MysqlRun, CommandLineByLevelAndOptions)
{
    const std::string head = o_.mysqlbackup_cmd;
    const std::string fixed[] = {"--defaults-file=" + dir_ + "/KRIX.cnf",
                                 "--backup-image=sbt:MYSQL:/inst1",
                                 "--sbt-lib-path=/usr/lib/libkrixmeb.so",
                                 "--backup-dir=" + dir_ + "/work"};
    // One combination of options, with the arguments it adds in `extra`. These are expected after
    // the four fixed ones and before the closing "backup-to-image".
    struct Row {
        int level;
        const char *incr_options, *only_innodb_options;
        bool only_innodb;
        std::vector<std::string> extra;
    } rows[] = {
        {0, nullptr, nullptr, false, {}},
        {1, nullptr, nullptr, false, {"--incremental", "--start-lsn=18446744073709551615"}},
        {10,
         "Redo-Log-Only",
         nullptr,
         false,
         {"--incremental-with-redo-log-only", "--start-lsn=18446744073709551615"}},
        {0, nullptr, "no_frm", true, {"--only-innodb"}},
        {0, nullptr, "WITH_FRM_RELATED", true, {"--only-innodb-with_frm=related"}},
        {0, nullptr, "with_frm_all", true, {"--only-innodb-with_frm=all"}},
        {0, nullptr, nullptr, true, {"--only-innodb"}},
    };
    // The rows share one option set, so each turn overwrites what the previous one left. start_lsn
    // is set on level 0 too, where no --start-lsn may appear. UINT64_MAX must print as
    // 18446744073709551615; a signed conversion would show -1. The mixed spellings show that case,
    // and a dash in place of an underscore, make no difference to the option words.
    for (const Row &r : rows) {
        o_.level = r.level;
        o_.start_lsn = UINT64_MAX;
        // On the first turn this is null, which free accepts.
        free(o_.incr_options);
        o_.incr_options = r.incr_options ? strdup(r.incr_options) : nullptr;
        free(o_.only_innodb_options);
        o_.only_innodb_options = r.only_innodb_options ? strdup(r.only_innodb_options) : nullptr;
        o_.only_innodb = r.only_innodb;
        std::vector<std::string> argv, envp;
        create_meb_cmd_line(&o_, &argv, &envp);
        std::vector<std::string> want = {head};
        want.insert(want.end(), std::begin(fixed), std::end(fixed));
        want.insert(want.end(), r.extra.begin(), r.extra.end());
        want.push_back("backup-to-image");
        EXPECT_EQ(argv, want) << r.level;
        EXPECT_EQ(envp, std::vector<std::string>{"QVR_CONFIG_FILE=" + dir_ + "/mysql.cfg"});
    }
    // The optional arguments go in after --defaults-file, which MySQL programs accept only as
    // their first option, so they start at index 2. The two database names stay a single argument,
    // blank included.
    o_.debug_level = 9;
    o_.level = 0;
    o_.databases = strdup("db1 db2");
    o_.only_innodb = false;
    free(o_.only_innodb_options);
    o_.only_innodb_options = nullptr;
    std::vector<std::string> argv, envp;
    create_meb_cmd_line(&o_, &argv, &envp);
    EXPECT_EQ(argv[2], "--verbose");
    EXPECT_EQ(argv[3], "--debug=9");
    EXPECT_EQ(argv[4], "--databases=db1 db2");
}

TEST_F(MysqlRun, MysqlbackupGetsNoPasswordAndStagesTheDataDirectory)
{
    // Without an SBT library the stand-in only stages; the image's way to
    // the server is the krixsave road tests'.
    free(o_.sbt_lib_path);
    // Cleared after the free, or TearDown would release the same string again.
    o_.sbt_lib_path = nullptr;
    o_.include_logs = true;
    // A value the environment already holds gives way to the run's own.
    const testutil::ScopedEnv keep({"QVR_CONFIG_FILE"});
    setenv("QVR_CONFIG_FILE", "/stale/mysql.cfg", 1);
    // What the run inherits passes on, its environment's first entry too.
    std::string mark = "FAKEMEB_MARK=first";
    // The entries point into `mark` and the current environment, so both must outlive the run. The
    // stale QVR_CONFIG_FILE was set beforehand and is therefore part of this list. The closing
    // null is added before data() is taken, as a later push_back could move the array.
    std::vector<char *> inherited{mark.data()};
    for (char **e = environ; *e; ++e)
        inherited.push_back(*e);
    inherited.push_back(nullptr);
    char **was = environ;
    environ = inherited.data();
    errinfo *run = backup_instance(&o_);
    // Put back before the first assertion: a failing ASSERT returns from the test, and environ
    // would then point into a destroyed vector.
    environ = was;
    ASSERT_EQ(said(run), "");
    std::vector<std::string> args = logged("arg ");
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args.back(), "backup-to-image");
    // Arguments can be seen by other users in a process listing, so the password may not appear in
    // one of them. The checks below show it arriving through the defaults file instead, with mode
    // 600.
    for (const std::string &a : args)
        EXPECT_EQ(a.find("s#cret"), std::string::npos) << a;
    // The whole list is compared, so a second QVR_CONFIG_FILE entry carrying the stale path would
    // fail here. The run's own value comes ahead of the inherited ones.
    EXPECT_EQ(logged("env "), (std::vector<std::string>{"QVR_CONFIG_FILE=" + dir_ + "/mysql.cfg",
                                                        "FAKEMEB_MARK=first"}));
    EXPECT_EQ(logged("defaults mode "), std::vector<std::string>{"600"});
    EXPECT_EQ(logged("password "), std::vector<std::string>{"present"});
    int status = -1;
    // diff exits with 0 only when both trees have the same files and contents; the initial -1
    // fails the check if no status is delivered.
    std::string diff = testutil::run_output("diff -r '" + dir_ + "/data' '" + dir_ +
                                                "/work/datadir' 2>&1",
                                            &status);
    EXPECT_EQ(status, 0) << diff;
    // The lines the binary-log backup reads, in output order.
    std::vector<std::string> kept;
    for (const val *v = o_.meb_output; v; v = v->next)
        kept.push_back(v->text);
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[1], "INFO: MySQL binlog position: filename mysql-bin.000001, position 154");
    EXPECT_NE(kept[2].find("Start LSN"), std::string::npos);
    EXPECT_NE(kept[3].find("End LSN"), std::string::npos);
    EXPECT_EQ(kept[4], "mysqlbackup completed OK!");
    std::string log = testutil::read_file(dir_ + "/log");
    EXPECT_NE(log.find("********** Start of mysqlbackup output **********"), std::string::npos);
    EXPECT_NE(log.find("mysqlbackup completed OK!"), std::string::npos);
    EXPECT_EQ(log.find("password line"), std::string::npos);
    // The capture files are gone.
    std::string tmp = testutil::run_output(std::string("ls '") + find_qvrapps_tmpdir().shown() +
                                           "'");
    EXPECT_EQ(tmp.find("mysqlbackup_std"), std::string::npos) << tmp;
}

// The capture files' names are the second and the process id: whatever
// another user planted there first (a link to a file of root's, a FIFO, a
// file or directory of theirs) stays as it was, and the program's output
// still reaches the debug log through files of the run's own, removed after.
TEST_F(MysqlRun, APlantAtACaptureNameCostsTheRunNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    // With the clock held still, the capture names can be worked out in advance: for process 42
    // the output file would be PRECMD_stdout_1700000000_42.log.
    testutil::set_clock([] { return static_cast<time_t>(1700000000); });
    const std::string tmp = find_qvrapps_tmpdir().shown();
    const std::string script = dir_ + "/child.sh";
    put_file(script, "#!/bin/sh\necho CHILD-OUTPUT-LINE\necho CHILD-ERROR-LINE >&2\n", 0755);
    int n = 0;
    for (const auto &row : testutil::kPlantRows) {
        const std::string room = dir_ + "/room" + std::to_string(n++);
        ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
        const std::string stem = tmp + "/PRECMD_std";
        const std::string tail = "_1700000000_" + std::to_string(getpid()) + ".log";
        // The second plant gets a room of its own, so the files the two plants keep there cannot
        // collide.
        ASSERT_EQ(mkdir((room + "/err").c_str(), 0755), 0);
        testutil::planted out(row.kind, stem + "out" + tail, room);
        testutil::planted err(row.kind, stem + "err" + tail, room + "/err");
        ASSERT_TRUE(out.ok() && err.ok()) << row.name;
        EXPECT_EQ(said(mysql_run_program(&o_, {script}, {}, "PRECMD")), "") << row.name;
        EXPECT_EQ(out.changed(), "") << row.name;
        EXPECT_EQ(err.changed(), "") << row.name;
        const std::string log = testutil::read_file(dir_ + "/log");
        EXPECT_NE(log.find("CHILD-OUTPUT-LINE"), std::string::npos) << row.name;
        EXPECT_NE(log.find("CHILD-ERROR-LINE"), std::string::npos) << row.name;
        // The final dot in the pattern demands a character after "log". The plants, whose names
        // end in ".log", are thus not counted, while a capture name with something added after
        // that ending is.
        const std::string left = testutil::run_output("ls -A '" + tmp +
                                                      "' | grep -c '^PRECMD_std.*log.'");
        EXPECT_EQ(left, "0\n") << "the run's own captures are removed";
        // Clock and process id do not change between rows, so the next row plants at these same
        // two paths and needs them free.
        testutil::remove_tree(stem + "out" + tail);
        testutil::remove_tree(stem + "err" + tail);
    }
    testutil::set_clock(nullptr);
}

// The number reported is the status as wait delivers it, with the exit code in the high byte: exit
// 1 becomes 1 * 256 = 256.
TEST_F(MysqlRun, FailingProgramGivesItsRawWaitStatus)
{
    free(o_.sbt_lib_path);
    o_.sbt_lib_path = nullptr;
    put_file(dir_ + "/meb/mysqlbackup.rules", "exit 1\n");
    EXPECT_EQ(said(backup_instance(&o_)),
              "The program 'mysqlbackup' terminated with the error code 256.\n");
    // The rules file still says "exit 1", so an empty error shows that the failing program has no
    // part in a logs-only run.
    o_.logs_only = true;
    EXPECT_EQ(said(backup_instance(&o_)), "");
}

TEST_F(MysqlRun, AbortEndsTheProgramsWholeGroup)
{
    put_file(dir_ + "/meb/mysqlbackup.rules", "sleep\nkill-parent\n");
    // Runs in a child process because the alarm, the subreaper setting and the signal handler act
    // on the whole process and would otherwise stay with the later tests.
    std::string report = in_child([&] {
        alarm(120);  // hang guard only
        // Makes an orphaned grandchild pass to this process instead of init; without it the
        // waitpid loop below could not see how the sleeper died.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        mysql_register_signal_handler();
        std::string out = said(backup_instance(&o_));
        // The sleeping grandchild came back to us: it must have died of the
        // group's SIGTERM, not been left running.
        int status = 0;
        pid_t pid;
        // Blocks until no children remain, when waitpid returns -1. A sleeper the abort had missed
        // would hold the loop here until it finished or the alarm struck.
        while ((pid = waitpid(-1, &status, 0)) > 0)
            out += "|reaped " +
                   std::string(WIFSIGNALED(status) ? strsignal(WTERMSIG(status)) : "exited");
        out += mysql_abort_flag ? "|flag" : "|noflag";
        return out;
    });
    EXPECT_EQ(report, "The program 'mysqlbackup' terminated by signal.\n|reaped Terminated|flag");
}

TEST_F(MysqlRun, PreAndPostCommandsOnlyForScheduledRuns)
{
    const std::string script = dir_ + "/pre.sh";
    put_file(script, "#!/bin/sh\necho ran > '" + dir_ + "/pre.out'\n", 0755);
    // `scheduled` is still 0, so the command is skipped without an error and its output file must
    // not exist.
    EXPECT_EQ(said(execute_cmd(&o_, script.c_str(), "PRECMD")), "");
    EXPECT_NE(access((dir_ + "/pre.out").c_str(), F_OK), 0);
    o_.scheduled = 1;
    EXPECT_EQ(said(execute_cmd(&o_, script.c_str(), "PRECMD")), "");
    EXPECT_EQ(testutil::read_file(dir_ + "/pre.out"), "ran\n");
    // A command text is one program path, never split at blanks.
    EXPECT_EQ(said_number(execute_cmd(&o_, (script + " arg").c_str(), "POSTCMD")), 92824);
    // With the abort flag up, the same script that succeeded above is answered with an error;
    // TearDown clears the flag.
    mysql_abort_flag = 1;
    EXPECT_EQ(said_number(execute_cmd(&o_, script.c_str(), "POSTCMD")), 204850);
}

TEST_F(MysqlRun, ChecksBeforeMysqlbackupStarts)
{
    // Lives on the stack and borrows string literals, so it must not be handed to
    // mysql_attrs_free.
    mysqlattr last{};
    last.databases = const_cast<char *>("db1");
    o_.last_full_attrs = &last;
    // The last full backup names db1 while this run names no databases, and that mismatch is
    // refused. Each step below then repairs one difference: equal databases expose the differing
    // include, and equal includes pass.
    EXPECT_EQ(said_number(backup_instance(&o_)), 91989);
    o_.databases = strdup("db1");
    last.include = const_cast<char *>("t.*");
    EXPECT_EQ(said_number(check_backup_objects(&o_)), 91990);
    o_.include = strdup("t.*");
    EXPECT_EQ(said_number(check_backup_objects(&o_)), 0);
    // Taken back while `last` still exists, because TearDown releases the options after the test
    // body has ended.
    o_.last_full_attrs = nullptr;
    o_.incr_options = strdup("redo_log_only");
    // Redo-log-only is accepted at level 10 and refused at levels 0 and 1.
    const std::pair<int, int> rows[] = {{0, 101511}, {1, 101511}, {10, 0}};
    for (const auto &[level, error] : rows) {
        o_.level = level;
        EXPECT_EQ(said_number(verify_incremental_options(&o_)), error) << level;
    }
    // Nothing was started for the refused runs.
    EXPECT_NE(access((dir_ + "/meb/mysqlbackup.log").c_str(), F_OK), 0);
}

}  // namespace

namespace {

// The "_meta" entry's attributes as the SBT library stores them: our
// encoder is checked against rpcgen's elsewhere; here the decoder of the
// driver takes them back, and refuses a cut body.
TEST(MysqlAttrs, DecodeTheMetaEntrysAttributes)
{
    mysqlattr in{};
    // All eight bytes differ, so swapped halves or a wrong byte order in the 64-bit value would
    // show.
    in.end_lsn = 0x1122334455667788ULL;
    in.backup_dir = const_cast<char *>("/work/MYSQL_BACKUP_DIR_1_2");
    in.databases = const_cast<char *>("db1 db2");
    char buffer[4096];
    XDR xdrs;
    __qjmo_xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_ENCODE);
    ASSERT_TRUE(xdr_mysqlattr(&xdrs, &in));
    // The position after encoding is the body's length; the rest of the buffer is unused and must
    // not be counted as attributes.
    const uint32_t length = XDR_GETPOS(&xdrs);
    saverec entry{};
    entry.sr_cattr.clientattr_val = buffer;
    entry.sr_cattr.clientattr_len = length;
    mysqlattr *out = nullptr;
    ASSERT_EQ(said_number(decode_mysql_attrs(&entry, &out)), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->end_lsn, in.end_lsn);
    EXPECT_STREQ(out->backup_dir, in.backup_dir);
    EXPECT_STREQ(out->databases, "db1 db2");
    mysql_attrs_free(out);
    // The cuts cover an empty body, one 4-byte XDR unit, the middle, and a last unit short of one
    // byte. Each must give the error and leave the result null, so the caller has nothing to free.
    for (uint32_t cut : {0u, 4u, length / 2, length - 1}) {
        entry.sr_cattr.clientattr_len = cut;
        mysqlattr *none = nullptr;
        EXPECT_EQ(said_number(decode_mysql_attrs(&entry, &none)), 91981) << cut;
        EXPECT_EQ(none, nullptr);
    }
    // Having no entry at all is not an error, unlike an entry with an empty body.
    EXPECT_EQ(said_number(decode_mysql_attrs(nullptr, &out)), 0);
}

}  // namespace
