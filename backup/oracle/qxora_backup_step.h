// The Oracle backup step: the pre-command, the RMAN run and the
// post-command, the crosscheck of the run's SBT backups against the
// retention window, and the proxy-copy check of a snapshot group run.
#pragma once

#include "backup/oracle/qxora_agent.h"

// A failing pre-command is the result and nothing else runs; otherwise
// RMAN's error is the result, while the post-command still runs (its
// failure is a warning to the operator and the job daemon). In "No Save"
// mode the commands are skipped, RMAN is not. Sets rman_start and rman_end.
tqv_error_t qxora_agent_backup_db(qxora_agent_t *agent);
// CROSSCHECK (and with delete_expired_backups DELETE EXPIRED) of the SBT
// backups completed within the retention window, through a generated
// command file; nothing when the window is under a day. (119, 16) 92977
// when retention_time_text is not a number.
tqv_error_t qxora_agent_run_backup_crosscheck(qxora_agent_t *agent);
// Warns (71966 to 71969) when a snapshot group run's proxy communication
// log shows no proxy session; the log is removed in every case.
void qxora_agent_check_proxy(qxora_agent_t *agent);
