// Orderings of the snapshot service's object-list nodes for restores, and
// the search for the copy of a save set that lives in a given media pool.
//
// The comparators are not strict weak orderings (an object not named by a
// path sorts before everything, itself included): they serve only the sorted
// insertion of ss_objectlist_add, never std::sort or qsort.
#pragma once

#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/snap/snap_prot.h"

struct errinfo;

int ss_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b);
int vol_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b);
int restloc_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b);
int vss_dest_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b);
int irmcp_cmp_func(const pb_objectlist_t *a, const pb_objectlist_t *b);

// Restore hints: snapshot save sets only, conventional ones only; any other
// value takes either.
constexpr int SNV_HINT_PIT = 1;
constexpr int SNV_HINT_SS = 2;

// 1 when a clone of the save set lies on a volume of the pool, else 0.
int doesSSbelongtoThePool(const ss_t *saveSet, const char *pool, int restoreHint);
// On success *saveSet is the matching record (the one given when it already
// matches), owned by the caller; on failure *saveSet may have been freed and
// emptied.
errinfo *FetchSSmatchingThePool(ss_t **saveSet, const char *pool, int restoreHint);
