// Automated multi-streaming on appliances: whether two appliances and the
// library allow it, cutting a file into slices made by synthesis (no data
// moves through the client), joining destination slices back in order, and
// removing every slice and work directory afterwards.
#pragma once

#include <cstdint>

struct errinfo;

constexpr int ZV_SLICE_NAME = 4096;

struct zv_slice {
    zv_slice *next;
    zv_slice *prev;
    char source_name[ZV_SLICE_NAME];
    char destination_name[ZV_SLICE_NAME];
    int32_t source_fd;       // the caller's copying
    int32_t destination_fd;  // the caller's copying
    uint64_t reserved;
    uint64_t offset;
    uint64_t length;
    uint32_t number;
    uint32_t words[3];
    int32_t level;
};

struct zv_slice_list {
    zv_slice *head;
    zv_slice *tail;
    uint32_t count;
};

// 0 not supported, 1 whole-slice copies, 2 region copies.
int qx_zvcl_is_ams_supported_zv_env(int32_t src_cd, int32_t dst_cd);
int qx_zvcl_is_ams_supported_file_size(uint64_t size, int factor, uint32_t streams);
// Preferred slice length for a file of size bytes.
uint64_t zvcl_ams_slice_length(uint64_t size, int factor, uint32_t streams);

errinfo *qx_zvcl_split_file(int32_t src_cd, int32_t dst_cd, const char *src_path,
                            const char *dst_path, const char *base, int factor, uint32_t streams,
                            zv_slice_list *list, int32_t level);
// Joins the destination slices into dst_path and cuts it to the joined length.
errinfo *qx_zvcl_join_file(int32_t dst_cd, const char *dst_path, zv_slice_list *list);
// Frees every slice and leaves the list empty in every case.
errinfo *qx_zvcl_cleanup_ams_resources(zv_slice_list *list, int32_t src_cd, int32_t dst_cd,
                                       const char *dst_file, int remove_dst_file);
