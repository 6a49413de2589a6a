// Appliance-side data movement: file and region copies inside or between
// appliances (started, polled, stopped), copies to another appliance, clones,
// replica records, checksums, retention locks and tier movements.
#pragma once

#include <cstdint>

#include "liblocal/fs/qjfile.h"

// Declares the appliance calls that copy, clone, checksum, lock and tier files; they hand their
// outcome back as an errinfo pointer, while further results go through out parameters. Calls that
// take a connection (cd) name their files by path, whereas the start and status calls of a copy
// take descriptors, so both files must be open before a copy is started. The variants ending in
// _with_su add one su string next to each path. The group copy works on an array of items that
// carry paths, descriptors, byte count, flags and error together.
struct errinfo;

// Copy polling: after a query without progress the poll pauses 1 s; a copy
// that makes no progress for 600 s (of the one clock) fails. The tier start
// pauses 60 s between busy answers. The pauses are qj_sleep_ms's.

// Group copy item flags.
enum : uint32_t {
    // The low bits (0x1 to 0x20) and the failure bits (0x100 to 0x2000) do not overlap, so one
    // word can tell both how far an item got and what went wrong: STARTED with POLL_FAIL is
    // 0x2010.
    ZV_GCOPY_PATHS = 0x1,
    ZV_GCOPY_SRC_OPEN = 0x2,
    ZV_GCOPY_DST_OPEN = 0x4,
    ZV_GCOPY_STAT = 0x8,
    ZV_GCOPY_STARTED = 0x10,
    ZV_GCOPY_STOPPED = 0x20,
    // The failure bits repeat the order of the low bits, shifted left by eight: PATHS 0x1 faces
    // NO_PATH 0x100, and STARTED 0x10 faces START_FAIL 0x1000.
    ZV_GCOPY_NO_PATH = 0x100,
    ZV_GCOPY_SRC_FAIL = 0x200,
    ZV_GCOPY_DST_FAIL = 0x400,
    ZV_GCOPY_STAT_FAIL = 0x800,
    ZV_GCOPY_START_FAIL = 0x1000,
    ZV_GCOPY_POLL_FAIL = 0x2000,
    // The union of the six failure bits, so a single AND finds a failed item. A new failure bit
    // such as 0x4000 lies outside this mask and would be missed unless the mask grows with it.
    ZV_GCOPY_FAILURES = 0x3F00,
};

// An element of the array given to qx_zvcl_gcopyfile_remote, whose count argument tells the number
// of elements. The array is passed as non-const, so it must be writable.
struct zv_gcopy_item {
    const char *source;
    const char *destination;
    // The open calls set a descriptor to -1 until the open succeeds, so 0 is no marker for a file
    // that is not open.
    int32_t source_fd;
    int32_t destination_fd;
    qj_stat_t status;
    uint64_t copied;
    // A combination of the ZV_GCOPY_ bits above.
    uint32_t flags;
    errinfo *err;
};

errinfo *qx_zvcl_copyfile(int32_t src_cd, const char *src, int32_t dst_cd, const char *dst);
errinfo *qx_zvcl_copyfile_with_su(int32_t src_cd, const char *src, const char *src_su,
                                  int32_t dst_cd, const char *dst, const char *dst_su);
errinfo *qx_zvcl_copyfile_region(int32_t src_cd, const char *src, int region, uint64_t offset,
                                 uint64_t length, int32_t dst_cd, const char *dst);
errinfo *qx_zvcl_copyfile_region_with_su(int32_t src_cd, const char *src, const char *src_su,
                                         int region, uint64_t offset, uint64_t length,
                                         int32_t dst_cd, const char *dst, const char *dst_su);
errinfo *qx_zvcl_filecopy_start(int32_t src_fd, int32_t dst_fd, const char *host);
errinfo *qx_zvcl_filecopy_region_start(int32_t src_fd, uint64_t offset, uint64_t length,
                                       int32_t dst_fd, int32_t fifth, const char *name);
errinfo *qx_zvcl_filecopy_status(int32_t src_fd, int32_t dst_fd, uint64_t offset, uint64_t length,
                                 uint64_t *progress);
// Unlike the status call, which takes both descriptors, this one takes the connection and the
// destination descriptor.
errinfo *qx_zvcl_filecopy_stop(int32_t cd, int32_t dst_fd);
errinfo *qx_zvcl_copyfile_remote(int32_t cd, const char *src, const char *host,
                                 const char *remote_path);
errinfo *qx_zvcl_gcopyfile_remote(int32_t cd, const char *host, zv_gcopy_item *items,
                                  uint32_t count);

errinfo *qx_zvcl_clone(int32_t cd, const char *src, const char *dst, int8_t flag);
errinfo *qx_zvcl_clone_with_su(int32_t cd, const char *src, const char *src_su, const char *dst,
                               const char *dst_su, int8_t flag);
errinfo *qx_zvcl_clone_with_flags(int32_t cd, const char *src, const char *dst, uint32_t flags,
                                  int32_t fifth);
errinfo *qx_zvcl_filecopy_record_replica(int32_t cd, const char *src, const char *dst,
                                         int32_t last);
errinfo *qx_zvcl_filecopy_record_replica_with_su(int32_t cd, const char *src, const char *src_su,
                                                 const char *dst, const char *dst_su, int32_t last);
errinfo *qx_zvcl_filecopy_synth_info(int32_t cd, int32_t second, const char *path, int32_t *used,
                                     uint64_t *count, uint64_t *bitmap);
errinfo *qx_zvcl_filecopy_synth_info_with_su(int32_t cd, int32_t second, const char *path,
                                             const char *su, int32_t *used, uint64_t *count,
                                             uint64_t *bitmap);
errinfo *qx_zvcl_checksum_file(int32_t cd, const char *path, int32_t type, void *out,
                               uint64_t *length);
errinfo *qx_zvcl_set_retention_time(int32_t cd, const char *path, int64_t when);
errinfo *qx_zvcl_set_retention_time_with_su(int32_t cd, const char *path, const char *su,
                                            int64_t when);

errinfo *qx_zvcl_mark_for_tier_movement(int32_t cd, const char *path, int keep);
errinfo *qx_zvcl_move_to_tier_start(int32_t cd, const char *path, int32_t unused1, int32_t unused2);
errinfo *qx_zvcl_move_to_tier_stop(int32_t cd, const char *path, int32_t unused1, int32_t unused2);
errinfo *qx_zvcl_move_to_tier_status(int32_t cd, const char *path, int32_t unused1, int32_t unused2,
                                     uint64_t *status, int32_t *completed);
// 1 or 2 as the library numbers the tiers, 0 for anything else.
errinfo *qx_zvcl_get_file_storage_tier_location(int32_t cd, const char *path, int32_t *location);
// 0 variable-size segments, 1 fixed-size.
errinfo *qx_zvcl_get_file_segment_type(int32_t cd, const char *path, int32_t *type);
