// The MySQL agent's four hooks of the remote-agent framework: the browse
// engine's expansion check, the plug-in's attributes and wizards, and the
// message table in front of the common handler.
#include <strings.h>

#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "module/app/krix_product.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/mysqlra/ra/mysqlracore.h"
#include "remagents/mysqlra/ra/mysqlracore_util.h"

int expand_check(const char *, browse_entry *)
{
    return 0;
}

attr *ra_plugin_attrs()
{
    return attrlist_build("name", product_get_module_name(), nullptr, "backup type", "MySQL",
                          nullptr, "product version", product_get_version(), nullptr, "features",
                          "Configuration", "Recover", nullptr, nullptr);
}

gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname)
{
    const char *cls = nullptr;
    if (feature && strcasecmp(feature, "Configuration") == 0)
        cls = "COM.zentro.remagents.mysqlra.backup.MySQLConfigWizardPlugin";
    else if (feature && strcasecmp(feature, "Recover") == 0)
        cls = "COM.zentro.remagents.mysqlra.recover.MySQLRecoverWizardPlugin";
    else
        return mysqlra::unsupported_feature();
    if (!gt_vallist_addvalptr(jars, gt_val_new_string("mysqlra.jar")) ||
        !gt_vallist_addvalptr(jars, gt_val_new_string("mysqlra_res.jar")))
        return MYSQLRA_OOM();
    *classname = gt_val_new_string(cls);
    return *classname ? nullptr : MYSQLRA_OOM();
}

gt_obj_t *ra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    bool handled = false;
    gt_obj_t *result = mysqlra_dispatch(msgtype, request, reply, &handled);
    if (handled)
        return result;
    return comm_message_handler(msgtype, request, reply);
}
