// The backup level a save point really runs at: promoted to full when no
// earlier backup exists or the number of save streams changed since it, and
// for other levels the as-of time, start time and index range of the backup
// it builds on.
#pragma once

#include <cstdint>

#include "backup/save/common/save.h"

// The save parameters the decision reads and writes.
struct save_level_ctx {
    const char *level_text;  // the save's level text, may be absent
    int idx_lookup;          // 2: index lookups of renamed directories on
    int64_t timelo, timehi;  // their index time range
    int64_t prior_start;     // the start time of the backup built on
};

// Decides for the save set name started at start; flags' level code and
// name, *asof and ctx are written. Never fails: a lookup that finds nothing
// gives a full (with its message). sd_max_streams 0 or less: the -M count.
void determine_backup_level_for_saveset(save_level_ctx *ctx, save_flags_t *flags, const char *name,
                                        int64_t start, int64_t *asof, int sd_max_streams);
// The stream count of the previous backup of name at flags' level: -1 none
// (or bad input), 1 single stream, n + 1 with n "*mbs dependents".
int get_stream_number(const char *name, const save_flags_t *flags);

// What one save point of a parallel save runs at.
struct save_point_level {
    int64_t since;        // its as-of time, 0 none
    uint32_t idx_lookup;  // the renamed-directory lookup mode after the decision
    int64_t timelo, timehi;
};
// Decides the level of save point path with streams streams on point_flags,
// the point's own copy (its level_name must be the point's to free: it is
// replaced). The lookup mode and range start from the calling thread's walk
// state. A full (requested or promoted) saves everything; without a level
// name the caller's since stays.
save_point_level decide_save_point_level(save_flags_t *point_flags, const char *path, int64_t since,
                                         int64_t start, int streams);
