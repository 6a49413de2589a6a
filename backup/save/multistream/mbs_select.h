// Which emitter of a save point gets the scout's next name: an idle one
// first, else a busy one within a small window of unacknowledged items
// (waiting for acknowledgements when every one is over it); and the inode
// tables that keep all names of a hard-linked file on one emitter.
#pragma once

#include <cstdint>

#include "backup/save/multistream/mbs_pipe.h"

// The index among emitters 0 to cnt-1: the lowest idle one, else the
// highest within the window (20 with cnt 1, else 3), else, after reading
// the acknowledgements that arrive, again. -1 when waiting or reading fails.
int find_idle_emitter(mbs_emitter *emitters, int cnt);
// Index of the first of emitters 0 to cnt-1 whose inode table holds inode,
// or -1.
int find_link_inode(const mbs_emitter *emitters, int cnt, uint32_t inode);
// Records inode in e's table, which stays in ascending order.
void record_link_inode(mbs_emitter *e, uint32_t inode);
// Capacity 2 x capacity + 1 (1, 3, 7, ...), entries kept; never fails.
void grow_link_hashes(mbs_emitter *e);
// Emitter index's inode table at debug level 10.
void dump_hashes(const mbs_emitter *emitters, int index);
