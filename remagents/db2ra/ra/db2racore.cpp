// The DB2 agent's credentials, error kinds, tree nodes and discovery
// handlers: installations from the global registry, table spaces,
// containers, snapshot paths, TRACKMOD and the dedup device option.
#include "remagents/db2ra/ra/db2racore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "db2/qvrdb2_dbstate.h"
#include "db2/qvrdb2_inventory.h"
#include "db2/qvrdb2_registry.h"
#include "db2/qvrdb2_sqlinfo.h"
#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "module/parm/tqv_nameval.h"
#include "remagents/common/ra/rautil.h"
#include "remagents/db2ra/ra/db2racore_util.h"

namespace {

// Answers the console's DB2 requests. A handler usually copies the credentials out of the request,
// loads the DB2 library, calls the module's Db functions, and turns the attr and val lists they
// return into gt_ objects made of "name", "object_type" and nested "children". Finished objects go
// into the reply list; the return value is an error object, or null on success. DbLibInit has to
// succeed before the other calls into DB2. Credential checks also write ICC_IGNORE_FIPS,
// DB2INSTANCE and DB2PATH into the process environment, which all requests in the process share.
const char *or_null(const char *s)
{
    return s ? s : "NULL";
}

// NAME=value, cut to room bytes with its terminator, into the process
// environment; the environment keeps its own copy (a replaced one is not lost).
void put_env(const char *name, const char *value, size_t room)
{
    // The limit covers name, equals sign, value and terminator together. With room 128, "DB2PATH="
    // takes 8 of the 127 usable bytes, so at most 119 bytes of the value are kept. A null value
    // sets the variable to an empty string.
    std::string text = std::string(name) + "=" + (value ? value : "");
    if (text.size() >= room)
        text.resize(room - 1);
    const size_t eq = std::strlen(name);
    // False only when the cut removed the equals sign itself; then nothing is set.
    if (text.size() > eq)
        setenv(name, text.c_str() + eq + 1, 1);
}

// The ICC_IGNORE_FIPS pair of "db2_cfg_opt_internal", when there is one.
void read_cfg_opt_internal(const gt_obj_t *request, db2ra_cred *cred)
{
    static const char fn[] = "get_credentials";
    const char *given = db2ra_req_string(request, "db2_cfg_opt_internal");
    if (!given || !*given)
        return;
    std::string copy = given;
    // Edits the buffer in place and may move the terminator forward, so the string's length is
    // brought back in line with it on the next line.
    remove_buffering_space_and_enclosing_quotes(copy.data());
    copy.resize(std::strlen(copy.c_str()));
    DPRINTF(1, "%s: %s is specified %s=%s.\n", fn, "db2_cfg_opt_internal", "DB2CFG_OPT_INTERNAL",
            copy.c_str());
    attr *pairs = nullptr;
    // The value is a comma-separated list of NAME=value pairs. One that cannot be split is logged
    // and dropped without failing the request: the credentials simply carry no FIPS setting.
    if (tqv_error_t e = tqv_str_to_attrlist(&pairs, copy.c_str(), '=', ',')) {
        char *text = tqv_error_get_ascii_text(e);
        DPRINTF(1, "%s: Failed to tokenize the value of %s. Error: %s\n", fn, "DB2CFG_OPT_INTERNAL",
                text ? text : "");
        free(text);
        tqv_error_destroy(e);
        attrlist_free(pairs);
        return;
    }
    const char *fips = attrlist_getvalue(pairs, "ICC_IGNORE_FIPS");
    if (fips && *fips) {
        // Copied because fips points into pairs, which is freed before this function returns.
        cred->icc_ignore_fips = strdup(fips);
        DPRINTF(1, "%s: %s=%s is to be set in the environment.\n", fn, "ICC_IGNORE_FIPS", fips);
    }
    attrlist_free(pairs);
}

}  // namespace

// ---- Credentials ----

db2ra_cred *create_cred()
{
    // Zeroed memory matters: get_credentials may give up half way, and cred_destroy then frees the
    // unfilled fields as null pointers.
    return static_cast<db2ra_cred *>(calloc(1, sizeof(db2ra_cred)));
}

void cred_destroy(db2ra_cred *cred)
{
    if (!cred)
        return;
    // The password is overwritten before its memory goes back to the heap; explicit_bzero is used
    // because the compiler may drop a plain memset on memory about to be freed. A password already
    // wiped has length 0 here, which is harmless.
    if (cred->password)
        explicit_bzero(cred->password, std::strlen(cred->password));
    for (char *s : {cred->icc_ignore_fips, cred->install_dir, cred->instance, cred->database,
                    cred->username, cred->password})
        free(s);
    free(cred);
}

// Builds a heap copy of the request's credentials, which the caller releases with cred_destroy.
// The five table fields are required: if one is missing or cannot be copied, the partly filled
// structure is destroyed and null returned, so callers cannot tell a missing field from a lack of
// memory. The FIPS setting is optional and its absence is no failure.
db2ra_cred *get_credentials(const gt_obj_t *request)
{
    db2ra_cred *cred = create_cred();
    if (!cred)
        return nullptr;
    read_cfg_opt_internal(request, cred);
    struct Field {
        const char *name;
        char **slot;
    } fields[] = {{"install_dir", &cred->install_dir},
                  {"instance_name", &cred->instance},
                  {"database", &cred->database},
                  {"username", &cred->username},
                  {"password", &cred->password}};
    for (const Field &f : fields) {
        const char *v = db2ra_req_string(request, f.name);
        // Only a null pointer counts as missing; an empty string that arrives here is copied like
        // any other value.
        if (!v || !(*f.slot = strdup(v))) {
            cred_destroy(cred);
            return nullptr;
        }
    }
    return cred;
}

// Turns pairs of backslashes into single ones, in place, since the result is never longer than the
// input. Pairs are counted from the left of a run: two become one, three become two and four
// become two. Null or empty text is left alone.
void collapse_double_backslashes(char *text)
{
    if (!text || !*text)
        return;
    // The first character always stays, so reading and writing both start at index 1 and the flag
    // starts from that character.
    size_t out = 1;
    bool previous_kept_backslash = text[0] == '\\';
    for (size_t in = 1; text[in]; ++in) {
        if (text[in] == '\\' && previous_kept_backslash) {
            previous_kept_backslash = false;  // this one goes; the next pairs anew
            continue;
        }
        previous_kept_backslash = text[in] == '\\';
        text[out++] = text[in];
    }
    text[out] = '\0';
}

void db2ra_clean_install_dir(char *text)
{
    if (!text)
        return;
    remove_buffering_space_and_enclosing_quotes(text);
    collapse_double_backslashes(text);
}

// Tries the credentials by attaching to the instance and detaching again; the database field is
// not tried. It also prepares later calls: the environment is written before the library is
// loaded, and cred->install_dir is cleaned in place, so a handler that loads the library
// afterwards uses the cleaned path. The returned error belongs to the caller, and null means that
// all steps worked.
tqv_error_t validate_db2_credentials(db2ra_cred *cred)
{
    if (cred->icc_ignore_fips && *cred->icc_ignore_fips) {
        const std::string text = std::string("ICC_IGNORE_FIPS=") + cred->icc_ignore_fips;
        DPRINTF(1, "Setting %s in the environment.\n", text.c_str());
        put_env("ICC_IGNORE_FIPS", cred->icc_ignore_fips, 1024);
    }
    put_env("DB2INSTANCE", cred->instance, 1024);
    put_env("DB2PATH", cred->install_dir, 1024);
    db2ra_clean_install_dir(cred->install_dir);
    tqv_error_t err = DbLibInit(nullptr, cred->install_dir, 2);
    if (!err)
        err = InstAttach(nullptr, cred->instance, cred->username, cred->password);
    // Runs only after a successful attach, so the check leaves no attachment behind. A failing
    // detach counts as a failed validation.
    if (!err)
        err = InstDetach(nullptr, cred->instance);
    return err;
}

// ---- Trees ----

gt_attr_t *db2ra_new_children()
{
    gt_attr_t *a = nullptr;
    if (!gt_attr_alloc(&a))
        return nullptr;
    // The attribute belongs to nobody yet, so a failure must free it here. Callers that get it
    // must either attach it to a node or free it.
    if (!gt_attr_setname(a, "children") || !gt_attr_settype(a, 9)) {
        gt_attr_free(a);
        return nullptr;
    }
    return a;
}

// A node is an attribute list that becomes a list value in its parent's "children". A null name is
// stored as an empty string. Callers treat a null result as out of memory.
gt_attrlist_t db2ra_new_node(const char *name, const char *type)
{
    gt_attrlist_t node = nullptr;
    if (!gt_attrlist_addstring(&node, "name", name ? name : "") ||
        !gt_attrlist_addstring(&node, "object_type", type)) {
        gt_attrlist_free(node);
        return nullptr;
    }
    return node;
}

// ---- Error kinds ----

gt_obj_t *db2ra_oom_error()
{
    return gt_error_create(__FILE__, __LINE__, GT_SEV_FATAL, 24);
}

gt_obj_t *db2ra_credentials_error()
{
    return gt_error_new(GT_SEV_RETRYABLE, 33, 1, "137195:Unable to retrieve credentials.");
}

gt_obj_t *db2ra_conversion_error()
{
    return gt_error_new(GT_SEV_RETRYABLE, 51, 1,
                        "178165:Could not convert RAP result list to object. Check the cvnd "
                        "logs for more information.");
}

gt_obj_t *db2ra_message_error(const char *literal, const char *arg)
{
    // The argument is passed on only when the text has a place for it. "67614:Error receiving
    // credentials." goes out alone and arg is ignored, while "66043:Unable to find global.reg file
    // in %s." takes the directory. A literal may therefore hold one %s at most.
    if (!std::strstr(literal, "%s"))
        return gt_error_new(GT_SEV_RETRYABLE, 43, 1, literal);
    return gt_error_new(GT_SEV_RETRYABLE, 43, 1, literal, ARGDESC_STRING, arg ? arg : "");
}

// Wraps a module error in a console error and consumes it: err is destroyed here, so the caller
// must not use it afterwards. The English text goes to the debug log; the message carries the
// localized text, or the English one when there is none, or else an empty string.
gt_obj_t *db2ra_module_message_error(const char *fn, tqv_error_t err, const char *literal)
{
    char *english = tqv_error_get_ascii_text(err);
    char *local = tqv_error_get_i18n_text(err);
    DPRINTF(0, "%s: %s\n", fn, english ? english : "");
    gt_obj_t *out = db2ra_message_error(literal, local ? local : (english ? english : ""));
    // The texts are released only after the message has been built from them.
    free(english);
    free(local);
    tqv_error_destroy(err);
    return out;
}

// ---- Credentials check ----

gt_obj_t *db2ra_verify_credentials(gt_obj_t *request, gt_objlist_t *, int)
{
    static const char fn[] = "db2ra_verify_credentials";
    DPRINTF(3, "%s: ENTER\n", fn);
    db2ra_cred *cred = get_credentials(request);
    if (!cred)
        return db2ra_message_error("67614:Error receiving credentials.");
    gt_obj_t *out = nullptr;
    // Success is reported by a null return alone; this handler adds no object to the reply.
    if (tqv_error_t e = validate_db2_credentials(cred))
        out = db2ra_module_message_error(
            fn, e,
            "65392:Error verifying credentials. DB2 returned the following error message: \n%s\n");
    cred_destroy(cred);
    DPRINTF(3, "%s: EXIT\n", fn);
    return out;
}

// ---- Installations ----

namespace {

// Looks up a numbered attribute: "INST%d" with n 2 finds "INST2". The result points into list and
// is valid only until the list is freed; null means there is no such attribute or it has no
// values.
const val *values_of(const attr *list, const char *format, int n)
{
    char name[64];
    std::snprintf(name, sizeof name, format, n);
    const attr *a = attrlist_find(list, name);
    return a ? a->values : nullptr;
}

// An empty first value is treated like a missing one, so callers have a single null test for both.
const char *first_of(const attr *list, const char *format, int n)
{
    const val *v = values_of(list, format, n);
    return v && v->text[0] ? v->text : nullptr;
}

// One instance's node: its databases (or the error reading them) and home.
gt_attrlist_t instance_node(const char *install, const char *instance, const char *home, bool *oom)
{
    static const char fn[] = "db2ra_get_install_visibility";
    gt_attrlist_t node = db2ra_new_node(instance, "instance_name");
    if (!node) {
        *oom = true;
        return nullptr;
    }
    // An instance entry without a name has no databases to ask for, so the node gets at most its
    // install path and DB2 is not called.
    if (!*instance) {
        if (home)
            gt_attrlist_addstring(&node, "DB2_INSTALL_PATH", home);
        return node;
    }
    DPRINTF(5, "%s: calling DbGetDatabaseListRA( %s )\n", fn, instance);
    attr *dbs = nullptr;
    // An instance that cannot be read does not fail the request. Its node carries the message as
    // "error instance", with no children and no install path, and the caller goes on to the next
    // instance.
    if (tqv_error_t e = DbGetDatabaseListRA(nullptr, install, instance, &dbs)) {
        char *text = tqv_error_get_i18n_text(e);
        gt_attrlist_addstring(&node, "error instance", text ? text : "");
        free(text);
        tqv_error_destroy(e);
        return node;
    }
    gt_attr_t *children = nullptr;
    for (const attr *a = dbs; a; a = a->next) {
        if (a->values && a->values->text[0]) {
            // Created at the first database found, so an instance without databases has no
            // "children" attribute rather than an empty one.
            if (!children && !(children = db2ra_new_children()))
                break;
            gt_attrlist_t db = db2ra_new_node(a->values->text, "database");
            gt_attr_t *inner = db2ra_new_children();
            if (!db || !inner || !gt_attrlist_addattrptr(&db, inner) ||
                !gt_attr_addvalptr(children, gt_val_new_list(db))) {
                *oom = true;
                break;
            }
            std::printf("    %s ", a->values->text);
        }
        std::printf("\n");
    }
    attrlist_free(dbs);
    // Added after the database query, so the path appears only on nodes whose databases could be
    // read or that have no instance name.
    if (home)
        gt_attrlist_addstring(&node, "DB2_INSTALL_PATH", home);
    if (children && !gt_attrlist_addattrptr(&node, children))
        *oom = true;
    return node;
}

// The object of installation n of the registry list.
gt_obj_t *installation_object(const attr *registry, int n, const char *dir, gt_obj_t **error)
{
    static const char fn[] = "db2ra_get_install_visibility";
    gt_obj_t *obj = nullptr;
    if (!gt_obj_new(__FILE__, __LINE__, &obj, "name", 6, dir, nullptr, "object_type", 6,
                    "install_dir", nullptr, nullptr)) {
        *error = db2ra_oom_error();
        return nullptr;
    }
    DPRINTF(5, "%s: dir_idx=%d, adding dirname: %s\n", fn, n, dir);
    if (const char *version = first_of(registry, "VERSION%d", n)) {
        DPRINTF(5, "%s: dir_idx=%d, adding version: %s\n", fn, n, version);
        gt_obj_setstring(obj, "version", version);
    }
    // An installation with a registry error is still listed; the text is one more attribute beside
    // its name and version.
    if (const char *e = first_of(registry, "ERROR%d", n))
        gt_obj_setstring(obj, "error install directory", e);
    gt_attr_t *children = db2ra_new_children();
    // The children list is attached before it is filled. From here obj owns it, so a later failure
    // needs only gt_obj_free(obj), and the loop below keeps adding through the same pointer.
    if (!children || !gt_attrlist_addattrptr(&obj->attrs, children)) {
        gt_obj_free(obj);
        *error = db2ra_oom_error();
        return nullptr;
    }
    const val *home = values_of(registry, "INSTHOME%d", n);
    bool oom = false;
    // INSTn and INSTHOMEn are parallel lists walked in step. With two instances and one home, the
    // first instance gets the path and the second gets none. Both must move on together, or homes
    // would land on the wrong instance.
    for (const val *inst = values_of(registry, "INST%d", n); inst && !oom; inst = inst->next) {
        DPRINTF(5, "%s: dir_idx=%d, adding: %s\n", fn, n, inst->text);
        gt_attrlist_t node = instance_node(dir, inst->text, home ? home->text : nullptr, &oom);
        if (node && !gt_attr_addvalptr(children, gt_val_new_list(node)))
            oom = true;
        if (home)
            home = home->next;
    }
    if (oom) {
        gt_obj_free(obj);
        *error = db2ra_oom_error();
        return nullptr;
    }
    return obj;
}

}  // namespace

gt_obj_t *db2ra_get_install_visibility(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_get_install_visibility";
    DPRINTF(3, "%s: ENTER\n", fn);
    if (const char *dir = db2ra_req_string(request, "db2_wiz.install_dir"))
        return db2ra_message_error("66043:Unable to find global.reg file in %s.", dir);
    attr *registry = nullptr;
    // The registry reader never fails: an unreadable registry lists nothing.
    DbDiscovery(&registry);
    gt_obj_t *error = nullptr;
    // Installations are numbered from 1 without gaps; the first missing or empty DIRn ends the
    // walk, so DIR4 is not reached when DIR3 is absent. The walk also ends at the first error, and
    // objects already added stay in the reply.
    for (int n = 1; !error; ++n) {
        const char *dir = first_of(registry, "DIR%d", n);
        if (!dir)
            break;
        gt_obj_t *obj = installation_object(registry, n, dir, &error);
        // The reply owns the object once it has been added; if the addition fails it is still ours
        // to free.
        if (obj && !gt_objlist_addobjptr(reply, obj)) {
            gt_obj_free(obj);
            error = db2ra_oom_error();
        }
    }
    attrlist_free(registry);
    DPRINTF(3, "%s: EXIT\n", fn);
    return error;
}

// ---- Table spaces and containers ----

namespace {

// A "database" object with an empty "children" list; none when memory runs out.
gt_obj_t *database_object(const char *name, gt_attr_t **children)
{
    gt_obj_t *obj = nullptr;
    if (!gt_obj_new(__FILE__, __LINE__, &obj, "name", 6, name ? name : "", nullptr, "object_type",
                    6, "database", nullptr, nullptr))
        return nullptr;
    *children = db2ra_new_children();
    // On success *children points at a list owned by the object: the caller fills it through this
    // pointer but must not free it.
    if (!*children || !gt_attrlist_addattrptr(&obj->attrs, *children)) {
        gt_obj_free(obj);
        return nullptr;
    }
    return obj;
}

// Last step of most handlers: hands obj to the reply, which then owns it, or frees it when the
// reply cannot take it. A null obj gives the out-of-memory error, so callers may pass on a failed
// construction untested.
gt_obj_t *append_or_oom(gt_objlist_t *reply, gt_obj_t *obj)
{
    if (!obj)
        return db2ra_oom_error();
    if (!gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return db2ra_oom_error();
    }
    return nullptr;
}

// Sets DB2INSTANCE and DB2PATH again, loads the API for the cleaned
// directory and attaches.
tqv_error_t attach_instance(db2ra_cred *cred)
{
    put_env("DB2INSTANCE", cred->instance, 128);
    put_env("DB2PATH", cred->install_dir, 128);
    db2ra_clean_install_dir(cred->install_dir);
    tqv_error_t err = DbLibInit(nullptr, cred->install_dir, 2);
    // Success leaves the instance attached, unlike validate_db2_credentials, so the caller must
    // call InstDetach.
    if (!err)
        err = InstAttach(nullptr, cred->instance, cred->username, cred->password);
    return err;
}

const char kDb2Failed[] = "80176:DB2 returned the following error message: \n%s\n";

}  // namespace

gt_obj_t *db2ra_get_database_visibility(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_get_database_visibility";
    DPRINTF(3, "%s: ENTER\n", fn);
    db2ra_cred *cred = get_credentials(request);
    // Never an empty tree for a request DB2 was not even asked about.
    if (!cred)
        return db2ra_credentials_error();
    // The trace shows path, instance, database and user but not the password; keep it out of
    // anything added here.
    DPRINTF(6,
            "Entering db2ra_get_database_visibility with args:\t\t\n\tinstall path = %s,\n\t"
            "instance = %s\t\t\n\tDB Name = %s,\n\tUsername = %s\n",
            or_null(cred->install_dir), or_null(cred->instance), or_null(cred->database),
            or_null(cred->username));
    if (cred->icc_ignore_fips)
        DPRINTF(1, "\ticcIgnoreFips (%s) = %s\n", "ICC_IGNORE_FIPS", cred->icc_ignore_fips);
    tqv_error_t err = validate_db2_credentials(cred);
    if (!err)
        err = DbLibInit(nullptr, cred->install_dir, 2);
    gt_attr_t *children = nullptr;
    gt_obj_t *obj = nullptr;
    attr *spaces = nullptr;
    if (!err) {
        if (!(obj = database_object(cred->database, &children))) {
            cred_destroy(cred);
            return db2ra_oom_error();
        }
        err = DbGetTableSpaceList(nullptr, cred->database, cred->username, cred->password, &spaces);
        // No later step needs the password, so it is wiped as soon as the table spaces are read,
        // well before cred_destroy frees it.
        if (!err)
            explicit_bzero(cred->password, std::strlen(cred->password));
    }
    if (err) {
        // obj is still null when the credentials were refused, and set when the table space query
        // failed; the same cleanup serves both.
        gt_obj_free(obj);
        cred_destroy(cred);
        attrlist_free(spaces);
        return db2ra_module_message_error(fn, err, kDb2Failed);
    }
    bool oom = false;
    // TBSPn holds two values, the table space id and then its name: "0" and "SYSCATSPACE" give a
    // node named SYSCATSPACE with ts_id 0. A missing number ends the walk, whereas an entry
    // lacking either part is only skipped.
    for (int n = 1; !oom; ++n) {
        const val *v = values_of(spaces, "TBSP%d", n);
        if (!v)
            break;
        if (!v->text[0] || !v->next || !v->next->text[0])
            continue;
        char *utf8 = mbs_to_utf8(v->next->text);
        // Without a converted name the original bytes are used. The converted copy is freed
        // straight afterwards, so the node must not depend on it.
        gt_attrlist_t node = db2ra_new_node(utf8 ? utf8 : v->next->text, "tablespace");
        free(utf8);
        gt_attr_t *inner = db2ra_new_children();
        if (!node || !gt_attrlist_addstring(&node, "ts_id", v->text) || !inner ||
            !gt_attrlist_addattrptr(&node, inner) ||
            !gt_attr_addvalptr(children, gt_val_new_list(node)))
            oom = true;
    }
    attrlist_free(spaces);
    cred_destroy(cred);
    if (oom) {
        gt_obj_free(obj);
        return db2ra_oom_error();
    }
    DPRINTF(3, "%s: EXIT\n", fn);
    return append_or_oom(reply, obj);
}

gt_obj_t *db2ra_get_tbscontainers_visibility(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_get_tbscontainers_visibility";
    DPRINTF(3, "%s: ENTER\n", fn);
    db2ra_cred *cred = get_credentials(request);
    if (!cred)
        return db2ra_credentials_error();
    tqv_error_t err = validate_db2_credentials(cred);
    DPRINTF(7,
            "Entering db2ra_get_tbscontainers_visibility with args: \t\t\t\t\n\t install path = "
            "%s, \n\tinstance = %s, \t\t\t\t\n\tDB Name = %s, \n\tUsername = %s\n",
            or_null(cred->install_dir), or_null(cred->instance), or_null(cred->database),
            or_null(cred->username));
    if (!err)
        err = attach_instance(cred);
    val *containers = nullptr;
    if (!err) {
        err = DbGetContainerInfo(nullptr, cred->database, cred->username, cred->password, 0, 0x1011,
                                 &containers);
        // Detaches whether or not the query worked, to match the attach above. An error from the
        // detach is thrown away, so it neither spoils a good result nor hides the query's own
        // error.
        tqv_error_destroy(InstDetach(nullptr, cred->instance));
    }
    if (err) {
        cred_destroy(cred);
        vallist_free(containers);
        return db2ra_module_message_error(fn, err, kDb2Failed);
    }
    gt_attr_t *children = nullptr;
    gt_obj_t *obj = database_object(cred->database, &children);
    // Not earlier, because database_object still reads the database name from cred.
    cred_destroy(cred);
    bool oom = !obj;
    for (const val *v = containers; v && !oom; v = v->next) {
        // A container name is cut to 12287 bytes; one of 12300 bytes loses its last 13.
        const std::string name = std::string(v->text).substr(0, 12287);
        gt_attrlist_t node = db2ra_new_node(name.c_str(), "tablespace_container");
        if (!node || !gt_attr_addvalptr(children, gt_val_new_list(node)))
            oom = true;
    }
    vallist_free(containers);
    if (oom) {
        gt_obj_free(obj);
        return db2ra_oom_error();
    }
    DPRINTF(3, "%s: EXIT\n", fn);
    return append_or_oom(reply, obj);
}

// ---- Snapshot paths ----

gt_obj_t *get_smgr_paths(db2ra_cred *cred, attr **out)
{
    static const char fn[] = "get_smgr_paths";
    if (!cred)
        return db2ra_message_error("126126:Internal error. Invalid credentials structure.");
    // This path does not go through validate_db2_credentials, so the directory has to be cleaned
    // here before the library is loaded from it.
    db2ra_clean_install_dir(cred->install_dir);
    tqv_error_t err = DbLibInit(nullptr, cred->install_dir, 2);
    val *containers = nullptr;
    if (!err)
        err = DbGetContainerInfo(nullptr, cred->database, cred->username, cred->password, 0, 1,
                                 &containers);
    attr *list = nullptr;
    if (!err) {
        attrlist_setlist(&list, "CONTAINER_PATHS", containers);
        // Receives the same list that already holds CONTAINER_PATHS, so one result carries the
        // containers and the log paths the handler below looks up.
        err = DbGetActiveLog(nullptr, cred->database, &list);
    }
    vallist_free(containers);
    // On failure the partial list is freed and *out stays untouched; on success the caller owns
    // the list and frees it.
    if (err) {
        attrlist_free(list);
        return db2ra_module_message_error(fn, err, "6211:%s");
    }
    *out = list;
    return nullptr;
}

gt_obj_t *db2ra_get_db_container_paths(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_get_db_container_paths";
    DPRINTF(3, "%s: ENTER\n", fn);
    db2ra_cred *cred = get_credentials(request);
    if (!cred)
        return db2ra_message_error("67614:Error receiving credentials.");
    attr *list = nullptr;
    gt_obj_t *err = get_smgr_paths(cred, &list);
    cred_destroy(cred);
    if (err)
        return err;
    if (!list)
        return db2ra_message_error(
            "140555:Internal Error.  Could not retrieve DB2 container path list.");
    val *paths = nullptr;
    bool first = true;
    struct Source {
        const char *name;
        const char *line;
    } sources[] = {{"CONTAINER_PATHS", "\nDB2_CONTAINER_PATHS found\n"},
                   {"LOGPATH", "\nDB2_LOG_PATH found\n"},
                   {"MIRRORLOGPATH", "\nDB2_MIRROR_LOG_PATH found\n"}};
    // The sources are taken in table order: containers, log path, mirror log path. One that is
    // absent, or whose first value is blank, is passed over as a whole.
    for (const Source &s : sources) {
        const attr *a = attrlist_find(list, s.name);
        if (!a || !a->values || db2ra_blank(a->values->text))
            continue;
        DPRINTF(7, "%s", s.line);
        // The first source found is duplicated, since its values belong to list, which is freed
        // right after the loop; later sources are merged into that copy.
        if (first)
            paths = vallist_dup(a->values);
        else
            vallist_merge(a->values, &paths);
        first = false;
    }
    attrlist_free(list);
    gt_obj_t *obj = nullptr;
    gt_attr_t *attr_paths = nullptr;
    if (paths && gt_attr_alloc(&attr_paths) && gt_attr_setname(attr_paths, "db path objects") &&
        gt_attr_settype(attr_paths, 6)) {
        for (const val *v = paths; v; v = v->next)
            gt_attr_addstring(attr_paths, v->text);
        // Ownership of attr_paths depends on how far this gets. If the object cannot be made, or
        // refuses the attribute, attr_paths is still ours and is freed below; once attached it
        // belongs to obj, and the pointer is cleared so that it is not freed twice.
        if (gt_obj_new(__FILE__, __LINE__, &obj, "object_type", 6, "ret container paths", nullptr,
                       nullptr) &&
            !gt_attrlist_addattrptr(&obj->attrs, attr_paths)) {
            gt_obj_free(obj);
            obj = nullptr;
        } else if (obj) {
            attr_paths = nullptr;
        }
    }
    if (attr_paths)
        gt_attr_free(attr_paths);
    vallist_free(paths);
    DPRINTF(3, "%s: EXIT\n", fn);
    return append_or_oom(reply, obj);
}

// ---- TRACKMOD and the dedup device option ----

gt_obj_t *db2ra_get_trackmod(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_get_trackmod";
    DPRINTF(3, "%s: ENTER\n", fn);
    const char *dir = db2ra_req_string(request, "install_dir");
    const char *database = db2ra_req_string(request, "database");
    if (tqv_error_t e = DbLibInit(nullptr, dir, 2))
        return db2ra_module_message_error(fn, e, "152643:Unable to load the DB2 library: %s");
    attr *list = nullptr;
    if (tqv_error_t e = DbGetTrackMod(nullptr, database, &list))
        return db2ra_module_message_error(fn, e, "152644:Unable to get TRACKMOD: %s");
    // value points into list, so the list may be freed only after the reply object has been built
    // from it.
    const char *value = attrlist_getvalue(list, "TRACKMOD");
    gt_obj_t *obj = nullptr;
    if (value && !db2ra_blank(value))
        gt_obj_new(__FILE__, __LINE__, &obj, "name", 6, value, nullptr, "object_type", 6,
                   "db get trackmod message", nullptr, nullptr);
    attrlist_free(list);
    DPRINTF(3, "%s: EXIT\n", fn);
    return append_or_oom(reply, obj);
}

gt_obj_t *db2ra_check_dedup_device_support(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char fn[] = "db2ra_check_dedup_device_support";
    DPRINTF(3, "%s: ENTER\n", fn);
    // The module's own message is dropped here: a library that does not load and a query that
    // fails both give the same error, number 36.
    if (tqv_error_t e = DbLibInit(nullptr, db2ra_req_string(request, "install_dir"), 2)) {
        tqv_error_destroy(e);
        return gt_error_create(__FILE__, __LINE__, GT_SEV_FATAL, 36);
    }
    int status = 0;
    const int supported = IsDedupDeviceOptionSupported(&status);
    // The status is tested before the answer is used, because a failed query is an error while
    // "not supported" is a normal reply.
    if (status == -1)
        return gt_error_create(__FILE__, __LINE__, GT_SEV_FATAL, 36);
    gt_obj_t *obj = nullptr;
    // Both answers are sent as an object, with the result as the text "TRUE" or "FALSE" in its
    // name.
    gt_obj_new(__FILE__, __LINE__, &obj, "name", 6, supported ? "TRUE" : "FALSE", nullptr,
               "object_type", 6, "db check dedup device support", nullptr, nullptr);
    DPRINTF(3, "%s: EXIT\n", fn);
    return append_or_oom(reply, obj);
}
