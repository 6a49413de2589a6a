// The entry makers of the Lotus selection: what a Notes database or a
// database link becomes, and the entries themselves, queued in the record
// and pushed into free work-item slots at once. They run in the parent's
// selection thread, with the process's Notes session and record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "backup/lotus/notes/notes_api.h"
#include "messages/msgrec.h"

struct notes_save;

// Opens the database under Notes and puts the expanded path Notes reports
// into out (bounded by size). An off-line database is retried every 5 s
// within the session's connect timeout. On a path failure *db stays open for
// the caller to close. Throws errinfo* (79794) when the run is asked to stop.
errinfo *openNotesDB(const char *name, DBHANDLE *db, char *scratch, char *out, size_t size);

// Queues one entry (copies of its texts) unless its path names a lock file,
// then pushes what waits into free slots. Throws errinfo* (79794) when the
// run is asked to stop.
errinfo *add_notes_entry(const char *path, const char *notesName, const char *target, uint32_t type,
                         notes_save *ctx);

// A database link's entry (type 6) with its target resolved; the resolved
// target is copied back into target (size bytes).
errinfo *add_NSFLink_entry(const char *linkPath, char *target, size_t size, notes_save *ctx);

// Opens name: when Notes reports another path the database is a link (an NSF
// link is added and *isLink set; another extension fails), else name becomes
// the reported path and text receives path. The database is closed again.
errinfo *add_DBLink_entry(int64_t extensionBit, const char *path, char *name, size_t nameSize,
                          notes_save *ctx, int *isLink, char *text, size_t size);

// A database's entry (type 2), through its link when it is one and links are
// followed. With the session's skipDbErrors a failure of the database (its
// open, its link) is recorded as a failed item of the first save set and
// dropped; a failure to queue its entry is always returned.
errinfo *add_DB_entry(int64_t extensionBit, const char *fullPath, const char *givenPath,
                      notes_save *ctx);

// The failing object as a finished item of the first save set (size 0, its
// state from the error's code), for the catalog file and the counts.
void notes_record_failed_item(notes_save *ctx, const char *path, uint32_t objectType,
                              const errinfo *err);
