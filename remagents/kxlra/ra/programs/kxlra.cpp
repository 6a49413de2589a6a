// The Lotus agent's four hooks of the remote-agent framework: the browse
// engine's expansion check, the plug-in's attributes and wizards, and the
// message table in front of the "comm_kxl" and the common handlers.
#include <strings.h>

#include <cstring>

#include "cvn/libgtb/gt_error.h"
#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "module/app/krix_product.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/common/ra/kxl/kxlcommon.h"
#include "remagents/kxlra/ra/kxlracore.h"

int expand_check(const char *, browse_entry *)
{
    return 0;
}

attr *ra_plugin_attrs()
{
    return attrlist_build("name", product_get_module_name(), nullptr, "backup type", "Lotus",
                          nullptr, "product version", product_get_version(), nullptr, "features",
                          "Configuration", "Recover", "List Directory", "List Directory 2", nullptr,
                          nullptr);
}

gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname)
{
    const char *cls = nullptr;
    if (feature && strcasecmp(feature, "Configuration") == 0)
        cls = "COM.zentro.remagents.kxlra.backup.KXLConfigWizardPlugin";
    else if (feature && strcasecmp(feature, "Recover") == 0)
        cls = "COM.zentro.remagents.kxlra.recover.LotusRecoverWizardPlugin";
    else
        return nullptr;
    if (!gt_vallist_addvalptr(jars, gt_val_new_string("kxlra.jar")) ||
        !gt_vallist_addvalptr(jars, gt_val_new_string("kxlra_res.jar")))
        return gt_error_create("kxlra", __LINE__, 16, 24);
    *classname = gt_val_new_string(cls);
    return *classname ? nullptr : gt_error_create("kxlra", __LINE__, 16, 24);
}

gt_obj_t *ra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    bool handled = false;
    gt_obj_t *result = kxlra_dispatch(msgtype, request, reply, &handled);
    if (handled)
        return result;
    if (msgtype && std::strncmp(msgtype, "comm_kxl", 8) == 0)
        return comm_kxl_message_handler(msgtype, request, reply);
    return comm_message_handler(msgtype, request, reply);
}
