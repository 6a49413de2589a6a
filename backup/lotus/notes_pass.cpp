// The database and transaction-log steps of a Lotus backup pass.
#include <new>
#include <stdexcept>

#include "backup/lotus/lotus_child.h"
#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/lotus_proc.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/lotus_shm.h"
#include "backup/lotus/notes_api.h"
#include "backup/lotus/notes_archive.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/notes_queue.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_select.h"
#include "backup/lotus/notes_sess.h"

namespace {

// Throws the stop request as errinfo*.
void signal_check()
{
    if (tqv_error_t e = lotus_signal_check()) {
        errinfo *err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        throw err;
    }
}

void close_dynamic_domino()
{
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->close(true);
}

}  // namespace

errinfo *performDBBackup(notes_save *record, int kind)
{
    const char *fn = "performDBBackup";
    tqv_logger_entry_msg(record->logger, fn);
    errinfo *result = nullptr;
    int skip = 0;
    if ((result = notes_cr_step_skip(record, kind, 1, &skip)) || skip || record->txnlogOnly) {
        tqv_logger_exit_msg_errinfo(record->logger, fn, result);
        return result;
    }
    if (record->backupLotusDir) {
        result = defaultNotesSystem(record);
        signal_check();
    }
    if (!result && record->workListFile && record->workListFile[0]) {
        result = buildGUISaveList(record, record->workListFile);
        signal_check();
    }
    if (!result && record->numBackupPaths > 0) {
        result = getObjsAndBackup(record, static_cast<int>(record->numBackupPaths),
                                  record->backupPathArray);
        signal_check();
    }
    BHandle *bh = record->bHandle;
    // Fewer entries than streams: one stream per entry, started now.
    if (!result && record->selection.entryCount < bh->numSS) {
        bh->numSS = static_cast<int32_t>(record->selection.entryCount);
        result = startChildProcesses(record);
        signal_check();
    }
    if (!result) {
        close_dynamic_domino();
        result = flushNotesEntryListToBackupItem(record->entries, record->backupItems, bh->numBItem,
                                                 record->logger, record);
        signal_check();
    }
    if (!result) {
        Semaphore *sem = SingleSemaphore::instance(record->logger);
        sem->lock();
        for (int i = 0; i < bh->numSS; ++i)
            if (record->ssItems[i].state != BML_FAILED)
                record->ssItems[i].state = BML_DONE;
        sem->unlock();
        record->childProcessList->waitForChildProcessesToQuit(true);
        result = checkSaveStreams(record);
        // Every stream gone and an item still waiting or taken: it was never saved.
        for (uint64_t i = 0; !result && i < bh->numBItem; ++i) {
            const int32_t state = record->backupItems[i].state;
            if (state == 2 || state == 222) {
                tqv_logger_msg_level(record->logger, 1, "%s: %s was not saved by any stream.", fn,
                                     record->backupItems[i].path);
                result = msg_create(76971, 53000, "One or more backup streams have failed.\n");
            }
        }
    }
    if (!result) {
        signal_check();
        result = gatherGrprunData(record);
        signal_check();
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

errinfo *performTxnlogBackup(notes_save *record, int kind)
{
    const char *fn = "performTxnlogBackup";
    tqv_logger_entry_msg(record->logger, fn);
    errinfo *result = nullptr;
    int skip = 0;
    result = notes_cr_step_skip(record, kind, 3, &skip);
    const NotesTxnlogAction action =
        notes_txnlog_action(record, record->bHandle && record->bHandle->archivedLogging);
    if (!result && !skip && record->bHandle && record->bHandle->archivedLogging) {
        try {
            ArchiveLogs logs(record->retainNumLogs, record->logger);
            ArchiveLogsBackupParent parent(record, &logs);
            if (action == NotesTxnlogAction::Save) {
                tqv_logger_msg_level(record->logger, 5,
                                     "%s: Callling archiveLogsBackupParent.backup()", fn);
                result = parent.backup(kind);
                if (!result) {
                    tqv_logger_msg_level(record->logger, 5,
                                         "%s: Returned archiveLogsBackupParent.backup()", fn);
                    parent.endArchiving();
                }
            } else if (action == NotesTxnlogAction::MarkReusable) {
                tqv_logger_msg_level(record->logger, 5, "%s: Retrieve all archive logs", fn);
                ArchiveLog log{};
                while (logs.getNextArchiveLog(log))
                    logs.addBackedUpLog(log);
                tqv_logger_msg_level(record->logger, 5, "%s: Mark archive logs reusable.", fn);
                logs.markReusableLogs();
                parent.createDummySavesetInfo();
                parent.endArchiving();
            } else {
                parent.endArchiving();
            }
        } catch (const runtime_errinfo &e) {
            result = e.get_errinfo();
        } catch (const logic_errinfo &e) {
            result = e.get_errinfo();
        } catch (errinfo *e) {
            result = e;
        } catch (const std::bad_alloc &e) {
            result = msg_create(91061, 55000, "%s: Failed to allocate memory '%s'.\n",
                                ARGDESC_STRING, fn, ARGDESC_STRING, e.what());
        } catch (const std::exception &e) {
            result = msg_create(91057, 55000, "%s: Unexpected error occurred '%s'.\n",
                                ARGDESC_STRING, fn, ARGDESC_STRING, e.what());
        } catch (...) {
            result = msg_create(91047, 55000, "%s: Unexpected error occurred.\n", ARGDESC_STRING,
                                fn);
        }
    }
    close_dynamic_domino();
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}
