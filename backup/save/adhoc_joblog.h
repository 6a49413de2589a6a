// The ad-hoc job log: a job the program runs on its own initiative tees its
// standard output and error into a temporary file, registers the final path
// with the job daemon once the job id is known, and moves the file there at
// exit. One log per process; not thread-safe (start and finish on the main
// thread).
#pragma once

#include <cstdint>

struct ssnchnl;

// Set by every start that got past the scheduled-run test, failed or not.
extern int adhoc_active;
// The directory for the temporary file instead of the default; absent by
// default, owned here (adhoc_joblog_set_dir, freed by the exit handler).
extern char *adhoc_dir_override;

// adhoc_joblog_open(0).
int adhoc_joblog_start();
// Without force a scheduled run (QVR_MAST set) logs nothing and returns 1.
// Otherwise makes the temporary file and tees into it: 1 when the log opened,
// 0 (a message posted) when no log was made.
int adhoc_joblog_open(int force);
int adhoc_joblog_is_active();
// Registers "<ad-hoc logs>/<program>/<jobid>.log" as the job's "job log
// file" over ch and copies the log there; every failure is posted and leaves
// the temporary file where it is. ch stays the caller's.
void adhoc_joblog_finish(ssnchnl *ch, uint32_t jobid);
// The exit handler: closes the log and moves the temporary file over the
// final one (copied when rename fails); forgets all paths.
void adhoc_joblog_move_at_exit();
// Keeps a copy of directory (absent clears it).
void adhoc_joblog_set_dir(const char *directory);
// The final path once known, else the temporary one; absent when not active.
// The text stays owned here.
const char *adhoc_joblog_current();
