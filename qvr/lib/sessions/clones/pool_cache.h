// The pool, device and volume cache of a clone request, the split of the
// request's save sets over it, and the hand-over of the assignments.
//
// A cache (dev_vol_cache_ctx) belongs to one caller; nothing is locked.
// Device lists and jukebox volume lists are kept in ascending order of the
// volume's written amount (v_amount), equal ones in arrival order. Counts
// mirror the lists; `total` counts devices and jukebox devices added. Each
// split first clears the previous assignments; the hand-over reads the
// assignments of the last split. NDMP entries are held apart.
#pragma once

#include <cstdint>

#include "liblocal/data/qjuuid.h"
#include "qvr/lib/protocols/mmdb_rec.h"

struct errinfo;
struct resdb;
struct val;

struct jb_entry;

struct dev_entry {
    dev_entry *next;
    dev_entry *prev;
    int dev_type;  // service type: 0 regular, 1 NDMP, 4 appliance, 7 appliance cloud tier
    int category;  // 0 other, 1 NDMP, 4 appliance
    char *host;    // storage node, or the server's name
    char *device;
    char *zone;  // restricted data zone listing the device, or absent
    val *ssids;  // assigned save-set id texts
    vol_t *vol;  // owned
    int nassigned;
};
struct dev_list {
    dev_entry *first;
    dev_entry *last;
    int count;
};

struct jb_vol_entry {
    jb_vol_entry *next;
    jb_vol_entry *prev;
    val *ssids;
    vol_t *vol;  // owned
    int nassigned;
    jb_entry *jb;
};
struct jb_vol_list {
    jb_vol_entry *first;
    jb_vol_entry *last;
    int count;
};

struct jb_entry {
    jb_entry *next;
    jb_entry *prev;
    char *name;
    char *host;
    char *zone;
    val *devices;
    jb_vol_list vols;
    int npool_vols;
    int nempty;
    val *new_ssids;  // save sets that need a new volume
    int nnew;
};
struct jb_list {
    jb_entry *first;
    jb_entry *last;
    int count;
};

// Count indices.
enum {
    DVC_NDMP_MOUNTED,
    DVC_NDMP_UNMOUNTED,
    DVC_NDMP_JB,
    DVC_APPL_MOUNTED,
    DVC_APPL_UNMOUNTED,
    DVC_OTHER_MOUNTED,
    DVC_OTHER_UNMOUNTED,
    DVC_TAPE_JB,
    DVC_COUNTS
};

struct dev_vol_cache_ctx {
    int assignable;
    int total;
    int counts[DVC_COUNTS];
    dev_list appl_mounted;
    dev_list appl_unmounted;
    dev_list other_mounted;
    dev_list other_unmounted;
    jb_list tape_jbs;
    dev_list ndmp_mounted;
    dev_list ndmp_unmounted;
    jb_list ndmp_jbs;
};
static_assert(sizeof(dev_vol_cache_ctx) == 232);

// Parses a volume or save-set id text; nonzero on success.
typedef int (*cache_parse_id_fn)(const char *text, qjui_t *out);

// Zeroes and fills the cache for the pool from the resources (db, else the
// thread's connection to server) and the media database. Failures leave the
// device or jukebox concerned out.
void build_pool_dev_vol_cache(resdb *db, const char *server, const char *pool,
                              const char *storage_node, dev_vol_cache_ctx *cache,
                              cache_parse_id_fn parse_id);
// Frees every entry and the cache itself (from malloc/calloc).
void free_dev_vol_cache_ctx(dev_vol_cache_ctx *cache);
// Clears the assignable flag and every assignment, keeping the entries.
void reset_dev_cache_ctx_sslist(dev_vol_cache_ctx *cache);

// Inserts a device entry (taken over) into the list of its category and
// mount state, raising the counts. Used by the builder; tests fill caches
// with it. mounted: the device has a volume name.
void dev_cache_add_device(dev_vol_cache_ctx *cache, dev_entry *entry, int mounted);
// Inserts a jukebox volume entry (taken over) in written-amount order.
void dev_cache_add_jb_volume(jb_entry *jb, jb_vol_entry *entry);

// Splits save_sets (id texts) over the non-NDMP (or NDMP) entries; save
// sets that no entry takes are appended to *rejected. storage_nodes absent:
// any host; zone: the caller's zone or absent.
void validate_split_request(const char *server, const val *storage_nodes, const char *zone,
                            dev_vol_cache_ctx *cache, const val *save_sets, val **rejected,
                            cache_parse_id_fn parse_id, const char *pool, const char *storage_node);
void validate_split_ndmp_request(const char *server, const val *storage_nodes, const char *zone,
                                 dev_vol_cache_ctx *cache, const val *save_sets, val **rejected,
                                 cache_parse_id_fn parse_id, const char *pool,
                                 const char *storage_node);

// Hands each assigned entry to the callback in the fixed order; the first
// error it returns is returned.
typedef errinfo *(*clone_request_fn)(void *user, int type, int kind, vol_t *volume,
                                     const char *device, const char *host,
                                     const char *recover_storage_node, val *save_sets);
errinfo *preprocess_clone_request(dev_vol_cache_ctx *cache, const char *recover_storage_node,
                                  int type, clone_request_fn callback, void *user);
errinfo *preprocess_ndmp_clone_request(dev_vol_cache_ctx *cache, const char *recover_storage_node,
                                       int type, clone_request_fn callback, void *user);

// Lines of per_line comma-separated values (0 means 1), the last value
// followed by ';'; to standard output when destination is 1, else stderr.
void print_vallist(const val *values, int destination, int per_line);
// 1 when a clone from the source device kind to the destination is allowed.
int is_consistent_devices(const char *source_type, const char *source_family,
                          const char *destination_type, const char *destination_family);
