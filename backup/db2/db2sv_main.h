// The scheduled DB2 backup that krixsave runs in its own process: the run's
// parameters, the job at the server's job daemon, the pre- and
// post-commands, the instance attach, the optional quiesce, DB2's backup
// with the vendor library as its media, the configuration and extra-file
// saves, the summary and the job's end. Main thread only; uses the
// process-wide cancel state (db2sv_cancel.h: db2_kill_file,
// db2_terminate_flag).
#pragma once

#include "messages/msgrec.h"
#include "module/parm/krix_cfg_app.h"

// The run's error (a ring record of the calling thread), absent on success.
// Reads the chain's first DB2 entry and the head's configuration
// resources; keeps nothing of them.
errinfo *libdb2sv_main(int argc, char **argv, da_parms_list_t *chain);
