// The recover command's run state, one per process.
//
// State: `recover_state_get` hands out the one record; the browse library and the
// command read and write its fields from the thread that runs the command (no lock).
// Owned texts are heap copies freed by `recover_state_reset`; `browse_root` owns the
// browse tree. Fixed buffers: `relocate_dir`, `list_file` and `browse_dir` hold 12288
// bytes, `first_ssid` 128.
#pragma once

#include <cstdint>
#include <ctime>

struct val;
struct attr;
struct browse_entry;

constexpr int RECOVER_PATH_MAX = 12288;

struct recover_state {
    char *client;
    char *server;
    char *server_copy;
    int64_t browse_time;
    int time_given;
    int namespace_;
    int namespace_given;
    int interactive;
    int saveset_mode;
    int annotation_mode;
    val *ssid_list;
    char first_ssid[128];
    val *annotation_list;
    val *passphrase_list;
    char *relocate_dir;  // allocated at the first -d
    char *relocate_raw;
    int relocate_given;
    int directed;
    char *recover_target;
    int stop_on_error;
    int flat_relocate;
    char *common_path;
    int common_path_fixed;
    char *volume_location;
    attr *extra_attrs;
    attr *recover_params;
    char *staging_pool;
    int staging_pool_given;
    char *image_target;
    int image_target_given;
    char *original_mount;
    int mount_action;
    int ui_variant;
    char list_file[RECOVER_PATH_MAX];
    int list_from_k;
    int alt_walk;
    int time_tagged_args;
    int file_level_bbb;
    int verbose;
    int debug_level;
    int multistream;
    char overwrite_letter;
    int noop_count;
    int server_independent;
    volatile int cancel;
    int last_result;
    browse_entry *browse_root;
    char browse_dir[RECOVER_PATH_MAX];
    char *home_dir;
    int step;
    int step_total;
    int pid;
    int job_started;
    int exit_status;
    int usage_error;
    char local_host[256];
};

// The process's one record; never absent. Not thread-safe.
recover_state *recover_state_get();
// Frees what the record owns (the browse tree included) and gives every field its
// initial value (the process id, step 1 of 11, no -k action, verbose 1).
void recover_state_reset();
// The reset at the start of a run: what `indexbr_init` gave the run, the browse time
// (the time of the call) and the home directory, stays.
void recover_state_start_run();
