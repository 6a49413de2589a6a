// The Informix server's boot files (onconfig, ixbar, oncfg, sqlhosts,
// sm_versions and an optional list of further files) saved after ON-Bar by
// the backup client's save program, run as a child without a shell, its
// output collected in a temporary file and copied to the debug log and
// standard error. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "backup/informix/ifmx_options.h"

// 0 when saved or not asked for (QVR_DR_BACKUP_INFO false); -1 when the
// save program cannot run; otherwise its wait status.
int backup_bootfiles_using_save_function(tqv_logger_t logger, ifmx_options *opts,
                                         tqv_parms_list_t *parms);
// 0 when QVR_SAVESET_RETENTION was read into the browse and retention times.
int ifmx_get_retention(tqv_logger_t logger, ifmx_options *opts, tqv_parms_list_t *parms);
// 0 when a retention-lock time (QVR_ZVRL_TIME) applies.
int ifmx_get_zvrl_time(tqv_logger_t logger, ifmx_options *opts, tqv_parms_list_t *parms);
// Copies the save program's output file to the debug log and standard error.
void ifmx_print_save_output(tqv_logger_t logger, const char *path);
// The save program's argument vector (the program first); empty when the
// backup client's save program is not installed. *refused is set when the
// retention-lock time exceeds the retention time.
std::vector<std::string> ifmx_save_args(tqv_logger_t logger, ifmx_options *opts,
                                        tqv_parms_list_t *parms, bool *refused);
