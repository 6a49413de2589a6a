// Binary logs of the restore: MYSQL_BINLOG read into a list of logs, the
// transaction file mysqlbinlog makes from the last restored backup's
// position up to the recovery time, and the binlog-restore operation, which
// recovers the saved logs through the in-process recover command.
#pragma once

#include <string>
#include <vector>

#include "mysql/restore/mysql_rc.h"

// MYSQL_BINLOG into `logs`: one absolute path, or "[first; last]" expanded
// over the sequence numbers; `check` asks that each be readable (92923).
errinfo *mysql_rc_get_binlogs(mysql_rc_ctx *ctx, const char *value, bool check,
                              std::vector<std::string> &logs);
// The text between the brackets.
errinfo *mysql_rc_parse_binlogs_string(mysql_rc_ctx *ctx, const char *value,
                                       const std::string &inner, std::vector<std::string> &logs);
errinfo *mysql_rc_validate_binlogs(const std::vector<std::string> &logs);
// After copy-back: checks the first log against the backup's, runs mysqlbinlog.
errinfo *mysql_rc_process_binlog(mysql_rc_ctx *ctx);
errinfo *mysql_rc_generate_transaction_file_from_binlog(mysql_rc_ctx *ctx,
                                                        const std::vector<std::string> &logs);
errinfo *mysql_rc_setup_start_position(mysql_rc_ctx *ctx, std::vector<std::string> &cmd);
errinfo *mysql_rc_setup_stop_datetime(mysql_rc_ctx *ctx, std::vector<std::string> &cmd);
// Operation binlog-restore. Logs left unrecovered fail the run, counted.
errinfo *mysql_rc_binlog_restore(mysql_rc_ctx *ctx);
// The recover command's argument vector of binlog-restore, the list file last.
std::vector<std::string> mysql_rc_binlog_recover_args(const mysql_rc_ctx *ctx,
                                                      const std::string &list_file);
