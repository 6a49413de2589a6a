// The DB2 driver's parameter steps: DB2 settings from the save-set name and
// from the server's -A values, the server's backup level as DB2 backup
// options, table-space and partitioned backups, the password from the
// server's lock box, the merged server-side configuration, the kill file
// through which a cancel reaches the vendor library, the program's
// arguments in the log and the run's job. Each step reads and changes the
// list it is given; main thread only.
#pragma once

#include <cstdint>

#include "db2/qvrdb2_jobs.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"
#include "module/util/tqv_error.h"

struct reslist;

// Sets DB2_BACKUP_TYPE "F", the pass-through parameters and each
// QVR_RUV_OPTS NAME=VALUE statement in *list. -1 at the first value that is
// not one statement (what came before it stays set), else 0.
int process_ruv_opts(tqv_logger_t logger, tqv_parms_list_t *db2_parms, attr **list);
// DB2:/<alias>/NODE<0-9999> gives DB2_ALIAS and DB2_NODE_NUM; another form
// gives -1 (messages 93350 to 93353 logged). No save-set name is 0.
int process_ss_name(tqv_logger_t logger, tqv_parms_list_t *db2_parms, attr **list);
// Replaces DB2's level option of DB2_OPTIONS by the one for level; levels
// 11 and 12 fail with 130364 and change nothing. A ring record or none.
errinfo *db2_apply_backup_level(attr **list, int level);
// The DB2 backup option of a level: "DB2BACKUP_FULL", "_INCREMENTAL" or
// "_DELTA"; none for 11 and 12.
const char *db2_level_option(int level);
// With DB2_TBS_LIST and DB2_OPTIONS, makes DB2_OPTIONS hold
// DB2BACKUP_TABLESPACE.
void db2_tbs_list_options(attr **list);
// Completes DB2_OPTIONS for a partitioned backup; QVR_CLIENT is required
// (93356). A ring record or none.
errinfo *db2_dpf_backup_options(attr **list);
// USER_PSWD from the server's lock box; *password is a new text the caller
// frees. The error (72104) is the caller's to destroy.
tqv_error_t get_backup_config_from_server(attr **list, char **password);
// Merges each resource's attributes into *list in chain order; none gives
// 72643. A ring record or none.
errinfo *db2_merge_server_config(const reslist *resources, attr **list);
// Creates the empty kill file and records it in db2_kill_file,
// QVR_DB2SV_KILL_FILE and QVR_DB2SV_KILL_HOST; a file that cannot be
// created records nothing.
void db2_create_kill_file(tqv_logger_t logger, attr **list);
void qvrdb2sv_log_program_args(tqv_logger_t logger, int argc, char **argv);
// *job: new job parameters (the caller frees them with
// db2_free_job_parms). A failed registration is a warning and sets no
// QVR_PARENT_JOBID; -1 only when memory runs out.
int setup_jobs(tqv_logger_t logger, kxdb2_job_parms_t **job, attr **list, const char *host,
               const char *client);
void db2_free_job_parms(kxdb2_job_parms_t *job);
// A copy of the run's attributes for DB2 to hand the vendor library: the
// DB2 passwords (USER_PSWD, DB2_PSWD) left out. The caller frees it.
attr *db2_vendor_options(const attr *run_attrs);
