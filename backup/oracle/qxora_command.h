// The Oracle backup's command runner: PRECMD, POSTCMD and the disk-backup
// listing run as a child from an argument vector (never through a shell),
// waited for while SIGINT and SIGTERM are only recorded.
#pragma once

#include "backup/oracle/qxora_agent.h"

// Splits command honouring quotes and runs it with the run's standard output
// and error; none when it exited 0. Fails (119, 16) when it exits non-zero
// (30495; 76 from a program that could not be executed: 30494), is killed by
// a signal (40329), or its end cannot be seen (30496); (101, 16) 140509
// without starting it once an interrupt was recorded. Main thread only.
tqv_error_t qxora_agent_do_command(qxora_agent_t *agent, const char *command);
