// krixprobe: tells the backup server whether a probe-based backup of one
// save set is due (exit 0), not due (1) or undecided (255).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/text/qjprint.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "probe/daprobe.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"

// Runs one DAProbe from the command line and turns its outcome into the exit status. Option checks
// come first and return before anything is initialised; then the message log is opened, the
// parameters are parsed, and the launch fills in the result. Errors and exceptions meet in one err
// variable, posted once before cleanup.
int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0) {
            fputs(KRIXPROBE_USAGE, stdout);
            return 0;
        }
    // Scanning stops at a bare "--", so words after it may begin with two dashes; the --help
    // search above has no such stop.
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
        if (strncmp(argv[i], "--", 2) == 0) {
            fprintf(stderr, "krixprobe: unknown option %s\n", argv[i]);
            fputs(KRIXPROBE_USAGE, stderr);
            return 255;
        }
    int result = -1;
    char *mes = find_krix_mes_dir();
    errinfo *err = tqv_init("qvr", mes, argc, argv);
    char *log_path = nullptr;
    DAProbe *probe = nullptr;
    if (!err) {
        *printby_utf8() = 1;
        product_whatinfo();
        qj_set_progname(argv[0]);
        log_path = path_concat(find_qvrapps_logsdir().shown(), "krixprobe.messages.raw");
        msg_log_open(log_path, product_get_module_name(), 2);
        msg_print(80338, 53000, 9, "Krix probe session begins (%lu).\n", ARGDESC_LONG,
                  std::to_string(getpid()).c_str());
        probe = new DAProbe;
        try {
            // The command line is judged before any server is asked.
            err = probe->getParms(argc, argv);
            if (!err) {
                krix_auth_as_module();
                static char host[12288];
                qvrlib_init_nowait(qj_getlocalhost(host, sizeof host));
                err = probe->launch(&result, argc, argv);
            }
        } catch (...) {
            err = msg_create(73556, 53000, "Unexpected probe error.\n");
        }
    }
    if (err) {
        msg_post(10, err);
        err_free(err);
        // An error outranks an answer: even if launch had already stored 0 or 1, the run ends as
        // undecided. The -1 reaches the shell as 255.
        result = -1;
    }
    // A probe exists only if tqv_init succeeded and the log was opened, so this test also guards
    // the closing of the log.
    if (probe) {
        msg_print(80339, 53000, 9, "Krix probe session ends (%lu).\n", ARGDESC_LONG,
                  std::to_string(getpid()).c_str());
        msg_log_close();
    }
    free(log_path);
    free(mes);
    delete probe;
    if (errinfo *e = tqv_end()) {
        msg_post(2, e);
        err_free(e);
    }
    return result;
}
