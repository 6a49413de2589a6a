// Saving qxora.res, the summary and the backup-piece file's removal.
#include "backup/oracle/qxora_wrapup.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backup/oracle/admin/qxora_sman.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjyesno.h"
#include "messages/vallist.h"
#include "module/app/krix_summary.h"
#include "module/app/tqv_client.h"
#include "module/parm/krix_passthrough.h"
#include "oracle/qxora_util.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"

namespace {

constexpr uint32_t WARNING_KIND = 8;
constexpr size_t LINE_MAX_BYTES = 12288;

bool filled(const char *t)
{
    return t && *t;
}

const char *or_null(const char *text)
{
    return text ? text : "NULL";
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A warning to the operator and to the job daemon.
void warn(qxora_agent_t *a, errinfo *record)
{
    tqv_logger_errinfo_msg(a->logger, record);
    tqv_report_warning_to_jobsdb(record, WARNING_KIND, "krixsave");
}

// The header, the error's text, and the error to the job daemon.
void warn_with(qxora_agent_t *a, errinfo *header, tqv_error_t err)
{
    tqv_logger_errinfo_msg_no_nl(a->logger, header);
    char *text = tqv_error_get_i18n_text(err);
    tqv_logger_msg(a->logger, "%s", text ? text : "");
    free(text);
    tqv_report_warning_to_jobsdb(err ? err->err : nullptr, WARNING_KIND, "krixsave");
}

tqv_error_t text_parm(qxora_agent_t *a, const char *name, std::string *out)
{
    char *text = nullptr;
    tqv_error_t err = tqv_parms_list_get_string(a->parms, name, &text);
    *out = text ? text : "";
    free(text);
    return err;
}

// The save program's arguments for qxora.res; false when a parameter could
// not be read (the step then ends silently).
bool save_args(qxora_agent_t *a, const std::string &res, bool named, val **args)
{
    auto add = [args](const std::string &text) { vallist_add(args, text.c_str()); };
    auto option = [&](const char *name, const char *value) {
        if (filled(value)) {
            add(name);
            add(value);
        }
    };
    add("-s");
    add(a->server ? a->server : "");
    option("-c", a->client);
    option("-g", a->group);
    option("-y", a->retention_time_text);
    option("-w", a->browse_time_text);
    if (a->level > 0 && a->since_time != -1)
        option("-t", std::to_string(a->since_time).c_str());
    if (a->parent_jobid != 0)
        option("-l", leveltoname(a->level));
    if (a->dry_run)
        add("-n");
    option("-b", a->data_volume_pool);
    add("-q");
    if (named)
        option("-N", a->saveset_name);
    std::string direct;
    if (tqv_error_t err = text_parm(a, "QVR_DIRECT_ACCESS", &direct)) {
        tqv_error_destroy(err);
        return false;
    }
    if (qj_yesno(direct, QJ_YES_NO_WORDS) == QJ_WORD_NO) {
        add("-a");
        add("\"DIRECT_ACCESS=No\"");
    }
    krix_additional_parms_to_save_cmd_vallist_args(a->debug_logger, 0, a->parms, args);
    if (a->dedup_backup) {
        add("-a");
        add("De-duplication backup=No");
    }
    if (a->parent_jobid == 0) {
        int64_t zvrl = -1;
        if (tqv_error_t err = tqv_parms_list_get(a->parms, "QVR_ZVRL_TIME", &zvrl)) {
            tqv_error_destroy(err);
            return false;
        }
        if (zvrl != -1 && zvrl != 0) {
            add("-a");
            add("*policy action ZV retention time=" + std::to_string(zvrl));
        }
        std::string volloc;
        if (tqv_error_t err = text_parm(a, "QVR_FORCED_VOLLOC", &volloc)) {
            tqv_error_destroy(err);
            return false;
        }
        option("-J", volloc.c_str());
    }
    add(res);
    return true;
}

// Looks for the save's completion line in its output; true when found (the
// output file is then removed by the caller).
bool completion_found(qxora_agent_t *a, const char *output, const std::string &pattern)
{
    const char *m = or_null(a->masquerade);
    FILE *in = fopen(output, "r");
    if (!in) {
        tqv_logger_errinfo_msg(a->logger,
                               msg_create(40309, 0,
                                          "The output of the save process cannot be "
                                          "opened (%d) :%s",
                                          ARGDESC_INT, inttostr(errno), ARGDESC_STRING, output));
        return false;
    }
    std::string found;
    char *line = nullptr;
    size_t size = 0;
    while (getline(&line, &size, in) > 0) {
        if (strstr(line, "QVR directive file"))
            continue;
        if (strstr(line, pattern.c_str())) {
            found = line;
            break;
        }
    }
    free(line);
    fclose(in);
    if (found.empty()) {
        tqv_logger_errinfo_msg(a->logger,
                               msg_create(40311, 0,
                                          "The save completion message was not found in the "
                                          "output file: %s",
                                          ARGDESC_STRING, output));
        tqv_logger_errinfo_msg_no_nl(
            a->logger, msg_create(40312, 0,
                                  "\n%s: WARNING! The QXORA resource file 'save' process output "
                                  "error messages.\n",
                                  ARGDESC_STRING, m));
        tqv_logger_errinfo_msg_no_nl(
            a->logger,
            msg_create(40313, 0, "%s:  Please check the save log file for more information: %s\n",
                       ARGDESC_STRING, m, ARGDESC_STRING, output));
        return false;
    }
    if (!found.empty() && found.back() == '\n')
        found.pop_back();
    tqv_logger_errinfo_msg(a->logger, msg_create(53081, 0, "The %s has been backed up.",
                                                 ARGDESC_STRING, "qxora.res"));
    tqv_logger_msg(a->debug_logger, "The Oracle environment backup was successful.");
    tqv_logger_msg(a->debug_logger,
                   "The QXORA resource file save process exited with the message:\n\t%s",
                   found.c_str());
    return true;
}

// The save's end judged; true when its output file may go.
bool judge_save(qxora_agent_t *a, int status, const char *output, const std::string &res,
                bool named)
{
    const char *m = or_null(a->masquerade);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        tqv_logger_errinfo_msg_no_nl(
            a->logger,
            msg_create(40306, 0, "\n%s: The QXORA resource file backup failed with exit code %d.\n",
                       ARGDESC_STRING, m, ARGDESC_INT, inttostr(WEXITSTATUS(status))));
        return false;
    }
    if (WIFSIGNALED(status)) {
        tqv_logger_errinfo_msg_no_nl(
            a->logger,
            msg_create(40307, 0,
                       "\n%s: The QXORA resource file backup was killed with signal: %d.\n",
                       ARGDESC_STRING, m, ARGDESC_INT, inttostr(WTERMSIG(status))));
        tqv_logger_errinfo_msg_no_nl(
            a->logger, msg_create(40308, 0, "%s:  Please check the save log file for errors: %s\n",
                                  ARGDESC_STRING, m, ARGDESC_STRING, output));
        return false;
    }
    const std::string pattern = "save: " + std::string(named && a->saveset_name ? a->saveset_name
                                                                                : res.c_str());
    if (pattern.size() >= LINE_MAX_BYTES)
        return false;
    return completion_found(a, output, pattern);
}

void save_resource_file(qxora_agent_t *a)
{
    static char no_msg_fd[] = "QVR_STD_MSG_FD=";
    qj_putenv(no_msg_fd);
    const char *resdir = find_qvrapps_resdir();
    if (!filled(resdir) || !exists(resdir)) {
        warn(a, msg_create(40302, 2,
                           "WARNING: The QXORA resource file was not backed up.  The QVR resource "
                           "directory could not be found."));
        return;
    }
    const std::string res = std::string(resdir) + "/qxora.res";
    if (!exists(res))
        return;
    std::string named_text;
    if (tqv_error_t err = text_parm(a, "QVR_QXORARES_SAVESET_NAME", &named_text)) {
        tqv_error_destroy(err);
        return;
    }
    const bool named = strcasecmp(named_text.c_str(), "SAVESET") == 0;
    val *args = nullptr;
    std::string path;
    bool ok = save_args(a, res, named, &args);
    if (ok)
        if (tqv_error_t err = text_parm(a, "PATH", &path)) {
            tqv_error_destroy(err);
            ok = false;
        }
    if (!ok) {
        vallist_free(args);
        return;
    }
    if (path.empty())
        if (char *def = qxora_default_qxpath(a->debug_logger)) {
            path = def;
            free(def);
        }
    qxora_sman_t *sman = qxora_sman_create(a->debug_logger, path.c_str());
    if (!sman) {
        warn(a, msg_create(71965, 2,
                           "WARNING: Krix could not start a QX save process: Out of memory."));
        vallist_free(args);
        return;
    }
    if (tqv_error_t err = qxora_sman_start(sman, args)) {
        warn_with(a,
                  msg_create(40304, 0,
                             "WARNING: The QXORA resource file was not backed up.  The QX save "
                             "process could not be started: "),
                  err);
        tqv_error_destroy(err);
    } else if (tqv_error_t err = qxora_sman_monitor(sman)) {
        warn_with(a,
                  msg_create(40305, 0,
                             "WARNING: The QXORA resource file was not backed up. The QX save "
                             "process failed: "),
                  err);
        tqv_error_destroy(err);
    } else if (!judge_save(a, sman->status, sman->output_file, res, named)) {
        // The warnings name the output file: it outlives the monitor.
        free(sman->output_file);
        sman->output_file = nullptr;
    }
    qxora_sman_destroy(sman);
    vallist_free(args);
}

}  // namespace

void qxora_agent_backup_files(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_backup_files";
    tqv_logger_entry_msg(a->debug_logger, fn);
    save_resource_file(a);
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}

void qxora_agent_print_summary(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_print_summary";
    tqv_logger_entry_msg(a->debug_logger, fn);
    if (a->dry_run) {
        errinfo *warning = msg_create(40314, 2,
                                      "WARNING: The grprun is running in 'No Save' mode.  This "
                                      "backup is only a simulation!");
        tqv_logger_errinfo_msg(a->logger, warning);
        tqv_logger_msg_no_nl(a->logger,
                             "\n%s: Oracle Backup: %s    level=full,    -1 MB 11:11:11 -1 files\n",
                             or_null(a->client), or_null(a->saveset_name));
        tqv_report_warning_to_jobsdb(warning, WARNING_KIND, "krixsave");
    } else {
        process_backup_summary("Oracle", a->rman_start, a->rman_end, a->client, a->server,
                               a->parent_jobid ? 0 : -2, a->saveset_name, 1, 1, &a->summary_kbytes,
                               &a->summary_files);
    }
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}

void qxora_agent_teardown_staging(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_teardown_staging";
    if (!a)
        return;
    tqv_logger_entry_msg(a->debug_logger, fn);
    if (filled(a->backup_piece_file)) {
        unlink(a->backup_piece_file);
        unlink((std::string(a->backup_piece_file) + ".lck").c_str());
    }
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}
