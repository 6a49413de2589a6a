// The scheduled Informix backup that krixsave runs in its own process: the
// options and the exported environment, the job at the server's job
// daemon, the pre-command, ON-Bar for the database spaces and the logical
// logs, the boot files' save, the post-command, the summary and the job's
// end. ON-Bar saves the data itself through the XBSA library it loads.
// Main thread only.
//
// State: ifmx_interrupted, process-wide, goes from 0 to 1 at the first
// SIGINT or SIGTERM (after which both are ignored) and never back.
#pragma once

#include <sys/types.h>

#include "backup/informix/ifmx_options.h"
#include "messages/msgrec.h"
#include "module/parm/krix_cfg_app.h"

extern volatile int ifmx_interrupted;

// The run's error (a ring record of the calling thread), absent on
// success. Reads the chain's first Informix entry and the head's
// configuration resources.
errinfo *libifmxsv_main(int argc, char **argv, da_parms_list_t *parms);
// Sets ifmx_interrupted and ignores the signal from now on.
void ifmx_signal_handler(int sig);
// The run's debug logger from QVR_DEBUG_LEVEL, QVR_DEBUG_FILE and
// QVR_DIAGNOSTIC_DEST; *logger stays none when the level is 0 or no file
// can be named. The caller destroys it.
void ifmx_init_debug_logger(tqv_logger_t *logger, tqv_parms_list_t *parms);
// Registers the run at the job daemon and exports QVR_PARENT_JOBID when the
// daemon names a parent. A ring record or none; the run goes on either way.
errinfo *kxi_setup_jobs(tqv_logger_t logger, ifmx_options *opts);
// Ends the job with the completion attributes in *attrs (to which it adds
// the data size, file count and end time). A ring record or none.
errinfo *kxi_teardown_jobs(tqv_logger_t logger, ifmx_options *opts, int rc, attr **attrs);
// ON-Bar for the database spaces and for the logical logs: 0 on success
// (152 counts as success), ON-Bar's exit status, or -1.
int ifmx_backup_dbobjects(tqv_logger_t logger, ifmx_options *opts);
int ifmx_backup_logs(tqv_logger_t logger, ifmx_options *opts);
// Runs the command held by the environment variable name; 0 when unset.
int ifmx_run_env_command(tqv_logger_t logger, const char *name);
// Runs command (words split at blanks, quotes honoured; no shell) and waits.
// Its exit code, or -1 when it cannot start or dies by a signal. An
// interrupt sends SIGINT to the child and ends the process with status 1.
int ifmx_execute_command(tqv_logger_t logger, const char *command);
// Waits for the child pid, looking at ifmx_interrupted every poll_ms (a
// signal or the child's end wakes the wait at once). The reaped id (pid)
// with its wait status; -1 when waiting failed; 0 when interrupted and
// stop_on_interrupt (the child still runs) or after limit_ms (when above 0).
pid_t ifmx_wait_child(pid_t pid, int poll_ms, bool stop_on_interrupt, int limit_ms, int *status);
