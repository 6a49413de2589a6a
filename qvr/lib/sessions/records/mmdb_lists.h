// Save-set and volume lists in memory: their orders, filters, predicates on
// one save set, a volume's sorted save-set array, small list builders and
// the making of new save-set and volume ids. Nothing here talks to the
// server; everything works on records the caller owns, except the id
// generator, whose per-second counters are process-wide under one mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/records/idset.h"

// The media database's assertion error (message 0, code 85001) naming the
// function (or "?"), printed to standard error; an error-ring record.
errinfo *mdb_assert_err(const char *name);

// Node orders for list_sort: each gets the addresses of two node pointers.
int mdb_cmp_sl_series(const void *a, const void *b);
int mdb_cmp_sl_time_name(const void *a, const void *b);
int mdb_cmp_sl_ssid(const void *a, const void *b);
int mdb_cmp_vol_name(const void *a, const void *b);
int mdb_cmp_vol_location(const void *a, const void *b);
int mdb_cmp_vol_cmedia(const void *a, const void *b);

// An array of the list's records (the caller frees the array, not the
// records) sorted by ss_time or case-insensitive ss_host; returns its
// length, 0 with no array for an empty list or when memory runs out.
uint32_t ss_sortbydate(ss_lst *list, ss_t ***array);
uint32_t ss_sortbyhostname(ss_lst *list, ss_t ***array);
// Selection sort in place: the node `before` prefers is pushed first, so it
// ends last. 0 when list_head is absent.
int sort_saveset_list(ss_lst **list_head, int (*before)(const ss_t *a, const ss_t *b));
// Non-zero when a was saved before b.
int ss_older(const ss_t *a, const ss_t *b);

// Moves the nodes that match the tests selected by mask into a new list
// (reverse order) and returns it; the rest keep their order.
ss_lst *filteroddities(ss_lst **list_head, uint32_t mask);
// Removes and frees volumes whose id is the zero id or not an id.
void filter_special_vols(vol_lst **list_head);

// Clone flag bits.
constexpr uint32_t SSI_INCOMPLETE = 0x10000;
constexpr uint32_t SSI_SUSPECT = 0x20000;
constexpr uint32_t SSI_MIRROR = 0x40000;

// Predicates on one record (1 or 0).
int is_snapset(const ss_t *ss);
int is_nas_snapset(const ss_t *ss);
int is_coverset(const ss_t *ss);
int is_rollover_saveset(const ss_t *ss);
int is_ndmp_ms_backup(const ss_t *ss);
int is_ndmp_ms_parent_ss(const ss_t *ss);
// 1 when at least two clones lack SSI_MIRROR.
int clone_exists(const ss_t *ss);
// 1 and *out set when the save set has a positive backup time (use_start:
// "*backup start time" when present); else 0 with *out 0. A level-0
// synthetic full answers its "*anchor save set time".
int get_backup_time_from_ss(const ss_t *ss, int use_start, int64_t *out);

// A volume's save-set array, kept ascending by comp_qjui (an out-of-order
// array is sorted when a search exposes it).
qjui_t *find_ssid(vol_t *vol, const qjui_t *id);
// 1 inserted, 0 already present (or no volume), -1 out of memory (unchanged).
int add_ssid(vol_t *vol, const qjui_t *id);
int add_ssid_sorted(vol_t *vol, const qjui_t *id);
void drop_ssid(vol_t *vol, const qjui_t *id);
// into := union of both (sorted; an id of both once). 0 out of memory.
int merge_ssids(ssids_t *from, ssids_t *into);
int merge_vol_ssids(vol_t *from_vol, vol_t *into_vol);

// Builders: push a new node holding a duplicate of the record; the error is
// the system error of a failed allocation.
errinfo *vol_lst_insert(vol_lst **list_head, const vol_t *vol);
errinfo *ss_lst_insert(ss_lst **list_head, const ss_t *ss);
errinfo *client_id_map_lst_insert(client_id_map_lst **list_head, const client_id_map *map);
// Pushes the first (or every, with all) node's ss_ssid onto the id list.
errinfo *create_ssid_lst(const ss_lst *ss_list, ssid_lst **ssid_list_head, int all);
// ssids gets a new array of every node's id (count 0, no array when empty).
errinfo *ss_lst_to_ssids_t(const ss_lst *ss_list, ssids_t *ssids);
volid_list *volid_list_new(const qjui_t *id);
errinfo *volid_list_insert(volid_list **list_head, const qjui_t *id);
int volid_list_has_volid(const volid_list *list, const qjui_t *id);
void volid_list_free(volid_list *list);
ss_vols_lst *ss_vols_lst_new(const volid_list *volids, const qjui_t *ssid);
errinfo *ss_vols_lst_insert(ss_vols_lst **list_head, const volid_list *volids, const qjui_t *ssid);

// New ids: type 6 (save set) or 5 (volume) over the next private value;
// thread-safe. The 257th id of one second (the one clock's) waits for the
// next. The error is the generator's (mutex failure).
errinfo *ssid_create(qjui_t *id);
errinfo *volid_create(qjui_t *id);
uint32_t ssid_to_sessionid(const qjui_t *id);
uint32_t volid_to_sessionid(const qjui_t *id);

// "undef" (localised) for a time <= 0, else the long (length >= 600) or short text.
char *prntime(char *buffer, size_t length, int64_t time);
