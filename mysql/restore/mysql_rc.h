// The MySQL restore program's context and its driver: start-up, the
// parameters, authentication, the job, the temporary configuration file the
// SBT library reads, the dispatch of one operation and the end of the run.
//
// State: one `mysql_rc_ctx` per run, zeroed at start-up, owned by the driver
// and freed by `mysql_rc_end`. `operation` is one of the MysqlRcOp codes;
// `auth_state` goes from -1 to 60 (accepted) or 0 (refused) once; `child_pid`
// is -1 unless a child runs; `prepared` is 1 while a prepared backup stays on
// disk for a later copy-back (its extraction directories then outlive the
// run). The context is published for the signal handler, which only forwards
// the signal to `child_pid` and records it: the clean-up runs in the main
// flow (`mysql_rc_signalled`). Single-threaded. Every call returns a ring
// error record, absent on success, unless said otherwise.
#pragma once

#include <csignal>
#include <cstdint>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

enum MysqlRcOp : int32_t {
    MYSQL_RC_PIT = -1,
    MYSQL_RC_LIST_IMAGE = 0,
    MYSQL_RC_EXTRACT = 1,
    MYSQL_RC_PREPARE = 2,
    MYSQL_RC_EXTRACT_AND_PREPARE = 3,
    MYSQL_RC_COPY_BACK = 4,
    MYSQL_RC_BINLOG_RESTORE = 5,
    MYSQL_RC_VALIDATE = 6,
};

// Errors of the program are of this code.
constexpr int MYSQL_RC_CODE = 53000;

struct mysql_rc_ctx {
    tqv_parms_list_t *parms;
    char *client, *server, *recover_pool, *config_file;
    char *tmp_cfg_file;
    char *cmd_file, *cmderr_file;
    char *txn_file;
    char *binlog_name;
    int32_t no_busy_errors;
    int32_t mmdb_connected;
    int32_t no_incrementals;
    int32_t non_interactive;
    int32_t prepared;
    int32_t operation;
    int32_t auth_state;
    int32_t savefile_count;
    int64_t last_savetime;
    int32_t parent_jobid;
    int32_t pid;
    volatile int32_t child_pid;
    // Entries named by save time: kind, data save-file name, extraction dir.
    attr *savefiles;
    char *backup_dir, *backup_name, *binlog, *binlog_range, *cfg_file, *datadir, *dst_entry,
        *extract_paths, *incr_dir, *meb_path, *restore_operation, *sbt_lib_path, *src_entry,
        *ttyrecov_overwrite;
    int64_t recover_time;
    uint64_t binlog_start_position;
    int32_t uncompress, force;
    int32_t partial;
    int32_t innodb_log_files_in_group;
    char *innodb_log_file_size;
    char *diagnostic_dest;
    int64_t debug_level;
    int32_t dprintf;
    tqv_logger_t logger;
    // Whether this run registered a job at the job daemon.
    int32_t job_registered;
    // Seconds a command may run before it is stopped; 0: no bound
    // (KRIX_MYSQL_COMMAND_TIMEOUT in the environment).
    int64_t command_timeout;
};

// The signal that ended the run's work (SIGINT, SIGQUIT, SIGTERM), 0 while
// none arrived. Set by the handler only.
extern volatile sig_atomic_t mysql_rc_signal;

// The whole program: init, the operation, end. The exit status.
int mysql_rc_main(int argc, char **argv);

// Start-up of the run: a new context through `*out` even on failure (for
// mysql_rc_end), then parameters, authentication, job, temporary file.
errinfo *mysql_rc_init(int argc, char **argv, mysql_rc_ctx **out);
// The operation chosen by MYSQL_RESTORE_OPERATION.
errinfo *mysql_rc_perform_restore(mysql_rc_ctx *ctx);
// Posts `err` (taken over), ends the job and frees the context; 0 or 1,
// 15 when a termination signal arrived.
int mysql_rc_end(mysql_rc_ctx *ctx, errinfo *err);

// The steps of the start-up, in order.
errinfo *mysql_rc_tqv_parms_init(mysql_rc_ctx *ctx);
errinfo *mysql_rc_parse_cmdline(mysql_rc_ctx *ctx, int argc, char **argv);
errinfo *mysql_rc_parse_krix_config_file(mysql_rc_ctx *ctx);
errinfo *mysql_rc_set_restore_options(mysql_rc_ctx *ctx);
errinfo *mysql_rc_setup_logging(mysql_rc_ctx *ctx);
// The code of an operation's name (whole, any case) into ctx->operation.
errinfo *mysql_rc_set_rc_op(mysql_rc_ctx *ctx, const char *value);
errinfo *mysql_rc_authinit(mysql_rc_ctx *ctx);
// A failure is logged and the run goes on without a job.
errinfo *mysql_rc_setup_jobs(mysql_rc_ctx *ctx);
void mysql_rc_teardown_jobs(mysql_rc_ctx *ctx, bool failed);
errinfo *mysql_rc_write_tmp_cfg_file(mysql_rc_ctx *ctx);

// A new zeroed context with the defaults of the option set-up.
mysql_rc_ctx *mysql_rc_ctx_new();
// Deletes the temporary files and, unless they are to stay (extract,
// extract-and-prepare, a prepared backup) or `all_trees`, the extraction
// directories; then frees everything. Absent is ignored.
void mysql_rc_ctx_free(mysql_rc_ctx *ctx, bool all_trees);

// True once a termination signal arrived; the flow then stops and ends.
bool mysql_rc_signalled();
// "%s%c%s_%d_%s<suffix>" in the applications' temporary directory.
char *mysql_rc_tmp_name(const char *part, int pid, int64_t when, const char *suffix);
