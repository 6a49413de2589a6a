// The shared segments of a Lotus backup, their set-up and release by process
// mode, the Lotus semaphore and the abort check.
#include "backup/lotus/engine/lotus_shm.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"

// BHandle is packed, so each field starts where the one before it ends: crid at 1620 with 32 bytes
// puts crseq at 1652, and the last byte at 3192 makes 3193 in all. Separately started processes
// map the same bytes, so an added or resized field must stop the build here rather than shift what
// the other side reads.
static_assert(sizeof(BHandle) == 3193);
static_assert(offsetof(BHandle, saveSetName) == 8);
static_assert(offsetof(BHandle, server) == 136);
static_assert(offsetof(BHandle, client) == 264);
static_assert(offsetof(BHandle, pool) == 392);
static_assert(offsetof(BHandle, group) == 520);
static_assert(offsetof(BHandle, browse) == 648);
static_assert(offsetof(BHandle, retention) == 904);
static_assert(offsetof(BHandle, masquerade) == 1160);
static_assert(offsetof(BHandle, parallelism) == 1296);
static_assert(offsetof(BHandle, numSS) == 1300);
static_assert(offsetof(BHandle, numBItem) == 1304);
static_assert(offsetof(BHandle, numItemsQueued) == 1312);
static_assert(offsetof(BHandle, numTxnLogs) == 1316);
static_assert(offsetof(BHandle, level) == 1320);
static_assert(offsetof(BHandle, bsaObjectOwner) == 1324);
static_assert(offsetof(BHandle, appObjectOwner) == 1388);
static_assert(offsetof(BHandle, objectSpaceName) == 1452);
static_assert(offsetof(BHandle, compression) == 1544);
static_assert(offsetof(BHandle, aesEncryption) == 1548);
static_assert(offsetof(BHandle, checksum) == 1552);
static_assert(offsetof(BHandle, abort) == 1556);
static_assert(offsetof(BHandle, initMarker) == 1560);
static_assert(offsetof(BHandle, comfortSpan) == 1568);
static_assert(offsetof(BHandle, parentPid) == 1576);
static_assert(offsetof(BHandle, semid) == 1580);
static_assert(offsetof(BHandle, backupLogsMode) == 1584);
static_assert(offsetof(BHandle, incrBackupLogsMode) == 1592);
static_assert(offsetof(BHandle, archivedLogging) == 1600);
static_assert(offsetof(BHandle, scheduled) == 1604);
static_assert(offsetof(BHandle, txnLogMode) == 1608);
static_assert(offsetof(BHandle, daosRun) == 1612);
static_assert(offsetof(BHandle, parentJobId) == 1616);
static_assert(offsetof(BHandle, crid) == 1620);
static_assert(offsetof(BHandle, crseq) == 1652);
static_assert(offsetof(BHandle, crmode) == 1656);
static_assert(offsetof(BHandle, crstep) == 1660);
static_assert(offsetof(BHandle, crvisited) == 1664);
static_assert(offsetof(BHandle, pathEnv) == 1668);
static_assert(offsetof(BHandle, reserved3) == 3192);

// SSItem and BackupItem are not packed: their reserved fields fill the gaps that alignment would
// leave, such as the three bytes after noMoreItems that bring the size to 176, a multiple of 8.
// The pointers count as 8 bytes, so a 32-bit build fails these checks.
static_assert(sizeof(SSItem) == 176);
static_assert(offsetof(SSItem, bsaHandle) == 0);
static_assert(offsetof(SSItem, ssName) == 8);
static_assert(offsetof(SSItem, bytesSaved) == 136);
static_assert(offsetof(SSItem, startTime) == 144);
static_assert(offsetof(SSItem, state) == 152);
static_assert(offsetof(SSItem, backupNumItems) == 160);
static_assert(offsetof(SSItem, saveSetIndex) == 164);
static_assert(offsetof(SSItem, itemsSkipped) == 168);
static_assert(offsetof(SSItem, noMoreItems) == 172);

static_assert(sizeof(BackupItem) == 4376);
static_assert(offsetof(BackupItem, objectName) == 0);
static_assert(offsetof(BackupItem, path) == 1024);
static_assert(offsetof(BackupItem, notesPath) == 2048);
static_assert(offsetof(BackupItem, linkTarget) == 3072);
static_assert(offsetof(BackupItem, levelName) == 4096);
static_assert(offsetof(BackupItem, modifiedText) == 4160);
static_assert(offsetof(BackupItem, startTime) == 4248);
static_assert(offsetof(BackupItem, size) == 4256);
static_assert(offsetof(BackupItem, fd) == 4272);
static_assert(offsetof(BackupItem, objectType) == 4276);
static_assert(offsetof(BackupItem, state) == 4280);
static_assert(offsetof(BackupItem, mtime) == 4288);
static_assert(offsetof(BackupItem, backupTime) == 4296);
static_assert(offsetof(BackupItem, fullRequired) == 4304);
static_assert(offsetof(BackupItem, slotIndex) == 4308);
static_assert(offsetof(BackupItem, ownerSSItem) == 4312);
static_assert(offsetof(BackupItem, ownerSaveSetIndex) == 4320);
static_assert(offsetof(BackupItem, kind) == 4324);
static_assert(offsetof(BackupItem, logged) == 4328);
static_assert(offsetof(BackupItem, dbInstanceId) == 4336);
static_assert(offsetof(BackupItem, logId) == 4344);
static_assert(offsetof(BackupItem, logNumber) == 4360);
static_assert(offsetof(BackupItem, logBackupSeq) == 4364);
static_assert(offsetof(BackupItem, isLastLog) == 4368);

void notes_copy_text(char *dst, size_t bound, const char *src)
{
    if (!dst || bound == 0)
        return;
    // At most bound - 1 bytes of src are read, so it need not be terminated within them; with a
    // bound of 5, "NOTES" becomes "NOTE" and its terminator. A null src gives an empty string.
    const size_t n = src ? strnlen(src, bound - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

void notes_abort_check()
{
    // The flag is polled, so a stop takes effect only where a loop calls this. Without a session
    // the check passes. raise_abort in the item save sets the same flag without a signal, and the
    // message then shows whatever signalNumber already held.
    if (Notes_session && Notes_session->abortRequested)
        throw msg_create(79794, 53000, "The process %d was terminated (%d).\n", ARGDESC_INT,
                         std::to_string(getpid()).c_str(), ARGDESC_INT,
                         std::to_string(Notes_session->signalNumber).c_str());
}

// ---- the semaphore --------------------------------------------------------

SemaphoreImpl::SemaphoreImpl(int id, const char *name, tqv_logger_t logger)
    : id_(id), name_(name ? strdup(name) : nullptr), logger_(logger)
{}

SemaphoreImpl::~SemaphoreImpl()
{
    free(name_);
    id_ = 0;
}

UnixSemaphoreImpl::UnixSemaphoreImpl(int id, const char *name, tqv_logger_t logger)
    : SemaphoreImpl(id, name, logger)
{
    if (id < 0) {
        errinfo *e = msg_create(79812, 53000, "%s: No synchronization mutex is available.",
                                ARGDESC_SAVESET, name_ ? name_ : "");
        tqv_logger_errinfo_msg(logger_, e);
        msg_free(e);
    } else {
        tqv_logger_msg_level(logger_, 2, "%s: The synchronization mutex id is %d.",
                             name_ ? name_ : "", id);
    }
}

namespace {

// One semop, again after a signal interrupted it; the errno of a failure.
int semop_retrying(int id, short delta)
{
    // The operation acts on semaphore 0 of the set: -1 blocks while the value is 0, +1 lets a
    // waiter go on. With SEM_UNDO the kernel reverses the change when the process ends, so a child
    // that dies holding the lock does not block the others for good. Take and release must both
    // carry it, or the kernel's adjustment would not return to zero.
    sembuf op = {0, delta, SEM_UNDO};
    while (semop(id, &op, 1) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

}  // namespace

int UnixSemaphoreImpl::wait()
{
    if (id_ < 0)
        return id_;
    // A failure's errno is not 0, so a non-zero result is an error. One such case is the removal
    // of the semaphore while a child waits: semop then fails with EIDRM, and the child gets the
    // throw instead of the lock.
    if (int e = semop_retrying(id_, -1)) {
        errinfo *err =
            msg_create(80020, 53000,
                       "%s: Failed to wait on the notes save synchronization mutex with id %d.(%d)",
                       ARGDESC_SAVESET, name_ ? name_ : "", ARGDESC_INT,
                       std::to_string(id_).c_str(), ARGDESC_INT, std::to_string(e).c_str());
        tqv_logger_errinfo_msg(logger_, err);
        throw err;
    }
    return 0;
}

int UnixSemaphoreImpl::release()
{
    if (id_ < 0)
        return id_;
    if (int e = semop_retrying(id_, +1)) {
        errinfo *err = msg_create(80021, 53000,
                                  "%s: Call to release lock on the synchronization mutex with id "
                                  "%d resulted in failure.(%d)",
                                  ARGDESC_SAVESET, name_ ? name_ : "", ARGDESC_INT,
                                  std::to_string(id_).c_str(), ARGDESC_INT,
                                  std::to_string(e).c_str());
        // Logged as well as thrown, since the destructors that call unlock drop the exception and
        // this line is then the only trace of it.
        tqv_logger_errinfo_msg(logger_, err);
        throw err;
    }
    return 0;
}

Semaphore::Semaphore(int id, const char *name, tqv_logger_t logger)
    : id_(id), logger_(logger), impl_(new UnixSemaphoreImpl(id, name, logger)), locked_(false)
{}

Semaphore::~Semaphore()
{
    try {
        unlock();
    } catch (errinfo *) {
        // Logged by the release; SEM_UNDO gives the count back when the process ends.
    }
    id_ = -1;
    logger_ = nullptr;
    delete impl_;
}

void Semaphore::lock()
{
    if (locked_)
        return;
    impl_->wait();
    locked_ = true;
}

void Semaphore::unlock()
{
    if (!locked_)
        return;
    // A failed release leaves the lock held: the caller learns it from the throw.
    impl_->release();
    locked_ = false;
}

namespace {

// The process's one semaphore and the pid that made it. A fork copies both values, and comparing
// the pid shows the copy that the semaphore is not its own.
SingleSemaphore *Single_instance = nullptr;
pid_t Single_creator = 0;

// A parent that never freed its shared memory still removes the semaphore;
// a forked copy of the process must not remove its parent's.
struct SingleSemaphoreAtExit {
    ~SingleSemaphoreAtExit()
    {
        if (Single_instance && Single_creator == getpid())
            SingleSemaphore::destroyInstance();
    }
} Single_at_exit;

}  // namespace

SingleSemaphore::SingleSemaphore(int id, tqv_logger_t logger) : Semaphore(id, "Parent", logger) {}

SingleSemaphore::~SingleSemaphore()
{
    // The lock is given back before the set is removed, because a semop on a removed id fails. The
    // removal is explicit since System V semaphores outlive the processes that use them.
    if (id_ >= 0) {
        try {
            unlock();
        } catch (errinfo *) {
        }
        if (int rc = semctl(id_, 0, IPC_RMID)) {
            errinfo *e = msg_create(62568, 53000,
                                    "The call to destroy the notes save synchronization mutex with "
                                    "id %d failed with error %d.",
                                    ARGDESC_INT, std::to_string(id_).c_str(), ARGDESC_INT,
                                    std::to_string(rc).c_str());
            tqv_logger_errinfo_msg(logger_, e);
            msg_free(e);
        }
    }
}

Semaphore *SingleSemaphore::instance(tqv_logger_t logger)
{
    if (Single_instance)
        return Single_instance;
    // Only the user's own processes take part in a backup.
    const int id = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (id < 0)
        throw msg_create(28717, 53000, "Failed to create a notes save synchronization mutex.");
    tqv_logger_msg_level(logger, 2, "Created a notes save synchronization mutex with id %d.", id);
    // The value is set to 1, so the first wait brings it to 0 and the next process blocks until
    // the release. IPC_PRIVATE leaves no key to find the set by, so the id is passed on in the
    // backup handle's semid. When this fails the set is removed at once, as it would outlive the
    // process.
    if (semctl(id, 0, SETVAL, 1) != 0) {
        semctl(id, 0, IPC_RMID);
        throw msg_create(28718, 53000,
                         "Failed to initialize the notes save synchronization mutex with id %d.",
                         ARGDESC_INT, std::to_string(id).c_str());
    }
    tqv_logger_msg_level(
        logger, 2, "Successfully initialized the notes save synchronization mutex with id %d.", id);
    Single_instance = new SingleSemaphore(id, logger);
    Single_creator = getpid();
    return Single_instance;
}

// Removes the semaphore for all processes that use it, whoever created it: the creator's pid is
// checked only by the exit hook. Call it in the parent, once no child needs the lock. With no
// instance it does nothing.
void SingleSemaphore::destroyInstance()
{
    delete Single_instance;
    Single_instance = nullptr;
}

// ---- the segments ---------------------------------------------------------

errinfo *notes_save_setup_backup_handle(notes_save *record, int pid, int kind)
{
    const char *fn = "notes_save_setup_backup_handle";
    tqv_logger_entry_msg(record->logger, fn);
    const uint64_t total = sizeof(BHandle) + NOTES_SHM_TAIL;
    shmem_seg *seg = nullptr;
    // The size after the total is where the records end and the tail begins. The segment id is pid
    // plus a letter code: pid 1000 gives 1072 for the handle, 1066 for the BackupItem area and
    // 1083 for the SSItem area.
    if (errinfo *err = shmem_create(pid + NOTES_SHM_ID_HANDLE, total, sizeof(BHandle), 1, &seg)) {
        tqv_logger_msg_level(record->logger, 1,
                             "Could not create shared memory for the backup handle (size = %lu)",
                             static_cast<unsigned long>(total));
        tqv_logger_exit_msg_errinfo(record->logger, fn, err);
        return err;
    }
    // Kept in the record before the semaphore is made, because instance may throw:
    // notes_save_free_shared_memory can then still find the segment and remove it.
    record->bHandleSegment = seg;
    record->bHandle = static_cast<BHandle *>(seg->base);
    BHandle *h = record->bHandle;
    h->semid = SingleSemaphore::instance(record->logger)->getId();
    notes_copy_text(h->bsaObjectOwner, sizeof h->bsaObjectOwner, "NOTES");
    notes_copy_text(h->appObjectOwner, sizeof h->appObjectOwner, "notes");
    notes_copy_text(h->objectSpaceName, 80, "NOTES");
    h->initMarker = 2;
    h->server[0] = h->group[0] = h->client[0] = h->pool[0] = h->saveSetName[0] = h->crid[0] = '\0';
    h->numItemsQueued = h->level = h->numTxnLogs = 0;
    h->compression = h->aesEncryption = 0;
    h->comfortSpan = 0;
    h->crseq = h->crmode = h->crvisited = h->txnLogMode = h->parentJobId = 0;
    h->crstep = 900;
    memset(h->pathEnv, 0, sizeof h->pathEnv);
    h->parentPid = static_cast<uint32_t>(getpid());
    h->daosRun = static_cast<uint32_t>(kind);
    // The record's options are copied last, since the fixed values above would overwrite them.
    // numBItem and numSS are not among those values, yet both must be in the handle before
    // notes_save_setup_SS_and_backup_item runs.
    errinfo *err = notes_save_getUserOption(record);
    tqv_logger_exit_msg_errinfo(record->logger, fn, err);
    return err;
}

errinfo *notes_save_setup_SS_and_backup_item(notes_save *record, int pid)
{
    const char *fn = "notes_save_setup_SS_and_backup_item";
    tqv_logger_entry_msg(record->logger, fn);
    BHandle *h = record->bHandle;
    // With 4376 bytes a slot and 24 for the tail, the largest count that passes is 490741, or
    // 2147482640 bytes; one more would exceed 2^31 - 1. Dividing the limit instead of multiplying
    // the count keeps the test itself from overflowing. A negative numSS is refused because the
    // cast below would make it a huge size; zero passes and gives a segment with only the tail.
    const uint64_t slots = h->numBItem;
    // The service and shmget take the size as a 32-bit value.
    if (slots == 0 || slots > (uint64_t(INT32_MAX) - NOTES_SHM_TAIL) / sizeof(BackupItem) ||
        h->numSS < 0) {
        const std::string why = std::string(fn) + ": no shared memory for " +
                                std::to_string(slots) + " items and " + std::to_string(h->numSS) +
                                " streams.";
        errinfo *err = msg_create(0, 53000, "%s", ARGDESC_STRING, why.c_str());
        tqv_logger_exit_msg_errinfo(record->logger, fn, err);
        return err;
    }
    const uint64_t items_total = slots * sizeof(BackupItem) + NOTES_SHM_TAIL;
    shmem_seg *seg = nullptr;
    if (errinfo *err = shmem_create(pid + NOTES_SHM_ID_BACKUP_ITEM, items_total,
                                    items_total - NOTES_SHM_TAIL, 1, &seg)) {
        tqv_logger_msg_level(
            record->logger, 1,
            "Could not create shared memory based on the number of BackupItem (size = %lu)",
            static_cast<unsigned long>(items_total));
        tqv_logger_exit_msg_errinfo(record->logger, fn, err);
        return err;
    }
    record->backupItemSegment = seg;
    record->backupItems = static_cast<BackupItem *>(seg->base);
    for (uint64_t i = 0; i < slots; ++i) {
        record->backupItems[i].slotIndex = static_cast<int16_t>(i);
        record->backupItems[i].ownerSaveSetIndex = -1;
    }
    // Four streams take 4 * 176 + 24 = 728 bytes. The cast comes first so that the product is made
    // in 64 bits.
    const uint64_t ss_total = uint64_t(h->numSS) * sizeof(SSItem) + NOTES_SHM_TAIL;
    seg = nullptr;
    if (errinfo *err = shmem_create(pid + NOTES_SHM_ID_SS_ITEM, ss_total, ss_total - NOTES_SHM_TAIL,
                                    1, &seg)) {
        tqv_logger_msg_level(
            record->logger, 1,
            "Could not create shared memory based on the number of SSItem (size = %lu)",
            static_cast<unsigned long>(ss_total));
        tqv_logger_exit_msg_errinfo(record->logger, fn, err);
        return err;
    }
    record->ssItemSegment = seg;
    record->ssItems = static_cast<SSItem *>(seg->base);
    tqv_logger_exit_msg_errinfo(record->logger, fn, nullptr);
    return nullptr;
}

namespace {

// The reference lets the record's own pointer be cleared, so a repeated call gives a segment up
// only once. A null pointer, left by a set-up that stopped half-way, is passed over.
void release_segment(shmem_seg *&seg, bool remove)
{
    if (!seg)
        return;
    if (remove)
        seg->ops->remove(&seg);
    else
        seg->ops->detach(&seg);
    seg = nullptr;
}

}  // namespace

errinfo *notes_save_free_shared_memory(notes_save *record)
{
    if (!record || record->saveChild == NOTES_MODE_LAUNCHER)
        return nullptr;
    if (record->saveChild == NOTES_MODE_CHILD) {
        release_segment(record->bHandleSegment, false);
        release_segment(record->ssItemSegment, false);
        release_segment(record->backupItemSegment, false);
        record->bHandle = nullptr;
        record->ssItems = nullptr;
        record->backupItems = nullptr;
        return nullptr;
    }
    // A mode that is neither launcher nor child counts as the parent. The typed pointers are
    // cleared along with their segments, so later code meets null rather than an unmapped address.
    // This takes away what the children share, so they should have ended first.
    SingleSemaphore::destroyInstance();
    record->bHandle = nullptr;
    release_segment(record->bHandleSegment, true);
    record->ssItems = nullptr;
    release_segment(record->ssItemSegment, true);
    record->backupItems = nullptr;
    release_segment(record->backupItemSegment, true);
    return nullptr;
}
