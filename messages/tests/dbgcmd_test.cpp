// Debug command file: parsing, switches, change reports and the SIGUSR2 handler.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "liblocal/core/qjinit.h"
#include "messages/dbgcmd.h"
#include "messages/debug.h"
#include "messages/msgrec.h"
#include "testutil/testfiles.h"

namespace {

// Writes the start-up values: zero for these switches except DriveStealExclusion, which starts at
// 30. The "from" numbers in the expected reports depend on these values, so a change here must be
// matched in the tables.
void reset_switches()
{
    Debug = 0;
    QjTrace = 0;
    Vflag = 0;
    MsgForceId = 0;
    FlushDnsCache = PrintDnsCache = PrintInactiveClientsCache = 0;
    LogDnsThreshold = PrintDevInfo = PrintQvrAuthInfo = JukeboxThrottle = 0;
    PatchDebug = PrintDeviceSelection = JobsdbFullPurge = 0;
    DriveStealExclusion = 30;
}

// Puts the switches back to the values the process starts with when a case ends.
struct SwitchesBack {
    // The destructor also runs when an ASSERT leaves the test body early, so a failed case does
    // not hand its switches to the next one.
    ~SwitchesBack() { reset_switches(); }
};

// Feeds one command straight to the parser, without file or signal, and returns what it wrote to
// standard error. The command is copied because the parser gets a writable buffer and a string
// literal must not be modified; text beyond 2047 characters would be cut.
std::string apply(const char *command)
{
    char buf[2048];
    snprintf(buf, sizeof buf, "%s", command);
    testing::internal::CaptureStderr();
    ondbgintr_apply(buf);
    return testing::internal::GetCapturedStderr();
}

// One command and its outcome. The pointer names the live switch, so it is read after the command
// has run; the stored value and the number in the report are checked separately because they can
// differ.
struct ApplyCase {
    const char *command;
    int32_t *sw;
    int32_t want;
    const char *report;  // text of the change report; "" when none is written
};

// Some values are limited after the report is made, others before. "Debug = 20" reports 20 but
// stores 15, and DriveStealExclusion=-1 reports -1 but keeps 30, while LogDnsThreshold=2 is raised
// first and reports 5. A leading zero does not mean octal: 010 is ten, whereas 0o17 is 15. The
// bare names, such as FlushDnsCache, end up as 1 whatever number follows, even 0.
const ApplyCase apply_cases[] = {
    {"Debug=5", &Debug, 5, " Changing Debug level from 0 to 5"},
    {"  Debug = 20", &Debug, 15, " Changing Debug level from 0 to 20"},
    {"debug=0x0A", &Debug, 10, " Changing Debug level from 0 to 10"},
    {"DEBUG=0b101", &Debug, 5, " Changing Debug level from 0 to 5"},
    {"Debug=0o17", &Debug, 15, " Changing Debug level from 0 to 15"},
    {"Debug=-3", &Debug, -3, " Changing Debug level from 0 to -3"},
    {"Debug=12abc", &Debug, 12, " Changing Debug level from 0 to 12"},
    {"Debug=010", &Debug, 10, " Changing Debug level from 0 to 10"},
    {"Debug:5", &Debug, 0, ""},
    {"Vflag=2", &Vflag, 2, " Changing Vflag level from 0 to 2"},
    {"MsgID=7", &MsgForceId, 1, " Changing msgID print state from 0 to 7"},
    {"msgid=0", &MsgForceId, 0, " Changing msgID print state from 0 to 0"},
    {"FlushDnsCache", &FlushDnsCache, 1, " Changing FlushDnsCache from 0 to 1"},
    {"PrintDnsCache=0", &PrintDnsCache, 1, " Changing PrintDnsCache from 0 to 1"},
    {"PrintInactiveClients = 4", &PrintInactiveClientsCache, 1,
     " Changing PrintInactiveClientsCache from 0 to 1"},
    {"PrintDevInfo", &PrintDevInfo, 1, " Changing PrintDevInfo from 0 to 1"},
    {"PrintQvrAuthInfo", &PrintQvrAuthInfo, 1, " Changing PrintQvrAuthInfo from 0 to 1"},
    {"JobsdbFullPurge=9", &JobsdbFullPurge, 1, " Changing JobsdbFullPurge from 0 to 1"},
    {"LogDnsThreshold=2", &LogDnsThreshold, 5, " Changing LogDnsThreshold from 0 to 5"},
    {"LogDnsThreshold=-4", &LogDnsThreshold, 5, " Changing LogDnsThreshold from 0 to 5"},
    {"LogDnsThreshold=0", &LogDnsThreshold, 0, " Changing LogDnsThreshold from 0 to 0"},
    {"LogDnsThreshold=60", &LogDnsThreshold, 60, " Changing LogDnsThreshold from 0 to 60"},
    {"JukeboxThrottle=-1", &JukeboxThrottle, 0, " Changing Jukebox Throttle from 0 to -1"},
    {"DriveStealExclusion=-1", &DriveStealExclusion, 30,
     " Changing Drive Steal Exclusion from 30 to -1"},
    {"DriveStealExclusion=7", &DriveStealExclusion, 7,
     " Changing Drive Steal Exclusion from 30 to 7"},
    {"PatchDebug=3", &PatchDebug, 3, " Changing Patch Debug from 0 to 3"},
    {"Unknown=5", &Debug, 0, ""},
};

TEST(DbgcmdApply, CommandsSetSwitchesAndReportTheChange)
{
    const SwitchesBack back;
    for (const ApplyCase &c : apply_cases) {
        // Each row starts from the same values, so rows can be added or reordered without
        // upsetting the "from" numbers.
        reset_switches();
        std::string err = apply(c.command);
        EXPECT_EQ(*c.sw, c.want) << c.command;
        // A row without report text, such as "Debug:5" or an unknown name with a good number, must
        // write nothing at all.
        if (!c.report[0]) {
            EXPECT_EQ(err, "") << c.command;
            continue;
        }
        std::string text = c.report;
        // The number before the text is its length without the leading space. For " Changing Debug
        // level from 0 to 5" that is 32, so the line must end in " SYSTEM notice 32 Changing Debug
        // level from 0 to 5 0" and a line feed.
        std::string tail = " SYSTEM notice " + std::to_string(text.size() - 1) + text + " 0\n";
        // Must be fatal: with shorter output the subtraction below would wrap round and substr
        // would throw.
        ASSERT_GE(err.size(), tail.size()) << c.command;
        EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << c.command;
        // The part between this start and the tail is not compared; the line count below makes
        // sure that only one record was written.
        EXPECT_EQ(err.compare(0, 2, "0 "), 0) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// Item n of the list sets bit n-1, so 1,3,9 gives 1 + 4 + 0x100 = 0x105. The position wraps at 32,
// which makes 33 the same as 1, and a negative item adds nothing.
TEST(DbgcmdApply, TraceListsSetMaskBits)
{
    const SwitchesBack back;
    struct {
        const char *command;
        uint32_t want;
        bool valid;
    } cases[] = {
        {"Trace=1,3,9", 0x105, true}, {"trace=0", 0, true},    {"Trace=33", 1, true},
        {"Trace=-2,2", 2, true},      {"Trace=1,x", 7, false}, {"Trace=1,,2", 7, false},
        {"Trace=", 7, false},         {"Trace=,", 7, false},
    };
    for (const auto &c : cases) {
        reset_switches();
        // Seven differs from every valid result in the table, so an untouched mask cannot be
        // mistaken for a new one.
        QjTrace = 7;
        std::string err = apply(c.command);
        // One bad or empty item rejects the whole list: "1,x" leaves 7 in place although its first
        // item is good.
        EXPECT_EQ(QjTrace, c.valid ? c.want : 7u) << c.command;
        if (c.valid) {
            // The report gives masks in decimal, so 0x105 appears as 261.
            EXPECT_NE(err.find(" Changing Trace level from 7 to " + std::to_string(c.want) +
                               " 0\n"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(err, " is an invalid value for Trace\n") << c.command;
        }
    }
    // An array and not a literal, since the function changes the list while it splits it. Items 1
    // and 3 set bits 0 and 2, hence the mask 5.
    char list[] = "1,3";
    uint32_t mask = 0;
    EXPECT_EQ(dbgcmd_trace_list(list, &mask), 1);
    EXPECT_STREQ(list, "1,3");  // commas are restored
    EXPECT_EQ(mask, 5u);
}

// The message names the switch but leaves out the rejected value, so control bytes such as the
// escape in the third row never reach the terminal. An unknown name is reported here because its
// value is no number; with a good number it passes silently, as in the first table.
TEST(DbgcmdApply, InvalidValuesAreReportedWithoutTheirText)
{
    const SwitchesBack back;
    const char *cases[][2] = {
        {"FlushDnsCache=abc", " is an invalid value for FlushDnsCache\n"},
        {"Debug=", " is an invalid value for Debug\n"},
        {"Unknown=\x1b]0;secret", " is an invalid value for Unknown\n"},
        {"Debug=-", " is an invalid value for Debug\n"},
    };
    for (const auto &c : cases) {
        reset_switches();
        EXPECT_EQ(apply(c[0]), c[1]) << c[0];
        EXPECT_EQ(FlushDnsCache, 0);
        EXPECT_EQ(Debug, 0);
    }
}

// PrintDeviceSelection follows its value, with any non-zero number stored as 1 and 0 switching it
// off. PrintDnsCache=0 in the first table switches on instead.
TEST(DbgcmdApply, ToggleAndNegativeOldValues)
{
    const SwitchesBack back;
    reset_switches();
    EXPECT_NE(
        apply("PrintDeviceSelection=5").find("Changing Print Device Selection from 0 to 1 0\n"),
        std::string::npos);
    EXPECT_EQ(PrintDeviceSelection, 1);
    EXPECT_NE(apply("PrintDeviceSelection=0").find("from 1 to 0 0\n"), std::string::npos);
    EXPECT_EQ(PrintDeviceSelection, 0);
    EXPECT_EQ(apply("PrintDeviceSelection=x"), " is an invalid value for PrintDeviceSelection\n");
    EXPECT_EQ(PrintDeviceSelection, 0);

    Debug = -7;
    EXPECT_NE(apply("Debug=1").find(" Changing Debug level from -7 to 1 0\n"), std::string::npos);

    // The longest result, "-2147483648", needs 11 characters and the terminating null, so 14 bytes
    // are enough.
    char buf[14];
    EXPECT_STREQ(dbgcmd_itoa(0, buf), "0");
    // The smallest value has no positive counterpart in 32 bits, so a conversion that simply
    // negates its input would fail here. It is spelled as a subtraction for the same reason.
    EXPECT_STREQ(dbgcmd_itoa(-2147483647 - 1, buf), "-2147483648");
    EXPECT_STREQ(dbgcmd_itoa(2147483647, buf), "2147483647");
    int32_t v = 0;
    EXPECT_EQ(dbgcmd_strtol("  0x7fffFFFF", &v), 1);
    EXPECT_EQ(v, 2147483647);
    // A prefix without a digit after it counts as no number.
    EXPECT_EQ(dbgcmd_strtol("0x", &v), 0);
    EXPECT_EQ(dbgcmd_strtol("-0x10", &v), 1);  // the sign makes it decimal: -0
    EXPECT_EQ(v, 0);
    // Reading stops at the first character that is no digit of the base, so only 0b10 is used.
    EXPECT_EQ(dbgcmd_strtol("0b102", &v), 1);
    EXPECT_EQ(v, 2);
}

// Runs the whole path: a command file in a temporary directory, the installed handler and a real
// signal.
class DbgcmdSignal : public ::testing::Test {
protected:
    std::string dir, path;
    struct sigaction before = {};

    void SetUp() override
    {
        dir = testutil::make_temp_dir("dbgcmd_test.");
        // A fatal failure in SetUp keeps the test body from running, so no signal is raised
        // without the handler.
        ASSERT_FALSE(dir.empty());
        path = dir + "/qjdbg.tmp";
        // The handler finds its file through this global buffer, so the path must be in place
        // before the signal is raised.
        snprintf(Dbgcmdpath, sizeof Dbgcmdpath, "%s", path.c_str());
        struct sigaction sa = {};
        sa.sa_handler = ondbgintr;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR2, &sa, &before);
        reset_switches();
    }
    void TearDown() override
    {
        // The earlier handling of the signal returns before the directory goes away.
        sigaction(SIGUSR2, &before, nullptr);
        reset_switches();
        testutil::remove_tree(dir);
    }

    // The mode is set with chmod after writing because the umask would strip write bits from a
    // mode given at creation, and the group- and world-writable cases need them.
    void write_command(const std::string &file, const std::string &text, mode_t mode = 0644)
    {
        FILE *fp = fopen(file.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
        chmod(file.c_str(), mode);
    }

    std::string signal_and_capture()
    {
        testing::internal::CaptureStderr();
        // For a handled signal raise returns only after the handler has finished, so the capture
        // holds all its output.
        raise(SIGUSR2);
        return testing::internal::GetCapturedStderr();
    }

    bool exists(const std::string &file)
    {
        struct stat sb;
        // lstat looks at the link itself, so a symbolic link counts as present whatever its
        // target.
        return lstat(file.c_str(), &sb) == 0;
    }
};

TEST_F(DbgcmdSignal, CommandFileSetsLevelReportsAndIsDeleted)
{
    write_command(path, "Debug=5\n");
    std::string err = signal_and_capture();
    EXPECT_EQ(Debug, 5);
    const std::string tail = " SYSTEM notice 32 Changing Debug level from 0 to 5 0\n";
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    EXPECT_FALSE(exists(path));

    // SIGUSR2 is not left blocked.
    sigset_t now;
    // With a null set this only reads the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    EXPECT_EQ(sigismember(&now, SIGUSR2), 0);

    // Without its final line feed the value loses its last character.
    write_command(path, "Debug=7");
    // The last byte is dropped whatever it is, which leaves "Debug=" here. The file is deleted
    // even though its command was rejected.
    EXPECT_EQ(signal_and_capture(), " is an invalid value for Debug\n");
    EXPECT_EQ(Debug, 5);
    EXPECT_FALSE(exists(path));

    // An empty file changes nothing and is deleted; a missing one is no error.
    write_command(path, "");
    EXPECT_EQ(signal_and_capture(), "");
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(signal_and_capture(), "");
}

TEST_F(DbgcmdSignal, OnlyTheFirstKilobyteCounts)
{
    // Bytes 1021-1022 hold the value; byte 1023 is dropped, the rest unread.
    std::string text = "Debug=" + std::string(1015, ' ') + "43" + "9" + "999\n";
    ASSERT_EQ(text.find("439"), 1021u);
    write_command(path, text);
    // The report shows the number before it is limited to 15, so it tells exactly how many digits
    // were read.
    EXPECT_NE(signal_and_capture().find("Changing Debug level from 0 to 43 0\n"),
              std::string::npos);
    EXPECT_EQ(Debug, 15);
}

TEST_F(DbgcmdSignal, OtherSignalsAreIgnored)
{
    write_command(path, "Debug=5\n");
    // Called directly, because the fixture installs no handler for SIGUSR1 and its default action
    // would end the process.
    ondbgintr(SIGUSR1);
    EXPECT_EQ(Debug, 0);
    EXPECT_TRUE(exists(path));
}

// Each refused kind of file must leave no output, no changed switch and the file still in place.
// Apart from the fifo, every file holds a command that would otherwise set Debug to 5.
TEST_F(DbgcmdSignal, UntrustedFilesAreRefused)
{
    const std::string target = dir + "/target";
    enum Kind { SYMLINK, GROUP_WRITABLE, WORLD_WRITABLE, HARD_LINK, FIFO, OTHER_OWNER };
    const struct {
        const char *what;
        Kind kind;
    } cases[] = {
        {"symbolic link", SYMLINK},
        {"group-writable", GROUP_WRITABLE},
        {"world-writable", WORLD_WRITABLE},
        {"hard link", HARD_LINK},
        {"fifo", FIFO},
        {"other owner", OTHER_OWNER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both names must go before the next kind is made. Writing through a leftover link would
        // change its target, and opening a leftover fifo for writing would block with no reader.
        unlink(path.c_str());
        unlink(target.c_str());
        switch (c.kind) {
        case SYMLINK:
            write_command(target, "Debug=5\n");
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
            break;
        case GROUP_WRITABLE:
            write_command(path, "Debug=5\n", 0664);
            break;
        case WORLD_WRITABLE:
            // The group has no write permission here, so this row tests the bit for others
            // separately from the row above.
            write_command(path, "Debug=5\n", 0606);
            break;
        case HARD_LINK:
            write_command(target, "Debug=5\n");
            ASSERT_EQ(link(target.c_str(), path.c_str()), 0);
            break;
        case FIFO:
            // Nothing opens the other end, so a handler that waited for a writer would hang this
            // test.
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            break;
        case OTHER_OWNER:
            write_command(path, "Debug=5\n");
            // Only root can give a file away; others cannot make this case.
            if (geteuid() != 0)
                continue;
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            break;
        }
        EXPECT_EQ(signal_and_capture(), "");
        EXPECT_EQ(Debug, 0);
        EXPECT_TRUE(exists(path));
        if (c.kind == SYMLINK || c.kind == HARD_LINK) {
            EXPECT_TRUE(exists(target));
        }
    }
    // A file of the effective user that only it can write is used.
    unlink(path.c_str());
    // The counterpart to the refusals: the same path with an ordinary file works, so the silence
    // above comes from the kind of file and not from the setup.
    write_command(path, "Debug=2\n", 0600);
    signal_and_capture();
    EXPECT_EQ(Debug, 2);
    EXPECT_FALSE(exists(path));
}

}  // namespace
