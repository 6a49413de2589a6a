// The appliance and file-system layer's fsys.h under its former path, for the
// callers that still name it there.
#pragma once

#include "qvr/lib/fsys/fsys.h"
