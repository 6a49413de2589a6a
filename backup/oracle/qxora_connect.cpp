// The database credentials of the Oracle backup: the three sources.
#include "backup/oracle/qxora_connect.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <functional>

#include "backup/oracle/admin/qxora_lockbox.h"
#include "backup/oracle/oci/qj_oracrs.h"
#include "backup/oracle/rman/rman_info.h"
#include "backup/oracle/rman/rman_script.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int CODE_NOT_FOUND = 9;
constexpr int CODE_MISSING = 13;
constexpr int CODE_RESOURCE = 126;

tqv_error_t traced(qxora_agent_t *a, const char *fn, const std::function<tqv_error_t()> &body)
{
    tqv_logger_entry_msg(a ? a->debug_logger : nullptr, fn);
    tqv_error_t err = body();
    tqv_logger_exit_msg(a ? a->debug_logger : nullptr, fn, err);
    return err;
}

const char *value_of(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool filled(const char *text)
{
    return text && *text;
}

tqv_error_t no_memory(const char *fn)
{
    return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
}

tqv_error_t not_located(const char *fn)
{
    return tqv_error_raise(fn, QXORA_AREA, CODE_NOT_FOUND, 67059,
                           "The database user name, password and service name could not be "
                           "located in an qxora.res connect file.");
}

// The DBA disk-backup run: a connection file or OS authentication.
tqv_error_t rap_dba_disk(qxora_agent_t *a, const char *fn)
{
    tqv_logger_msg(a->debug_logger, "The scheduled backup of the DBA disk backups is running.");
    const char *file = value_of(a->rman_attrs, "RMAN_CONNECTION_FILE");
    if (filled(file)) {
        if (!qxora_agent_set_text(&a->connection_file, file))
            return no_memory(fn);
    } else {
        if (!qxora_agent_set_text(&a->oracle_user, value_of(a->rman_attrs, "OS_USER")) ||
            !qxora_agent_set_text(&a->oracle_sid, value_of(a->rman_attrs, "ORACLE_SID")))
            return no_memory(fn);
        if (const char *db = value_of(a->rman_attrs, "DB_NAME"); filled(db)) {
            if (char *inst = qxoracrs_get_racdb_instance(a->debug_logger, db, a->oracle_home)) {
                free(a->oracle_sid);
                a->oracle_sid = inst;
            }
        }
    }
    if (filled(a->connection_file)) {
        if (tqv_error_t err = qxora_agent_get_connect_from_script(a, a->connection_file))
            return err;
        tqv_logger_msg_level(a->debug_logger, 5,
                             "The Oracle database authentication will be used.");
    } else if (filled(a->oracle_user)) {
        tqv_logger_msg_level(a->debug_logger, 5, "The Oracle OS authentication will be used.");
    } else {
        return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 92937,
                               "The Oracle target connection credentials are not provided in "
                               "the QVR Oracle RMAN resource.");
    }
    return nullptr;
}

tqv_error_t rap_target(qxora_agent_t *a, const char *fn)
{
    const char *os_user = value_of(a->rman_attrs, "OS_USER");
    if (filled(os_user)) {
        const char *sid = value_of(a->rman_attrs, "ORACLE_SID");
        if (!filled(sid))
            return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 103528,
                                   "The Oracle Instance SID was not set in the QVR Oracle RMAN "
                                   "resource.");
        if (!qxora_agent_set_text(&a->oracle_user, os_user) ||
            !qxora_agent_set_text(&a->oracle_sid, sid) ||
            !attrlist_add(&a->rman_env, "ORACLE_SID", sid))
            return no_memory(fn);
        return nullptr;
    }
    const char *user = value_of(a->rman_attrs, "DB_USER");
    if (!filled(user))
        tqv_logger_msg_level(a->debug_logger, 3,
                             "The database user was not set in the QVR Oracle RMAN resource.");
    const char *service = value_of(a->rman_attrs, "DB_INSTANCE");
    if (!filled(service))
        return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65633,
                               "The database service was not set in the QVR Oracle RMAN "
                               "resource.");
    if (!qxora_agent_set_text(&a->target_user, filled(user) ? user : nullptr) ||
        !qxora_agent_set_text(&a->target_service, service))
        return no_memory(fn);
    return nullptr;
}

tqv_error_t rap_catalog(qxora_agent_t *a, const char *fn)
{
    const char *user = value_of(a->rman_attrs, "CAT_USER");
    const char *service = nullptr;
    if (!user)
        tqv_logger_msg(a->debug_logger,
                       "The catalog user attribute is not set in the QVR Oracle RMAN resource.");
    if (filled(user)) {
        service = value_of(a->rman_attrs, "CAT_INSTANCE");
        if (!filled(service))
            return tqv_error_raise(fn, QXORA_AREA, CODE_RESOURCE, 65636,
                                   "The catalog service was not set in the QVR Oracle RMAN "
                                   "resource.");
    } else {
        user = nullptr;
    }
    if (!qxora_agent_set_text(&a->catalog_user, user) ||
        !qxora_agent_set_text(&a->catalog_service, service))
        return no_memory(fn);
    return nullptr;
}

tqv_error_t rap_passwords(qxora_agent_t *a)
{
    char *target = nullptr, *catalog = nullptr;
    const bool target_wanted = !a->dba_disk_backup;
    if (!(target_wanted && filled(a->target_user)) && !filled(a->catalog_user))
        return nullptr;  // OS authentication and no catalog: nothing to ask for
    tqv_error_t err = qxora_read_from_box(a->server, a->client,
                                          target_wanted && a->target_user ? a->target_user : "",
                                          a->target_service ? a->target_service : "", &target,
                                          a->catalog_user ? a->catalog_user : "",
                                          a->catalog_service ? a->catalog_service : "", &catalog);
    if (err) {
        qxora_agent_clear_secret(&target);
        qxora_agent_clear_secret(&catalog);
        return err;
    }
    if (target_wanted) {
        qxora_agent_clear_secret(&a->target_password);
        a->target_password = target;
    } else {
        qxora_agent_clear_secret(&target);
    }
    qxora_agent_clear_secret(&a->catalog_password);
    a->catalog_password = catalog;
    return nullptr;
}

// Takes user and password only as a pair.
bool take_pair(const char *user, const char *password, char **user_out, char **password_out)
{
    if (!filled(user) || !filled(password))
        return true;
    *user_out = strdup(user);
    *password_out = strdup(password);
    return *user_out && *password_out;
}

tqv_error_t take_from_info(qxora_agent_t *a, const char *fn, const rman_xlate_info_t *info)
{
    if (!filled(info->target_service))
        return tqv_error_raise(fn, QXORA_AREA, CODE_NOT_FOUND, 103509,
                               "The target connect string was missing the service name.");
    char *values[6] = {};
    tqv_error_t err = nullptr;
    values[2] = strdup(info->target_service);
    if (!values[2] || !take_pair(info->target_user, info->target_password, &values[0], &values[1]))
        err = no_memory(fn);
    if (!err && filled(info->catalog_service)) {
        values[5] = strdup(info->catalog_service);
        if (!values[5] ||
            !take_pair(info->catalog_user, info->catalog_password, &values[3], &values[4]))
            err = no_memory(fn);
        else if (!values[3])
            err = tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    }
    if (err) {
        for (int i : {0, 2, 3, 5})
            free(values[i]);
        qxora_agent_clear_secret(&values[1]);
        qxora_agent_clear_secret(&values[4]);
        return err;
    }
    qxora_agent_clear_credentials(a);
    a->target_user = values[0];
    a->target_password = values[1];
    a->target_service = values[2];
    a->catalog_user = values[3];
    a->catalog_password = values[4];
    a->catalog_service = values[5];
    return nullptr;
}

tqv_error_t read_connect_script(qxora_agent_t *a, const char *fn, const char *path)
{
    if (!filled(path))
        return tqv_error_raise(fn, QXORA_AREA, CODE_MISSING, 70852,
                               "An path name for a file containing connect strings was not "
                               "specified.");
    tqv_logger_msg_level(a->debug_logger, 5, "Parsing the RMAN connect file '%s'", path);
    rman_script_t *script = rman_script_new(a->debug_logger, path);
    if (!script)
        return no_memory(fn);
    rman_xlate_info_t *info = nullptr;
    tqv_error_t err = rman_parse(script);
    if (err && err->code != CODE_NOMEM) {
        tqv_error_destroy(err);  // the model is used as far as it was built
        err = nullptr;
    }
    if (!err) {
        err = rman_xlate_info(script, &info);
        if (err && err->code != CODE_MISSING && err->code != CODE_NOMEM) {
            tqv_error_destroy(err);
            err = nullptr;
        }
    }
    if (!err && !info)
        err = no_memory(fn);
    if (!err)
        err = take_from_info(a, fn, info);
    rman_xlate_info_free(info);
    rman_script_free(script);
    return err;
}

}  // namespace

tqv_error_t qxora_agent_get_connection_parms(qxora_agent_t *a)
{
    return traced(a, "qxora_agent_get_connection_parms", [&]() -> tqv_error_t {
        if (a->rap_config == 1)
            return qxora_agent_get_connect_from_rap(a);
        if (a->flags == 0 || filled(a->oracle_user))
            return nullptr;
        tqv_error_t err = qxora_agent_get_connect_from_script(a, a->rman_script_path);
        if (err && err->code == CODE_NOT_FOUND) {
            tqv_error_destroy(err);
            err = qxora_agent_get_connect_from_res_file(a);
        }
        return err;
    });
}

tqv_error_t qxora_agent_get_connect_from_rap(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_get_connect_from_rap";
    return traced(a, fn, [&]() -> tqv_error_t {
        tqv_error_t err = a->dba_disk_backup == 1 ? rap_dba_disk(a, fn) : rap_target(a, fn);
        if (!err)
            err = rap_catalog(a, fn);
        if (!err)
            err = rap_passwords(a);
        return err;
    });
}

tqv_error_t qxora_agent_get_connect_from_script(qxora_agent_t *a, const char *path)
{
    static const char fn[] = "qxora_agent_get_connect_from_script";
    return traced(a, fn, [&]() -> tqv_error_t {
        tqv_error_t err = read_connect_script(a, fn, path);
        if (err)
            qxora_agent_clear_credentials(a);
        return err;
    });
}

tqv_error_t qxora_agent_get_connect_from_res_file(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_get_connect_from_res_file";
    return traced(a, fn, [&]() -> tqv_error_t {
        char *path = nullptr;
        tqv_error_t err = qxora_agent_get_connect_file_name(a, &path);
        if (err) {
            if (err->code == CODE_NOMEM || err->code == CODE_MISSING)
                return err;
            tqv_error_destroy(err);
            return not_located(fn);
        }
        err = qxora_agent_get_connect_from_script(a, path);
        free(path);
        return err;
    });
}

tqv_error_t qxora_agent_get_connect_file_name(qxora_agent_t *a, char **path)
{
    static const char fn[] = "qxora_agent_get_connect_file_name";
    return traced(a, fn, [&]() -> tqv_error_t {
        if (!path)
            return tqv_error_raise(fn, QXORA_AREA, CODE_MISSING, 67060,
                                   "The connect file name pointer is NULL.");
        if (!a->oracle_sid)
            return not_located(fn);
        if (!a->res_file || !qxora_res_file_exists(a->res_file))
            return not_located(fn);
        attr *key = nullptr;
        if (!attrlist_add(&key, "QVR_ORACLE_SID", a->oracle_sid))
            return no_memory(fn);
        qxora_resource_t *sid = nullptr;
        tqv_error_t err = qxora_get_resource_from_res_file(a->res_file, QXORA_RES_SID, key, &sid);
        attrlist_free(key);
        if (err)
            return err;
        const char *file = sid ? value_of(sid->entries, "QVR_ORACLE_CONNECT_FILE") : nullptr;
        if (!filled(file)) {
            qxora_destroy_resource(sid);
            return not_located(fn);
        }
        *path = strdup(file);
        qxora_destroy_resource(sid);
        return *path ? nullptr : no_memory(fn);
    });
}
