// The Sybase backup's XBSA index session and its directory entries.
#include "backup/sybase/syb_bsa_index.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/sybase/syb_envpp.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/util/tqv_textconv.h"
#include "qvr/lib/savestream/ntattr.h"
#include "sybase/syb_bsa.h"

namespace {

// Opens and closes the XBSA session of a Sybase backup and writes its directory entries. Login
// starts the session that the entry writers and the logout take as their handle. The entry writers
// gather names in a linked list and pass it to create_dir_entry, first for the instance's
// databases and then for the root. Running out of memory in either writer cleans up the session,
// so its handle must not be used afterwards.
constexpr const char *owner_name = "SYBASE";

void put_literal(char *err, size_t size, int number, const char *text)
{
    // A caller may pass no buffer, in which case the message is dropped and only the return code
    // tells of the failure.
    if (!err || size == 0)
        return;
    std::snprintf(err, size, "%s", msg_lit_create(number, text));
}

// Pushes a copy of name at the head of *list; false without memory.
bool push(dosdirentry **list, const char *name)
{
    auto *e = static_cast<dosdirentry *>(std::calloc(1, sizeof(dosdirentry)));
    if (!e)
        return false;
    e->name = strdup(name);
    if (!e->name) {
        std::free(e);
        return false;
    }
    // The entry is linked only once its name is copied, so a failed push leaves the list as it
    // was.
    e->next = *list;
    *list = e;
    return true;
}

}  // namespace

int login_to_bsa(BSA_Handle *slot, const syb_options *options)
{
    const char *fn = "login_to_bsa";
    tqv_logger_entry_msg(options->logger, fn);
    *slot = 0;
    char **env = create_envpp(options);
    if (!env) {
        msg_print(24070, 53000, 2, "Error: insufficient memory.\n");
        return -1;
    }
    ObjectOwner owner{};
    set_up_obj_owner(&owner, owner_name, nullptr, 1);
    char err[1024] = "";
    const int rc = init_bsa(slot, &owner, env, err, sizeof err);
    free_envpp(env);
    // The environment block is freed before this test because both outcomes are done with it.
    if (rc != 0) {
        printerr("%s", err);
        *slot = 0;
        return -1;
    }
    tqv_logger_exit_msg(options->logger, fn, nullptr);
    return 0;
}

int syb_logout_from_bsa(BSA_Handle handle, int vote)
{
    char err[1024] = "";
    if (deinit_bsa(handle, static_cast<BSA_Vote>(vote), err, sizeof err) != 0) {
        printerr("%s", err);
        return -1;
    }
    return 0;
}

int syb_create_instance_entry(BSA_Handle handle, const char *instance, int level, int stripes,
                              char *err, size_t size)
{
    dosdirentry *list = nullptr;
    if (!push(&list, instance)) {
        put_literal(err, size, 24156, "Error: Insufficient memory.\n");
        cleanup_bsa_state(handle);
        return -1;
    }
    return create_dir_entry(handle, "/", "/", 0, 0, level, stripes, owner_name, &list, err, size);
}

int syb_create_index_entries(BSA_Handle handle, const char *instance, int level, int stripes,
                             const syb_db_list *dbs, char *err, size_t size)
{
    dosdirentry *list = nullptr;
    // A missing list counts as zero databases, and the instance's entry is then still written,
    // with nothing under it.
    const int32_t count = dbs && dbs->dbs ? dbs->count : 0;
    for (int32_t i = 0; i < count; ++i) {
        // Room for ASE's longest name in any encoding: a cut name would list
        // a database that is not there.
        char utf8[4 * SYB_MAX_DBNAME + 4];
        size_t len = 0;
        const char *name = dbs->dbs[i].name ? dbs->dbs[i].name : "";
        // A name that cannot be converted is stored in its own bytes, so the database still
        // appears in the listing.
        if (tqv_to_utf8s(utf8, name, sizeof utf8, &len) != 0)
            std::snprintf(utf8, sizeof utf8, "%s", name);
        if (!push(&list, utf8)) {
            dosdirentry_free(list);
            put_literal(err, size, 24156, "Error: Insufficient memory.\n");
            cleanup_bsa_state(handle);
            return -1;
        }
    }
    // For an instance PROD this is "/PROD". It is written before "/", and a failure returns at
    // once, so this call does not list an instance in the root when its own entry failed.
    const std::string space = std::string("/") + instance;
    if (create_dir_entry(handle, space.c_str(), "/", 0, 0, level, stripes, owner_name, &list, err,
                         size) != 0)
        return -1;
    return syb_create_instance_entry(handle, instance, level, stripes, err, size);
}
