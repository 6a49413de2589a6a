// Path resolution over the browse tree: finding entries by path and save time,
// making and filling missing ones through the engine's `lookupname` handler,
// expansion by walk modes, symbolic links and grafting of lone entries.
//
// State: the tree of `browse_entry.h` and the engine state of `indexbr.h`, both
// unlocked and used by the thread that runs the command. Paths are absolute browse
// paths of at most 12287 characters; a path ending in "//" names a hidden directory.
// Path arguments are read, never kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "qvr/browser/engine/browse_entry.h"

// An entry already in the tree (never reads the index): the version of each component
// that the save time (0: the browse time; -1: the newest) selects, or none.
browse_entry *lookupentry(const char *path, time_t savetime, uint32_t ignoreflags);
// As lookupentry, retrying converted spellings of a file-system path.
browse_entry *lookupentry_conv(const char *path, time_t savetime, uint32_t ignoreflags);
// Names the entry after the path's last component (a hidden directory's name keeps one
// trailing "/"); 1, or 0 for a path without "/" or a name too long.
int direntname(const char *path, browse_entry *ep);
// Finds or makes the entry of the path and fills it through `lookupname`; none when
// the path is not in the index.
browse_entry *makeentry(const char *path);
// Fills the entry when it needs it and visits its children by the walk mode; buf
// (size bytes) holds the paths. None when the entry could not be filled.
browse_entry *expand(browse_entry *ep, int walk, char *buf, size_t size, int markchildren);
browse_entry *expand_walk(browse_entry *ep, int walk, int markchildren);
browse_entry *expand_ep(browse_entry *ep, int walk);
// Resolves a path (relative ones against the browse directory) component by
// component, making, filling and expanding entries and following symbolic links.
browse_entry *createentries(const char *path, int walk);
// As createentries, retrying converted spellings of a file-system path.
browse_entry *createentries_conv(const char *path, int walk);
// For a dynamic group's root save set named by the path, resolves each member save
// set's name first so the tree holds them; asks only a media database already
// connected (never connects or waits), nothing when it has none.
void createentries_dynamic(const char *path, int walk);
// createentries_conv after the dynamic members; a symbolic link result is followed and,
// unless the walk is 1, its target expanded. None when any step fails.
browse_entry *createentries_follow(const char *path, int walk);
browse_entry *tryfullname(const char *given, const char *path);
// The target of a symbolic link entry; none after 20 links (message 16215), when links
// nest deeper than that through directories, or when a target path is too long.
browse_entry *follow_symlink(browse_entry *ep);
// Puts a lone entry under the directory the path names, making missing parents;
// returns the entry now in the tree (a twin already there may stand for it), or none
// (the entry is then still the caller's).
browse_entry *graft_ep(const char *path, browse_entry *ep);
int need_mbs_conv(browse_entry *ep, const char *path);
