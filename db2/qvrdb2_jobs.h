// The DB2 operation's job at the jobs daemon: registered at the session start
// and ended with its outcome. Both calls use the calling thread's session
// state, so one job's set-up and tear-down run on the same thread.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

struct kxdb2_job_parms_t {
    char *server;
    char *client;
    int32_t job_type;
    char *job_name;
    uint32_t parent_jobid;  // 0 unknown; on return the parent registered under
};

// A ring record or none; any error means no job was set up.
errinfo *kxdb2_setup_jobs(tqv_logger_t logger, kxdb2_job_parms_t *parms);
// Ends the thread's job: "failed" (severity 50) whenever failed is non-zero,
// else "succeeded" with the save time when it is positive. Errors are logged.
void kxdb2_teardown_jobs(tqv_logger_t logger, int failed, int64_t savetime, uint64_t data_size,
                         uint64_t file_count);

// The library's constructor: a debug line, nothing else.
void begin();
// The library's destructor: shuts the appliance client down, then closes the
// message logs, runs the registered exit handlers and unloads the libraries
// the client library loaded. Runs once, at unload.
void end();
