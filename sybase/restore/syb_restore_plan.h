// The backups of a Sybase restore: index queries through XBSA, the chain of
// one database for a point in time, and the announcement of a load.
// No shared state; an XBSA handle is used by one thread at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "xbsa/xbsa.h"

struct dosdirentry;

// One backup: its summary object's creation time, level (0 full, 1
// cumulative, 9, 10 incremental) and stripe count (0 when none is told).
struct syb_backup_entry {
    int64_t time = 0;
    int32_t level = 0;
    int32_t stripes = 0;
};

// Kept in ascending order of time; equal times keep their order of arrival.
using syb_backup_list = std::vector<syb_backup_entry>;

// The level and stripes of an object information text "<level>:<stripes>";
// an unrecognised level reads as full.
syb_backup_entry syb_entry_from_info(const char *info, int64_t time);
// Sorted insertion after the last entry whose time is not later.
void backup_list_insert(syb_backup_list *list, const syb_backup_entry &entry);
// Drops every entry before the last full one; a list without one empties.
void backup_list_from_last_full(syb_backup_list *list);
// Full, then the last cumulative and what follows it (flag set), or full
// and the incrementals alone (flag clear); a head that is not full stays.
void apply_cumulative_rule(syb_backup_list *list, int use_cumulative);
// At least 1 for a list with entries, 0 for an empty one.
int32_t backup_list_max_stripes(const syb_backup_list &list);
// "full", "cumulative", "incremental" or "unknown".
const char *syb_level_name(int32_t level);

// What a query adds to a list: objects not later than the newest full seen
// in this query are passed over, a full one moves that bound. Exposed for
// the planning table; syb_query_backups feeds it each answered object.
struct syb_query_walk {
    int64_t newest_full = 0;
    // 1 when the object became an entry of list.
    int add(syb_backup_list *list, const char *info, int64_t time);
};

// Queries owner "SYBASE" for /<instance> and /<db> (or "/" without db),
// creation times within [lower, upper] (0: no bound). 0, or -1 after the
// error was printed. An empty answer is 0 with an empty list. With opaque,
// it receives the stored opaque data of the last object that became an
// entry (empty when none had any).
int syb_query_backups(BSA_Handle handle, int64_t upper, int64_t lower, const char *instance,
                      const char *db, std::string *opaque, syb_backup_list *out);

// Appends to *list the entries of the continuation objects //<1>/, //<2>/
// ... of the instance's directory made at or after time, until one is
// missing or carries no data. -1 after a printed query error; an object
// that does not decode is printed and ends the walk with 0.
int syb_read_continuation_dirs(BSA_Handle handle, int64_t time, const char *instance,
                               dosdirentry **list);

// The database names the newest full backup of the instance at or before
// recover_time recorded, continuations included, in *dirs (the caller frees
// it with syb_free_dir_entries). false after a printed error (170327,
// 24234, 170328, a decoding error).
bool syb_restore_instance(BSA_Handle handle, int64_t recover_time, const char *instance,
                          dosdirentry **dirs);

// The chain to load for db at recover_time, or false after a printed error
// (142219 nothing found, 170330 no full backup).
bool syb_restore_chain(BSA_Handle handle, int64_t recover_time, int exact_savetime,
                       int use_cumulative, const char *instance, const char *db,
                       const char *display, syb_backup_list *chain);

// The earliest backup after recover_time and before now that no full backup
// precedes; level -1 when there is none. false after a printed error.
bool get_restore_element(BSA_Handle handle, int64_t now, int64_t recover_time, const char *instance,
                         const char *db, syb_backup_entry *out);

// Message 186942 for the entry.
void syb_announce_backup(const syb_backup_entry &entry, const char *display);
