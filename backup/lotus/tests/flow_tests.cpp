// The checks and save-set bookkeeping of a Lotus backup pass: the server
// check against the stand-in libnotes.so, the transaction-log configuration
// and the logs' fate by level and mode, the stream check and the save sets
// gathered from the slots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/notes_sess.h"
#include "module/parm/tqv_parm_defs.h"
#include "backup/lotus/tests/notes_session_test.h"
#include "testutil/testfiles.h"

namespace {

// Each test here plants small control files or fills fields by hand, calls one step of the pass,
// and reads the outcome from the returned errinfo, the log text and the fields that changed. The
// fixture ties one record to a handle and eight zeroed slots that it holds itself, so the steps
// all see the same state through the record. A session must be open before the record gets its
// logger, and it is closed last. Rows of a table share the fixture, so a test resets whatever an
// earlier row could have left behind.
class NotesFlow : public NotesSessionTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(open_session("notesflow"));
        record_.logger = logger_;
        record_.bHandle = &handle_;
        record_.ssItems = slots_;
    }
    void TearDown() override
    {
        SingleSemaphore::destroyInstance();
        // Nodes a test hangs on the record and nodes gatherGrprunData adds end up in one list, so
        // this single call releases both.
        freeSaveSetInfoList(record_.saveSetInfoList);
        close_session();
    }
    void control(const std::string &name, const std::string &text)
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the tested call reads it. Opening truncates, so each row replaces the previous value.
        std::ofstream(dir_ + "/" + name) << text;
    }
    std::string log() const { return testutil::read_file(dir_ + "/log"); }
    // A null errinfo maps to 0, which lets a table row say "no error expected" with id 0.
    static int id_of(const errinfo *e) { return e ? e->structext.id : 0; }

    notes_save record_;
    BHandle handle_{};
    SSItem slots_[8]{};
};

TEST_F(NotesFlow, TheServerCheckSetsArchivedLoggingAndNamesTheVersion)
{
    // Archived logging needs style 1 and status 0 together. Status 5119 only turns it off, while
    // 760 also returns an error.
    struct Row {
        const char *style, *status;
        int64_t debug;
        int id;
        uint32_t archived;
        const char *logged;
    } rows[] = {
        {"1", "0", 1, 0, 1, "Transaction logging is enabled and Archived style."},
        {"0", "0", 0, 0, 0, "Transaction logging is either disabled or is not Archived style."},
        {"1", "5119", 0, 0, 0, "Transaction logging is either disabled or is not Archived style."},
        {"1", "760", 0, 29018, 0, "Notes status 760"},
    };
    control("version", "Release 12.0.2|November 03, 2022\n");
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.style) + "/" + row.status);
        control("translog_style", row.style);
        control("translog_status", row.status);
        // Without this, text logged by an earlier row could satisfy the searches below.
        std::remove((dir_ + "/log").c_str());
        record_.debugLevel = row.debug;
        // 7 is neither expected value, so the check has to write the field in every row, including
        // the one that returns an error.
        handle_.archivedLogging = 7;
        errinfo *e = checkDominoServer(&record_, 0);
        EXPECT_EQ(id_of(e), row.id);
        if (e) {
            EXPECT_EQ(lotus_errinfo_text(e),
                      "The transLogStatus() call failed with the return code of 760");
        }
        msg_free(e);
        EXPECT_EQ(handle_.archivedLogging, row.archived);
        const std::string text = log();
        EXPECT_NE(text.find(row.logged), std::string::npos) << text;
        EXPECT_EQ(text.find("Running Domino version Release 12.0.2 November 03, 2022.") !=
                      std::string::npos,
                  row.debug > 0)
            << text;
        // The check is a phase of its own: a dynamic session ends Notes after it.
        const std::string calls = testutil::read_file(dir_ + "/calls.log");
        // The search starts before the closing newline and so finds the start of the last line.
        // For "A\nNotesTerm\n", 12 characters, it starts at 10, finds the newline at 1 and keeps
        // the text from 2.
        EXPECT_EQ(calls.substr(calls.rfind('\n', calls.size() - 2) + 1), "NotesTerm\n") << calls;
    }
}

TEST_F(NotesFlow, TheLogConfigurationIsRefusedBeforeAnythingIsSaved)
{
    // The limit is streams times logs against the cached files, and equality passes: 4 * 10 = 40
    // is refused against 30, while 3 * 10 = 30 is accepted. Asking for logs only without archived
    // logging is a different error. The last row exceeds its limit, 40 against 1, yet passes
    // because no logs are archived.
    struct Row {
        uint32_t archived, only;
        int32_t streams;
        uint64_t max_logs, cached;
        int32_t level;
        int id;
    } rows[] = {
        {1, 0, 4, 10, 30, NOTES_LEVEL_FULL, 107607}, {1, 0, 3, 10, 30, NOTES_LEVEL_FULL, 0},
        {1, 1, 4, 10, 40, NOTES_LEVEL_TXNLOG, 0},    {0, 1, 4, 10, 40, NOTES_LEVEL_TXNLOG, 89154},
        {0, 0, 4, 10, 1, NOTES_LEVEL_INCR, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.archived << row.only << " " << row.streams);
        handle_.archivedLogging = row.archived;
        record_.txnlogOnly = row.only;
        handle_.numSS = row.streams;
        record_.maxTxnLogs = row.max_logs;
        handle_.numBItem = row.cached;
        record_.level = row.level;
        errinfo *e = checkTxnlogsBackupConfig(&record_);
        EXPECT_EQ(id_of(e), row.id);
        if (row.id == 107607) {
            EXPECT_EQ(lotus_errinfo_text(e),
                      "Unable to perform archive logs backup in parallel due to the parallelism "
                      "(4) * QVR_MAX_TXN_LOGS (10) = 40, which exceeds QVR_NUMBER_OF_FILES_CACHED "
                      "(30). Increase QVR_NUMBER_OF_FILES_CACHED or decrease either "
                      "QVR_PARALLELISM or QVR_MAX_TXN_LOGS.\n");
        }
        msg_free(e);
    }
    // The log is not cleared between rows, so it is enough that one of them wrote this.
    EXPECT_NE(log().find("Incremental backup will be done at file level."), std::string::npos);
}

TEST_F(NotesFlow, TheLevelAndTheLogsModeDecideTheLogs)
{
    using A = NotesTxnlogAction;
    // Without archived logging the logs are left, whatever else is set. Otherwise a logs-only run
    // or the log level saves them. A full backup follows mode (0 leave, 1 save, 2 mark reusable)
    // and an incremental one follows incr_mode (0 leave, 1 save). The two modes differ in those
    // rows, so reading the wrong one fails the test.
    struct Row {
        bool archived;
        uint32_t only;
        int32_t level;
        uint64_t mode, incr_mode;
        A action;
    } rows[] = {
        {true, 0, NOTES_LEVEL_TXNLOG, 0, 0, A::Save},
        {true, 1, NOTES_LEVEL_FULL, 0, 0, A::Save},
        {true, 0, NOTES_LEVEL_FULL, 0, 1, A::Leave},
        {true, 0, NOTES_LEVEL_FULL, 1, 0, A::Save},
        {true, 0, NOTES_LEVEL_FULL, 2, 1, A::MarkReusable},
        {true, 0, NOTES_LEVEL_INCR, 0, 1, A::Save},
        {true, 0, NOTES_LEVEL_INCR, 1, 0, A::Leave},
        {false, 1, NOTES_LEVEL_TXNLOG, 1, 1, A::Leave},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.only << " " << row.level << " " << row.mode << " " << row.incr_mode);
        record_.txnlogOnly = row.only;
        record_.level = row.level;
        record_.backupLogsMode = row.mode;
        record_.incrBackupLogsMode = row.incr_mode;
        EXPECT_EQ(notes_txnlog_action(&record_, row.archived), row.action);
    }
}

TEST_F(NotesFlow, EveryUnfinishedStreamIsNamedAndFailsThePass)
{
    // The index is the stream number. Streams 1 to 3 are the unfinished ones, and together they
    // give a single error; 0, 4 and 5 hold states that count as finished.
    const uint32_t states[] = {BML_COMPLETED, 0,        BML_INPROGRESS,
                               BML_FAILED,    BML_DONE, BML_SAVESET_DONE};
    handle_.numSS = 6;
    handle_.semid = -1;
    for (int i = 0; i < 6; ++i)
        slots_[i].state = states[i];
    errinfo *e = checkSaveStreams(&record_);
    EXPECT_EQ(id_of(e), 76971);
    msg_free(e);
    const std::string text = log();
    for (const char *line : {"The stream number 1 failed to start.",
                             "The stream number 2 did not finish.", "The stream number 3 failed."})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // The space after the number ends the match, so a longer number with the same first digit
    // would not count.
    for (int i : {0, 4, 5})
        EXPECT_EQ(text.find("stream number " + std::to_string(i) + " "), std::string::npos) << i;
    for (int i = 0; i < 6; ++i)
        slots_[i].state = BML_DONE;
    EXPECT_EQ(checkSaveStreams(&record_), nullptr);
}

TEST_F(NotesFlow, SaveSetsOfTheStreamsFollowTheListLastSlotFirst)
{
    // calloc leaves next null and the counters zero, so this is a complete one-node list, and it
    // accounts for the zeros expected in the first entry below.
    auto *older = static_cast<saveSetInfo *>(calloc(1, sizeof(saveSetInfo)));
    older->name = strdup("notes_txnlogs_0");
    older->txnLogSaveSet = 1;
    record_.saveSetInfoList = older;
    handle_.numSS = 3;
    for (int i = 0; i < 3; ++i) {
        // Slot 0 uses the format without a number; the surplus argument is then ignored.
        snprintf(slots_[i].ssName, sizeof slots_[i].ssName, i ? "base_%d" : "base", i);
        slots_[i].bytesSaved = 1000u * (i + 1);
        slots_[i].startTime = 100 + i;
        slots_[i].backupNumItems = 5 + i;
        slots_[i].itemsSkipped = i;
    }
    EXPECT_EQ(gatherGrprunData(&record_), nullptr);
    std::vector<std::string> got;
    for (saveSetInfo *s = record_.saveSetInfoList; s; s = s->next)
        got.push_back(std::string(s->name) + " " + std::to_string(s->size) + " " +
                      std::to_string(s->time) + " " + std::to_string(s->files) + "/" +
                      std::to_string(s->skipped) + " " + std::to_string(s->txnLogSaveSet));
    // The files figure is items less skipped ones: slot 2 has 7 - 2 = 5 and slot 1 has 6 - 1 = 5.
    // The existing node stays at the head.
    EXPECT_EQ(got, (std::vector<std::string>{"notes_txnlogs_0 0 0 0/0 1", "base_2 3000 102 5/2 0",
                                             "base_1 2000 101 5/1 0", "base 1000 100 5/0 0"}));

    // Name and start time come from slot 1, but size and file count start at zero although that
    // slot holds 2000 bytes.
    saveSetInfo *log_set = create_saveset_info(&record_, 1);
    EXPECT_STREQ(log_set->name, "base_1");
    EXPECT_EQ(log_set->txnLogSaveSet, 1);
    EXPECT_EQ(log_set->time, 101);
    EXPECT_EQ(log_set->size, 0u);
    EXPECT_EQ(log_set->files, 0);
    // Cutting the link limits the free to this node; the record's own list is left for TearDown.
    log_set->next = nullptr;
    freeSaveSetInfoList(log_set);
}

}  // namespace
