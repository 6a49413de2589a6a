// Flags of a save set carried over to the backups that depend on it: the
// chain of later save sets of the same client, name and kind that were made
// on top of it, marked from the newest back to it.
#pragma once

#include <cstdint>

struct index_purgelist_t;
struct qjui_t;
struct ss_lst;
struct ss_t;

// The next save set after node in a list sorted by save time, oldest first,
// that depends on node's (the dependency rules of levels 0, 1-9 and 10;
// block-based and file-system save sets never depend on each other); one
// that has 0x100 and a bit of set is passed over. 1 with *out, else 0. With
// purge, the dependent's client and save time are added to it.
int next_dependent(const ss_lst *node, uint32_t set, const ss_lst **out, index_purgelist_t **purge);
// Sets the bits of set and clears those of clear on node's save set and,
// first, on every save set depending on it, newest first; each record is
// read afresh and stored through the calling thread's media-database
// connection. Failures skip the record; nothing is reported.
void mark_dependents(const ss_lst *node, uint32_t set, uint32_t clear, index_purgelist_t **purge);
// mark_dependents for the save sets of ids, or the volume form: with bit
// 0x1000 in set or clear the clones on volume1 (and volume2) get or lose the
// mark; volumes may be absent.
void mark_saveset_dependents(uint32_t count, const qjui_t *ids, const qjui_t *volume1,
                             const qjui_t *volume2, uint32_t set, uint32_t clear,
                             index_purgelist_t **purge);
void mark_saveset_dependents_nopurge(uint32_t count, const qjui_t *ids, const qjui_t *volume1,
                                     const qjui_t *volume2, uint32_t set, uint32_t clear);
// Order by client, then name (strcmp), then save time ascending.
int ss_cmp_host_name_time(const ss_t *a, const ss_t *b);
