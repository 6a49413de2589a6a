// The parent's Notes archive-log calls against the stand-in libnotes.so:
// logs handed out to the last one, declared reusable in order past those
// retained, and each Notes failure as its own exception.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/txnlog/notes_archive.h"
#include "module/parm/tqv_parm_defs.h"
#include "backup/lotus/tests/notes_session_test.h"
#include "testutil/testfiles.h"

namespace {

// Drives the archive-log classes against a Notes library steered by small files in a temporary
// directory: a test writes a file that sets what the library will answer, runs the calls, then
// reads calls.log to see which Notes functions were reached and in what order. The fixture opens
// and closes the session and gives the helpers for both sides of that exchange. The tests go from
// the bare hand-out of logs, through declaring them reusable, to the parent that collects saved
// sets from shared slots, and end with a log run that saves nothing.
class LotusArchive : public NotesSessionTest {
protected:
    // A fatal assertion inside open_session returns only from that helper; the wrapper makes SetUp
    // stop too, and gtest then leaves out the test body.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_session("lotusarchive")); }
    void TearDown() override { close_session(); }
    // Writes the list of paths the library will hand out, replacing any former list. Numbers are
    // padded to seven digits, so 12 gets five zeros and becomes S0000012.TXN; n must stay below
    // eight digits or the padding length would wrap.
    void logs(int n)
    {
        std::ofstream out(dir_ + "/archive_logs");
        for (int i = 1; i <= n; ++i)
            out << "/notesdata/logdir/S" << std::string(7 - std::to_string(i).size(), '0') << i
                << ".TXN\n";
    }
    // The stream is a temporary, closed at the end of the statement, so the value is on disk
    // before the next Notes call. It stays in force until the file is removed.
    void control(const std::string &name, long value)
    {
        std::ofstream(dir_ + "/" + name) << value << "\n";
    }
    // The calls made, one a line, the database calls left out.
    std::vector<std::string> calls() const
    {
        std::vector<std::string> out;
        std::istringstream in(testutil::read_file(dir_ + "/calls.log"));
        // The shortened "Archiv" takes in both spellings, as in NSFGetFirstLogToArchive and
        // NSFDoneArchivingLog.
        for (std::string line; std::getline(in, line);)
            if (line.find("Archiv") != std::string::npos)
                out.push_back(line);
        return out;
    }
};

TEST_F(LotusArchive, LogsComeInOrderThenTheLastOne)
{
    logs(25);
    ArchiveLogs archive(0, logger_);
    std::vector<ArchiveLog> got;
    ArchiveLog log{};
    // The call that finds no further log returns false but still fills in the closing entry. That
    // entry therefore stays in log and does not reach got.
    while (archive.getNextArchiveLog(log))
        got.push_back(log);
    ASSERT_EQ(got.size(), 25u);
    for (uint32_t i = 0; i < 25; ++i) {
        EXPECT_EQ(got[i].logNumber, i + 1);
        EXPECT_EQ(got[i].logId[2], i + 1);
        EXPECT_FALSE(got[i].isLastLog);
    }
    EXPECT_STREQ(got[24].logPath, "/notesdata/logdir/S0000025.TXN");
    EXPECT_TRUE(log.isLastLog);
    EXPECT_EQ(log.logNumber, 0u);
    EXPECT_STREQ(log.logPath, "");
    // Ended by hand, because the destructor would add its call only after calls() has been read.
    archive.endArchiving();
    const std::vector<std::string> c = calls();
    // One begin, one get-first, 25 get-next and one end make 28. The get-next calls take indices 2
    // to 26, and the last of them is the one that finds nothing.
    ASSERT_EQ(c.size(), 28u);
    EXPECT_EQ(c[0], "NSFBeginArchivingLogs");
    EXPECT_EQ(c[1], "NSFGetFirstLogToArchive");
    EXPECT_EQ(c[26], "NSFGetNextLogToArchive");
    EXPECT_EQ(c[27], "NSFEndArchivingLogs");
}

TEST_F(LotusArchive, ReusableInSequencePastTheRetained)
{
    logs(12);
    // Of the 12 logs the newest retain ones are held back: 3 leaves 9 to declare, while 12 and 20
    // both leave none.
    struct Row {
        uint64_t retain;
        size_t declared;
    } rows[] = {{0, 12}, {3, 9}, {12, 0}, {20, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.retain);
        // The call log grows over the whole session, so each row starts it afresh to count only
        // its own declarations.
        std::remove((dir_ + "/calls.log").c_str());
        ArchiveLogs archive(r.retain, logger_);
        ArchiveLog log{};
        while (archive.getNextArchiveLog(log))
            archive.addBackedUpLog(log);
        archive.endArchiving();
        archive.markReusableLogs();
        // What was not declared stays queued: 3 logs for a retain of 3, and all 12 for a retain of
        // 20, not 20.
        EXPECT_EQ(archive.pending(), 12 - r.declared);
        std::vector<std::string> done;
        for (const std::string &line : calls())
            if (line.rfind("NSFDoneArchivingLog", 0) == 0)
                done.push_back(line);
        ASSERT_EQ(done.size(), r.declared);
        for (size_t i = 0; i < done.size(); ++i) {
            char want[64];
            // The log number appears in decimal and then in hex, so the two part from the tenth
            // log on: "10 a".
            snprintf(want, sizeof want, "NSFDoneArchivingLog %zu %zx", i + 1, i + 1);
            EXPECT_EQ(done[i], want);
        }
    }
}

TEST_F(LotusArchive, EachNotesFailureIsItsOwnException)
{
    logs(5);
    {
        control("archive_begin_status", 549);
        // Constructed outside the try block: archiving is begun by the first request for a log, so
        // the refusal must surface there and not in the constructor.
        ArchivingLogs a(logger_);
        ArchiveLog log{};
        try {
            a.getNextArchiveLog(log);
            ADD_FAILURE() << "begun although Notes refused";
        } catch (const ArchivingLogs::begin_errinfo &e) {
            EXPECT_EQ(e.get_errinfo()->structext.id, 62729);
        }
        std::remove((dir_ + "/archive_begin_status").c_str());
    }
    {
        // Only the third request fails. Two logs come out first, so the error has to be told apart
        // from the ordinary end of the list.
        control("archive_get_status_at", 3);
        control("archive_get_status", 552);
        ArchivingLogs a(logger_);
        ArchiveLog log{};
        EXPECT_TRUE(a.getNextArchiveLog(log));
        EXPECT_TRUE(a.getNextArchiveLog(log));
        try {
            a.getNextArchiveLog(log);
            ADD_FAILURE() << "a failing log was taken as the last";
        } catch (const ArchivingLogs::getlog_errinfo &e) {
            EXPECT_EQ(e.get_errinfo()->structext.id, 62730);
        }
        // The failed request did not end the archiving, so a further begin only logs a warning and
        // does not throw.
        a.begin();
        EXPECT_NE(testutil::read_file(dir_ + "/log")
                      .find("Warning: Attempt to start ArchivingLogs again."),
                  std::string::npos);
        // The status file stays behind but has no effect without the position, as the next block
        // draws all five logs.
        std::remove((dir_ + "/archive_get_status_at").c_str());
    }
    {
        // A failing declaration keeps the log for the next run.
        ArchiveLogs archive(0, logger_);
        ArchiveLog log{};
        while (archive.getNextArchiveLog(log))
            archive.addBackedUpLog(log);
        // Set after the hand-out, so that only the declaration meets the failure.
        control("archive_done_status", 549);
        try {
            archive.markReusableLogs();
            ADD_FAILURE() << "a log Notes refused was taken as declared";
        } catch (const ArchivingLogs::marklog_errinfo &e) {
            EXPECT_EQ(e.get_errinfo()->structext.id, 29028);
        }
        EXPECT_EQ(archive.pending(), 5u);
        std::remove((dir_ + "/archive_done_status").c_str());
        // An end that fails throws; the destructor ends once more, quietly.
        control("archive_end_status", 549);
        // Cleared so that the comparison at the end sees nothing but the two end calls.
        std::remove((dir_ + "/calls.log").c_str());
        try {
            archive.endArchiving();
            ADD_FAILURE() << "a failed end went unreported";
        } catch (const ArchivingLogs::end_errinfo &e) {
            EXPECT_EQ(e.get_errinfo()->structext.id, 89783);
        }
    }
    // Checked outside the block, after the destructor has run. Its end call fails as well, since
    // the status is still set, and that error must not leave the destructor, or the program would
    // be terminated.
    EXPECT_EQ(calls(), (std::vector<std::string>{"NSFEndArchivingLogs", "NSFEndArchivingLogs"}));
}

// The parent's collection: a save set collected before an earlier one
// declares nothing until the earlier is in; then all follow in order. The
// partial last log is never declared.
TEST_F(LotusArchive, LogsAreDeclaredOnlyOnceEveryEarlierLogIsSaved)
{
    logs(4);
    notes_save record;
    notes_save_init(&record, logger_);
    record.saveChild = NOTES_MODE_PARENT;
    // Two logs a set: sequences 0 and 1 go to set 0, 2 and 3 to set 1, and the closing entry, 4,
    // opens set 2.
    record.maxTxnLogs = 2;
    ASSERT_EQ(notes_save_setup_backup_handle(&record, getpid(), 0), nullptr);
    record.bHandle->numSS = 4;  // more streams than sets: no child is started here
    // Eight slots for five entries, so each entry finds a free one although none is released
    // during the hand-out.
    record.bHandle->numBItem = 8;
    ASSERT_EQ(notes_save_setup_SS_and_backup_item(&record, getpid()), nullptr);
    ArchiveLogs archive(0, logger_);
    ArchiveLogsBackupParent parent(&record, &archive);
    EXPECT_EQ(record.bHandle->txnLogMode, 1u);
    ArchiveLog log{};
    bool more = true;
    while (more) {
        // The entry that comes with false is the partial last log. It is processed as well, but
        // the parent does not advance past it.
        more = archive.getNextArchiveLog(log);
        parent.processOneBackupArchiveLog(log);
        if (more)
            parent.advance();
    }
    archive.endArchiving();
    // Sequences 0..3 in sets 0 and 1, the last log's entry 4 in set 2.
    std::vector<std::string> ready;
    for (uint64_t i = 0; i < 8; ++i) {
        const BackupItem &b = record.backupItems[i];
        // A log's item carries its Notes id (the stand-in's third word is its number).
        if (b.state == 2 && !b.isLastLog) {
            EXPECT_EQ(b.logId[2], b.logNumber) << b.path;
        }
        if (b.state == 2)
            ready.push_back(std::to_string(b.logBackupSeq) + "/" +
                            std::to_string(b.ownerSaveSetIndex) + (b.isLastLog ? "L" : ""));
    }
    EXPECT_EQ(ready, (std::vector<std::string>{"0/0", "1/0", "2/1", "3/1", "4/2L"}));
    // A stream finishes a set: its slots taken, the set marked saved.
    auto finish = [&](int stream, int set) {
        SSItem &ss = record.ssItems[stream];
        snprintf(ss.ssName, sizeof ss.ssName, "notes_txnlogs_%d", set);
        ss.saveSetIndex = set;
        ss.backupNumItems = 0;
        for (uint64_t i = 0; i < 8; ++i)
            if (record.backupItems[i].state == 2 &&
                record.backupItems[i].ownerSaveSetIndex == set) {
                // Moving the slot out of state 2 keeps it from being counted again by a later
                // finish.
                record.backupItems[i].state = 222;
                ++ss.backupNumItems;
            }
        ss.state = BML_SAVESET_DONE;
    };
    // Cuts the log number out of each declaration. The function name and its blank take 20
    // characters, so "NSFDoneArchivingLog 3 3" gives "3".
    auto declared = [&] {
        std::vector<std::string> out;
        for (const std::string &line : calls())
            if (line.rfind("NSFDoneArchivingLog", 0) == 0)
                out.push_back(line.substr(20, line.find(' ', 20) - 20));
        return out;
    };
    // Set 1 ends first. It is collected and its stream freed for more work, but gathering waits
    // for sequence 0, so nothing may be declared yet.
    finish(1, 1);
    parent.collectCompletedSavesets();
    parent.gatherCompletedArchiveLogsInSequence();
    archive.markReusableLogs();
    EXPECT_TRUE(declared().empty()) << "set 1 declared before set 0 was saved";
    EXPECT_EQ(record.ssItems[1].state, BML_INPROGRESS);
    // With set 0 in, the gap is closed and sequences 0 to 3 are gathered together, as logs 1 to 4.
    finish(0, 0);
    parent.collectCompletedSavesets();
    parent.gatherCompletedArchiveLogsInSequence();
    archive.markReusableLogs();
    EXPECT_EQ(declared(), (std::vector<std::string>{"1", "2", "3", "4"}));
    finish(2, 2);
    // waitChildren has to return although one stream failed. It still collects set 2, leaves the
    // failed state as it is and turns the idle stream to done.
    record.ssItems[0].state = BML_FAILED;
    parent.waitChildren();
    EXPECT_EQ(declared().size(), 4u) << "the partial last log was declared";
    EXPECT_EQ(parent.remaining(), 0u);
    EXPECT_EQ(record.ssItems[0].state, BML_FAILED);
    EXPECT_EQ(record.ssItems[1].state, BML_DONE);
    std::vector<std::string> sets;
    for (const saveSetInfo *i = record.saveSetInfoList; i; i = i->next)
        sets.push_back(std::string(i->name) + ":" + std::to_string(i->files));
    // The list follows the order of collection, not the set numbers. The partial log counts as an
    // item of its set although it is not declared.
    EXPECT_EQ(sets, (std::vector<std::string>{"notes_txnlogs_1:2", "notes_txnlogs_0:2",
                                              "notes_txnlogs_2:1"}));
    notes_save_destroy(&record);
}

// The logs' fate by level and logs mode when nothing is saved: declared
// reusable under a "NOT BACKED UP" save set, or left to Notes untouched.
TEST_F(LotusArchive, LogsDeclaredWithoutASaveOrLeft)
{
    logs(3);
    // Only the first row has both logs mode 2 and archived logging; each of the others lacks one
    // of them and so must leave the logs alone.
    struct Row {
        int32_t level;
        uint64_t mode;
        uint32_t archived;
        size_t declared;
        bool dummy;
    } rows[] = {{NOTES_LEVEL_FULL, 2, 1, 3, true},
                {NOTES_LEVEL_FULL, 0, 1, 0, false},
                {NOTES_LEVEL_FULL, 2, 0, 0, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.archived);
        std::remove((dir_ + "/calls.log").c_str());
        notes_save record;
        notes_save_init(&record, logger_);
        record.saveChild = NOTES_MODE_PARENT;
        record.level = r.level;
        record.backupLogsMode = r.mode;
        ASSERT_EQ(notes_save_setup_backup_handle(&record, getpid(), 0), nullptr);
        // The handle exists only after the call above, and its counts must stand before the
        // streams and slots are set up from it.
        record.bHandle->numSS = 1;
        record.bHandle->numBItem = 2;
        record.bHandle->archivedLogging = r.archived;
        ASSERT_EQ(notes_save_setup_SS_and_backup_item(&record, getpid()), nullptr);
        EXPECT_EQ(performTxnlogBackup(&record, 0), nullptr);
        size_t done = 0;
        for (const std::string &line : calls())
            done += line.rfind("NSFDoneArchivingLog", 0) == 0;
        EXPECT_EQ(done, r.declared);
        if (!r.declared) {
            EXPECT_TRUE(calls().empty()) << "Notes archiving was begun for logs left alone";
        }
        // The && guards against an empty list, which then compares as false.
        EXPECT_EQ(record.saveSetInfoList && !strcmp(record.saveSetInfoList->name, "NOT BACKED UP"),
                  r.dummy);
        notes_save_destroy(&record);
    }
}

}  // namespace
