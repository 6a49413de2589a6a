// The Oracle agent's credential and catalog checks, the database facts of
// the recovery wizards, RMAN file parsing, qxora.res's NLS_LANG and the
// module parameter list.
#include "remagents/qxora/ra/qxoracore.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/oci/qj_oci.h"
#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/oci/qj_oci_info.h"
#include "backup/oracle/oci/qj_oci_query.h"
#include "backup/oracle/rman/rman_info.h"
#include "backup/oracle/rman/rman_script.h"
#include "backup/oracle/rman/rman_xlate.h"
#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "messages/debug.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "oracle/qxora_res.h"
#include "qvr/lib/ra_lib/ra_response.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/common/ra/ora/oracommon.h"

namespace {

const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

// A private connection built from the request, freed on every path (a
// refused connect leaves OCI handles that the disconnect frees too).
struct PrivateConnection {
    qj_oci_database *db = nullptr;
    ~PrivateConnection()
    {
        if (db) {
            qj_oci_disconnect(db);
            qj_oci_destroy_database(&db);
        }
    }
};

const char *service_of(const qj_oci_database *db)
{
    return text_or_empty(db->credentials->net_service_name);
}

const char *user_of(const qj_oci_database *db)
{
    return text_or_empty(db->credentials->user_name);
}

gt_obj_t *take_error_text(qj_oci_database *db)
{
    if (!db->error_text || !*db->error_text)
        return nullptr;
    gt_obj_t *err = ora_text_error(db->error_text);
    free(db->error_text);
    db->error_text = nullptr;
    return err;
}

bool add_string_values(gt_obj_t *obj, const char *name, char **names)
{
    gt_attr_t *a = gt_attr_new(name, GT_STRING, nullptr, 0);
    bool ok = a != nullptr;
    for (char **n = names; ok && n && *n; ++n)
        ok = gt_attr_addstring(a, *n);
    ok = ok && gt_obj_addattr(obj, a);
    gt_attr_free(a);
    return ok;
}

void free_names(char **names)
{
    for (char **n = names; n && *n; ++n)
        free(*n);
    free(names);
}

gt_obj_t *append_or_oom(gt_objlist_t *reply, gt_obj_t *obj, bool built)
{
    if (!built) {
        gt_obj_free(obj);
        return ora_oom_error();
    }
    return ora_append(reply, obj);
}

}  // namespace

// ---- Checks ----

gt_obj_t *qxora_ra_verify_catalog(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    const char *user = gt_obj_getstring(request, "credentials user");
    if (!user || !*user)
        return gt_error_new(
            4, 43, 1, "64277:The database connection failed with invalid number of arguments.");
    if (strcasecmp(user, "sys") == 0)
        return gt_error_new(4, 43, 1, "40362:SYS cannot be the RMAN catalog owner");
    const std::string owner = user;
    PrivateConnection c;
    if (gt_obj_t *err = ora_connect_prepare(request, &c.db))
        return err;
    if (qj_oci_connect(c.db, OCI_DATABASE_AUTHENTICATION, OCI_DEFAULT) != 0)
        return gt_error_new(4, 43, 1,
                            "52912:Error allocating memory for the RMAN catalog database.");
    int rc = qj_oci_exec_stmt(
        c.db,
        "SELECT GRANTED_ROLE from user_role_privs where GRANTED_ROLE='RECOVERY_CATALOG_OWNER'");
    if (rc == -1)
        return gt_error_new(4, 43, 1, "40363:Error connecting to RMAN catalog database.");
    if (rc == 100)
        return gt_error_new(4, 43, 1, "48598:User %s must have %s granted role", ARGDESC_STRING,
                            owner.c_str(), ARGDESC_STRING, "RECOVERY_CATALOG_OWNER");
    rc = qj_oci_exec_stmt(c.db, "SELECT DB_KEY,DBINC_KEY,DBID,NAME FROM RC_DATABASE");
    if (rc == -1)
        return gt_error_new(4, 43, 1, "40363:Error connecting to RMAN catalog database.");
    if (rc == 100)
        return gt_error_new(4, 43, 1, "48599:Recovery catalog for owner %s was not created yet",
                            ARGDESC_STRING, owner.c_str());
    return nullptr;
}

gt_obj_t *qxora_ra_verify_dupdb_credentials(gt_obj_t *request, gt_objlist_t *reply)
{
    const std::string name = text_or_empty(gt_obj_getstring(request, "instance_name"));
    if (gt_obj_t *err = comm_ora_connect_aux(request, reply))
        return err;
    qj_oci_database *db = nullptr;
    comm_ora_get_aux_connection(&db);
    if (qj_oci_get_database_basic_info(db) != 0)
        return nullptr;
    gt_obj_t *obj = ora_new_object(name.c_str(), "database");
    bool ok = obj != nullptr;
    if (ok && db->status && *db->status)
        ok = gt_obj_setstring(obj, "status", db->status);
    if (ok && db->version && *db->version)
        ok = gt_obj_setstring(obj, "version", db->version);
    if (ok && db->instance_name && *db->instance_name)
        ok = gt_obj_setstring(obj, "db_instance_name", db->instance_name);
    if (!ok) {
        gt_obj_free(obj);
        return ora_oom_error();
    }
    if (!reply || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return reply ? ora_oom_error() : nullptr;
    }
    if (db->status && std::strcmp(db->status, "STARTED") == 0)
        return nullptr;
    qj_oci_get_database_dbid(db);
    if (gt_obj_t *err = take_error_text(db))
        return err;
    if (!gt_obj_setvalue(obj, "DBID", GT_ULONG, &db->dbid, 0))
        return ora_oom_error();
    return nullptr;
}

gt_obj_t *qxora_ra_verify_OS_credentials(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    PrivateConnection c;
    if (gt_obj_t *err = ora_connect_prepare(request, &c.db))
        return err;
    if (qj_oci_connect_as_sysdba_or_sysbkp(c.db, OCI_OS_AUTHENTICATION) != 0)
        return gt_error_new(4, 43, 1,
                            "93134:Unable to perform OS authentication by using the OS user '%s' "
                            "and Oracle instance SID '%s'. Verify the user credentials.",
                            ARGDESC_STRING, user_of(c.db), ARGDESC_STRING, service_of(c.db));
    return nullptr;
}

gt_obj_t *qxora_ra_check_FRA_status(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    PrivateConnection c;
    if (gt_obj_t *err = ora_connect_prepare(request, &c.db))
        return err;
    const bool with_password = c.db->credentials->password && *c.db->credentials->password;
    if (with_password) {
        if (qj_oci_connect_as_sysdba_or_sysbkp(c.db, OCI_DATABASE_AUTHENTICATION) != 0)
            return gt_error_new(4, 43, 1,
                                "93135:Unable to perform database authentication by using the "
                                "database user '%s' and Net service name '%s'. Verify the "
                                "database credentials.",
                                ARGDESC_STRING, user_of(c.db), ARGDESC_STRING, service_of(c.db));
    } else if (qj_oci_connect_as_sysdba_or_sysbkp(c.db, OCI_OS_AUTHENTICATION) != 0) {
        return gt_error_new(4, 43, 1,
                            "93134:Unable to perform OS authentication by using the OS user '%s' "
                            "and Oracle instance SID '%s'. Verify the user credentials.",
                            ARGDESC_STRING, user_of(c.db), ARGDESC_STRING, service_of(c.db));
    }
    static const char sql[] = "select name from v$recovery_file_dest where name is not null";
    char fra[256] = "";
    int32_t code = 0;
    qj_oci_column defines[] = {{fra, sizeof fra, SQLT_STR}, {nullptr, 0, 0}};
    if (tqv_error_t err = qj_oci_run_sql_stmt(nullptr, c.db, sql, nullptr, defines, &code)) {
        tqv_error_destroy(err);
        return gt_error_new(4, 43, 1,
                            "93982:Unable to execute SQL statement: '%s'. Verify that the "
                            "statement can be executed manually.",
                            ARGDESC_STRING, sql);
    }
    const char *name = *service_of(c.db) ? service_of(c.db) : text_or_empty(c.db->database_name);
    gt_obj_t *obj = ora_new_object(name, "ora check FRA status");
    bool ok = obj != nullptr;
    if (ok && code != 100 && fra[0])
        ok = gt_obj_setstring(obj, "ora FRA status", fra);
    return append_or_oom(reply, obj, ok);
}

// ---- Database facts ----

gt_obj_t *qxora_ra_get_rollback_undo_info(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = comm_ora_use_db_connection(request, reply, &db)) {
        gt_obj_free(err);
        return ora_noconnection_error();
    }
    char status[12] = "";
    int32_t code = 0;
    qj_oci_column defines[] = {{status, sizeof status, SQLT_STR}, {nullptr, 0, 0}};
    if (tqv_error_t err = qj_oci_run_sql_stmt(nullptr, db, "select status from v$instance", nullptr,
                                              defines, &code)) {
        tqv_error_destroy(err);
        return ora_oom_error();
    }
    gt_obj_t *obj = ora_new_object(service_of(db), "rollback_undo_info");
    bool ok = obj != nullptr;
    if (ok && status[0])
        ok = gt_obj_setstring(obj, "status", status);
    char *undo = nullptr;
    if (ok && qj_oci_get_undo_tbsp_name(db, &undo) == 0 && undo && *undo)
        ok = gt_obj_setstring(obj, "current_undo_tablespace", undo);
    free(undo);
    char **rollback = nullptr, **undos = nullptr;
    if (ok && strcasecmp(status, "open") == 0) {
        if (qj_oci_get_rollback_tbsp(db, &rollback) == 0 && rollback && rollback[0])
            ok = add_string_values(obj, "rollback_seg_tablespaces", rollback);
        if (ok && qj_oci_get_undo_tablespaces(db, &undos) == 0 && undos && undos[0])
            ok = add_string_values(obj, "undo_tablespaces", undos);
    }
    free_names(rollback);
    free_names(undos);
    return append_or_oom(reply, obj, ok);
}

namespace {

bool redo_log_object(const qj_oci_database *db, const char *name, gt_obj_t **out)
{
    gt_obj_t *obj = ora_new_object(name, "redo_log_info");
    gt_attr_t *groups = obj ? gt_attr_new_optional("redo_log_group", GT_LIST, nullptr, 0) : nullptr;
    bool ok = groups != nullptr;
    for (const qj_oci_log_group *g = db->log_groups; ok && g; g = g->next) {
        gt_attrlist_t v = nullptr;
        gt_attr_t *paths = gt_attr_new("redo_log_path_list", GT_STRING, nullptr, 0);
        ok = paths != nullptr;
        for (const qj_oci_log_member *m = db->log_members; ok && m; m = m->next)
            if (m->group == g->group)
                ok = gt_attr_addstring(paths, text_or_empty(m->file_name));
        ok = ok && gt_attrlist_addint(&v, "group#", g->group) &&
             gt_attrlist_addstring(&v, "group_size", text_or_empty(g->size)) &&
             gt_attrlist_addattrptr(&v, paths);
        if (!ok)
            gt_attr_free(paths);
        ok = ok && gt_attr_addvalue(groups, GT_LIST, v, 0);
        gt_attrlist_free(v);
    }
    ok = ok && gt_obj_addattr(obj, groups);
    gt_attr_free(groups);
    if (!ok) {
        gt_obj_free(obj);
        return false;
    }
    *out = obj;
    return true;
}

// An object `type` with a list attribute `list` of {"name": path} values.
bool file_list_object(const qj_oci_file_node *files, const char *name, const char *type,
                      const char *list, gt_obj_t **out)
{
    gt_obj_t *obj = ora_new_object(name, type);
    gt_attr_t *values = obj ? gt_attr_new_optional(list, GT_LIST, nullptr, 0) : nullptr;
    bool ok = values != nullptr;
    for (const qj_oci_file_node *f = files; ok && f; f = f->next) {
        gt_attrlist_t v = nullptr;
        ok = gt_attrlist_addstring(&v, "name", text_or_empty(f->file_name)) &&
             gt_attr_addvalue(values, GT_LIST, v, 0);
        gt_attrlist_free(v);
    }
    ok = ok && gt_obj_addattr(obj, values);
    gt_attr_free(values);
    if (!ok) {
        gt_obj_free(obj);
        return false;
    }
    *out = obj;
    return true;
}

}  // namespace

gt_obj_t *qxora_ra_get_redo_log_temp_file_info(gt_obj_t *request, gt_objlist_t *reply, int catalog)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    std::string name;
    if (catalog) {
        if (comm_ora_get_catalog_connection(&db) != 0)
            return ora_noconnection_error();
        name = text_or_empty(gt_obj_getstring(request, "NAME"));
    } else {
        if (gt_obj_t *err = comm_ora_use_db_connection(request, reply, &db))
            return err;
        if (!db->log_groups || !db->log_members) {
            qj_oci_get_logfiles(db);
            if (gt_obj_t *err = take_error_text(db))
                return err;
        }
        name = service_of(db);
    }
    gt_obj_t *redo = nullptr, *temp = nullptr;
    if (!redo_log_object(db, name.c_str(), &redo))
        return ora_oom_error();
    if (gt_obj_t *err = ora_append(reply, redo))
        return err;
    if (!file_list_object(db->temp_files, name.c_str(), "temp_file_list", "temp_file_info_list",
                          &temp))
        return ora_oom_error();
    return ora_append(reply, temp);
}

gt_obj_t *qxora_ra_get_control_file_info(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = comm_ora_use_db_connection(request, reply, &db)) {
        gt_obj_free(err);
        return ora_noconnection_error();
    }
    // The list is read afresh each time: appended to, it would repeat.
    for (qj_oci_file_node *n = db->control_files; n;) {
        qj_oci_file_node *next = n->next;
        free(n->file_name);
        free(n);
        n = next;
    }
    db->control_files = nullptr;
    const int rc = qj_oci_get_controlfiles(db);
    if (gt_obj_t *err = take_error_text(db))
        return err;
    if (rc != 0)
        return ora_text_error("The control files of the target database could not be read.");
    gt_obj_t *obj = nullptr;
    if (!file_list_object(db->control_files, service_of(db), "control_file_info",
                          "control_file_info_list", &obj))
        return ora_oom_error();
    return ora_append(reply, obj);
}

namespace {

constexpr char kDateFormat[] = "DD/MM/YYYY-HH24:MI:SS";

// One Oracle date statement's first value as text; empty on any failure
// (a failed conversion leaves its text on the handle).
std::string date_of(qj_oci_database *db, const char *sql)
{
    unsigned char date[8] = {};
    bool any = false;
    if (qj_oci_pattern_b(db, "qxora_ra_get_database_change_info", sql,
                         {{date, sizeof date, SQLT_ODT}}, true,
                         [&] {
                             any = true;
                             return 0;
                         }) != 0 ||
        !any)
        return "";
    char text[256] = "";
    ub4 len = sizeof text;
    if (!db->functions->OCIDateToText ||
        db->functions->OCIDateToText(db->handles->error, reinterpret_cast<const OCIDate *>(date),
                                     reinterpret_cast<const OraText *>(kDateFormat),
                                     static_cast<ub1>(sizeof kDateFormat - 1), nullptr, 0, &len,
                                     reinterpret_cast<OraText *>(text)) != OCI_SUCCESS) {
        free(db->error_text);
        db->error_text = strdup("lgOCIDateToText() failed");
        return "";
    }
    return std::string(text, strnlen(text, sizeof text));
}

bool current_change(qj_oci_database *db, gt_obj_t *obj)
{
    bool ok = true;
    const bool scn = qj_oci_get_current_scn(db) == 0;
    if (scn)
        ok = gt_obj_setstring(obj, "current_max_SCN", std::to_string(db->current_scn).c_str());
    if (ok && qj_oci_get_max_log_sequence(db) == 0)
        ok = gt_obj_setstring(obj, "current_max_LSEQ",
                              std::to_string(db->max_log_sequence).c_str());
    std::string when;
    if (scn && db->current_scn > 1) {
        const std::string sql = "select scn_to_timestamp(" + std::to_string(db->current_scn) +
                                ") from dual";
        when = date_of(db, sql.c_str());
    }
    return ok && gt_obj_setstring(obj, "current_max_TIMESTAMP", when.c_str());
}

}  // namespace

gt_obj_t *qxora_ra_get_database_change_info(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = comm_ora_use_db_connection(request, reply, &db)) {
        gt_obj_free(err);
        return ora_noconnection_error();
    }
    gt_obj_t *current = ora_new_object(service_of(db), "current_change_info");
    if (!current || !current_change(db, current)) {
        gt_obj_free(current);
        return ora_oom_error();
    }
    if (gt_obj_t *err = ora_append(reply, current))
        return err;
    unsigned char seq[OCI_NUMBER_SIZE] = {}, next[OCI_NUMBER_SIZE] = {};
    bool any = false;
    if (qj_oci_pattern_b(db, "qxora_ra_get_database_change_info",
                         "select max(sequence#), max(next_change#) from v$log_history",
                         {{seq, OCI_NUMBER_SIZE, SQLT_VNU}, {next, OCI_NUMBER_SIZE, SQLT_VNU}},
                         true, [&] {
                             any = true;
                             return 0;
                         }) != 0)
        return ora_oom_error();
    uint64_t max_seq = 0, max_next = 0;
    if (any && (!qj_oci_query_number(db, seq, 8, &max_seq) ||
                !qj_oci_query_number(db, next, 8, &max_next)))
        return ora_oom_error();
    const std::string archived = date_of(db, "select max(next_time) from v$archived_log");
    gt_obj_t *obj = ora_new_object(service_of(db), "archived_log_change_info");
    bool ok = obj && gt_obj_setstring(obj, "archived_max_TIMESTAMP", archived.c_str()) &&
              gt_obj_setstring(obj, "archived_max_LSEQ", std::to_string(max_seq).c_str()) &&
              gt_obj_setstring(obj, "archived_max_SCN", std::to_string(max_next).c_str());
    if (ok && qj_oci_get_max_resetlogs_change_timestamp(db, kDateFormat) == 0)
        ok = gt_obj_setstring(obj, "max_resetlogs_TIMESTAMP",
                              text_or_empty(db->max_resetlogs_time)) &&
             gt_obj_setstring(obj, "max_resetlogs_change",
                              std::to_string(db->max_resetlogs_change).c_str());
    return append_or_oom(reply, obj, ok);
}

// ---- Files and parameters ----

namespace {

// The translated attributes at debug level 2; a secret shows as stars.
void print_attrs(const attr *attrs)
{
    for (const attr *a = attrs; a; a = a->next) {
        const std::string name = a->name;
        const bool secret = strcasestr(name.c_str(), "PASSWORD") ||
                            strcasestr(name.c_str(), "PSWD");
        std::string line = name + ":";
        for (const val *v = a->values; v; v = v->next)
            line += std::string(" ") + (secret ? "****" : v->text);
        DPRINTF(2, "%s\n", line.c_str());
    }
}

gt_obj_t *wrapped(int number, const char *format, tqv_error_t err)
{
    char *text = tqv_error_get_i18n_text(err);
    const std::string literal = std::to_string(number) + ":" + format;
    gt_obj_t *out = gt_error_new(4, 43, 1, literal.c_str(), ARGDESC_STRING, text_or_empty(text));
    free(text);
    return out;
}

}  // namespace

gt_obj_t *qxora_ra_parse_rman(gt_obj_t *request, gt_objlist_t *reply, int form)
{
    ora_empty_reply(reply);
    const char *file = gt_obj_getstring(request, "attr_file");
    if (!file) {
        DPRINTF(1, "The attribute RA_ATTR_FILE could not be found\n");
        return ora_missing_error();
    }
    rman_script_t *script = rman_script_new(nullptr, file);
    if (!script)
        return ora_oom_error();
    gt_obj_t *result = nullptr;
    attr *attrs = nullptr;
    tqv_error_t err = rman_parse(script);
    if (err && err->code == 27) {
        // A statement the parser cannot translate: the rest still counts.
        tqv_error_destroy(err);
        err = nullptr;
    }
    if (err) {
        result = form == 0 ? wrapped(66709, "The RMAN script parsing failed: %s", err)
                           : wrapped(34245, "%s", err);
    } else {
        err = form == 0 ? rman_xlate_rman_script_to_attrlist(script, &attrs, 1, nullptr)
                        : rman_xlate_rman_connect_file_to_attrlist(script, &attrs);
        if (err && err->code == RMAN_XLATE_NO_CONNECT) {
            result = comm_message_handler("read file", request, reply);
        } else if (err) {
            result = form == 0 ? wrapped(66604, "The RMAN script consistency check failed: %s", err)
                               : wrapped(34245, "%s", err);
        } else {
            if (Debug >= 2)
                print_attrs(attrs);
            gt_obj_t *obj = nullptr;
            if (!ra_attrlist_to_response(attrs, &obj, "rman_parse_output"))
                result = ora_conversion_error();
            else
                result = ora_append(reply, obj);
        }
    }
    tqv_error_destroy(err);
    attrlist_free(attrs);
    rman_script_free(script);
    rman_parse_reset();
    return result;
}

char *get_qxora_res(const char *name)
{
    qxora_res_file_t *handle = qxora_create_res_file(nullptr);
    if (!handle) {
        DPRINTF(9, "get_qxora_res(): Unable to get qxora_res_file.  Returning NULL.\n");
        return nullptr;
    }
    char *value = nullptr;
    if (!qxora_res_file_exists(handle)) {
        DPRINTF(9, "get_qxora_res(): %s does not exist.  Returning NULL.\n",
                text_or_empty(handle->res_file));
    } else {
        attr *key = nullptr;
        attrlist_set(&key, name, nullptr);
        qxora_resource_t *resource = nullptr;
        if (tqv_error_t err = qxora_get_resource_from_res_file(handle, QXORA_RES_PARAMETER, key,
                                                               &resource)) {
            char *text = tqv_error_get_ascii_text(err);
            DPRINTF(9, "get_qxora_res(): Error getting resource from file: %s.  Returning NULL.\n",
                    text_or_empty(text));
            free(text);
            tqv_error_destroy(err);
        } else if (resource && resource->entries && resource->entries->values) {
            value = strdup(resource->entries->values->text);
        }
        qxora_destroy_resource(resource);
        attrlist_free(key);
    }
    qxora_destroy_res_file(handle);
    return value;
}

gt_obj_t *qxora_ra_get_nls_lang(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    char *value = get_qxora_res("QVR_ORACLE_NLS_LANG");
    if (!value)
        return nullptr;
    gt_obj_t *obj = ora_new_object(nullptr, "ora_nls_lang");
    const bool ok = obj && gt_obj_setstring(obj, "ora_nls_lang", value);
    free(value);
    return append_or_oom(reply, obj, ok);
}

gt_obj_t *qxora_ra_get_qvr_parms(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    tqv_parms_list_t *parms = tqv_parms_list_create(nullptr, 0);
    if (!parms) {
        DPRINTF(1, "qxora_ra_get_qvr_parms: the parameter list could not be created.\n");
        return ora_oom_error();
    }
    attr *attrs = nullptr;
    tqv_error_t err = tqv_parms_list_init(parms, QXDA_Common_Parms_Defs);
    if (!err)
        err = tqv_parms_list_add(parms, QXOra_Common_Parms_Defs);
    if (!err)
        err = tqv_parms_list_to_attrlist(parms, &attrs, 0);
    gt_obj_t *result = nullptr;
    if (err) {
        result = wrapped(71957,
                         "The software could not retrieve the QVR parameters that Krix "
                         "Oracle supports: %s",
                         err);
    } else {
        gt_obj_t *obj = nullptr;
        result = ra_attrlist_to_response(attrs, &obj, "ora_qvr_parms") ? ora_append(reply, obj)
                                                                       : ora_conversion_error();
    }
    tqv_error_destroy(err);
    attrlist_free(attrs);
    tqv_parms_list_destroy(parms);
    return result;
}
