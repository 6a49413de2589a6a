// Pieces of the Lotus backup run: the summary line, the termination-signal
// callback and the run's signal check, the launcher's command line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "backup/lotus/notes_save.h"
#include "module/util/tqv_error.h"

// The summary line of the run into buffer (at most size bytes, always
// terminated): elapsed time, the save sets' file and byte sums, the name
// (QVR_MASQUERADE, else QVR_CLIENT), the save-set name and the level. A none
// buffer or size 0 does nothing; a none record gives an empty line.
void statmess(const notes_save *record, long elapsed_seconds, char *buffer, size_t size);

// For SIGINT, SIGQUIT and SIGTERM: marks the process's Lotus session (when
// there is one) as asked to stop, with the signal's number. Async-signal-safe.
void lotus_signal_callback(int signal);

// A module error (area 1235, code 22, message 31194) when the session has
// received a signal; none otherwise. The caller destroys it.
tqv_error_t lotus_signal_check();

// The scheduled launcher's command line for the parent: argv[0], "-P", "1",
// then the remaining arguments in order.
std::vector<std::string> notes_parent_process_argv(int argc, char *const *argv);

// The scheduled launcher's work: runs the program again as the parent with
// those arguments on the record's child list and waits for it; none when it
// exited 0, else its failure.
errinfo *spawn_parent_process(notes_save *record, int argc, char **argv);

// The second pass over the DAOS parameters: the Lotus pass's shared memory,
// selection, backup paths and browselist dropped, the DAOS overlay read and
// the pass run with the catalog skipped.
errinfo *run_daos_backup(notes_save *record);
