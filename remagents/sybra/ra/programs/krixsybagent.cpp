// krixsybagent: the Sybase ASE remote agent the console's server starts, and
// (with -C as its only option) the child that performs one login check.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjprint.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/ra_lib/ra_lib.h"
#include "qvr/lib/rap/locators.h"
#include "remagents/sybra/ra/sybra.h"

namespace {

const char kUsage[] =
    "usage: krixsybagent [-D level] [-i | -u]\n"
    "       krixsybagent -C   (the connection-check child: one request on standard input)\n";

// The command line judged before anything else runs: 0 to go on, else the
// exit status (help 0 is returned as -1).
int front_door(int argc, char **argv)
{
    // The search for --help is a pass of its own, so it wins wherever it stands: "-x --help"
    // prints the usage and ends with 0 instead of failing on -x.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0)
            return -1;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "-D") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "krixsybagent: option -D needs a value\n%s", kUsage);
                return 1;
            }
            // Steps over the value so that it is not judged as an option: in "-D -5" the "-5"
            // passes, while a lone "-5" is refused.
            ++i;
            continue;
        }
        // The two-character compare also takes the joined form, such as "-D5".
        if (std::strncmp(a, "-D", 2) == 0 || std::strcmp(a, "-i") == 0 ||
            std::strcmp(a, "-u") == 0 || std::strcmp(a, "-C") == 0)
            continue;
        if (a[0] == '-') {
            std::fprintf(stderr, "krixsybagent: unknown option %s\n%s", a, kUsage);
            return 1;
        }
    }
    // Only a start without arguments is held to the console channel; an unset and an empty
    // variable count the same.
    if (argc == 1) {
        const char *fd = std::getenv("QVR_STD_MSG_FD");
        if (!fd || !*fd) {
            std::fprintf(stderr, "krixsybagent: no console channel (QVR_STD_MSG_FD)\n%s", kUsage);
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    // Runs before tqv_init, so help and usage errors touch neither the message directory nor the
    // log.
    if (const int door = front_door(argc, argv)) {
        if (door < 0)
            std::fputs(kUsage, stdout);
        return door < 0 ? 0 : door;
    }
    *printby_utf8() = 1;
    char *mes = find_krix_mes_dir();
    int status = 1;
    errinfo *err = tqv_init("qvr-syb", mes, argc, argv);
    if (!err) {
        product_whatinfo();
        if (const qj_shared_path logs = find_qvrapps_logsdir(); !logs.empty()) {
            static char path[12289];
            std::snprintf(path, sizeof path, "%s/%s", logs.shown(), "krixsybagent.log");
            dfopen(path);
        }
        // Only the first argument selects the child: "-D 3 -C" goes to ra_lib_main. The child's
        // status becomes the exit status that connect_validate reads in the parent.
        if (argc >= 2 && std::strcmp(argv[1], "-C") == 0)
            status = sybra_connect_child_run();
        else
            ra_lib_main(argc, argv);
    }
    if (err) {
        msg_post(2, err);
        err_free(err);
    }
    free(mes);
    // Runs even after a failed tqv_init; an error here is posted but leaves the status as it was.
    if (errinfo *e = tqv_end()) {
        msg_post(2, e);
        err_free(e);
    }
    return status;
}
