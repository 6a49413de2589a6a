// krixsybcheck's stand-in: the snapshot helpers' script linked by that name
// records its arguments and exits as told; asked by krixsybcheck.stdin it
// keeps the standard input it was given (the password comes by pipe), and
// without that file it never reads it, so a caller that leaves its input
// open is not held up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testutil/child_proc.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace {

struct Ran {
    int status = -1;
    std::string output;
};

// Runs program with args, writing input into its standard input; with
// keep_open the input's write end stays open until the program has ended.
Ran run_with_input(const std::string &program, std::vector<std::string> args,
                   const std::string &input, bool keep_open)
{
    Ran ran;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return ran;
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(in[0]);
    close(out[1]);
    if (r == 0) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        if (!keep_open)
            close(in[1]);
        ran.status = testproc::await_child(pid, out[0], 60, ran.output);
    } else {
        close(out[0]);
    }
    if (keep_open || r != 0)
        close(in[1]);
    return ran;
}

TEST(SybcheckStandin, RecordsArgumentsAndKeepsThePipedPasswordWhenAsked)
{
    const std::string dir = testutil::make_temp_dir("sybcheck.");
    const std::string program = dir + "/krixsybcheck";
    ASSERT_EQ(symlink(SNAPHELPER, program.c_str()), 0);
    const std::vector<std::string> args = {"-U", "sa", "-K",      "key1",
                                           "-D", "3",  "checkdb", "SYBASE:/ASE1"};
    const std::string calls =
        "krixsybcheck <-U> <sa> <-K> <key1> <-D> <3> <checkdb> <SYBASE:/ASE1>\n";
    const std::string password = std::string(40, 'p') + "\"q\n";
    struct Row {
        bool asked;
        const char *exit_code;  // none: the default 0
        int status;
    } const rows[] = {{true, "3", 3}, {true, nullptr, 0}, {false, nullptr, 0}, {false, "255", 255}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.asked ? "asked " : "not asked ") +
                     (row.exit_code ? row.exit_code : "0"));
        unlink((dir + "/calls.log").c_str());
        unlink((dir + "/krixsybcheck.stdin").c_str());
        unlink((dir + "/krixsybcheck.exit").c_str());
        if (row.asked)
            std::ofstream(dir + "/krixsybcheck.stdin");
        if (row.exit_code)
            std::ofstream(dir + "/krixsybcheck.exit") << row.exit_code;
        // Not asked, the input stays open: only a program that never reads it ends.
        const Ran ran = run_with_input(program, args, password, !row.asked);
        ASSERT_TRUE(WIFEXITED(ran.status)) << ran.output;
        EXPECT_EQ(WEXITSTATUS(ran.status), row.status) << ran.output;
        EXPECT_EQ(testutil::read_file(dir + "/calls.log"), calls);
        struct stat st;
        if (row.asked)
            EXPECT_EQ(testutil::read_file(dir + "/krixsybcheck.stdin"), password);
        else
            EXPECT_NE(stat((dir + "/krixsybcheck.stdin").c_str(), &st), 0);
    }
    testutil::remove_tree(dir);
}

}  // namespace
