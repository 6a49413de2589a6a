// Running other programs from the Oracle code: an interrupt handler that
// turns SIGINT or SIGTERM into a recorded signal the running operation polls,
// a pipe whose read end may be non-blocking, and a command runner that logs
// what the command prints and waits for it with an optional time limit.
//
// State: process-wide, the recorded signal number (0 until a signal comes,
// never reset) and the cancel message rendered once. The handler only writes
// that message and stores the number, so it is safe inside a signal.
#pragma once

#include "module/log/tqv_logger.h"
#include "module/util/tqv_error.h"

// The recorded signal when one already came (nothing installed); else
// installs the handler for SIGTERM and SIGINT, SIGCHLD to default, and 0.
int qxora_setup_signal_handler(tqv_logger_t logger);
// The handler: the cancel message to standard error, the number recorded.
void qxora_rman_intr(int signal);
// SIGTERM and SIGINT back to default; the recorded signal stays.
void qxora_reset_signal_handler(tqv_logger_t logger);
// The signal recorded by the handler, 0 when none came.
int qxora_received_signal();
// Run where a piece starts. A recorded signal sets Quit and gives the error
// (message 140510) that refuses the piece; otherwise a Quit left by an
// earlier failed piece is cleared (logged at level 2). Not thread safe:
// Quit is the process's.
tqv_error_t qxora_reset_quit(const char *fn, tqv_logger_t logger);

// A pipe in fds (both -1 first); nonblocking 1 makes the read end
// non-blocking. 0, or -1 with both ends closed and -1.
int qxora_pipe(int fds[2], const int *nonblocking);

// Runs argv (program first, none-terminated) with standard input on
// /dev/null and waits: 0 when it exited with code 0, else -1 (every failure
// is only logged). limit in seconds (0: none): past it SIGTERM at every pass,
// past twice it the runner gives up. *error_text, when given and still none,
// receives a new copy of the first chunk the command wrote to standard error.
int qxora_spawn_and_wait(tqv_logger_t logger, char *const *argv, void *reserved, int limit,
                         char **error_text);
