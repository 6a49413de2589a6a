// The directory-based resource database (and, through resdb_mem, its memory
// variant): every resource held in memory, indexed by a resource cache, each
// directory's resources written one file each.
//
// State of a dirdb: `dirs` sorted by path case-blind; a type belongs to the
// first directory whose types list it; `cache` indexes every node of every
// directory; `depth` counts open update transactions (commits are deferred
// while it is above 0); `mutex` is held by every operation for its whole run.
#pragma once

#include "qvr/lib/rap/resdb.h"

struct attr;
struct errinfo;
struct qj_mutex;
struct rescache;
struct val;
struct dirdb_dir;

struct dirdb {
    resdb handle;  // first: the handle and the record are one allocation
    dirdb_dir *dirs = nullptr;
    rescache *cache = nullptr;
    int depth = 0;
    int io_disabled = 0;
    qj_mutex *mutex = nullptr;
    int flags = 0;  // without RESDB_ADD
};

// The operation table that resdb_is_dirdb recognises.
extern const resdb_ops dirdb_ops;

// Opens the directories named by `directories` (attribute name: path;
// values: its types, none for the types found there) with open(2) access
// flags and RESDB_* bits; `mode` is for directories made (files get mode
// without execute bits). *out gets the handle (close it through its close
// slot). Without RESDB_TOLERANT the first failure closes the handle and
// clears *out; with it the first failure is returned and the handle stays.
// RESDB_ADD with *out set adds to that handle.
errinfo *resdb_dir(attr *directories, int flags, int mode, resdb **out);
// As resdb_dir, but files whose first "type: " line names a type their
// directory does not want are not read.
errinfo *dirdb_open_prefiltered(attr *directories, int flags, int mode, resdb **out);

struct resdb_server_params {
    const char *path;
    int flags;
    int version;  // only 2 is accepted
};
// One directory with `types` (mode 0700) through resdb_dir, or through
// dirdb_open_prefiltered for the _types form; *out is cleared first.
errinfo *resdb_server_open(const val *types, const resdb_server_params *params, resdb **out);
errinfo *resdb_server_open_types(const val *types, const resdb_server_params *params, resdb **out);

// Create and delete in memory only: no file is written or removed.
errinfo *dirdb_res_create(resdb *db, resource *res);
errinfo *dirdb_res_delete(resdb *db, resource *res);

// A new handle and record with an empty cache (used by resdb_mem).
dirdb *dirdb_new_record();
