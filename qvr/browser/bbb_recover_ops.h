// The block-based recover of one save set, as the recover command calls it. The
// browse library does not carry it: the programs that do (recover, krixmysqlrestore)
// install its operations once at start; without them the recover command says
// that the block-based recover is not available.
//
// State: one process-wide operations table (const, the installer's), set once
// before any recover runs and read under no lock. The option record is filled by
// the recover command and owned as bbb_free_options says.
#pragma once

#include <cstdint>

struct errinfo;
struct ss_t;

struct bbb_options {
    char *mount_path;        // the image's mount point while files are copied out
    char *target;            // the image recovery's target volume (not owned); trailing '/' cut
    int32_t mount_mode;      // 0 mount, 1 unmount, 2 recover input_file, 3 mount for the user
    char *input_file;        // list of files to recover: a path, "stdin" or "-"
    int32_t overwrite_mode;  // 0 rename, 1 skip, 2 overwrite
    char *destination;       // relocation directory of a file-level recovery
    char *saveset_name;
    char *ssid;  // as typed: the id, optionally "/" and a clone id
    int32_t is_vhdx;
    int64_t bat_offset;  // BBB_VHDX_BAT_OFFSET, -1 absent
    int64_t bat_length;  // BBB_VHDX_BAT_LENGTH, -1 absent
    uint64_t saveset_size;
    int64_t start_volume_offset;   // BBB_START_VOLUME_OFFSET, -1 absent
    int64_t backup_volume_length;  // BBB_BACKUP_VOLUME_LENGTH, -1 absent
    int64_t save_time;
    char answer;  // the -i answer (N, O, R, Y), 'E' when none
};

// What the block-based recover provides; see mysql/restore/image_options.h and
// image_recover.h for each call's contract.
struct bbb_recover_ops {
    bbb_options *(*alloc_options)();
    void (*free_options)(bbb_options *options);
    void (*usage)();
    errinfo *(*recover)(int32_t stop_on_error, bbb_options *options, const char *server);
    bool (*is_bbb_ssid)(const ss_t *ss);
    int32_t (*is_vhdx_saveset)(const ss_t *ss);
    int64_t (*get_vhdx_bat_offset)(const ss_t *ss);
    int64_t (*get_vhdx_bat_length)(const ss_t *ss);
    int64_t (*get_start_volume_offset)(const ss_t *ss);
    int64_t (*get_backup_volume_length)(const ss_t *ss);
    // The clone a save set given by id is recovered from, before the recover:
    // one on a disk-type device, one in the -l pool, the staging of one there.
    errinfo *(*check_saveset_volume_on_disk)(const ss_t *ss, uint64_t *clone_id, int *kind);
    int (*get_cloneid_from_pool)(const ss_t *ss, const char *pool, uint64_t *clone_id);
    errinfo *(*stage_saveset_clone)(const char *server, const char *ssid, const char *pool,
                                    uint64_t *clone_id);
};

// Installs ops (kept, not copied) once; a later call or nullptr changes nothing.
// Not thread-safe against a running recover.
void bbb_recover_install(const bbb_recover_ops *ops);
// The installed table, or none when the program carries no block-based recover.
const bbb_recover_ops *bbb_recover_installed();
