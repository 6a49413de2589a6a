// The Oracle backup's parameter step: the environment, qxora.res, the client
// resource's backup configuration and the run's parameter list, applied in
// this order into the agent record (a source applied later wins), then
// checked. Errors are area 119 unless a called layer's error is passed on.
#pragma once

#include "backup/oracle/qxora_agent.h"

// The whole step. da_parms is the driver's (read only); its resources are
// the backup configuration when the run is configured through the client
// resource.
tqv_error_t qxora_agent_get_parameters(qxora_agent_t *agent, da_parms_list_t *da_parms);
// Environment values for names the list does not define.
tqv_error_t qxora_agent_get_parameters_from_getenv(qxora_agent_t *agent);
// QVR_BUNDLING, QVR_INCR_EXPIRATION, QVR_TMPDIR and QVR_QXPATH of qxora.res;
// the handle stays in res_file (none when the file does not exist).
tqv_error_t qxora_agent_get_parameters_from_qxora_res(qxora_agent_t *agent);
// The client resource's "QVR Oracle ..." entries (does nothing unless
// rap_config is 1).
tqv_error_t qxora_agent_get_parameters_from_rap(qxora_agent_t *agent, const reslist *backup_config);
// Reads the list into the record and ends with the connection credentials.
tqv_error_t qxora_agent_set_fields_using_tqv_parms(qxora_agent_t *agent);
tqv_error_t qxora_agent_check_parameters(qxora_agent_t *agent);
// Registers the dedup agent's directory as QVR_QXPATH in qxora.res; its own
// failures are logged and end it with success.
tqv_error_t qxora_agent_set_qxpath_in_qxora_res(qxora_agent_t *agent);
// NAME=VALUE (or NAME,VALUE) entries added to rman_env.
tqv_error_t qxora_parse_env_list(qxora_agent_t *agent, const val *values);
