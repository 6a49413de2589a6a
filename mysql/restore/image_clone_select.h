// Which clone of a block-based save set an image recovery reads: a clone on
// a disk-type device (or the appliance's cloud tier) chosen or checked, and
// a clone whose volume belongs to a given pool. Clones flagged incomplete
// (0x10000) or suspect (0x20000), or without fragments, are never chosen.
// The volume records are fetched from the media database and freed before
// the calls return. One thread.
#pragma once

#include <cstdint>

struct errinfo;
struct ss_t;

constexpr int BBB_CLONE_ON_DISK = 1;
constexpr int BBB_CLONE_NOT_ON_DISK = 2;
constexpr int BBB_CLONE_ON_CLOUD_TIER = 3;

// *clone_id in: the requested clone (0: any); out: the chosen one when none
// was requested. *kind: BBB_CLONE_*. An error only for a requested clone
// that cannot be used (205296 flagged or without fragments, 205297 volume
// not read).
errinfo *check_bbb_saveset_volume_on_disk(const ss_t *ss, uint64_t *clone_id, int *kind);

// 1 and *clone_id when a usable clone's volume is in exactly that pool.
int get_cloneid_from_pool(const ss_t *ss, const char *pool, uint64_t *clone_id);
