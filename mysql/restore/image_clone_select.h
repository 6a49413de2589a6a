// Which clone of a block-based save set an image recovery reads: a clone on
// a disk-type device (or the appliance's cloud tier) chosen or checked, and
// a clone whose volume belongs to a given pool. Clones flagged incomplete
// (0x10000) or suspect (0x20000), or without fragments, are never chosen.
// The volume records are fetched from the media database and freed before
// the calls return. One thread.
#pragma once

#include <cstdint>

struct bbb_options;
struct errinfo;
struct rlist_t;
struct rstart_reply;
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

// The volume and clone check before an image recovery: true when a usable
// clone whose required volumes (of the recover command's browse tree) are
// mounted or on-line was found; reports by messages. Without a requested
// clone the chosen clone is set on the browse root and its first child.
bool bbb_check_volume_online(const bbb_options *options);

// After the server granted a stream: error 164713 when the requested clone
// lies on the cloud tier and the stream is of another clone.
errinfo *check_if_zvct_clone(const bbb_options *options, const rlist_t *rlist,
                             const rstart_reply *reply);
