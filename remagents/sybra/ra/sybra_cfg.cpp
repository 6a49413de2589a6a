// The import of an existing module configuration file into the Sybase
// wizard's two resource objects: the parameters its pages know, and every
// other parameter a Sybase backup accepts; blocked ones left out.
#include <cstdlib>
#include <cstring>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "module/app/krix_apptype.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/krix_cfg_file.h"
#include "module/parm/tqv_cfg_parse.h"
#include "module/parm/tqv_parm.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/parm/tqv_parms_list.h"
#include "qvr/lib/ra_lib/ra_response.h"
#include "remagents/sybra/ra/sybra.h"

namespace {

// The only application type a configuration file may name, apart from 0; it also selects the
// parameters that add_app_parmlist adds to the full list.
constexpr uint32_t kSybaseType = 5;

// The parameters that go into the basic object. The type matters beyond checking: a row of type
// TQV_PARM_VALLIST, here QVR_BACKUP_PATHS, makes the import hand over the whole value chain
// instead of the first text.
const tqv_parm_def_t kWiz[] = {
    {"DBCCOPT", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"QVR_AES_ENCRYPTION", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED},
    {"QVR_ASE_PASSWORD_SET", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED},
    {"QVR_ASE_PASSWORD", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"QVR_ASE_VERIFY", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"QVR_CHECKSUM", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED},
    {"QVR_COMPRESSION", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED},
    {"QVR_PARALLELISM", TQV_PARM_LONG, "0:1-", TQV_PARM_SUPPORTED},
    {"USER_PSWD", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"USER_PSWD_SET", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED},
    {"SYBASE", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"OCS_LIBPATH", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"SYBASE_SERVER", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"SYBASE_USER", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"POSTCMD", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"PRECMD", TQV_PARM_STRING, nullptr, TQV_PARM_SUPPORTED},
    {"USE_CONSISTENCY_CHECK", TQV_PARM_BOOL, "FALSE", TQV_PARM_SUPPORTED},
    {"QVR_BACKUP_PATHS", TQV_PARM_VALLIST, nullptr, TQV_PARM_SUPPORTED},
};

// The list functions walk pointers up to the null, not the rows themselves. A row added to kWiz
// has no effect until its address is added here, before the null.
const tqv_parm_def_t *const KRIX_Sybase_Wiz_Parms_Defs[] = {
    &kWiz[0],  &kWiz[1],  &kWiz[2],  &kWiz[3],  &kWiz[4],  &kWiz[5],  &kWiz[6],
    &kWiz[7],  &kWiz[8],  &kWiz[9],  &kWiz[10], &kWiz[11], &kWiz[12], &kWiz[13],
    &kWiz[14], &kWiz[15], &kWiz[16], &kWiz[17], nullptr};

// Wraps the exact-match lookup, used for both the list-typed names and the blocked names.
bool has_exact(const val *list, const char *name)
{
    return vallist_find_exact(list, name) != nullptr;
}

// The lower layer's error from a ring record (never freed here).
gt_obj_t *lower(int line, errinfo *record)
{
    gt_obj_t *err = gt_error_from_errinfo("sybracore", line, record);
    return err ? err : sybra_oom(line);
}

// True when the request asks for USER_PSWD to come back enciphered.
bool password_enciphered(const gt_obj_t *request)
{
    // The request may name the parameter in two forms: as an attribute inside a list value, or as
    // a plain string value. Either one is enough; a request without "client_encr" answers false,
    // and the password then stays out of the reply.
    gt_attr_t *names = nullptr;
    if (!request || !gt_obj_findmeta(request, &names, "client_encr"))
        return false;
    gt_cursor_t cur;
    gt_cursor_init(&cur);
    for (gt_val_t *v = nullptr; gt_attr_nextval(names, &v, &cur);) {
        gt_attrlist_t inner = gt_val_getlist(v);
        gt_attr_t *a = nullptr;
        if (inner && gt_attrlist_findattr(inner, &a, "USER_PSWD"))
            return true;
        if (const char *s = gt_val_getstring(v))
            if (std::strcmp(s, "USER_PSWD") == 0)
                return true;
    }
    return false;
}

// Turns one attribute list into a reply object. On success the caller owns *out and must pass it
// on or free it; on error *out stays absent.
gt_obj_t *make_object(const attr *list, const char *type, gt_obj_t **out)
{
    *out = nullptr;
    // An empty list still gives an object that carries nothing but its type, so a successful
    // import answers two objects even when one group has no parameters.
    if (!list) {
        gt_obj_t *obj = nullptr;
        if (!GT_OBJ_ALLOC(&obj) || !gt_obj_setstring(obj, "object_type", type)) {
            gt_obj_free(obj);
            return sybra_oom(__LINE__);
        }
        *out = obj;
        return nullptr;
    }
    gt_obj_t *obj = nullptr;
    if (!ra_attrlist_to_response(list, &obj, type)) {
        gt_obj_free(obj);
        return sybra_error(__LINE__, 4, 51);
    }
    *out = obj;
    return nullptr;
}

// Owns what the import allocates, so each early return can leave without cleanup of its own.
// Anything still needed after the import must be put into the reply before this goes.
struct Work {
    tqv_cfg_parse_data_t *parse = nullptr;
    krix_cfg_file_t *file = nullptr;
    val *vallist_names = nullptr, *blocked = nullptr;
    tqv_parms_list_t *wizard = nullptr;
    da_parms_list_t *full = nullptr;
    attr *basic = nullptr, *advanced = nullptr;
    char *password = nullptr;
    ~Work()
    {
        // The plain password is overwritten before its memory is released; the volatile pointer
        // keeps the compiler from dropping writes to memory that is about to be freed.
        if (password) {
            for (volatile char *p = password; *p; ++p)
                *p = 0;
            std::free(password);
        }
        attrlist_free(basic);
        attrlist_free(advanced);
        tqv_parms_list_destroy(wizard);
        da_parms_list_destroy(full);
        vallist_free(vallist_names);
        vallist_free(blocked);
        krix_cfg_file_destroy(file);
        tqv_cfg_parse_data_destroy(parse);
    }
};

}  // namespace

// Appends to both lists without clearing them, and the caller frees them. With either pointer null
// it adds nothing.
void get_vallist_and_blocked_parm_names(val **vallist_names, val **blocked_names)
{
    if (!vallist_names || !blocked_names) {
        DPRINTF(1, "%s: Arguments are null.\n", "get_vallist_and_blocked_parm_names()");
        return;
    }
    // The same name may stand in more than one table, so each is looked up before it is added.
    // Only definitions of the list type are collected.
    for (const tqv_parm_def_t *const *table :
         {static_cast<const tqv_parm_def_t *const *>(QXDA_Common_Parms_Defs),
          static_cast<const tqv_parm_def_t *const *>(QXSybase_Bkup_Parms_Defs),
          KRIX_Sybase_Wiz_Parms_Defs})
        for (const tqv_parm_def_t *const *d = table; *d; ++d)
            if ((*d)->type == TQV_PARM_VALLIST && !has_exact(*vallist_names, (*d)->name))
                vallist_add(vallist_names, (*d)->name);
    // Blocked names are added without a lookup, so a second call on the same list would repeat
    // them.
    for (const char *const *n = syb_blocked_parms; *n; ++n)
        vallist_add(blocked_names, *n);
}

gt_obj_t *syb_get_parms_from_cfg_template(gt_obj_t *request, gt_objlist_t *reply)
{
    static const char *const fn = "syb_get_parms_from_cfg_template()";
    DPRINTF(6, "%s: Entering.\n", fn);
    const char *path = gt_obj_getstring(request, "file");
    if (!path || !*path)
        return sybra_missing(__LINE__);
    const int32_t version = gt_obj_getint(request, "convane_framework_version");
    Work w;
    // The file is read twice: this parse serves only the multi-instance test, and the block reader
    // below supplies the parameters.
    w.parse = tqv_cfg_parse_data_new(nullptr);
    if (!w.parse)
        return sybra_oom(__LINE__);
    if (errinfo *e = tqv_parse_config_file(path, &w.parse))
        return lower(__LINE__, e);
    if (krix_cfg_is_multi_instance(w.parse))
        return sybra_message(__LINE__, 16, 34,
                             "93228:Configuration files that specify mulitple instances cannot "
                             "be used.\n");
    w.file = krix_cfg_file_create(nullptr, path);
    if (!w.file)
        return sybra_oom(__LINE__);
    if (errinfo *e = krix_cfg_file_read_utf8(w.file, 0, 0))
        return lower(__LINE__, e);
    // Only the first block is imported. Its attributes belong to w.file, so the file record has to
    // outlive the loop below.
    const krix_cfg_block_t *block = w.file->blocks;
    if (!block)
        return sybra_message(__LINE__, 16, 23,
                             "72423:Failed to get parameters from configuration file. "
                             "Configuration file does not have any parameters.");
    if (!block->attrs)
        return sybra_message(__LINE__, 16, 34, "72424:Failed to get parameters for application %s.",
                             app_type_to_str(block->app_type));
    // Type 0 is let through as well, so a file that names no particular application can still be
    // imported.
    if (block->app_type != 0 && block->app_type != kSybaseType)
        return sybra_message(__LINE__, 16, 34,
                             "77211:The application type specified in the configuration file "
                             "(%s) does not match the application type %s.",
                             app_type_to_str(block->app_type), "Sybase");
    get_vallist_and_blocked_parm_names(&w.vallist_names, &w.blocked);

    // The full list decides about names the wizard does not take. It starts with the common
    // definitions, and add_app_parmlist then adds those of the Sybase type; without that second
    // step Sybase parameters unknown to the wizard would count as not found.
    w.full = static_cast<da_parms_list_t *>(std::calloc(1, sizeof(da_parms_list_t)));
    if (!w.full)
        return sybra_oom(__LINE__);
    w.full->parms = tqv_parms_list_create(nullptr, 0);
    if (!w.full->parms)
        return sybra_message(__LINE__, 16, 34,
                             "72576:The parameter list could not be initialized.\n");
    if (tqv_error_t e = tqv_parms_list_init(w.full->parms, QXDA_Common_Parms_Defs)) {
        tqv_error_destroy(e);
        return sybra_oom(__LINE__);
    }
    w.full->operation = 0;
    w.full->app_type = kSybaseType;
    if (errinfo *e = add_app_parmlist(0, kSybaseType, w.full->parms))
        return lower(__LINE__, e);
    w.wizard = tqv_parms_list_create(nullptr, 0);
    if (!w.wizard)
        return sybra_message(__LINE__, 16, 34,
                             "72576:The parameter list could not be initialized.\n");
    if (tqv_error_t e = tqv_parms_list_init(w.wizard, KRIX_Sybase_Wiz_Parms_Defs)) {
        tqv_error_destroy(e);
        return sybra_oom(__LINE__);
    }

    for (const attr *a = block->attrs; a; a = a->next) {
        const char *name = a->name;
        const bool is_list = has_exact(w.vallist_names, name);
        // Edits the first value in place, before the pointers below are taken, so both the
        // validation and the reply see the trimmed text. Further values of a list are left as
        // read.
        if (a->values) {
            remove_buffering_space(a->values->text);
            remove_enclosing_quotes(a->values->text);
        }
        const char *text = a->values ? a->values->text : nullptr;
        // The parameter lists expect a value chain for list parameters and a text for others, so
        // the pointer handed over has to follow is_list. An attribute without values gives a null
        // pointer in both cases.
        const void *value = is_list ? static_cast<const void *>(a->values) : text;
        // Stores the attribute in the shape it was validated in: the whole chain for a list, only
        // the first text otherwise.
        auto put = [&](attr **list) {
            if (is_list)
                attrlist_setlist(list, name, a->values);
            else
                attrlist_set(list, name, text);
        };
        // The wizard is asked first and the blocked names only after it refuses, so a blocked name
        // that the wizard accepts still reaches the basic object. POSTCMD, for example, has a row
        // in kWiz and goes to basic when its value is accepted.
        if (tqv_error_t e = tqv_parms_list_set(w.wizard, name, value)) {
            tqv_error_destroy(e);
            if (!has_exact(w.blocked, name)) {
                if (tqv_error_t f = tqv_parms_list_set(w.full->parms, name, value)) {
                    // A name neither list knows is passed on with all its values, so the user does
                    // not lose it. A name the full list knows but refuses for another reason is
                    // dropped without an error.
                    if (f->code == TQV_ERR_NOT_FOUND)
                        attrlist_setlist(&w.advanced, name, a->values);
                    tqv_error_destroy(f);
                } else {
                    put(&w.advanced);
                }
            }
        } else {
            put(&w.basic);
        }
        // Set whatever the outcome above, so this parameter reaches the advanced object even when
        // it is blocked or was refused.
        if (strcasecmp(name, "QVR_DEVICE_INTERFACE") == 0)
            attrlist_set(&w.advanced, name, text);
    }

    // Reads the password from the wizard's list, not from the file. The loop may already have put
    // the file's own USER_PSWD text into basic, so the branches below must either replace or
    // delete it; skipping both would send that text back.
    if (errinfo *e = tqv_get_pwd_from_parms(nullptr, w.wizard, "USER_PSWD", &w.password))
        return lower(__LINE__, e);
    // The password goes back only when the console asked for it enciphered.
    if (w.password && *w.password && version > 1 && password_enciphered(request))
        attrlist_set(&w.basic, "USER_PSWD", w.password);
    else
        attr_delete(&w.basic, "USER_PSWD");

    // The basic object is added first and the advanced one second. If the second fails, the first
    // is already in the reply.
    gt_obj_t *obj = nullptr;
    if (gt_obj_t *err = make_object(w.basic, "QVR Krix Sybase qvrsyb.sh", &obj))
        return err;
    // Once added, the object belongs to the reply; it is freed here only when adding fails.
    if (!gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return sybra_oom(__LINE__);
    }
    if (gt_obj_t *err = make_object(w.advanced, "Advanced QVR Krix Sybase qvrsyb.sh", &obj))
        return err;
    if (!gt_objlist_addobjptr(reply, obj)) {
        gt_obj_free(obj);
        return sybra_oom(__LINE__);
    }
    DPRINTF(6, "%s: Exiting.\n", fn);
    return nullptr;
}
