// Debug output: which lines the level and trace mask let through, how lines
// are tagged and where they go, the debug files, the verbose and error
// writers, and the path-prefix test.
#include "messages/debug.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjvarp.h"
#include "messages/errtype.h"
#include "testutil/fresh_process.h"
#include "testutil/testfiles.h"

namespace {

using testutil::read_file;

// Splits at line feeds and drops them, so a missing final line feed does not show in the result.
// Empty text gives an empty list, which the cases expecting no output rely on.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);)
        out.push_back(line);
    return out;
}

// Returning from SetUp does not skip the test body, so each case has to test fresh itself and
// leave when it is false.
class DebugTest : public ::testing::Test {
protected:
    bool fresh = false;  // in the new copy of the program, where the case runs
    std::string dir;
    // TearDown deletes exactly these paths, and rmdir removes only an empty directory. A file made
    // without file() would therefore leave the directory behind.
    std::vector<std::string> made;

    void SetUp() override
    {
        if (!(fresh = testutil::
                  in_fresh_process()))  // the level tag keeps the first program name printed
            return;
        dir = testutil::make_temp_dir("debug_test.");
        ASSERT_FALSE(dir.empty());
        qj_set_progname("prog");
        Debug = 0;
        QjTrace = 0;
    }
    void TearDown() override
    {
        if (!fresh)
            return;
        // Both streams are closed before their files are unlinked, whether or not the case closed
        // them itself.
        dfclose();
        dfclose_at_thread_level();
        Debug = 0;
        QjTrace = 0;
        for (const auto &p : made)
            unlink(p.c_str());
        rmdir(dir.c_str());
    }
    std::string file(const char *name)
    {
        // The path is recorded before anything creates it; unlinking one that was never made just
        // fails without effect.
        made.push_back(dir + "/" + name);
        return made.back();
    }

    // Runs fn with standard error going to a file; returns what was written.
    template <typename F>
    std::string capture_stderr(F fn)
    {
        return testutil::capture_stderr(file("stderr.txt"), fn);
    }
};

// Goes through DPRINTF, so the level and mask tests apply to each of the levels 0 to 12.
void write_every_level()
{
    for (int level = 0; level <= 12; ++level)
        DPRINTF(level, "line %d\n", level);
}

}  // namespace

TEST_F(DebugTest, LevelAndMaskSelectLinesOnStandardError)
{
    if (!fresh)
        return;
    // Debug lets through levels 0 to 3, and mask bit n-1 adds level n: 0x20 is bit 5, hence level
    // 6.
    Debug = 3;
    QjTrace = 0x20;
    std::string out = capture_stderr(write_every_level);
    std::vector<std::string> want;
    for (int level : {0, 1, 2, 3, 6})
        want.push_back("prog-D" + std::to_string(level) + " line " + std::to_string(level));
    EXPECT_EQ(lines_of(out), want);
}

// Level and mask work independently. Debug -1 shuts out even level 0, yet mask 0x3 still lets
// through 1 and 2, while 0x100 adds level 9 to level 0.
TEST_F(DebugTest, LevelAndMaskSelectLinesInTheDebugFile)
{
    if (!fresh)
        return;
    struct {
        int32_t debug;
        uint32_t trace;
        std::vector<int> levels;
    } cases[] = {
        {3, 0x20, {0, 1, 2, 3, 6}},
        {0, 0, {0}},
        {-1, 0, {}},
        {0, 0x100, {0, 9}},
        {12, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {-1, 0x3, {1, 2}},
    };
    int n = 0;
    for (const auto &c : cases) {
        std::string path = file(("levels" + std::to_string(n++)).c_str());
        // dfopen writes its own line at level 2, which would land in the file under test if Debug
        // were already set.
        Debug = 0;
        dfopen(path.c_str());
        ASSERT_NE(dfopen_filehndl(), nullptr);
        Debug = c.debug;
        QjTrace = c.trace;
        // With a debug file open, standard error gets none of the lines.
        EXPECT_EQ(capture_stderr(write_every_level), "");
        Debug = 0;
        // The mask goes back as well, because a set bit 1 would let the level 2 line of the next
        // dfopen through.
        QjTrace = 0;
        dfclose();
        std::vector<std::string> want;
        // Lines in a file carry the program name before the tag, unlike the tagged lines on
        // standard error.
        for (int level : c.levels)
            want.push_back("prog: prog-D" + std::to_string(level) + " line " +
                           std::to_string(level));
        EXPECT_EQ(lines_of(read_file(path)), want) << "Debug " << c.debug << " trace " << c.trace;
    }
}

// The level has to be tested before the arguments are evaluated, which a plain function call could
// not do. The counter ends at 1 because only the second line is enabled.
TEST_F(DebugTest, DisabledLinesDoNotEvaluateTheirArguments)
{
    if (!fresh)
        return;
    int evaluated = 0;
    auto arg = [&] { return ++evaluated; };
    Debug = 2;
    std::string out = capture_stderr([&] {
        DPRINTF(3, "never %d\n", arg());
        DPRINTF(2, "once %d\n", arg());
    });
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(out, "prog-D2 once 1\n");
}

// Debug is 0 here, yet all these lines are written: the level test belongs to DPRINTF, and the
// functions behind it do not repeat it.
TEST_F(DebugTest, TagsAndTheLookupTable)
{
    if (!fresh)
        return;
    // Levels above 12 share the function for 12. Slot 13 of the table holds debugprintf_max, whose
    // lines are also tagged D12.
    EXPECT_EQ(debugprintf_get_function(20), debugprintf_12);
    EXPECT_EQ(debugprintf_get_function(5), debugprintf_5);
    EXPECT_EQ(debugprintf_lkup[13], debugprintf_max);
    std::string path = file("tags");
    dfopen(path.c_str());
    debugprintf_max("max\n");
    debugprintf("untagged\n");
    debugprintf_with_level(4, "with %s\n", "level");
    debugprintf_lkup[7]("seven\n");
    dfclose();
    EXPECT_EQ(
        read_file(path),
        "prog: prog-D12 max\nprog: untagged\nprog: prog-D4 with level\nprog: prog-D7 seven\n");
}

TEST_F(DebugTest, PositionalFormatsInDebugLines)
{
    if (!fresh)
        return;
    std::string path = file("positional");
    dfopen(path.c_str());
    // The positions pick the arguments out of order, so the second string is printed first.
    debugprintf_1("%2$s before %1$s (%3$d)\n", "first", "second", 3);
    dfclose();
    EXPECT_EQ(read_file(path), "prog: prog-D1 second before first (3)\n");
}

TEST_F(DebugTest, WithoutADebugFile)
{
    if (!fresh)
        return;
    Debug = 1;
    std::string out = capture_stderr([] {
        debugprintf_1("tagged\n");
        // dfprintf tests the level itself and writes the program name without a level tag, even on
        // standard error.
        dfprintf(1, "untagged %d\n", 5);
        dfprintf(2, "too high\n");
    });
    EXPECT_EQ(out, "prog-D1 tagged\nprog: untagged 5\n");
}

TEST_F(DebugTest, DiagnosticLines)
{
    if (!fresh)
        return;
    Debug = 1;
    std::string path = file("diag");
    dfopen(path.c_str());
    // qj_vdprintf takes a va_list, so this lambda collects the variable arguments for it.
    auto diag = [](int32_t level, const char *format, ...) {
        va_list ap;
        va_start(ap, format);
        qj_vdprintf(level, format, ap);
        va_end(ap);
    };
    diag(0, "zero %s\n", "x");
    diag(1, "one\n");
    diag(2, "two\n");
    dfclose();
    // Level 0 lines gain the word "Diagnostic: ", level 1 lines do not, and level 2 is dropped
    // because Debug is 1.
    EXPECT_EQ(read_file(path), "prog: Diagnostic: zero x\nprog: one\n");
}

TEST_F(DebugTest, ThreadFileGetsItsThreadsLinesAsWellAsTheProcessFile)
{
    if (!fresh)
        return;
    std::string pfile = file("process");
    std::string tfile = file("thread");
    dfopen(pfile.c_str());
    std::thread worker([&] {
        EXPECT_EQ(dfopen_thread_filehndl(), nullptr);  // a new thread starts without one
        dfopen_at_thread_level(tfile.c_str());
        ASSERT_NE(dfopen_thread_filehndl(), nullptr);
        debugprintf_0("from worker\n");
        // Closes only the thread's stream; the process file stays open and takes the line from
        // main below.
        dfclose_at_thread_level();
        EXPECT_EQ(dfopen_thread_filehndl(), nullptr);
    });
    // The join fixes the order of the two lines in the process file.
    worker.join();
    debugprintf_0("from main\n");
    dfclose();
    EXPECT_EQ(read_file(tfile), "prog: prog-D0 from worker\n");
    EXPECT_EQ(read_file(pfile), "prog: prog-D0 from worker\nprog: prog-D0 from main\n");
}

TEST_F(DebugTest, OpeningFailuresAndBorrowedStreams)
{
    if (!fresh)
        return;
    std::string good = file("good");
    dfopen(good.c_str());
    ASSERT_NE(dfopen_filehndl(), nullptr);
    std::string bad = dir + "/no/such/dir/file";
    dfopen(bad.c_str());
    EXPECT_EQ(dfopen_filehndl(), nullptr);  // the earlier stream is forgotten

    // A borrowed stream is not closed.
    dfopen_use_existing_filehndl(stdout);
    EXPECT_EQ(dfopen_filehndl(), stdout);
    dfclose();
    EXPECT_EQ(dfopen_filehndl(), nullptr);
    // F_GETFD fails on a closed descriptor, so any other result shows that stdout survived
    // dfclose.
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
    EXPECT_GE(fputs("", stdout), 0);

    // A file opened after a borrowed stream is owned again.
    dfopen_use_existing_filehndl(stdout);
    std::string owned = file("owned");
    dfopen(owned.c_str());
    FILE *fp = dfopen_filehndl();
    ASSERT_NE(fp, nullptr);
    // The number has to be taken now, since the stream must not be used after dfclose.
    int fd = fileno(fp);
    dfclose();
    // Cleared first, so that EBADF can only come from the fcntl call below.
    errno = 0;
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);

    // The same for a thread's borrowed stream; the reset forgets without closing.
    dfopen_use_existing_thread_filehndl(stdout);
    EXPECT_EQ(dfopen_thread_filehndl(), stdout);
    dfclose_at_thread_level();
    EXPECT_NE(fcntl(fileno(stdout), F_GETFD), -1);
    std::string tfile = file("treset");
    dfopen_at_thread_level(tfile.c_str());
    FILE *tfp = dfopen_thread_filehndl();
    ASSERT_NE(tfp, nullptr);
    // Only the thread's pointer is dropped. The descriptor stays open, so the test has to close
    // the stream through its own copy.
    dfopen_varp_reset();
    EXPECT_EQ(dfopen_thread_filehndl(), nullptr);
    EXPECT_NE(fcntl(fileno(tfp), F_GETFD), -1);
    fclose(tfp);
}

TEST_F(DebugTest, OpeningReportsAtLevelTwo)
{
    if (!fresh)
        return;
    Debug = 2;
    std::string first = file("first");
    std::string out = capture_stderr([&] {
        dfopen(nullptr);
        dfopen("");
        dfopen_use_existing_filehndl(nullptr);
    });
    // A null name and an empty one give the same message. With no file open, the lines go to
    // standard error with the tag alone.
    EXPECT_EQ(out, "prog-D2 dfopen: filename is null ... \n"
                   "prog-D2 dfopen: filename is null ... \n"
                   "prog-D2 dfopen_use_existing_filehndl: fhp is null ... \n");
    dfopen(first.c_str());
    std::string second = file("second");
    dfopen(second.c_str());
    dfclose();
    // The second dfopen writes its warning while the first file is still current, so the warning
    // lands there. The line about opening comes after the switch and therefore goes to the new
    // file.
    EXPECT_EQ(read_file(first), "prog: prog-D2 dfopen: Opened file " + first +
                                    " for dprintf writing.\n"
                                    "prog: prog-D1 dfopen: Warning. An Outfile already exists. "
                                    "Simply ignore it.\n");
    EXPECT_EQ(read_file(second),
              "prog: prog-D2 dfopen: Opened file " + second + " for dprintf writing.\n");
}

TEST_F(DebugTest, TimestampsOnDebugLinesAndPrefix)
{
    if (!fresh)
        return;
    EXPECT_EQ(set_timestamps_dprintf(1), 1);
    EXPECT_EQ(get_timestamps_dprintf(), 1);
    std::string path = file("stamps");
    dfopen(path.c_str());
    debugprintf_3("stamped\n");
    dfclose();
    set_timestamps_dprintf(0);
    std::string line = read_file(path);
    // rfind with position 0 matches only at the start of the line, so this is a prefix test.
    ASSERT_EQ(line.rfind("prog: ", 0), 0u) << line;
    size_t tag = line.find(" prog-D3 stamped\n");
    ASSERT_NE(tag, std::string::npos) << line;
    // Without a time the space before the tag would be the one that ends "prog: ", at index 5. An
    // index above 6 means that text stands in between; the time itself is not compared.
    EXPECT_GT(tag, 6u);  // a time text sits between prefix and tag

    // A separate switch from the one for debug lines. It puts the time before the program name,
    // where the debug lines have it after.
    EXPECT_EQ(print_timestamps(1), 1);
    EXPECT_EQ(need_timestamps(), 1);
    char prefix[DEBUG_PREFIX_SIZE];
    get_print_prefix(prefix, sizeof prefix);
    std::string p = prefix;
    EXPECT_GT(p.size(), strlen("prog: "));
    EXPECT_EQ(p.substr(p.size() - 7), " prog: ");
    print_timestamps(0);
    get_print_prefix(prefix, sizeof prefix);
    EXPECT_STREQ(prefix, "prog: ");
}

// With the variable set to 3, a level 2 line is dropped although Debug is 5, while level 0 still
// passes. Level 6 is above Debug and is dropped with or without the variable.
TEST_F(DebugTest, VerbprintHonoursStrictLevel)
{
    if (!fresh)
        return;
    Debug = 5;
    setenv("QVR_STRICT_LEVEL", "3", 1);
    std::string out = capture_stderr([] {
        verbprint(2, "two\n");
        verbprint(3, "three %d\n", 3);
        verbprint(0, "zero\n");
        verbprint(6, "six\n");
    });
    EXPECT_EQ(out, "three 3\nzero\n");
    // Taking the variable away affects the very next calls, so a value kept from the first capture
    // would fail here.
    unsetenv("QVR_STRICT_LEVEL");
    out = capture_stderr([] {
        verbprint(2, "two\n");
        verbprint(6, "six\n");
    });
    EXPECT_EQ(out, "two\n");
}

TEST_F(DebugTest, PrinterrAccruesOnlyRealErrors)
{
    if (!fresh)
        return;
    errinfo *e = blow_err(1);  // switches accruing on for this thread
    if (e)
        err_free(e);
    std::string out = capture_stderr([] {
        printerr("warning: disk %d nearly full\n", 3);
        printerr("cannot open %s\n", "x");
    });
    // Both lines are printed; the warning is left out only from the text gathered for the thread.
    EXPECT_EQ(out, "prog: warning: disk 3 nearly full\nprog: cannot open x\n");
    liblocal_t_varp_t *t = get_liblocal_t_varp();
    // Fatal, because building a string from a null pointer is undefined.
    ASSERT_NE(t->accrued_error, nullptr);
    std::string accrued = t->accrued_error;
    EXPECT_NE(accrued.find("cannot open x"), std::string::npos);
    EXPECT_EQ(accrued.find("warning:"), std::string::npos);
}

TEST_F(DebugTest, ProgramNameIsNeverReadAsAFormat)
{
    if (!fresh)
        return;
    // If the name were read as a format, %s and %n would take arguments that do not belong to
    // them, and %n would write to memory.
    qj_set_progname("50%s%n");
    std::string out = capture_stderr([] { printerr("bad %d\n", 7); });
    EXPECT_EQ(out, "50%s%n: bad 7\n");
}

TEST_F(DebugTest, PrintinfoGoesToStandardOutput)
{
    if (!fresh)
        return;
    std::string path = file("stdout.txt");
    // Flushes text that is already buffered, so that it does not end up in the file once
    // descriptor 1 is replaced.
    fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    close(fd);
    printinfo("%2$s %1$d\n", 9, "info");
    // The line must leave the buffer before descriptor 1 is restored, or it would go to the old
    // output.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(read_file(path), "prog: info 9\n");
}

// The prefix counts only if the path ends there or a slash follows: "/usrx" gives 0 for "/usr". A
// prefix ending in a slash obeys the same rule, so "/usr/" matches "/usr//lib" but not "/usr/lib".
// The root "/" is the exception and gives 1 for "/x".
TEST(DebugPreflen, ComponentBoundaries)
{
    struct {
        const char *path, *prefix;
        size_t want;
    } cases[] = {
        {"/usr/lib", "/usr", 4},   {"/usr", "/usr", 4},
        {"/usrx", "/usr", 0},      {"/x", "/", 1},
        {"/usr/lib", "/usr/", 0},  {"/usr/", "/usr/", 5},
        {"/usr//lib", "/usr/", 5}, {"usr", "/usr", 0},
        {"/a/b/c", "/a/b", 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(preflen(c.path, c.prefix), c.want) << c.path << " " << c.prefix;
}
