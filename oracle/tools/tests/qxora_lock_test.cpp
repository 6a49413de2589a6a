// The lock files and monitor-lock names of the report daemon's client-library copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/fs/qjfile.h"
#include "messages/errtype.h"
#include "oracle/tools/qxora_lock.h"
#include "qvr/lib/rap/locators.h"
#include "testutil/testfiles.h"

namespace {

int msgnum_of(errinfo *e)
{
    const int n = e ? static_cast<int>(e->structext.id) : 0;
    err_free(e);
    return n;
}

// A child process holding the lock of path until the pipe closes.
struct Holder {
    pid_t pid = -1;
    int release = -1;
    explicit Holder(const std::string &path)
    {
        int ready[2], rel[2];
        if (pipe(ready) != 0 || pipe(rel) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            close(rel[1]);
            close(ready[0]);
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
};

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
    int open_fds()
    {
        return std::stoi(
            testutil::run_output("ls /proc/" + std::to_string(getpid()) + "/fd | wc -l"));
    }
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
    EXPECT_EQ(lock_file_op(2, nullptr, &sw), 0);
    EXPECT_EQ(lock_file_op(0, path.c_str(), &sw), 0);
    EXPECT_EQ(lock_file_op(7, path.c_str(), &sw), 0);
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
    number = 0, pid = 8;
    EXPECT_EQ(find_mond_lock_file("node1", &number, &pid, 0), 0);
    EXPECT_EQ(msgnum_of(mondaemon_check(0, 1, 0)), 3963);
}

}  // namespace
