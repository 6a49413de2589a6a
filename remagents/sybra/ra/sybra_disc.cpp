// Where Sybase and its Open Client libraries lie, the library search-path
// variable and the wizard's parameter-name tables.
#include <dirent.h>

#include <cstring>
#include <string>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjencode.h"
#include "messages/debug.h"
#include "remagents/sybra/ra/sybra.h"

namespace {

const char *const kLibPathNames[] = {"LD_LIBRARY_PATH", nullptr};

const char *const kPredefined[] = {"QVR_CLIENT",           "QVR_DEBUG_LEVEL",
                                   "QVR_DIAGNOSTIC_DEST",  "QVR_DIRECT_ACCESS",
                                   "QVR_EXCLUDE_FILE",     "QVR_MAX_START_RETRIES",
                                   "QVR_PROMOTE_FULL",     "LD_LIBRARY_PATH",
                                   "QVR_CONCURRENCY_MODE", nullptr};

const char *const kRecognized[] = {"QVR_DEDUP_CACHE_ENABLED",
                                   "QVR_DEDUP_CACHE_TAG",
                                   "QVR_DEDUP_CHUNK_SIZE",
                                   "QVR_DIRECT_ACCESS",
                                   "QVR_DPRINTF",
                                   "QVR_ENCRYPTION_PHRASES",
                                   "QVR_QXPATH",
                                   "QVR_DUMP_LOG_OPT",
                                   "QVR_DUMP_DATA_OPT",
                                   "QVR_DATA_VOLUME_POOL",
                                   "QVR_LOG_VOLUME_POOL",
                                   "QVR_NO_BUSY_ERRORS",
                                   "QVR_CONCURRENCY_MODE",
                                   "QVR_ASE_FULL_WITH_INCR",
                                   nullptr};

gt_obj_t *new_reply(const char *type)
{
    gt_obj_t *obj = nullptr;
    if (!GT_OBJ_ALLOC(&obj))
        return nullptr;
    if (!gt_obj_setstring(obj, "object_type", type)) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

// Adds "dir" from list (taken over) when there is one, then appends obj.
gt_obj_t *finish_dir_reply(gt_obj_t *obj, gt_vallist_t list, gt_objlist_t *reply, int line)
{
    if (list) {
        gt_attr_t *a = nullptr;
        const bool ok = gt_attr_new_from_vallist(&a, "dir", list) && gt_obj_addattr(obj, a);
        gt_attr_free(a);
        gt_vallist_free(list);
        if (!ok) {
            gt_obj_free(obj);
            return sybra_oom(line);
        }
    }
    if (!gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return sybra_oom(line);
    }
    return nullptr;
}

}  // namespace

const char *const syb_blocked_parms[] = {"QVR_BACKUP_PATHS",
                                         "QVR_BACKUP_LEVEL",
                                         "QVR_STOVANE_INTERFACE",
                                         "QVR_DEDUP_BACKUP",
                                         "QVR_DEDUP_NODE",
                                         "QVR_DEVICE_INTERFACE",
                                         "QVR_GROUP",
                                         "QVR_SERVER",
                                         "USER_PSWD_SET",
                                         nullptr};

gt_vallist_t list_directory(const char *dir, const char *pattern, int prefix)
{
    DIR *d = qj_opendir(dir);
    if (!d)
        return nullptr;
    DPRINTF(5, "listing files for %s\n", dir);
    gt_vallist_t out = nullptr;
    const size_t plen = pattern ? std::strlen(pattern) : 0;
    qj_dirent entry{};
    for (qj_dirent *e; (e = qj_readdir(d, &entry)) != nullptr;) {
        const char *name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const std::string path = std::strcmp(dir, "/") == 0 ? std::string("/") + name
                                                            : std::string(dir) + "/" + name;
        qj_stat_t sb{};
        if (qj_lstat(path.c_str(), &sb) != 0) {
            DPRINTF(1, "cant stat file\n");
            continue;
        }
        const bool match = plen == 0 || (prefix ? std::strncmp(name, pattern, plen) == 0
                                                : std::strcmp(name, pattern) == 0);
        if (!match)
            continue;
        if (!gt_vallist_addvalptr(&out, gt_val_new_string(path.c_str()))) {
            gt_vallist_free(out);
            out = nullptr;
            break;
        }
        if (!prefix)
            break;
    }
    closedir(d);
    return out;
}

gt_vallist_t syb_install_discovery()
{
    DPRINTF(6, "%s: Entering.\n", "syb_install_discovery()");
    static char resolved[12288];
    const std::string fixed = qj_syspath("/opt/sybase");
    const char *home = fullpath2(fixed.c_str(), resolved, sizeof resolved, 1) ? resolved
                                                                              : fixed.c_str();
    gt_vallist_t out = nullptr;
    if (qj_access(home, 0) == 0) {
        if (gt_vallist_t found = list_directory(home, "ASE", 1)) {
            gt_vallist_free(found);
            gt_vallist_addvalptr(&out, gt_val_new_string("/opt/sybase"));
        }
    }
    DPRINTF(6, "%s: Exiting.\n", "syb_install_discovery()");
    return out;
}

gt_obj_t *syb_get_install_dirs(gt_obj_t *, gt_objlist_t *reply)
{
    DPRINTF(6, "%s: Entering.\n", "syb_get_install_dirs()");
    gt_obj_t *obj = new_reply("dir");
    gt_obj_t *err = obj ? finish_dir_reply(obj, syb_install_discovery(), reply, __LINE__)
                        : sybra_oom(__LINE__);
    DPRINTF(6, "%s: Exiting.\n", "syb_get_install_dirs()");
    return err;
}

std::vector<std::string> sybra_ocs_dirs(const char *dir)
{
    std::vector<std::string> out;
    const std::string at = qj_syspath(dir);
    gt_vallist_t ocs = list_directory(at.c_str(), "OCS", 1);
    gt_cursor_t cur;
    gt_cursor_init(&cur);
    for (gt_val_t *v = nullptr; gt_vallist_next(ocs, &v, &cur);) {
        const char *path = gt_val_getstring(v);
        gt_vallist_t lib = list_directory(path, "lib", 0);
        if (!lib)
            continue;
        gt_vallist_free(lib);
        // list_directory names the entry at + "/" + name ("/" + name for "/").
        const std::string name = path + at.size() + (at == "/" ? 0 : 1);
        out.push_back((std::strcmp(dir, "/") == 0 ? "/" : std::string(dir) + "/") + name + "/lib");
    }
    gt_vallist_free(ocs);
    return out;
}

bool sybra_installation_known(const char *sybase, const char *ocs_dir)
{
    bool known = false;
    gt_vallist_t installs = syb_install_discovery();
    gt_cursor_t cur;
    gt_cursor_init(&cur);
    for (gt_val_t *v = nullptr; !known && gt_vallist_next(installs, &v, &cur);)
        known = std::strcmp(gt_val_getstring(v), sybase) == 0;
    gt_vallist_free(installs);
    if (!known || !ocs_dir || !*ocs_dir)
        return known;
    if (std::strchr(ocs_dir, ':'))
        return false;
    for (const std::string &dir : sybra_ocs_dirs(sybase))
        if (dir == ocs_dir)
            return true;
    return false;
}

gt_obj_t *syb_discover_ocs_libpath(gt_obj_t *request, gt_objlist_t *reply)
{
    DPRINTF(6, "%s: Entering.\n", "syb_discover_ocs_libpath()");
    gt_obj_t *obj = new_reply("dir");
    if (!obj)
        return sybra_oom(__LINE__);
    const char *dir = gt_obj_getstring(request, "dir");
    if (!dir || !*dir) {
        gt_obj_free(obj);
        return sybra_missing(__LINE__);
    }
    gt_vallist_t found = nullptr;
    for (const std::string &full : sybra_ocs_dirs(dir)) {
        if (!gt_vallist_addvalptr(&found, gt_val_new_string(full.c_str()))) {
            gt_vallist_free(found);
            gt_obj_free(obj);
            return sybra_oom(__LINE__);
        }
    }
    gt_obj_t *err = finish_dir_reply(obj, found, reply, __LINE__);
    DPRINTF(6, "%s: Exiting.\n", "syb_discover_ocs_libpath()");
    return err;
}

gt_obj_t *syb_get_shared_lib_names(gt_obj_t *, gt_objlist_t *reply)
{
    DPRINTF(6, "%s: Entering.\n", "syb_get_shared_lib_names()");
    gt_obj_t *obj = new_reply("shared_lib_name");
    if (!obj)
        return sybra_oom(__LINE__);
    gt_attr_t *a = gt_attr_new_string("shared_lib_name", nullptr);
    bool ok = a != nullptr;
    for (const char *const *n = kLibPathNames; ok && *n; ++n)
        ok = gt_attr_addstring(a, *n);
    ok = ok && gt_obj_addattr(obj, a);
    gt_attr_free(a);
    if (!ok || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return sybra_oom(__LINE__);
    }
    DPRINTF(6, "%s: Exiting.\n", "syb_get_shared_lib_names()");
    return nullptr;
}

gt_obj_t *syb_retrieve_additional_parms(gt_obj_t *, gt_objlist_t *reply)
{
    gt_obj_t *obj = new_reply("retrieve_additional_parms");
    if (!obj)
        return sybra_oom(__LINE__);
    const struct {
        const char *name;
        const char *const *names;
    } tables[] = {{"predefined_parms", kPredefined},
                  {"recognized_parms", kRecognized},
                  {"blocked_parms", syb_blocked_parms}};
    bool ok = true;
    for (const auto &t : tables) {
        gt_attr_t *a = gt_attr_new_string(t.name, nullptr);
        ok = a != nullptr;
        for (const char *const *n = t.names; ok && *n; ++n)
            ok = gt_attr_addstring(a, *n);
        ok = ok && gt_obj_addattr(obj, a);
        gt_attr_free(a);
        if (!ok)
            break;
    }
    if (!ok || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return sybra_oom(__LINE__);
    }
    return nullptr;
}
