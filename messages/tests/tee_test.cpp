// The tee of standard output and error into the log file, and plain redirection.
#include "messages/tee.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testutil::read_file;

class TeeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::make_temp_dir("tee.");
        ASSERT_FALSE(dir.empty());
        log = dir + "/prog.log";
        out = dir + "/stdout.txt";
        err = dir + "/stderr.txt";
    }
    void TearDown() override
    {
        for (const std::string &f : {log, out, err})
            unlink(f.c_str());
        rmdir(dir.c_str());
    }

    // Runs `body` in a child whose initial standard output and error are
    // files; its exit status, or 128 + the signal that ended it.
    int in_child(const std::function<int()> &body)
    {
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            close(o);
            close(e);
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string dir, log, out, err;
};

// The limit (a minute of 10 ms polls at least) only stops a hang.
bool wait_for(const std::string &path, const std::string &text)
{
    for (int i = 0; i < 6000; ++i) {
        if (read_file(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(TeeTest, CopiesOutputIntoLogAndTerminal)
{
    const int rc = in_child([&] {
        if (setup_stdfds_tee(log.c_str()) != 0)
            return 10;
        printf("line one\n");
        fprintf(stderr, "error line\n");
        if (write(1, "raw write\n", 10) != 10)
            return 11;
        if (terminate_stdfds_tee() != 0)
            return 12;
        printf("after the tee\n");
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    const std::string l = read_file(log), o = read_file(out);
    EXPECT_EQ(l, "line one\nerror line\nraw write\n");
    EXPECT_EQ(o, "line one\nerror line\nraw write\nafter the tee\n");
    EXPECT_EQ(read_file(err), "");
}

TEST_F(TeeTest, LargeOutputArrivesWholeAndInOrder)
{
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += "line " + std::to_string(i) + " of the tee test\n";
    const int rc = in_child([&] {
        if (setup_stdfds_tee(log.c_str()) != 0)
            return 10;
        // Uneven pieces, so that chunks and lines do not line up.
        for (size_t at = 0; at < expected.size(); at += 777)
            fwrite(expected.data() + at, 1, std::min<size_t>(777, expected.size() - at), stdout);
        return terminate_stdfds_tee() == 0 ? 0 : 12;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(read_file(log) == expected);
    EXPECT_TRUE(read_file(out) == expected);
}

TEST_F(TeeTest, PausedOutputReachesNeitherPlace)
{
    const int rc = in_child([&] {
        if (setup_stdfds_tee(log.c_str()) != 0)
            return 10;
        printf("before\n");
        if (!wait_for(log, "before\n"))
            return 11;
        qj_tee_pause();
        printf("hidden\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        qj_tee_resume();
        printf("after\n");
        return terminate_stdfds_tee() == 0 ? 0 : 12;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(read_file(log), "before\nafter\n");
    EXPECT_EQ(read_file(out), "before\nafter\n");
}

TEST_F(TeeTest, TerminateWithoutTee)
{
    EXPECT_EQ(terminate_stdfds_tee(), 0);
}

// Address space of the process now, in bytes.
size_t address_space()
{
    size_t pages = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%zu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A start that fails (a log that cannot be opened, an output thread with no room for its stack)
// says so, and the output goes on to where it went before.
TEST_F(TeeTest, UnopenableLogFailsAndOutputStillWorks)
{
    // A thread stack freed earlier in the process would be taken again without new room.
    if (!testutil::in_fresh_process())
        return;
    const std::string bad = dir + "/missing/dir/prog.log";
    const struct {
        const char *why;
        bool no_room;
    } rows[] = {{"log", false}, {"thread", true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        const int rc = in_child([&] {
            signal(SIGPIPE, SIG_DFL);
            if (row.no_room) {
                // Room for the log's buffers, none for a thread's stack.
                const rlimit lim{address_space() + (1u << 20), RLIM_INFINITY};
                if (setrlimit(RLIMIT_AS, &lim) != 0)
                    return 9;
            }
            if (setup_stdfds_tee(row.no_room ? log.c_str() : bad.c_str()) != -1)
                return 10;
            printf("still here\n");
            fflush(stdout);
            return terminate_stdfds_tee() == 0 ? 0 : 12;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(read_file(out), "still here\n");
    }
}

// An output thread that ends on its own: what is printed afterwards must not
// meet a pipe without a reader.
void *quitting_thread(void *p)
{
    set_tee_thread_ready_event();
    release_thread_params(static_cast<tee_thread_params *>(p));
    return nullptr;
}

TEST_F(TeeTest, EndedThreadLeavesNoBrokenPipe)
{
    const int rc = in_child([&] {
        signal(SIGPIPE, SIG_DFL);
        if (setup_stdfds_tee_ovr(log.c_str(), quitting_thread) != 0)
            return 10;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 100; ++i)
            printf("after the thread %d\n", i);
        fflush(stdout);
        return terminate_stdfds_tee() == 0 ? 0 : 12;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(read_file(out).find("after the thread 99\n"), std::string::npos);
}

TEST_F(TeeTest, StartingAgainEndsTheFirstTee)
{
    const std::string log2 = dir + "/second.log";
    const int rc = in_child([&] {
        if (setup_stdfds_tee(log.c_str()) != 0)
            return 10;
        printf("first\n");
        if (setup_stdfds_tee(log2.c_str()) != 0)
            return 11;
        printf("second\n");
        if (terminate_stdfds_tee() != 0)
            return 12;
        printf("plain\n");
        fflush(stdout);
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(read_file(log), "first\n");
    EXPECT_EQ(read_file(log2), "second\n");
    EXPECT_EQ(read_file(out), "first\nsecond\nplain\n");
    unlink(log2.c_str());
}

TEST_F(TeeTest, PlainRedirectionPointsAllThreeAtTheLog)
{
    const int rc = in_child([&] {
        if (setup_stdfds(log.c_str()) < 0)
            return 10;
        struct stat l, s0, s1, s2;
        if (stat(log.c_str(), &l) != 0 || fstat(0, &s0) != 0 || fstat(1, &s1) != 0 ||
            fstat(2, &s2) != 0)
            return 11;
        for (const struct stat *s : {&s0, &s1, &s2})
            if (s->st_ino != l.st_ino || s->st_dev != l.st_dev)
                return 12;
        printf("to the log\n");
        fflush(stdout);
        fprintf(stderr, "also to the log\n");
        return 0;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(read_file(log), "to the log\nalso to the log\n");
    EXPECT_EQ(read_file(out), "");
    EXPECT_LT(setup_stdfds((dir + "/no/such/dir/x.log").c_str()), 0);
}

}  // namespace
