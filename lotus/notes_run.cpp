// krixnotesrestore's run: start, parameters, restore or child batches, end.
#include "lotus/notes_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "backup/lotus/lotus_util.h"
#include "backup/lotus/notes/notes_api.h"
#include "backup/lotus/notes/notes_util.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/data/qjrandom.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjpath.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/text/qjtime.h"
#include "lotus/notes_list.h"
#include "lotus/program_start.h"
#include "lotus/notes_params.h"
#include "lotus/recov_logs.h"
#include "lotus/recov_target.h"
#include "messages/msglog.h"
#include "module/app/krix_install.h"
#include "module/app/krix_product.h"
#include "module/log/krix_parmlog.h"
#include "module/session/tqv_qx_sess.h"
#include "module/util/tqv_init.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/locators.h"

namespace {

// The option letters of the parameter phase less the two it refuses (-v, -?).
constexpr char SCANNED_OPTIONS[] = "a:ABc:d:D:fH:i:I:j:J:kl:L:nNp:P:qs:t:T:XZz:";

// Seconds a signalled child has to end before it is killed.
constexpr time_t Child_grace_s = 10;

// The handler only records a signal's number, so a signal takes effect where the run next asks
// here, between two steps. Without a session the answer is no.
bool signalled()
{
    return Notes_session && Notes_session->signalNumber;
}

errinfo *terminated()
{
    return msg_create(79794, 53000, "The process %d was terminated (%d).\n", ARGDESC_INT,
                      inttostr(static_cast<int>(getpid())), ARGDESC_INT,
                      inttostr(Notes_session ? static_cast<int>(Notes_session->signalNumber) : 0));
}

errinfo *signal_error()
{
    return msg_create(31194, 0, "The process %d received the signal %d", ARGDESC_INT,
                      inttostr(static_cast<int>(getpid())), ARGDESC_INT,
                      inttostr(Notes_session ? static_cast<int>(Notes_session->signalNumber) : 0));
}

// Takes the note over: it is freed here, and the caller must not use it again.
void log_note(tqv_logger_t logger, errinfo *note, int level = 0)
{
    tqv_logger_errinfo_msg_level(logger, level, note);
    msg_free(note);
}

errinfo *recover_failed(const std::string &cause)
{
    return msg_create(62320, 53000, "The file recover failed with the error message: %s",
                      ARGDESC_STRING, cause.c_str());
}

// A step that failed with warnings: its text logged, the status 36.
void warn(notes_recov_t *ctx, int msgnum, const char *text, errinfo *err, int *status)
{
    // The heading is logged before its cause. Both messages are freed by log_note, so err is gone
    // when the caller carries on.
    log_note(ctx->logger, msg_create(msgnum, 53000, "%s", ARGDESC_STRING, text));
    log_note(ctx->logger, err);
    *status = 36;
}

// The steps run in a fixed order: logs, replica IDs, online. A failing log or ID step is logged,
// sets status 36 and lets the next one run, so that the databases still come online. Only a signal
// makes this return an error.
errinfo *complete_databases(notes_recov_t *ctx, int *status)
{
    NotesRecovItemList &list = *ctx->list;
    // Says whether the run wants logs applied, not that recovTxnLogs ran. With applyLogs 1,
    // numberLogs 3 and noNotesInit 0 that call is skipped and the value stays true, so
    // getDatabasesOnline gets 1. A failure in either step below turns it into 2.
    bool logs_applied = ctx->applyLogs && !ctx->noNotesInit;
    if (ctx->applyLogs && ctx->numberLogs == 0 && !ctx->noNotesInit)
        if (errinfo *err = recovTxnLogs(&ctx->recov, list.applyLogs())) {
            warn(ctx, 62321, "The transaction log recovery failed with the error message: ", err,
                 status);
            logs_applied = false;
        }
    if (signalled())
        return terminated();
    // A dbiid of 0 (the default) or 1 leaves the replica IDs alone; the step runs from 2 upwards.
    if (ctx->dbiid > 1 && !ctx->noNotesInit)
        if (errinfo *err = zapReplicaID(&ctx->recov, list.noLogs(), ctx->applyLogs != 0)) {
            warn(ctx, 62322,
                 "The transaction replica ID zapping failed with the error message: ", err, status);
            logs_applied = false;
        }
    if (signalled())
        return terminated();
    // Set before the call and also when the condition below skips it, so that
    // online_on_the_way_out does not repeat the step. A return above leaves it false, and the exit
    // sequence then does the work.
    ctx->onlineStepDone = true;
    if (!ctx->noNotesInit && ctx->relocation.empty())
        getDatabasesOnline(&ctx->recov, list.online(), logs_applied ? 1 : 2);
    return signalled() ? terminated() : nullptr;
}

// A run that ends before its online step (a failure, a signal it caught)
// serves again what its children took offline and restored; they brought
// back online themselves what they did not restore. Children ended first.
void online_on_the_way_out(notes_recov_t *ctx)
{
    // A child leaves this to its parent. Without a session the run never got as far as restoring,
    // and a relocated restore has no online step in complete_databases either.
    if (ctx->child || ctx->onlineStepDone || !ctx->list || ctx->noNotesInit ||
        !ctx->relocation.empty() || !Notes_session)
        return;
    ctx->onlineStepDone = true;
    try {
        // The results are gathered before list->online() is read below. If gathering throws a
        // runtime_errinfo, it is logged and the call goes ahead with what the list holds by then.
        ctx->list->collectAllResults();
    } catch (runtime_errinfo &e) {
        log_note(ctx->logger, e.get_errinfo(), 1);
    }
    getDatabasesOnline(&ctx->recov, ctx->list->online(), 2);
}

}  // namespace

void notes_recov_signal_handler(int signal_number)
{
    // Nothing but the two stores happens here, because a handler can interrupt the program at any
    // point. The steps poll the number through signalled(); a later signal overwrites an earlier
    // one.
    if (Notes_session) {
        Notes_session->signalNumber = static_cast<uint32_t>(signal_number);
        Notes_session->abortRequested = 1;
    }
}

errinfo *notes_recov_init(notes_recov_t *ctx, int argc, char **argv)
{
    // "/opt/x/bin/prog" gives "/opt/x/bin"; a bare "prog" has no slash and leaves programDir
    // empty.
    const char *slash = strrchr(argv[0], '/');
    if (slash)
        ctx->programDir.assign(argv[0], static_cast<size_t>(slash - argv[0]));
    // Comes first because the deadline step below reads ctx->parms.
    if (errinfo *err = notes_recov_get_parameters(ctx, argc, argv))
        return err;
    // The server connections' deadlines (environment, then the configuration
    // file) hold for the whole process and its children, the job daemon's
    // calls outside the XBSA sessions among them.
    if (tqv_error_t bad = tqv_qx_export_deadlines(ctx->parms)) {
        errinfo *err = tqv_error_to_errinfo(bad);
        tqv_error_destroy(bad);
        return err;
    }
    return notes_recov_init_qxlotus_recov_t(ctx, argv[0]);
}

// The close is called even when the open or the restore failed. The first error is the one
// returned: a close error is only logged if there is already one, and otherwise becomes the
// result.
errinfo *notes_recov_recover(notes_recov_t *ctx, uint32_t jobId, int *warning)
{
    errinfo *err = qxlotus_recov_BSA_open(&ctx->recov);
    if (!err) {
        log_note(ctx->logger, msg_create(80664, 50000, "Querying and recovering objects."));
        // A positive numberLogs restores a list of logs instead of querying for objects; only the
        // query path gets the job id, through the list.
        if (ctx->numberLogs > 0) {
            err = qxlotus_recov_log_list_recover(&ctx->recov, ctx->list.get(), warning);
        } else {
            ctx->list->jobId = jobId;
            err = qxlotus_recov_query_and_recover(&ctx->recov, ctx->list.get(), warning);
        }
    }
    if (errinfo *closed = qxlotus_recov_BSA_close(&ctx->recov)) {
        if (err)
            log_note(ctx->logger, closed, 1);
        else
            err = closed;
    }
    return err;
}

errinfo *performRestore(notes_recov_t *ctx, int *status, uint32_t jobId)
{
    const char *fn = "performRestore";
    // Whatever a step throws is turned into a returned errinfo, because notes_recov_main must
    // still reach its exit sequence, which ends the children and brings the databases online.
    try {
        if (ctx->verbosity)
            log_note(ctx->logger,
                     msg_create(31073, 50000, "Generating list of objects to recover."));
        int warning = 0;
        if (errinfo *err = notes_recov_recover(ctx, jobId, &warning)) {
            // The cause in the line itself: the children's words and what did not come back.
            const std::string more = ctx->list->failureCauses();
            // Three outcomes. With neither a warning nor causes from the list, the error goes back
            // unchanged. With causes only, it goes back as 62320 with the causes added. With a
            // warning, the run carries on to complete the databases that were restored.
            if (!warning && more.empty())
                return err;
            // The text is taken out of err before err is freed below. A space joins the two parts
            // only if both have text: "A" and "B" give "A B", while an empty part adds none.
            std::string cause = recov_error_text(err);
            cause += (cause.empty() || more.empty() ? "" : " ") + more;
            msg_free(err);
            if (!warning)
                return recover_failed(cause);
            // Said once, as the run's last line (notes_recov_main).
            ctx->recoverFailure = cause;
            *status = 36;
        }
        if (signalled())
            return terminated();
        return complete_databases(ctx, status);
    } catch (runtime_errinfo &e) {
        return e.get_errinfo();
    } catch (logic_errinfo &e) {
        return e.get_errinfo();
    } catch (errinfo *e) {
        return e;
    } catch (std::bad_alloc &e) {
        return msg_create(91008, 55000, "%s: Cannot allocate memory (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (std::exception &e) {
        return msg_create(89781, 55000, "%s: Caught unexpected error (%s).\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, e.what());
    } catch (...) {
        return msg_create(89782, 55000, "%s: Caught unexpected error.\n", ARGDESC_STRING, fn);
    }
}

void notes_recov_kill_children(notes_recov_t *ctx)
{
    // Every running child is signalled before any is waited for, so that they all wind down during
    // the same grace period.
    for (pid_t pid : ctx->childPids)
        if (isChildRunning(pid)) {
            log_note(ctx->logger,
                     msg_create(82283, 50000, "Sending a signal to the child process %d.",
                                ARGDESC_INT, inttostr(static_cast<int>(pid))),
                     1);
            kill(pid, SIGTERM);
        }
    // A child held in a call to a frozen server past its grace is killed:
    // the parent ends within its own deadline and reaps every child.
    const time_t until = qj_time(nullptr) + Child_grace_s;
    // The deadline is shared, not per child: if the first child uses up the 10 seconds, a second
    // one still running is killed without a further wait.
    for (pid_t pid : ctx->childPids) {
        // A new pause for each child, so polling starts again at 1 ms and doubles up to 500 ms; a
        // child that ends quickly is noticed quickly.
        HandoverPause ending(500);
        while (isChildRunning(pid) && qj_time(nullptr) < until)
            ending.pause();
        if (isChildRunning(pid)) {
            log_note(ctx->logger,
                     msg_create(82283, 50000, "Sending a signal to the child process %d.",
                                ARGDESC_INT, inttostr(static_cast<int>(pid))),
                     1);
            kill(pid, SIGKILL);
        }
    }
    // Comes after the kills, so that this wait is not left hanging on a child that ignored
    // SIGTERM.
    waitForChildren(ctx->childPids);
}

namespace {

// Steps 6 to 16 of the run, with the logger in place.
errinfo *run_role(notes_recov_t *ctx, int argc, char **argv, int *status, uint32_t *job)
{
    tqv_logger_t logger = ctx->logger;
    char *lock = getBmlLockFile();
    if (lock)
        tqv_logger_set_lockfiles(logger, lock);
    free(lock);
    if (!ctx->debugFile.empty())
        tqv_logger_add_destination(logger, ctx->debugFile.c_str(), 163,
                                   static_cast<int32_t>(ctx->debugLevel));
    tqv_logger_set_level(logger, ctx->debugFile.empty() ? nullptr : ctx->debugFile.c_str(),
                         static_cast<int32_t>(ctx->debugLevel));
    if (ctx->debugLevel > 4)
        tqv_logger_add_flags(logger, ctx->debugFile.empty() ? nullptr : ctx->debugFile.c_str(), 12);
    tqv_logger_add_flags(logger, nullptr, 16);
    tqv_logger_system_info(logger);
    tqv_logger_msg_level(logger, 4, "%s", "The command line arguments:");
    for (int i = 0; i < argc; ++i)
        tqv_logger_msg_level(logger, 4, "\targv[%d]: %s", i, argv[i] ? argv[i] : "NULL");
    notes_set_signal_handler(notes_recov_signal_handler, 0);
    // A closed terminal ends the run as SIGTERM does: its databases online again.
    struct sigaction hangup {};
    hangup.sa_handler = notes_recov_signal_handler;
    regevent(SIGHUP, &hangup);
    notes_sess *session = nullptr;
    if (errinfo *err = notes_sess_create(argv[0], ctx->parms, notes_recov_signal_handler, 0, logger,
                                         &session))
        return err;
    // From here on the handler has a place to record a signal, and the exit sequence has a session
    // to close and destroy.
    Notes_session = session;
    if (!ctx->child) {
        if (!ctx->restoredListFile.empty()) {
            // The field holds a malloc'd string, so the old value is freed and the new one made
            // with strdup. The file itself is removed so that no list from an earlier run remains;
            // that it may not exist does not matter. Only the parent does this, since a child
            // starts while the parent's run is under way.
            free(ctx->recov.restoredListFile);
            ctx->recov.restoredListFile = strdup(ctx->restoredListFile.c_str());
            unlink(ctx->restoredListFile.c_str());
        }
        // A copy, because the variable is passed by address and read back afterwards as this run's
        // job id; ctx->parentJobId keeps the value from the options.
        jobid_t parent = ctx->parentJobId;
        if (errinfo *err = notes_sess_setup_job(session, 2, &parent))
            return err;
        *job = parent;
    }
    // A failed lookup does not stop the run: its error is dropped. This stands before the split
    // into roles, so a child reads the setting too.
    int32_t dry = 0;
    tqv_error_destroy(tqv_parms_list_get(ctx->parms, "QVR_DRYRUN", &dry));
    ctx->recov.dryRun = dry;
    krix_log_parms_list(logger, ctx->parms);
    if (ctx->child) {
        // -1 is no valid descriptor, whereas 0 would be a real one, standard input.
        ctx->recov.targetFd = -1;
        errinfo *err = childRecovProcEntry(ctx);
        // The child's own error takes precedence; a batch loop that ended without one because of a
        // signal is still reported as an error.
        return signalled() && !err ? signal_error() : err;
    }
    struct stat st;
    // When stderr is a pipe, another program is reading it and should get each message as it is
    // written.
    if (fstat(2, &st) == 0 && S_ISFIFO(st.st_mode)) {
        setvbuf(stderr, nullptr, _IONBF, 0);
        tqv_logger_msg_level(logger, 2, "%s", "Turn off file buffering for stderr.");
    }
    if (signalled())
        return signal_error();
    return performRestore(ctx, status, *job);
}

}  // namespace

int notes_recov_main(int argc, char **argv)
{
    errinfo *err = nullptr;
    int answered = 0;
    // False means the start has already dealt with the call, and its answer is the exit code. True
    // can still come with err set: ctx then stays null, and the run goes straight to the exit
    // sequence.
    if (!lotus_program_start(argc, argv, SCANNED_OPTIONS, notes_recov_usage, &err, &answered))
        return answered;
    tqv_logger_t logger = tqv_logger_create("stderr", 32, 0);
    if (!logger) {
        msg_print(31072, 53000, 2, "Not enough memory for the tqv_logger_t.");
        return 1;
    }
    int status = 0;
    uint32_t job = 0;
    notes_recov_t *ctx = nullptr;
    if (!err) {
        ctx = new notes_recov_t(logger);
        err = notes_recov_init(ctx, argc, argv);
    }
    // From the run's own steps on, errors go to the logger (its stderr
    // destination among them), before them to standard error: once either way.
    const bool logged = !err;
    if (!err)
        err = run_role(ctx, argc, argv, &status, &job);
    // A parent that succeeded frees its segments before it reports the count. The exit sequence
    // calls notes_recov_end again, which then does nothing.
    if (!err && ctx && !ctx->child) {
        if (Notes_session && Notes_session->domino)
            Notes_session->domino->close(false);
        notes_recov_end(ctx);
        if (ctx->objectsRestored)
            tqv_logger_msg_level(logger, 2, "The number of objects to be restored is: %ld.",
                                 static_cast<long>(ctx->objectsRestored));
        else
            log_note(logger, msg_create(81132, 50000, "No objects found to restore."));
    }
    // The exit sequence, on every way out.
    if (Notes_session && Notes_session->domino)
        Notes_session->domino->close(false);
    // Must come before the job's teardown, which is given the status. Warnings end with 36 as
    // well, so only the last line tells them from a failure.
    if (err)
        status = 36;
    if (ctx) {
        // The order matters: the children end first so that none still works on the databases,
        // then the databases come online, and the segments go last.
        notes_recov_kill_children(ctx);
        online_on_the_way_out(ctx);
        notes_recov_end(ctx);
    }
    // Only a registered job is ended. An error from ending it is dropped and leaves the exit
    // status as it is.
    if (Notes_session && Notes_session->jobRegistered)
        if (errinfo *ended = notes_sess_teardown_job(Notes_session, nullptr, status, 0))
            msg_free(ended);
    // The verdict is the last line, after what the job's end had to say.
    // Items that did not come back make a failed restore, not one with warnings.
    if (err && logged)
        tqv_logger_errinfo_msg_level(logger, 0, err);
    else if (err)
        msg_post(2, err);
    // recoverFailure is tested before the status, because performRestore sets 36 along with it;
    // the other way round, lost items would be reported as mere warnings. A child prints no
    // verdict.
    if (!err && ctx && !ctx->child)
        log_note(logger, !ctx->recoverFailure.empty() ? recover_failed(ctx->recoverFailure)
                         : status == 36
                             ? msg_create(76969, 52000, "Recover Complete with warnings!")
                             : msg_create(31079, 50000, "Recover Complete"));
    // The global is cleared before the session is destroyed, so a signal arriving in between finds
    // no session instead of a freed one.
    if (notes_sess *session = Notes_session) {
        Notes_session = nullptr;
        notes_sess_destroy(session);
    }
    // The context holds the logger, so it is deleted before the logger is destroyed.
    delete ctx;
    if (errinfo *ended = tqv_end())
        msg_post(2, ended);
    tqv_logger_destroy(logger);
    msg_log_close();
    return status;
}
