// The file-system name space's side of the browse engine: child entries from the
// listing items of a directory's index record, the expansion of a directory from its
// listing, and the filling of an entry from UNIX client attributes.
//
// Listing items come from the server: an item whose name is empty, is "." or "..",
// or holds a "/" other than the directory marks at its end is refused (message,
// counted as a failed file) and never becomes an entry, so no later path leaves the
// directory that listed it. Runs on the browsing thread.
#pragma once

#include <cstdint>

#include "qvr/browser/engine/browse_entry.h"

struct ndirentry;
struct saverec;
struct uca;

// The capacity a child array of n entries grows to: (n * 1.5 / 100 + 1) * 100.
int grow_capacity(int n);

// A child entry from one listing item, appended to *array (grown as needed); E_PARTIAL,
// typed a directory when the name ends in "/". None for a refused name or when memory
// runs out (then `stop_expand` is set); *refused tells the two apart.
browse_entry *fs_make_entry(const ndirentry *item, browse_entry ***array, int *count, int *capacity,
                            int *refused);

// Reports a listing item that is not a file name and counts it as a failed file.
void fs_refuse_item(const char *raw, const browse_entry *parent);

// Makes the listing the directory's children (merged with those it had): "." and ".."
// are skipped, a mount point (file id 0) gives the covered (E_HIDDEN) and the mounted
// (E_MOUNTED) child. 0, or -1 when memory ran out (the entry is E_PARTIAL). A
// continuation item ends the listing there with E_PARTIAL on the entry.
int fs_expand_listing(browse_entry *ep, const char *path, const ndirentry *listing);

// Fills the entry from the record's UNIX attributes; the texts are copied.
uint32_t unix_fillentry(const saverec *sr, const uca *attrs, browse_entry *ep);

int is_continuation_name(const char *name, int kind);
