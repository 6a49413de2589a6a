// Content merges of media databases: merging volumes, save sets and
// client-id maps in, backing a merge out by name, and cleaning merged
// volumes. Each runs on the calling thread's connection (mmdb_client.h)
// with its immediate retry and returns an error-ring record, absent on
// success. The flag of the back-out is the daemon's; it is passed through.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

// Procedure 98.
errinfo *merge_mediadb_content(const vol_lst *volumes, const ss_lst *save_sets,
                               const client_id_map_lst *maps);
// Procedure 99: on success the two counts of the reply go to first and
// second (each optional); otherwise the reply's error.
errinfo *backout_merged_volumes(const char *name, bool_t flag, int32_t *first, int32_t *second);
// Procedure 100.
errinfo *clean_merged_volumes(const ss_vols_lst *list);
