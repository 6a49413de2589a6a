// The earlier backup an incremental or level backup builds on, found in the
// media database: its as-of (backup) time, its start time, the stream count
// of the full that ends its chain and, for index lookups of renamed
// directories, the index time range.
//
// Block-based mode: 0 a traditional save (block-based save sets skipped),
// 1 a block-based save, other values either kind. Every lookup runs on the
// calling thread's media-database connection; errors are logged, never
// returned: "not found" is 0.
#pragma once

#include <cstddef>
#include <cstdint>

struct attr;
struct ss_lst;
struct ss_t;
struct val;

// The save sets of name before time below query level (logged, absent on
// error).
ss_lst *query_ss_byname(int flag, const char *client, const char *name, int64_t time, int level,
                        const attr *attributes);
// The same with the name's other encodings tried; the form that matched
// goes to matched (size bytes).
ss_lst *query_ss_byname_any_encoding(int flag, const char *client, const char *name, int64_t time,
                                     int level, const attr *attributes, char *matched, size_t size);
// The as-of time of the newest usable save set below level whose chain
// reaches a usable full, or 0; the current time for level -1. *start its
// start time, *count the full's streams (both may be absent).
int64_t find_prior_backup(const char *client, const char *name, int level, int64_t time,
                          int tolerate_not_browsable, int64_t *start, int block_based, int *count);
int64_t find_prior_backup_bbb(const char *client, const char *name, int level, int64_t time,
                              int tolerate_not_browsable, int64_t *start, int block_based);
// find_prior_backup of traditional save sets, with and without the start.
int64_t find_prior_backup_start(const char *client, const char *name, int level, int64_t time,
                                int tolerate_not_browsable, int64_t *start);
int64_t find_prior_backup_time(const char *client, const char *name, int level, int64_t time,
                               int tolerate_not_browsable);
// A copy of the "*VADP_CBT_ID" values of the save set find_prior_backup
// would take, of either kind (caller frees); absent when it has none or no
// usable full lies below it.
val *find_prior_vadp_cbt_id(const char *client, const char *name, int level, int64_t time,
                            int tolerate_not_browsable);
// The index-lookup form: one query, a walk of the sorted list; *low and
// *high the range from the full to the newest renamed-directory backup.
int64_t get_stime_lookup_idx(const char *client, const char *name, int level, int64_t time,
                             int tolerate_not_browsable, int index_mode, int64_t *start,
                             int64_t *low, int64_t *high, int block_based, int *count, int is_ndmp);
// 1 with *time the cover save set's earlier save time (else ss_time).
int cover_savetime(const ss_t *ss, int64_t *time);
// "*mbs stream count", else the "*mbs dependents" count + 1, else 1.
int get_prior_mbs_num(const ss_t *ss);
// get_stime_lookup_idx without the stream count, not for an NDMP backup; the
// _trad form of traditional save sets.
int64_t get_stime_lookup_idx_nocount(const char *client, const char *name, int level, int64_t time,
                                     int tolerate_not_browsable, int index_mode, int64_t *start,
                                     int64_t *low, int64_t *high, int block_based);
int64_t get_stime_lookup_idx_trad(const char *client, const char *name, int level, int64_t time,
                                  int tolerate_not_browsable, int index_mode, int64_t *start,
                                  int64_t *low, int64_t *high);
