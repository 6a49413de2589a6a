// One work item of a save-stream child saved as one XBSA object of the
// stream's save set: the descriptor, the checks before (missing, empty,
// unchanged, encrypted), the database or file data, the checks after. The
// child's thread only, without the semaphore: the slot is the child's while
// it is taken.
#pragma once

#include "backup/lotus/notes_save.h"
#include "xbsa/xbsa.h"

// Owner, object space and path name ("/" in front when missing) of the slot.
void initObjectDescriptor(const BHandle *handle, const BackupItem *slot, ObjectDescriptor *d);
// Size, modification time and, for a database, its modification text, logged
// flag and instance id (slot->dbInstanceId, a heap copy the slot keeps). 0,
// 211 skipped (state set), 905 no usable previous backup, 1 or a Notes
// status on failure.
int beginSave(notes_save *record, BackupItem *slot, SSItem *ss, uint32_t *flags, BHandle *handle);
// Saves the slot through ss->bsaHandle inside its open transaction and writes
// its final state last. 0 saved; 211 skipped (state 211 or the check's); any
// other code failed. An object whose data fell short is never reported as
// saved; an encrypted database is skipped.
int procOneItem(notes_save *record, SSItem *ss, BackupItem *slot, BHandle *handle);
// The checks after the data: 0 (state 0), 211 for a file that changed or can
// no longer be examined, 1 without the records.
int endSave_nonDB(notes_save *record, BackupItem *slot, SSItem *ss, BHandle *handle);
int endSave_DB(notes_save *record, BackupItem *slot, SSItem *ss, BHandle *handle);
