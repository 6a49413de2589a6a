// The Sybase ASE backup run of krixsave.
#include "backup/sybase/syb_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "backup/sybase/syb_child.h"
#include "backup/sybase/syb_dump.h"
#include "backup/sybase/syb_envfile.h"
#include "backup/sybase/syb_flow.h"
#include "backup/sybase/syb_logging.h"
#include "backup/sybase/syb_ocs.h"
#include "backup/sybase/syb_optcheck.h"
#include "backup/sybase/syb_options.h"
#include "backup/sybase/syb_setopts.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjprint.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_summary.h"
#include "module/app/krix_runhelp.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_parmlog.h"
#include "module/parm/krix_cfg_app.h"
#include "module/parm/krix_dedup_check.h"
#include "module/parm/krix_passthrough.h"
#include "module/util/tqv_strutil.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/rap/locators.h"
#include "sybase/syb_cancel.h"
#include "sybase/syb_credentials.h"
#include "sybase/syb_jobs.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr uint32_t Stderr = 2;

// Read by the signal handler: fixed buffers, set before it is installed.
char flag_path[12288];
char env_path[12288];
volatile sig_atomic_t in_parent = 0;

void syb_signal_handler(int sig)
{
    if (in_parent) {
        // The child does the work and the clean-up; it hears the signal too.
        syb_forward_to_child(sig);
        return;
    }
    if (env_path[0])
        unlink(env_path);
    if (flag_path[0])
        unlink(flag_path);
    syb_cancelled = 1;
    create_cancel_file();
}

void syb_register_signals()
{
    struct sigaction sa {};
    sa.sa_handler = syb_signal_handler;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM})
        regevent(sig, &sa);
}

// Posted on standard error and reported to the job daemon as a warning.
void warn(errinfo *warning)
{
    if (!warning)
        return;
    msg_post(Stderr, warning);
    tqv_report_warning_to_jobsdb(warning, Stderr, "krixsave");
    err_free(warning);
}

errinfo *syb_create_flag_file(unsigned long pid)
{
    const std::string path =
        (find_qvrapps_tmpdir() / ("syb_flag_" + std::to_string(pid) + ".tmp")).shown();
    std::snprintf(flag_path, sizeof flag_path, "%s", path.c_str());
    // Made anew: an own file left under the name is taken again, what
    // another user planted there is moved aside whole.
    int fd = -1;
    qj_shared_open(flag_path, O_WRONLY | O_CREAT, 0644, QJ_SHARED_RECLAIM | QJ_SHARED_SET_MODE,
                   &fd);
    if (fd < 0) {
        flag_path[0] = '\0';
        return msg_create(83232, 53000, "Create flag file failed!");
    }
    close(fd);
    return nullptr;
}

// PRECMD or POSTCMD without a shell; 0 for none, else its exit status (76
// when it could not be run).
int run_command(const char *command)
{
    if (!command || !*command)
        return 0;
    int32_t count = 0;
    char **argv = nullptr;
    if (tqv_error_t e = tqv_string_to_argv(command, &count, &argv)) {
        tqv_error_destroy(e);
        return 76;
    }
    if (count == 0 || !argv) {
        free_argv(argv, count);
        return 0;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv);
        _exit(76);
    }
    free_argv(argv, count);
    if (pid < 0)
        return 76;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The Open Client names of the parameters reach the loader through the
// environment it reads.
void export_ocs_names(tqv_parms_list_t *parms)
{
    for (const char *name :
         {"OCS_LIBINTL", "OCS_LIBCOMN", "OCS_LIBTCL", "OCS_LIBCS", "OCS_LIBCT"}) {
        if (const std::string v = krix_parm_text(parms, name); !v.empty())
            add_to_environment(name, v.c_str(), 0);
    }
}

void print_summary(syb_options *o, time_t start)
{
    const time_t end = qj_time(nullptr);
    syb_post_message(o, msg_create(24193, 50000, "******** SUMMARY OF SYBASE BACKUP ********\n"));
    std::lock_guard<std::mutex> lock(o->details->mutex);
    const std::vector<syb_details> &records = o->details->records;
    for (size_t i = 0; i < records.size(); ++i) {
        const syb_details &d = records[i];
        const std::string name = std::string("SYBASE:/") + o->instance + "/" + d.db;
        const int last = i + 1 == records.size() && o->scheduled ? 1 : 0;
        if (d.level == -101) {
            process_backup_summary("Sybase", d.start, d.end, o->client, o->server, 0, name.c_str(),
                                   0, 0, nullptr, nullptr);
            process_backup_summary("Sybase", d.start, d.end, o->client, o->server, 10, name.c_str(),
                                   0, last, nullptr, nullptr);
        } else if (d.level == -201) {
            process_backup_summary("Sybase", d.start, d.end, o->client, o->server, 0, name.c_str(),
                                   0, 0, nullptr, nullptr);
        } else {
            process_backup_summary("Sybase", d.start, d.end, o->client, o->server, d.level,
                                   name.c_str(), 0, last, nullptr, nullptr);
        }
    }
    (void)start;
    (void)end;
}

tqv_parms_list_t *sybase_parms(da_parms_list_t *chain)
{
    for (da_parms_list_t *e = chain; e; e = e->next)
        if (e->app_type == KRIX_APP_SYBASE && e->parms)
            return e->parms;
    return chain ? chain->parms : nullptr;
}

// Steps 4 to 25: the work of the run; the first error is the result.
errinfo *run_steps(syb_options *o, int argc, char **argv, tqv_parms_list_t *parms,
                   const reslist *resources, bool *nothing_left, bool *worked)
{
    if (errinfo *err = syb_init_logging(o, parms))
        return err;
    if (resources)
        if (errinfo *err = retrieve_parms_from_rap(o, resources, parms, 1, 1))
            return err;
    char *user = nullptr;
    errinfo *err = setupUserName(&user);
    if (user)
        o->calling_os_user = (o->texts.push_back(user), o->texts.back().c_str());
    std::free(user);
    if (err)
        return err;
    if (o->logger) {
        tqv_logger_system_info(o->logger);
        tqv_logger_msg_level(o->logger, 0, "%s: Entering.", "libsybsv_main");
    }
    if (tqv_error_t e = checkDedupSettings(0, KRIX_APP_SYBASE, o->logger, parms)) {
        err = tqv_error_to_errinfo(e);
        tqv_error_destroy(e);
        return err ? err : msg_create(72159, 53000, "Memory allocation failure!");
    }
    krix_dump_cfg_file(o->logger, 0, parms, nullptr);
    da_warn_manual_grp(o->logger, parms, 1);
    if ((err = set_save_options(o, argc, argv, parms, resources ? 1 : 0)))
        return err;
    if ((err = syb_validate_options(o)))
        return err;
    if ((err = syb_check_server(argv[0], o->server)))
        return err;
    if ((err = check_parallelism(o)))
        return err;
    if (o->parallelism == 0 && o->level != 10)
        o->parallelism = 1;
    if (o->concurrency_mode == 1)
        o->max_start_retries += 10;
    if ((err = syb_create_flag_file(o->krixsave_pid)))
        return err;
    if (o->lib_path && !o->is_child) {
        in_parent = 1;
        int code = 0;
        errinfo *child = run_sybase_child(o, argc, argv, &code);
        // The child found nothing to back up: the parent ends as it did.
        *nothing_left = code == 1;
        return child;
    }
    *worked = true;
    // A signal from here on leaves the cancel file for the archive library.
    set_cancel_file_path(o->calling_os_user, static_cast<int>(o->krixsave_pid));
    jobid_t parent = 0;
    syb_post_message(o, syb_setup_jobs(o->logger, o->server, o->client, o->level, 2, 0));
    syb_post_message(o, syb_get_parent_jobid(o->logger, o->scheduled, &parent));
    o->parent_jobid = static_cast<uint32_t>(parent);
    qj_putenv(const_cast<char *>("QVR_STD_MSG_FD="));
    if (o->consistency_check && (err = run_krixsybcheck(o, o->dbcc_words)))
        return err;
    add_to_environment("SYBASE", o->sybase, 0);
    export_ocs_names(parms);
    if (syb_load_ocs_api(o->logger, nullptr, &err) != 0)
        return err;
    if ((err = write_env_file(o, getpid())))
        return err;
    std::snprintf(env_path, sizeof env_path, "%s", o->env_file);
    if (o->dry_run)
        syb_post_message(o, msg_create(72496, 50000, "Skipping the pre-command.\n"));
    else if (run_command(o->precmd) != 0)
        return msg_create(72497, 53000, "The precommand failed.\n");
    const time_t start = qj_time(nullptr);
    if (o->dry_run)
        syb_post_message(
            o,
            msg_create(72498, 52000,
                       "WARNING: The grprun is running in 'No Save' mode.  This backup is only a "
                       "simulation!\n"));
    err = do_backups(o, nothing_left);
    if (o->dry_run)
        syb_post_message(o, msg_create(72499, 50000, "Skipping the post-command.\n"));
    else if (run_command(o->postcmd) != 0)
        warn(msg_create(72088, 2, "WARNING: Krix could not execute the post command.\n"));
    if (!err)
        print_summary(o, start);
    return err;
}

}  // namespace

errinfo *libsybsv_main(int argc, char **argv, da_parms_list_t *parms)
{
    printby_utf8();
    qj_set_progname(argv[0]);
    find_origin(argv[0]);
    auto *o = new (std::nothrow) syb_options{};
    if (!o)
        return msg_create(107535, 53000, "Unable to complete the memory allocation.");
    o->msg_mode = 1;
    syb_register_signals();
    bool nothing_left = false, worked = false;
    errinfo *err = o->details
                       ? run_steps(o, argc, argv, sybase_parms(parms),
                                   parms ? parms->resources : nullptr, &nothing_left, &worked)
                       : msg_create(169110, 53000, "Unable to create the details list.");
    if (o->env_file_created && o->env_file)
        unlink(o->env_file);
    env_path[0] = '\0';
    if (flag_path[0])
        unlink(flag_path);
    flag_path[0] = '\0';
    if (worked) {
        if (err && o->scheduled && o->parent_jobid)
            msg_post(Stderr, err);
        const std::string name = std::string("SYBASE:/") + (o->instance ? o->instance : "");
        tqv_logger_msg_level(o->logger, 5,
                             "%s: Tearing down the job. rc=%d, the_options->ss_savetime=%s.",
                             "libsybsv_main", err ? 1 : 0,
                             std::to_string(static_cast<long>(o->savetime)).c_str());
        syb_teardown_jobs(o->logger, name.c_str(), err ? 1 : 0, o->savetime, 0, 0);
    }
    syb_free_options(o);
    if (err)
        msg_post(8, err);
    msg_log_close();
    if (nothing_left) {
        err_free(err);
        exit(1);
    }
    return err;
}
