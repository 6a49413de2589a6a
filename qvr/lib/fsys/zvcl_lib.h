// The appliance client library (Zvlink), loaded at run time and bound by name:
// the library's records as the transport passes them, the process-wide
// binding table `libzvp`, its initialisation, counted release and unload.
//
// Locks: Zvp_mutex (init and release) is taken before Zvp_capabilities (the
// thread-safety flag). Every other appliance function reads the table
// without a lock while the connection tables keep the library initialised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct errinfo;
struct qj_atomic;

// Library records (layouts the library and the transport share).
struct zvp_version_t {
    uint8_t major;
    uint8_t minor;
    uint8_t patch;
    uint8_t engineering;
    char build[32];
};
static_assert(sizeof(zvp_version_t) == 36);

struct zvp_client_info_t {
    int32_t type_id;
    char description[129];
};

struct zvp_sysinfo_t {
    uint64_t values[4];
    char texts[3][64];
};

struct zvp_path_t {
    const char *storage_unit;
    const char *path;
};

struct zvp_stat_t {
    uint32_t dev;
    uint64_t ino;
    uint32_t nlink;
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
    uint32_t rdev;
    uint64_t size;
    uint64_t blksize;
    uint64_t blocks;
    uint32_t atime;
    uint32_t mtime;
    uint32_t ctime;
};

constexpr int ZVP_DIRENT_NAME = 4096;
struct zvp_dirent_t {
    int32_t ino;
    int32_t off;
    uint16_t unused;
    uint8_t type;
    char name[ZVP_DIRENT_NAME];
};

struct zvp_statfs_t {
    uint32_t bsize;
    uint32_t frsize;
    uint64_t blocks;
    uint64_t bfree;
    uint64_t bavail;
    uint64_t files;
    uint64_t ffree;
};

struct zvp_times_t {
    int64_t atime;
    int64_t mtime;
};

constexpr int ZVP_ERRINFO_ENTRIES = 16;
constexpr int ZVP_ERRINFO_ENTRY = 4156;
constexpr int ZVP_FILE_LOCATION_AREA = 129;

typedef void (*zvp_text_cb_t)(void *ctx, const char *text, int32_t value);
typedef void (*zvp_exception_cb_t)(void *ctx);

// The library's functions as the transport calls them. Functions whose
// callers are still to come take no arguments here; their callers give
// them their types.
typedef int (*zvp_any_fn)();
struct libzvp_t {
    void *handle;
    int32_t instance;
    int64_t zvp_init_calls;
    const char *(*errstr_fn)(int32_t);
    int (*get_version_fn)(zvp_version_t *);
    int (*init_fn)(const char *);
    int (*shutdown_fn)();
    int (*instance_create_fn)(int32_t, const zvp_client_info_t *, int32_t *);
    int (*instance_destroy_fn)(int32_t);
    int (*log_init_fn)(int32_t, void *, zvp_text_cb_t);
    int (*event_init_fn)(int32_t, void *, zvp_text_cb_t);
    int (*exception_init_fn)(int32_t, zvp_exception_cb_t);
    int (*set_max_connections_fn)(int32_t);
    int (*connect_with_user_pwd_fn)(int32_t, const char *, int32_t, const char *, const char *,
                                    int32_t *);
    int (*connect_with_config_fn)(int32_t, const char *, int32_t, uint32_t, const void *,
                                  int32_t *);
    int (*disconnect_fn)(int32_t);
    int (*comp_stat_fn)(int32_t, uint64_t *);
    zvp_any_fn get_storage_units_list_fn;
    zvp_any_fn get_storage_unit_stream_counts_fn;
    zvp_any_fn get_stream_counts_fn;
    int (*get_system_info_fn)(int32_t, zvp_sysinfo_t *);
    int (*zvos_compatible_fn)(int32_t, uint8_t *);
    zvp_any_fn get_zfc_server_name_fn;
    int (*get_capability_fn)(int32_t, uint32_t *);
    zvp_any_fn create_storage_unit_fn;
    zvp_any_fn delete_storage_unit_fn;
    zvp_any_fn get_storage_unit_info_fn;
    int (*get_error_info_fn)(int32_t *, void *);
    int (*log_to_zvos_fn)(int32_t, const char *);
    int (*open_file_fn)(int32_t, const zvp_path_t *, uint32_t, uint32_t, int32_t *);
    int (*close_file_fn)(int32_t);
    zvp_any_fn open_remote_file_fn;
    zvp_any_fn unlink_remote_file_fn;
    int (*read_fn)(int32_t, void *, uint64_t, uint64_t, uint64_t *);
    int (*write_fn)(int32_t, const void *, uint64_t, uint64_t, uint64_t *);
    int (*access_fn)(int32_t, const zvp_path_t *, uint32_t);
    int (*utime_fn)(int32_t, const zvp_path_t *, const zvp_times_t *);
    int (*fchmod_fn)(int32_t, uint32_t);
    int (*fstat_fn)(int32_t, zvp_stat_t *);
    zvp_any_fn fstat64_fn;
    int (*stat_fn)(int32_t, const zvp_path_t *, zvp_stat_t *);
    zvp_any_fn stat64_fn;
    int (*statfs_fn)(int32_t, zvp_statfs_t *);
    int (*fsync_fn)(int32_t);
    int (*ftruncate_fn)(int32_t, int64_t);
    int (*unlink_fn)(int32_t, const zvp_path_t *);
    int (*rename_fn)(int32_t, const zvp_path_t *, const zvp_path_t *);
    int (*link_fn)(int32_t, const zvp_path_t *, const zvp_path_t *);
    zvp_any_fn mark_for_tier_movement_fn;
    zvp_any_fn move_to_tier_start_fn;
    zvp_any_fn move_to_tier_stop_fn;
    zvp_any_fn move_to_tier_status_fn;
    zvp_any_fn clone_with_flags_fn;
    zvp_any_fn get_file_storage_tier_location_fn;
    int (*mkdir_fn)(int32_t, const zvp_path_t *, uint32_t);
    int (*rmdir_fn)(int32_t, const zvp_path_t *);
    int (*open_dir_fn)(int32_t, const zvp_path_t *, int32_t *);
    int (*close_dir_fn)(int32_t);
    int (*readdir_fn)(int32_t, zvp_dirent_t *);
    int (*rewinddir_fn)(int32_t);
    int (*telldir_fn)(int32_t, int64_t *);
    int (*seekdir_fn)(int32_t, int64_t);
    int (*rmdir_rf_fn)(int32_t, const zvp_path_t *);
    zvp_any_fn filecopy_start_fn;
    zvp_any_fn filecopy_region_start_fn;
    zvp_any_fn filecopy_stop_fn;
    zvp_any_fn filecopy_status_fn;
    zvp_any_fn clone_fn;
    zvp_any_fn synthesize_file_fn;
    zvp_any_fn filecopy_synth_info_fn;
    zvp_any_fn filecopy_record_replica_fn;
    zvp_any_fn checksum_file_fn;
    zvp_any_fn checksum_alloc_fn;
    zvp_any_fn checksum_init_fn;
    zvp_any_fn checksum_update_fn;
    zvp_any_fn checksum_combine_fn;
    zvp_any_fn checksum_final_fn;
    zvp_any_fn checksum_free_fn;
    zvp_any_fn checksum_buf_fn;
    zvp_any_fn get_file_segment_type_fn;
    zvp_any_fn set_retention_time_fn;
    int (*get_file_location_fn)(int32_t, const zvp_path_t *, char *);
    int32_t create_pid;
};

extern libzvp_t libzvp;
// Active appliance connections; a new counter with each load.
extern qj_atomic *ZvpConnectCnt;

// The function-pointer member of each bound symbol, in table order: 79 entries.
struct zvp_symbol_t {
    const char *name;
    size_t offset;  // of its member in libzvp_t
};
constexpr int ZVP_SYMBOL_COUNT = 79;
const zvp_symbol_t *zvp_symbols();

// Loads and binds (path absent: "libZvlink.so"), creates the instance
// (instance value <= 0: 16,777,216) and counts the call. client_info: absent
// or "TYPE|DESCRIPTION".
errinfo *qx_zvcl_init();
errinfo *qx_zvcl_init_ex(const char *library_path, int32_t instance_value, const char *client_info);
// Releases one initialisation; at none left destroys the instance and shuts
// the library down, and with unload 1 closes it. Returns none.
errinfo *qx_zvcl_fini();
errinfo *qx_zvcl_fini_and_unload_lib(int unload);
// Emergency release: closes the library and clears the table, no lock.
int qx_zvcl_free();
int qx_zvcl_is_mtsafe();
errinfo *qx_zvcl_set_max_connections(int32_t count);
int32_t qx_zvcl_get_instance_pid();

// The library's debug callbacks.
void libzvp_log_callback(void *ctx, const char *text, int32_t value);
void libzvp_event_callback(void *ctx, const char *text, int32_t value);
void libzvp_exception_callback(void *ctx);

// The record of a function whose version group the loaded library does not
// reach (code 10022).
errinfo *zvcl_not_supported(const char *function);
// Whether the bound member at offset (of zvp_symbols) is present.
bool zvcl_bound(size_t offset);
