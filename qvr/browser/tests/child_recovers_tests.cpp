// One child recover per save set, each child a stand-in "recover" script found along
// the program search path that logs its arguments and input list and exits as a file
// beside it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/proc/qjuser.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/saveset/child_recovers.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/browser/tests/standin_path.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

void put_text(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

struct ChildRecovers : ::testing::Test {
    void SetUp() override
    {
        recover_state_reset();
        dir = browser_test::standin_dir();
        list = dir + "/input";
        put_text(list, "/data/a\n/data/b\n");
        *getIflg() = 'Y';
        qj_mkdirpath(find_qvrtmpdir(), 0700);  // where a copy of standard input goes
    }
    void TearDown() override
    {
        vallist_free(ssids);
        *getIflg() = '\0';
        recover_state_reset();
    }
    void add(const char *id) { vallist_append(&ssids, &tail, id); }
    std::string read(const std::string &name) { return testutil::read_file(dir + "/" + name); }

    resdbt::Tree own_root;  // the temporary directory in a system root of the test's own
    std::string dir, list;
    val *ssids = nullptr;
    val *tail = nullptr;
};

TEST_F(ChildRecovers, EachSaveSetGetsItsChildWithTheSameList)
{
    add("1111");
    add("2222/7");
    struct sigaction before_int {
    }, before_term{};
    sigaction(SIGINT, nullptr, &before_int);
    sigaction(SIGTERM, nullptr, &before_term);
    std::string said;
    errinfo *e = nullptr;
    said = testutil::capture_stderr(dir + "/err", [&] {
        e = run_ssid_recovers("mars", ssids, "/dest dir", list.c_str());
    });
    EXPECT_EQ(e, nullptr) << said;
    // The cancel handlers go with the run: a later signal does what it did before.
    struct sigaction after_int {
    }, after_term{};
    sigaction(SIGINT, nullptr, &after_int);
    sigaction(SIGTERM, nullptr, &after_term);
    EXPECT_EQ(after_int.sa_handler, before_int.sa_handler);
    EXPECT_EQ(after_term.sa_handler, before_term.sa_handler);
    for (const char *id : {"1111", "2222/7"}) {
        std::string n = id;
        std::replace(n.begin(), n.end(), '/', '_');
        EXPECT_EQ(read("args." + n), std::string("-a\n-s\nmars\n-S\n") + id + "\n-k\n" + list +
                                         "\n-i\nY\n-d\n/dest dir\n");
        EXPECT_EQ(read("list." + n), "/data/a\n/data/b\n");
        // The children's output reaches the messages.
        EXPECT_NE(said.find(std::string("child ") + id + " done"), std::string::npos) << said;
    }
}

TEST_F(ChildRecovers, AFailedOrMissingChildFailsTheRun)
{
    add("1111");
    add("3333");
    put_text(dir + "/exit.3333", "3\n");
    std::string said;
    errinfo *e = nullptr;
    said = testutil::capture_stderr(dir + "/err", [&] {
        e = run_ssid_recovers("mars", ssids, nullptr, list.c_str());
    });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "Encountered errors while doing recover operation.\n");
    // The other child ran all the same; without -d no relocation is passed.
    EXPECT_EQ(read("args.1111"), "-a\n-s\nmars\n-S\n1111\n-k\n" + list + "\n-i\nY\n");
    unlink((dir + "/exit.3333").c_str());
    chmod((dir + "/recover").c_str(), 0644);
    said = testutil::capture_stderr(dir + "/err", [&] {
        e = run_ssid_recovers("mars", ssids, nullptr, list.c_str());
    });
    chmod((dir + "/recover").c_str(), 0755);
    ASSERT_NE(e, nullptr) << said;
    EXPECT_NE(said.find("cannot start recover"), std::string::npos) << said;
}

TEST_F(ChildRecovers, StandardInputIsCopiedForTheChildrenAndRemoved)
{
    add("1111");
    const int fd = open(list.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const int saved = dup(0);
    ASSERT_EQ(dup2(fd, 0), 0);
    close(fd);
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err", [&] {
        e = run_ssid_recovers("mars", ssids, nullptr, "STDIN");
    });
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(e, nullptr) << said;
    EXPECT_EQ(read("list.1111"), "/data/a\n/data/b\n");
    // The child read a copy, which is gone again.
    const std::string args = read("args.1111");
    const std::string copy = args.substr(args.find("-k\n") + 3,
                                         args.find("\n-i") - args.find("-k\n") - 3);
    EXPECT_NE(copy, "STDIN");
    EXPECT_NE(access(copy.c_str(), F_OK), 0) << copy;
}

TEST_F(ChildRecovers, ACancelEndsEachChildOnce)
{
    add("1111");
    add("2222");
    put_text(dir + "/hang.1111", "");
    put_text(dir + "/hang.2222", "");
    // The cancel has come before the loop looks: each child is told at once.
    recover_state_get()->cancel = 1;
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err", [&] {
        e = run_ssid_recovers("mars", ssids, nullptr, list.c_str());
    });
    ASSERT_NE(e, nullptr) << said;
    size_t told = 0;
    for (size_t at = 0;
         (at = said.find("Initiated cancel operation on the process", at)) != std::string::npos;
         ++at)
        ++told;
    EXPECT_EQ(told, 2u) << said;
}

// A child that ends well on the cancel is reaped while it is told: the run ends then,
// recovered as that child says, rather than waiting on for a child already gone.
TEST_F(ChildRecovers, AChildThatEndsWellOnTheCancelEndsTheRun)
{
    add("1111");
    put_text(dir + "/quit.1111", "");
    put_text(dir + "/term.1111", std::to_string(getpid()));
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err", [&] {
        e = run_ssid_recovers("mars", ssids, nullptr, list.c_str());
    });
    EXPECT_EQ(e, nullptr) << said;
    EXPECT_NE(said.find("Initiated cancel operation on the process"), std::string::npos) << said;
}

TEST_F(ChildRecovers, ATerminationSignalCancelsTheChildrenInsteadOfEndingTheRecover)
{
    add("1111");
    put_text(dir + "/term.1111", std::to_string(getpid()));
    put_text(dir + "/hang.1111", "");
    errinfo *e = nullptr;
    const std::string said = testutil::capture_stderr(dir + "/err", [&] {
        e = run_ssid_recovers("mars", ssids, nullptr, list.c_str());
    });
    ASSERT_NE(e, nullptr) << said;
    EXPECT_EQ(recover_state_get()->cancel, 1);
    EXPECT_NE(said.find("Initiated cancel operation on the process"), std::string::npos) << said;
}

}  // namespace

namespace {

// The stop of one child: one that ends on the signal is reaped with the test's
// clock standing still (no pause spent); one that ignores it is given up after
// its 1.5 s, of the test's clock only.
TEST(KillChildAndWait, ReapsAtOnceOrGivesUpOnTheTestClock)
{
    const struct {
        const char *script;
        bool ends;
    } rows[] = {{"echo ready; exec sleep 1000", true},
                {"trap '' TERM; echo ready; exec sleep 1000", false}};
    for (const auto &r : rows) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(out[1], 1);
            execl("/bin/sh", "sh", "-c", r.script, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char ready[6] = {};
        ASSERT_EQ(read(out[0], ready, 6), 6) << r.script;  // the trap is set
        close(out[0]);
        testutil::SleepMovesClock clock(!r.ends);
        const int64_t start = qj_monotonic_us();
        const int status = kill_child_and_wait(pid, SIGTERM);
        const int64_t waited = qj_monotonic_us() - start;
        if (r.ends) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << r.script;
            EXPECT_EQ(waited, 0) << r.script;
        } else {
            EXPECT_EQ(status, 0) << r.script;
            EXPECT_GE(waited, 1500000) << r.script;
            EXPECT_LT(waited, 2500000) << r.script;
            kill(pid, SIGKILL);
            int st = 0;
            EXPECT_EQ(waitpid(pid, &st, 0), pid);
        }
    }
}

}  // namespace
