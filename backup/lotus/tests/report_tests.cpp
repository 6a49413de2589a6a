// The reports at the end of a Lotus backup: the catalog file with one line per
// saved item (owner-writable only), the summary made once, the group-run
// report without empty save sets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "backup/lotus/lotus_report.h"
#include "messages/msglog.h"
#include "testutil/testfiles.h"

namespace {

// Builds one element of the save set list on the heap, so that freeSaveSetInfoList can release it.
// Calls are nested to chain elements: the innermost, with a null next, is the last of the list.
saveSetInfo *node(const char *name, int files, int skipped, uint64_t size, int txnlog,
                  int browselist, saveSetInfo *next)
{
    // Zeroed memory, so fields not set below read as 0 or null.
    auto *s = static_cast<saveSetInfo *>(calloc(1, sizeof(saveSetInfo)));
    s->name = strdup(name);
    s->files = files;
    s->skipped = skipped;
    s->size = size;
    s->txnLogSaveSet = txnlog;
    s->browselistSaveSet = browselist;
    s->time = 1700000000;
    s->next = next;
    return s;
}

class LotusReport : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("lotusreport");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        notes_save_init(&record_, logger_);
        record_.server = strdup("srv1");
        record_.client = strdup("cl1");
        // One set with content, one empty and one browse list. The sizes 1536 and 300 are not
        // whole kilobytes, so the reports have to round them up to 2 KB and 1 KB.
        record_.saveSetInfoList = node("NOTES:", 2, 1, 1536, 0, 0,
                                       node("NOTES:_1", 0, 0, 0, 0, 0,
                                            node("NOTES:_browselist", 1, 0, 300, 0, 1, nullptr)));
        catalogEntry saved;
        saved.name = "/notes/data/a.nsf";
        saved.backupTime = 1700000001;
        saved.size = 4096;
        catalogEntry failed;
        failed.name = "/notes/data/b.nsf";
        failed.state = 201;
        failed.notBackedUp = 1;
        record_.catalog["NOTES:"] = {saved, failed};
    }
    void TearDown() override
    {
        // The message log is closed before the directory that may hold its file is removed.
        msg_log_close();
        notes_save_destroy(&record_);
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_save record_;
};

TEST_F(LotusReport, CatalogListsTheItemsOnceAndOnlyItsOwnerWritesIt)
{
    const std::string path = dir_ + "/catalog.log";
    record_.catalogFile = strdup(path.c_str());
    record_.compression = 1;
    EXPECT_EQ(createBackupSummary(&record_, "krixsave", 1700000000), nullptr);
    EXPECT_EQ(record_.summaryDone, 1u);
    // Closed first, so that all lines are in the file when it is examined.
    msg_log_close();
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    const std::string text = testutil::read_file(path);
    // "2 KB" is the 1536 bytes of the first set. The empty set NOTES:_1 is listed here, unlike in
    // the group-run report.
    for (const char *want :
         {"Summary of Krix Lotus Backup", "/notes/data/a.nsf", "4096", "/notes/data/b.nsf",
          "File not backed up", "NOTES:_1", "Compression", "2 KB"})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    const size_t size = text.size();
    // The second call succeeds but adds nothing, as summaryDone is already 1; the unchanged size
    // shows it.
    EXPECT_EQ(createBackupSummary(&record_, "krixsave", 1700000000), nullptr);  // made once
    EXPECT_EQ(testutil::read_file(path).size(), size);
}

// The totals count what was skipped with what was saved, databases and
// transaction logs apart; the skipped are also given on their own.
TEST_F(LotusReport, TotalsCountTheSkippedWithTheSaved)
{
    // The list from SetUp is released before its pointer is overwritten.
    freeSaveSetInfoList(record_.saveSetInfoList);
    record_.saveSetInfoList = node("NOTES:", 2, 1, 1536, 0, 0,
                                   node("NOTES:_1", 4, 3, 4096, 0, 0,
                                        node("NOTES:_txnlogs_0", 5, 2, 800, 1, 0,
                                             node("NOTES:_txnlogs_1", 1, 0, 10, 1, 0, nullptr))));
    record_.catalog.clear();
    const std::string path = dir_ + "/catalog.log";
    record_.catalogFile = strdup(path.c_str());
    EXPECT_EQ(createBackupSummary(&record_, "krixsave", 1700000000), nullptr);
    msg_log_close();
    // The file's lines as the operator reads them.
    std::string text;
    // The file holds the messages in a form that render_logline turns into readable text; lines
    // for which it returns null are left out.
    std::istringstream raw(testutil::read_file(path));
    for (std::string line; std::getline(raw, line);)
        if (const char *r = render_logline(nullptr, line.c_str()))  // the library's buffer
            text += std::string(r) + "\n";
    // Databases: 2 + 1 + 4 + 3 = 10 files, of which 1 + 3 = 4 skipped. Transaction logs: 5 + 2 + 1
    // + 0 = 8, of which 2 skipped.
    EXPECT_NE(text.find("Total Files: 10, Skipped Files: 4, Txn Logs: 8 Skipped Txn Logs: 2\n"),
              std::string::npos)
        << text;
    // Each set's own count holds its skipped items too.
    EXPECT_NE(text.find("Saveset: NOTES:_1 Size: 4 KB NumFiles: 7 Date: "), std::string::npos)
        << text;
    // 5 saved and 2 skipped make 7, and 800 bytes round up to 1 KB. A transaction log line ends
    // after the count, without a date.
    EXPECT_NE(text.find("Saveset: NOTES:_txnlogs_0 Size: 1 KB NumFiles: 7\n"), std::string::npos)
        << text;
}

TEST_F(LotusReport, WithoutACatalogNoFileAndAnUnopenableOneIsTheResult)
{
    EXPECT_EQ(createBackupSummary(&record_, "krixsave", 1700000000), nullptr);
    notes_save other;
    notes_save_init(&other, logger_);
    // The parent directories do not exist, so the file cannot be created.
    other.catalogFile = strdup((dir_ + "/missing/dir/catalog.log").c_str());
    errinfo *e = createBackupSummary(&other, "krixsave", 1700000000);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 53000);
    // The summary counts as done even when it failed, so a further call would not try again.
    EXPECT_EQ(other.summaryDone, 1u);
    notes_save_destroy(&other);
}

TEST_F(LotusReport, GroupRunReportSkipsEmptySaveSetsAndIsMadeOnce)
{
    createGrprunReport(&record_);  // not scheduled: nothing
    // The call without a schedule must not set the done flag, or the report below would never be
    // made.
    EXPECT_EQ(record_.grprunReportDone, 0u);
    record_.scheduled = 1;
    createGrprunReport(&record_);
    createGrprunReport(&record_);
    const std::string log = testutil::read_file(dir_ + "/log");
    EXPECT_NE(log.find("NOTES: Files: 2 Skipped: 1 Size: 2 KB"), std::string::npos) << log;
    // The browse list's line gives its size without file counts.
    EXPECT_NE(log.find("NOTES:_browselist Size: 1 KB"), std::string::npos);
    EXPECT_EQ(log.find("NOTES:_1 Files"), std::string::npos);
    // The first and the last match are at the same place, so the line was written once despite two
    // calls.
    EXPECT_EQ(log.find("Files: 2 Skipped"), log.rfind("Files: 2 Skipped"));
}

}  // namespace
