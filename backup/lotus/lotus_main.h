// The Lotus Domino backup of krixsave: one entry for every process of a run,
// chosen by the process mode (-P): a scheduled launcher (3) starts the parent
// and waits for it, the parent (1) runs the whole backup, a save-stream
// child (2) saves what the parent hands out.
#pragma once

#include "messages/msgrec.h"

struct da_parms_list_t;

// The run in the calling process; the chain stays the caller's. None on
// success, else the run's failure (a save-stream child reports 53294 after
// logging the real cause). Installs SIGINT, SIGQUIT and SIGTERM handlers
// that only mark the run as asked to stop; everything the run made is
// released before it returns.
extern "C" errinfo *liblotusv_main(int argc, char **argv, da_parms_list_t *parms);
