// What an RMAN backup contains, from the target database's v$backup_files
// for the pieces it wrote, and the database name and Fast Recovery Area
// checks of the agent, over a connection the context owns.
//
// State: the context's seen sets, the (bs_stamp, bs_count) pairs already
// reported, ascending; a set reported through one piece is not reported
// again through another. One thread at a time. Errors are area 126.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "backup/oracle/oci/qj_oci.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

struct qxora_binfo_ctx {
    tqv_logger_t logger;        // borrowed
    qj_oci_database *database;  // owned; made by the connect setup
    char *service;
    std::set<std::pair<uint64_t, uint64_t>> seen_sets;
};

struct qxora_binfo_row_t {
    qxora_binfo_row_t *next;
    uint64_t bs_stamp;
    uint64_t bs_count;
    char fname[1024];
    char file_type[32];  // "LOG", "DATAFILE", "CONTROLFILE", "SPFILE"
    char bs_incr_type[32];
    char df_tablespace[1024];
    uint64_t df_checkpoint_change;
    uint64_t rl_first_change;
    uint64_t rl_next_change;
    uint64_t rl_thread;
};

qxora_binfo_ctx *qxora_binfo_create(tqv_logger_t logger);
// A new database handle for the home; TNS_ADMIN and NLS_LANG go into the
// process environment when given.
tqv_error_t qxora_binfo_connect_setup(qxora_binfo_ctx *ctx, const char *oracle_home,
                                      const char *tns_admin, const char *nls_lang);
// SYSBACKUP, else SYSDBA; a failure (93159) carries Oracle's text.
tqv_error_t qxora_binfo_connect(qxora_binfo_ctx *ctx, const char *user, const char *password,
                                const char *service, int auth_mode);
// The files of the backup sets of the pieces appended to *rows (the caller
// frees them with qxora_binfo_free_rows); on an error *rows is emptied.
tqv_error_t qxora_binfo_query_backup_info(qxora_binfo_ctx *ctx, const val *handles,
                                          qxora_binfo_row_t **rows);
// One piece's set: the handle travels as a bind value.
tqv_error_t qxora_binfo_backup_piece_by_name(qxora_binfo_ctx *ctx, const char *handle,
                                             qxora_binfo_row_t **rows);
// The database name as a new string.
tqv_error_t qxora_agent_get_database_info(qxora_binfo_ctx *ctx, char **name);
// None when a Fast Recovery Area is set (92988 otherwise).
tqv_error_t qxora_agent_check_fra_status(qxora_binfo_ctx *ctx);
void qxora_binfo_free_rows(qxora_binfo_row_t *rows);
void qxora_binfo_destroy(qxora_binfo_ctx *ctx);
