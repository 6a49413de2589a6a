// The records a Lotus parent shares with its save-stream children (the backup
// handle, one SSItem per stream, the BackupItem work slots), laid out byte for
// byte as separately started processes expect them, and the System V
// semaphore that guards them.
//
// Locking: a child's slot scan and take-over, the parent's queueing pass and
// every SSItem state write run under the semaphore; abort and noMoreItems are
// written and polled without it. Pointer fields are process-local.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

struct notes_save;

#pragma pack(push, 1)
struct BHandle {
    char reserved0[8];
    char saveSetName[128];
    char server[128];
    char client[128];
    char pool[128];
    char group[128];
    char browse[256];
    char retention[256];
    char masquerade[128];
    char reserved1[8];
    uint32_t parallelism;
    int32_t numSS;
    uint64_t numBItem;
    int32_t numItemsQueued;
    int32_t numTxnLogs;
    int32_t level;
    char bsaObjectOwner[64];
    char appObjectOwner[64];
    char objectSpaceName[92];
    uint32_t compression;
    uint32_t aesEncryption;
    uint32_t checksum;
    volatile uint32_t abort;
    uint32_t initMarker;
    char reserved2[4];
    uint64_t comfortSpan;
    uint32_t parentPid;
    int32_t semid;
    uint64_t backupLogsMode;
    uint64_t incrBackupLogsMode;
    uint32_t archivedLogging;
    uint32_t scheduled;
    uint32_t txnLogMode;
    uint32_t daosRun;
    uint32_t parentJobId;
    char crid[32];
    uint32_t crseq;
    uint32_t crmode;
    uint32_t crstep;
    uint32_t crvisited;
    char pathEnv[1524];
    char reserved3[1];
};
#pragma pack(pop)

struct SSItem {
    void *bsaHandle;
    char ssName[128];
    uint64_t bytesSaved;
    int64_t startTime;
    uint32_t state;
    char reserved0[4];
    int32_t backupNumItems;
    int32_t saveSetIndex;
    int32_t itemsSkipped;
    volatile uint8_t noMoreItems;
    char reserved1[3];
};

struct BackupItem {
    char objectName[1024];
    char path[1024];
    char notesPath[1024];
    char linkTarget[1024];
    char levelName[64];
    char modifiedText[88];
    int64_t startTime;
    uint64_t size;
    char reserved0[8];
    int32_t fd;
    uint32_t objectType;
    int32_t state;
    char reserved1[4];
    int64_t mtime;
    int64_t backupTime;
    int32_t fullRequired;
    int16_t slotIndex;
    char reserved2[2];
    void *ownerSSItem;
    int32_t ownerSaveSetIndex;
    int32_t kind;
    int32_t logged;
    char reserved3[4];
    char *dbInstanceId;
    uint32_t logId[4];
    uint32_t logNumber;
    uint32_t logBackupSeq;
    uint8_t isLastLog;
    char reserved4[7];
};

// The service's lock word sits in this tail after each segment's records.
constexpr uint64_t NOTES_SHM_TAIL = 24;
constexpr int NOTES_SHM_ID_HANDLE = 'H';
constexpr int NOTES_SHM_ID_BACKUP_ITEM = 'B';
constexpr int NOTES_SHM_ID_SS_ITEM = 'S';

// SSItem states.
enum : uint32_t {
    BML_INPROGRESS = 1,
    BML_SAVESET_DONE = 2,
    BML_COMPLETED = 3,
    BML_FAILED = 4,
    BML_DONE = 5,
};

// BackupItem states; every value but ready and taken leaves the slot free.
enum : int32_t {
    BML_ITEM_FREE = 0,
    BML_ITEM_READY = 2,
    BML_ITEM_TAKEN = 222,
};

// Creates the backup handle segment (3217 bytes) and the semaphore with it,
// fills the handle's fixed values (kind becomes daosRun) and copies the
// record's options into it. The record keeps the segment, also when the copy
// fails. Throws errinfo* when the semaphore cannot be made.
errinfo *notes_save_setup_backup_handle(notes_save *record, int pid, int kind);
// Creates the BackupItem and SSItem segments for the handle's numBItem and
// numSS. Refuses a BackupItem area that reaches 2^31 bytes (the service sizes
// segments in 32 bits). A BackupItem segment made before an SSItem failure
// stays with the record until the shared memory is freed.
errinfo *notes_save_setup_SS_and_backup_item(notes_save *record, int pid);
// A child detaches, a launcher does nothing, a parent removes the semaphore
// and the three segments. Never fails.
errinfo *notes_save_free_shared_memory(notes_save *record);

// Throws errinfo* (79794, "The process %d was terminated (%d).\n") when the
// process's Lotus session has been asked to stop.
void notes_abort_check();

class SemaphoreImpl {
public:
    SemaphoreImpl(int id, const char *name, tqv_logger_t logger);
    virtual ~SemaphoreImpl();
    virtual int wait() = 0;
    virtual int release() = 0;

protected:
    int id_;
    char *name_;
    tqv_logger_t logger_;
};

// wait and release retry an interrupted semop; another failure is logged
// (80020, 80021) and thrown as errinfo*. A negative id makes both no-ops.
class UnixSemaphoreImpl : public SemaphoreImpl {
public:
    UnixSemaphoreImpl(int id, const char *name, tqv_logger_t logger);
    int wait() override;
    int release() override;
};

// A process's handle on the Lotus semaphore; not thread-safe. lock() twice
// takes it once; unlock() without a held lock does nothing. A failed wait
// throws and leaves the object not holding the lock.
class Semaphore {
public:
    Semaphore(int id, const char *name, tqv_logger_t logger);
    virtual ~Semaphore();
    Semaphore(const Semaphore &) = delete;
    Semaphore &operator=(const Semaphore &) = delete;
    void lock();
    void unlock();
    int getId() const { return id_; }
    bool isLocked() const { return locked_; }

protected:
    int id_;
    tqv_logger_t logger_;
    SemaphoreImpl *impl_;
    bool locked_;
};

// The parent's semaphore: created (mode 0600, value 1) on first use, removed
// with the instance, and at process exit when still there.
class SingleSemaphore : public Semaphore {
public:
    // Throws errinfo* (28717, 28718) when the semaphore cannot be made.
    static Semaphore *instance(tqv_logger_t logger);
    static void destroyInstance();
    ~SingleSemaphore() override;

private:
    SingleSemaphore(int id, tqv_logger_t logger);
};

// The transaction-log backup's hold on the segments: set up once, in a parent.
class NotesSharedMemory {
public:
    explicit NotesSharedMemory(notes_save *record);
    virtual ~NotesSharedMemory();
    // In a parent not yet set up: the handle, numSS and parallelism, numBItem
    // from QVR_NUMBER_OF_FILES_CACHED, the slots. Otherwise nothing.
    errinfo *setup(int kind);
    void free();
    // A log child's own SSItem for its next save set; takes no lock.
    void initForNextSaveset(int childOffset, const std::string &name, int saveSetIndex);
    bool isSetUp() const { return isSetUp_; }

private:
    tqv_logger_t logger_;
    notes_save *record_;
    bool isSetUp_;
};

// Copies at most bound-1 bytes and always terminates.
void notes_copy_text(char *dst, size_t bound, const char *src);
