// The check criteria: the chain of save sets of one client and name, newest
// first, walked down to a full before a synthetic full, a catch-up
// incremental, an "incr_synth_full" level or a rehydration; the answer
// says the level and anchor of the new backup and, for a synthetic full,
// the save sets that take part.
#pragma once

#include <cstdint>

#include "qvr/mmdb/csc.h"

struct errinfo;

// The answer into out (cleared first; the caller clears it afterwards). The
// error of a failed walk; out->status 4 when the newest save set is a full
// and a synthetic full is unnecessary. Queries run on the calling thread's
// media-database connection; in->savesets, when given, stay the caller's.
errinfo *check_criteria(const csc_input *in, csc_output *out);
// The "incr_synth_full" decision for the save program (level must be -10):
// the answer's stream count, level, backup start time, index range and
// anchor time; every output may be absent. The error, or absent.
errinfo *csc_get_savetime(const char *client, const char *name, int level, int64_t *start,
                          int64_t *range_low, int64_t *range_high, int block_based, int *count,
                          int64_t *time, int *level_out, int *status);
// The save time of the client's first save set in [from, limit] that is no
// bootstrap or index save set; limit when there is none; never below from.
int64_t next_savetime_after(const char *client, int64_t from, int64_t limit);
