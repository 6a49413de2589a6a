// The Oracle backup's one place that starts RMAN: the run object filled from
// the agent record (home, message log, send argument, RMAN arguments,
// environment, user, command file, warning text) and run once.
#pragma once

#include "backup/oracle/qxora_agent.h"

// backup 1 for the runs that move data (the hand-over job may be made), 0
// for the retention query. RMAN's output goes to standard output.
tqv_error_t qxora_agent_start_rman(qxora_agent_t *agent, int backup);
