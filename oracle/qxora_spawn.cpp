// The interrupt handler, pipes and the command runner of the Oracle code.
#include "oracle/qxora_spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "messages/render.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "liblocal/text/qjtime.h"

namespace {

// Turns SIGTERM and SIGINT into a number that running operations poll, and runs external commands
// while copying their output to the log. Setup renders the cancel text before it installs the
// handler, so the handler only writes ready bytes and stores the number. qxora_reset_quit reads
// that number where a piece starts and sets or clears the process's Quit flag. The command runner
// makes two pipes, spawns the child, then loops over poll, read and a non-blocking wait until the
// child ends or the limit runs out.
volatile sig_atomic_t Received_signal = 0;
char *Cancel_message = nullptr;
size_t Cancel_length = 0;

// The clock is monotonic, so a change of the system's date cannot stretch or cut a time limit;
// 2500000 microseconds give 2.5.
double now_seconds()
{
    return static_cast<double>(qj_monotonic_us()) / 1e6;
}

// An end that is already -1 is skipped and a closed one becomes -1, so a second call on the same
// pair does nothing.
void close_pair(int fds[2])
{
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0) {
            close(fds[i]);
            fds[i] = -1;
        }
}

// Up to 1023 bytes of what is pending on fd, logged; the chunk's length.
ssize_t take_output(tqv_logger_t logger, int fd, char *chunk)
{
    static const char fn[] = "qxora_spawn_and_wait";
    if (fd < 0)
        return 0;
    // One byte of the 1024-byte chunk stays free for the terminator. An empty non-blocking pipe
    // gives -1 here, which simply means there is nothing to log yet.
    const ssize_t n = read(fd, chunk, 1023);
    if (n <= 0)
        return n;
    chunk[n] = '\0';
    tqv_logger_msg(logger, "%s: Output of the command:\n %s", fn, chunk);
    return n;
}

}  // namespace

void qxora_rman_intr(int signal)
{
    // write is allowed inside a signal handler, while rendering a message is not; hence the text
    // and its length are made beforehand.
    if (Cancel_message && Cancel_length) {
        ssize_t ignored = write(2, Cancel_message, Cancel_length);
        (void)ignored;
    }
    Received_signal = signal;
}

int qxora_received_signal()
{
    return Received_signal;
}

tqv_error_t qxora_reset_quit(const char *fn, tqv_logger_t logger)
{
    // Tested before Quit, so a cancel by signal is not taken for a leftover flag and cleared
    // below.
    if (Received_signal) {
        Quit = 1;
        return tqv_error_raise(fn, 100, TQV_ERR_SYSCALL, 140510,
                               "\nReceived an interrupt signal to cancel the current operation.\n");
    }
    if (Quit) {
        Quit = 0;
        if (logger)
            tqv_logger_msg_level(
                logger, 2, "%s: Resetting the Quit flag to FALSE and continuing the operation.",
                fn);
    }
    return nullptr;
}

int qxora_setup_signal_handler(tqv_logger_t logger)
{
    if (Received_signal)
        return Received_signal;
    if (!Cancel_message) {
        Cancel_message =
            render_string(140510, nullptr,
                          "\nReceived an interrupt signal to cancel the current operation.\n");
        Cancel_length = Cancel_message ? strlen(Cancel_message) : 0;
    }
    if (logger)
        tqv_logger_msg_level(logger, 9, "Set the signal's handler.");
    // If SIGCHLD were inherited as ignored, the system would drop the exit status of children and
    // the runner could not learn how a command ended.
    signal(SIGCHLD, SIG_DFL);
    struct sigaction action {};
    action.sa_handler = qxora_rman_intr;
    action.sa_flags = 0;
    regevent(SIGTERM, &action);
    struct sigaction second {};
    second.sa_handler = qxora_rman_intr;
    regevent(SIGINT, &second);
    return 0;
}

void qxora_reset_signal_handler(tqv_logger_t logger)
{
    if (logger) {
        if (Received_signal)
            tqv_logger_msg_level(logger, 9, "Received a signal (signo=%d).", Received_signal);
        tqv_logger_msg_level(logger, 9, "Reset the signal's handler.");
    }
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
}

int qxora_pipe(int fds[2], const int *nonblocking)
{
    fds[0] = fds[1] = -1;
    if (pipe(fds) != 0) {
        fds[0] = fds[1] = -1;
        return -1;
    }
    if (nonblocking && *nonblocking == 1) {
        const int flags = fcntl(fds[0], F_GETFL);
        if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) != 0) {
            close_pair(fds);
            return -1;
        }
    }
    return 0;
}

int qxora_spawn_and_wait(tqv_logger_t logger, char *const *argv, void *reserved, int limit,
                         char **error_text)
{
    static const char fn[] = "qxora_spawn_and_wait";
    (void)reserved;
    const char *program = argv && argv[0] ? argv[0] : "NULL";
    const int nonblocking = 1;
    int out[2], err[2];
    if (qxora_pipe(out, &nonblocking) != 0) {
        tqv_logger_msg(logger, "%s: Could not create pipe.", fn);
        return -1;
    }
    if (qxora_pipe(err, &nonblocking) != 0) {
        close_pair(out);
        tqv_logger_msg(logger, "%s: Could not create pipe.", fn);
        return -1;
    }
    // The read ends stay out of the child.
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    fcntl(err[0], F_SETFD, FD_CLOEXEC);
    const int stdmap[3] = {-1, out[1], err[1]};
    const pid_t pid = argv && argv[0]
                          ? spawn(SPAWN_DEVNULL | 0x2, argv, nullptr, 0, stdmap, nullptr)
                          : -1;
    // The child now holds its own write ends. Left open here, these copies would keep the pipes
    // alive and poll would not report POLLHUP when the child exits.
    close(out[1]);
    close(err[1]);
    out[1] = err[1] = -1;
    auto finish = [&](int result) {
        close_pair(out);
        close_pair(err);
        return result;
    };
    if (pid < 0) {
        tqv_logger_msg(logger, "%s: Could not spawn %s command", fn, program);
        return finish(-1);
    }
    const double start = now_seconds();
    double current = start;
    char chunk[1024];
    for (;;) {
        // Wait for output on either pipe, briefly, so the reaping and the
        // limit are seen even when the command writes nothing.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(fds, 2, 50) > 0) {
            // A hang-up with data still pending is left to the reads below. poll skips a
            // descriptor of -1, so with both ends gone it is just a pause of 50 ms.
            for (int i = 0; i < 2; ++i)
                if (fds[i].revents & POLLHUP && !(fds[i].revents & POLLIN)) {
                    // The writer is gone: stop polling that end.
                    int *end = i == 0 ? &out[0] : &err[0];
                    close(*end);
                    *end = -1;
                }
        }
        take_output(logger, out[0], chunk);
        // Standard error is read second because both reads share chunk: when n is positive, chunk
        // holds this text and not the standard output.
        const ssize_t n = take_output(logger, err[0], chunk);
        if (n > 0 && error_text && !*error_text)
            *error_text = strdup(chunk);
        int status = 0;
        const pid_t reaped = waitchild(pid, &status, WNOHANG);
        if (reaped == pid) {
            // Whatever the command wrote just before it ended.
            take_output(logger, out[0], chunk);
            const ssize_t last = take_output(logger, err[0], chunk);
            if (last > 0 && error_text && !*error_text)
                *error_text = strdup(chunk);
            if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
                tqv_logger_msg(logger, "%s: Process %s exited with error code (%d)", fn, program,
                               WEXITSTATUS(status));
                return finish(-1);
            }
            if (WIFSIGNALED(status)) {
                tqv_logger_msg(logger, "%s: Process %s exited with signal %d.", fn, program,
                               WTERMSIG(status));
                return finish(-1);
            }
            return finish(0);
        }
        if (reaped < 0 && errno != EINTR) {
            tqv_logger_msg(logger, "%s: Error waiting for child %s.", fn, program);
            return finish(-1);
        }
        if (limit > 0) {
            // With a limit of 10, SIGTERM goes out on each pass after 10 seconds and the runner
            // gives up after 20. The larger bound is tested first because the smaller one would
            // match as well.
            if (current - start > 2.0 * limit) {
                tqv_logger_msg(logger, "%s: Could not kill process %d. Check for zombies.", fn,
                               static_cast<int>(pid));
                return finish(-1);
            }
            if (current - start > limit) {
                tqv_logger_msg(logger, "%s: Killing process %d", fn, static_cast<int>(pid));
                kill(pid, SIGTERM);
            }
        }
        current = now_seconds();
    }
}
