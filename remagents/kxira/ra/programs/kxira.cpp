// The Informix agent's four hooks of the remote-agent framework: the browse
// engine's expansion check, the plug-in's attributes and wizard, and the
// message table in front of the common handler.
#include <strings.h>

#include "cvn/libgtb/gt_usage.h"
#include "messages/attrlist.h"
#include "module/app/krix_product.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/kxira/ra/kxiracore.h"
#include "remagents/kxira/ra/kxiracore_util.h"

int expand_check(const char *, browse_entry *)
{
    return 0;
}

attr *ra_plugin_attrs()
{
    return attrlist_build("name", "Corvane Krix", nullptr, "backup type", "Informix", nullptr,
                          "product version", product_get_version(), nullptr, "features",
                          "Configuration", nullptr, nullptr);
}

gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname)
{
    if (!feature || strcasecmp(feature, "Configuration") != 0)
        return nullptr;
    if (!gt_vallist_addvalptr(jars, gt_val_new_string("ifmxra.jar")) ||
        !gt_vallist_addvalptr(jars, gt_val_new_string("ifmxra_res.jar")))
        return KXIRA_OOM();
    *classname = gt_val_new_string("COM.zentro.remagents.kxira.KXIConfigWizardPlugin");
    return *classname ? nullptr : KXIRA_OOM();
}

gt_obj_t *ra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    int handled = 0;
    gt_obj_t *result = kxira_dispatch(msgtype, request, reply, &handled);
    if (handled)
        return result;
    return comm_message_handler(msgtype, request, reply);
}
