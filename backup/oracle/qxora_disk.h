// The run that backs up the database's own disk backups in the Fast Recovery
// Area: the database check and the "Oracle" parameter defaults that the SBT
// library gives RMAN sessions the administrator starts ("krix_oracle_defaults"
// in the resource directory, the previous version kept as its ".0" copy),
// the follow-up after RMAN (metadata save set, default device, listing) and
// the RMAN run that sets the default device back to disk.
#pragma once

#include "backup/oracle/qxora_agent.h"

inline constexpr char QXORA_DEFAULTS_FILE[] = "krix_oracle_defaults";

// Connects as RMAN will, reads database_name and requires a Fast Recovery
// Area; the access layer's error (area 126) otherwise.
tqv_error_t qxora_agent_check_dba_disk_backup(qxora_agent_t *agent);
// With dba_disk_backup: the check, the defaults file rewritten for this
// run's server and client (replaced whole; a file naming another pair is
// first copied to ".0"), the backup-piece file named. A server or client
// holding a line break or brace is refused (119, 19), the file untouched;
// one that cannot be written is (119, 16).
tqv_error_t qxora_agent_setup_dba_disk_backup(qxora_agent_t *agent);
// Runs RMAN once on a generated command file holding "CONFIGURE DEFAULT
// DEVICE TYPE TO DISK;" (QVR_RMAN_SCRIPT is left holding it).
tqv_error_t qxora_agent_run_default_disk(qxora_agent_t *agent);
// Steps of the backup after its RMAN run in a disk-backup run: the metadata
// save set; when RMAN failed (rman_failed 1), the default device set back
// to disk (its error only printed) and none returned, RMAN's error being
// the run's; else the metadata error. Without an error, crosscheck (when
// given) runs if pieces were found; its failure, or no pieces, is a warning
// to the operator and the job daemon. The listing runs in every case.
tqv_error_t qxora_agent_finish_disk_backup(qxora_agent_t *agent, int rman_failed,
                                           tqv_error_t (*crosscheck)(qxora_agent_t *));
