// The older containers: growable sorted arrays with binary search, keyed lists
// of reference-counted nodes (the buckets of the hash tables), and unbalanced
// binary trees of nodes embedded in the caller's records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "liblocal/core/qjobject.h"

// Order of two array elements (or, for local_bsearch, of a key and an element).
typedef int (*bsearch_compare_fn)(const void *a, const void *b);

// Sorted array descriptor. The caller owns the array through its own pointer
// and count variables; the descriptor replaces the pointer when it grows.
// (The search operation has the same name, so the type is also bsearch_array_t.)
struct bsearch_array {
    void **array_ref;     // the caller's array pointer
    uint32_t *count_ref;  // the caller's element count
    int32_t capacity;
    uint32_t element_size;
    bsearch_compare_fn compare;  // absent: unordered, searched by byte equality
    int32_t sorted;
};
typedef struct bsearch_array bsearch_array_t;

// `array_ref` is the address of the caller's array pointer (any T **).
struct bsearch_array *bsearch_array_init(void *array_ref, uint32_t *count_ref,
                                         uint32_t element_size, int32_t initial_count,
                                         bsearch_compare_fn compare);
struct bsearch_array *bsearch_fixedarray_init(void *array_ref, uint32_t *count_ref,
                                              uint32_t element_size, int32_t capacity,
                                              bsearch_compare_fn compare);
void bsearch_array_destroy(struct bsearch_array *desc);
void bsearch_array_add_element(struct bsearch_array *desc, const void *element, int32_t *index);
void bsearch_array_add_unsorted(struct bsearch_array *desc, const void *element, int32_t *index);
void bsearch_array_drop_element(struct bsearch_array *desc, uint32_t index);
void *bsearch_array(struct bsearch_array *desc, const void *key, int32_t *index);

void *local_bsearch(const void *key, const void *array, int32_t count, uint32_t element_size,
                    bsearch_compare_fn compare);
int32_t local_bsearch_i(const void *key, const void *array, int32_t count, uint32_t element_size,
                        bsearch_compare_fn compare);

// Keyed lists.
typedef void (*blist_free_fn)(void *p);
typedef int (*blist_compare_fn)(const void *key_a, const void *key_b);

struct blist;

struct blist_node {
    struct blist *owner;  // absent once the list is destroyed while held
    void *data;
    void *key;
    int32_t removed;
    int32_t references;  // the list's own one plus one per holder
    blist_free_fn free_data;
    blist_free_fn free_key;
    int32_t position;  // index in `nodes` when last seen (a hint)
};

struct blist {
    struct bsearch_array *index;  // orders `nodes` by key
    blist_node **nodes;
    qj_mutex *mutex;
    blist_free_fn free_data;
    blist_free_fn free_key;
    blist_compare_fn compare_keys;
    uint32_t slots;       // entries in `nodes`
    int32_t live;         // nodes not marked removed
    uint64_t key_length;  // without compare_keys: bytes compared, 0 for integer keys
};

blist *blist_new(blist_free_fn free_data, blist_free_fn free_key, blist_compare_fn compare_keys,
                 uint64_t key_length);
void blist_destroy(blist *list);
int blist_add(blist *list, void *key, void *data);
void *blist_search(blist *list, const void *key);
void *blist_search_cmp(blist *list, const void *key, blist_compare_fn compare);
int blist_remove(blist *list, const void *key);
int32_t blist_size(blist *list);
blist_node *blist_node_search(blist *list, const void *key);
blist_node *blist_node_start(blist *list);
blist_node *blist_node_end(blist *list);
blist_node *blist_node_next(blist_node *node);
blist_node *blist_node_previous(blist_node *node);
int blist_node_release(blist_node *node);
int blist_node_remove(blist_node *node);
void *blist_node_data(blist_node *node);
void *blist_node_key(blist_node *node);
int32_t blist_node_is_removed(blist_node *node);

// Binary trees. The node is embedded in the caller's record.
struct btree_node {
    btree_node *lesser;
    btree_node *greater;
    btree_node *parent;
};

typedef int (*btree_compare_nodes_fn)(const btree_node *a, const btree_node *b);
typedef int (*btree_compare_key_fn)(const void *key, const btree_node *node);
// Exchanges the contents of the two records; non-zero means done.
typedef int (*btree_swap_nodes_fn)(btree_node *successor, btree_node *node);
typedef int (*btree_visit_fn)(btree_node *node, void *context);

struct btree {
    int64_t count;
    int64_t height;  // levels reached by insertions
    btree_node *root;
    btree_compare_nodes_fn compare_nodes;
    btree_compare_key_fn compare_key;
    btree_swap_nodes_fn swap_nodes;
};

void btree_init(btree *tree, btree_compare_nodes_fn compare_nodes, btree_compare_key_fn compare_key,
                btree_swap_nodes_fn swap_nodes);
int btree_insert(btree *tree, btree_node *node);   // 1 inserted, 0 equal node exists
int btree_remove(btree *tree, btree_node **node);  // 1 removed, 0 not
btree_node *btree_search(btree *tree, const void *key);
btree_node *btree_first(btree *tree);
btree_node *btree_next(btree_node *node);
void btree_visit(btree *tree, btree_visit_fn visit, void *context);
int btree_balance(btree *tree);  // 1 done, 0 no memory (tree unchanged)
