// The binary-log save set of a MySQL run: the server's logs flushed and
// listed, cut at the backup's binlog position, saved in this process by the
// save program as "<saveset>_LOGS" and, when asked, purged afterwards; and
// the disaster-recovery set of a scheduled run (my.cnf and QVR_DR_FILE_LIST)
// saved by the save program as a child, "<saveset>_DR_INFO".
//
// Uses the record's connection (opened here when absent, closed with the
// record) and `mysql_abort_flag`; main thread only. Errors are ring
// records; absent on success.
#pragma once

#include <string>
#include <vector>

#include "backup/mysql/mysqlsv_options.h"

// The whole step; skipped (success) unless INCLUDE_LOGS or LOGS_ONLY_BACKUP.
// A failed save fails the run and leaves the server's logs unpurged.
errinfo *backup_logs(mysql_options_t *o);
// Flushes and lists the logs into `binlogs`, sets `binlog_dir` and the range.
errinfo *process_binlogs(mysql_options_t *o);
// `binlog_dir` from a log base path: 92835 without one.
errinfo *validate_log_path(mysql_options_t *o, const char *log_bin_basename);
// Cuts `binlogs` after the log holding mysqlbackup's binlog position.
errinfo *validate_log_file_list(mysql_options_t *o, const char *log_bin_basename);
// Writes `binlog_list_file`, one path per line, oldest first.
errinfo *create_save_list(mysql_options_t *o);
// Purges up to (not including) the last listed log, only with PURGE_LOGS.
errinfo *purge_logs(mysql_options_t *o);
// The save program's argument vector, program name first; sets
// `logs_saveset_name` when the run has a save-set name.
errinfo *create_binlog_cmd_line(mysql_options_t *o, std::vector<std::string> *argv);
// The base name of the first log (a new string, the caller's) and the numbers
// of the first and last; absent for an empty list or a first name without ".".
char *get_binlog_range(const val *logs, int32_t *first_log, int32_t *last_log);
// The save child's argument vector for the disaster-recovery files; 20157
// when the running program's directory is unknown.
errinfo *create_dr_cmd_line(mysql_options_t *o, std::vector<std::string> *argv);
// The disaster-recovery save (skipped with QVR_DR_BACKUP_INFO FALSE or a
// logs-only run); its error is the caller's to turn into a warning. A failed
// save never removes the run's image.
errinfo *backup_dr_info(mysql_options_t *o);
