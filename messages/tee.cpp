// Standard output and error into the log file: plain redirection, or a tee
// whose output thread copies what the program prints into the log and to the
// initial standard output.
#include "messages/tee.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include <string>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjexit.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/fs/qjshared.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjprint.h"
#include "liblocal/proc/qjthread.h"
#include "messages/debug.h"

namespace {

// Points standard output and error either straight at a log file or at a pipe that an output
// thread drains into the log and the initial standard output. A tee start saves the two
// descriptors, puts the pipe's write end in their place, starts the thread and waits until it
// reports ready. Ending runs in the opposite order: the saved descriptors go back first, then the
// last write end is closed, so that the thread reads end of file and can be joined. The tee mutex
// serialises starts and ends, while a separate lock covers the saved descriptors, which the output
// thread restores too.
constexpr int CHUNK = 4096;
// Both waits poll every POLL_MS: up to 60000 / 10 = 6000 polls for a start and 10000 / 10 = 1000
// for an end. Time spent outside the sleeps is not counted.
constexpr int START_WAIT_MS = 60000;
constexpr int END_WAIT_MS = 10000;
constexpr int POLL_MS = 10;

qj_once Tee_once = QJ_ONCE_INIT;
qj_mutex *Tee_mutex = nullptr;
// Non-null means a tee still has to be ended, even one whose start failed after the thread object
// was made. It is read and changed under the tee mutex.
qj_thread *Output_thread = nullptr;
// Set by the output thread once it can copy, and polled by await_ready. The release store pairs
// with the acquire load there.
std::atomic<int> Ready{0};
// A new start does not reset this, so a pause in force carries over to the next tee.
std::atomic<int> Paused{0};
// The process's own copy of the pipe's write end, or -1. While it is open the output thread cannot
// see end of file, even after both standard streams are restored.
int Pipe_write = -1;
int Saved_stdout = -1;
int Saved_stderr = -1;
// Guards the saved descriptors: they are restored by whichever of the
// terminating caller and the ending output thread comes first.
std::mutex Restore_lock;

void create_tee_mutex()
{
    Tee_mutex = qj_mutex_new();
}

// The tee mutex, or absent when it cannot be made (tried again next time).
qj_mutex *tee_mutex()
{
    qj_once(&Tee_once, create_tee_mutex);
    if (!Tee_mutex)
        qj_once_reset(&Tee_once);
    return Tee_mutex;
}

// Reads errno, so it has to be called before anything else can change it.
const char *error_text()
{
    return qj_strerror(errno);
}

const char *last_error_text(char *buf, size_t size)
{
    return qj_error_get_message(buf, size);
}

int dup_cloexec(int fd)
{
    return fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

// Makes target refer to what source refers to. A negative descriptor counts as nothing to do and
// gives 0, which lets restoring run again after the saved values are already -1.
int clone_descriptor(int source, int target, int close_source)
{
    if (source < 0 || target < 0)
        return 0;
    const bool ok = dup2(source, target) >= 0;
    if (ok && close_source)
        return qj_close(source);
    return ok ? 0 : -1;
}

// Each saved descriptor becomes -1 once it is back in place, so the second caller finds nothing
// left to do. After a failure the value is kept and a later call tries again.
void restore_standard_file_descriptors()
{
    std::lock_guard<std::mutex> guard(Restore_lock);
    if (clone_descriptor(Saved_stdout, fileno(stdout), 1) != 0)
        DPRINTF(2,
                "restore_standard_file_descriptors: failed to clone the stdout descriptor to the "
                "original value on termination, error: '%s'\n",
                error_text());
    else
        Saved_stdout = -1;
    if (clone_descriptor(Saved_stderr, fileno(stderr), 1) != 0)
        DPRINTF(2,
                "restore_standard_file_descriptors: failed to clone the stderr descriptor to the "
                "original value on termination, error: '%s'\n",
                error_text());
    else
        Saved_stderr = -1;
}

void close_pipe_write()
{
    if (Pipe_write < 0)
        return;
    if (qj_close(Pipe_write) == 0)
        Pipe_write = -1;
    else
        DPRINTF(2, "close_pipe_write: failed to close the pipe writing descriptor, error: '%s'\n",
                error_text());
}

// Sets the variable to -1 whatever the close returns, so the same number is not closed twice after
// it may have been reused.
void close_saved(int &fd)
{
    if (fd >= 0)
        qj_close(fd);
    fd = -1;
}

// The tee's own descriptors are kept from programs the process starts: a
// child holding the pipe's write end would keep the output thread from ever
// reading end of file.
int init_thread_params(tee_thread_params *params, const char *path)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        DPRINTF(2, "init_thread_params: failed to create pipe, error: '%s'\n", error_text());
        return -1;
    }
    // The read end goes into the parameters because the output thread owns and closes it. The
    // write end stays in a global because the ending caller has to close it.
    params->pipe_read = fds[0];
    Pipe_write = fds[1];
    // From here on a failing step returns without undoing the earlier ones; start_tee then calls
    // abandon_start, which copes with any mix of set and -1 descriptors.
    if ((Saved_stdout = dup_cloexec(fileno(stdout))) < 0) {
        DPRINTF(2, "init_thread_params: failed to obtain stdout reference, error: '%s'\n",
                error_text());
        return -1;
    }
    // The thread gets its own duplicate because restoring closes Saved_stdout while the thread may
    // still be copying the last output.
    if ((params->stdout_copy = dup_cloexec(Saved_stdout)) < 0) {
        DPRINTF(2, "init_thread_params: failed to duplicate stdout reference, error: '%s'\n",
                error_text());
        return -1;
    }
    if ((Saved_stderr = dup_cloexec(fileno(stderr))) < 0) {
        DPRINTF(2, "init_thread_params: failed to obtain stderr reference, error: '%s'\n",
                error_text());
        return -1;
    }
    // A null path is accepted and leaves file_name null; only a failed copy is an error.
    if (path && !(params->file_name = strdup(path))) {
        DPRINTF(2, "init_thread_params: failed to create clone the output file name\n");
        return -1;
    }
    return 0;
}

// Descriptors of a start that did not get going.
void undo_start()
{
    close_pipe_write();
    close_saved(Saved_stdout);
    close_saved(Saved_stderr);
}

void terminate_stdfds_tee_at_exit()
{
    terminate_stdfds_tee();
}

void cleanup_params(void *params)
{
    release_thread_params(static_cast<tee_thread_params *>(params));
}

// Widens through intptr_t so that the integer has pointer size before the cast.
void *thread_result(int r)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(r));
}

}  // namespace

int setup_stdfds(const char *path)
{
    const int err_fd = fileno(stderr);
    if (err_fd < 0)
        return err_fd;
    // A name in a shared directory that this user cannot have: its own file beside it.
    int fd = -1;
    std::string made;
    if (qj_shared_open_beside(path, O_WRONLY | O_APPEND, 0644, 0, &fd, &made) != 0)
        return -1;
    // open may hand back the number of standard error itself if that was closed; closing it then
    // would throw away the log just opened.
    if (fd != err_fd) {
        dup2(fd, err_fd);
        close(fd);
    }
    if (const int out_fd = fileno(stdout); out_fd >= 0 && out_fd != err_fd)
        dup2(err_fd, out_fd);
    // Standard input gets the same write-only descriptor, so a later read from it fails instead of
    // waiting for a terminal.
    if (const int in_fd = fileno(stdin); in_fd >= 0 && in_fd != err_fd)
        dup2(err_fd, in_fd);
    // Line buffering sends each finished line to the log at once, although a file would normally
    // make stdout fully buffered.
    setvbuf(stderr, nullptr, _IOLBF, BUFSIZ);
    return setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

// Frees everything the output thread owns, the structure included. It serves a normal end, a
// cancelled thread and a start that failed, so each member may still be unset.
void release_thread_params(tee_thread_params *params)
{
    if (!params)
        return;
    // Once the read end is gone, a write into the pipe would raise SIGPIPE:
    // standard output and error go back to where they were first.
    if (params->pipe_read >= 0) {
        restore_standard_file_descriptors();
        qj_close(params->pipe_read);
    }
    free(params->file_name);
    if (params->log_stream)
        fclose(params->log_stream);
    // After qj_fdopen the stream owns stdout_copy and fclose closes it. The descriptor is closed
    // directly only when no stream was made from it.
    if (params->stdout_stream)
        fclose(params->stdout_stream);
    else if (params->stdout_copy >= 0)
        qj_close(params->stdout_copy);
    free(params);
}

void set_tee_thread_ready_event()
{
    Ready.store(1, std::memory_order_release);
}

// Delays a retry after a failed read by 1000 ms, so that a lasting error does not spin. The cancel
// test lets a pending cancellation end the thread here.
int stagger_output_thread()
{
    qj_thread_test_cancel();
    return qj_thread_sleep(1000);
}

// Takes effect on the next chunk the thread reads, so text still waiting in the pipe is dropped as
// well. Relaxed order is enough because the flag guards no other data.
void qj_tee_pause()
{
    Paused.store(1, std::memory_order_relaxed);
}

void qj_tee_resume()
{
    Paused.store(0, std::memory_order_relaxed);
}

// Takes ownership of the parameters and returns 0 after end of file, or 2 when it could not open
// its streams or stopped on a read error.
void *tee_output_thread(void *arg)
{
    auto *params = static_cast<tee_thread_params *>(arg);
    int result = 2;
    // Cancellation can strike while the thread is blocked in read, and this handler then releases
    // the parameters. Push and pop must stay paired in one scope, so the code between them leaves
    // by break and not by return.
    pthread_cleanup_push(cleanup_params, params);
    std::string made;
    params->log_stream = qj_shared_fopen_beside(params->file_name, "a", 0644, QJ_OPEN_MARK_UTF8,
                                                &made);
    if (!params->log_stream) {
        DPRINTF(2, "tee_output_thread: Failed to open the tee file '%s', error: '%s'\n",
                params->file_name ? params->file_name : "", error_text());
    } else if (!(params->stdout_stream = qj_fdopen(params->stdout_copy, "w"))) {
        DPRINTF(2, "tee_output_thread: Failed to open the tee stdout stream, error: '%s'\n",
                error_text());
    } else {
        // Reported only after both streams are open, so a successful start means that the log
        // could be opened. A replacement thread function must make this call too, or the start
        // times out.
        set_tee_thread_ready_event();
        const int log_fd = fileno(params->log_stream);
        char buf[CHUNK];
        uint64_t chunks = 0;
        for (;;) {
            const ssize_t n = read(params->pipe_read, buf, sizeof buf);
            if (n == 0) {
                DPRINTF(3, "tee_output_thread: hit EOF, exiting the thread\n");
                result = 0;
                break;
            }
            if (n < 0) {
                // Kept because the debug print may change errno before the EBADF test below.
                const int err = errno;
                DPRINTF(2, "tee_output_thread: Failed to read from pipe, error: '%s'\n",
                        qj_strerror(err));
                if (err == EBADF)
                    break;
                if (const int rc = stagger_output_thread(); rc != 0) {
                    char text[256];
                    DPRINTF(2, "tee_output_thread: Failed to stagger the thread, error: '%s'\n",
                            last_error_text(text, sizeof text));
                    if (rc == QJERR_EINTR)
                        break;
                }
                continue;
            }
            // The chunk has already been read and is dropped for both the log and the standard
            // output. Reading on keeps the pipe from filling up and blocking the program's own
            // prints.
            if (Paused.load(std::memory_order_relaxed))
                continue;
            const size_t len = static_cast<size_t>(n);
            // The flush happens under the lock too, so that the bytes reach
            // the file while other writers of the log are held off.
            const bool locked = qj_lockfile(log_fd, QJ_LOCK_EXCLUSIVE) == 0;
            const bool written = fwrite(buf, 1, len, params->log_stream) == len;
            // Chunks 0 to 99 are each flushed, later ones only at 100, 200 and so on. Chunk 150
            // may therefore stay in the stream's buffer until chunk 200, unless the buffer fills
            // or the log is closed first.
            if (written && (chunks < 100 || chunks % 100 == 0))
                fflush(params->log_stream);
            if (locked)
                qj_unlockfile(log_fd);
            if (!written)
                DPRINTF(2, "tee_output_thread: Failed to write to file, error: '%s'\n",
                        error_text());
            ++chunks;
            if (fwrite(buf, 1, len, params->stdout_stream) != len)
                DPRINTF(2, "tee_output_thread: Failed to write to stdout stream, error: '%s'\n",
                        error_text());
        }
    }
    // Removes the handler without running it; the release follows directly, so the parameters are
    // freed once.
    pthread_cleanup_pop(0);
    release_thread_params(params);
    return thread_result(result);
}

namespace {

// Waits for a started output thread to report ready; 0 when it did.
int await_ready(qj_thread *t)
{
    char text[256];
    int rc = QJERR_EBUSY;
    int waited = 0;
    while (!Ready.load(std::memory_order_acquire)) {
        // QJERR_EBUSY means the thread is still running. Any other result ends the wait, since a
        // thread that has gone will not report ready.
        rc = qj_thread_tryjoin(t, nullptr);
        if (rc != QJERR_EBUSY || waited >= START_WAIT_MS)
            break;
        qj_thread_sleep(POLL_MS);
        waited += POLL_MS;
    }
    // Looked at again because the thread may have reported ready between the last test and the end
    // of the loop.
    if (Ready.load(std::memory_order_acquire))
        return 0;
    // With 0 or QJERR_ESRCH the thread is already gone, and there is nothing to cancel.
    if (rc != 0 && rc != QJERR_ESRCH) {
        if (rc == QJERR_EBUSY && waited >= START_WAIT_MS)
            DPRINTF(2, "setup_stdfds_tee_ovr: pipe output thread will be terminated due to thread "
                       "timeout\n");
        else
            DPRINTF(2, "setup_stdfds_tee_ovr: pipe output thread will be terminated due to thread "
                       "failure at startup\n");
        if (qj_thread_cancel(t) != 0)
            DPRINTF(2, "setup_stdfds_tee_ovr: failed to cancel pipe thread, error: '%s'\n",
                    last_error_text(text, sizeof text));
    } else {
        DPRINTF(2, "setup_stdfds_tee_ovr: pipe output thread has exited prematurely\n");
    }
    // Output_thread stays set after this failure, so the next start or end still joins and
    // destroys the thread.
    restore_standard_file_descriptors();
    close_pipe_write();
    return -1;
}

// A start that failed before its thread ran: everything back as it was.
void abandon_start(tee_thread_params *params)
{
    // Restoring comes first, while the pipe can still be read. The release repeats it without
    // effect, and undo_start then closes the write end and any descriptor that could not be
    // restored.
    restore_standard_file_descriptors();
    release_thread_params(params);
    undo_start();
}

// The start itself, under the tee mutex.
int start_tee(const char *path, tee_thread_func func)
{
    char text[256];
    auto *params = static_cast<tee_thread_params *>(calloc(1, sizeof(tee_thread_params)));
    if (!params) {
        DPRINTF(2, "setup_stdfds_tee_ovr: failed to allocate the thread parameters\n");
        return -1;
    }
    // calloc leaves 0, which is a valid descriptor; -1 marks both as not open, so that a release
    // does not close descriptor 0.
    params->pipe_read = -1;
    params->stdout_copy = -1;
    if (init_thread_params(params, path) != 0) {
        abandon_start(params);
        return -1;
    }
    // Both streams go into the same pipe, so error text also comes out on the initial standard
    // output and not on the initial standard error.
    if (clone_descriptor(Pipe_write, fileno(stderr), 0) != 0) {
        DPRINTF(2, "setup_stdfds_tee_ovr: failed to clone stderr descriptor, error: '%s'\n",
                error_text());
        abandon_start(params);
        return -1;
    }
    if (clone_descriptor(Pipe_write, fileno(stdout), 0) != 0) {
        DPRINTF(2, "setup_stdfds_tee_ovr: failed to clone stdout descriptor error: '%s'\n",
                error_text());
        abandon_start(params);
        return -1;
    }
    // Without buffering each print reaches the pipe at once, and no text is left in the streams
    // when the descriptors are switched back.
    setvbuf(stderr, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);
    // Cleared before the thread exists, so that a value left by an earlier tee cannot pass for
    // this thread's report.
    Ready.store(0, std::memory_order_relaxed);
    qj_thread *t = qj_thread_new(func ? func : tee_output_thread, params);
    if (!t) {
        DPRINTF(2, "setup_stdfds_tee_ovr: failed to create pipe output thread\n");
        abandon_start(params);
        return -1;
    }
    Output_thread = t;
    if (qj_thread_start(t) != 0) {
        DPRINTF(2, "setup_stdfds_tee_ovr: failed to start pipe output thread, error: '%s'\n",
                last_error_text(text, sizeof text));
        abandon_start(params);
        return -1;
    }
    // Once started, the thread owns the parameters, so this path no longer releases them.
    return await_ready(t);
}

}  // namespace

int setup_stdfds_tee_ovr(const char *path, tee_thread_func func)
{
    char text[256];
    qj_mutex *mutex = tee_mutex();
    if (!mutex) {
        DPRINTF(2, "setup_stdfds_tee_ovr: failed to initialize mutex: '%s'\n",
                last_error_text(text, sizeof text));
        return -1;
    }
    if (qj_mutex_lock(mutex) != 0) {
        DPRINTF(2, "setup_stdfds_tee_ovr: failed to lock mutex: '%s'\n",
                last_error_text(text, sizeof text));
        return -1;
    }
    // A tee that is still there is ended first: starting over it would save
    // the pipe as the "initial" output and lose the terminal for good.
    if (Output_thread)
        terminate_stdfds_tee();
    int result = start_tee(path, func);
    // One registration however often the tee is started.
    qj_unatexit(terminate_stdfds_tee_at_exit);
    if (qj_atexit(terminate_stdfds_tee_at_exit) != 0)
        DPRINTF(2,
                "setup_stdfds_tee_ovr: failed to setup cleanup routine execution at the exit, "
                "error: '%s'\n",
                error_text());
    if (qj_mutex_unlock(mutex) != 0) {
        DPRINTF(2, "setup_stdfds_tee_ovr: failed to unlock mutex: '%s'\n",
                last_error_text(text, sizeof text));
        result = -1;
    }
    return result;
}

int setup_stdfds_tee(const char *path)
{
    return setup_stdfds_tee_ovr(path, tee_output_thread);
}

// Returns 0 when there was no tee or when its thread ended by itself and was destroyed. A thread
// that had to be cancelled gives -1, even if the cleanup worked.
int terminate_stdfds_tee()
{
    char text[256];
    qj_mutex *mutex = tee_mutex();
    if (!mutex) {
        DPRINTF(2, "terminate_stdfds_tee: failed to initialize mutex: '%s'\n",
                last_error_text(text, sizeof text));
        return -1;
    }
    if (qj_mutex_lock(mutex) != 0) {
        DPRINTF(2, "terminate_stdfds_tee: failed to lock mutex: '%s'\n",
                last_error_text(text, sizeof text));
        return -1;
    }
    int result = -1;
    if (!Output_thread) {
        result = 0;
    } else {
        // Takes and drops Restore_lock before the wait. Holding it while waiting would block the
        // output thread, which needs the same lock to release its parameters.
        restore_standard_file_descriptors();
        int rc = qj_thread_tryjoin(Output_thread, nullptr);
        bool cancelled = false;
        if (rc == QJERR_EBUSY) {
            // With standard output and error restored, this is the process's last write end.
            // Closing it lets the thread copy what is still in the pipe and then read end of file.
            close_pipe_write();
            for (int waited = 0; rc == QJERR_EBUSY && waited < END_WAIT_MS; waited += POLL_MS) {
                qj_thread_sleep(POLL_MS);
                rc = qj_thread_tryjoin(Output_thread, nullptr);
            }
        }
        if (rc != 0 && rc != QJERR_ESRCH) {
            if (rc == QJERR_EBUSY)
                DPRINTF(2, "terminate_stdfds_tee: pipe output thread will be terminated due to "
                           "timeout at shutdown\n");
            else
                DPRINTF(2, "terminate_stdfds_tee: pipe output thread will be terminated due to "
                           "failure at shutdown\n");
            cancelled = true;
            if (qj_thread_cancel(Output_thread) != 0)
                DPRINTF(2, "terminate_stdfds_tee: failed to cancel pipe thread, error: '%s'\n",
                        last_error_text(text, sizeof text));
        }
        // If destroying fails, Output_thread is kept, so a later call can try again.
        if (qj_thread_destroy(Output_thread) == 0) {
            Output_thread = nullptr;
            Ready.store(0, std::memory_order_relaxed);
            if (!cancelled)
                result = 0;
        }
    }
    close_pipe_write();
    // Forgets the number even if the close failed, so that a later call cannot close an unrelated
    // descriptor that has taken it over.
    Pipe_write = -1;
    {
        std::lock_guard<std::mutex> guard(Restore_lock);
        // Reached without a thread too, which clears descriptors that an earlier restore failed to
        // put back.
        close_saved(Saved_stdout);
        close_saved(Saved_stderr);
    }
    if (qj_mutex_unlock(mutex) != 0) {
        DPRINTF(2, "terminate_stdfds_tee: failed to unlock mutex: '%s'\n",
                last_error_text(text, sizeof text));
        result = -1;
    }
    return result;
}
