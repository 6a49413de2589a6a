// The document copy over the stand-in Notes library, whose databases hold
// their notes as lines of the database file: lost documents come back by
// note id within a replica and by UNID across replicas, deletion stubs are
// passed over, an interrupt or a failed Notes call ends the copy with its
// message, and chosen documents replace their live counterparts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/notes_sess.h"
#include "lotus/doc_engine.h"
#include "messages/debug.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "testutil/testfiles.h"

namespace {

// Runs docRestoreMn and restoreCurDocs on small databases that the tests write as text files into
// a fresh temporary directory. SetUp builds the logger, the parameter list and the Notes session
// in that order, since each is handed to the next, and publishes the session in the global
// Notes_session. A test then writes copy_ and live_, starts the copy, and judges it by three
// traces: the note lines left in live_, the messages in the log, and the library calls recorded in
// calls.log. Tests that loop over rows share one session, so each row has to clear whatever an
// earlier one left behind.
class DocEngine : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("docengine");
        setenv("NOTES_STAND_DIR", dir_.c_str(), 1);
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        parms_ = tqv_parms_list_create(logger_, 0);
        ASSERT_EQ(tqv_parms_list_init(parms_, QXLotus_Parms_Defs), nullptr);
        ASSERT_EQ(tqv_parms_list_set(parms_, "Notes_ExecDirectory", NOTES_FULL_DIR), nullptr);
        ASSERT_EQ(notes_sess_create("krixdocrestore", parms_, nullptr, 0, logger_, &session_),
                  nullptr);
        // docRestoreMn is given two paths and no session, so this global has to be set before a
        // test calls it.
        Notes_session = session_;
        copy_ = dir_ + "/copy.nsf";
        live_ = dir_ + "/live.nsf";
    }
    void TearDown() override
    {
        // A test that stopped at a failed ASSERT may leave the flag raised, which would interrupt
        // the copy of the next test in this process.
        Doc_interrupted = 0;
        // Cleared before the session is destroyed so that the global never points at a freed one.
        // The rest goes in reverse order of creation, because the session was given the list and
        // the logger, and the list the logger.
        Notes_session = nullptr;
        notes_sess_destroy(session_);
        tqv_parms_list_destroy(parms_);
        tqv_logger_destroy(logger_);
        unsetenv("NOTES_STAND_DIR");
        testutil::remove_tree(dir_);
    }
    static void write(const std::string &path, const std::string &text)
    {
        // The temporary stream truncates the file and closes it at the end of the statement, so
        // the text is complete on disk before the next call reads it.
        std::ofstream(path) << text;
    }
    // The note lines of a database file, in file order.
    static std::vector<std::string> notes_of(const std::string &path)
    {
        std::vector<std::string> out;
        std::ifstream in(path);
        // Only lines that start with "note " count, so the replica line is passed over. "note 4 a
        // 0 0 1 alpha" yields "4 a 0 0 1 alpha"; a file that cannot be opened yields an empty
        // list.
        for (std::string line; std::getline(in, line);)
            if (line.rfind("note ", 0) == 0)
                out.push_back(line.substr(5));
        return out;
    }
    notes_API &api() { return session_->domino->api(); }
    DBHANDLE open(const std::string &path)
    {
        DBHANDLE db = 0;
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value. The caller must close the handle.
        EXPECT_EQ(api().NSFDbOpen(path.c_str(), &db), 0) << path;
        return db;
    }
    std::string log() { return testutil::read_file(dir_ + "/log"); }

    std::string dir_, copy_, live_;
    tqv_logger_t logger_ = nullptr;
    tqv_parms_list_t *parms_ = nullptr;
    notes_sess *session_ = nullptr;
};

TEST_F(DocEngine, LostDocumentsComeBackByNoteIdOrByUnid)
{
    struct Row {
        const char *name, *copy, *live;
        std::vector<std::string> after;
        int copied;
    } rows[] = {
        // One replica: 8 is a stub in the live one, c absent there; the
        // copy's own stub (0x80000010) stays out.
        {"same replica",
         "replica 7\nnote 4 a 0 0 1 alpha\nnote 8 b 0 0 2 beta\nnote c c 0 0 3 gamma\n"
         "note 80000010 d 0 0 4 gone\n",
         "replica 7\nnote 4 a 0 0 1 alpha\nnote 80000008 b 0 0 2 beta\n",
         {"4 a 0 0 1 alpha", "8 b 0 0 2 beta", "c c 0 0 3 gamma"},
         2},
        // Another replica: its ids differ; UNID c is alive there, b is new.
        {"other replica",
         "replica 7\nnote 4 a 0 0 1 alpha\nnote 8 b 0 0 2 beta\nnote c c 0 0 3 gamma\n",
         "replica 9\nnote 20 a 0 0 1 alpha\nnote 24 c 0 0 3 gamma\n",
         {"20 a 0 0 1 alpha", "24 c 0 0 3 gamma", "28 b 0 0 2 beta"},
         1},
        {"nothing lost",
         "replica 7\nnote 4 a 0 0 1 alpha\n",
         "replica 7\nnote 4 a 0 0 1 alpha\n",
         {"4 a 0 0 1 alpha"},
         0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        write(copy_, r.copy);
        write(live_, r.live);
        // Without this, the count of an earlier row could satisfy the search below. The check
        // relies on the logger creating the file again by name.
        std::remove((dir_ + "/log").c_str());
        ASSERT_EQ(docRestoreMn(copy_.c_str(), live_.c_str()), nullptr) << log();
        // In the other-replica row note b arrives under a new id, 28, and not under its id 8 in
        // the copy.
        EXPECT_EQ(notes_of(live_), r.after);
        EXPECT_NE(log().find("Restored " + std::to_string(r.copied) + " document(s)."),
                  std::string::npos)
            << log();
    }
    // Every database opened was closed, and the tables were destroyed.
    const std::string calls = testutil::read_file(dir_ + "/calls.log");
    EXPECT_NE(calls.find("NSFDbGetModifiedNoteTable " + copy_ + " class=1 since=2"),
              std::string::npos);
    // calls.log is not removed between the rows, so the totals cover all three runs: a copy and a
    // live database each make 3 * 2 = 6 opens.
    size_t opens = 0, closes = 0, made = 0, destroyed = 0;
    for (size_t at = 0; (at = calls.find("NSFDbOpen ", at)) != std::string::npos; ++at)
        ++opens;
    for (size_t at = 0; (at = calls.find("NSFDbClose ", at)) != std::string::npos; ++at)
        ++closes;
    for (size_t at = 0; (at = calls.find("IDCreateTable", at)) != std::string::npos; ++at)
        ++made;
    for (size_t at = 0; (at = calls.find("IDDestroyTable", at)) != std::string::npos; ++at)
        ++destroyed;
    EXPECT_EQ(opens, 6u);
    EXPECT_EQ(closes, opens);
    EXPECT_EQ(made, 9u);
    EXPECT_EQ(destroyed, made);
}

// The progress line of a long comparison shows only above the client
// library's debug level of its kind: 4 by note id, 3 by UNID.
TEST_F(DocEngine, ProgressLinesFollowTheClientLibrarysDebugLevel)
{
    // The second field depends only on i, the id also on the base. For i = 100 the line holds id
    // 190 at base 0 and 1190 at base 0x1000, both with UNID 64. The ids of the two bases don't
    // overlap, so with replica 9 only the UNIDs can match.
    auto notes = [](const char *replica, unsigned base) {
        std::string text = std::string("replica ") + replica + "\n";
        char line[64];
        for (unsigned i = 1; i <= 100; ++i) {
            snprintf(line, sizeof line, "note %x %x 0 0 1 body\n", base + 4 * i, i);
            text += line;
        }
        return text;
    };
    write(copy_, notes("7", 0));
    struct Row {
        const char *replica;
        unsigned base;
        int32_t debug;
        bool shown;
    } rows[] = {{"7", 0, 4, false},
                {"7", 0, 5, true},
                {"9", 0x1000, 3, false},
                {"9", 0x1000, 4, true}};
    const int32_t saved = Debug;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.replica) + " at " + std::to_string(r.debug));
        write(live_, notes(r.replica, r.base));
        std::remove((dir_ + "/log").c_str());
        Debug = r.debug;
        errinfo *err = docRestoreMn(copy_.c_str(), live_.c_str());
        // Put back before any check, so the row's level affects nothing but the copy itself.
        Debug = saved;
        EXPECT_EQ(err, nullptr);
        msg_free(err);
        EXPECT_EQ(log().find("scanned 100 documents.") != std::string::npos, r.shown) << log();
        // Each document of the copy has its live counterpart in both kinds of replica, so nothing
        // may be copied.
        EXPECT_NE(log().find("Restored 0 document(s)."), std::string::npos);
    }
}

TEST_F(DocEngine, FailuresEndTheCopyWithTheirMessageAndCopyNothing)
{
    // Note b is missing from the live text of every row below, so a copy that ran on would change
    // the live file.
    const std::string copy = "replica 7\nnote 4 a 0 0 1 alpha\nnote 8 b 0 0 2 beta\n";
    struct Row {
        const char *name, *live, *control, *controlValue;
        bool interrupt, missingCopy;
        int msgnum;
        const char *text;
    } rows[] = {
        {"interrupt, one replica", "replica 7\nnote 4 a 0 0 1 alpha\n", nullptr, nullptr, true,
         false, 62627, "The call to match_noteID() failed with the error: 1"},
        {"interrupt, two replicas", "replica 9\nnote 20 a 0 0 1 alpha\n", nullptr, nullptr, true,
         false, 31217, "The call to match_UID() failed with the return code '1'."},
        {"note information", "replica 9\nnote 4 a 0 0 1 alpha\n", "db/live.nsf",
         "noteinfo_status 77", false, false, 31217,
         "The call to match_UID() failed with the return code '903'."},
        {"note table", "replica 7\n", "db/live.nsf", "notes_table_status 88", false, false, 62625,
         "The call to NSFDbGetModifiedNoteTable() failed for destination database with the "
         "error: Notes status 88"},
        {"copy", "replica 7\n", "db/live.nsf", "copy_status 99", false, false, 62628,
         "The call to NSFDbCopyNote() failed with the error: Notes status 99"},
        {"source open", "replica 7\n", "missing_fails", "1", false, true, 74216,
         "The call to NSFDbOpen() for srcPath="},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Control files of the previous row go first; a status left there would make the wrong
        // call fail.
        testutil::remove_tree(dir_ + "/db");
        std::remove((dir_ + "/missing_fails").c_str());
        mkdir((dir_ + "/db").c_str(), 0755);
        if (r.control)
            write(dir_ + "/" + r.control, std::string(r.controlValue) + "\n");
        // Earlier rows wrote the copy, so the row that needs it missing has to remove it.
        std::remove(copy_.c_str());
        if (!r.missingCopy)
            write(copy_, copy);
        write(live_, r.live);
        Doc_interrupted = r.interrupt ? 1 : 0;
        errinfo *err = docRestoreMn(copy_.c_str(), live_.c_str());
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, r.msgnum);
        EXPECT_NE(std::string(err->text).find(r.text), std::string::npos) << err->text;
        msg_free(err);
        // The flag must be down again after the call, including the rows that raised it, or the
        // next copy would be interrupted too.
        EXPECT_EQ(Doc_interrupted, 0);
        // Compares the whole file, so a changed replica line would be noticed as well as a changed
        // note.
        EXPECT_EQ(testutil::read_file(live_), r.live);
    }
}

TEST_F(DocEngine, ChosenDocumentsReplaceTheirLiveCounterparts)
{
    write(copy_, "replica 7\nnote 4 a 0 0 1 alpha\nnote 8 b 0 0 2 beta\n");
    struct Row {
        const char *name, *live;
        // Ids as they stand in the copy, not in the live database. With another replica, 8 and 4
        // lead by UNID b and a to the live notes 24 and 20.
        std::vector<DWORD> chosen;
        std::vector<std::string> after;
        // An id the copy lacks is not counted: {4, 0x99} gives 1. A chosen note counts even when
        // the live one is already equal, as UNID a is in the second row, which gives 2.
        int copied;
        const char *warning;
    } rows[] = {
        {"one replica",
         "replica 7\nnote 4 a 0 0 1 edited\nnote 8 b 0 0 2 beta\n",
         {4, 0x99},
         {"4 a 0 0 1 alpha", "8 b 0 0 2 beta"},
         1,
         "Invalid selected document ID: 0x99. Ignoring"},
        // The live id 24 holds UNID b: the copy's note 8 replaces it.
        {"other replica",
         "replica 9\nnote 20 a 0 0 1 alpha\nnote 24 b 0 0 2 edited\n",
         {8, 4},
         {"20 a 0 0 1 alpha", "24 b 0 0 2 beta"},
         2,
         nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        write(live_, r.live);
        // Makes sure that the NSFNoteDelete found below belongs to this row.
        std::remove((dir_ + "/calls.log").c_str());
        DBHANDLE src = open(copy_), dst = open(live_);
        DHANDLE chosen = 0;
        ASSERT_EQ(api().IDCreateTable(0, &chosen), 0);
        for (DWORD id : r.chosen)
            api().IDInsert(chosen, id, nullptr);
        // Starts at a value no copy can report, so a count that was never set shows up.
        int count = -1;
        tqv_error_t err = restoreCurDocs(src, dst, &count, chosen, 1);
        EXPECT_EQ(err, nullptr);
        tqv_error_destroy(err);
        EXPECT_EQ(count, r.copied);
        // The table and both handles were made by the test, and it releases them itself after the
        // call.
        api().IDDestroyTable(chosen);
        api().NSFDbClose(src);
        api().NSFDbClose(dst);
        // The edited note went through Notes' delete first.
        std::vector<std::string> after = notes_of(live_);
        EXPECT_EQ(after, r.after);
        EXPECT_NE(testutil::read_file(dir_ + "/calls.log").find("NSFNoteDelete " + live_),
                  std::string::npos);
        if (r.warning) {
            EXPECT_NE(log().find(r.warning), std::string::npos);
        }
    }
    int count = -1;
    // With no id table and a zero last argument the call must be refused with 31219. The handles 1
    // and 2 are mere numbers that this test did not open.
    tqv_error_t err = restoreCurDocs(1, 2, &count, 0, 0);
    ASSERT_NE(err, nullptr);
    // The errinfo is read out of err here, before err is destroyed.
    EXPECT_EQ(tqv_error_to_errinfo(err)->structext.id, 31219);
    tqv_error_destroy(err);
}

}  // namespace
