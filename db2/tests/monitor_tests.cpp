// DB2's snapshot monitor through the stand-in libdb2.so: the monitor stream
// printed with DB2's element names and nested prefixes, hostile streams
// stopped at their bounds, the snapshot buffer grown by 1024 bytes per
// "too small" answer, DB2's failures ending the snapshot, and the switches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_monitor.h"
#include "testutil/testfiles.h"

namespace {

// One monitor stream element: size, type, id, data.
std::string el(uint16_t type, uint16_t id, const std::string &data)
{
    // The header takes 8 bytes in the machine's own byte order: four for the size, two for the
    // type and two for the id. The size counts the data without the header, so a 4-byte number
    // makes an element of 12 bytes.
    std::string out(8, '\0');
    const uint32_t size = static_cast<uint32_t>(data.size());
    memcpy(&out[0], &size, 4);
    memcpy(&out[4], &type, 2);
    memcpy(&out[6], &id, 2);
    return out + data;
}
// A header alone, claiming size bytes.
std::string header(uint32_t size, uint16_t type, uint16_t id)
{
    // Swaps the true size of 0 for the claimed one and adds no data, which makes a header that
    // promises bytes that are not there.
    return el(type, id, "").replace(0, 4, std::string(reinterpret_cast<const char *>(&size), 4));
}
// Gives the value's raw bytes in the machine's order, the same order el() uses for its header
// fields.
template <typename T>
std::string bytes(T v)
{
    return std::string(reinterpret_cast<const char *>(&v), sizeof v);
}

// The stream in a heap block of exactly its size, so that the sanitizers
// see a read past it.
std::string printed(const std::string &stream, bool bounded = true)
{
    const std::vector<char> block(stream.begin(), stream.end());
    testing::internal::CaptureStdout();
    // Unbounded passes a null end, and the parser then has only the sizes in the stream to go by.
    ParseMonitorStream(" ", block.data(), bounded ? block.data() + block.size() : nullptr);
    return testing::internal::GetCapturedStdout();
}

// The sizes add up from the inside. The data of 4, 5 and 2 bytes with three headers make 35; that
// grouping with its header makes 43. The outer one holds 51 + 10 + 12 + 10 = 83, so the whole
// stream is 91 bytes. Changing an element here changes the sizes expected in the tests below.
const std::string kStream = el(1, 1,
                               el(1, 13,
                                  el(1, 999,
                                     el(56, 300, bytes<uint32_t>(0xfffffffeu)) +
                                         el(50, 321, "SAMPL") + el(53, 1000, bytes<int16_t>(-3)))) +
                                   el(54, 2, bytes<uint16_t>(65535)) +
                                   el(55, 14, bytes<int32_t>(-7)) +
                                   el(99, 20, std::string("\x01\xff", 2)));

TEST(DB2Monitor, TheStreamPrintsWithNamesAndNestedPrefixes)
{
    InitElementNames();
    // A second call must do no harm, since callers may each prepare the table.
    InitElementNames();
    EXPECT_STREQ(elementName[1], "SQLM_ELM_DB2");
    EXPECT_STREQ(elementName[974], "SQLM_ELM_INSERT_TIMESTAMP");
    EXPECT_STREQ(elementName[200], "SQLM_ELM_TIME_STAMP");
    EXPECT_STREQ(elementName[245], "SQLM_ELM_HADR_PEER_WINDOW_END");
    // An id without a name stays null in the table, and the printer falls back to "Element Number"
    // and the id.
    EXPECT_EQ(elementName[0], nullptr);
    // Each grouping adds one blank to the prefix. Types 54 and 56 are printed with their hex form
    // as well, and 56 shows 0xfffffffe as -2 because the decimal is signed. Type 99 has no known
    // layout, so its bytes are printed in hex in stream order.
    EXPECT_EQ(printed(kStream), "  Logical Grouping  SQLM_ELM_DB2   (size 83)\n"
                                "   Logical Grouping  SQLM_ELM_DBASE   (size 43)\n"
                                "    Logical Grouping  Element Number 999   (size 35)\n"
                                "     Data  SQLM_ELM_SECONDS  (size 4)  -2  (0xfffffffe)\n"
                                "     Data  Element Number 321  (size 5)  \"SAMPL\"\n"
                                "     Data  Element Number 1000  (size 2)  -3\n"
                                "   Data  SQLM_ELM_FCM  (size 2)  65535  (0xffff)\n"
                                "   Data  SQLM_ELM_ROLLFORWARD  (size 4)  -7\n"
                                "   Data  SQLM_ELM_COLLECTED  (size 2)  0x01ff\n");
    // Without an end, the first element alone, whatever follows it.
    EXPECT_EQ(printed(el(55, 14, bytes<int32_t>(5)) + el(55, 14, bytes<int32_t>(6)), false),
              "  Data  SQLM_ELM_ROLLFORWARD  (size 4)  5\n");
}

TEST(DB2Monitor, AStreamIsReadOnlyWithinItsBounds)
{
    InitElementNames();
    const std::string good = el(55, 14, bytes<int32_t>(1));
    // The output of one good element is the yardstick: where it comes before a broken one, it must
    // still be printed, and nothing after it.
    const std::string good_out = printed(good);
    // The first row claims 3 bytes of text where 2 follow, the second has 5 of a header's 8 bytes.
    // In the third the inner element claims 100 bytes inside a parent of 8, so only the parent is
    // printed. The last has 2 bytes for a 4-byte number, which come out as 0x6162 and are not read
    // as a number.
    struct Row {
        const char *what;
        std::string stream;
        std::string out;
    } rows[] = {
        {"a size past the end", good + header(3, 50, 321) + "ab", good_out},
        {"a half header", good + std::string(5, '\x7f'), good_out},
        {"a grouping claiming more than its parent", el(1, 1, header(100, 1, 13)),
         "  Logical Grouping  SQLM_ELM_DB2   (size 8)\n"},
        {"a string at the very end", el(50, 321, "abc"),
         "  Data  Element Number 321  (size 3)  \"abc\"\n"},
        {"a number shorter than its type", el(56, 300, "ab"),
         "  Data  SQLM_ELM_SECONDS  (size 2)  0x6162\n"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(printed(row.stream), row.out) << row.what;
        testing::internal::CaptureStdout();
        // A second pass looks at the returned position, which must not lie past the end even when
        // a size claims more. The output is captured only to keep it off the console.
        const char *end = ParseMonitorStream(" ", row.stream.data(),
                                             row.stream.data() + row.stream.size());
        testing::internal::GetCapturedStdout();
        EXPECT_LE(end, row.stream.data() + row.stream.size()) << row.what;
    }
    // Deep nesting is walked without running out of stack or prefix.
    std::string deep = el(55, 14, bytes<int32_t>(9));
    // Each round wraps the stream in another 8-byte header, 5000 levels in all. One call per level
    // could exhaust the stack, and one blank per level would need a prefix of 5000.
    for (int i = 0; i < 5000; ++i)
        deep = el(1, 13, deep);
    const std::string out = printed(deep);
    // No run of 81 blanks may occur, so the prefix has to stop growing long before the innermost
    // level.
    EXPECT_EQ(out.find(std::string(81, ' ')), std::string::npos) << "at most 79 blanks and one";
}

class DB2Snapshot : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2monitor");
        mkdir((dir_ + "/lib").c_str(), 0755);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir_ + "/lib/libdb2.so").c_str()), 0);
        setenv("FAKEDB2_ANSWERS", (dir_ + "/answers").c_str(), 1);
        setenv("FAKEDB2_CALLS", (dir_ + "/calls").c_str(), 1);
        // The loaded API is shared by the whole process, so one left by an earlier test is closed
        // before this directory's library is loaded.
        close_db2_api(nullptr);
        ASSERT_EQ(load_db2_api(nullptr, (dir_ + "/lib").c_str()), nullptr);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        std::ofstream(dir_ + "/stream", std::ios::binary) << kStream;
    }
    void TearDown() override
    {
        // The logger and the library both use files under dir_, so they are closed before the tree
        // is removed.
        tqv_logger_destroy(logger_);
        close_db2_api(nullptr);
        unsetenv("FAKEDB2_ANSWERS");
        unsetenv("FAKEDB2_CALLS");
        testutil::remove_tree(dir_);
    }
    // Sets the answers for the next call and empties the call and message logs, so the checks see
    // that call alone. The text must end in a newline, because the line naming the stream file is
    // put straight behind it.
    void fixture(const std::string &text)
    {
        std::ofstream(dir_ + "/answers", std::ios::trunc)
            << text << "db2GetSnapshot.stream " << dir_ << "/stream\n";
        std::ofstream(dir_ + "/calls", std::ios::trunc);
        std::ofstream(dir_ + "/log", std::ios::trunc);
    }
    std::string calls() const { return testutil::read_file(dir_ + "/calls"); }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
};

TEST_F(DB2Snapshot, TooSmallBuffersGrowUntilDB2TakesThem)
{
    // An estimate of one byte for a stream of 91: one step of 1024 bytes.
    fixture("db2GetSnapshotSize 0\ndb2GetSnapshot 0\ndb2GetSnapshotSize.size 1\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetDatabaseSnapshot(logger_, "SAMPLE"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The first try with 1 byte is too small; the second has 1 + 1024 = 1025, enough for the 91
    // bytes. The size is asked for only once, and the requests that concern a database carry its
    // alias.
    EXPECT_EQ(calls(), "db2GetSnapshotSize 12 -1 0 10009 10017 10026 10002:SAMPLE 10006:SAMPLE "
                       "1000d:SAMPLE 10008:SAMPLE 10016:SAMPLE 10005:SAMPLE 10024:SAMPLE\n"
                       "db2GetSnapshot 12 1 -1\ndb2GetSnapshot 12 1025 -1\n");
    EXPECT_NE(out.find("\nBuffer size for snapshot data is too small."), std::string::npos);
    EXPECT_NE(out.find(
                  "\nSnapshot monitor data:\n\n  Logical Grouping  SQLM_ELM_DB2   (size 83)\n"),
              std::string::npos)
        << out;
    // The stream ends where DB2's first element says, not at the buffer's end.
    EXPECT_NE(out.find("   Data  SQLM_ELM_COLLECTED  (size 2)  0x01ff\n\n" + std::string(70, '-')),
              std::string::npos)
        << out;

    // Two answers "too small": the stream needs two steps of 1024 bytes.
    std::ofstream(dir_ + "/stream", std::ios::binary) << el(50, 312, std::string(1500, 'x'));
    // The element is 1500 + 8 = 1508 bytes long. Buffers of 100 and 1124 are too small and 2148 is
    // enough, which gives three calls in all.
    fixture("db2GetSnapshotSize 0\ndb2GetSnapshot 0\ndb2GetSnapshotSize.size 100\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetDatabaseSnapshot(logger_, "SAMPLE"), 0);
    testing::internal::GetCapturedStdout();
    const std::string c = calls();
    EXPECT_NE(c.find("db2GetSnapshot 12 100 -1\ndb2GetSnapshot 12 1124 -1\n"
                     "db2GetSnapshot 12 2148 -1\n"),
              std::string::npos)
        << c;
}

// A first element claiming more than the buffer holds is not followed past
// the buffer's end.
TEST_F(DB2Snapshot, TheSnapshotIsReadOnlyWithinItsBuffer)
{
    // The stream has 20 bytes in a buffer of 100, but its first element claims 100 bytes besides
    // its own header, 108 in all and so past the buffer.
    std::ofstream(dir_ + "/stream", std::ios::binary)
        << header(100, 1, 1) + el(55, 14, bytes<int32_t>(5));
    fixture("db2GetSnapshotSize 0\ndb2GetSnapshot 0\ndb2GetSnapshotSize.size 100\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(GetDatabaseSnapshot(logger_, "SAMPLE"), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Nothing stands between the title and the closing rule: the grouping that does not fit is
    // left out, and the valid element behind it is not printed either.
    EXPECT_NE(out.find("\nSnapshot monitor data:\n\n\n" + std::string(70, '-') + "\n"),
              std::string::npos)
        << out;
}

TEST_F(DB2Snapshot, DB2sFailuresEndTheSnapshot)
{
    // A nonzero return code or a negative SQLCODE becomes the result, and an estimate of zero
    // gives 99. A positive SQLCODE such as 1611 is only a warning: the snapshot goes on, prints
    // its note and returns 0.
    struct Row {
        const char *answers;
        int result;
        const char *says;
        bool warned;
    } rows[] = {
        {"db2GetSnapshotSize 5\n", 5, "\nReturn code from db2GetSnapshotSize is 5. Exiting.",
         false},
        {"db2GetSnapshotSize 0\ndb2GetSnapshotSize.sqlcode -1024\n", -1024,
         "\ndb2GetSnapshotSize SQLCODE is -1024. Exiting.", true},
        {"db2GetSnapshotSize 0\ndb2GetSnapshotSize.size 0\n", 99,
         "\nEstimated buffer size is zero. Exiting.", false},
        {"db2GetSnapshotSize 0\ndb2GetSnapshotSize.size 4096\ndb2GetSnapshot 3\n", 3,
         "\nReturn code from db2GetSnapshot is 3. Exiting.", false},
        {"db2GetSnapshotSize 0\ndb2GetSnapshotSize.size 4096\ndb2GetSnapshot 0\n"
         "db2GetSnapshot.sqlcode -1032\n",
         -1032, "\ndb2GetSnapshot SQLCODE is -1032. Exiting.", true},
        {"db2GetSnapshotSize 0\ndb2GetSnapshotSize.size 4096\ndb2GetSnapshot 0\n"
         "db2GetSnapshot.sqlcode 1611\n",
         0, "including monitoring metadata\nand monitor switch settings.", true},
    };
    for (const Row &row : rows) {
        fixture(row.answers);
        testing::internal::CaptureStdout();
        EXPECT_EQ(GetDatabaseSnapshot(logger_, "SAMPLE"), row.result) << row.answers;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(row.says), std::string::npos) << out;
        // The closing step is reached on each way out, including the failures that come before a
        // buffer is needed.
        EXPECT_NE(out.find("\nFreeing allocated memory."), std::string::npos) << row.answers;
        // A nonzero SQLCODE is written to the log whichever sign it has, while a bare return code
        // is only printed.
        EXPECT_EQ(log().find("---DB2 warning - start---") != std::string::npos, row.warned)
            << row.answers;
    }
}

TEST_F(DB2Snapshot, TheSwitchesAreAllTurnedOn)
{
    // The result is the SQLCODE when that is negative and 0 otherwise, so 1234 is logged but still
    // succeeds.
    struct Row {
        const char *answers;
        int result;
        bool warned;
    } rows[] = {
        {"db2MonitorSwitches 0\n", 0, false},
        {"db2MonitorSwitches 0\ndb2MonitorSwitches.sqlcode 1234\n", 0, true},
        {"db2MonitorSwitches 0\ndb2MonitorSwitches.sqlcode -5\n", -5, true},
        {"db2MonitorSwitches 7\n", 0, false},  // DB2's return code is not DB2's verdict
    };
    for (const Row &row : rows) {
        fixture(row.answers);
        testing::internal::CaptureStdout();
        EXPECT_EQ(TurnOnAllMonitorSwitches(logger_), row.result) << row.answers;
        const std::string out = testing::internal::GetCapturedStdout();
        // Only the first line of the calls is compared. Its seven ones are the switches, each
        // asked to be on.
        EXPECT_EQ(calls().substr(0, calls().find('\n')), "db2MonitorSwitches 12 -1 1111111");
        // The exit message belongs to a negative SQLCODE alone, so a warning must not print it.
        EXPECT_EQ(out.find("Negative sqlcode... exiting\n") != std::string::npos, row.result < 0);
        EXPECT_EQ(log().find("---DB2 warning - start---") != std::string::npos, row.warned);
    }
}

}  // namespace
