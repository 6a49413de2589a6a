// krixdocrestore's copy step: the documents a live database lost, found by
// comparing its note table with a restored copy's (by note id for one
// replica, by UNID across replicas) and copied back through Notes; and the
// copy of chosen documents over their live counterparts. One thread; the
// comparisons stop when the program's signal handler sets Doc_interrupted.
#pragma once

#include <cstdint>
#include <map>

#include "backup/lotus/notes/notes_api.h"
#include "messages/msgrec.h"
#include "module/util/tqv_error.h"

// Set by the signal handler; a comparison that acts on it clears it.
extern volatile int32_t Doc_interrupted;

// Opens both databases, copies the lost documents, logs 31094 with the
// count even on failure and closes what it opened. 74216/74217 for an open.
errinfo *docRestoreMn(const char *tempPath, const char *livePath);
// *count is the number copied before any failure; documents copied stay.
errinfo *restoreDelDocs(DBHANDLE source, DBHANDLE destination, int *count);
// Copies each selected source document over its live counterpart (deleted
// first with deleteFirst); a selected id without one is warned about and
// passed over. A module error the caller destroys, or none.
tqv_error_t restoreCurDocs(DBHANDLE source, DBHANDLE destination, int *count, DHANDLE selected,
                           int deleteFirst);
// Mode 0: the live ids of table1 that table2 lacks; 1: the selected ids of
// table1 live in table2. 0, or 1 when interrupted.
int match_noteID(DHANDLE table1, DHANDLE table2, DHANDLE result, int mode);
// By UNID: mode 0 the ids of table1 whose UNIDs table2 lacks; 1 the ids in
// db2 of table1's UNIDs, with pairs (when not none) mapping each such db2
// id to its db1 id. 0, 1 interrupted, 903 when NSFDbGetNoteInfo fails
// (*status its code).
int match_UID(DBHANDLE db1, DBHANDLE db2, DHANDLE table1, DHANDLE table2, DHANDLE result,
              STATUS *status, int mode, std::map<NOTEID, NOTEID> *pairs = nullptr);
