// Installation directory locators in fresh processes, per server type and system root.
#include "qvr/lib/rap/locators.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testutil/child_proc.h"
#include "testutil/testfiles.h"

namespace {

using Fn = const char *(*)();

// The table is built on the first call, so it is ready however early in start-up the child side
// asks for it. Names are looked up with at(): a misspelt step throws out of run_steps, which ends
// the child, and the parent then sees an exit status in the output instead of a silently skipped
// step.
const std::map<std::string, Fn> &locators()
{
    static const std::map<std::string, Fn> table = {
        {"qvrdir", find_qvrdir},
        {"instancedir", find_qvrinstancedir},
        {"appsdir", find_qvrappsdir},
        {"logsdir", find_qvrlogsdir},
        {"logfile", find_qvrlogfile},
        {"resdir", find_qvrresdir},
        {"resdb", find_qvrresdb},
        {"laresdb", find_qvrlaresdb},
        {"tmpdir", find_qvrtmpdir},
        {"defaulttmpdir", find_qvrdefaulttmpdir},
        {"lockdir", find_qvrlockdir},
        {"tokendir", find_qvrtokendir},
        {"debugdir", find_qvrdebugdir},
        {"coresdir", find_qvrcoresdir},
        {"clsdir", find_clsdir},
        {"rundir", find_qvrrundir},
        {"mmdir", find_qvrmmdir},
        {"mmvolume_wiss", find_qvrmmvolume_wiss},
        {"imcheck", find_qvrimcheck},
        {"certsdir", find_qvrcertsdir},
        {"zvxalibs", find_zvxalibs},
        {"zv_process_libs", find_zv_process_libs},
        {"lockboxdir", find_lockboxdir},
        {"lockboxdir_old", find_lockboxdir_old},
        {"fsagentlockboxdir", find_fsagentlockboxdir},
        {"vorvmagentlibs", find_vorvmagentlibs},
    };
    return table;
}

// Child side: runs the steps of KRIX_LOCATOR_STEPS (blank-separated), one
// output line per step. "type=N" sets the type; "env" shows COMSSL_NOOP;
// "threads:NAME" calls NAME from 8 threads at once; NAME calls a locator.
void run_steps(const char *steps)
{
    std::string all = steps;
    size_t pos = 0;
    // Each pass takes the text up to the next blank. For "type=1 qvrdir", the blank is at 6, so
    // the first step is "type=1" and pos becomes 7; the second search finds none, the rest is
    // "qvrdir" and pos becomes 13, the length, which ends the loop. Two blanks in a row would give
    // an empty step, which no branch accepts.
    while (pos < all.size()) {
        size_t end = all.find(' ', pos);
        std::string step = all.substr(pos,
                                      end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? all.size() : end + 1;
        if (step.rfind("type=", 0) == 0) {
            qvr_backup_server_type_set(std::atoi(step.c_str() + 5));
            // The type is read back through the getter, so the expected text checks what was
            // stored, not what was asked for.
            printf("type %d\n", qvr_backup_server_type_get());
        } else if (step == "env") {
            const char *v = getenv("COMSSL_NOOP");
            printf("COMSSL_NOOP=%s\n", v ? v : "(unset)");
        } else if (step.rfind("threads:", 0) == 0) {
            // Looked up before the threads start, so that they race only inside the locator
            // itself.
            Fn fn = locators().at(step.substr(8));
            // Sized in advance and never resized: each thread writes its own element through its
            // copy of i, so no lock is needed, and join makes the results visible here.
            std::vector<const char *> seen(8);
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&, i] { seen[i] = fn(); });
            for (auto &t : threads)
                t.join();
            // Compares pointers, not characters: eight equal texts in separate buffers count as
            // "several texts".
            bool same = true;
            for (const char *p : seen)
                same = same && p == seen[0];
            printf("%s\n", same ? "one text" : "several texts");
        } else {
            const char *v = locators().at(step)();
            // An absent result and an empty one print differently: "rundir=(absent)" against
            // "qvrdir=".
            printf("%s=%s\n", step.c_str(), v ? v : "(absent)");
        }
    }
    // The caller leaves through _exit, which does not flush stdio. Output to a pipe is held in the
    // buffer, so without this the parent would read nothing.
    fflush(stdout);
}

struct FreshCase {
    const char *name;
    const char *qvr_dir_path;  // "@" is the system root; absent: unset
    const char *instance;      // contents of use_qvr_instance_dir; absent: none
    // One child runs all steps of a case in order, so whatever a step sets or causes to be
    // remembered is still in force for the steps after it.
    const char *steps;
    const char *expected;  // "@" is the system root
};

// "@" stands for the test's system root.
std::string rooted(const std::string &text, const std::string &root)
{
    // With root "/tmp/a", "@/qvr/logs" becomes "/tmp/a/qvr/logs". The root is appended without
    // being scanned again, so an "@" in it does no harm, but a case's text cannot contain a
    // literal one.
    std::string out;
    for (char c : text)
        out += c == '@' ? root : std::string(1, c);
    return out;
}

// Order within the steps matters. In "type 1 after a type-0 root" qvrdir is asked for first and
// keeps "@/qvr" under type 1; in "type 1 before any call" the same locator gives the agent's
// directory, and "@/qvr" once the type is 0. A new case therefore needs its own entry, not extra
// steps in an existing one.
const FreshCase kFresh[] = {
    {"defaults", nullptr, nullptr,
     "qvrdir instancedir logsdir logfile resdir resdb tmpdir lockdir debugdir mmdir rundir "
     "zvxalibs lockboxdir lockboxdir_old fsagentlockboxdir vorvmagentlibs",
     "qvrdir=@/qvr\ninstancedir=@/qvr\nlogsdir=@/qvr/logs\nlogfile=@/qvr/logs/daemon.raw\n"
     "resdir=@/qvr/res\nresdb=@/qvr/res/qvrdb\ntmpdir=@/qvr/tmp\nlockdir=@/qvr/tmp/lock\n"
     "debugdir=@/qvr/debug\nmmdir=@/qvr/mm\nrundir=@/qvr/run\n"
     "zvxalibs=@/opt/vorapps/vordbagent/lib/lib64\nlockboxdir=@/opt/vorapps/common/lockbox\n"
     "lockboxdir_old=@/var/opt/zvxa/lockbox\nfsagentlockboxdir=@/opt/vorapps/common/lockbox\n"
     "vorvmagentlibs=/\n"},
    {"dir path with a trailing slash", "@/data/x/", nullptr, "qvrdir logsdir rundir defaulttmpdir",
     "qvrdir=@/data/x/\nlogsdir=@/data/x/logs\nrundir=@/qvr/run\ndefaulttmpdir=@/qvr/tmp\n"},
    {"empty dir path is taken as it is", "", nullptr, "qvrdir logsdir", "qvrdir=\nlogsdir=/logs\n"},
    {"instance after blanks", nullptr, "  inst1\n",
     "instancedir logsdir certsdir debugdir coresdir clsdir",
     "instancedir=@/qvr/inst1\nlogsdir=@/qvr/inst1/logs\ncertsdir=@/qvr/inst1/sec/authcerts\n"
     "debugdir=@/qvr/debug\ncoresdir=@/qvr/cores\nclsdir=@/qvr/cls\n"},
    {"blank instance line", nullptr, " \t \n", "instancedir",
     "instancedir=@/qvr/qvr_instance_default\n"},
    {"empty instance file", nullptr, "", "instancedir", "instancedir=@/qvr/qvr_instance_default\n"},
    {"carriage return and trailing blank stay", nullptr, "\tinst2 \r\nsecond\n", "instancedir",
     "instancedir=@/qvr/inst2 \r\n"},
    {"instance under the dir path", "@/data/y", "i3\n", "instancedir tmpdir",
     "instancedir=@/data/y/i3\ntmpdir=@/data/y/i3/tmp\n"},
    {"type 1 after a type-0 root", nullptr, nullptr,
     "qvrdir type=1 qvrdir logsdir rundir laresdb type=0 logsdir rundir",
     "qvrdir=@/qvr\ntype 1\nqvrdir=@/qvr\nlogsdir=@/opt/vorapps/vordbagent/logs\n"
     "rundir=(absent)\nlaresdb=(absent)\ntype 0\nlogsdir=@/qvr/logs\nrundir=@/qvr/run\n"},
    {"type 1 before any call", nullptr, nullptr,
     "type=1 debugdir appsdir resdir laresdb qvrdir type=0 qvrdir",
     "type 1\ndebugdir=@/opt/vorapps/vordbagent/logs\nappsdir=@/opt/vorapps/vordbagent/logs\n"
     "resdir=@/opt/vorapps/vordbagent/config\nlaresdb=(absent)\n"
     "qvrdir=@/opt/vorapps/vordbagent\ntype 0\nqvrdir=@/qvr\n"},
    {"file-system and virtual-machine agents", nullptr, nullptr,
     "type=2 logfile zv_process_libs type=3 logfile tmpdir qvrdir zv_process_libs",
     "type 2\nlogfile=@/opt/vorapps/vorfsagent/logs/guardvane.log\n"
     "zv_process_libs=@/opt/vorapps/vorfsagent/lib\ntype 3\nlogfile=(absent)\ntmpdir=/tmp\n"
     "qvrdir=\nzv_process_libs=@/opt/vorapps/vordbagent/lib/lib64\n"},
    {"agent types switch the TLS wrapper off for good", nullptr, nullptr,
     "env type=0 env type=2 env type=0 env",
     "COMSSL_NOOP=(unset)\ntype 0\nCOMSSL_NOOP=(unset)\ntype 2\nCOMSSL_NOOP=1\ntype 0\n"
     "COMSSL_NOOP=1\n"},
    {"concurrent first calls share one text", nullptr, nullptr, "threads:tokendir tokendir",
     "one text\ntokendir=@/qvr/tmp/sec/tokens\n"},
};

// Re-runs this test binary with the steps in the environment; its output.
std::string run_fresh(const FreshCase &c, const std::string &root)
{
    // Inherited values of these three variables are dropped, because the caller's environment
    // would otherwise decide the results. KRIX_LOCATOR_STEPS needs no filter: a process that has
    // it set runs the steps and exits before any test starts.
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("QVR_DIR_PATH=", 0) != 0 && s.rfind("COMSSL_NOOP=", 0) != 0 &&
            s.rfind("KRIX_SYSROOT=", 0) != 0)
            env.push_back(s);
    }
    env.push_back("KRIX_SYSROOT=" + root);
    env.push_back(std::string("KRIX_LOCATOR_STEPS=") + c.steps);
    // An empty path is still exported as "QVR_DIR_PATH=", which is a different case from leaving
    // the variable unset.
    if (c.qvr_dir_path)
        env.push_back("QVR_DIR_PATH=" + rooted(c.qvr_dir_path, root));
    // These pointers lead into the strings of env, so env must not change from here until execve.
    // The arrays are built before the fork, leaving the child only plain system calls to make.
    std::vector<char *> envp;
    for (auto &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        // The child leads its own process group, so that the kill(-pid) below also reaches
        // processes it may have started.
        setpgid(0, 0);
        dup2(fds[1], 1);
        close(fds[0]);
        char self[] = "/proc/self/exe";
        char *argv[] = {self, nullptr};
        execve(self, argv, envp.data());
        // Reached only if execve failed. _exit keeps the copied stdio buffers of the parent from
        // being written a second time; the parent reports this end as status 32512, which is 127 *
        // 256.
        _exit(127);
    }
    // While the parent held this end open, the pipe would never report end of file to the read
    // below.
    close(fds[1]);
    std::string out = testproc::read_output(fds[0], 30000, false);
    close(fds[0]);
    int st = 0;
    // Its output has ended: allow it 10 s to exit, then stop it.
    int waited = 0;
    // WNOHANG gives 0 while the child still runs; 1000 waits of 10 ms make the 10 s. After the
    // kill a blocking waitpid collects the child, so no zombie is left.
    while (waitpid(pid, &st, WNOHANG) == 0) {
        if (++waited > 1000) {
            kill(-pid, SIGKILL);
            waitpid(pid, &st, 0);
            out += "(killed)";
            break;
        }
        usleep(10000);
    }
    // The raw wait status is appended, not the exit code: exit code 1 shows as 256 and a SIGKILL
    // as 9. The added text makes the comparison with the expected output fail.
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
        out += "(exit status " + std::to_string(st) + ")";
    return out;
}

// The child side runs before the test framework starts, so that nothing but
// its steps has touched the locators.
const bool Child_done = [] {
    // This runs during static initialisation, before main. In an ordinary test run the variable is
    // unset and the initialiser merely yields false.
    if (const char *steps = getenv("KRIX_LOCATOR_STEPS")) {
        run_steps(steps);
        _exit(0);
    }
    return false;
}();

TEST(LocatorsFresh, Cases)
{
    for (const FreshCase &c : kFresh) {
        SCOPED_TRACE(c.name);
        std::string root = testutil::make_real_temp_dir("locators");
        ASSERT_FALSE(root.empty());
        std::string product = c.qvr_dir_path ? rooted(c.qvr_dir_path, root) : root + "/qvr";
        // The case with an empty directory path has nothing to create; its paths start at "/".
        if (!product.empty()) {
            ASSERT_EQ(system(("mkdir -p '" + product + "'").c_str()), 0);
        }
        // An empty string still creates the file, which differs from having none: the first gives
        // qvr_instance_default, the second the product directory itself. The stream is closed at
        // the end of this block, before the child reads the file.
        if (c.instance) {
            std::ofstream f(product + "/use_qvr_instance_dir", std::ios::binary);
            f << c.instance;
        }
        EXPECT_EQ(run_fresh(c, root), rooted(c.expected, root));
        testutil::remove_tree(root);
    }
}

// An instance file that exists but cannot be read, and the media directory
// files (resolved through a link, or as they are when it does not exist).
TEST(LocatorsFresh, FileSystemCases)
{
    std::string root = testutil::make_real_temp_dir("locators");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(mkdir((root + "/qvr").c_str(), 0755), 0);
    // A directory in the file's place makes reading fail even for root, whom permission bits would
    // not stop.
    ASSERT_EQ(mkdir((root + "/qvr/use_qvr_instance_dir").c_str(), 0755), 0);
    FreshCase unreadable{"unreadable", nullptr, nullptr, "instancedir mmvolume_wiss", ""};
    EXPECT_EQ(run_fresh(unreadable, root),
              rooted("instancedir=@/qvr/qvr_instance_default\n"
                     "mmvolume_wiss=@/qvr/qvr_instance_default/mm/mmvolume6\n",
                     root));

    // With the unreadable entry gone, the instance directory is "@/qvr" again, so the link made
    // below lies on the path the locators use.
    ASSERT_EQ(rmdir((root + "/qvr/use_qvr_instance_dir").c_str()), 0);
    ASSERT_EQ(mkdir((root + "/real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/real/mm").c_str(), 0755), 0);
    ASSERT_EQ(symlink((root + "/real/mm").c_str(), (root + "/qvr/mm").c_str()), 0);
    FreshCase linked{"linked", nullptr, nullptr, "mmvolume_wiss imcheck", ""};
    EXPECT_EQ(run_fresh(linked, root),
              rooted("mmvolume_wiss=@/real/mm/mmvolume6\nimcheck=@/qvr/mm/qvrim.prv\n", root));
    testutil::remove_tree(root);
}

TEST(Locators, IsWWN)
{
    // The accepted texts have 8, 16 and 32 hexadecimal digits in either case. The refused ones
    // break one rule each: a "g", nine digits, a blank within eight characters, no text, no
    // pointer.
    const struct {
        const char *text;
        int expected;
    } cases[] = {
        {"0a1B2c3D", 1},
        {"0123456789abcDEF", 1},
        {"0123456789abcdef0123456789ABCDEF", 1},
        {"0a1B2c3g", 0},
        {"0a1B2c3D4", 0},
        {"0a1B 2c3", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isWWN(c.text), c.expected) << (c.text ? c.text : "(absent)");
}

TEST(Locators, DebugDirectoryFiles)
{
    std::string debug = find_qvrdebugdir();
    char *audit = get_disable_workflow_audit_file_path();
    ASSERT_NE(audit, nullptr);
    EXPECT_EQ(std::string(audit), debug + "/DisableWorkflowAudit.conf");
    free(audit);

    std::string restart = debug + "/qvr_disaster_recovery_mode";
    char buf[4096];
    // The filler shows which bytes a call wrote: with size 0 the first one must still be 'x'.
    memset(buf, 'x', sizeof buf);
    get_fast_system_restart_file(buf, 0);
    EXPECT_EQ(buf[0], 'x');
    get_fast_system_restart_file(nullptr, sizeof buf);
    get_fast_system_restart_file(buf, sizeof buf);
    EXPECT_EQ(std::string(buf), restart);
    memset(buf, 'x', sizeof buf);
    // Size 6 leaves room for five characters and the terminator at buf[5], so buf[6] must keep its
    // filler.
    get_fast_system_restart_file(buf, 6);
    EXPECT_EQ(std::string(buf), restart.substr(0, 5));
    EXPECT_EQ(buf[6], 'x');
}

}  // namespace
