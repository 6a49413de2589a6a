// The NFS version 4 records, their xdr_* routines and the client stubs, generated at
// build time from libqxnfs/nfs4.x (the build tree's gen/ directory).
#pragma once

#include <nfs4_xdr.h>
