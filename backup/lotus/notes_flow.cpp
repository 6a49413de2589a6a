// The checks and save-set bookkeeping of a Lotus backup pass.
#include "backup/lotus/notes_flow.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_bkp.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"

namespace {

// Checks both pointers, so it can be called when no Lotus session was set up.
void close_dynamic_session()
{
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->close(true);
}

}  // namespace

// Finds out whether Domino archives its transaction logs and stores that in
// bHandle->archivedLogging, which checkTxnlogsBackupConfig reads later. A nonzero kind or a debug
// level of 0 only leaves out the version message.
errinfo *checkDominoServer(notes_save *record, int kind)
{
    tqv_logger_t logger = record->logger;
    if (record->debugLevel > 0 && kind == 0 && Notes_session && Notes_session->domino) {
        char version[512] = {};
        // One byte less than the zeroed buffer is offered, so the text stays terminated.
        Notes_session->domino->api().OSLoadString(nullptr, 1, version, sizeof version - 1);
        if (version[0]) {
            for (char *p = version; *p; ++p)
                if (*p == '|')
                    *p = ' ';
            errinfo *m = msg_create(29017, 50000, "Running Domino version %s.", ARGDESC_STRING,
                                    version);
            tqv_logger_errinfo_msg(logger, m);
            msg_free(m);
        }
    }
    bool archived = false;
    const int rc = transLogStatus(&archived);
    record->bHandle->archivedLogging = archived ? 1 : 0;
    errinfo *result = nullptr;
    if (rc != 0) {
        // Logs the Notes status text at once; the message built below carries only the number and
        // goes back to the caller.
        notes_report_error(NOTES_RC_NOTES_API, rc, nullptr, nullptr);
        const std::string code = std::to_string(rc);
        result = msg_create(29018, 53000,
                            "The transLogStatus() call failed with the return code of %d",
                            ARGDESC_INT, code.c_str());
    } else if (archived) {
        tqv_logger_msg_level(logger, 1, "Transaction logging is enabled and Archived style.");
    } else {
        tqv_logger_msg_level(logger, 1,
                             "Transaction logging is either disabled or is not Archived style.");
    }
    // Comes after the version and status queries and is reached whether or not the status call
    // failed, so the session is closed in both cases.
    close_dynamic_session();
    return result;
}

// Returns a message when the settings cannot work together and null when the pass may go on. It
// relies on archivedLogging from checkDominoServer and numSS from setup_backup_parallelism, so
// both must have run.
errinfo *checkTxnlogsBackupConfig(notes_save *record)
{
    const char *fn = "checkTxnlogsBackupConfig";
    tqv_logger_t logger = record->logger;
    const BHandle *h = record->bHandle;
    if (h->archivedLogging) {
        if (record->txnlogOnly)
            tqv_logger_msg_level(logger, 1,
                                 "%s: A backup of only the transaction logs is being performed.",
                                 fn);
        tqv_logger_msg_level(logger, 5, "%s: bHandle->numSS        = %d", fn, h->numSS);
        tqv_logger_msg_level(logger, 5, "%s: notes_save.maxTxnLogs = %lu", fn,
                             static_cast<unsigned long>(record->maxTxnLogs));
        tqv_logger_msg_level(logger, 5, "%s: bHandle->numBItem     = %lu", fn,
                             static_cast<unsigned long>(h->numBItem));
        // A negative stream count becomes 0 here; cast directly to an unsigned type it would turn
        // into a huge product and refuse the run.
        const uint64_t streams = h->numSS > 0 ? static_cast<uint64_t>(h->numSS) : 0;
        const uint64_t needed = streams * record->maxTxnLogs;
        // Every stream may need its full quota of logs at once: 4 streams with 10 logs each need
        // 40 items, so 30 is refused and exactly 40 passes.
        if (h->numBItem < needed) {
            const std::string a = std::to_string(h->numSS), b = std::to_string(record->maxTxnLogs),
                              c = std::to_string(needed), d = std::to_string(h->numBItem);
            return msg_create(
                107607, 53000,
                "Unable to perform archive logs backup in parallel due to the parallelism (%d) * "
                "QVR_MAX_TXN_LOGS (%d) = %d, which exceeds QVR_NUMBER_OF_FILES_CACHED (%lu). "
                "Increase QVR_NUMBER_OF_FILES_CACHED or decrease either QVR_PARALLELISM or "
                "QVR_MAX_TXN_LOGS.\n",
                ARGDESC_INT, a.c_str(), ARGDESC_INT, b.c_str(), ARGDESC_INT, c.c_str(),
                ARGDESC_LONG, d.c_str());
        }
        return nullptr;
    }
    // Without archived logging there are no logs to save, so a logs-only run fails here, while
    // other runs continue with their databases.
    if (record->txnlogOnly)
        return msg_create(89154, 50000,
                          "Only the transaction logs were to be backed up. The backup failed "
                          "because Domino is not in archived logs mode.");
    if (record->level == NOTES_LEVEL_INCR)
        tqv_logger_msg_level(logger, 1, "Incremental backup will be done at file level.");
    return nullptr;
}

errinfo *checkSaveStreams(notes_save *record)
{
    Semaphore *lock = SingleSemaphore::instance(record->logger);
    // Held over the whole loop so that the stream states are read under the semaphore; the message
    // is built after the release.
    lock->lock();
    bool failed = false;
    // Does not stop at the first failure, so the status of every stream is printed. A return of 1
    // from printStreamStatus marks a failed stream.
    for (int i = 0; i < record->bHandle->numSS; ++i)
        if (printStreamStatus(record->ssItems[i].state, i) == 1)
            failed = true;
    lock->unlock();
    if (!failed)
        return nullptr;
    return msg_create(76971, 53000, "One or more backup streams have failed.\n");
}

// Turns each stream slot into a save set entry and appends the entries to the record's list. Each
// one is put in front of the chain, so slots 0, 1, 2 come out as 2, 1, 0, behind the entries
// already there.
errinfo *gatherGrprunData(notes_save *record)
{
    saveSetInfo *chain = nullptr;
    for (int i = 0; i < record->bHandle->numSS; ++i) {
        const SSItem &slot = record->ssItems[i];
        auto *info = static_cast<saveSetInfo *>(calloc(1, sizeof(saveSetInfo)));
        // Bounded by the array size, so a name that fills ssName without a terminator is still
        // copied correctly.
        info->name = strndup(slot.ssName, sizeof slot.ssName);
        info->size = slot.bytesSaved;
        info->time = slot.startTime;
        info->skipped = slot.itemsSkipped;
        // Only items really saved count as files: 10 items with 3 skipped give 7.
        info->files = slot.backupNumItems - slot.itemsSkipped;
        info->next = chain;
        chain = info;
    }
    // Walks the links rather than the nodes, so an empty list needs no special case: end then
    // points at the list head itself.
    saveSetInfo **end = &record->saveSetInfoList;
    while (*end)
        end = &(*end)->next;
    *end = chain;
    return nullptr;
}

// Builds the entry for a transaction-log save set from one slot. It is returned unlinked, so the
// caller owns it; size and file counts stay 0 from calloc.
saveSetInfo *create_saveset_info(notes_save *record, int slot)
{
    const SSItem &s = record->ssItems[slot];
    auto *info = static_cast<saveSetInfo *>(calloc(1, sizeof(saveSetInfo)));
    info->name = strndup(s.ssName, sizeof s.ssName);
    info->txnLogSaveSet = 1;
    info->time = s.startTime;
    tqv_logger_msg_level(record->logger, 5, "%s: saveSetName = %s", "create_saveset_info",
                         info->name);
    return info;
}

// Decides from the settings alone what happens to the transaction logs. The order matters: missing
// archived logging overrules everything, then a logs-only run saves whatever the level is, and
// only then do the level's own modes count.
NotesTxnlogAction notes_txnlog_action(const notes_save *record, bool archived_logging)
{
    if (!archived_logging)
        return NotesTxnlogAction::Leave;
    if (record->txnlogOnly || record->level == NOTES_LEVEL_TXNLOG)
        return NotesTxnlogAction::Save;
    if (record->level == NOTES_LEVEL_FULL) {
        // For a full backup, mode 1 saves the logs, mode 2 only declares them reusable and any
        // other value leaves them alone.
        if (record->backupLogsMode == 1)
            return NotesTxnlogAction::Save;
        if (record->backupLogsMode == 2)
            return NotesTxnlogAction::MarkReusable;
        return NotesTxnlogAction::Leave;
    }
    // Incremental runs look at incrBackupLogsMode and ignore backupLogsMode; a value of 2 here
    // means Leave, not MarkReusable.
    if (record->level == NOTES_LEVEL_INCR && record->incrBackupLogsMode == 1)
        return NotesTxnlogAction::Save;
    return NotesTxnlogAction::Leave;
}

// Sets numSS, the bound of the loops over ssItems in checkSaveStreams and gatherGrprunData, so it
// has to run before them.
void setup_backup_parallelism(notes_save *record)
{
    const int streams = getStreamParallelism(record->server, record->localHost,
                                             static_cast<int>(record->parallelism), record->logger);
    record->bHandle->numSS = streams;
    tqv_logger_msg_level(record->logger, 5, "%s: Number of save streams: %d.",
                         "setup_backup_parallelism", streams);
    // Keeps the requested value when it is positive, even if fewer streams were granted: 8
    // requested and 4 granted gives parallelism 8 with numSS 4, while 0 requested gives 4 for
    // both.
    record->bHandle->parallelism = static_cast<uint32_t>(
        record->parallelism > 0 ? record->parallelism : streams);
}
