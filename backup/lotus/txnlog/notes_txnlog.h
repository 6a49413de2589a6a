// Transaction logs of a Lotus run: one archive log as Notes names it, and
// its save as an XBSA object by a save-stream child. One log at a time per
// process, through the stream's open XBSA session.
#pragma once

#include <cstdint>
#include <list>

#include "backup/lotus/engine/lotus_shm.h"

struct notes_save;

// One log as Notes reports it; copied by value.
struct ArchiveLog {
    uint32_t logId[4];  // the log's UNID as four words
    uint32_t logNumber;
    char logPath[257];
    bool isLastLog;  // the current, partially filled log
};

// A log with its place in this run: save set backupSeq / M.
struct BackupArchiveLog : ArchiveLog {
    uint32_t saveSetIndex;
    uint32_t backupSeq;
    bool isBackupDone;
};

// "/<four words, 8 hex digits each>/S<number, 7 digits>.TXN".
void notes_txnlog_object_name(const ArchiveLog &log, char *out, size_t size);

// Saves the item's log through the slot's XBSA session: 0 saved, 213
// unchanged since its last save (counted as skipped), 201 unreadable, 901
// an XBSA call failed (its code in *bsa_result), else the step's code. An
// object begun but not ended whole is discarded, never stored.
int backupOneTxnLog(BHandle *handle, SSItem *slot, BackupItem *item, uint32_t *bsa_result);

// Saves one log on the record's stream; a saved log is appended to done.
// Throws errinfo* for a failed save (183782) or a stop request (79794).
void backupOneArchiveLog(notes_save *record, const ArchiveLog &log, std::list<BackupItem> *done);
// The partial last log, unless QVR_SKIPPARTIALLOG is in the environment or
// it has no path; an unreadable one throws errinfo* (29031).
void lastLogBkp(notes_save *record, const ArchiveLog &log, std::list<BackupItem> *done);
