// The data of one Lotus XBSA object: a Notes database saved online through
// the backup calls (data section, change-information section), a file read
// whole, and the steps around an object: whether it needs saving, its Unix
// attributes, abandoning it, the server's logging style. All use the
// process's Lotus session; one object at a time per process.
#pragma once

#include <cstdint>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/notes/notes_util.h"
#include "xbsa/xbsa.h"

struct qxbsa_object_t;

// The header's 16 XDR bytes sent on the open object: 0, 902 (not encoded) or
// 901 with the XBSA status in *status.
int output_SectionHeader(BSA_Handle handle, const SectionHeader &header, int *status);
// Saves the item's open file (item->fd, closed and cleared here) into the
// created object as one data section of descriptor->objectSize bytes. A file
// that grew is cut at that size (203); one that shrank gives 203 and the
// object is marked discarded, so the caller's BSAEndData never stores it.
int backupFile(BSA_Handle handle, ObjectDescriptor *descriptor, BackupItem *item, int *status);
// Opens the database, starts the Notes backup, creates the object (size and
// "BML:" information set in the descriptor), copies the file and the change
// information and ends the object. Every failure after the start ends the
// Notes backup with abort and closes the database; a failure after the
// object was created discards it. A file shorter than Notes announced gives
// 203, change information short of its size 904, both discarded. 211 for a
// logged database of an incremental run on archive logging (not opened).
int backupDatabase(BSA_Handle handle, int level, bool archive_logging, ObjectDescriptor *descriptor,
                   BackupItem *item, int *status);
// 0 save, 213 unchanged since the newest backup of the item's name, 905 none
// usable (none found, a failed query, a changed database instance id).
// Queries through ss->bsaHandle.
int backupLevel(const BHandle *handle, SSItem *ss, BackupItem *item, bool force);
// 1 when the previous object's instance id (the field after "BML:n;") is
// missing or differs from the item's, else 0.
int detect_dbIID_change(const BackupItem *item, const qxbsa_object_t *previous);
// *archive true for archive-style logging; 5119 (no logging) is success with
// the flag clear. The Notes status.
int transLogStatus(bool *archive);
// Marks the flags a transaction log's and takes size and time from lstat:
// 0, 1 (no handle), 100 or 201.
int beginSave_Txn(BackupItem *item, SSItem *ss, uint32_t *flags, const BHandle *handle);
// A new 512-byte block for BSACreateObject: 4 host-order bytes of length,
// then the XDR mode, uid and gid of lstat(path). The caller frees
// block->bufferPtr. 0, 100, 201 (errno in *status) or 902.
int getUnixAttr(DataBlock *block, const char *path, int *status);
// Marks the open object discarded and ends it: the first failing status.
int notes_BSAEndData_NoIndexCreate(BSA_Handle handle);
