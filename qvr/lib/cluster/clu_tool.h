// Running the cluster products' commands: an argument vector (no shell), the
// standard input and error on /dev/null, LC_ALL=C in the child's environment
// only (the spawner passes a LC_ALL the process itself has in front of it),
// the output collected whole under a time limit. A command that
// outlives the limit or floods its output is killed with its process group
// and counts as failed, so that half an answer is never used.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (a path) with argv. true with the complete standard output in
// *out when the command ended within the limit of 10 s on the one clock
// (whatever its exit status); false when it could not be started, was killed
// for the limit, or printed more than 8 MiB. Safe from any thread; waits for
// its own child only.
bool clu_run_tool(const std::vector<std::string> &argv, std::string *out);
