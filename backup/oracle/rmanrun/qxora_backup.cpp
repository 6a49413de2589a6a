// Starting RMAN for the Oracle backup.
#include "backup/oracle/rmanrun/qxora_backup.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/oracle/rmanrun/qxora_rman_run.h"
#include "backup/oracle/rmanrun/qxora_send.h"
#include "backup/oracle/rmanrun/qxora_send_file.h"
#include "liblocal/text/qjencode.h"
#include "messages/errtype.h"
#include "module/app/tqv_client.h"
#include "module/log/tqv_mask.h"
#include "oracle/qxora_util.h"

namespace {

constexpr int CODE_NOMEM = 1;
constexpr int CODE_VALUE = 19;
constexpr int CODE_CONVERT = 8;
constexpr uint32_t RMAN_WARNING_KIND = 130;

bool filled(const char *t)
{
    return t && *t;
}

tqv_error_t configure(qxora_agent_t *a, qxora_RMAN_t *run, int backup, char **send,
                      std::string *send_file)
{
    static const char fn[] = "qxora_agent_start_rman";
    if (!filled(a->oracle_home))
        return tqv_error_raise(fn, QXORA_AREA, CODE_VALUE, 30488,
                               "%s is not defined. Cannot start RMAN.", ARGDESC_STRING,
                               "ORACLE_HOME");
    std::string bin = std::string(a->oracle_home) + "/bin";
    if (tqv_error_t err = qxora_set_RMAN_location(run, bin.c_str()))
        return err;
    if (filled(a->msglog))
        if (tqv_error_t err = qxora_set_RMAN_msglog(run, a->msglog, a->msglog_append))
            return err;
    if (tqv_error_t err = qxora_agent_build_send(a, send, backup))
        return err;
    // An encryption phrase never goes on RMAN's command line.
    if (tqv_error_t err = qxora_agent_send_through_file(a, send, send_file))
        return err;
    val *args = nullptr;
    if (filled(a->rman_arguments)) {
        const char *p = a->rman_arguments;
        while (*p && isspace(static_cast<unsigned char>(*p)))
            ++p;
        if (*p && is_utf8_mbs(p)) {
            std::vector<char> local(12288);
            size_t len = 0;
            if (qj_utf8s_to_mbs(local.data(), p, local.size(), &len) != 0)
                return tqv_error_raise(
                    fn, QXORA_AREA, CODE_CONVERT, 69791,
                    "The QVR_RMAN_ARGUMENTS are in utf8 format and could not be converted to mbs.");
            if (!qxora_agent_set_text(&a->rman_arguments, local.data()))
                return tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
            p = a->rman_arguments;
        }
        tqv_logger_msg(a->debug_logger, "The RMAN ARGS are %s", tqv_masked_options(p).c_str());
        if (*p)
            vallist_add(&args, p);
    }
    if (filled(*send))
        vallist_add(&args, *send);
    tqv_error_t err = qxora_set_RMAN_env(run, a->rman_env);
    if (!err)
        err = qxora_set_RMAN_user(run, a->oracle_user);
    if (!err)
        err = qxora_set_RMAN_script(run, a->rman_script);
    if (!err && args)
        err = qxora_set_RMAN_args(run, args);
    for (const val *v = args; !err && v; v = v->next)
        tqv_logger_msg(a->logger, "cmd_args = %s", tqv_masked_options(v->text).c_str());
    vallist_free(args);
    return err;
}

// A run that succeeded but printed the text the client watches for tells
// the job how often it did.
void report_warnings(const qxora_RMAN_t *run)
{
    if (!filled(run->warning_string) || run->warning_count <= 0)
        return;
    errinfo *w = msg_create(0, 52000,
                            "Warning: the RMAN reported %d messages contain the string '%s'.",
                            ARGDESC_INT, std::to_string(run->warning_count).c_str(), ARGDESC_STRING,
                            run->warning_string);
    tqv_report_warning_to_jobsdb(w, RMAN_WARNING_KIND, "krixsave");
    err_free(w);
}

}  // namespace

tqv_error_t qxora_agent_start_rman(qxora_agent_t *a, int backup)
{
    static const char fn[] = "qxora_agent_start_rman";
    tqv_logger_entry_msg(a->debug_logger, fn);
    qxora_RMAN_t *run = qxora_RMAN_new(a->debug_logger);
    if (!run) {
        tqv_error_t err = tqv_error_create(fn, QXORA_AREA, CODE_NOMEM);
        tqv_logger_exit_msg(a->debug_logger, fn, err);
        return err;
    }
    char *send = nullptr;
    std::string send_file;
    tqv_error_t err = configure(a, run, backup, &send, &send_file);
    attr *options = nullptr;
    if (!err) {
        tqv_logger_msg(a->logger, "rman_script = %s",
                       a->rman_script_path ? a->rman_script_path : "NULL");
        tqv_logger_msg(a->logger, "saveset_name = %s", a->saveset_name ? a->saveset_name : "NULL");
        tqv_logger_errinfo_msg(a->logger, msg_create(40322, 0, "Launching backup process"));
        attrlist_add(&options, "SCH_RMAN", "true");
        if (a->rman_output_shell)
            attrlist_add(&options, "SHELL", "true");
        char *warning = nullptr;
        err = tqv_parms_list_get_string(a->parms, "QVR_CHECK_RMAN_WARNING", &warning);
        if (!err && warning)
            err = qxora_set_warning_str_for_RMAN(run, warning);
        free(warning);
        run->remove_script_early = a->rap_config ? 1 : 0;
    }
    if (!err) {
        err = qxora_run_RMAN(run, options, stdout);
        if (err) {
            tqv_logger_errinfo_msg_no_nl(a->logger,
                                         msg_create(40325, 0, "The backup process failed: "));
            tqv_logger_i18n_msg(a->logger, err);
        } else {
            tqv_logger_errinfo_msg(a->logger, msg_create(40327, 0, "RMAN returned success."));
            report_warnings(run);
        }
    }
    // The run's end removes a generated command file (its object is emptied).
    qxora_RMAN_destroy(run);
    if (!send_file.empty())
        qxora_delete_file(a->debug_logger, send_file.c_str());
    attrlist_free(options);
    free(send);
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}
