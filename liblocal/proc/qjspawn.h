// Process spawning: starting programs with a built environment, redirected
// standard descriptors, a chosen user and working directory, and failure
// reports from the child; forking a function; waiting; signal names; and the
// user contexts that spawning and impersonation switch to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <pwd.h>
#include <sys/select.h>
#include <sys/types.h>

// Spawn flags.
enum : uint32_t {
    SPAWN_WAIT = 0x1,          // wait for the child and judge its end
    SPAWN_SETSID = 0x4,        // new session; standard input closed unless mapped
    SPAWN_DEVNULL = 0x8,       // standard descriptors on /dev/null before the map
    SPAWN_CORESDIR = 0x10,     // run in the program's subdirectory of the cores directory
    SPAWN_CLEAN_ENV = 0x20,    // the environment is exactly the given list
    SPAWN_SHELL = 0x40,        // run through /bin/sh -c
    SPAWN_STATUS_PIPE = 0x200  // report failures in the child through a status pipe
};

// Exit status of a child that failed before its program ran.
constexpr int SPAWN_CHILD_FAILED = 76;

// Kept-descriptor entry: `fd` stays open in the child (-1 keeps nothing).
struct spawn_keepfd {
    int32_t fd;
    int32_t unused;
};

constexpr size_t SPAWN_PW_STRINGS = 1500;

// A user to run as; one allocation, freed with free_spawn_user_context.
struct spawn_user_context {
    struct passwd *user;  // &pw once found
    int32_t initgroups;   // 1: groups from the group database
    int32_t group_count;
    gid_t *groups;  // owned, or absent
    struct passwd pw;
    char strings[SPAWN_PW_STRINGS];
};

// 1 in a spawned child from just after fork until just before exec.
extern int32_t In_fork;
// Refreshed from qjpurify_is_running() before each spawn.
extern int32_t Purify_running;

// Starting programs. `argv` has the program first; `keep` and `nkeep` the
// descriptors the child keeps; `stdmap` three descriptors for the child's
// standard input, output and error; `envp` NAME=value entries ending with an
// absent one; `workdir` in the internal encoding. Child id, or -1.
pid_t spawn_as_user(uint32_t flags, char *const *argv, spawn_keepfd *keep, int nkeep,
                    const int *stdmap, char *const *envp, const spawn_user_context *user,
                    const char *workdir, int raw_args);
pid_t spawn(uint32_t flags, char *const *argv, spawn_keepfd *keep, int nkeep, const int *stdmap,
            char *const *envp);

// Forks a child that runs `function(argument)` and exits 0. The descriptors of
// `parent_close` are closed in the parent, those of `child_close` in the child.
pid_t spawnthread(void (*function)(void *), void *argument, fd_set *parent_close,
                  fd_set *child_close);

pid_t waitchild(pid_t pid, int *status, int options);
// Waits for child `pid` to end until the one clock (qj_monotonic_us) reaches
// until_us (INT64_MAX: no end): its pid once reaped, 0 at the deadline with it
// still running, -1 with errno. The end is heard on a pidfd, so a child that
// ends early returns at once, under a test's clock too.
pid_t qj_wait_child_until(pid_t pid, int *status, int64_t until_us);
// Waits until one of entries is ready (as qj_poll) or one of the children
// pids (a negative id is skipped) ends, until the one clock reaches until_us;
// reaps nothing. Above 0 when a descriptor is ready (its revents set) or a
// child ended, 0 at the deadline, -1 with errno. Every other wait for a
// child's end that also watches descriptors goes through it.
int qj_wait_child_or_fds(struct pollfd *entries, nfds_t count, const pid_t *pids, size_t npids,
                         int64_t until_us);
int qj_kill(pid_t pid, int signal);
int spawn_openfd(int fd);
int spawn_closefd(int fd);

const char *signal_to_str(int signal);
const char *exception_to_str();
int exception_to_signal();

// User contexts. A uid of -1 with an absent name means "nobody". Absent with
// errno: ENOMEM, the lookup's error, or 0 for an unknown user.
spawn_user_context *build_spawn_user_context(const char *name, uid_t uid, int group_count,
                                             const gid_t *gids, const char *const *group_names);
spawn_user_context *build_spawn_user_context_initgroups(const char *name, uid_t uid);
spawn_user_context *duplicate_spawn_user_context(const spawn_user_context *context);
void free_spawn_user_context(spawn_user_context *context);

// Switches the whole process to the user for good: 1, or 0 with errno.
int set_process_user(const spawn_user_context *context);
// Switches the effective ids: 0, or -1 with errno (the switch is undone).
int set_effective_user(const spawn_user_context *context);

// Standard descriptors: close every descriptor above 2 but the kept ones
// (entries hold a descriptor in their low 32 bits); and make sure 0, 1 and 2
// are open.
void qj_closenstdfiles(const int64_t *keep, int count);
