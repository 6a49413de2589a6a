// Sorted arrays of save-set ids, volume ids, clone ids and save times:
// comparators (also for qsort and other searches), membership tests by
// binary search, a search for the first of equal elements, and the merge of
// id-pair lists. Every array must be sorted by its element's comparator;
// nothing here allocates except add_sort_dids (through add_did).
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/data/qjuuid.h"

// Each gives -1, 0 or 1; the first argument is the key in a search.
int comp_u_long(const void *a, const void *b);   // uint64_t
int comp_u_time(const void *a, const void *b);   // uint32_t
int comp_qj_time(const void *a, const void *b);  // int64_t
int comp_qjui(const void *a, const void *b);     // qjui_t, by qjui_cmp

// The first (lowest-addressed) element of the run equal to key, or absent.
void *bfsearch(const void *key, const void *base, int count, size_t size,
               int (*compare)(const void *, const void *));

// 1 when the value is in the array, else 0 (count 0 finds nothing).
int is_arraymem(uint64_t value, const uint64_t *array, int count);
int is_in_time_array(uint32_t time, const uint32_t *array, int count);
int is_in_qj_time_array(int64_t time, const int64_t *array, int count);
int is_in_qjui_array(const qjui_t *array, int count, qjui_t id);
// Pairs sorted by their first id; only the first id is compared.
int is_in_double_qjui_array_new(const double_qjui_new *pairs, int count, qjui_t id);
double_qjui_new *get_double_qjui_array_new(const double_qjui_new *pairs, int count, qjui_t id);

// Appends every pair of source to list and, when any was appended, sorts
// list by first id (equal first ids in no defined order). Returns the
// source's count; an absent list or source gives 0.
int add_sort_dids(double_qjui_list *list, const double_qjui_list *source);
