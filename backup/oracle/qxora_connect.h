// The database credentials RMAN connects with: from the client resource and
// the server's lockbox, from the CONNECT commands of a script or connect
// file, or from the connect file qxora.res names for the instance. Errors
// are area 119; on a failed script read the six credential fields are
// cleared.
#pragma once

#include "backup/oracle/qxora_agent.h"

// Chooses the source by rap_config, flags and oracle_user.
tqv_error_t qxora_agent_get_connection_parms(qxora_agent_t *agent);
// OS_USER/ORACLE_SID or DB_USER/DB_INSTANCE, the catalog and the lockbox.
tqv_error_t qxora_agent_get_connect_from_rap(qxora_agent_t *agent);
// Parses the file at path as an RMAN script and takes its CONNECT values.
tqv_error_t qxora_agent_get_connect_from_script(qxora_agent_t *agent, const char *path);
tqv_error_t qxora_agent_get_connect_from_res_file(qxora_agent_t *agent);
// *path receives a new string the caller frees.
tqv_error_t qxora_agent_get_connect_file_name(qxora_agent_t *agent, char **path);
