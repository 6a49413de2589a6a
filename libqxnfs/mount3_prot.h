// The MOUNT version 3 records, their xdr_* routines and the client stubs, generated at
// build time from libqxnfs/mount3.x (the build tree's gen/ directory).
#pragma once

#include <mount3_xdr.h>
