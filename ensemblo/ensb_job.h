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

struct spawn_user_context;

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

// The backup's progress to the storage daemon: the save set counted on the
// appliance, pre-committed with its size and its status sent (7 while
// running, then 0 or 1 by exit_status). Errors are logged and dropped.
void ensb_backup_notify_alive(tqv_logger_t logger, ensb_parms_t *parms,
                              const spawn_user_context *user_context, int change_modes,
                              int throttle, int exit_status);
// The recover's byte count to the storage daemon; unthrottled, also its
// status (1 when final says it failed). Errors are logged and dropped.
void ensb_recover_notify_alive(tqv_logger_t logger, ensb_parms_t *parms, int throttle, int final);
