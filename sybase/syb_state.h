// The lock and state files that keep backups of one Sybase database apart,
// across processes: the full lock "<tmp>/<server>_<db>_full.lock" (a write
// lock on byte 0 marks the holder) and the state file
// "<tmp>/<server>_<db>_full_state.txt" ("full_dump_started" while a full or
// cumulative dump runs); level 10 has the "incr" twins. <tmp> is the
// applications' temporary directory.
//
// State: none kept here; the lock descriptor belongs to the caller that took
// it. Server and database names holding "/" or being "." or ".." name no
// file, so that no name from a server's list reaches outside <tmp>. Every
// wait is one second through qj_sleep_ms and bounded by the retry count.
#pragma once

#include <string>

#include "liblocal/fs/qjshared.h"
#include "messages/errtype.h"

// "<tmp>/<server>_<db>_<kind>.lock" or "..._<kind>_state.txt" for level 0
// (kind full) or 10 (incr); empty for another level or an unusable name.
qj_shared_path syb_lock_file_name(const char *server, const char *db, int level);
qj_shared_path syb_state_file_name(const char *server, const char *db, int level);

// Takes the lock without waiting: 1 with the descriptor in *fd, else 0 (a
// level other than 0 and 10 creates no file).
int lock_sybase_backup(const char *server, const char *db, int level, int *fd);
// Unlocks, closes and removes the lock file; *fd becomes -1. A descriptor of
// -1 is left alone.
void unlock_sybase_backup(const char *server, const char *db, int level, int *fd);

// The concurrent-full check of a one-stripe log dump: a state file that
// does not appear within retries seconds, or says "full_dump_started", lets
// it go on; any other content waits (up to retries tries, one second
// apart) until the full lock can be taken, and releases it at once without
// removing it. Messages 142222 to 142228.
errinfo *read_backup_state_file(const char *server, const char *db, int level, int retries);
// Writes "state\n" under a write lock, trying up to retries + 1 times;
// "full_dump_completed" creates no file. Messages 142222 to 142231.
errinfo *update_backup_state_file(const char *server, const char *db, int level, const char *state,
                                  int retries);
// Removes the file; a failed removal is tried again up to retries times.
void remove_backup_state_file(const char *server, const char *db, int level, int retries);
// 1 as soon as the file exists (retries + 1 tests), else 0.
int backup_state_file_exist(const char *server, const char *db, int level, int retries);
