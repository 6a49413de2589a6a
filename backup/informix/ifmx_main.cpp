// The scheduled Informix backup: options, job, commands, ON-Bar, boot files, summary and the job's end.
#include "backup/informix/ifmx_main.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backup/informix/ifmx_bootfiles.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjprint.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_summary.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/krix_passthrough.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"
#include "liblocal/text/qjtime.h"

volatile int ifmx_interrupted = 0;

namespace {

constexpr uint32_t Flags = 138;
constexpr int Command_poll_ms = 2000;
// After SIGINT the child gets this long to end before krixsave exits; a
// hang guard only.
constexpr int Interrupt_grace_ms = 30000;

void debug(tqv_logger_t logger, int level, const char *format, const char *a = "",
           const char *b = "")
{
    tqv_logger_msg_level(logger, level, format, a, b);
}

void post(errinfo *err)
{
    if (err) {
        msg_post(Flags, err);
        err_free(err);
    }
}

void warn(errinfo *err)
{
    msg_post(Flags, err);
    tqv_report_warning_to_jobsdb(err, Flags, "krixsave");
    err_free(err);
}

void register_handlers()
{
    struct sigaction sa {};
    sa.sa_handler = ifmx_signal_handler;
    regevent(SIGINT, &sa);
    regevent(SIGTERM, &sa);
}

// The command's words, quotes honoured: a new vector the caller frees with
// free_argv; none when it has none.
char **words_of(const char *command, int32_t *count)
{
    char **argv = nullptr;
    *count = 0;
    if (tqv_error_t e = tqv_string_to_argv(command, count, &argv)) {
        tqv_error_destroy(e);
        *count = 0;
        return nullptr;
    }
    if (*count == 0 || !argv) {
        free_argv(argv, *count);
        *count = 0;
        return nullptr;
    }
    return argv;
}

void stop_child_and_exit(pid_t pid)
{
    qj_kill(pid, SIGINT);
    int status = 0;
    ifmx_wait_child(pid, 1000, false, Interrupt_grace_ms, &status);
    exit(1);
}

}  // namespace

void ifmx_signal_handler(int sig)
{
    signal(sig, SIG_IGN);
    if (sig == SIGINT || sig == SIGTERM) {
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
    }
    ifmx_interrupted = 1;
}

pid_t ifmx_wait_child(pid_t pid, int poll_ms, bool stop_on_interrupt, int limit_ms, int *status)
{
    const int64_t until = limit_ms > 0 ? qj_deadline_after_ms(limit_ms) : INT64_MAX;
    pid_t got = 0;
    while ((got = waitchild(pid, status, WNOHANG)) == 0) {
        if ((stop_on_interrupt && ifmx_interrupted) || qj_monotonic_us() >= until)
            break;
        got = qj_wait_child_until(pid, status, std::min(until, qj_deadline_after_ms(poll_ms)));
        if (got != 0)
            break;
    }
    return got;
}

int ifmx_execute_command(tqv_logger_t logger, const char *command)
{
    static const char fn[] = "ifmx_execute_command";
    debug(logger, 5, "Executing command: %s", command);
    int32_t count = 0;
    char **words = words_of(command, &count);
    if (!words) {
        msg_print(18125, 53000, Flags, "no command to execute in %s\n", ARGDESC_STRING, fn);
        return 0;
    }
    if (ifmx_interrupted)
        exit(1);
    std::vector<char *> argv(words, words + count);
    argv.push_back(nullptr);
    pid_t pid = spawn(0, argv.data(), nullptr, 0, nullptr, nullptr);
    if (pid <= 0) {
        tqv_logger_msg_level(logger, 0, "could not spawn %s! Returning %d", words[0], -1);
        free_argv(words, count);
        return -1;
    }
    free_argv(words, count);
    int status = 0;
    pid_t got = ifmx_wait_child(pid, Command_poll_ms, true, 0, &status);
    if (got == 0 && ifmx_interrupted)
        stop_child_and_exit(pid);
    tqv_logger_msg_level(logger, 5, "received %ld from waitchild.", static_cast<long>(got));
    if (got != pid) {
        tqv_logger_msg_level(logger, 1,
                             "exit status of process %lu could not be determined. Returning %d",
                             static_cast<unsigned long>(pid), -1);
        return -1;
    }
    const bool signalled = WIFSIGNALED(status);
    int rc = signalled ? -1 : WEXITSTATUS(status);
    tqv_logger_msg_level(logger, 5, "process %lu %s exited.  Returning %d",
                         static_cast<unsigned long>(pid), signalled ? "has not" : "has", rc);
    return rc;
}

int ifmx_run_env_command(tqv_logger_t logger, const char *name)
{
    const char *value = qj_getenv(name);
    if (!value || !*value) {
        debug(logger, 1, "Environment variable %s not found. Skipping execution.", name);
        return 0;
    }
    std::string command = value;
    int rc = ifmx_execute_command(logger, command.c_str());
    if (rc != 0)
        msg_print(23728, 53000, Flags, "%s command %s failed with status %d\n", ARGDESC_STRING,
                  name, ARGDESC_STRING, command.c_str(), ARGDESC_INT, inttostr(rc));
    return rc;
}

int ifmx_backup_dbobjects(tqv_logger_t logger, ifmx_options *o)
{
    std::string command = o->onbar_p;
    if (o->do_whole_system_backup == 1) {
        command += " -b -w -L";
    } else if (o->do_logfile_backups == 1) {
        debug(logger, 5, "Disabling -p option for on-bar");
        command += " -b -L";
    } else {
        command += " -b -p -L";
    }
    if (o->level == -2) {
        msg_print(72329, 53000, Flags, "bad backup level %d", ARGDESC_INT, inttostr(o->level));
        return -1;
    }
    if (o->level == -1) {
        debug(logger, 5, "skipping dbobject backup");
        return 0;
    }
    command += " " + std::to_string(o->level);
    int rc = 0;
    for (char **item = o->worklist_pp; item && *item; ++item) {
        std::string copy = *item;
        int32_t count = 0;
        char **parts = nullptr;
        if (errinfo *e = tokenize(copy.data(), &count, &parts, ":/", 0)) {
            err_free(e);
            count = 0;
        }
        auto bad_form = [&] {
            msg_print(23727, 53000, Flags, "work list item %s does not have the form %s:/%s\n",
                      ARGDESC_STRING, *item, ARGDESC_STRING, "INFORMIX", ARGDESC_STRING,
                      o->informixserver_p ? o->informixserver_p : "");
            rc = -1;
        };
        if (count < 2 || strcmp(parts[0], "INFORMIX") != 0 || !o->informixserver_p ||
            strcmp(parts[1], o->informixserver_p) != 0) {
            bad_form();
        } else if (count > 2) {
            if (o->do_whole_system_backup == 1) {
                bad_form();
                msg_print(74915, 50000, Flags,
                          "When %s=%s, the saveset name should be of form %s:/<instance name> \n",
                          ARGDESC_STRING, "DO_WHOLE_SYSTEM_BACKUP", ARGDESC_STRING, "TRUE",
                          ARGDESC_STRING, "INFORMIX");
                debug(logger, 1,
                      "For the whole system backup, the saveset name should be of form "
                      "INFORMIX:/<server name>");
            } else {
                command += std::string(" ") + parts[2];
            }
        }
        free(parts);
    }
    if (rc != 0)
        return rc;
    rc = ifmx_execute_command(logger, command.c_str());
    if (rc != 0 && rc != 152) {
        msg_print(20164, 53000, Flags, "Failed to Initialize a session for backup.\n");
        msg_print(20123, 53000, Flags, "Backup operation failed.\n");
    }
    return rc == 152 ? 0 : rc;
}

int ifmx_backup_logs(tqv_logger_t logger, ifmx_options *o)
{
    if (o->do_logfile_backups != 1 || o->level == -1) {
        debug(logger, 5, "skipping log space backup");
        return 0;
    }
    std::string command = std::string(o->onbar_p) + " -b -l -c";
    int rc = ifmx_execute_command(logger, command.c_str());
    return rc == 152 ? 0 : rc;
}

void ifmx_init_debug_logger(tqv_logger_t *logger, tqv_parms_list_t *parms)
{
    *logger = nullptr;
    auto text = [&](const char *name) {
        std::string out;
        char *v = nullptr;
        if (parms && tqv_parms_list_get_type(parms, name) != 0) {
            if (tqv_error_t e = tqv_parms_list_get_string(parms, name, &v))
                tqv_error_destroy(e);
        }
        if (v)
            out = v;
        free(v);
        return out;
    };
    const long level = strtol(text("QVR_DEBUG_LEVEL").c_str(), nullptr, 10);
    if (level <= 0)
        return;
    std::string path = text("QVR_DEBUG_FILE");
    if (path.empty()) {
        char *name = nullptr;
        if (errinfo *e = get_app_debug_file("krixsave", KRIX_APP_INFORMIX, getpid(), -1, &name)) {
            err_free(e);
            return;
        }
        std::string dir = text("QVR_DIAGNOSTIC_DEST");
        if (dir.empty())
            dir = find_qvrapps_logsdir().shown();
        char *joined = path_concat(dir.c_str(), name);
        path = joined ? joined : "";
        free(joined);
        free(name);
    }
    static char converted[12288];
    size_t len = 0;
    if (qj_utf8s_to_mbs(converted, path.c_str(), sizeof converted, &len) == 0)
        path = converted;
    *logger = tqv_logger_create(path.c_str(), level > 8 ? 175 : 171, static_cast<int32_t>(level));
    if (!*logger)
        return;
    tqv_logger_system_info(*logger);
    krix_dump_cfg_file(*logger, 0, parms, nullptr);
    if (text("QVR_DPRINTF") == "1") {
        dfopen(path.c_str());
        liblvars_set_debug(get_dprintf_level(level));
    }
}

errinfo *kxi_setup_jobs(tqv_logger_t logger, ifmx_options *o)
{
    errinfo *err = job_worker_init(o->server_p, o->client_p, 2, 0, "Corvane Krix (krixsave)");
    if (err) {
        debug(logger, 1,
              "A connection to a jobs daemon could not be made. Falling back to pre-7.3.2 "
              "functionality.");
        return err;
    }
    qvr_t *t = get_qvr_t_varp();
    if ((err = job_get_details(t->ssnchn, t->jobid, 100))) {
        msg_print(43389, 53000, Flags,
                  "The call to job_get_details() failed. Unable to get the parent job id.");
        return err;
    }
    const job_timeout limit{10, 0};
    job_response reply{};
    err = job_wait_for_response(t->ssnchn, &limit, &reply);
    auto unset_fd = [&] {
        if (qj_putenv("QVR_STD_MSG_FD=") != 0)
            debug(logger, 1,
                  "Error in unsetting QVR_STD_MSG_FD. The backup may be incorrectly reported by "
                  "grprun.");
    };
    if (err) {
        debug(logger, 1,
              "The parent job ID could not be obtained.  Falling back to pre-7.3.1 functionality.");
    } else if (!reply.hdr.success || reply.body.type != JOB_RESP_DETAILS) {
        debug(logger, 1,
              "The parent job ID could not be obtained. Falling back to pre-7.3.1 functionality.");
    } else {
        const char *parent = attrlist_getvalue(reply.body.u.details.attrs, "parent job id");
        if (parent && *parent) {
            debug(logger, 5, "The ID of the parent job is: %s", parent);
            if (add_to_environment("QVR_PARENT_JOBID", parent, 0) == 0)
                debug(logger, 1,
                      "Parent job id could not be exported. Falling back to pre-7.3.1 "
                      "functionality.");
            else
                unset_fd();
        } else {
            debug(logger, 0, "The ID of the parent job could not be determined.");
            unset_fd();
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    return err;
}

errinfo *kxi_teardown_jobs(tqv_logger_t logger, ifmx_options *o, int rc, attr **attrs)
{
    static const char fn[] = "kxi_teardown_jobs";
    tqv_logger_msg_level(logger, 5, "%s: Entering.", fn);
    attrlist_set(attrs, "data size", std::to_string(o->data_size).c_str());
    attrlist_set(attrs, "file count", std::to_string(o->file_count).c_str());
    attrlist_set(attrs, "end time", std::to_string(static_cast<long>(qj_time(nullptr))).c_str());
    errinfo *err = job_worker_end(static_cast<uint32_t>(rc), *attrs);
    if (err) {
        err = msg_create(39473, 53000, "Unregistration to jobs daemon failed.\n");
        err->code = 4000;
    } else {
        qvr_t *t = get_qvr_t_varp();
        if (t->ssnchn) {
            close_jobs_chnl(t->ssnchn);
            t->ssnchn = nullptr;
            t->ssnchn_owned = 0;
        }
    }
    tqv_logger_msg_level(logger, 5, "%s: Exiting.", fn);
    return err;
}

namespace {

struct IfmxRun {
    tqv_logger_t logger = nullptr;
    FILE *raw_log = nullptr;
    ifmx_options opts{};
    tqv_parms_list_t *parms = nullptr;
    // Heap copies: the ring records of the steps are reused by later ones.
    tqv_error_t error = nullptr;
    tqv_error_t db_error = nullptr;
    tqv_error_t log_error = nullptr;
    time_t run_start = 0, backup_start = 0, backup_end = 0;
    long parent_jobid = 0;

    static tqv_error_t keep(errinfo *record)
    {
        return tqv_error_from_errinfo("libifmxsv_main", TQV_AREA_CLIENT, TQV_ERR_CALL_FAILED,
                                      record);
    }
};

// Steps 2 to 12: the options, the job, the commands, ON-Bar and the boot
// files. false: the run ends at step 15 with run.error.
bool run_steps(IfmxRun &run, da_parms_list_t *chain)
{
    da_parms_list_t *entry = nullptr;
    for (da_parms_list_t *e = chain; e && !entry; e = e->next)
        if (e->app_type == KRIX_APP_INFORMIX && e->parms)
            entry = e;
    if (!entry) {
        run.error = IfmxRun::keep(
            msg_create(72257, 53000, "Could not find Informix related parameters.  Exiting.\n"));
        return false;
    }
    run.parms = entry->parms;
    if (chain->resources)
        if (errinfo *err = ifmx_merge_server_config(nullptr, chain->resources, run.parms)) {
            run.error = IfmxRun::keep(err);
            return false;
        }
    ifmx_init_debug_logger(&run.logger, run.parms);
    const std::string raw = (find_qvrapps_logsdir() / "krix_informix.messages.raw").shown();
    run.raw_log = msg_log_open(raw.c_str(), "KXI", 2);
    tqv_logger_msg_level(run.logger, run.raw_log ? 5 : 0,
                         run.raw_log ? "Opened %s" : "Could not open %s", raw.c_str());
    if (set_options(run.logger, &run.opts, run.parms) != 0) {
        run.error = IfmxRun::keep(
            msg_create(77321, 53000, "Could not set Informix related options."));
        return false;
    }
    run.run_start = qj_time(nullptr);
    post(kxi_setup_jobs(run.logger, &run.opts));
    if (ifmx_run_env_command(run.logger, "PRECMD") != 0) {
        run.error = IfmxRun::keep(msg_create(89250, 53000, "Error performing pre-command."));
        return false;
    }
    run.backup_start = qj_time(nullptr);
    if (ifmx_backup_dbobjects(run.logger, &run.opts) != 0)
        run.db_error = IfmxRun::keep(
            msg_create(72259, 53000, "Error backing up Informix database."));
    if (!run.db_error && ifmx_backup_logs(run.logger, &run.opts) != 0)
        run.log_error = IfmxRun::keep(msg_create(72260, 53000, "Error backing up Informix logs."));
    run.backup_end = qj_time(nullptr);
    if (!run.db_error && !run.log_error &&
        backup_bootfiles_using_save_function(run.logger, &run.opts, run.parms) != 0)
        warn(msg_create(101096, 53000, "Unable to back up the Informix boot files."));
    if (ifmx_run_env_command(run.logger, "POSTCMD") != 0)
        warn(msg_create(89251, 52000, "Unable to run post-command."));
    if (!ifmx_interrupted)
        process_backup_summary("Informix", run.backup_start, run.backup_end, run.opts.client_p,
                               run.opts.server_p, run.opts.level, run.opts.saveset_name_p, 0, 1,
                               &run.opts.data_size, &run.opts.file_count);
    if (const char *parent = qj_getenv("QVR_PARENT_JOBID"))
        run.parent_jobid = strtol(parent, nullptr, 10);
    return true;
}

errinfo *end_run(IfmxRun &run)
{
    if (run.parent_jobid != 0) {
        attr *attrs = nullptr;
        if (run.error || run.db_error || run.log_error) {
            attrlist_set(&attrs, "completion status", "failed");
            attrlist_set(&attrs, "completion severity", "50");
        } else {
            const std::string start = std::to_string(static_cast<long>(run.run_start));
            attrlist_set(&attrs, "completion status", "succeeded");
            attrlist_set(&attrs, "completion severity", "10");
            attrlist_set(&attrs, "completed savetime", start.c_str());
            attrlist_set(&attrs, "start time", start.c_str());
        }
        post(kxi_teardown_jobs(run.logger, &run.opts, 0, &attrs));
        attrlist_free(attrs);
    }
    ifmx_free_options(&run.opts);
    tqv_error_t kept = run.db_error ? run.db_error : run.log_error ? run.log_error : run.error;
    errinfo *result = kept ? tqv_error_to_errinfo(kept) : nullptr;
    for (tqv_error_t e : {run.error, run.db_error, run.log_error})
        tqv_error_destroy(e);
    if (run.logger)
        tqv_logger_destroy(run.logger);
    if (run.raw_log)
        msg_log_close();
    return result;
}

}  // namespace

errinfo *libifmxsv_main(int argc, char **argv, da_parms_list_t *parms)
{
    (void)argc;
    register_handlers();
    printby_utf8();
    char host[257] = "";
    if (!qj_getlocalhost(host, 256))
        host[0] = '\0';
    qvrlib_init(host);
    qj_set_progname(argv[0]);
    find_origin(argv[0]);
    IfmxRun run;
    run_steps(run, parms);
    return end_run(run);
}
