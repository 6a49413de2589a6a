// The process manager: auxiliary programs started as children, one list
// entry per child, polled for their end, killed past an optional run time,
// and whatever is left killed when the owner is done. The children's output
// is not read: the caller hands each child its standard descriptors.
//
// A manager is used by one thread. Each spawn resets SIGCHLD to its default
// action so that the children stay to be reaped here.
#pragma once

#include <cstdint>

#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

constexpr int QXORA_AREA_PMAN = 115;

enum : int32_t {
    QXORA_PLIST_RUNNING = 0,
    QXORA_PLIST_FAILED = 1,
    QXORA_PLIST_EXITED = 2,
};

struct qxora_plist_t {
    qxora_plist_t *back;
    qxora_plist_t *next;
    uint64_t qxora_process_ID;
    int32_t process_ID;
    int32_t return_status;  // the wait status once reaped
    int64_t time_started;   // seconds since the epoch
    int32_t state;
    uint32_t spawn_mode;
    char **argv;      // owned copies, NULL-terminated
    int *dup_fd_set;  // owned: the child's standard input, output, error (-1: as the mode sets it)
    uint64_t kill_wait;  // run-time limit in seconds, 0 for none
    tqv_error_t error;   // why a failed child failed, owned
};

struct qxora_pman_t {
    qxora_plist_t *running;  // newest first
    uint64_t next_process_number;
    int32_t kill_wait;  // 1 once a child was started with a limit
    tqv_logger_t logger;
};

// A new manager (counter at 1) logging to logger, which stays the caller's;
// NULL when memory runs out. Released with qxora_pman_destroy.
qxora_pman_t *qxora_pman_create(tqv_logger_t logger);
// Starts argv (copied) with spawn_mode's bits and descriptors[3] (copied;
// NULL for none) as its standard descriptors; kill_wait > 0 limits its run
// time to that many seconds, enforced by qxora_pman_monitor. *number (may be
// NULL) gets the child's process number, 0 on failure.
tqv_error_t qxora_pman_spawn(qxora_pman_t *pman, char *const *argv, uint32_t spawn_mode,
                             const int *descriptors, uint64_t kill_wait, uint64_t *number);
// Polls the children once (wait 0) or every 10 seconds until none runs.
// The entries that ended, in every poll, are appended to the list *finished
// holds (NULL or a list of earlier ends), which the caller frees entry by
// entry with qxora_plist_free; it is left as it was when none ended.
tqv_error_t qxora_pman_monitor(qxora_pman_t *pman, int wait, qxora_plist_t **finished);
// Sends signal (15 or 9 only) to every running child and reaps once; error
// code 122 when some still run. *finished as for monitor.
tqv_error_t qxora_pman_shutdown_all_processes(qxora_pman_t *pman, int signal,
                                              qxora_plist_t **finished);
// Kills (signal 9) and reaps the children left, frees every entry and the
// manager. NULL is ignored.
void qxora_pman_destroy(qxora_pman_t *pman);
// Frees one entry with its copies and error record; NULL is ignored.
void qxora_plist_free(qxora_plist_t *entry);
// A debugging dump of one entry to logger's destination (every one when
// NULL), one tab deeper than the opening line.
void qxora_plist_dump(const qxora_plist_t *entry, tqv_logger_t logger, const char *destination);
