// The SAP IQ driver's Open Client binding.
#include "backup/iq/iq_ocs.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/proc/qjuser.h"

// Opens the five Open Client libraries with dlopen and fills a table of 25 function pointers from
// the last two. iq_load_ocs_api drives it: for each library it looks up a configured name, tries
// that and then the standard one, and once all five are open it binds the ct_ and cs_ names into
// consecutive slots. The first failure ends the load with a message record; handles opened so far
// stay open and slots not yet reached stay null. Slots are filled by position, so the name arrays
// and the table's field order must agree.
iq_api_table iq_API;

namespace {

constexpr int Code = 53000;

struct Library {
    const char *parameter, *standard;
};
const Library Libraries[5] = {
    {"OCS_LIBINTL", "libsybintl64.so"}, {"OCS_LIBCOMN", "libsybcomn64.so"},
    {"OCS_LIBTCL", "libsybtcl64.so"},   {"OCS_LIBCS", "libsybcs64.so"},
    {"OCS_LIBCT", "libsybct64.so"},
};

// Position is the binding: ct_diag goes to slot 0 and ct_cursor to slot 18. Moving a name without
// moving its field would put a function behind a pointer of another type, and the size check below
// would not notice.
const char *const Ct_names[19] = {"ct_diag",     "ct_cancel",    "ct_callback", "ct_fetch",
                                  "ct_init",     "ct_send",      "ct_connect",  "ct_bind",
                                  "ct_results",  "ct_exit",      "ct_close",    "ct_cmd_alloc",
                                  "ct_cmd_drop", "ct_cmd_props", "ct_command",  "ct_con_alloc",
                                  "ct_con_drop", "ct_con_props", "ct_cursor"};
const char *const Cs_names[6] = {"cs_ctx_alloc", "cs_ctx_drop", "cs_config",
                                 "cs_loc_alloc", "cs_locale",   "cs_loc_drop"};

void debug(iq_options *o, int level, const char *format, const char *a = "")
{
    if (o && o->debug_logger)
        tqv_logger_msg_level(o->debug_logger, level, format, a);
}

// The slots in table order: the struct holds 25 pointers first.
void **slot(iq_api_table *table, int index)
{
    return reinterpret_cast<void **>(table) + index;
}

std::string configured_name(tqv_parms_list_t *parms, const char *name, errinfo **err)
{
    if (!parms) {
        const char *v = qj_getenv(name);
        return v ? v : "";
    }
    // An unset name is no error: the empty result makes the loader fall back to the standard name.
    if (tqv_parms_list_get_type(parms, name) == 0)
        return "";
    char *text = nullptr;
    if (tqv_error_t e = tqv_parms_list_get(parms, name, &text)) {
        *err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        return "";
    }
    std::string out = text ? text : "";
    free(text);
    return out;
}

}  // namespace

static_assert(sizeof(void *) * 25 <= sizeof(iq_api_table), "25 slots lead the table");

void iq_log_dlerror(iq_options *o)
{
    // dlerror returns the last failure and clears it, so this has to run before another dl call.
    const char *why = dlerror();
    if (why)
        debug(o, 1, "Encountered an error: %s\n", why);
    else
        debug(o, 1, "Encountered an unknown error when loading the OCS library.\n");
}

void *iq_open_ocs_library(iq_options *o, const char *dir, const char *name)
{
    if (!name || !*name)
        return nullptr;
    std::string file = dir && *dir ? std::string(dir) + "/" + name : name;
    if (file.size() > 12287)
        return nullptr;
    debug(o, o ? static_cast<int>(o->debug_level) : 0, "Trying to load the OCS library: %s\n",
          file.c_str());
    // RTLD_GLOBAL lets libraries opened later resolve symbols against this one, so the order of
    // Libraries matters. RTLD_NOW makes an unresolved symbol fail here instead of at the first
    // call.
    void *handle = dlopen(file.c_str(), RTLD_GLOBAL | RTLD_NOW);
    if (!handle) {
        iq_log_dlerror(o);
        return nullptr;
    }
    debug(o, o ? static_cast<int>(o->debug_level) : 0, "Successfully loaded the OCS library: %s\n",
          file.c_str());
    return handle;
}

void *iq_load_ocs_library(iq_options *o, const char *dir, int kind, const char *configured)
{
    if (kind < 1 || kind > 5) {
        debug(o, 0, "The specified OCS library is invalid.");
        return nullptr;
    }
    if (void *h = iq_open_ocs_library(o, dir, configured))
        return h;
    return iq_open_ocs_library(o, dir, Libraries[kind - 1].standard);
}

errinfo *iq_bind_ocs_function(void *library, const char *name, void **out)
{
    // A null handle must not reach dlsym: with glibc it equals RTLD_DEFAULT and would search the
    // global scope instead of failing.
    void *f = library ? dlsym(library, name) : nullptr;
    if (!f)
        return msg_create(72721, Code, "The function '%s' could not be loaded.", ARGDESC_STRING,
                          name);
    *out = f;
    return nullptr;
}

errinfo *iq_load_ocs_api(iq_options *o, iq_api_table *table, const char *dir,
                         tqv_parms_list_t *parms)
{
    if (!table)
        return msg_create(170536, Code, "Unable to open the OCS libraries.");
    *table = iq_api_table{};
    void *handles[5] = {};
    for (int kind = 1; kind <= 5; ++kind) {
        errinfo *err = nullptr;
        const std::string name = configured_name(parms, Libraries[kind - 1].parameter, &err);
        if (err)
            return err;
        handles[kind - 1] = iq_load_ocs_library(o, dir, kind, name.c_str());
        if (!handles[kind - 1]) {
            const char *named = kind == 1 || name.empty() ? Libraries[kind - 1].standard
                                                          : name.c_str();
            return msg_create(170537, Code, "Unable to open the OCS library '%s'.", ARGDESC_STRING,
                              named);
        }
    }
    for (int i = 0; i < 19; ++i)
        if (errinfo *err = iq_bind_ocs_function(handles[4], Ct_names[i], slot(table, i)))
            return err;
    // The cs_ names follow the 19 ct_ names, so cs_ctx_alloc takes slot 19 and cs_loc_drop slot
    // 24.
    for (int i = 0; i < 6; ++i)
        if (errinfo *err = iq_bind_ocs_function(handles[3], Cs_names[i], slot(table, 19 + i)))
            return err;
    for (int i = 0; i < 5; ++i)
        table->libraries[i] = handles[i];
    return nullptr;
}
