// One child recover per save set: each child runs the recover program in list mode
// for its save set over the same input list; their output is copied into the
// messages, a cancel is forwarded to them, and the run fails when one of them did.
//
// Runs on the command's thread; the children run in parallel with each other.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct errinfo;
struct val;

// Every save set of the list recovered by its own child. list: the input list file,
// or "stdin" (copied first to a 0600 temporary file, removed at the end). An error
// (the pipe, a failed child: 103320), or none.
errinfo *run_ssid_recovers(const char *server, const val *ssid_list, const char *relocate_dir,
                           const char *list);

// The child's arguments with an empty save-set slot (index 5).
std::vector<std::string> init_child_argv(const char *server, const char *relocate_dir,
                                         const char *list);
// The child started with standard input, output and error on the three descriptors
// (-1: standard input on /dev/null); its process id, or -1 after message 90260.
pid_t spawn_child_recover(const std::vector<std::string> &argv, const int fds[3]);
// Sends the signal and reaps the child within 1.5 s of the one clock (at once
// when it ends sooner); its wait status, or 0 when it had not ended.
int kill_child_and_wait(pid_t pid, int sig);
// A 0600 copy of standard input in the temporary directory; its name, or "" when it
// cannot be made or written whole (nothing is left behind then).
std::string copy_stdin_to_tmpfile();
