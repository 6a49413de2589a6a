// A Lotus save-stream child in transaction-log mode: the save sets of its
// stream (k, k+N, k+2N, ... of M logs each), each log taken from the shared
// slots in sequence, saved in one XBSA transaction, the set then left for
// the parent to collect. One per child process, single-threaded.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/txnlog/notes_txnlog.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

struct notes_save;

// A child's checkpoint-restart start, with the semaphore held: stream 0
// publishes the crid when none exists yet (*setCrid), the others wait for it
// (*waitExit when the run or the stream ends first). Throws errinfo* (79794)
// when the run is asked to stop.
errinfo *notes_cr_child_wait_crid(notes_save *record, SSItem *ss, unsigned ssIdx, Semaphore *sem,
                                  int *waitExit, int *setCrid);

class ArchiveLogsBackupChild {
public:
    // The record's shared segments must be mapped.
    explicit ArchiveLogsBackupChild(notes_save *record);
    virtual ~ArchiveLogsBackupChild() = default;
    ArchiveLogsBackupChild(const ArchiveLogsBackupChild &) = delete;
    ArchiveLogsBackupChild &operator=(const ArchiveLogsBackupChild &) = delete;

    // Every save set of the stream; a failed one throws errinfo*.
    errinfo *proSS();
    // True when the stream's next save set should follow.
    bool processOneSaveset();
    int getNextLogBackupSeq();
    int getNextSaveSetIndex();
    std::string getNextSavesetName();
    // Takes the slot holding the next sequence; false when the stream is done
    // or no log is left (the parent's no-more flag and a whole pass after it).
    bool getNextArchiveLog();
    void backupOneLog(std::list<BackupItem> *done);
    void setProgressState(uint32_t state);
    uint32_t getProgressState();
    bool isProgressState(uint32_t state);
    // The shared abort: the stream is marked failed.
    bool isAborted();
    bool isDone();
    void setCridByFirstChild();
    void teardownJob(bool success);

private:
    int maxLogs() const;

    tqv_logger_t m_logger;
    notes_save *m_notesSave;
    BackupArchiveLog m_archiveLog{};
    SSItem *m_ssItem;
    Semaphore m_semaphore;
    int32_t scanPos = 0;
    int32_t logBackupSeq = -99;
    int32_t crWaitExit = 0;
    int32_t mustSetCrid = 0;
};
