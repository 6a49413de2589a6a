// Copies, frees, searches, comparisons and printing of the snapshot
// service's objects, object lists and service attribute chains.
//
// Lists built by objectlist_add own their nodes and a private copy of each
// object, in ascending object id, each id once. Attribute names match
// without regard to case. Allocation never fails (xmalloc).
#pragma once

#include <cstdio>

#include "qvr/lib/snap/snap_prot.h"

pb_object_t *object_dup(const pb_object_t *obj);
void object_free(pb_object_t *obj);
void objectlist_add(pb_objectlist_t **head, const pb_object_t *obj);
typedef int (*pb_objectlist_cmp_fn)(const pb_objectlist_t *, const pb_objectlist_t *);
void ss_objectlist_add(pb_objectlist_t **head, const pb_object_t *obj, pb_objectlist_cmp_fn cmp);
void objectlist_add_to_end(pb_objectlist_t **head, const pb_object_t *obj, pb_objectlist_t **last);
pb_objectlist_t *objectlist_dup(const pb_objectlist_t *list);
pb_objectlist_t *objectlist_dup_without_ck(const pb_objectlist_t *list);
int objectlist_count(const pb_objectlist_t *list);
pb_object_t *objectlist_find(pb_objectlist_t *list, const pb_object_t *obj);
int objectlist_remove(pb_objectlist_t **head, const pb_object_t *obj);
// The node's former address as a non-zero value, 0 for an absent node.
uintptr_t objelem_free(pb_objectlist_t *node);
uintptr_t objectlist_free(pb_objectlist_t *list);
// Frees the nodes only; the objects belong to someone else.
void pb_objectlist_free(pb_objectlist_t *list);
int pbobject_list_elem_cmp(const pb_objectlist_t *a, const pb_objectlist_t *b);
int objectlistp_cmp(const pb_objectlist_t *const *a, const pb_objectlist_t *const *b);
int objectlist_cmp(const pb_objectlist_t *a, const pb_objectlist_t *b);
void print_pbobj(FILE *out, const pb_object_t *obj);
void print_pbobj_elem(FILE *out, const pb_objectlist_t *node);
void print_pbobj_list(FILE *out, const pb_objectlist_t *list);
pb_attrlist_t *pb_attrlist_dup(const pb_attrlist_t *chain);
void pb_attrlist_free(pb_attrlist_t *chain);
pb_attrlist_t *pb_attrlist_find(pb_attrlist_t *chain, const char *name);
