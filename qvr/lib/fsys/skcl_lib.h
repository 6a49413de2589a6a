// The cloud gateway file-system library (Skyfs), loaded at run time and bound
// by name: the library's records as the transport reads and fills them, the
// process-wide binding table `libskv`, its lock and transfer count, loading,
// release and reset, connecting and disconnecting, status conversion.
//
// Connecting, disconnecting, loading and unloading take no module lock: the
// cloud connection table serialises them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct errinfo;
struct val;

constexpr uint32_t SKV_ERR_NOT_A_DIRECTORY = 0xC0000103u;
constexpr uint32_t SKV_ERR_EXCEPTION = 0xC0000144u;
// The library's absence statuses: object name not found, path not found.
constexpr uint32_t SKV_ERR_NOT_FOUND = 0xC0000034u;
constexpr uint32_t SKV_ERR_PATH_NOT_FOUND = 0xC000003Au;

// Library records (byte offsets, little-endian, no padding).
constexpr size_t SKV_OPEN_REQUEST_SIZE = 2084;
constexpr size_t SKV_OPEN_PATH_SIZE = 2048;
constexpr int32_t SKV_DISPOSITION_OPEN = 1;
constexpr int32_t SKV_DISPOSITION_OPEN_OR_CREATE = 3;
constexpr uint32_t SKV_ACCESS_READ = 0x08000000u;
constexpr uint32_t SKV_ACCESS_WRITE = 0x02000000u;
// The file information buffer handed to the library: larger than any record
// it fills (the fields read are in the first 64 bytes).
constexpr size_t SKV_FILE_INFO_SIZE = 1024;
constexpr size_t SKV_LISTING_HEADER = 8;
constexpr size_t SKV_ENTRY_SIZE = 316;
constexpr size_t SKV_ENTRY_NAME = 260;
constexpr size_t SKV_VOLUME_INFO_SIZE = 24;

// Fills a cleared open request; the path must fit (at most 2,047 characters).
void skv_open_request(unsigned char *request, const char *path, int32_t disposition,
                      uint32_t access);

struct skv_file_info_t {
    uint64_t atime, mtime, ctime, size, file_id;
    uint32_t is_dir, mode;
};
void skv_file_info_decode(const unsigned char *info, skv_file_info_t *out);

struct skv_entry_t {
    uint64_t file_id, atime, mtime, ctime, size;
    char name[SKV_ENTRY_NAME + 1];  // cut at 260 bytes when unterminated
};
// Entry count of a listing (a negative count counts as none; absent: none).
int32_t skv_listing_count(const void *listing);
void skv_listing_entry(const void *listing, int32_t index, skv_entry_t *out);

struct skv_volume_info_t {
    uint64_t total_units, available_units;
    uint32_t factor_a, factor_b;
};
void skv_volume_info_decode(const unsigned char *info, skv_volume_info_t *out);

// The library's functions as the transport calls them; the four bound but
// never called take no arguments here.
typedef uint32_t (*skv_any_fn)();
struct libskv_t {
    void *handle;
    uint32_t (*close_fn)(void *, int32_t);
    uint32_t (*fstat_fn)(void *, int32_t, void **);
    uint32_t (*fsync_fn)(void *, int32_t);
    uint32_t (*ftruncate_fn)(void *, int32_t, int64_t);
    uint32_t (*get_option_fn)(const char *, char **);
    uint32_t (*get_file_info_fn)(void *, int32_t, void *);
    uint32_t (*init_fn)();
    uint32_t (*create_directory_fn)(void *, const char *);
    uint32_t (*mount_fn)(const char *, const char *, const char *, const char *, void **);
    skv_any_fn open_file_fn;
    uint32_t (*open_file_ex_fn)(void *, const void *, void **, int32_t *);
    uint32_t (*read_directory_by_path_fn)(void *, const char *, void **);
    uint32_t (*read_fn)(void *, int32_t, void *, uint64_t *, uint64_t);
    uint32_t (*rename_fn)(void *, const char *, const char *);
    uint32_t (*server_side_copy_fn)(void *, const char *, const char *);
    uint32_t (*set_option_fn)(const char *, const char *);
    uint32_t (*shutdown_fn)();
    uint32_t (*get_volume_size_info_fn)(void *, void *);
    uint32_t (*status_to_string_fn)(uint32_t, char **);
    uint32_t (*unlink_fn)(void *, const char *);
    void (*unmount_fn)(void *);
    uint32_t (*write_fn)(void *, int32_t, const void *, uint64_t *, uint64_t);
    const char *(*get_exception_fn)();
    uint32_t (*open_dir_fn)(void *, const char *, int32_t *);
    uint32_t (*getmode_fn)(void *, const char *, uint32_t *);
    uint32_t (*chmod_fn)(void *, const char *, uint32_t);
    void (*free_memory_fn)(void *);
    void (*get_statistics_fn)(void *, void *);
    void (*reset_statistics_fn)();
    skv_any_fn generate_security_descriptor_fn;
    skv_any_fn get_mode_bits_fn;
    skv_any_fn is_posix_mode_fn;
    skv_any_fn set_mode_bits_fn;
};

extern libskv_t libskv;
constexpr int SKV_SYMBOL_COUNT = 33;
struct skv_symbol_t {
    const char *name;
    size_t offset;  // of its member in libskv_t
};
const skv_symbol_t *skv_symbols();

extern "C" {
errinfo *qx_skcl_init();
int qx_skcl_free();
int qx_skcl_reset();
void qx_skcl_init_alloc_once();
int qx_skcl_cleanup_atexit();
errinfo *qx_skcl_connect(void **mount, const char *hostnames, const char *user,
                         const char *password, const val *options);
errinfo *qx_skcl_disconnect(void *mount);
errinfo *qx_skcl_create_error(uint32_t status);
int qx_skcl_getstatistics(void *first, void *second);
int qx_skcl_resetstatistics();
errinfo *not_implemented(const char *function);
errinfo *unsupported_platform(const char *program);
const char *remove_leading_dir_sep(const char *path);
errinfo *skv_mutex_lock();
void skv_mutex_unlock();
}

// Loads from a given library path (absent: "libskyfswrapper.so").
errinfo *qx_skcl_init_from(const char *library_path);

// Data transfers in progress.
int32_t skv_inflight();
void skv_transfer_begin();
void skv_transfer_end();
// Takes the lock and waits, holding it, until no transfer is in progress.
void skv_lock_drained(int poll_ms);

// The library's text for a status (released back to the library); a
// status of SKV_ERR_EXCEPTION writes the exception text to the debug output.
std::string skv_status_text(uint32_t status);

// The gateway host name passed first to the mount: SKV_GATEWAY_HOST when set,
// else "skyvane-gateway".
const char *skcl_gateway_host();
// The option file: "qvrskvconfig" in the debug directory.
std::string skcl_config_path();
// Applies an option file: refused (posted 172643, nothing set) unless it is a
// regular file that neither group nor others may write.
void skcl_read_config_file(const char *path);
// Applies the whitespace-separated key=value tokens of text through set
// (the library's setter unless given); stops at the first refused option.
typedef uint32_t (*skcl_set_option_fn)(const char *key, const char *value);
void skcl_apply_config_text(const char *text, size_t length, const char *file,
                            skcl_set_option_fn set = nullptr);
// key and value of "key=value" split at '=' (empty pieces dropped); false
// when there is no key.
bool skcl_split_option(const char *text, std::string *key, std::string *value, bool *has_value);

// Live mounts of this process.
int skcl_mount_count();
