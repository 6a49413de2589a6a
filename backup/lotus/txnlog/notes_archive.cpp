// The Notes archive-log calls of a Lotus parent and the logs it declares
// reusable in sequence.
#include "backup/lotus/txnlog/notes_archive.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include <cstdlib>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/engine/lotus_proc.h"
#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/lotus_run.h"
#include "liblocal/text/qjtime.h"
#include "backup/lotus/notes/notes_util.h"

namespace {

// The status that comes with the last, partial log. getNextArchiveLog takes it as an answer with a
// filled entry and not as an error.
constexpr STATUS kNoMoreLogs = 5086;

// Looks up the global session at each call, so Notes_session and its domino must be set before any
// ArchivingLogs method that calls Notes.
notes_API &api()
{
    return Notes_session->domino->api();
}

// Words 0 and 1 are the File half and words 2 and 3 the Note half. getNextArchiveLog splits the id
// in the same order, so both must change together or Notes would be handed a different id back.
void words_to_unid(const uint32_t words[4], UNID *id)
{
    id->File.Innards[0] = words[0];
    id->File.Innards[1] = words[1];
    id->Note.Innards[0] = words[2];
    id->Note.Innards[1] = words[3];
}

}  // namespace

ArchivingLogs::~ArchivingLogs()
{
    // Errors are logged here and not thrown, since an exception leaving a destructor would end the
    // program.
    if (begun_)
        end(false);
}

void ArchivingLogs::begin()
{
    if (begun_) {
        tqv_logger_msg_level(logger_, 1, "Warning: Attempt to start ArchivingLogs again.");
        return;
    }
    tqv_logger_msg_level(logger_, 3, "Calling NSFBeginArchivingLogs.");
    const STATUS status = api().NSFBeginArchivingLogs();
    if (status != 0)
        throw begin_errinfo(
            msg_create(62729, 53000,
                       "The call to NSFBeginArchivingLogs() failed with the error code: %s",
                       ARGDESC_STRING, notes_get_error_text(status)));
    // Set only after Notes accepted the call, so a failed begin leaves the destructor nothing to
    // end.
    begun_ = true;
}

// The first call opens the session and asks for the first log; later calls ask for the next one.
// Both "a log" and "no more logs" fill the entry, and any other status is thrown before out is
// touched.
bool ArchivingLogs::getNextArchiveLog(ArchiveLog &out)
{
    const char *fn = "ArchivingLogs::getNextArchiveLog";
    UNID id{};
    DWORD number = 0;
    char path[257] = {};
    STATUS status;
    if (begun_) {
        status = api().NSFGetNextLogToArchive(&id, &number, path);
    } else {
        begin();
        status = api().NSFGetFirstLogToArchive(&id, &number, path);
    }
    if (status != 0 && status != kNoMoreLogs)
        throw getlog_errinfo(
            msg_create(62730, 53000,
                       "The call to NSFGetNextLogToArchive() failed with the error code: %s",
                       ARGDESC_STRING, notes_get_error_text(status)));
    // Forces an end to the text, since the path is logged as a string below.
    path[sizeof path - 1] = '\0';
    out = ArchiveLog{};
    out.logId[0] = id.File.Innards[0];
    out.logId[1] = id.File.Innards[1];
    out.logId[2] = id.Note.Innards[0];
    out.logId[3] = id.Note.Innards[1];
    out.logNumber = number;
    memcpy(out.logPath, path, sizeof out.logPath);
    out.isLastLog = status == kNoMoreLogs;
    if (out.isLastLog)
        tqv_logger_msg_level(logger_, 3, "%s: No more logs detected.", fn);
    else
        tqv_logger_msg_level(logger_, 3, "%s: Obtained log %s.", fn, path);
    return !out.isLastLog;
}

void ArchivingLogs::markArchiveLogReusable(ArchiveLog &log)
{
    tqv_logger_msg_level(logger_, 4, "%s: Marking log (logNumber = %d) as re-usable.",
                         "ArchivingLogs::markArchiveLogReusable", log.logNumber);
    // Notes takes the id and the number by address, so it gets local copies and the caller's entry
    // stays as it was.
    UNID id{};
    words_to_unid(log.logId, &id);
    DWORD number = log.logNumber;
    const STATUS status = api().NSFDoneArchivingLog(&id, &number);
    if (status != 0)
        throw marklog_errinfo(
            msg_create(29028, 53000,
                       "The call to NSFDoneArchivingLog() failed with the error code: %d",
                       ARGDESC_INT, std::to_string(status).c_str()));
}

// Does nothing when no session is open, so it may be called again after a successful end. When it
// throws, begun_ stays true and the destructor tries once more; the quiet way clears the flag even
// after a failure.
void ArchivingLogs::end(bool throwOnError)
{
    if (!begun_)
        return;
    tqv_logger_msg_level(logger_, 3, "Calling NSFEndArchivingLogs.");
    const STATUS status = api().NSFEndArchivingLogs();
    if (status != 0) {
        errinfo *err =
            msg_create(89783, 53000,
                       "The call to NotesAPI_NSFEndArchivingLogs() failed with the error code: %s",
                       ARGDESC_STRING, notes_get_error_text(status));
        if (throwOnError)
            throw end_errinfo(err);
        tqv_logger_errinfo_msg_level(logger_, 1, err);
        // On this path nobody else takes the message, so it is freed here; in the throwing case it
        // travels with the exception.
        msg_free(err);
    }
    begun_ = false;
}

// The queue runs from oldest to newest, so the newest logs are the ones retained. With
// retainCount_ 2 and five logs queued, the three at the front are declared. A log is popped only
// after its call succeeded, so a later pass starts again with the one that failed.
void ArchiveLogs::markReusableLogs()
{
    while (logs_.size() > retainCount_) {
        archiving_.markArchiveLogReusable(logs_.front());
        logs_.pop_front();
    }
}

// Finds and fills the slot under one hold of the semaphore, so a child using the same semaphore
// cannot see it half written. State 0 means free and state 2 ready. False changes nothing, and the
// caller can try again.
bool pushArchiveLogToBackupItem(notes_save *record, const BackupArchiveLog &log)
{
    Semaphore *sem = SingleSemaphore::instance(record->logger);
    bool pushed = false;
    sem->lock();
    for (uint64_t i = 0; i < record->bHandle->numBItem && !pushed; ++i) {
        BackupItem &slot = record->backupItems[i];
        if (slot.state != 0)
            continue;
        slot = BackupItem{};
        // Zero is a valid descriptor, so a cleared slot needs -1 to say that no file is open.
        slot.fd = -1;
        notes_copy_text(slot.path, sizeof slot.path, log.logPath);
        memcpy(slot.logId, log.logId, sizeof slot.logId);
        slot.logNumber = log.logNumber;
        slot.logBackupSeq = log.backupSeq;
        slot.isLastLog = log.isLastLog ? 1 : 0;
        slot.ownerSaveSetIndex = static_cast<int32_t>(log.saveSetIndex);
        slot.kind = BML_KIND_TXNLOG;
        slot.state = 2;
        pushed = true;
    }
    sem->unlock();
    return pushed;
}

bool childrenAreDoneForBackupArchiveLogs(notes_save *record)
{
    const char *fn = "BackupItemI::childrenAreDoneForBackupArchiveLogs";
    if (!record->childProcessList || record->childProcessList->isEmpty()) {
        tqv_logger_msg_level(record->logger, 5, "%s: No child process is running.", fn);
        return true;
    }
    notes_abort_check();
    Semaphore *sem = SingleSemaphore::instance(record->logger);
    for (uint64_t i = 0; i < record->bHandle->numBItem; ++i) {
        // The semaphore is held only to read one state, and is released before the check below,
        // which may throw.
        sem->lock();
        const int32_t state = record->backupItems[i].state;
        sem->unlock();
        // State 2 is a log waiting for its stream and 222 one already taken. Either means work is
        // left, so the answer is false unless the check finds an error, which is thrown.
        if (state == 222 || state == 2) {
            if (errinfo *err = notes_job_check_shm_crid(record))
                throw err;
            return false;
        }
    }
    return true;
}

ArchiveLogsBackupParent::ArchiveLogsBackupParent(notes_save *record, ArchiveLogs *logs)
    : m_logger(record->logger), m_notesSave(record), m_logs(logs)
{
    // The handle may not exist yet when the parent is constructed; backup() sets the mode again
    // once it has made one.
    if (record->bHandle)
        record->bHandle->txnLogMode = 1;
}

// Moves to the next save set after every maxTxnLogs logs. With a limit of 3, sequences 0 to 2
// belong to set 0 and sequence 3 opens set 1. A limit of 0 counts as 1, which avoids dividing by
// zero and gives each log its own set.
void ArchiveLogsBackupParent::advance()
{
    ++m_backupSeq;
    const uint64_t m = m_notesSave->maxTxnLogs ? m_notesSave->maxTxnLogs : 1;
    if (static_cast<uint64_t>(m_backupSeq) % m == 0)
        ++m_saveSetIndex;
}

void ArchiveLogsBackupParent::startChildren()
{
    if (m_childrenStarted)
        return;
    if (errinfo *err = startChildProcesses(m_notesSave))
        throw err;
    // Set only after a successful start, so a failure is not taken for running children.
    m_childrenStarted = true;
}

void ArchiveLogsBackupParent::processOneBackupArchiveLog(const ArchiveLog &log)
{
    const char *fn = "ArchiveLogsBackupParent::processOneBackupArchiveLog";
    BackupArchiveLog entry{};
    static_cast<ArchiveLog &>(entry) = log;
    entry.saveSetIndex = static_cast<uint32_t>(m_saveSetIndex);
    entry.backupSeq = static_cast<uint32_t>(m_backupSeq);
    entry.isBackupDone = false;
    // The log joins the list before it is pushed, so the list keeps the order of handing out and
    // collectCompletedSavesets can find the entry by its sequence.
    m_backupArchiveLogs.push_back(entry);
    tqv_logger_msg_level(m_logger, 9,
                         "%s: Pushing an archive log to the shared memory backup item: %s", fn,
                         log.logPath);
    // Repeats once a second until a slot is free. Collecting finished save sets is what frees
    // slots, so it has to happen inside the loop, and it also runs once after a successful push.
    for (;;) {
        notes_abort_check();
        const bool pushed = pushArchiveLogToBackupItem(m_notesSave, m_backupArchiveLogs.back());
        // Children wait until the last stream's first log is in place. With four streams that is
        // the first log of set index 3; shorter runs are started by backup().
        if (pushed && !m_childrenStarted && m_saveSetIndex + 1 >= m_notesSave->bHandle->numSS)
            startChildren();
        collectCompletedSavesets();
        gatherCompletedArchiveLogsInSequence();
        m_logs->markReusableLogs();
        if (pushed)
            break;
        qj_sleep_ms(1000);
    }
}

// Works in two steps: under the semaphore it takes the results and frees the slots, building a
// private chain, and after the release it joins that chain to the record's list.
void ArchiveLogsBackupParent::collectCompletedSavesets()
{
    const char *fn = "ArchiveLogsBackupParent::collectCompletedSavesets";
    BHandle *bh = m_notesSave->bHandle;
    Semaphore *sem = SingleSemaphore::instance(m_logger);
    saveSetInfo *chain = nullptr;
    sem->lock();
    for (int i = 0; i < bh->numSS; ++i) {
        SSItem &ss = m_notesSave->ssItems[i];
        if (ss.state != BML_SAVESET_DONE)
            continue;
        tqv_logger_msg_level(m_logger, 5,
                             "%s: Found BML_SAVESET_DONE state. ssIdx = %d, saveSetIndex = %d.", fn,
                             i, ss.saveSetIndex);
        // The record and its copied name pass to the record's list. New entries go to the front of
        // the chain, so sets found in one pass are listed in reverse stream order. Ten items with
        // two skipped count as eight files.
        auto *info = static_cast<saveSetInfo *>(calloc(1, sizeof(saveSetInfo)));
        info->name = strdup(ss.ssName);
        info->size = ss.bytesSaved;
        info->txnLogSaveSet = 1;
        info->browselistSaveSet = 0;
        info->skipped = ss.itemsSkipped;
        info->files = ss.backupNumItems - ss.itemsSkipped;
        info->time = ss.startTime;
        info->next = chain;
        chain = info;
        for (uint64_t j = 0; j < bh->numBItem; ++j) {
            BackupItem &slot = m_notesSave->backupItems[j];
            // A slot belongs to this save set only if its owner index matches, it holds a
            // transaction log and it is in use. Other streams' slots must stay as they are.
            if (slot.ownerSaveSetIndex != ss.saveSetIndex || slot.kind != BML_KIND_TXNLOG ||
                slot.state == 0)
                continue;
            // Frees the slot for the next push. Its logBackupSeq stays readable for the loop below
            // because the semaphore is still held.
            slot.state = 0;
            for (BackupArchiveLog &log : m_backupArchiveLogs)
                if (log.backupSeq == slot.logBackupSeq) {
                    log.isBackupDone = true;
                    tqv_logger_msg_level(
                        m_logger, 5,
                        "%s:   backupSeq=%d. logNumber=%d. Set isBackupDone=true in m_backupArchiveLogs.",
                        fn, log.backupSeq, log.logNumber);
                }
        }
        tqv_logger_msg_level(m_logger, 5, "%s: Reset the ssItem->state to BML_INPROGRESS.", fn);
        // Comes after the slots are released. It keeps the next pass from collecting the same save
        // set twice.
        ss.state = BML_INPROGRESS;
    }
    sem->unlock();
    if (!chain)
        return;
    // Walks the links themselves and not the nodes, so an empty list needs no special case.
    saveSetInfo **end = &m_notesSave->saveSetInfoList;
    while (*end)
        end = &(*end)->next;
    *end = chain;
}

// Streams may finish out of order, so only an unbroken run from the front moves on. If sequences 0
// and 2 are done but 1 is not, only 0 is handed over; once 1 is done, 1 and 2 go together.
void ArchiveLogsBackupParent::gatherCompletedArchiveLogsInSequence()
{
    while (!m_backupArchiveLogs.empty() && m_backupArchiveLogs.front().isBackupDone) {
        const BackupArchiveLog &log = m_backupArchiveLogs.front();
        if (log.isLastLog)
            tqv_logger_msg_level(m_logger, 5,
                                 "%s: This is the last log. backupSeq = %d, logNumber = %d",
                                 "ArchiveLogsBackupParent::gatherCompletedArchiveLogsInSequence",
                                 log.backupSeq, log.logNumber);
        else
            m_logs->addBackedUpLog(log);
        // The queue in m_logs holds its own copy, and log refers to the front entry, so the pop
        // must come last. The last log is dropped here without being queued.
        m_backupArchiveLogs.pop_front();
    }
}

void ArchiveLogsBackupParent::waitChildren()
{
    const char *fn = "ArchiveLogsBackupParent::waitChildren";
    BHandle *bh = m_notesSave->bHandle;
    Semaphore *sem = SingleSemaphore::instance(m_logger);
    sem->lock();
    // Set under the semaphore for every stream, as no further log will be handed out and a save
    // set that is not full has nothing more to wait for.
    for (int i = 0; i < bh->numSS; ++i)
        m_notesSave->ssItems[i].noMoreItems = 1;
    sem->unlock();
    for (;;) {
        notes_abort_check();
        collectCompletedSavesets();
        gatherCompletedArchiveLogsInSequence();
        m_logs->markReusableLogs();
        tqv_logger_msg_level(m_logger, 9, "%s: The remaining m_backupArchiveLogs.size() = %d", fn,
                             static_cast<int>(m_backupArchiveLogs.size()));
        // An empty list shows that all results were collected; the second test makes sure that no
        // slot is still ready or taken.
        if (m_backupArchiveLogs.empty() && childrenAreDoneForBackupArchiveLogs(m_notesSave))
            break;
        qj_sleep_ms(1000);
    }
    tqv_logger_msg_level(m_logger, 5, "%s: Set all ssItem->state to BML_DONE.", fn);
    sem->lock();
    for (int i = 0; i < bh->numSS; ++i)
        if (m_notesSave->ssItems[i].state != BML_FAILED)
            m_notesSave->ssItems[i].state = BML_DONE;
    sem->unlock();
    // The streams were told to end just above, so waiting for the children comes after that. A run
    // that never started any skips the wait.
    if (m_childrenStarted) {
        m_notesSave->childProcessList->waitForChildProcessesToQuit(true);
        m_childrenStarted = false;
    }
}

// Uses slot 0 as scratch space for the placeholder's name and zero start time, so it overwrites
// what a stream left there. The new entry goes to the front of the list, which then holds it; if
// none could be made, the list is unchanged.
void ArchiveLogsBackupParent::createDummySavesetInfo()
{
    SSItem &ss = m_notesSave->ssItems[0];
    notes_copy_text(ss.ssName, sizeof ss.ssName, "NOT BACKED UP");
    ss.startTime = 0;
    saveSetInfo *info = create_saveset_info(m_notesSave, 0);
    if (!info)
        return;
    info->next = m_notesSave->saveSetInfoList;
    m_notesSave->saveSetInfoList = info;
}

NotesSharedMemory::NotesSharedMemory(notes_save *record)
    : logger_(record->logger), record_(record), isSetUp_(false)
{}

NotesSharedMemory::~NotesSharedMemory()
{
    // Covers early returns and exceptions. free() clears the flag, so segments already released by
    // hand are not released twice.
    if (isSetUp_)
        free();
}

// Builds in a fixed order: the handle first, then the stream and slot counts written into it, then
// the segments sized after them, and last the streams' first values. It returns null without doing
// anything when already set up or when the record is not in parent mode.
errinfo *NotesSharedMemory::setup(int kind)
{
    const char *fn = "NotesSharedMemory::setup";
    if (isSetUp_ || record_->saveChild != NOTES_MODE_PARENT)
        return nullptr;
    tqv_logger_entry_msg(logger_, fn);
    errinfo *err = notes_save_setup_backup_handle(record_, getpid(), kind);
    if (!err) {
        notes_abort_check();
        record_->bHandle->parentJobId = record_->parentJobId;
        setup_backup_parallelism(record_);
        notes_abort_check();
        int64_t cached = 0;
        if (tqv_error_t e = tqv_parms_list_get(record_->tqv_parms_list,
                                               "QVR_NUMBER_OF_FILES_CACHED", &cached)) {
            err = tqv_error_to_errinfo(e);
            tqv_error_destroy(e);
        } else {
            // This count is the limit of each loop over backupItems in this file, so it must be in
            // place before the slots are made.
            record_->bHandle->numBItem = static_cast<uint64_t>(cached);
        }
    }
    if (!err)
        err = notes_save_setup_SS_and_backup_item(record_, getpid());
    if (!err) {
        notes_abort_check();
        tqv_logger_msg_level(logger_, 5, "%s: bHandle->numSS = %d", fn, record_->bHandle->numSS);
        initSaveSetSlots(record_->bHandle->numSS, record_->ssItems, record_->bHandle->saveSetName,
                         record_->localHost);
        notes_abort_check();
        isSetUp_ = true;
    }
    tqv_logger_exit_msg_errinfo(logger_, fn, err);
    return err;
}

// Does not look at isSetUp_, so backup() can use it to drop segments the record already has.
// Errors are logged and not returned, as the destructor has no way to pass them on. Inside this
// class a plain free means this method and not the C function.
void NotesSharedMemory::free()
{
    tqv_logger_entry_msg(logger_, "NotesSharedMemory::free");
    if (errinfo *err = notes_save_free_shared_memory(record_)) {
        tqv_logger_errinfo_msg(logger_, err);
        msg_free(err);
    }
    isSetUp_ = false;
    tqv_logger_exit_msg_errinfo(logger_, "NotesSharedMemory::free", nullptr);
}

// Clears the counters so that the next collection reports only the new set. The state and start
// time are not touched, no semaphore is taken, and childOffset must be below numSS.
void NotesSharedMemory::initForNextSaveset(int childOffset, const std::string &name,
                                           int saveSetIndex)
{
    SSItem *ss = &record_->ssItems[childOffset];
    notes_copy_text(ss->ssName, sizeof ss->ssName, name.c_str());
    ss->backupNumItems = 0;
    ss->itemsSkipped = 0;
    ss->bytesSaved = 0;
    ss->saveSetIndex = saveSetIndex;
    tqv_logger_msg_level(logger_, 5,
                         "%s: childOffset = %d, ssItem->ssName = %s, ssItem->saveSetIndex = %d",
                         "NotesSharedMemory::initForNextSaveset", childOffset, ss->ssName,
                         saveSetIndex);
}

errinfo *ArchiveLogsBackupParent::backup(int kind)
{
    const char *fn = "ArchiveLogsBackupParent::backup";
    tqv_logger_entry_msg(m_logger, fn);
    // A local object, so the shared memory is released on return and also when a stop request or a
    // Notes failure is thrown.
    NotesSharedMemory shm(m_notesSave);
    shm.free();
    errinfo *result = shm.setup(kind);
    if (!result) {
        // Repeated here because setup() made a new handle after the constructor ran.
        m_notesSave->bHandle->txnLogMode = 1;
        bool found = true;
        while (found) {
            ArchiveLog log{};
            found = m_logs->getNextArchiveLog(log);
            // Also runs when found is false, since that entry is the last, partial log. It gets
            // the current place, and there is no advance after it because no log follows.
            processOneBackupArchiveLog(log);
            if (found)
                advance();
            notes_abort_check();
        }
        m_logs->endArchiving();
        tqv_logger_msg_level(m_logger, 5, "%s: Retrieved all archive logs.", fn);
        if (!m_childrenStarted) {
            // Fewer sets than streams were filled, so the stream count is cut before the children
            // start. With four streams and logs only in sets 0 and 1, numSS becomes 2 and no
            // stream starts without a log.
            if (m_saveSetIndex + 1 < m_notesSave->bHandle->numSS)
                m_notesSave->bHandle->numSS = m_saveSetIndex + 1;
            tqv_logger_msg_level(m_logger, 5, "%s: start child processes.", fn);
            startChildren();
        }
        waitChildren();
        result = checkSaveStreams(m_notesSave);
        // A stream's own error comes first; a pending signal is reported only when the streams had
        // none.
        if (!result)
            if (tqv_error_t e = lotus_signal_check()) {
                result = tqv_error_to_errinfo(e);
                tqv_error_destroy(e);
            }
    }
    tqv_logger_exit_msg_errinfo(m_logger, fn, result);
    return result;
}
