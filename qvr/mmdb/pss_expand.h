// Parallel-stream save sets in a chain of the check criteria: each primary's
// dependent save sets, fetched from the media database and put right after
// it, with the clone that matches the primary's.
#pragma once

#include <cstdint>

#include "qvr/mmdb/csc.h"

struct errinfo;
struct ss_t;

// Inserts after every primary (a record whose "*mbs dependents" has a value)
// its dependents newest first, raises valid_ss_cnt, and sets "*mbs
// dependents" in out->attrs from the first node. The error (103798 to
// 103804) leaves the list as far as it was expanded; the caller frees it.
// Runs the media-database queries on the calling thread's connection.
errinfo *expand_pss_ss(csc_output *out);
// The clone of dependent that sits where clone cloneid sits among primary's
// clones; 0 (the default clone) when there is none to match or it is not
// usable.
int64_t find_matching_cloneid(const ss_t *primary, int64_t cloneid, const ss_t *dependent);
