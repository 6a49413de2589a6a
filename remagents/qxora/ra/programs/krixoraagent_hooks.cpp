// The Oracle agent's framework hooks: the message table that hands each
// Oracle wizard's message type to its handler, the plug-in attributes and
// wizard jars, and the browse engine's expansion hook.
#include <strings.h>

#include <cstring>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "module/app/krix_product.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/common/ra/ora/oracommon.h"
#include "remagents/qxora/ra/qxoracore.h"

namespace {

using Handler = gt_obj_t *(*)(gt_obj_t *, gt_objlist_t *);

gt_obj_t *validate_tns_admin(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    return comm_ora_validate_tnsadmin(request);
}
gt_obj_t *parse_script(gt_obj_t *r, gt_objlist_t *l)
{
    return qxora_ra_parse_rman(r, l, 0);
}
gt_obj_t *parse_connect_file(gt_obj_t *r, gt_objlist_t *l)
{
    return qxora_ra_parse_rman(r, l, 1);
}
gt_obj_t *redo_target(gt_obj_t *r, gt_objlist_t *l)
{
    return qxora_ra_get_redo_log_temp_file_info(r, l, 0);
}
gt_obj_t *redo_catalog(gt_obj_t *r, gt_objlist_t *l)
{
    return qxora_ra_get_redo_log_temp_file_info(r, l, 1);
}

struct Route {
    const char *type;
    Handler handler;
};

// Compared case-sensitively in this order; the first match wins.
const Route kRoutes[] = {
    {"visibility", comm_ora_database_visibility},
    {"validate tns_admin", validate_tns_admin},
    {"racvisibility", comm_ora_rac_visibility},
    {"ora backup piece", comm_ora_query_backup_piece},
    {"ora discovery", comm_ora_discovery},
    {"ora connect", comm_ora_connect},
    {"ora disconnect", comm_ora_disconnect},
    {"disconnect", comm_ora_disconnect},
    {"qxora_ra_verify_catalog", qxora_ra_verify_catalog},
    {"qxora_conn_catalog", comm_ora_connect_catalog},
    {"ora disconnect catalog", comm_ora_disconnect_catalog},
    {"qxora_query_db_info_cata", comm_ora_query_databases_from_catalog},
    {"qxora_list_db_obj_cata", comm_ora_database_visibility_from_catalog},
    {"qxora_ra_parse_rman_script", parse_script},
    {"qxora_ra_parse_rman_connect_file", parse_connect_file},
    {"qxora_ra_get_nls_lang", qxora_ra_get_nls_lang},
    {"qxora_ra_get_qvr_parms", qxora_ra_get_qvr_parms},
    {"qxora_ra_get_rollback_undo_info", qxora_ra_get_rollback_undo_info},
    {"qxora_ra_redo_log_temp_file_info", redo_target},
    {"qxora_ra_redo_log_temp_file_info_cata", redo_catalog},
    {"qxora_ra_get_control_file_info", qxora_ra_get_control_file_info},
    {"qxora_ra_get_database_change_info", qxora_ra_get_database_change_info},
    {"ora verify duplicate database", qxora_ra_verify_dupdb_credentials},
    {"query dbid", comm_ora_query_dbid},
    {"query max bkp pit", comm_ora_query_max_bkp_pit},
    {"get arch_dest", comm_ora_query_arch_dest},
    {"ora find proxy", comm_ora_find_proxy_copy},
    {"ora verify OS credentials", qxora_ra_verify_OS_credentials},
    {"ora message check FRA status", qxora_ra_check_FRA_status},
    {"get OS Type", comm_ora_get_os_type},
};

}  // namespace

gt_obj_t *ra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    DPRINTF(1, "Oracle RA message handler\n");
    if (msgtype && std::strcmp(msgtype, "ra shutdown") == 0)
        comm_ora_close_all();
    for (const Route &r : kRoutes)
        if (msgtype && std::strcmp(msgtype, r.type) == 0)
            return r.handler(request, reply);
    return comm_message_handler(msgtype, request, reply);
}

attr *ra_plugin_attrs()
{
    attr *attrs = nullptr;
    attrlist_set(&attrs, "name", "Corvane Krix");
    attrlist_set(&attrs, "backup type", "Oracle");
    attrlist_set(&attrs, "product version", product_get_version());
    attrlist_add(&attrs, "features", "Configuration");
    attrlist_add(&attrs, "features", "Recover");
    attrlist_add(&attrs, "features", "Snapshot Management 2");
    return attrs;
}

gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname)
{
    const bool config = feature && strcasecmp(feature, "Configuration") == 0;
    const bool recover = feature && strcasecmp(feature, "Recover") == 0;
    if (!config && !recover)
        return nullptr;
    bool ok = gt_vallist_addvalptr(jars, gt_val_new_string("qxora.jar")) &&
              gt_vallist_addvalptr(jars, gt_val_new_string("qxora_res.jar"));
    if (ok && config)
        ok = gt_vallist_addvalptr(jars, gt_val_new_string("fdiff.jar"));
    if (!ok)
        return ora_oom_error();
    *classname = gt_val_new_string(
        config ? "COM.zentro.remagents.qxora.backup.OracleConfigWizardPlugin"
               : "COM.zentro.remagents.qxora.recovery.OracleRecoveryConfigWizardPlugin");
    return *classname ? nullptr : ora_oom_error();
}

int expand_check(const char *, browse_entry *)
{
    return 0;
}
