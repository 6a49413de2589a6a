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

// The records the checkpoint chain's save sets hold below path: *records
// an owned array of *count owned records (free each with xdr_saverec over
// __xdr, then free; then the array); *more 1 while the index has more.
// sslist is the chain's ss_lst. By default the index client's prefix
// lookup of the direct entries below path in the chain's save times, on
// the thread's index session, every batch in one answer, each name once.
typedef errinfo *(*asm_cr_prefix_fn)(sv_t *sv, const char *path, void *sslist, saverec ***records,
                                     uint32_t *count, int *more);
extern asm_cr_prefix_fn Asm_cr_prefix_lookup;

struct ss_lst;
// The save times of the list's records in list order (nodes without a
// record skipped): *times owned (free), *count of them.
errinfo *cr_sslist_to_ids(const ss_lst *list, int64_t **times, uint32_t *count);

errinfo *cr_add_index_entry(sv_t *sv, const saverec *record, char *buffer);
errinfo *cr_fill_dirlist_from_index(sv_t *sv, const char *path);
// sv_cr_enabled's answer for the walker's context.
int asm_cr_enabled(const void *sv);
