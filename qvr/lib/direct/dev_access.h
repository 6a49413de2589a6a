// The appliance and file-system layer's dev_access.h under its former path, for the
// callers that still name it there.
#pragma once

#include "qvr/lib/fsys/dev_access.h"
