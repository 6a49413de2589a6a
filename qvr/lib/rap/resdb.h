// The resource database handle: one operation table per back end (directory
// and memory, file, network) and the queries that run on any handle.
//
// Every operation takes the handle first and, except kind, returns an
// errinfo (absent on success) from the calling thread's error ring: the
// caller reads it and releases it with err_free, never free(). Handles may be
// shared by threads: each back end serialises its operations on one mutex.
#pragma once

#include <cstdint>
#include <ctime>

#include "qvr/lib/rap/resource.h"

struct attr;
struct errinfo;
struct val;
struct resdb;

// Fifteen slots in this order. `del` is the delete slot.
struct resdb_ops {
    errinfo *(*create)(resdb *db, resource *res);
    errinfo *(*del)(resdb *db, resource *res);
    errinfo *(*update)(resdb *db, resource *res);
    errinfo *(*append)(resdb *db, resource *res);
    errinfo *(*retrieve)(resdb *db, resource *res);
    errinfo *(*retrieve_list)(resdb *db, residlist *ids, attr *selection, reslist **out);
    errinfo *(*getids)(resdb *db, attr *query, int max, residlist **out);
    errinfo *(*latest_mtime)(resdb *db, time_t *out);
    errinfo *(*close)(resdb *db);
    errinfo *(*disable_io)(resdb *db, int on);
    errinfo *(*begin_update)(resdb *db);
    errinfo *(*end_update)(resdb *db);
    errinfo *(*flush)(resdb *db);
    errinfo *(*reserved)(resdb *db);
    int (*kind)(resdb *db);
};

// The handle is the first part of its back end's record; `priv` points at
// that record (the handle itself).
struct resdb {
    const resdb_ops *ops;
    void *priv;
};

// Back-end kinds (the kind slot).
enum { RESDB_KIND_DIR = 2, RESDB_KIND_FILE = 4, RESDB_KIND_NET = 5 };

// Open flags of the local back ends beside open(2)'s access mode and bits.
constexpr int RESDB_ADD = 0x400;          // add to the handle passed in
constexpr int RESDB_TOLERANT = 0x8000;    // keep what a failed parse produced
constexpr int RESDB_NOLOCK = 0x10000;     // internal: a file takes no lock
constexpr int RESDB_KEEPFILES = 0x20000;  // delete and invalid files keep files

// Queries. *result (caller frees with reslist_free) is empty on failure.
// At most `max` resources match; `selection` (absent: all attributes) names
// the attributes each result gets.
errinfo *resdb_query(resdb *db, attr *query, attr *selection, int max, reslist **result);
// As resdb_query, values holding one of \ . ^ $ * [ ] being case-blind
// regular expressions searched anywhere in a value; `max` limits the
// candidates, not the matches. The first pattern query of the process reads
// QVR_REGEXP_OLD ("yes"/"y": an attribute without values matches).
errinfo *resdb_querypat(resdb *db, attr *query, attr *selection, int max, reslist **result);
// The type names (caller frees with vallist_free), sorted case-blind,
// without duplicates; absent on failure.
val *resdb_types(resdb *db);
// resdb_query with both lists written as "name: value;name2:;..." texts
// (optionally in double quotes); an empty value only asks for presence.
errinfo *resdb_query_string(resdb *db, const char *query, const char *selection, int max,
                            reslist **result);
// Stores res whether it exists or not: update when its sequence number is
// nonzero, create when that fails with RAP error 12 or the number is 0.
errinfo *resdb_set(resdb *db, resource *res);
// Nonzero for a directory or memory handle; 0 for others and absent.
int resdb_is_dirdb(const resdb *db);

// Helpers of the local back ends.
// Nonzero when err is a RAP error (code 30000-39999) numbered `num`.
int rap_errnum_is(const errinfo *err, int num);
// The sequence rule of an update carrying *caller against `stored`: absent
// and *caller advanced (0xFFFFFFFF to 1) when equal, kept when ahead; when
// stored is ahead (signed 32-bit difference) message 82369 with `code`.
errinfo *resdb_seqrule(uint64_t stored, uint64_t *caller, int code);
// Makes the next pattern query read QVR_REGEXP_OLD again (tests).
void resdb_querypat_reset_rule();

// Keeps one error across calls that take records from the thread's error
// ring (which recycles a record after 32 more). Not thread-shared.
class resdb_held_error {
public:
    resdb_held_error() = default;
    ~resdb_held_error();
    resdb_held_error(const resdb_held_error &) = delete;
    resdb_held_error &operator=(const resdb_held_error &) = delete;
    // Copies err when nothing is held yet; err itself is released either way.
    void keep(errinfo *err);
    // Replaces what is held by a copy of err (absent: nothing changes).
    void keep_last(errinfo *err);
    bool held() const { return copy_ != nullptr; }
    // A fresh ring record with the kept error (absent when none); the holder
    // is empty afterwards.
    errinfo *take();

private:
    errinfo *copy_ = nullptr;
};
