// The Lotus wizard's nine parameter lists (predefined, blocked, recognized
// for Domino, DAOS and a DB2 data store) and the Lotus blocks of an existing
// module configuration file.
#include <cstdlib>

#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "module/app/krix_apptype.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/tqv_parm_defs.h"
#include "module/util/tqv_error.h"
#include "qvr/lib/ra_lib/ra_response.h"
#include "remagents/kxlra/ra/kxlracore.h"
#include "remagents/kxlra/ra/kxlracore_util.h"

using kxlra::Trace;

namespace {

constexpr char Src[] = "kxlracore";
constexpr int Code = 53000;

// A record of our own with the module error's message; the error is
// destroyed. The fallback when the error carries no message.
errinfo *own_record(tqv_error_t e, int number, const char *fallback)
{
    // tqv_error_to_errinfo answers a ring record, which is not ours to keep.
    const errinfo *ring = tqv_error_to_errinfo(e);
    errinfo *out = ring && ring->structext.form ? msg_create_from_structext(Code, &ring->structext)
                                                : msg_create(number, Code, fallback);
    tqv_error_destroy(e);
    return out;
}

}  // namespace

gt_obj_t *kxlra_get_predefined_params(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_predefined_params");
    return kxlra::answer_names(reply, "get predefined parms", "predefined_parm",
                               {"QVR_CLIENT", "QVR_DEBUG_LEVEL", "QVR_DIAGNOSTIC_DEST",
                                "QVR_DIRECT_ACCESS", "QVR_MAX_START_RETRIES", "PATH"},
                               Src);
}

gt_obj_t *kxlra_get_daos_predefined_params(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_daos_predefined_params");
    return kxlra::answer_names(reply, "get daos predefined parms", "predefined_parm",
                               {"QVR_DIAGNOSTIC_DEST", "QVR_DEBUG_LEVEL", "QVR_AES_ENCRYPTION",
                                "QVR_COMPRESSION", "QVR_DIRECT_ACCESS", "QVR_SAVESET_RETENTION"},
                               Src);
}

gt_obj_t *kxlra_get_predefined_params_db2(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_predefined_params_db2");
    return kxlra::answer_names(reply, "get predefined parms for db2 for db2 options",
                               "predefined_parm", {"DB2_SESSIONS"}, Src);
}

gt_obj_t *kxlra_get_blocked_params_db2(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_blocked_params_db2");
    return kxlra::answer_names(reply, "get blocked parms for db2 options", "blocked_parm",
                               {"QVR_DEVICE_INTERFACE", "DB2PATH", "DB2INSTANCE", "DB2_ALIAS",
                                "DB2_HOST", "DB2_OPTIONS", "DB2_VENDOR_LIB_PATH"},
                               Src);
}

gt_obj_t *kxlra_get_recognized_params_db2(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_recognized_params_db2");
    // The seventh attribute carries no value, as the wizard has always had it.
    return kxlra::answer_names(reply, "get recognized parms for db2 options", "recognized_parm",
                               {"DB2_BUFFER_SIZE", "DB2_NUM_BUFFERS", "DB2_PARALLELISM",
                                "DB2_TBS_TABLELIST", "QVR_SAVESET_RETENTION", "QVR_SERVER",
                                nullptr},
                               Src);
}

gt_obj_t *kxlra_get_blocked_params(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_blocked_params");
    return kxlra::answer_names(reply, "get blocked parms", "blocked_parm",
                               {"QVR_STOVANE_INTERFACE",
                                "QVR_DEVICE_INTERFACE",
                                "QVR_SAVESET_BROWSE",
                                "QVR_SAVESET_NAME",
                                "QVR_WIZARD_VERSION",
                                "QVR_CHECKSUM",
                                "LOTUS_USER",
                                "QVR_PARTITIONED_DOMINO",
                                "Notes_ExecDirectory",
                                "QVR_RESOURCE_DIR",
                                "QVR_AES_ENCRYPTION",
                                "QVR_BACKUP_ALL_EXTENSIONS",
                                "QVR_BACKUP_LEVEL",
                                "QVR_BACKUP_LOTUS_DIR",
                                "QVR_BACKUP_PATHS",
                                "QVR_BACKUP_LOGS_MODE",
                                "QVR_INCR_BACKUP_LOGS_MODE",
                                "QVR_CATALOGFILE",
                                "QVR_COMFORT_SPAN",
                                "QVR_COMPRESSION",
                                "QVR_CROSS_MOUNT_POINTS",
                                "QVR_DEDUP_BACKUP",
                                "QVR_DEDUP_NODE",
                                "QVR_EXCLUDE_LIST",
                                "QVR_FOLLOW_LINKS",
                                "QVR_LOTUS_DATA_DIR",
                                "QVR_NOTES_CONNECT_TIMEOUT",
                                "QVR_PARALLELISM",
                                "QVR_RETAIN_NUM_LOGS",
                                "resource path",
                                "QVR_SERVER",
                                "QVR_SKIPDBERRORS",
                                "PRECMD",
                                "POSTCMD",
                                "QVR_NOTES_INI_PATH",
                                "QVR_GROUP",
                                "name",
                                "type"},
                               Src);
}

gt_obj_t *kxlra_get_daos_blocked_params(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_daos_blocked_params");
    return kxlra::answer_names(reply, "get daos blocked parms", "blocked_parm",
                               {"QVR_STOVANE_INTERFACE",
                                "QVR_DEVICE_INTERFACE",
                                "QVR_WIZARD_VERSION",
                                "QVR_CLIENT",
                                "LOTUS_USER",
                                "Notes_ExecDirectory",
                                "QVR_BACKUP_ALL_EXTENSIONS",
                                "QVR_BACKUP_LEVEL",
                                "QVR_BACKUP_LOTUS_DIR",
                                "QVR_BACKUP_PATHS",
                                "QVR_CATALOGFILE",
                                "QVR_EXCLUDE_LIST",
                                "QVR_LOTUS_DATA_DIR",
                                "QVR_PARALLELISM",
                                "QVR_RESOURCE_DIR",
                                "QVR_SERVER",
                                "POSTCMD",
                                "PRECMD",
                                "QVR_NOTES_INI_PATH",
                                "name",
                                "type",
                                "QVR_SAVESET_BROWSE",
                                "QVR_SAVESET_NAME",
                                "QVR_DAOS_BASE_DIR",
                                "QVR_GROUP"},
                               Src);
}

gt_obj_t *kxlra_get_recognized_params(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_recognized_params");
    // The two names sent twice are the wizard's own list, kept as it reads it.
    return kxlra::answer_names(
        reply, "get recognized parms", "recognized_parm",
        {"QVR_BROWSELIST_CACHE_DEST", "QVR_DIRECT_ACCESS", "QVR_SAVESET_BROWSE",
         "QVR_SAVESET_RETENTION", "QVR_DATA_VOLUME_POOL", "QVR_EXCLUDE_FILE",
         "QVR_DEDUP_CACHE_ENABLED", "QVR_DEDUP_CHUNK_SIZE", "QVR_DEDUP_PROGRESS_MONITORING",
         "QVR_DEDUP_CACHE_ENABLED", "QVR_DEDUP_CONFORMING_STREAM", "QVR_NOTES_INI_PATH",
         "QVR_MAX_TXN_LOGS", "QVR_XBSA_DEBUG", "QVR_MAX_TXN_LOGS", "QVR_NO_BUSY_ERRORS"},
        Src);
}

gt_obj_t *kxlra_get_daos_recognized_params(gt_obj_t *, gt_objlist_t *reply)
{
    Trace t("kxlra_get_daos_recognized_params");
    return kxlra::answer_names(reply, "get daos recognized parms", "recognized_parm",
                               {"QVR_BROWSELIST_CACHE_DEST",
                                "QVR_DIRECT_ACCESS",
                                "QVR_DIAGNOSTIC_DEST",
                                "QVR_DEBUG_LEVEL",
                                "QVR_MAX_START_RETRIES",
                                "PATH",
                                "QVR_DATA_VOLUME_POOL",
                                "QVR_SAVESET_RETENTION",
                                "QVR_DEDUP_CACHE_ENABLED",
                                "QVR_DEDUP_CHUNK_SIZE",
                                "QVR_DEDUP_PROGRESS_MONITORING",
                                "QVR_DEDUP_CACHE_ENABLED",
                                "QVR_DEDUP_CONFORMING_STREAM",
                                "QVR_MAX_TXN_LOGS",
                                "QVR_XBSA_DEBUG",
                                "QVR_BACKUP_LOGS_MODE",
                                "QVR_CROSS_MOUNT_POINTS",
                                "QVR_NOTES_CONNECT_TIMEOUT",
                                "QVR_COMFORT_SPAN",
                                "QVR_DEDUP_BACKUP",
                                "QVR_DEDUP_NODE",
                                "QVR_NO_BUSY_ERRORS"},
                               Src);
}

errinfo *kxlra_read_config_file_parms(const char *path, gt_objlist_t *reply)
{
    auto *rec = static_cast<da_parms_list_t *>(std::calloc(1, sizeof(da_parms_list_t)));
    if (!rec)
        return msg_create(72626, Code, "Error allocating memory. \n");
    errinfo *result = nullptr;
    rec->parms = tqv_parms_list_create(nullptr, 1);
    if (!rec->parms) {
        result = msg_create(101522, Code, "Parameter list could not be initialized.\n");
    } else if (tqv_error_t e = tqv_parms_list_init(rec->parms, QXDA_Common_Parms_Defs)) {
        result = own_record(e, 101522, "Parameter list could not be initialized.\n");
    }
    if (!result) {
        rec->app_type = KRIX_APP_LOTUS;
        result = getConfigFileParms(nullptr, path, nullptr, rec, 0);
    }
    // With the type given beforehand the reader keeps it even for a file
    // without any Lotus block; such a file sets nothing, and answering it
    // as one empty Lotus block would hide that.
    if (!result && rec->app_type != 0 && !rec->next) {
        attr *set = nullptr;
        if (tqv_error_t e = tqv_parms_list_to_attrlist(rec->parms, &set, 1))
            tqv_error_destroy(e);
        if (!set)
            rec->app_type = 0;
        attrlist_free(set);
    }
    if (!result && rec->app_type == 0)
        result = msg_create(101523, Code,
                            "Application type could not be determined. Create a command block "
                            "in the configuration file for 'Lotus'.\n");
    for (da_parms_list_t *block = rec; !result && block; block = block->next) {
        attr *list = nullptr;
        tqv_error_t e = tqv_parms_list_to_attrlist(block->parms, &list, 1);
        gt_obj_t *obj = nullptr;
        if (e) {
            result = own_record(e, 101524, "Cannot add obj to objlist.\n");
        } else if (!ra_attrlist_to_response(list, &obj, "get parms from config file") || !obj ||
                   !gt_obj_setstring(obj, "app type", app_type_to_str(block->app_type)) ||
                   !gt_objlist_addobjptr(reply, obj)) {
            if (obj)
                gt_obj_free(obj);
            result = msg_create(101524, Code, "Cannot add obj to objlist.\n");
        }
        attrlist_free(list);
    }
    da_parms_list_destroy(rec);
    return result;
}

gt_obj_t *kxlra_get_parms_from_config_file(gt_obj_t *request, gt_objlist_t *reply)
{
    DPRINTF(1, "%s: ENTER\n", "kxlra_get_parms_from_config_file");
    const char *path = ra_request_string(request, "Existing config file");
    if (!path)
        return kxlra::message_error(101521, "Krix Lotus configuration file was not specified.");
    return kxlra::from_errinfo(kxlra_read_config_file_parms(path, reply));
}
