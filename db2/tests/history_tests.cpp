// DB2's backup history through the stand-in's history scan: backups only,
// in scan order or newest first, the end of the window, the types and
// table spaces of each image, and a warning on the open failing the call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "db2/qvrdb2_api.h"
#include "db2/qvrdb2_history.h"
#include "messages/vallist.h"
#include "testutil/testfiles.h"

namespace {

// "NAME=v|v;NAME=v" in chain order.
std::string chain_text(const attr *chain)
{
    // Entries are separated by ";" and an entry's values by "|". No separator is written before
    // the first entry or after the last value, so an empty chain gives "" and one string
    // comparison checks names, values and order together.
    std::string out;
    for (const attr *a = chain; a; a = a->next) {
        out += (out.empty() ? "" : ";") + std::string(a->name) + "=";
        for (const val *v = a->values; v; v = v->next)
            out += std::string(v->text) + (v->next ? "|" : "");
    }
    return out;
}

class DB2History : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("db2hist");
        mkdir((dir_ + "/lib").c_str(), 0755);
        ASSERT_EQ(symlink(FAKELIBDB2_FULL, (dir_ + "/lib/libdb2.so").c_str()), 0);
        setenv("FAKEDB2_ANSWERS", (dir_ + "/answers").c_str(), 1);
        setenv("FAKEDB2_CALLS", (dir_ + "/calls").c_str(), 1);
        // Whatever library an earlier test left loaded is closed first, so that the load below
        // resolves the link in this test's directory.
        close_db2_api(nullptr);
        ASSERT_EQ(load_db2_api(nullptr, (dir_ + "/lib").c_str()), nullptr);
    }
    void TearDown() override
    {
        // The library is closed while its directory and both variables still exist; only then are
        // they taken away.
        close_db2_api(nullptr);
        unsetenv("FAKEDB2_ANSWERS");
        unsetenv("FAKEDB2_CALLS");
        testutil::remove_tree(dir_);
    }
    // Sets the answers for the next call and empties the call record, so that a search in the
    // record can only find calls made since.
    void rows(const std::string &text)
    {
        std::ofstream(dir_ + "/answers", std::ios::trunc) << text;
        std::ofstream(dir_ + "/calls", std::ios::trunc);
    }
    std::string dir_;
};

TEST_F(DB2History, BackupsInTheWindowWithTheirTypesAndTableSpaces)
{
    // Row 1 carries a 17-digit time that must come out cut to its first 14 digits, 20240130120000.
    // Row 2 is of kind L, not B, and must be missing from each chain below, although it lies
    // between the two backups.
    const std::string history = "db2History.rows 3\n"
                                "db2History.row1 B:20240130120000001:F:D:SYSCATSPACE+USERSPACE1\n"
                                "db2History.row2 L:20240130180000:F:T:USERSPACE1\n"
                                "db2History.row3 B:20240131120000:I:P:USERSPACE1\n";
    struct Row {
        // Only a text of exactly 14 characters ends the window, so "-" leaves it open.
        const char *end;
        int newest_first;
        const char *chain;
    } cases[] = {
        {"-", 0,
         "20240130120000=BACKUPTYPE:F|OBJECTTYPE:D|SYSCATSPACE|USERSPACE1;20240131120000="
         "BACKUPTYPE:I|OBJECTTYPE:P|"
         "USERSPACE1"},
        {"-", 1,
         "20240131120000=BACKUPTYPE:I|OBJECTTYPE:P|USERSPACE1;20240130120000=BACKUPTYPE:F|"
         "OBJECTTYPE:D|SYSCATSPACE|"
         "USERSPACE1"},
        {"20240131000000", 0, "20240130120000=BACKUPTYPE:F|OBJECTTYPE:D|SYSCATSPACE|USERSPACE1"},
        {"20240131120000", 0,  // an image taken at the end is in the window
         "20240130120000=BACKUPTYPE:F|OBJECTTYPE:D|SYSCATSPACE|USERSPACE1;20240131120000="
         "BACKUPTYPE:I|OBJECTTYPE:P|"
         "USERSPACE1"},
        {"2024013100000", 0,  // not 14 characters: no end
         "20240130120000=BACKUPTYPE:F|OBJECTTYPE:D|SYSCATSPACE|USERSPACE1;20240131120000="
         "BACKUPTYPE:I|OBJECTTYPE:P|"
         "USERSPACE1"},
    };
    for (const Row &c : cases) {
        rows(history);
        attr *chain = nullptr;
        tqv_error_t e = DbGetHistBackupEntryList(nullptr, "SAMPLE", "2024", c.end, &chain,
                                                 c.newest_first);
        EXPECT_EQ(e, nullptr);
        // On success e is null here, and the destroy takes that.
        tqv_error_destroy(e);
        EXPECT_EQ(chain_text(chain), c.chain) << c.end << " " << c.newest_first;
        attrlist_free(chain);
        const std::string calls = testutil::read_file(dir_ + "/calls");
        // The expected line is the same whatever the end of the window, so the end is not handed
        // to DB2's scan: entries past it are dropped after they are read.
        EXPECT_NE(calls.find("db2HistoryOpenScan SAMPLE 2024 1\n"), std::string::npos) << calls;
        EXPECT_NE(calls.find("db2HistoryGetEntry 5 2\n"), std::string::npos);
        // The scan that was opened must also be closed, under the same handle the entries were
        // read with.
        EXPECT_NE(calls.find("db2HistoryCloseScan 5\n"), std::string::npos);
    }
}

TEST_F(DB2History, AWarningOnTheOpenFailsTheCall)
{
    // A positive sqlcode is a warning in DB2's convention. The scan has a good backup to give, so
    // a null chain can only come from refusing the warning.
    rows("db2History.rows 1\ndb2History.row1 B:20240130120000:F:D:X\ndb2HistoryOpenScan.sqlcode "
         "2000\n");
    // The chain starts as a pointer that is not null, so that finding null afterwards proves the
    // call itself cleared it. It is never followed.
    attr *chain = reinterpret_cast<attr *>(1);
    tqv_error_t e = DbGetHistBackupEntryList(nullptr, "SAMPLE", nullptr, nullptr, &chain, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->err ? static_cast<int>(e->err->structext.id) : 0, 137194);
    tqv_error_destroy(e);
    EXPECT_EQ(chain, nullptr);
    // Here the open succeeds and reading an entry fails, so the error has to come from the loop
    // over the entries.
    rows("db2History.rows 2\ndb2History.row1 B:20240130120000:F:D:X\ndb2History.row2 "
         "B:20240131120000:F:D:X\n"
         "db2HistoryGetEntry.sqlcode -1\n");
    e = DbGetHistBackupEntryList(nullptr, "SAMPLE", nullptr, nullptr, &chain, 0);
    EXPECT_NE(e, nullptr) << "an entry DB2 fails is an error, no partial chain";
    tqv_error_destroy(e);
    EXPECT_EQ(chain, nullptr);
    // The second entry failing drops the first one taken.
    rows("db2History.rows 2\ndb2History.row1 B:20240130120000:F:D:X\ndb2History.row2 "
         "B:20240131120000:F:D:X\ndb2History.row2.sqlcode -1\n");
    // Both orders are tried because each builds the chain differently, and the entry taken before
    // the failure must be dropped either way.
    for (int newest_first : {0, 1}) {
        chain = reinterpret_cast<attr *>(1);
        e = DbGetHistBackupEntryList(nullptr, "SAMPLE", nullptr, nullptr, &chain, newest_first);
        EXPECT_NE(e, nullptr);
        tqv_error_destroy(e);
        EXPECT_EQ(chain, nullptr);
    }
}

// The entry record DB2 fills: its buffers at DB2's sizes, one table-space
// name per possible table space; freed, no pointer is left behind.
TEST(DB2HistoryEntry, BuffersAtDB2sSizesAndNothingLeftAfterTheFree)
{
    // The counts in the open record decide how many table-space and log-stream elements the entry
    // gets: 3 and 2 here.
    db2HistoryOpenStruct open = {};
    open.oMaxTbspaces = 3;
    open.oMaxLogStreams = 2;
    db2HistoryData e = {};
    AllocHistoryEntryData(&e, &open);
    EXPECT_EQ(std::string(e.ioHistDataID, 8), "SQLUHINF");
    // These point at the members of e, not at their buffers, so the same list can be read again
    // after the free to see that each pioData is null.
    const db2Char *texts[] = {&e.oObjectPart, &e.oEndTime,  &e.oID,      &e.oTableQualifier,
                              &e.oTableName,  &e.oLocation, &e.oComment, &e.oCommandText};
    // Paired with texts by position: oEndTime, the second, must have 15 bytes and oCommandText,
    // the last, 2097153. Change both lists together.
    const uint32_t sizes[] = {18, 15, 25, 129, 129, 256, 31, 2097153};
    for (size_t i = 0; i < 8; ++i) {
        ASSERT_NE(texts[i]->pioData, nullptr) << i;
        EXPECT_EQ(texts[i]->iLength, sizes[i]) << i;
    }
    ASSERT_NE(e.poEventSQLCA, nullptr);
    // An assertion, because the loop below indexes three elements of poTablespace.
    ASSERT_EQ(e.iNumTablespaces, 3u);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(e.poTablespace[i].iLength, 19u) << i;
    EXPECT_EQ(e.iNumLogStreams, 2u);
    ASSERT_NE(e.poLogStreamRanges, nullptr);
    // The free gets the same open record as the allocation, with its counts unchanged.
    FreeHistoryEntryData(&e, &open);
    for (const db2Char *t : texts)
        EXPECT_EQ(t->pioData, nullptr);
    EXPECT_EQ(e.poEventSQLCA, nullptr);
    EXPECT_EQ(e.poTablespace, nullptr);
    EXPECT_EQ(e.poLogStreamRanges, nullptr);
}

}  // namespace
