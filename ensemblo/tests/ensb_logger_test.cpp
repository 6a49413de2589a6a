// The debug log's level, place and name, what start-up writes into it, and
// the list dump with its secrets masked.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ensemblo/ensb_logger.h"
#include "liblocal/core/qjsyspaths.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/child_proc.h"
#include "testutil/testfiles.h"

namespace {

// Checks where the debug log goes, at which level it is opened and what is written to it.
// LoggerRun prepares a record with a parameter list, a level and a destination; init passes it an
// argument vector as a program start would, and log_text reads back the file that appeared. The
// placement tests work under a temporary root, and the last one starts the real tool as a child
// process. The destination and any earlier logger must be in the record before init runs, because
// that call makes the choice.
struct LoggerRun {
    std::string dir = testutil::make_temp_dir("ensblog.");
    ensb_parms_t *parms = nullptr;
    explicit LoggerRun(const char *level, const std::string &dest)
    {
        ensb_parms_create(&parms);
        parms->parms_list = tqv_parms_list_create(nullptr, 0);
        EXPECT_EQ(tqv_parms_list_init(parms->parms_list, QXDA_Common_Parms_Defs), nullptr);
        EXPECT_EQ(tqv_parms_list_add(parms->parms_list, KRIX_ENSB_Parms_Defs), nullptr);
        // A null level leaves the parameter unset, which is how the case without any level is
        // made.
        if (level) {
            EXPECT_EQ(tqv_parms_list_set(parms->parms_list, "QVR_DEBUG_LEVEL", level), nullptr);
        }
        // An empty destination stands for this run's own fresh directory.
        EXPECT_EQ(tqv_parms_list_set(parms->parms_list, "QVR_DIAGNOSTIC_DEST",
                                     dest.empty() ? dir.c_str() : dest.c_str()),
                  nullptr);
        parms->raw_log_open = 1;  // the raw log is the process's; not these tests'
    }
    ~LoggerRun()
    {
        tqv_logger_destroy(parms->logger);
        ensb_parms_destroy(nullptr, &parms);
        ensb_parms_free(&parms);
    }
    void init(std::vector<std::string> args)
    {
        // The program name takes argv[0], so the options start at argv[1]. args is the function's
        // own copy, and its strings outlive the pointers collected below.
        args.insert(args.begin(), "krixappsave");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ensb_logger_init(argv.data(), "krixappsave", parms);
    }
    std::string log_text() const
    {
        // Counts on a single file in the directory; the line end that ls prints is cut off below.
        std::string name = testutil::run_output("ls " + dir);
        return name.empty() ? "" : testutil::read_file(dir + "/" + name.substr(0, name.size() - 1));
    }
};

TEST(EnsbLogger, TheLevelComesFromASeparateDashDOrTheList)
{
    // An attached -D7 and a value that is no number both fall back to the list. Of two -D options
    // the first wins, and with neither source the level is 0.
    struct {
        std::vector<std::string> args;
        const char *list_level;
        int level;
    } rows[] = {
        {{"-D", "7"}, "3", 7}, {{"-D7"}, "3", 3},
        {{"-D", "x"}, "2", 2}, {{"-z", "f", "-D", "9", "-D", "1"}, nullptr, 9},
        {{}, nullptr, 0},
    };
    for (auto &row : rows) {
        LoggerRun run(row.list_level, "");
        run.init(row.args);
        EXPECT_EQ(run.parms->debug_level, row.level) << row.args.size();
        // Level 0 opens no logger at all.
        EXPECT_EQ(run.parms->logger != nullptr, row.level > 0);
    }
}

TEST(EnsbLogger, TheDebugFileIsNamedAndFilledAtStartUp)
{
    // Both variables must exist before init, which writes the environment into the log.
    setenv("QVR_ENSB_HIDDEN", "hidden-value", 1);
    setenv("ENSB_TEST_SHOWN", "shown-value", 1);
    LoggerRun run("5", "");
    run.init({"-l", "full"});
    // Removed before the first ASSERT, which could return and leave them to later tests.
    unsetenv("QVR_ENSB_HIDDEN");
    unsetenv("ENSB_TEST_SHOWN");
    ASSERT_NE(run.parms->logger, nullptr);
    EXPECT_STREQ(run.parms->diag_dest, run.dir.c_str());
    std::string name = testutil::run_output("ls " + run.dir);
    // The name carries the date, the time and the process id; the line end belongs to the ls
    // output.
    EXPECT_TRUE(std::regex_match(name, std::regex("krixappsave_ENSB_[0-9]{4}_[0-9]{2}_[0-9]{2}\\."
                                                  "[0-9]{2}_[0-9]{2}_[0-9]{2}\\." +
                                                  std::to_string(getpid()) + "\\.log\n")))
        << name;
    std::string text = run.log_text();
    EXPECT_NE(text.find("The input command line options are:"), std::string::npos) << text;
    EXPECT_NE(text.find("\targv[1]=-l"), std::string::npos) << text;
    EXPECT_NE(text.find("ENSB_TEST_SHOWN=shown-value"), std::string::npos);
    // Searches for the value, so it must be absent under whatever name.
    EXPECT_EQ(text.find("hidden-value"), std::string::npos);
    EXPECT_EQ(run.parms->startup_logged, 1);

    // The list dump masks the password.
    ASSERT_EQ(tqv_parms_list_set(run.parms->parms_list, "USER_PSWD", "cleartext-pw"), nullptr);
    ensb_log_cfg_parms(run.parms->logger, run.parms);
    // Read again, since the dump was added to the file after the first reading. Finding the start
    // line shows that the dump took place; otherwise the missing password would prove nothing.
    text = run.log_text();
    EXPECT_NE(text.find("------- Start of common_parms_list -------"), std::string::npos);
    EXPECT_EQ(text.find("cleartext-pw"), std::string::npos);
}

TEST(EnsbLogger, AnUnwritableDestinationFallsBackToTheLogsDirectory)
{
    // /etc/passwd is a regular file, so not even root can create anything below it.
    LoggerRun run("5", "/etc/passwd/not-a-directory");
    run.init({});
    ASSERT_NE(run.parms->diag_dest ? std::string(run.parms->diag_dest) : "",
              "/etc/passwd/not-a-directory");
    // Having no logger is accepted here; if there is one, it must be in the logs directory.
    if (run.parms->logger) {
        EXPECT_STREQ(run.parms->diag_dest, find_qvrapps_logsdir().shown());
    }
}

// A destination that is no writable directory falls back to the logs directory; a
// logger the run already has is kept only when the file stays in that directory.
TEST(EnsbLogger, TheDebugFileGoesToItsDestinationOrTheLogsDirectory)
{
    const std::string root = testutil::make_temp_dir("ensbplace.");
    // Set before the logs directory is looked up, so that the path lies under the temporary root.
    qj_set_sysroot(root);
    const std::string logs = find_qvrapps_logsdir().shown();
    ASSERT_EQ(system(("mkdir -p '" + logs + "' && touch '" + root + "/a-file'").c_str()), 0);
    struct {
        const char *name;
        std::string dest;
        bool had_logger;
        bool in_dest;  // else in the logs directory
        int new_files;
    } rows[] = {
        {"a file", root + "/a-file", false, false, 1},
        {"missing", root + "/missing", false, false, 1},
        {"another directory", "", false, true, 1},
        {"another directory, with a logger", "", true, true, 1},
        {"the logs directory, with a logger", logs, true, false, 0},
    };
    for (auto &row : rows) {
        LoggerRun run("5", row.dest);
        // Lies beside the run's directory, not in it, so log_text still finds one file there.
        const std::string old_log = run.dir + ".old.log";
        tqv_logger_t old = row.had_logger ? tqv_logger_create(old_log.c_str(), 0, 1) : nullptr;
        run.parms->logger = old;
        // The length of the listing stands in for the number of files: a new name makes it longer.
        const size_t before = testutil::run_output("ls '" + logs + "'").size();
        run.init({});
        ASSERT_NE(run.parms->logger, nullptr) << row.name;
        const std::string in_logs = testutil::run_output("ls '" + logs + "'");
        if (row.in_dest) {
            EXPECT_STREQ(run.parms->diag_dest, run.dir.c_str()) << row.name;
            EXPECT_NE(run.log_text(), "") << row.name;
            EXPECT_EQ(in_logs.size(), before) << row.name;
        } else if (row.new_files) {
            EXPECT_STREQ(run.parms->diag_dest, logs.c_str()) << row.name;
            EXPECT_GT(in_logs.size(), before) << row.name << ": " << in_logs;
        } else {
            // The destination is the logs directory itself, so the logger at hand is kept and no
            // file is added.
            EXPECT_EQ(run.parms->logger, old) << row.name;
            EXPECT_EQ(in_logs.size(), before) << row.name << ": " << in_logs;
        }
        tqv_logger_destroy(run.parms->logger);
        // Cleared so that the destructor does not destroy the same logger again.
        run.parms->logger = nullptr;
        // The next row starts with an empty logs directory.
        testutil::run_output("rm -f '" + logs + "'/*");
    }
    // The root applies to the whole process, so later tests must not inherit this one.
    qj_set_sysroot("");
}

// The raw message log goes into the logs directory; where that directory is
// missing, nothing takes its name (a file there would stop every other
// module from making it).
TEST(EnsbLogger, TheRawLogIsAFileInTheLogsDirectory)
{
    for (const bool with_dir : {true, false}) {
        const std::string root = testutil::make_temp_dir("ensbraw.");
        const std::string logs = root + "/qvr/apps/logs";
        // Creates the parent only, so that in the second round the logs directory is missing.
        ASSERT_EQ(system(("mkdir -p '" + root + "/qvr/apps'").c_str()), 0);
        if (with_dir) {
            ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
        }
        // The tool's first message (no local daemon answers) comes after
        // the raw log was opened; then it is killed, not left to retry.
        pid_t pid = -1;
        int out = -1;
        // exec replaces the shell, so pid is the tool itself and the kill below reaches it.
        ASSERT_EQ(testproc::spawn_piped({"/bin/sh", "-c",
                                         "KRIX_SYSROOT='" + root + "' exec " KRIXAPPSAVE " 2>&1"},
                                        &pid, &out),
                  "");
        const std::string first = testproc::read_output(out, 60000, true);
        close(out);
        // kill with -1 would signal every process the test is allowed to reach.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_FALSE(first.empty());
        struct stat st {};
        if (with_dir) {
            const std::string raw = logs + "/krix_ensb.messages.raw";
            ASSERT_EQ(stat(raw.c_str(), &st), 0) << first;
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0644u) << "nobody but its owner writes records into it";
        } else {
            // lstat also notices a dangling symbolic link under that name, which stat would report
            // as missing.
            EXPECT_NE(lstat(logs.c_str(), &st), 0) << "something took the logs directory's name";
        }
        testutil::remove_tree(root);
    }
}

}  // namespace
