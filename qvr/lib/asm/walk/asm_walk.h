// The directory traversal: one entry of a save path and, for a directory,
// everything below it, depth first; each directory is saved after its
// contents with its entry list.
#pragma once

#include "qvr/lib/asm/walk/asm_io.h"

struct sv_t;

// Process-wide, settable by the program: a regular file above HoleyMin
// bytes whose allocated bytes are below HoleyPercent percent of its size is
// holey; the keep-alive reads the clock every Files_traversed_per_time_call
// entries.
extern int HoleyMin;
extern int HoleyPercent;
extern int Files_traversed_per_time_call;

// 1: the top directory's subdirectories are listed but not entered.
extern int Asm_walk_no_subdirs;
// 1: directories are walked but neither listed nor saved.
extern int Skip_dir_saves;

int walk_priv(sv_t *sv, int presence_only, asm_direntry *read_buffer, int depth, void *extra);
void walk_keepalive();
// Changes to dotdot only when it is the directory whose status dot was
// taken before entering; -1 without changing directory otherwise.
int walk_back_to_parent(const char *dotdot, const statattr *dot);
// The walk of one save path, as asm_save calls it.
int asm_walk(sv_t *sv);
// An emitter's status of a plain file it was handed in directory dir (its
// path with the closing separator), by leaf name: its walk of that
// directory's listing takes an entry's status from here, instead of reading
// it again, when the directory read gives the entry the same inode. A note
// for another directory starts afresh.
void walk_note_item_status(const char *dir, const char *leaf, const statattr *st);
