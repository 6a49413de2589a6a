// Renamed-directory detection in an incremental save: a directory the
// client file index does not know under its present name and file id is
// saved with everything below it.
#pragma once

#include <cstdint>

struct sv_t;
struct statattr;
struct errinfo;
struct saverec;

extern uint64_t Total_num_index_lookups;
extern uint64_t Total_time_index_lookup;  // microseconds
// Debug level from which lookups are timed (6; 0 with the debug
// directory's flag file "trace_index_lookup_perf").
extern int Debug_rename_perf;
void rename_perf_setup();
// The lookup timing totals, when any lookup was timed.
void rename_perf_summary();

// The index lookup of one path in the save's time window, timed from the
// debug level above: the index client's version-6 lookup on the thread's
// index session. *count records found (at most 1), *first the first (the
// caller frees it with xdr_saverec over __xdr, then free).
errinfo *do_index_lookup(sv_t *sv, const char *path, uint32_t *count, saverec **first);
// *found 1: known (or not to be looked up), 0: renamed.
errinfo *lookup_directory(sv_t *sv, const statattr *st, int *found, uint32_t parent_nodirchange,
                          int64_t parent_mtime);
int is_same_fileid(const sv_t *sv, const statattr *st, uint64_t fileid);
int clientdb_disabled(sv_t *sv, int flag);
int check_renamed_file_disabled(void *ignored, void *data);
// The walk's check of a directory it has opened: the walk result (NOMOD
// when nothing is to report); may set sv_parent_not_in_index.
int rendir_check(sv_t *sv, const statattr *st, int64_t parent_mtime_at_start);
