// Loading the full vendor library and mapping its entry points.
#include "db2/shim/db2cn_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "db2/shim/krix_std_logger.h"

// calloc leaves the handle and every entry point null and all_mapped false, so the instance can be
// passed to destory_vend_library_instance even if it was never loaded.
vend_library_instance *create_vend_library_instance(krix_std_logger *logger, const char *path)
{
    if (!path) {
        krix_std_logger_null_pointer(logger, "library_pathname");
        return nullptr;
    }
    auto *v = static_cast<vend_library_instance *>(calloc(1, sizeof(vend_library_instance)));
    if (v && !(v->path = strdup(path))) {
        free(v);
        v = nullptr;
    }
    return v;
}

namespace {

// F is deduced from the slot, so each symbol is cast to the exact function type of its field. The
// slot is written only when the symbol was found.
template <typename F>
bool map_one(krix_std_logger *logger, void *handle, const char *name, F *slot)
{
    // Clears an error left by an earlier call, so that what is logged next belongs to this lookup.
    dlerror();
    void *at = dlsym(handle, name);
    krix_std_logger_dl_err(logger, "dlsym", at == nullptr);
    krix_std_logger_msg_level(logger, 7, "Map the function '%s' to the address: %p.", name, at);
    if (!at) {
        krix_std_logger_msg_level(logger, 1, "%s is failed with returned %d.", name, -1);
        return false;
    }
    *slot = reinterpret_cast<F>(at);
    return true;
}

}  // namespace

int load_vend_library(krix_std_logger *logger, vend_library_instance *v)
{
    // RTLD_NOW makes unresolved symbols fail here instead of at the first call; RTLD_GLOBAL offers
    // the library's symbols to libraries loaded after it.
    v->handle = dlopen(v->path, RTLD_NOW | RTLD_GLOBAL);
    if (!v->handle) {
        krix_std_logger_dl_err(logger, "dlopen", 1);
        return -1;
    }
    void *h = v->handle;
    // The && chain stops at the first missing symbol: if sqluvput is absent, sqluvint and sqluvget
    // are set and the rest stay null. Call through the slots only when all_mapped is true.
    v->all_mapped = map_one(logger, h, "sqluvint", &v->sqluvint) &&
                    map_one(logger, h, "sqluvget", &v->sqluvget) &&
                    map_one(logger, h, "sqluvput", &v->sqluvput) &&
                    map_one(logger, h, "sqluvend", &v->sqluvend) &&
                    map_one(logger, h, "sqluvdel", &v->sqluvdel) &&
                    map_one(logger, h, "db2VendorQueryApiVersion", &v->db2VendorQueryApiVersion) &&
                    map_one(logger, h, "db2VendorGetNextObj", &v->db2VendorGetNextObj);
    return v->all_mapped ? 0 : -1;
}

void destory_vend_library_instance(krix_std_logger *, vend_library_instance *v)
{
    if (!v)
        return;
    // Also covers a load that failed half way, where the handle is open. After dlclose the mapped
    // function pointers must not be called any more.
    if (v->handle)
        dlclose(v->handle);
    free(v->path);
    free(v);
}
