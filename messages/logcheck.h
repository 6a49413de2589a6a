// Log-file checks at opening, rollover to names stamped with the time, pruning
// of old versions, the rollover schedule and the hourly copy-and-truncate
// monitors of the daemon logs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/core/qjvarp.h"

struct val;

// Time of a rolled-over file: kind 0 a stamped name (date yymmdd, time
// hhmmss), kind 1 a numbered name (the number in time, date 0).
struct rolled_stamp {
    int64_t date;
    int64_t time;
    int32_t kind;
};

enum : int32_t {
    ROLLED_STAMPED = 0,
    ROLLED_NUMBERED = 1,
};

// Work of one copy-and-truncate.
struct log_truncate_job {
    char path[QJ_PATH_BUF];
    char rendered_path[QJ_PATH_BUF];  // empty when there is none
    int32_t versions;
    int32_t exit_when_done;  // end the process after the job
};

// 1 when nothing had to be done or the log was rolled over; 0 when an argument
// is absent or the lock file cannot be created or taken.
int check_log_file(const char *dir, const char *name, int64_t limit, int versions);
int check_rollover(const val *schedule);
int daystr_to_int(const char *name);
// -1 nothing done; a child's pid; 0 when the job ran in the caller.
int monitor_daemon_raw(const char *path, const char *name, int in_child);
int monitor_qvrim_raw(const char *path, const char *name, int in_child);

// Internal, shared with the tests.
int log_rollover_name(const char *dir, const char *name, char *out, size_t size);
// 1 when `entry` is a rolled version of the log `name`, its stamp in *stamp;
// numbers too large for the stamp saturate at INT64_MAX (the newest).
int log_match_rolled(const char *entry, const char *name, rolled_stamp *stamp);
int log_rolled_compare(const rolled_stamp *a, const rolled_stamp *b);
char *log_rolled_stamp(const rolled_stamp *stamp, char *buf, size_t size);
int log_prune_rolled(const char *dir, const char *name, int versions);
int log_remove_oldest(const char *dir, const char *name, int count, int excess);
void log_copy_truncate(log_truncate_job *job);
