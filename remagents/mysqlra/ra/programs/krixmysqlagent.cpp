// krixmysqlagent: the remote agent of the console's MySQL wizards: main and
// the four hooks of the framework (the handlers are mysqlracore's).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cvn/libgtb/gt_usage.h"
#include "liblocal/text/qjprint.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "qvr/lib/rap/locators.h"
#include "remagents/common/ra/fscommon.h"
#include "remagents/mysqlra/ra/mysqlracore.h"
#include "remagents/mysqlra/ra/mysqlracore_util.h"

namespace {

const char Usage[] = "usage: krixmysqlagent [-D level] [-i | -u]\n"
                     "Started by the console server: serves the MySQL wizards over the channel "
                     "of QVR_STD_MSG_FD.\n";

// The command line as the framework reads it, checked before anything
// starts, so that a wrong one is named and nothing else happens.
void check_options(int argc, char **argv)
{
    bool resource = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "--help") == 0) {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        if (std::strcmp(arg, "-D") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "krixmysqlagent: option -D needs a value\n%s", Usage);
                std::exit(1);
            }
            ++i;
            continue;
        }
        if (std::strcmp(arg, "-i") == 0 || std::strcmp(arg, "-u") == 0 ||
            std::strcmp(arg, "-C") == 0) {
            resource = true;
            continue;
        }
        if (std::strncmp(arg, "-D", 2) == 0)
            continue;
        if (arg[0] == '-') {
            std::fprintf(stderr, "krixmysqlagent: unknown option %s\n%s", arg, Usage);
            std::exit(1);
        }
    }
    // Serving needs the console's channel; without it nothing is contacted.
    if (!resource && !std::getenv("QVR_STD_MSG_FD")) {
        std::fprintf(stderr,
                     "krixmysqlagent: QVR_STD_MSG_FD is not set: the console server "
                     "starts this agent.\n%s",
                     Usage);
        std::exit(1);
    }
}

}  // namespace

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

int main(int argc, char **argv)
{
    check_options(argc, argv);
    *printby_utf8() = 1;
    char *mes = find_krix_mes_dir();
    err_free(tqv_init("qvr-mysql", mes, argc, argv));
    free(mes);
    // The listings ask the server's media database and index as the module.
    krix_auth_as_module();
    product_whatinfo();
    if (const char *logs = find_qvrapps_logsdir()) {
        char path[12289];
        std::snprintf(path, sizeof path, "%s%c%s", logs, '/', "krixmysqlagent.log");
        dfopen(path);
    }
    ra_lib_main(argc, argv);
}
