// The choice of one clone of a save set for recovery, and what it needs:
// the volumes mounted in the server's devices, volume-id arrays and lists,
// and tests for real copies. Volume records come from the calling thread's
// volume cache (find_vol), so nothing here is shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"  // clone_exists, the clone flag bits

struct attr;
struct resdb;
struct val;

// The score of one clone: higher media and state scores are better, fewer
// unmounted fragments and a lower penalty are better.
struct rec_vol_cand {
    ssclone_t *clone;
    int32_t media;
    int32_t state;
    int32_t unmounted;
    int32_t frags;
    int32_t penalty;
};

// A clone of ss's own array, or absent when none can be judged usable.
// attributes may hold "required pools" (pool names, any case).
ssclone_t *pick_one_clone(ss_t *ss, const qjui_t *mounted_ids, int mounted_count,
                          int allow_incomplete, const attr *attributes);
// One of its two arguments: the better candidate, best on a tie.
rec_vol_cand *select_best_rec_vol(rec_vol_cand *best, rec_vol_cand *candidate);

// Replaces *ids/*count with the volumes mounted in the server's devices
// (through db, else the thread's connection to the local host); a failed
// query leaves nothing.
void get_mounted_vols(resdb *db, qjui_t **ids, int *count);
// 1 (also when already present), 0 when memory runs out (array unchanged).
// The array grows two entries at a time; free it with free().
int add_vid(const qjui_t *id, qjui_t **ids, int *count);
// Appends each id's long text form; 1.
int vidarray_to_vallist(const qjui_t *ids, int count, val **values);
// Starts an empty array and adds each value that parses as an id (others
// are passed over); 1.
int vallist_to_vidarray(const val *values, qjui_t **ids, int *count);
// Appends after the caller's head node each volume of the clone's
// fragments not yet listed; 1, or 0 (message 86560) when memory runs out.
int list_volids(volid_list *head, const ssclone_t *clone);
// Frees the nodes after head (head itself is the caller's).
void free_volids(volid_list *head);

// A short status text about the clone into out (always emptied; empty when
// the save set has no real copies). volume may be absent.
void get_clone_status(char *out, size_t out_size, const ss_t *ss, const ssclone_t *clone,
                      int verbosity, const vol_t *volume);
// The clone with that id in ss's array, or absent.
ssclone_t *find_clone(const ss_t *ss, int64_t cloneid);

// The companion of clone cloneid on the read-only or read-write twin of its
// disk volume: 1 with *companion_cloneid and *companion_is_ro (1 when the
// companion lies on the read-only twin), else 0. Fetch errors give 0.
int find_companion_clone(const ss_t *ss, int64_t cloneid, int64_t *companion_cloneid,
                         int *companion_is_ro);
