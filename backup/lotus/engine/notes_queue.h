// The parent's side of the work-item slots: queued entries moved into free
// slots under the Lotus semaphore (the finished item of a slot recorded
// first), the final flush, and the progress shown in the job meanwhile. Only
// the parent's main thread runs these.
#pragma once

#include <cstdint>
#include <deque>

#include "backup/lotus/notes_save.h"

// Records a finished slot's item for the catalog file (when one is named,
// the pass is catalogued and the slot was ever filled).
void addCatalogEntry(notes_save *record, const BackupItem *item);
// Moves entries from the front of queue into free slots. Without flush it
// returns once fewer than count entries wait (at once while no child runs);
// with flush it goes on until the queue is empty or no child is left.
// Throws errinfo* (79794) when the run is asked to stop.
void pushListToBackupItem_impl(std::deque<NotesEntry> &queue, BackupItem *slots, uint64_t count,
                               tqv_logger_t logger, notes_save *record, bool flush);
void pushNotesEntryToBackupItem(std::deque<NotesEntry> &queue, BackupItem *slots, uint64_t count,
                                tqv_logger_t logger, notes_save *record);
// Hands out everything, tells the streams no more will come and waits for
// the busy slots while a child runs. Entries left undelivered (every child
// gone) fail the pass: nothing may look saved that was never handed out.
errinfo *flushNotesEntryListToBackupItem(std::deque<NotesEntry> &queue, BackupItem *slots,
                                         uint64_t count, tqv_logger_t logger, notes_save *record);
// The job's "name" attribute as "<ss> (Browsed N files)", at most every 15 s
// unless forced.
void updateBrowseProgress(tqv_logger_t logger, const char *ssName, int count, bool force);
