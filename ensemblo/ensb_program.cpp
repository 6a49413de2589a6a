// The start-up and end that krixappsave and krixapprestore share.
#include "ensemblo/ensb_program.h"

#include "ensemblo/ensb_backup.h"
#include "ensemblo/ensb_cfg.h"
#include "ensemblo/ensb_logger.h"
#include "messages/errtype.h"

errinfo *ensb_program_start(const char *name, int argc, char **argv,
                            ensb_get_cmd_opts_fn get_cmd_opts, ensb_parms_t **parms)
{
    ensb_parms_create(parms);
    ensb_logger_init(argv, name, *parms);
    tqv_logger_msg_level((*parms)->logger, 5, "Entering %s.", "main");
    ensb_install_signal_handling();
    errinfo *err = ensb_qvr_env_init((*parms)->logger, argc, argv);
    if (!err)
        err = get_cmd_opts((*parms)->logger, *parms, argc, argv);
    if (!err)
        err = ensb_check_interrupt();
    if (!err)
        err = ensb_get_parms_from_cfg_file((*parms)->logger, *parms);
    if (!err)
        err = ensb_check_interrupt();
    if (!err)
        ensb_logger_init(argv, name, *parms);
    return err;
}

int ensb_program_end(ensb_parms_t *parms, errinfo *err)
{
    tqv_logger_t logger = parms->logger;
    tqv_logger_msg_level(logger, 5, "Leaving %s: %s.", "main", err ? "failed" : "succeeded");
    ensb_parms_destroy(logger, &parms);
    ensb_parms_free(&parms);
    tqv_logger_destroy(logger);
    if (!err)
        return 0;
    err_free(err);
    return ensb_failure_status();
}
