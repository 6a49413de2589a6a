// The option record of one block-based image recovery, the readers of the
// block-based save-set attributes that fill it, the usage text and the
// question whether the target may be overwritten.
//
// Ownership: the record owns mount_path, input_file, destination,
// saveset_name and ssid (freed by bbb_free_options); target is the recover
// command's. The readers only read the save set's record. One thread.
#pragma once

#include <cstdint>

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

// Zero-filled with mount_mode 3; none (after a debug line) without memory.
bbb_options *bbb_alloc_options();
void bbb_free_options(bbb_options *options);

// A block-based save set that is not a disaster-recovery one; a pseudo save
// set of parallel streams ("<" and ">" in its name) is refused with message
// 164707.
bool is_bbb_ssid(const ss_t *ss);
int32_t is_vhdx_saveset(const ss_t *ss);
// The attribute's first value as a signed decimal number; -1 when missing or
// not a number.
int64_t bbb_get_vhdx_bat_offset(const ss_t *ss);
int64_t bbb_get_vhdx_bat_length(const ss_t *ss);
int64_t bbb_get_start_volume_offset(const ss_t *ss);
int64_t bbb_get_backup_volume_length(const ss_t *ss);

// The usage lines on standard output.
void bbb_usage();
// 'E' without a target (nothing asked); the -i answer N or Y as given;
// otherwise the terminal's answer to "Any existing data ... will be lost".
char bbb_confirm_target_overwrite(const bbb_options *options);

struct recstream_info;
struct rlist_t;
// The full-image restore onto the target; 1, or 0 after message 198362.
int bbb_image_recover_without_mount(recstream_info *stream, rlist_t *rlist, int64_t bat_offset,
                                    int64_t bat_length, uint64_t saveset_size,
                                    int64_t start_volume_offset, int64_t backup_volume_length,
                                    char *target, const ss_t *ss);
