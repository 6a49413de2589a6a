// The Informix wizard's parameter groups: the names of a group, the check of
// a parameter set, and a backup script read into the groups with ONCONFIG
// made a path under INFORMIXDIR.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/gt_usage.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_cfg_parse.h"
#include "module/parm/tqv_nameval.h"
#include "module/parm/tqv_parm_defs.h"
#include "qvr/lib/ra_lib/ra_response.h"
#include "remagents/common/ra/ra_wizparms.h"
#include "remagents/common/ra/rautil.h"
#include "remagents/kxira/ra/kxiracore.h"
#include "remagents/kxira/ra/kxiracore_util.h"

namespace {

constexpr char Known[] = "infx ret known wiz parms";
constexpr char Extended[] = "infx ret extended wiz parms";
constexpr char Common[] = "infx ret common wiz parms";
constexpr char Unknown[] = "infx ret unknown wiz parms";

const tqv_parm_def_t *const *table_of(const char *type)
{
    if (std::strcmp(type, Known) == 0)
        return KRIX_Ifmx_Wiz_Parms_Defs;
    if (std::strcmp(type, Extended) == 0)
        return KRIX_Ifmx_Wiz_Extended_Parms_Defs;
    if (std::strcmp(type, Common) == 0)
        return KRIX_Ifmx_Wiz_Common_Parms_Defs;
    return nullptr;
}

gt_obj_t *answer(gt_objlist_t *reply, const attr *list, const char *type)
{
    gt_obj_t *obj = nullptr;
    if (!ra_attrlist_to_response(list, &obj, type) || !obj)
        return kxira::conversion_error();
    return kxira::append(reply, obj);
}

// The module error as the message error of its own number.
gt_obj_t *message_of(tqv_error_t err)
{
    const int number = err && err->err ? err->err->structext.id : 0;
    const std::string literal = std::to_string(number > 0 ? number : 0) + ":%s";
    return kxira::from_tqv_error(literal.c_str(), err);
}

tqv_error_t script_error(int64_t code, errinfo *record)
{
    tqv_error_t err = tqv_error_from_errinfo("parse_qvrkxi_script", TQV_AREA_PARM, code, record);
    err_free(record);
    return err;
}

}  // namespace

tqv_error_t parse_qvrkxi_script(const char *path, attr **out)
{
    kxira::Trace t("parse_qvrkxi_script");
    tqv_cfg_parse_data_t *parse = tqv_cfg_parse_data_new(nullptr);
    if (!parse)
        return tqv_error_create("parse_qvrkxi_script", TQV_AREA_PARM, TQV_ERR_NOMEM);
    tqv_cfg_parse_data_t *parsed = parse;
    if (errinfo *perr = tqv_parse_config_file(path, &parsed)) {
        err_free(perr);
    } else if (krix_cfg_is_multi_instance(parsed)) {
        tqv_cfg_parse_data_destroy(parsed);
        return script_error(TQV_ERR_SYSCALL,
                            msg_create(93228, 55000,
                                       "Configuration files that specify mulitple instances "
                                       "cannot be used.\n"));
    }
    tqv_cfg_parse_data_destroy(parsed);
    FILE *f = std::fopen(path, "r");
    if (!f)
        return script_error(TQV_ERR_SYSCALL,
                            msg_create(65094, 53000,
                                       "The backup command file %s could not be opened.",
                                       ARGDESC_STRING, path));
    static constexpr int kBuf = 12288;
    char line[kBuf];
    tqv_error_t result = nullptr;
    for (;;) {
        std::memset(line, 0, sizeof line);
        if (!std::fgets(line, kBuf - 1, f))
            break;
        char *name = nullptr;
        val *values = nullptr;
        uint32_t used = 0;
        tqv_error_t err = tqv_parse_name_val_token(nullptr, line, &name, &values, &used, '=', '\n',
                                                   1);
        if (err && err->code == TQV_ERR_NOT_NAME_VALUE) {
            tqv_error_destroy(err);
            continue;
        }
        if (err) {
            result = err;
            break;
        }
        if (name && values) {
            remove_enclosing_quotes(values->text);
            const char *key = name;
            if (std::strncmp(name, "export", 6) == 0) {
                remove_buffering_space(name + 6);
                key = name + 6;
            }
            if (*key) {
                char utf8[kBuf] = "";
                if (qj_mbs_to_utf8s(utf8, values->text, sizeof utf8, nullptr) != 0)
                    std::snprintf(utf8, sizeof utf8, "%s", values->text);
                attrlist_add(out, key, utf8);
            }
        }
        std::free(name);
        vallist_free(values);
    }
    std::fclose(f);
    return result;
}

gt_obj_t *kxira_get_known_parms(gt_obj_t *request, gt_objlist_t *reply)
{
    kxira::Trace t("kxira_get_known_parms");
    const char *type = ra_request_string(request, "infx parm type");
    if (!type)
        return nullptr;
    const tqv_parm_def_t *const *table = table_of(type);
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    if (!parms) {
        DPRINTF(0, "\tError creating wiz_parm_list.\n");
        return KXIRA_OOM();
    }
    tqv_error_t err = table ? tqv_parms_list_init(parms, table)
                            : tqv_error_raise("kxira_get_known_parms", TQV_AREA_PARMLIST,
                                              TQV_ERR_INVALID, 0, "No parameter table for '%s'.",
                                              ARGDESC_STRING, type);
    if (err) {
        DPRINTF(0, "\nError initing parm_list.\n");
        tqv_error_destroy(err);
        tqv_parms_list_destroy(parms);
        return KXIRA_OOM();
    }
    val *names = nullptr;
    parms_list_to_vallist(parms, &names);
    tqv_parms_list_destroy(parms);
    attr *list = nullptr;
    attrlist_setlist_nodup(&list, type, names);
    gt_obj_t *result = answer(reply, list, type);
    attrlist_free(list);
    return result;
}

gt_obj_t *kxira_verify_parms(gt_obj_t *request, gt_objlist_t *reply)
{
    kxira::Trace t("kxira_verify_parms");
    attr *list = nullptr;
    gt_attr_t *given = nullptr;
    if (gt_obj_findattr(request, &given, "infx check parms list message") && given &&
        given->values) {
        gt_attrlist_t inner = gt_attr_getlist(given);
        if (!gt_attrlist_to_rapattrlist2(inner, &list) && inner)
            return gt_error_new(4, 43, 1, "66619:Error retreiving table values.");
    }
    gt_obj_t *result = ra_wiz_check_path("QVR_DR_FILE_LIST", list);
    attr *matched = nullptr;
    if (!result)
        if (tqv_error_t err = generate_parms(list, KRIX_Ifmx_Wiz_Extended_Parms_Defs, &matched))
            result = kxira::from_tqv_error("66620:Error verifying parameters: %s", err);
    if (!result) {
        attr *names = attrlist_dup(matched);
        attrlist_remove(&names, &list);
        attrlist_free(names);
        result = answer(reply, matched, Extended);
        if (!result)
            result = answer(reply, list, Unknown);
    }
    attrlist_free(matched);
    attrlist_free(list);
    return result;
}

gt_obj_t *kxira_get_cfg_options(gt_obj_t *request, gt_objlist_t *reply)
{
    kxira::Trace t("kxira_get_cfg_options");
    const char *path = ra_request_string(request, "config_location");
    if (!path)
        return gt_error_new(4, 43, 1, "71977:No configuration file specified.");
    attr *all = nullptr;
    if (tqv_error_t err = parse_qvrkxi_script(path, &all)) {
        attrlist_free(all);
        return message_of(err);
    }
    if (!all)
        return nullptr;
    if (tqv_error_t err = ifmx_set_onconfig_path(&all)) {
        attrlist_free(all);
        return message_of(err);
    }
    const tqv_parm_def_t *const *tables[] = {KRIX_Ifmx_Wiz_Parms_Defs,
                                             KRIX_Ifmx_Wiz_Extended_Parms_Defs,
                                             KRIX_Ifmx_Wiz_Common_Parms_Defs};
    attr *groups[3] = {nullptr, nullptr, nullptr};
    gt_obj_t *result = nullptr;
    for (int i = 0; i < 3 && !result; ++i)
        if (tqv_error_t err = generate_parms(all, tables[i], &groups[i]))
            result = message_of(err);
    for (int i = 0; i < 3 && !result; ++i) {
        attr *names = attrlist_dup(groups[i]);
        attrlist_remove(&names, &all);
        attrlist_free(names);
    }
    const char *types[] = {Known, Extended, Common};
    for (int i = 0; i < 3 && !result; ++i)
        result = answer(reply, groups[i], types[i]);
    if (!result)
        result = answer(reply, all, Unknown);
    for (attr *g : groups)
        attrlist_free(g);
    attrlist_free(all);
    return result;
}
