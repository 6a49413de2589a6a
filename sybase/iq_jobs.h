// The SAP IQ run's job at the job daemon: registration, the parent job id
// and the end. The job lives in the calling thread's session block.
#pragma once

#include <cstdint>
#include <ctime>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"

extern "C" {

// Registers the thread's job (type, parent) and sends its level. A ring
// record when no daemon answers: "Unable to connect to a jobs daemon.
// Running without a job setup." The run goes on without a job.
errinfo *iq_setup_jobs(tqv_logger_t logger, const char *server, const char *client, int level,
                       int type, int parent);
// Scheduled: the parent job id from the daemon (waits up to 10 s);
// otherwise the thread's own job id. Stored in *parent_jobid and, when not
// 0, exported as QVR_PARENT_JOBID. The error of a request that could not be
// sent or answered (*parent_jobid unchanged); an answer without the parent
// is logged and no error.
errinfo *iq_get_parent_jobid(int scheduled, tqv_logger_t logger, uint32_t *parent_jobid);
// Ends the thread's job: "succeeded"/10 for result 0, else "failed"/50,
// with the save time (when above 0), data size and file count. Nothing
// without a job; a failed end is logged.
void iq_teardown_jobs(tqv_logger_t logger, int result, time_t savetime, uint64_t count,
                      uint64_t size);

}  // extern "C"
