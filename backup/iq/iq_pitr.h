// The SAP IQ point-in-time-recovery log backup: the active log's
// directory, the configured log directories saved through the in-process
// save program, IQ's archive of the active log, and the retention
// directory's moves and removals by age. One thread.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "backup/iq/iq_client.h"
#include "backup/iq/iq_options.h"

// 1 success, 0 failure; moves and removals never change the result.
int start_pitr_log_backup(CS_COMMAND *cmd, iq_options *o);
// Saves path with "save ... -l txnlog ... -L -W78 path" in this process.
int exec_pitr_log_backup(iq_options *o, const char *path);
int start_log_archival(CS_COMMAND *cmd, const char *log_dir, iq_options *o);
std::string create_log_archival_command(iq_options *o, const char *archive_file);
int archive_iq_log_backup(const char *log_dir, const char *active_log, iq_options *o);
// 1 with *out set, 0 (reported) when the query fails or logging is off.
int iq_get_active_log_dir(tqv_logger_t logger, CS_COMMAND *cmd, std::string *out);
int iq_get_active_log_name(tqv_logger_t logger, CS_COMMAND *cmd, std::string *out);
// Removes entries of dir whose status change lies more than days back;
// 1 when nothing failed.
int iq_remove_old_logs(const char *dir, long days, tqv_logger_t logger);
// Moves entries of dir modified before *threshold into dest (rename, or
// copy and remove across file systems); 1 when the walk completed.
int iq_move_old_logs(const char *dir, const time_t *threshold, const char *dest,
                     tqv_logger_t logger);
// The save program's argument vector for path (argv[0] "save").
std::vector<std::string> iq_pitr_save_args(iq_options *o, const char *path);
