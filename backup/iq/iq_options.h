// The SAP IQ run's options record `iq_options`: the configuration of one
// run, the parsed save-set name, the loggers and the env file's state.
//
// State: filled once by set_iq_save_options on the main thread, read by
// every later step; the signal handler reads only temp_filename and
// env_file_created (set before the handler can need them). Texts are
// owned copies; an empty text means unset. Unset times are -1.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "module/log/tqv_logger.h"
#include "module/parm/tqv_parms_list.h"

struct iq_database_object {
    std::string prefix;  // "IQ:"
    std::string name;
    std::vector<std::string> readonly_dbspaces;  // IQ_READONLY_DBSPACES
    std::vector<std::string> readonly_dbfiles;   // IQ_READONLY_DBFILES
};

struct iq_options {
    tqv_parms_list_t *parameters = nullptr;  // not owned
    std::string client, date_file, group;
    int32_t level = 0;  // 0 full, 1 incremental since full, 10 incremental, 12 txnlog
    std::string password, data_pool, log_pool, saveset_name, server, iq_user;
    int64_t debug_level = 0;
    std::string diagnostic_dest;
    int32_t verbose = 0;
    time_t start_time = 0, end_time = 0;
    time_t browse_time = -1, retention_time = -1;
    time_t ss_savetime = 0;
    time_t asof_time = 0;
    time_t zvrl_time = -1;
    std::string forced_volloc;
    std::vector<std::string> log_paths;  // IQ_PIT_RESTORE_LOG_PATH
    std::string retention_path;          // IQ_PITR_LOG_RETENTION_PATH
    int64_t log_retention_days = 0;      // IQ_PITR_LOG_RETENTION_TIME
    int32_t selective_type = 0;          // 0 all, 1 read-write, 2 to 4 read-only
    std::string tmpdir, temp_filename;
    int32_t env_file_created = 0;
    std::string sybase_dir, client_copy;
    iq_database_object *database = nullptr;  // owned
    std::string recover_pool, encryption_phrases;
    int32_t no_busy_errors = 0, aes_encryption = 0, compression = 0;
    int32_t checksum = 1;  // QVR_CHECKSUM's default
    int64_t max_start_retries = -1;
    std::string precmd, postcmd, device_interface, direct_access, path_value, qxpath;
    int32_t child = 0, pass_through = 1, scheduled = 0, xbsa_debug = 0, dprintf = 0;
    std::string ocs_path, locale, debug_file;
    int32_t dryrun = 0;
    uint32_t parent_jobid = 0;
    int64_t krixsave_pid = 0, krixiqrestore_pid = 0;
    tqv_logger_t debug_logger = nullptr;    // owned; absent: debug lines dropped
    tqv_logger_t message_logger = nullptr;  // owned; "stdout"
    std::string calling_os_user;
};

// The waits of a run.
struct iq_settings {
    int server_tries = 4;          // qvr_init attempts on a retryable error
    int server_wait_seconds = 30;  // pause between them (qj_sleep_ms)
    int child_poll_ms = 5000;      // the parent's wait for its child
    int command_poll_ms = 2000;    // a pre- or post-command's wait
};
inline constexpr iq_settings Iq_run{};

// Fills and checks o from the program's arguments and the parameter list
// (not owned; must outlive o). The first error, a ring record; what was
// read stays in o for the caller to free.
errinfo *set_iq_save_options(iq_options *o, int argc, char **argv, tqv_parms_list_t *parms);
// "IQ:/database" into o->database (replaced); a ring record when the
// prefix or the name is missing, or when the name holds a dot, a quote or
// a control character (the library specifier could not carry it).
errinfo *iq_parse_database_object(iq_options *o);
errinfo *iq_validate_options(iq_options *o);
errinfo *iq_check_username(const char *user);
// Absent client: the local host; absent server: the one found for it.
void iq_fill_client_and_server(std::string *client, std::string *server, int flag);
void iq_check_network_options(iq_options *o);
// Appends the parameters (secret values masked, line breaks escaped) to
// "krix_options_backup.log" in the logs directory, a file of the writer's own
// (mode 0644) or none: a failure, a planted name among them, only leaves the
// log unwritten.
void iq_dump_options_log(tqv_parms_list_t *parms, int child);
// Frees the record, its database object and both loggers; absent is fine.
void iq_free_options(iq_options *o);
void iq_free_database_object(iq_database_object *object);
