// The shared start of krixnotesrestore and krixdocrestore.
#include "lotus/program_start.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "messages/msglog.h"
#include "module/app/krix_appid.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"
#include "rpc/lib/auth/qjmo_clnt.h"

bool lotus_program_start(int argc, char **argv, const char *options, void (*usage)(), errinfo **err,
                         int *status)
{
    char *mes_dir = find_krix_mes_dir();
    *err = tqv_init("qvr-qxlotus", mes_dir, argc, argv);
    free(mes_dir);
    qj_set_progname(argv[0]);
    // Usage, --help and a bad option (-? among them) are answered before
    // anything is contacted.
    const qj_optscan scan = qj_scan_options(argc, argv, options);
    bool asked = false;
    for (int i = 1; i < argc; ++i)
        asked = asked || strcmp(argv[i], "-?") == 0;
    if (!*err && (scan.kind != QJ_OPTSCAN_OK || argc < 2 || asked)) {
        if (scan.kind != QJ_OPTSCAN_OK && scan.kind != QJ_OPTSCAN_HELP)
            qj_optscan_report(&scan, argv[0]);
        usage();
        tqv_end();
        *status = scan.kind == QJ_OPTSCAN_HELP ? 0 : 36;
        return false;
    }
    if (!*err) {
        char host[256] = "";
        gethostname(host, sizeof host - 1);
        // One attempt: the exec daemon's port ranges are not worth a wait.
        qvrlib_init_nowait(host);
        // The job registration is the first call of the run; unauthenticated,
        // the job daemon refuses it and the run goes on without its job.
        if (qjmo_auth_get_appid() < 0)
            krix_auth_as_module();
        *printby_utf8() = 1;
        product_whatinfo();
        if (char *raw = path_concat(find_qvrapps_logsdir().shown(), "krix_lotus.messages.raw")) {
            if (!msg_log_open(raw, product_get_module_name(), 2))
                msg_log_close();
            free(raw);
        }
    }
    return true;
}
