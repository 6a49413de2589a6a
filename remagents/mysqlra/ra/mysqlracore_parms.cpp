// The MySQL wizard's parameter groups: the names of a group, the check of a
// parameter set and a module configuration file sorted into the groups.
#include <cstdlib>
#include <cstring>

#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/krix_dedup_check.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/ra_lib/ra_response.h"
#include "remagents/common/ra/ra_wizparms.h"
#include "remagents/common/ra/rautil.h"
#include "remagents/mysqlra/ra/mysqlracore.h"
#include "remagents/mysqlra/ra/mysqlracore_util.h"

using mysqlra::Trace;

namespace {

// Sorts MySQL parameters into named groups with the help of definition tables and answers with one
// reply object per group. These four strings are part of the exchange with the wizard: they arrive
// as the requested group and go out as the type of the reply. A request can ask for the names in a
// group, have a parameter set checked, or have a configuration file parsed. In the last two cases
// generate_parms picks out what a table defines, the picked names are removed from the full list,
// and the remainder is sent as the unknown group.
constexpr char Known[] = "mysql ret known wiz parms";
constexpr char Extended[] = "mysql ret extended wiz parms";
constexpr char Common[] = "mysql ret common wiz parms";
constexpr char Unknown[] = "mysql ret unknown wiz parms";

// The unknown group has no table, since it is defined by what the other tables leave over. It
// gives none, like any unrecognised text, and the caller has to handle that.
const tqv_parm_def_t *const *table_of(const char *type)
{
    if (std::strcmp(type, Known) == 0)
        return KRIX_MySQL_Wiz_Parms_Defs;
    if (std::strcmp(type, Extended) == 0)
        return KRIX_MySQL_Wiz_Extended_Parms_Defs;
    if (std::strcmp(type, Common) == 0)
        return KRIX_MySQL_Wiz_Common_Parms_Defs;
    return nullptr;
}

// The list as one reply object of that type, appended.
gt_obj_t *answer(gt_objlist_t *reply, const attr *list, const char *type)
{
    gt_obj_t *obj = nullptr;
    if (!ra_attrlist_to_response(list, &obj, type) || !obj)
        return mysqlra::conversion_error();
    return mysqlra::append(reply, obj);
}

// An application record of the common table, MySQL's type.
errinfo *new_record(da_parms_list_t **out)
{
    // The memory must be zeroed: if creating the parameter list fails, da_parms_list_destroy is
    // called on a record whose other fields were never set.
    auto *rec = static_cast<da_parms_list_t *>(calloc(1, sizeof(da_parms_list_t)));
    if (!rec)
        return msg_create(93233, 53000,
                          "Terminating due to an internal error: Could not allocate memory for "
                          "internal data structures. \n");
    rec->parms = tqv_parms_list_create(nullptr, 1);
    if (!rec->parms) {
        da_parms_list_destroy(rec);
        return msg_create(93234, 53000,
                          "Terminating due to an internal error: Could not initialize internal "
                          "data structures.\n");
    }
    rec->app_type = KRIX_APP_MYSQL;
    *out = rec;
    return nullptr;
}

// Takes over err and frees it after the conversion, so a caller must not use it again.
tqv_error_t wrapped(errinfo *err)
{
    tqv_error_t out = tqv_error_from_errinfo("parse_krix_mysql_cfg", 10, 16, err);
    err_free(err);
    return out;
}

tqv_error_t parse_krix_mysql_cfg(const char *path, attr **out)
{
    // The steps are chained through result: each one runs only if those before it succeeded, and
    // the first error is the one returned. That leaves a single exit on which the record is
    // destroyed. *out is filled by the last step only.
    Trace t("parse_krix_mysql_cfg");
    da_parms_list_t *rec = nullptr;
    if (errinfo *err = new_record(&rec))
        return wrapped(err);
    // The common definitions go into the list before the file is read into the same record.
    tqv_error_t result = tqv_parms_list_init(rec->parms, QXDA_Common_Parms_Defs);
    if (!result)
        if (errinfo *err = getConfigFileParms(nullptr, path, nullptr, rec, 0))
            result = wrapped(err);
    if (!result)
        result = checkDedupSettings(0, rec->app_type, nullptr, rec->parms);
    // new_record has already set the MySQL type, but the whole record was passed to the file
    // reader, so the type is checked again before the parameters are converted.
    if (!result && rec->app_type == 0)
        result = wrapped(msg_create(
            93235, 53000,
            "The application type could not be determined.  Please create a command block in the "
            "configuration file for 'MYSQL'.\n"));
    if (!result)
        result = tqv_parms_list_to_attrlist(rec->parms, out, 1);
    da_parms_list_destroy(rec);
    return result;
}

}  // namespace

gt_obj_t *mysqlra_get_known_parms(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("mysqlra_get_known_parms");
    const char *type = ra_request_string(request, "mysql parm type");
    // A request without a group gets neither a reply object nor an error.
    if (!type)
        return nullptr;
    const tqv_parm_def_t *const *table = table_of(type);
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    if (!parms) {
        DPRINTF(0, "\tError creating wiz_parm_list.\n");
        return MYSQLRA_OOM();
    }
    tqv_error_t err = table ? tqv_parms_list_init(parms, table)
                            : tqv_error_raise("mysqlra_get_known_parms", TQV_AREA_PARMLIST,
                                              TQV_ERR_INVALID, 0, "No parameter table for '%s'.",
                                              ARGDESC_STRING, type);
    if (err) {
        DPRINTF(0, "\nError initing parm_list.\n");
        if (char *text = tqv_error_get_i18n_text(err)) {
            std::printf("%s", text);
            free(text);
        }
        tqv_error_destroy(err);
        tqv_parms_list_destroy(parms);
        return MYSQLRA_OOM();
    }
    val *names = nullptr;
    parms_list_to_vallist(parms, &names);
    tqv_parms_list_destroy(parms);
    attr *list = nullptr;
    // The name list is attached without being duplicated, so it is not freed separately here;
    // releasing list at the end is enough.
    attrlist_setlist_nodup(&list, type, names);
    // The group's name is used twice: as the name of the attribute holding the names and as the
    // type of the reply object.
    gt_obj_t *result = answer(reply, list, type);
    attrlist_free(list);
    return result;
}

gt_obj_t *checkParmPath(const char *name, const attr *list)
{
    return ra_wiz_check_path(name, list);
}

gt_obj_t *mysqlra_verify_parms(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("mysqlra_verify_parms");
    attr *list = nullptr;
    gt_attr_t *given = nullptr;
    // The parameter list is optional. Without it, list stays none and the checks below run on an
    // empty set.
    if (gt_obj_findattr(request, &given, "mysql check parms list message") && given &&
        given->values) {
        gt_attrlist_t inner = gt_attr_getlist(given);
        // A failed conversion counts as an error only if there was something to convert; an empty
        // inner list is accepted as a set without parameters.
        if (!gt_attrlist_to_rapattrlist2(inner, &list) && inner)
            return gt_error_new(4, 43, 1, "66619:Error retreiving table values.");
    }
    gt_obj_t *result = nullptr;
    // The paths are checked in this order and the first failure is the one reported; the remaining
    // ones are then not checked.
    for (const char *name : {"QVR_DR_FILE_LIST", "MYSQL_BACKUP_DIR", "MYSQL_INCR_DIR"})
        if (!result)
            result = checkParmPath(name, list);
    attr *matched = nullptr;
    if (!result)
        if (tqv_error_t err = generate_parms(list, KRIX_MySQL_Wiz_Extended_Parms_Defs, &matched)) {
            char *text = tqv_error_get_i18n_text(err);
            result = gt_error_new(4, 43, 1, "66620:Error verifying parameters: %s", ARGDESC_STRING,
                                  text ? text : "");
            free(text);
            tqv_error_destroy(err);
        }
    if (!result) {
        // The removal works on a copy because it receives the list by address, while matched
        // itself is still needed for the reply. What is left in list afterwards are the parameters
        // that the extended table does not define.
        attr *names = attrlist_dup(matched);
        attrlist_remove(&names, &list);
        attrlist_free(names);
        result = answer(reply, matched, Extended);
        // If this second answer fails, the first object is already in *reply. That does no harm,
        // as only the error is sent then.
        if (!result)
            result = answer(reply, list, Unknown);
    }
    attrlist_free(matched);
    attrlist_free(list);
    return result;
}

gt_obj_t *mysqlra_get_cfg_options(gt_obj_t *request, gt_objlist_t *reply)
{
    Trace t("mysqlra_get_cfg_options");
    const char *path = ra_request_string(request, "config_location");
    if (!path)
        return gt_error_new(4, 43, 1, "71977:No configuration file specified.");
    attr *all = nullptr;
    if (tqv_error_t err = parse_krix_mysql_cfg(path, &all))
        return mysqlra::from_tqv_error(err);
    // A file that yields no parameters is not an error: the reply simply stays empty.
    if (!all)
        return nullptr;
    // The tables, groups and types arrays are matched by index, so a change in the order of one
    // has to be made in the others too.
    const tqv_parm_def_t *const *tables[] = {KRIX_MySQL_Wiz_Parms_Defs,
                                             KRIX_MySQL_Wiz_Extended_Parms_Defs,
                                             KRIX_MySQL_Wiz_Common_Parms_Defs};
    attr *groups[3] = {nullptr, nullptr, nullptr};
    gt_obj_t *result = nullptr;
    // Each table is matched against the complete list; names are removed only in the next loop. A
    // parameter defined in two tables therefore shows up in both groups. Removing inside this loop
    // would give it to the first table alone.
    for (int i = 0; i < 3 && !result; ++i)
        if (tqv_error_t err = generate_parms(all, tables[i], &groups[i]))
            result = mysqlra::from_tqv_error(err);
    for (int i = 0; i < 3 && !result; ++i) {
        attr *names = attrlist_dup(groups[i]);
        attrlist_remove(&names, &all);
        attrlist_free(names);
    }
    const char *types[] = {Known, Extended, Common};
    for (int i = 0; i < 3 && !result; ++i)
        result = answer(reply, groups[i], types[i]);
    // After the three removals, all holds just the parameters that none of the tables defines.
    if (!result)
        result = answer(reply, all, Unknown);
    // The groups start as none, so this loop also covers the case where matching stopped at an
    // earlier table.
    for (attr *g : groups)
        attrlist_free(g);
    attrlist_free(all);
    return result;
}
