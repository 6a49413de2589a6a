// Loading the MySQL client library, binding its entry points, and the
// error list entries of its connection handle.
#include "mysql/client/mysqlcn_lib.h"

#include <dlfcn.h>

#include <string>

#include "liblocal/text/qjstring.h"

namespace {

constexpr int Code = 53000;

errinfo *fail(const char *text)
{
    return msg_create(0, Code, "%s", ARGDESC_STRING, text);
}

// One entry point of the table, in the table's order.
struct Entry {
    const char *name;
    void **slot;
};

}  // namespace

errinfo *mysqlcn_load_lib(const char *lib_pathname, mysqlcn_lib *mysqllib_p)
{
    if (!lib_pathname)
        return fail("The input parameter 'lib_pathname' is NULL.");
    if (!mysqllib_p)
        return fail("The input parameter 'mysqllib_p' is NULL.");
    *mysqllib_p = {};
    void *library = dlopen(lib_pathname, RTLD_NOW | RTLD_GLOBAL);
    if (!library)
        return msg_create(0, Code, "The open shared library '%s' failed with error: %s",
                          ARGDESC_STRING, lib_pathname, ARGDESC_STRING, "");
    mysqlcn_lib &t = *mysqllib_p;
    const Entry entries[] = {
        {"mysql_close", reinterpret_cast<void **>(&t.mysql_close)},
        {"mysql_errno", reinterpret_cast<void **>(&t.mysql_errno)},
        {"mysql_error", reinterpret_cast<void **>(&t.mysql_error)},
        {"mysql_fetch_fields", reinterpret_cast<void **>(&t.mysql_fetch_fields)},
        {"mysql_fetch_row", reinterpret_cast<void **>(&t.mysql_fetch_row)},
        {"mysql_free_result", reinterpret_cast<void **>(&t.mysql_free_result)},
        {"mysql_init", reinterpret_cast<void **>(&t.mysql_init)},
        {"mysql_num_fields", reinterpret_cast<void **>(&t.mysql_num_fields)},
        {"mysql_options", reinterpret_cast<void **>(&t.mysql_options)},
        {"mysql_query", reinterpret_cast<void **>(&t.mysql_query)},
        {"mysql_real_connect", reinterpret_cast<void **>(&t.mysql_real_connect)},
        {"mysql_real_query", reinterpret_cast<void **>(&t.mysql_real_query)},
        {"mysql_shutdown", reinterpret_cast<void **>(&t.mysql_shutdown)},
        {"mysql_stat", reinterpret_cast<void **>(&t.mysql_stat)},
        {"mysql_use_result", reinterpret_cast<void **>(&t.mysql_use_result)},
    };
    for (const Entry &e : entries) {
        *e.slot = dlsym(library, e.name);
        if (!*e.slot) {
            dlclose(library);
            *mysqllib_p = {};
            std::string text = std::string("Mapping the function '") + e.name +
                               "' failed with error: %s";
            return msg_create(0, Code, text.c_str(), ARGDESC_STRING, "");
        }
    }
    t.library = library;
    return nullptr;
}

void mysqlcn_unload_lib(mysqlcn_lib *mysqllib_p)
{
    if (!mysqllib_p || !mysqllib_p->library)
        return;
    if (mysqllib_p->mysql_handle)
        mysqllib_p->mysql_close(mysqllib_p->mysql_handle);
    // The library's own start-up allocations go before it is unloaded, where
    // it offers the call (mysql_library_end is this function's other name).
    void (*library_end)() = nullptr;
    *reinterpret_cast<void **>(&library_end) = dlsym(mysqllib_p->library, "mysql_server_end");
    if (library_end)
        library_end();
    dlclose(mysqllib_p->library);
    *mysqllib_p = {};
}

errinfo *mysqlcn_get_mysql_err(const mysqlcn_lib *mysqllib_p, attr **errors)
{
    if (!mysqllib_p || !mysqllib_p->library)
        return fail("The input parameter 'mysqllib_p' is NULL.");
    if (!mysqllib_p->mysql_handle)
        return fail("The input parameter 'mysqllib_p->mysql_handle' is NULL.");
    if (errors) {
        MYSQL *handle = mysqllib_p->mysql_handle;
        attrlist_add(errors, "MYSQL_ERROR_CODE",
                     std::to_string(mysqllib_p->mysql_errno(handle)).c_str());
        const char *text = mysqllib_p->mysql_error(handle);
        attrlist_add(errors, "MYSQL_ERROR_STRING", text ? text : "");
    }
    return nullptr;
}
