// The NFS version 3 records, their xdr_* routines and the client stubs, generated at
// build time from libqxnfs/nfs3.x (the build tree's gen/ directory).
#pragma once

#include <nfs3_xdr.h>
