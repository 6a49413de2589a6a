// The file-system wrapper's handle and the device information records it
// points to. The handle owns nothing; the caller creates handle and record and
// frees the record's contents with its xfree_ function, which wipes the
// password before freeing it.
#pragma once

#include <cstdint>

struct attr;
struct spawn_user_context;
struct val;

enum : uint32_t {
    DEV_TYPE_UNKNOWN = 0,
    DEV_TYPE_ZV = 1,
    DEV_TYPE_ADV_FILE = 2,
    DEV_TYPE_ZV_EXT = 3,
    DEV_TYPE_SKV = 4,
    DEV_TYPE_ZV_PLAIN = 5,
    DEV_TYPE_GS = 6,
};

struct fsys_t {
    uint32_t type;
    void *info;
};

// cd -1: operations borrow connections from the connection tables.
struct zvinfo {
    int32_t cd = -1;
    char *host = nullptr;
    char *devpath = nullptr;
    char *storage_unit = nullptr;
    int32_t word1 = 0;
    int32_t word2 = 0;
    char *user = nullptr;
    char *password = nullptr;
    int32_t fc = 0;
    char *fc_service = nullptr;
    char *client_info = nullptr;
    int32_t auto_recall = 0;
};

// table_key is not owned: its address keys the record's connection entries.
struct zvinfo_ext {
    zvinfo zv;
    void *table_key = nullptr;
    attr *attrs = nullptr;
};

enum : int32_t { AFTD_ACCESS_LOCAL = 1, AFTD_ACCESS_NFS = 2 };

struct aftdinfo {
    uint64_t words[3] = {0, 0, 0};
    uint64_t block_size = 0;
    int32_t access_mode = AFTD_ACCESS_LOCAL;
    char dirsep = '/';
    int32_t nfs_cd = -1;
    char *nfs_host = nullptr;
    char *user = nullptr;
    char *local_user = nullptr;
    char *password = nullptr;
    spawn_user_context *impersonation = nullptr;
    val *values = nullptr;
};

struct gsinfo {
    int32_t cd = -1;
    char *connected_host = nullptr;
    val *hosts = nullptr;
    char *storage_unit = nullptr;
    char *devpath = nullptr;
    uint64_t word = 0;
    char *user = nullptr;
    char *password = nullptr;
    char *client_info = nullptr;
};

struct skvinfo {
    void *mount = nullptr;
    char *host = nullptr;
    char *devpath = nullptr;
    char *user = nullptr;
    char *password = nullptr;
    val *options = nullptr;  // first value: comma-separated connect options
    int32_t skv_close_connection_upon_handle_close = 0;
};

// "Stovane", "adv_file", "Skyvane", "Gridvane" or "DEV_TYPE_UNKNOWN".
const char *fsys_dev_type_name(uint32_t type);

// Copies leave the client information string and auto-recall flag empty.
void xdup_zvinfo(zvinfo *dst, const zvinfo *src);
void xdup_zvinfo_ext(zvinfo_ext *dst, const zvinfo_ext *src);
void xfree_zvinfo(zvinfo *info);
void xfree_zvinfo_ext(zvinfo_ext *info);
void xdup_aftdinfo(aftdinfo *dst, const aftdinfo *src);
void xfree_aftdinfo(aftdinfo *info);
void xdup_gsinfo(gsinfo *dst, const gsinfo *src);
void xfree_gsinfo(gsinfo *info);
void xfree_skvinfo(skvinfo *info);
