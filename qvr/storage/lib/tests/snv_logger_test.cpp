// The snapshot logger: log, debug and trace files, the ring buffer's order,
// held-back threads, module levels and retention of old debug files. Each
// case runs in a child process: the logger takes over the process's message
// log and standard streams.
#include "qvr/storage/lib/SNVLogger.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "liblocal/core/qjsyspaths.h"
#include "testutil/testfiles.h"

namespace {

// Each case gets its own temporary directory, hands it to the logger through settings(), runs the
// logger inside in_child() and afterwards reads what was left on disk. A gtest failure recorded in
// the child would not reach the parent, so child bodies report by return number and the parent
// asserts on it before opening files. The child calls end() before it returns, and the parent
// waits for its exit, so the files are complete when they are read. Files are looked up by pattern
// because their names carry times and process numbers.
class SnvLogger : public testing::Test {
protected:
    void SetUp() override { dir_ = testutil::make_real_temp_dir("snvlog"); }
    void TearDown() override { testutil::remove_tree(dir_); }

    // Runs body in a child; its result is the child's exit status.
    int in_child(const std::function<int()> &body)
    {
        // Buffered output would otherwise be copied into the child by fork() and could be written
        // twice, once by each process.
        fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the parent's own system root stays as it was for the cases
            // that follow.
            qj_set_sysroot(dir_ + "/root");
            // _exit skips exit handlers, static destructors and the flushing of stdio buffers. The
            // body's locals are already destroyed by then, since body() has returned; a body that
            // needs its buffered output on disk must flush it itself.
            _exit(body());
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by signal maps above 100 (SIGABRT, 6, gives 106), which keeps it apart from the
        // small numbers the bodies return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
    attr *settings(std::vector<std::pair<std::string, std::string>> extra)
    {
        attr *a = nullptr;
        attrlist_set(&a, "QVR_SNV_LOG_NAME", dir_.c_str());
        for (auto &[k, v] : extra)
            attrlist_set(&a, k.c_str(), v.c_str());
        return a;
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        if (DIR *d = opendir(dir_.c_str())) {
            // Skipping every dot name drops "." and "..", but also hidden files, so the retention
            // case has to check its ".debug.log" with lstat instead.
            while (dirent *e = readdir(d))
                if (e->d_name[0] != '.')
                    out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::string find(const std::string &pattern)
    {
        // regex_match must cover the whole name, so patterns spell out prefix and ending. With
        // several matches the first in directory order wins, and that order is unspecified; no
        // match gives an empty string, which callers test for.
        for (auto &n : names())
            if (std::regex_match(n, std::regex(pattern)))
                return dir_ + "/" + n;
        return "";
    }
    std::string dir_;
};

TEST_F(SnvLogger, LogFileTraceFileAndWrappedRingOrder)
{
    const int rc = in_child([&] {
        SNVLogger l;
        logger = &l;
        // The program name is given with a directory, yet the trace pattern below starts at
        // "snaptest": the directory part must not end up in the file name.
        l.init("/opt/bin/snaptest",
               settings({{"QVR_SNV_DEBUG_ID", "1234"}, {"QVR_SNV_DEBUG_CACHE_SIZE", "300"}}));
        SNV_DEBUG(7, 0, "never-seen level seven\n");  // above both levels
        // Each text is 38 bytes with its newline, so nine of them need 342 bytes even before any
        // line prefix. That exceeds the 300-byte ring and forces it to wrap.
        for (int i = 1; i <= 9; ++i)
            SNV_DEBUG(5, 0, "cached-line-%d padding padding padding\n", i);
        SNV_DEBUG(3, 0, "written-line\n");
        errinfo *e = msg_create(0, 2, "first failure");
        l.error(*e, __FILE__, __LINE__, 1);
        // Level 5 stays out of the log, so this line can show up in the trace only because the
        // error has already opened it.
        SNV_DEBUG(5, 0, "after-error-line\n");
        l.end();
        return 0;
    });
    ASSERT_EQ(0, rc);
    const std::string log = dir_ + "/qxsnap.raw";
    struct stat sb;
    ASSERT_EQ(0, stat(log.c_str(), &sb));
    // 0022 selects the group and other write bits. The 0660 mode used in shared directories would
    // leave 0020 here, so the case depends on the temporary directory not being a shared one.
    EXPECT_EQ(0, sb.st_mode & 0022) << std::oct << sb.st_mode;
    const std::string body = testutil::read_file(log);
    EXPECT_NE(std::string::npos, body.find("written-line")) << body;
    EXPECT_NE(std::string::npos, body.find("first failure")) << body;
    EXPECT_EQ(std::string::npos, body.find("cached-line-")) << body;
    EXPECT_EQ(std::string::npos, body.find("never-seen")) << body;

    const std::string trace = find(
        "snaptest\\.\\d{4}_\\d\\d_\\d\\d\\.\\d\\d_\\d\\d_\\d\\d\\.\\d+\\.1234\\.trace");
    ASSERT_FALSE(trace.empty());
    ASSERT_EQ(0, stat(trace.c_str(), &sb));
    EXPECT_EQ(0, sb.st_mode & 0022);
    const std::string t = testutil::read_file(trace);
    EXPECT_EQ(std::string::npos, t.find("never-seen"));
    EXPECT_NE(std::string::npos, t.find("Error [msg #")) << t;
    EXPECT_NE(std::string::npos, t.find("after-error-line")) << t;
    // The 300-byte ring kept the newest lines only; they reach the trace in
    // the order written, the older remainder of the wrap first.
    std::vector<int> seen;
    std::regex num("cached-line-(\\d)");
    for (std::sregex_iterator it(t.begin(), t.end(), num), end; it != end; ++it)
        seen.push_back(std::stoi((*it)[1]));
    // At least two survivors are needed, or the order check below would pass without testing
    // anything.
    ASSERT_GE(seen.size(), 2u) << t;
    EXPECT_EQ(9, seen.back()) << t;
    // A ring copied out from its start instead of from the oldest byte would give something like 8
    // 9 5 6 7, which fails here.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << t;
    // All nine present would mean that nothing was overwritten and the wrap was not exercised.
    EXPECT_LT(seen.size(), 9u) << t;
}

TEST_F(SnvLogger, SeparateDebugFileAndCacheOff)
{
    const int rc = in_child([&] {
        SNVLogger l;
        logger = &l;
        // Level 5 lines now go to a debug file of their own, while cache level 0 turns the ring
        // off.
        l.init("snapdebug",
               settings({{"QVR_SNV_DEBUG_LEVEL", "5"}, {"QVR_SNV_DEBUG_CACHE_LEVEL", "0"}}));
        SNV_DEBUG(5, 0, "five-line\n");
        errinfo *e = msg_create(0, 15002, "second failure");
        // The error asks for a trace just as in the first case, so the absence of one below comes
        // from the cache setting alone.
        l.error(*e, __FILE__, __LINE__, 1);
        l.end();
        return 0;
    });
    ASSERT_EQ(0, rc);
    const std::string dbg = find("snapdebug\\..*\\.\\d+\\.debug\\.raw");
    ASSERT_FALSE(dbg.empty());
    struct stat sb;
    ASSERT_EQ(0, stat(dbg.c_str(), &sb));
    EXPECT_EQ(0, sb.st_mode & 0022);
    EXPECT_NE(std::string::npos, testutil::read_file(dbg).find("five-line"));
    // The cache is off: no trace file at all.
    EXPECT_EQ("", find(".*\\.trace"));
}

TEST_F(SnvLogger, PlantedLinksAreNeverFollowed)
{
    const std::string victim = dir_ + "/victim";
    testutil::run_output("printf keep > '" + victim + "'");
    // The link sits at the exact name the logger uses for its log, so an open that followed it
    // would write into the victim.
    ASSERT_EQ(0, symlink(victim.c_str(), (dir_ + "/qxsnap.raw").c_str()));
    const int rc = in_child([&] {
        SNVLogger l;
        logger = &l;
        l.init("snaplink", settings({{"QVR_SNV_DEBUG_CLOSE_STD", "no"}}));
        errinfo *e = msg_create(0, 2, "must not land in the victim");
        l.error(*e, __FILE__, __LINE__, 1);
        l.end();
        return 0;
    });
    ASSERT_EQ(0, rc);
    // printf wrote "keep" without a newline, so the comparison catches even one appended byte.
    EXPECT_EQ("keep", testutil::read_file(victim));
}

TEST_F(SnvLogger, HeldBackThreadStillFeedsTheTrace)
{
    const int rc = in_child([&] {
        // Without a logger there is nothing to hold back (an earlier case of
        // this process may have left one behind).
        logger = nullptr;
        if (SNVDebugCacheBegin() != 0 || SNVDebugCacheEnd() != 0)
            return 2;
        SNVLogger l;
        logger = &l;
        l.init("snaphold", settings({}));
        if (SNVDebugCacheBegin() != 1)
            return 3;
        // Level 3 normally reaches the log, as the first case shows, so its absence from the log
        // proves that the line was held back.
        SNV_DEBUG(3, 0, "held-line\n");
        if (SNVDebugCacheEnd() != 1)
            return 4;
        // The argument and the macro's own __LINE__ expand on the same source line. That lets the
        // regular expression compare the two numbers with a back-reference, without a fixed number
        // that would change with each edit.
        SNV_DEBUG(3, 0, "free-line at %d\n", __LINE__);
        errinfo *e = msg_create(0, 2, "third failure");
        l.error(*e, __FILE__, __LINE__, 1);
        l.end();
        return 0;
    });
    ASSERT_EQ(0, rc);
    const std::string body = testutil::read_file(dir_ + "/qxsnap.raw");
    EXPECT_EQ(std::string::npos, body.find("held-line")) << body;
    // Each line names the file and the line it was written from.
    EXPECT_TRUE(std::regex_search(
        body, std::regex("snv_logger_test\\.cpp (\\d+) SNVDBG 3\\] free-line at \\1\n")))
        << body;
    const std::string trace = find("snaphold\\..*\\.trace");
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(std::string::npos, testutil::read_file(trace).find("held-line"));
}

// A line whose writing throws (here: memory runs out between the text and
// its line) costs the line only: the caller goes on and the lock is free.
TEST_F(SnvLogger, ThrowingLineLeavesTheLockFree)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator ends the process instead of throwing";
#endif
    const int rc = in_child([&] {
        // The logger's complaints go to standard output.
        if (!std::freopen((dir_ + "/stdout").c_str(), "w", stdout))
            return 5;
        SNVLogger l;
        logger = &l;
        l.init("snapthrow", settings({{"QVR_SNV_DEBUG_LEVEL", "5"}}));
        constexpr size_t kText = 64 << 20;
        // Allocated before the size is measured, so this first 64 MiB is already part of the
        // baseline.
        const std::string text(kText, 'x');
        long pages = 0;
        // The first field of statm is the total virtual size in pages, the same quantity that
        // RLIMIT_AS restricts.
        std::ifstream("/proc/self/statm") >> pages;
        rlimit was{};
        getrlimit(RLIMIT_AS, &was);
        rlimit tight = was;
        // The allowance is 64 MiB plus 32 MiB above the present size: one more copy of the text
        // fits, a second one does not. That places the failure after formatting, while the line is
        // being built.
        tight.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(getpagesize()) + kText +
                         kText / 2;
        if (setrlimit(RLIMIT_AS, &tight) != 0)
            return 3;
        SNV_DEBUG(5, 0, "%s\n", text.c_str());
        // Raised again before the thread is created, whose stack needs address space too. Only the
        // soft limit was lowered, so restoring it needs no privilege.
        setrlimit(RLIMIT_AS, &was);
        bool taken = false;
        std::thread other([&] {
            // A second thread asks, because the question is whether the first thread still holds
            // the lock.
            taken = l.AcquireLock();
            l.ReleaseLock();
        });
        other.join();
        SNV_DEBUG(5, 0, "after-line\n");
        l.end();
        // in_child() ends with _exit, which would discard a complaint still sitting in the stdout
        // buffer.
        std::fflush(nullptr);
        return taken ? 0 : 4;
    });
    ASSERT_EQ(0, rc) << "3: no limit, 4: lock refused, 100+: ended on a signal";
    std::string all;
    for (auto &n : names())
        all += n + ": " + testutil::read_file(dir_ + "/" + n).substr(0, 2000) + "\n";
    // Only the first 2000 bytes of each file are collected, so a failure message does not print
    // megabytes of x.
    EXPECT_NE(std::string::npos, all.find("Unexpected exception during logging operation.")) << all;
}

TEST_F(SnvLogger, ModuleLevelsAreBounded)
{
    const int rc = in_child([&] {
        SNVLogger l;
        logger = &l;
        l.init("snaplevels", settings({{"QVR_SNV_DEBUG_CLOSE_STD", "no"}}));
        // Braced initialisers are evaluated left to right, so later rows build on earlier ones:
        // "plug" must be set to 3 before okToLog can accept it. The rows fix the bounds: level 9
        // is kept, 10 and -1 are refused, and so are module indexes 64 and -1.
        const struct {
            int got, want;
        } cases[] = {
            {l.moduleLevel(l.registerModule(2)), 0}, {l.moduleLevel(l.registerModule(9)), 9},
            {l.resetModuleLevel(1, 10), -1},         {l.resetModuleLevel("plug", -1), -1},
            {l.resetModuleLevel("plug", 3), 0},      {l.okToLog(3, "plug") ? 1 : 0, 1},
            {l.resetModuleLevel(64, 5), -1},         {l.resetModuleLevel(-1, 5), -1},
        };
        // Counting starts at 1 because 0 means success; exit status 4, for example, is the row
        // that sets "plug" to -1.
        int i = 1;
        for (auto &c : cases) {
            if (c.got != c.want)
                return i;
            ++i;
        }
        // 64 slots: every index handed out stays inside them.
        for (int n = 0; n < 80; ++n) {
            const int m = l.registerModule(4);
            if (m < 0 || m >= SNVLogger::kModules)
                return 50;
        }
        // With 80 registrations against 64 slots the table is full by now, and a full table
        // answers 0, which also satisfies the range check in the loop.
        if (l.registerModule(4) != 0)
            return 51;
        l.end();
        return 0;
    });
    EXPECT_EQ(0, rc) << "failing case " << rc;
}

TEST_F(SnvLogger, EmbeddedSetUpWritesThroughTheProcessLog)
{
    const int rc = in_child([&] {
        SNVLogger l;
        logger = &l;
        l.init("/bin/embedded", settings({}), 1, 2);
        const std::string want = "." + std::to_string(getpid()) + ".0.trace";
        const std::string trace = l.tracePath();
        // The length test comes first because the subtraction would wrap on a shorter path and
        // compare() would throw.
        if (trace.size() < want.size() ||
            trace.compare(trace.size() - want.size(), want.size(), want))
            return 1;
        if (l.moduleLevel(1) != 3 || l.moduleLevel(2) != 5 || l.moduleLevel(3) != 9)
            return 2;
        // This form of init presets modules 1 to 3, so the first registration receives index 4.
        // Both paths are empty strings since no log or debug file is opened.
        if (l.registerModule(4) != 4 || *l.logPath() || *l.debugPath())
            return 3;
        l.end();
        return 0;
    });
    EXPECT_EQ(0, rc) << "failing check " << rc;
    // No file of its own and no retention pass.
    EXPECT_EQ("", find("qxsnap\\.raw"));
}

TEST_F(SnvLogger, RetentionDeletesOnlyOldDebugFiles)
{
    // Ages of 8 and 6 days lie on either side of the retention limit. The other rows vary one
    // thing each: the ending, a directory in place of a file, and an empty stem.
    const struct {
        const char *name, *age;
        bool dir, kept;
    } files[] = {
        {"a.debug.log", "8 days ago", false, false},
        {"b.debug.raw", "8 days ago", false, false},
        {"c.debug.log", "6 days ago", false, true},
        {"a.debug.txt", "8 days ago", false, true},
        {"d.debug.raw", "8 days ago", true, true},
        {".debug.log", "8 days ago", false, true},  // no name before the ending
    };
    for (auto &f : files) {
        const std::string p = dir_ + "/" + f.name;
        // ": >" creates an empty file through the shell's no-op command, and touch then sets the
        // age, which mkdir or the redirection would otherwise leave at now.
        testutil::run_output(std::string(f.dir ? "mkdir '" : ": > '") + p + "' && touch -d '" +
                             f.age + "' '" + p + "'");
    }
    const int rc = in_child([&] {
        SNVLogger l;
        logger = &l;
        // No line is logged: setting the logger up and ending it is enough to run the retention
        // pass.
        l.init("snapkeep", settings({{"QVR_SNV_DEBUG_CLOSE_STD", "no"}}));
        l.end();
        return 0;
    });
    ASSERT_EQ(0, rc);
    for (auto &f : files) {
        struct stat sb;
        EXPECT_EQ(f.kept, lstat((dir_ + "/" + f.name).c_str(), &sb) == 0) << f.name;
    }
}

}  // namespace
