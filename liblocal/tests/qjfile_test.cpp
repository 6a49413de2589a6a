// File locks across threads and processes, byte-order marks, and the file operations.
#include "liblocal/fs/qjfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/text/qjencode.h"
#include "liblocal/core/qjerror.h"
#include "liblocal/text/qjprint.h"
#include "testutil/testfiles.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Gives every test a fresh temporary directory and removes it afterwards. The aliases QjFileLock,
// QjFileBom and QjFileOps reuse this fixture under their own suite names, so one area can be run
// by itself.
class QjFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("qjfile.");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_EQ(testutil::remove_tree(dir), 0); }
    std::string path(const char *name) const { return dir + "/" + name; }
    void write_file(const std::string &p, const std::string &bytes)
    {
        // Binary mode and an explicit length put the bytes in the file unchanged, marks and zero
        // bytes included.
        FILE *f = fopen(p.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        fclose(f);
    }
    static std::string read_file(const std::string &p) { return testutil::read_file(p); }
    std::string dir;
};

// --- locks --------------------------------------------------------------

using QjFileLock = QjFileTest;

TEST_F(QjFileLock, ArgumentChecks)
{
    EXPECT_EQ(qj_lockfile(-1, 0), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EBADF);
    EXPECT_EQ(qj_trylockfile(-1, 0), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EBADF);
    EXPECT_EQ(qj_unlockfile(-1), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EBADF);
    EXPECT_EQ(qj_tryunlockfile(-1), -1);
    // The mode is tested on a valid descriptor, so that the error can come from the mode alone: 2
    // and -1 are refused with EINVAL rather than EBADF.
    int fd = open(path("f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(qj_lockfile(fd, 2), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(qj_trylockfile(fd, -1), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    close(fd);
}

// A second thread waits for the first although the record lock alone
// (owned by the process) would let it through.
TEST_F(QjFileLock, ThreadsOfOneProcessExcludeEachOther)
{
    int fd = open(path("f").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(qj_lockfile(fd, QJ_LOCK_EXCLUSIVE), 0);
    // The holder may lock again.
    ASSERT_EQ(qj_lockfile(fd, QJ_LOCK_EXCLUSIVE), 0);

    std::atomic<bool> got{false};
    // This thread blocks inside qj_lockfile until the holder has unlocked as often as it locked,
    // which is twice here; after the first unlock it must still be waiting.
    std::thread other([&] {
        EXPECT_EQ(qj_lockfile(fd, QJ_LOCK_EXCLUSIVE), 0);
        got = true;
        EXPECT_EQ(qj_unlockfile(fd), 0);
    });
    // The pause gives a faulty lock time to let the thread in. On a slow machine the thread may
    // not have started yet, which can hide an error but cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(got);
    EXPECT_EQ(qj_unlockfile(fd), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(got);  // still held once
    EXPECT_EQ(qj_unlockfile(fd), 0);
    other.join();
    EXPECT_TRUE(got);

    // qj_trylockfile also waits for the other thread's in-process lock.
    ASSERT_EQ(qj_lockfile(fd, QJ_LOCK_SHARED), 0);
    std::atomic<bool> tried{false};
    // Both sides ask for a shared lock, yet the second thread still waits: within one process the
    // lock excludes other threads whatever the mode. Sharing works between processes, as
    // SharedLocksCoexistAcrossProcesses shows.
    std::thread third([&] {
        EXPECT_EQ(qj_trylockfile(fd, QJ_LOCK_SHARED), 0);
        tried = true;
        EXPECT_EQ(qj_tryunlockfile(fd), 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(tried);
    EXPECT_EQ(qj_unlockfile(fd), 0);
    third.join();
    EXPECT_TRUE(tried);
    close(fd);
}

TEST_F(QjFileLock, ManyDescriptorsFromManyThreads)
{
    constexpr int N = 8;
    int fds[N];
    for (int i = 0; i < N; ++i) {
        fds[i] = open(path(("m" + std::to_string(i)).c_str()).c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fds[i], 0);
    }
    std::atomic<int> inside[N] = {};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // Each thread starts at its own index and moves on by one per round, so the
                // threads keep meeting on the same descriptors: thread 3 in round 6 takes (3 + 6)
                // % 8 = 1.
                int i = (t + round) % N;
                ASSERT_EQ(qj_lockfile(fds[i], QJ_LOCK_EXCLUSIVE), 0);
                // fetch_add returns the count before the addition, so anything but 0 means another
                // thread is between lock and unlock on the same descriptor.
                if (inside[i].fetch_add(1) != 0)
                    overlap = true;
                inside[i].fetch_sub(1);
                ASSERT_EQ(qj_unlockfile(fds[i]), 0);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_FALSE(overlap);
    for (int fd : fds)
        close(fd);
}

// Another process holds the record lock: six attempts, five sleeps of one
// second each (EAGAIN), then failure; the in-process lock is free again.
TEST_F(QjFileLock, OtherProcessHoldsLock)
{
    std::string p = path("f");
    int fd = open(p.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The two pipes put the processes in step. A byte on ready says that the child has tried to
    // take the lock; the wait on release keeps the child alive, and so the lock held, until the
    // parent has made its checks.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int cfd = open(p.c_str(), O_RDWR);
        int ok = cfd >= 0 && qj_lockfile(cfd, QJ_LOCK_EXCLUSIVE) == 0;
        char c = ok ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        // The child leaves without unlocking, so that its exit is what drops the record lock.
        // _exit also keeps it from running the test program's own exit handlers and flushing its
        // inherited buffers.
        _exit(ok ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    // The try returns while the child still holds the record lock, whereas it would wait for
    // another thread of this process. Either error code will do, because POSIX lets fcntl report a
    // conflicting lock as EAGAIN or EACCES.
    EXPECT_EQ(qj_trylockfile(fd, QJ_LOCK_EXCLUSIVE), -1);
    int last = qj_error_get_last();
    EXPECT_TRUE(last == QJERR_EAGAIN || last == QJERR_EACCES) << last;
    EXPECT_EQ(qj_trylockfile(fd, QJ_LOCK_SHARED), -1);

    auto t0 = clock_type::now();
    EXPECT_EQ(qj_lockfile(fd, QJ_LOCK_EXCLUSIVE), -1);
    double waited = seconds_since(t0);
    // Five sleeps of one second come to about 5 seconds. The lower bound leaves a little room for
    // timing and would catch a missing sleep; the upper one allows for a loaded machine.
    EXPECT_GE(waited, 4.8);
    EXPECT_LE(waited, 11.0);
    last = qj_error_get_last();
    EXPECT_TRUE(last == QJERR_EAGAIN || last == QJERR_EACCES) << last;

    // The in-process lock was released: another thread is not held up.
    std::atomic<bool> done{false};
    // Had the failed qj_lockfile kept the in-process lock, this thread would block and the join
    // would never return. The -1 it expects comes from the record lock that the child still holds.
    std::thread other([&] {
        EXPECT_EQ(qj_trylockfile(fd, QJ_LOCK_EXCLUSIVE), -1);
        done = true;
    });
    other.join();
    EXPECT_TRUE(done);

    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child's lock died with it.
    EXPECT_EQ(qj_trylockfile(fd, QJ_LOCK_EXCLUSIVE), 0);
    EXPECT_EQ(qj_unlockfile(fd), 0);
    close(fd);
    for (int f : {ready[0], ready[1], release[0], release[1]})
        close(f);
}

TEST_F(QjFileLock, SharedLocksCoexistAcrossProcesses)
{
    std::string p = path("f");
    int fd = open(p.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(qj_lockfile(fd, QJ_LOCK_SHARED), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int cfd = open(p.c_str(), O_RDWR);
        // The exit status carries one bit per fault: 1 for a refused shared lock, 2 for a failed
        // unlock, 4 for an exclusive lock granted in spite of the parent's shared one. Zero
        // therefore proves both the sharing and the exclusion.
        int code = 0;
        if (qj_trylockfile(cfd, QJ_LOCK_SHARED) != 0)
            code |= 1;
        else if (qj_unlockfile(cfd) != 0)
            code |= 2;
        if (qj_trylockfile(cfd, QJ_LOCK_EXCLUSIVE) == 0)
            code |= 4;
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(qj_unlockfile(fd), 0);
    close(fd);
}

// --- byte-order marks ---------------------------------------------------

using QjFileBom = QjFileTest;

TEST_F(QjFileBom, StreamOpenSkipsMark)
{
    // The first byte read tells whether the mark was skipped. Two of its three bytes do not make a
    // mark: they stay in the stream as data, and the file counts as user-facing like any other
    // without one. A file with nothing but the mark is at its end at once.
    struct {
        const char *name;
        std::string content;
        int first;        // first byte read, EOF for none
        int user_facing;  // with option 1|4
    } cases[] = {
        {"bom", "\xEF\xBB\xBFxyz", 'x', 0},
        {"plain", "abc", 'a', 1},
        {"short", "a", 'a', 1},
        {"bomonly", "\xEF\xBB\xBF", EOF, 0},
        {"almost", "\xEF\xBB", 0xEF, 1},
        {"empty", "", EOF, 1},
    };
    for (const auto &c : cases) {
        std::string p = path(c.name);
        write_file(p, c.content);
        FILE *f = qj_fopen(p.c_str(), "r", QJ_OPEN_CHECK_BOM | QJ_OPEN_USER_IF_NO_BOM);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(getc(f), c.first) << c.name;
        EXPECT_EQ(is_user_fp(f), c.user_facing) << c.name;
        qj_fclose(f);
    }
}

TEST_F(QjFileBom, ModesThatCheck)
{
    const std::string bom_text = "\xEF\xBB\xBFq";
    // "a+" checks (reads start at the beginning), "ab+" does not.
    std::string p = path("a");
    write_file(p, bom_text);
    FILE *f = qj_fopen(p.c_str(), "a+", QJ_OPEN_CHECK_BOM);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(getc(f), 'q');
    qj_fclose(f);
    f = qj_fopen(p.c_str(), "ab+", QJ_OPEN_CHECK_BOM);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(getc(f), 0xEF);
    qj_fclose(f);
    // "w" does no check (and empties the file).
    f = qj_fopen(p.c_str(), "w", QJ_OPEN_CHECK_BOM);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(is_user_fp(f), 1);
    qj_fclose(f);
    EXPECT_EQ(read_file(p), "");

    // freopen checks too, without the locale marking.
    write_file(p, bom_text);
    // This stream is there just to be redirected; qj_freopen needs one that is already open.
    FILE *g = fopen("/dev/null", "r");
    ASSERT_NE(g, nullptr);
    g = qj_freopen(p.c_str(), "r", g, QJ_OPEN_CHECK_BOM);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(getc(g), 'q');
    EXPECT_EQ(is_user_fp(g), 0);
    qj_fclose(g);
}

TEST_F(QjFileBom, DescriptorOpen)
{
    std::string p = path("d");
    write_file(p, "\xEF\xBB\xBFxy");
    // The check consumes the three mark bytes and leaves the descriptor behind them, so the next
    // read gives the first byte of the text.
    int fd = qj_open(p.c_str(), O_RDONLY, 0, QJ_OPEN_CHECK_BOM);
    ASSERT_GE(fd, 0);
    char c = 0;
    ASSERT_EQ(read(fd, &c, 1), 1);
    EXPECT_EQ(c, 'x');
    qj_close(fd);

    write_file(p, "xy");  // shorter than a mark: position restored
    fd = qj_open(p.c_str(), O_RDONLY, 0, QJ_OPEN_CHECK_BOM);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    qj_close(fd);

    write_file(p, "abcdef");  // any position is accepted
    fd = open(p.c_str(), O_RDONLY);
    // The three bytes from offset 2 are "cde", which is no mark, so the position has to return to
    // 2 and not to the start of the file.
    ASSERT_EQ(lseek(fd, 2, SEEK_SET), 2);
    EXPECT_EQ(check_for_utf8_fd(fd), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 2);
    close(fd);

    // Not a regular file: skipped.
    int pp[2];
    // The pipe is empty and its write end stays open, so a check that tried to read from it would
    // block for good.
    ASSERT_EQ(pipe(pp), 0);
    EXPECT_EQ(check_for_utf8_fd(pp[0]), 0);
    close(pp[0]);
    close(pp[1]);
}

TEST_F(QjFileBom, EmptyFileReturnsCurrentErrno)
{
    std::string p = path("e");
    write_file(p, "");
    FILE *f = fopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // A value that the file calls would hardly produce is planted in errno, so the result shows
    // its source: for an empty file the function hands back errno as it finds it.
    errno = EDOM;
    EXPECT_EQ(check_for_utf8_file(f, 1), EDOM);
    EXPECT_EQ(ftell(f), 0);
    fclose(f);

    // A stream not at its start is not examined.
    write_file(p, "abcd");
    f = fopen(p.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The descriptor is moved directly, beneath a stream that has read nothing yet. Finding it
    // still at 1 afterwards shows that the function neither read on nor rewound it.
    ASSERT_EQ(lseek(fileno(f), 1, SEEK_SET), 1);
    errno = 0;
    check_for_utf8_file(f, 0);
    EXPECT_EQ(lseek(fileno(f), 0, SEEK_CUR), 1);
    fclose(f);
}

TEST_F(QjFileBom, WritingMarks)
{
    std::string p = path("w");
    FILE *f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(write_utf8bom_file(f), 0);
    fputs("t", f);
    fclose(f);
    EXPECT_EQ(read_file(p), "\xEF\xBB\xBFt");

    // O_TRUNC drops the mark and the text written above, so the comparison below sees just what
    // write_utf8bom_fd wrote.
    int fd = open(p.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write_utf8bom_fd(fd), 0);
    close(fd);
    EXPECT_EQ(read_file(p), "\xEF\xBB\xBF");

    fd = open(p.c_str(), O_RDONLY);
    // The failure comes back as the errno value itself and not as -1; a descriptor opened for
    // reading gives EBADF.
    EXPECT_EQ(write_utf8bom_fd(fd), EBADF);
    close(fd);
}

TEST_F(QjFileBom, Utf8MarkingOfCreatedFiles)
{
    std::string p = path("n");
    // Option 2, mode "a": a new file is UTF-8 output, an existing one is not.
    FILE *f = qj_fopen(p.c_str(), "a", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(is_user_fp(f), 0);
    qj_fclose(f);
    // The first open left an empty file behind. It counts as existing all the same: what decides
    // in append mode is whether the open created the file, not whether it has content.
    f = qj_fopen(p.c_str(), "a", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(is_user_fp(f), 1);
    qj_fclose(f);
    // Mode "w" starts from an empty file in any case, so the existing file is treated as UTF-8
    // output like a new one.
    f = qj_fopen(p.c_str(), "w", QJ_OPEN_MARK_UTF8);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(is_user_fp(f), 0);
    qj_fclose(f);
    // No mark is written.
    EXPECT_EQ(read_file(p), "");

    // The same rule for descriptors: a file that the call creates or truncates is not user-facing,
    // while one opened with its content kept is, even when O_CREAT is among the flags.
    struct {
        int flags;
        bool exists;
        int user_facing;
    } cases[] = {
        {O_WRONLY | O_CREAT, false, 0}, {O_WRONLY | O_CREAT, true, 1},
        {O_RDWR | O_TRUNC, true, 0},    {O_RDONLY, true, 1},
        {O_WRONLY | O_APPEND, true, 1},
    };
    for (const auto &c : cases) {
        std::string q = path("fd");
        // Removes what the case before left behind, so that the exists field alone decides whether
        // the file is there.
        unlink(q.c_str());
        if (c.exists)
            write_file(q, "x");
        int fd = qj_open(q.c_str(), c.flags, 0600, QJ_OPEN_MARK_UTF8);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(is_user_fd(fd), c.user_facing) << c.flags << " " << c.exists;
        qj_close(fd);
    }
}

// --- descriptors and paths ----------------------------------------------

using QjFileOps = QjFileTest;

TEST_F(QjFileOps, TruncateKeepsPositionInside)
{
    std::string p = path("t");
    write_file(p, "0123456789");
    int fd = open(p.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(qj_lseek(fd, 8, SEEK_SET), 8);
    // The cut at 4 would leave position 8 beyond the end, where the next write would open a gap of
    // zeros, so qj_ftruncate moves the position back to the new end.
    EXPECT_EQ(qj_ftruncate(fd, 4), 0);
    EXPECT_EQ(qj_lseek(fd, 0, SEEK_CUR), 4);
    EXPECT_EQ(qj_ftruncate(fd, 6), 0);  // growing leaves it alone
    EXPECT_EQ(qj_lseek(fd, 0, SEEK_CUR), 4);
    close(fd);
    // The length is given because growing from 4 to 6 added two zero bytes, and a plain C string
    // would end at the first of them.
    EXPECT_EQ(read_file(p), std::string("0123\0\0", 6));

    EXPECT_EQ(qj_truncate(p.c_str(), 2), 0);
    EXPECT_EQ(read_file(p), "01");
    EXPECT_EQ(qj_truncate(path("missing").c_str(), 0), -1);
    EXPECT_EQ(qj_lseek(-1, 0, SEEK_SET), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EBADF);
    // The failed qj_lseek has left the same code behind, so it is cleared first; the EBADF found
    // below must then come from qj_fsync.
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(qj_fsync(-1), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EBADF);
}

TEST_F(QjFileOps, ScatterGather)
{
    std::string p = path("v");
    int fd = open(p.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    char a[] = "hello ", b[] = "world";
    // The lengths leave out the terminators of both arrays: 6 + 5 gives the 11 bytes expected.
    struct iovec out[2] = {{a, 6}, {b, 5}};
    EXPECT_EQ(qj_writev(fd, out, 2), 11);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    char x[4], y[4], z[8];
    // The 11 bytes fill x and y with 4 each and leave 3 for z, so just the first three characters
    // of z are compared.
    struct iovec in[3] = {{x, 4}, {y, 4}, {z, 8}};
    EXPECT_EQ(qj_readv(fd, in, 3), 11);
    EXPECT_EQ(std::string(x, 4) + std::string(y, 4) + std::string(z, 3), "hello world");
    EXPECT_EQ(qj_readv(fd, in, 3), 0);  // at the end
    close(fd);
    EXPECT_EQ(qj_readv(-1, in, 1), -1);
    EXPECT_EQ(qj_writev(-1, out, 1), -1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EBADF);

    // A read that fails inside a vector still reports the bytes it took:
    // a non-blocking pipe with 5 bytes gives them, then EAGAIN.
    int pipefd[2];
    ASSERT_EQ(pipe2(pipefd, O_NONBLOCK), 0);
    ASSERT_EQ(write(pipefd[1], "abcde", 5), 5);
    char big[16];
    struct iovec one[2] = {{x, 3}, {big, sizeof big}};
    EXPECT_EQ(qj_readv(pipefd[0], one, 2), 5);
    EXPECT_EQ(std::string(x, 3) + std::string(big, 2), "abcde");
    struct iovec first[1] = {{big, sizeof big}};
    ASSERT_EQ(write(pipefd[1], "fg", 2), 2);
    EXPECT_EQ(qj_readv(pipefd[0], first, 1), 2);
    EXPECT_EQ(qj_readv(pipefd[0], first, 1), -1);  // nothing read: the failure shows
    close(pipefd[0]);
    close(pipefd[1]);
}

// A write that a signal cuts short goes on after the bytes it wrote: the
// reader gets every byte once and in order. The pipe is full before the
// signal, so the writer is then blocked with part of its bytes written.
TEST_F(QjFileOps, WriteAllGoesOnAfterAPartialWrite)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The capacity is asked for because it differs between systems. Three times as much data
    // cannot fit, so the writer has to block before it is done.
    const int cap = fcntl(fds[1], F_GETPIPE_SZ);
    ASSERT_GT(cap, 0);
    std::string data(static_cast<size_t>(cap) * 3, '\0');
    // The pattern repeats every 251 bytes, a prime, so a lost or repeated block of a usual size
    // shifts it and shows in the comparison: 4096 % 251 is 80, not 0.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7) % 251);
    struct sigaction cut {
    }, old{};
    // SIGWINCH is ignored by default and would not interrupt the write, so a handler is needed
    // even though it does nothing.
    cut.sa_handler = [](int) {};
    sigemptyset(&cut.sa_mask);
    cut.sa_flags = 0;  // no restart: the blocked write returns what it wrote
    ASSERT_EQ(sigaction(SIGWINCH, &cut, &old), 0);
    // The writer thread sets this without a lock; it may be read once the join below has ordered
    // the two threads.
    bool ok = false;
    std::thread writer([&] {
        ok = qj_write_all(fds[1], data.data(), data.size());
        // The reading loop ends when the last write end is closed, so the writer closes it even if
        // its write failed.
        close(fds[1]);
    });
    int queued = 0;
    // FIONREAD gives the number of bytes queued. Nothing may be read before it reaches the
    // capacity, or the signal could find the writer still running instead of blocked.
    while (ioctl(fds[0], FIONREAD, &queued) == 0 && queued < cap)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The writer cannot have finished yet, as two thirds of its data have found no room, so its
    // handle is still valid here.
    pthread_kill(writer.native_handle(), SIGWINCH);
    std::string got;
    char buf[8192];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) != 0;) {
        if (r < 0 && errno == EINTR)
            continue;
        ASSERT_GT(r, 0);
        got.append(buf, static_cast<size_t>(r));
    }
    writer.join();
    close(fds[0]);
    sigaction(SIGWINCH, &old, nullptr);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST_F(QjFileOps, BlockingMode)
{
    int pp[2];
    ASSERT_EQ(pipe(pp), 0);
    // These two return 1 for success and 0 for failure, unlike the file calls in the other tests,
    // where 0 is success and -1 failure.
    EXPECT_EQ(qjsononblock(pp[0]), 1);
    EXPECT_NE(fcntl(pp[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(qjsoblock(pp[0]), 1);
    EXPECT_EQ(fcntl(pp[0], F_GETFL) & O_NONBLOCK, 0);
    close(pp[0]);
    close(pp[1]);
    EXPECT_EQ(qjsononblock(-1), 0);
    EXPECT_EQ(qjsoblock(-1), 0);
}

// The widened stat fields against stat(1).
TEST_F(QjFileOps, StatMatchesStatUtility)
{
    std::string p = path("s");
    write_file(p, std::string(5000, 'z'));
    qj_stat_t sb;
    ASSERT_EQ(qj_stat(p.c_str(), &sb), 0);
    // A separate program supplies the inode number, the size in bytes and the allocated blocks, so
    // the widened fields are not checked against the code that fills them.
    std::string cmd = "stat -c '%i %s %b' '" + p + "'";
    FILE *pipe_in = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe_in, nullptr);
    unsigned long long ino = 0;
    long long size = 0, blocks = 0;
    ASSERT_EQ(fscanf(pipe_in, "%llu %lld %lld", &ino, &size, &blocks), 3);
    pclose(pipe_in);
    EXPECT_EQ(sb.qj_ino, ino);
    EXPECT_EQ(sb.qj_size, size);
    EXPECT_EQ(sb.qj_blocks, blocks);
    EXPECT_TRUE(S_ISREG(sb.st_mode));

    qj_stat_t fs;
    int fd = open(p.c_str(), O_RDONLY);
    ASSERT_EQ(qj_fstat(fd, &fs), 0);
    EXPECT_EQ(fs.qj_ino, ino);
    qj_statvfs_t v1, v2;
    memset(&v1, 0xff, sizeof v1);  // every count is filled in, none left over
    memset(&v2, 0xff, sizeof v2);
    ASSERT_EQ(qj_statvfs(p.c_str(), &v1), 0);
    ASSERT_EQ(qj_fstatvfs(fd, &v2), 0);
    EXPECT_EQ(v1.f_fsid, v2.f_fsid);
    EXPECT_EQ(v1.f_bsize, v2.f_bsize);
    EXPECT_GT(v1.f_blocks, 0u);
    // Space open to ordinary users is part of the free space, and that is part of the total. A
    // lower count left at the 0xff fill would break this order.
    for (const qj_statvfs_t *v : {&v1, &v2}) {
        EXPECT_LE(v->f_bavail, v->f_bfree);
        EXPECT_LE(v->f_bfree, v->f_blocks);
        EXPECT_LE(v->f_ffree, v->f_files);
    }
    close(fd);

    // A relative link target is resolved from the directory of the link, so "s" is the file made
    // above. qj_lstat must describe the link and not that file.
    ASSERT_EQ(symlink("s", path("l").c_str()), 0);
    qj_stat_t ls;
    ASSERT_EQ(qj_lstat(path("l").c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    EXPECT_EQ(qj_stat(path("missing").c_str(), &ls), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Names with raw bytes come back as marked text and are found again by it.
TEST_F(QjFileOps, ReaddirGivesMarkedNames)
{
    std::string raw = path("caf\xE9");
    write_file(raw, "x");
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    qj_dirent entry;
    std::vector<std::string> names;
    while (qj_readdir(d, &entry))
        names.push_back(entry.d_name);
    closedir(d);
    // The byte E9 does not form valid UTF-8 here, so it is given as one character, F800 + E9 =
    // F8E9, whose UTF-8 form is EF A3 A9.
    const std::string marked = "caf\xEF\xA3\xA9";
    EXPECT_NE(std::find(names.begin(), names.end(), marked), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "."), names.end());

    qj_stat_t sb;
    // The disk holds just the raw name, so each of these calls has to turn the marked character
    // back into its byte. The plain stat and access below use the raw name to confirm that the
    // right file was reached.
    EXPECT_EQ(qj_stat((dir + "/" + marked).c_str(), &sb), 0);
    EXPECT_EQ(qj_chmod((dir + "/" + marked).c_str(), 0600), 0);
    EXPECT_EQ(qj_chmod_admin((dir + "/" + marked).c_str(), 0640), 0);
    struct stat st;
    ASSERT_EQ(stat(raw.c_str(), &st), 0);
    // The two calls set different modes, so 0640 proves that qj_chmod_admin took effect after
    // qj_chmod.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(qj_unlink_file((dir + "/" + marked).c_str()), 0);
    EXPECT_NE(access(raw.c_str(), F_OK), 0);
}

TEST_F(QjFileOps, OverlongPathFailsCleanly)
{
    std::string longp = dir + "/" + std::string(QJ_DIRENT_NAME_MAX, 'a');
    // Cleared before each call, because all three expect the same code and a value left by the one
    // before would pass for a result.
    errno = 0;
    EXPECT_EQ(qj_open(longp.c_str(), O_RDONLY, 0, 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    qj_stat_t sb;
    errno = 0;
    EXPECT_EQ(qj_stat(longp.c_str(), &sb), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(qj_fopen(longp.c_str(), "r", 0), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(QjFileOps, CreatAndFdopen)
{
    std::string p = path("c");
    int fd = qj_creat(p.c_str(), 0600);
    ASSERT_GE(fd, 0);
    FILE *f = qj_fdopen(fd, "w");
    ASSERT_NE(f, nullptr);
    fputs("ok", f);
    // Closing the stream also closes the descriptor under it, so fd needs no close of its own. It
    // flushes the text as well, which must happen before the file is read back.
    fclose(f);
    EXPECT_EQ(read_file(p), "ok");
}

}  // namespace
