// The DB2 agent's wizard parameters: the names of a group, the check of a
// parameter set, an existing configuration file sorted into groups, and
// the writing of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/data/qjlist.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/text/qjencode.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/render.h"
#include "module/app/krix_apptype.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_dedup_check.h"
#include "module/parm/tqv_cfg_parse.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/ra_lib/ra_response.h"
#include "qvr/lib/rap/resencrypt.h"
#include "remagents/common/ra/ra_wizparms.h"
#include "remagents/common/ra/rautil.h"
#include "remagents/db2ra/ra/db2racore.h"
#include "remagents/db2ra/ra/db2racore_util.h"

namespace {

// The record rendered in the process's locale, as a message error.
gt_obj_t *rendered_error(const errinfo *err)
{
    rendered_msgs *r = msg_render(err, nullptr);
    const std::string num = std::to_string(err->structext.id ? err->structext.id : 0);
    const std::string literal = num + ":%s";
    gt_obj_t *out = db2ra_message_error(literal.c_str(), r && r->text ? r->text : "");
    free_rendered_msgs(&r);
    return out;
}

// The configuration-write error: the module error's localised text under its number.
gt_obj_t *cfg_write_error(tqv_error_t err)
{
    char *text = tqv_error_get_i18n_text(err);
    const long num = err->err ? static_cast<long>(err->err->structext.id) : 0;
    const std::string literal = std::to_string(num) + ":%s";
    gt_obj_t *out = gt_error_new(GT_SEV_RETRYABLE, 40, 1, literal.c_str(), ARGDESC_STRING,
                                 text ? text : "");
    free(text);
    tqv_error_destroy(err);
    return out;
}

// One reply object of "object_type" type holding the list's attributes.
gt_obj_t *append_group(gt_objlist_t *reply, const attr *list, const char *type)
{
    gt_obj_t *obj = nullptr;
    if (!ra_attrlist_to_response(list, &obj, type))
        return db2ra_conversion_error();
    if (!gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return db2ra_oom_error();
    }
    return nullptr;
}

// The first value of an attribute-list attribute, converted; absent gives
// an empty list and true, an empty list value false.
bool request_parms(const gt_obj_t *request, const char *name, attr **out)
{
    gt_val_t *v = nullptr;
    if (!gt_obj_firstval(request, name, &v) || !v)
        return true;
    return v->type == 9 && gt_attrlist_to_rapattrlist2(v->u.list, out) != 0;
}

bool names_for_reply(const gt_obj_t *request, const char *name)
{
    gt_attr_t *encr = nullptr;
    if (!gt_obj_findmeta(request, &encr, "client_encr") || !encr)
        return false;
    gt_attrlist_t names = gt_attr_getlist(encr);
    gt_attr_t *found = nullptr;
    return names && gt_attrlist_findattr(names, &found, name) && found;
}

}  // namespace

gt_obj_t *db2ra_get_known_parms(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_get_known_parms";
    DPRINTF(3, "%s: ENTER\n", fn);
    const char *type = db2ra_req_string(request, "parm type");
    if (!type)
        return nullptr;
    struct Group {
        const char *type;
        const tqv_parm_def_t *const *defs;
    } groups[] = {{"ret known wiz parms", KRIX_DB2_Wiz_Parms_Defs},
                  {"ret extended wiz parms", KRIX_DB2_Wiz_Extended_Parms_Defs},
                  {"ret known smgr wiz parms", KRIX_DB2_SMGR_Wiz_Parms_Defs},
                  {"ret extended smgr wiz parms", KRIX_DB2_SMGR_Wiz_Extended_Parms_Defs},
                  {"ret common wiz parms", KRIX_DB2_Wiz_Common_Parms_Defs}};
    const tqv_parm_def_t *const *defs = nullptr;
    for (const Group &g : groups)
        if (std::strcmp(type, g.type) == 0)
            defs = g.defs;
    tqv_parms_list_t *list = tqv_parms_list_create(nullptr, 0);
    if (!list) {
        DPRINTF(0, "\tError creating wiz_parm_list.\n");
        return db2ra_oom_error();
    }
    tqv_error_t err = defs ? tqv_parms_list_init(list, defs) : nullptr;
    if (!defs || err) {
        DPRINTF(0, "\nError initing parm_list.\n");
        char *text = err ? tqv_error_get_ascii_text(err) : nullptr;
        std::printf("%s", text ? text : "");
        free(text);
        tqv_error_destroy(err);
        tqv_parms_list_destroy(list);
        return db2ra_oom_error();
    }
    val *names = nullptr;
    parms_list_to_vallist(list, &names);
    tqv_parms_list_destroy(list);
    attr *group = nullptr;
    if (names)
        attrlist_setlist_nodup(&group, type, names);
    gt_obj_t *out = append_group(reply, group, type);
    attrlist_free(group);
    DPRINTF(3, "%s: EXIT\n", fn);
    return out;
}

gt_obj_t *checkParmPath(const char *name, const attr *list)
{
    const char *value = attrlist_getvalue(list, name);
    if (!value)
        return nullptr;
    qj_stat_t st{};
    if (qj_stat(value, &st) != 0)
        return db2ra_message_error("92875:Could not find directory '%s'.\n", value);
    if (!S_ISDIR(st.st_mode))
        return gt_error_new(GT_SEV_RETRYABLE, 43, 1,
                            "93068:The '%s' parameter setting is not a directory, '%s'. Set the "
                            "parameter value to a directory.\n",
                            ARGDESC_STRING, name, ARGDESC_STRING, value);
    if (access(value, W_OK) != 0)
        return db2ra_message_error("97843:You do not have write permissions to '%s'.\n", value);
    return nullptr;
}

gt_obj_t *checkParmDb2VendorLibPath(const char *name, const attr *list)
{
    const char *value = attrlist_getvalue(list, name);
    if (!value || !*value)
        return nullptr;
    const char *slash = std::strrchr(value, '/');
    if (!slash || std::strncmp(slash + 1, "libkrixdb2", 10) != 0)
        return gt_error_new(GT_SEV_RETRYABLE, 43, 1,
                            "84154:Error verifying the path for %s. Please ensure that %s is the "
                            "full path including %s library filename.",
                            ARGDESC_STRING, name, ARGDESC_STRING, value, ARGDESC_STRING,
                            "libkrixdb2");
    if (access(value, F_OK) != 0)
        return gt_error_new(GT_SEV_RETRYABLE, 43, 1,
                            "84155:Error verifying the path for %s. Please ensure that %s exists.",
                            ARGDESC_STRING, name, ARGDESC_STRING, value);
    return nullptr;
}

gt_obj_t *db2ra_verify_parms(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_verify_parms";
    DPRINTF(3, "%s: ENTER\n", fn);
    attr *list = nullptr;
    if (!request_parms(request, "check parms list message", &list)) {
        attrlist_free(list);
        return db2ra_message_error("66619:Error retreiving table values.");
    }
    gt_obj_t *out = checkParmPath("QVR_DIAGNOSTIC_DEST", list);
    if (!out)
        out = checkParmDb2VendorLibPath("DB2_VENDOR_LIB_PATH", list);
    attr *matched = nullptr;
    if (!out) {
        if (tqv_error_t e = generate_parms(list, KRIX_DB2_Wiz_Extended_Parms_Defs, &matched)) {
            char *text = tqv_error_get_i18n_text(e);
            out = db2ra_message_error("66620:Error verifying parameters: %s", text ? text : "");
            free(text);
            tqv_error_destroy(e);
        }
    }
    if (!out) {
        attrlist_remove(&matched, &list);
        out = append_group(reply, matched, "ret extended wiz parms");
        if (!out)
            out = append_group(reply, list, "ret unknown wiz parms");
    }
    attrlist_free(matched);
    attrlist_free(list);
    DPRINTF(3, "%s: EXIT\n", fn);
    return out;
}

namespace {

// USER_PSWD in clear for a console that asks for it enciphered, else gone.
gt_obj_t *password_for_reply(const gt_obj_t *request, int32_t version, attr **list)
{
    const char *stored = attrlist_getvalue(*list, "USER_PSWD");
    if (!stored || version < 2 || !names_for_reply(request, "USER_PSWD")) {
        attr_delete(list, "USER_PSWD");
        return nullptr;
    }
    std::string copy = stored;
    if (copy.size() >= 2 && copy[0] == '"' && !is_legacy_crypt(copy.c_str() + 1)) {
        copy = copy.substr(1);
        if (!copy.empty() && copy.back() == '"')
            copy.pop_back();
    }
    char *clear = nullptr;
    if (errinfo *e = tqv_decrypt(nullptr, copy.c_str(), &clear)) {
        gt_obj_t *out = rendered_error(e);
        err_free(e);
        return out;
    }
    attrlist_set(list, "USER_PSWD", clear ? clear : "");
    if (clear) {
        explicit_bzero(clear, std::strlen(clear));
        free(clear);
    }
    return nullptr;
}

}  // namespace

gt_obj_t *db2ra_get_cfg_options(gt_obj_t *request, gt_objlist_t *reply, int smgr)
{
    static const char fn[] = "db2ra_get_cfg_options";
    DPRINTF(3, "%s: ENTER\n", fn);
    const char *location = db2ra_req_string(request, "existing_config_location");
    int32_t version = 0;
    db2ra_req_int(request, "convane_framework_version", &version);
    if (!location)
        return db2ra_message_error("66022:No KXDB2 configuration file specified.");
    attr *list = nullptr;
    if (tqv_error_t e = get_parms_from_file(location, &list, nullptr)) {
        errinfo *rec = tqv_error_to_errinfo(e);
        gt_obj_t *out = rendered_error(rec);
        tqv_error_destroy(e);
        attrlist_free(list);
        return out;
    }
    if (!list)
        return nullptr;
    gt_obj_t *out = nullptr;
    if (tqv_error_t e = checkDedupSettingsWithAttrlist(0, KRIX_APP_DB2, nullptr, list)) {
        out = rendered_error(tqv_error_to_errinfo(e));
        tqv_error_destroy(e);
    }
    if (!out)
        out = password_for_reply(request, version, &list);
    struct Group {
        const tqv_parm_def_t *const *defs;
        const char *type;
        attr *matched = nullptr;
    } groups[] = {
        {smgr ? KRIX_DB2_SMGR_Wiz_Parms_Defs : KRIX_DB2_Wiz_Parms_Defs, "ret known wiz parms"},
        {smgr ? KRIX_DB2_SMGR_Wiz_Extended_Parms_Defs : KRIX_DB2_Wiz_Extended_Parms_Defs,
         "ret extended wiz parms"},
        {KRIX_DB2_Wiz_Common_Parms_Defs, "ret common wiz parms"},
        {KRIX_DB2_SMGR_Blocked_Parms_Defs, "get db2 smgr blocked contents message"},
        {KRIX_SMGR_Blocked_Parms_Defs, "get smgr blocked contents message"},
    };
    const size_t count = smgr ? 5 : 3;
    for (size_t i = 0; i < count && !out; ++i) {
        if (tqv_error_t e = generate_parms(list, groups[i].defs, &groups[i].matched)) {
            char *text = tqv_error_get_ascii_text(e);
            DPRINTF(0, "%s: %s\n", fn, text ? text : "");
            free(text);
            tqv_error_destroy(e);
            out = db2ra_message_error(
                "66023:Error processing config file template. Please verify file contents.");
        }
    }
    for (size_t i = 0; i < count && !out; ++i) {
        attr *names = attrlist_dup(groups[i].matched);
        attrlist_remove(&names, &list);
        attrlist_free(names);
    }
    for (size_t i = 0; i < count + 1 && !out; ++i) {
        // The unknown group comes fourth, before the two blocked groups.
        if (i < 3)
            out = append_group(reply, groups[i].matched, groups[i].type);
        else if (i == 3)
            out = append_group(reply, list, "ret unknown wiz parms");
        else
            out = append_group(reply, groups[i - 1].matched, groups[i - 1].type);
    }
    for (Group &g : groups)
        attrlist_free(g.matched);
    if (attr *p = attrlist_find(list, "USER_PSWD"))
        for (val *v = p->values; v; v = v->next)
            explicit_bzero(v->text, std::strlen(v->text));
    attrlist_free(list);
    DPRINTF(3, "%s: EXIT\n", fn);
    return out;
}

gt_obj_t *db2ra_write_cfg_files(gt_obj_t *request, gt_objlist_t *, int smgr)
{
    static const char fn[] = "db2ra_write_cfg_files";
    DPRINTF(3, "%s: ENTER\n", fn);
    const char *location = db2ra_req_string(request, "config_save_location");
    attr *list = nullptr;
    if (!request_parms(request, "cvn_db_parms", &list)) {
        attrlist_free(list);
        return cfg_write_error(tqv_error_raise(fn, 10, 16, 104805,
                                               "Internal communications error: Could not "
                                               "convert gt_attr to rap attrlist.\n"));
    }
    attr *known = nullptr;
    tqv_error_t err = generate_parms2(list, KRIX_DB2_Wiz_Parms_Defs,
                                      KRIX_DB2_Wiz_Extended_Parms_Defs, &known);
    if (!err) {
        attr *names = attrlist_dup(known);
        attrlist_remove(&names, &list);
        attrlist_free(names);
        if (location)
            err = write_parms_to_cfg_file(location, known, &list, smgr);
    }
    attrlist_free(known);
    attrlist_free(list);
    DPRINTF(3, "%s: EXIT\n", fn);
    return err ? cfg_write_error(err) : nullptr;
}

namespace {

bool has_line_break(const attr *list)
{
    for (const attr *a = list; a; a = a->next) {
        if (std::strpbrk(a->name, "\r\n"))
            return true;
        for (const val *v = a->values; v; v = v->next)
            if (std::strpbrk(v->text, "\r\n"))
                return true;
    }
    return false;
}

// The password as the module stores it: enciphered, quoted so that the
// reader keeps its leading tab.
tqv_error_t stored_password(const char *value, std::string *out)
{
    char *enc = nullptr;
    if (errinfo *e = tqv_encrypt(nullptr, value, &enc)) {
        tqv_error_t err = tqv_error_from_errinfo("write_parms_to_cfg_file", 10, 16, e);
        err_free(e);
        return err;
    }
    *out = std::string("\"") + (enc ? enc : "") + "\"";
    free(enc);
    return nullptr;
}

}  // namespace

tqv_error_t write_parms_to_cfg_file(const char *path, const attr *known, attr **unknown, int smgr)
{
    static const char fn[] = "write_parms_to_cfg_file";
    static constexpr char kCannotOpen[] = "The parameter file cannot be open for writing: %s";
    if (has_line_break(known) || has_line_break(*unknown))
        return tqv_error_raise(fn, 10, 16, 72876, kCannotOpen, ARGDESC_STRING, path);
    std::string text;
    for (const attr *a = known; a; a = a->next) {
        if (!a->values)
            continue;
        std::string value = a->values->text;
        if (std::strcmp(a->name, "USER_PSWD") == 0 && !value.empty())
            if (tqv_error_t e = stored_password(a->values->text, &value))
                return e;
        text += std::string(a->name) + "=" + value + "\n";
    }
    const attr *comment = attrlist_find(*unknown, "Comment");
    if (comment && comment->values && !db2ra_blank(comment->values->text)) {
        for (const val *v = comment->values; v; v = v->next)
            text += std::string(v->text) + "\n";
        attr_delete(unknown, "Comment");
    }
    if (*unknown && (*unknown)->values && !db2ra_blank((*unknown)->values->text)) {
        if (smgr)
            text += render_literal(141767, nullptr,
                                   "# To use the following parameters during a DB2 SMGR backup, "
                                   "the following parameters will need to be manually specified "
                                   "in QVR_PROXY_PFILE.\n",
                                   nullptr);
        for (const attr *a = *unknown; a; a = a->next)
            if (a->values)
                text += std::string(smgr ? "# " : "") + a->name + "=" + a->values->text + "\n";
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return tqv_error_raise(fn, 10, 16, 72876, kCannotOpen, ARGDESC_STRING, path);
    // The file may hold the password: never readable by others.
    const bool ok = fchmod(fd, 0600) == 0 &&
                    write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = close(fd) == 0;
    explicit_bzero(text.data(), text.size());
    if (!ok || !closed)
        return tqv_error_raise(fn, 10, 16, 72876, kCannotOpen, ARGDESC_STRING, path);
    return nullptr;
}

tqv_error_t get_parms_from_file(const char *path, attr **out, tqv_logger_t logger)
{
    static const char fn[] = "get_parms_from_file";
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    tqv_cfg_parse_data_t *pd = nullptr;
    if (!path || !*path) {
        tqv_logger_msg_level(logger, 1, "No parameter file is specified.\n");
        err = tqv_error_raise(fn, 10, 16, 104806,
                              "The configuration file provided (%s) is invalid.", ARGDESC_STRING,
                              path ? path : "");
    } else if (!out) {
        err = tqv_error_raise(fn, 10, 16, 63225,
                              "The pointer used to return the parameter list is NULL.");
    } else if (!(pd = tqv_cfg_parse_data_new(logger))) {
        err = tqv_error_raise(fn, 10, 16, 71239, "Unable to allocate memory.\n");
    } else if (errinfo *e = tqv_parse_config_file(path, &pd)) {
        err = tqv_error_from_errinfo(fn, 10, 16, e);
    } else {
        tqv_cfg_parse_data_point_to_root(pd);
        val *names = tqv_cfg_parse_data_get_child_names(pd);
        if (names) {
            err = tqv_error_raise(fn, 10, 16, 93228,
                                  "Configuration files that specify mulitple instances cannot be "
                                  "used.\n");
            vallist_free(names);
        }
    }
    qj_list *pairs = !err ? tqv_cfg_parse_data_flatten(pd, nullptr, nullptr) : nullptr;
    if (!err && !pairs)
        err = tqv_error_raise(fn, 10, 16, 71239, "Unable to allocate memory.\n");
    for (qj_node *n = pairs ? pairs->first : nullptr; n; n = n->next) {
        const char *name = static_cast<const char *>(n->key);
        const char *value = static_cast<const char *>(n->data);
        char converted[12288];
        size_t len = 0;
        if (!is_utf8_mbs(value) && qj_mbs_to_utf8s(converted, value, sizeof converted, &len) == 0)
            value = converted;
        attrlist_add(out, name, value);
    }
    if (pairs)
        qj_list_destroy(pairs);
    if (pd)
        tqv_cfg_parse_data_destroy(pd);
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}
