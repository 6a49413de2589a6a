// A Lotus save-stream child's transaction-log save sets.
#include "backup/lotus/txnlog/notes_logchild.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "backup/lotus/engine/notes_stream.h"
#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_session.h"

namespace {

// Runs one stream's transaction-log save sets from claim to hand-over. proSS names each set and
// processOneSaveset fills it with up to maxLogs logs, which getNextArchiveLog claims from the
// shared slots by sequence number. The set is then committed, its job ended, and the stream's
// shared state used as a handshake: the child sets BML_SAVESET_DONE and waits for the parent to
// change it. Slot claims and state changes are made with the semaphore held. logBackupSeq moves on
// when a log is claimed, so the next set's index and name must be worked out before that set's
// first claim.
struct Scope {
    tqv_logger_t logger;
    const char *name;
    Scope(tqv_logger_t l, const char *n) : logger(l), name(n)
    {
        tqv_logger_entry_msg(logger, name);
    }
    // Logged from the destructor, so an early return or a thrown errinfo still leaves a matching
    // exit message.
    ~Scope() { tqv_logger_exit_msg_errinfo(logger, name, nullptr); }
};

const char *truth(bool b)
{
    return b ? "true" : "false";
}

// The shared item keeps the session as an untyped handle. Both callers test the result for null
// before they read from it.
qxbsa_session_t *session_of(const SSItem *ss)
{
    return static_cast<qxbsa_session_t *>(ss->bsaHandle);
}

}  // namespace

// Called with the semaphore locked and returns with it locked; the lock is dropped only around the
// sleep. The outcome is in the two flags, as the return value is nullptr on each path.
errinfo *notes_cr_child_wait_crid(notes_save *record, SSItem *ss, unsigned ssIdx, Semaphore *sem,
                                  int *waitExit, int *setCrid)
{
    const char *fn = "notes_cr_child_wait_crid";
    Scope scope(record->logger, fn);
    *waitExit = 0;
    *setCrid = 0;
    BHandle *bh = record->bHandle;
    // Without checkpoint restart, or with a valid crid already in the record, both flags stay 0
    // and the caller goes straight on.
    if (!notes_cr_enabled(record) || is_valid_crid(record->crid))
        return nullptr;
    tqv_logger_msg_level(record->logger, 1,
                         "%s: CPR. crid will be set by the first child. ssIdx: %d.", fn, ssIdx);
    // Stream 0 must not wait, because the others wait for it. It is told to publish the crid
    // later, in setCridByFirstChild, once a save set exists to take the number from.
    if (ssIdx == 0) {
        if (!is_valid_crid(bh->crid))
            *setCrid = 1;
        return nullptr;
    }
    for (;;) {
        // The three reasons to give up are tested before the crid, so a stream that has already
        // ended does not start even if a valid crid is there.
        if (bh->abort) {
            tqv_logger_msg_level(record->logger, 1, "%s: CPR. bHandle->abort is TRUE. Exiting.",
                                 fn);
            *waitExit = 1;
            break;
        }
        if (ss->state == BML_DONE) {
            tqv_logger_msg_level(record->logger, 1, "%s: CPR. ssItem->state is BML_DONE. Exiting.",
                                 fn);
            *waitExit = 1;
            break;
        }
        if (ss->state == BML_FAILED) {
            tqv_logger_msg_level(record->logger, 1,
                                 "%s: CPR. ssItem->state is BML_FAILED. Exiting.", fn);
            *waitExit = 1;
            break;
        }
        if (is_valid_crid(bh->crid)) {
            // The record owns a heap copy, so the old one is freed before the shared text is
            // copied into a new zeroed buffer of 32 bytes.
            free(record->crid);
            record->crid = static_cast<char *>(calloc(32, 1));
            notes_copy_text(record->crid, 32, bh->crid);
            tqv_logger_msg_level(record->logger, 1, "%s: CPR. Get crid from the shared memory: %s.",
                                 fn, record->crid);
            break;
        }
        // The lock has to be free during the sleep: stream 0 needs it to write the crid, and with
        // it held here the wait would never end.
        sem->unlock();
        qj_sleep_ms(1000);
        sem->lock();
        notes_abort_check();
    }
    return nullptr;
}

// The stream's own item is picked by childOffset, while the semaphore is opened with the id from
// the shared handle and the name of item 0, whichever stream this is.
ArchiveLogsBackupChild::ArchiveLogsBackupChild(notes_save *record)
    : m_logger(record->logger), m_notesSave(record),
      m_ssItem(&record->ssItems[record->childOffset]),
      m_semaphore(record->bHandle->semid, record->ssItems[0].ssName, record->logger)
{}

// The number of logs per set, called M below. It is at least 1, since the sequence arithmetic
// divides by it and takes remainders.
int ArchiveLogsBackupChild::maxLogs() const
{
    return m_notesSave->maxTxnLogs > 0 ? static_cast<int>(m_notesSave->maxTxnLogs) : 1;
}

// Works out the next sequence without storing it, so repeated calls agree until getNextArchiveLog
// claims a log. Sequences are dealt to the streams in blocks of M: with M = 3 and two streams,
// stream 0 takes 0, 1, 2, 6, 7, 8 and stream 1 takes 3, 4, 5, 9, 10, 11.
int ArchiveLogsBackupChild::getNextLogBackupSeq()
{
    const char *fn = "ArchiveLogsBackupChild::getNextLogBackupSeq";
    tqv_logger_msg_level(m_logger, 9, "%s: Current logBackupSeq is %d.", fn, logBackupSeq);
    const int m = maxLogs();
    int next;
    // -99 means that nothing has been claimed yet, so the stream starts at its own first block:
    // stream 1 with M = 3 starts at 3.
    if (logBackupSeq == -99) {
        next = m_notesSave->childOffset * m;
    } else {
        next = logBackupSeq + 1;
        // A multiple of M is the start of another stream's block, so the blocks of the other
        // streams are jumped over. After 2, with M = 3 and two streams, next is 3 and becomes 3 +
        // 1 * 3 = 6. With a single stream nothing is added.
        if (next % m == 0)
            next += (m_notesSave->bHandle->numSS - 1) * m;
    }
    tqv_logger_msg_level(m_logger, 9, "%s: Next logBackupSeq will be %d.", fn, next);
    return next;
}

// Between sets this is the index of the set to come: with M = 3, sequence 6 gives set 2. In the
// middle of a block it still gives the current set, as 7 / 3 is also 2.
int ArchiveLogsBackupChild::getNextSaveSetIndex()
{
    return getNextLogBackupSeq() / maxLogs();
}

// The shared set name, or "notes" when that is empty, is followed by the index, as in
// notes_txnlogs_2. It depends on the same sequence as getNextSaveSetIndex, so both must be called
// before the next claim to match.
std::string ArchiveLogsBackupChild::getNextSavesetName()
{
    const int index = getNextSaveSetIndex();
    const char *base = m_notesSave->bHandle->saveSetName[0] ? m_notesSave->bHandle->saveSetName
                                                            : "notes";
    std::string name = std::string(base) + "_txnlogs_" + std::to_string(index);
    if (name.size() > 126)
        name.resize(126);
    tqv_logger_msg_level(m_logger, 3, "%s: SSItem: %d <%s>", "ArchiveLogsBackupChild",
                         m_notesSave->childOffset, name.c_str());
    return name;
}

// Takes the semaphore itself. Code that already holds it, such as getNextArchiveLog, reads the
// state field directly instead of going through these helpers.
void ArchiveLogsBackupChild::setProgressState(uint32_t state)
{
    m_semaphore.lock();
    const uint32_t old = m_ssItem->state;
    m_ssItem->state = state;
    m_semaphore.unlock();
    tqv_logger_msg_level(m_logger, 5, "%s: Changed m_ssItem->state from %d to %d",
                         "ArchiveLogsBackupChild::setProgressState", old, state);
}

uint32_t ArchiveLogsBackupChild::getProgressState()
{
    m_semaphore.lock();
    const uint32_t state = m_ssItem->state;
    m_semaphore.unlock();
    return state;
}

bool ArchiveLogsBackupChild::isProgressState(uint32_t state)
{
    return getProgressState() == state;
}

// More than a query: when the abort flag is set it also moves the stream to BML_FAILED, taking the
// semaphore to do so.
bool ArchiveLogsBackupChild::isAborted()
{
    if (!m_notesSave->bHandle->abort)
        return false;
    tqv_logger_msg_level(m_logger, 5, "%s: The abort flag is set.",
                         "ArchiveLogsBackupChild::isAborted");
    setProgressState(BML_FAILED);
    return true;
}

bool ArchiveLogsBackupChild::isDone()
{
    if (!isProgressState(BML_DONE))
        return false;
    tqv_logger_msg_level(m_logger, 5, "%s: The state of this steam is DONE.",
                         "ArchiveLogsBackupChild::isDone");
    return true;
}

// Holds the semaphore while it scans and lets go of it only to sleep at the end of a pass. scanPos
// is kept between calls, so a search goes on behind the last claimed slot and wraps round at the
// end.
bool ArchiveLogsBackupChild::getNextArchiveLog()
{
    const char *fn = "ArchiveLogsBackupChild::getNextArchiveLog";
    const int32_t count = static_cast<int32_t>(m_notesSave->bHandle->numBItem);
    const int wanted = getNextLogBackupSeq();
    tqv_logger_msg_level(m_logger, 5,
                         "%s: Start to search the logBackupSeq '%d' in the shared memory cache.",
                         fn, wanted);
    BackupItem *slots = m_notesSave->backupItems;
    const char *outcome = "";
    // Counts the ends of a pass seen with noMoreItems set. The first makes it 1 and starts a whole
    // new pass from slot 0; the second makes it 2 and ends the search.
    int finalPasses = 0;
    m_semaphore.lock();
    for (;;) {
        // Tested again at each step, because another process can change the state while the lock
        // is dropped for the sleep.
        if (m_ssItem->state == BML_DONE) {
            outcome = "%s: The state of this save steam is DONE.";
            break;
        }
        // The pass is over without a match. The lock is released for a second so that other
        // processes can fill slots or change the state, then the scan restarts at slot 0.
        if (scanPos >= count) {
            m_semaphore.unlock();
            qj_sleep_ms(1000);
            scanPos = 0;
            m_semaphore.lock();
            // The flag and one whole pass after it: a log pushed just before it is still found.
            if (m_ssItem->noMoreItems && ++finalPasses >= 2) {
                outcome = "%s: There are no more logs left to backup.";
                break;
            }
            continue;
        }
        BackupItem *slot = &slots[scanPos++];
        // A slot is taken only in state 2 and with exactly the wanted sequence, so logs are saved
        // in order even if their slots are not in order.
        if (slot->state != 2 || static_cast<int>(slot->logBackupSeq) != wanted)
            continue;
        tqv_logger_msg_level(m_logger, 9, "%s: Found the bItem[%d].logBackupSeq = %d", fn,
                             scanPos - 1, wanted);
        // Changing the state under the same lock as the test keeps a later scan from claiming this
        // slot again.
        slot->state = 222;
        slot->ownerSSItem = m_ssItem;
        slot->ownerSaveSetIndex = m_ssItem->saveSetIndex;
        // Counted at the claim, before the log is saved. processOneSaveset uses the count to
        // decide whether there is a set for the parent to collect.
        ++m_ssItem->backupNumItems;
        // What the save needs is copied out of shared memory, so the semaphore need not be held
        // during the save itself.
        m_archiveLog = BackupArchiveLog{};
        memcpy(m_archiveLog.logId, slot->logId, sizeof m_archiveLog.logId);
        m_archiveLog.logNumber = slot->logNumber;
        notes_copy_text(m_archiveLog.logPath, sizeof m_archiveLog.logPath, slot->path);
        m_archiveLog.isLastLog = slot->isLastLog != 0;
        m_archiveLog.saveSetIndex = static_cast<uint32_t>(slot->ownerSaveSetIndex);
        m_archiveLog.backupSeq = slot->logBackupSeq;
        m_archiveLog.isBackupDone = false;
        // The sequence moves on only with a successful claim; a search that ends without a log
        // leaves it as it was.
        logBackupSeq = wanted;
        m_semaphore.unlock();
        return true;
    }
    tqv_logger_msg_level(m_logger, 5, outcome, fn);
    m_semaphore.unlock();
    return false;
}

// The partially filled last log takes its own path, as lastLogBkp may return without saving it.
void ArchiveLogsBackupChild::backupOneLog(std::list<BackupItem> *done)
{
    if (m_archiveLog.isLastLog)
        lastLogBkp(m_notesSave, m_archiveLog, done);
    else
        backupOneArchiveLog(m_notesSave, m_archiveLog, done);
}

// Publishes the save time of the open save set as decimal text. While there is no session or save
// set it returns with mustSetCrid still set, so the call after the next log tries again; once
// published, it does nothing more.
void ArchiveLogsBackupChild::setCridByFirstChild()
{
    qxbsa_session_t *s = session_of(m_ssItem);
    if (!mustSetCrid || !s || !s->saveset)
        return;
    // The waiting streams read the shared crid with the semaphore held, so it is written under the
    // same lock and they cannot see half of it.
    m_semaphore.lock();
    snprintf(m_notesSave->bHandle->crid, sizeof m_notesSave->bHandle->crid, "%ld",
             static_cast<long>(s->saveset->save_time));
    m_semaphore.unlock();
    mustSetCrid = 0;
    free(m_notesSave->crid);
    m_notesSave->crid = static_cast<char *>(calloc(32, 1));
    notes_copy_text(m_notesSave->crid, 32, m_notesSave->bHandle->crid);
    tqv_logger_msg_level(m_logger, 5, "%s: Set crid in the shared memory: %s.",
                         "ArchiveLogsBackupChild::setCridByFirstChild", m_notesSave->crid);
}

// Ends the job of the set if one was registered, which happens in backupOneTxnLog when a log is
// about to be saved. A failure here is logged and freed and does not fail the set.
void ArchiveLogsBackupChild::teardownJob(bool success)
{
    tqv_logger_msg_level(
        m_logger, 5, "%s: Tearing down the TXN child job. success=%d. m_notesSave.ss_savetime=%s.",
        "ArchiveLogsBackupChild::teardownJob", success ? 1 : 0,
        std::to_string(m_notesSave->ss_savetime).c_str());
    if (!Notes_session || !Notes_session->jobRegistered)
        return;
    const int64_t savetime = m_notesSave->ss_savetime > 0 ? m_notesSave->ss_savetime : 0;
    if (errinfo *err = notes_sess_teardown_job(Notes_session, m_notesSave, success ? 0 : 1,
                                               savetime)) {
        tqv_logger_errinfo_msg_level(m_logger, 1, err);
        msg_free(err);
    }
}

// Returns true only if the loop took M logs and no abort was seen, so that another set can follow.
// An error is held back until the transaction is ended and the job torn down, then thrown.
bool ArchiveLogsBackupChild::processOneSaveset()
{
    const char *fn = "ArchiveLogsBackupChild::processOneSaveset";
    Scope scope(m_logger, fn);
    std::list<BackupItem> done;
    errinfo *error = nullptr;
    bool aborted = false;
    bool found = true;
    notes_abort_check();
    NotesBSA bsa(m_logger, m_notesSave, m_notesSave->childOffset);
    for (int i = 0; i < maxLogs(); ++i) {
        // found stays true when the loop ends by its count, and turns false when the stream is
        // done or the logs have run out.
        if (!(found = getNextArchiveLog()))
            break;
        // Called after a log has been claimed, so a set that finds no log never calls it.
        bsa.start();
        // Errors are kept rather than passed on, because bsa.end and teardownJob must still run
        // for this set.
        try {
            backupOneLog(&done);
        } catch (errinfo *err) {
            error = err;
        } catch (const runtime_errinfo &e) {
            error = e.get_errinfo();
        } catch (...) {
            error = msg_create(89782, 55000, "%s: Caught unexpected error.\n", ARGDESC_STRING, fn);
        }
        if (error)
            break;
        setCridByFirstChild();
        if (isAborted()) {
            aborted = true;
            break;
        }
    }
    // Set ahead of both teardownJob calls, which pass it on as the job's save time, and cleared
    // after them.
    m_notesSave->ss_savetime = qvr_get_sstime();
    tqv_logger_msg_level(
        m_logger, 5, "%s: Keep the save set's savetime for TXN logs. m_notesSave.ss_savetime=%s",
        fn, std::to_string(m_notesSave->ss_savetime).c_str());
    const bool success = !error && !aborted;
    // The set's job names the set it tried, failed or not, never an earlier one.
    free(m_notesSave->saveSetName);
    m_notesSave->saveSetName = strdup(m_ssItem->ssName);
    // The totals are read from the session before bsa.end, and only for a good set; a failed or
    // aborted one passes none of its own to the job.
    if (success) {
        if (qxbsa_session_t *s = session_of(m_ssItem)) {
            m_notesSave->fileCount = s->new_files;
            m_notesSave->dataSize = s->data_set_size;
        }
    }
    try {
        bsa.end(success);
    } catch (...) {
        // A set whose commit failed is not saved: its job ends failed, not left open.
        teardownJob(false);
        m_notesSave->ss_savetime = 0;
        m_notesSave->fileCount = 0;
        m_notesSave->dataSize = 0;
        // Only one exception can leave from here. The failed end is the one passed on, so the
        // earlier error is freed.
        if (error)
            msg_free(error);
        throw;
    }
    teardownJob(success);
    m_notesSave->ss_savetime = 0;
    m_notesSave->fileCount = 0;
    m_notesSave->dataSize = 0;
    // Leaves proSS as well, so a failed set ends the whole stream.
    if (error)
        throw error;
    tqv_logger_msg_level(
        m_logger, 5,
        "%s: The number of logs assigned to this saveset: m_ssItem->backupNumItems = %d", fn,
        m_ssItem->backupNumItems);
    // An aborted set keeps its failed state: its logs must not be declared reusable.
    if (m_ssItem->backupNumItems > 0 && !aborted) {
        // Hands the set to the parent. The wait is needed because proSS reuses the same item for
        // the next set: returning early would overwrite the name and counts before the parent has
        // read them.
        setProgressState(BML_SAVESET_DONE);
        for (;;) {
            // Tested before the state, so the wait also ends when the run is aborted and the
            // parent never answers.
            if (isAborted()) {
                tqv_logger_msg_level(m_logger, 5, "%s: Abort flag is set.", fn);
                aborted = true;
                break;
            }
            const uint32_t state = getProgressState();
            if (state == BML_INPROGRESS) {
                tqv_logger_msg_level(m_logger, 5, "%s: Parent has collected the saveset info.", fn);
                break;
            }
            // found is left as it is here. If it is true, proSS prepares one more set,
            // getNextArchiveLog sees BML_DONE at once, and that empty set returns false.
            if (state == BML_DONE) {
                tqv_logger_msg_level(m_logger, 5,
                                     "%s: Parent has collected the saveset info. Backup is DONE.",
                                     fn);
                break;
            }
            tqv_logger_msg_level(
                m_logger, 9,
                "%s: Current state = %d. Going to sleep for parent to read the saveset info.", fn,
                state);
            notes_abort_check();
            qj_sleep_ms(1000);
        }
    }
    tqv_logger_msg_level(m_logger, 5, "%s: foundLog = %s, aborted = %s", fn, truth(found),
                         truth(aborted));
    return found && !aborted;
}

errinfo *ArchiveLogsBackupChild::proSS()
{
    const char *fn = "ArchiveLogsBackupChild::proSS";
    Scope scope(m_logger, fn);
    // Tested before the state is overwritten below, since BML_INPROGRESS would hide that the
    // stream had already ended.
    if (isAborted() || isDone())
        return nullptr;
    setProgressState(BML_INPROGRESS);
    if (notes_cr_enabled(m_notesSave)) {
        // notes_cr_child_wait_crid expects the lock to be held and gives it back held.
        m_semaphore.lock();
        errinfo *err = notes_cr_child_wait_crid(m_notesSave, m_ssItem,
                                                static_cast<unsigned>(m_notesSave->childOffset),
                                                &m_semaphore, &crWaitExit, &mustSetCrid);
        m_semaphore.unlock();
        // A wait that ended early is no error: the stream stops with nullptr and saves nothing.
        if (err || crWaitExit)
            return err;
    }
    for (;;) {
        const int index = getNextSaveSetIndex();
        const std::string name = getNextSavesetName();
        // This stream's slot for its next save set; only this child writes it.
        notes_copy_text(m_ssItem->ssName, sizeof m_ssItem->ssName, name.c_str());
        m_ssItem->saveSetIndex = index;
        // The count must start at 0 for each set, or an empty set would look as if it had logs to
        // collect.
        m_ssItem->backupNumItems = 0;
        m_ssItem->itemsSkipped = 0;
        m_ssItem->bytesSaved = 0;
        if (!processOneSaveset())
            break;
    }
    return nullptr;
}
