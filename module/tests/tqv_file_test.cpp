// Module file utilities: whole-file locks against python's lockf, text files as value lists.
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "messages/vallist.h"
#include "module/util/tqv_file.h"
#include "module/util/tqv_mem.h"
#include "module/util/tqv_textconv.h"
#include "testutil/test_clock.h"
#include "testutil/testfiles.h"

namespace {

// Keeps a scratch directory for the length of a test. The removal sits in the destructor, so it
// also happens when a failed ASSERT returns early.
struct TempDir {
    std::string path = testutil::make_temp_dir("tqvfile.");
    ~TempDir()
    {
        // An empty path means that there is no directory to remove, so remove_tree is not called.
        if (!path.empty())
            testutil::remove_tree(path);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

// Replaces the file's contents. The stream is flushed and closed when it goes out of scope, so the
// data can be read by others once this returns.
void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

std::vector<std::string> texts(const val *list)
{
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.push_back(list->text);
    return out;
}

int msgnum(tqv_error_t err)
{
    // -1 stands both for no error and for an error without a record, so a test that needs to tell
    // them apart must check the pointer as well.
    return err && err->err ? err->err->structext.id : -1;
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A python3 process holding an fcntl.lockf lock on the file for `hold` seconds;
// the stream says "locked" once it holds it.
const char Python_holder[] = "python3 -c 'import fcntl,sys,time\n"
                             "f=open(sys.argv[1],\"a\")\n"
                             "fcntl.lockf(f,fcntl.LOCK_EX)\n"
                             "print(\"locked\",flush=True)\n"
                             "time.sleep(float(sys.argv[2]))' ";

TEST(TqvFlock, WaitsForALockThatPythonHolds)
{
    TempDir dir;
    std::string log = dir / "held.log";
    write_file(log, "");
    FILE *peer = popen((Python_holder + log + " 1.0").c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[32] = {};
    // Blocks until the Python process has the lock. Without this handshake tqv_flock could get
    // there first and there would be nothing to wait for.
    ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
    ASSERT_STREQ(line, "locked\n");
    // The holder's one second starts around its message, so a little of it may be gone by now. The
    // lower bound of 0.7 s leaves room for that.
    auto t0 = std::chrono::steady_clock::now();
    FILE *fp = tqv_flock(log.c_str());
    double waited = seconds_since(t0);
    ASSERT_NE(fp, nullptr);
    EXPECT_GE(waited, 0.7);
    fputs("after\n", fp);
    tqv_funlock(fp);
    // Waits for the Python process to exit. The text is read back afterwards, which also shows
    // that tqv_funlock flushed what was written to the stream.
    pclose(peer);
    EXPECT_EQ(testutil::read_file(log), "after\n");
}

TEST(TqvFlock, PythonCannotLockWhileWeHoldIt)
{
    TempDir dir;
    std::string log = dir / "ours.log";
    write_file(log, "");
    // LOCK_NB makes the probe answer at once instead of waiting. It opens the file for appending
    // because an exclusive lockf needs a writable descriptor, and this mode does not truncate the
    // file.
    std::string probe = "python3 -c 'import fcntl,sys\n"
                        "f=open(sys.argv[1],\"a\")\n"
                        "try:\n"
                        "  fcntl.lockf(f,fcntl.LOCK_EX|fcntl.LOCK_NB); print(\"free\")\n"
                        "except OSError: print(\"busy\")' " +
                        log;
    FILE *fp = tqv_flock(log.c_str());
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(testutil::run_output(probe), "busy\n");
    tqv_funlock(fp);
    EXPECT_EQ(testutil::run_output(probe), "free\n");
}

// The lock belongs to the open file, so a second thread of the same process
// waits as a second process would.
TEST(TqvFlock, SerialisesThreadsOfOneProcess)
{
    TempDir dir;
    std::string log = dir / "threads.log";
    write_file(log, "");
    FILE *first = tqv_flock(log.c_str());
    ASSERT_NE(first, nullptr);
    std::atomic<bool> second_has_it{false};
    std::thread other([&] {
        FILE *fp = tqv_flock(log.c_str());
        second_has_it = true;
        tqv_funlock(fp);
    });
    // Gives the second thread time to reach the lock. If it starts late the flag is still false,
    // so a slow machine does not fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(second_has_it.load());
    // The lock must be released before the join, because the other thread cannot finish until it
    // has had the lock.
    tqv_funlock(first);
    other.join();
    EXPECT_TRUE(second_has_it.load());
}

TEST(TqvFlock, RefusesMissingFilesAndSymbolicLinks)
{
    TempDir dir;
    std::string missing = dir / "missing.log";
    EXPECT_EQ(tqv_flock(missing.c_str()), nullptr);
    // The refusal must not create the file as a side effect.
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
    EXPECT_EQ(tqv_flock(""), nullptr);
    EXPECT_EQ(tqv_flock(nullptr), nullptr);

    std::string target = dir / "target";
    write_file(target, "keep");
    std::string link = dir / "link.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // A link is refused even though its target exists and could be locked, and the target's
    // contents stay untouched.
    EXPECT_EQ(tqv_flock(link.c_str()), nullptr);
    EXPECT_EQ(testutil::read_file(target), "keep");
}

// A lock another open file holds is waited for no longer than the bound, on
// the test clock, said once as the wait begins; free, it is taken at once
// and held (another open file cannot take it) until the stream is closed.
// Without a bound the wait is tqv_flock's; a missing file is no timeout.
TEST(TqvFlock, TheBoundedWaitEndsAtItsBoundOrTakesTheLock)
{
    TempDir dir;
    const std::string path = dir / "run.lock";
    write_file(path, "");
    // A second open file description of the same path. Locks set with F_OFD_SETLK belong to the
    // description, so this one conflicts with tqv_flock_within even inside one process.
    const int other = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // The zeroed fields matter: start 0 and length 0 from SEEK_SET cover the whole file however
    // far it grows, and the F_OFD commands require l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
    int timed_out = 0;
    testing::internal::CaptureStderr();
    {
        // While this clock is in scope the wait is measured in its time, not real time. A bound of
        // 7 s shows up as 7000 slept milliseconds.
        testutil::SleepMovesClock clock;
        EXPECT_EQ(tqv_flock_within(path.c_str(), 7, "the run's lock", &timed_out), nullptr);
        EXPECT_EQ(clock.slept(), 7000);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(timed_out, 1);
    EXPECT_NE(said.find("Waiting for the run's lock '" + path +
                        "', which another run holds, within the receive deadline (7 s)."),
              std::string::npos)
        << said;
    // The second search starts one character after the first hit, so finding nothing means that
    // the notice was printed once and not at every retry.
    EXPECT_EQ(said.find("Waiting", said.find("Waiting") + 1), std::string::npos) << said;
    fl.l_type = F_UNLCK;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);

    FILE *held = nullptr;
    {
        testutil::SleepMovesClock clock;
        // timed_out still holds 1 from the call above, so the 0 expected below shows that a
        // successful call resets it.
        held = tqv_flock_within(path.c_str(), 7, "the run's lock", &timed_out);
        EXPECT_EQ(clock.slept(), 0);
    }
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(timed_out, 0);
    fl.l_type = F_WRLCK;
    // F_OFD_SETLK does not wait: it fails at once while the stream holds the lock.
    EXPECT_NE(fcntl(other, F_OFD_SETLK, &fl), 0) << "the lock is held";
    tqv_funlock(held);
    // This call takes the lock for the other descriptor, and closing that descriptor right after
    // releases it again.
    EXPECT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0) << "and let go with the stream";
    close(other);

    // A null stream alone does not say why the lock was not obtained. The flag does: 1 after an
    // expired bound, 0 when the file could not be opened.
    EXPECT_EQ(tqv_flock_within((dir / "missing").c_str(), 7, "x", &timed_out), nullptr);
    EXPECT_EQ(timed_out, 0);
}

// No bound (0): the wait lasts until the holder lets go, unsaid; the bounded
// wait leaves no descriptor behind.
TEST(TqvFlock, WithoutABoundTheWaitLastsUntilTheHolderLetsGo)
{
    TempDir dir;
    const std::string path = dir / "run.lock";
    write_file(path, "");
    const int other = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(other, F_OFD_SETLK, &fl), 0);
    auto fds = [] { return testutil::open_fd_count(); };
    // Counted after the other descriptor was opened, so that one is included and a difference can
    // come only from the bounded wait.
    const int before = fds();
    int timed_out = 0;
    {
        testutil::SleepMovesClock clock;
        // The other descriptor still holds the lock, so this takes the timeout path, where the
        // file was opened but no stream is returned to close it.
        EXPECT_EQ(tqv_flock_within(path.c_str(), 3, "x", &timed_out), nullptr);
    }
    EXPECT_EQ(fds(), before);
    // Unlocks through the same descriptor that took the lock, since the lock belongs to its open
    // file. The thread changes its own copy of the request, not the shared one.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        struct flock un = fl;
        un.l_type = F_UNLCK;
        fcntl(other, F_OFD_SETLK, &un);
    });
    testing::internal::CaptureStderr();
    // No test clock is in scope here, so the wait runs in real time until the thread lets go after
    // about 50 ms.
    FILE *held = tqv_flock_within(path.c_str(), 0, "x", &timed_out);
    const std::string said = testing::internal::GetCapturedStderr();
    release.join();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(timed_out, 0);
    EXPECT_EQ(said, "");
    tqv_funlock(held);
    close(other);
}

TEST(TqvFlock, UnlockLeavesStandardStreamsOpen)
{
    // A caller may pass whatever stream it logs to, including a standard one or none. Closing
    // stdout here would also swallow the rest of the test output.
    tqv_funlock(stdout);
    tqv_funlock(stderr);
    tqv_funlock(nullptr);
    // F_GETFD fails with -1 on a closed descriptor, so this checks the descriptor itself, while
    // the fputs below checks that the stream is still usable.
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
    EXPECT_NE(fcntl(fileno(stderr), F_GETFD), -1);
    EXPECT_GE(fputs("", stdout), 0);
}

TEST(TqvReadLines, LinesKeepTheirNewlines)
{
    TempDir dir;
    // A blank line is a value of its own, "\n", and a final newline does not start another, empty
    // value: "a=1\n\nb=2\n" gives three values, not four.
    struct Case {
        const char *what;
        std::string data;
        std::vector<std::string> lines;
    } cases[] = {
        {"three, no final newline", "one\ntwo\nthree", {"one\n", "two\n", "three"}},
        {"final newline", "a=1\n\nb=2\n", {"a=1\n", "\n", "b=2\n"}},
        {"one byte", "x", {"x"}},
    };
    for (const Case &c : cases) {
        std::string path = dir / "lines";
        write_file(path, c.data);
        // Both readers must split the same data into the same values.
        for (int tagging = 0; tagging < 2; ++tagging) {
            val *lines = nullptr;
            tqv_error_t err = tagging ? tqv_read_lines_from_file_fp_tagging(path.c_str(), &lines, 1)
                                      : tqv_read_lines_from_file(path.c_str(), &lines, 0);
            EXPECT_EQ(err, nullptr) << c.what;
            EXPECT_EQ(texts(lines), c.lines) << c.what << " tagging " << tagging;
            vallist_free(lines);
        }
    }
}

TEST(TqvReadLines, AppendsToTheGivenList)
{
    TempDir dir;
    std::string path = dir / "more";
    write_file(path, "b\nc\n");
    // The list already has an element, so the reader must append after it and neither replace the
    // list nor put its lines in front.
    val *lines = vallist_build("a\n", nullptr);
    ASSERT_EQ(tqv_read_lines_from_file(path.c_str(), &lines, 0), nullptr);
    EXPECT_EQ(texts(lines), (std::vector<std::string>{"a\n", "b\n", "c\n"}));
    vallist_free(lines);
}

TEST(TqvReadLines, AMegabyteLineIsCutIntoValues)
{
    TempDir dir;
    std::string path = dir / "long";
    // With its newline the line has 2,000,001 bytes. The first value takes 1,048,575 of them (2^20
    // - 1) and the second the remaining 951,426, so a caller cannot assume that a value is a whole
    // line.
    std::string line(2000000, 'q');
    write_file(path, line + "\n");
    val *lines = nullptr;
    ASSERT_EQ(tqv_read_lines_from_file(path.c_str(), &lines, 0), nullptr);
    std::vector<std::string> got = texts(lines);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 1048575u);
    EXPECT_EQ(got[0] + got[1], line + "\n");
    vallist_free(lines);
}

TEST(TqvReadLines, Errors)
{
    TempDir dir;
    std::string empty = dir / "empty";
    write_file(empty, "");
    std::string missing = dir / "missing";
    // The calls run while the table is built. They pass null for the list, so these errors must be
    // reported without touching it.
    struct Case {
        const char *what;
        tqv_error_t err;
        int code, msgnum;
    } cases[] = {
        {"none path", tqv_read_lines_from_file(nullptr, nullptr, 0), 13, 23859},
        {"empty path", tqv_read_lines_from_file_fp_tagging("", nullptr, 0), 13, 23859},
        {"missing", tqv_read_lines_from_file(missing.c_str(), nullptr, 0), 16, 75462},
        {"missing, tagging", tqv_read_lines_from_file_fp_tagging(missing.c_str(), nullptr, 0), 16,
         75462},
        {"empty file", tqv_read_lines_from_file(empty.c_str(), nullptr, 0), 16, 90552},
        {"write none path", tqv_write_lines_to_file(nullptr, nullptr), 13, 23859},
        {"write into a missing directory",
         tqv_write_lines_to_file((missing + "/x").c_str(), nullptr), 16, 72463},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.err, nullptr) << c.what;
        EXPECT_EQ(c.err->area, 7) << c.what;
        EXPECT_EQ(c.err->code, c.code) << c.what;
        EXPECT_EQ(msgnum(c.err), c.msgnum) << c.what;
        tqv_error_destroy(c.err);
    }
    val *lines = nullptr;
    // The two readers differ on an empty file: the plain one reports message 90552, while this one
    // succeeds and leaves the list null.
    EXPECT_EQ(tqv_read_lines_from_file_fp_tagging(empty.c_str(), &lines, 0), nullptr);
    EXPECT_EQ(lines, nullptr);
}

TEST(TqvWriteLines, SkipsEmptyValuesAndAddsNoNewline)
{
    TempDir dir;
    std::string path = dir / "out";
    // The old contents are longer than the new ones, 26 bytes against 8, so a file that was
    // overwritten but not truncated would show a leftover tail.
    write_file(path, "old contents that must go\n");
    // The null pointer ends the arguments; the empty string is a value, which the writer has to
    // pass over without stopping.
    val *lines = vallist_build("a\n", "", "b\n", "tail", nullptr);
    ASSERT_EQ(tqv_write_lines_to_file(path.c_str(), lines), nullptr);
    EXPECT_EQ(testutil::read_file(path), "a\nb\ntail");
    // A device that takes no bytes: the write fails, it is not a success.
    tqv_error_t err = tqv_write_lines_to_file("/dev/full", lines);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->area, 7);
    EXPECT_EQ(err->code, 16);
    tqv_error_destroy(err);
    vallist_free(lines);
}

TEST(TqvMem, SnprintfReportsTruncation)
{
    // The size includes the terminator: 8 bytes hold "1234567", but "12345678" is one character
    // too long and gives code 37. One byte holds just the terminator, so even "x" is reported.
    struct Case {
        size_t size;
        const char *text;
        int code;  // 0: success
    } cases[] = {
        {8, "1234567", 0}, {8, "12345678", 37}, {8, "", 0}, {1, "x", 37}, {2, "x", 0},
    };
    for (const Case &c : cases) {
        // The fill is not zero, so the terminator that the comparison below relies on must come
        // from the call itself.
        std::vector<char> buf(c.size, '#');
        tqv_error_t err = tqv_snprintf(buf.data(), c.size, "%s", c.text);
        EXPECT_EQ(err ? err->code : 0, c.code) << c.size << " '" << c.text << "'";
        if (err) {
            EXPECT_EQ(msgnum(err), 68654);
        }
        // A truncated result is still a terminated string with the first size - 1 characters, so
        // "12345678" in 8 bytes leaves "1234567".
        EXPECT_EQ(std::string(buf.data()), std::string(c.text).substr(0, c.size - 1));
        tqv_error_destroy(err);
    }
}

TEST(TqvMem, AllocAndMemset)
{
    void *p = nullptr;
    ASSERT_EQ(tqv_alloc(&p, 64), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(p), 64), std::string(64, '\0'));
    ASSERT_EQ(tqv_memset(p, 'z', 64), nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(p), 64), std::string(64, 'z'));
    free(p);
    tqv_error_t err = tqv_alloc(nullptr, 8);
    EXPECT_EQ(msgnum(err), 23857);
    tqv_error_destroy(err);
    // A null target is refused even for size 0, where no byte would be written.
    for (size_t size : {size_t{0}, size_t{16}}) {
        err = tqv_memset(nullptr, 0, size);
        EXPECT_EQ(msgnum(err), 68652) << size;
        tqv_error_destroy(err);
    }
}

TEST(TqvLibDir, FindsTheFirstDirectoryHoldingTheFile)
{
    TempDir dir;
    // x stays empty, y and z both hold libwanted.so, and z alone holds libenv.so. The directory
    // returned therefore tells whether the search order was kept and whether the environment was
    // used.
    std::string x = dir / "x", y = dir / "y", z = dir / "z";
    for (const std::string &d : {x, y, z})
        ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    write_file(y + "/libwanted.so", "");
    write_file(z + "/libwanted.so", "");
    write_file(z + "/libenv.so", "");
    // The leading and the doubled colon make empty entries, which the search has to get past to
    // reach z.
    setenv("LD_LIBRARY_PATH", (":" + x + "::" + z).c_str(), 1);

    struct Case {
        const char *file;
        std::vector<std::string> dirs;
        std::string want;  // empty: none
    } cases[] = {
        {"libwanted.so", {x, y + "/"}, y + "/"},
        {"libwanted.so", {y}, y + "/"},
        {"libwanted.so", {dir.path + "/x/../y"}, y + "/"},  // the absolute form
        {"libenv.so", {x, y}, z + "/"},                     // from LD_LIBRARY_PATH
        {"libnowhere.so", {x, y}, ""},
    };
    for (const Case &c : cases) {
        val *dirs = nullptr;
        for (const std::string &d : c.dirs)
            vallist_add(&dirs, d.c_str());
        // The out pointer starts with an old heap string. When no directory holds the file the
        // call must clear it, or the last case would report "stale".
        char *found = strdup("stale");
        tqv_get_lib_dir(nullptr, c.file, dirs, &found);
        EXPECT_EQ(found ? std::string(found) : "", c.want) << c.file;
        free(found);
        vallist_free(dirs);
    }
    // The environment belongs to the whole process, so the variable is removed before other tests
    // run.
    unsetenv("LD_LIBRARY_PATH");
}

TEST(TqvLibDir, SplitAtCharStaysInsideItsBuffer)
{
    // Room for four characters and the terminator.
    char out[5];
    const char *rest = tqv_split_at_char("abc:def", ':', out, sizeof out);
    EXPECT_STREQ(out, "abc");
    EXPECT_STREQ(rest, "def");
    // The last piece has no separator after it, and the null return tells a caller's loop to stop.
    rest = tqv_split_at_char(rest, ':', out, sizeof out);
    EXPECT_STREQ(out, "def");
    EXPECT_EQ(rest, nullptr);
    // The piece is cut to "abcd" to fit, but the rest still begins after the separator: "efgh" is
    // dropped and not handed out as the next piece.
    rest = tqv_split_at_char("abcdefgh:i", ':', out, sizeof out);
    EXPECT_STREQ(out, "abcd");
    EXPECT_STREQ(rest, "i");
}

TEST(TqvTextConv, AlreadyConvertedInputIsCopied)
{
    char out[16];
    // A value that no conversion here would produce, so an untouched length can be recognised.
    size_t len = 99;
    EXPECT_EQ(tqv_to_mbts(out, "plain", sizeof out, &len), 0);
    EXPECT_STREQ(out, "plain");
    EXPECT_EQ(len, 99u) << "a copy does not set the length";
    // 7-bit text counts as marked text, so this one converts (and sets the length).
    EXPECT_EQ(tqv_to_utf8s(out, "plain", sizeof out, &len), 0);
    EXPECT_STREQ(out, "plain");
    EXPECT_EQ(len, 5u);
    // A copy keeps at most size - 2 characters.
    EXPECT_EQ(tqv_to_mbts(out, "0123456789abcdefXYZ", sizeof out, &len), 0);
    EXPECT_STREQ(out, "0123456789abcd");
    // With no room nothing is written, not even the terminator.
    out[0] = 'x';
    EXPECT_EQ(tqv_to_mbts(out, "plain", 0, &len), 0);
    EXPECT_EQ(out[0], 'x');
}

// Under a Latin-1 locale, value and path conversions must agree with iconv.
// The converters are opened once per process, so the checks run in a fresh
// copy of this program that starts in that locale.
TEST(TqvTextConv, Latin1AgreesWithIconv)
{
    // The same test plays two roles. Without the variable it starts the copy and judges its
    // result; with the variable set it skips this block and does the conversions.
    if (!getenv("TQV_LATIN1_CHILD")) {
        std::string cmd = "TQV_LATIN1_CHILD=1 LC_ALL=en_US.ISO-8859-1 /proc/" +
                          std::to_string(getpid()) +
                          "/exe --gtest_filter=TqvTextConv.Latin1AgreesWithIconv 2>&1";
        int status = 0;
        std::string out = testutil::run_output(cmd, &status);
        EXPECT_EQ(status, 0) << out;
        // The exit status is not enough: a run whose filter matches no test also exits with 0, so
        // the output must say that one test passed.
        EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
        return;
    }
    // A program starts in the "C" locale whatever the environment says. This call adopts LC_ALL,
    // and it returns null if the Latin-1 locale is not installed.
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    TempDir dir;
    // A hex escape takes in as many hex digits as follow it. The letters after these escapes are
    // not hex digits, which must stay so if the text is edited.
    std::string latin = "/data/caf\xE9/na\xEFve-\xC5ngstr\xF6m \xB5s";
    write_file(dir / "latin", latin);
    std::string utf8 = testutil::run_output("iconv -f latin1 -t utf-8 " + (dir / "latin"));
    // Checks iconv's output against a literal first, so that a missing or failing iconv is not
    // mistaken for a conversion error below.
    ASSERT_EQ(utf8, "/data/caf\u00e9/na\u00efve-\u00c5ngstr\u00f6m \u00b5s");

    char out[256];
    size_t len = 0;
    ASSERT_EQ(tqv_to_utf8s(out, latin.c_str(), sizeof out, &len), 0);
    // The string is built from the returned length, so a wrong length fails here even if the bytes
    // are right.
    EXPECT_EQ(std::string(out, len), utf8);

    // A UTF-8 path goes to marked text and from there to the local bytes.
    char marked[256];
    ASSERT_EQ(tqv_to_mbts(marked, utf8.c_str(), sizeof marked, &len), 0);
    ASSERT_EQ(tqv_to_mbs(out, marked, sizeof out, &len), 0);
    EXPECT_EQ(std::string(out, len), latin);
    // The direct way from UTF-8 to local bytes must end in the same result as the two steps
    // through marked text above.
    ASSERT_EQ(tqv_to_mbs(out, utf8.c_str(), sizeof out, &len), 0);
    EXPECT_EQ(std::string(out, len), latin);
    // Marked text back to UTF-8 goes through the local form.
    ASSERT_EQ(tqv_to_utf8s(out, marked, sizeof out, &len), 0);
    EXPECT_EQ(std::string(out, len), utf8);
}

}  // namespace
