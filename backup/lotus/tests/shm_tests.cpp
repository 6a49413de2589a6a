// The Lotus shared segments and semaphore as the system sees them (ipcs), the
// semaphore's hold semantics across processes, release by process mode and the
// abort check.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "testutil/testfiles.h"

namespace {

// One line of "ipcs -m" or "ipcs -s" for the id: {perms, bytes or nsems}; empty when absent.
std::vector<std::string> ipcs_row(const char *kind, int id)
{
    // Asks the system's own tool instead of the code under test, so a segment that was never
    // created or never removed can't go unnoticed.
    const std::string out = testutil::run_output(std::string("ipcs ") + kind);
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::string key, ident, owner, perms, size;
        // Blank lines have too few cells and are passed over here. Headings may have enough, but
        // their second cell is never the wanted number.
        if (!(cells >> key >> ident >> owner >> perms >> size))
            continue;
        if (ident == std::to_string(id))
            return {perms, size};
    }
    return {};
}

// 1 means free and 0 held. A removed semaphore gives -1, which the tests use to see that it is
// gone.
int sem_value(int id)
{
    return semctl(id, 0, GETVAL);
}

// The record plays the parent process, the one whose release removes the segments and the
// semaphore from the system. System V objects outlive the process, so TearDown must reach that
// release after a failed test too.
class LotusShm : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("lotusshm");
        logger_ = tqv_logger_create((dir_ + "/log").c_str(), TQV_LOG_NEWLINE, 9);
        record_.logger = logger_;
        // The mode decides what a release does: a parent removes the segments, a child lets go of
        // its mapping.
        record_.saveChild = NOTES_MODE_PARENT;
    }
    void TearDown() override
    {
        // Runs after tests that have already released everything, so a second release must do no
        // harm. The logger goes afterwards because the record still refers to it.
        notes_save_free_shared_memory(&record_);
        tqv_logger_destroy(logger_);
        testutil::remove_tree(dir_);
    }
    // The handle has to come first: the second call takes the number of streams and slots from it
    // to size the other two segments.
    void setup_all(int streams, uint64_t slots)
    {
        ASSERT_EQ(notes_save_setup_backup_handle(&record_, getpid(), 0), nullptr);
        record_.bHandle->numSS = streams;
        record_.bHandle->numBItem = slots;
        ASSERT_EQ(notes_save_setup_SS_and_backup_item(&record_, getpid()), nullptr);
    }

    std::string dir_;
    tqv_logger_t logger_ = nullptr;
    notes_save record_;
};

TEST_F(LotusShm, SegmentsAndSemaphoreHaveTheirSizesAndOwnerOnlyModeThenVanish)
{
    // The sizes are count times item size plus 24 bytes: 5 slots take 5 * 4376 + 24 = 21904 bytes
    // and 3 streams 3 * 176 + 24 = 552. With no streams the segment still exists, with its 24
    // bytes.
    struct Row {
        int streams;
        uint64_t slots;
    } rows[] = {{3, 5}, {0, 1}, {8, 1000}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.streams);
        setup_all(row.streams, row.slots);
        // The ids are copied now because the release takes away the structures that hold them, and
        // they are needed afterwards to prove the removal.
        const int handle = record_.bHandleSegment->shmid, items = record_.backupItemSegment->shmid,
                  ss = record_.ssItemSegment->shmid, sem = record_.bHandle->semid;
        EXPECT_EQ(ipcs_row("-m", handle), (std::vector<std::string>{"600", "3217"}));
        EXPECT_EQ(ipcs_row("-m", items),
                  (std::vector<std::string>{"600", std::to_string(row.slots * 4376 + 24)}));
        EXPECT_EQ(ipcs_row("-m", ss),
                  (std::vector<std::string>{"600", std::to_string(row.streams * 176 + 24)}));
        EXPECT_EQ(ipcs_row("-s", sem), (std::vector<std::string>{"600", "1"}));
        EXPECT_EQ(sem_value(sem), 1);
        notes_save_free_shared_memory(&record_);
        EXPECT_TRUE(ipcs_row("-m", handle).empty());
        EXPECT_TRUE(ipcs_row("-m", items).empty());
        EXPECT_TRUE(ipcs_row("-m", ss).empty());
        EXPECT_TRUE(ipcs_row("-s", sem).empty());
        EXPECT_EQ(record_.bHandle, nullptr);
    }
}

TEST_F(LotusShm, HandleAndSlotsStartWithTheirFixedValues)
{
    setup_all(2, 4);
    const BHandle *h = record_.bHandle;
    EXPECT_STREQ(h->bsaObjectOwner, "NOTES");
    EXPECT_STREQ(h->appObjectOwner, "notes");
    EXPECT_STREQ(h->objectSpaceName, "NOTES");
    EXPECT_EQ(h->initMarker, 2u);
    EXPECT_EQ(h->crstep, 900u);
    EXPECT_EQ(h->parentPid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(h->daosRun, 0u);
    // An unused slot knows its own position and belongs to no save set, which is written as -1
    // because 0 is a valid index.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(record_.backupItems[i].slotIndex, i);
        EXPECT_EQ(record_.backupItems[i].ownerSaveSetIndex, -1);
        EXPECT_EQ(record_.backupItems[i].state, BML_ITEM_FREE);
        EXPECT_EQ(record_.backupItems[i].objectType, 0u);
    }
    // The raw bytes where a peer process reads them.
    const auto *bytes = reinterpret_cast<const unsigned char *>(h);
    // Processes share this memory by byte offset, so moving a field breaks a peer built with the
    // old layout even if every named access still works.
    EXPECT_EQ(bytes[1560], 2);
    // Six bytes include the terminator.
    EXPECT_EQ(memcmp(bytes + 1324, "NOTES", 6), 0);
    // Low byte first: 900 is 132 + 3 * 256.
    EXPECT_EQ(bytes[1660] | bytes[1661] << 8, 900);
}

TEST_F(LotusShm, ChildMapsByNameAndItsFreeOnlyDetaches)
{
    setup_all(1, 2);
    // A value written before the child maps the segment, to show that mapping doesn't initialise
    // it again.
    record_.bHandle->numItemsQueued = 7;
    notes_save child;
    child.saveChild = NOTES_MODE_CHILD;
    child.logger = logger_;
    // The name is what a child process would be given. The size asked for includes the tail behind
    // the handle.
    ASSERT_EQ(shmem_map(record_.bHandleSegment->name, sizeof(BHandle) + NOTES_SHM_TAIL,
                        sizeof(BHandle), &child.bHandleSegment),
              nullptr);
    child.bHandle = static_cast<BHandle *>(child.bHandleSegment->base);
    EXPECT_EQ(child.bHandle->numItemsQueued, 7);
    // Both mappings are the same memory, so the parent sees the child's abort at once.
    child.bHandle->abort = 1;
    EXPECT_EQ(record_.bHandle->abort, 1u);
    const int id = record_.bHandleSegment->shmid;
    // In child mode the release clears the child's pointer and leaves the segment and the
    // semaphore to the parent, which still uses them.
    notes_save_free_shared_memory(&child);
    EXPECT_EQ(child.bHandle, nullptr);
    EXPECT_FALSE(ipcs_row("-m", id).empty());
    EXPECT_EQ(sem_value(record_.bHandle->semid), 1);
}

TEST_F(LotusShm, AnAreaThatReachesTwoGigabytesIsRefused)
{
    ASSERT_EQ(notes_save_setup_backup_handle(&record_, getpid(), 1), nullptr);
    EXPECT_EQ(record_.bHandle->daosRun, 1u);
    record_.bHandle->numSS = 1;
    // The product and tail make 2147487016 bytes against a limit of 2147483647. One slot fewer
    // gives 2147482640, which is below it, so this is the first count over the edge.
    record_.bHandle->numBItem = 490742;  // 490742 * 4376 + 24 > 2^31 - 1
    EXPECT_NE(notes_save_setup_SS_and_backup_item(&record_, getpid()), nullptr);
    EXPECT_EQ(record_.backupItems, nullptr);
}

TEST_F(LotusShm, LockTwiceIsOneHoldAndUnlockWithoutLockDoesNothing)
{
    Semaphore *parent = SingleSemaphore::instance(logger_);
    EXPECT_EQ(SingleSemaphore::instance(logger_), parent);
    const int id = parent->getId();
    // An unlock without a hold must not reach the system: it would raise the value to 2 and let
    // two holders in.
    parent->unlock();
    EXPECT_EQ(sem_value(id), 1);
    parent->lock();
    // The value is already 0, so a second real wait would block this process on itself for good.
    // The object remembers its hold instead, and the single unlock below ends it.
    parent->lock();
    EXPECT_EQ(sem_value(id), 0);
    parent->unlock();
    EXPECT_EQ(sem_value(id), 1);
    // Destroying the instance removes the semaphore itself, so reading its value fails.
    SingleSemaphore::destroyInstance();
    EXPECT_LT(sem_value(id), 0);
}

TEST_F(LotusShm, AHolderThatDiesGivesTheSemaphoreBack)
{
    const int id = SingleSemaphore::instance(logger_)->getId();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child opens its own object on the inherited id, which starts without a hold.
        Semaphore child(id, "child", nullptr);
        child.lock();
        // _exit runs no destructors, so no code of the child gives the semaphore back; the system
        // undoes the hold when the process ends. The exit status tells the parent that it really
        // was held.
        _exit(sem_value(id) == 0 ? 0 : 1);  // dies holding it
    }
    int status = 0;
    // Waiting for the end of the child also makes sure that the undo has happened before the value
    // is read.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sem_value(id), 1);
    SingleSemaphore::destroyInstance();
}

TEST_F(LotusShm, AFailedWaitThrowsAndLeavesTheLockNotHeld)
{
    const int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_GE(id, 0);
    Semaphore sem(id, "ss", logger_);
    // Removing the semaphore behind the object's back makes the wait in lock() fail at once
    // instead of blocking.
    ASSERT_EQ(semctl(id, 0, IPC_RMID), 0);
    errinfo *caught = nullptr;
    try {
        sem.lock();
    } catch (errinfo *e) {
        caught = e;
    }
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->structext.id, 80020);
    // The hold is noted after a successful wait, so a failed one leaves nothing for a later unlock
    // to give back.
    EXPECT_FALSE(sem.isLocked());
}

TEST_F(LotusShm, NegativeIdIsLoggedOnceAndNeverBlocks)
{
    {
        // The inner block destroys the semaphore before the log is read, so a message from its
        // destructor would be counted too.
        Semaphore sem(-1, "none", logger_);
        sem.lock();
        sem.lock();
        sem.unlock();
    }
    const std::string log = testutil::read_file(dir_ + "/log");
    EXPECT_NE(log.find("none: No synchronization mutex is available."), std::string::npos) << log;
    // The first and the last occurrence are the same, so two locks and an unlock wrote one
    // message.
    EXPECT_EQ(log.find("No synchronization"), log.rfind("No synchronization"));
}

TEST_F(LotusShm, AbortCheckThrowsOnlyWhenTheSessionAsks)
{
    // Without a session there is nothing to ask, and the check returns quietly.
    notes_abort_check();  // no session
    notes_sess session;
    Notes_session = &session;
    notes_abort_check();
    session.abortRequested = 1;
    session.signalNumber = 15;
    errinfo *caught = nullptr;
    try {
        notes_abort_check();
    } catch (errinfo *e) {
        caught = e;
    }
    // The session is on this stack, so the global is cleared before the ASSERT can leave the test.
    Notes_session = nullptr;
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->structext.id, 79794);
    EXPECT_EQ(caught->code, 53000);
    EXPECT_EQ(lotus_errinfo_text(caught),
              "The process " + std::to_string(getpid()) + " was terminated (15).\n");
}

}  // namespace

namespace {

TEST_F(LotusShm, OptionsReachTheHandleAndAnOverlongPathIsRefusedWhole)
{
    record_.server = strdup("srv1");
    record_.client = strdup("cl1");
    record_.group = strdup("Default");
    record_.saveSetName = strdup("NOTES:");
    record_.crid = strdup("777");
    record_.crseq = 3;
    // A step set on the record replaces the 900 a handle otherwise starts with.
    record_.crstep = 903;
    record_.comfortSpan = 4096;
    record_.saveSetBrowse = strdup("2 weeks");
    record_.scheduled = 1;
    // "PATH=" counts towards the limit: 5 + 1518 = 1523 bytes, the longest value accepted.
    record_.pathEnv = strdup(("PATH=" + std::string(1518, 'p')).c_str());  // 1523 bytes
    ASSERT_EQ(notes_save_setup_backup_handle(&record_, getpid(), 0), nullptr);
    const BHandle *h = record_.bHandle;
    EXPECT_STREQ(h->server, "srv1");
    EXPECT_STREQ(h->client, "cl1");
    EXPECT_STREQ(h->group, "Default");
    EXPECT_STREQ(h->crid, "777");
    EXPECT_EQ(h->crstep, 903u);
    EXPECT_EQ(h->crseq, 3u);
    EXPECT_EQ(h->comfortSpan, 4096u);
    EXPECT_STREQ(h->browse, "2 weeks");
    EXPECT_EQ(h->level, 0);
    // The test sets no level on the record; the setup is what settles it as full.
    EXPECT_EQ(record_.level, NOTES_LEVEL_FULL);
    EXPECT_EQ(strlen(h->pathEnv), 1523u);
    EXPECT_EQ(h->scheduled, 1u);
    // The first slot takes the save set's name as it is and the others add their index, so slot 2
    // becomes "NOTES:_2". With an empty name, "notes_", the host and the index are used.
    SSItem slots[3] = {};
    slots[2].itemsSkipped = 5;  // a slot used before starts its counts again
    slots[2].backupNumItems = 7;
    EXPECT_EQ(initSaveSetSlots(3, slots, h->saveSetName, "host1"), 3);
    EXPECT_EQ(slots[2].itemsSkipped, 0);
    EXPECT_EQ(slots[2].backupNumItems, 0);
    EXPECT_STREQ(slots[0].ssName, "NOTES:");
    EXPECT_STREQ(slots[2].ssName, "NOTES:_2");
    EXPECT_EQ(slots[2].saveSetIndex, 2);
    initSaveSetSlots(2, slots, "", "host1");
    EXPECT_STREQ(slots[1].ssName, "notes_host1_1");
    // The record can hold one handle, so the first is released before the setup runs again.
    notes_save_free_shared_memory(&record_);

    free(record_.pathEnv);
    // One byte more than the limit.
    record_.pathEnv = strdup(("PATH=" + std::string(1519, 'p')).c_str());  // 1524 bytes
    errinfo *e = notes_save_setup_backup_handle(&record_, getpid(), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 28739);
    EXPECT_EQ(lotus_errinfo_text(e),
              "The data path specified with '-p' can only be 1523 bytes long.");
    // The segment exists before the options are checked, so a failure leaves it attached and
    // TearDown has to release it.
    ASSERT_NE(record_.bHandle, nullptr);  // released with the record
    // The path is not shortened to fit; none of it is copied. The scheduled option, set on the
    // record, has not reached the handle either.
    EXPECT_EQ(record_.bHandle->pathEnv[0], '\0');
    EXPECT_EQ(record_.bHandle->scheduled, 0u);
    // These strings belong to the test. Clearing the pointers keeps the record from carrying freed
    // memory into TearDown.
    for (char **f : {&record_.server, &record_.client, &record_.group, &record_.saveSetName,
                     &record_.crid, &record_.pathEnv, &record_.saveSetBrowse}) {
        free(*f);
        *f = nullptr;
    }
}

}  // namespace
