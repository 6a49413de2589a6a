// The MySQL backup driver of krixsave: one run of one instance through
// mysqlbackup, from the chain's MySQL parameters to the job's end.
//
// One run per process, main thread only; SIGINT and SIGTERM set
// `mysql_abort_flag` from the run's start. Every temporary file and
// directory of the run is removed by mysql_options_destroy whatever the
// outcome. Errors are ring records; absent on success.
#pragma once

#include "backup/mysql/mysqlsv_options.h"
#include "module/parm/krix_cfg_app.h"

// The run; the error has been posted when one is returned.
errinfo *mysql_backup(int argc, char **argv, da_parms_list_t *chain);
// *place receives the record even when a later set-up step fails.
errinfo *mysql_options_create(mysql_options_t **place, char **argv, da_parms_list_t *chain);
errinfo *mysql_process_options(mysql_options_t *o);
errinfo *mysql_perform_backup(mysql_options_t *o);
// Ends the job, removes the run's files and frees the record; absent is ignored.
void mysql_options_destroy(mysql_options_t *o);
