// Commands run under a pseudo terminal as the database or application user:
// the command record built from the configuration, the command text for
// messages, the start on a terminal, the relay of the child's output, the
// password fed when the child's output shows the prompt, the wait and the end
// report; and the privilege check and user context that decide as whom a
// command runs.
//
// State: none kept between calls. A running command is one child in its own
// session whose terminal master the caller holds (non-blocking). The password
// is only ever written to that terminal: it is never logged or printed. Every
// wait on a child is bounded: a child that ignores the interrupt is killed.
// Errors are message records of the calling thread's ring (err_free).
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include "ensemblo/ensb_parms.h"
#include "liblocal/proc/qjspawn.h"

// Characters a command text may not hold.
extern const char Ensb_refused_command_chars[];

struct ensb_cmd_env_t {
    char *user;
    char *password;  // secret: only written to the child's terminal
    char *prompt;
    char **envp;
    char **argv;
    int32_t envc;
    int32_t argc;
};

// The record for one command text: refused with 181184 when the text holds
// one of ";&<>|$"; USER_PSWD (decrypted) and USER_PSWD_PROMPT both or neither
// (181185); the environment from QVR_PROCESS_ENVIRON and QVR_ENV_LIST. A text
// without words hands out no record.
errinfo *ensb_build_cmd_env(tqv_logger_t logger, const char *os_user, const char *command,
                            tqv_parms_list_t *parm_list, ensb_cmd_env_t **cmd_env);
// Frees the record (the password wiped first) and clears the holder.
errinfo *ensb_destory_cmd_env(tqv_logger_t logger, ensb_cmd_env_t **cmd_env);

// Runs the command to its end, relaying its output through ensb_print_msg
// (quiet as in parms) and, with answer_prompt, feeding the password when the
// output holds the prompt. A non-zero exit, or an end by a signal (reported
// as 128 plus its number), fails with the command-failed message holding the
// last output. The interruption hook stops the child: SIGINT to its process
// group, SIGKILL after 3 s. A dry run only logs the arguments and environment.
errinfo *ensb_run_command(tqv_logger_t logger, ensb_parms_t *parms, ensb_cmd_env_t *cmd_env,
                          const spawn_user_context *user_context, int notify, int dry_run,
                          int answer_prompt);
// Writes the password, a carriage return and a line feed to the terminal.
errinfo *ensb_feed_pswd(tqv_logger_t logger, ensb_cmd_env_t *cmd_env, int terminal);
// Opens a terminal (echo off) and starts argv[0] on it (envp absent: an empty
// environment); hands out the child and the master, which the caller closes.
errinfo *ensb_pty_run(tqv_logger_t logger, const spawn_user_context *user_context,
                      char *const *argv, char *const *envp, pid_t *pid, int *terminal);
// The fork and exec behind ensb_pty_run: the child's id, or -1.
pid_t ensb_pty_spawn(tqv_logger_t logger, const spawn_user_context *user_context, char *const *argv,
                     char *const *envp, const char *slave_name, int master);
// One read of at most size - 1 bytes into buf (NUL-ended, trimmed with trim):
// the length, 0 when nothing was ready, -1 on a read error.
int ensb_read_child_pty(tqv_logger_t logger, int terminal, char *buf, size_t size, int trim);
// The arguments joined by blanks, each holding white space or a quote double
// quoted with inner double quotes and backslashes escaped; a new text, or
// none for a vector without arguments.
void ensb_argv_to_cmdline(char **text, char *const *argv);

// Whether the user has user id 0, group id 0 or group 0 among its groups
// (read with getgrouplist: the process's own groups are left alone).
errinfo *ensb_check_os_privilege_pw(tqv_logger_t logger, const struct passwd *pw, int *privileged);
// The named user's privilege; without a name the real user's, else the
// effective user's when they differ.
errinfo *ensb_check_os_privilege_by_name(tqv_logger_t logger, const char *name, int *privileged);
// A privileged process runs commands as os_user (181051 without one); an
// unprivileged one only as itself (181052 when os_user names another user).
// *user_context stays absent when commands run as the current user.
errinfo *ensb_create_user_context(tqv_logger_t logger, const char *os_user,
                                  spawn_user_context **user_context);
void ensb_destory_user_context(tqv_logger_t logger, spawn_user_context *user_context);
