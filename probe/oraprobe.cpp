// The Oracle probe's parameters from their sources, the password, RAC
// detection and the connection, and libora_probe around the decisions.
#include "probe/oraprobe.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/admin/qxora_lockbox.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/oci/qj_oracrs.h"
#include "backup/oracle/rman/rman_info.h"
#include "backup/oracle/rman/rman_script.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjyesno.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/parm/tqv_nameval.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/rap/resource.h"

namespace {

errinfo *from_tqv(tqv_error_t e)
{
    if (!e)
        return nullptr;
    errinfo *r = tqv_error_to_errinfo(e);
    if (!r || !r->text || !*r->text)
        r = msg_create(73556, 53000, "Unexpected probe error.\n");
    tqv_error_destroy(e);
    return r;
}

const char *or_null(const std::string &s)
{
    return s.empty() ? "NULL" : s.c_str();
}

// Sets name in the probe list; "already set" keeps the earlier value when
// tolerated.
errinfo *set_parm(tqv_parms_list_t *list, const char *name, const std::string &value,
                  bool tolerate_set)
{
    tqv_error_t e = tqv_parms_list_set(list, name, value.c_str());
    if (e && tolerate_set && e->code == 20) {
        tqv_error_destroy(e);
        return nullptr;
    }
    return from_tqv(e);
}

std::string value_of(const attr *list, const char *name)
{
    const char *v = attrlist_getvalue(list, name);
    return v ? v : "";
}

errinfo *split_state(tqv_parms_list_t *list, const std::string &state,
                     std::initializer_list<const char *> names)
{
    if (state.empty())
        return nullptr;
    attr *pairs = nullptr;
    errinfo *err = from_tqv(tqv_comma_str_to_attrlist(&pairs, state.c_str()));
    for (const char *name : names) {
        if (err)
            break;
        const attr *a = attrlist_find(pairs, name);
        if (!a)
            err = msg_create(66298, 53000, "The probe state was not set to a valid value: %s",
                             ARGDESC_STRING, state.c_str());
        else
            err = set_parm(list, name, a->values ? a->values->text : "", false);
    }
    attrlist_free(pairs);
    return err;
}

errinfo *read_connect_file(qxora_probe_t *p, tqv_parms_list_t *list, const std::string &path)
{
    rman_script_t *script = rman_script_new(p->logger, path.c_str());
    if (!script)
        return msg_create(0, 53000, "Out of memory.");
    errinfo *err = nullptr;
    if (tqv_error_t e = rman_parse(script)) {
        if (e->code == 1)
            err = from_tqv(e);
        else
            tqv_error_destroy(e);
    }
    rman_xlate_info_t *info = nullptr;
    if (!err)
        if (tqv_error_t e = rman_xlate_info(script, &info)) {
            if (e->code == 13 || e->code == 1)
                err = from_tqv(e);
            else
                tqv_error_destroy(e);
        }
    const auto present = [](const char *s) { return s && *s; };
    if (!err && (!info || !present(info->target_user) || !present(info->target_password) ||
                 !present(info->target_service)))
        err = msg_create(68138, 0, "The connect string was missing the user or the password.");
    if (!err)
        err = set_parm(list, "ORACLE_USER", info->target_user, true);
    if (!err)
        err = set_parm(list, "ORACLE_SERVICE", info->target_service, true);
    if (!err)
        p->password = info->target_password;
    rman_xlate_info_free(info);
    rman_script_free(script);
    return err;
}

errinfo *get_words(qxora_probe_t *p, const std::string &user, const std::string &service)
{
    if (!p->password.empty())
        return nullptr;
    tqv_logger_msg(p->logger, "Getting the Oracle password from the Corvane server.");
    char *password = nullptr;
    errinfo *err = from_tqv(qxora_read_from_box(p->server.c_str(), p->client.c_str(), user.c_str(),
                                                service.c_str(), &password, "", "", nullptr));
    if (!err && (!password || !*password))
        err = msg_create(67486, 0, "The Oracle password could not be found.");
    if (password) {
        if (!err)
            p->password = password;
        explicit_bzero(password, strlen(password));
        free(password);
    }
    return err;
}

errinfo *read_RAP_config(qxora_probe_t *p, const reslist *resources)
{
    for (const reslist *r = resources; r; r = r->next) {
        const char *type = attrlist_getvalue(r->res.attrs, "type");
        if (!type)
            return msg_create(65900, 0,
                              "One of the attribute lists in the backup config is missing the "
                              "type information.");
        if (strcmp(type, "QVR Oracle RMAN") == 0) {
            p->backup_config = attrlist_dup(r->res.attrs);
            return nullptr;
        }
    }
    if (resources)
        return msg_create(65901, 0,
                          "The backup config does not have a QVR Oracle qvrkxo attribute list.");
    return nullptr;
}

bool says_true(const std::string &v)
{
    return qj_yesno(v, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
}

errinfo *RAP_regular_connect(qxora_probe_t *p, tqv_parms_list_t *list)
{
    const attr *c = p->backup_config;
    if (says_true(value_of(c, "ORACLE_FRA_DISK_BACKUPS")))
        return msg_create(99674, 0,
                          "The Corvane client resource is configured for Oracle disk backups. The "
                          "probe parameter '%s' does not support Oracle disk backup configuration.",
                          ARGDESC_STRING, "LOG_THRESHOLD");
    const std::string os_user = value_of(c, "OS_USER");
    if (!os_user.empty()) {
        errinfo *err = set_parm(list, "OS_USER", os_user, true);
        const std::string sid = value_of(c, "ORACLE_SID");
        if (!err && sid.empty())
            err = msg_create(180855, 0,
                             "The QVR client 'backup config' attribute does not specify the Oracle "
                             "SID.");
        return err ? err : set_parm(list, "ORACLE_SID", sid, true);
    }
    const std::string db_user = value_of(c, "DB_USER");
    if (db_user.empty())
        return msg_create(68145, 0,
                          "The QVR client 'backup config' attribute does not specify the Oracle "
                          "user.");
    errinfo *err = set_parm(list, "ORACLE_USER", db_user, true);
    const std::string instance = value_of(c, "DB_INSTANCE");
    if (!err && instance.empty())
        err = msg_create(68146, 0,
                         "The QVR client 'backup config' attribute does not specify the Oracle "
                         "service.");
    if (!err)
        err = set_parm(list, "ORACLE_SERVICE", instance, true);
    return err ? err : get_words(p, db_user, instance);
}

errinfo *RAP_disk_backup_connect(qxora_probe_t *p, tqv_parms_list_t *list)
{
    const attr *c = p->backup_config;
    if (!says_true(value_of(c, "ORACLE_FRA_DISK_BACKUPS")))
        return msg_create(99675, 0,
                          "The Corvane client resource is not configured for Oracle disk backups. "
                          "The probe parameter '%s' does not support this type of backup "
                          "configuration.",
                          ARGDESC_STRING, "DBA_DISK_BACKUP");
    const std::string file = value_of(c, "RMAN_CONNECTION_FILE");
    if (!file.empty()) {
        p->connect_file = file;
        tqv_logger_msg_level(p->logger, 3, "The connect file is: %s", file.c_str());
    }
    if (!p->connect_file.empty())
        return read_connect_file(p, list, p->connect_file);
    const std::string os_user = value_of(c, "OS_USER");
    if (os_user.empty())
        return msg_create(92965, 0,
                          "The QVR client 'backup config' attribute does not specify the Oracle OS "
                          "user.");
    errinfo *err = set_parm(list, "OS_USER", os_user, true);
    if (err || p->rac)
        return err;
    const std::string sid = value_of(c, "ORACLE_SID");
    if (sid.empty())
        return msg_create(93155, 0,
                          "The QVR client 'backup config' attribute does not specify the "
                          "ORACLE_SID value.");
    return set_parm(list, "ORACLE_SID", sid, true);
}

errinfo *connect_from_qxora_res(qxora_probe_t *p, tqv_parms_list_t *list)
{
    if (!p->service_given) {
        tqv_logger_msg(p->logger, "The ORACLE_SERVICE was not set.");
        return nullptr;
    }
    qxora_res_file_t *file = qxora_create_res_file(p->logger);
    errinfo *err = nullptr;
    if (!file || !qxora_res_file_exists(file)) {
        qxora_destroy_res_file(file);
        return msg_create(67967, 0, "The qxora.res file has not been created.");
    }
    const std::string service = krix_parm_text(list, "ORACLE_SERVICE");
    attr *key = nullptr;
    attrlist_add(&key, "QVR_ORACLE_SID", service.c_str());
    qxora_resource_t *sid = nullptr;
    err = from_tqv(qxora_get_resource_from_res_file(file, QXORA_RES_SID, key, &sid));
    attrlist_free(key);
    if (!err && !sid) {
        tqv_logger_msg(p->logger, "There is no QXORA resource file entry for the Oracle service %s",
                       service.c_str());
    } else if (!err) {
        const std::string home = value_of(sid->entries, "QVR_ORACLE_HOME");
        const std::string connect = value_of(sid->entries, "QVR_ORACLE_CONNECT_FILE");
        const std::string tns = value_of(sid->entries, "QVR_ORACLE_TNS_ADMIN");
        if (home.empty())
            err = msg_create(67983, 0,
                             "There is no ORACLE_HOME specified in the qxora.res entry for the "
                             "Oracle service %s.",
                             ARGDESC_STRING, service.c_str());
        if (!err)
            err = set_parm(list, "ORACLE_HOME", home, true);
        if (!err && connect.empty())
            err = msg_create(67969, 0,
                             "There is no connect file specified in the qxora.res entry for the "
                             "Oracle service %s.",
                             ARGDESC_STRING, service.c_str());
        if (!err)
            err = read_connect_file(p, list, connect);
        if (!err && !tns.empty())
            err = set_parm(list, "TNS_ADMIN", tns, true);
        if (!err) {
            attr *name = nullptr;
            attrlist_add(&name, "name", "QVR_ORACLE_NLS_LANG");
            qxora_resource_t *nls = nullptr;
            err = from_tqv(qxora_get_resource_from_res_file(file, QXORA_RES_PARAMETER, name, &nls));
            attrlist_free(name);
            const std::string lang = nls ? value_of(nls->entries, "value") : "";
            if (!err && !lang.empty())
                err = set_parm(list, "NLS_LANG", lang, true);
            qxora_destroy_resource(nls);
        }
    }
    qxora_destroy_resource(sid);
    qxora_destroy_res_file(file);
    return err;
}

errinfo *set_rac_oracle_sid(qxora_probe_t *p)
{
    if (!p->db)
        p->db = qj_oci_create_database();
    tqv_logger_msg(p->logger, "Setting Oracle home: %s", p->oracle_home.c_str());
    qj_oci_set_oracle_home(p->db, p->oracle_home.c_str());
    qj_oracrs_ctx *crs = nullptr;
    if (qj_oci_loadlib(p->db) == 0 && (crs = qj_oracrs_create()) != nullptr &&
        qj_oracrs_loadlibraries(crs, p->oracle_home.c_str()) == 0) {
        tqv_logger_msg(p->logger, "Detected a client RAC node.");
        p->rac = 1;
    }
    if (p->rac && !p->dbname.empty()) {
        char instance[256] = "";
        if (qj_oracrs_get_instance(crs, p->dbname.c_str(), instance) == 0) {
            p->sid = instance;
            free(p->db->instance_name);
            p->db->instance_name = strdup(instance);
            free(p->db->database_name);
            p->db->database_name = strdup(p->dbname.c_str());
            tqv_logger_msg(p->logger, "qxora_probe_check_rac: dbname=%s, oracle_sid=%s",
                           p->dbname.c_str(), instance);
            qj_oci_set_oracle_sid(p->db);
        } else {
            tqv_logger_msg(p->logger, "The Clusterware lookup of the instance of %s failed.",
                           p->dbname.c_str());
        }
    }
    qj_oracrs_closelibraries();
    qj_oracrs_destroy(crs);
    return nullptr;
}

errinfo *check_parms_threshold(const qxora_probe_t &p)
{
    const auto fail = [](int id, const char *text) { return msg_create(id, 0, text); };
    if (p.os_auth) {
        if (p.user.empty())
            return fail(180856, "The Oracle OS_USER could not be determined.");
        if (p.sid.empty())
            return fail(180857, "The ORACLE_SID could not be determined.");
    } else {
        if (p.user.empty())
            return fail(67970, "The ORACLE_USER could not be determined.");
        if (p.password.empty())
            return fail(67971, "The Oracle password could not be determined.");
        if (p.service.empty())
            return fail(67972, "The ORACLE_SERVICE could not be determined.");
    }
    if (p.oracle_home.empty())
        return fail(67973, "The ORACLE_HOME could not be determined.");
    if (!p.threshold_mode)
        return fail(67974, "The LOG_THRESHOLD was not specified.");
    if (p.threshold == 0)
        return fail(67975, "The LOG_THRESHOLD must be greater than 0.");
    return nullptr;
}

errinfo *check_parms_disk_backup(const qxora_probe_t &p)
{
    if (p.user.empty())
        return msg_create(93156, 0, "Could not determine the ORACLE user.");
    if (!p.os_auth && p.password.empty())
        return msg_create(93157, 0, "Could not determine the Oracle password.");
    if (p.os_auth && p.rac && p.dbname.empty())
        return msg_create(134431, 53000,
                          "Unable to determine the Oracle database name for the RAC client. "
                          "Ensure that the Oracle database name is set in the Client resource of "
                          "'%s'.",
                          ARGDESC_HOST, p.client.c_str());
    if (p.os_auth && !p.rac && p.sid.empty())
        return msg_create(93158, 0, "Could not determine the Oracle SID.");
    if (p.last_completion_time.empty())
        tqv_logger_msg_level(p.logger, 3, "The Oracle disk backup completion time is empty.");
    return nullptr;
}

errinfo *get_parms(qxora_probe_t *p, tqv_parms_list_t *list, da_parms_list_t *app)
{
    errinfo *err = from_tqv(tqv_parms_list_set_mode(list, 1));
    int64_t threshold = 0;
    if (!err)
        err = from_tqv(tqv_parms_list_get(list, "LOG_THRESHOLD", &threshold));
    p->threshold_mode = threshold > 0;
    p->disk_backup_mode = krix_parm_says_yes(krix_parm_text(list, "DBA_DISK_BACKUP"));
    if (!err && p->threshold_mode && p->disk_backup_mode)
        err = msg_create(92964, 55000, "LOG_THRESHOLD and DBA_DISK_BACKUP cannot be set together.");
    if (err)
        return err;
    tqv_parms_list_t *node = nullptr;
    if (tqv_error_t e = tqv_parms_list_get_param(list, "ORACLE_SERVICE", &node))
        tqv_error_destroy(e);
    p->service_given = node && node->is_set;
    p->home_given = !krix_parm_text(list, "ORACLE_HOME").empty();
    const std::string state = krix_parm_text(list, "PROBE_STATE");
    err = p->threshold_mode ? split_state(list, state, {"LAST_INCARNATION", "LAST_SEQUENCE_NUMBER"})
                            : split_state(list, state, {"LAST_COMPLETION_TIME"});
    if (err)
        return err;
    // The stored time enters SQL run with the highest privilege: only its
    // own digits-and-dashes form may.
    const std::string stored = krix_parm_text(list, "LAST_COMPLETION_TIME");
    if (!p->threshold_mode && !stored.empty() && !oracle_probe_completion_time_ok(stored))
        return msg_create(66298, 53000, "The probe state was not set to a valid value: %s",
                          ARGDESC_STRING, state.c_str());
    p->saveset_name = krix_parm_text(list, "QVR_SAVESET_NAME");
    tqv_logger_msg(p->logger, "The saveset name is: %s", or_null(p->saveset_name));
    p->client = krix_parm_text(list, "QVR_CLIENT");
    p->server = krix_parm_text(list, "QVR_SERVER");
    if ((err = read_RAP_config(p, app->resources)))
        return err;
    p->connect_file = krix_parm_text(list, "QVR_ORACLE_CONNECT_FILE");
    tqv_logger_msg(p->logger, "The connect file is: %s", or_null(p->connect_file));
    if (!p->connect_file.empty() && (err = read_connect_file(p, list, p->connect_file)))
        return err;
    if (p->backup_config) {
        const std::string home = value_of(p->backup_config, "ORACLE_HOME");
        if (home.empty())
            return msg_create(134430, 53000,
                              "The Backup Config attribute in the Corvane Client resource does not "
                              "include the ORACLE_HOME setting.");
        p->oracle_home = home;
        tqv_logger_msg(p->logger, "oracle_home=%s", home.c_str());
        if ((err = set_parm(list, "ORACLE_HOME", home, true)))
            return err;
        const std::string dbname = value_of(p->backup_config, "DB_NAME");
        if (!dbname.empty()) {
            p->dbname = dbname;
            if ((err = set_parm(list, "ORACLE_DBNAME", dbname, false)))
                return err;
            tqv_logger_msg(p->logger, "dbname=%s", dbname.c_str());
        }
        oracrsutil_set_libpath(p->logger, p->argv, home.c_str());
        if ((err = set_rac_oracle_sid(p))) {
            tqv_logger_msg(p->logger, "oracle_probe_set_rac_oracle_sid failed");
            return err;
        }
        err = p->disk_backup_mode ? RAP_disk_backup_connect(p, list) : RAP_regular_connect(p, list);
    } else {
        tqv_parms_list_t *b = app->parms;
        if (!p->home_given) {
            const std::string home = krix_parm_text(b, "ORACLE_HOME");
            if (!home.empty()) {
                if ((err = set_parm(list, "ORACLE_HOME", home, false)))
                    return err;
                oracrsutil_set_libpath(p->logger, p->argv, home.c_str());
            }
        }
        for (const char *name : {"TNS_ADMIN", "NLS_LANG"}) {
            const std::string v = krix_parm_text(b, name);
            if (!v.empty() && (err = set_parm(list, name, v, false)))
                return err;
        }
        if ((err = connect_from_qxora_res(p, list)))
            return err;
        attr *attrs = nullptr;
        if (tqv_error_t e = tqv_parms_list_to_attrlist(b, &attrs, 1))
            tqv_error_destroy(e);
        for (const attr *a = attrs; a; a = a->next) {
            if (!a->values || !*a->values->text)
                continue;
            const char *name = strcmp(a->name, "ORACLE_USER") == 0 ? "OS_USER" : a->name;
            if (tqv_parms_list_get_state(list, name) != 0)
                continue;
            if (tqv_error_t e = tqv_parms_list_set_no_warning(list, name, a->values->text))
                tqv_error_destroy(e);
        }
        attrlist_free(attrs);
    }
    if (err)
        return err;
    p->oracle_home = krix_parm_text(list, "ORACLE_HOME");
    p->user = krix_parm_text(list, "ORACLE_USER");
    if (p->user.empty()) {
        p->user = krix_parm_text(list, "OS_USER");
        p->os_auth = !p->user.empty();
    }
    p->service = krix_parm_text(list, "ORACLE_SERVICE");
    if (!p->rac)
        p->sid = krix_parm_text(list, "ORACLE_SID");
    p->tns_admin = krix_parm_text(list, "TNS_ADMIN");
    p->nls_lang = krix_parm_text(list, "NLS_LANG");
    int64_t n = 0;
    if (!(err = from_tqv(tqv_parms_list_get(list, "LOG_THRESHOLD", &n))))
        p->threshold = static_cast<uint64_t>(n);
    tqv_logger_msg(p->logger, "The change threshold is: %s", std::to_string(p->threshold).c_str());
    n = 0;
    if (!err && !(err = from_tqv(tqv_parms_list_get(list, "LAST_INCARNATION", &n))))
        p->last_incarnation = static_cast<uint64_t>(n);
    tqv_logger_msg(p->logger, "The last incarnation is: %s",
                   std::to_string(p->last_incarnation).c_str());
    p->last_sequences = krix_parm_text(list, "LAST_SEQUENCE_NUMBER");
    tqv_logger_msg(p->logger, "The last sequence numbers are: %s", or_null(p->last_sequences));
    p->last_completion_time = krix_parm_text(list, "LAST_COMPLETION_TIME");
    tqv_logger_msg(p->logger, "The last completion time is: %s", or_null(p->last_completion_time));
    if (!err)
        err = p->disk_backup_mode ? check_parms_disk_backup(*p) : check_parms_threshold(*p);
    return err;
}

errinfo *connect_to_db(qxora_probe_t *p)
{
    tqv_logger_msg(p->logger, "Creating Oracle handle.");
    static char tns[12288], nls[12288];
    if (!p->tns_admin.empty()) {
        snprintf(tns, sizeof tns, "TNS_ADMIN=%s", p->tns_admin.c_str());
        qj_putenv(tns);
    }
    const char *t = getenv("TNS_ADMIN");
    tqv_logger_msg(p->logger, "Environment: TNS_ADMIN = %s", t ? t : "NULL");
    snprintf(nls, sizeof nls, "NLS_LANG=%s", p->nls_lang.c_str());
    qj_putenv(nls);
    tqv_logger_msg(p->logger, "Environment: NLS_LANG = %s", p->nls_lang.c_str());
    if (!p->rac) {
        if (!p->db)
            p->db = qj_oci_create_database();
        tqv_logger_msg(p->logger, "Setting Oracle home.");
        qj_oci_set_oracle_home(p->db, p->oracle_home.c_str());
    }
    tqv_logger_msg(p->logger, "Setting the Oracle credentials.");
    int mode;
    if (p->os_auth) {
        qj_oci_add_credentials(p->db, p->user.c_str(), p->password.c_str(), p->sid.c_str());
        tqv_logger_msg(p->logger, "Connecting to the database by using OS authentication.");
        mode = OCI_OS_AUTHENTICATION;
    } else {
        qj_oci_add_credentials(p->db, p->user.c_str(), p->password.c_str(), p->service.c_str());
        tqv_logger_msg(p->logger, "Connecting to database using database authentication.");
        mode = OCI_DATABASE_AUTHENTICATION;
    }
    if (qj_oci_connect_as_sysdba_or_sysbkp(p->db, mode) != 0) {
        const char *why = qj_oci_get_error_message(p->db);
        if (why)
            tqv_logger_msg(p->logger, "%s", why);
        const std::string target = p->os_auth ? p->sid : p->service;
        const std::string home = p->oracle_home;
        qj_oci_destroy_database(&p->db);
        return msg_create(74414, 53000, "Could not connect to Oracle database %s at %s.",
                          ARGDESC_STRING, target.c_str(), ARGDESC_FILE, home.c_str());
    }
    return nullptr;
}

}  // namespace

void qxora_probe_restart_for_libpath(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                                     da_parms_list_t *app_parms, char **argv)
{
    const char *path = getenv("LD_LIBRARY_PATH");
    if (path && *path)
        return;
    // The home the gathering would take: the console's resource, else the
    // probe's own, else the configuration file's.
    std::string home;
    for (const reslist *r = app_parms->resources; r && home.empty(); r = r->next) {
        const char *type = attrlist_getvalue(r->res.attrs, "type");
        if (type && strcmp(type, "QVR Oracle RMAN") == 0)
            home = value_of(r->res.attrs, "ORACLE_HOME");
    }
    if (home.empty())
        home = krix_parm_text(probe_parms, "ORACLE_HOME");
    if (home.empty())
        home = krix_parm_text(app_parms->parms, "ORACLE_HOME");
    if (!home.empty())
        oracrsutil_set_libpath(logger, argv, home.c_str());
}

qxora_probe_t::~qxora_probe_t()
{
    if (db) {
        qj_oci_disconnect(db);
        qj_oci_destroy_database(&db);
    }
    if (!password.empty())
        explicit_bzero(password.data(), password.size());
    attrlist_free(backup_config);
}

errinfo *libora_probe(tqv_logger_t logger, tqv_parms_list_t *probe_parms,
                      da_parms_list_t *app_parms, int *exit_code, char **new_state, int argc,
                      char **argv)
{
    (void)argc;
    tqv_logger_entry_msg(logger, "libora_probe");
    qxora_probe_t p;
    p.logger = logger;
    p.argv = argv;
    errinfo *err = get_parms(&p, probe_parms, app_parms);
    if (!err)
        err = connect_to_db(&p);
    if (!err)
        err = p.disk_backup_mode ? oracle_probe_perform_check_disk_backup(&p, exit_code, new_state)
                                 : oracle_probe_perform_check_threshold(&p, exit_code, new_state);
    if (!err) {
        tqv_logger_msg(logger, "The return code:%d\nThe return state: %s", *exit_code,
                       *new_state ? *new_state : "");
    } else {
        // No partial answer leaves a failed probe.
        *exit_code = -1;
        free(*new_state);
        *new_state = nullptr;
    }
    tqv_logger_exit_msg_errinfo(logger, "libora_probe", err);
    return err;
}
