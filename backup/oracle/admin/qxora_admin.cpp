// The administration record: reading an RMAN script into wizard attributes,
// building the RMAN and RMAN-script resource lists, and taking the
// passwords out as lockbox entries.
#include "backup/oracle/admin/qxora_admin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <functional>
#include <string>

#include "backup/oracle/rman/rman_script.h"
#include "liblocal/core/qjalloc.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "module/parm/tqv_nameval.h"
#include "oracle/qxora_res.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int CODE_NO_HOME = 2;
constexpr int CODE_MISSING = 3;
constexpr int CODE_NO_CREDENTIAL = 9;

tqv_error_t logged(tqv_logger_t logger, const char *fn, const std::function<tqv_error_t()> &body)
{
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = body();
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool has_value(const attr *list, const char *name)
{
    const char *v = first_value(list, name);
    return v && *v;
}

// Zero bytes over the whole text, so the password is gone from the list
// while its length stays what it was.
void wipe(attr *list, const char *name)
{
    attr *a = attrlist_find(list, name);
    for (val *v = a ? a->values : nullptr; v; v = v->next)
        memset(v->text, 0, strlen(v->text));
}

}  // namespace

void qxora_admin_free(qxora_admin_t *admin)
{
    while (admin) {
        qxora_admin_t *next = admin->next;
        free(admin->script_file);
        free(admin->saveset_name);
        attrlist_free(admin->attrs);
        attrlist_free(admin->rman_attrs);
        attrlist_free(admin->rman_script_attrs);
        attrlist_free(admin->qvrkxo_attrs);
        tqv_parms_list_destroy(admin->parms);
        free(admin);
        admin = next;
    }
}

tqv_error_t qxora_admin_read_RMAN_script(tqv_logger_t logger, qxora_admin_t *admin, int, char **)
{
    static const char fn[] = "qxora_admin_read_RMAN_script";
    return logged(logger, fn, [&]() -> tqv_error_t {
        if (!admin || !admin->script_file)
            return tqv_error_create(fn, QXORA_ADMIN_AREA, CODE_MISSING);
        const char *file = admin->script_file;
        if (strncmp(file, "RMAN:", 5) == 0)
            file += 5;
        rman_script_t *script = rman_script_new(logger, file);
        if (!script)
            return tqv_error_create(fn, QXORA_ADMIN_AREA, CODE_NOMEM);
        tqv_error_t err = rman_parse(script);
        // The translation takes a product version, not the arguments; version 0
        // leaves the variables that later versions migrate in the environment.
        if (!err)
            err = rman_xlate_rman_script_to_attrlist(script, &admin->attrs, 0, nullptr);
        rman_script_free(script);
        return err;
    });
}

tqv_error_t qxora_admin_build_QVR_oracle_RMAN_script_attrlist(tqv_logger_t logger,
                                                              qxora_admin_t *admin)
{
    static const char fn[] = "qxora_admin_build_QVR_oracle_RMAN_script_attrlist";
    return logged(logger, fn, [&]() -> tqv_error_t {
        const attr *w = admin ? admin->attrs : nullptr;
        if (!first_value(w, "RMAN_SCRIPT_TEMPLATE"))
            return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_MISSING, 65130,
                                   "The RMAN script template attribute was not set.");
        if (!first_value(w, "RMAN_SCRIPT"))
            return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_MISSING, 65131,
                                   "The RMAN script attribute was not set.");
        attrlist_set(&admin->rman_script_attrs, "RMAN_SCRIPT_TEMPLATE",
                     first_value(w, "RMAN_SCRIPT_TEMPLATE"));
        attrlist_set(&admin->rman_script_attrs, "RMAN_SCRIPT", first_value(w, "RMAN_SCRIPT"));
        attrlist_set(&admin->rman_script_attrs, "name", "RMAN Script");
        attrlist_set(&admin->rman_script_attrs, "type", "QVR Oracle RMAN Script");
        return nullptr;
    });
}

tqv_error_t qxora_admin_build_QVR_oracle_RMAN_attrlist(tqv_logger_t logger, qxora_admin_t *admin)
{
    static const char fn[] = "qxora_admin_build_QVR_oracle_RMAN_attrlist";
    return logged(logger, fn, [&]() -> tqv_error_t {
        if (!admin)
            return tqv_error_create(fn, QXORA_ADMIN_AREA, CODE_MISSING);
        attrlist_set(&admin->rman_attrs, "type", "QVR Oracle RMAN");
        attrlist_set(&admin->rman_attrs, "name", "RMAN");
        char *home = nullptr;
        if (tqv_error_t err = tqv_parms_list_get_string(admin->parms, "ORACLE_HOME", &home))
            return err;
        if (!home || !*home) {
            free(home);
            return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_NO_HOME, 65132,
                                   "The ORACLE_HOME was not set in the qvrkxo script.");
        }
        attrlist_set(&admin->rman_attrs, "ORACLE_HOME", home);
        free(home);

        enum Need { VALUE, PRESENT };
        enum Copy { FIRST, FIRST_IF_VALUED, ALL };
        struct Row {
            const char *name;
            Need need;
            Copy copy;
            int msg;
            const char *text;
        };
        static const Row rows[] = {
            {"DB_USER", VALUE, FIRST, 65133, "The RMAN database user attribute was not set."},
            {"DB_INSTANCE", VALUE, FIRST, 65134,
             "The RMAN database service attribute was not set."},
            {"CAT_USER", PRESENT, FIRST, 65135, "The RMAN catalog user attribute was not set."},
            {"CAT_INSTANCE", PRESENT, FIRST, 65136,
             "The RMAN catalog service attribute was not set."},
            {"BKUP_DB", PRESENT, FIRST_IF_VALUED, 65137,
             "The RMAN backup database attribute was not set."},
            {"BKUP_TYPE", PRESENT, FIRST, 65140, "The RMAN backup type attribute was not set."},
            {"BKUP_TBS", PRESENT, ALL, 65138, "The RMAN backup tablespace attribute was not set."},
            {"BKUP_DF", PRESENT, ALL, 65139, "The RMAN backup datafile attribute was not set."},
            {"BKUP_LEVEL", PRESENT, FIRST, 65141, "The RMAN backup level attribute was not set."},
            {"SKIP_OPTIONS", PRESENT, ALL, 65142, "The RMAN skip options attribute was not set."},
            {"BKUP_FORMAT", PRESENT, FIRST, 65143, "The RMAN backup format attribute was not set."},
            {"BKUP_TAG", PRESENT, FIRST, 65144, "The RMAN backup tag attribute was not set."},
            {"INCLUDECF", VALUE, FIRST, 68575,
             "The RMAN 'include control file' attribute was not set."},
            {"INCLUDEARCH", VALUE, FIRST, 65146,
             "The RMAN include archivelog attribute was not set."},
            {"FILESPERSET", PRESENT, FIRST, 65147, "The RMAN filesperset attribute was not set."},
            {"QVR_PARMS", PRESENT, FIRST, 65148, "The RMAN parameters attribute was not set."},
            {"NUM_CHANNELS", PRESENT, FIRST, 65149,
             "The RMAN channel number attribute was not set."},
        };
        const attr *w = admin->attrs;
        std::string name;
        for (const Row &r : rows) {
            const attr *a = attrlist_find(w, r.name);
            if (!a || (r.need == VALUE && !has_value(w, r.name)))
                return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_MISSING, r.msg, r.text);
            const char *v = a->values ? a->values->text : nullptr;
            if (r.copy == ALL)
                attrlist_setlist(&admin->rman_attrs, r.name, a->values);
            else if (r.copy == FIRST || (v && *v))
                attrlist_set(&admin->rman_attrs, r.name, v);
            const bool valued = v && *v;
            if (strcmp(r.name, "DB_INSTANCE") == 0) {
                name = v;
            } else if (strcmp(r.name, "BKUP_TYPE") == 0 && valued) {
                name += "_";
                name += strcmp(v, "incremental") == 0  ? "incr_differential"
                        : strcmp(v, "cumulative") == 0 ? "incr_cumulative"
                                                       : v;
            } else if (strcmp(r.name, "BKUP_TBS") == 0 && valued) {
                name += std::string("/") + v;
            } else if (strcmp(r.name, "BKUP_DF") == 0) {
                if (valued)
                    name += std::string("/datafile_") + v;
                const size_t limit = strlen(first_value(w, "DB_INSTANCE")) + 126;
                std::string full = "RMAN:/" + name;
                if (full.size() > limit)
                    full.resize(limit);
                free(admin->saveset_name);
                admin->saveset_name = strdup(full.c_str());
                if (!admin->saveset_name)
                    return tqv_error_create(fn, QXORA_ADMIN_AREA, CODE_NOMEM);
            }
        }
        return nullptr;
    });
}

tqv_error_t qxora_admin_get_secrets(tqv_logger_t logger, qxora_admin_t *admin, attr **secrets)
{
    static const char fn[] = "qxora_admin_get_secrets";
    return logged(logger, fn, [&]() -> tqv_error_t {
        attr *w = admin ? admin->attrs : nullptr;
        if (!has_value(w, "DB_USER"))
            return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_NO_CREDENTIAL, 66301,
                                   "The Oracle database user name has not be found.");
        if (!has_value(w, "DB_INSTANCE"))
            return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_NO_CREDENTIAL, 66302,
                                   "The Oracle database service name has not be found.");
        if (!has_value(w, "DB_PASSWORD"))
            return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_NO_CREDENTIAL, 66303,
                                   "The Oracle database password has not be found.");
        auto entry = [](const char *prefix, const char *service, const char *user) {
            return std::string(prefix) + ":" + service + ":" + user;
        };
        attrlist_set(
            secrets,
            entry("ORCL_TARGET", first_value(w, "DB_INSTANCE"), first_value(w, "DB_USER")).c_str(),
            first_value(w, "DB_PASSWORD"));
        wipe(w, "DB_PASSWORD");
        if (!has_value(w, "CAT_USER"))
            return nullptr;
        if (!has_value(w, "CAT_INSTANCE"))
            return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_NO_CREDENTIAL, 66304,
                                   "The Oracle catalog service has not be found.");
        if (!has_value(w, "CAT_PASSWORD"))
            return tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_NO_CREDENTIAL, 66303,
                                   "The Oracle database password has not be found.");
        attrlist_set(secrets,
                     entry("ORCL_CATALOG", first_value(w, "CAT_INSTANCE"),
                           first_value(w, "CAT_USER"))
                         .c_str(),
                     first_value(w, "CAT_PASSWORD"));
        wipe(w, "CAT_PASSWORD");
        return nullptr;
    });
}

namespace {

// "TRUE" when the parameter resource's value is "enabled"; a missing
// resource file counts as "FALSE".
tqv_error_t flag_of(qxora_res_file_t *res, const char *name, const char **value)
{
    *value = "FALSE";
    attr *key = nullptr;
    attrlist_set(&key, name, nullptr);
    qxora_resource_t *r = nullptr;
    tqv_error_t err = qxora_get_resource_from_res_file(res, QXORA_RES_PARAMETER, key, &r);
    attrlist_free(key);
    if (err && err->code == 103) {
        tqv_error_destroy(err);
        return nullptr;
    }
    if (err)
        return err;
    if (r && r->entries && r->entries->values &&
        strcasecmp(r->entries->values->text, "enabled") == 0)
        *value = "TRUE";
    qxora_destroy_resource(r);
    return nullptr;
}

}  // namespace

tqv_error_t qxora_admin_build_qvrkxo_attrlist(tqv_logger_t logger, qxora_admin_t *admin)
{
    static const char fn[] = "qxora_admin_build_qvrkxo_attrlist";
    return logged(logger, fn, [&]() -> tqv_error_t {
        if (!admin)
            return tqv_error_create(fn, QXORA_ADMIN_AREA, CODE_MISSING);
        attr *parms = nullptr, *env = nullptr;
        char *env_text = nullptr;
        qxora_res_file_t *res = nullptr;
        tqv_error_t err = tqv_parms_list_to_attrlist(admin->parms, &parms, 1);
        attr **out = &admin->qvrkxo_attrs;
        if (!err)
            for (const char *n : {"PRECMD", "POSTCMD", "QVR_RMAN_ARGUMENTS", "QVR_SB_DEBUG_FILE"})
                attrlist_set(out, n, first_value(parms, n));
        if (!err && has_value(parms, "ENV"))
            err = tqv_comma_str_to_attrlist(&env, first_value(parms, "ENV"));
        if (!err && has_value(parms, "QVR_CLIENT"))
            attrlist_set(&env, "QVR_CLIENT", first_value(parms, "QVR_CLIENT"));
        if (!err && env)
            err = tqv_attrlist_to_comma_str(env, &env_text, 0);
        if (!err && env_text)
            attrlist_set(out, "ENV", env_text);
        if (!err) {
            static const char *const kept_out[] = {"QVR_SERVER",       "ENV",
                                                   "QVR_CLIENT",       "NLS_LANG",
                                                   "ORACLE_SID",       "QVR_SAVESET_NAME",
                                                   "PRECMD",           "POSTCMD",
                                                   "ORACLE_HOME",      "QVR_RMAN_ARGUMENTS",
                                                   "QVR_SB_DEBUG_FILE"};
            for (const attr *a = parms; a; a = a->next) {
                bool skip = !a->values || !*a->values->text;
                for (const char *k : kept_out)
                    skip = skip || strcmp(a->name, k) == 0;
                if (!skip)
                    attrlist_set(out, a->name, a->values->text);
            }
            attrlist_set(out, "NLS_LANG", first_value(parms, "NLS_LANG"));
            res = qxora_create_res_file(logger);
            if (!res)
                err = tqv_error_raise(fn, QXORA_ADMIN_AREA, CODE_MISSING, 24283,
                                      "The QXORA resource file handle could not be allocated.");
        }
        for (const char *n : {"QVR_BUNDLING", "QVR_INCR_EXPIRATION"}) {
            if (err)
                break;
            const char *value = "FALSE";
            err = flag_of(res, n, &value);
            if (!err)
                attrlist_set(out, n, value);
        }
        if (!err) {
            attrlist_set(out, "type", "QVR Oracle qvrkxo");
            attrlist_set(out, "name", "qvrkxo");
            tqv_logger_attrlist(logger, *out);
        }
        qxora_destroy_res_file(res);
        free(env_text);
        attrlist_free(env);
        attrlist_free(parms);
        return err;
    });
}
