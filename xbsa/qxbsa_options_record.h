// The options record of an XBSA session, apart from the option processing so
// that the session record can hold it.
#pragma once

#include <cstdint>
#include <cstdio>

struct attr;
struct reslist;

struct qxbsa_options_t {
    int32_t backup_level;
    char *client_name;
    char *index_client_name;
    uint32_t checksum;
    char *compression;
    uint32_t compr_type;  // QVR_COMPRESSION_MODE's codec and level, read when set; the LZ codec
    int32_t compr_level;  // unless one is given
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
