// The browse engine's lookups of the file-system (1) and Windows (2, 10) name spaces:
// one path looked up in the client file index and its entry filled, placed among its
// versions and, for a directory, expanded from its stored listing; and the batched
// lookup of a directory's files.
//
// Runs on the browsing thread over the thread's session. Paths are browse paths of at
// most 12287 characters and are read, never kept. A cancel seen after an index call
// rebinds the session and stops the expansion (`stop_expand`); nothing here ends the
// process.
#pragma once

#include <cstdint>

#include "qvr/browser/engine/browse_entry.h"

struct dosdirentry;
struct srlookup;

// The handlers of the two name-space groups. The entry to use (it may be a version
// already in the tree), or none when the path is not in the index: an entry without
// children is then unlinked and freed, one with children stays in the tree.
browse_entry *fs_lookupname(const char *path, browse_entry *ep);
browse_entry *nt_lookupname(const char *path, browse_entry *ep);
// A share without a mount is only marked partial; no index call.
browse_entry *nt_placeholder_lookup(const char *path, browse_entry *ep);

// A Windows child from a listing item, appended to *array (grown as needed): a
// container for a name ending in the separator, upper-cased UNC names but for virtual
// disks, a drive without its colon. None when memory runs out (`stop_expand` set) or
// for a name that is not one component.
browse_entry *nt_make_entry(const dosdirentry *item, browse_entry ***array, int *count,
                            int *capacity);

// Fills the files among children[0..count) (not directories; partial ones only while
// the directory is E_EXPANDING) with one index call per 50, as of the directory's
// save time. A server without the call is not asked again in this process.
void batch_lookup_children(browse_entry *dir, const char *path, browse_entry **children, int count);

// The latest save time of the save sets of the record's backup generation within a
// week either side of it, or -1.
int64_t latest_generation_time(const srlookup *r);

// Shared steps of the name-space lookups, for the application lookups.
// Handles a cancel seen after an index call: rebinds, stops the expansion. True when
// the call's answer must be dropped.
bool lookup_cancelled();
// Puts ep, unlinked before its fill, back among its siblings in descending save time;
// the entry that now stands for it (an existing twin frees ep). exact: names compared
// exactly; dir_stays: a directory does not walk past newer versions.
browse_entry *reinsert_version(browse_entry *ep, browse_entry *parent, browse_entry *before,
                               bool exact, bool dir_stays);
// Frees an entry that is in no tree (no parent, no children, not the root): what a
// handler answering none does with an entry it was handed alone.
void release_lone(browse_entry *ep);
// Unlinks ep from its parent's children, returning its next sibling.
browse_entry *unlink_entry(browse_entry *ep);
