// The checks the check criteria make of each member of a chain of save
// sets (newest first): its state, the index time range linking it to the
// members accepted so far, its checkpoint parts, the save set its anchor
// time names, a rehydrated save set's source, and whether a dedup save set
// was rehydrated already. None of them changes the media database.
#pragma once

#include <cstdint>

#include "qvr/mmdb/csc.h"

struct errinfo;
struct ss_t;

// The chain state of one walk: members accepted, the level examined last,
// the first member's backup time and the index range seen so far.
struct csc_chain {
    int count;
    int level;
    int64_t first_backup_time;
    int64_t low;
    int64_t high;
    int64_t last_high;
};

// The members accepted, in order; capacity the number of candidates.
struct csc_members {
    ss_node **nodes;
    int count;
    int capacity;
};

// *anchor (0 when none) is the record's "*anchor save set time".
errinfo *csc_check_ss_state(const ss_t *ss, int link_required, int64_t *anchor,
                            int check_incomplete, int rehydrate);
// Records node as a member and checks that its index time range continues
// the chain's; a broken link restarts the members with node alone.
errinfo *csc_check_index_link(ss_node *node, csc_chain *state, int require, int check_link,
                              csc_members *members);
// *parts: how many save sets (node and the older ones after it) form node's
// checkpointed backup; *is_full: node's level is 0.
errinfo *csc_checkpoint_sequence(const ss_node *node, int *parts, int *is_full);
// Moves *current down to the older save set whose backup time (or save time)
// is anchor; absent at the end of the list, which passes.
errinfo *csc_follow_anchor(ss_node **current, int64_t anchor);
// A rehydrated, no longer browsable *current becomes the save set it was
// rehydrated from when the list holds it.
void csc_skip_to_rehydration_source(ss_node **current);
// 84541 when a candidate since since is the rehydration of the save set of
// time.
errinfo *csc_check_already_rehydrated(const ss_node *candidates, int64_t since, int64_t time);
