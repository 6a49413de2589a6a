// The Oracle run's output capture: from the parent job's set-up to the end
// of the run, standard output and error (ours, RMAN's and the commands')
// go into one file of the temporary directory, replayed onto the real
// standard error, filtered, when the run ends.
//
// State: out_fd > 0 while capturing, with saved_stdout and saved_stderr the
// duplicates of the real descriptors and out_file the file's path; out_fd
// -1 otherwise. Main thread only: descriptors 1 and 2 are the process's.
#pragma once

#include "backup/oracle/qxora_agent.h"

// Starts capturing into tmp/krixsave.<time>.<pid>.XXXXXX (0600). A file
// that cannot be made leaves the output where it is; nothing is reported.
void qxora_agent_setup_fds(qxora_agent_t *agent);
// Gives back the real descriptors, replays the file and removes it; does
// nothing when not capturing.
void qxora_agent_teardown_fds(qxora_agent_t *agent);
// Replays out_file onto standard error: a disk-backup run's verdict first,
// then the lines shown (prompt echo, "Broken Pipe" and "ORA-19511" lines
// dropped; the save set name before each line in a group run). The file is
// removed in every case.
void qxora_agent_load_message(qxora_agent_t *agent);
