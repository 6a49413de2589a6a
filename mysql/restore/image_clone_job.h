// Staging a block-based save set onto a disk clone pool: a clone job of the
// server's job daemon runs the server's clone program, its output is relayed
// as it arrives, and the call returns when the job reports completed or the
// daemon closes the channel.
//
// State: one wait per call (its end flag and the job's last state) lives on
// the caller's stack and is handed to the channel's handlers; nothing is
// process-wide. The wait has a deadline: a daemon that sends nothing for
// the quiet limit ends it with an error, never with success. Runs on the
// calling thread, whose session registry serves the channel.
#pragma once

#include <cstdint>

struct errinfo;
struct ssnchnl;

// The end flag and what the daemon said last; handed to the handlers.
struct clone_job_wait {
    int done = 0;            // state 70 seen or the channel closed
    int closed = 0;          // the daemon closed the channel
    int32_t state = 0;       // last job state reported
    int32_t exit_code = -1;  // from the exit status, when one came
};

// Handlers of job output (21, 22), state (50), exit status (80), the
// daemon's responses (170, dropped) and the channel's close; error 76669
// when one cannot be installed.
errinfo *clone_job_register_callbacks(ssnchnl *channel, clone_job_wait *wait);

// Runs "qvrclone -s SERVER -y "3 days" -b POOL -S SSID" as a clone job and
// waits for it; absent when the job completed (its exit status is not
// judged: the caller looks for the clone). clone_id is not written.
errinfo *recover_clone_job(const char *server, const char *ssid, const char *pool,
                           uint64_t *clone_id);
// As above with the quiet limit in seconds (the one above takes
// clone_job_quiet_limit's).
errinfo *recover_clone_job_within(const char *server, const char *ssid, const char *pool,
                                  uint64_t *clone_id, int quiet_limit_s);
// The quiet limit of a staging: QVR_CLONE_JOB_TIMEOUT seconds (a whole number
// above 0), else an hour. An error names a value that is none; the programs
// check it at start, before any server is asked.
errinfo *clone_job_quiet_limit(int *seconds);
errinfo *stage_saveset_clone(const char *server, const char *ssid, const char *pool,
                             uint64_t *clone_id);
