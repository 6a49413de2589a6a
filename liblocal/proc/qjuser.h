// Process identity: the environment read and written as UTF-8, the user and
// group ids saved at start-up, the switch between the invoking user and root
// in set-user-id programs, and per-thread impersonation of another user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct spawn_user_context;  // liblocal/proc/qjspawn.h

// Environment ------------------------------------------------------------------

// The value as UTF-8, or absent. A value that is all 7-bit is the environment's
// own storage; any other value is a converted copy that is never freed, so a
// result stays valid after the variable changes.
char *qj_getenv(const char *name);

// "NAME=DEFAULT,MIN:MAX": the setting (the variable, else the default) read as
// a number or as "%n" (value * n / 100), "<n", ">n", "=n" or "D" (the value),
// held within MIN and MAX ("*" or empty: no limit). A malformed range text
// is a programming error: it is reported and answered with `value`.
uint64_t qj_getenv_ulong(const char *spec, uint64_t value);

// Sets NAME=value (UTF-8). qj_putenv hands a 7-bit text to the system itself
// (it must stay valid); qj_putenv2 always copies. Other texts are converted
// into one buffer kept per name, so that a pointer getenv gave for an earlier
// converted value of the name shows the newest. 0, or -1 on failure (a text
// that does not convert: EILSEQ, nothing changed); an absent text gives 0.
int qj_putenv(const char *text);
int qj_putenv2(const char *text);

// A new vector: `text` first, then the entries of `vector` (texts shared, the
// old vector not freed). Absent with errno ENOMEM.
char **addenvp(char **vector, char *text);

// Saved ids and privileges -------------------------------------------------------

// Saves the real and effective user and group ids (start-up does this).
void qj_save_ids();
void get_saved_uids(uid_t *real, uid_t *effective);
void get_saved_gids(gid_t *real, gid_t *effective);
// The saved application name is get_saved_appname() in liblocal/core/qjinit.h.

// 0 keeps set_nonprivileged from touching the ids (a library loaded into
// another program's process sets it before its first _qjinit).
void set_qjinit_uid_flag(int flag);

// Set-user-id-root programs: run with the invoking user's effective id, or
// take root back. 0 on success (also when there is nothing to do), -1 with
// errno when the ids could not be changed as asked.
int set_nonprivileged();
int set_privileged();

// Re-runs the locale set-up of the saved application (in a forked child).
void re_init_locales();

// Impersonation --------------------------------------------------------------------

// A new context for the user (caller owns it); absent on failure, errno EINVAL
// for an absent or empty name. The second argument is not used.
spawn_user_context *qj_impersonation_setup(const char *user, const char *unused);
// 0, or the failure of set_effective_user; -1 with EINVAL for an absent context.
int qj_impersonate(spawn_user_context *context);
// Back to the thread's original user; errno is kept.
void qj_unimpersonate();
void qj_impersonation_end(spawn_user_context **context);
spawn_user_context *qj_impersonation_duplicate(const spawn_user_context *context);

// Impersonation pipes: no effect on this platform.
int get_impersonation_pipe(void *a, void *b, int *fd);
int client_open_impersonation_pipe(void *a, void *b);
int impersonate_user_from_pipe();
int get_usercontext_from_pipe();
void revert_to_self();
void destroy_impersonation_pipe(void *a);
int pipe_is_open();
int pipe_for_select(int *read_fd, int *write_fd);
