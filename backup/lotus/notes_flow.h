// The parts of a Lotus backup pass that stand on their own: the server and
// transaction-log configuration checks, the end-of-database-step stream
// check and save-set list, and what the level and logs modes make of the
// transaction logs. Parent process only, one thread.
#pragma once

#include <ctime>

#include "backup/lotus/notes_save.h"
#include "messages/msgrec.h"

// Logs the Domino version (debug above 0, kind 0) and sets the handle's
// archivedLogging from Notes' logging style; 29018 when that fails. Closes a
// dynamic Domino session. The record must have its backup handle.
errinfo *checkDominoServer(notes_save *record, int kind);
// 107607 when archived logging would need more work slots than
// QVR_NUMBER_OF_FILES_CACHED holds; 89154 for a logs-only run without
// archived logging. Nothing is saved before this check.
errinfo *checkTxnlogsBackupConfig(notes_save *record);
// Under the single semaphore: every stream slot not finished well is logged;
// 76971 when any was.
errinfo *checkSaveStreams(notes_save *record);
// Appends one save set per stream slot (the last slot first) to the record's
// list. Never fails.
errinfo *gatherGrprunData(notes_save *record);
// The handle's stream count from the resources and the user's parallelism,
// and its effective parallelism (the user's when set, else the streams).
void setup_backup_parallelism(notes_save *record);
// A new transaction-log save set of the slot; the caller puts it on the list.
saveSetInfo *create_saveset_info(notes_save *record, int slot);

enum class NotesTxnlogAction { Leave, Save, MarkReusable };
// What the pass does with the transaction logs: by txnlogOnly, the level and
// the logs mode of that level. Leave when logging is not archived.
NotesTxnlogAction notes_txnlog_action(const notes_save *record, bool archived_logging);

// The database step: the selection from the data directory, a work list and
// the backup paths, the rest handed to the streams (fewer streams when there
// are fewer entries), the children waited for and their streams checked.
// Throws errinfo* (79794, 31194) when the run is asked to stop.
errinfo *performDBBackup(notes_save *record, int kind);
// The transaction-log step by level and logs mode: saved, declared reusable
// under a "NOT BACKED UP" save set, or left; nothing without archived logging.
errinfo *performTxnlogBackup(notes_save *record, int kind);
// The browselist step: a failure is the warning 91034 (crfailedBL set and
// sent); on success the browselist's savetime goes to the job.
errinfo *performBrowselistBackup(notes_save *record, int kind);
// The pass's steps in order: server and log configuration checks, databases,
// browselist, transaction logs, the pass recorded as complete. A failed
// browselist is reported as a warning at once and fails the pass only when
// everything else succeeded.
errinfo *performBackup(notes_save *record, int kind);
// The pass's set-up (browselist cache, exclude list, backup handle, streams,
// slots) and performBackup. Throws errinfo* (79794 and the set-up's errors).
errinfo *setupAndBackupImpl(notes_save *record, time_t *start_time, int kind);
// setupAndBackupImpl with what it throws as the result; children still
// running afterwards are stopped and reaped (84066 when nothing had failed).
errinfo *setupAndBackup(notes_save *record, time_t *start_time, int kind);
