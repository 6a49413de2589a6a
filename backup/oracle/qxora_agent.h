// The Oracle backup agent's record: one per krixsave run, filled by the
// parameter step and read by every later step.
//
// State: every string and list is owned by the record (freed by
// qxora_agent_destroy), except parms, the loggers and argv, which are the
// run's. Passwords are wiped before they are freed. rman_env keeps every
// value added under a name; RMAN sees the first value of each name.
// One thread at a time (the send-job thread only reads the send text).
#pragma once

#include <cstdint>
#include <ctime>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "module/log/tqv_logger.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parms_list.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_res.h"

struct qxora_RMAN_script;

constexpr int QXORA_AREA = 119;
constexpr int32_t QXORA_FLAG_BUNDLING = 1;
constexpr int32_t QXORA_FLAG_EXPIRATION = 2;

struct qxora_agent_t {
    tqv_parms_list_t *parms;
    attr *ruv_opts;
    int32_t ruv_opts_given;
    attr *proxy_attrs;
    val *ruv_opts_values;
    long debug_level;
    char *date_file;
    int64_t asof_time;
    int64_t since_time;
    char *saveset_name;
    char *client;
    char *group;
    int32_t level;
    char *masquerade;
    int32_t dry_run;
    char *server;
    int32_t print_bundles;
    char *browse_time_text;
    char *retention_time_text;
    char *data_volume_pool;
    char *vss_options;
    int32_t rap_config;
    attr *rman_env;
    attr *qvrkxo_attrs, *rman_attrs, *script_attrs;
    char *oracle_home, *oracle_user, *oracle_sid, *tns_admin;
    char *rman_arguments;
    char *path;
    char *database_name;
    int32_t oracle_retention;
    int32_t sysbackup;
    int32_t dba_disk_backup;
    int32_t delete_expired_backups;
    char *connection_file;
    int32_t flags;
    char *backup_piece_file;
    char *tmp_dir;
    val *backup_pieces;
    qxora_res_file_t *res_file;
    uint32_t parent_jobid;
    char *precmd, *postcmd;
    char *target_user, *target_password, *target_service;
    char *catalog_user, *catalog_password, *catalog_service;
    char *rman_script_path;
    qxora_RMAN_script *rman_script;
    int64_t rman_start, rman_end;
    uint64_t summary_kbytes, summary_files;
    int32_t msglog_in_arguments;
    int32_t msglog_append;
    char *msglog;
    int32_t rman_output_shell;
    int32_t out_fd, saved_stdout, saved_stderr;
    char out_file[12288];
    char *proxy_log_path;
    uint64_t mmdb_retry_seconds;
    int32_t dedup_backup;
    char *dedup_node;
    char *qxpath;
    tqv_logger_t debug_logger;
    tqv_logger_t logger;
    int32_t client_specified;
    char *nls_lang;
    char *send_full;
    uint32_t rman_jobid;
    char **argv;
};

// A zeroed record holding the loggers and argv (borrowed); descriptors -1,
// times -1. None when memory runs out.
qxora_agent_t *qxora_agent_create(tqv_logger_t logger, tqv_logger_t debug_logger, char **argv);
// Frees everything the record owns (the script object destroyed, its file
// removed unless kept), then the record. None does nothing.
void qxora_agent_destroy(qxora_agent_t *agent);

// Replaces *slot by a copy of text (none for none); 0 when memory runs out.
int qxora_agent_set_text(char **slot, const char *text);
// Wipes and frees a secret, leaving none.
void qxora_agent_clear_secret(char **slot);
// Clears the six connection fields, passwords wiped.
void qxora_agent_clear_credentials(qxora_agent_t *agent);
