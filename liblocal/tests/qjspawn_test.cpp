// Process spawning: environments, argument passing through the shell,
// failure reports from the child, kept descriptors, users and ids.
#include "liblocal/proc/qjspawn.h"

#include <gtest/gtest.h>

#include "testutil/in_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinit.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "liblocal/text/qjtime.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"
#include "testutil/scoped_env.h"

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

class QjSpawnTest : public ::testing::Test {
protected:
    // What the cases set for their children.
    testutil::ScopedEnv env{"LANG",           "LC_CTYPE",      "LC_NUMERIC",
                            "LC_TIME",        "LC_COLLATE",    "LC_MONETARY",
                            "LC_MESSAGES",    "LC_ALL",        "QVR_CATCH_CHILD_STDOUT",
                            "DMAP_ROOT_PATH", "JAVA_HOME",     "OPENSSL_ia32cap",
                            "QVR_MAST",       "QJ_PARENT_ONLY"};
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("qjspawn.");
        ASSERT_FALSE(dir_.empty());
        chmod(dir_.c_str(), 0755);
        qj_set_progname("/opt/x/spawntest");
    }
    void TearDown() override
    {
        if (!dir_.empty()) {
            EXPECT_EQ(testutil::remove_tree(dir_), 0);
        }
    }

    std::string script(const std::string &name, const std::string &body)
    {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }

    // Runs argv with its standard output in a file, waits, returns the output.
    std::string run(uint32_t flags, std::vector<std::string> args,
                    const std::vector<std::string> &env = {}, bool use_env = false,
                    const spawn_user_context *user = nullptr, pid_t *result = nullptr)
    {
        const std::string out = dir_ + "/out." + std::to_string(++runs_);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        int map[3] = {-1, fd, -1};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_copy(env);
        std::vector<char *> envp;
        for (std::string &e : env_copy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = spawn_as_user(flags | SPAWN_WAIT, argv.data(), nullptr, 0, map,
                                  use_env ? envp.data() : nullptr, user, nullptr, 1);
        close(fd);
        if (result)
            *result = pid;
        else
            EXPECT_GT(pid, 0);
        return read_file(out);
    }

    std::string dir_;
    int runs_ = 0;
};

// Reaps the one child that a failed call left behind.
int reap_any()
{
    int status = 0;
    if (waitpid(-1, &status, 0) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace

TEST_F(QjSpawnTest, ShellPassesArgumentsLiterally)
{
    const std::string show = script("show", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    const std::vector<std::string> args = {"two words",        "$HOME",       "`id`",
                                           "say \"hi\"",       "back\\slash", "",
                                           "semi;colon|pipe&", "*?"};
    std::vector<std::string> argv = {show};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> got = lines_of(run(SPAWN_SHELL, argv));
    ASSERT_EQ(got.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i)
        EXPECT_EQ(got[i], "[" + args[i] + "]");
}

TEST_F(QjSpawnTest, CleanEnvironmentHoldsOnlySystemAndGivenEntries)
{
    setenv("LANG", "C.UTF-8", 1);
    for (const char *v :
         {"LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_ALL",
          "QVR_CATCH_CHILD_STDOUT", "DMAP_ROOT_PATH", "JAVA_HOME", "OPENSSL_ia32cap", "QVR_MAST"})
        unsetenv(v);
    setenv("QJ_PARENT_ONLY", "1", 1);
    const std::vector<std::string> got = lines_of(
        run(SPAWN_CLEAN_ENV, {"/usr/bin/env"}, {"A=1"}, true));
    const std::vector<std::string> expected = {"LANG=C.UTF-8", "QVR_MAST=spawntest", "A=1"};
    EXPECT_EQ(got, expected);
}

// A child learns the rendered log's path while that log is open, and not
// once it is closed.
TEST_F(QjSpawnTest, ChildIsToldTheRenderedLogOnlyWhileItIsOpen)
{
    const std::string log = dir_ + "/rendered.log";
    auto told = [&] {
        const std::vector<std::string> env = lines_of(
            run(SPAWN_CLEAN_ENV, {"/usr/bin/env"}, {}, true));
        return std::count(env.begin(), env.end(), "QVR_RENDERED_PATH=" + log);
    };
    ASSERT_NE(setup_rendered_logfile(log.c_str()), nullptr);
    EXPECT_EQ(told(), 1);
    const uint32_t flags = qj_get_msg_log_flags();
    qj_set_msg_log_flags(flags | MSGLOG_RENDERED);
    msg_log_close();
    qj_set_msg_log_flags(flags);
    EXPECT_EQ(told(), 0);
}

TEST_F(QjSpawnTest, GivenEntriesHideTheParentsButSystemEntriesComeFirst)
{
    _qjinit("qvr", 0, nullptr);  // the environment copy the children inherit
    setenv("LANG", "C.UTF-8", 1);
    setenv("QVR_MAST", "QVR_TEMPLATE", 1);
    ASSERT_EQ(qj_putenv("QJ_INHERITED=yes"), 0);
    const std::vector<std::string> got = lines_of(
        run(0, {"/usr/bin/env"}, {"PATH=/krix/given", "LANG=de_DE.UTF-8"}, true));
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "LANG=C.UTF-8");
    EXPECT_EQ(got[1], "QVR_MAST=qvr_template");
    EXPECT_EQ(got[2], "PATH=/krix/given");
    EXPECT_EQ(got[3], "LANG=de_DE.UTF-8");
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string &l) { return l.rfind("PATH=", 0) == 0; }),
              1);
    EXPECT_NE(std::find(got.begin(), got.end(), "QJ_INHERITED=yes"), got.end());
}

TEST_F(QjSpawnTest, LongValuesReachTheChildWhole)
{
    const std::string long_value(5000, 'v');
    setenv("JAVA_HOME", long_value.c_str(), 1);
    const std::vector<std::string> got = lines_of(run(SPAWN_CLEAN_ENV, {"/usr/bin/env"}, {}, true));
    EXPECT_NE(std::find(got.begin(), got.end(), "JAVA_HOME=" + long_value), got.end());
}

TEST_F(QjSpawnTest, RelativeNameIsFoundOnTheChildsPath)
{
    script("krixprog", "echo found-it\n");
    EXPECT_EQ(run(0, {"krixprog"}, {"PATH=/nonexistent:" + dir_}, true), "found-it\n");
}

TEST_F(QjSpawnTest, BadWorkingDirectoryFailsWithStatus76)
{
    char prog[] = "/bin/true";
    char *argv[] = {prog, nullptr};
    const std::string missing = dir_ + "/no/such/dir";
    // With the status pipe the call itself fails; the child is left to reap.
    EXPECT_EQ(spawn_as_user(SPAWN_STATUS_PIPE, argv, nullptr, 0, nullptr, nullptr, nullptr,
                            missing.c_str(), 1),
              -1);
    EXPECT_EQ(reap_any(), SPAWN_CHILD_FAILED);
    // Without it and without waiting the caller learns of it only by waiting.
    pid_t pid = spawn_as_user(0, argv, nullptr, 0, nullptr, nullptr, nullptr, missing.c_str(), 1);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitchild(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SPAWN_CHILD_FAILED);
    // Waiting judges the end.
    EXPECT_EQ(spawn_as_user(SPAWN_WAIT, argv, nullptr, 0, nullptr, nullptr, nullptr,
                            missing.c_str(), 1),
              -1);
    // An existing directory is entered.
    const std::string pwd = script("pwd", "pwd\n");
    const std::string out = dir_ + "/pwd.out";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int map[3] = {-1, fd, -1};
    char *pargv[] = {const_cast<char *>(pwd.c_str()), nullptr};
    EXPECT_GT(spawn_as_user(SPAWN_WAIT, pargv, nullptr, 0, map, nullptr, nullptr, dir_.c_str(), 1),
              0);
    close(fd);
    EXPECT_EQ(read_file(out), dir_ + "\n");
}

TEST_F(QjSpawnTest, FailedExecutionWritesACompleteRawLine)
{
    const std::string err = dir_ + "/stderr";
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int map[3] = {-1, -1, fd};
    const std::string missing = dir_ + "/missing-program";
    char *argv[] = {const_cast<char *>(missing.c_str()), nullptr};
    EXPECT_EQ(spawn(SPAWN_WAIT, argv, nullptr, 0, map, nullptr), -1);
    close(fd);
    // A raw line of message 139545 whose last argument is the system's text.
    const std::string line = read_file(err);
    EXPECT_EQ(line.rfind("139545 ", 0), 0u) << line;
    const std::string tail = " Unable to spawn process '%s': %s 2 23 " +
                             std::to_string(missing.size()) + " " + missing + " 24 " +
                             std::to_string(strlen(strerror(ENOENT))) + " " + strerror(ENOENT) +
                             "\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

    // With the status pipe the failure is the call's result.
    EXPECT_EQ(spawn(SPAWN_STATUS_PIPE, argv, nullptr, 0, nullptr, nullptr), -1);
    EXPECT_EQ(reap_any(), SPAWN_CHILD_FAILED);
}

TEST_F(QjSpawnTest, ExitStatusAndShellChecks)
{
    const std::string log = dir_ + "/debug.log";
    dfopen(log.c_str());
    Debug = 1;
    const std::string three = script("three", "exit 3\n");
    char *argv[] = {const_cast<char *>(three.c_str()), nullptr};
    EXPECT_EQ(spawn(SPAWN_STATUS_PIPE | SPAWN_WAIT, argv, nullptr, 0, nullptr, nullptr), -1);
    const std::string notexec = dir_ + "/plain";
    std::ofstream(notexec) << "text\n";
    char *nargv[] = {const_cast<char *>(notexec.c_str()), nullptr};
    EXPECT_EQ(spawn(SPAWN_SHELL, nargv, nullptr, 0, nullptr, nullptr), -1);
    dfclose();
    Debug = 0;
    const std::string text = read_file(log);
    EXPECT_NE(text.find(three + " terminated abnormally, pid "), std::string::npos) << text;
    EXPECT_NE(text.find(", exit status 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find(three + " started, pid "), std::string::npos) << text;
}

TEST_F(QjSpawnTest, OnlyKeptDescriptorsReachTheChild)
{
    int p1[2], p2[2];
    ASSERT_EQ(pipe(p1), 0);
    ASSERT_EQ(pipe(p2), 0);
    ASSERT_EQ(dup2(p1[0], 1500), 1500);  // far beyond a run of closed descriptors
    const std::string out = dir_ + "/fds";
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int map[3] = {-1, fd, -1};
    spawn_keepfd keep[] = {{p2[1], 0}, {fd, 0}};
    const std::string list = script("list", "ls /proc/$$/fd\n");
    char *argv[] = {const_cast<char *>(list.c_str()), nullptr};
    ASSERT_GT(spawn(SPAWN_WAIT, argv, keep, 2, map, nullptr), 0);
    close(fd);
    // The descriptor mapped onto standard output is not kept under its number.
    EXPECT_EQ(keep[1].fd, -1);
    EXPECT_EQ(keep[0].fd, p2[1]);
    std::set<int> seen;
    for (const std::string &l : lines_of(read_file(out)))
        seen.insert(std::stoi(l));
    EXPECT_EQ(seen.count(1500), 0u);
    EXPECT_EQ(seen.count(p1[0]), 0u);
    EXPECT_EQ(seen.count(p1[1]), 0u);
    EXPECT_EQ(seen.count(p2[0]), 0u);
    EXPECT_EQ(seen.count(p2[1]), 1u);
    EXPECT_EQ(seen.count(fd), 0u);
    for (int f : {p1[0], p1[1], p2[0], p2[1], 1500})
        close(f);
}

TEST(QjSpawnFds, CloseEveryDescriptorButTheKeptOnes)
{
    // In a child: everything above 2 goes, so the answer is the exit status.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int a = open("/dev/null", O_RDONLY);
        int b = dup2(a, 2000);
        int c = dup2(a, 40);
        int64_t keep[] = {c, -1};
        qj_closenstdfiles(keep, 2);
        int bad = 0;
        if (fcntl(a, F_GETFD) != -1 || fcntl(b, F_GETFD) != -1)
            bad |= 1;
        if (fcntl(c, F_GETFD) == -1)
            bad |= 2;
        if (fcntl(0, F_GETFD) == -1 || fcntl(2, F_GETFD) == -1)
            bad |= 4;
        _exit(bad);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(QjSpawnThread, FunctionRunsInAChild)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fd_set child_close, parent_close;
    FD_ZERO(&child_close);
    FD_ZERO(&parent_close);
    FD_SET(fds[0], &child_close);
    FD_SET(fds[1], &parent_close);
    static int write_fd;
    write_fd = fds[1];
    pid_t pid = spawnthread(
        [](void *arg) {
            const char *text = static_cast<const char *>(arg);
            ssize_t w = write(write_fd, text, strlen(text));
            (void)w;
        },
        const_cast<char *>("from child"), &parent_close, &child_close);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);  // the parent's set was closed here
    char buf[64] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "from child");
    int status = -1;
    EXPECT_EQ(waitchild(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(waitchild(pid, &status, 0), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(QjSpawnNames, SignalNames)
{
    EXPECT_STREQ(signal_to_str(15), "SIGTERM");
    EXPECT_STREQ(signal_to_str(17), "SIGCHLD");
    EXPECT_STREQ(signal_to_str(5), "Signal 5");
    EXPECT_STREQ(exception_to_str(), "EXCEPTION_UNKNOWN");
    EXPECT_EQ(exception_to_signal(), 6);
}

TEST(QjSpawnContext, BuildingContexts)
{
    spawn_user_context *nobody = build_spawn_user_context(nullptr, static_cast<uid_t>(-1), 0,
                                                          nullptr, nullptr);
    ASSERT_NE(nobody, nullptr);
    EXPECT_STREQ(nobody->user->pw_name, "nobody");
    EXPECT_EQ(nobody->group_count, 0);

    const char *names[] = {"root", "krix-no-such-group"};
    spawn_user_context *one = build_spawn_user_context("root", static_cast<uid_t>(-1), 2, nullptr,
                                                       names);
    ASSERT_NE(one, nullptr);
    ASSERT_EQ(one->group_count, 1);
    EXPECT_EQ(one->groups[0], 0u);

    const char *unknown[] = {"krix-no-such-group"};
    spawn_user_context *none = build_spawn_user_context("root", static_cast<uid_t>(-1), 1, nullptr,
                                                        unknown);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->group_count, 0);
    EXPECT_EQ(none->groups, nullptr);

    errno = EIO;
    EXPECT_EQ(build_spawn_user_context("krix-no-such-user", static_cast<uid_t>(-1), 0, nullptr,
                                       nullptr),
              nullptr);
    EXPECT_EQ(errno, 0);

    spawn_user_context *by_uid = build_spawn_user_context(nullptr, 0, 0, nullptr, nullptr);
    ASSERT_NE(by_uid, nullptr);
    EXPECT_STREQ(by_uid->user->pw_name, "root");

    spawn_user_context *init = build_spawn_user_context_initgroups("nobody",
                                                                   static_cast<uid_t>(-1));
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(init->initgroups, 1);
    spawn_user_context *dup = duplicate_spawn_user_context(one);
    ASSERT_NE(dup, nullptr);
    EXPECT_NE(dup, one);
    ASSERT_EQ(dup->group_count, 1);
    EXPECT_NE(dup->groups, one->groups);
    EXPECT_EQ(dup->groups[0], 0u);
    spawn_user_context *dup_init = duplicate_spawn_user_context(init);
    ASSERT_NE(dup_init, nullptr);
    EXPECT_EQ(dup_init->initgroups, 1);

    for (spawn_user_context *c : {nobody, one, none, by_uid, init, dup, dup_init})
        free_spawn_user_context(c);
    free_spawn_user_context(nullptr);
}

class QjSpawnRoot : public QjSpawnTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root";
        QjSpawnTest::SetUp();
    }
};

TEST_F(QjSpawnRoot, UserContextRunsTheChildAsNobody)
{
    FILE *p = popen("/usr/bin/id nobody", "r");
    ASSERT_NE(p, nullptr);
    char expected[256] = {};
    ASSERT_NE(fgets(expected, sizeof expected, p), nullptr);
    pclose(p);
    for (spawn_user_context *c :
         {build_spawn_user_context(nullptr, static_cast<uid_t>(-1), 0, nullptr, nullptr),
          build_spawn_user_context_initgroups("nobody", static_cast<uid_t>(-1))}) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(run(0, {"/usr/bin/id"}, {}, false, c), expected);
        const std::vector<std::string> env = lines_of(run(0, {"/usr/bin/env"}, {}, false, c));
        EXPECT_NE(std::find(env.begin(), env.end(), "USER=nobody"), env.end());
        EXPECT_NE(std::find(env.begin(), env.end(), "HOME=/nonexistent"), env.end());
        free_spawn_user_context(c);
    }
}

TEST_F(QjSpawnRoot, ChildOfASetUserIdProgramRunsAsTheInvoker)
{
    const std::string out = dir_ + "/ids.out";
    const std::string prog = script("ids", "grep -E '^(Uid|Gid):' /proc/self/status\n");
    EXPECT_EQ(in_child([&] {
                  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                  if (fd < 0 || setresuid(65534, 0, 0) != 0)
                      return std::string("set-up");
                  qj_save_ids();
                  if (set_nonprivileged() != 0)
                      return std::string("drop");
                  int map[3] = {-1, fd, -1};
                  char *argv[] = {const_cast<char *>(prog.c_str()), nullptr};
                  if (spawn(SPAWN_WAIT, argv, nullptr, 0, map, nullptr) <= 0)
                      return std::string("spawn");
                  return std::string();
              }),
              "");
    const std::vector<std::string> got = lines_of(read_file(out));
    const std::vector<std::string> expected = {"Uid:\t65534\t65534\t65534\t65534",
                                               "Gid:\t0\t0\t0\t0"};
    EXPECT_EQ(got, expected);
}

TEST_F(QjSpawnRoot, EffectiveUserSwitching)
{
    EXPECT_EQ(in_child([] {
                  std::string bad;
                  spawn_user_context *nobody = build_spawn_user_context(nullptr,
                                                                        static_cast<uid_t>(-1), 0,
                                                                        nullptr, nullptr);
                  spawn_user_context *root =
                      build_spawn_user_context("root", static_cast<uid_t>(-1), 0, nullptr, nullptr);
                  if (!nobody || !root)
                      return std::string("contexts");
                  if (set_effective_user(nobody) != 0 || geteuid() != 65534 || getegid() != 65534 ||
                      getgroups(0, nullptr) != 0)
                      bad += "to nobody; ";
                  errno = 0;
                  if (set_effective_user(nobody) != -1 || errno != EPERM || geteuid() != 65534)
                      bad += "non-root to non-root; ";
                  if (set_effective_user(root) != 0 || geteuid() != 0 || getegid() != 0)
                      bad += "back to root; ";
                  if (set_process_user(nobody) != 1)
                      bad += "process user; ";
                  uid_t r, e, s;
                  getresuid(&r, &e, &s);
                  if (r != 65534 || e != 65534 || s != 65534)
                      bad += "ids after process switch; ";
                  if (set_process_user(root) != 0)
                      bad += "root regained; ";
                  free_spawn_user_context(nobody);
                  free_spawn_user_context(root);
                  return bad;
              }),
              "");
}

// A wait for a child hears its end: one that ends early returns with the
// test's clock standing still (a wait that paused through the clock would have
// moved it); one that never ends is given up once that clock, moved by the
// waits on descriptors, passes the deadline, in no wall time.
TEST(QjWaitChildUntil, HearsTheEndAtOnceAndGivesUpOnTheTestClock)
{
    const struct {
        const char *script;
        bool ends;
    } rows[] = {{"exit 3", true}, {"exec sleep 1000", false}};
    for (const auto &r : rows) {
        testutil::SleepMovesClock clock(!r.ends);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", r.script, static_cast<char *>(nullptr));
            _exit(127);
        }
        const int64_t start = qj_monotonic_us();
        int status = 0;
        const pid_t got = qj_wait_child_until(pid, &status, start + int64_t{60} * 1000000);
        const int64_t waited = qj_monotonic_us() - start;
        if (r.ends) {
            EXPECT_EQ(got, pid) << r.script;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << r.script;
            EXPECT_EQ(waited, 0) << r.script;
        } else {
            EXPECT_EQ(got, 0) << r.script;
            EXPECT_GE(waited, int64_t{60} * 1000000) << r.script;
            kill(pid, SIGKILL);
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
        }
    }
}

// A wait on descriptors and children answers for whichever comes first and
// reaps nothing: output of a child still running, the end of one of two
// children (the other still running), or neither before the deadline on the
// test's clock, which the waits on descriptors move in no wall time.
TEST(QjWaitChildOrFds, OutputOrAnEndOrTheDeadline)
{
    const struct {
        const char *first, *second;  // scripts of the two children; the first writes to the pipe
        bool output, ended;
    } rows[] = {{"echo out; exec sleep 1000", "exec sleep 1000", true, false},
                {"exec sleep 1000", "exit 4", false, true},
                {"exec sleep 1000", "exec sleep 1000", false, false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.first) + " / " + r.second);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pids[2];
        for (int i = 0; i < 2; ++i) {
            pids[i] = fork();
            ASSERT_GE(pids[i], 0);
            if (pids[i] == 0) {
                dup2(fds[1], 1);
                close(fds[0]);
                close(fds[1]);
                execl("/bin/sh", "sh", "-c", i == 0 ? r.first : r.second,
                      static_cast<char *>(nullptr));
                _exit(127);
            }
        }
        close(fds[1]);
        int got;
        int64_t waited;
        pollfd p{fds[0], POLLIN, 0};
        {
            testutil::SleepMovesClock clock(!r.output && !r.ended);
            const int64_t start = qj_monotonic_us();
            got = qj_wait_child_or_fds(&p, 1, pids, 2, start + int64_t{60} * 1000000);
            waited = qj_monotonic_us() - start;
        }
        int status = 0;
        if (r.output || r.ended) {
            EXPECT_GT(got, 0);
            EXPECT_EQ(waited, 0);
            EXPECT_EQ((p.revents & POLLIN) != 0, r.output);
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_GE(waited, int64_t{60} * 1000000);
            EXPECT_EQ(p.revents, 0);
        }
        // Nothing was reaped: the child that ended is still there to reap.
        if (r.ended) {
            EXPECT_EQ(waitpid(pids[1], &status, 0), pids[1]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
        }
        for (pid_t pid : pids)
            if (kill(pid, SIGKILL) == 0)
                waitpid(pid, &status, 0);
        close(fds[0]);
    }
}
