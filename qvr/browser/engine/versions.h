// Version lists: the backed-up versions of one path as browse entries outside the
// tree, newest first, and the carrying of marks set on them back into the tree.
//
// A version entry is E_DETACHED: its `e_parent` holds the disposition text of its
// version (where it is kept), owned by the entry, and `freeentry` frees it. Runs on
// the browsing thread.
#pragma once

#include <cstdint>
#include <ctime>

#include "qvr/browser/engine/browse_entry.h"

struct saverec;

// At most max versions of the path saved by the time, newest first, one entry per save
// time (spellings of a multibyte file-system path merged); an entry of the tree
// marked at that save time marks its version. *complete (when given) is 1 unless the
// index holds more versions than it returned. None when the index has none or fails
// (reported at debug level 1). The chain is the caller's (freeentries).
browse_entry *getversions(const char *path, time_t time, uint32_t max, int *complete);
// The version entry of a record the caller holds (the record stays the caller's), or
// none.
browse_entry *getversions_nolookup(const char *path, const saverec *record);
// Marks or unmarks the tree entries of the versions by the versions' marks; a marked
// version not in the tree is grafted into it. Consumes the list. False when a
// version could not be grafted.
int apply_version_marks(const char *path, browse_entry *list);
