// The command record, the pseudo-terminal runner and the user context.
#include "ensemblo/ensb_cmd.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ensemblo/ensb_job.h"
#include "liblocal/core/qjalloc.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "messages/vallist.h"
#include "module/app/tqv_client.h"
#include "module/util/tqv_strutil.h"

// Runs a configured command in a child process whose standard handles are a pseudo-terminal,
// relays its output and turns its exit status into a message record. ensb_build_cmd_env makes the
// command record from the parameter list, ensb_run_command uses it and ensb_destory_cmd_env
// releases it. Between start and end, a loop alternates between asking for the child's end,
// waiting on the terminal and reading from it, and may answer a password prompt. Separately,
// ensb_create_user_context decides from the caller's privileges which user the child runs as; a
// null context means no switch.
extern char **environ;

// The command is split into arguments and started with execve, so no shell would interpret these
// characters. A command containing any of them is refused, and the refusal message prints this
// same list.
const char Ensb_refused_command_chars[] = ";&<>|$";

// Output relay: the poll interval, the buffer, the wait after an interrupt.
constexpr int Poll_ms = 3000;
// One read returns at most one byte less than this, leaving room for the terminating zero.
constexpr size_t Output_size = 1024000;
constexpr int Interrupt_grace_ms = 3000;

static void wipe_free(char *text)
{
    if (text)
        memset(text, 0, strlen(text));
    free(text);
}

static char **vector_of(const std::vector<std::string> &entries)
{
    // The extra zeroed slot is the null pointer that must end an argv or envp array for execve.
    // Each string is a copy of its own, released later through ensb_free_argv.
    auto **vector = static_cast<char **>(xcalloc(entries.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < entries.size(); i++)
        vector[i] = xstrdup(entries[i].c_str());
    return vector;
}

// An unset parameter and an empty one both give "", so callers cannot tell them apart.
static errinfo *get_text(tqv_parms_list_t *list, const char *name, std::string &out)
{
    char *text = nullptr;
    if (tqv_error_t err = tqv_parms_list_get_string(list, name, &text))
        return ensb_from_tqv_error(err);
    out = text ? text : "";
    free(text);
    return nullptr;
}

static errinfo *fill_secrets(tqv_logger_t logger, tqv_parms_list_t *list, ensb_cmd_env_t *env)
{
    char *password = nullptr;
    if (errinfo *err = tqv_get_pwd_from_parms(logger, list, "USER_PSWD", &password))
        return err;
    // A non-empty password passes into the record, which then owns it; an empty one is released at
    // once, so that a null pointer is the one sign of "no password".
    if (password && *password)
        env->password = password;
    else
        wipe_free(password);
    std::string prompt;
    if (errinfo *err = get_text(list, "USER_PSWD_PROMPT", prompt))
        return err;
    if (!prompt.empty())
        env->prompt = xstrdup(prompt.c_str());
    // True when exactly one of the two is present, since each ! reduces a pointer to 0 or 1. A
    // password without a prompt gives 0 != 1 and names USER_PSWD_PROMPT as missing; having neither
    // is valid.
    if (!env->password != !env->prompt)
        return msg_create(181185, 53000,
                          "The '%s' parameter is missing from the configuration file.\n",
                          ARGDESC_STRING, env->password ? "USER_PSWD_PROMPT" : "USER_PSWD");
    return nullptr;
}

static errinfo *fill_environment(tqv_parms_list_t *list, ensb_cmd_env_t *env)
{
    std::vector<std::string> entries;
    int32_t copy_environ = 0;
    if (tqv_error_t err = tqv_parms_list_get(list, "QVR_PROCESS_ENVIRON", &copy_environ))
        return ensb_from_tqv_error(err);
    // The process's own environment is inherited only on request; the entries of QVR_ENV_LIST come
    // after it.
    if (copy_environ)
        for (char **entry = environ; entry && *entry; entry++)
            entries.emplace_back(*entry);
    val *extra = nullptr;
    if (tqv_error_t err = tqv_parms_list_get(list, "QVR_ENV_LIST", &extra))
        return ensb_from_tqv_error(err);
    for (val *v = extra; v; v = v->next)
        entries.emplace_back(v->text);
    vallist_free(extra);
    // With no entries envp stays null, which ensb_pty_spawn turns into an empty environment, not
    // into an inherited one.
    if (!entries.empty()) {
        env->envp = vector_of(entries);
        env->envc = static_cast<int32_t>(entries.size());
    }
    return nullptr;
}

errinfo *ensb_build_cmd_env(tqv_logger_t logger, const char *os_user, const char *command,
                            tqv_parms_list_t *parm_list, ensb_cmd_env_t **cmd_env)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!command || !*command)
        return ensb_msg_parm_not_set(logger, "command");
    if (!parm_list)
        return ensb_msg_parm_not_set(logger, "parm_list");
    if (!cmd_env)
        return ensb_msg_parm_not_set(logger, "cmd_env_p");
    // Comes before the allocation, like the null checks above, so that a refusal needs no
    // clean-up.
    if (strpbrk(command, Ensb_refused_command_chars))
        return msg_create(181184, 53000,
                          "The parameter '%s' does not support these characters '%s' in the "
                          "setting.\n",
                          ARGDESC_STRING, "QVR_BACKUP_SCRIPT", ARGDESC_STRING,
                          Ensb_refused_command_chars);
    auto *env = static_cast<ensb_cmd_env_t *>(xcalloc(1, sizeof(ensb_cmd_env_t)));
    if (os_user)
        env->user = xstrdup(os_user);
    // Each later step runs only if the earlier ones succeeded. The record starts zeroed, so the
    // single exit below can destroy it however far it was filled.
    errinfo *err = fill_secrets(logger, parm_list, env);
    if (!err)
        err = fill_environment(parm_list, env);
    if (!err)
        err = ensb_from_tqv_error(tqv_string_to_argv(command, &env->argc, &env->argv));
    // *cmd_env is written only when the record is complete; on this path the caller's pointer
    // keeps the value it had.
    if (err || !env->argv) {
        ensb_destory_cmd_env(logger, &env);
        return err;
    }
    *cmd_env = env;
    return nullptr;
}

errinfo *ensb_destory_cmd_env(tqv_logger_t logger, ensb_cmd_env_t **cmd_env)
{
    if (!cmd_env)
        return ensb_msg_parm_not_set(logger, "cmd_env_p");
    ensb_cmd_env_t *env = *cmd_env;
    // A null record is accepted. As the caller's pointer is cleared at the end, a second call
    // stops here as well.
    if (!env)
        return nullptr;
    free(env->user);
    wipe_free(env->password);
    free(env->prompt);
    ensb_free_argv(&env->envp);
    ensb_free_argv(&env->argv);
    free(env);
    *cmd_env = nullptr;
    return nullptr;
}

// Builds a readable line for logs and messages; the child is started from the argv array, not from
// this text. The caller frees *text, which stays null when nothing but white space results.
void ensb_argv_to_cmdline(char **text, char *const *argv)
{
    if (!text)
        return;
    *text = nullptr;
    std::string line;
    for (char *const *arg = argv; arg && *arg; arg++) {
        if (!line.empty())
            line += ' ';
        // Only arguments with white space or a quote are wrapped: {"cp", "a b"} becomes cp "a b".
        // Backslashes are doubled only inside such a wrapping, so a\b on its own stays as it is.
        if (strpbrk(*arg, " \t\r\n\"'")) {
            line += '"';
            for (const char *c = *arg; *c; c++) {
                if (*c == '"' || *c == '\\')
                    line += '\\';
                line += *c;
            }
            line += '"';
        } else {
            line += *arg;
        }
    }
    size_t first = 0, last = line.size();
    while (first < last && isspace(static_cast<unsigned char>(line[first])))
        first++;
    while (last > first && isspace(static_cast<unsigned char>(line[last - 1])))
        last--;
    if (last > first)
        *text = xstrdup(line.substr(first, last - first).c_str());
}

// Returns the length of the text in buf, 0 when there is nothing to hand on, or -1 when the read
// failed. Zero covers bad arguments, no data yet and the end of the output alike, so the child's
// end has to be learned from waitpid.
int ensb_read_child_pty(tqv_logger_t logger, int terminal, char *buf, size_t size, int trim)
{
    if (!buf) {
        ensb_msg_parm_not_set(logger, "buf");
        return 0;
    }
    if (size <= 1) {
        ensb_msg_parm_invalid(logger, "buf_size", std::to_string(size).c_str());
        return 0;
    }
    buf[0] = '\0';
    // The master side is set non-blocking by ensb_pty_spawn, so this returns at once when no
    // output is waiting.
    ssize_t got = read(terminal, buf, size - 1);
    if (got < 0) {
        // EIO: the child side is closed, which is the end of its output.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EIO)
            return 0;
        tqv_logger_msg_level(logger, 5,
                             "The read operation returned a value of -1. Error code: %d. Error: "
                             "%s.",
                             errno, strerror(errno));
        return -1;
    }
    buf[got] = '\0';
    if (!trim)
        return static_cast<int>(got);
    // Output of nothing but white space shrinks to length 0 and looks to the caller like no
    // output.
    size_t first = 0, last = static_cast<size_t>(got);
    while (first < last && isspace(static_cast<unsigned char>(buf[first])))
        first++;
    while (last > first && isspace(static_cast<unsigned char>(buf[last - 1])))
        last--;
    // Source and target overlap whenever leading blanks are removed, which memcpy does not allow.
    memmove(buf, buf + first, last - first);
    buf[last - first] = '\0';
    return static_cast<int>(last - first);
}

// The child's side: a failure is told on the terminal and ends it with 255.
[[noreturn]] static void child_fails(const char *what, const char *object)
{
    // Saved before the prints, which may change errno. Until the dup2 calls have run, handle 2 is
    // still the parent's standard error, so early failures appear there.
    int saved = errno;
    dprintf(2, "Unable to %s%s%s. Error code: %d. Error: %s.\n", what, object ? " " : "",
            object ? object : "", saved, strerror(saved));
    dprintf(2, "The user with UID %d and GID %d is unable to execute the script file.\n",
            static_cast<int>(getuid()), static_cast<int>(getgid()));
    // Unlike exit, this runs no exit handlers and flushes no stdio buffers, both of which the fork
    // copied from the parent.
    _exit(255);
}

pid_t ensb_pty_spawn(tqv_logger_t logger, const spawn_user_context *user_context, char *const *argv,
                     char *const *envp, const char *slave_name, int master)
{
    // The result is a process id, so the record cannot be passed on and is released here.
    if (errinfo *err = ensb_check_interrupt()) {
        err_free(err);
        return -1;
    }
    static char *const Empty_env[] = {nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        ensb_msg_function_failed(logger, "fork", errno);
        return -1;
    }
    if (pid == 0) {
        // Makes the child the leader of a new session and process group. stop_child depends on
        // this, since it signals the group by the child's pid; the child also loses its old
        // controlling terminal.
        if (setsid() < 0)
            child_fails("set the session ID by using", "setsid()");
        close(master);
        // Opened after setsid and without O_NOCTTY, so on Linux the slave becomes the controlling
        // terminal of the new session. A program that asks for a password through /dev/tty then
        // reaches this terminal.
        int slave = open(slave_name, O_RDWR);
        if (slave < 0)
            child_fails("open the device", slave_name);
        for (int fd = 0; fd <= 2; fd++)
            if (dup2(slave, fd) < 0)
                child_fails("duplicate the standard device handle by using", "dup2()");
        // No echo: what is written to the terminal (a password at its
        // prompt) never comes back as the command's output.
        struct termios modes {};
        if (tcgetattr(slave, &modes) == 0) {
            modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
            tcsetattr(slave, TCSANOW, &modes);
        }
        // If the slave already has one of the numbers 0 to 2, it is itself a standard handle and
        // must stay open.
        if (slave > 2)
            close(slave);
        // Done last before execve, so the terminal is opened and set up under the identity the
        // child inherited. A failed switch ends the child; the command is not run as the wrong
        // user.
        if (user_context && !set_process_user(user_context))
            child_fails("switch to the user",
                        user_context->user ? user_context->user->pw_name : "");
        // There is no search through PATH, so argv[0] must name the file itself. The call returns
        // only on failure, which is why no test is needed before the next line.
        execve(argv[0], argv, envp ? envp : Empty_env);
        child_fails("run the command", argv[0]);
    }
    // Only the parent gets here, as the child either becomes the command or exits. A failure to
    // set the mode is logged but does not stop the run.
    int flags = fcntl(master, F_GETFL);
    if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) < 0)
        ensb_msg_function_failed(logger, "fcntl F_SETFL", errno);
    return pid;
}

// On success the caller owns both results: it has to reap *pid and close *terminal. On failure
// neither is written and the master is already closed.
errinfo *ensb_pty_run(tqv_logger_t logger, const spawn_user_context *user_context,
                      char *const *argv, char *const *envp, pid_t *pid, int *terminal)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!argv || !argv[0])
        return ensb_msg_parm_not_set(logger, "argv");
    // O_NOCTTY keeps the terminal from becoming this process's own controlling terminal, and
    // O_CLOEXEC keeps the master out of programs started by exec.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0) {
        int saved = errno;
        if (master >= 0)
            close(master);
        return ensb_msg_function_failed(logger, "grantpt", saved);
    }
    // The slave cannot be opened before this call, so it has to come before the spawn.
    if (unlockpt(master) != 0) {
        int saved = errno;
        close(master);
        return ensb_msg_function_failed(logger, "unlockpt", saved);
    }
    char slave[256];
    if (ptsname_r(master, slave, sizeof slave) != 0) {
        int saved = errno;
        close(master);
        return ensb_msg_function_failed(logger, "ptsname", saved);
    }
    pid_t child = ensb_pty_spawn(logger, user_context, argv, envp, slave, master);
    if (child <= 0) {
        int saved = errno;
        close(master);
        return ensb_msg_function_failed(logger, "ensb_pty_spawn", saved);
    }
    *pid = child;
    *terminal = master;
    return nullptr;
}

// Waits until the terminal is readable, hung up, or ms have passed.
static void wait_for_output(int terminal, pid_t pid, int ms)
{
    struct pollfd p {
        terminal, POLLIN, 0
    };
    // Returns on a timeout, on an error or when there is output to read, even after a hang-up, so
    // that remaining output is read first. A hung-up terminal makes poll return at once; the pause
    // of up to 50 ms below keeps the caller's loop from spinning until the child can be reaped.
    if (qj_poll(&p, 1, ms) <= 0 || !(p.revents & (POLLHUP | POLLERR)) || (p.revents & POLLIN))
        return;
    // The child's side is gone; its end follows shortly (heard, not reaped here).
    qj_wait_child_or_fds(nullptr, 0, &pid, 1, qj_deadline_after_ms(50));
}

// Writes the password and a line end to the master side, where the child reads it as typed input.
// It returns once all bytes are written, or on an interrupt or a write error.
errinfo *ensb_feed_pswd(tqv_logger_t logger, ensb_cmd_env_t *cmd_env, int terminal)
{
    if (!cmd_env || !cmd_env->password)
        return ensb_msg_parm_not_set(logger, "cmd_env->password");
    std::string line = std::string(cmd_env->password) + "\r\n";
    size_t done = 0;
    errinfo *err = nullptr;
    while (done < line.size() && !err) {
        // A non-blocking write may take only part of the line, so done marks where the next
        // attempt starts.
        ssize_t wrote = write(terminal, line.data() + done, line.size() - done);
        if (wrote > 0) {
            done += static_cast<size_t>(wrote);
            if (done < line.size())
                tqv_logger_msg_level(logger, 5,
                                     "The write operation returned a value of %zd. Remains %zu "
                                     "bytes in the buffer.",
                                     wrote, line.size() - done);
        } else if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            err = ensb_msg_function_failed(logger, "write", errno);
        } else {
            struct pollfd p {
                terminal, POLLOUT, 0
            };
            // The terminal is full or the write was interrupted: wait up to 3 seconds for room,
            // then check for an interrupt, so that a child that never reads cannot block a
            // cancellation.
            qj_poll(&p, 1, Poll_ms);
            err = ensb_check_interrupt();
        }
    }
    memset(line.data(), 0, line.size());
    return err;
}

// The exit code of a wait status; an end by a signal counts as 128 plus it.
static int exit_code_of(int status)
{
    // An end by SIGKILL, signal 9, gives 137, as shells report it. A child that failed before its
    // command started gives 255, from child_fails.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Carries the state of one run between its steps. It has no destructor, so ensb_run_command itself
// must close the terminal and reap the child.
struct command_run_t {
    command_run_t(tqv_logger_t log, int be_quiet) : logger(log), quiet(be_quiet) {}
    tqv_logger_t logger;
    int quiet;
    int terminal = -1;
    pid_t pid = -1;
    // Allocated on the heap, as about a megabyte is a lot for a thread's stack.
    std::vector<char> buf = std::vector<char>(Output_size);
    // The latest non-empty piece of output, used as the detail in the message when the command
    // fails.
    std::string last_output;

    // Reads once and relays what came; the text read, or "".
    std::string relay()
    {
        // A failed read counts as no output here; it has been logged already, and the run goes on
        // until waitpid reports the end.
        if (ensb_read_child_pty(logger, terminal, buf.data(), buf.size(), 1) <= 0)
            return "";
        ensb_print_msg(logger, buf.data(), quiet, 1);
        return buf.data();
    }
    // Everything still on the terminal.
    void drain()
    {
        // The limit of 64 reads ends the loop even if some process that inherited the terminal
        // keeps writing after the child is gone.
        for (int i = 0; i < 64; i++) {
            std::string out = relay();
            if (out.empty())
                break;
            last_output = out;
        }
    }
};

// Lists the arguments and the environment only; the record's password and prompt are not written.
static void log_dry_run(tqv_logger_t logger, const ensb_cmd_env_t *env)
{
    tqv_logger_msg_level(logger, 5,
                         "The following command will be run to perform a dry-run operation:");
    for (int i = 0; env->argv && env->argv[i]; i++)
        tqv_logger_msg_level(logger, 5, "\targv[%d]=%s", i, env->argv[i]);
    tqv_logger_msg_level(logger, 5,
                         "The following environment variable setting will be used for the "
                         "dry-run operation:");
    for (int i = 0; env->envp && env->envp[i]; i++)
        tqv_logger_msg_level(logger, 5, "\tenv[%d]=%s", i, env->envp[i]);
}

// Stops the child: SIGINT to its group, then SIGKILL once the grace is over.
static int stop_child(pid_t pid)
{
    // A negative pid addresses the whole process group, so programs started by the command get the
    // signal too, unless they moved to a group of their own.
    kill(-pid, SIGINT);
    int status = 0;
    if (qj_wait_child_until(pid, &status, qj_deadline_after_ms(Interrupt_grace_ms)) == pid)
        return status;
    // Reached when the child was not reaped within 3 seconds. SIGKILL cannot be caught or ignored,
    // so the wait that follows needs no time limit.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// Starts the command and stays with it until it ends or is stopped. An error met during the run
// takes precedence over the exit code; otherwise any code other than 0 becomes the error. A dry
// run logs the command and starts nothing.
errinfo *ensb_run_command(tqv_logger_t logger, ensb_parms_t *parms, ensb_cmd_env_t *cmd_env,
                          const spawn_user_context *user_context, int notify, int dry_run,
                          int answer_prompt)
{
    if (errinfo *err = ensb_check_interrupt())
        return err;
    if (!cmd_env || !cmd_env->argv)
        return ensb_msg_parm_not_set(logger, "cmd_env");
    char *line = nullptr;
    ensb_argv_to_cmdline(&line, cmd_env->argv);
    // Copied so that the allocated text can be freed at once and the returns below need not care
    // for it.
    std::string command = line ? line : "";
    free(line);
    if (dry_run) {
        log_dry_run(logger, cmd_env);
        return nullptr;
    }
    command_run_t run(logger, parms ? parms->quiet : 0);
    if (errinfo *err = ensb_pty_run(logger, user_context, cmd_env->argv, cmd_env->envp, &run.pid,
                                    &run.terminal))
        return err;
    tqv_logger_msg_level(logger, 5, "The '%s' command has started.", command.c_str());
    errinfo *err = nullptr;
    int status = 0;
    bool ended = false;
    while (!err) {
        // Does not block, so each round can also look for an interrupt and for output. A result of
        // 0 means that the child is still running.
        pid_t got = waitpid(run.pid, &status, WNOHANG);
        if (got == run.pid) {
            ended = true;
            break;
        }
        if (got < 0) {
            err = ensb_msg_function_failed(logger, "waitpid", errno);
            break;
        }
        if ((err = ensb_check_interrupt()))
            break;
        // Waits at most 3 seconds for output, which bounds how long an interrupt or the child's
        // end can go unnoticed while the command is silent.
        wait_for_output(run.terminal, run.pid, Poll_ms);
        std::string out = run.relay();
        if (out.empty())
            continue;
        run.last_output = out;
        // The prompt is looked for in the piece just read, not across pieces. Each piece that
        // contains it triggers another answer, so a command that asks twice is answered twice.
        if (answer_prompt && cmd_env->prompt && out.find(cmd_env->prompt) != std::string::npos) {
            err = ensb_feed_pswd(logger, cmd_env, run.terminal);
            continue;
        }
        if (notify)
            ensb_backup_notify_alive(logger, parms, user_context, 1, 1, 0);
    }
    // The loop was left through an error or an interrupt, so the child may still be running and
    // has to be stopped before its status is used.
    if (!ended)
        status = stop_child(run.pid);
    // Picks up what the child wrote just before its end. This must come before the close, which
    // would discard it, and before the error message, which quotes last_output.
    run.drain();
    close(run.terminal);
    int code = exit_code_of(status);
    // The final notice carries the exit code, or -1 when the command was stopped instead of ending
    // by itself.
    if (notify)
        ensb_backup_notify_alive(logger, parms, user_context, 1, 0, ended ? code : -1);
    if (!err && code != 0)
        err = ensb_msg_command_failed(logger, command.c_str(),
                                      run.last_output.empty() ? nullptr : run.last_output.c_str(),
                                      code);
    else if (!err)
        tqv_logger_msg_level(logger, 3, "The command '%s' completed successfully.",
                             command.c_str());
    tqv_logger_msg_level(logger, 5, "The '%s' command has completed.", command.c_str());
    return err;
}

// Privileged means user ID 0, primary group 0 or membership in group 0, tested in that order so
// that the group lookup happens only when needed.
errinfo *ensb_check_os_privilege_pw(tqv_logger_t logger, const struct passwd *pw, int *privileged)
{
    if (!pw)
        return ensb_msg_parm_not_set(logger, "p_pw");
    if (!privileged)
        return ensb_msg_parm_not_set(logger, "p_privilege");
    *privileged = 0;
    tqv_logger_msg_level(logger, 5, "Verifying the username '%s'.", pw->pw_name);
    if (pw->pw_uid == 0) {
        tqv_logger_msg_level(logger, 5, "The user '%s' has the user ID (UID) 0.", pw->pw_name);
        *privileged = 1;
        return nullptr;
    }
    if (pw->pw_gid == 0) {
        tqv_logger_msg_level(logger, 5, "The user '%s' has the group ID (GID) 0.", pw->pw_name);
        *privileged = 1;
        return nullptr;
    }
    long max = sysconf(_SC_NGROUPS_MAX);
    if (max < 0)
        return ensb_msg_function_failed(logger, "sysconf", errno);
    // One more than the system's limit, to leave room for the primary group, which getgrouplist
    // adds to the result.
    std::vector<gid_t> groups(static_cast<size_t>(max) + 1);
    int count = static_cast<int>(groups.size());
    // Not treated as an error: the call succeeds and *privileged stays 0.
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
        tqv_logger_msg_level(logger, 5, "Unable to read the groups of the user '%s'.", pw->pw_name);
        return nullptr;
    }
    for (int i = 0; i < count; i++)
        if (groups[i] == 0) {
            tqv_logger_msg_level(logger, 5,
                                 "The user '%s' is in the group which has the group ID (GID) 0.",
                                 pw->pw_name);
            *privileged = 1;
        }
    return nullptr;
}

static errinfo *privilege_of_uid(tqv_logger_t logger, uid_t uid, int *privileged)
{
    // The entry lies in storage that a later getpw call may overwrite, so it is used at once and
    // not kept. An unknown user can leave errno at 0, in which case ENOENT is reported.
    struct passwd *pw = getpwuid(uid);
    if (!pw)
        return ensb_msg_function_failed(logger, "qj_getpwuid", errno ? errno : ENOENT);
    return ensb_check_os_privilege_pw(logger, pw, privileged);
}

// With a name it judges that user, with null the running process. *privileged is written only on
// success.
errinfo *ensb_check_os_privilege_by_name(tqv_logger_t logger, const char *name, int *privileged)
{
    if (!privileged)
        return ensb_msg_parm_not_set(logger, "p_privilege");
    int result = 0;
    errinfo *err = nullptr;
    if (name) {
        struct passwd *pw = getpwnam(name);
        if (!pw)
            return ensb_msg_function_failed(logger, "qj_getpwnam", errno ? errno : ENOENT);
        err = ensb_check_os_privilege_pw(logger, pw, &result);
    } else {
        err = privilege_of_uid(logger, getuid(), &result);
        // The effective user is examined only if it differs and the real one did not qualify, so a
        // set-user-ID start from an ordinary account is judged by both identities.
        if (!err && !result && geteuid() != getuid())
            err = privilege_of_uid(logger, geteuid(), &result);
    }
    if (!err)
        *privileged = result;
    return err;
}

// Success can leave *user_context null, which means that the command runs as the current user. A
// context is made only for a privileged caller with a named user; a privileged caller without one
// is refused, and an unprivileged caller may name only itself.
errinfo *ensb_create_user_context(tqv_logger_t logger, const char *os_user,
                                  spawn_user_context **user_context)
{
    if (!user_context)
        return ensb_msg_parm_not_set(logger, "p_user_context");
    *user_context = nullptr;
    int privileged = 0;
    if (errinfo *err = ensb_check_os_privilege_by_name(logger, nullptr, &privileged))
        return err;
    bool have_user = os_user && *os_user;
    if (privileged && have_user) {
        *user_context = build_spawn_user_context(os_user, static_cast<uid_t>(-1), 0, nullptr,
                                                 nullptr);
        if (!*user_context)
            return ensb_msg_function_failed(logger, "build_spawn_user_context",
                                            errno ? errno : ENOENT);
        return nullptr;
    }
    if (privileged) {
        errinfo *err = msg_create(
            181051, 53000,
            "The database or application OS user must run this command.\nSet the '%s' parameter "
            "in the configuration file to the name of the OS user, or log in as the OS user and "
            "run the backup command.\n",
            ARGDESC_STRING, "QVR_OS_USER");
        char text[2048];
        tqv_logger_msg_level(logger, 0, "%s", ensb_errinfo_text(err, text, sizeof text));
        return err;
    }
    // Unprivileged and no user named: nothing to switch, so the null context stands.
    if (!have_user)
        return nullptr;
    struct passwd *pw = getpwuid(getuid());
    if (!pw)
        return ensb_msg_function_failed(logger, "qj_getpwuid", errno ? errno : ENOENT);
    // Naming the user who is already running the program is accepted, again with a null context;
    // any other name would need privileges that the caller lacks.
    if (strcmp(pw->pw_name, os_user) == 0)
        return nullptr;
    errinfo *err = msg_create(181052, 53000,
                              "The current user '%s' with UID %d is unable to switch to the user "
                              "'%s' that is set with the '%s' parameter in the configuration "
                              "file.\n",
                              ARGDESC_USER, pw->pw_name, ARGDESC_INT,
                              std::to_string(pw->pw_uid).c_str(), ARGDESC_USER, os_user,
                              ARGDESC_STRING, "QVR_OS_USER");
    char text[2048];
    tqv_logger_msg_level(logger, 0, "%s", ensb_errinfo_text(err, text, sizeof text));
    return err;
}

void ensb_destory_user_context(tqv_logger_t, spawn_user_context *user_context)
{
    // ensb_create_user_context may succeed with a null context, so null has to be accepted here.
    if (user_context)
        free_spawn_user_context(user_context);
}
