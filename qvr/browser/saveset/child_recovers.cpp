// One child recover per save set.
#include "qvr/browser/saveset/child_recovers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "liblocal/fs/qjshared.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/recover_job.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/rap/locators.h"

namespace {

// Index of the empty word that follows "-S" in the list from init_child_argv: recover is 0, -a 1,
// -s 2, the server 3, -S 4. A word added ahead of it there has to move this number too, or the
// save set overwrites another argument.
constexpr size_t SSID_SLOT = 5;

// Only sets the flag, which is all a signal handler can do without risk here; the loop in
// run_ssid_recovers sees it and does the signalling and logging.
void on_signal(int)
{
    recover_state_get()->cancel = 1;
}

// Whether a reaped child ended in error: a non-zero exit or a signal.
bool ended_in_error(int status)
{
    // The exit code means something only after a normal exit, so WIFEXITED is tested first: exit 0
    // gives false, exit 2 or an end by SIGTERM gives true.
    return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

// Waits up to a second on the one clock for output or the end of a child.
void await_output_or_end(int out, const std::vector<pid_t> &children)
{
    pollfd p{out, POLLIN, 0};
    // The limit of one second also bounds how long a cancel goes unseen when its signal lands just
    // before the wait begins. The children list may hold -1 for those reaped or never started.
    qj_wait_child_or_fds(&p, 1, children.data(), children.size(), qj_deadline_after_ms(1000));
}

}  // namespace

std::vector<std::string> init_child_argv(const char *server, const char *relocate_dir,
                                         const char *list)
{
    // The letter from getIflg wins over the one in the recover state; when both are zero the child
    // gets 'n'.
    const char letter = *getIflg() ? *getIflg() : recover_state_get()->overwrite_letter;
    std::vector<std::string> argv = {"recover", "-a",
                                     "-s",      server ? server : "",
                                     "-S",      "",
                                     "-k",      list ? list : "",
                                     "-i",      std::string(1, letter ? letter : 'n')};
    // Appended at the end, so the save-set slot keeps its index whether or not there is a
    // relocation directory.
    if (relocate_dir && relocate_dir[0]) {
        argv.emplace_back("-d");
        argv.emplace_back(relocate_dir);
    }
    return argv;
}

pid_t spawn_child_recover(const std::vector<std::string> &argv, const int fds[3])
{
    // The words point into the strings of argv, which must stay unchanged until spawn returns.
    std::vector<char *> words;
    for (const std::string &w : argv)
        words.push_back(const_cast<char *>(w.c_str()));
    words.push_back(nullptr);
    const pid_t pid = spawn(SPAWN_DEVNULL | SPAWN_STATUS_PIPE, words.data(), nullptr, 0, fds,
                            nullptr);
    if (pid < 0)
        msg_print(90260, 0, MSG_STDERR, "Requested operation failed: cannot start %s: %s\n",
                  ARGDESC_STRING, argv[0].c_str(), ARGDESC_STRING, strerror(errno));
    return pid;
}

namespace {

// Signals the child and gives it 1.5 s to end: whether it was reaped, with its status.
bool stop_child(pid_t pid, int sig, int *status)
{
    // The wait follows at once; false means the child is still unreaped and its process id must be
    // kept for a later wait.
    kill(pid, sig);
    return qj_wait_child_until(pid, status, qj_deadline_after_ms(1500)) == pid;
}

}  // namespace

int kill_child_and_wait(pid_t pid, int sig)
{
    int status = 0;
    // A clean exit also gives 0, so a caller that must tell the two apart needs stop_child, as the
    // cancel step below does.
    return stop_child(pid, sig, &status) ? status : 0;
}

std::string copy_stdin_to_tmpfile()
{
    const char *dir = find_qvrtmpdir();
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/bbbXXXXXX";
    const int fd = qj_mkstemp(name.data());
    if (fd < 0)
        return "";
    std::vector<char> buf(12288);
    for (;;) {
        const ssize_t n = read(0, buf.data(), buf.size());
        if (n <= 0)
            break;
        // A short write counts as a failure like an error does, and the partial file is removed so
        // that no child reads a truncated list.
        if (write(fd, buf.data(), static_cast<size_t>(n)) != n) {
            close(fd);
            qj_shared_remove(name.c_str(), 0);
            return "";
        }
    }
    (void)fchmod(fd, 0600);
    close(fd);
    return name;
}

// Starts all the children first, then loops: forward a cancel once, log output, reap, wait. The
// loop ends when no child is left, and the result depends only on whether a start or a child
// failed.
errinfo *run_ssid_recovers(const char *server, const val *ssid_list, const char *relocate_dir,
                           const char *list)
{
    recover_state *rs = recover_state_get();
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    struct sigaction old_int {
    }, old_term{};
    sigaction(SIGINT, &sa, &old_int);
    sigaction(SIGTERM, &sa, &old_term);
    // Each return from here on must call this first, or the process keeps the handler above.
    auto restore = [&]() {
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGTERM, &old_term, nullptr);
    };
    std::string list_name = list ? list : "";
    std::string copy;
    // The children have standard input on /dev/null and share one list, so it has to be a file
    // each can open by name. The comparison ignores case.
    if (strcasecmp(list_name.c_str(), "stdin") == 0) {
        copy = copy_stdin_to_tmpfile();
        if (copy.empty()) {
            restore();
            return msg_create(0, 0, "Cannot copy the input list from standard input: %s\n",
                              ARGDESC_STRING, strerror(errno));
        }
        list_name = copy;
    }
    std::vector<std::string> argv = init_child_argv(server, relocate_dir, list_name.c_str());
    int out[2];
    if (pipe(out) != 0) {
        // Kept at once, because the message and the removal below may change errno before the
        // error is built.
        const std::string why = strerror(errno);
        msg_print(90259, 0, MSG_STDERR,
                  "Requested operation failed: cannot create pipe for reading: %s\n",
                  ARGDESC_STRING, why.c_str());
        if (!copy.empty())
            qj_shared_remove(copy.c_str(), 0);
        restore();
        return msg_create(90259, 0,
                          "Requested operation failed: cannot create pipe for reading: %s\n",
                          ARGDESC_STRING, why.c_str());
    }
    // Keeps the read end out of the children, which need only the write end.
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    std::vector<pid_t> children;
    bool failed = false;
    for (const val *v = ssid_list; v; v = v->next) {
        // Only this slot differs between the children; the other words are shared.
        argv[SSID_SLOT] = v->text;
        const int fds[3] = {-1, out[1], out[1]};
        const pid_t pid = spawn_child_recover(argv, fds);
        // A save set whose child never ran was not recovered.
        failed = failed || pid < 0;
        // A child that could not be started is stored as -1, which the loops below skip.
        children.push_back(pid);
    }
    // While this process held a write end, the pipe could not reach end of file after the last
    // child had closed its own.
    close(out[1]);
    bool told = false;
    for (;;) {
        if (rs->cancel && !told) {
            log_child_output(out[0]);
            // The children are stopped one after another, each with up to 1.5 s: three that ignore
            // the signal take 4.5 s. One not reaped keeps its process id, gets no second signal,
            // and is waited for by the normal loop.
            for (pid_t &pid : children) {
                if (pid < 0)
                    continue;
                int status = 0;
                // A child reaped here, even one that ended well, is no longer waited for.
                const bool reaped = stop_child(pid, SIGTERM, &status);
                log_child_output(out[0]);
                msg_print(103319, 0, MSG_STDERR, "Initiated cancel operation on the process %d.\n",
                          ARGDESC_INT, std::to_string(pid).c_str());
                if (reaped) {
                    failed = failed || ended_in_error(status);
                    pid = -1;
                }
            }
            told = true;
        }
        // Read on every round, since a child that fills the pipe would block in its write and not
        // end.
        log_child_output(out[0]);
        // Only these children are reaped: the process may have others.
        bool any = false, ended = false;
        for (pid_t &pid : children) {
            int status = 0;
            // The test for -1 matters: waitpid would take that value as a request for any child of
            // the process. WNOHANG lets the loop go on to the others.
            if (pid >= 0 && waitpid(pid, &status, WNOHANG) == pid) {
                if (ended_in_error(status))
                    failed = true;
                pid = -1;
                ended = true;
            }
            any = any || pid >= 0;
        }
        if (!any)
            break;
        // After a reaping the next round starts at once, which picks up remaining output and
        // notices when no child is left.
        if (!ended)
            await_output_or_end(out[0], children);
    }
    // What the children wrote last.
    while (log_child_output(out[0]) > 0) {
    }
    close(out[0]);
    // Removed only now, when no child can still be reading it.
    if (!copy.empty())
        qj_shared_remove(copy.c_str(), 0);
    restore();
    // One message stands for any number of failed children. A cancel is not an error by itself: if
    // each child still exits with 0, the result is none.
    if (failed)
        return msg_create(103320, 0, "Encountered errors while doing recover operation.\n");
    return nullptr;
}
