// Wrapper operations that take more than one transport call: copies between
// two handles, clones, the appliance's cloud tier (recall, location, mark)
// and the automatic recall that lets a read of a file in the cloud tier
// succeed.
#pragma once

#include <cstdint>

#include "qvr/lib/fsys/fsys_info.h"

struct errinfo;
struct zv_su_stream_counts;

// A disk-device copy that fails after both files were reached (a read, a
// short write) reports it and removes the destination.
errinfo *fsys_file_copy(const fsys_t *src, const fsys_t *dst, const char *src_path,
                        const char *dst_path);
errinfo *fsys_server_side_copy(const fsys_t *h, const char *src, const char *dst);
errinfo *fsys_file_clone(const fsys_t *h, const char *src, const char *dst, int flag);
errinfo *fsys_file_clone_with_flags(const fsys_t *h, const char *src, const char *dst, int flags,
                                    int fifth);
// Blocks until the recall completes or *abort becomes non-zero.
errinfo *fsys_move_to_active_tier(const fsys_t *h, const char *path, const int *abort);
errinfo *fsys_get_file_storage_tier_location(const fsys_t *h, const char *path, int32_t *location);
errinfo *fsys_mark_for_tier_movement(const fsys_t *h, const char *path);
// 1 when a failed appliance read met a cloud-tier file the record may recall.
int check_auto_recall(const fsys_t *h, const errinfo *error, int32_t fd);
errinfo *zv_ctable_recall_fd(const fsys_t *h, const void *key, int32_t fd);

// Compression counters of an open appliance file: three of the library's five.
errinfo *fsys_comp_stat(const fsys_t *h, int32_t fd, uint64_t out[3]);
errinfo *fsys_get_capability(const fsys_t *h, uint32_t *word);
errinfo *fsys_get_storage_unit_stream_counts(const fsys_t *h, const char *su,
                                             zv_su_stream_counts *counts);

// Recall reports go to the backup server's remote monitoring as "Media"
// events of priority 6, and to standard error.
