// The scheduled Oracle backup that krixsave runs in its own process: the
// agent record through its steps in one fixed order, RMAN started once as
// the Oracle user over the generated or the user's command file. Main
// thread only.
#pragma once

#include "messages/msgrec.h"
#include "module/parm/krix_cfg_app.h"

// The run's error (a ring record of the calling thread, never freed by the
// caller), none on success. parms is read, never changed or freed; argc is
// not used. A null list gives 72267, another application type 72268.
errinfo *liborasv_main(int argc, char **argv, da_parms_list_t *parms);
