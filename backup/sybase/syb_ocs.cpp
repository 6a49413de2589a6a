// Binding of the Open Client libraries into `syb_API`.
#include "backup/sybase/syb_ocs.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "messages/msglog.h"
#include "messages/msgrec.h"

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

// Binds one slot; once an error is held the remaining slots stay absent.
template <typename F>
void bind(errinfo *&error, void *library, F &slot, const char *name, const char *label)
{
    if (error)
        return;
    void *symbol = nullptr;
    error = syb_bind_ocs_function(library, name, &symbol, label);
    if (!error)
        slot = reinterpret_cast<F>(symbol);
}

errinfo *bind_all(syb_api_table &t)
{
    void *ct = t.libraries[ct_library], *cs = t.libraries[cs_library];
    errinfo *e = nullptr;
    bind(e, ct, t.ct_diag, "ct_diag", "CT");
    bind(e, ct, t.ct_cancel, "ct_cancel", "CT");
    bind(e, ct, t.ct_callback, "ct_callback", "CT");
    bind(e, ct, t.ct_fetch, "ct_fetch", "CT");
    bind(e, ct, t.ct_init, "ct_init", "CT");
    bind(e, ct, t.ct_send, "ct_send", "CT");
    bind(e, ct, t.ct_connect, "ct_connect", "CT");
    bind(e, ct, t.ct_bind, "ct_bind", "CT");
    bind(e, ct, t.ct_results, "ct_results", "CT");
    bind(e, ct, t.ct_exit, "ct_exit", "CT");
    bind(e, ct, t.ct_close, "ct_close", "CT");
    bind(e, ct, t.ct_cmd_alloc, "ct_cmd_alloc", "CT");
    bind(e, ct, t.ct_cmd_drop, "ct_cmd_drop", "CT");
    bind(e, ct, t.ct_cmd_props, "ct_cmd_props", "CT");
    bind(e, ct, t.ct_command, "ct_command", "CT");
    bind(e, ct, t.ct_con_alloc, "ct_con_alloc", "CT");
    bind(e, ct, t.ct_con_drop, "ct_con_drop", "CT");
    bind(e, ct, t.ct_con_props, "ct_con_props", "CT");
    bind(e, ct, t.ct_cursor, "ct_cursor", "CT");
    bind(e, cs, t.cs_ctx_alloc, "cs_ctx_alloc", "CS");
    bind(e, cs, t.cs_ctx_drop, "cs_ctx_drop", "CS");
    bind(e, cs, t.cs_config, "cs_config", "CS");
    bind(e, cs, t.cs_loc_alloc, "cs_loc_alloc", "CS");
    bind(e, cs, t.cs_locale, "cs_locale", "CS");
    bind(e, cs, t.cs_loc_drop, "cs_loc_drop", "CS");
    return e;
}

// The error for a library kind that did not open.
errinfo *library_error(int kind)
{
    if (kind == 1)
        return msg_create(73871, 53000,
                          "We could not open the OCS library '%s'. Please ensure the dynamic "
                          "library path includes the appropriate OCS library path.  The library "
                          "can normally be found in $SYBASE/$SYBASE_OCS/lib.  However, your system "
                          "may differ.\n",
                          ARGDESC_STRING, "libsybintl64.so");
    return msg_create(72722, 53000, "The OCS library '%s' could not be opened.", ARGDESC_STRING,
                      syb_ocs_library_name(kind));
}

// Hands the error to the caller, or posts it on standard error without one.
void give(errinfo *error, errinfo **error_out)
{
    if (error_out) {
        *error_out = error;
        return;
    }
    msg_post(2, error);
    err_free(error);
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

errinfo *syb_bind_ocs_function(void *library, const char *name, void **out, const char *label)
{
    // The label names the library for the caller's log; binding needs only the handle.
    (void)label;
    if (!name || !*name)
        return msg_create(72719, 53000, "The function name to load was not specified.");
    if (!out)
        return msg_create(72720, 53000,
                          "A pointer to store the address of the function was not provided.");
    *out = library ? dlsym(library, name) : nullptr;
    if (!*out)
        return msg_create(72721, 53000, "The function '%s' could not be loaded.", ARGDESC_STRING,
                          name);
    return nullptr;
}

int syb_load_ocs_api(tqv_logger_t log, int *failed_kind, errinfo **error_out)
{
    if (failed_kind)
        *failed_kind = 0;
    if (error_out)
        *error_out = nullptr;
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
            if (failed_kind)
                *failed_kind = kind;
            unload(table);
            give(library_error(kind), error_out);
            return -1;
        }
    }
    if (errinfo *error = bind_all(table)) {
        unload(table);
        give(error, error_out);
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
