// Type information for clients: the published description of a resource
// type read back from a database into attribute descriptions (resinfo), with
// a per-thread cache; generic descriptions for undescribed attributes,
// printing a resource through its descriptions, and default values.
//
// State: the cache (database, type name, description list, fetch time) lives
// in the calling thread's RAP block and is freed with it; the two numbers
// below are process-wide and read without a lock. The callouts of rap_type.h
// are read and must be set before threads fetch descriptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

#include "qvr/lib/rap/rap_type.h"

struct attr;
struct resdb;

// Seconds a cached list is used (57 at start); 0 or less: no cache.
extern int64_t Type_info_cache_timeout;
// Lists cached before this time are stale (refresh_type_info_cache sets it).
extern time_t Type_info_cache_last_reset;

// The descriptions of the type named by attrs' first "type" value, from db;
// the caller frees them (resinfo_free). Absent without a type, a database or
// a stored description.
resinfo *info_get(resdb *db, const attr *attrs);
// Makes every thread's cached list stale.
void refresh_type_info_cache();
// The stored description attributes of attrs' type, completed with "type
// classes", "type references" and "type table"; the caller frees the list.
attr *restype_get(resdb *db, const attr *attrs);
// resinfo_get_info(descs, attrs, 1).
resinfo *resinfo_get(const resinfo *descs, attr *attrs);
// New descriptions (caller frees) copied from descs, each linked to the
// attribute of attrs with its name; with add_generic, undescribed attributes
// get generic read-only descriptions. The links borrow attrs.
resinfo *resinfo_get_info(const resinfo *descs, attr *attrs, int add_generic);
// Prints the linked attributes the options allow: 0x2 read-only dynamic
// ones, 0x4 hidden ones, 0x20 the print flag 2, 0x10 the resource id line.
// "internal" attributes never; "encrypt" values as stars.
void resinfo_print(FILE *fp, const resource *res, const resinfo *descs, int options);
// One attribute per description holding a copy of its defaults (caller
// frees the list).
attr *info_default(const resinfo *descs);
