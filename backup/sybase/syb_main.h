// krixsave's Sybase ASE backup run. The run's state (the options record the
// signal handler reads, the flag file's path) is process-wide: one run per
// process, on its main thread.
#pragma once

#include "messages/errtype.h"

struct da_parms_list_t;

// One Sybase ASE backup of the save-set name's instance or databases.
// Absent on success, else the first error of the run. With a configured
// Open Client library path and no "-P" first argument it only runs the
// child krixsave and returns the child's result.
errinfo *libsybsv_main(int argc, char **argv, da_parms_list_t *parms);
