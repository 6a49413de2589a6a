// The options record of one MySQL backup run and the steps that fill and
// check it from the module's parameter list: copying, the validators, the
// redo-log-only level fix, the configuration file for the SBT library and
// the credentials check.
//
// State: one `mysql_options_t` per run, zeroed at creation. Every `char *`
// and `val *` field is an owned heap copy (free/vallist_free) or absent;
// `parms` is borrowed from the driver's chain. `saveset_name` and
// `backup_name` hold the same text once the validators ran. `remove_dirs`
// is set only after this run created `backup_dir`. `mysql_abort_flag` goes
// from 0 to 1 at the first SIGINT or SIGTERM and never back. One thread.
//
// Errors are ring records (msg_create); absent on success.
#pragma once

#include <csignal>
#include <cstdint>

#include "backup/mysql/mysqlclnt.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_file.h"
#include "module/parm/tqv_parms_list.h"

struct mysqlattr;

struct mysql_options_t {
    tqv_parms_list_t *parms;  // borrowed
    char *client, *server, *group;
    char *saveset_name;
    char *precmd, *postcmd;
    int32_t level;  // 0 full, 1 cumulative, 10 differential
    int64_t debug_level;
    bool dprintf, dedup_backup;
    char *direct_access, *data_pool, *log_pool;
    val *log_options;
    bool include_logs, logs_only, purge_after_save;
    bool dr_backup_info;
    char *dr_file_list;
    uint32_t parent_jobid;
    int64_t browse_time, retention_time;
    uint32_t scheduled;
    bool from_client_resource;
    bool remove_dirs;
    mysqlclnt_conn *mysql_api;
    char *meb_path, *mysqlbackup_cmd;
    char *lib_path;  // ends in "/" after validation
    char *cnf_file;
    char *sbt_lib_path;
    char *datadir, *basedir, *port;
    char *backup_dir, *incr_dir;
    char *backup_name;
    char *user, *password;  // password: only ever written to the defaults file
    char *databases, *include;
    char *databases_list_file;
    char *incr_options, *only_innodb_options;
    bool only_innodb, compress;
    char *compress_level;
    val *meb_options;
    char *log_bin, *max_binlog_size, *innodb_log_file_size;
    int32_t innodb_log_files_in_group;
    uint64_t start_lsn;
    int64_t last_full_savetime, last_incr_savetime;
    mysqlattr *last_full_attrs, *last_incr_attrs;
    char *config_file;
    krix_cfg_file_t *cfg;
    char *defaults_file;
    val *meb_output;
    // The binary-log save set: the list file (removed with the record), the
    // logs oldest first, their directory and range, and its outcome.
    char *binlog_list_file, *binlog_dir, *binlog_basename, *logs_saveset_name;
    val *binlogs;
    int32_t first_log, last_log;
    int64_t logs_start_time, logs_end_time;
    uint64_t logs_size, logs_file_count;
    int64_t start_time;  // the run's start: its completed savetime
    int32_t status;
    tqv_logger_t logger;  // may be absent: logging is then without effect
};

extern volatile sig_atomic_t mysql_abort_flag;

// Copies the parameters of `parms` into the record in the documented
// order; stops at the first failed read.
errinfo *parms_to_options(mysql_options_t *o);
// Runs the validators in order (list in mode 0 meanwhile); the first error
// stops them. May create the work directories (then `remove_dirs` is set).
errinfo *validate_options(mysql_options_t *o);
// Sets the log flags from `log_options` (only ever sets) and checks their
// combinations with the partial-backup options.
errinfo *validate_log_settings(mysql_options_t *o);
// stat, directory, read and write access: 97050, 93068, 97051.
errinfo *check_dir(const char *path, const char *name);
// Drops redo-log-only for full and cumulative backups; never fails.
void update_incremental(mysql_options_t *o);
// Warning 101509 (redo-log-only ignored for a cumulative incremental) to the
// run's logger and the job.
void warn_redo_only_with_cumulative(mysql_options_t *o);
// Overwrites the run's computed values in attrs.
void update_parms(mysql_options_t *o, attr **attrs);
// Writes the parameter list with the computed values to `config_file`.
errinfo *dump_qvr_cfg_file(mysql_options_t *o);
// 100225 when the user or the password is absent (empty passes).
errinfo *check_credentials(mysql_options_t *o);
// Frees every owned text, list and the configuration-file handle (not the
// record, the attribute records or the connection) and leaves them absent;
// wipes the password first.
void mysql_options_free_fields(mysql_options_t *o);
