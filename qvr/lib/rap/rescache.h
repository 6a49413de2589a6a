// The resource cache of a directory or memory database: three indexes over
// the database's own reslist nodes (by resource number, by type, and the
// nodes carrying "types created").
//
// State: the id index is sorted by resnum_cmp; the "types created" list and
// each type's node array keep insertion order, a node at most once in the
// former; a type entry exists only while it has nodes. The cache holds
// pointers only: nodes belong to the database, which adds each node it loads
// or creates and removes it before freeing it. Bytes 24-27 of a node's
// identity hold its last known position in the id index (a hint every lookup
// verifies). No locking: one cache belongs to one database handle and is used
// under that handle's mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvr/lib/rap/resource.h"

struct rescache_type {
    std::string name;              // the cache's own copy
    std::vector<reslist *> nodes;  // insertion order
};

// The type table: one entry per type; find_types reorders it with use.
using rescache_types = std::vector<rescache_type>;

struct rescache {
    std::vector<reslist *> byid;     // sorted by resource number
    std::vector<reslist *> created;  // nodes with "types created"
    rescache_types types;
};

constexpr uint32_t RESCACHE_NONE = 0xFFFFFFFFu;

// A new empty cache; free it with destroy_rescache (absent is ignored),
// which leaves the nodes alone.
rescache *init_rescache();
void destroy_rescache(rescache *cache);

// Indexes a node, which must stay alive until deletefrom_rescache.
void addto_rescache(rescache *cache, reslist *node);
// Removes the node (this pointer) from every index; a node not indexed is
// ignored.
void deletefrom_rescache(rescache *cache, reslist *node);
// Position in the id index of the node with node's resource number, or
// RESCACHE_NONE (also for an absent cache). Refreshes the stored node's hint.
uint32_t find_byresid(rescache *cache, reslist *node);
// The stored node with id's resource number (id's hint is used), or absent.
reslist *querybyid_rescache(rescache *cache, const resid *id);
// Position of the type's entry (any case), or RESCACHE_NONE. A match at
// position i > 0 is exchanged with its predecessor, so i - 1 is returned.
uint32_t find_types(rescache_types *table, const char *name);
// Number of nodes of the type; *nodes gets the cache's own array (valid
// until the cache changes), absent with 0 when the type is unknown.
uint32_t querybytype_rescache(rescache *cache, const char *type, reslist ***nodes);
// A new residlist (caller frees) with copies of the identity of the first
// node of every type, in type-table order; absent for an empty cache.
void oneofeachtype(rescache *cache, residlist **ids);
// Appends the node to the "types created" list when it has that attribute
// and is not listed yet.
void addto_created(rescache *cache, reslist *node);
// The count of the "types created" list; *nodes gets the cache's own array.
uint32_t querybycreated_rescache(rescache *cache, reslist ***nodes);
