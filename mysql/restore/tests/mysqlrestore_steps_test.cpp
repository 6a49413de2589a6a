// The restore's steps without a server: the MYSQL_BINLOG grammar, the
// operation names, the external commands (exit codes, signals, output and
// error files, the transaction file), the mysqlbackup command lines the
// stand-in records, the version probe, the backup-my.cnf repair, the
// extraction directories, the prompt, and the program's front door.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/proc/qjuser.h"
#include "messages/errtype.h"
#include "mysql/restore/mysql_rc.h"
#include "mysql/restore/mysql_rc_binlog.h"
#include "mysql/restore/mysql_rc_meb.h"
#include "mysql/restore/mysql_rc_pit.h"
#include "mysql/restore/mysql_rc_spawn.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// A null errinfo is success and reads as 0, so one comparison covers both the expected refusals
// and the expected successes. The error still belongs to the caller, who frees it after looking at
// its text.
int number_of(const errinfo *e)
{
    return e ? e->structext.id : 0;
}

class MysqlRcSteps : public ::testing::Test {
protected:
    // The environment variable is set before the temporary directory is looked up and the context
    // is made, so that both work with this test's own tree. A failed ASSERT here skips the test
    // body, but TearDown still runs.
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("mysqlrc.");
        setenv("QVR_DIR_PATH", (dir_ + "/qvr").c_str(), 1);
        const std::string tmp = find_qvrapps_tmpdir().shown();
        // Makes the parents one by one, since mkdir makes a single level only. The search starts
        // at 1 to pass over the leading slash: for /a/b/c it makes /a and /a/b, and the call after
        // the loop makes /a/b/c. Results are ignored because a parent that exists already fails
        // harmlessly.
        for (size_t at = 1; (at = tmp.find('/', at)) != std::string::npos; ++at)
            mkdir(tmp.substr(0, at).c_str(), 0755);
        mkdir(tmp.c_str(), 01777);
        ctx_ = mysql_rc_ctx_new();
        ASSERT_EQ(mysql_rc_tqv_parms_init(ctx_), nullptr);
        mkdir((dir_ + "/meb").c_str(), 0755);
        ASSERT_EQ(symlink(FAKEMEB, (dir_ + "/meb/mysqlbackup").c_str()), 0);
    }
    void TearDown() override
    {
        // The context goes first: freeing it with true also takes away extraction directories it
        // has recorded, which may lie inside dir_.
        mysql_rc_ctx_free(ctx_, true);
        testutil::remove_tree(dir_);
    }
    // Replaces a file of the same name, which the tests use to swap a script or a rules file
    // between rows. The directory must exist already, as a failed open is not reported.
    std::string write(const std::string &name, const std::string &text, mode_t mode = 0644)
    {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary and closes at the end of this statement. The text is therefore
        // on file before the chmod, and no writer holds a script open when it is executed, which
        // Linux would refuse.
        std::ofstream(path) << text;
        chmod(path.c_str(), mode);
        return path;
    }
    // The stand-in's arguments, one vector per run.
    std::vector<std::vector<std::string>> meb_runs()
    {
        // A run is recognised by its first argument, the tool's absolute path, so an argument
        // beginning with a slash starts a new vector. This holds while later arguments begin with
        // dashes or are plain words: "arg /t/meb/mysqlbackup", "arg --force", "arg copy-back" give
        // one vector of three.
        std::vector<std::vector<std::string>> runs;
        std::istringstream in(testutil::read_file(dir_ + "/meb/mysqlbackup.log"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("arg /", 0) == 0)
                runs.emplace_back();
            // The line that opened a run passes here too, so element 0 is the tool's path. The
            // empty check keeps back() from being called before a run has begun. The 4 drops "arg
            // ".
            if (line.rfind("arg ", 0) == 0 && !runs.empty())
                runs.back().push_back(line.substr(4));
        }
        return runs;
    }
    static void set(char **field, const std::string &value)
    {
        // The context owns these strings as malloc memory, so the old one is freed and the new one
        // made with strdup. A string literal must not be put in such a field directly.
        free(*field);
        *field = strdup(value.c_str());
    }
    std::string dir_;
    mysql_rc_ctx *ctx_ = nullptr;
};

// The grammar's table: one path, a bracket range widened to the first log's
// digits, equal ends, and every refusal with its number.
TEST_F(MysqlRcSteps, BinlogValuesGiveTheirListsOrTheirErrors)
{
    // With error 0 the logs are compared, otherwise only the number is. The range 099998 to 100001
    // shows the count carrying over while the six digits stay: 099998, 099999, 100000, 100001.
    // Ends that differ before the number give 92723, a last number below the first gives 92922,
    // and a malformed value gives 92921.
    struct Row {
        const char *value;
        int error;
        std::vector<std::string> logs;
    } const rows[] = {
        {"  /d/mysql-bin.000008", 0, {"/d/mysql-bin.000008"}},
        {"[d/mysql-bin.000008]", 0, {"d/mysql-bin.000008"}},
        {"[d/mysql-bin.000008; d/mysql-bin.000008]", 0, {"d/mysql-bin.000008"}},
        {"[d/mysql-bin.000008; d/mysql-bin.000011]",
         0,
         {"d/mysql-bin.000008", "d/mysql-bin.000009", "d/mysql-bin.000010", "d/mysql-bin.000011"}},
        {"[ d/b.099998 ;d/b.100001 ]", 0, {"d/b.099998", "d/b.099999", "d/b.100000", "d/b.100001"}},
        {"[a/b.000001;c/b.000003]", 92723, {}},
        {"[d/b.000001 d/c.000003]", 92723, {}},
        {"[d/b.000005;d/b.000003]", 92922, {}},
        {"[d/b.000005;d/b", 92921, {}},
        {"[ ; ]", 92921, {}},
        {"[d/b;d/b.000003]", 92921, {}},
        {"[d/b.000000;d/b.000003]", 92921, {}},
        {"[d/b.000001;d/b.x]", 92921, {}},
        {"mysql-bin.000001", 92921, {}},
        {"", 92921, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        std::vector<std::string> logs;
        // The third argument is false, so the files are not looked for and the table can use paths
        // that do not exist.
        errinfo *e = mysql_rc_get_binlogs(ctx_, row.value, false, logs);
        EXPECT_EQ(number_of(e), row.error) << (e ? e->text : "");
        if (!row.error) {
            EXPECT_EQ(logs, row.logs);
        }
        err_free(e);
    }
}

TEST_F(MysqlRcSteps, EveryListedLogMustBeReadableUnlessRestoringThem)
{
    // Only the first of the two logs in the range exists, so the refusal must come from the second
    // and must name it.
    write("mysql-bin.000001", "x");
    std::vector<std::string> logs;
    const std::string value = "[" + dir_ + "/mysql-bin.000001; " + dir_ + "/mysql-bin.000002]";
    errinfo *e = mysql_rc_get_binlogs(ctx_, value.c_str(), true, logs);
    ASSERT_EQ(number_of(e), 92923);
    EXPECT_NE(std::string(e->text).find(dir_ + "/mysql-bin.000002"), std::string::npos);
    err_free(e);
    // The refused call may have left names in the list. Without the clear, the count of 2 below
    // might not speak for the second call alone.
    logs.clear();
    EXPECT_EQ(mysql_rc_get_binlogs(ctx_, value.c_str(), false, logs), nullptr);
    EXPECT_EQ(logs.size(), 2u);
}

// Case is ignored, and a dash and an underscore are the same: list-image and List_Image both
// select the listing. The whole value must match, so a trailing blank or one letter too many is
// refused.
TEST_F(MysqlRcSteps, OperationNamesAreWholeAndAnyCase)
{
    struct Row {
        const char *value;
        int op;  // -2: refused with 102801
    } const rows[] = {
        {"EXTRACT_AND_PREPARE", MYSQL_RC_EXTRACT_AND_PREPARE},
        {"list-image", MYSQL_RC_LIST_IMAGE},
        {"List_Image", MYSQL_RC_LIST_IMAGE},
        {"copy_back", MYSQL_RC_COPY_BACK},
        {"copy-back ", -2},
        {"Binlog-Restore", MYSQL_RC_BINLOG_RESTORE},
        {"validate", MYSQL_RC_VALIDATE},
        {"prepare", MYSQL_RC_PREPARE},
        {"extractx", -2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        // Set to an operation that no row expects, so a call that accepts the name but leaves the
        // field alone is caught, as is a value left over from the row before.
        ctx_->operation = MYSQL_RC_PIT;
        errinfo *e = mysql_rc_set_rc_op(ctx_, row.value);
        EXPECT_EQ(number_of(e), row.op == -2 ? 102801 : 0);
        if (row.op != -2) {
            EXPECT_EQ(ctx_->operation, row.op);
        }
        err_free(e);
    }
    // "prepare" passes the selection and the dispatch refuses it.
    ctx_->operation = MYSQL_RC_PREPARE;
    errinfo *e = mysql_rc_perform_restore(ctx_);
    EXPECT_EQ(number_of(e), 91992);
    err_free(e);
}

// A failing command names its code and its error output is echoed between
// the markers and kept in the output file; a command killed by a signal is
// a failure; two commands share the output file and each error file is gone.
TEST_F(MysqlRcSteps, CommandsAreJudgedByTheirEnd)
{
    // The argument is repeated in both streams, so the text of each run can be told apart in the
    // output file they share.
    const std::string fails = write("fails.sh", "#!/bin/sh\necho out-$1\necho err-$1 >&2\nexit 2\n",
                                    0755);
    const std::string ok = write("ok.sh", "#!/bin/sh\necho out-$1\necho err-$1 >&2\n", 0755);
    // The shell kills itself, so its parent sees an end by signal and no exit code. That is
    // reported as 93066, not as the 93067 of a nonzero return code.
    const std::string killed = write("killed.sh", "#!/bin/sh\nkill -9 $$\n", 0755);
    errinfo *e = mysql_rc_spawn(ctx_, {ok, "one"});
    EXPECT_EQ(e, nullptr) << (e ? e->text : "");
    ASSERT_NE(ctx_->cmd_file, nullptr);
    // The name is copied now because the next command may give the field another value. With no
    // name recorded, access on the empty string fails as well, which also counts as gone.
    const std::string first_err = ctx_->cmderr_file ? ctx_->cmderr_file : "";
    EXPECT_NE(access(first_err.c_str(), F_OK), 0) << "the error file outlived its command";
    // Whole in the output file once the command has returned.
    EXPECT_NE(testutil::read_file(ctx_->cmd_file).find("****ok.sh stderr portion****\nerr-one\n"),
              std::string::npos);
    // The capture starts after the successful command, so what is checked below is the echo of the
    // failing one only.
    testing::internal::CaptureStderr();
    e = mysql_rc_spawn(ctx_, {fails, "two"});
    const std::string echoed = testing::internal::GetCapturedStderr();
    ASSERT_EQ(number_of(e), 93067);
    EXPECT_NE(std::string(e->text).find("'" + fails + "' terminated with return code 2"),
              std::string::npos)
        << e->text;
    err_free(e);
    EXPECT_NE(echoed.find("---error from fails.sh - start---\nerr-two\n\n---error from fails.sh - "
                          "end---"),
              std::string::npos)
        << echoed;
    e = mysql_rc_spawn(ctx_, {killed});
    EXPECT_EQ(number_of(e), 93066);
    err_free(e);
    // A program that cannot be found has a number of its own, 92005, apart from those for a bad
    // return code and for a signal.
    e = mysql_rc_spawn(ctx_, {dir_ + "/missing"});
    EXPECT_EQ(number_of(e), 92005);
    err_free(e);
    // Read after all four commands: the sections of the first and the second must both still be
    // there, so a later command adds to the file and does not start it afresh. Within a section,
    // the output comes before the error portion.
    const std::string out = testutil::read_file(ctx_->cmd_file);
    EXPECT_NE(out.find("out-one\n\n****ok.sh stderr portion****\nerr-one\n\n========"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("out-two\n\n****fails.sh stderr portion****\nerr-two\n"), std::string::npos)
        << out;
    // After successes, failures and a command that never started, no child may still be recorded.
    EXPECT_EQ(ctx_->child_pid, -1);
}

// Listing and validating talk to the user: the tool's output and errors go
// to this program's own, not to the output file; other operations keep them.
TEST_F(MysqlRcSteps, ListingAndValidatingWriteToTheTerminal)
{
    const std::string tool = write("say.sh", "#!/bin/sh\necho out-$1\necho err-$1 >&2\n", 0755);
    // The word serves as the script's argument and as the ending of the error capture's file name,
    // so the rows do not share a capture.
    const struct {
        int op;
        const char *word;
        bool terminal;
    } rows[] = {{MYSQL_RC_LIST_IMAGE, "list", true},
                {MYSQL_RC_VALIDATE, "validate", true},
                {MYSQL_RC_EXTRACT, "extract", false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.word);
        ctx_->operation = row.op;
        errinfo *e = nullptr;
        // The child writes to inherited descriptors, not through this program's streams. The
        // capture works because it redirects descriptor 1 itself.
        testing::internal::CaptureStdout();
        const std::string err = testutil::capture_stderr(dir_ + "/err." + row.word, [&] {
            e = mysql_rc_spawn(ctx_, {tool, row.word});
        });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        err_free(e);
        // The output file may hold text from other rows, but the words differ: looking for
        // out-list cannot find out-extract.
        const std::string file = testutil::read_file(ctx_->cmd_file);
        const std::string said = std::string("out-") + row.word,
                          erred = std::string("err-") + row.word;
        // The two places exclude each other. A terminal row must show the word on standard output
        // and not in the file, and the extract row the other way round.
        EXPECT_EQ(out.find(said) != std::string::npos, row.terminal) << out;
        EXPECT_EQ(err.find(erred) != std::string::npos, row.terminal) << err;
        EXPECT_EQ(file.find(said) != std::string::npos, !row.terminal) << file;
    }
}

// The transcript reaches the debug log without the lines naming a password.
TEST_F(MysqlRcSteps, TheTranscriptKeepsPasswordLinesOut)
{
    // The password line goes to the error stream and the harmless line to standard output, so the
    // filter is tried on the error portion while ordinary output must get through.
    const std::string tool =
        write("tool.sh", "#!/bin/sh\necho visible-line\necho 'Password: s3cret' >&2\n", 0755);
    ASSERT_EQ(mysql_rc_spawn(ctx_, {tool}), nullptr);
    const std::string log = dir_ + "/debug.log";
    ctx_->debug_level = 1;
    // The logger is attached only after the command has run, so the harmless line can reach the
    // log only by the transcript call below, not during the command itself.
    ctx_->logger = tqv_logger_create(log.c_str(), 15, 1);
    ASSERT_NE(ctx_->logger, nullptr);
    ASSERT_EQ(tqv_logger_init(ctx_->logger), nullptr);
    EXPECT_EQ(mysql_rc_log_cmd_output(ctx_), nullptr);
    const std::string text = testutil::read_file(log);
    EXPECT_NE(text.find("visible-line"), std::string::npos) << text;
    EXPECT_NE(text.find("Start of CMD output"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
}

TEST_F(MysqlRcSteps, MysqlbinlogWritesTheTransactionFileAndNeedsTheBackupDir)
{
    mkdir((dir_ + "/bin").c_str(), 0755);
    // The script prints its own arguments. The transaction file then holds the command line, and
    // the test reads from it which options were passed.
    write("bin/mysqlbinlog", "#!/bin/sh\necho \"$@\"\n", 0755);
    // The child's PATH is the process's own environment's; set once and
    // left (a replaced entry could not be freed).
    const std::string path = std::string(getenv("PATH"));
    // The test's directory is put in front, so its script is found before an installed
    // mysqlbinlog. The old entries stay behind it because the scripts and the later ls and grep
    // still need them.
    qj_putenv2(("PATH=" + dir_ + "/bin:" + path).c_str());
    ctx_->binlog_start_position = 0;
    std::vector<std::string> logs{"/l/mysql-bin.000002"};
    // Position 0: no option, and nothing runs.
    errinfo *e = mysql_rc_generate_transaction_file_from_binlog(ctx_, logs);
    EXPECT_EQ(number_of(e), 92924);
    err_free(e);
    ctx_->binlog_start_position = 4;
    // The position is valid now and the backup directory is still unset. The first call lacked
    // both and gave 92924, so the position is judged before the directory.
    e = mysql_rc_generate_transaction_file_from_binlog(ctx_, logs);
    EXPECT_EQ(number_of(e), 92919);
    err_free(e);
    set(&ctx_->backup_dir, dir_);
    // With no recovery time the recorded command line has the start position and the log, and no
    // stop option.
    ctx_->recover_time = 0;
    e = mysql_rc_generate_transaction_file_from_binlog(ctx_, logs);
    EXPECT_EQ(e, nullptr) << (e ? e->text : "");
    EXPECT_EQ(std::string(ctx_->txn_file), dir_ + "/binlog.sql");
    EXPECT_EQ(testutil::read_file(dir_ + "/binlog.sql"),
              "--start-position=4 /l/mysql-bin.000002\n");
    // A mysqlbinlog that fails after some output, or is killed: the file of
    // the earlier run stays as it was, with nothing beside it.
    for (const char *body : {"echo partial; exit 1", "echo partial; kill -9 $$"}) {
        SCOPED_TRACE(body);
        write("bin/mysqlbinlog", std::string("#!/bin/sh\n") + body + "\n", 0755);
        e = mysql_rc_generate_transaction_file_from_binlog(ctx_, logs);
        EXPECT_NE(e, nullptr);
        err_free(e);
        EXPECT_EQ(testutil::read_file(dir_ + "/binlog.sql"),
                  "--start-position=4 /l/mysql-bin.000002\n");
        // Counts the names in the top directory that contain "binlog", hidden ones included. The 1
        // is binlog.sql itself; a leftover temporary with such a name would make it 2. The script
        // lies in bin and is not listed.
        EXPECT_EQ(testutil::run_output("ls -A '" + dir_ + "' | grep -c binlog"), "1\n");
    }
}

// The first listed log must be of the restored backup's binary log; a
// mismatch runs nothing and writes no transaction file.
TEST_F(MysqlRcSteps, TheFirstLogMustBeTheBackupsOwn)
{
    // The file exists and its number equals the backup's, 000002, so only the name before the
    // number can cause the mismatch.
    write("other-bin.000002", "x");
    set(&ctx_->binlog, dir_ + "/other-bin.000002");
    set(&ctx_->binlog_name, "mysql-bin.000002");
    set(&ctx_->backup_dir, dir_);
    ctx_->binlog_start_position = 4;
    errinfo *e = mysql_rc_process_binlog(ctx_);
    EXPECT_EQ(number_of(e), 92913);
    err_free(e);
    EXPECT_NE(access((dir_ + "/binlog.sql").c_str(), F_OK), 0);
    // The second case is a backup whose log name is unknown, which has its own number. The field
    // must become null after the free, or the context would later free the same memory again.
    free(ctx_->binlog_name);
    ctx_->binlog_name = nullptr;
    e = mysql_rc_process_binlog(ctx_);
    EXPECT_EQ(number_of(e), 92914);
    err_free(e);
}

// The stand-in records what each operation was given: the directories of
// the savefiles list, the options of MYSQL_MEB_OPTIONS and the InnoDB
// options of an older mysqlbackup.
TEST_F(MysqlRcSteps, PrepareAndCopyBackCommandLines)
{
    set(&ctx_->meb_path, dir_ + "/meb");
    // Each savefiles entry holds the kind, the image and the extraction directory, in that order.
    // The third value is added by hand here, where mysql_rc_create_extractdirs would otherwise
    // append it.
    const std::string full = dir_ + "/b/full", incr = dir_ + "/b/incr1", data = dir_ + "/target";
    attrlist_add(&ctx_->savefiles, "1000", "full");
    attrlist_add(&ctx_->savefiles, "1000", "img_full");
    attrlist_add(&ctx_->savefiles, "1000", full.c_str());
    attrlist_add(&ctx_->savefiles, "1100", "differential");
    attrlist_add(&ctx_->savefiles, "1100", "img_incr");
    attrlist_add(&ctx_->savefiles, "1100", incr.c_str());
    // The list names parents before their children, as mkdir does not make missing parents and its
    // result is not checked.
    for (const std::string &d :
         {dir_ + "/b", full, full + "/datadir", full + "/meta", incr, incr + "/datadir"})
        mkdir(d.c_str(), 0755);
    // The two files differ, so "new" in the target at the end proves that the incremental was
    // applied to the full backup before the copy back.
    write("b/full/datadir/ibdata1", "old");
    write("b/incr1/datadir/ibdata1", "new");
    set(&ctx_->datadir, data);
    // Both switches are on for all three runs, yet each may appear only where it belongs:
    // --uncompress with apply-log and --force with copy-back.
    ctx_->uncompress = ctx_->force = 1;
    ctx_->innodb_log_files_in_group = 2;
    set(&ctx_->innodb_log_file_size, "48M");
    ctx_->operation = MYSQL_RC_PIT;
    errinfo *e = mysql_rc_prepare_backup(ctx_);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(ctx_->prepared, 1);
    e = mysql_rc_copy_back(ctx_);
    ASSERT_EQ(e, nullptr) << e->text << testutil::read_file(ctx_->cmd_file);
    // The flag decides whether the extraction directories outlive the context. Once the data is
    // copied back it must be cleared, or the working copies would be kept.
    EXPECT_EQ(ctx_->prepared, 0);
    EXPECT_EQ(testutil::read_file(data + "/ibdata1"), "new");
    // One run for each step, in order: the log is applied to the full backup, the incremental is
    // applied on top of it, and the result is copied back. The incremental's run takes neither the
    // switches nor the InnoDB options.
    const auto runs = meb_runs();
    ASSERT_EQ(runs.size(), 3u);
    const std::string meb = dir_ + "/meb/mysqlbackup";
    EXPECT_EQ(runs[0],
              (std::vector<std::string>{meb, "--backup-dir=" + full, "--uncompress", "apply-log"}));
    EXPECT_EQ(runs[1], (std::vector<std::string>{meb, "--backup-dir=" + full,
                                                 "--incremental-backup-dir=" + incr,
                                                 "apply-incremental-backup"}));
    EXPECT_EQ(runs[2],
              (std::vector<std::string>{meb, "--backup-dir=" + full, "--datadir=" + data,
                                        "--innodb_log_files_in_group=2",
                                        "--innodb_log_file_size=48M", "--force", "copy-back"}));
    // A value past its option's field fails; nothing is cut.
    set(&ctx_->datadir, "/" + std::string(1600, 'x'));
    e = mysql_rc_copy_back(ctx_);
    EXPECT_EQ(number_of(e), 92908);
    err_free(e);
    // Still three runs, so the overlong value was refused before the tool was started.
    EXPECT_EQ(meb_runs().size(), 3u);
}

// Only the major number is returned: 4.1.2 gives 4. An answer without a product line, or a
// directory without the tool, gives -1, which callers must tell from a version.
TEST_F(MysqlRcSteps, VersionProbeReadsTheFirstProductLine)
{
    set(&ctx_->meb_path, dir_ + "/meb");
    struct Row {
        const char *rule;
        int version;
    } const rows[] = {
        {"", 8},
        {"version MySQL Enterprise Backup version 4.1.2 Linux", 4},
        {"version mysqlbackup for something else", -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.rule);
        write("meb/mysqlbackup.rules", row.rule);
        EXPECT_EQ(get_meb_major_version(ctx_), row.version);
    }
    set(&ctx_->meb_path, dir_ + "/nowhere");
    EXPECT_EQ(get_meb_major_version(ctx_), -1);
}

TEST_F(MysqlRcSteps, UndoDirectoryLinesPointAtTheExtractedDatadir)
{
    mkdir((dir_ + "/x").c_str(), 0755);
    // The line is far longer than a usual line buffer and must come through whole. The file also
    // ends without a newline, and none may be added.
    const std::string big(600000, 'k');
    write("x/backup-my.cnf", "[mysqld]\nINNODB_UNDO_DIRECTORY = /old\nkeep=" + big + "\nlast");
    // The key is matched in any case and with blanks around the equals sign, then written in lower
    // case without them. The datadir it names has not been made here, and the line is written all
    // the same.
    EXPECT_EQ(mysql_rc_correct_innodb_undo_directory(ctx_, (dir_ + "/x").c_str()), nullptr);
    EXPECT_EQ(testutil::read_file(dir_ + "/x/backup-my.cnf"),
              "[mysqld]\ninnodb_undo_directory=" + dir_ + "/x/datadir\nkeep=" + big + "\nlast");
    // No file: a warning only.
    EXPECT_EQ(mysql_rc_correct_innodb_undo_directory(ctx_, (dir_ + "/none").c_str()), nullptr);
}

// Covers a directory left from an earlier run, which is emptied, and one that does not exist yet,
// which is made. Each path is then recorded as the third value of its entry.
TEST_F(MysqlRcSteps, ExtractionDirectoriesAreMadeEmptyAndRecorded)
{
    set(&ctx_->backup_dir, dir_ + "/work/");
    mkdir((dir_ + "/work").c_str(), 0755);
    mkdir((dir_ + "/work/full").c_str(), 0755);
    write("work/full/stale", "x");
    attrlist_add(&ctx_->savefiles, "1000", "full");
    attrlist_add(&ctx_->savefiles, "1000", "img_full");
    attrlist_add(&ctx_->savefiles, "1100", "cumulative");
    attrlist_add(&ctx_->savefiles, "1100", "img_cumul");
    ctx_->savefile_count = 2;
    errinfo *made = mysql_rc_create_extractdirs(ctx_);
    ASSERT_EQ(made, nullptr) << made->text;
    // Index 2 follows the kind at 0 and the image at 1. The backup directory ends in a slash, and
    // the recorded path must not contain a double one.
    EXPECT_STREQ(mysql_rc_entry_value(ctx_->savefiles, 2), (dir_ + "/work/full").c_str());
    // The entry's kind is cumulative, but its directory is called incr1: the name is a running
    // number, not the kind.
    EXPECT_STREQ(mysql_rc_entry_value(ctx_->savefiles->next, 2), (dir_ + "/work/incr1").c_str());
    EXPECT_NE(access((dir_ + "/work/full/stale").c_str(), F_OK), 0);
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/work/incr1").c_str(), &st), 0);
    // The mask removes the file type bits. What is left is the sticky bit with 0755, so others can
    // read the directory but not write to it.
    EXPECT_EQ(st.st_mode & 07777, 01755u);
    // A plain file, or a link, in the place of a directory is refused.
    attrlist_free(ctx_->savefiles);
    // The old list has been freed, so the field must be null before attrlist_add starts a new one.
    ctx_->savefiles = nullptr;
    attrlist_add(&ctx_->savefiles, "1000", "full");
    attrlist_add(&ctx_->savefiles, "1000", "img_full");
    ctx_->savefile_count = 1;
    testutil::remove_tree(dir_ + "/work/full");
    // The link leads to a real directory, so a test that follows links would accept it. The
    // refusal shows that the name itself is examined, before anything is emptied.
    ASSERT_EQ(symlink("/etc", (dir_ + "/work/full").c_str()), 0);
    errinfo *e = mysql_rc_create_extractdirs(ctx_);
    EXPECT_EQ(number_of(e), 92878);
    err_free(e);
    attrlist_free(ctx_->savefiles);
    // List and count are cleared together, so TearDown, which frees the context with true, finds
    // no extraction directory recorded.
    ctx_->savefiles = nullptr;
    ctx_->savefile_count = 0;
}

// What an extraction leaves stays for the user; a restore's working copies
// go, unless prepared, and a run stopped by a signal takes everything away.
TEST_F(MysqlRcSteps, ExtractionDirectoriesStayOnlyWhereTheRunLeavesThem)
{
    // The first and the last row differ only in all_trees, which overrides the rule that an
    // extraction is kept. The copy back is kept because of prepared alone.
    struct Row {
        const char *name;
        int operation, prepared;
        bool all_trees, kept;
    } const rows[] = {{"extract", MYSQL_RC_EXTRACT, 0, false, true},
                      {"extract and prepare", MYSQL_RC_EXTRACT_AND_PREPARE, 0, false, true},
                      {"prepared copy back", MYSQL_RC_COPY_BACK, 1, false, true},
                      {"point in time", MYSQL_RC_PIT, 0, false, false},
                      {"extract stopped by a signal", MYSQL_RC_EXTRACT, 0, true, false}};
    mkdir((dir_ + "/work").c_str(), 0755);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has a context of its own, because freeing it is the step under test. The
        // fixture's context is left for TearDown.
        mysql_rc_ctx *ctx = mysql_rc_ctx_new();
        set(&ctx->backup_dir, dir_ + "/work/");
        attrlist_add(&ctx->savefiles, "1000", "full");
        attrlist_add(&ctx->savefiles, "1000", "img_full");
        ctx->savefile_count = 1;
        errinfo *made = mysql_rc_create_extractdirs(ctx);
        ASSERT_EQ(made, nullptr) << made->text;
        // Written after the directories are made, since making them empties what was there.
        write("work/full/ibdata1", "x");
        ctx->operation = row.operation;
        ctx->prepared = row.prepared;
        mysql_rc_ctx_free(ctx, row.all_trees);
        EXPECT_EQ(access((dir_ + "/work/full/ibdata1").c_str(), F_OK) == 0, row.kept);
        // Removes what a kept row left, so the next row cannot pass or fail on an old file.
        testutil::remove_tree(dir_ + "/work/full");
    }
}

// The set-up spares the questions only when told 'n' or 'N' (unset, the
// program asks), and gives the InnoDB log options to an older mysqlbackup
// only.
TEST_F(MysqlRcSteps, SetUpAsksUnlessToldNotToAndKeepsInnodbOptionsForOldTools)
{
    // Every row sets the log file parameter to 3, and the group column says what must arrive in
    // the context: 3 with version 4, and 0 when the tool answers as version 8.
    struct Row {
        const char *interact, *version;
        int non_interactive, group;
    } const rows[] = {
        {nullptr, "", 0, 0},
        {"y", "version MySQL Enterprise Backup version 4.1.2 Linux", 0, 3},
        {"n", "", 1, 0},
        {"N", "", 1, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.interact ? row.interact : "unset");
        // Must come before the options are set, because that step asks the tool in MYSQL_MEB_PATH
        // for its version.
        write("meb/mysqlbackup.rules", row.version);
        mysql_rc_ctx *ctx = mysql_rc_ctx_new();
        ASSERT_EQ(mysql_rc_tqv_parms_init(ctx), nullptr);
        for (const auto &[name, value] :
             {std::pair<const char *, std::string>{"QVR_SERVER", "localhost"},
              {"QVR_CLIENT", "localhost"},
              {"MYSQL_MEB_PATH", dir_ + "/meb"},
              {"MYSQL_INNODB_LOG_FILES_IN_GROUP", "3"}})
            ASSERT_EQ(tqv_parms_list_set(ctx->parms, name, value.c_str()), nullptr) << name;
        // A null row leaves the parameter out altogether, which is not the same as giving it an
        // empty value.
        if (row.interact) {
            ASSERT_EQ(tqv_parms_list_set(ctx->parms, "QVR_RECOV_INTERACT", row.interact), nullptr);
        }
        errinfo *e = mysql_rc_set_restore_options(ctx);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        err_free(e);
        EXPECT_EQ(ctx->non_interactive, row.non_interactive);
        EXPECT_EQ(ctx->innodb_log_files_in_group, row.group);
        mysql_rc_ctx_free(ctx, true);
    }
}

// Three unrecognised answers are asked again, the fourth declines; the end
// of input declines instead of waiting.
TEST_F(MysqlRcSteps, ThePromptAsksThreeTimesAndEndOfInputDeclines)
{
    // In the first row a, b and c are each asked again and "yes" is accepted as the fourth answer.
    // In the second, d is the fourth and declines without a further message, so the y after it
    // does not count.
    struct Row {
        const char *input;
        int answer;
        int asked_again;
    } const rows[] = {{"a\nb\nc\nyes\n", 1, 3},
                      {"a\nb\nc\nd\ny\n", 0, 3},
                      {"", 0, 0},
                      {"N\n", 0, 0}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.input);
        const std::string in = write("answers", row.input);
        // The prompt reads standard input, so descriptor 0 is pointed at the answers file for one
        // call and the real input is kept aside. Opening the file anew for each row starts it at
        // its beginning.
        const int saved = dup(0);
        const int fd = open(in.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
        testing::internal::CaptureStdout();
        const int answer = mysql_rc_confirm(ctx_, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        // Restored in every row, or the next one would save the answers file as the real input.
        dup2(saved, 0);
        close(saved);
        EXPECT_EQ(answer, row.answer);
        size_t asked = 0;
        // The search resumes one character after each match. Without that step it would find the
        // same message forever.
        for (size_t at = 0; (at = out.find("Unrecognized character", at)) != std::string::npos;
             ++at)
            ++asked;
        EXPECT_EQ(asked, static_cast<size_t>(row.asked_again)) << out;
    }
    ctx_->non_interactive = 1;
    // No answers are laid out here: with the questions turned off, the result must be 1 without
    // them.
    EXPECT_EQ(mysql_rc_confirm(ctx_, 1), 1);
}

// The values are joined to their letters, except for -i, whose value is a word of its own. The
// server and the client must not change places, and the list file comes last.
TEST_F(MysqlRcSteps, TheRecoverCommandOfBinlogRestore)
{
    set(&ctx_->backup_dir, "/restore/to");
    set(&ctx_->server, "srv");
    set(&ctx_->client, "cli");
    set(&ctx_->ttyrecov_overwrite, "r");
    EXPECT_EQ(mysql_rc_binlog_recover_args(ctx_, "/t/list.txt"),
              (std::vector<std::string>{"recover", "-xmysql", "-d/restore/to", "-ssrv", "-ccli",
                                        "-a", "-i", "r", "-I/t/list.txt"}));
}

// The list handed to the recover command is removed and closed again, also
// when the command refuses its arguments: no descriptor of the process is
// left on it.
TEST_F(MysqlRcSteps, BinlogRestoreLeavesNoListFileBehind)
{
    set(&ctx_->binlog, "[/l/mysql-bin.000001; /l/mysql-bin.000002]");
    set(&ctx_->backup_dir, dir_);
    set(&ctx_->ttyrecov_overwrite, "q");  // refused before anything is asked
    // Both streams are captured only to keep the messages out of the test's output, and the text
    // is dropped.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    errinfo *e = mysql_rc_binlog_restore(ctx_);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(number_of(e), 92727);
    // Both logs of the range are counted as not recovered, although neither file exists: for a
    // restore they are not expected to be readable beforehand.
    EXPECT_NE(std::string(e->text).find("2 binary logs were not recovered"), std::string::npos)
        << e->text;
    err_free(e);
    // The temporary directory belongs to this test alone, so it must be completely empty, hidden
    // names included.
    EXPECT_EQ(testutil::run_output("ls -A '" + std::string(find_qvrapps_tmpdir().shown()) + "'"),
              "");
    std::error_code ec;
    // Removing a file does not close it. An open descriptor still shows the old name as its link
    // target, with a mark that it was deleted, so a leak is found even after the file is gone from
    // the directory.
    for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        EXPECT_EQ(target.find("mysql_binlog_list"), std::string::npos) << target;
    }
}

// The settings' copy for the child commands holds the password under a name
// others can guess in a directory they can write: a name taken first, by a
// file or a link, is refused and left as it was; the run's own copy is new
// and this user's only.
TEST_F(MysqlRcSteps, TheSettingsCopyIsMadeNewAndPrivate)
{
    // The file's name is built from the process number and the time. With the clock held still,
    // the test can work out the same name and occupy it first.
    testutil::set_clock([] { return time_t{1767225600}; });
    // The reset is in a destructor because a failed ASSERT leaves the test at once, and the fixed
    // clock would otherwise carry over into later tests.
    struct ResetClock {
        ~ResetClock() { testutil::set_clock(nullptr); }
    } reset;
    ASSERT_EQ(tqv_parms_list_set(ctx_->parms, "USER_PSWD", "s3cret"), nullptr);
    char *named = mysql_rc_tmp_name("mysql_rc", ctx_->pid, 1767225600, ".cfg");
    ASSERT_NE(named, nullptr);
    const std::string path = named;
    free(named);
    const std::string aim = write("aim", "kept\n", 0644);
    const std::string log = dir_ + "/debug.log";
    ctx_->logger = tqv_logger_create(log.c_str(), 15, 1);
    ASSERT_NE(ctx_->logger, nullptr);
    ASSERT_EQ(tqv_logger_init(ctx_->logger), nullptr);
    struct Row {
        const char *plant;
        bool link;
    } const rows[] = {{"planted\n", false}, {nullptr, true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.link ? "link" : "file");
        if (row.link)
            ASSERT_EQ(symlink(aim.c_str(), path.c_str()), 0);
        else
            std::ofstream(path) << row.plant;
        // chmod follows the link, so in the link row it is the aim file that becomes writable for
        // everyone. Missing permission therefore cannot be what causes the refusal.
        chmod(path.c_str(), 0666);
        const errinfo *refused = mysql_rc_write_tmp_cfg_file(ctx_);
        EXPECT_EQ(number_of(refused), 92928);
        err_free(const_cast<errinfo *>(refused));
        // A refused name must not be recorded, or a later clean-up could take the planted file for
        // the run's own.
        EXPECT_EQ(ctx_->tmp_cfg_file, nullptr);
        EXPECT_EQ(testutil::read_file(path), row.link ? "kept\n" : row.plant);
        // Checked in both rows, but it matters for the link: writing through it would have put the
        // settings, password included, into this file.
        EXPECT_EQ(testutil::read_file(aim), "kept\n");
        // Removes the link and not its target, and frees the name for the next row and for the
        // successful call after the loop.
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    // The debug log keeps why the name was refused.
    EXPECT_NE(testutil::read_file(log).find(path + ": File exists"), std::string::npos)
        << testutil::read_file(log);
    // The clock and the process number are unchanged, so the same name is tried again. It succeeds
    // now only because nothing holds it.
    ASSERT_EQ(mysql_rc_write_tmp_cfg_file(ctx_), nullptr);
    ASSERT_NE(ctx_->tmp_cfg_file, nullptr);
    EXPECT_EQ(ctx_->tmp_cfg_file, path);
    struct stat st {};
    // lstat looks at the name itself. With stat, a link to a regular file would pass the next
    // check.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_NE(testutil::read_file(path).find("s3cret"), std::string::npos);
}

// The front door answers before anything is set up or contacted.
TEST(MysqlRcFrontDoor, OptionsAreJudgedFirst)
{
    // The status is the program's exit code and the text a part of its output. The last row's
    // option is accepted, so that run gets further and stops at the missing configuration file.
    struct Row {
        const char *args;
        int status;
        const char *says;
    } const rows[] = {
        {"--help", 0, "-z Krix_MySQL_restore_config_file"},
        {"-Q", 1, "krixmysqlrestore: unknown option -Q"},
        {"-z", 1, "krixmysqlrestore: option -z needs a value"},
        {"", 1, "91982"},
        {"-j 7", 1, "The Krix MySQL restore configuration file is not specified."},
    };
    const std::string dir = testutil::make_temp_dir("mysqlrcfront.");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args);
        // Starts at a value no row expects, so a status that was never filled in fails the check.
        int status = -1;
        // The arguments are not quoted, so the shell splits "-j 7" into two words. The time limit
        // ends a run that waits for something, and its own exit code of 124 then fails the row.
        // Error output is merged because the messages may come on either stream.
        const std::string out = testutil::run_output("cd " + dir + " && env QVR_DIR_PATH=" + dir +
                                                         " timeout 60 " KRIXMYSQLRESTORE " " +
                                                         row.args + " 2>&1",
                                                     &status);
        EXPECT_EQ(status, row.status) << out;
        EXPECT_NE(out.find(row.says), std::string::npos) << out;
    }
    testutil::remove_tree(dir);
}

}  // namespace
