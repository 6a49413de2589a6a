// The Oracle agent's error objects, request helpers, the three connection
// slots and the small target and catalog queries.
#include "remagents/common/ra/ora/oracommon.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/oci/qj_oci_conn.h"
#include "backup/oracle/oci/qj_oci_info.h"
#include "backup/oracle/oci/qj_oracrs.h"
#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"

namespace {

struct Slot {
    int32_t connected = 0;
    qj_oci_database *handle = nullptr;
    bool open() const { return connected && handle; }
};

Slot Target, Catalog, Auxiliary;

void close_slot(Slot &slot)
{
    if (slot.handle) {
        qj_oci_disconnect(slot.handle);
        qj_oci_destroy_database(&slot.handle);
    }
    slot.connected = 0;
}

void take_into(Slot &slot, qj_oci_database *db)
{
    slot.handle = db;
    slot.connected = 1;
}

const char *text_or_empty(const char *s)
{
    return s ? s : "";
}

// What the access layer left after a failed connect: the session's Oracle
// text, else the handle's own error text.
const char *last_connect_error(const qj_oci_database *db)
{
    const char *c = qj_oci_get_error_message(db);
    if (c && *c)
        return c;
    return text_or_empty(db->error_text);
}

gt_obj_t *refused_error(const qj_oci_database *db)
{
    return gt_error_new(4, 43, 1, "113792:Unable to connect to the database '%s': %s",
                        ARGDESC_STRING, text_or_empty(db->credentials->net_service_name),
                        ARGDESC_STRING, last_connect_error(db));
}

void wipe_password(gt_obj_t *request)
{
    gt_attr_t *a = nullptr;
    if (!request || !gt_obj_findattr(request, &a, "credentials pass"))
        return;
    for (gt_valnode *n = a->values; n; n = n->next)
        if (n->val && n->val->type == GT_STRING && n->val->u.s)
            explicit_bzero(n->val->u.s, std::strlen(n->val->u.s));
}

void put_env(const char *name, const char *value)
{
    setenv(name, value ? value : "", 1);
}

}  // namespace

// ---- Errors ----

gt_obj_t *ora_oom_error()
{
    return gt_error_create(__FILE__, __LINE__, 16, 24);
}

gt_obj_t *ora_missing_error()
{
    return gt_error_new(16, 41, 1, "18904:Required attribute missing");
}

gt_obj_t *ora_conversion_error()
{
    return gt_error_new(4, 51, 1,
                        "178165:Could not convert RAP result list to object. Check the cvnd logs "
                        "for more information.");
}

gt_obj_t *ora_noconnection_error()
{
    return gt_error_new(16, 23, 1,
                        "178172:Unable to obtain a connection to the database. Check the cvnd "
                        "logs for more information.");
}

gt_obj_t *ora_text_error(const char *text)
{
    return gt_error_new(4, 43, 1, "0:%s", ARGDESC_STRING, text_or_empty(text));
}

// ---- Requests and replies ----

void ora_empty_reply(gt_objlist_t *reply)
{
    if (!reply)
        return;
    gt_objlist_free(*reply);
    *reply = nullptr;
    gt_objlist_alloc(reply);
}

bool ora_request_int(const gt_obj_t *request, const char *name, int64_t *out)
{
    gt_val_t *v = nullptr;
    if (!request || !gt_obj_firstval(request, name, &v) || !v)
        return false;
    switch (v->type) {
    case GT_INT:
    case GT_BOOLEAN:
        *out = v->u.i;
        return true;
    case GT_UINT:
        *out = v->u.ui;
        return true;
    case GT_ULONG:
        *out = static_cast<int64_t>(v->u.ul);
        return true;
    case GT_STRING: {
        if (!v->u.s || !*v->u.s)
            return false;
        char *end = nullptr;
        const long long n = std::strtoll(v->u.s, &end, 10);
        if (*end)
            return false;
        *out = n;
        return true;
    }
    default:
        return false;
    }
}

bool ora_request_ulong(const gt_obj_t *request, const char *name, uint64_t *out)
{
    gt_val_t *v = nullptr;
    if (!request || !gt_obj_firstval(request, name, &v) || !v)
        return false;
    if (v->type == GT_ULONG) {
        *out = v->u.ul;
        return true;
    }
    if (v->type == GT_STRING && v->u.s && *v->u.s && *v->u.s != '-') {
        char *end = nullptr;
        const unsigned long long n = std::strtoull(v->u.s, &end, 10);
        if (*end)
            return false;
        *out = n;
        return true;
    }
    int64_t n = 0;
    if (!ora_request_int(request, name, &n) || n < 0)
        return false;
    *out = static_cast<uint64_t>(n);
    return true;
}

gt_obj_t *ora_append(gt_objlist_t *reply, gt_obj_t *obj)
{
    if (!obj)
        return ora_oom_error();
    if (!reply || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return reply ? ora_oom_error() : nullptr;
    }
    return nullptr;
}

gt_obj_t *ora_new_object(const char *name, const char *type)
{
    gt_obj_t *obj = nullptr;
    if (!gt_obj_alloc(__FILE__, __LINE__, &obj))
        return nullptr;
    if ((name && !gt_obj_setstring(obj, "name", name)) ||
        !gt_obj_setstring(obj, "object_type", type)) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

// ---- Connections ----

void set_nls_lang(const char *value)
{
    put_env("NLS_LANG", value);
    DPRINTF(7, "NLS_LANG=%s LANG=%s LC_ALL=%s\n", text_or_empty(getenv("NLS_LANG")),
            text_or_empty(getenv("LANG")), text_or_empty(getenv("LC_ALL")));
}

namespace {

// Steps 8 and 9 of the preparation: the client library, then the local
// instance of a RAC database when Clusterware answers.
gt_obj_t *load_and_find_instance(qj_oci_database *db)
{
    if (qj_oci_loadlib(db) != 0)
        return ora_text_error(db->error_text);
    qj_oracrs_ctx *crs = qj_oracrs_create();
    if (!crs)
        return ora_oom_error();
    if (qj_oracrs_loadlibraries(crs, db->oracle_home) == 0) {
        char instance[256] = "";
        if (db->database_name && *db->database_name &&
            qj_oracrs_get_instance(crs, db->database_name, instance) == 0) {
            free(db->instance_name);
            db->instance_name = strdup(instance);
            qj_oci_set_oracle_sid(db);
        }
        qj_oracrs_closelibraries();
    }
    qj_oracrs_destroy(crs);
    return nullptr;
}

gt_obj_t *prepare(gt_obj_t *request, qj_oci_database **out)
{
    const char *home = gt_obj_getstring(request, "oracle_home");
    const char *tns = gt_obj_getstring(request, "tns_admin");
    const char *user = gt_obj_getstring(request, "credentials user");
    const char *password = gt_obj_getstring(request, "credentials pass");
    const char *instance = gt_obj_getstring(request, "instance_name");
    const char *nls = gt_obj_getstring(request, "ora_nls_lang");
    const char *dbname = gt_obj_getstring(request, "database_name");
    DPRINTF(3,
            "ora_connect_prepare: ORACLE_HOME=%s TNS_ADMIN=%s user=%s database=%s instance=%s "
            "NLS_LANG=%s\n",
            text_or_empty(home), text_or_empty(tns), text_or_empty(user), text_or_empty(dbname),
            text_or_empty(instance), text_or_empty(nls));
    if (!home)
        return gt_error_new(4, 43, 1,
                            "162326:Unable to connect to database. ORACLE_HOME is not set.");
    if (tns && *tns)
        put_env("TNS_ADMIN", tns);
    set_nls_lang(nls);
    qj_oci_database *db = qj_oci_create_database();
    if (!db)
        return ora_oom_error();
    qj_oci_set_oracle_home(db, home);
    put_env("ORACLE_SID", instance);
    qj_oci_add_credentials(db, user, password, instance);
    if (dbname && *dbname)
        db->database_name = strdup(dbname);
    if (gt_obj_t *err = load_and_find_instance(db)) {
        qj_oci_destroy_database(&db);
        return err;
    }
    *out = db;
    return nullptr;
}

// The target's privileged connect. A refused database login tries the
// operating-system login only when the request gave no password or asked
// for it: a wrong password must never end up connected as SYSDBA.
int connect_target(qj_oci_database *db, bool os_auth_allowed)
{
    if (qj_oci_connect_as_sysdba_or_sysbkp(db, OCI_DATABASE_AUTHENTICATION) == 0)
        return 0;
    if (!os_auth_allowed)
        return -1;
    qj_oci_disconnect(db);
    return qj_oci_connect_as_sysdba_or_sysbkp(db, OCI_OS_AUTHENTICATION);
}

bool wants_os_auth(const gt_obj_t *request)
{
    int64_t flag = 0;
    return ora_request_int(request, "OS_auth", &flag) && flag != 0;
}

}  // namespace

gt_obj_t *ora_connect_prepare(gt_obj_t *request, qj_oci_database **out)
{
    if (out && *out)
        qj_oci_destroy_database(out);
    gt_obj_t *err = out ? prepare(request, out) : ora_oom_error();
    wipe_password(request);
    return err;
}

gt_obj_t *comm_ora_connect(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    if (Target.open()) {
        DPRINTF(3, "Already connected to the target database. Resetting the connection...\n");
        close_slot(Target);
    }
    const char *password = gt_obj_getstring(request, "credentials pass");
    const bool os_auth_allowed = !password || !*password || wants_os_auth(request);
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = ora_connect_prepare(request, &db))
        return err;
    if (connect_target(db, os_auth_allowed) != 0) {
        gt_obj_t *err = refused_error(db);
        qj_oci_disconnect(db);
        qj_oci_destroy_database(&db);
        return err;
    }
    take_into(Target, db);
    return nullptr;
}

gt_obj_t *comm_ora_connect_catalog(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    if (Catalog.open()) {
        DPRINTF(3, "Already connected to the catalog database. Resetting the connection...\n");
        close_slot(Catalog);
    }
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = ora_connect_prepare(request, &db))
        return err;
    if (qj_oci_connect(db, OCI_DATABASE_AUTHENTICATION, OCI_DEFAULT) != 0) {
        gt_obj_t *err = refused_error(db);
        qj_oci_disconnect(db);
        qj_oci_destroy_database(&db);
        return err;
    }
    take_into(Catalog, db);
    return nullptr;
}

gt_obj_t *comm_ora_connect_aux(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    if (Auxiliary.open()) {
        DPRINTF(3, "Already connected to the auxiliary database. Resetting the connection...\n");
        close_slot(Auxiliary);
    }
    const bool os_auth = wants_os_auth(request);
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = ora_connect_prepare(request, &db))
        return err;
    if (qj_oci_connect_as_sysdba_or_sysbkp(db, os_auth ? OCI_OS_AUTHENTICATION
                                                       : OCI_DATABASE_AUTHENTICATION) != 0) {
        gt_obj_t *err = refused_error(db);
        qj_oci_disconnect(db);
        qj_oci_destroy_database(&db);
        return err;
    }
    take_into(Auxiliary, db);
    return nullptr;
}

gt_obj_t *comm_ora_use_db_connection(gt_obj_t *request, gt_objlist_t *reply, qj_oci_database **out)
{
    if (Target.open()) {
        const char *wanted = gt_obj_getstring(request, "instance_name");
        const char *have = Target.handle->credentials->net_service_name;
        if (!wanted || !have || strcasecmp(wanted, have) != 0)
            close_slot(Target);
    }
    if (!Target.open())
        if (gt_obj_t *err = comm_ora_connect(request, reply))
            return err;
    ora_empty_reply(reply);
    *out = Target.handle;
    return nullptr;
}

gt_obj_t *comm_ora_disconnect(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    if (Target.open())
        close_slot(Target);
    else
        DPRINTF(3, "No connection to the target database.\n");
    return nullptr;
}

gt_obj_t *comm_ora_disconnect_catalog(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    if (Catalog.open())
        close_slot(Catalog);
    else
        DPRINTF(3, "No connection to the catalog database.\n");
    return nullptr;
}

namespace {
int slot_handle(const Slot &slot, qj_oci_database **out)
{
    if (!slot.open())
        return -1;
    *out = slot.handle;
    return 0;
}
}  // namespace

int comm_ora_get_target_connection(qj_oci_database **out)
{
    return slot_handle(Target, out);
}
int comm_ora_get_catalog_connection(qj_oci_database **out)
{
    return slot_handle(Catalog, out);
}
int comm_ora_get_aux_connection(qj_oci_database **out)
{
    return slot_handle(Auxiliary, out);
}

void comm_ora_close_all()
{
    close_slot(Target);
    close_slot(Catalog);
    close_slot(Auxiliary);
}

gt_obj_t *comm_ora_validate_tnsadmin(gt_obj_t *request)
{
    const char *dir = gt_obj_getstring(request, "tns_admin");
    if (!dir || !*dir) {
        DPRINTF(3, "Need not to validate TNS_ADMIN.\n");
        return nullptr;
    }
    for (const char *file : {"tnsnames.ora", "ldap.ora", "sqlnet.ora"}) {
        const std::string path = std::string(dir) + '/' + file;
        struct stat st {};
        if (path.size() <= 12287 && stat(path.c_str(), &st) == 0)
            return nullptr;
    }
    return gt_error_new(4, 43, 1, "162327:The specified TNS_ADMIN value is invalid.");
}

// ---- Small queries ----

gt_obj_t *comm_ora_get_os_type(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    gt_obj_t *obj = ora_new_object("OS Type", "OS Type");
    if (!obj || !gt_obj_setstring(obj, "OS Type", "Linux")) {
        gt_obj_free(obj);
        return ora_oom_error();
    }
    if (gt_obj_t *err = ora_append(reply, obj))
        return err;
    DPRINTF(3, "os_type = %s.\n", "Linux");
    return nullptr;
}

namespace {
// The open slot's handle, or the no-connection error: these queries need a
// connection the wizard opened before.
gt_obj_t *open_handle(bool target, qj_oci_database **db)
{
    if ((target ? comm_ora_get_target_connection(db) : comm_ora_get_catalog_connection(db)) != 0)
        return ora_noconnection_error();
    return nullptr;
}

gt_obj_t *error_text_of(qj_oci_database *db)
{
    if (!db->error_text || !*db->error_text)
        return nullptr;
    gt_obj_t *err = ora_text_error(db->error_text);
    free(db->error_text);
    db->error_text = nullptr;
    return err;
}
}  // namespace

gt_obj_t *comm_ora_query_dbid(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = open_handle(true, &db))
        return err;
    const int rc = qj_oci_get_database_dbid(db);
    if (gt_obj_t *err = error_text_of(db))
        return err;
    if (rc != 0)
        return ora_text_error("The DBID of the target database could not be read.");
    gt_obj_t *obj = ora_new_object(nullptr, "DBID");
    if (!obj || !gt_obj_setvalue(obj, "DBID", GT_ULONG, &db->dbid, sizeof db->dbid)) {
        gt_obj_free(obj);
        return ora_oom_error();
    }
    return ora_append(reply, obj);
}

gt_obj_t *comm_ora_query_max_bkp_pit(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    int64_t is_target = 0;
    if (!ora_request_int(request, "isTarget", &is_target)) {
        DPRINTF(3, "Unable to get parameter isTarget.\n");
        return nullptr;
    }
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = open_handle(is_target != 0, &db))
        return err;
    uint64_t db_key = 0;
    if (!is_target && !ora_request_ulong(request, "DB_KEY", &db_key))
        return ora_missing_error();
    char time_text[256] = "";
    const int rc = qj_oci_get_max_bkp_pit(time_text, db, is_target != 0, db_key);
    if (gt_obj_t *err = error_text_of(db))
        return err;
    if (rc != 0)
        return ora_text_error("The latest backed-up point in time could not be read.");
    gt_obj_t *obj = ora_new_object(nullptr, "MAX_BKP_PIT");
    if (!obj || !gt_obj_setstring(obj, "MAX_BKP_TIME", time_text) ||
        !gt_obj_setvalue(obj, "MAX_BKP_SCN", GT_ULONG, &db->max_backup_scn,
                         sizeof db->max_backup_scn) ||
        !gt_obj_setvalue(obj, "MAX_BKP_SEQUENCE", GT_ULONG, &db->max_backup_sequence,
                         sizeof db->max_backup_sequence)) {
        gt_obj_free(obj);
        return ora_oom_error();
    }
    return ora_append(reply, obj);
}

gt_obj_t *comm_ora_query_arch_dest(gt_obj_t *, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = open_handle(true, &db))
        return err;
    qj_oci_query_arch_dest_fra(db);
    if (gt_obj_t *err = error_text_of(db))
        return err;
    if (!db->archive_destination || !*db->archive_destination) {
        DPRINTF(3, "%s: Unable to find FRA.\n", "comm_ora_query_arch_dest");
        return nullptr;
    }
    gt_obj_t *obj = ora_new_object(nullptr, "ARCH_DEST");
    if (!obj || !gt_obj_setstring(obj, "name", db->archive_destination)) {
        gt_obj_free(obj);
        return ora_oom_error();
    }
    return ora_append(reply, obj);
}

gt_obj_t *comm_ora_find_proxy_copy(gt_obj_t *request, gt_objlist_t *reply)
{
    ora_empty_reply(reply);
    int64_t is_target = 0;
    if (!ora_request_int(request, "isTarget", &is_target)) {
        DPRINTF(3, "Unable to get parameter isTarget.\n");
        return nullptr;
    }
    qj_oci_database *db = nullptr;
    if (gt_obj_t *err = open_handle(is_target != 0, &db))
        return err;
    const int ran = find_proxy_copy(db, is_target != 0);
    if (gt_obj_t *err = error_text_of(db))
        return err;
    if (!ran)
        return ora_text_error("The proxy copies of the datafiles could not be queried.");
    gt_obj_t *obj = ora_new_object(nullptr, "isProxyFound");
    if (!obj || !gt_obj_setbool(obj, "isProxyFound", db->proxy_copies ? 1 : 0)) {
        gt_obj_free(obj);
        return ora_oom_error();
    }
    return ora_append(reply, obj);
}
