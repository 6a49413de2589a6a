// The lock files and monitor-lock names of the report daemon's client-library copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "messages/errtype.h"
#include "oracle/tools/qxora_lock.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/plants.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

int msgnum_of(errinfo *e)
{
    const int n = e ? static_cast<int>(e->structext.id) : 0;
    err_free(e);
    return n;
}

// A child process holding the lock of path until the pipe closes (or a
// signal ends it; with ignore_usr1 SIGUSR1 does not).
struct Holder {
    pid_t pid = -1;
    int release = -1;
    explicit Holder(const std::string &path, bool ignore_usr1 = false)
    {
        int ready[2], rel[2];
        if (pipe(ready) != 0 || pipe(rel) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(rel[1]);
            close(ready[0]);
            if (ignore_usr1)
                signal(SIGUSR1, SIG_IGN);
            const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
            const char ok = fd >= 0 && qj_trylockfile(fd, 0) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            char c;
            while (read(rel[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(rel[0]);
        char c = 0;
        if (read(ready[0], &c, 1) != 1 || c != 'y')
            pid = -1;
        close(ready[0]);
        release = rel[1];
    }
    ~Holder()
    {
        close(release);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
    // The signal that ended the child (0: it exited); waits for it.
    int end_signal()
    {
        int st = 0;
        if (pid <= 0 || waitpid(pid, &st, 0) != pid)
            return -1;
        pid = -1;
        return WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    }
};

// The test's sleep: the pauses asked, and after the pass that must end the
// holder, the wait for its end (so the next pass finds the lock free).
std::vector<int> Pauses;
Holder *Stopping = nullptr;
size_t StopAfterPause = 0;
int EndSignal = -1;
void pause_for_holder(int ms)
{
    Pauses.push_back(ms);
    if (Stopping && Pauses.size() == StopAfterPause)
        EndSignal = Stopping->end_signal();
}

class LockFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qxoralock");
        saved = qj_sysroot();
        qj_set_sysroot(dir);
        ASSERT_EQ(qj_mkdirpath(find_qvrtmpdir(), 0755), 1);
        ASSERT_EQ(qj_mkdirpath(find_qvrlockdir(), 0755), 1);
    }
    void TearDown() override
    {
        qj_set_sysroot(saved);
        testutil::remove_tree(dir);
    }
    int open_fds() { return testutil::open_fd_count(); }
    std::string dir, saved;
};

TEST_F(LockFiles, AHeldLockFailsAndLeavesNoDescriptor)
{
    const std::string path = dir + "/d.lock";
    int fd = -1;
    ASSERT_EQ(open_lock_file(path.c_str(), &fd), nullptr);
    ASSERT_GE(fd, 0);
    release_lock_file(fd, path.c_str());
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    Holder h(path);
    ASSERT_GT(h.pid, 0);
    const int before = open_fds();
    EXPECT_EQ(msgnum_of(open_lock_file(path.c_str(), &fd)), 152804);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(open_fds(), before);
    // The switch: acquire, test, release.
    int sw = -1;
    const std::string other = dir + "/s.lock";
    EXPECT_EQ(lock_file_op(0, other.c_str(), &sw), 1);
    EXPECT_EQ(lock_file_op(2, nullptr, &sw), 1);
    EXPECT_EQ(lock_file_op(1, other.c_str(), &sw), 1);
    EXPECT_NE(access(other.c_str(), F_OK), 0);
    EXPECT_EQ(lock_file_op(2, nullptr, &sw), 0);
    EXPECT_EQ(lock_file_op(0, path.c_str(), &sw), 0);
    EXPECT_EQ(open_fds(), before);
    EXPECT_EQ(lock_file_op(7, path.c_str(), &sw), 0);
    // A lock file another process holds: no descriptor and no path, so
    // that a release cannot remove the holder's file.
    Holder tmp(std::string(find_qvrtmpdir()) + "/held.lck");
    ASSERT_GT(tmp.pid, 0);
    const int holding = open_fds();
    char named[4096] = "";
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_tmp_lock_file("held", named, sizeof named), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(named, "");
    EXPECT_EQ(open_fds(), holding);
}

// What another user put at a lock's name first (a link, a FIFO, a file or
// directory of its own, a file of its own it holds locked) costs the lock
// nothing and stays as it was: root moves it aside whole and locks its own;
// another user, who may not open root's lock, locks its own name beside it.
TEST_F(LockFiles, WhatAnotherUserPutAtTheNameFirstCostsTheLockNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "plants are given to another user: root only";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string path = dir + "/d.lock", room = dir + "/room";
    ASSERT_EQ(mkdir(room.c_str(), 0755), 0);
    auto lock = [&](const std::string &what, const testutil::planted &plant) {
        SCOPED_TRACE(what);
        int fd = -1;
        std::string made;
        ASSERT_EQ(open_lock_file(path.c_str(), &fd, &made), nullptr);
        EXPECT_EQ(made, path);
        struct stat held {
        }, named{};
        ASSERT_EQ(fstat(fd, &held), 0);
        ASSERT_EQ(lstat(path.c_str(), &named), 0);
        EXPECT_EQ(held.st_ino, named.st_ino);
        EXPECT_EQ(named.st_uid, 0u);
        EXPECT_EQ(plant.changed_or_aside(), "");
        release_lock_file(fd, made.c_str());
        ASSERT_EQ(system(("rm -rf '" + path + "'.refused.* '" + room + "'/*").c_str()), 0);
    };
    for (const auto &row : testutil::kPlantRows) {
        testutil::planted plant(row.kind, path, room);
        ASSERT_TRUE(plant.ok()) << row.name;
        lock(row.name, plant);
    }
    {
        testutil::held_first held(path);
        ASSERT_TRUE(held.ok());
        lock("a lock held first", held.plant());
    }
    // Root's lock, held, in a directory every user may write.
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    int fd = -1;
    ASSERT_EQ(open_lock_file(path.c_str(), &fd), nullptr);
    EXPECT_EQ(testutil::as_user(testutil::kOtherUid,
                                [&] {
                                    int theirs = -1;
                                    std::string made;
                                    errinfo *e = open_lock_file(path.c_str(), &theirs, &made);
                                    const int rc = e ? 1 : made == path + ".65534" ? 0 : 2;
                                    err_free(e);
                                    return rc;
                                }),
              0);
    release_lock_file(fd, path.c_str());
    // The temporary directory's lock: the name locked comes back, or none
    // when it does not fit.
    const std::string tmp = find_qvrtmpdir();
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    char named[4096] = "";
    fd = create_tmp_lock_file("t", named, sizeof named);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(named, tmp + "/t.lck");
    EXPECT_EQ(testutil::as_user(testutil::kOtherUid,
                                [&] {
                                    char theirs[4096] = "x";
                                    const size_t fits = tmp.size() + strlen("/t.lck") + 1;
                                    if (create_tmp_lock_file("t", theirs, fits) != -1 || *theirs)
                                        return 1;
                                    // Nothing of that lock stays behind.
                                    if (access((tmp + "/t.lck.65534").c_str(), F_OK) == 0)
                                        return 4;
                                    if (create_tmp_lock_file("t", theirs, sizeof theirs) < 0)
                                        return 2;
                                    return theirs == tmp + "/t.lck.65534" ? 0 : 3;
                                }),
              0);
    release_lock_file(fd, named);
}

TEST(FileNames, EncoderAndMonitorNames)
{
    char out[64];
    EXPECT_EQ(encode_file_name("Host:/Var", out, sizeof out), 1);
    EXPECT_STREQ(out, "host__var");
    EXPECT_EQ(encode_file_name("a\xe9%", out, sizeof out), 1);
    EXPECT_STREQ(out, "a%e9%%");
    EXPECT_EQ(encode_file_name("abcd", out, 4), 0);
    EXPECT_STREQ(out, "abc");
    struct Row {
        const char *name;
        int result;
        const char *monitor;
        uint32_t number, pid;
    } const rows[] = {{"mondlck.12--345", 1, "", 12, 345},
                      {"mondlck.345", 1, "", 0, 345},
                      {"mondlck.node1--12--345", 1, "node1", 12, 345},
                      {"mondlck.x", 0, "", 0, 0}};
    for (const Row &r : rows) {
        char monitor[65] = "junk";
        uint32_t number = 9, pid = 9;
        EXPECT_EQ(parse_mond_file(r.name, monitor, sizeof monitor, &pid, &number), r.result)
            << r.name;
        EXPECT_STREQ(monitor, r.monitor) << r.name;
        EXPECT_EQ(number, r.number) << r.name;
        EXPECT_EQ(pid, r.pid) << r.name;
    }
    EXPECT_EQ(parse_mond_file(nullptr, nullptr, 0, nullptr, nullptr), 0);
}

// Check mode removes stale monitor locks and reports a held one; the
// search by process id finds the held file of that id only.
TEST_F(LockFiles, MonitorLocksStaleAndHeld)
{
    const std::string lockdir = find_qvrlockdir();
    std::ofstream(lockdir + "/mondlck.node1--1--11");
    std::ofstream(std::string(find_qvrtmpdir()) + "/mondlck.node1--2--12");
    EXPECT_EQ(mondaemon_check(0, 1, 0), nullptr);
    EXPECT_NE(access((lockdir + "/mondlck.node1--1--11").c_str(), F_OK), 0);
    EXPECT_NE(access((std::string(find_qvrtmpdir()) + "/mondlck.node1--2--12").c_str(), F_OK), 0);

    std::ofstream(lockdir + "/mondlck.node1--3--7");
    std::ofstream(lockdir + "/mondlck.node1--4--8");
    Holder h(lockdir + "/mondlck.node1--3--7");
    ASSERT_GT(h.pid, 0);
    uint32_t number = 0, pid = 7;
    EXPECT_EQ(find_mond_lock_file("node1", &number, &pid, 1), 1);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(pid, 7u);
    pid = 7;
    EXPECT_EQ(find_mond_lock_file("node1", nullptr, &pid, 0), 1);
    number = 0, pid = 8;
    EXPECT_EQ(find_mond_lock_file("node1", &number, &pid, 0), 0);
    EXPECT_EQ(msgnum_of(mondaemon_check(0, 1, 0)), 3963);
}

// Stop mode: a held monitor lock's process gets SIGUSR1 and the given wait;
// one that ignores it gets SIGKILL and 2 s; the lock then found free is
// removed, as are the staging files, and nothing is an error.
TEST_F(LockFiles, StopModeSignalsTheHolderThenRemovesItsLock)
{
    const struct {
        bool ignores_usr1;
        int signal;
        std::vector<int> pauses;
    } rows[] = {{false, SIGUSR1, {5000}}, {true, SIGKILL, {5000, 2000}}};
    const std::string lockdir = find_qvrlockdir(), tmpdir = find_qvrtmpdir();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ignores_usr1 ? "ignores SIGUSR1" : "ends on SIGUSR1");
        const std::string stage = tmpdir + "/qvrstage.1";
        std::ofstream(stage.c_str());
        Holder h(lockdir + "/mondlck.node1--3--0", row.ignores_usr1);
        ASSERT_GT(h.pid, 0);
        const std::string pid = std::to_string(h.pid);
        // The file's name carries the holder's process id.
        const std::string lock = lockdir + "/mondlck.node1--3--" + pid;
        ASSERT_EQ(rename((lockdir + "/mondlck.node1--3--0").c_str(), lock.c_str()), 0);
        Pauses.clear();
        Stopping = &h;
        StopAfterPause = row.pauses.size();
        EndSignal = -1;
        testutil::set_sleep(pause_for_holder);
        testing::internal::CaptureStderr();
        errinfo *e = mondaemon_check(1, 5, 1);
        const std::string said = testing::internal::GetCapturedStderr();
        testutil::set_sleep(nullptr);
        Stopping = nullptr;
        EXPECT_EQ(e, nullptr);
        err_free(e);
        EXPECT_EQ(Pauses, row.pauses);
        EXPECT_EQ(EndSignal, row.signal);
        EXPECT_NE(said.find("stopping process " + pid + "\n"), std::string::npos) << said;
        EXPECT_NE(said.find("sleeping 5 seconds"), std::string::npos) << said;
        EXPECT_EQ(said.find("sleeping 2 seconds") != std::string::npos, row.ignores_usr1) << said;
        EXPECT_NE(access(lock.c_str(), F_OK), 0);
        EXPECT_NE(access(stage.c_str(), F_OK), 0);
    }
}

}  // namespace
