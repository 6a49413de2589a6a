// The recover command's program entry, shared by every program that carries it.
#include "qvr/browser/recover_program.h"

#include <getopt.h>

#include <cstring>

#include "liblocal/core/qjexit.h"
#include "liblocal/text/qjargv.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_appid.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_options.h"
#include "qvr/browser/retrieval/retrieval.h"
#include "qvr/browser/ttyrecov.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/direct/direct_install.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"

int recover_program_main(int argc, char **argv)
{
    const char *prog = argc > 0 ? argv[0] : "recover";
    // A wrong command line answers at once, before anything is set up or asked
    // (a last "--help" is the command's own: the usage alone).
    const bool help_last = argc > 1 && std::strcmp(argv[argc - 1], "--help") == 0;
    const qj_optscan scan = qj_scan_options(argc, argv, Recover_options);
    if (!help_last && scan.kind != QJ_OPTSCAN_OK) {
        qj_optscan_report(&scan, prog);
        recover_usage(prog);
        return scan.kind == QJ_OPTSCAN_HELP ? 0 : 255;
    }
    // The server connections' deadlines as the user set them
    // (QVR_MMD_SEND_TIMEOUT, QVR_MMD_RECV_TIMEOUT), new connections'
    // credential exchanges among them; a value that is no number of seconds
    // is refused before any server is asked.
    if (errinfo *e = mm_load_deadlines()) {
        msg_post(MSG_STDERR, e);
        err_free(e);
        return 255;
    }
    asm_layer_install();
    direct_install();
    // The command speaks to the server as the module's application.
    krix_auth_as_module();
    qj_set_progname(prog);
    if (errinfo *e = indexbr_init(prog)) {
        msg_post(MSG_STDERR, e);
        err_free(e);
        return 255;
    }
    // The space question of a verbose run is the user's to answer.
    set_recover_confirm(recover_confirm_tty);
    optind = 1;
    // A process exit makes -1 the status 255.
    return ttyrecov(argc, argv) & 0xFF;
}
