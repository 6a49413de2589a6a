// The framework's hooks of the Sybase agent: its messages, its client
// resource's attributes and its wizards' plug-ins. Linked into each program
// that serves as the agent (krixsybagent and its tests), never the library.
#include <strings.h>

#include "cvn/libgtb/gt_error.h"
#include "messages/attrlist.h"
#include "module/app/krix_product.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "remagents/sybra/ra/sybra.h"

gt_obj_t *ra_message_handler(const char *msgtype, gt_obj_t *request, gt_objlist_t *reply)
{
    return sybra_message_handler(msgtype, request, reply);
}

attr *ra_plugin_attrs()
{
    return attrlist_build("name", product_get_module_name(), nullptr, "backup type", "Sybase",
                          nullptr, "product version", product_get_version(), nullptr, "features",
                          "Configuration", "Recover", "List Directory", "List Directory 2", nullptr,
                          nullptr);
}

gt_obj_t *ra_plugin_lookup(const char *feature, gt_vallist_t *jars, gt_val_t **classname)
{
    const char *wizard = nullptr;
    if (strcasecmp(feature, "Configuration") == 0)
        wizard = "COM.zentro.remagents.sybra.backup.SybConfigWizardPlugin";
    else if (strcasecmp(feature, "Recover") == 0)
        wizard = "COM.zentro.remagents.sybra.recover.SybaseRecoverWizardPlugin";
    else
        return nullptr;
    if (!gt_vallist_addvalptr(jars, gt_val_new_string("sybra.jar")) ||
        !gt_vallist_addvalptr(jars, gt_val_new_string("sybra_res.jar")))
        return sybra_oom(__LINE__);
    *classname = gt_val_new_string(wizard);
    return *classname ? nullptr : sybra_oom(__LINE__);
}
