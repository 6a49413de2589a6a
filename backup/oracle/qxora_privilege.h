// The Oracle privilege check before RMAN: one connection to the target
// database (operating-system or database authentication, as RMAN will
// connect) tells whether the user holds SYSBACKUP or only SYSDBA.
#pragma once

#include "backup/oracle/qxora_agent.h"

// Sets agent->sysbackup; the connection's error (126, 10) 33058 when the
// database refuses. Skipped for the user's own RMAN script. TNS_ADMIN and
// NLS_LANG go into the process environment when set.
tqv_error_t qxora_agent_check_user_privilege(qxora_agent_t *agent);
