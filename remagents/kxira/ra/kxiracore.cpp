// The Informix agent's message table, its test message, the install and
// dbspace handlers, and the shared error and reply helpers.
#include "remagents/kxira/ra/kxiracore.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/gt_usage.h"
#include "messages/errtype.h"
#include "qvr/lib/rap/locators.h"
#include "remagents/common/ra/rautil.h"
#include "remagents/kxira/ra/kxiracore_util.h"

namespace kxira {

// Answers the agent's messages: kxira_dispatch finds a handler by message type, and the handler
// appends reply objects to the caller's list and returns null or one error object. Discovery
// reports trouble as a tqv_error_t, which from_tqv_error turns into the gt_obj_t a handler
// returns, consuming it on the way. An object under construction belongs to the function building
// it until it has been added to its parent or to the reply. Both discovery handlers open a logger
// of their own and release it with their lists before returning.
gt_obj_t *out_of_memory(const char *file, int line)
{
    return gt_error_create(file, line, 16, 24);
}

gt_obj_t *internal_error(const char *file, int line)
{
    return gt_error_create(file, line, 16, 23);
}

gt_obj_t *conversion_error()
{
    return gt_error_new(4, 51, 1,
                        "178165:Could not convert RAP result list to object. Check the cvnd logs "
                        "for more information.");
}

// Consumes err, so a caller that wants to log it must do so first. literal needs exactly one %s,
// which takes the error's text, or an empty one when there is none.
gt_obj_t *from_tqv_error(const char *literal, tqv_error_t err)
{
    char *text = tqv_error_get_i18n_text(err);
    gt_obj_t *out = gt_error_new(4, 43, 1, literal, ARGDESC_STRING, text ? text : "");
    free(text);
    tqv_error_destroy(err);
    return out;
}

tqv_error_t wrap(const char *func, int64_t code, errinfo *record)
{
    // A TQV_ERR_NOMEM code is not given to the constructor: TQV_ERR_BAD_DATA stands in for it, and
    // the real code is written to err->code afterwards.
    tqv_error_t err = tqv_error_create(func, 512,
                                       code == TQV_ERR_NOMEM ? int64_t{TQV_ERR_BAD_DATA} : code);
    // No_mem_err is one shared object, so it goes back untouched; storing this code or record in
    // it would change it for its other users.
    if (err == &No_mem_err)
        return err;
    err->code = code;
    tqv_error_set_errinfo(err, record);
    err_free(record);
    return err;
}

// Hands obj to reply, or frees it when that fails, so the caller must not touch obj after an
// error. A null obj counts as a failed allocation, which lets callers pass a constructor's result
// straight in.
gt_obj_t *append(gt_objlist_t *reply, gt_obj_t *obj)
{
    if (!obj)
        return KXIRA_OOM();
    if (!reply || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return KXIRA_OOM();
    }
    return nullptr;
}

Trace::Trace(const char *n) : name(n)
{
    if (Debug > 0 || (QjTrace & 0x1))
        debugprintf_0("%s: ENTER.\n", name);
}

Trace::~Trace()
{
    // Setting done before the scope ends leaves out the EXIT line.
    if (!done && (Debug > 0 || (QjTrace & 0x1)))
        debugprintf_0("%s: EXIT.\n", name);
}

// Gives null when no log directory is found; the handlers then pass that null on to the logging
// calls and carry on. The caller destroys the logger.
tqv_logger_t open_logger()
{
    const qj_shared_path logs = find_qvrapps_logsdir();
    if (logs.empty())
        return nullptr;
    char path[12288];
    std::snprintf(path, sizeof path, "%s%c%s.log", logs.shown(), '/', "krixifxagent");
    return tqv_logger_create(path, 0x2F, Debug);
}

}  // namespace kxira

namespace {

// A UTF-8 copy of a text; none stays none.
struct Utf8 {
    char *text;
    explicit Utf8(const char *s) : text(s ? mbs_to_utf8(s) : nullptr) {}
    ~Utf8() { free(text); }
    const char *get(const char *fallback) const { return text ? text : fallback; }
    Utf8(const Utf8 &) = delete;
    Utf8 &operator=(const Utf8 &) = delete;
};

// One server as a child entry of its "informix_home" object.
bool add_server_entry(gt_attr_t *children, const infx_servers_t *s)
{
    // The entry's "name" is the ONCONFIG value, while the server's own name goes under
    // INFORMIXSERVER. The converted texts are freed on either return.
    const Utf8 onconfig(s->onconfig), hosts(s->sqlhosts), name(s->name);
    const uint64_t number = static_cast<uint64_t>(static_cast<int64_t>(s->number));
    gt_attrlist_t entry = nullptr;
    // The chain stops at the first add that fails, and what the list holds by then is freed below.
    bool ok =
        gt_attrlist_addstring(&entry, "name", onconfig.get("")) &&
        gt_attrlist_addstring(&entry, "object_type", "config_file") &&
        gt_attrlist_addstring(&entry, "INFORMIXSQLHOSTS", hosts.get("")) &&
        gt_attrlist_addstring(&entry, "INFORMIXSERVER", name.get("")) &&
        gt_attrlist_addvalue(&entry, "INFORMIX_SERVER_NUM", GT_ULONG, &number, sizeof number) &&
        gt_attrlist_addstring(&entry, "INFORMIX_SERVER_TYPE", s->type ? s->type : "") &&
        gt_attrlist_addstring(&entry, "INFORMIX_SERVER_STAT", s->status == 2 ? "UP" : "DOWN") &&
        gt_attrlist_addstring(&entry, "INFORMIX_SERVER_VER", s->version ? s->version : "");
    if (!ok) {
        gt_attrlist_free(entry);
        return false;
    }
    return gt_attr_addvalptr(children, gt_val_new(GT_LIST, entry, 0));
}

// An installation without servers still gets its object, with an empty "children" list. Null
// stands for any failure, which kxira::append reports as out of memory.
gt_obj_t *home_object(const infx_dirs_t *d)
{
    gt_obj_t *obj = KXIRA_REPLY("informix_home");
    if (!obj)
        return nullptr;
    bool ok = gt_obj_setstring(obj, "name", d->informixdir);
    gt_attr_t *children = gt_attr_new_optional("children", GT_LIST, nullptr, 0);
    for (const infx_servers_t *s = d->servers; s && children && ok; s = s->next)
        ok = add_server_entry(children, s);
    // Once this add succeeds obj owns children, and freeing obj releases both; until then children
    // has to be freed by itself.
    ok = ok && children && gt_attrlist_addattrptr(&obj->attrs, children);
    if (!ok) {
        if (children && !ok)
            gt_attr_free(children);
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

}  // namespace

// Replies with a fixed string and then a fixed integer. If the integer fails, the string is
// already in reply and stays there.
gt_obj_t *kxira_test_message(gt_obj_t *, gt_objlist_t *reply)
{
    gt_obj_t *text = KXIRA_REPLY("send string");
    if (!text ||
        !gt_obj_setstring(text, "send string", "Krix Informix RA says - This is a test message")) {
        if (text)
            gt_obj_free(text);
        return KXIRA_OOM();
    }
    if (gt_obj_t *err = kxira::append(reply, text))
        return err;
    gt_obj_t *number = KXIRA_REPLY("send int");
    if (!number || !gt_obj_setint(number, "send int", 2008)) {
        if (number)
            gt_obj_free(number);
        return KXIRA_OOM();
    }
    return kxira::append(reply, number);
}

gt_obj_t *kxira_get_install_visibility(gt_obj_t *, gt_objlist_t *reply)
{
    kxira::Trace t("kxira_get_install_visibility");
    tqv_logger_t logger = kxira::open_logger();
    infx_dirs_t *dirs = nullptr;
    gt_obj_t *result = nullptr;
    tqv_error_t err = infx_dirs_get_visiblity(logger, &dirs);
    if (!err) {
        infx_dirs_log(logger, dirs);
        // Stops at the first append that fails; objects appended before it remain in reply beside
        // the returned error.
        for (const infx_dirs_t *d = dirs; d && !result; d = d->next)
            result = kxira::append(reply, home_object(d));
    }
    // Needed after a failure too, since discovery can fail when some paths are already listed.
    infx_dirs_free(dirs);
    if (err) {
        // Logged before the conversion, because from_tqv_error destroys err.
        tqv_logger_i18n_msg(logger, err);
        result = kxira::from_tqv_error("180573:Unable to obtain install visibility: %s", err);
    }
    tqv_logger_destroy(logger);
    return result;
}

namespace {

// The server record the wizard describes; a missing required attribute is
// its numbered message error.
gt_obj_t *server_from_request(gt_obj_t *request, infx_servers_t *s)
{
    struct Required {
        const char *name;
        const char *message;
    };
    // Checked in this order, so a request without INFORMIXSERVER and ONCONFIG is answered with
    // message 172323 alone.
    static const Required required[] = {
        {"INFORMIXSERVER", "172323:Unable to obtain dbspace visibility because the Informix "
                           "server is not specified."},
        {"INFORMIX_SERVER_STAT", "172324:Unable to obtain dbspace visibility because the "
                                 "Informix server status is not specified."},
        {"INFORMIXDIR", "172325:Unable to obtain dbspace visibility because the Informix home "
                        "directory is not specified."},
        {"ONCONFIG", "172326:Unable to obtain dbspace visibility because the Informix "
                     "configuration file is not specified."},
        {"INFORMIXSQLHOSTS", "172327:Unable to obtain dbspace visibility because the SQL host "
                             "is not specified."}};
    // Runs parallel to required[]: slot i takes the value of row i, so the two tables change
    // together. The null at index 1 marks INFORMIX_SERVER_STAT, which is stored as a number: "up"
    // gives 2, "DOWN" or another word gives 0.
    char **slots[] = {&s->name, nullptr, &s->informixdir, &s->onconfig, &s->sqlhosts};
    for (size_t i = 0; i < 5; ++i) {
        const char *v = ra_request_string(request, required[i].name);
        // Fields filled before the missing one stay in s, and the caller frees them with the
        // record.
        if (!v)
            return kxira::message_error(required[i].message);
        if (slots[i])
            *slots[i] = strdup(v);
        else
            s->status = strcasecmp(v, "UP") == 0 ? 2 : 0;
    }
    // These may be absent; the field then stays null, and set_env_var later removes the variable
    // instead of setting it.
    const char *optional[] = {"DB_LOCALE", "DBLANG", "SERVER_LOCALE", "CLIENT_LOCALE"};
    char **oslots[] = {&s->db_locale, &s->dblang, &s->server_locale, &s->client_locale};
    for (size_t i = 0; i < 4; ++i)
        if (const char *v = ra_request_string(request, optional[i]))
            *oslots[i] = strdup(v);
    return nullptr;
}

gt_obj_t *dbspace_object(const infx_servers_t *s, gt_objlist_t *reply)
{
    gt_obj_t *obj = KXIRA_REPLY("INFORMIXSERVER");
    if (!obj)
        return KXIRA_INTERNAL();
    const Utf8 name(s->name);
    bool ok = gt_obj_setstring(obj, "name", name.get(""));
    gt_attr_t *spaces = gt_attr_new_optional("instance_name", GT_LIST, nullptr, 0);
    // The parser adds an empty name for the end of its file and for rows it could not scan. They
    // are skipped here, so "rootdbs" and "" give one entry.
    for (const val *v = s->dbspaces; v && spaces && ok; v = v->next) {
        if (!*v->text)
            continue;
        const Utf8 space(v->text);
        gt_attrlist_t entry = nullptr;
        ok = gt_attrlist_addstring(&entry, "name", space.get("")) &&
             gt_attrlist_addstring(&entry, "object_type", "dbspace_name") &&
             gt_attr_addvalptr(spaces, gt_val_new(GT_LIST, entry, 0));
        if (!ok)
            gt_attrlist_free(entry);
    }
    if (!ok || !spaces || !gt_attrlist_addattrptr(&obj->attrs, spaces)) {
        if (spaces)
            gt_attr_free(spaces);
        gt_obj_free(obj);
        return KXIRA_INTERNAL();
    }
    if (!reply || !gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return KXIRA_INTERNAL();
    }
    return nullptr;
}

}  // namespace

// Works from the request alone, without install discovery. result gates the steps, so the first
// failure skips the rest and control still reaches the releases at the end.
gt_obj_t *kxira_get_dbspace_visibility(gt_obj_t *request, gt_objlist_t *reply)
{
    kxira::Trace t("kxira_get_dbspace_visibility");
    tqv_logger_t logger = kxira::open_logger();
    // Zeroed, so that infx_servers_free can release a record that was filled only in part.
    auto *server = static_cast<infx_servers_t *>(calloc(1, sizeof(infx_servers_t)));
    gt_obj_t *result = nullptr;
    infx_regex_t *re = nullptr;
    if (!server)
        result = kxira::message_error("172322:Unable to obtain dbspace visibility because the "
                                      "memory cannot be allocated.");
    if (!result)
        result = server_from_request(request, server);
    tqv_error_t err = nullptr;
    if (!result) {
        // Reading the dbaccess rows takes the last of these patterns; no onstat output is made on
        // this path.
        err = infx_regex_create(logger, &re);
        if (!err)
            err = infx_servers_get_dbspaces(logger, server, re);
        if (!err) {
            infx_servers_log(logger, server);
            result = dbspace_object(server, reply);
        } else {
            tqv_logger_i18n_msg(logger, err);
            result = kxira::from_tqv_error("172328:Unable to obtain dbspace visibility: %s", err);
        }
    }
    // This and the next call accept null, which covers a failed allocation and a request refused
    // before the patterns were compiled.
    infx_servers_free(server);
    infx_regex_free(re);
    tqv_logger_destroy(logger);
    return result;
}

// A null return has two meanings, told apart by *handled: with 1 the handler succeeded, with 0
// this table does not answer the type. Types are compared exactly, case included.
gt_obj_t *kxira_dispatch(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply, int *handled)
{
    using Handler = gt_obj_t *(*)(gt_obj_t *, gt_objlist_t *);
    struct Row {
        const char *type;
        Handler handler;
    };
    // "convert path" has no handler of its own: the common handler answers it.
    static const Row rows[] = {
        {"test message", kxira_test_message},
        {"install message", kxira_get_install_visibility},
        {"infx dbspace visibility message", kxira_get_dbspace_visibility},
        {"convert path", nullptr},
        {"infx get cfg file contents message", kxira_get_cfg_options},
        {"infx get parms message", kxira_get_known_parms},
        {"infx check parms message", kxira_verify_parms},
    };
    *handled = 0;
    if (!msgtype)
        return nullptr;
    for (const Row &r : rows)
        if (std::strcmp(msgtype, r.type) == 0) {
            if (!r.handler)
                return nullptr;
            *handled = 1;
            return r.handler(request, reply);
        }
    return nullptr;
}
