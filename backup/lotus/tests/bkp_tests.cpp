// Object data of the Lotus backup against the stand-in libnotes.so: the Notes
// calls a database save makes (retries, the abort end on failure), the Unix
// attribute block, the logging style and the instance-id comparison; the
// road cases save through the stand-in server and read the objects back.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_bkp.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "module/parm/tqv_parm_defs.h"
#include "backup/lotus/tests/notes_session_test.h"
#include "testutil/child_proc.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_object.h"
#include "testutil/test_clock.h"

namespace {

std::vector<int> Bkp_pauses;
void record_pause(int ms)
{
    Bkp_pauses.push_back(ms);
}

class NotesBkp : public NotesSessionTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(open_session("notesbkp", {"db"}));
        Bkp_pauses.clear();
        testutil::set_sleep(record_pause);
    }
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        close_session();
    }
    std::string calls() const { return testutil::read_file(dir_ + "/calls.log"); }
    void control(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ + "/" + name) << text;
    }
    // A database file of n bytes and its item.
    BackupItem database(const std::string &name, size_t n)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << std::string(n, 'd');
        BackupItem item{};
        snprintf(item.objectName, sizeof item.objectName, "%s", path.c_str());
        snprintf(item.path, sizeof item.path, "%s", path.c_str());
        item.size = n;
        item.objectType = BML_KIND_DATABASE;
        item.fd = -1;
        return item;
    }
    // The calls that name a backup step, in order, "NSFBackupEnd ... options=1"
    // shortened to "End1".
    std::vector<std::string> steps() const
    {
        std::vector<std::string> out;
        std::istringstream in(calls());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("NSFDbOpen", 0) == 0)
                out.push_back("Open");
            else if (line.rfind("NSFBackupStart", 0) == 0)
                out.push_back("Start");
            else if (line.rfind("NSFBackupEnd", 0) == 0)
                out.push_back(line.find("options=1") != std::string::npos ? "End1" : "End0");
            else if (line.rfind("NSFDbClose", 0) == 0)
                out.push_back("Close");
        }
        return out;
    }
};

// Failures before the object is created: no XBSA call is reached, so the
// handle is never used.
TEST_F(NotesBkp, NotesFailuresBeforeTheObjectEndTheBackupAndCloseTheDatabase)
{
    struct Row {
        const char *name, *control;
        int timeout;
        int rc, status;
        std::vector<std::string> steps;
        size_t pauses;
    } rows[] = {
        {"a.nsf", "open_status 760\n", 30, 909, 760, {"Open"}, 0},
        // Tried after 0 to 35 seconds of waiting: eight tries, seven pauses.
        {"b.nsf", "offline 100\n", 30, 909, 5113, std::vector<std::string>(8, "Open"), 7},
        {"c.nsf",
         "compacting 100\n",
         5,
         909,
         5034,
         {"Open", "Start", "Start", "Start", "Close"},
         2},
        // Off-line twice, then open; compacting once; in progress once: the
        // flag removed and started again. The object cannot be created on
        // no session: the started backup is ended with abort.
        {"e.nsf",
         "offline 2\ncompacting 1\nin_progress 1\n",
         30,
         901,
         -1,
         {"Open", "Open", "Open", "Start", "Start", "End1", "Start", "End1", "Close"},
         3},
        // The flag that cannot be removed: no second start.
        {"d.nsf",
         "in_progress 1\nend_abort_status 549\n",
         30,
         909,
         3748,
         {"Open", "Start", "End1", "Close"},
         0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::remove((dir_ + "/calls.log").c_str());
        Bkp_pauses.clear();
        control(std::string("db/") + row.name, row.control);
        session_->connectTimeout = row.timeout;
        BackupItem item = database(row.name, 100);
        ObjectDescriptor d{};
        int status = -1;
        EXPECT_EQ(backupDatabase(0, 0, false, &d, &item, &status), row.rc);
        if (row.status >= 0) {
            EXPECT_EQ(status, row.status);
        }
        EXPECT_EQ(steps(), row.steps);
        EXPECT_EQ(Bkp_pauses.size(), row.pauses);
        for (int ms : Bkp_pauses)
            EXPECT_EQ(ms, 5000);
    }
}

TEST_F(NotesBkp, ALoggedDatabaseOfAnIncrementalOnArchiveLoggingIsLeftToTheLogs)
{
    struct Row {
        int level;
        bool archive;
        int logged, full;
        bool skipped;
    } rows[] = {{10, true, 1, 0, true},
                {0, true, 1, 0, false},
                {10, false, 1, 0, false},
                {10, true, 0, 0, false},
                {10, true, 1, 1, false}};
    control("db/x.nsf", "open_status 760\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.level << row.archive << row.logged << row.full);
        std::remove((dir_ + "/calls.log").c_str());
        BackupItem item = database("x.nsf", 10);
        item.logged = row.logged;
        item.fullRequired = row.full;
        item.state = 7;
        ObjectDescriptor d{};
        int status = 0;
        int rc = backupDatabase(0, row.level, row.archive, &d, &item, &status);
        EXPECT_EQ(rc, row.skipped ? 211 : 909);
        EXPECT_EQ(calls().empty(), row.skipped);
        EXPECT_EQ(item.state, row.skipped ? 0 : 7);
    }
}

TEST_F(NotesBkp, TheLoggingStyleComesFromNotesAndNoLoggingIsNoFailure)
{
    struct Row {
        const char *style, *status;
        int rc;
        bool archive;
    } rows[] = {{"1", "0", 0, true},
                {"0", "0", 0, false},
                {"2", "0", 0, false},
                {"1", "5119", 0, false},
                {"1", "760", 760, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.style) + "/" + row.status);
        control("translog_style", row.style);
        control("translog_status", row.status);
        bool archive = !row.archive;
        EXPECT_EQ(transLogStatus(&archive), row.rc);
        EXPECT_EQ(archive, row.archive);
    }
}

// The block BSACreateObject gets: 4 host-order length bytes, then XDR words
// checked against stat(1)'s mode, uid and gid.
TEST_F(NotesBkp, TheUnixAttributeBlockHoldsStatsModeAndIdsInXdr)
{
    std::string path = dir_ + "/attr.nsf";
    std::ofstream(path) << "x";
    chmod(path.c_str(), 0640);
    DataBlock block{};
    int status = -1;
    ASSERT_EQ(getUnixAttr(&block, path.c_str(), &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(block.bufferLen, 0);
    EXPECT_EQ(block.numBytes, 0);
    const unsigned char *b = static_cast<const unsigned char *>(block.bufferPtr);
    uint32_t length;
    memcpy(&length, b, 4);
    EXPECT_EQ(length, 12u);
    uint32_t words[3];
    memcpy(words, b + 4, 12);
    std::ostringstream got;
    got << std::hex << ntohl(words[0]) << std::dec << " " << ntohl(words[1]) << " "
        << ntohl(words[2]);
    EXPECT_EQ(got.str(), testproc::command_line("stat -c '%f %u %g' '" + path + "'"));
    free(block.bufferPtr);

    block = DataBlock{};
    EXPECT_EQ(getUnixAttr(&block, (dir_ + "/none").c_str(), &status), 201);
    EXPECT_EQ(status, ENOENT);
    EXPECT_EQ(block.bufferPtr, nullptr);
}

TEST_F(NotesBkp, AnInstanceIdThatIsMissingOrDiffersCountsAsAChange)
{
    struct Row {
        const char *info, *now;
        int changed;
    } rows[] = {{"BML:132;0123456789abcdef0123456789ABCDEF", "0123456789abcdef0123456789ABCDEF", 0},
                {"BML:133;00000000000000000000000000000001", "00000000000000000000000000000002", 1},
                {"BML:132;", "00000000000000000000000000000002", 1},
                {"BML:132", "00000000000000000000000000000002", 1},
                {"BML:132;00000000000000000000000000000001", "", 1}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.info);
        auto *previous = new qxbsa_object_t{};
        snprintf(previous->descriptor.objectInfo, sizeof previous->descriptor.objectInfo, "%s",
                 row.info);
        BackupItem item = database("iid.nsf", 1);
        std::string now = row.now;
        item.dbInstanceId = now.data();
        EXPECT_EQ(detect_dbIID_change(&item, previous), row.changed);
        delete previous;
    }
    BackupItem item = database("iid.nsf", 1);
    EXPECT_EQ(detect_dbIID_change(&item, nullptr), 1);
}

TEST_F(NotesBkp, ATransactionLogIsMarkedAndTakesItsSizeFromTheFile)
{
    BackupItem item = database("S0000001.TXN", 4321);
    item.size = 0;
    BHandle handle{};
    uint32_t flags = 0;
    EXPECT_EQ(beginSave_Txn(&item, nullptr, &flags, &handle), 0);
    EXPECT_EQ(flags, 196u);
    EXPECT_EQ(item.size, 4321u);
    EXPECT_EQ(beginSave_Txn(&item, nullptr, &flags, nullptr), 1);
    snprintf(item.path, sizeof item.path, "%s/none.TXN", dir_.c_str());
    EXPECT_EQ(beginSave_Txn(&item, nullptr, &flags, &handle), 201);
}

}  // namespace
