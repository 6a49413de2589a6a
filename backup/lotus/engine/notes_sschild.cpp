// A Lotus save-stream child: its segments, then the work loop over the
// shared slots in one XBSA transaction, or the log stream in log mode.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <string>

#include "backup/lotus/engine/lotus_child.h"
#include "backup/lotus/engine/notes_item.h"
#include "backup/lotus/engine/notes_stream.h"
#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "backup/lotus/txnlog/notes_logchild.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/qxbsa_session.h"
#include "xbsa/xbsa.h"

namespace {

// Hands a taken slot back to the parent: every field of the saved copy
// first, its final state last, after which the slot is the parent's again.
void release_slot(BackupItem *slot, BackupItem taken)
{
    const int32_t state = taken.state;
    // The memcpy writes the state field too, so the copy carries 222 and the slot still looks
    // claimed while its bytes are being replaced.
    taken.state = 222;
    memcpy(static_cast<void *>(slot), &taken, sizeof taken);
    // Release order keeps the copied fields ahead of the state that gives the slot away.
    __atomic_store_n(&slot->state, state, __ATOMIC_RELEASE);
}

// The handle's flag lies in shared memory and stops the other streams as well: each tests it at
// its start, after each item and when it chooses its vote. The session flag is this process's own.
void raise_abort(notes_save *record)
{
    record->bHandle->abort = 1;
    if (Notes_session)
        Notes_session->abortRequested = 1;
}

// ProSS calls this before it ends the transaction, and childSaveProcEntry calls it again to cover
// early returns and exceptions. Without a session or a Domino object it does nothing.
void close_domino()
{
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->close(false);
}

// The stream's job at its end. A failed stream ends a job of its own too,
// so the daemon sees the failure; an aborted stream kept nothing, so its job
// fails even without an error of its own. The result, or the registration's
// error when there was none.
errinfo *end_stream_job(notes_save *record, errinfo *result, bool aborted)
{
    tqv_logger_t logger = record->logger;
    if (result || aborted) {
        jobid_t parent = record->bHandle->parentJobId;
        if (errinfo *err = Notes_session ? notes_sess_setup_job(Notes_session, 1, &parent)
                                         : nullptr) {
            // The stream's own error wins; the registration error is then only logged and freed.
            if (result) {
                tqv_logger_errinfo_msg_level(logger, 1, err);
                msg_free(err);
            } else {
                result = err;
            }
        }
    }
    const int job_failed = result || aborted ? 1 : 0;
    tqv_logger_msg_level(logger, 5,
                         "%s: Tearing down the DB/DAOS child job. job_rc_status =%d. "
                         "notes_save->ss_savetime=%s",
                         "ProSS", job_failed, std::to_string(record->ss_savetime).c_str());
    // The teardown runs for good and failed streams alike, and its error does not change the
    // result.
    if (errinfo *err = notes_sess_teardown_job(Notes_session, record, job_failed,
                                               record->ss_savetime))
        msg_free(err);
    return result;
}

}  // namespace

// Runs one save stream from session start to final state. The lambda does the work and may return
// at any step; what follows it sets the state, frees the environment and ends the job on each of
// those paths. The semaphore may already be held when lock() is called, both in the slot scan and
// after the lambda, so the code relies on a repeated lock() by the same object being harmless and
// on one unlock() releasing it.
errinfo *ProSS(notes_save *record)
{
    const char *fn = "ProSS";
    const int offset = record->childOffset;
    SSItem *ss = &record->ssItems[offset];
    BHandle *bh = record->bHandle;
    tqv_logger_t logger = record->logger;
    Semaphore sem(bh->semid, ss->ssName, logger);
    // Starts all null, since freeSSEnv gets the whole array even when setEnv was never reached.
    char *env[NOTES_SS_ENV_SLOTS] = {};
    int count = 0;
    tqv_logger_entry_msg(logger, fn);
    tqv_logger_msg_level(logger, 1, "%s: SSItem: %d <%s>", fn, offset, ss->ssName);
    errinfo *result = nullptr;
    BSA_Handle handle = 0;
    sem.lock();
    [&] {
        // Another stream has already failed, so no session is opened. The result stays null here,
        // and end_stream_job makes the job fail through its aborted argument.
        if (bh->abort) {
            ss->state = BML_FAILED;
            return;
        }
        if (ss->state == BML_DONE)
            return;
        ss->state = BML_INPROGRESS;
        int waitExit = 0, setCrid = 0;
        if (notes_cr_enabled(record)) {
            result = notes_cr_child_wait_crid(record, ss, static_cast<unsigned>(offset), &sem,
                                              &waitExit, &setCrid);
            if (result || waitExit)
                return;
        }
        if (setEnv(record, ss, env, &count) != 0) {
            raise_abort(record);
            ss->state = BML_FAILED;
            result = msg_create(29006, 53000, "Set environmental variables failed.");
            return;
        }
        if (bh->pathEnv[0]) {
            // The handle's value is used only when the record has none; an empty string counts as
            // none and is freed first.
            if (!record->pathEnv || !record->pathEnv[0]) {
                free(record->pathEnv);
                record->pathEnv = strdup(bh->pathEnv);
            }
            qj_putenv2(record->pathEnv);
        }
        ss->startTime = qj_time(nullptr);
        ss->bsaHandle = nullptr;
        ObjectOwner owner{};
        snprintf(owner.bsaObjectOwner, sizeof owner.bsaObjectOwner, "%s", bh->bsaObjectOwner);
        snprintf(owner.appObjectOwner, sizeof owner.appObjectOwner, "%s", bh->appObjectOwner);
        int rc = BSAInit(&handle, nullptr, &owner, env);
        // One rc carries the failure of either call to the check below. A session whose
        // transaction did not begin must still be terminated, and that is done here.
        if (rc == 0) {
            ss->bsaHandle = reinterpret_cast<void *>(handle);
            tqv_logger_msg_level(logger, 2, "%s: Calling BSABeginTxn", fn);
            rc = BSABeginTxn(handle);
            if (rc != 0)
                BSATerminate(handle);
        }
        if (rc != 0) {
            raise_abort(record);
            ss->state = BML_FAILED;
            ss->bsaHandle = nullptr;
            result = notes_bsa_error(rc);
            return;
        }
        free(record->saveSetName);
        record->saveSetName = strdup(ss->ssName);
        const uint64_t slots = bh->numBItem;
        uint64_t j = 0;
        // Counts only the scans that ended with noMoreItems set.
        int passes = 0;
        while (ss->state != BML_DONE) {
            notes_abort_check();
            if (j == slots) {
                sem.unlock();
                // One more full scan is needed after the flag is first seen. Say slot 0 was passed
                // as empty, then the parent filled it and set the flag while this child was saving
                // slot 1: the end of that scan makes passes 1, the next scan finds slot 0, and its
                // end makes passes 2 and leaves the loop.
                if (ss->noMoreItems && ++passes > 1) {
                    tqv_logger_msg_level(logger, 9, "%s: There is no more files left to backup.",
                                         fn);
                    break;
                }
                // Sleeps with the semaphore released, so the parent can refill slots and other
                // streams can claim them.
                qj_sleep_ms(1000);
                j = 0;
            }
            // Stays held while the scan moves over slots that are not ready; a claim or the end of
            // the scan releases it.
            sem.lock();
            BackupItem *slot = &record->backupItems[j];
            if (slot->state == 2) {
                // Changed under the semaphore, so two streams cannot claim the same slot and the
                // parent does not refill it.
                slot->state = 222;
                slot->ownerSSItem = ss;
                slot->ownerSaveSetIndex = ss->saveSetIndex;
                // Counts claimed items, including those later skipped or failed.
                ++ss->backupNumItems;
                sem.unlock();
                tqv_logger_msg_level(
                    logger, 9, "%s: Found a file to backup: index in the memory is %ld out of %ld.",
                    fn, static_cast<long>(j), static_cast<long>(slots));
                // The item is saved from a copy: the save decides the slot's
                // state early, and a state the parent sees as free lets it
                // refill the slot while this child still reads and writes it.
                BackupItem taken = *slot;
                const int item = procOneItem(record, ss, &taken, bh);
                // The instance id is this process's text: it goes with the item.
                free(taken.dbInstanceId);
                // Cleared before the copy goes back, so the shared slot never holds a pointer to
                // memory this process has freed.
                taken.dbInstanceId = nullptr;
                // Done before the outcome is examined, so a failed item also frees its slot; the
                // parent's flush would otherwise go on waiting for it while children are listed.
                release_slot(slot, taken);
                // The flag may come from another stream, so the item named in the message may
                // itself have been saved. The break leads to the common end below, where the vote
                // becomes abort.
                if (bh->abort) {
                    result = msg_create(91011, 50000,
                                        "%s: SSItem: %d <%s>\tBackup is aborted for %s.",
                                        ARGDESC_STRING, fn, ARGDESC_INT,
                                        std::to_string(offset).c_str(), ARGDESC_STRING, ss->ssName,
                                        ARGDESC_FILE, taken.path);
                    break;
                }
                // Skipped and missing items are counted but do not fail the stream.
                if (item == NOTES_RC_SKIPPED || item == NOTES_RC_MISSING) {
                    ++ss->itemsSkipped;
                } else if (item != 0) {
                    raise_abort(record);
                    result = msg_create(29013, 53000, "Backup failed for %s.", ARGDESC_FILE,
                                        taken.path);
                    // Nothing of a failed stream is kept: its transaction is ended by abort.
                    BSAEndTxn(handle, BSAVote_ABORT);
                    BSATerminate(handle);
                    // Cleared because the session is gone; the return bypasses the normal end,
                    // which would end the transaction a second time.
                    ss->bsaHandle = nullptr;
                    return;
                } else {
                    // Taken once, from the first saved item after which a positive time is known;
                    // end_stream_job passes it to the teardown.
                    if (record->ss_savetime == 0 && qvr_get_sstime() > 0) {
                        record->ss_savetime = qvr_get_sstime();
                        tqv_logger_msg_level(logger, 5,
                                             "%s: Keep the save set's savetime. ss_savetime=%s", fn,
                                             std::to_string(record->ss_savetime).c_str());
                    }
                    qxbsa_session_t *s = static_cast<qxbsa_session_t *>(ss->bsaHandle);
                    // Runs at most once, after a successful save, when the session has a save set
                    // whose time can be published. The loop holds no semaphore at this point, so
                    // the shared crid needs its own lock and unlock.
                    if (setCrid && s && s->saveset) {
                        sem.lock();
                        snprintf(bh->crid, sizeof bh->crid, "%ld",
                                 static_cast<long>(s->saveset->save_time));
                        sem.unlock();
                        setCrid = 0;
                        free(record->crid);
                        record->crid = static_cast<char *>(calloc(32, 1));
                        notes_copy_text(record->crid, 32, bh->crid);
                        tqv_logger_msg_level(logger, 1, "%s: Set crid in the shared memory: %s.",
                                             fn, record->crid);
                    }
                    ss->bytesSaved += taken.size;
                }
            }
            ++j;
        }
        close_domino();
        if (record->level == NOTES_LEVEL_INCR && ss->bytesSaved == 0)
            tqv_logger_msg_level(logger, 1, "%s: No files identified for incremental backup.", fn);
        // An abort raised by any stream also discards what this one saved without error.
        const int vote = bh->abort ? BSAVote_ABORT : BSAVote_COMMIT;
        tqv_logger_msg_level(logger, 2, "%s: Calling BSAEndTxn with vote = %d.", fn, vote);
        if (BSAEndTxn(handle, vote) != 0) {
            raise_abort(record);
            // An error from the loop, such as the abort message, is kept as the cause.
            if (!result)
                result = msg_create(62726, 53000, "Saveset: %s unable to end Xbsa transaction.",
                                    ARGDESC_STRING, ss->ssName);
            BSATerminate(handle);
        } else {
            if (vote == BSAVote_COMMIT) {
                // The totals are read before BSATerminate ends the session they belong to, and
                // only for a committed transaction.
                qxbsa_session_t *s = static_cast<qxbsa_session_t *>(ss->bsaHandle);
                record->fileCount = s->new_files;
                record->dataSize = s->data_set_size;
            }
            if (BSATerminate(handle) != 0) {
                // A failed terminate marks the stream as failed even when its commit went through.
                raise_abort(record);
                if (!result)
                    result = msg_create(62727, 53000, "Unable to terminate XBSA session %s.",
                                        ARGDESC_STRING, ss->ssName);
            }
        }
        ss->bsaHandle = nullptr;
    }();
    sem.lock();
    int rc;
    // The shared flag alone decides the final state. If stream 0 fails on an item, stream 1 stops
    // after its current one, votes abort and ends as BML_FAILED too.
    if (bh->abort) {
        rc = 1;
        ss->state = BML_FAILED;
        tqv_logger_msg_level(logger, 1,
                             "%s: SSItem: %d <%s>\tAbort flag for the backup handle was set to "
                             "true; SSItem status set to failed.",
                             fn, offset, ss->ssName);
    } else {
        rc = 0;
        ss->state = BML_COMPLETED;
        tqv_logger_msg_level(logger, 1,
                             "%s: SSItem: %d <%s>\tCompleted backup with successful status.", fn,
                             offset, ss->ssName);
    }
    tqv_logger_msg_level(logger, 1,
                         "%s: SSItem: %d <%s>\tThis savestream picked up %d files to backup.", fn,
                         offset, ss->ssName, ss->backupNumItems);
    sem.unlock();
    freeSSEnv(env, NOTES_SS_ENV_SLOTS);
    // rc reaches the caller only through this call and the log; the return value is the error,
    // which can be null for an aborted stream.
    result = end_stream_job(record, result, rc == 1);
    tqv_logger_msg_level(logger, 1, "%s: Return code: %d", fn, rc);
    tqv_logger_exit_msg_errinfo(logger, fn, result);
    return result;
}

// Maps the shared memory first, because the mode is read from the handle, then runs the log stream
// or ProSS and turns whatever they throw into an errinfo for the caller.
errinfo *childSaveProcEntry(notes_save *record)
{
    const char *fn = "childSaveProcEntry";
    tqv_logger_entry_msg(record->logger, fn);
    errinfo *result = notes_child_map_shared_memory(record);
    if (!result) {
        try {
            if (record->bHandle->txnLogMode) {
                ArchiveLogsBackupChild child(record);
                result = child.proSS();
            } else {
                result = ProSS(record);
            }
        } catch (const runtime_errinfo &e) {
            result = e.get_errinfo();
        } catch (const logic_errinfo &e) {
            // These errors already carry an errinfo, which is passed on with its own number and
            // text.
            result = e.get_errinfo();
        } catch (errinfo *e) {
            // notes_abort_check throws a bare pointer, which no handler for a class type would
            // catch.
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
    // Reached after errors and exceptions too, so the Domino session is closed on those paths as
    // well.
    close_domino();
    if (result)
        tqv_logger_errinfo_msg_level(record->logger, 0, result);
    tqv_logger_exit_msg_errinfo(record->logger, fn, result);
    return result;
}
