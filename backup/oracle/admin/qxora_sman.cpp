// The save monitor: starting the save program into an output file and
// waiting for its end under the process manager.
#include "backup/oracle/admin/qxora_sman.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "liblocal/fs/qjdirtree.h"
#include "messages/msgrec.h"
#include "module/app/krix_install.h"
#include "qvr/lib/rap/locators.h"
#include "liblocal/text/qjtime.h"

namespace {

// Runs the save program as a child whose output goes to a fresh file, waits for it and cleans up
// after it. The caller creates a monitor, starts it, waits on it and destroys it; the steps share
// the qxora_sman_t record, where a process_id of -1 means that no save has been started. Start and
// monitor both begin with the consistency check, so a record that claims a child but lacks its
// parts is refused before any work. A start that fails puts process_id, argv and output_file back
// to their unstarted values.
constexpr int AREA = 116;
constexpr int CODE_NOMEM = 1;
constexpr int CODE_STATE = 3;
constexpr int CODE_NOT_FOUND = 9;
constexpr int CODE_RUNNING = 13;
constexpr int CODE_FILE = 16;
constexpr uint32_t SAVE_SPAWN_MODE = 10;

// Brackets the body with entry and exit messages, so the body can return from many places and its
// error is still logged once. Callers pass a null logger for a null monitor, because the body has
// not checked it yet.
tqv_error_t logged(tqv_logger_t logger, const char *fn, const std::function<tqv_error_t()> &body)
{
    tqv_logger_entry_msg(logger, fn);
    tqv_error_t err = body();
    tqv_logger_exit_msg(logger, fn, err);
    return err;
}

// Accepts a null vector and frees strings up to the first null slot, so a vector needs that end
// mark even when it is only part filled.
void free_argv(char **argv)
{
    for (char **a = argv; a && *a; ++a)
        free(*a);
    free(argv);
}

// A child's end interrupts the process manager's pause between polls, so
// the wait ends with the save rather than up to a poll interval later.
void on_child(int) {}

class ChildWake {
public:
    ChildWake()
    {
        // A handler is installed although it does nothing, because a signal that is ignored by
        // default does not interrupt a sleeping call. The flags stay 0, without SA_RESTART, so
        // that an interrupted pause returns early.
        struct sigaction sa {};
        sa.sa_handler = on_child;
        sigemptyset(&sa.sa_mask);
        installed_ = sigaction(SIGCHLD, &sa, &old_) == 0;
    }
    ChildWake(const ChildWake &) = delete;
    ChildWake &operator=(const ChildWake &) = delete;
    ~ChildWake()
    {
        // Puts the old action back only if the constructor replaced it; after a failed sigaction
        // old_ holds nothing to restore.
        if (installed_)
            sigaction(SIGCHLD, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
    bool installed_ = false;
};

}  // namespace

qxora_sman_t *qxora_sman_create(tqv_logger_t logger, const char *search_path)
{
    auto *s = static_cast<qxora_sman_t *>(calloc(1, sizeof(qxora_sman_t)));
    if (!s)
        return nullptr;
    s->logger = logger;
    // calloc leaves the other pointers null and the status 0, but process_id needs an explicit -1:
    // a 0 would read as a started save and make the check demand a process manager.
    s->process_id = -1;
    s->search_path = search_path ? strdup(search_path) : nullptr;
    return s;
}

tqv_error_t qxora_sman_check(const qxora_sman_t *s)
{
    static const char fn[] = "qxora_sman_check";
    if (!s)
        return tqv_error_raise(fn, AREA, CODE_STATE, 24659,
                               "The QXORA save monitor handle is NULL.");
    // Before a start the remaining fields are rightly empty, so they are checked only once there
    // is a child.
    if (s->process_id == -1)
        return nullptr;
    if (!s->pman)
        return tqv_error_raise(fn, AREA, CODE_STATE, 24660,
                               "The QXORA process manager handle is NULL.");
    if (!s->output_file || !*s->output_file)
        return tqv_error_raise(fn, AREA, CODE_STATE, 24661,
                               "The output file for the save is NULL.");
    if (!s->save_path)
        return tqv_error_raise(fn, AREA, CODE_STATE, 24662,
                               "The location of the save binary is NULL.");
    if (!s->argv)
        return tqv_error_raise(fn, AREA, CODE_STATE, 24663,
                               "The arguments for the save process are NULL.");
    return nullptr;
}

tqv_error_t qxora_sman_start(qxora_sman_t *s, const val *args)
{
    static const char fn[] = "qxora_sman_start";
    return logged(s ? s->logger : nullptr, fn, [&]() -> tqv_error_t {
        if (tqv_error_t err = qxora_sman_check(s))
            return err;
        // Returns before anything is replaced, so a refused second start leaves the first save's
        // path, arguments and output file alone. process_id stays set after the child ends, so one
        // monitor serves one save.
        if (s->process_id != -1)
            return tqv_error_raise(fn, AREA, CODE_RUNNING, 34396,
                                   "A save process is already running.");
        tqv_error_t err = nullptr;
        int fd = -1;
        // An earlier failed start may have left a path and a process manager behind; the path is
        // looked up anew and the manager is reused.
        free(s->save_path);
        s->save_path = krix_get_save_binary_pathname();
        if (!s->save_path) {
            err = tqv_error_raise(fn, AREA, CODE_NOT_FOUND, 24655,
                                  "The binary could not be found in the path: binary(%s) path(%s)",
                                  ARGDESC_STRING, "save", ARGDESC_STRING,
                                  s->search_path ? s->search_path : "");
        } else if (!s->pman && !(s->pman = qxora_pman_create(s->logger))) {
            err = tqv_error_create(fn, AREA, CODE_NOMEM);
        } else {
            size_t n = 0;
            for (const val *v = args; v; v = v->next)
                ++n;
            // Two slots beyond the arguments: argv[0] for the program path and a last one that
            // stays zero as the end mark. Three arguments give 5 slots, with the arguments at 1 to
            // 3 and null at 4.
            s->argv = static_cast<char **>(xcalloc(n + 2, sizeof(char *)));
            s->argv[0] = xstrdup(s->save_path);
            size_t i = 1;
            for (const val *v = args; v; v = v->next)
                s->argv[i++] = xstrdup(v->text);
            tqv_logger_msg(s->logger, "The save parameters are:");
            for (char **a = s->argv; *a; ++a)
                tqv_logger_msg(s->logger, "\t%s", *a);
            // With the directory /tmp, time 1700000000 and process 4321 the template is
            // /tmp/qxora_sman.1700000000.4321.XXXXXX. The X's are replaced in place, so the name
            // is copied only after the file is open.
            char path[12288];
            snprintf(path, sizeof path, "%s%c%s%c%s%c%lu%c%s", find_qvrapps_tmpdir().shown(), '/',
                     "qxora_sman", '.', std::to_string(qj_time(nullptr)).c_str(), '.',
                     static_cast<unsigned long>(getpid()), '.', "XXXXXX");
            fd = qj_mkstemp(path);
            if (fd < 0) {
                err = tqv_error_raise(fn, AREA, CODE_FILE, 24656,
                                      "The output file for save could not be opened.");
            } else {
                // Recorded before the spawn, so that the cleanup after a failed spawn finds the
                // name and removes the file.
                s->output_file = xstrdup(path);
                const int fds[3] = {-1, fd, fd};
                uint64_t number = 0;
                err = qxora_pman_spawn(s->pman, s->argv, SAVE_SPAWN_MODE, fds, 0, &number);
                if (!err)
                    s->process_id = static_cast<long>(number);
            }
        }
        // The parent closes its descriptor on success too; from here on it needs only the path.
        if (fd >= 0)
            close(fd);
        if (err) {
            free_argv(s->argv);
            s->argv = nullptr;
            s->process_id = -1;
            if (s->output_file)
                qj_shared_remove(s->output_file, 0);
            free(s->output_file);
            s->output_file = nullptr;
        }
        return err;
    });
}

tqv_error_t qxora_sman_monitor(qxora_sman_t *s)
{
    static const char fn[] = "qxora_sman_monitor";
    return logged(s ? s->logger : nullptr, fn, [&]() -> tqv_error_t {
        if (tqv_error_t err = qxora_sman_check(s))
            return err;
        if (s->process_id == -1)
            return tqv_error_raise(fn, AREA, CODE_NOT_FOUND, 24657,
                                   "There are no running save processes.");
        qxora_plist_t *finished = nullptr;
        tqv_error_t err;
        {
            // The scope ends right after the wait, so the previous SIGCHLD action is back before
            // the result is examined, whether or not the wait failed.
            ChildWake wake;
            err = qxora_pman_monitor(s->pman, 1, &finished);
        }
        if (err)
            return err;
        if (!finished) {
            err = tqv_error_raise(fn, AREA, CODE_STATE, 75455,
                                  "The process manager the cannot determine if the save process "
                                  "ended.");
        } else if (finished->state != QXORA_PLIST_EXITED) {
            err = tqv_error_raise(fn, AREA, CODE_STATE, 24658,
                                  "The process manager the cannot determine if the save process "
                                  "ended: pid_t(%d)",
                                  ARGDESC_INT, inttostr(finished->process_ID));
        } else {
            s->status = finished->return_status;
        }
        // Freed last, because the error text above still reads the process id from the first
        // entry.
        while (finished) {
            qxora_plist_t *next = finished->next;
            qxora_plist_free(finished);
            finished = next;
        }
        return err;
    });
}

void qxora_sman_destroy(qxora_sman_t *s)
{
    if (!s)
        return;
    free(s->search_path);
    // The process manager goes first: it stops a save that still runs, and only then is the file
    // which that save writes to removed.
    qxora_pman_destroy(s->pman);
    free(s->save_path);
    free_argv(s->argv);
    if (s->output_file)
        qj_shared_remove(s->output_file, 0);
    free(s->output_file);
    free(s);
}
