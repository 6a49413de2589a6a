// Running the restore's external commands (mysqlbackup, mysqlbinlog): no
// shell, output captured in the run's command output file (or, for
// mysqlbinlog, the transaction file), errors in a per-command error file,
// the child reaped by polling, its end judged, a transcript kept.
//
// One child at a time; `ctx->child_pid` holds it from its start until it is
// reaped. A termination signal forwarded to the child ends the wait with
// an error; a command that outlives ctx->command_timeout is killed.
#pragma once

#include <string>
#include <vector>

#include "mysql/restore/mysql_rc.h"

// Runs argv (the executable first; a name without '/' is looked up along
// PATH) with `env` entries added to this program's environment. Absent when
// the command exited 0; 93067 with the code, 93066 when it died by a signal
// or could not be reaped, 92005 when it could not start.
errinfo *mysql_rc_spawn(mysql_rc_ctx *ctx, const std::vector<std::string> &argv,
                        const std::vector<std::string> &env = {});
// Appends the error file to the output file (when open) and, with echo,
// to standard error between start and end markers.
void mysql_rc_log_cmd_stderr(FILE *out, FILE *errfile, const char *exec_path, bool echo);
// The output file into the debug log (level above 0), lines naming a
// password left out; 92925 when it cannot be opened, which the callers drop.
errinfo *mysql_rc_log_cmd_output(mysql_rc_ctx *ctx);
