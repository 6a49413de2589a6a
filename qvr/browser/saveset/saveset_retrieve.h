// The retrieval of whole save sets: the paths the user named checked against the
// save-set entries under the browse root, the destination prepared and the save sets'
// streams read, taking the save files below those paths.
//
// Runs on the command's thread over the process's browse tree and run state.
#pragma once

#include <cstdint>

struct errinfo;

// paths: null-terminated, may be empty (then the save sets' own names). *result: -1
// on error, else the failed files. The destination is `relocate_dir` when set, else
// the common path; relocation is unused.
errinfo *recover_savesets(char **paths, int stop, uint32_t *result, const char *relocation);
