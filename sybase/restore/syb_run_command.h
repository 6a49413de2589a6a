// Running one command line as the current user and judging its end, for the
// Sybase restore program.
#pragma once

// Splits `command` into arguments (quotes and backslashes as tokenize reads
// them), starts it and asks for its end every 2 s without blocking. The
// command's exit code, or -1 when there is no command, it cannot be started,
// its end cannot be read or a signal ended it; each failure, and a non-zero
// code, is posted to standard error. With report_success above 0 a code of 0
// is posted too. `command` stays the caller's.
int syb_run_command(const char *command, int report_success);
