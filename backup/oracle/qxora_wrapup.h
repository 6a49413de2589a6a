// The end of an Oracle backup run: the Oracle resource file saved with the
// client's save program, the summary the backup server reads, and the
// backup-piece file removed.
#pragma once

#include "backup/oracle/qxora_agent.h"

// Saves resdir/qxora.res as its own save set when it exists. Never fails
// the run: every problem is a warning to the operator (and the job daemon),
// naming the save program's output file, which is then kept.
void qxora_agent_backup_files(qxora_agent_t *agent);
// The run's summary line from the media database and "completed savetime"
// (rman_start); in "No Save" mode the simulation line.
void qxora_agent_print_summary(qxora_agent_t *agent);
// Removes the backup-piece file and its ".lck" companion, when named.
void qxora_agent_teardown_staging(qxora_agent_t *agent);
