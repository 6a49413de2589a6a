// The process manager: children started, polled, limited in run time and killed.
#include "oracle/qxora_pman.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"

namespace {

tqv_error_t pman_error(const char *fn, int64_t code, int msgnum, const char *text)
{
    return tqv_error_raise(fn, QXORA_AREA_PMAN, code, msgnum, text);
}

tqv_error_t pid_error(const char *fn, int64_t code, int msgnum, const char *format, int pid)
{
    return tqv_error_raise(fn, QXORA_AREA_PMAN, code, msgnum, format, ARGDESC_INT, inttostr(pid));
}

// Takes ownership of err: the entry keeps it until a later failure replaces it or qxora_plist_free
// drops it. The failed entry stays linked in the running list; the next qxora_pman_check_for_death
// moves it out.
void fail_entry(qxora_plist_t *e, tqv_error_t err)
{
    tqv_error_destroy(e->error);
    e->error = err;
    e->state = QXORA_PLIST_FAILED;
}

// Passes err through unchanged, so a function can log its exit and return in one statement. It
// accepts a null manager because callers log their entry before qxora_pman_check has looked at the
// pointer.
tqv_error_t leave(qxora_pman_t *pman, const char *fn, tqv_error_t err)
{
    tqv_logger_exit_msg(pman ? pman->logger : nullptr, fn, err);
    return err;
}

// A null manager is the one condition reported to the caller. A running entry with a pid below 1
// is marked failed instead, so one bad entry does not stop work on the others; its error travels
// with it to the finished list.
tqv_error_t qxora_pman_check(qxora_pman_t *pman)
{
    if (!pman)
        return pman_error("qxora_pman_check", TQV_ERR_INVALID, 24660,
                          "The QXORA process manager handle is NULL.");
    for (qxora_plist_t *e = pman->running; e; e = e->next)
        if (e->state == QXORA_PLIST_RUNNING && e->process_ID < 1)
            fail_entry(e,
                       pid_error("qxora_pman_check", TQV_ERR_INVALID, 24650,
                                 "The process has an invalid process ID: pid(%d)", e->process_ID));
    return nullptr;
}

// Deep copy, so the entry does not depend on the caller's strings after the spawn. The count
// excludes the terminator and calloc zeroes the extra slot, so {"sh", "-c", null} gives n = 2 and
// three slots. Returns null without memory, with nothing left allocated.
char **qxora_pman_setup_args(char *const *argv)
{
    size_t n = 0;
    while (argv[n])
        ++n;
    auto **copy = static_cast<char **>(calloc(n + 1, sizeof(char *)));
    if (!copy)
        return nullptr;
    for (size_t i = 0; i < n; ++i) {
        copy[i] = strdup(argv[i]);
        if (!copy[i]) {
            // Slot i is the one that failed, so just the strings before it exist and need freeing.
            for (size_t j = 0; j < i; ++j)
                free(copy[j]);
            free(copy);
            return nullptr;
        }
    }
    return copy;
}

tqv_error_t qxora_pman_kill(qxora_pman_t *pman, qxora_plist_t *e, int signal)
{
    static const char fn[] = "qxora_pman_kill";
    if (!e)
        return pman_error(fn, TQV_ERR_MISSING_ARG, 24653, "The QXORA process list was NULL.");
    // kill() gives pids below 1 a wider meaning: 0 signals the caller's whole process group and -1
    // every process it may signal. Such an entry is therefore failed and never reaches the call.
    if (e->process_ID < 1) {
        fail_entry(e, pid_error(fn, TQV_ERR_INVALID, 24654,
                                "An attempt was made to kill() an invalid process ID: pid(%d)",
                                e->process_ID));
        return nullptr;
    }
    // A refused signal is logged and the entry stays running; whether the child has ended is
    // decided by the wait in qxora_pman_check_for_death.
    if (kill(e->process_ID, signal) != 0)
        tqv_logger_msg(pman->logger, "The kill() system call failed: errno(%d))", errno);
    return nullptr;
}

// Kills children that have run longer than their limit; a kill_wait of 0 means no limit. The
// comparison is strict: with kill_wait 60 and a start at 1000, time 1060 passes and 1061 kills.
// The entry stays running until it is reaped, so a later pass may signal it again.
void qxora_pman_check_for_kill_wait(qxora_pman_t *pman)
{
    const int64_t now = qj_time(nullptr);
    for (qxora_plist_t *e = pman->running; e; e = e->next)
        if (e->state == QXORA_PLIST_RUNNING && e->kill_wait > 0 &&
            now - e->time_started > static_cast<int64_t>(e->kill_wait))
            tqv_error_destroy(qxora_pman_kill(pman, e, SIGKILL));
}

// Unlinks the failed and exited entries, in running-list order.
qxora_plist_t *qxora_pman_get_finished(qxora_pman_t *pman)
{
    qxora_plist_t *head = nullptr, *tail = nullptr;
    for (qxora_plist_t *e = pman->running, *next = nullptr; e; e = next) {
        next = e->next;
        if (e->state == QXORA_PLIST_RUNNING)
            continue;
        // The neighbours must be joined before next and back are reused for the new list. With A
        // running, B failed and C exited, A alone remains in the running list and B, C are
        // returned.
        if (e->back)
            e->back->next = e->next;
        else
            pman->running = e->next;
        if (e->next)
            e->next->back = e->back;
        e->next = nullptr;
        e->back = tail;
        if (tail)
            tail->next = e;
        else
            head = e;
        tail = e;
    }
    return head;
}

// Makes one non-blocking pass over the running list and appends what ended or failed to *finished.
// That pointer is read as well as written, so it must start as null or as a valid list. The
// appended entries then belong to the caller, who frees them with qxora_plist_free.
void qxora_pman_check_for_death(qxora_pman_t *pman, qxora_plist_t **finished)
{
    static const char fn[] = "qxora_pman_check_for_death";
    if (!finished) {
        tqv_error_t err = pman_error(fn, TQV_ERR_MISSING_ARG, 24646,
                                     "The 'finished' parameter is NULL.");
        tqv_logger_ascii_msg(pman->logger, err);
        tqv_error_destroy(err);
        return;
    }
    bool changed = false;
    for (qxora_plist_t *e = pman->running; e; e = e->next) {
        // Failed earlier, for example by qxora_pman_check or qxora_pman_kill; it needs no wait,
        // but must still be moved out of the running list.
        if (e->state == QXORA_PLIST_FAILED) {
            changed = true;
        } else if (e->state == QXORA_PLIST_EXITED) {
            continue;
        } else if (e->process_ID < 1) {
            // A wait on -1 or 0 would match other children and take their exit status, so an
            // invalid pid is failed before the call.
            fail_entry(e, pid_error(fn, TQV_ERR_INVALID, 24651,
                                    "The pid_t of process is invalid: pid(%d)", e->process_ID));
            changed = true;
        } else {
            int status = 0;
            // WNOHANG makes the call return 0 for a child that is still running; neither branch
            // below then applies and the entry is left as it is.
            const pid_t r = waitchild(e->process_ID, &status, WNOHANG);
            if (r < 0) {
                // Without a usable wait result the child can't be followed any further, so it is
                // handed over as failed rather than polled for ever.
                fail_entry(e, pid_error(fn, TQV_ERR_SYSCALL, 24652,
                                        "The wait() returned an error for process: pid(%d)",
                                        e->process_ID));
                changed = true;
            } else if (r == e->process_ID) {
                // Stored as the wait delivered it; whoever reads return_status has to decode it.
                e->return_status = status;
                e->state = QXORA_PLIST_EXITED;
                changed = true;
            }
        }
    }
    if (!changed)
        return;
    // Appended: a wait's earlier polls may have put children there already.
    qxora_plist_t *last = nullptr;
    for (qxora_plist_t *e = *finished; e; e = e->next)
        last = e;
    qxora_plist_t *ended = qxora_pman_get_finished(pman);
    if (!ended)
        return;
    // Joins the two lists in both directions. If *finished held A and this pass ended C and B, the
    // result is A, C, B; with an empty list, ended becomes the head.
    ended->back = last;
    (last ? last->next : *finished) = ended;
}

// Failed and exited entries may still be linked here, so a non-empty list alone does not prove
// that a child is alive.
bool any_running(const qxora_pman_t *pman)
{
    for (const qxora_plist_t *e = pman->running; e; e = e->next)
        if (e->state == QXORA_PLIST_RUNNING)
            return true;
    return false;
}

}  // namespace

qxora_pman_t *qxora_pman_create(tqv_logger_t logger)
{
    auto *pman = static_cast<qxora_pman_t *>(calloc(1, sizeof(qxora_pman_t)));
    if (!pman)
        return nullptr;
    // Numbering starts at 1, which leaves 0 free to mean that no process was started.
    pman->next_process_number = 1;
    pman->logger = logger;
    return pman;
}

// Starts a child and links its entry. *number receives the manager's own number for it, not the
// pid, and stays 0 on every failure. argv and the three descriptor numbers are copied; null
// descriptors are passed on as -1 each.
tqv_error_t qxora_pman_spawn(qxora_pman_t *pman, char *const *argv, uint32_t spawn_mode,
                             const int *descriptors, uint64_t kill_wait, uint64_t *number)
{
    static const char fn[] = "qxora_pman_spawn";
    if (number)
        *number = 0;
    tqv_logger_entry_msg(pman ? pman->logger : nullptr, fn);
    if (tqv_error_t err = qxora_pman_check(pman))
        return leave(pman, fn, err);
    if (!argv || !argv[0])
        return leave(pman, fn,
                     pman_error(fn, TQV_ERR_MISSING_ARG, 24644,
                                "No command line arguments are specified."));
    auto *e = static_cast<qxora_plist_t *>(calloc(1, sizeof(qxora_plist_t)));
    if (!e)
        return leave(pman, fn, tqv_error_create(fn, QXORA_AREA_PMAN, TQV_ERR_NOMEM));
    if (kill_wait > 0) {
        e->kill_wait = kill_wait;
        // A manager-wide flag that lets qxora_pman_monitor skip the limit check while no child has
        // had a limit. Nothing here clears it again.
        pman->kill_wait = 1;
    }
    e->spawn_mode = spawn_mode;
    // With SIGCHLD ignored, the system would discard exit statuses and the later wait would fail
    // instead of returning one. The default action is set for the whole process, before the child
    // exists.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    regevent(SIGCHLD, &dfl);
    e->argv = qxora_pman_setup_args(argv);
    e->dup_fd_set = static_cast<int *>(malloc(3 * sizeof(int)));
    if (!e->argv || !e->dup_fd_set) {
        // The entry is not linked yet, so freeing it is enough; qxora_plist_free copes with either
        // array missing.
        qxora_plist_free(e);
        return leave(pman, fn, tqv_error_create(fn, QXORA_AREA_PMAN, TQV_ERR_NOMEM));
    }
    for (int i = 0; i < 3; ++i)
        e->dup_fd_set[i] = descriptors ? descriptors[i] : -1;
    const pid_t pid = spawn(spawn_mode, e->argv, nullptr, 0, e->dup_fd_set, nullptr);
    if (pid < 0) {
        qxora_plist_free(e);
        return leave(pman, fn,
                     pman_error(fn, TQV_ERR_SYSCALL, 24645, "The process could not be spawned."));
    }
    e->process_ID = pid;
    e->time_started = qj_time(nullptr);
    e->qxora_process_ID = pman->next_process_number++;
    e->state = QXORA_PLIST_RUNNING;
    // New entries go to the front: after spawning 1, 2 and 3 the list reads 3, 2, 1, and children
    // that end in the same pass are reported in that order.
    e->next = pman->running;
    if (pman->running)
        pman->running->back = e;
    pman->running = e;
    if (number)
        *number = e->qxora_process_ID;
    return leave(pman, fn, nullptr);
}

// With wait 0 it makes a single pass; otherwise it loops until the running list is empty. A child
// without a kill_wait can therefore hold the caller for as long as it runs. Failed children come
// back in *finished with their own error, while the return value stays null.
tqv_error_t qxora_pman_monitor(qxora_pman_t *pman, int wait, qxora_plist_t **finished)
{
    static const char fn[] = "qxora_pman_monitor";
    tqv_logger_entry_msg(pman ? pman->logger : nullptr, fn);
    if (tqv_error_t err = qxora_pman_check(pman))
        return leave(pman, fn, err);
    if (!finished)
        return leave(pman, fn,
                     pman_error(fn, TQV_ERR_MISSING_ARG, 24646,
                                "The 'finished' parameter is NULL."));
    for (;;) {
        // Limits come first, so a child killed here may already be reaped by the check below.
        // During a wait they are tested once per pass, so a child can overrun its limit by about
        // the ten-second pause.
        if (pman->kill_wait)
            qxora_pman_check_for_kill_wait(pman);
        qxora_pman_check_for_death(pman, finished);
        if (!pman->running || !wait)
            break;
        // A signal cuts the pause short; the next poll comes sooner.
        qj_sleep_ms(10000);
    }
    return leave(pman, fn, nullptr);
}

// Signals every running child, then polls once without waiting. A child that has not ended by that
// poll gives error 122, which is common right after the signal; the caller can call again to
// collect it. Children that did end are in *finished even when an error is returned.
tqv_error_t qxora_pman_shutdown_all_processes(qxora_pman_t *pman, int signal,
                                              qxora_plist_t **finished)
{
    static const char fn[] = "qxora_pman_shutdown_all_processes";
    tqv_logger_entry_msg(pman ? pman->logger : nullptr, fn);
    if (tqv_error_t err = qxora_pman_check(pman))
        return leave(pman, fn, err);
    if (!finished)
        return leave(pman, fn,
                     pman_error(fn, TQV_ERR_MISSING_ARG, 24646,
                                "The 'finished' parameter is NULL."));
    if (signal != SIGTERM && signal != SIGKILL)
        return leave(pman, fn,
                     tqv_error_raise(fn, QXORA_AREA_PMAN, TQV_ERR_MISSING_ARG, 24647,
                                     "The signal %d is not supported by this function.",
                                     ARGDESC_INT, inttostr(signal)));
    for (qxora_plist_t *e = pman->running; e; e = e->next)
        if (e->state == QXORA_PLIST_RUNNING)
            tqv_error_destroy(qxora_pman_kill(pman, e, signal));
    qxora_pman_check_for_death(pman, finished);
    if (any_running(pman))
        return leave(pman, fn,
                     pman_error(fn, 122, 24648,
                                "Not all of the running processes were successfully killed."));
    return leave(pman, fn, nullptr);
}

// Ends and reaps the children before releasing the manager, discarding their results. The logger
// is not freed.
void qxora_pman_destroy(qxora_pman_t *pman)
{
    if (!pman)
        return;
    if (any_running(pman)) {
        qxora_plist_t *finished = nullptr;
        // A child killed with signal 9 ends at once; reap until none is left.
        for (int pass = 0; pass < 100 && any_running(pman); ++pass) {
            // The error for children still alive is expected between passes and dropped. A hundred
            // passes with 10 ms pauses limit the whole wait to about one second.
            tqv_error_destroy(qxora_pman_shutdown_all_processes(pman, SIGKILL, &finished));
            while (finished) {
                qxora_plist_t *next = finished->next;
                qxora_plist_free(finished);
                finished = next;
            }
            if (any_running(pman))
                qj_sleep_ms(10);
        }
    }
    // Entries can remain although nothing runs, such as one failed by qxora_pman_check and never
    // collected by a poll.
    while (pman->running) {
        qxora_plist_t *next = pman->running->next;
        qxora_plist_free(pman->running);
        pman->running = next;
    }
    memset(pman, 0, sizeof *pman);
    free(pman);
}

// Frees the entry and what it owns, including a partly built one. It neither unlinks the
// neighbours nor touches the process, so a linked entry has to be taken out of its list first.
void qxora_plist_free(qxora_plist_t *entry)
{
    if (!entry)
        return;
    for (char **a = entry->argv; a && *a; ++a)
        free(*a);
    free(entry->argv);
    free(entry->dup_fd_set);
    tqv_error_destroy(entry->error);
    free(entry);
}

void qxora_plist_dump(const qxora_plist_t *entry, tqv_logger_t logger, const char *destination)
{
    if (!entry) {
        tqv_logger_dump_msg(logger, destination, "NULL");
        return;
    }
    const void *self = entry;
    tqv_logger_dump_msg(logger, destination, "<qxora_plist_t> (0x%p)", self);
    // Must be matched by the pop at the end, or all later dump output stays indented.
    tqv_logger_dump_push_tab(logger);
    tqv_logger_dump_msg(logger, destination, "back: 0x%p", static_cast<void *>(entry->back));
    tqv_logger_dump_msg(logger, destination, "next: 0x%p", static_cast<void *>(entry->next));
    tqv_logger_dump_msg(logger, destination, "qxora_process_ID: %lu",
                        static_cast<unsigned long>(entry->qxora_process_ID));
    tqv_logger_dump_msg(logger, destination, "process_ID: %lu",
                        static_cast<unsigned long>(entry->process_ID));
    tqv_logger_dump_msg(logger, destination, "return_status: %d", entry->return_status);
    tqv_logger_dump_msg(logger, destination, "time_started: %lu",
                        static_cast<unsigned long>(entry->time_started));
    tqv_logger_dump_msg(logger, destination, "state: %d", entry->state);
    tqv_logger_dump_msg(logger, destination, "spawn_mode: %d", static_cast<int>(entry->spawn_mode));
    for (int i = 0; entry->argv && entry->argv[i]; ++i)
        tqv_logger_dump_msg(logger, destination, "argv[%d]: %s", i, entry->argv[i]);
    for (int i = 0; entry->dup_fd_set && i < 3; ++i)
        tqv_logger_dump_msg(logger, destination, "dup_fd_set[%d]: %d", i, entry->dup_fd_set[i]);
    tqv_logger_dump_msg(logger, destination, "kill_wait: %lu",
                        static_cast<unsigned long>(entry->kill_wait));
    if (const tqv_error_t err = entry->error) {
        tqv_logger_dump_msg(logger, destination, "error.no_mem: %d", err->is_static);
        tqv_logger_dump_msg(logger, destination, "error.error_type: %lu",
                            static_cast<unsigned long>(err->area));
        tqv_logger_dump_msg(logger, destination, "error.error_code: %lu",
                            static_cast<unsigned long>(err->code));
        tqv_logger_dump_msg(logger, destination, "error.fname: %s",
                            err->func_name ? err->func_name : "NULL");
        tqv_logger_dump_msg(logger, destination, "error.errno: %d", err->saved_errno);
        // The text is allocated for this call and freed below; it may be null, hence the fallback.
        char *text = tqv_error_get_ascii_text(err);
        tqv_logger_dump_msg(logger, destination, "error.err_info error msg: %s",
                            text ? text : "NULL");
        free(text);
    } else {
        tqv_logger_dump_msg(logger, destination, "error: NULL");
    }
    tqv_logger_dump_pop_tab(logger);
    tqv_logger_dump_msg(logger, destination, "</qxora_plist_t>");
}
