// The Oracle backup's preparation steps that stand before RMAN: the
// temporary directory, the RMAN command file (the user's own, or one made
// from the connect lines and QVR_RMAN_SCRIPT), the backup-piece file name
// and the recovery window read from RMAN's retention output.
#pragma once

#include "backup/oracle/qxora_agent.h"

// Makes the module temporary directory (01777: shared, entries kept by
// their owners) when it is missing; 71964 when it cannot be made.
tqv_error_t qxora_agent_check_tmp_dir(qxora_agent_t *agent);
// rap_config: generates the command file; else the user's script, kept.
tqv_error_t qxora_agent_setup_rman_script(qxora_agent_t *agent);
// tmp/tmp_rman.<pid>, created exclusively, 0700, owned by oracle_user,
// holding the connect lines and QVR_RMAN_SCRIPT. A credential with a quote
// or a line break is refused (119, 19) and no file is left.
tqv_error_t qxora_agent_generate_rman_script(qxora_agent_t *agent);
// Names the backup-piece file when bundling or expiration is on.
tqv_error_t qxora_agent_setup_staging(qxora_agent_t *agent);
tqv_error_t qxora_agent_setup_backup_piece_file(qxora_agent_t *agent);
// With oracle_retention: asks RMAN for its recovery window and makes the
// browse and retention times now plus the window and grace; outside a group
// QVR_ZVRL_TIME may not pass it by more than 60 s (205161). The script path
// and RMAN arguments are given back whatever happens.
tqv_error_t qxora_agent_setup_oracle_retention(qxora_agent_t *agent);
// Reads RMAN's "SHOW RETENTION POLICY" output: *days is the window plus the
// grace (7 days from 60 on, else 3). 101257 for a redundancy policy, 101031
// without a window, 101029 when the file cannot be opened.
tqv_error_t qxora_agent_read_retention_window(qxora_agent_t *agent, const char *path, int *days);
