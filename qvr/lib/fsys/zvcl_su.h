// Appliance-wide queries and calls of the newer library groups: storage
// units, stream counts, the fibre-channel server name, files opened and
// deleted on another appliance through a connection, and file synthesis.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct errinfo;
struct val;

struct zv_stream_counts {
    uint32_t words[19];  // library counts 1-9, 0, counts 10-18
};

struct zv_su_stream_counts {
    int32_t active_write, active_read, active_repl_dst, active_repl_src;
    int32_t soft_write, soft_read, soft_repl, soft_combined;
    int32_t hard_write, hard_read, hard_repl, hard_combined;
};
static_assert(sizeof(zv_su_stream_counts) == 48);

struct zv_su_info {
    uint64_t words[4];
};

struct zv_zfc_name {
    uint8_t *name;  // not terminated; the caller frees it
    uint64_t length;
};

struct zv_extent {
    int64_t offset;
    uint64_t length;
    uint32_t word;
};
static_assert(sizeof(zv_extent) == 24);
constexpr uint32_t ZV_MAX_EXTENTS = 64;

// Appends the names to *list (sorted when the library listed several).
errinfo *qx_zvcl_get_storage_units(int32_t cd, val **list);
errinfo *qx_zvcl_create_storage_unit(int32_t cd, const char *name);
errinfo *qx_zvcl_delete_storage_unit(int32_t cd, const char *name);
errinfo *qx_zvcl_get_stream_counts(int32_t cd, zv_stream_counts *out);

errinfo *qx_zvcl_get_su_stream_counts(int32_t cd, const char *su, zv_su_stream_counts *out);
errinfo *qx_zvcl_get_su_info(int32_t cd, const char *su, zv_su_info *out);
errinfo *qx_zvcl_get_zfc_name(int32_t cd, zv_zfc_name *out);
errinfo *qx_zvcl_open_remote(int32_t cd, const char *host, const char *path, int flags, mode_t mode,
                             int32_t *fd);
errinfo *qx_zvcl_unlink_remote(int32_t cd, const char *host, const char *path);
// *total: in, the expected written total; out, set only on success.
errinfo *qx_zvcl_synthesize_file(int32_t source_fd, int32_t target_fd, uint64_t target_offset,
                                 int flag, uint32_t count, const zv_extent *extents,
                                 int checksum_type, uint64_t *total);
