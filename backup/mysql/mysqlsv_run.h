// Running mysqlbackup and the run's other programs (PRECMD, POSTCMD):
// the mysqlbackup command line, the checks before it starts, and one
// runner that captures a program's output in files, waits for its end or
// the abort flag, and copies the output into the debug log with password
// lines left out.
//
// A program runs without a shell, leads its own process group (so the
// abort's SIGTERM to the group reaches its children too) and reads
// /dev/null. The password is only in the defaults file, never in argv or
// the environment. Uses `mysql_abort_flag`; main thread only. Errors are
// ring records; absent on success.
#pragma once

#include <string>
#include <vector>

#include "backup/mysql/mysqlsv_options.h"

// mysqlbackup's argument vector (program path first) and its environment
// additions, as "NAME=value".
void create_meb_cmd_line(const mysql_options_t *o, std::vector<std::string> *argv,
                         std::vector<std::string> *envp);
// 91989 or 91990 when the databases or include value differs from the last
// full backup's; nothing to check without one.
errinfo *check_backup_objects(mysql_options_t *o);
// 101511 for redo-log-only below the differential level.
errinfo *verify_incremental_options(mysql_options_t *o);
// The instance backup: skipped for a logs-only run.
errinfo *backup_instance(mysql_options_t *o);
// PRECMD or POSTCMD of a scheduled run (the command text is the program's
// path, not split); nothing for a manual run or an absent command.
errinfo *execute_cmd(mysql_options_t *o, const char *command, const char *name);
// Runs one program of the run to its end as the runner above does (capture
// files, abort, password-free log copy); 92824 for a non-zero status,
// 204851 when aborted. Only a failed or aborted "mysqlbackup" removes an
// incomplete backup.
errinfo *mysql_run_program(mysql_options_t *o, const std::vector<std::string> &argv,
                           const std::vector<std::string> &envp, const char *name);
// Removes from the server the save set of this run's image: the one whose
// "_meta" entry, saved at or after `start_time`, names `backup_dir`.
// Failures are only logged; earlier backups are never touched.
void mysql_delete_incomplete_backup(mysql_options_t *o);
// Appends the lines of the file that carry mysqlbackup's position and LSN
// markers to `meb_output`.
void parse_meb_output_binlog_info(mysql_options_t *o, const char *path);
// Installs the handler that sets `mysql_abort_flag` on SIGINT and SIGTERM.
void mysql_register_signal_handler();
