// Save-set discovery and the point-in-time recovery of a whole instance: the
// full backup at or before a time and the incrementals after it, their
// metadata, the data directory check, one extraction directory per backup,
// the confirmation prompt and the summary.
//
// ctx->savefiles is filled here: one entry per chosen backup, oldest first,
// named by its save time, with the kind, the data save-file name and (once
// made) the extraction directory "full" or "incrN" under MYSQL_BACKUP_DIR.
#pragma once

#include "mysql/restore/mysql_rc.h"

// Fills savefiles for `time`; with_incrementals 0 takes the full backup only.
errinfo *mysql_rc_discover_savefiles(mysql_rc_ctx *ctx, int64_t time, int with_incrementals);
// Creates (or empties) every entry's extraction directory and records it.
errinfo *mysql_rc_create_extractdirs(mysql_rc_ctx *ctx);
errinfo *mysql_rc_pit_recovery(mysql_rc_ctx *ctx);
// 1 for yes. Non-interactive runs answer yes; the end of input, a signal or
// a fourth unrecognised answer is no.
int mysql_rc_confirm(mysql_rc_ctx *ctx, int copy_back);
errinfo *mysql_rc_validate_backupdir(const char *path, const char *parm, tqv_logger_t logger);
errinfo *mysql_rc_report_summary(mysql_rc_ctx *ctx);
void mysql_rc_mmdb_connect(mysql_rc_ctx *ctx);
// "%F %T" local time of t; false when it cannot be made (92926/92917 kinds).
bool mysql_rc_local_time(int64_t t, char *out, size_t size, int *failed_number);
