// Running and reaping the Lotus processes' children, in the caller's thread or
// in a thread of their own, and the list of those still running.
#include "backup/lotus/engine/lotus_proc.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

#include "backup/lotus/engine/lotus_shm.h"
#include "backup/lotus/lotus_errinfo.h"
#include "backup/lotus/notes_sess.h"
#include "liblocal/text/qjtime.h"
#include "liblocal/proc/qjspawn.h"
#include "module/app/krix_runhelp.h"

// Spawns child programs, watches each until it ends and keeps a list of those still running. A
// ChildProcess does its work in the caller's thread, while an AsynchChildProcess does the same in
// a detached thread and reports failure through the session's abort flag. Either way the run
// finishes by removing the object from its list, which deletes it, so objects must come from new
// and be added before they run. The list's mutex guards both its entries and the count of children
// being deleted. Destroying a list that still has entries signals them and waits for their runs to
// take them off.
ChildProcess::ChildProcess(ChildProcessList *owner, const std::vector<std::string> &argv,
                           tqv_logger_t logger)
    : owner_(owner), argv_(argv), pid_(-1), logger_(logger)
{}

// kill returns 0 only if a process is recorded and the signal was sent. The wait then blocks until
// that process has ended. After a normal end pid_ is -1 and nothing is done.
ChildProcess::~ChildProcess()
{
    tqv_logger_msg_level(logger_, 9, "ChildProcessList::~ChildProcess start");
    if (kill() == 0) {
        int status = 0;
        waitchild(pid_, &status, 0);  // reaped, not left behind
    }
    tqv_logger_msg_level(logger_, 9, "ChildProcessList::~ChildProcess end");
}

void ChildProcess::checkAbort()
{
    notes_abort_check();
}

// Returns -1 without sending anything when no process is recorded. This matters because -1 passed
// to the system call would signal every process the user may reach.
int ChildProcess::kill()
{
    if (pid_ == -1)
        return -1;
    tqv_logger_msg_level(logger_, 1, "ChildProcessList::kill pid = %ld.", static_cast<long>(pid_));
    return ::kill(pid_, SIGTERM);
}

namespace {

// How often a running child is looked at: its end (and a stop request) is
// seen within a tenth of a second, not after a pause of seconds that each
// parent and each save stream would add to every run.
constexpr int Child_poll_ms = 100;

errinfo *unexpected(const char *fn, const char *what)
{
    if (what)
        return msg_create(91057, 55000, "%s: Unexpected error occurred '%s'.\n", ARGDESC_STRING, fn,
                          ARGDESC_STRING, what);
    return msg_create(91047, 55000, "%s: Unexpected error occurred.\n", ARGDESC_STRING, fn);
}

}  // namespace

errinfo *ChildProcess::runChildProcess()
{
    const char *fn = "ChildProcess::runChildProcess";
    int32_t nfds = 0;
    spawn_keepfd *fds = nullptr;
    errinfo *result = get_stdqx_fd(&nfds, &fds);
    if (!result) {
        // The pointers lead into the strings of argv_, which must stay unchanged until spawn
        // returns; the closing null marks the end of the arguments.
        std::vector<char *> args;
        for (std::string &a : argv_)
            args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t child = spawn(2, args.data(), fds, nfds, nullptr, nullptr);
        if (child < 0) {
            result = msg_create(91048, 55000, "%s: Failed to spawn the child process '%s'.",
                                ARGDESC_STRING, fn, ARGDESC_STRING,
                                argv_.empty() ? "" : argv_[0].c_str());
        } else {
            // Recorded at once, so that a kill from another thread or from the destructor can find
            // the program.
            pid_ = child;
            // An exception leaving a detached thread would end the whole process through
            // std::terminate, and would skip the removal below. So whatever is thrown during the
            // wait is turned into result.
            try {
                int status = 0;
                pid_t reaped;
                for (;;) {
                    checkAbort();
                    reaped = waitchild(child, &status, WNOHANG);
                    checkAbort();
                    if (reaped != 0)
                        break;
                    qj_sleep_ms(Child_poll_ms);
                }
                // Once a child is reaped the system may give its number to another process, so it
                // must not be signalled again. A throw inside the loop skips this line and leaves
                // pid_ set for the destructor.
                pid_ = -1;
                // A return other than the child's own number, such as -1, is a failure even while
                // status is still 0.
                if (status != 0 || reaped != child)
                    throw msg_create(
                        84109, 53000,
                        "Child process %d (returned pid = %d) returned with failure %d.",
                        ARGDESC_INT, std::to_string(child).c_str(), ARGDESC_INT,
                        std::to_string(reaped).c_str(), ARGDESC_INT,
                        std::to_string(status).c_str());
            } catch (errinfo *e) {
                result = e;
            } catch (const std::bad_alloc &e) {
                result = msg_create(91061, 55000, "%s: Failed to allocate memory '%s'.\n",
                                    ARGDESC_STRING, fn, ARGDESC_STRING, e.what());
            } catch (const std::exception &e) {
                result = unexpected(fn, e.what());
            } catch (...) {
                result = unexpected(fn, nullptr);
            }
        }
    }
    free(fds);
    // Must come before the removal, since it is called on an object that no longer exists
    // afterwards. The result is a local variable and outlives it.
    ended(result);
    // Deletes this object; a program still running (an abort) is stopped and reaped.
    owner_->remove(this);
    return result;
}

// Blocks until the program has ended. The object is already deleted on return, whatever the
// result, so the caller must drop its pointer.
errinfo *ChildProcess::run()
{
    return runChildProcess();
}

// Success means only that the thread was created, not that the program started. If thread creation
// fails, the object is still in its list and the caller has to remove it.
errinfo *AsynchChildProcess::run()
{
    try {
        // Nothing of the run is touched once the object has left its list:
        // the list's owner may be gone then.
        std::thread([this] { runChildProcess(); }).detach();
    } catch (const std::exception &) {
        return msg_create(79791, 10012, "Unable to create spawning thread.\n");
    }
    return nullptr;
}

// The detached run has no caller to take its result, so a failure is passed on by raising the
// session's flag.
void AsynchChildProcess::ended(errinfo *result)
{
    if (result && Notes_session)
        Notes_session->abortRequested = 1;
}

ChildProcessList::ChildProcessList(tqv_logger_t logger) : logger_(logger) {}

ChildProcessList::~ChildProcessList()
{
    destroyChildProcesses();
}

void ChildProcessList::add(ChildProcess *child)
{
    std::lock_guard<std::mutex> hold(mutex_);
    children_.push_back(child);
}

// Deleting may block while a program is stopped and reaped, so it happens outside the mutex and
// other children can go on leaving. Meanwhile leaving_ stands for the unlisted object: when the
// last child goes, children_ is empty but leaving_ is 1, and isEmpty stays false until the delete
// is done.
void ChildProcessList::remove(ChildProcess *child)
{
    {
        std::lock_guard<std::mutex> hold(mutex_);
        children_.remove(child);
        ++leaving_;
    }
    delete child;
    std::lock_guard<std::mutex> hold(mutex_);
    --leaving_;
}

bool ChildProcessList::isEmpty()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return children_.empty() && leaving_ == 0;
}

size_t ChildProcessList::size()
{
    std::lock_guard<std::mutex> hold(mutex_);
    return children_.size();
}

void ChildProcessList::killChildProcesses()
{
    tqv_logger_msg_level(logger_, 9, "ChildProcessList::killChildProcesses start");
    {
        // Holding the mutex keeps the objects alive during the loop, because remove must take it
        // to unlink one before deleting it. This only signals; the entries leave through their own
        // runs.
        std::lock_guard<std::mutex> hold(mutex_);
        for (ChildProcess *c : children_)
            c->kill();
    }
    tqv_logger_msg_level(logger_, 9, "ChildProcessList::killChildProcesses end");
}

// Looks once a second and takes nothing off the list itself. With check_abort set, a stop request
// is also looked for after each pause.
void ChildProcessList::waitForChildProcessesToQuit(bool check_abort)
{
    tqv_logger_msg_level(logger_, 1, "ChildProcessList::waitForChildProcessesToQuit start");
    while (!isEmpty()) {
        qj_sleep_ms(1000);
        if (check_abort)
            notes_abort_check();
    }
    tqv_logger_msg_level(logger_, 1, "ChildProcessList::waitForChildProcessesToQuit end");
}

void ChildProcessList::destroyChildProcesses()
{
    tqv_logger_msg_level(logger_, 9, "ChildProcessList::destroyChildProcesses start");
    // Counted under the mutex, stopped and waited for without it: the
    // children's own runs take it to leave the list.
    if (const size_t running = size()) {
        tqv_logger_msg_level(
            logger_, 1,
            "ChildProcessList::destroyChildProcesses: %d child processes are still running.",
            static_cast<int>(running));
        killChildProcesses();
        // No abort check here: this also runs from the destructor, where an exception would end
        // the process, and a stop already asked for must not cut the wait short.
        waitForChildProcessesToQuit(false);
    }
    tqv_logger_msg_level(logger_, 9, "ChildProcessList::destroyChildProcesses end");
}

ChildProcess *newChildProcess(ChildProcessList *list, const std::vector<std::string> &argv,
                              tqv_logger_t logger)
{
    auto *c = new ChildProcess(list, argv, logger);
    list->add(c);
    return c;
}

// Listed before run is called, so the thread finds its entry even if the program ends at once. The
// list owns the object, and the returned pointer is for starting it.
ChildProcess *newAsynchChildProcess(ChildProcessList *list, const std::vector<std::string> &argv,
                                    tqv_logger_t logger)
{
    auto *c = new AsynchChildProcess(list, argv, logger);
    list->add(c);
    return c;
}
