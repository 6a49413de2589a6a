// The SAP IQ backup of krixsave: libiqsv_main runs one run of "IQ:/database"
// in this process, either as the parent that re-runs krixsave with "-P 1"
// and the Open Client library path, or as the process that does the work.
// Also the command runner of the IQ and ASE drivers' pre- and post-commands.
//
// State: the current options record (absent before the run has one) and
// iq_cancel_flag (0 until SIGINT, SIGQUIT or SIGTERM), written only by the
// main flow and the signal handler; the handler touches only files and the
// flag, and in the parent forwards the signal to its child.
#pragma once

#include "backup/iq/iq_options.h"
#include "module/parm/krix_cfg_app.h"

// The run's first error (a ring record), absent on success. Main thread.
errinfo *libiqsv_main(int argc, char **argv, da_parms_list_t *parms);
void set_cleanup_signal_handlers();
void iq_signal_handler(int sig);
errinfo *iq_init_logging(iq_options *o, tqv_parms_list_t *parms);
// Starts krixsave "-P" "1" <argv[1..]> and waits for it (forwarding SIGINT
// and SIGTERM); the child's exit code goes to *exit_code when given.
errinfo *run_iq_child(iq_options *o, int argc, char **argv, int *exit_code);
// LD_LIBRARY_PATH gains D/lib:D/lib3p64:D/lib3p; SYBASE_OCS=OCS-15_0.
void iq_set_ocs_library_path(const char *ocs_dir);
// Runs command (no shell) and waits: 0 on exit 0, the exit code otherwise,
// -1 when it could not be run or its end not read; 0 for an empty command.
int iq_run_command(const char *command, int verbose);
