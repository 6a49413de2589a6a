// The appliance and file-system layer's df_switch.h under its former path, for the
// callers that still name it there.
#pragma once

#include "qvr/lib/fsys/df_switch.h"
