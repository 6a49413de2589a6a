// The entry list of a connecting directory while it is built: the walker's
// context with the direl cache of its list, appends, lookups and the mount
// point test of a saved child.
#pragma once

#include <cstdint>

#include "qvr/lib/asm/walk/asm_save.h"
#include "rpc/lib/xdr/xdr.h"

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

// Continued lists one scan fetches at most.
constexpr int CONNDIR_MAX_CONTINUATIONS = 4096;
// Room for an entry name: 1538 characters including its kind separators.
constexpr int CONNDIR_NAME_MAX = 1538;

// When entry e is the child name (e's name without its trailing separators),
// gives it the child's kind and file number from st (a mount point: "name//"
// and 0, with a mount-point record saved unless its name is skip_mntpt) and
// returns 1; out (CONNDIR_NAME_MAX + 1 bytes) gets the new name. Otherwise 0.
// The cache follows a renamed entry or is discarded.
int update_direntry(conndir_sv *l, const char *name, const statattr *st, void *e, char sep,
                    const char *skip_mntpt, char *out);
// Brings the child's entries up to date (through the cache when there is
// one, else a scan that first fetches continued lists at time t): 1 when one
// was found.
int scandirlist(conndir_sv *l, const char *name, const statattr *st, int64_t t);
// Saves a synthesized directory record for the mount point name ("C//")
// under parent ("D/") through the session of l: 1, or 0 after printing the
// error. The walk's name buffer is restored.
int save_mntpt_entry(const char *parent, const char *name, conndir_sv *l);
// qvr_save encoders: the mount-point record of save_t's context, and the
// connecting directory save_t points at with its own status.
int save_mntpt_xdr(XDR *xdrs);
int save_conndir_xdr(XDR *xdrs);
// The status of a directory record that has no directory on disk: a plain
// directory (040755, two links, file number 0). Free it with statattr_free;
// absent when memory runs out.
statattr *conndir_dir_status();
// Ends one save call's records on sv's stream (unless -E counts only): the
// encoder's answer for a record saved with walk result rc, FALSE when the
// mark cannot be written.
int conndir_end_records(sv_t *sv, int rc);
// Whether the connecting directory l names ("D/") is saved in a checkpoint
// restart: not when the restart target is D itself, a deeper entry than D is
// not yet reached, or it is a mount point ("C//"). Clears the walk's target
// (the walk shares it) once it has been passed.
int conndir_cr_check(conndir_sv *l);
// Replaces every continuation entry of l's list by the rest of the list
// from the index at time t: 1, or 0 when one cannot be fetched (it and what
// follows it stay as they were).
int expand_dircont_entries(conndir_sv *l, int64_t t);
