// The save sets a consolidation starts from: those of one client and name in
// a time range of the media database, whatever form the name is stored in,
// snapshots dropped, with the latest usable full and, pruned, only the chain
// from it.
#pragma once

#include <cstdint>

#include "qvr/mmdb/csc.h"

struct errinfo;
struct ssr_rslt;

// The range query's result with the surviving save sets (*result, freed with
// ssr_rslt_free) and the name form that found them (*matched, the caller's).
// name may have a trailing separator cut off during the call; it is put back
// before the call returns. *latest_full (set by the caller, 0 to start)
// becomes the latest usable full's save time. Errors: 89844, 89845, 89846,
// 83598, 87811 (no such save set), 87812 (no usable full).
errinfo *get_consolidation_savesets(const char *client, char *name, int64_t start, int64_t end,
                                    int prune, int any_case, int64_t *latest_full, char **matched,
                                    ssr_rslt **result);
// The input's save sets of its backup mode as a new node list (clone 0),
// their number and the name form found; 73914 when there is no result.
errinfo *csc_get_savesets(const csc_input *in, int *count, ss_node **list, char **matched);
// Frees a result of get_consolidation_savesets; absent is allowed.
void ssr_rslt_free(ssr_rslt *result);
