// The entry list of a connecting directory while it is built: the walker's
// context with the direl cache of its list, appends, lookups and the mount
// point test of a saved child.
#pragma once

#include <cstdint>

#include "qvr/lib/asm/walk/asm_save.h"

struct htable;
struct statattr;

// A connecting directory's walk context. sv's list and tail are the
// directory's entries; sv_direl_cache is their cache or absent (discarded).
struct conndir_sv {
    sv_t sv;
    htable *sv_direl_cache;
};

// Appends name (copied) with its file number: createdirentry's NOMOD, or
// WARNING/ERROR when memory runs out. A cache that cannot take the new entry
// is discarded.
int add_direntry(conndir_sv *l, const char *name, uint64_t fileid);
// 1 when an entry of exactly that name is listed; 0 for missing arguments.
int direntry_exists(conndir_sv *l, const char *name);
// Replaces l's cache with a new one over the whole list (absent when it
// cannot be built).
void direl_cache_reset(conndir_sv *l);
// 1 when entry (status st, named name in parent_path, which ends with a
// separator) is a mount point under the parent of status parent: a directory
// on another device, or one whose directory-entry inode is not its own (a
// covered directory). A parent that cannot be read gives 0.
int is_mntpt_entry(const statattr *parent, const statattr *st, const char *parent_path,
                   const char *name);
