// krixdb2agent: the hooks the remote-agent frame calls and the table of the
// DB2 wizards' message types (the program's start is krixdb2agent_main).
#include <strings.h>

#include <cstring>

#include "cvn/libgtb/gt_error.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "module/app/krix_product.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/db2ra/ra/db2racore.h"

namespace {

typedef gt_obj_t *(*handler_fn)(gt_obj_t *, gt_objlist_t *);

template <gt_obj_t *(*F)(gt_obj_t *, gt_objlist_t *, int), int Flag>
gt_obj_t *with_flag(gt_obj_t *request, gt_objlist_t *reply)
{
    return F(request, reply, Flag);
}

// Compared exactly and case-sensitively, in this order.
const struct {
    const char *type;
    handler_fn handler;
} kMessages[] = {
    {"db install visibility message", db2ra_get_install_visibility},
    {"verify credentials message", with_flag<db2ra_verify_credentials, 0>},
    {"verify smgr credentials message", with_flag<db2ra_verify_credentials, 1>},
    {"db tablespace visibility message", db2ra_get_database_visibility},
    {"db backups visibility message", db2ra_get_backup_visibility},
    {"db qx backups visibility message", db2ra_get_qx_backup_visibility},
    {"db tablespace containers visibility message", db2ra_get_tbscontainers_visibility},
    {"db get trackmod message", db2ra_get_trackmod},
    {"get cfg file contents message", with_flag<db2ra_get_cfg_options, 0>},
    {"get smgr cfg file contents message", with_flag<db2ra_get_cfg_options, 1>},
    {"get parms message", db2ra_get_known_parms},
    {"check parms message", db2ra_verify_parms},
    {"db check dedup device support", db2ra_check_dedup_device_support},
    {"write cfg file message", with_flag<db2ra_write_cfg_files, 0>},
    {"write smgr cfg file message", with_flag<db2ra_write_cfg_files, 1>},
    {"get db containers message", db2ra_get_db_container_paths},
};

}  // namespace

gt_obj_t *ra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    DPRINTF(1, "%s: Enter...\n", "ra_message_handler");
    if (msgtype && request && reply)
        for (const auto &m : kMessages)
            if (std::strcmp(msgtype, m.type) == 0)
                return m.handler(request, reply);
    return comm_message_handler(msgtype, request, reply);
}

attr *ra_plugin_attrs()
{
    return attrlist_build("name", product_get_module_name(), nullptr, "backup type", "DB2", nullptr,
                          "product version", product_get_version(), nullptr, "features",
                          "Configuration", "Snapshot Management 2", "Recover", nullptr, nullptr);
}

gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname)
{
    const bool recover = strcasecmp(feature, "Recover") == 0;
    if (!recover && strcasecmp(feature, "Configuration") != 0)
        return nullptr;
    gt_val_t *first = gt_val_new_string("db2ra.jar");
    gt_val_t *second = gt_val_new_string("db2ra_res.jar");
    gt_val_t *name = gt_val_new_string(
        recover ? "COM.zentro.remagents.db2ra.recover.DB2RecoverWizardPlugin"
                : "COM.zentro.remagents.db2ra.backup.DB2ConfigWizardPlugin");
    if (!first || !second || !name || !gt_vallist_addvalptr(jars, first)) {
        gt_val_free(first);
        gt_val_free(second);
        gt_val_free(name);
        return db2ra_oom_error();
    }
    if (!gt_vallist_addvalptr(jars, second)) {
        gt_val_free(second);
        gt_val_free(name);
        return db2ra_oom_error();
    }
    *classname = name;
    return nullptr;
}
