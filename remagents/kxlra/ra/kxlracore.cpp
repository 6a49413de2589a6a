// The Lotus agent's message table, the Notes installation's paths and the
// file extensions of a Domino and a DAOS backup.
#include "remagents/kxlra/ra/kxlracore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "remagents/kxlra/ra/kxlracore_util.h"

using kxlra::Trace;

namespace {

constexpr char Src[] = "kxlracore";
// Size of the buffer in format_path. A longer path is cut to 12287 characters and the closing NUL,
// without an error.
constexpr size_t PathMax = 12288;

struct Row {
    const char *type;
    gt_obj_t *(*handler)(gt_obj_t *, gt_objlist_t *);
};
// Types are compared exactly, including case: "DAOS" is in capitals for the extensions and in
// small letters for the parameter messages. A handler is reached only through its row here.
const Row Rows[] = {
    {"get all paths", kxlra_get_all_paths},
    {"verify paths", kxlra_verify_paths},
    {"get domino extensions", kxlra_get_domino_extensions},
    {"get DAOS extensions", kxlra_get_daos_extensions},
    {"get predefined parms", kxlra_get_predefined_params},
    {"get blocked parms", kxlra_get_blocked_params},
    {"get recognized parms", kxlra_get_recognized_params},
    {"get daos predefined parms", kxlra_get_daos_predefined_params},
    {"get daos blocked parms", kxlra_get_daos_blocked_params},
    {"get daos recognized parms", kxlra_get_daos_recognized_params},
    {"get db2 client inst path", kxlra_get_db2_client_inst_path},
    {"get db2 instance", kxlra_get_db2_database_instances},
    {"get db2 database alias", kxlra_get_db2_database_alias},
    {"get predefined parms for db2 for db2 options", kxlra_get_predefined_params_db2},
    {"get blocked parms for db2 options", kxlra_get_blocked_params_db2},
    {"get recognized parms for db2 options", kxlra_get_recognized_params_db2},
    {"get parms from config file", kxlra_get_parms_from_config_file},
};

// The order is a preference: kxlra_get_all_paths stops at the first directory that holds the
// library.
const char *const ProgramDirs[] = {"/opt/ibm/lotus", "/opt/ibm/lotus/notes/latest", "/opt/lotus",
                                   "/opt/lotus/notes/latest", "/opt/ibm/domino/notes/latest"};
// Unlike the program directories, all of these are tried, and each one that qualifies is reported.
const char *const DataDirs[] = {"/local/notesdata", "/opt/lotus/notesdata", "/space/notesdata"};
const char *const ResourceBases[] = {"/opt/ibm/lotus/notes/latest", "/opt/lotus/notes/latest",
                                     "/opt/ibm/domino/notes/latest"};

// A fixed place as this host holds it (below the system root).
bool fixed_exists(const char *path)
{
    // Only the test goes through qj_syspath. Callers report the path as they passed it in, without
    // the system root. Mode 0 asks for existence, not for access rights.
    return qj_access(qj_syspath(path).c_str(), 0) == 0;
}

bool exists(const char *path)
{
    // For paths that come with a request; these are used as given, without qj_syspath.
    return qj_access(path, 0) == 0;
}

// The format is matched as a whole and selects one of three fixed calls; anything but the first
// two is treated as the three-part form. For example, "%s%c%s%c" with /opt/lotus and linux gives
// /opt/lotus/linux/. c is used by the last form only.
std::string format_path(const char *format, const char *a, const char *b = "", const char *c = "")
{
    char buf[PathMax];
    // The formats hold only %s and %c: '/' for every %c.
    if (std::strcmp(format, "%s%c%s") == 0)
        std::snprintf(buf, sizeof buf, "%s%c%s", a, '/', b);
    else if (std::strcmp(format, "%s%c%s%c") == 0)
        std::snprintf(buf, sizeof buf, "%s%c%s%c", a, '/', b, '/');
    else
        std::snprintf(buf, sizeof buf, "%s%c%s%c%s%c", a, '/', b, '/', c, '/');
    return buf;
}

// The DAOS list is the Domino list with "nlo" added at the end, so an extension meant for both has
// to be entered twice.
gt_obj_t *extensions(gt_objlist_t *reply, const char *type, bool daos)
{
    if (daos)
        return kxlra::answer_names(reply, type, "extension_name",
                                   {"box", "dsk", "ntf", "nsf", "dic", "id", "ncf", "njf", "dir",
                                    "nrf", "nlo"},
                                   Src);
    return kxlra::answer_names(reply, type, "extension_name",
                               {"box", "dsk", "ntf", "nsf", "dic", "id", "ncf", "njf", "dir",
                                "nrf"},
                               Src);
}

}  // namespace

// handled tells two null results apart: no row for this type, or a row whose handler returned
// null. It is set before the handler runs, so it holds whatever the handler returns.
gt_obj_t *kxlra_dispatch(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply, bool *handled)
{
    *handled = false;
    if (!msgtype)
        return nullptr;
    for (const Row &row : Rows)
        if (std::strcmp(msgtype, row.type) == 0) {
            *handled = true;
            return row.handler(request, reply);
        }
    return nullptr;
}

gt_obj_t *kxlra_get_all_paths(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_all_paths");
    std::vector<std::string> library, data, ini, resource, daos;
    for (const char *dir : ProgramDirs) {
        // A library directly in the directory is reported as the file itself. One found under
        // linux is reported as that directory with its closing slash, so the slash must stay for
        // the file name to be appended in the test.
        const std::string file = format_path("%s%c%s", dir, "libnotes.so");
        if (fixed_exists(file.c_str())) {
            library.push_back(file);
            break;
        }
        const std::string linux_dir = format_path("%s%c%s%c", dir, "linux");
        if (fixed_exists((linux_dir + "libnotes.so").c_str())) {
            library.push_back(linux_dir);
            break;
        }
    }
    for (const char *dir : DataDirs) {
        // names.nsf is what marks a data directory. Without it, notes.ini and DAOS are not looked
        // for there, so neither can be reported for a directory that is not.
        if (!fixed_exists(format_path("%s%c%s", dir, "names.nsf").c_str()))
            continue;
        data.emplace_back(dir);
        const std::string ini_file = format_path("%s%c%s", dir, "notes.ini");
        if (fixed_exists(ini_file.c_str()))
            ini.push_back(ini_file);
        const std::string daos_dir = format_path("%s%c%s", dir, "DAOS");
        if (fixed_exists(daos_dir.c_str()))
            daos.push_back(daos_dir);
    }
    for (const char *base : ResourceBases) {
        // Gives for example /opt/lotus/notes/latest/linux/res/C/. The closing slash is part of the
        // path that is tested and reported.
        const std::string res = format_path("%s%c%s%c%s%c", base, "linux", "res/C");
        if (fixed_exists(res.c_str()))
            resource.push_back(res);
    }

    gt_obj_t *obj = kxlra::reply_object("get all paths");
    if (!obj)
        return KXLRA_OOM();
    // All five attributes go into the reply, even when nothing was found; such an attribute simply
    // has no values.
    const std::pair<const char *, const std::vector<std::string> *> attrs[] = {
        {"notes library", &library},
        {"lotus_data_dir", &data},
        {"lotus_notes.ini_dir", &ini},
        {"resource path", &resource},
        {"DAOS dir path", &daos}};
    for (const auto &[name, values] : attrs) {
        gt_attr_t *a = gt_attr_new(name, GT_STRING, nullptr, 0);
        bool ok = a != nullptr;
        // Once one step has failed, ok stops the remaining calls, so a null attribute is never
        // passed to gt_attr_addstring.
        for (const std::string &v : *values)
            ok = ok && gt_attr_addstring(a, v.c_str());
        // After a successful add the attribute belongs to the object and is freed with it. On
        // failure it is still held here and has to be freed separately, if it was created at all.
        if (!ok || !gt_attrlist_addattrptr(&obj->attrs, a)) {
            if (a)
                gt_attr_free(a);
            gt_obj_free(obj);
            return KXLRA_OOM();
        }
    }
    return kxlra::append(reply, obj, Src);
}

gt_obj_t *kxlra_verify_paths(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("kxlra_verify_paths");
    gt_obj_t *obj = kxlra::reply_object("verify paths");
    if (!obj)
        return KXLRA_OOM();
    // "invalid" means that the directory exists but lacks the expected file; the loop reports a
    // path that does not exist as "not found" before it gets here.
    auto below = [](const char *dir, const char *file) {
        return exists(format_path("%s%c%s", dir, file).c_str()) ? "valid" : "invalid";
    };
    bool ok = true;
    for (const char *name :
         {"notes library", "data path", "resource path", "notes.ini path", "DAOS dir path"}) {
        // Only what was asked is answered: a name absent from the request is absent from the reply
        // as well.
        if (!kxlra::request_has(request, name))
            continue;
        // An attribute that is present but yields no string is treated as an empty path, so the
        // comparisons below never see a null pointer.
        const char *p = ra_request_string(request, name);
        const char *path = p ? p : "";
        const char *verdict;
        // This path names a file, so its kind is reported instead of "valid" or "invalid". The
        // other four names share the existence test that follows.
        if (std::strcmp(name, "notes.ini path") == 0) {
            qj_stat_t sb{};
            if (qj_stat(path, &sb) != 0)
                verdict = "not found";
            else
                verdict = S_ISREG(sb.st_mode) ? "result_node_is_regular" : "result_node_is_other";
        } else if (!exists(path)) {
            verdict = "not found";
        } else if (std::strcmp(name, "notes library") == 0) {
            verdict = below(path, "libnotes.so");
        } else if (std::strcmp(name, "data path") == 0) {
            verdict = below(path, "names.nsf");
        } else {
            // For the resource and DAOS paths, existence is enough; no particular file is looked
            // for inside.
            verdict = "valid";
        }
        // After a failed set no more are tried. The loop runs on, and the single check below frees
        // the object.
        ok = ok && gt_obj_setstring(obj, name, verdict);
    }
    if (!ok) {
        gt_obj_free(obj);
        return KXLRA_OOM();
    }
    return kxlra::append(reply, obj, Src);
}

gt_obj_t *kxlra_get_domino_extensions(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_domino_extensions");
    return extensions(reply, "get domino extensions", false);
}

gt_obj_t *kxlra_get_daos_extensions(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_daos_extensions");
    return extensions(reply, "get DAOS extensions", true);
}
