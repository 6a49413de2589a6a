// The Oracle backup run: start-up, the agent's steps, the exit reporting.
#include "backup/oracle/orasv_main.h"

#include <cstdint>
#include <cstdlib>

#include "backup/oracle/qxora_agent.h"
#include "backup/oracle/qxora_backup_step.h"
#include "backup/oracle/qxora_capture.h"
#include "backup/oracle/qxora_jobs.h"
#include "backup/oracle/qxora_params.h"
#include "backup/oracle/qxora_prep.h"
#include "backup/oracle/qxora_staging.h"
#include "backup/oracle/qxora_wrapup.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/krix_apptype.h"
#include "module/log/krix_parmlog.h"
#include "module/app/tqv_client.h"
#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/client/qvrlib_init.h"

namespace {

// Control runs through the one entry function in three stages: check the parameter list and build
// the loggers, run the agent's steps, then tear down and turn the outcome into a message record.
// Two values carry the outcome together: rc, which stays -1 until the last step is through, and
// the pending error, which can also be set with rc 0 when only staging went wrong. The entry
// function owns the pending error: it reports it, converts it only when rc is not 0, and then
// destroys it.
constexpr int CODE_NOMEM = 1;
constexpr uint32_t DEST_DEBUG_FILE = 35;
constexpr uint32_t DEST_STDERR = 32;
constexpr uint32_t STAGING_WARNING_KIND = 8;

// Keeps a null pointer out of the "%s" formats, where its effect is undefined.
const char *or_null(const char *text)
{
    return text ? text : "NULL";
}

// "<masquerade>:<gap><localised text>" on the operator's logger.
void print_error_line(tqv_logger_t logger, const qxora_agent_t *agent, const char *gap,
                      tqv_error_t err)
{
    // The text is a heap copy released here; the error itself stays with the caller, who still has
    // to destroy it.
    char *text = tqv_error_get_i18n_text(err);
    tqv_logger_msg_no_nl(logger, "%s:%s%s\n", or_null(agent ? agent->masquerade : nullptr), gap,
                         or_null(text));
    free(text);
}

// Steps 1 to 17; the first failing step's error, or a staging error with rc 0.
tqv_error_t run_steps(qxora_agent_t *a, da_parms_list_t *parms, const char *debug_file, int *rc,
                      int64_t *start_time)
{
    if (tqv_error_t err = qxora_agent_check_tmp_dir(a))
        return err;
    if (tqv_error_t err = qxora_agent_get_parameters(a, parms))
        return err;
    // debug_file is null here when no debug file was configured.
    if (tqv_error_t err = tqv_logger_set_level(a->logger, debug_file,
                                               static_cast<int32_t>(a->debug_level)))
        return err;
    // The start time is taken only after this call, so a failure in a step above leaves it at 0,
    // and the job teardown is handed that 0.
    qxora_agent_setup_fds(a);
    *start_time = qj_time(nullptr);
    if (tqv_error_t err = qxora_agent_setup_jobs(a))
        return err;
    if (tqv_error_t err = qxora_agent_setup_oracle_retention(a))
        return err;
    if (tqv_error_t err = qxora_agent_setup_rman_script(a))
        return err;
    // Static because putenv keeps the pointer it is given: an automatic array would leave the
    // environment pointing at a dead stack frame once this function returns.
    static char no_msg_fd[] = "QVR_STD_MSG_FD=";
    qj_putenv(no_msg_fd);
    if (tqv_error_t err = qxora_agent_setup_staging(a))
        return err;
    if (tqv_error_t err = qxora_agent_backup_db(a))
        return err;
    // The error is held back instead of returned, so that the file backup and the summary still
    // run after a staging failure.
    tqv_error_t staging = qxora_agent_perform_staging(a);
    qxora_agent_backup_files(a);
    if (staging) {
        tqv_logger_errinfo_msg(a->logger,
                               msg_create(40295, 0,
                                          "WARNING! Staging failed with the following error:"));
        print_error_line(a->logger, a, "\t", staging);
        // The run succeeds: the job daemon is still told what went wrong.
        tqv_report_warning_to_jobsdb(staging->err, STAGING_WARNING_KIND, "krixsave");
    }
    qxora_agent_print_summary(a);
    *rc = 0;
    // A non-null error together with rc 0 is how the caller tells a staging warning from a failed
    // run.
    return staging;
}

}  // namespace

errinfo *liborasv_main(int, char **argv, da_parms_list_t *parms)
{
    static const char fn[] = "liborasv_main";
    printby_utf8();
    // Starts out empty so that qvrlib_init gets a terminated string even if the host name lookup
    // writes nothing.
    char host[1024] = "";
    qj_getlocalhost(host, sizeof host);
    qvrlib_init(host);
    // Both checks come before any logger or agent exists, so they can return directly. Once a
    // logger has been created, every path has to run down to the cleanup at the end.
    if (!parms || !parms->parms)
        return msg_create(72267, 53000, "The parameter list cannot be empty");
    if (parms->app_type != KRIX_APP_ORACLE)
        return msg_create(72268, 53000, "The application type is not set to %s", ARGDESC_STRING,
                          "Oracle");

    char *debug_file = nullptr;
    if (tqv_error_t err = tqv_parms_list_get(parms->parms, "QVR_DEBUG_FILE", &debug_file)) {
        // The record is built from the error, so the conversion has to come before the destroy.
        errinfo *out = tqv_error_to_errinfo(err);
        tqv_error_destroy(err);
        return out;
    }
    tqv_logger_t logger = nullptr, debug_logger = nullptr;
    bool no_memory = false;
    if (debug_file) {
        logger = tqv_logger_create(debug_file, DEST_DEBUG_FILE, 0);
        if (logger)
            if (tqv_error_t err = tqv_logger_init(logger)) {
                // A logger that fails to initialise is reported but kept, and the run goes on with
                // it.
                if (errinfo *record = tqv_error_to_errinfo(err))
                    msg_post(1, record);
                tqv_error_destroy(err);
            }
        int64_t level = 0;
        // A debug level that cannot be read counts as 0: the run continues, merely without a debug
        // logger.
        if (tqv_error_t err = tqv_parms_list_get(parms->parms, "QVR_DEBUG_LEVEL", &level)) {
            tqv_error_destroy(err);
            level = 0;
        }
        if (level > 0) {
            int32_t dprintf = 0;
            if (tqv_error_t err = tqv_parms_list_get(parms->parms, "QVR_DPRINTF", &dprintf)) {
                tqv_error_destroy(err);
                dprintf = 0;
            }
            // Created only for a level above 0. Otherwise debug_logger stays null, and the debug
            // calls below are handed that null.
            debug_logger = qxora_get_debug_file_logger(debug_file, level, dprintf);
            no_memory = !debug_logger;
        }
        // Failing to add stderr is not fatal, because the debug file remains as a destination.
        if (!logger)
            no_memory = true;
        else if (tqv_error_t err = tqv_logger_add_destination(logger, "stderr", DEST_STDERR, 0)) {
            tqv_logger_msg_level(logger, 3, "Unable to add stderr to the main_logger.");
            tqv_error_destroy(err);
        }
    } else {
        logger = tqv_logger_create("stderr", DEST_STDERR, 0);
        no_memory = !logger;
    }

    qxora_agent_t *agent = nullptr;
    tqv_error_t pending = nullptr;
    int rc = -1;
    int64_t start_time = 0;
    if (no_memory) {
        // The agent stays null on this path, yet the teardown below is still reached.
        pending = tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
    } else {
        char now[36] = "";
        nctime(qj_time(nullptr), now, sizeof now);
        tqv_logger_system_info(debug_logger);
        if (debug_file)
            tqv_logger_msg_to_destination(logger, debug_file, "%s", now);
        krix_dump_cfg_file(debug_logger, 0, parms->parms, nullptr);
        agent = qxora_agent_create(logger, debug_logger, argv);
        if (!agent)
            pending = tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
        else
            pending = run_steps(agent, parms, debug_file, &rc, &start_time);
    }

    // The teardown calls run whether or not the steps succeeded, and also with a null agent. They
    // must come before pending is destroyed, since the job teardown still receives it.
    qxora_agent_teardown_fds(agent);
    qxora_agent_teardown_jobs(agent, rc, pending, start_time);
    qxora_agent_teardown_staging(agent);
    errinfo *result = nullptr;
    if (pending) {
        // With rc 0 the error is only logged and the caller gets none; with rc -1 it is also
        // returned as a record.
        if (rc != 0)
            result = tqv_error_to_errinfo(pending);
        if (debug_logger) {
            tqv_logger_msg_no_nl(debug_logger, "Exiting with error: ");
            tqv_logger_ascii_msg(debug_logger, pending);
        }
        // The logger is null when creating it was what failed. Without an agent the printed line
        // starts with "NULL:".
        if (logger)
            print_error_line(logger, agent, "     ", pending);
        tqv_error_destroy(pending);
    }
    tqv_logger_msg(debug_logger, "Exiting with return code: %d", rc);
    // The agent was created with both loggers, so it is destroyed before them.
    qxora_agent_destroy(agent);
    tqv_logger_destroy(debug_logger);
    tqv_logger_destroy(logger);
    free(debug_file);
    return result;
}
