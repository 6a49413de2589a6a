// The Lotus entry makers against the stand-in libnotes.so: what a database
// or a database link becomes, the off-line retries, lock files and the
// failures skipped with QVR_SKIPDBERRORS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes/notes_entry.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "module/parm/tqv_parm_defs.h"
#include "backup/lotus/tests/notes_session_test.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

std::vector<int> Entry_pauses;
void entry_pause(int ms)
{
    Entry_pauses.push_back(ms);
}

class LotusEntry : public NotesSessionTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside open_session returns only from that helper; the macro makes SetUp
        // stop too, before the record is given the session's logger.
        ASSERT_NO_FATAL_FAILURE(open_session("lotusentry", {"db"}));
        notes_save_init(&record_, logger_);
        // The vector outlives each test in the process, so pauses from an earlier one must go
        // before any are compared.
        Entry_pauses.clear();
        testutil::set_sleep(entry_pause);
    }
    void TearDown() override
    {
        testutil::set_sleep(nullptr);
        notes_save_destroy(&record_);
        close_session();
    }
    std::string file(const std::string &name, const std::string &text = "data")
    {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before a caller uses the path.
        std::ofstream(path) << text;
        return path;
    }
    void control(const std::string &name, const std::string &text) { file("db/" + name, text); }
    // Counts plain substring hits, so the text passed decides what is counted: "NSFDbOpen " with
    // its blank leaves out longer names that begin the same way, "NSFDbOpen" takes them in.
    int count(const std::string &call) const
    {
        const std::string calls = testutil::read_file(dir_ + "/calls.log");
        int n = 0;
        for (size_t at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1))
            ++n;
        return n;
    }
    // Flattens the queue to one string, so a single comparison checks the number, order and fields
    // of the entries.
    std::string entries() const
    {
        std::string out;
        for (const NotesEntry &e : record_.entries)
            out += std::to_string(e.entryType) + " " + e.path + " name=" + e.notesName +
                   " target=" + e.linkTarget + ";";
        return out;
    }

    notes_save record_;
};

TEST_F(LotusEntry, DatabasesAndLinksBecomeTheirEntries)
{
    const std::string db = file("mail.nsf"), target = file("real.nsf"), tmpl = file("t.ntf"),
                      box = file("m.box");
    // The line end is not part of the target: the rows below expect the bare path.
    control("mail.nsf.link", target + "\n");
    control("t.ntf", "");
    control("m.box.link", target);
    const std::string dangling = file("dangling.nsf");
    control("dangling.nsf.link", dir_ + "/no/such/dir/x.nsf");
    const std::string plain = file("plain.nsf");
    struct Row {
        const char *label;
        std::string path;
        int64_t bit;
        uint32_t follow;
        std::string expected;
        int msgnum;
    };
    // A followed link queues two entries: the link itself (type 6), then its target (type 2),
    // which carries the link's path as its name. Unfollowed, only the type 6 entry is left. A row
    // with a message number expects no entry at all.
    const std::vector<Row> rows = {
        {"database", plain, 1, 1, "2 " + plain + " name=" + plain + " target=;", 0},
        {"link followed", db, 1, 1,
         "6 " + db + " name= target=" + target + ";2 " + target + " name=" + db + " target=;", 0},
        {"link not followed", db, 1, 0, "6 " + db + " name= target=" + target + ";", 0},
        {"template", tmpl, 2, 1, "2 " + tmpl + " name=" + tmpl + " target=;", 0},
        {"box link", box, 16, 1, "", 101632},
        {"unresolved link", dangling, 1, 1, "", 69643},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        record_.entries.clear();
        record_.selection.followLinks = row.follow;
        errinfo *err = add_DB_entry(row.bit, row.path.c_str(), nullptr, &record_);
        if (row.msgnum) {
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(err->structext.id, row.msgnum);
            if (row.msgnum == 101632) {
                EXPECT_NE(std::string(err->text).find("'BOX'"), std::string::npos) << err->text;
            }
        } else {
            ASSERT_EQ(err, nullptr) << err->text;
        }
        EXPECT_EQ(entries(), row.expected);
    }
    // Every database opened was closed again.
    EXPECT_EQ(count("NSFDbOpen "), count("NSFDbClose"));
}

// A name Notes would only get cut is refused before Notes sees it: cut, it
// would open another database.
TEST_F(LotusEntry, ANameTooLongForNotesIsRefusedNotCut)
{
    const std::string longer = dir_ + "/" + std::string(1100, 'x') + ".nsf";
    errinfo *err = add_DB_entry(1, longer.c_str(), nullptr, &record_);
    ASSERT_NE(err, nullptr);
    // An off-line database that runs out of time gives the same message number, so the text has to
    // tell the two apart.
    EXPECT_EQ(err->structext.id, 31632);
    EXPECT_NE(std::string(err->text).find("path too long"), std::string::npos) << err->text;
    msg_free(err);
    EXPECT_EQ(count("NSFDbOpen"), 0);
    EXPECT_TRUE(record_.entries.empty());
}

TEST_F(LotusEntry, OffLineDatabaseRetriedWithinTheConnectTimeout)
{
    const std::string db = file("off.nsf");
    // Far more refusals than the timeout allows tries, so it is the timeout that ends the loop.
    control("off.nsf", "offline 100\n");
    session_->connectTimeout = 30;
    errinfo *err = add_DB_entry(1, db.c_str(), nullptr, &record_);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 31632);
    // One first try and one after each pause. Seven pauses of 5 seconds make 35, the first total
    // above the 30 allowed; six would only reach it.
    EXPECT_EQ(count("NSFDbOpen "), 8);
    EXPECT_EQ(Entry_pauses, std::vector<int>(7, 5000));
    EXPECT_TRUE(record_.entries.empty());

    // Off-line twice: opened on the third try.
    const std::string later = file("later.nsf");
    control("later.nsf", "offline 2\n");
    ASSERT_EQ(add_DB_entry(1, later.c_str(), nullptr, &record_), nullptr);
    EXPECT_EQ(record_.entries.size(), 1u);
}

TEST_F(LotusEntry, LockFilesAndMissingPathsAreNeverAdded)
{
    // The lock suffix counts in a directory of the path as well as in the file name; both are
    // passed over without an error.
    EXPECT_EQ(add_notes_entry("/d/a.lck/b.nsf", nullptr, nullptr, 2, &record_), nullptr);
    EXPECT_EQ(add_notes_entry("/d/x.lck", nullptr, nullptr, 1, &record_), nullptr);
    errinfo *err = add_notes_entry(nullptr, nullptr, nullptr, 1, &record_);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 31118);
    EXPECT_TRUE(record_.entries.empty());
    // Neither the skipped paths nor the refused null path may move the count, which has to agree
    // with the list.
    EXPECT_EQ(record_.selection.entryCount, 0);
    ASSERT_EQ(add_notes_entry("/d/a.nsf", nullptr, "", 1, &record_), nullptr);
    EXPECT_EQ(entries(), "1 /d/a.nsf name= target=;");
    EXPECT_EQ(record_.selection.entryCount, 1);
}

TEST_F(LotusEntry, SkippedFailuresAreCountedInTheFirstSaveSet)
{
    const std::string bad = file("bad.nsf"), good = file("good.nsf");
    control("bad.nsf", "open_status 549\n");
    // Two zeroed items, so that a count landing in the wrong one would show.
    SSItem ss[2]{};
    record_.ssItems = ss;
    struct Row {
        uint32_t skip;
        bool fails;
        int items;
    };
    // Both rows share the items: the first must leave them at 0, so the 1 expected in the second
    // comes from one skip alone.
    for (const Row row : {Row{0, true, 0}, Row{1, false, 1}}) {
        SCOPED_TRACE(row.skip);
        session_->skipDbErrors = row.skip;
        errinfo *err = add_DB_entry(1, bad.c_str(), nullptr, &record_);
        EXPECT_EQ(err != nullptr, row.fails);
        EXPECT_EQ(ss[0].backupNumItems, row.items);
        EXPECT_EQ(ss[0].itemsSkipped, row.items);
        EXPECT_TRUE(record_.entries.empty());
    }
    // The walk goes on.
    ASSERT_EQ(add_DB_entry(1, good.c_str(), nullptr, &record_), nullptr);
    EXPECT_EQ(record_.entries.size(), 1u);
    EXPECT_EQ(ss[1].backupNumItems, 0);
    // The items live on this test's stack, so the record must let go of them before TearDown
    // destroys it.
    record_.ssItems = nullptr;
}

// QVR_SKIPDBERRORS passes over a database that fails, not a run that cannot
// queue what it found: that error ends the selection.
TEST_F(LotusEntry, AnEntryThatCannotBeQueuedIsAnErrorEvenWhenSkipping)
{
    const std::string good = file("good.nsf");
    SSItem ss[1]{};
    record_.ssItems = ss;
    session_->skipDbErrors = 1;
    notes_save *const run = Notes_save;
    Notes_save = nullptr;  // the run's record gone: queueing fails
    errinfo *err = add_DB_entry(1, good.c_str(), nullptr, &record_);
    // Put back before the first assertion, since a failing ASSERT returns at once and would leave
    // the global null for later code.
    Notes_save = run;
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 31083);
    msg_free(err);
    EXPECT_EQ(ss[0].itemsSkipped, 0);
    // The database is closed even when queueing its entry fails.
    EXPECT_EQ(count("NSFDbOpen "), count("NSFDbClose"));
    record_.ssItems = nullptr;
}

}  // namespace
