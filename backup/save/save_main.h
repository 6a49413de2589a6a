// The save program's entry: one save command line run in the calling process
// (krixsave's binary-log and transaction-log backups call it in-process).
#pragma once

#include <ctime>

struct attr;

// Runs the save of argv (the save client's options and operands; getopt is
// restarted at element 1). attrs (may be absent) is copied, never changed;
// session_type goes to the save session unchanged; allow_t lets operands
// "-t TIME" change the since-time. 0 saved; 1 refused or failed before a
// save ran; -1 the job could not be reported to its parent; else
// run_saveset's result. *ssname_out (may be absent) receives the save-set
// name, the caller's to free; *savetime_out (may be absent) its save time.
// Never ends the process; runs on the calling thread only.
int save_main(int argc, char **argv, const attr *attrs, int session_type, char **ssname_out,
              time_t *savetime_out, int allow_t);

// Standard input copied into a new 0600 file in the temporary directory
// (standard input is then reopened on /dev/null); the name is the caller's.
// Absent (the file removed) when it cannot be made or written whole.
char *directives_from_stdin();
// The command line joined for the job, with the value of every -a
// "password=" (any case) replaced by asterisks; the caller frees it.
char *save_command_for_job(char *const *argv);
