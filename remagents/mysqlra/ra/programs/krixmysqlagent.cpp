// krixmysqlagent: the remote agent of the console's MySQL wizards: the
// command line and the start (the hooks are mysqlra's, the handlers
// mysqlracore's).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "qvr/lib/rap/locators.h"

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
    if (const qj_shared_path logs = find_qvrapps_logsdir(); !logs.empty()) {
        char path[12289];
        std::snprintf(path, sizeof path, "%s%c%s", logs.shown(), '/', "krixmysqlagent.log");
        dfopen(path);
    }
    ra_lib_main(argc, argv);
}
