// Binding of the Open Client libraries into `syb_API`.
#include "backup/sybase/syb_ocs.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "messages/msglog.h"

syb_api_table syb_API{};

namespace {

std::mutex load_mutex;
std::atomic<int> loaded{0};

struct library_name {
    const char *variable;
    const char *first;
    const char *second;
};

// By kind - 1: INTL, COMN, TCL, CS, CT, the order they are opened in.
constexpr std::array<library_name, 5> library_names{{
    {"OCS_LIBINTL", "libsybintl64.so", "libintl64.so"},
    {"OCS_LIBCOMN", "libsybcomn64.so", "libcomn64.so"},
    {"OCS_LIBTCL", "libsybtcl64.so", "libsybtcl64.so"},
    {"OCS_LIBCS", "libsybcs64.so", "libcs64.so"},
    {"OCS_LIBCT", "libsybct64.so", "libct64.so"},
}};

constexpr int cs_library = 3;
constexpr int ct_library = 4;

void unload(syb_api_table &table)
{
    for (int i = 4; i >= 0; --i)
        if (table.libraries[i])
            dlclose(table.libraries[i]);
    table = syb_api_table{};
}

template <typename F>
bool bind(syb_api_table &table, int library, F &slot, const char *name)
{
    void *symbol = dlsym(table.libraries[library], name);
    if (!symbol) {
        msg_print(0, 53000, 2, "The Open Client entry point %s could not be found.\n",
                  ARGDESC_STRING, name);
        return false;
    }
    slot = reinterpret_cast<F>(symbol);
    return true;
}

bool bind_all(syb_api_table &t)
{
    return bind(t, ct_library, t.ct_diag, "ct_diag") &&
           bind(t, ct_library, t.ct_cancel, "ct_cancel") &&
           bind(t, ct_library, t.ct_callback, "ct_callback") &&
           bind(t, ct_library, t.ct_fetch, "ct_fetch") &&
           bind(t, ct_library, t.ct_init, "ct_init") && bind(t, ct_library, t.ct_send, "ct_send") &&
           bind(t, ct_library, t.ct_connect, "ct_connect") &&
           bind(t, ct_library, t.ct_bind, "ct_bind") &&
           bind(t, ct_library, t.ct_results, "ct_results") &&
           bind(t, ct_library, t.ct_exit, "ct_exit") &&
           bind(t, ct_library, t.ct_close, "ct_close") &&
           bind(t, ct_library, t.ct_cmd_alloc, "ct_cmd_alloc") &&
           bind(t, ct_library, t.ct_cmd_drop, "ct_cmd_drop") &&
           bind(t, ct_library, t.ct_cmd_props, "ct_cmd_props") &&
           bind(t, ct_library, t.ct_command, "ct_command") &&
           bind(t, ct_library, t.ct_con_alloc, "ct_con_alloc") &&
           bind(t, ct_library, t.ct_con_drop, "ct_con_drop") &&
           bind(t, ct_library, t.ct_con_props, "ct_con_props") &&
           bind(t, ct_library, t.ct_cursor, "ct_cursor") &&
           bind(t, cs_library, t.cs_ctx_alloc, "cs_ctx_alloc") &&
           bind(t, cs_library, t.cs_ctx_drop, "cs_ctx_drop") &&
           bind(t, cs_library, t.cs_config, "cs_config") &&
           bind(t, cs_library, t.cs_loc_alloc, "cs_loc_alloc") &&
           bind(t, cs_library, t.cs_locale, "cs_locale") &&
           bind(t, cs_library, t.cs_loc_drop, "cs_loc_drop");
}

}  // namespace

void syb_log_dlerror(tqv_logger_t log)
{
    const char *reason = dlerror();
    if (reason)
        tqv_logger_msg_level(log, 1, "Error Text : %s\n", reason);
    else
        tqv_logger_msg_level(log, 1, "Error : NULL\n");
}

void *syb_open_ocs_library(tqv_logger_t log, const char *dir, const char *name)
{
    if (!name || !*name)
        return nullptr;
    const std::string path = dir && *dir ? std::string(dir) + "/" + name : std::string(name);
    // Level 1: shown whenever the run keeps a debug log at all.
    const int level = 1;
    tqv_logger_msg_level(log, level, "Trying to load the OCS library: %s\n", path.c_str());
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library)
        tqv_logger_msg_level(log, level, "Successfully loaded the OCS library: %s\n", path.c_str());
    else
        syb_log_dlerror(log);
    return library;
}

void *syb_load_ocs_library(tqv_logger_t log, const char *dir, int kind, const char *configured)
{
    if (kind < 1 || kind > static_cast<int>(library_names.size())) {
        tqv_logger_msg_level(log, 1, "Invalid OCS library specified\n");
        return nullptr;
    }
    const library_name &names = library_names[static_cast<size_t>(kind - 1)];
    for (const char *name : {configured, names.first, names.second})
        if (void *library = syb_open_ocs_library(log, dir, name))
            return library;
    return nullptr;
}

const char *syb_ocs_library_name(int kind)
{
    if (kind < 1 || kind > static_cast<int>(library_names.size()))
        return nullptr;
    const library_name &names = library_names[static_cast<size_t>(kind - 1)];
    const char *configured = std::getenv(names.variable);
    return configured && *configured ? configured : names.first;
}

int syb_load_ocs_api(tqv_logger_t log, int *failed_kind)
{
    if (failed_kind)
        *failed_kind = 0;
    std::lock_guard lock(load_mutex);
    if (loaded.load())
        return 0;
    syb_api_table table{};
    for (size_t i = 0; i < library_names.size(); ++i) {
        const int kind = static_cast<int>(i) + 1;
        const char *configured = std::getenv(library_names[i].variable);
        // The later libraries resolve their own needs against the earlier ones.
        table.libraries[i] = syb_load_ocs_library(log, nullptr, kind, configured);
        if (!table.libraries[i]) {
            msg_print(0, 53000, 2, "The Open Client library %s could not be loaded.\n",
                      ARGDESC_STRING, syb_ocs_library_name(kind));
            if (failed_kind)
                *failed_kind = kind;
            unload(table);
            return -1;
        }
    }
    if (!bind_all(table)) {
        unload(table);
        return -1;
    }
    syb_API = table;
    loaded.store(1);
    return 0;
}

int syb_ocs_api_loaded()
{
    return loaded.load();
}
