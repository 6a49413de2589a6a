// The appliance index's media-database answers and the thread-connection
// meta keys under their former path, for the callers that still name it there.
#pragma once

#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/sessions/mmdb/mmdb_zv.h"
