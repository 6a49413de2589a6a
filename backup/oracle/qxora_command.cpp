// Running PRECMD, POSTCMD and the disk-backup listing for the Oracle backup.
#include "backup/oracle/qxora_command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/proc/qjthread.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/proc/qjspawn.h"
#include "module/parm/krix_passthrough.h"
#include "module/util/tqv_strutil.h"
#include "oracle/qxora_spawn.h"

namespace {

constexpr int CODE_NULL = 13;
constexpr int CODE_SYSCALL = 16;
constexpr int RMAN_AREA = 101;

bool filled(const char *t)
{
    return t && *t;
}

void free_argv(char **argv)
{
    for (char **a = argv; a && *a; ++a)
        free(*a);
    free(argv);
}

// The argument vector grown in place (tqv_string_to_argv's allocation).
void append_arg(char ***argv, int32_t *argc, const std::string &text)
{
    auto *grown = static_cast<char **>(realloc(*argv, sizeof(char *) * (*argc + 2)));
    if (!grown)
        return;
    grown[*argc] = strdup(text.c_str());
    grown[++*argc] = nullptr;
    *argv = grown;
}

// The disaster-recovery program takes the server's settings as quoted
// options and finds Oracle through ORACLE_HOME.
void add_recovery_program_args(qxora_agent_t *a, char ***argv, int32_t *argc)
{
    std::string home = std::string("ORACLE_HOME=") + (a->oracle_home ? a->oracle_home : "");
    qj_putenv2(home.c_str());
    tqv_logger_msg_level(a->debug_logger, 5, "Set an environment variable:%s", home.c_str());
    const struct {
        const char *option, *value;
    } options[] = {{"-s", a->server},
                   {"-g", a->group},
                   {"-y", a->retention_time_text},
                   {"-b", a->data_volume_pool}};
    for (const auto &o : options)
        if (filled(o.value)) {
            append_arg(argv, argc, o.option);
            append_arg(argv, argc, std::string("\"") + o.value + "\"");
        }
    int32_t extra_count = 0;
    char **extra = nullptr;
    krix_additional_parms_to_save_cmd_charpp_args(a->debug_logger, 0, a->parms, &extra_count,
                                                  &extra);
    for (int32_t i = 0; i < extra_count && extra && extra[i]; ++i)
        append_arg(argv, argc,
                   extra[i][0] == '-' ? std::string(extra[i])
                                      : std::string("\"") + extra[i] + "\"");
    free_argv(extra);
}

// Waits for the child's end. The pid when it was reaped; anything else
// means its end was not seen.
pid_t wait_for(pid_t pid, int *status)
{
    return qj_wait_child_until(pid, status, INT64_MAX);
}

tqv_error_t judge(qxora_agent_t *a, pid_t pid, pid_t reaped, int status, const char *display,
                  int saved_errno)
{
    static const char fn[] = "qxora_agent_do_command";
    if (reaped != pid || !(WIFEXITED(status) || WIFSIGNALED(status)))
        return tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 30496,
                               "The command %s exited but the status could not be obtained.",
                               ARGDESC_STRING, display);
    if (WIFSIGNALED(status)) {
        // A command that did not finish its work cannot pass for one that did.
        tqv_error_t err = tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 40329,
                                          "The command %s was terminated by the signal %d",
                                          ARGDESC_STRING, display, ARGDESC_INT,
                                          inttostr(WTERMSIG(status)));
        tqv_logger_errinfo_msg(a->logger, err->err);
        return err;
    }
    const int code = WEXITSTATUS(status);
    if (code == 0) {
        tqv_logger_errinfo_msg(a->logger,
                               msg_create(40330, 0, "The command executed successfully: %s",
                                          ARGDESC_STRING, display));
        return nullptr;
    }
    if (code == SPAWN_CHILD_FAILED)
        return tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 30494,
                               "The command %s could not be executed: %d", ARGDESC_STRING, display,
                               ARGDESC_INT, inttostr(saved_errno));
    return tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 30495,
                           "Process %lu running command \"%s\" completed with an error code of %d.",
                           ARGDESC_LONG, ulongtostr(static_cast<unsigned long>(pid)),
                           ARGDESC_STRING, display, ARGDESC_INT, inttostr(code));
}

tqv_error_t run(qxora_agent_t *a, const char *command)
{
    static const char fn[] = "qxora_agent_do_command";
    if (!filled(command))
        return tqv_error_raise(fn, QXORA_AREA, CODE_NULL, 30492, "The command name is NULL.");
    int32_t argc = 0;
    char **argv = nullptr;
    if (tqv_error_t err = tqv_string_to_argv(command, &argc, &argv))
        return err;
    if (!argv || argc == 0) {
        free_argv(argv);
        return tqv_error_raise(fn, QXORA_AREA, CODE_NULL, 174259,
                               "Unable to parse the command: '%s'.", ARGDESC_STRING, command);
    }
    if (strstr(command, "qvroradr"))
        add_recovery_program_args(a, &argv, &argc);
    std::string display;
    for (int32_t i = 0; i < argc; ++i) {
        display += argv[i];
        display += ' ';
        tqv_logger_msg_level(a->debug_logger, 5, "argv[%d]=%s\n", i, argv[i]);
    }
    tqv_logger_msg_level(a->debug_logger, 5, "Executing command: %s", display.c_str());
    tqv_logger_errinfo_msg(a->logger, msg_create(40328, 0, "Executing command: %s", ARGDESC_STRING,
                                                 display.c_str()));
    tqv_error_t err = nullptr;
    if (qxora_setup_signal_handler(a->debug_logger) != 0) {
        err = tqv_error_raise(fn, RMAN_AREA, CODE_SYSCALL, 140509,
                              "The current operation has been canceled.");
    } else {
        fflush(stdout);
        fflush(stderr);
        const pid_t pid = spawn(2, argv, nullptr, 0, nullptr, nullptr);
        const int saved_errno = errno;
        if (pid <= 0) {
            err = tqv_error_raise(fn, QXORA_AREA, CODE_SYSCALL, 30493,
                                  "The command %s could not be started", ARGDESC_STRING,
                                  display.c_str());
        } else {
            int status = 0;
            const pid_t reaped = wait_for(pid, &status);
            err = judge(a, pid, reaped, status, display.c_str(), saved_errno);
        }
    }
    qxora_reset_signal_handler(a->debug_logger);
    free_argv(argv);
    return err;
}

}  // namespace

tqv_error_t qxora_agent_do_command(qxora_agent_t *a, const char *command)
{
    static const char fn[] = "qxora_agent_do_command";
    tqv_logger_entry_msg(a->debug_logger, fn);
    tqv_error_t err = run(a, command);
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}
