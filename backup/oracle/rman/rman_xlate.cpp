// Translating wizard attributes into an RMAN script and a parsed script into
// wizard attributes.
#include "backup/oracle/rman/rman_xlate.h"

#include <strings.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/rman/rman_tokenize.h"
#include "liblocal/text/qjstring.h"
#include "messages/msglog.h"
#include "module/parm/tqv_nameval.h"

namespace {

tqv_error_t bad(const char *fn, int msgnum, const char *text)
{
    return tqv_error_raise(fn, RMAN_XLATE_AREA, RMAN_XLATE_UNSUPPORTED, msgnum, text);
}

// A value that cannot be written into script text as it stands.
tqv_error_t unwritable(const char *fn, const char *name)
{
    return tqv_error_raise(fn, RMAN_XLATE_AREA, RMAN_XLATE_UNSUPPORTED, 0,
                           "The value of %s cannot be written into an RMAN script.", ARGDESC_STRING,
                           name);
}

const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values ? a->values->text : nullptr;
}

bool present(const attr *list, const char *name)
{
    return attrlist_find(list, name) != nullptr;
}

bool quotable(const char *text)
{
    return text && !strpbrk(text, "'\"\r\n");
}

bool digits(const char *text)
{
    if (!text || !*text)
        return false;
    for (const char *p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

struct words {
    rman_string_list *list = nullptr;
    tqv_error_t err = nullptr;
    ~words() { rman_string_list_free(list); }
    void put(std::initializer_list<const char *> ws)
    {
        for (const char *w : ws)
            if (!err)
                err = rman_string_list_append(&list, w);
    }
    void put_quoted(const char *text)
    {
        char *q = nullptr;
        if (!err)
            err = add_quotes(&q, text);
        put({q});
        free(q);
    }
};

// 'user/password@service' as the connect-string split reads it back.
tqv_error_t put_credentials(const char *fn, words &w, const char *user, const char *password,
                            const char *service)
{
    if (!quotable(user) || strchr(user, '/') || !quotable(password) || !quotable(service) ||
        strchr(service, '@'))
        return unwritable(fn, "the connection");
    w.put_quoted((std::string(user) + "/" + password + "@" + service).c_str());
    return nullptr;
}

tqv_error_t channel_count(const char *fn, const attr *attrs, uint64_t *count)
{
    const char *text = first_value(attrs, "NUM_CHANNELS");
    if (!text)
        return bad(fn, 65586, "The number of channels was not set in the attribute list.");
    int error = 0;
    char *end = nullptr;
    uint64_t n = qj_strtoui64(text, &end, 10, &error);
    if (error || end == text || (end && *end) || n == 0)
        return bad(fn, 65587, "The number of channels was set to 0 in the attribute list.");
    if (n >= 32766)
        return bad(fn, 75453, "Invalid number of channels.");
    *count = n;
    return nullptr;
}

tqv_error_t build_text(const char *fn, const attr *attrs, int include_connect, words &w)
{
    if (include_connect) {
        const char *u = first_value(attrs, "DB_USER"), *p = first_value(attrs, "DB_PASSWORD"),
                   *s = first_value(attrs, "DB_INSTANCE");
        if (!u || !p || !s)
            return bad(fn, 65584,
                       "One of the db user, db password or db net service was not set in the "
                       "attributes.");
        w.put({"connect", "target"});
        if (tqv_error_t err = put_credentials(fn, w, u, p, s))
            return err;
        w.put({";", "\n"});
        const char *cu = first_value(attrs, "CAT_USER"), *cp = first_value(attrs, "CAT_PASSWORD"),
                   *cs = first_value(attrs, "CAT_INSTANCE");
        if ((cu || cp || cs) && !(cu && cp && cs))
            return bad(fn, 65585,
                       "At least one of the catalog user, password and service was not set.");
        if (cu) {
            w.put({"connect", "catalog"});
            if (tqv_error_t err = put_credentials(fn, w, cu, cp, cs))
                return err;
            w.put({";", "\n"});
        }
    }
    w.put({"\n", "run", "{", "\n"});
    uint64_t channels = 0;
    if (tqv_error_t err = channel_count(fn, attrs, &channels))
        return err;
    if (!present(attrs, "BKUP_FORMAT"))
        return bad(fn, 65588, "The backup format was not set in the attribute list.");
    if (!present(attrs, "QVR_PARMS"))
        return bad(fn, 65589, "The send parameters were not set in the attribute list.");
    std::string env, send;
    if (const char *parms = first_value(attrs, "QVR_PARMS")) {
        attr *rest = nullptr, *debug = nullptr;
        if (tqv_error_t err = tqv_comma_str_to_attrlist(&rest, parms)) {
            attrlist_free(rest);
            return err;
        }
        for (const char *name : {"QVR_DEBUG_FILE", "QVR_DEBUG_LEVEL"}) {
            attr *a = attrlist_find(rest, name);
            if (a && a->values) {
                attrlist_setlist(&debug, a->name, a->values);
                attr_delete(&rest, name);
            }
        }
        char *e = nullptr, *s = nullptr;
        tqv_error_t err = tqv_attrlist_to_comma_str(debug, &e, 0);
        if (!err)
            err = tqv_attrlist_to_comma_str(rest, &s, 0);
        env = e ? e : "";
        send = s ? s : "";
        free(e);
        free(s);
        attrlist_free(rest);
        attrlist_free(debug);
        if (err)
            return err;
        if (!quotable(env.c_str()) || !quotable(send.c_str()))
            return unwritable(fn, "QVR_PARMS");
    }
    const char *format = first_value(attrs, "BKUP_FORMAT");
    if (format && !quotable(format))
        return unwritable(fn, "BKUP_FORMAT");
    for (uint64_t i = 1; i <= channels; ++i) {
        w.put({"allocate channel", ("t" + std::to_string(i)).c_str(), "device type", "'sbt'"});
        if (format) {
            w.put({"format", "="});
            w.put_quoted(format);
        }
        if (!env.empty())
            w.put({"parms", "=", ("'ENV=(" + env + ")'").c_str()});
        w.put({";", "\n"});
    }
    if (!send.empty())
        w.put({"send", ("'QVR_ENV=(" + send + ")'").c_str(), ";", "\n"});
    w.put({"backup"});
    if (!present(attrs, "BKUP_TAG"))
        return bad(fn, 68579, "The 'BKUP_TAG' parameter is missing from the attribute list.");
    if (const char *tag = first_value(attrs, "BKUP_TAG")) {
        if (!quotable(tag))
            return unwritable(fn, "BKUP_TAG");
        w.put({"tag", "="});
        w.put_quoted(tag);
    }
    if (!present(attrs, "FILESPERSET"))
        return bad(fn, 65591, "The filespserset is missing from the attribute list.");
    if (const char *fps = first_value(attrs, "FILESPERSET")) {
        if (!digits(fps))
            return unwritable(fn, "FILESPERSET");
        w.put({"filesperset", "=", fps});
    }
    const char *type = first_value(attrs, "BKUP_TYPE");
    if (!type)
        return bad(fn, 65592, "The BKUP_TYPE is missing from the attribute list.");
    if (strcmp(type, "full") == 0) {
        w.put({"full"});
    } else if (strcmp(type, "incremental") == 0 || strcmp(type, "cumulative") == 0) {
        const char *level = first_value(attrs, "BKUP_LEVEL");
        if (!level)
            return bad(fn, 65592, "The BKUP_TYPE is missing from the attribute list.");
        if (!digits(level))
            return unwritable(fn, "BKUP_LEVEL");
        w.put({"incremental", "level", "=", level});
        if (strcmp(type, "cumulative") == 0)
            w.put({"cumulative"});
    }
    const attr *skip = attrlist_find(attrs, "SKIP_OPTIONS");
    if (!skip)
        return bad(fn, 65593, "The SKIP_OPT is missing from the attribute list.");
    for (const val *v = skip->values; v; v = v->next) {
        if (strcasecmp(v->text, "inaccessible") != 0 && strcasecmp(v->text, "offline") != 0 &&
            strcasecmp(v->text, "readonly") != 0)
            return unwritable(fn, "SKIP_OPTIONS");
        w.put({"skip", v->text});
    }
    const char *db = first_value(attrs, "BKUP_DB");
    if (!db)
        return bad(fn, 65594, "The BKUP_DB is missing from the attribute list.");
    if (strcmp(db, "TRUE") == 0)
        w.put({"(", "database", ")"});
    // Names: bare when the scanner reads them back as one word, else quoted.
    auto put_names = [&](const attr *a, const char *word, bool numbers) -> tqv_error_t {
        if (!a->values)
            return nullptr;
        w.put({"(", word});
        for (const val *v = a->values; v; v = v->next) {
            if (v != a->values)
                w.put({","});
            if ((numbers && digits(v->text)) || (!numbers && rman_is_plain_word(v->text)))
                w.put({v->text});
            else if (quotable(v->text))
                w.put_quoted(v->text);
            else
                return unwritable(fn, a->name);
        }
        w.put({")"});
        return nullptr;
    };
    const attr *tbs = attrlist_find(attrs, "BKUP_TBS");
    if (!tbs)
        return bad(fn, 65595, "The BKUP_TBS is missing from the attribute list.");
    if (tqv_error_t err = put_names(tbs, "tablespace", false))
        return err;
    const attr *df = attrlist_find(attrs, "BKUP_DF");
    if (!df)
        return bad(fn, 65596, "The BKUP_DF is missing from the attribute list.");
    if (tqv_error_t err = put_names(df, "datafile", true))
        return err;
    const char *arch = first_value(attrs, "INCLUDEARCH");
    if (!arch)
        return bad(fn, 65598, "The INCLUDEARCH is missing from the attribute list.");
    if (strcmp(arch, "TRUE") == 0)
        w.put({"(", "archivelog", "all", ")"});
    const char *cf = first_value(attrs, "INCLUDECF");
    if (!cf)
        return bad(fn, 65597, "The INCLUDECF is missing from the attribute list.");
    if (strcmp(cf, "TRUE") == 0)
        w.put({"(", "current", "controlfile", ")"});
    w.put({";", "\n"});
    if (tqv_error_t err = channel_count(fn, attrs, &channels))
        return err;
    for (uint64_t i = 1; i <= channels; ++i)
        w.put({"release channel", ("t" + std::to_string(i)).c_str(), ";", "\n"});
    w.put({"}", "\n"});
    return nullptr;
}

void add_credentials(attr **attrs, const rman_xlate_info_t *info)
{
    attrlist_add(attrs, "DB_USER", info->target_user);
    attrlist_add(attrs, "DB_PASSWORD", info->target_password);
    attrlist_add(attrs, "DB_INSTANCE", info->target_service);
    attrlist_add(attrs, "CAT_USER", info->catalog_user);
    attrlist_add(attrs, "CAT_PASSWORD", info->catalog_password);
    attrlist_add(attrs, "CAT_INSTANCE", info->catalog_service);
}

const char *truth(int32_t flag)
{
    return flag ? "TRUE" : "FALSE";
}

// Takes a migrated variable out of the environment when it has a value.
bool migrate_out(attr **env, const char *name)
{
    const char *v = first_value(*env, name);
    if (!v || !*v)
        return false;
    attr_delete(env, name);
    return true;
}

tqv_error_t environment_attributes(attr **attrs, const rman_xlate_info_t *info, int version,
                                   char **pool)
{
    attr *env = attrlist_dup(info->channel_debug_parms);
    for (const attr *a = info->send_parms; a; a = a->next)
        attrlist_setlist(&env, a->name, a->values);
    if (version > 7609) {
        const char *v = first_value(env, "QVR_DATA_VOLUME_POOL");
        if (v && *v) {
            if (pool && (!*pool || !**pool)) {
                free(*pool);
                *pool = strdup(v);
            }
            migrate_out(&env, "QVR_DATA_VOLUME_POOL");
            msg_print(0, 53000, MSG_STDOUT, "%s is ignored by migration\n", ARGDESC_STRING,
                      "QVR_DATA_VOLUME_POOL");
        }
    }
    if (version > 7999 && migrate_out(&env, "QVR_DIRECT_ACCESS"))
        msg_print(0, 53000, MSG_STDOUT, "%s is ignored by migration\n", ARGDESC_STRING,
                  "QVR_DIRECT_ACCESS");
    for (const char *name : {"QVR_SAVESET_NAME", "QVR_SERVER", "QVR_GROUP"})
        if (migrate_out(&env, name))
            msg_print(0, 50000, MSG_STDOUT,
                      (std::string(name) + " is ignored by migration\n").c_str());
    if (migrate_out(&env, "QVR_DEVICE_INTERFACE"))
        msg_print(0, 50000, MSG_STDOUT, "%s is ignored by migration\n", ARGDESC_STRING,
                  "QVR_DEVICE_INTERFACE");
    for (const char *name : {"QVR_DEDUP_BACKUP", "QVR_DEDUP_NODE"})
        if (migrate_out(&env, name))
            msg_print(0, 50000, MSG_STDOUT,
                      (std::string(name) + " is ignored by migration\n").c_str());
    char *text = nullptr;
    tqv_error_t err = env ? tqv_attrlist_to_comma_str(env, &text, 0) : nullptr;
    attrlist_free(env);
    if (err)
        return err;
    attrlist_add(attrs, "QVR_PARMS", text);
    free(text);
    return nullptr;
}

void describe(attr **attrs, const rman_xlate_info_t *info)
{
    attrlist_add(attrs, "RMAN_SCRIPT_TEMPLATE", "FALSE");
    attrlist_add(attrs, "NUM_CHANNELS",
                 info->num_channels ? std::to_string(info->num_channels).c_str() : nullptr);
    static const char *const Types[] = {"full", "full", "incremental", "cumulative"};
    const uint64_t type = info->backup_type <= 3 ? info->backup_type : 0;
    attrlist_add(attrs, "BKUP_TYPE", Types[type]);
    attrlist_add(attrs, "BKUP_LEVEL", type >= 2 ? std::to_string(info->backup_level).c_str() : "0");
    if (info->skip_flag) {
        val *skips = nullptr;
        if (info->inaccessible)
            vallist_add(&skips, "inaccessible");
        if (info->offline)
            vallist_add(&skips, "offline");
        if (info->readonly)
            vallist_add(&skips, "readonly");
        attrlist_setlist(attrs, "SKIP_OPTIONS", skips);
        vallist_free(skips);
    } else {
        attrlist_add(attrs, "SKIP_OPTIONS", nullptr);
    }
    attrlist_add(attrs, "BKUP_DB", truth(info->database));
    if (info->tablespaces)
        attrlist_setlist(attrs, "BKUP_TBS", info->tablespaces);
    else
        attrlist_add(attrs, "BKUP_TBS", nullptr);
    if (info->datafiles)
        attrlist_setlist(attrs, "BKUP_DF", info->datafiles);
    else
        attrlist_add(attrs, "BKUP_DF", nullptr);
    attrlist_add(attrs, "BKUP_FORMAT", info->format ? info->format->text : nullptr);
    attrlist_add(attrs, "BKUP_TAG", info->tag && *info->tag ? info->tag : nullptr);
    attrlist_add(attrs, "INCLUDECF", truth(info->controlfile));
    attrlist_add(attrs, "INCLUDEARCH", truth(info->archivelog));
}

}  // namespace

tqv_error_t rman_xlate_attrlist_to_rman_script(rman_script *script, const attr *attrs,
                                               int include_connect, char **text)
{
    static const char fn[] = "rman_xlate_attrlist_to_rman_script";
    tqv_logger_t logger = script ? script->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    if (!text) {
        err = tqv_error_raise(fn, RMAN_XLATE_AREA, RMAN_XLATE_NULL, 65096,
                              "The pointer for the RMAN script text is NULL.");
    } else {
        *text = nullptr;
        words w;
        err = build_text(fn, attrs, include_connect, w);
        if (!err)
            err = w.err;
        if (!err)
            err = rman_join_tokens(w.list, text);
    }
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

tqv_error_t rman_xlate_rman_script_to_attrlist(rman_script_t *script, attr **attrs, int version,
                                               char **pool)
{
    static const char fn[] = "rman_xlate_rman_script_to_attrlist";
    tqv_logger_t logger = script ? script->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    auto done = [&](tqv_error_t err) {
        tqv_logger_exit_msg(logger, fn, err);
        return err;
    };
    if (!script || !script->first)
        return done(tqv_error_raise(fn, RMAN_XLATE_AREA, RMAN_XLATE_NULL, 65097,
                                    "The RMAN script contains no RMAN data."));
    rman_xlate_info_t *info = nullptr;
    if (tqv_error_t err = rman_xlate_info(script, &info)) {
        rman_xlate_info_free(info);
        return done(err);
    }
    rman_xlate_info_print(logger, info);
    tqv_error_t err = nullptr;
    if (info->proxy) {
        err = bad(fn, 71975, "The 'proxy' option is not supported by the Krix Oracle Wizard.");
    } else {
        add_credentials(attrs, info);
        if (script->has_ignored || info->inconsistent_entries || info->unsupported_parms ||
            info->unresolved_paths) {
            if (info->allocate_channel_contains_send) {
                err = tqv_error_raise(fn, RMAN_XLATE_AREA, RMAN_XLATE_NO_RAP_COPY, 71976,
                                      "The RMAN script cannot be copied into the RAP database.  "
                                      "Krix Oracle does not support 'allocate channel' commands "
                                      "that contain 'send'.");
            } else {
                char *text = nullptr;
                err = rman_script_get_text(script, &text, 0);
                if (!err) {
                    attrlist_add(attrs, "RMAN_SCRIPT", text);
                    attrlist_add(attrs, "RMAN_SCRIPT_TEMPLATE", "TRUE");
                    for (const char *name :
                         {"NUM_CHANNELS", "BKUP_TYPE", "BKUP_LEVEL", "SKIP_OPTIONS", "BKUP_DB",
                          "BKUP_DF", "BKUP_TBS", "BKUP_FORMAT", "BKUP_TAG"})
                        attrlist_add(attrs, name, nullptr);
                    attrlist_add(attrs, "INCLUDECF", "FALSE");
                    attrlist_add(attrs, "INCLUDEARCH", "FALSE");
                    attrlist_add(attrs, "FILESPERSET", nullptr);
                    attrlist_add(attrs, "QVR_PARMS", nullptr);
                }
                free(text);
            }
        } else {
            describe(attrs, info);
            err = environment_attributes(attrs, info, version, pool);
            if (!err)
                attrlist_add(attrs, "FILESPERSET",
                             info->filesperset_flag ? std::to_string(info->filesperset).c_str()
                                                    : nullptr);
            char *text = nullptr;
            if (!err)
                err = rman_xlate_attrlist_to_rman_script(script, *attrs, 0, &text);
            if (!err)
                attrlist_add(attrs, "RMAN_SCRIPT", text);
            free(text);
        }
    }
    rman_xlate_info_free(info);
    return done(err);
}

tqv_error_t rman_xlate_rman_connect_file_to_attrlist(rman_script *script, attr **attrs)
{
    static const char fn[] = "rman_xlate_rman_connect_file_to_attrlist";
    tqv_logger_t logger = script ? script->logger : nullptr;
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    if (!script || !script->first) {
        err = tqv_error_raise(fn, RMAN_XLATE_AREA, RMAN_XLATE_NULL, 92931,
                              "Unable to get credentials from the RMAN connection file.");
    } else {
        rman_xlate_info_t *info = nullptr;
        err = rman_xlate_info(script, &info);
        if (!err && info)
            add_credentials(attrs, info);
        rman_xlate_info_free(info);
    }
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}
