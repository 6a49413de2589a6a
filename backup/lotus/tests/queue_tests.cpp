// The parent's work-item queue: entries into free slots as a child reads
// them, a finished slot's item recorded before reuse, and the flush that
// fails when entries were never handed out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/engine/notes_queue.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// Sets up a parent's record with two save sets and a window of 1000 item slots, but starts no
// stream. The tests play the streams' part by writing owner, state and size into the slots
// themselves.
class NotesQueue : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("notesqueue");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        notes_save_init(&record_, logger_);
        record_.saveChild = NOTES_MODE_PARENT;
        // Set before the handle is made, because initSaveSetSlots below takes the name from the
        // handle, not from the record.
        record_.saveSetName = strdup("NOTES:");
        ASSERT_EQ(notes_save_setup_backup_handle(&record_, getpid(), 0), nullptr);
        record_.bHandle->numSS = 2;
        record_.bHandle->numBItem = 1000;
        ASSERT_EQ(notes_save_setup_SS_and_backup_item(&record_, getpid()), nullptr);
        initSaveSetSlots(2, record_.ssItems, record_.bHandle->saveSetName, nullptr);
    }
    void TearDown() override
    {
        notes_save_destroy(&record_);
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // Numbering restarts at db0 in each call, so a later batch repeats earlier names. Even entries
    // have no notesName, odd ones have "mail/dbN.nsf", and entry 3 is also the one with a link
    // target and type 6.
    void queue(int n)
    {
        for (int i = 0; i < n; ++i) {
            NotesEntry e;
            e.path = "/notes/data/db" + std::to_string(i) + ".nsf";
            e.notesName = i % 2 ? "mail/db" + std::to_string(i) + ".nsf" : "";
            e.linkTarget = i == 3 ? "/elsewhere/db3.nsf" : "";
            e.entryType = i == 3 ? 6 : 2;
            record_.entries.push_back(e);
        }
    }
    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_save record_;
};

// Of 1500 entries the first 1000 fill the slots in order, which leaves 500 queued with db1000 at
// the front.
TEST_F(NotesQueue, WithoutChildrenTheWindowFillsAndTheRestWaitsQueued)
{
    queue(1500);
    pushNotesEntryToBackupItem(record_.entries, record_.backupItems, 1000, logger_, &record_);
    EXPECT_EQ(record_.entries.size(), 500u);
    EXPECT_EQ(record_.bHandle->numItemsQueued, 1000);
    EXPECT_EQ(record_.entries.front().path, "/notes/data/db1000.nsf");
    // Slots 0, 1 and 3 hold the three shapes queue() makes: plain, with a notesName, and with a
    // link target.
    const BackupItem &plain = record_.backupItems[0], &odd = record_.backupItems[1],
                     &link = record_.backupItems[3];
    EXPECT_STREQ(plain.objectName, "/notes/data/db0.nsf");
    EXPECT_STREQ(plain.path, "/notes/data/db0.nsf");
    EXPECT_STREQ(plain.notesPath, "");
    EXPECT_STREQ(odd.notesPath, "mail/db1.nsf");
    EXPECT_STREQ(link.linkTarget, "/elsewhere/db3.nsf");
    EXPECT_EQ(link.kind, 6);
    EXPECT_EQ(plain.kind, 2);
    EXPECT_EQ(plain.objectType, 4u);
    EXPECT_STREQ(plain.levelName, "full");
    EXPECT_EQ(plain.state, BML_ITEM_READY);
    // A ready item that no stream has claimed carries -2, not 0, since 0 is a valid save set
    // index.
    EXPECT_EQ(plain.ownerSaveSetIndex, -2);
    // slotIndex is not the position in the array: the last item has 0 as well.
    EXPECT_EQ(record_.backupItems[999].slotIndex, 0);
    // The handle carries the semaphore's id, and the push must have released the semaphore by the
    // time it returns.
    EXPECT_EQ(record_.bHandle->semid, SingleSemaphore::instance(logger_)->getId());
    EXPECT_FALSE(SingleSemaphore::instance(logger_)->isLocked());
}

// Fills the window, marks three slots as a stream would leave them, then pushes again and checks
// both the catalog and the slots.
TEST_F(NotesQueue, AFinishedSlotIsCataloguedBeforeItIsReused)
{
    record_.catalogFile = strdup((dir_ + "/catalog").c_str());
    queue(1000);
    pushNotesEntryToBackupItem(record_.entries, record_.backupItems, 1000, logger_, &record_);
    ASSERT_TRUE(record_.entries.empty());
    // Stream 1 saved slot 5, skipped slot 6; slot 7 is still taken.
    for (int i : {5, 6, 7})
        record_.backupItems[i].ownerSaveSetIndex = 1;
    record_.backupItems[5].state = BML_ITEM_FREE;
    record_.backupItems[5].backupTime = 1700000000;
    record_.backupItems[5].size = 4096;
    // A state other than free or taken ends the item too: the slot is reusable, but its entry is
    // catalogued with state 211 and notBackedUp set.
    record_.backupItems[6].state = 211;
    record_.backupItems[7].state = BML_ITEM_TAKEN;
    // Names start again at db0, so db0 goes to slot 5, db1 to slot 6, and db2 stays in the queue.
    queue(3);  // two free slots: the third entry waits
    pushNotesEntryToBackupItem(record_.entries, record_.backupItems, 1000, logger_, &record_);
    ASSERT_EQ(record_.entries.size(), 1u);
    EXPECT_EQ(record_.entries.front().path, "/notes/data/db2.nsf");
    // The key is the save set name with the owner's index added, here 1.
    ASSERT_EQ(record_.catalog.count("NOTES:_1"), 1u);
    const auto &saved = record_.catalog["NOTES:_1"];
    ASSERT_EQ(saved.size(), 2u);
    // The old name, db5, shows that the entry was made before db0 overwrote the slot.
    EXPECT_EQ(saved[0].name, "/notes/data/db5.nsf");
    EXPECT_EQ(saved[0].backupTime, 1700000000);
    EXPECT_EQ(saved[0].size, 4096u);
    EXPECT_EQ(saved[0].notBackedUp, 0);
    EXPECT_EQ(saved[1].name, "/notes/data/db6.nsf");
    EXPECT_EQ(saved[1].state, 211);
    EXPECT_EQ(saved[1].notBackedUp, 1);
    EXPECT_STREQ(record_.backupItems[5].path, "/notes/data/db0.nsf");
    EXPECT_STREQ(record_.backupItems[6].path, "/notes/data/db1.nsf");
    EXPECT_STREQ(record_.backupItems[7].path, "/notes/data/db7.nsf");  // busy: left alone
    // A running total, not the number of occupied slots: 1000 from the first push and 2 from the
    // second.
    EXPECT_EQ(record_.bHandle->numItemsQueued, 1002);
}

TEST_F(NotesQueue, AFlushWithoutStreamsFailsWhenEntriesAreLeft)
{
    queue(10);
    // Ten entries fit into the empty window, so the flush succeeds without any stream and tells
    // both save sets that no more items will come.
    EXPECT_EQ(flushNotesEntryListToBackupItem(record_.entries, record_.backupItems, 1000, logger_,
                                              &record_),
              nullptr);
    EXPECT_EQ(record_.ssItems[0].noMoreItems, 1);
    EXPECT_EQ(record_.ssItems[1].noMoreItems, 1);
    queue(995);  // 990 free slots for 995 entries, and nobody to empty them
    // The first ten items still hold their slots, so 1000 - 10 = 990 entries go in and 995 - 990 =
    // 5 remain, which the flush reports as an error.
    errinfo *e = flushNotesEntryListToBackupItem(record_.entries, record_.backupItems, 1000,
                                                 logger_, &record_);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 53000);
    EXPECT_EQ(record_.entries.size(), 5u);
}

TEST_F(NotesQueue, AStopRequestEndsThePush)
{
    notes_sess session;
    session.abortRequested = 1;
    Notes_session = &session;
    queue(2);
    // The throw must come before an entry is taken, so both are still queued, and it must not
    // leave the semaphore locked. A failed expectation does not end the test, so the global
    // pointer to the local session is still reset below.
    EXPECT_THROW(pushNotesEntryToBackupItem(record_.entries, record_.backupItems, 1000, logger_,
                                            &record_),
                 errinfo *);
    Notes_session = nullptr;
    EXPECT_EQ(record_.entries.size(), 2u);
    EXPECT_FALSE(SingleSemaphore::instance(logger_)->isLocked());
}

}  // namespace

namespace {

// At namespace scope because the clock hook is a plain function and cannot carry state of its own.
time_t Queue_now = 1000000;
time_t queue_clock()
{
    return Queue_now;
}

TEST_F(NotesQueue, ProgressGoesToTheJobAtMostEveryFifteenSecondsUnlessForced)
{
    testutil::set_clock(queue_clock);
    const std::string line = "job attribute name = 'name', value = ";
    // Counts over the whole log at each call, so the results add up: 1 after the first three
    // updates, 3 at the end.
    auto sent = [&] {
        const std::string log = testutil::read_file(dir_ + "/log");
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++n;
        return n;
    };
    updateBrowseProgress(logger_, "NOTES:", 1, false);
    updateBrowseProgress(logger_, "NOTES:", 0, true);  // nothing browsed: nothing sent
    // Exactly 15 seconds is still too soon: the update at 1000015 is held back, while the later
    // one at 1000031, 16 seconds after the forced one, is sent.
    Queue_now += 15;
    updateBrowseProgress(logger_, "NOTES:", 2, false);
    EXPECT_EQ(sent(), 1u);
    // Forced, so it goes out although the clock has not moved since the update that was held back.
    updateBrowseProgress(logger_, "NOTES:", 3, true);
    Queue_now += 16;
    updateBrowseProgress(logger_, "NOTES:", 4, false);
    // The real clock returns before the remaining checks, so a failure there cannot leave the
    // false time behind.
    testutil::set_clock(nullptr);
    const std::string log = testutil::read_file(dir_ + "/log");
    EXPECT_EQ(sent(), 3u);
    EXPECT_NE(log.find(line + "'NOTES: (Browsed 1 file)'"), std::string::npos) << log;
    EXPECT_NE(log.find(line + "'NOTES: (Browsed 3 files)'"), std::string::npos);
    EXPECT_NE(log.find(line + "'NOTES: (Browsed 4 files)'"), std::string::npos);
    // A count that was held back is dropped, not sent later.
    EXPECT_EQ(log.find("(Browsed 2 files)"), std::string::npos);
}

}  // namespace
