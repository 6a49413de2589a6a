// The option record of one block-based image recovery, the readers of the
// block-based save-set attributes that fill it, the usage text and the
// question whether the target may be overwritten.
//
// Ownership: the record owns mount_path, input_file, destination,
// saveset_name and ssid (freed by bbb_free_options); target is the recover
// command's. The readers only read the save set's record. One thread.
#pragma once

#include <cstdint>

#include "qvr/browser/bbb_recover_ops.h"

struct ss_t;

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
