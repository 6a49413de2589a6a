// The SAP IQ backup run: roles, logging, the job, the env file, the
// commands, the backup and the summary.
#include "backup/iq/iq_main.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/iq/iq_backup.h"
#include "backup/iq/iq_envfile.h"
#include "backup/iq/iq_ocs.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/text/qjyesno.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "module/app/krix_apptype.h"
#include "module/app/krix_product.h"
#include "module/app/krix_runhelp.h"
#include "module/app/krix_summary.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_debuglog.h"
#include "module/log/krix_parmlog.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"
#include "sybase/iq_cancel.h"
#include "sybase/iq_jobs.h"

namespace {

// Runs one SAP IQ backup from reading its settings to the closing message. libiqsv_main sets up
// logging, signal handling and options, then either starts the program again as a child with the
// Open Client library path in place, or calls do_work to load the library, write the env file, run
// the commands and back up. Both ways come back to one cleanup sequence. The signal handler shares
// the file-level variables and iq_cancel_flag with the main flow, which is why the order in which
// these are set matters.
constexpr int Code = 53000;
iq_options *volatile current_options = nullptr;
// The parent's child while it runs, for the handler to forward to.
volatile pid_t running_child = 0;
// The env file's path as the handler may read it (set before the file exists).
char env_file_for_handler[12288];
// Raised only once the path buffer above is complete, and tested first by the handler, so that a
// signal in the middle of the copy does not act on half a path.
volatile sig_atomic_t env_file_ready = 0;

void debug(const iq_options *o, int level, const char *format, const char *a = "",
           const char *b = "")
{
    if (o && o->debug_logger)
        tqv_logger_msg_level(o->debug_logger, level, format, a, b);
}

// Falls back to the general message output when there is no message logger.
void show(const iq_options *o, errinfo *e)
{
    if (o->message_logger)
        tqv_logger_errinfo_msg(o->message_logger, e);
    else
        msg_post(1, e);
}

// The first IQ element that has parameters wins. Failing that, the head of the chain supplies
// them, whatever its type, and the result may still be null, which libiqsv_main reports as missing
// settings.
tqv_parms_list_t *iq_parameters(da_parms_list_t *chain)
{
    for (da_parms_list_t *e = chain; e; e = e->next)
        if (e->app_type == KRIX_APP_IQ && e->parms)
            return e->parms;
    return chain ? chain->parms : nullptr;
}

errinfo *setup_user_name(iq_options *o)
{
    struct passwd pw {};
    struct passwd *found = nullptr;
    std::vector<char> buf(16384);
    // getpwuid_r returns 0 with found left null when the user has no entry, so both are tested.
    // The name it delivers lives in buf and has to be copied before this method returns.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return msg_create(149598, Code, "Could not obtain the operating system username.");
    o->calling_os_user = std::string(found->pw_name).substr(0, 127);
    return nullptr;
}

// Waits for pid, woken at its end; every poll_ms a cancel to forward is
// looked at.
pid_t wait_for(pid_t pid, int poll_ms, int *status, bool forward)
{
    // Limits the forwarding to one SIGTERM per wait, even though the cancel flag stays set on
    // every later round.
    bool forwarded = false;
    pid_t got = 0;
    // With WNOHANG a 0 means that the child is still running. The loop then looks for a cancel and
    // sleeps until the child ends or poll_ms has passed. Callers compare the result with pid, and
    // anything else means that the exit status is unknown.
    while ((got = waitchild(pid, status, WNOHANG)) == 0) {
        if (forward && iq_cancel_flag && !forwarded) {
            qj_kill(pid, SIGTERM);
            forwarded = true;
        }
        got = qj_wait_child_until(pid, status, qj_deadline_after_ms(poll_ms));
        if (got != 0)
            break;
    }
    return got;
}

void unlink_env_file(iq_options *o)
{
    // The flag keeps this from deleting a path that the run did not create, and makes a second
    // call harmless. If the handler has already removed the file, unlink merely fails and the
    // result is ignored.
    if (o && o->env_file_created && !o->temp_filename.empty())
        unlink(o->temp_filename.c_str());
    if (o)
        o->env_file_created = 0;
    env_file_ready = 0;
}

// Stays at zero unless do_work gets through to its summary in this process. libiqsv_main hands the
// two totals to iq_teardown_jobs in either case.
struct Summary {
    uint64_t size = 0, files = 0;
};

// Steps 9 to 16, the working process's share. The run's result.
errinfo *do_work(iq_options *o, Summary *summary)
{
    // Trouble with the job records is shown but does not stop the backup. The parent job is looked
    // up only when the setup went well.
    if (errinfo *e = iq_setup_jobs(o->debug_logger, o->server.c_str(), o->client.c_str(), o->level,
                                   2, 0))
        show(o, e);
    else if (errinfo *p = iq_get_parent_jobid(o->scheduled, o->debug_logger, &o->parent_jobid))
        show(o, p);
    qj_putenv2("QVR_STD_MSG_FD=");
    // Open Client finds its own files through SYBASE, so the variable is set before the library is
    // loaded.
    qj_putenv2(("SYBASE=" + o->sybase_dir).c_str());
    if (errinfo *e = iq_load_ocs_api(o, &iq_API, nullptr, o->parameters))
        return e;
    std::snprintf(env_file_for_handler, sizeof env_file_for_handler, "%s", "");
    if (errinfo *e = write_iq_env_file(o))
        return e;
    // The path is copied once the file has been created, and the flag follows last. A signal
    // before that leaves the file alone, and unlink_env_file removes it at the end of the run
    // through env_file_created.
    std::snprintf(env_file_for_handler, sizeof env_file_for_handler, "%s",
                  o->temp_filename.c_str());
    env_file_ready = 1;
    // A failing pre-command ends the run before any backup, and the post-command is then not run
    // either. An empty command counts as success.
    if (o->dryrun) {
        show(o, msg_create(72496, 50000, "Skipping the pre-command.\n"));
    } else if (iq_run_command(o->precmd.c_str(), o->verbose) != 0) {
        return msg_create(170533, Code, "Unable to complete the pre-command.");
    }
    if (o->dryrun)
        show(o, msg_create(170534, 52000,
                           "The grprun is running in 'No Save' mode. This backup is only a "
                           "simulation.\n"));
    errinfo *result = iq_do_backups(o);
    // The result is a ring record: keep a heap copy while later messages run.
    errinfo *kept = result ? err_dup(result) : nullptr;
    // The post-command runs even after a failed backup. Its own failure is only a warning and does
    // not change the run's result.
    if (o->dryrun) {
        show(o, msg_create(72499, 50000, "Skipping the post-command.\n"));
    } else if (iq_run_command(o->postcmd.c_str(), o->verbose) != 0) {
        errinfo *w = msg_create(170535, 2, "Unable to run the post-command.");
        msg_post(2, w);
        tqv_report_warning_to_jobsdb(w, 2, "krixsave");
    }
    if (!kept) {
        show(o, msg_create(169613, 50000, "******** SUMMARY OF IQ BACKUP ********"));
        const std::string name = ("IQ:/" + o->database->name).substr(0, 12287);
        process_backup_summary("IQ", o->start_time, o->end_time, o->client.c_str(),
                               o->server.c_str(), o->level, name.c_str(), 0, 0, &summary->size,
                               &summary->files);
    }
    return kept;
}

}  // namespace

// This can interrupt the main flow at any point, so it reads a fixed buffer and simple flags and
// stays away from the options record, whose strings might be in the middle of a change.
void iq_signal_handler(int sig)
{
    (void)sig;
    if (env_file_ready && env_file_for_handler[0])
        unlink(env_file_for_handler);
    iq_cancel_flag = 1;
    iq_create_cancel_file();
    // The parent passes the request on at once; its wait loop also does.
    if (running_child > 0)
        kill(running_child, SIGTERM);
}

void set_cleanup_signal_handlers()
{
    struct sigaction sa {};
    sa.sa_handler = iq_signal_handler;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM})
        regevent(sig, &sa);
}

errinfo *iq_init_logging(iq_options *o, tqv_parms_list_t *parms)
{
    const std::string level = krix_parm_text(parms, "QVR_DEBUG_LEVEL");
    // Text that does not start with a number gives 0, and trailing characters are ignored: "5x"
    // gives 5.
    o->debug_level = level.empty() ? 0 : strtol(level.c_str(), nullptr, 10);
    o->message_logger = tqv_logger_create("stdout", 32, static_cast<int32_t>(o->debug_level));
    if (!o->message_logger)
        return msg_create(125662, Code, "Memory allocation was unsuccessful.");
    char *path = path_concat(find_qvrapps_logsdir().shown(), "krix_iq.messages.raw");
    if (!path)
        return msg_create(125662, Code, "Memory allocation was unsuccessful.");
    // A message log that cannot be opened does not fail the run, which goes on without it.
    if (!msg_log_open(path, product_get_module_name(), 2))
        msg_log_close();
    free(path);
    const std::string file = krix_parm_text(parms, "QVR_DEBUG_FILE");
    const std::string dprintf_text = krix_parm_text(parms, "QVR_DPRINTF");
    const bool dprintf = qj_yesno(dprintf_text) == QJ_WORD_YES;
    // Without a debug file there is no debug logger, and the debug helper in this file then does
    // nothing.
    if (!file.empty()) {
        o->debug_logger = tqv_logger_create(file.c_str(), dprintf ? 47 | 16 : 47,
                                            static_cast<int32_t>(o->debug_level));
        if (!o->debug_logger)
            return msg_create(125662, Code, "Memory allocation was unsuccessful.");
        liblvars_set_debug(dprintf ? get_dprintf_level(o->debug_level) : 0);
    }
    return nullptr;
}

// With "/opt/ocs" and an existing value of "/usr/lib" the result is
// "/usr/lib:/opt/ocs/lib:/opt/ocs/lib3p64:/opt/ocs/lib3p", so directories already listed are
// searched first. The dynamic loader reads this variable when a program starts, which is why
// run_iq_child sets it and then starts a new process.
void iq_set_ocs_library_path(const char *ocs_dir)
{
    if (!ocs_dir || !*ocs_dir)
        return;
    const std::string d = ocs_dir;
    const std::string v = (d + "/lib:" + d + "/lib3p64:" + d + "/lib3p").substr(0, 12287);
    const char *existing = getenv("LD_LIBRARY_PATH");
    const std::string setting = existing && *existing
                                    ? std::string("LD_LIBRARY_PATH=") + existing + ":" + v
                                    : "LD_LIBRARY_PATH=" + v;
    qj_putenv2(setting.c_str());
    qj_putenv2("SYBASE_OCS=OCS-15_0");
}

int iq_run_command(const char *command, int verbose)
{
    if (!command || !*command)
        return 0;
    // tokenize takes writable text, so it works on a copy. The copy stays in scope until the
    // process has been started.
    std::vector<char> copy(command, command + std::strlen(command) + 1);
    int32_t count = 0;
    char **words = nullptr;
    // A tokenizing error is treated like a command without words, so both end in the one message
    // below.
    if (errinfo *e = tokenize(copy.data(), &count, &words, " \t", 0)) {
        (void)e;
        count = 0;
    }
    if (count == 0 || !words) {
        free(words);
        msg_print(170523, Code, 2, "Unable to run the '%s' command.\n", ARGDESC_STRING, command);
        return -1;
    }
    std::vector<char *> argv(words, words + count);
    // The argument list has to end with a null pointer, which the counted words array is not
    // relied on to have.
    argv.push_back(nullptr);
    const pid_t pid = spawn(2, argv.data(), nullptr, 0, nullptr, nullptr);
    free(words);
    if (pid <= 0) {
        msg_print(170529, Code, 2, "Unable to start a process to run the '%s' command.\n",
                  ARGDESC_STRING, command);
        return -1;
    }
    int status = 0;
    // A cancel is not forwarded to these commands, and running_child is not set for them either,
    // so the run waits until the command ends by itself.
    const pid_t got = wait_for(pid, Iq_run.command_poll_ms, &status, false);
    const std::string id = std::to_string(static_cast<unsigned long>(pid));
    if (got != pid) {
        msg_print(170528, Code, 2, "The exit status of process %lu could not be determined.\n",
                  ARGDESC_STRING, id.c_str());
        return -1;
    }
    // The low seven bits hold the signal that ended the process and the next eight the exit code.
    // A status of 0x0300 is exit code 3, while 0x000f is an end by signal 15, which has no exit
    // code and gives -1.
    if (status & 0x7f) {
        msg_print(170527, Code, 2,
                  "Command '%s' did not return a result value. The command must return a zero "
                  "value on success and a non-zero value on failure.\n",
                  ARGDESC_STRING, command);
        return -1;
    }
    const int code = (status >> 8) & 0xff;
    // This code is how the started process reports that the program could not be run. A command
    // that itself exits with the same number is reported in the same way.
    if (code == SPAWN_CHILD_FAILED) {
        msg_print(170525, Code, 2, "Unable to run the command '%s'.\n", ARGDESC_STRING, command);
        return code;
    }
    if (code != 0) {
        msg_print(170526, 50000, 2,
                  "Process %lu running the command '%s' completed with a result of %d.\n",
                  ARGDESC_STRING, id.c_str(), ARGDESC_STRING, command, ARGDESC_INT,
                  std::to_string(code).c_str());
        return code;
    }
    if (verbose > 0)
        msg_print(170524, 50000, 1,
                  "Process %lu running the command '%s' completed with a result of 0.\n",
                  ARGDESC_STRING, id.c_str(), ARGDESC_STRING, command);
    return 0;
}

errinfo *run_iq_child(iq_options *o, int argc, char **argv, int *exit_code)
{
    debug(o, 5, "%s: Entering.", "run_iq_child");
    iq_set_ocs_library_path(o->ocs_path.c_str());
    int32_t nfds = 0;
    spawn_keepfd *fds = nullptr;
    if (errinfo *e = get_stdqx_fd(&nfds, &fds))
        return e;
    // The marker goes right after the program name: "krixsave -s host" becomes "krixsave -P 1 -s
    // host". It tells the new process to do the work itself and not to start yet another child.
    std::vector<char *> child = {argv[0], const_cast<char *>("-P"), const_cast<char *>("1")};
    for (int i = 1; i < argc; ++i)
        child.push_back(argv[i]);
    child.push_back(nullptr);
    errinfo *result = nullptr;
    // A signal that arrived before this point had no child to go to, so the flag is the only trace
    // of it. *exit_code is left untouched in this case.
    if (iq_cancel_flag) {
        result = msg_create(172216, Code, "The backup was canceled.\n");
    } else {
        const pid_t pid = spawn(2, child.data(), fds, nfds, nullptr, nullptr);
        if (pid <= 0) {
            result = msg_create(170547, 50000,
                                "The program was unable to start the child process.");
        } else {
            // A signal between the spawn and this assignment finds no child to forward to.
            // wait_for makes up for that, because it sees the cancel flag and sends SIGTERM
            // itself.
            running_child = pid;
            int status = 0;
            const pid_t got = wait_for(pid, Iq_run.child_poll_ms, &status, true);
            // Once the child has been reaped its process id may be given to another process, so
            // the handler must no longer send signals to it.
            running_child = 0;
            const int code = got == pid ? (status >> 8) & 0xff : 255;
            // The whole status is tested, not just the code: a child ended by signal 15 has status
            // 0x000f and code 0, yet it has failed. A child whose end could not be read gets code
            // 255.
            const bool failed = got != pid || status != 0;
            if (failed)
                result = msg_create(170548, Code,
                                    "The child krixsave program exited with a non-zero return "
                                    "code: %d",
                                    ARGDESC_INT, std::to_string(code).c_str());
            if (exit_code)
                *exit_code = code;
        }
    }
    free(fds);
    debug(o, 5, "%s: Exiting.", "run_iq_child");
    return result;
}

errinfo *libiqsv_main(int argc, char **argv, da_parms_list_t *parms)
{
    tqv_parms_list_t *list = iq_parameters(parms);
    // Without any IQ settings there is nothing to set up a run for.
    if (!list)
        return msg_create(
            170728, Code,
            "The parameter SYBASE is not set for SAP IQ. Specify the parameter SYBASE "
            "in the configuration file.");
    printby_utf8();
    char host[257] = "";
    if (!qj_getlocalhost(host, 256))
        host[0] = '\0';
    qvrlib_init(host);
    qj_set_progname(argv[0]);
    find_origin(argv[0]);
    auto *o = new iq_options;
    current_options = o;
    // Installed before logging and option handling, so that a cancel during setup is already
    // recorded in the flag.
    set_cleanup_signal_handlers();
    // Each of the following stages runs only while result is null, so the first error is kept, and
    // the cleanup further down runs in both cases.
    errinfo *result = iq_init_logging(o, list);
    Summary summary;
    if (!result) {
        msg_post(8, msg_create(0, 51000, "Backup started.\n"));
        result = setup_user_name(o);
    }
    if (!result) {
        tqv_logger_system_info(o->debug_logger);
        debug(o, 5, "%s: Entering.", "libiqsv_main");
        krix_dump_cfg_file(o->debug_logger, 0, list, nullptr);
        da_warn_manual_grp(o->debug_logger, list, 1);
        result = set_iq_save_options(o, argc, argv, list);
    }
    if (!result) {
        // Only a configured Open Client path calls for a second process. Without one, or in the
        // child itself, the work is done right here.
        if (!o->ocs_path.empty() && !o->child)
            result = run_iq_child(o, argc, argv, nullptr);
        else
            result = do_work(o, &summary);
    }
    errinfo *kept = result ? err_dup(result) : nullptr;
    const int rc = kept ? 1 : 0;
    // This has to come before iq_free_options, because the path and the flag it reads are in the
    // options record.
    unlink_env_file(o);
    if (o->debug_logger)
        tqv_logger_msg_level(o->debug_logger, 5,
                             "%s: Closing the job. rc=%d, the_options->ss_savetime=%s.",
                             "libiqsv_main", rc,
                             std::to_string(static_cast<long>(o->ss_savetime)).c_str());
    iq_teardown_jobs(o->debug_logger, rc, o->ss_savetime, summary.files, summary.size);
    // Cleared before the record is freed, so that the pointer does not outlive what it points to.
    current_options = nullptr;
    iq_free_options(o);
    // The options record is gone by now, so the closing message goes through msg_post and not
    // through show. The log is closed only after it.
    if (kept)
        msg_post(8, msg_create(0, Code, "Backup failed with error: %s\n", ARGDESC_STRING,
                               kept->text ? kept->text : ""));
    else
        msg_post(8, msg_create(0, 51000, "Backup succeeded.\n"));
    msg_log_close();
    return kept;
}
