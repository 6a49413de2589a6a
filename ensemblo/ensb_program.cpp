// The start-up and end that krixappsave and krixapprestore share.
#include "ensemblo/ensb_program.h"

#include "ensemblo/ensb_backup.h"
#include "ensemblo/ensb_cfg.h"
#include "ensemblo/ensb_logger.h"
#include "liblocal/text/qjargv.h"
#include "messages/errtype.h"
#include "module/session/tqv_qx_sess.h"

errinfo *ensb_program_start(const char *name, int argc, char **argv, const ensb_command_line &cli,
                            ensb_parms_t **parms, bool *answered)
{
    *answered = false;
    ensb_parms_create(parms);
    ensb_logger_init(argv, name, *parms);
    tqv_logger_t logger = (*parms)->logger;
    tqv_logger_msg_level(logger, 5, "Entering %s.", "main");
    ensb_install_signal_handling();
    errinfo *err = ensb_qvr_env_init(logger, argc, argv);
    if (!err) {
        const qj_optscan scan = qj_scan_options(argc, argv, cli.options);
        if (scan.kind == QJ_OPTSCAN_HELP) {
            cli.usage(logger);
            *answered = true;
            return nullptr;
        }
        if ((err = qj_optscan_error(&scan, name)))
            cli.usage(logger);
    }
    if (!err)
        err = cli.read(logger, *parms, argc, argv);
    if (!err)
        err = ensb_check_interrupt();
    if (!err)
        ensb_client_init();
    if (!err)
        err = ensb_get_parms_from_cfg_file(logger, *parms);
    // The configuration file's server deadlines bound every session of the
    // process (they start from the environment's, which a file never sets):
    // without them a frozen server holds a call a quarter of an hour.
    if (!err)
        err = ensb_from_tqv_error(tqv_qx_export_deadlines((*parms)->parms_list));
    if (!err)
        err = ensb_check_interrupt();
    if (!err)
        ensb_logger_init(argv, name, *parms);
    return err;
}

int ensb_program_end(ensb_parms_t *parms, errinfo *err, int failure_status)
{
    tqv_logger_t logger = parms->logger;
    tqv_logger_msg_level(logger, 5, "Leaving %s: %s.", "main", err ? "failed" : "succeeded");
    ensb_parms_destroy(logger, &parms);
    ensb_parms_free(&parms);
    tqv_logger_destroy(logger);
    if (!err)
        return 0;
    err_free(err);
    return failure_status;
}
