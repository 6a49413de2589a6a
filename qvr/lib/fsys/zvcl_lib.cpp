// The Zvlink library bound at run time: its binding table, initialisation, release and unload.
#include "qvr/lib/fsys/zvcl_lib.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/clientfacts.h"
#include "qvr/lib/fsys/zvcl_err.h"

libzvp_t libzvp = [] {
    libzvp_t t{};
    t.instance = -1;
    return t;
}();
qj_atomic *ZvpConnectCnt = nullptr;

namespace {

constexpr int CODE_MISUSE = 10022;
constexpr int CODE_LOAD = 10002;
constexpr int32_t DEFAULT_INSTANCE_VALUE = 0x1000000;

qj_mutex *Zvp_mutex = nullptr;
bool Zvp_mutex_created = false;
qj_once Zvp_once = QJ_ONCE_INIT;
qj_mutex *Zvp_capabilities = nullptr;
bool Capabilities_known = false;
int32_t Mtsafe = 0;

#define ZVP_SYM(sym, member)            \
    {                                   \
        sym, offsetof(libzvp_t, member) \
    }
const zvp_symbol_t Symbols[ZVP_SYMBOL_COUNT] = {
    ZVP_SYM("zvp_errstr", errstr_fn),
    ZVP_SYM("zvp_get_version", get_version_fn),
    ZVP_SYM("zvp_init", init_fn),
    ZVP_SYM("zvp_shutdown", shutdown_fn),
    ZVP_SYM("zvp_instance_create", instance_create_fn),
    ZVP_SYM("zvp_instance_destroy", instance_destroy_fn),
    ZVP_SYM("zvp_log_init", log_init_fn),
    ZVP_SYM("zvp_event_init", event_init_fn),
    ZVP_SYM("zvp_exception_init", exception_init_fn),
    ZVP_SYM("zvpi_set_max_connections", set_max_connections_fn),
    ZVP_SYM("zvp_connect_with_user_pwd", connect_with_user_pwd_fn),
    ZVP_SYM("zvp_connect_with_config", connect_with_config_fn),
    ZVP_SYM("zvp_disconnect", disconnect_fn),
    ZVP_SYM("zvp_comp_stat", comp_stat_fn),
    ZVP_SYM("zvp_get_storage_units_list", get_storage_units_list_fn),
    ZVP_SYM("zvp_get_storage_unit_stream_counts", get_storage_unit_stream_counts_fn),
    ZVP_SYM("zvp_get_stream_counts", get_stream_counts_fn),
    ZVP_SYM("zvp_get_system_info", get_system_info_fn),
    ZVP_SYM("zvp_zvos_compatible", zvos_compatible_fn),
    ZVP_SYM("zvp_get_zfc_server_name", get_zfc_server_name_fn),
    ZVP_SYM("zvp_get_capability", get_capability_fn),
    ZVP_SYM("zvp_create_storage_unit", create_storage_unit_fn),
    ZVP_SYM("zvp_delete_storage_unit", delete_storage_unit_fn),
    ZVP_SYM("zvp_get_storage_unit_info", get_storage_unit_info_fn),
    ZVP_SYM("zvp_get_error_info", get_error_info_fn),
    ZVP_SYM("zvp_log_to_zvos", log_to_zvos_fn),
    ZVP_SYM("zvp_open_file", open_file_fn),
    ZVP_SYM("zvp_close_file", close_file_fn),
    ZVP_SYM("zvp_open_remote_file", open_remote_file_fn),
    ZVP_SYM("zvp_unlink_remote_file", unlink_remote_file_fn),
    ZVP_SYM("zvp_read", read_fn),
    ZVP_SYM("zvp_write", write_fn),
    ZVP_SYM("zvp_access", access_fn),
    ZVP_SYM("zvp_utime", utime_fn),
    ZVP_SYM("zvp_fchmod", fchmod_fn),
    ZVP_SYM("zvp_fstat", fstat_fn),
    ZVP_SYM("zvp_fstat64", fstat64_fn),
    ZVP_SYM("zvp_stat", stat_fn),
    ZVP_SYM("zvp_stat64", stat64_fn),
    ZVP_SYM("zvp_statfs", statfs_fn),
    ZVP_SYM("zvp_fsync", fsync_fn),
    ZVP_SYM("zvp_ftruncate", ftruncate_fn),
    ZVP_SYM("zvp_unlink", unlink_fn),
    ZVP_SYM("zvp_rename", rename_fn),
    ZVP_SYM("zvp_link", link_fn),
    ZVP_SYM("zvp_mark_for_tier_movement", mark_for_tier_movement_fn),
    ZVP_SYM("zvp_move_to_tier_start", move_to_tier_start_fn),
    ZVP_SYM("zvp_move_to_tier_stop", move_to_tier_stop_fn),
    ZVP_SYM("zvp_move_to_tier_status", move_to_tier_status_fn),
    ZVP_SYM("zvp_clone_with_flags", clone_with_flags_fn),
    ZVP_SYM("zvp_get_file_storage_tier_location", get_file_storage_tier_location_fn),
    ZVP_SYM("zvp_mkdir", mkdir_fn),
    ZVP_SYM("zvp_rmdir", rmdir_fn),
    ZVP_SYM("zvp_open_dir", open_dir_fn),
    ZVP_SYM("zvp_close_dir", close_dir_fn),
    ZVP_SYM("zvp_readdir", readdir_fn),
    ZVP_SYM("zvp_rewinddir", rewinddir_fn),
    ZVP_SYM("zvp_telldir", telldir_fn),
    ZVP_SYM("zvp_seekdir", seekdir_fn),
    ZVP_SYM("zvp_rmdir_rf", rmdir_rf_fn),
    ZVP_SYM("zvp_filecopy_start", filecopy_start_fn),
    ZVP_SYM("zvp_filecopy_region_start", filecopy_region_start_fn),
    ZVP_SYM("zvp_filecopy_stop", filecopy_stop_fn),
    ZVP_SYM("zvp_filecopy_status", filecopy_status_fn),
    ZVP_SYM("zvp_clone", clone_fn),
    ZVP_SYM("zvp_synthesize_file", synthesize_file_fn),
    ZVP_SYM("zvp_filecopy_synth_info", filecopy_synth_info_fn),
    ZVP_SYM("zvp_filecopy_record_replica", filecopy_record_replica_fn),
    ZVP_SYM("zvp_checksum_file", checksum_file_fn),
    ZVP_SYM("zvp_checksum_alloc", checksum_alloc_fn),
    ZVP_SYM("zvp_checksum_init", checksum_init_fn),
    ZVP_SYM("zvp_checksum_update", checksum_update_fn),
    ZVP_SYM("zvp_checksum_combine", checksum_combine_fn),
    ZVP_SYM("zvp_checksum_final", checksum_final_fn),
    ZVP_SYM("zvp_checksum_free", checksum_free_fn),
    ZVP_SYM("zvp_checksum_buf", checksum_buf_fn),
    ZVP_SYM("zvp_get_file_segment_type", get_file_segment_type_fn),
    ZVP_SYM("zvp_set_retention_time", set_retention_time_fn),
    ZVP_SYM("zvp_get_file_location", get_file_location_fn),
};
#undef ZVP_SYM

const char *const Base_group[] = {"zvp_errstr",
                                  "zvp_get_version",
                                  "zvp_init",
                                  "zvp_shutdown",
                                  "zvp_instance_create",
                                  "zvp_instance_destroy",
                                  "zvp_log_init",
                                  "zvp_event_init",
                                  "zvpi_set_max_connections",
                                  "zvp_connect_with_user_pwd",
                                  "zvp_disconnect",
                                  "zvp_comp_stat",
                                  "zvp_create_storage_unit",
                                  "zvp_delete_storage_unit",
                                  "zvp_open_file",
                                  "zvp_close_file",
                                  "zvp_read",
                                  "zvp_write",
                                  "zvp_access",
                                  "zvp_utime",
                                  "zvp_fchmod",
                                  "zvp_fstat",
                                  "zvp_stat",
                                  "zvp_statfs",
                                  "zvp_fsync",
                                  "zvp_ftruncate",
                                  "zvp_unlink",
                                  "zvp_rename",
                                  "zvp_link",
                                  "zvp_mkdir",
                                  "zvp_rmdir",
                                  "zvp_close_dir",
                                  "zvp_open_dir",
                                  "zvp_readdir",
                                  "zvp_rewinddir",
                                  "zvp_telldir",
                                  "zvp_seekdir",
                                  "zvp_filecopy_start",
                                  "zvp_filecopy_stop",
                                  "zvp_filecopy_status",
                                  "zvp_clone"};

struct group_t {
    const char *binder;
    uint8_t version[4];
    bool clear_first;
    const char *symbols[16];
};
const group_t Groups[] = {
    {"get_procaddr_library_2222", {2, 2, 2, 2}, true, {"zvp_exception_init"}},
    {"get_procaddr_library_2311",
     {2, 3, 1, 1},
     true,
     {"zvp_get_storage_units_list", "zvp_get_stream_counts", "zvp_get_system_info"}},
    {"get_procaddr_library_2500",
     {2, 5, 0, 0},
     false,
     {"zvp_get_storage_unit_info", "zvp_zvos_compatible", "zvp_fstat64", "zvp_stat64",
      "zvp_synthesize_file", "zvp_checksum_file", "zvp_checksum_alloc", "zvp_checksum_init",
      "zvp_checksum_update", "zvp_checksum_combine", "zvp_checksum_final", "zvp_checksum_free",
      "zvp_checksum_buf", "zvp_log_to_zvos"}},
    {"get_procaddr_library_2600", {2, 6, 0, 0}, true, {"zvp_get_error_info", "zvp_rmdir_rf"}},
    {"get_procaddr_library_3000",
     {3, 0, 0, 0},
     false,
     {"zvp_get_storage_unit_stream_counts", "zvp_filecopy_synth_info", "zvp_connect_with_config",
      "zvp_get_zfc_server_name", "zvp_open_remote_file", "zvp_unlink_remote_file",
      "zvp_get_capability", "zvp_filecopy_record_replica"}},
    {"get_procaddr_library_3200",
     {3, 2, 0, 0},
     false,
     {"zvp_get_file_segment_type", "zvp_set_retention_time"}},
    {"get_procaddr_library_3300",
     {3, 3, 0, 0},
     false,
     {"zvp_filecopy_region_start", "zvp_mark_for_tier_movement", "zvp_move_to_tier_start",
      "zvp_move_to_tier_stop", "zvp_move_to_tier_status", "zvp_clone_with_flags",
      "zvp_get_file_storage_tier_location", "zvp_get_file_location"}},
};

void **slot(size_t offset)
{
    return reinterpret_cast<void **>(reinterpret_cast<char *>(&libzvp) + offset);
}

size_t offset_of(const char *name)
{
    for (const zvp_symbol_t &s : Symbols)
        if (std::strcmp(s.name, name) == 0)
            return s.offset;
    return 0;
}

void clear_table()
{
    libzvp = libzvp_t{};
    libzvp.instance = -1;
}

errinfo *system_code_error(int msgnum, const char *text)
{
    return msg_create(msgnum, 10000 + errno, text);
}

void alloc_once()
{
    if ((Zvp_mutex = qj_mutex_new()) == nullptr) {
        errinfo *err = system_code_error(91210, "Failed to acquire lock to initialize ZVCL\n");
        err_print(err);
        err_free(err);
    } else {
        Zvp_mutex_created = true;
    }
    if ((Zvp_capabilities = qj_mutex_new()) == nullptr) {
        errinfo *err = system_code_error(94745, "Failed to acquire lock for ZVCL capabilities\n");
        err_print(err);
        err_free(err);
    }
    clear_table();
    qj_atexit([] {
        if (Zvp_capabilities)
            qj_mutex_destroy(Zvp_capabilities);
        Zvp_capabilities = nullptr;
        Capabilities_known = false;
        if (Zvp_mutex)
            qj_mutex_destroy(Zvp_mutex);
        Zvp_mutex = nullptr;
        Zvp_mutex_created = false;
        if (ZvpConnectCnt)
            qj_atomic_destroy(ZvpConnectCnt);
        ZvpConnectCnt = nullptr;
    });
}

errinfo *get_procaddr(const char *name)
{
    DPRINTF(9, "Getting function address for %s...", name);
    dlerror();
    void *address = dlsym(libzvp.handle, name);
    *slot(offset_of(name)) = address;
    if (address) {
        DPRINTF(9, "%p\n", address);
        return nullptr;
    }
    DPRINTF(5, "FAILED\n");
    const char *why = dlerror();
    return msg_create(79242, CODE_LOAD, "Retrieving the address of %s failed ([%d] %s)",
                      ARGDESC_STRING, name, ARGDESC_INT, inttostr(errno), ARGDESC_STRING,
                      why ? why : "");
}

errinfo *load_library(const char *path)
{
    DPRINTF(5, "Loading library at %s\n", path);
    libzvp.handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!libzvp.handle) {
        const char *why = dlerror();
        return msg_create(103062, CODE_LOAD,
                          "Loading the library at '%s' failed ([%d] %s).\nRefer to the product "
                          "release notes to ensure Stovane devices are supported on this "
                          "platform.",
                          ARGDESC_FILE, path, ARGDESC_INT, inttostr(errno), ARGDESC_STRING,
                          why ? why : "");
    }
    for (const char *name : Base_group)
        if (errinfo *err = get_procaddr(name)) {
            dlclose(libzvp.handle);
            libzvp.handle = nullptr;
            DPRINTF(5, "qx_zvcl_init_ex: libzvp.handle freed\n");
            return err;
        }
    return nullptr;
}

errinfo *bind_group(const group_t &g, const zvp_version_t &v)
{
    if (g.clear_first)
        for (const char *name : g.symbols)
            if (name)
                *slot(offset_of(name)) = nullptr;
    if (!zvcl_version_at_least(&v, g.version[0], g.version[1], g.version[2], g.version[3]))
        return nullptr;
    for (const char *name : g.symbols) {
        if (!name)
            break;
        if (g.version[0] == 3 && g.version[1] == 2)
            DPRINTF(5, "load %s\n", name);
        if (errinfo *err = get_procaddr(name)) {
            DPRINTF(1, "%s returned error: %s\n", g.binder, err->text ? err->text : "");
            return err;
        }
    }
    return nullptr;
}

void check_mtsafe(const zvp_version_t &v)
{
    qj_mutex_lock(Zvp_capabilities);
    if (!Capabilities_known) {
        Mtsafe = zvcl_version_at_least(&v, 2, 4, 0, 2) ? 1 : 0;
        DPRINTF(9, "ZVCL MT-safe: %s\n", Mtsafe ? "<TRUE>" : "<FALSE>");
        Capabilities_known = true;
    }
    qj_mutex_unlock(Zvp_capabilities);
}

errinfo *parse_client_info(const char *text, zvp_client_info_t *info)
{
    int type = 0;
    char description[4096] = "";
    if (std::sscanf(text, "%d|%4095[^\n]", &type, description) < 2) {
        const char *bar = std::strchr(text, '|');
        if (bar && bar[1] == '\0')
            return msg_create(102677, CODE_MISUSE,
                              "The Zvlink client information string does not contain a client "
                              "description: %s",
                              ARGDESC_STRING, text);
        return msg_create(103666, CODE_MISUSE,
                          "The Zvlink client information string is not in the correct format: %s",
                          ARGDESC_STRING, text);
    }
    if (type < 0)
        return msg_create(103667, CODE_MISUSE,
                          "The Zvlink client type string does not contain a valid client type "
                          "ID: %s",
                          ARGDESC_STRING, text);
    info->type_id = type;
    qj_strlcpy(info->description, description, sizeof info->description);
    return nullptr;
}

void default_client_info(zvp_client_info_t *info)
{
    info->type_id = 2;
    const char *version = Qvr_release_version;
    const char *build = std::strstr(version, ".Build.");
    std::snprintf(info->description, sizeof info->description, "%s %s (%s)", "Corvane", version,
                  build ? build + 7 : "");
}

// Steps after the count; err is returned, the count kept.
errinfo *create_instance(int32_t instance_value, const char *client_info, bool reinit)
{
    if (libzvp.instance != -1) {
        DPRINTF(5, "ZVCL library previously loaded, libzvp.instance=%d\n", libzvp.instance);
        if (libzvp.create_pid != static_cast<int32_t>(getpid()))
            DPRINTF(5,
                    "qx_zvcl_init_ex: libzvp.instance=%d, libzvp.create_pid=%d, running pid = "
                    "%d.\n",
                    libzvp.instance, libzvp.create_pid, static_cast<int>(getpid()));
        return nullptr;
    }
    zvp_client_info_t info{};
    if (client_info && *client_info) {
        if (errinfo *err = parse_client_info(client_info, &info))
            return err;
    } else {
        default_client_info(&info);
    }
    char program[256] = "";
    qj_get_progname(program, sizeof program);
    if (int e = libzvp.init_fn(program))
        return zvcl_lib_error(107480, e, "Global ZVCL init failed [%d] (%s).");
    int32_t instance = -1;
    if (int e = libzvp.instance_create_fn(instance_value, &info, &instance))
        return zvcl_lib_error(107481, e,
                              "Initializing the ZVCL library failed during instance creation "
                              "[%d] (%s).");
    libzvp.instance = instance;
    libzvp.create_pid = static_cast<int32_t>(getpid());
    if (Debug > 4) {
        struct {
            int (*fn)(int32_t, void *, zvp_text_cb_t);
            zvp_text_cb_t cb;
            const char *name;
        } const steps[] = {{libzvp.log_init_fn, libzvp_log_callback, "libzvp.log_init_fn"},
                           {libzvp.event_init_fn, libzvp_event_callback, "libzvp.event_init_fn"}};
        for (const auto &s : steps)
            if (int e = s.fn(libzvp.instance, nullptr, s.cb)) {
                char *text = qx_zvcl_get_last_error_info(e, nullptr);
                DPRINTF(1, "ZVCL errors found on calling %s [%d] (%s).", s.name, e, text);
                std::free(text);
                if (reinit)
                    return nullptr;
                return zvcl_lib_error(107481, e,
                                      "Initializing the ZVCL library failed during instance "
                                      "creation [%d] (%s).");
            }
        if (!get_timestamps_dprintf())
            set_timestamps_dprintf(1);
    }
    zvp_version_t v{};
    if (errinfo *err = qx_zvcl_version(&v))
        return err;
    if (!reinit)
        DPRINTF(1,
                "libZvlink version: major: %d, minor: %d, patch: %d, engineering: %d, build: "
                "%s\n",
                v.major, v.minor, v.patch, v.engineering, v.build);
    if (reinit)
        return nullptr;
    if (errinfo *err = bind_group(Groups[0], v))
        return err;
    if (Debug > 0 && libzvp.exception_init_fn)
        if (int e = libzvp.exception_init_fn(libzvp.instance, libzvp_exception_callback)) {
            char *text = qx_zvcl_get_last_error_info(e, nullptr);
            DPRINTF(1, "ZVCL errors found on calling %s [%d] (%s).", "libzvp.exception_init_fn", e,
                    text);
            std::free(text);
            return zvcl_lib_error(107482, e, "Initializing the ZVCL library failed [%d] (%s).");
        }
    for (size_t i = 1; i < sizeof Groups / sizeof Groups[0]; ++i)
        if (errinfo *err = bind_group(Groups[i], v))
            return err;
    check_mtsafe(v);
    return qx_zvcl_set_max_connections(256);
}

}  // namespace

const zvp_symbol_t *zvp_symbols()
{
    return Symbols;
}

bool zvcl_bound(size_t offset)
{
    return *slot(offset) != nullptr;
}

errinfo *zvcl_not_supported(const char *function)
{
    return msg_create(209950, CODE_MISUSE, "LibZvlink does not support %s function.",
                      ARGDESC_STRING, function);
}

errinfo *qx_zvcl_init()
{
    return qx_zvcl_init_ex(nullptr, 0, nullptr);
}

errinfo *qx_zvcl_init_ex(const char *library_path, int32_t instance_value, const char *client_info)
{
    if (!Zvp_mutex)
        qj_once(&Zvp_once, alloc_once);
    if (!Zvp_mutex_created)
        return msg_create(91211, CODE_MISUSE, "Failed to lock to initialize ZVCL\n");
    qj_mutex_lock(Zvp_mutex);
    errinfo *err = nullptr;
    const bool reinit = libzvp.handle && libzvp.instance == -1;
    if (!libzvp.handle) {
        clear_table();
        if (ZvpConnectCnt)
            qj_atomic_destroy(ZvpConnectCnt);
        if ((ZvpConnectCnt = qj_atomic_new(0)) == nullptr) {
            char text[1024] = "";
            qj_error_get_message(text, sizeof text);
            err = msg_create(203322, CODE_MISUSE, "Unable to create ZVCL connect counter: %s\n",
                             ARGDESC_ERRSTR, text);
        } else {
            err = load_library(library_path ? library_path : "libZvlink.so");
        }
        if (err && libzvp.zvp_init_calls < 1)
            clear_table();
    }
    if (!err) {
        ++libzvp.zvp_init_calls;
        err = create_instance(instance_value > 0 ? instance_value : DEFAULT_INSTANCE_VALUE,
                              client_info, reinit);
    }
    if (err)
        err_print(err);
    qj_mutex_unlock(Zvp_mutex);
    return err;
}

errinfo *qx_zvcl_fini()
{
    return qx_zvcl_fini_and_unload_lib(1);
}

errinfo *qx_zvcl_fini_and_unload_lib(int unload)
{
    if (Zvp_mutex)
        qj_mutex_lock(Zvp_mutex);
    DPRINTF(5, "qx_zvcl_fini: calls=%lld instance=%d\n",
            static_cast<long long>(libzvp.zvp_init_calls), libzvp.instance);
    if (libzvp.handle) {
        if (libzvp.instance != -1) {
            if (libzvp.zvp_init_calls > 0)
                --libzvp.zvp_init_calls;
            if (libzvp.zvp_init_calls < 1) {
                DPRINTF(5, "qx_zvcl_fini: destroying instance %d\n", libzvp.instance);
                libzvp.instance_destroy_fn(libzvp.instance);
                libzvp.shutdown_fn();
            }
        }
        if (libzvp.zvp_init_calls < 1) {
            libzvp.zvp_init_calls = 0;
            if (unload == 1) {
                dlclose(libzvp.handle);
                clear_table();
                if (Zvp_capabilities)
                    qj_mutex_lock(Zvp_capabilities);
                Capabilities_known = false;
                if (Zvp_capabilities)
                    qj_mutex_unlock(Zvp_capabilities);
            }
            libzvp.instance = -1;
        }
    }
    DPRINTF(5, "qx_zvcl_fini: exit calls=%lld instance=%d\n",
            static_cast<long long>(libzvp.zvp_init_calls), libzvp.instance);
    if (Zvp_mutex)
        qj_mutex_unlock(Zvp_mutex);
    return nullptr;
}

int qx_zvcl_free()
{
    char program[256] = "";
    qj_get_progname(program, sizeof program);
    DPRINTF(0, "ERROR in program=%s: DO NOT CALL qx_zvcl_free directly\n", program);
    if (libzvp.handle)
        dlclose(libzvp.handle);
    clear_table();
    DPRINTF(5, "qx_zvcl_free: libzvp.handle freed\n");
    return 0;
}

int qx_zvcl_is_mtsafe()
{
    if (Zvp_capabilities) {
        qj_mutex_lock(Zvp_capabilities);
        bool known = Capabilities_known;
        int32_t flag = Mtsafe;
        qj_mutex_unlock(Zvp_capabilities);
        if (known)
            return flag;
    }
    if (errinfo *err = qx_zvcl_init())
        err_free(err);
    qx_zvcl_fini_and_unload_lib(0);
    if (!Zvp_capabilities)
        return 0;
    qj_mutex_lock(Zvp_capabilities);
    int32_t flag = Capabilities_known ? Mtsafe : 0;
    qj_mutex_unlock(Zvp_capabilities);
    return flag;
}

errinfo *qx_zvcl_set_max_connections(int32_t count)
{
    DPRINTF(2, "qx_zvcl_set_max_connections: Setting max connections to %d.\n", count);
    if (libzvp.instance == -1)
        return msg_create(203136, CODE_MISUSE,
                          "Failed to set the max connections to : '%d'  (ZVCL library not "
                          "initialized).",
                          ARGDESC_INT, inttostr(count));
    if (int e = libzvp.set_max_connections_fn(count))
        return zvcl_lib_error(203137, e, "Setting max connections to '%d' failed [%d] (%s).",
                              ARGDESC_INT, inttostr(count));
    return nullptr;
}

int32_t qx_zvcl_get_instance_pid()
{
    return libzvp.create_pid;
}

void libzvp_log_callback(void *, const char *text, int32_t)
{
    DPRINTF(5, "ZVP LOG: %s\n", text ? text : "");
}

void libzvp_event_callback(void *, const char *text, int32_t)
{
    DPRINTF(5, "ZVP EVENT: %s\n", text ? text : "");
}

void libzvp_exception_callback(void *)
{
    DPRINTF(1, "ZVP PANIC\n");
}
