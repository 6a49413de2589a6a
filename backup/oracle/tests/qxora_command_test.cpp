// The Oracle run's command runner, output capture and replay, and the
// proxy-copy check: what runs, what the operator sees, what stays behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "backup/oracle/qxora_backup_step.h"
#include "backup/oracle/qxora_capture.h"
#include "backup/oracle/qxora_command.h"
#include "backup/oracle/tests/test_errors.h"
#include "liblocal/fs/qjdirtree.h"
#include "oracle/qxora_spawn.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/in_child.h"
#include "testutil/testfiles.h"

namespace {

struct CommandAgentDeleter {
    void operator()(qxora_agent_t *a) const { qxora_agent_destroy(a); }
};

class AgentCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("oracmd.");
        qj_mkdirpath(find_qvrapps_tmpdir().shown(), 01777);
        log = dir + "/operator.log";
        logger = tqv_logger_create(log.c_str(), 0x20, 9);
        agent.reset(qxora_agent_create(logger, nullptr, nullptr));
        qxora_agent_set_text(&agent->masquerade, "cl1");
    }
    void TearDown() override
    {
        agent.reset();
        tqv_logger_destroy(logger);
        testutil::remove_tree(dir);
    }
    std::string said() { return testutil::read_file(log); }
    // A program that writes each argument on a line of args.log.
    std::string recorder()
    {
        const std::string path = dir + "/record";
        std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done >'" + dir +
                                   "/args.log'\n";
        chmod(path.c_str(), 0755);
        return path;
    }
    std::string dir, log;
    tqv_logger_t logger = nullptr;
    std::unique_ptr<qxora_agent_t, CommandAgentDeleter> agent;
};

TEST_F(AgentCommand, EndsOfACommandAreJudged)
{
    struct Row {
        std::string command;
        int msgnum;  // -1: success
        const char *line;
    } const rows[] = {
        {"/bin/true", -1, "The command executed successfully: /bin/true "},
        {"/bin/sh -c 'exit 3'", 30495, nullptr},
        // Killed before it finished: the run cannot go on as if it had.
        {"/bin/sh -c 'kill -9 $$'", 40329,
         "The command /bin/sh -c kill -9 $$  was terminated "
         "by the signal 9"},
        {dir + "/no-such-program", 30494, nullptr},
        {"", 30492, nullptr},
        {"   ", 174259, nullptr},
    };
    for (const Row &row : rows) {
        tqv_error_t err = qxora_agent_do_command(agent.get(), row.command.c_str());
        EXPECT_EQ(msgnum(err), row.msgnum) << row.command;
        if (err) {
            EXPECT_EQ(err->area, 119) << row.command;
        }
        tqv_error_destroy(err);
        if (row.line) {
            EXPECT_NE(said().find(row.line), std::string::npos) << said();
        }
    }
    tqv_error_t err = qxora_agent_do_command(agent.get(), "/bin/sh -c 'exit 3'");
    char *text = tqv_error_get_ascii_text(err);
    EXPECT_NE(std::string(text).find("completed with an error code of 3."), std::string::npos)
        << text;
    free(text);
    tqv_error_destroy(err);
}

// The command line becomes an argument vector: quotes group words, and
// nothing in it reaches a shell.
TEST_F(AgentCommand, CommandLineIsAnArgumentVectorNotShellText)
{
    const std::string cmd = recorder() + " 'two words' \"$(touch " + dir + "/x)\" ;rm -rf " + dir;
    ASSERT_EQ(qxora_agent_do_command(agent.get(), cmd.c_str()), nullptr) << said();
    EXPECT_EQ(testutil::read_file(dir + "/args.log"),
              "two words\n$(touch " + dir + "/x)\n;rm\n-rf\n" + dir + "\n");
    EXPECT_NE(access((dir + "/x").c_str(), F_OK), 0);
    EXPECT_NE(said().find("Executing command: " + dir + "/record two words $(touch "),
              std::string::npos)
        << said();
}

TEST_F(AgentCommand, DisasterRecoveryProgramGetsTheServersSettings)
{
    const std::string prog = dir + "/qvroradr";
    ASSERT_EQ(symlink(recorder().c_str(), prog.c_str()), 0);
    qxora_agent_set_text(&agent->server, "srv");
    qxora_agent_set_text(&agent->data_volume_pool, "Pool A");
    qxora_agent_set_text(&agent->oracle_home, "/u01/home");
    ASSERT_EQ(qxora_agent_do_command(agent.get(), (prog + " -x").c_str()), nullptr) << said();
    EXPECT_EQ(testutil::read_file(dir + "/args.log"), "-x\n-s\n\"srv\"\n-b\n\"Pool A\"\n");
    EXPECT_STREQ(getenv("ORACLE_HOME"), "/u01/home");
}

// After SIGTERM reached the run, no further command starts.
TEST_F(AgentCommand, InterruptedRunStartsNoCommand)
{
    const std::string result = in_child([&]() -> std::string {
        qxora_setup_signal_handler(nullptr);
        raise(SIGTERM);
        tqv_error_t err = qxora_agent_do_command(agent.get(), ("/bin/touch " + dir + "/y").c_str());
        std::string r = std::to_string(msgnum(err)) + " " + std::to_string(err ? err->area : 0);
        tqv_error_destroy(err);
        return r;
    });
    EXPECT_EQ(result, "140509 101");
    EXPECT_NE(access((dir + "/y").c_str(), F_OK), 0);
}

// What the run printed between set-up and teardown reaches the real
// standard error at the end, filtered, and the capture file goes.
TEST_F(AgentCommand, CapturedOutputIsReplayedFiltered)
{
    struct Row {
        int group, disk;
        std::string printed, replayed;
    } const rows[] = {
        {0, 0, "RMAN> 2> connect\nRMAN> 2> again\nBroken Pipe x\nORA-19511: y\nok\n",
         "RMAN> 2> again\nok\n"},
        {1, 0, "a\nOracle Backup line\n", "RMAN:set: a\nOracle Backup line\n"},
        {0, 1, "early\nRMAN returned success.\nmiddle\nRMAN returned success.\nlate\n",
         "RMAN returned success.\nlate\n"},
        // An error stack is always shown.
        {0, 1, "hidden\nRMAN-00569: stack\nafter\n", "RMAN-00569: stack\nafter\n"},
        {0, 1, "RMAN-00569: stack\nORA-27211: library\n",
         "RMAN-00569: stack\nORA-27211: library\n"},
        {0, 1, "RMAN-00569: stack\nORA-19511: media\n", "RMAN-00569: stack\n"},
    };
    for (const Row &row : rows) {
        agent->ruv_opts_given = row.group;
        agent->dba_disk_backup = row.disk;
        qxora_agent_set_text(&agent->saveset_name, "RMAN:set");
        std::string file, captured;
        const std::string shown = testutil::capture_stderr(dir + "/err", [&] {
            qxora_agent_setup_fds(agent.get());
            file = agent->out_file;
            fputs(row.printed.c_str(), stdout);
            fflush(stdout);
            captured = testutil::read_file(file);
            qxora_agent_teardown_fds(agent.get());
        });
        EXPECT_EQ(captured, row.printed);
        EXPECT_EQ(shown, row.replayed) << row.printed;
        EXPECT_NE(access(file.c_str(), F_OK), 0) << file;
        EXPECT_EQ(agent->out_fd, -1);
    }
    // The disk-backup runs' verdicts.
    EXPECT_NE(said().find("The backup of Oracle database '' disk backups on client '' is "
                          "completed.\n"),
              std::string::npos)
        << said();
    EXPECT_NE(said().find("Notify the DBA and provide the following Oracle messages:"),
              std::string::npos)
        << said();
    EXPECT_NE(said().find("because Oracle could not load Krix Oracle library."), std::string::npos)
        << said();
    EXPECT_NE(said().find("due to the following Corvane error:\n"), std::string::npos) << said();
}

TEST_F(AgentCommand, EmptyCaptureSaysSoAndIsRemoved)
{
    std::string file;
    testutil::capture_stderr(dir + "/err", [&] {
        qxora_agent_setup_fds(agent.get());
        file = agent->out_file;
        qxora_agent_teardown_fds(agent.get());
    });
    EXPECT_NE(said().find("NULL no output found in " + file), std::string::npos) << said();
    EXPECT_NE(access(file.c_str(), F_OK), 0);
}

TEST_F(AgentCommand, ProxyCheckWarnsWithoutAProxySession)
{
    struct Row {
        const char *first, *second;
    } const undetermined{"krixsave could not determine if any proxy backup completed.",
                         "Ignore this message if some of the completed RMAN backups are "
                         "proxy."},
        none{"Snapshot grprun is completed but no Oracle proxy backup is detected.",
             "Either fix your RMAN script or reconfigure the group resource without snapshot "
             "flag."};
    struct Case {
        const char *content;  // nullptr: no log file
        bool named;
        const Row *warning;       // nullptr: none
        bool unreadable = false;  // a name that cannot be opened, for another reason than absence
    } const rows[] = {
        {nullptr, false, &undetermined},
        {nullptr, true, &none},
        {"", true, nullptr},
        {"Proxy session started\n", true, nullptr},
        {"something else\n", true, &undetermined},
        {nullptr, true, &undetermined, true},
    };
    std::ofstream(dir + "/afile") << "x";
    for (const Case &row : rows) {
        std::ofstream(log, std::ios::trunc).close();
        const std::string path = dir + (row.unreadable ? "/afile/proxy.log" : "/proxy.log");
        if (row.content)
            std::ofstream(path) << row.content;
        qxora_agent_set_text(&agent->proxy_log_path, row.named ? path.c_str() : nullptr);
        qxora_agent_check_proxy(agent.get());
        const std::string text = said();
        if (row.warning) {
            EXPECT_NE(text.find(std::string("WARNING: ") + row.warning->first + "\ncl1\n"),
                      std::string::npos)
                << text;
            EXPECT_NE(text.find(std::string("WARNING: ") + row.warning->second + "\ncl1\n"),
                      std::string::npos)
                << text;
        } else {
            EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
        }
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the log stays";
    }
}

}  // namespace
