// The appliance's deduplication statistics of a save set's clones, kept as
// "v1:CLONEID:S1:S2:S3" values of the record's "*ss stovane dedup
// statistics" attribute, one value per clone.
#pragma once

#include <cstdint>

struct attr;
struct errinfo;
struct ss_t;

// Sets the clone's value (replacing one of the same clone): 180384 without
// attributes, 180385 without a clone id, 180386 when nothing was written.
errinfo *mdb_add_clone_zv_stats_to_ss(ss_t *ss, uint64_t cloneid, uint64_t s1, uint64_t s2,
                                      uint64_t s3);
errinfo *mdb_build_clone_zv_stats_attr(attr **attributes, uint64_t cloneid, uint64_t s1,
                                       uint64_t s2, uint64_t s3);
// 1 with the clone's three figures, 0 without a readable value of it.
int mdb_get_clone_zv_stats_from_ss(const ss_t *ss, uint64_t cloneid, uint64_t *s1, uint64_t *s2,
                                   uint64_t *s3);
// Drops the clone's value (the attribute with its last value); 0 when there
// was none to look at.
int mdb_remove_clone_zv_stats_attr(attr **attributes, uint64_t cloneid);
