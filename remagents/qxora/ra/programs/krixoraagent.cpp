// krixoraagent: the Oracle remote agent's main, its four framework hooks
// and the dispatch of the Oracle wizards' message types.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/oci/qj_oracrs.h"
#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/core/qjsyspaths.h"
#include "liblocal/text/qjprint.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "qvr/lib/rap/locators.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/common/ra/ora/oracommon.h"
#include "remagents/qxora/ra/qxoracore.h"

namespace {

constexpr char kProgram[] = "krixoraagent";
constexpr char kUsage[] = "usage: krixoraagent [-D level] [-i | -u]\n";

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

// The command line judged before anything is contacted: the framework's
// options (-D level, -C, -i, -u) and nothing else. -1 to go on, else the
// exit status.
int check_command_line(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strncmp(arg, "--", 2) == 0 || arg[0] != '-' || !arg[1]) {
            std::fprintf(stderr, "%s: %s %s\n%s", kProgram,
                         arg[0] == '-' ? "unknown option" : "unexpected argument", arg, kUsage);
            return 1;
        }
        for (const char *p = arg + 1; *p; ++p) {
            if (*p == 'D') {
                if (!p[1] && i + 1 >= argc) {
                    std::fprintf(stderr, "%s: option -D needs a value\n%s", kProgram, kUsage);
                    return 1;
                }
                if (!p[1])
                    ++i;
                break;
            }
            if (!std::strchr("Ciu", *p)) {
                std::fprintf(stderr, "%s: unknown option -%c\n%s", kProgram, *p, kUsage);
                return 1;
            }
        }
    }
    // Without arguments the agent serves the channel cvnd hands it.
    if (argc == 1 && !std::getenv("QVR_STD_MSG_FD")) {
        std::fprintf(stderr, "%s: no console channel (QVR_STD_MSG_FD)\n%s", kProgram, kUsage);
        return 1;
    }
    return -1;
}

void post_and_free(errinfo *err)
{
    if (!err)
        return;
    msg_post(MSG_STDERR, err);
    err_free(err);
}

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

int main(int argc, char **argv)
{
    const int verdict = check_command_line(argc, argv);
    if (verdict >= 0)
        return verdict;
    *printby_utf8() = 1;
    char *mesdir = find_krix_mes_dir();
    if (errinfo *err = tqv_init("qvr-qxora", mesdir, argc, argv)) {
        post_and_free(err);
        free(mesdir);
        post_and_free(tqv_end());
        return 1;
    }
    product_whatinfo();
    if (const char *logs = find_qvrapps_logsdir())
        dfopen((std::string(logs) + "/krixoraagent.log").c_str());
    qj_oracrs_set_settings({{qj_syspath("/etc/oratab"), qj_syspath("/var/opt/oracle/oratab")}});
    // Before the framework takes the channel and key variables out of the
    // environment, so that a restarted image still finds them.
    qj_oracrs_set_ldlib_path(argv, nullptr);
    ra_lib_main(argc, argv);
}
