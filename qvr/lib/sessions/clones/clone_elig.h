// Which clone of a save set a clone run reads, whether the save set is
// skipped, and the pool and volume checks that needs; a lock-guarded cache
// of volume records keyed by volume id.
//
// Volume cache: an htable of vol_t keyed by the 20-byte volume id (made by
// vol_cache_new); records added are owned by it. The optional mutex, when
// given, is held for a whole lookup including the fetch, so threads that
// share a cache fetch each volume once.
// is_zv_pool's answers: per pool name, process-wide, under a mutex.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct errinfo;
struct htable;
struct qj_mutex;
struct resdb;
struct val;

constexpr int VOL_C_TEXT = 257;  // size of get_volume_c's output buffers

// 1 when the pool's "media type required" is an appliance type; each pool's
// first answer (from a call with a handle or a server) is remembered for
// the process. Never fails: 0.
int is_zv_pool(resdb *db, const char *pool, const char *server);
// Forgets the remembered answers (tests).
void is_zv_pool_reset();
// *type_out a copy of the pool's first "pool type" value (caller frees).
errinfo *get_pool_type(resdb *db, const char *pool, const char *server, char **type_out);
// Absent when the pool holds exactly one Guardvane device with a volume.
errinfo *is_valid_pool_for_guardvane_ops(resdb *db, const char *server, const char *pool);

// 1 (after message 32358 or 32359) when the clone is skipped: judged_clone
// gives the flags (a continued chain's clone), clone the reported id.
int skip_clone(const ss_t *ss, const ssclone_t *judged_clone, const ssclone_t *clone);
// 1 (after message 199005) when the clone is suspect.
int is_suspect_clone(const ss_t *ss, const ssclone_t *clone);
// The clone to read (*clone_out, into ss's array) and whether the save set
// is skipped; an error only for missing arguments. cloneid 0: any clone.
errinfo *find_clone_in_ss(htable *cache, qj_mutex *cache_lock, ss_t *ss, const val *source_pools,
                          const val *source_volumes, int64_t cloneid, const qjui_t *mounted_ids,
                          int mounted_count, ssclone_t **clone_out, int *skip_out);
// 1 when the clone's first volume has its pool (by_pool 1) or name in names
// (any case); no names: 1 for a clone with fragments.
int clone_in_pools(htable *cache, qj_mutex *cache_lock, const ssclone_t *clone, const val *names,
                   int by_pool);
// Usable clones whose first volume is in the pool; -1 without clones.
int ss_clone_pool_count(htable *cache, qj_mutex *cache_lock, const ss_t *ss, const char *pool);
// Usable clones of new_ss that old_ss lacks (both sorted by ascending clone
// id) into *clones_out (heap array of pointers into new_ss, caller frees);
// -1 when memory runs out.
int get_new_cloneids(const ss_t *new_ss, const ss_t *old_ss, ssclone_t ***clones_out,
                     int verbosity);
// The id of the first clone (that one, or any for 0) with a fragment on the
// volume, 0 when none; flags whether that fragment is not the clone's first
// and whether the clone goes on to another volume.
int64_t cloneid_for_volid(const ss_t *ss, int64_t cloneid, int *not_first_out, int *continues_out,
                          qjui_t volid);

// 1 to skip the save set for this clone: started on a previous volume, a
// skipped clone, a continuation, or a continued chain whose clone with that
// id is not complete. Lines go to stderr by verbosity (or debug level 1).
int check_ss_to_skip_cloneid(const ss_t *ss, const ssclone_t *clone, int64_t cloneid,
                             int on_previous_volume, int crosses_volumes, int verbosity);

// A node of a volume list.
struct vol_node {
    vol_node *next;
    vol_t *vol;
};
// 1 with *vol_out when a node's record has the id; *count_out (optional)
// the nodes visited including the match, *prev_out (optional) the match's
// predecessor. An absent vol_out gives 0.
int find_vid_in_vol_lst(const qjui_t *volid, vol_node *list, vol_t **vol_out, int *count_out,
                        vol_node **prev_out);

// A cache for get_volume_c (htable_destroy frees it and its records).
htable *vol_cache_new();
// 0 with name and pool (each buffer VOL_C_TEXT bytes, zero-filled, cut to
// 255 characters), or -1 when the volume record cannot be had.
int get_volume_c(htable *cache, qj_mutex *cache_lock, const qjui_t *volid, char *name_out,
                 char *pool_out);
// The record (the cache's when one is given, else the caller's), or absent.
vol_t *get_volume_c_ext(htable *cache, qj_mutex *cache_lock, const qjui_t *volid);
// 1 when the volume's save-set list holds the id.
int ssid_in_vol(const qjui_t *ssid, const vol_t *volume);

// The save set's cover record into *ss_out (caller frees with ss_rec_free)
// and the distinct volumes of one clone: *cloneid_inout, or with 0 the one
// pick_one_clone chooses (its id stored back). *volids_out a new array
// (caller frees with free(), absent when empty), *count_out its size. 1 on
// success; 0 when the record cannot be fetched, no clone can be chosen
// (*ss_out still set) or memory runs out.
int get_ss_volid_list(const qjui_t *ssid, int64_t *cloneid_inout, const qjui_t *mounted_ids,
                      int mounted_count, int *count_out, qjui_t **volids_out, ss_t **ss_out);

// The latest absolute clone retention time of the save set (from "*ss clone
// retention", else "clone retention policy"), 0 when none.
int64_t max_clone_retent_time(const ss_t *ss);
