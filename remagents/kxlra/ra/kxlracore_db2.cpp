// The Lotus agent's DB2 data-store queries: the DB2 installations and
// instances of the registry, and the DB2 alias of a Domino server read
// through the Notes library of one request.
#include <cstring>

#include "backup/lotus/notes/notes_api.h"
#include "cvn/libgtb/gt_usage.h"
#include "db2/qvrdb2_registry.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "remagents/kxlra/ra/kxlracore.h"
#include "remagents/kxlra/ra/kxlracore_util.h"

using kxlra::Trace;

namespace {

constexpr char Src[] = "kxlracore";
constexpr size_t EnvMax = 12288;

// The first values of the entries before the first counter entry, when the
// last counter says there are any; "not found" otherwise. False when out
// of memory.
bool add_listed(gt_obj_t *obj, const attr *list, const char *counter, const char *name)
{
    bool found = false;
    for (const attr *a = list; a; a = a->next)
        if (std::strcmp(a->name, counter) == 0)
            found = a->values && std::strcmp(a->values->text, "0") != 0;
    if (!found)
        return kxlra::add_string(obj, name, "not found");
    for (const attr *a = list; a; a = a->next) {
        if (std::strcmp(a->name, counter) == 0)
            break;
        // "type" sorts after the counters, so only DIRn/INSTn come first.
        if (!kxlra::add_string(obj, name, a->values ? a->values->text : nullptr))
            return false;
    }
    return true;
}

}  // namespace

gt_obj_t *kxlra_get_db2_client_inst_path(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_db2_client_inst_path");
    attr *list = nullptr;
    DbGetDirList(&list);
    gt_obj_t *obj = kxlra::reply_object("get db2 client inst path");
    const bool ok = obj && add_listed(obj, list, "DIR_COUNTER", "db2 inst path");
    attrlist_free(list);
    if (!ok) {
        if (obj)
            gt_obj_free(obj);
        return KXLRA_OOM();
    }
    return kxlra::append(reply, obj, Src);
}

gt_obj_t *kxlra_get_db2_database_instances(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("kxlra_get_db2_database_instances");
    gt_obj_t *obj = kxlra::reply_object("get db2 instance");
    if (!obj)
        return KXLRA_OOM();
    if (const char *path = ra_request_string(request, "db2 inst path")) {
        attr *list = nullptr;
        DbGetInstanceList(path, &list);
        const bool ok = add_listed(obj, list, "INST_COUNTER", "db2 instance");
        attrlist_free(list);
        if (!ok) {
            gt_obj_free(obj);
            return KXLRA_OOM();
        }
    }
    return kxlra::append(reply, obj, Src);
}

gt_obj_t *kxlra_get_db2_database_alias(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("kxlra_get_db2_database_alias");
    gt_obj_t *obj = kxlra::reply_object("get db2 database alias");
    if (!obj)
        return KXLRA_OOM();
    notes_API api{};
    bool ok = true;
    if (kxlra::request_has(request, "notes library")) {
        const char *dir = ra_request_string(request, "notes library");
        if (!dir || !*dir) {
            ok = kxlra::add_string(obj, "kxl_exception", "Notes library was not found.");
        } else if (errinfo *err = notes_load_api(&api, dir)) {
            DPRINTF(3, "kxlra_get_db2_database_alias: %s\n", err->text ? err->text : "");
            err_free(err);
            ok = kxlra::add_string(obj, "kxl_exception", "The notes API cannot be loaded.");
        }
    }
    if (api.libraryHandle) {
        if (api.NotesInitExtended(0, nullptr) != 0) {
            ok = kxlra::add_string(obj, "kxl_exception", "NotesInitExtended call failed.");
        } else {
            char value[EnvMax] = "";
            // One byte kept for the terminator whatever the library writes.
            if (api.OSGetEnvironmentString("DB2DATABASE", value, EnvMax - 1)) {
                value[EnvMax - 1] = '\0';
                ok = kxlra::add_string(obj, "db2 alias", value);
            }
            api.NotesTerm();
        }
        notes_unload_api(&api);
    }
    if (!ok) {
        gt_obj_free(obj);
        return KXLRA_OOM();
    }
    return kxlra::append(reply, obj, Src);
}
