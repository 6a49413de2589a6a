// The Oracle backup step with its commands, the crosscheck and the proxy check.
#include "backup/oracle/qxora_backup_step.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backup/oracle/qxora_command.h"
#include "backup/oracle/qxora_disk.h"
#include "backup/oracle/qxora_prep.h"
#include "backup/oracle/rmanrun/qxora_backup.h"
#include "backup/oracle/rmanrun/qxora_rman_script.h"
#include "liblocal/text/qjstring.h"
#include "messages/msglog.h"
#include "module/app/tqv_client.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "liblocal/text/qjtime.h"

namespace {

// Runs the backup as a chain: pre-command, RMAN, the disk-backup steps where asked for,
// post-command and, after success in a group run, the proxy check. qxora_agent_backup_db drives it
// and hands qxora_agent_run_backup_crosscheck to the disk steps as a callback. The crosscheck
// turns the retention time into days, writes its RMAN commands into the parameter list and starts
// another RMAN session. Errors travel up as return values, while a failing post-command and the
// findings of the proxy check end as warnings.
constexpr int CODE_SYSCALL = 16;
constexpr int64_t DAY_SEC = 86400;
constexpr uint32_t WARNING_KIND = 2;
constexpr uint32_t PROXY_WARNING_KIND = 8;
constexpr job_indication_severity_t WARNING_SEVERITY = 10;

bool filled(const char *t)
{
    return t && *t;
}

const char *or_null(const char *text)
{
    return text ? text : "NULL";
}

// The header and the error's text to the operator; the header as an
// indication of our job; the error as a warning of it.
void warn_everywhere(qxora_agent_t *a, errinfo *header, tqv_error_t err)
{
    tqv_logger_errinfo_msg_no_nl(a->logger, header);
    char *text = tqv_error_get_i18n_text(err);
    tqv_logger_msg(a->logger, "%s", text ? text : "");
    free(text);
    if (errinfo *post = job_worker_errinfo_indication(stderr, "krixsave", WARNING_SEVERITY, header))
        msg_post(2, post);
    tqv_report_warning_to_jobsdb(err ? err->err : nullptr, WARNING_KIND, "krixsave");
}

// A null result lets the backup go on; that covers a dry run, where the command is skipped, and an
// agent without a pre-command. An error is both logged here and returned, and the caller then
// starts neither RMAN nor the post-command.
tqv_error_t run_precmd(qxora_agent_t *a)
{
    if (a->dry_run) {
        tqv_logger_errinfo_msg(a->logger, msg_create(40296, 0, "Skipping the pre-command."));
        return nullptr;
    }
    if (!filled(a->precmd))
        return nullptr;
    tqv_error_t err = qxora_agent_do_command(a, a->precmd);
    if (err) {
        tqv_logger_errinfo_msg_no_nl(
            a->logger, msg_create(52937, 0,
                                  "The save session will not continue. The pre-command failed "
                                  "with the following error message: "));
        char *text = tqv_error_get_i18n_text(err);
        tqv_logger_msg(a->logger, "%s", text ? text : "");
        free(text);
        return err;
    }
    tqv_logger_errinfo_msg(a->logger, msg_create(40298, 0, "Pre-processing command succeeded."));
    return nullptr;
}

// Returns nothing, so a failing post-command cannot change the run's result: its error becomes a
// warning and is destroyed here.
void run_postcmd(qxora_agent_t *a)
{
    if (a->dry_run) {
        tqv_logger_errinfo_msg(a->logger, msg_create(40299, 0, "Skipping the post-command."));
        return;
    }
    if (!filled(a->postcmd))
        return;
    if (tqv_error_t err = qxora_agent_do_command(a, a->postcmd)) {
        warn_everywhere(a,
                        msg_create(90850, 2,
                                   "WARNING: The save session will not continue. The post-command "
                                   "failed with the following error message: "),
                        err);
        tqv_error_destroy(err);
        return;
    }
    tqv_logger_errinfo_msg(a->logger, msg_create(40301, 0, "Post-processing command succeeded."));
}

// The crosscheck's RMAN commands for a window of days.
tqv_error_t crosscheck_commands(qxora_agent_t *a, int days, std::string *out)
{
    static const char channel[] = "ALLOCATE CHANNEL FOR MAINTENANCE DEVICE TYPE SBT";
    char *diag = nullptr;
    // The destination is looked up only when there is a debug logger; otherwise diag stays null
    // and the channel gets just the server and client.
    if (a->debug_logger)
        if (tqv_error_t err = tqv_parms_list_get_string(a->parms, "QVR_DIAGNOSTIC_DEST", &diag))
            return err;
    const char *server = a->server ? a->server : "";
    const char *client = a->client ? a->client : "";
    char buf[1024];
    if (a->debug_logger && diag)
        snprintf(buf, sizeof buf,
                 "%s parms \"ENV=(QVR_DIAGNOSTIC_DEST=%s, QVR_DEBUG_LEVEL=%lu, QVR_SERVER=%s, "
                 "QVR_CLIENT=%s)\";\n",
                 channel, diag, static_cast<unsigned long>(a->debug_level), server, client);
    else if (a->debug_logger)
        snprintf(buf, sizeof buf,
                 "%s parms \"ENV=(QVR_DEBUG_LEVEL=%lu, QVR_SERVER=%s, QVR_CLIENT=%s)\";\n", channel,
                 static_cast<unsigned long>(a->debug_level), server, client);
    else
        snprintf(buf, sizeof buf, "%s parms \"ENV=(QVR_SERVER=%s, QVR_CLIENT=%s)\";\n", channel,
                 server, client);
    free(diag);
    *out = buf;
    // The pair of limits selects a two-day band, not everything older: with days = 30, backups
    // completed between SYSDATE - 32 and SYSDATE - 30.
    snprintf(buf, sizeof buf,
             "CROSSCHECK BACKUP COMPLETED BEFORE 'SYSDATE - %d' COMPLETED AFTER 'SYSDATE - %d' "
             "DEVICE TYPE SBT;\n",
             days, days + 2);
    *out += buf;
    // Uses the same band as the crosscheck, so the deletion covers the backups whose status was
    // just refreshed.
    if (a->delete_expired_backups) {
        snprintf(buf, sizeof buf,
                 "DELETE NOPROMPT EXPIRED BACKUP COMPLETED BEFORE 'SYSDATE - %d' COMPLETED AFTER "
                 "'SYSDATE - %d' DEVICE TYPE SBT;",
                 days, days + 2);
        *out += buf;
    }
    return nullptr;
}

tqv_error_t crosscheck(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_run_backup_crosscheck";
    const char *browse = a->browse_time_text ? a->browse_time_text : "";
    const char *retention = a->retention_time_text ? a->retention_time_text : "";
    tqv_logger_msg(a->debug_logger, "The browse policy is '%s'. The retention policy is '%s'. ",
                   browse, retention);
    int bad = 0;
    char *end = nullptr;
    const uint64_t until = qj_strtoui64(retention, &end, 10, &bad);
    // The whole text must be a number: "" and "1700000000x" both fail, the second because end
    // stops at the x.
    if (bad || !*retention || !end || *end)
        return tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 92977,
                               "The retention policy '%s' is invalid.", ARGDESC_STRING, retention);
    const int64_t now = qj_time(nullptr);
    // The retention time is an absolute time on the clock of qj_time. A time already past gives 0
    // instead of wrapping round in the unsigned subtraction.
    const uint64_t window = until > static_cast<uint64_t>(now) ? until - now : 0;
    // Part days are dropped: 200000 s / 86400 gives 2 days, and 80000 s gives 0, which ends the
    // crosscheck without an RMAN session.
    const int days = static_cast<int>(window / DAY_SEC);
    if (days == 0)
        return nullptr;
    tqv_logger_msg(a->debug_logger, "The retention window in days: %d'.", days);
    std::string commands;
    if (tqv_error_t err = crosscheck_commands(a, days, &commands))
        return err;
    // The path and script object left from the backup run are dropped, so that the generated
    // crosscheck script takes their place.
    free(a->rman_script_path);
    a->rman_script_path = nullptr;
    if (a->rman_script) {
        qxora_RMAN_script_destroy(a->rman_script);
        free(a->rman_script);
        a->rman_script = nullptr;
    }
    // From here on the parameter list holds the crosscheck's commands under QVR_RMAN_SCRIPT, so
    // the backup itself must have been run before this.
    if (tqv_error_t err = tqv_parms_list_overwrite(a->parms, "QVR_RMAN_SCRIPT", commands.c_str()))
        return err;
    // Always a generated file: the user's own script is not the crosscheck.
    if (tqv_error_t err = qxora_agent_generate_rman_script(a))
        return err;
    tqv_logger_msg_level(a->debug_logger, 5, "*** Starting RMAN session to crosscheck ***");
    return qxora_agent_start_rman(a, 1);
}

// Both messages go to the log, each followed by the masquerade name or "NULL"; only the first is
// reported to the job database.
void proxy_warning(qxora_agent_t *a, errinfo *first, errinfo *second)
{
    const char *who = or_null(a->masquerade);
    tqv_report_warning_to_jobsdb(first, PROXY_WARNING_KIND, "krixsave");
    tqv_logger_errinfo_msg(a->logger, first);
    tqv_logger_msg_no_nl(a->logger, "%s\n", who);
    tqv_logger_errinfo_msg(a->logger, second);
    tqv_logger_msg_no_nl(a->logger, "%s\n", who);
}

void undetermined(qxora_agent_t *a)
{
    proxy_warning(a,
                  msg_create(71966, 2,
                             "WARNING: krixsave could not determine if any proxy backup "
                             "completed."),
                  msg_create(71967, 2,
                             "WARNING: Ignore this message if some of the completed RMAN backups "
                             "are proxy."));
}

}  // namespace

// A failed pre-command skips everything down to the return. Otherwise the post-command runs
// whether RMAN succeeded or not, while the proxy check needs a run without error.
tqv_error_t qxora_agent_backup_db(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_backup_db";
    tqv_logger_entry_msg(a->debug_logger, fn);
    tqv_error_t err = run_precmd(a);
    if (!err) {
        a->rman_start = qj_time(nullptr);
        err = qxora_agent_start_rman(a, 1);
        // Taken before the disk steps, so the interval from rman_start covers the backup session
        // and not a crosscheck.
        a->rman_end = qj_time(nullptr);
        // RMAN's error stays the run's; the disk steps only add their own.
        if (a->dba_disk_backup)
            if (tqv_error_t disk = qxora_agent_finish_disk_backup(
                    a, err != nullptr, qxora_agent_run_backup_crosscheck))
                err = disk;
        run_postcmd(a);
        if (!err && a->ruv_opts_given)
            qxora_agent_check_proxy(a);
    }
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

tqv_error_t qxora_agent_run_backup_crosscheck(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_run_backup_crosscheck";
    tqv_logger_entry_msg(a->debug_logger, fn);
    tqv_error_t err = crosscheck(a);
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

void qxora_agent_check_proxy(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_check_proxy";
    tqv_logger_entry_msg(a->debug_logger, fn);
    if (!filled(a->proxy_log_path)) {
        undetermined(a);
    } else if (FILE *log = fopen(a->proxy_log_path, "r")) {
        char line[1024];
        // Only the first line counts, read up to 1023 characters. The newline is part of the
        // marker, so the text must stand at the end of the line.
        if (fgets(line, sizeof line, log) && !strstr(line, "Proxy session started\n"))
            undetermined(a);
        fclose(log);
    } else if (errno == ENOENT) {
        // A missing log is a definite finding, no proxy backup; other open errors leave the
        // question undetermined.
        proxy_warning(a,
                      msg_create(71968, 2,
                                 "WARNING: Snapshot grprun is completed but no Oracle proxy "
                                 "backup is detected."),
                      msg_create(71969, 2,
                                 "WARNING: Either fix your RMAN script or reconfigure the group "
                                 "resource without snapshot flag."));
    } else {
        undetermined(a);
    }
    // Runs after the log is closed and for each outcome above, so a later run does not read an old
    // log.
    if (filled(a->proxy_log_path))
        qxora_delete_file(a->debug_logger, a->proxy_log_path);
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}
