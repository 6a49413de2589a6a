// Appliance settings: the rules against impossible combinations and the appliance hooks.
#include "module/parm/krix_dedup_check.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/vallist.h"
#include "module/session/module_seams.h"

namespace {

const char kInternal[] = "checkDedupSettingsInternal";

struct Settings {
    char *device = nullptr;
    char *direct = nullptr;
    int32_t dedup = 0;
    int32_t zvlink = 0;
    ~Settings()
    {
        std::free(device);
        std::free(direct);
    }
};

bool is_true(const char *text)
{
    return qj_yesno(text, QJ_TRUE_ELSE_NO) == QJ_WORD_YES;
}

// First value of the attribute, even an empty one; none without values.
const char *first_value(const attr *attrs, const char *name)
{
    const attr *a = attrlist_find(attrs, name);
    return a && a->values ? a->values->text : nullptr;
}

bool has_text(const char *text)
{
    return text && *text;
}

tqv_error_t refuse(int code, int msgnum, const char *format, int nargs, const char *const *args)
{
    tqv_error_t err = tqv_error_create(kInternal, TQV_AREA_PARM, TQV_ERR_MISSING_ARG);
    if (err == &No_mem_err)
        return err;
    errinfo *rec = nullptr;
    if (nargs == 4)
        rec = msg_create(msgnum, code, format, ARGDESC_STRING, args[0], ARGDESC_STRING, args[1],
                         ARGDESC_STRING, args[2], ARGDESC_STRING, args[3]);
    else if (nargs == 6)
        rec = msg_create(msgnum, code, format, ARGDESC_STRING, args[0], ARGDESC_STRING, args[1],
                         ARGDESC_STRING, args[2], ARGDESC_STRING, args[3], ARGDESC_STRING, args[4],
                         ARGDESC_STRING, args[5]);
    else
        rec = msg_create(msgnum, code, format, ARGDESC_STRING, args[0], ARGDESC_STRING, args[1],
                         ARGDESC_STRING, args[2]);
    tqv_error_set_errinfo(err, rec);
    return err;
}

tqv_error_t read_settings(tqv_parms_list_t *parms, const attr *attrs, Settings *s)
{
    if (parms) {
        tqv_error_t err = tqv_parms_list_get(parms, "QVR_DEVICE_INTERFACE", &s->device);
        if (!err)
            err = tqv_parms_list_get(parms, "QVR_DIRECT_ACCESS", &s->direct);
        if (!err)
            err = tqv_parms_list_get(parms, "QVR_DEDUP_BACKUP", &s->dedup);
        if (!err)
            err = tqv_parms_list_get(parms, "QVR_LIBZVLINK_SUPPORTED", &s->zvlink);
        return err;
    }
    if (const char *v = first_value(attrs, "QVR_DEVICE_INTERFACE"))
        s->device = strdup(v);
    if (const char *v = first_value(attrs, "QVR_DIRECT_ACCESS"))
        s->direct = strdup(v);
    s->dedup = is_true(first_value(attrs, "QVR_DEDUP_BACKUP"));
    s->zvlink = is_true(first_value(attrs, "QVR_LIBZVLINK_SUPPORTED"));
    return nullptr;
}

tqv_error_t apply_rules(const Settings &s)
{
    const qj_yesno_answer direct = qj_yesno(s.direct, QJ_YES_NO_WORDS);
    bool direct_yes = direct == QJ_WORD_YES;
    if (s.dedup && has_text(s.device)) {
        const char *args[] = {"QVR_DEDUP_BACKUP", "TRUE", "QVR_DEVICE_INTERFACE", "STOVANE"};
        return refuse(53000, 84871,
                      "Dedvane backups to a Stovane device are not supported. Do not set both of "
                      "the parameters %s=%s and %s=%s.",
                      4, args);
    }
    if (s.dedup && direct_yes) {
        const char *args[] = {"QVR_DEDUP_BACKUP",  "TRUE", "QVR_DIRECT_ACCESS", "default",
                              "QVR_DIRECT_ACCESS", "No"};
        return refuse(53000, 84872,
                      "Dedvane backups through direct file access are not supported. If you set "
                      "%s=%s, then set either %s=%s or %s=%s.",
                      6, args);
    }
    if (has_text(s.device) && strcasecmp(s.device, "STOVANE") != 0) {
        const char *args[] = {"QVR_DEVICE_INTERFACE", "QVR_DEVICE_INTERFACE", "STOVANE"};
        return refuse(53000, 84873,
                      "%s is set to an invalid value. Only the %s=%s setting is supported.", 3,
                      args);
    }
    if (has_text(s.direct) && direct == QJ_WORD_UNKNOWN && strcasecmp(s.direct, "default")) {
        const char *args[] = {"QVR_DIRECT_ACCESS", s.direct, "QVR_DIRECT_ACCESS", "No", "default"};
        tqv_error_t err = tqv_error_create(kInternal, TQV_AREA_PARM, TQV_ERR_MISSING_ARG);
        if (err != &No_mem_err)
            tqv_error_set_errinfo(
                err,
                msg_create(89654, 55000, "%s is set to an invalid value (%s). Set %s to %s or %s.",
                           ARGDESC_STRING, args[0], ARGDESC_STRING, args[1], ARGDESC_STRING,
                           args[2], ARGDESC_STRING, args[3], ARGDESC_STRING, args[4]));
        return err;
    }
    return nullptr;
}

void no_implementation(tqv_logger_t logger, attr **attrs, const char *name)
{
    if (attrs && *attrs)
        tqv_logger_msg_level(logger, 5, "%s: No implementation for Corvane.", name);
}

}  // namespace

tqv_error_t checkDedupSettings(uint32_t operation, uint32_t app_type, tqv_logger_t logger,
                               tqv_parms_list_t *parms)
{
    return checkDedupSettingsInternal(operation, app_type, logger, parms, nullptr);
}

tqv_error_t checkDedupSettingsWithAttrlist(uint32_t operation, uint32_t app_type,
                                           tqv_logger_t logger, attr *attrs)
{
    return checkDedupSettingsInternal(operation, app_type, logger, nullptr, attrs);
}

tqv_error_t checkDedupSettingsInternal(uint32_t operation, uint32_t app_type, tqv_logger_t logger,
                                       tqv_parms_list_t *parms, attr *attrs)
{
    tqv_logger_entry_msg(logger, kInternal);
    tqv_logger_msg_level(logger, 5, "%s: The operation is '%s'.", kInternal,
                         operation != 0 ? "RESTORE" : "BACKUP");
    tqv_error_t err = nullptr;
    if (!parms && !attrs) {
        tqv_logger_msg_level(logger, 1,
                             "%s: Internal error. The input argument of the function is NULL.",
                             kInternal);
        tqv_logger_exit_msg(logger, kInternal, nullptr);
        return nullptr;
    }
    Settings s;
    err = read_settings(parms, attrs, &s);
    if (!err) {
        if (s.device)
            tqv_logger_msg_level(logger, 5, "%s: QVR_DEVICE_INTERFACE=%s", kInternal, s.device);
        if (s.direct)
            tqv_logger_msg_level(logger, 5, "%s: QVR_DIRECT_ACCESS=%s", kInternal, s.direct);
        tqv_logger_msg_level(logger, 5, "%s: QVR_DEDUP_BACKUP=%s", kInternal,
                             s.dedup ? "TRUE" : "FALSE");
        if (operation == 0)
            err = apply_rules(s);
    }
    if (!err) {
        if (s.zvlink)
            tqv_logger_msg_level(logger, 5, "%s: QVR_LIBZVLINK_SUPPORTED=TRUE.", kInternal);
        else
            err = setMinZvlinkVersion(logger, app_type, parms, attrs);
    }
    if (!err && operation == 1) {
        if (attr *a = parms ? nullptr : attrlist_find(attrs, "QVR_DIRECT_ACCESS")) {
            vallist_free(a->values);
            a->values = vallist_build("default", nullptr);
        }
        tqv_logger_msg_level(logger, 5,
                             "%s: RESTORE: Ignore DIRECT_ACCESS and set it set to Default.",
                             kInternal);
    }
    if (!err && operation == 0 && qj_yesno(s.direct, QJ_YES_NO_WORDS) == QJ_WORD_YES)
        tqv_logger_msg(logger, "%s: %s value %s is deprecated.", kInternal, "QVR_DIRECT_ACCESS",
                       "Yes");
    tqv_logger_exit_msg(logger, kInternal, err);
    return err;
}

tqv_error_t setMinZvlinkVersion(tqv_logger_t logger, uint32_t, tqv_parms_list_t *parms,
                                const attr *attrs)
{
    static const char fn[] = "setMinZvlinkVersion";
    tqv_logger_entry_msg(logger, fn);
    if (!parms && !attrs)
        tqv_logger_msg_level(logger, 1,
                             "%s: Internal error. The input argument of the function is NULL.", fn);
    else
        tqv_logger_exit_msg(logger, fn, nullptr);
    return nullptr;
}

void krix_process_zvlink_parms(tqv_logger_t logger, tqv_parms_list_t *parms, const attr *attrs)
{
    static const char fn[] = "krix_process_zvlink_parms";
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = nullptr;
    if (parms || attrs) {
        int32_t on = 0;
        if (parms)
            err = tqv_parms_list_get(parms, "ZVLINK_COMPRESSED_RESTORE", &on);
        else
            on = is_true(first_value(attrs, "ZVLINK_COMPRESSED_RESTORE"));
        if (!err) {
            module_set_compressed_restore(on ? 1 : 0);
            const char *text = on ? "TRUE" : "FALSE";
            if (logger)
                tqv_logger_msg_level(logger, 5, "%s: Setting the parameter %s to the value %s.\n",
                                     fn, "ZVLINK_COMPRESSED_RESTORE", text);
            else
                DPRINTF(5, "%s: Setting the parameter %s to the value %s.\n", fn,
                        "ZVLINK_COMPRESSED_RESTORE", text);
        }
    }
    tqv_logger_exit_msg(logger, fn, err);
    tqv_error_destroy(err);
}

errinfo *check_init_zv_connection(tqv_logger_t logger, attr **attrs, int32_t, void *)
{
    no_implementation(logger, attrs, "check_init_zv_connection");
    return nullptr;
}

int32_t check_init_zv_connection_multiple_zv_users(tqv_logger_t logger, attr **attrs, int32_t,
                                                   void *, void *)
{
    no_implementation(logger, attrs, "check_init_zv_connection_multiple_users");
    return 0;
}

errinfo *zvlink_and_guardvane_setup(tqv_logger_t logger, attr **attrs, int32_t, void **, void **)
{
    no_implementation(logger, attrs, "zvlink_and_guardvane_setup");
    return nullptr;
}

char *get_zv_client_info(const char *)
{
    return nullptr;
}
