// The process manager over real children: which entries a poll hands back,
// the run-time limit against a start time the test sets, shutdown, destroy
// and the refusals.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

#include "liblocal/core/qjtestctl.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "oracle/qxora_pman.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// Leaves the error alive, so the caller still has to destroy it. No error and an error without a
// message both give -1, so a test for success must compare the pointer with null.
int msgnum(tqv_error_t err)
{
    return err && err->err ? static_cast<int>(err->err->structext.id) : -1;
}

// Frees a list handed back by the manager. The link is read before its entry is freed, and a null
// list is fine.
void free_list(qxora_plist_t *l)
{
    while (l) {
        qxora_plist_t *next = l->next;
        qxora_plist_free(l);
        l = next;
    }
}

// Polls (wait 0) until some child ended, for 20 s at most.
qxora_plist_t *next_finished(qxora_pman_t *pman)
{
    qxora_plist_t *finished = nullptr;
    for (int i = 0; i < 2000 && !finished; ++i) {
        // With wait 0 the call returns after one poll, so the pause below is what limits the rate:
        // 2000 rounds of 10 ms make the 20 s.
        tqv_error_t err = qxora_pman_monitor(pman, 0, &finished);
        EXPECT_EQ(err, nullptr);
        tqv_error_destroy(err);
        if (!finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Null if no child ended in time, so callers check it before reading an entry.
    return finished;
}

// The manager's clock in the tests that move it.
time_t Test_now = 1700000000;
// A test moves the manager's time by adding to Test_now. Nothing sets it back afterwards, so
// compare with its current value and not with 1700000000.
time_t test_clock()
{
    return Test_now;
}
// Puts the real clock back even when an ASSERT leaves the test early. Declared before the manager,
// it is destroyed after it, so the manager sees one clock for its whole life.
struct TestClock {
    TestClock() { testutil::set_clock(test_clock); }
    ~TestClock() { testutil::set_clock(nullptr); }
};

// Owns a manager for one test. Destroying it kills and reaps the children still running, so a
// failed ASSERT does not leave a sleep of 30 seconds behind.
struct Pman {
    Pman() : p(qxora_pman_create(nullptr)) {}
    ~Pman() { qxora_pman_destroy(p); }
    // Returns the number the manager gave the child, counted from 1, which is not its process id.
    // A kill_wait of 0 sets no limit. The argument array ends with this call, so the manager
    // cannot rely on it later, for example when it dumps the entry.
    uint64_t start(std::initializer_list<const char *> args, uint64_t kill_wait = 0,
                   const int *fds = nullptr)
    {
        std::vector<char *> argv;
        for (const char *a : args)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        uint64_t number = 0;
        tqv_error_t err = qxora_pman_spawn(p, argv.data(), 0, fds, kill_wait, &number);
        EXPECT_EQ(err, nullptr);
        tqv_error_destroy(err);
        return number;
    }
    qxora_pman_t *p;
};

TEST(QxoraPman, TheNewestChildEndsWhileAnOlderRuns)
{
    Pman m;
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // One slot for each standard stream. Only slot 1, the output, is given a descriptor.
    const int fds[3] = {-1, out[1], -1};
    EXPECT_EQ(m.start({"/bin/sleep", "30"}), 1u);
    EXPECT_EQ(m.start({"/bin/sh", "-c", "echo hi; exit 3"}, 0, fds), 2u);
    // The child has its own copy of the write end. Left open here, this one would keep the pipe
    // from ever reaching its end.
    close(out[1]);
    char buf[8] = {};
    EXPECT_EQ(read(out[0], buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "hi\n");
    close(out[0]);

    // Having read the output does not prove that the child has exited, so its end is polled for.
    qxora_plist_t *done = next_finished(m.p);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->next, nullptr);
    EXPECT_EQ(done->qxora_process_ID, 2u);
    EXPECT_EQ(done->state, QXORA_PLIST_EXITED);
    EXPECT_TRUE(WIFEXITED(done->return_status));
    EXPECT_EQ(WEXITSTATUS(done->return_status), 3);
    free_list(done);
    // The newest child stood at the head of the running list. After it is unlinked, the older one
    // must be the head, with no neighbour on either side.
    ASSERT_NE(m.p->running, nullptr);
    EXPECT_EQ(m.p->running->qxora_process_ID, 1u);
    EXPECT_EQ(m.p->running->next, nullptr);
    EXPECT_EQ(m.p->running->back, nullptr);

    // No end in a poll: the caller's list stays as it was.
    qxora_plist_t sentinel{};
    // A real address and not null, so that a list left alone can be told from one set to null.
    qxora_plist_t *finished = &sentinel;
    EXPECT_EQ(qxora_pman_monitor(m.p, 0, &finished), nullptr);
    EXPECT_EQ(finished, &sentinel);
}

// A host that ignores SIGCHLD would have the kernel reap the children: the
// spawn puts the default back, so their exit status is still there to read.
TEST(QxoraPman, AnIgnoredSigchldStillLeavesTheExitStatus)
{
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    qxora_plist_t *done = nullptr;
    {
        // The manager goes at the end of this block, while the finished entry lives on: it belongs
        // to the caller once handed back.
        Pman m;
        m.start({"/bin/sh", "-c", "exit 5"});
        done = next_finished(m.p);
    }
    // Restored before the first ASSERT, so a failure cannot leave SIGCHLD ignored for later tests.
    sigaction(SIGCHLD, &old, nullptr);
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->state, QXORA_PLIST_EXITED) << msgnum(done->error);
    EXPECT_TRUE(WIFEXITED(done->return_status));
    EXPECT_EQ(WEXITSTATUS(done->return_status), 5);
    free_list(done);
}

// The pauses of a waiting monitor: the first lets child one end, the second
// child two, each awaited (not reaped) before the next poll.
struct Staged {
    std::string dir;
    // Indexed by the order of starting: pid[k] is the child that waits for the file go followed by
    // k.
    pid_t pid[2] = {-1, -1};
    int pauses = 0;
};
// The sleep hook receives only a number, so it finds the running test's data here.
Staged *Stage = nullptr;
void staged_pause(int)
{
    const int k = Stage->pauses++;
    // Only two children exist. A further pause is still counted, so the check on the count catches
    // it, but it must not index past pid.
    if (k > 1)
        return;
    const std::string go = Stage->dir + "/go" + std::to_string(k);
    close(open(go.c_str(), O_WRONLY | O_CREAT, 0644));
    siginfo_t info{};
    // WNOWAIT leaves the ended child to be reaped by the manager. A plain wait here would take the
    // exit status away from it.
    waitid(P_PID, static_cast<id_t>(Stage->pid[k]), &info, WEXITED | WNOWAIT);
}

// Two children ending in different polls of one wait both come back, with
// their own statuses.
TEST(QxoraPman, AWaitHandsBackTheChildrenOfEveryPoll)
{
    Staged stage;
    stage.dir = testutil::make_temp_dir("pmanwait");
    Stage = &stage;
    Pman m;
    for (int k = 0; k < 2; ++k) {
        // Child k loops until its file appears and then exits with 3 + k, so the codes 3 and 4
        // tell the two apart.
        const std::string script = "while [ ! -e '" + stage.dir + "/go" + std::to_string(k) +
                                   "' ]; do sleep 0.01; done; exit " + std::to_string(3 + k);
        m.start({"/bin/sh", "-c", script.c_str()});
        // A new child goes to the head of the running list, so its process id has to be read
        // before the next one starts.
        stage.pid[k] = m.p->running->process_ID;
    }
    qj_test_controls controls;
    controls.sleep = staged_pause;
    const qj_test_controls before = qj_test_control(&controls);
    qxora_plist_t *finished = nullptr;
    // The wait needs three polls: the first finds nothing, pause 0 ends the first child, the
    // second poll reaps it, pause 1 ends the second child, and the third poll reaps that one. This
    // gives the two pauses expected below.
    EXPECT_EQ(qxora_pman_monitor(m.p, 1, &finished), nullptr);
    // The former controls come back right after the call, before any check can fail.
    qj_test_control(&before);
    EXPECT_EQ(stage.pauses, 2);
    EXPECT_EQ(m.p->running, nullptr);
    std::vector<int> statuses;
    for (qxora_plist_t *e = finished; e; e = e->next) {
        EXPECT_EQ(e->state, QXORA_PLIST_EXITED);
        statuses.push_back(WIFEXITED(e->return_status) ? WEXITSTATUS(e->return_status) : -1);
        if (e->next) {
            EXPECT_EQ(e->next->back, e);
        }
    }
    // The list is in the order in which the children ended, and the first poll's find is not lost
    // when a later poll adds to it.
    EXPECT_EQ(statuses, (std::vector<int>{3, 4}));
    free_list(finished);
    Stage = nullptr;
    testutil::remove_tree(stage.dir);
}

// Past its limit a child gets signal 9 at the next poll; not before.
TEST(QxoraPman, AChildPastItsLimitIsKilled)
{
    TestClock clock;
    Pman m;
    m.start({"/bin/sleep", "30"}, 5);
    // In the manager this is only a flag that some child has a limit. The 5 seconds belong to the
    // entry.
    EXPECT_EQ(m.p->kill_wait, 1);
    qxora_plist_t *e = m.p->running;
    EXPECT_EQ(e->time_started, Test_now);
    // At its limit, not past it.
    Test_now += 5;
    qxora_plist_t *finished = nullptr;
    EXPECT_EQ(qxora_pman_monitor(m.p, 0, &finished), nullptr);
    EXPECT_EQ(finished, nullptr);
    // Signal 0 sends nothing and only asks whether the process id exists.
    EXPECT_EQ(kill(e->process_ID, 0), 0) << "killed within its limit";

    // Now 6 seconds have passed against a limit of 5. The kill and the reaping may fall into
    // different polls, hence the repeated polling.
    Test_now += 1;
    finished = next_finished(m.p);
    ASSERT_EQ(finished, e);
    EXPECT_TRUE(WIFSIGNALED(finished->return_status));
    EXPECT_EQ(WTERMSIG(finished->return_status), SIGKILL);
    EXPECT_EQ(m.p->running, nullptr);
    free_list(finished);
}

TEST(QxoraPman, ShutdownAndDestroyEndEveryChild)
{
    pid_t left = -1;
    {
        Pman m;
        m.start({"/bin/sleep", "30"});
        m.start({"/bin/sleep", "30"});
        // Without a list to hand the children back in, the call must refuse before it sends any
        // signal.
        tqv_error_t err = qxora_pman_shutdown_all_processes(m.p, SIGTERM, nullptr);
        EXPECT_EQ(msgnum(err), 24646);
        tqv_error_destroy(err);
        qxora_plist_t *finished = nullptr;
        err = qxora_pman_shutdown_all_processes(m.p, SIGINT, &finished);
        EXPECT_EQ(msgnum(err), 24647);
        tqv_error_destroy(err);
        EXPECT_EQ(kill(m.p->running->process_ID, 0), 0) << "a refused signal kills nothing";

        err = qxora_pman_shutdown_all_processes(m.p, SIGTERM, &finished);
        // The children may not have ended by the one reap that follows.
        if (err) {
            EXPECT_EQ(msgnum(err), 24648);
        }
        tqv_error_destroy(err);
        // Counts the children over both ways back. If the shutdown returned one, a single further
        // poll round is needed. If it returned none and the next poll brings both, the extra step
        // for a second entry brings the count to 2 and ends the loop.
        int ended = 0;
        for (qxora_plist_t *l = finished; l; l = l->next, ++ended)
            EXPECT_EQ(WTERMSIG(l->return_status), SIGTERM);
        free_list(finished);
        for (; ended < 2; ++ended) {
            finished = next_finished(m.p);
            ASSERT_NE(finished, nullptr);
            EXPECT_EQ(WTERMSIG(finished->return_status), SIGTERM);
            if (finished->next)
                ++ended;
            free_list(finished);
        }
        EXPECT_EQ(m.p->running, nullptr);

        // The manager must still accept a new child after a shutdown.
        m.start({"/bin/sleep", "30"});
        // Copied out because the entry is gone once the manager is destroyed.
        left = m.p->running->process_ID;
    }
    // Destroy killed and reaped it.
    errno = 0;
    // An ended child that nobody reaped would still answer to signal 0, so ESRCH shows that it was
    // reaped as well as killed.
    EXPECT_EQ(kill(left, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(QxoraPman, RefusalsAndAnInvalidProcessId)
{
    // Each call returns its error to the loop, which checks the message and destroys it.
    const struct {
        const char *what;
        int msg;
        tqv_error_t (*call)(qxora_pman_t *);
    } rows[] = {
        {"no manager", 24660,
         [](qxora_pman_t *) {
             qxora_plist_t *f = nullptr;
             return qxora_pman_monitor(nullptr, 0, &f);
         }},
        {"no arguments", 24644,
         [](qxora_pman_t *p) {
             char *argv[] = {nullptr};
             // Preset so that the check can see the refused spawn set the number to 0.
             uint64_t n = 7;
             tqv_error_t err = qxora_pman_spawn(p, argv, 0, nullptr, 0, &n);
             EXPECT_EQ(n, 0u);
             return err;
         }},
        {"no finished list", 24646,
         [](qxora_pman_t *p) { return qxora_pman_monitor(p, 0, nullptr); }},
        {"unspawnable", 24645,
         [](qxora_pman_t *p) {
             char prog[] = "/nonexistent/program";
             char *argv[] = {prog, nullptr};
             // The failure to start the program has to come back from the spawn call itself, and
             // not as the exit status of a child at a later poll.
             return qxora_pman_spawn(p, argv, SPAWN_STATUS_PIPE, nullptr, 0, nullptr);
         }},
    };
    Pman m;
    for (const auto &r : rows) {
        tqv_error_t err = r.call(m.p);
        EXPECT_EQ(msgnum(err), r.msg) << r.what;
        tqv_error_destroy(err);
    }
    EXPECT_EQ(m.p->running, nullptr);

    // An entry whose process id went bad fails at the next poll.
    m.start({"/bin/sleep", "30"});
    qxora_plist_t *e = m.p->running;
    const pid_t real = e->process_ID;
    // To waitpid, 0 means any child in the caller's process group, so the manager must not pass it
    // on. The real id is kept above because the manager can no longer end this child. The test
    // kills and reaps it at the end.
    e->process_ID = 0;
    qxora_plist_t *finished = nullptr;
    EXPECT_EQ(qxora_pman_monitor(m.p, 0, &finished), nullptr);
    ASSERT_EQ(finished, e);
    EXPECT_EQ(e->state, QXORA_PLIST_FAILED);
    EXPECT_EQ(msgnum(e->error), 24650);
    free_list(finished);
    kill(real, SIGKILL);
    waitpid(real, nullptr, 0);
}

TEST(QxoraPman, DumpOfAnEntry)
{
    const std::string dir = testutil::make_temp_dir("pman");
    const std::string path = dir + "/dump.log";
    tqv_logger_t logger = tqv_logger_create(path.c_str(), 32, 9);
    ASSERT_NE(logger, nullptr);
    Pman m;
    m.start({"/bin/sh", "-c", "exit 0"}, 9);
    // No poll has run yet, so the state is 0 even if the child has already ended.
    qxora_plist_dump(m.p->running, logger, nullptr);
    qxora_plist_dump(nullptr, logger, nullptr);
    tqv_logger_destroy(logger);
    const std::string text = testutil::read_file(path);
    for (const char *line :
         {"<qxora_plist_t> (0x", "\targv[0]: /bin/sh\n", "\targv[1]: -c\n", "\targv[2]: exit 0\n",
          "\tkill_wait: 9\n", "\tstate: 0\n", "\tqxora_process_ID: 1\n", "\terror: NULL\n",
          "</qxora_plist_t>", "NULL\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // The null that ends the argument array must not be printed as a fourth argument.
    EXPECT_EQ(text.find("argv[3]"), std::string::npos) << text;
    free_list(next_finished(m.p));
}

}  // namespace
