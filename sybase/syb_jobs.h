// The job of a Sybase dump, load or restore at the jobs daemon. The channel
// and the job id are the calling thread's (qvr_t): set-up, data calls and
// teardown of one job run on one thread.
#pragma once

#include <cstdint>
#include <ctime>

#include "messages/errtype.h"
#include "module/log/tqv_logger.h"
#include "qvr/lib/jobs/jobrequest.h"

extern "C" {

// Registers the job (kind 2 dump, 3 load or restore) and sends the client
// name; the error when no jobs daemon answers (logged, the caller goes on).
errinfo *syb_setup_jobs(tqv_logger_t logger, const char *server, const char *client, int level,
                        int kind, jobid_t parent);
// A scheduled run's parent job id from the jobs daemon (waits up to 10 s),
// otherwise the thread's own job id; exported as QVR_PARENT_JOBID when not
// 0. *parent is left alone when the daemon names none.
errinfo *syb_get_parent_jobid(tqv_logger_t logger, int scheduled, jobid_t *parent);
// Ends the thread's job: "succeeded" (10) or "failed" (50), the completed
// save time when above 0, the data size in KiB rounded up, the file count
// and the save-set name when given. Nothing without a job.
void syb_teardown_jobs(tqv_logger_t logger, const char *saveset, int failed, time_t savetime,
                       uint64_t files, uint64_t bytes);

}  // extern "C"
