// Volume synchronisation: gives every save set that is on a source volume
// and not on its destination a clone on the destination (fragments mapped,
// retention recorded), in full mode also drops the destination's clones of
// save sets no longer on the source, and stores the destinations' save-set
// lists and amounts. Up to two source/destination pairs per run. Records
// are the caller's; save sets and volumes are stored on the calling
// thread's media database connection.
#pragma once

#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"

// A retention <= 0 is full mode. Any save set that cannot be stored makes
// the result message 66458; its id is left out of the stored destination.
errinfo *mdb_sync_volumes(vol_t *source, vol_t *destination, vol_t *source2, vol_t *destination2,
                          int64_t retention);
// new_out/extra_out get new arrays (the caller frees their values).
errinfo *mdb_sync_vol_ssids(const vol_t *source, vol_t *destination, ssids_t *new_out,
                            ssids_t *extra_out, int full);
// 1 when a clone was added; *cloneid in: the id to give (0: 2, or 1 for the
// second pair), out: the new clone's or the existing destination clone's id.
int mdb_replicate_clone_by_volid(ss_t *ss, int64_t *cloneid, const qjui_t *source_volid,
                                 const qjui_t *destination_volid, int64_t retention, int second);
// 1 when the volume record changed.
int crosscheckvol(vol_t *vol, const ss_lst *ss_list, int keep);
