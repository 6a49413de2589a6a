// The options record of an XBSA session, the option table and the
// processing of NAME=VALUE vectors.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "xbsa/xbsa.h"

struct attr;
struct reslist;
struct qxbsa_session_t;

struct qxbsa_options_t {
    int32_t backup_level;
    char *client_name;
    char *index_client_name;
    uint32_t checksum;
    char *compression;
    char *compression_mode;  // QVR_COMPRESSION_MODE as given; none: the LZ codec
    char *checkpoint_id;
    char *checkpoint_seq;
    char *checkpoint_mode;
    char *message_file_name;
    char *log_dir;
    char *debug_file_path;
    FILE *message_file;
    int32_t debug_level;
    uint32_t i18n_dumps;
    char *encryption;
    char *aes_encryption;
    char *encryption_phrases;
    char *group;
    uint32_t scheduled_backup;
    char *tmpdir;
    uint32_t no_busy_errors;
    uint32_t process_environ;
    char *product_name;
    char *product_release;
    uint32_t read_size;
    char *saveset_name;
    char *server_name;
    attr *pool_options;
    char *recover_pool;
    int64_t expiration_time;
    int64_t browse_time;
    int64_t retention_time;
    int64_t retention_lock_time;
    char *forced_volloc;
    attr *dedup_attrs;
    attr *extended_ss_attrs;
    char *programs_dir;
    uint32_t dprintf;
    char *inactivity_timeout;
    uint32_t magic;
    attr *client_attrs;
    reslist *config_resources;
    char **vector;
    int32_t parent_jobid;
    uint32_t dedup_progress_monitoring;
    uint32_t index_hint;
    uint32_t dry_run;
    int32_t max_start_retries;
    // QVR_MMD_SEND_TIMEOUT and QVR_MMD_RECV_TIMEOUT, seconds (0: none); -1
    // when not given, which leaves the environment's (mm_give_deadlines).
    int32_t mmd_send_timeout;
    int32_t mmd_recv_timeout;
    uint32_t server_independent;
    uint32_t use_appliance;
    uint32_t fibre_channel;
    uint32_t auto_recall;
    uint32_t no_ss_auto_recall;
    char *device_path;
    char *appliance_host;
    char *appliance_user;
    char *appliance_password;
    char *fc_hostname;
    char *zv_client_info;
    char *zv_max_idle_conns;
    char *index_zv_subspace;
    uint64_t max_index_count;
    char *index_zv_cache_dir;
    uint32_t glr;
    uint32_t glr_processing;  // the caller may switch it while glr is on
    uint32_t skip_nested_subspace_lookup;
    uint32_t breadcrumb;
    // A positive value is the save time the caller asks for its save set (the
    // server may approve another); the caller sets it after BSAInit.
    int64_t save_time_hint;
};

// One row of the option table.
struct qxbsa_option_entry {
    uint32_t id;
    const char *key;
    uint32_t resettable;
};

// The table in processing order, closed by an entry with no key.
const qxbsa_option_entry *qxbsa_option_table();

// The save-stream header that every read buffer carries; a read size must
// leave room for data past it.
inline constexpr uint32_t QXBSA_READ_HEADER_BYTES = 56;

int _qxbsa_open_options_session(qxbsa_session_t *s, qxbsa_options_t *o, char **environment);
int _qxbsa_set_options(qxbsa_session_t *s, qxbsa_options_t *o, char **vector);
int _qxbsa_process_env_vector(qxbsa_session_t *s, qxbsa_options_t *o, char **vector);
int _qxbsa_set_option(qxbsa_session_t *s, qxbsa_options_t *o, const qxbsa_option_entry *e,
                      const char *value);
int _qxbsa_set_boolean_option(qxbsa_session_t *s, uint32_t *flag, const char *key, char **vector);
int _qxbsa_get_environ(qxbsa_session_t *s, const char **value, const char *name, char **vector);
int _qxbsa_set_environ(qxbsa_session_t *s, char ***vector, const char *name, const char *value);
int _qxbsa_create_resettable_env_vector(qxbsa_session_t *s, char ***out, char **source);
int _qxbsa_is_resettable_option(const char *entry);
int _qxbsa_set_extended_ss_attrs(qxbsa_session_t *s, const char *key, const char *value);
int _qxbsa_set_volume_pool(qxbsa_session_t *s, attr **ss_attrs, attr *pool_options,
                           ObjectDescriptor *descriptor);
int _qxbsa_close_options_session(qxbsa_session_t *s, qxbsa_options_t *o);
int _qxbsa_close_file(qxbsa_session_t *s, FILE **file);
int _qxbsa_init_qxbsa_options_t(qxbsa_session_t *s, qxbsa_options_t *o);

// The server lookup of a session that names no server (the client
// library's); a new text or absent.
char *qxbsa_find_server(const char *index_client, const char *client);

// 1 when the key's value must never reach a trace, dump or returned vector.
int qxbsa_is_secret_entry(const char *entry);
// The entry as traces and dumps may show it (tqv_masked_options): the
// values of secret names, its own and those of its value's items, masked.
std::string qxbsa_masked_entry(const char *entry);
