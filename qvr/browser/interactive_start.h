// The recover command's interactive start: the browse session and its client's path
// syntax, the operand made the starting directory (a directed recover's remote one
// and its destination), the loop that settles the starting directory, and the browse
// shell run from it.
//
// State: the run state (`recover_state.h`): client, server, browse_dir,
// relocate_dir. Runs on the command's thread; the loop reads answers from standard
// input and prints its directory lines on standard output.
#pragma once

#include <string>
#include <vector>

// How the interactive start ended: failed makes the run's last step the failure
// step; status is the run's exit status.
struct interactive_result {
    bool failed;
    int status;
};

// From the session to the end of the shell. operands holds at most one, the
// starting directory (a directed run's are converted in place to the browse form of
// a Windows client); client_given says whether -c named the client. A session that
// does not start, a client without a browsable index and an unusable destination
// fail with 255; a failed shell with -1.
interactive_result run_interactive(std::vector<std::string> &operands, bool client_given);

// The loop over an open session: "/" is looked up and browse_dir, when found, made
// the current directory (else "/"); an unreadable or non-directory root or a
// relative browse_dir asks for another directory. True when the shell may start;
// false when it may not, with *status 0 (no index, or no answer).
bool settle_start_dir(int *status);
