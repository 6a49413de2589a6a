// The command runner, the pipe and the interrupt handler: exit codes and
// signals of real commands, output of both streams captured without one
// stalling the other, the time limit against a command that ignores SIGTERM,
// and a recorded interrupt refusing new work.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "oracle/qxora_spawn.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/testfiles.h"

namespace {

struct SpawnRun {
    int rc;
    std::string log;
    std::string error_text;
};

SpawnRun spawn_run(std::vector<std::string> args, int limit = 0)
{
    const std::string dir = testutil::make_temp_dir("qxspawn");
    const std::string path = dir + "/debug.log";
    tqv_logger_t logger = tqv_logger_create(path.c_str(), 0x20, 9);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char *error_text = nullptr;
    SpawnRun r;
    r.rc = qxora_spawn_and_wait(logger, argv.data(), nullptr, limit, &error_text);
    tqv_logger_destroy(logger);
    r.log = testutil::read_file(path);
    r.error_text = error_text ? error_text : "(none)";
    free(error_text);
    testutil::remove_tree(dir);
    return r;
}

TEST(QxoraSpawn, EndsOfACommandAndWhatIsLogged)
{
    const struct {
        const char *script;
        int rc;
        const char *line;
    } rows[] = {
        {"exit 0", 0, nullptr},
        {"exit 3", -1, "qxora_spawn_and_wait: Process /bin/sh exited with error code (3)"},
        {"kill -9 $$", -1, "qxora_spawn_and_wait: Process /bin/sh exited with signal 9."},
        {"echo to-out; echo to-err >&2; exit 0", 0,
         "qxora_spawn_and_wait: Output of the command:\n to-out\n"},
    };
    for (const auto &row : rows) {
        const SpawnRun r = spawn_run({"/bin/sh", "-c", row.script});
        EXPECT_EQ(r.rc, row.rc) << row.script << "\n" << r.log;
        if (row.line) {
            EXPECT_NE(r.log.find(row.line), std::string::npos) << row.script << "\n" << r.log;
        }
    }
    const SpawnRun missing = spawn_run({"/nonexistent/program"});
    EXPECT_EQ(missing.rc, -1);
}

// Only the first chunk written to standard error is kept; a command that
// writes only there, then sleeps without output, still ends the wait.
TEST(QxoraSpawn, TheFirstStandardErrorChunkIsKept)
{
    const SpawnRun r = spawn_run(
        {"/bin/sh", "-c", "echo first >&2; sleep 1; echo second >&2; exit 1"});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.error_text, "first\n");
    EXPECT_NE(r.log.find(" second\n"), std::string::npos) << r.log;
    // Standard input is /dev/null: a reader ends at once.
    const SpawnRun in = spawn_run({"/bin/sh", "-c", "cat; exit 0"});
    EXPECT_EQ(in.rc, 0);
    EXPECT_EQ(in.error_text, "(none)");
}

// A command that ignores SIGTERM gets it at every pass past the limit and
// is given up after twice the limit; the elapsed time only bounds from below.
TEST(QxoraSpawn, ALimitSendsSigtermThenGivesUp)
{
    const SpawnRun r = spawn_run(
        {"/bin/sh", "-c", "trap '' TERM; i=0; while [ $i -lt 40 ]; do sleep 0.1; i=$((i+1)); done"},
        1);
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.log.find("qxora_spawn_and_wait: Killing process "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("Could not kill process "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(". Check for zombies."), std::string::npos) << r.log;
    // A command that obeys SIGTERM ends by the signal.
    const SpawnRun obeys = spawn_run({"/bin/sh", "-c", "exec sleep 30"}, 1);
    EXPECT_EQ(obeys.rc, -1);
    EXPECT_NE(obeys.log.find("exited with signal 15."), std::string::npos) << obeys.log;
}

TEST(QxoraSpawn, PipesAndTheNonBlockingReadEnd)
{
    int fds[2] = {7, 7};
    const int on = 1, off = 0;
    ASSERT_EQ(qxora_pipe(fds, &on), 0);
    EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), -1);
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(qxora_pipe(fds, &off), 0);
    EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
    close(fds[0]);
    close(fds[1]);
}

// In a child of its own: the handler records SIGINT, later setups report
// it and install nothing, a reset keeps it.
TEST(QxoraSpawn, ARecordedInterruptRefusesNewWork)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        if (qxora_setup_signal_handler(nullptr) != 0)
            code |= 1;
        raise(SIGINT);
        if (qxora_received_signal() != SIGINT)
            code |= 2;
        if (qxora_setup_signal_handler(nullptr) != SIGINT)
            code |= 4;
        qxora_reset_signal_handler(nullptr);
        if (qxora_setup_signal_handler(nullptr) != SIGINT)
            code |= 8;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Where a piece starts: a Quit left by a failed piece is cleared, a recorded
// interrupt sets it and refuses the piece (the interrupt in a child).
TEST(QxoraSpawn, APieceStartForgetsAFailureButNotAnInterrupt)
{
    for (int before : {0, 1}) {
        Quit = before;
        EXPECT_EQ(qxora_reset_quit("sbtbackup", nullptr), nullptr);
        EXPECT_EQ(Quit, 0);
    }
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        if (qxora_setup_signal_handler(nullptr) != 0)
            code |= 1;
        raise(SIGTERM);
        for (int before : {0, 1}) {
            Quit = before;
            tqv_error_t err = qxora_reset_quit("sbtrestore", nullptr);
            char *text = err ? tqv_error_get_ascii_text(err) : nullptr;
            if (!err || Quit != 1)
                code |= 2;
            if (!text || std::string(text) !=
                             "\nReceived an interrupt signal to cancel the current operation.\n")
                code |= 4;
            free(text);
            tqv_error_destroy(err);
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
