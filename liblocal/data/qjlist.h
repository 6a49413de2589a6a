// Reference-counted containers shared between threads: qj_list (a doubly
// linked list of key/data nodes), qj_table (a fixed-size chained hash table of
// the same nodes) and qj_iterator, which is registered on its container so that
// removing the node under it moves it to a neighbour.
#pragma once

#include <cstdint>

#include "liblocal/core/qjobject.h"

struct qj_node {
    void *data;
    void *key;
    int64_t expires;  // INT64_MAX: never
    int32_t references;
    qj_node *next;
    qj_node *previous;  // lists only
};

struct qj_iterator;

struct qj_iterator_link {
    qj_iterator *iterator;
    qj_iterator_link *next;
};

typedef void (*qj_free_fn)(void *p);
typedef void *(*qj_copy_fn)(const void *data);
typedef int32_t (*qj_compare_fn)(const void *node_key, const void *key);  // 0: equal
typedef uint32_t (*qj_hash_fn)(const void *key);
typedef void (*qj_foreach_fn)(void *data, void *user);
typedef int (*qj_iterator_fn)(qj_iterator *it, void **key, void **data);

enum : uint32_t {
    QJ_CONTAINER_LIST = 0,
    QJ_CONTAINER_TABLE = 2,
};

// Head shared by lists and tables; starts with the qj_object fields.
struct qj_container {
    uint32_t attributes;
    int32_t slot;
    uint32_t kind;
    int32_t free_on_remove;
    uint32_t count;
    qj_iterator_link *iterators;  // oldest first
    qj_mutex *mutex;              // recursive
    qj_free_fn free_data;
    qj_copy_fn copy_data;
    qj_compare_fn compare_keys;
    qj_free_fn free_key;
    qj_iterator_fn iter_start;
    qj_iterator_fn iter_next;
    qj_iterator_fn iter_previous;  // lists only
    qj_iterator_fn iter_end;       // lists only
};

struct qj_list : qj_container {
    qj_node *first;
    qj_node *last;
};

struct qj_table : qj_container {
    qj_node **buckets;
    uint32_t bucket_count;
    qj_hash_fn hash;
};

struct qj_iterator {
    uint32_t attributes;
    int32_t slot;
    qj_container *container;
    qj_node *current;
    uint32_t moved;      // 1: the next step returns current itself
    uint32_t direction;  // lists: 0 none, 1 forward, 2 backward
};

// Ownership, shared by lists and tables. A container keeps the key and data
// pointers it is given, never copies. Removal frees the data with free_data
// when free_on_remove is 1 (the out-argument then absent), else hands it to
// the out-argument (lost to the container when that is absent); keys go to
// free_key. find, nth, foreach and the iterators lend the stored data (valid
// while its node stays); get gives the caller a copy_data copy (53 when there
// is no copy). Every operation holds the container's recursive mutex, also
// around the callbacks, unless the container is QJ_OBJ_NOLOCK. Failures give a
// portable error with the last error recorded; a failed allocation changes
// nothing.

// Lists. new gives a list with one object reference, absent with the last
// error; destroy refuses (12) while iterators exist, drops a reference and the
// last one frees every node through both callbacks and the list itself.
qj_list *qj_list_new(qj_free_fn free_data, qj_copy_fn copy_data, qj_compare_fn compare_keys,
                     qj_free_fn free_key, int32_t free_on_remove);
int qj_list_destroy(qj_list *list);
int qj_list_append(qj_list *list, void *key, void *data);
int qj_list_append_with_ttl(qj_list *list, void *key, void *data, int64_t ttl);
int qj_list_prepend(qj_list *list, void *key, void *data);
int qj_list_insert(qj_list *list, void *key, void *data, uint32_t position);
int qj_list_push(qj_list *list, void *data);
// pop takes the first node (removal rules above).
int qj_list_pop(qj_list *list, void **data);
int qj_list_nth(qj_list *list, uint32_t position, void **data);
uint32_t qj_list_index(qj_list *list, const void *key);
uint32_t qj_list_size(qj_list *list);
int qj_list_find(qj_list *list, const void *key, void **data);
int qj_list_get(qj_list *list, const void *key, void **copy);
int qj_list_reference(qj_list *list, const void *key, void **data);
int qj_list_unreference(qj_list *list, const void *key);
int qj_list_remove_index(qj_list *list, uint32_t position, void **data);
int qj_list_try_remove_index(qj_list *list, uint32_t position, void **data);
int qj_list_remove_node(qj_list *list, const void *key, void **data);
int qj_list_try_remove_node(qj_list *list, const void *key, void **data);
int qj_list_remove_all(qj_list *list);
// Puts the pair in place of the node with an equal key (busy: 12) or appends
// it. The old key and data go to the out-arguments, or to the callbacks when
// those are absent.
int qj_list_replace(qj_list *list, void *key, void **old_key, void *data, void **old_data);
int qj_list_foreach(qj_list *list, qj_foreach_fn callback, void *user);

// Iterators; qj_iterator_new takes a qj_list or a qj_table and gives an
// iterator with one object reference (absent with the last error), freed by
// the destroy that drops the last one. It takes no reference on the container,
// which cannot be destroyed while it exists. The steps lend the node's data
// (and key); past the end they give 49 with the outs absent.
qj_iterator *qj_iterator_new(void *container);
int qj_iterator_destroy(qj_iterator *it);
int qj_iterator_current(qj_iterator *it, void **data);
int qj_iterator_start(qj_iterator *it, void **data);
int qj_iterator_next(qj_iterator *it, void **data);
int qj_iterator_previous(qj_iterator *it, void **data);
int qj_iterator_end(qj_iterator *it, void **data);
int qj_iterator_start_key_data(qj_iterator *it, void **key, void **data);
int qj_iterator_next_key_data(qj_iterator *it, void **key, void **data);
int qj_iterator_previous_key_data(qj_iterator *it, void **key, void **data);

// Nodes: a heap node keeping the two pointers (absent with the last error);
// destroy frees the node alone.
qj_node *qj_node_new(void *data, void *key);
void qj_node_destroy(qj_node *node);

// Tables: created and destroyed as lists (absent also for no buckets or no
// hash); the same ownership and lookups, plus a time to live per node.
qj_table *qj_table_new(qj_free_fn free_data, qj_copy_fn copy_data, qj_compare_fn compare_keys,
                       qj_free_fn free_key, qj_hash_fn hash, uint32_t bucket_count,
                       int32_t free_on_remove);
int qj_table_destroy(qj_table *table);
int qj_table_add(qj_table *table, void *key, void *data);
int qj_table_add_with_ttl(qj_table *table, void *key, void *data, int64_t ttl, int32_t try_);
int qj_table_replace(qj_table *table, void *key, void **old_key, void *data, void **old_data);
uint32_t qj_table_size(qj_table *table);
int qj_table_remove(qj_table *table, const void *key, void **data);
int qj_table_try_remove(qj_table *table, const void *key, void **data);
int qj_table_remove_all(qj_table *table);
int qj_table_find(qj_table *table, const void *key, void **data);
int qj_table_get(qj_table *table, const void *key, void **copy);
int qj_table_reference(qj_table *table, const void *key, void **data);
int qj_table_unreference(qj_table *table, const void *key);
int qj_table_find_with_ttl(qj_table *table, const void *key, void **data, int64_t ttl,
                           int32_t try_);
int qj_table_get_with_ttl(qj_table *table, const void *key, void **copy, int64_t ttl, int32_t try_);
int qj_table_reference_with_ttl(qj_table *table, const void *key, void **data, int64_t ttl,
                                int32_t try_);
int qj_table_unreference_with_ttl(qj_table *table, const void *key, int64_t ttl, int32_t try_);
int qj_table_foreach(qj_table *table, qj_foreach_fn callback, void *user);
int qj_table_ttl_flush(qj_table *table, int32_t *count);
int qj_table_try_ttl_flush(qj_table *table, int32_t *count);
