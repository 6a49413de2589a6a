// The Lotus backup run: process-mode dispatch, user switch, signals, pre-
// and post-commands, the Lotus and DAOS passes, the summary and the end of
// the run in a fixed order.
#include "backup/lotus/lotus_main.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <stdexcept>
#include <string>

#include "backup/lotus/engine/notes_stream.h"
#include "backup/lotus/lotus_report.h"
#include "backup/lotus/lotus_run.h"
#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes_flow.h"
#include "backup/lotus/notes_save.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "messages/msglog.h"
#include "module/app/krix_product.h"
#include "module/app/tqv_client.h"
#include "module/log/krix_parmlog.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Runs one Lotus backup process from parameter parsing to teardown, as launcher, parent or child
// according to the record's saveChild. run creates the logger, the record and, except in the
// launcher, the session, and hands over to spawn_parent_process, parent_run or childSaveProcEntry.
// A single result record carries the first failure through these stages, each of which is skipped
// once it is set, and control then falls through to one common closing sequence. The exported
// entry point wraps run and turns exceptions into records.
bool is_set(const char *text)
{
    return text && *text;
}

// The module error of a received signal, as the run's record.
errinfo *signal_error()
{
    tqv_error_t stop = lotus_signal_check();
    if (!stop)
        return nullptr;
    // The new record goes to the caller, while the module error it was made from is destroyed
    // here.
    errinfo *e = tqv_error_to_errinfo(stop);
    tqv_error_destroy(stop);
    return e;
}

// Never fails: an error from the list is dropped and the fallback returned. Callers name T
// explicitly because the type decides how the parameter is read, not the type of the fallback
// literal.
template <typename T>
T parm(tqv_parms_list_t *list, const char *name, T fallback)
{
    T value = fallback;
    if (tqv_error_t e = tqv_parms_list_get(list, name, &value)) {
        tqv_error_destroy(e);
        return fallback;
    }
    return value;
}

// Returns null only when all three steps succeeded. After a failure the groups may already have
// changed, so the caller must not go on with the backup.
errinfo *switch_user(const char *user)
{
    struct passwd *pw = qj_getpwnam(user);
    if (!pw)
        return msg_create(29924, 0,
                          "The password file lookup for the user %s failed. The user name may be "
                          "invalid.",
                          ARGDESC_STRING, user);
    const gid_t gid = pw->pw_gid;
    const uid_t uid = pw->pw_uid;
    const char *step = nullptr;
    // Groups come first and the user last: once setuid has given up root, the process may no
    // longer change its groups. The chain stops at the first failure, so errno still belongs to
    // the step named in the message.
    if (initgroups(user, gid) != 0)
        step = "initgroups";
    else if (setgid(gid) != 0)
        step = "setgid";
    else if (setuid(uid) != 0)
        step = "setuid";
    if (!step)
        return nullptr;
    return msg_create(0, 53000, "%s failed for the user %s: %s.", ARGDESC_STRING, step,
                      ARGDESC_STRING, user, ARGDESC_STRING, strerror(errno));
}

// The parent's part: commands, passes, report and summary line. The first
// failure is the result.
errinfo *parent_run(notes_save *record, notes_sess *session, char *summary, char **job_name)
{
    tqv_logger_t logger = record->logger;
    errinfo *result = nullptr;
    if (record->scheduled && is_set(record->preCommand)) {
        tqv_logger_msg_level(logger, 3, "Attempting to execute precommand: %s.",
                             record->preCommand);
        // A failing pre-command ends the run before any backup work, whereas a failing
        // post-command is just a warning.
        if (notes_run_command(logger, record->preCommand) != 0) {
            tqv_logger_msg_level(logger, 1, "Pre-processing command failed.");
            return msg_create(62335, 53000, "Pre-processing command failed. Ending session");
        }
        tqv_logger_msg_level(logger, 3, "Pre-processing command succeeded.");
        if ((result = signal_error()))
            return result;
    }
    // The job's name is saved here and written back by run at its end. Failing to read it is
    // logged and does not stop the backup.
    if (record->scheduled)
        if (errinfo *e = notes_job_retrieve_attribute(logger, "name", job_name)) {
            tqv_logger_errinfo_msg_level(logger, 1, e);
            msg_free(e);
        }
    time_t started = -1;
    // The same pattern follows the later steps: the step's own error is kept if there is one, and
    // otherwise a signal received meanwhile becomes the result.
    if ((result = setupAndBackup(record, &started, 0)) || (result = signal_error()))
        return result;
    // The DAOS pass needs its own parameter list and is left out when only transaction logs are
    // backed up.
    if (record->daos_parms_list && !record->txnlogOnly)
        if ((result = run_daos_backup(record)) || (result = signal_error()))
            return result;
    createGrprunReport(record);
    if ((result = signal_error()))
        return result;
    tqv_logger_msg_level(logger, 9, "Calling statmess...");
    // The 256 must match the size of the summary array in run.
    statmess(record, static_cast<long>(qj_time(nullptr) - started), summary, 256);
    tqv_logger_msg_level(logger, 9, "statmess returned.");
    if (record->scheduled)
        tqv_logger_msg(logger, "Backup Successful.\n");
    else
        tqv_logger_msg_level(logger, 1, "Backup Successful.");
    if (record->scheduled && is_set(record->postCommand)) {
        tqv_logger_msg_level(logger, 6, "Attempting to execute postcommand: %s.",
                             record->postCommand);
        if (notes_run_command(logger, record->postCommand) != 0) {
            errinfo *w = msg_create(91029, 52000,
                                    "WARNING: post-processing command failed. Ending session.");
            tqv_logger_errinfo_msg(session ? session->logger : logger, w);
            // Besides the log, the warning goes to the jobs database. The result is left alone,
            // because the backup itself is already complete.
            tqv_report_warning_to_jobsdb(w, 2, "krixsave");
            msg_free(w);
        } else {
            tqv_logger_msg_level(logger, 3, "Post-processing command succeeded.");
        }
        // A signal during the post-command still turns the run into a failure, and run then leaves
        // out the summary line.
        result = signal_error();
    }
    return result;
}

errinfo *run(int argc, char **argv, da_parms_list_t *parms)
{
    const char *fn = "liblotusv_main";
    // Taken before any work, so the backup summary and the completion line both carry the start of
    // the run.
    const time_t savetime = qj_time(nullptr);
    if (char *raw = path_concat(find_qvrapps_logsdir().shown(), "krix_lotus.messages.raw")) {
        // The mode goes through the log opened, never by its name in the shared directory.
        if (FILE *log = msg_log_open(raw, product_get_module_name(), 2))
            (void)fchmod(fileno(log), 0644);
        else
            msg_log_close();
        free(raw);
    }
    UseWrite(1);
    tqv_logger_t logger = tqv_logger_create("stderr", 32, 0);
    if (!logger) {
        msg_log_close();
        return msg_create(29923, 53000, "Not enough memory for the tqv_logger_t.\n");
    }
    if (char *lock = getBmlLockFile()) {
        tqv_logger_set_lockfiles(logger, lock);
        free(lock);
    }
    // The nothrow form lets the logger and the message log be closed before the error is returned.
    auto *record = new (std::nothrow) notes_save;
    if (!record) {
        tqv_logger_destroy(logger);
        msg_log_close();
        return msg_create(91060, 53000,
                          "Failed to allocate sufficient memory for the Notes backup '%s'.\n",
                          ARGDESC_STRING, "notes_save");
    }
    notes_save_init(record, logger);
    // From here on a failure no longer returns early: it is kept in result and control runs down
    // to the common end, which releases everything.
    errinfo *result = notes_save_get_parameters(record, argc, argv, parms);
    notes_sess *session = nullptr;
    char summary[256] = {};
    char *job_name = nullptr;
    if (!result) {
        krix_log_parms_list(logger, record->tqv_parms_list);
        // The user is switched before any session is created or process spawned, so these run
        // under the Lotus user. The raw message log was opened earlier, under the original one.
        if (is_set(record->lotusUser))
            result = switch_user(record->lotusUser);
    }
    const bool dry_run = parm<int32_t>(record->tqv_parms_list, "QVR_DRYRUN", 0) != 0;
    if (!result) {
        record->dryRun = dry_run;
        notes_set_signal_handler(lotus_signal_callback, 0);
    }
    // The launcher creates no session, so session stays null and the closing steps have to test
    // for it.
    if (!result && record->saveChild == NOTES_MODE_LAUNCHER) {
        if (dry_run)
            notes_dump_options(record->tqv_parms_list);
        result = spawn_parent_process(record, argc, argv);
    } else if (!result) {
        result = notes_sess_create(argv && argv[0] ? argv[0] : "krixsave", record->tqv_parms_list,
                                   lotus_signal_callback, 0, logger, &session);
        if (!result) {
            // Published globally so that code without a session argument can reach it; setEnv, for
            // instance, raises abortRequested through it.
            Notes_session = session;
            session->skipDbErrors = parm<int32_t>(record->tqv_parms_list, "QVR_SKIPDBERRORS", 0);
            session->connectTimeout = static_cast<int32_t>(
                parm<int64_t>(record->tqv_parms_list, "QVR_NOTES_CONNECT_TIMEOUT", 30));
        }
        // A child registers no job of its own here; the job set up is the parent's.
        if (!result && record->saveChild != NOTES_MODE_CHILD) {
            jobid_t parent = 0;
            result = notes_sess_setup_job(session, 1, &parent);
            record->parentJobId = parent;
            if (!result && qj_putenv(xstrdup("QVR_STD_MSG_FD=")) != 0)
                tqv_logger_msg_level(logger, 1,
                                     "Failed to unset the QVR_STD_MSG_FD environment variable.");
        }
        if (!result && dry_run)
            notes_dump_options(record->tqv_parms_list);
        if (!result && record->saveChild == NOTES_MODE_CHILD) {
            // The detailed error is logged here and replaced by a general one, so whoever receives
            // the child's result must look in the log for the cause.
            if (errinfo *e = childSaveProcEntry(record)) {
                tqv_logger_errinfo_msg_level(logger, 1, e);
                msg_free(e);
                result = msg_create(53294, 53000, "Backup failed.\n");
            }
        } else if (!result) {
            result = parent_run(record, session, summary, &job_name);
        }
    }
    // The end of the run, always in this order.
    if (session && session->domino)
        session->domino->close(false);
    if (result)
        tqv_logger_errinfo_msg_level(logger, 1, result);
    if (record->saveChild == NOTES_MODE_PARENT) {
        // Puts back the name read before the backup, ahead of the job's teardown below.
        if (record->scheduled && job_name)
            notes_job_update_attribute(logger, "name", job_name);
        // Attempted after a failed backup too. Its own failure is logged when there is a session,
        // but does not change the result.
        if (errinfo *e = createBackupSummary(record, argv ? argv[0] : "krixsave", savetime)) {
            if (session) {
                errinfo *m = msg_create(80700, 52000, "The catalog file operation failed because:");
                tqv_logger_errinfo_msg(session->logger, m);
                msg_free(m);
                tqv_logger_errinfo_msg(session->logger, e);
            }
            msg_free(e);
        }
        if (record->scheduled && !result)
            tqv_logger_msg(logger, "completed savetime=%lu\n",
                           static_cast<unsigned long>(savetime));
    }
    free(job_name);
    // summary is empty unless parent_run got as far as statmess, so other modes and early failures
    // print nothing.
    if (summary[0] && !result)
        msg_print(0, 50000, 2, "%s", ARGDESC_STRING, summary);
    // Comes before the session and record are destroyed because the teardown uses both. The job
    // gets status 1 for any failure and 0 otherwise; an error from the teardown itself is
    // discarded.
    if (record->saveChild == NOTES_MODE_PARENT && session && session->jobRegistered) {
        const int failed = result ? 1 : 0;
        tqv_logger_msg_level(logger, 5, "%s: Ending Parent job. job_rc_status=%d.", fn, failed);
        if (errinfo *e = notes_sess_teardown_job(session, record, failed, 0))
            msg_free(e);
    }
    // The logger outlives the session and the record, which were both set up with it, and the
    // message log is closed last.
    notes_sess_destroy(session);
    Notes_session = nullptr;
    notes_save_destroy(record);
    delete record;
    tqv_logger_destroy(logger);
    msg_log_close();
    return result;
}

}  // namespace

// No C++ exception may pass into a C caller, so whatever run throws becomes a record here. A null
// return means success, and any record returned belongs to the caller.
extern "C" errinfo *liblotusv_main(int argc, char **argv, da_parms_list_t *parms)
{
    try {
        return run(argc, argv, parms);
    } catch (const std::bad_alloc &e) {
        return msg_create(91060, 53000,
                          "Failed to allocate sufficient memory for the Notes backup '%s'.\n",
                          ARGDESC_STRING, e.what());
    } catch (...) {
        return msg_create(91047, 55000, "%s: Unexpected error occurred.\n", ARGDESC_STRING,
                          "liblotusv_main");
    }
}
