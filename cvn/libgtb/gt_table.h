// A locked slot table with a key-sorted index: the store behind the usage
// table of live console objects.
//
// State: `slots` holds `capacity` slots (256 at first, doubled when a slot is
// needed and none is free); free slots are chained from `free_head` through
// `next_free` (-1 ends the chain; an entry in use has -1). `index` holds the
// slot numbers of the `count` entries in use ordered by key (compare; equal
// keys newest first), gt_table_index_slot reading it by position. Every operation holds `lock`
// (recursive). The table is registered in the portability library's object
// table and freed when its last reference is dropped. Cursors registered in
// `cursors` stand on a slot; removal moves them off it.
#pragma once

#include <cstdint>

#include "liblocal/core/qjobject.h"

// Result codes; each failure also records the portability last error
// (22, 16, 2, 12).
enum : int {
    GT_TABLE_OK = 0,
    GT_TABLE_EINVAL = 2,
    GT_TABLE_BUSY = 12,
    GT_TABLE_NOTFOUND = 49,
    GT_TABLE_NOMEM = 53,
};

typedef void (*gt_table_release_fn)(void *element);
typedef void *(*gt_table_copy_fn)(const void *element);
typedef int (*gt_table_compare_fn)(const void *a, const void *b);
typedef void (*gt_table_keyfree_fn)(void *key);
typedef void (*gt_table_each_fn)(void *element, void *user);

struct gt_table_index;

struct gt_table_slot {
    void *element;
    void *key;
    int32_t hold;  // never below 0
    int32_t number;
    int32_t next_free;
};

struct gt_table_cursor {
    int32_t slot;       // -1 when it stands on nothing
    int32_t advanced;   // removal moved it: its next step returns `slot`
    int32_t direction;  // +1 forward, -1 backward
    gt_table_cursor *next;
};

struct gt_table_t {
    qj_object head;  // registered in the portability object table
    int32_t mode;    // 1: removal releases the element through `release`
    int32_t count;
    gt_table_cursor *cursors;
    qj_mutex *lock;
    gt_table_release_fn release;
    gt_table_copy_fn copy;
    gt_table_compare_fn compare;
    gt_table_keyfree_fn keyfree;
    gt_table_slot *slots;
    int32_t capacity;
    int32_t free_head;
    gt_table_index *index;
};

// Absent when the mutex or the registration fails. compare is required.
gt_table_t *gt_table_new(gt_table_release_fn release, gt_table_copy_fn copy,
                         gt_table_compare_fn compare, gt_table_keyfree_fn keyfree, int mode);
// Stores element and key in a free slot (growing the table); 2 for an absent
// table or element. The slot number is stored in *slot when given.
int gt_table_insert(gt_table_t *t, void *key, void *element, int32_t *slot = nullptr);
// Removes the entry of key without the busy test; its element goes to *out
// (released instead in mode 1 with a release operation); 49 when absent.
int gt_table_remove(gt_table_t *t, const void *key, void **out);
// Removes with the busy test: 12 while a cursor stands on it or it is held.
int gt_table_remove_checked(gt_table_t *t, const void *key, void **out);
// A search of the index; 49 when absent.
int gt_table_lookup(gt_table_t *t, const void *key, void **out, int32_t *slot);
int gt_table_get(gt_table_t *t, int32_t slot, void **out);
int gt_table_hold(gt_table_t *t, int32_t slot);
int gt_table_release(gt_table_t *t, int32_t slot);
// A copy of the element through the copy operation; 53 when it fails.
int gt_table_get_copy(gt_table_t *t, int32_t slot, void **out);
int32_t gt_table_count(gt_table_t *t);
// The slot number at position pos of the key order, -1 past the entries; a
// walk of pos steps.
int32_t gt_table_index_slot(gt_table_t *t, int32_t pos);
int32_t gt_table_capacity(gt_table_t *t);
// Calls each(element, user) in slot order under the table's lock.
int gt_table_foreach(gt_table_t *t, gt_table_each_fn each, void *user);
// Cursor steps over the slots in use in slot order; 49 at the end.
int gt_table_cursor_open(gt_table_t *t, gt_table_cursor **out);
int gt_table_cursor_close(gt_table_t *t, gt_table_cursor *c);
int gt_table_first(gt_table_t *t, gt_table_cursor *c, void **out);
int gt_table_next(gt_table_t *t, gt_table_cursor *c, void **out);
int gt_table_prev(gt_table_t *t, gt_table_cursor *c, void **out);
int gt_table_last(gt_table_t *t, gt_table_cursor *c, void **out);
// Drops one reference; the last releases every element and key and frees
// the table. 12 while cursors are registered, 2 for an absent table.
int gt_table_destroy(gt_table_t *t);
