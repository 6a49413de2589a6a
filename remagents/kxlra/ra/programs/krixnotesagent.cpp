// krixnotesagent: the remote agent of the console's Lotus wizards: the
// command line and the start (hooks and handlers are the notesagent
// library's).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "qvr/lib/rap/locators.h"

namespace {

const char Usage[] = "usage: krixnotesagent [-D level] [-i | -u]\n"
                     "Started by the console server: serves the Lotus wizards over the channel "
                     "of QVR_STD_MSG_FD.\n";

// The command line judged before anything starts: -1 to go on, else the
// exit status.
int check_options(int argc, char **argv)
{
    bool resource = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(Usage, stdout);
            return 0;
        }
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (std::strcmp(arg, "-D") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "krixnotesagent: option -D needs a value\n%s", Usage);
                return 1;
            }
            ++i;
            continue;
        }
        if (std::strcmp(arg, "-i") == 0 || std::strcmp(arg, "-u") == 0) {
            resource = true;
            continue;
        }
        if (std::strncmp(arg, "-D", 2) == 0)
            continue;
        std::fprintf(stderr, "krixnotesagent: unknown option %s\n%s", arg, Usage);
        return 1;
    }
    // Serving needs the console's channel; without it nothing is contacted.
    const char *fd = std::getenv("QVR_STD_MSG_FD");
    if (!resource && (!fd || !*fd)) {
        std::fprintf(stderr,
                     "krixnotesagent: QVR_STD_MSG_FD is not set: the console server starts "
                     "this agent.\n%s",
                     Usage);
        return 1;
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (const int status = check_options(argc, argv); status >= 0)
        return status;
    *printby_utf8() = 1;
    char *mes = find_krix_mes_dir();
    errinfo *err = tqv_init("qvr-qxlotus", mes, argc, argv);
    if (!err) {
        product_whatinfo();
        if (const qj_shared_path logs = find_qvrapps_logsdir(); !logs.empty()) {
            if (char *path = path_concat(logs.shown(), "krixnotesagent.log")) {
                dfopen(path);
                free(path);
            }
        }
        // Serves until the console's disconnect and ends the process itself.
        ra_lib_main(argc, argv);
    }
    msg_post(2, err);
    err_free(err);
    free(mes);
    if (errinfo *e = tqv_end()) {
        msg_post(2, e);
        err_free(e);
    }
    return 1;
}
