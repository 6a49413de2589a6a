// The memory resource database: a directory database with one directory
// that has no path, so nothing is ever read or written.
#pragma once

#include "qvr/lib/rap/resdb.h"

struct errinfo;
struct val;

// A new memory database holding the types of `types` (copied; none: every
// create fails with RAP error 11). *out gets the handle, closed through its
// close slot; on failure *out is cleared. Thread-safe as any dirdb handle.
errinfo *resdb_mem(const val *types, resdb **out);
