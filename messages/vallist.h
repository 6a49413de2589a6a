// Value lists: the ordered lists of texts that carry attribute values,
// parameters and plain lists of names.
//
// A list is the pointer to its first `val` (absent: empty). Operations that may
// change the first value take the list slot (the address of that pointer);
// read-only ones take the first `val`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "messages/msgrec.h"

struct val {
    val *next;
    char text[];  // same allocation, directly behind `next`
};

typedef int (*val_cmp_fn)(const val *a, const val *b);

// Creating, copying and freeing.
val *val_new(const char *text);
val *val_new_nosp(const char *text);
val *val_dup(const val *v);
void val_free(val *v);
void val_update(val **link, const char *text);
val *vallist_dup(const val *first);
void vallist_free(val *first);
val *vallist_build(const char *text, ...) __attribute__((sentinel));
val *vallist_new_from_csv(const char *text);
int vallist_to_argv(const val *first, int32_t *count, char ***argv);

// Adding (no duplicate checks).
void vallist_add(val **slot, const char *text);
val *vallist_add_tail(val *first, const char *text);
void vallist_insert(val **slot, const char *text);
void vallist_append(val **slot, val **tail, const char *text);
void vallist_add2(val **slot, val **tail, const char *text);
void vallist_pos_insert(val **slot, const char *text, int32_t position);

// Adding in sorted position: 1 added, 0 an equal value exists.
int vallist_addsort(val **slot, const char *text);
int vallist_addsort_exact(val **slot, const char *text);
int i18n_vallist_addsort(val **slot, const char *text);
int vallist_addsort_desc(val **slot, const char *text);

// Removing.
int vallist_delete(val **slot, const char *text);
int vallist_remove(val **slot, const char *text);
int vallist_strstart_delete(val **slot, const char *prefix);
void vallist_pos_remove(val **slot, const char *expected, int32_t position);
void vallist_remove_values(const val *texts, val **slot);

// Finding and counting.
val *vallist_find(const val *first, const char *text);
val *vallist_find_exact(const val *first, const char *text);
val *vallist_find_trim(val *first, const char *text);
val *vallist_search_substr(const val *first, const char *fragment);
int32_t vallist_find_pos(const val *first, const char *text);
char *vallist_pos_value(const val *first, int32_t position);
uint32_t vallist_count(const val *first);
uint32_t vallist_count_val(const val *first, const char *text);
char *vallist_has_dup_values(const val *first);
char *vallist_find_list(const val *a, const val *b);
val *vallist_find_unique(const val *a, const val *b);

// Comparing and matching.
int val_cmp(const val *a, const val *b);
int val_cmp_exact(const val *a, const val *b);
int vallist_cmp(const val *a, const val *b);
int vallist_cmp_exact(const val *a, const val *b);
int vallist_match(const val *a, const val *b);
int vallist_match_null(const val *a, const val *b);
int vallist_subset(const val *a, const val *b);
int vallist_patmatch(const val *patterns, const val *values);
int vallist_patmatch_all(const val *patterns, const val *values);

// Set operations.
void vallist_merge(const val *source, val **target);
void vallist_intersect(const val *a, val **b);
void vallist_collide(const val *a, const val *b, val **in_both, val **only_a, val **only_b);
int vallist_diff_apply(const val *old_list, const val *new_list, val **target, int mode);

// Sorting (absent comparison: val_cmp).
int32_t vallist_sort(val **slot, val_cmp_fn compare, int drop_duplicates);
int32_t vallist_sort2(const val *first, val_cmp_fn compare, val ***sorted);
int32_t vallist_remove_get_dups(val **slot, val_cmp_fn compare, val **duplicates);

// Text in and out.
char *vallist_to_csv(const val *first, size_t limit);
void val_print(FILE *stream, const val *v);
void vallist_print(FILE *stream, const val *first);
void vallist_dprint(const char *prefix, const val *first);
int32_t vallist_display(FILE *stream, const val *first);
errinfo *vallist_from_file(val **slot, const char *path);
errinfo *vallist_write_file(const val *first, const char *path);
void vlist_utf8_to_mbts(val **slot);
char *val_str(const char *text, int force_quote);
char *val_str_nowrap(const char *text, int force_quote);
char *trim_string_with_newline_and_tab(char *text);
