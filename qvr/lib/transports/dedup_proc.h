// Runs the dedup product's console tools (here, or on another host through
// qvrexec), waits for them, also when the host program's own reaper collected
// the child first, and turns the wait status and the tool's output into a
// result according to the run's parse mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

struct errinfo;

// Parse modes (how a failed run's output is read).
enum : int {
    DEDUP_MODE_NONE = 0,         // caller's descriptor, exit code only
    DEDUP_MODE_DELETE = 2,       // console: delete one backup
    DEDUP_MODE_CLIENT = 3,       // console: add a client
    DEDUP_MODE_USER = 4,         // console: verify a user, create or update a node
    DEDUP_MODE_DOMAIN = 6,       // console: add a domain
    DEDUP_MODE_DESTINATION = 7,  // replication destination query
    DEDUP_MODE_PLAIN = 8,        // no output file, no debug option for qvrexec
    DEDUP_MODE_AGENT = 9,        // local agent deletion tool
};

// The outstanding batch-deletion child. The host's reaper writes status, then
// reaped (release); the waiter reads reaped (acquire), then status.
struct dedup_delete_child_t {
    std::atomic<int32_t> pid{0};
    std::atomic<int32_t> status{0};
    std::atomic<int32_t> reaped{0};
};
extern dedup_delete_child_t Dedup_delete_child;

// Pause between looks at Dedup_delete_child.reaped, in milliseconds (2000).
extern int32_t Dedup_reap_poll_ms;

// Starts argv (program first, absent-terminated) without waiting. Absent
// user: the default user; absent host: "localhost". The default user on this
// host runs argv here (*remote = 0); every other run starts qvrexec with the
// command line in RCMD, RUSER and, with a password, the ciphered RPASSWD.
// Remote runs refuse entries holding ; | & $ ` < > or line breaks. With fd -1
// and a mode other than 0 and 8 an output file is created; its name is
// returned in *outfile (free() it).
errinfo *spawn_cmd(char *const *argv, const char *host, const char *user, const char *password,
                   int verbose, uint32_t flags, int fd, int mode, pid_t *pid, char **outfile,
                   int *remote);
// spawn_cmd, dedup_waitchild, then removal of the output file it created.
errinfo *run_spawn_cmd(char *const *argv, const char *host, const char *user, const char *password,
                       int verbose, uint32_t flags, int fd, int mode);

errinfo *dedup_waitchild(pid_t pid, const char *file, int mode, int remote);
// As dedup_waitchild, taking the status the host's reaper handed over.
errinfo *dedup_waitchild_for_delete(pid_t pid, const char *file, int mode, int remote);
errinfo *dedup_waitchild_handle(pid_t pid, int status, const char *file, int mode, int remote);
// 1 when pid is the outstanding deletion child (its status then stored).
int check_for_dedup_child(pid_t pid, int status);

// Output readers; an absent file gives the open failure.
errinfo *parse_qvrdedvane_log_for_err(const char *file);
errinfo *parse_dvcli_log_for_err(const char *file, int mode);
errinfo *check_dvcli_event_code(int code, int mode, int *keep_going, const char *message);
errinfo *parse_dvagent_log_for_err(const char *file, int mode);
