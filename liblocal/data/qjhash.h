// Fixed-size hash tables whose buckets are keyed lists, and the generic singly
// linked list convention: any record whose first field is the next pointer is a
// list element, and a list is the pointer to its first element.
#pragma once

#include <cstdint>

#include "liblocal/core/qjobject.h"
#include "liblocal/data/qjsorted.h"

typedef int32_t (*htable_hash_fn)(const void *key);

struct htable {
    blist **buckets;
    qj_mutex *mutex;        // guards `entries` and the iterator removal step
    uint32_t bucket_count;  // at least 32, fixed at creation
    uint32_t entries;
    htable_hash_fn hash;
};

struct htable_iterator {
    blist_node *node;
    int32_t bucket;  // next bucket to scan, in the iterator's direction
    htable *table;
};

constexpr uint32_t HTABLE_MIN_BUCKETS = 32;

htable *htable_new(htable_hash_fn hash, blist_free_fn free_data, blist_free_fn free_key,
                   blist_compare_fn compare_keys, uint64_t key_length, uint32_t bucket_count);
void htable_destroy(htable *table);
int htable_add(htable *table, void *key, void *data);
void *htable_search(htable *table, const void *key);
void *htable_search_cmp(htable *table, const void *key, blist_compare_fn compare);
int htable_remove(htable *table, const void *key);
uint32_t htable_count(htable *table);
htable_iterator *htable_start(htable *table);
htable_iterator *htable_end(htable *table);
htable_iterator *htable_search_iterate(htable *table, const void *key);
htable_iterator *htable_next(htable_iterator **iterator);
htable_iterator *htable_previous(htable_iterator **iterator);
void htable_iterator_free(htable_iterator *iterator);
int htable_iterator_remove(htable_iterator *iterator);
void *htable_iterator_data(htable_iterator *iterator);
void *htable_iterator_key(htable_iterator *iterator);

// Tables keyed by integers held in the key pointer itself.
int32_t hash_ulong(const void *key);
int ulong_cmp(uint32_t a, uint32_t b);  // -1, 0 or 1

// Generic lists. Lists are passed as `void *` (the first element) and slots as
// the address of the caller's list pointer (any T **), so that every record
// type that starts with its next pointer can use these without casts.
struct list {
    struct list *next;
};

// Element order: (element a, element b).
typedef int (*list_cmp_fn)(const void *a, const void *b);
// Order on the addresses of two element pointers, as qsort/bsearch pass them.
typedef int (*list_ptr_cmp_fn)(const void *a_ref, const void *b_ref);
// Search order: (address of an element pointer, key).
typedef int (*list_key_cmp_fn)(const void *elem_ref, const void *key);

void list_print(void *context, const void *list, void (*print)(void *context, void *elem));
void list_print_attr(void *context, const void *list, uint32_t value,
                     void (*print)(void *context, void *elem, uint32_t value));
void list_free_1(void *list, void (*free_elem)(void *elem));
void *list_dup(const void *list, void *(*copy)(const void *elem));
// Out lists (duplicate, replaced, removed) start empty; an absent one means the
// caller does not want the elements handed back.
void list_addelem(void *elem, void *slot, void **duplicate, list_cmp_fn compare);
void list_addlist(void *source_slot, void *dest_slot, void **replaced, list_cmp_fn compare);
void list_removeelem(void *a_slot, void *b_slot, void **removed, list_cmp_fn compare);
void list_intersect(void *a_slot, void *b_slot, void **removed, list_cmp_fn compare);
int list_cmp(const void *a, const void *b, list_cmp_fn compare);
int list_subset(const void *a, const void *b, list_cmp_fn compare);
void list_append(void *slot, void *elem);
void list_prepend(void *slot, void *other_slot);
void *list_sort(void *list, uint32_t count, list_ptr_cmp_fn compare);
void **list_sort2(void *list, uint32_t *count, list_ptr_cmp_fn compare);
void *list_bsearch(const void *list, const void *key_ref, uint32_t count, list_ptr_cmp_fn compare);
void *list_lsearch(const void *list, const void *key, list_key_cmp_fn compare);
uint32_t list_count(const void *list);
