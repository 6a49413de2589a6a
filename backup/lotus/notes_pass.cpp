// The database and transaction-log steps of a Lotus backup pass.
#include <unistd.h>

#include <ctime>
#include <new>
#include <stdexcept>
#include <string>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/engine/lotus_proc.h"
#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/engine/notes_queue.h"
#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_browselist.h"
#include "backup/lotus/notes/notes_exclude.h"
#include "backup/lotus/notes/notes_select.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/txnlog/notes_archive.h"
#include "messages/attrlist.h"
#include "module/app/tqv_client.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "liblocal/text/qjtime.h"

namespace {

// Throws the stop request as errinfo*.
void signal_check()
{
    // The logger-library error is converted and destroyed before the throw, so only the errinfo
    // leaves here. Throwing skips the rest of the calling step, including its exit log line.
    if (tqv_error_t e = lotus_signal_check()) {
        errinfo *err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        throw err;
    }
}

// Both pointers are tested, so this can be called before a session exists or after a setup that
// failed early. The steps below call it more than once in a pass.
void close_dynamic_domino()
{
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->close(true);
}

// Throws 79794 (the step's stop point) when the run is asked to stop.
void signal_throw()
{
    // This reads a flag and a signal number from the global session instead of calling
    // lotus_signal_check. With no session yet, nothing is thrown, even if a stop was requested.
    if (Notes_session && Notes_session->abortRequested)
        throw msg_create(79794, 53000, "The process %d was terminated (%d).\n", ARGDESC_INT,
                         std::to_string(getpid()).c_str(), ARGDESC_INT,
                         std::to_string(Notes_session->signalNumber).c_str());
}

// Lets setupAndBackupImpl run its setup calls as a straight list: a returned record becomes an
// exception and null passes through. The record is thrown as a pointer, so whoever catches it must
// free it or hand it on.
void throw_if(errinfo *err)
{
    if (err)
        throw err;
}

// What a role's work threw, as one record.
errinfo *caught(const char *fn, const char *nomem_format, int nomem_msg, const char *other_format,
                int other_msg)
{
    // Rethrows the exception in flight to sort it by type, so this may only be called from inside
    // a catch block. With no active exception, the bare throw would end the process through
    // std::terminate.
    try {
        throw;
    } catch (const runtime_errinfo &e) {
        return e.get_errinfo();
    } catch (const logic_errinfo &e) {
        return e.get_errinfo();
    } catch (errinfo *e) {
        // Stop requests and throw_if errors arrive here as plain pointers and keep their own
        // message number.
        return e;
    } catch (const std::bad_alloc &e) {
        // std::bad_alloc derives from std::exception, so its handler has to stay ahead of the
        // general one, or memory failures would be given other_msg.
        return msg_create(nomem_msg, 55000, nomem_format, ARGDESC_STRING, fn, ARGDESC_STRING,
                          e.what());
    } catch (const std::exception &e) {
        return msg_create(other_msg, 55000, other_format, ARGDESC_STRING, fn, ARGDESC_STRING,
                          e.what());
    } catch (...) {
        return msg_create(91047, 55000, "%s: Unexpected error occurred.\n", ARGDESC_STRING, fn);
    }
}

}  // namespace

// Gathers the databases to save, hands them to the child streams, then waits for those streams and
// checks the outcome. Each stage runs only while result is null. A stop request leaves by
// exception from signal_check instead, so callers must expect both a returned and a thrown
// errinfo.
errinfo *performDBBackup(notes_save *record, int kind)
{
    const char *fn = "performDBBackup";
    tqv_logger_entry_msg(record->logger, fn);
    errinfo *result = nullptr;
    int skip = 0;
    // The assignment inside the condition is intended. A skipped step or a log-only run returns
    // null here, so performBackup carries on with the later steps.
    if ((result = notes_cr_step_skip(record, kind, 1, &skip)) || skip || record->txnlogOnly) {
        tqv_logger_exit_msg_errinfo(record->logger, fn, result);
        return result;
    }
    // The three sources are not alternatives. A run that has a directory, a work list and paths
    // goes through all of them in this order, stopping at the first error.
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
        // For example, with 3 entries and 8 streams, numSS drops to 3 before the children are
        // started. With 8 or more entries nothing is started here. The loop over ssItems below
        // uses the reduced count.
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
        // Stream states are changed under the semaphore because the child processes share them. A
        // slot already marked BML_FAILED keeps that mark, so the failure is still there once the
        // streams have ended.
        Semaphore *sem = SingleSemaphore::instance(record->logger);
        sem->lock();
        for (int i = 0; i < bh->numSS; ++i)
            if (record->ssItems[i].state != BML_FAILED)
                record->ssItems[i].state = BML_DONE;
        // Released before the wait, since a child that needed this lock in order to finish could
        // otherwise never exit.
        sem->unlock();
        record->childProcessList->waitForChildProcessesToQuit(true);
        result = checkSaveStreams(record);
        // Every stream gone and an item still waiting or taken: it was never saved.
        for (uint64_t i = 0; !result && i < bh->numBItem; ++i) {
            // Read without the lock because the wait for the children is over. The loop ends at
            // the first unsaved item, so one path is logged even when several were left behind.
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

// Runs the log step and returns its errors instead of throwing those raised inside the try block.
// Without a backup handle or archived logging there is nothing to do, and the result is null
// unless the step check failed.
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
            // Both objects are built inside the try block so that a throwing constructor also
            // becomes a returned record. The parent holds a pointer to logs, so it must be
            // declared second and is thus destroyed first.
            ArchiveLogs logs(record->retainNumLogs, record->logger);
            ArchiveLogsBackupParent parent(record, &logs);
            if (action == NotesTxnlogAction::Save) {
                tqv_logger_msg_level(record->logger, 5,
                                     "%s: Callling archiveLogsBackupParent.backup()", fn);
                result = parent.backup(kind);
                // Archiving is ended on this branch only after backup returned no error.
                if (!result) {
                    tqv_logger_msg_level(record->logger, 5,
                                         "%s: Returned archiveLogsBackupParent.backup()", fn);
                    parent.endArchiving();
                }
            } else if (action == NotesTxnlogAction::MarkReusable) {
                tqv_logger_msg_level(record->logger, 5, "%s: Retrieve all archive logs", fn);
                // Nothing is saved on this branch. Each log is first recorded as backed up, and
                // only then are the logs marked, so with five logs there are five addBackedUpLog
                // calls before the single markReusableLogs.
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
    // Reached when the step was skipped or failed as well as after success.
    close_dynamic_domino();
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

// Saves the connecting directory and, on success, reports the savetime to the job. A failure of
// the save is returned for performBackup to treat as a warning, not as a reason to leave out the
// logs.
errinfo *performBrowselistBackup(notes_save *record, int kind)
{
    const char *fn = "performBrowselistBackup";
    tqv_logger_entry_msg(record->logger, fn);
    int skip = 0;
    errinfo *result = notes_cr_step_skip(record, kind, 2, &skip);
    if (result || skip || record->txnlogOnly) {
        tqv_logger_exit_msg_errinfo(record->logger, fn, result);
        return result;
    }
    // Stands in for the real cause of any failure except lack of memory. The cause itself goes to
    // the log at level 5.
    auto warning = [] {
        return msg_create(91034, 52000,
                          "WARNING: Backup of connecting directory (browselist) failed");
    };
    try {
        notes_dir_index(record).backup(record);
    } catch (const std::bad_alloc &e) {
        tqv_logger_msg_level(record->logger, 5, "%s: Failed to allocate memory '%s'.\n", fn,
                             e.what());
        result = msg_create(91061, 55000, "%s: Failed to allocate memory '%s'.\n", ARGDESC_STRING,
                            fn, ARGDESC_STRING, e.what());
    } catch (...) {
        errinfo *why = caught(fn, "%s: Failed to allocate memory '%s'.\n", 91061,
                              "%s: Unexpected error occurred '%s'.\n", 91057);
        tqv_logger_msg_level(record->logger, 5,
                             "Creating connecting directory information failed with error:");
        tqv_logger_errinfo_msg_level(record->logger, 5, why);
        // The cause has been logged and is not returned, so it is freed here before the warning
        // takes its place.
        msg_free(why);
        result = warning();
    }
    if (!result) {
        qvr_t *state = get_qvr_t_varp();
        const std::string when = std::to_string(record->ss_savetime);
        tqv_logger_msg_level(record->logger, 5,
                             "%s: job update for savetime. notes_save.ss_savetime=%s, "
                             "qvr_t_varp->job_worker_update_completion=%d, qvr_t_varp->jobid =%d.",
                             fn, when.c_str(), state ? state->job_worker_update_completion : 0,
                             state ? static_cast<int>(state->jobid) : 0);
        // The update needs a job channel, a job id and the completion flag. If one is missing, the
        // step still counts as successful.
        if (state && state->ssnchn && state->jobid && state->job_worker_update_completion) {
            attr *list = attrlist_build("completed savetime", when.c_str(), nullptr, nullptr);
            // An error from this call becomes the step's result, so it also sets crfailedBL below
            // even though the save itself worked.
            result = job_update_completion(state->ssnchn, state->jobid, list, 0);
            attrlist_free(list);
        }
        tqv_logger_msg_level(record->logger, 5,
                             "%s: browselist, after job_update_completion(...), reset "
                             "notes_save.ss_savetime to 0",
                             fn);
        // Cleared whether the job update was sent, left out or failed.
        record->ss_savetime = 0;
    }
    if (result) {
        tqv_logger_msg_level(record->logger, 1, "%s: Set notes_save.crfailedBL to TRUE in the job.",
                             fn);
        // The flag is set before notes_job_update_cr so that the record passed to it already
        // carries the failure. An error from that update is only logged and freed, which keeps the
        // original result for the caller.
        record->crfailedBL = 1;
        if (errinfo *e = notes_job_update_cr(record)) {
            tqv_logger_errinfo_msg_level(record->logger, 1, e);
            msg_free(e);
        }
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

// Runs the checks, the databases, the browselist and the logs in that order. An error up to and
// including the databases ends the pass, while a browselist error is held back until the logs have
// been dealt with.
errinfo *performBackup(notes_save *record, int kind)
{
    const char *fn = "performBackup";
    tqv_logger_entry_msg(record->logger, fn);
    errinfo *result = checkDominoServer(record, kind);
    if (!result)
        result = checkTxnlogsBackupConfig(record);
    if (!result)
        result = performDBBackup(record, kind);
    if (result) {
        tqv_logger_exit_msg_errinfo(record->logger, fn, result);
        return result;
    }
    errinfo *browselist = performBrowselistBackup(record, kind);
    // Asked again here because the browselist step turns whatever its save throws into a returned
    // record. A stop found now skips the log step and becomes the result.
    if (tqv_error_t stop = lotus_signal_check()) {
        result = tqv_error_to_errinfo(stop);
        tqv_error_destroy(stop);
    } else {
        if (browselist) {
            tqv_logger_errinfo_msg(record->logger, browselist);
            tqv_report_warning_to_jobsdb(browselist, 2, "krixsave");
        }
        // skipCatalog is forced to 1 for the log step alone and then put back, so a value of 0 is
        // 0 again afterwards.
        const uint8_t skipCatalog = record->skipCatalog;
        record->skipCatalog = 1;
        result = performTxnlogBackup(record, kind);
        record->skipCatalog = skipCatalog;
        // Only the error from this check matters, as no work follows that skip could hold back.
        int skip = 0;
        if (!result)
            result = notes_cr_step_skip(record, kind, 4, &skip);
    }
    // A failed browselist never stops the logs, but it fails the pass.
    if (browselist) {
        // Only one record can be returned. An error from the stop or the logs wins and the
        // browselist record is freed; otherwise that record is handed to the caller and must not
        // be freed here.
        if (result)
            msg_free(browselist);
        else
            result = browselist;
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

// Prepares the exclude list, the backup handle, the stream slots and the item table, then runs the
// pass. Setup errors and stop requests are thrown, while errors from the pass itself are normally
// returned, so setupAndBackup has to handle both.
errinfo *setupAndBackupImpl(notes_save *record, time_t *start_time, int kind)
{
    const char *fn = "setupAndBackupImpl";
    tqv_logger_entry_msg(record->logger, fn);
    const int pid = static_cast<int>(getpid());
    // The browselist's cache directory is proved usable before anything is saved.
    notes_dir_index(record);
    throw_if(excludeListSetup(record));
    signal_throw();
    throw_if(notes_save_setup_backup_handle(record, pid, kind));
    signal_throw();
    // Read only after notes_save_setup_backup_handle has succeeded, since the settings that follow
    // are written through it.
    BHandle *bh = record->bHandle;
    bh->parentJobId = record->parentJobId;
    setup_backup_parallelism(record);
    signal_throw();
    int64_t cached = 0;
    if (tqv_error_t e = tqv_parms_list_get(record->tqv_parms_list, "QVR_NUMBER_OF_FILES_CACHED",
                                           &cached)) {
        errinfo *err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        throw err;
    }
    // Must be set before the item setup below. It is also the bound used later when items are
    // filled and checked: a value of 200 means backupItems 0 to 199 are scanned.
    bh->numBItem = static_cast<uint64_t>(cached);
    throw_if(notes_save_setup_SS_and_backup_item(record, pid));
    signal_throw();
    tqv_logger_msg_level(record->logger, 5, "%s: bHandle->numSS = %d", fn, bh->numSS);
    initSaveSetSlots(bh->numSS, record->ssItems, bh->saveSetName, record->localHost);
    signal_throw();
    *start_time = qj_time(nullptr);
    // The start time is taken just before this call, so it leaves out the setup. If setup throws,
    // the caller's start_time is left unchanged.
    errinfo *result = performBackup(record, kind);
    signal_throw();
    if (record->excludeList) {
        freeExcludeList(record->excludeList);
        // The pointer is cleared and null is registered with toExclude because the list has just
        // been freed.
        record->excludeList = nullptr;
        toExclude(EXCLUDE_REGISTER, nullptr);
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}

// The outer boundary of the pass: exceptions from the setup and backup steps end here and become a
// returned errinfo. It also ends any child processes still running.
errinfo *setupAndBackup(notes_save *record, time_t *start_time, int kind)
{
    const char *fn = "setupAndBackup";
    tqv_logger_entry_msg(record->logger, fn);
    errinfo *result = nullptr;
    try {
        result = setupAndBackupImpl(record, start_time, kind);
    } catch (...) {
        result = caught(fn, "%s: Failed to allocate memory '%s'.\n", 91061,
                        "%s: Unexpected error occurred '%s'.\n", 91057);
    }
    close_dynamic_domino();
    ChildProcessList *children = record->childProcessList;
    // A database step that completes has already waited for its streams, so children remaining
    // here mean the pass broke off early. That is why a null result is turned into error 84066
    // instead of being reported as success.
    if (children && !children->isEmpty()) {
        if (result) {
            tqv_logger_msg_level(record->logger, 1,
                                 "Starting to wait for child processes while there is error :");
            tqv_logger_errinfo_msg_level(record->logger, 1, result);
        } else {
            tqv_logger_msg_level(record->logger, 1,
                                 "Starting to wait for child processes while there is no error.");
            result = msg_create(84066, 53000,
                                "Parent process failed to wait for child processes.\n");
        }
        // Killing comes first because these children may still be waiting for work, and waiting
        // for them alone might not end.
        children->killChildProcesses();
        try {
            children->waitForChildProcessesToQuit(false);
        } catch (...) {
            result = caught(fn, "%s: Failed to allocate memory: %s.\n", 180653,
                            "%s: Unexpected error occurred: %s.\n", 180654);
        }
    }
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}
