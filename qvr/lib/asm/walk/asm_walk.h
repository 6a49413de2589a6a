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
