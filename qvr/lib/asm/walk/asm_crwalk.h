// Checkpoint restart in the walk: directories read whole in name order,
// each entry compared with the last one the partial saves completed, and
// the entry lists of partly saved directories completed from the index.
#pragma once

#include <cstdint>

#include "qvr/lib/asm/walk/asm_io.h"

struct sv_t;
struct errinfo;
struct saverec;

// Entries (with "." and ".."), -1 out of memory, -2 read error; free the
// array with free_direntries.
int cr_read_sorted(DIR *dir, asm_direntry ***array);
void free_direntries(asm_direntry **array, int count);
int cr_compare_names(const void *a, const void *b);
// 3 (before the target, the target, an ancestor of it, or after it: see
// cmp), 0 (below the target), 5 (cannot be compared).
int cr_compare_target(const char *name, const char *target, int is_directory, int *cmp, int *exact);

struct ss_lst;
// The save times of the list's records in list order (nodes without a
// record skipped): *times owned (free), *count of them.
errinfo *cr_sslist_to_ids(const ss_lst *list, int64_t **times, uint32_t *count);

errinfo *cr_add_index_entry(sv_t *sv, const saverec *record, char *buffer);
// Adds to sv's directory list the direct entries below path that the
// checkpoint chain's save sets (sv_cr_sslist, an ss_lst) hold: the index
// client's prefix lookup in the chain's save times on the thread's index
// session, every batch, each name once.
errinfo *cr_fill_dirlist_from_index(sv_t *sv, const char *path);
// sv_cr_enabled's answer for the walker's context.
int asm_cr_enabled(const void *sv);
