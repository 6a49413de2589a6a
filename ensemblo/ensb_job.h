// The Ensemblo programs' job at the backup server's job daemon: its
// registration, its end with the completion attributes, and the throttle
// that spaces the keep-alive reports.
//
// State: job_started in the record says a job was registered (the channel is
// the thread's, part of the job client); last_alive and alive_interval hold
// the throttle. One thread.
#pragma once

#include <cstdint>

#include "ensemblo/ensb_parms.h"

// Registers a worker job (type 3 for a recover, 2 for a backup) unless no_job.
errinfo *ensb_setup_job(tqv_logger_t logger, ensb_parms_t *parms, int is_recover, int no_job);
// Ends a registered job with the completion attributes; nothing without one.
errinfo *ensb_end_job(tqv_logger_t logger, ensb_parms_t *parms, int is_recover, int level,
                      int failed);
// The completion attributes in the order the job daemon shows them; now is
// the end time. The caller frees the list.
attr *ensb_job_completion_attrs(const ensb_parms_t *parms, int is_recover, int level, int failed,
                                int64_t now);
// 1 when a keep-alive is due at now (then last_alive becomes now and the
// interval grows by 3 s up to 180 s), else 0.
int ensb_alive_throttle(ensb_parms_t *parms, int64_t now);
