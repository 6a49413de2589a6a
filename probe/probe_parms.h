// The probe parameter table: everything one run of krixprobe knows from its
// command line and its -o configuration, in the order the list is built.
#pragma once

#include "module/parm/tqv_parm.h"

// 28 definitions and a terminating none; static, never freed.
extern const tqv_parm_def_t *const QXDA_Probe_Parms_Defs[29];
