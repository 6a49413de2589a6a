// Sorted arrays, keyed lists and binary trees.
#include "liblocal/data/qjsorted.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"

namespace {

void record_einval()
{
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
}

inline char *elem_at(void *array, uint32_t size, int64_t i)
{
    return static_cast<char *>(array) + static_cast<size_t>(i) * size;
}

inline char *array_of(const bsearch_array_t *d)
{
    return static_cast<char *>(*d->array_ref);
}

void grow(bsearch_array_t *d)
{
    int64_t cap = static_cast<int64_t>(d->capacity) * 14 / 10 + 1;
    if (cap > INT32_MAX)
        cap = INT32_MAX;
    void *fresh = xcalloc(static_cast<size_t>(cap), d->element_size);
    void *old = *d->array_ref;
    if (old && d->capacity > 0)
        memcpy(fresh, old, static_cast<size_t>(d->capacity) * d->element_size);
    free(old);
    *d->array_ref = fresh;
    d->capacity = static_cast<int32_t>(cap);
}

void sort_if_needed(bsearch_array_t *d)
{
    if (!d->sorted && d->compare && *d->count_ref > 1)
        qsort(*d->array_ref, *d->count_ref, d->element_size, d->compare);
    d->sorted = 1;
}

bsearch_array_t *make_desc(void *array_ref, uint32_t *count_ref, uint32_t element_size,
                           bsearch_compare_fn compare)
{
    if (!array_ref || !count_ref || element_size == 0) {
        record_einval();
        return nullptr;
    }
    auto *d = static_cast<bsearch_array_t *>(xmalloc(sizeof(bsearch_array_t)));
    d->array_ref = static_cast<void **>(array_ref);
    d->count_ref = count_ref;
    d->element_size = element_size;
    d->compare = compare;
    d->sorted = 1;
    *count_ref = 0;
    return d;
}

}  // namespace

// ---- sorted arrays ----

bsearch_array_t *bsearch_array_init(void *array_ref, uint32_t *count_ref, uint32_t element_size,
                                    int32_t initial_count, bsearch_compare_fn compare)
{
    bsearch_array_t *d = make_desc(array_ref, count_ref, element_size, compare);
    if (!d)
        return nullptr;
    int32_t cap = std::max(initial_count, 10);
    void *array = calloc(static_cast<size_t>(cap), element_size);
    if (!array) {
        cap = std::max(static_cast<int32_t>(8000 / element_size), 10);
        array = xcalloc(static_cast<size_t>(cap), element_size);
    }
    d->capacity = cap;
    *d->array_ref = array;
    return d;
}

bsearch_array_t *bsearch_fixedarray_init(void *array_ref, uint32_t *count_ref,
                                         uint32_t element_size, int32_t capacity,
                                         bsearch_compare_fn compare)
{
    bsearch_array_t *d = make_desc(array_ref, count_ref, element_size, compare);
    if (!d)
        return nullptr;
    d->capacity = std::max(capacity, 0);
    *d->array_ref = xcalloc(static_cast<size_t>(d->capacity), element_size);
    return d;
}

void bsearch_array_destroy(bsearch_array_t *d)
{
    if (!d)
        return;
    free(*d->array_ref);
    *d->array_ref = nullptr;
    free(d);
}

void bsearch_array_add_element(bsearch_array_t *d, const void *element, int32_t *index)
{
    uint32_t &count = *d->count_ref;
    if (static_cast<int64_t>(count) >= d->capacity)
        grow(d);
    char *a = array_of(d);
    const uint32_t size = d->element_size;
    uint32_t pos = count;
    if (count > 0 && d->compare) {
        sort_if_needed(d);
        int32_t b = local_bsearch_i(element, a, static_cast<int32_t>(count), size, d->compare);
        pos = (b == 0 && d->compare(element, a) < 0) ? 0 : static_cast<uint32_t>(b) + 1;
        memmove(elem_at(a, size, pos + 1), elem_at(a, size, pos),
                static_cast<size_t>(count - pos) * size);
    }
    memcpy(elem_at(a, size, pos), element, size);
    count++;
    if (index)
        *index = static_cast<int32_t>(pos);
}

void bsearch_array_add_unsorted(bsearch_array_t *d, const void *element, int32_t *index)
{
    uint32_t &count = *d->count_ref;
    if (static_cast<int64_t>(count) >= d->capacity)
        grow(d);
    memcpy(elem_at(array_of(d), d->element_size, count), element, d->element_size);
    if (index)
        *index = static_cast<int32_t>(count);
    count++;
    d->sorted = 0;
}

void bsearch_array_drop_element(bsearch_array_t *d, uint32_t index)
{
    uint32_t &count = *d->count_ref;
    if (index >= count)
        return;
    char *a = array_of(d);
    const uint32_t size = d->element_size;
    memmove(elem_at(a, size, index), elem_at(a, size, index + 1),
            static_cast<size_t>(count - index - 1) * size);
    count--;
    memset(elem_at(a, size, count), 0, size);
    if (count == 0)
        d->sorted = 1;
}

void *bsearch_array(bsearch_array_t *d, const void *key, int32_t *index)
{
    const uint32_t count = *d->count_ref;
    const uint32_t size = d->element_size;
    char *a = array_of(d);
    char *found = nullptr;
    if (d->compare) {
        sort_if_needed(d);
        a = array_of(d);
        found = static_cast<char *>(
            local_bsearch(key, a, static_cast<int32_t>(count), size, d->compare));
    } else {
        for (uint32_t i = 0; i < count && !found; i++)
            if (memcmp(elem_at(a, size, i), key, size) == 0)
                found = elem_at(a, size, i);
    }
    if (found && index)
        *index = static_cast<int32_t>((found - a) / size);
    return found;
}

void *local_bsearch(const void *key, const void *array, int32_t count, uint32_t element_size,
                    bsearch_compare_fn compare)
{
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        void *e = elem_at(const_cast<void *>(array), element_size, mid);
        const int c = compare(key, e);
        if (c < 0)
            high = mid - 1;
        else if (c > 0)
            low = mid + 1;
        else
            return e;
    }
    return nullptr;
}

int32_t local_bsearch_i(const void *key, const void *array, int32_t count, uint32_t element_size,
                        bsearch_compare_fn compare)
{
    int32_t low = 0, high = count - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int c = compare(key, elem_at(const_cast<void *>(array), element_size, mid));
        if (c < 0)
            high = mid - 1;
        else if (c > 0)
            low = mid + 1;
        else
            return mid;
    }
    return std::max(high, 0);
}

// ---- keyed lists ----

namespace {

// Integer keys live in the pointer itself; only the low 32 bits count.
inline int int_key_order(const void *a, const void *b)
{
    const auto x = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a));
    const auto y = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b));
    return x < y ? -1 : (x > y ? 1 : 0);
}

inline int key_order(const blist *l, blist_compare_fn cmp, const void *a, const void *b)
{
    if (cmp)
        return cmp(a, b);
    if (l->key_length > 0) {
        const int c = memcmp(a, b, l->key_length);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    return int_key_order(a, b);
}

// The order of the node array; a node always reaches its list through `owner`.
int node_order(const void *a, const void *b)
{
    const blist_node *x = *static_cast<blist_node *const *>(a);
    const blist_node *y = *static_cast<blist_node *const *>(b);
    const blist *l = x->owner;
    return key_order(l, l->compare_keys, x->key, y->key);
}

// Pointer keys cannot be absent; integer keys may be 0.
inline bool key_usable(const blist *l, const void *key)
{
    return key || (!l->compare_keys && l->key_length == 0);
}

void free_node(blist_node *n)
{
    const bool data_freed = n->free_data && n->data;
    if (data_freed)
        n->free_data(n->data);
    // A key taken from the data pointer has just been released with it.
    if (n->free_key && n->key && !(data_freed && n->key == n->data))
        n->free_key(n->key);
    free(n);
}

// Index of the live node with the key, or -1. The binary search may land
// anywhere in a run of equal keys (removed nodes still held sit beside the
// live one), so the whole run is looked at.
int32_t find_live(blist *l, const void *key, blist_compare_fn cmp)
{
    if (!cmp)
        cmp = l->compare_keys;
    const int32_t n = static_cast<int32_t>(l->slots);
    blist_node **nodes = l->nodes;
    int32_t low = 0, high = n - 1, hit = -1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        const int c = key_order(l, cmp, key, nodes[mid]->key);
        if (c < 0)
            high = mid - 1;
        else if (c > 0)
            low = mid + 1;
        else {
            hit = mid;
            break;
        }
    }
    if (hit < 0)
        return -1;
    if (!nodes[hit]->removed) {
        nodes[hit]->position = hit;
        return hit;
    }
    for (int32_t i = hit - 1; i >= 0 && key_order(l, cmp, key, nodes[i]->key) == 0; i--)
        if (!nodes[i]->removed) {
            nodes[i]->position = i;
            return i;
        }
    for (int32_t i = hit + 1; i < n && key_order(l, cmp, key, nodes[i]->key) == 0; i++)
        if (!nodes[i]->removed) {
            nodes[i]->position = i;
            return i;
        }
    return -1;
}

// Index of node N in the array, starting from its cached position, or -1.
int32_t locate(blist *l, blist_node *target)
{
    const int32_t n = static_cast<int32_t>(l->slots);
    if (n == 0)
        return -1;
    blist_node **nodes = l->nodes;
    int32_t p = std::clamp(target->position, 0, n - 1);
    if (nodes[p] == target)
        return p;
    const int c = key_order(l, l->compare_keys, target->key, nodes[p]->key);
    if (c <= 0) {
        for (int32_t i = p - 1; i >= 0; i--) {
            if (nodes[i] == target)
                return i;
            if (key_order(l, l->compare_keys, nodes[i]->key, target->key) < 0)
                break;
        }
    }
    if (c >= 0) {
        for (int32_t i = p + 1; i < n; i++) {
            if (nodes[i] == target)
                return i;
            if (key_order(l, l->compare_keys, nodes[i]->key, target->key) > 0)
                break;
        }
    }
    return -1;
}

void drop_slot(blist *l, int32_t i)
{
    bsearch_array_drop_element(l->index, static_cast<uint32_t>(i));
}

// A node whose list is gone belongs to its holders alone.
void release_detached(blist_node *n)
{
    if (__atomic_sub_fetch(&n->references, 1, __ATOMIC_ACQ_REL) <= 0)
        free_node(n);
}

blist_node *scan_live(blist *l, int32_t from, int d)
{
    const int32_t n = static_cast<int32_t>(l->slots);
    for (int32_t i = from; i >= 0 && i < n; i += d) {
        blist_node *x = l->nodes[i];
        if (!x->removed) {
            x->references++;
            x->position = i;
            return x;
        }
    }
    return nullptr;
}

blist_node *step(blist_node *node, int d)
{
    if (!node) {
        record_einval();
        return nullptr;
    }
    blist *l = node->owner;
    if (!l) {
        release_detached(node);
        return nullptr;
    }
    qj_guard lock(l->mutex);
    const int32_t i = locate(l, node);
    node->references--;
    if (i < 0) {
        if (node->references <= 0)
            free_node(node);
        return nullptr;
    }
    int32_t from = i + d;
    if (node->references <= 0) {
        drop_slot(l, i);
        free_node(node);
        from = d < 0 ? i - 1 : i;
    }
    return scan_live(l, from, d);
}

}  // namespace

blist *blist_new(blist_free_fn free_data, blist_free_fn free_key, blist_compare_fn compare_keys,
                 uint64_t key_length)
{
    auto *l = static_cast<blist *>(calloc(1, sizeof(blist)));
    if (!l) {
        record_einval();
        return nullptr;
    }
    l->mutex = qj_mutex_new();
    if (!l->mutex) {
        free(l);
        return nullptr;
    }
    l->free_data = free_data;
    l->free_key = free_key;
    l->compare_keys = compare_keys;
    l->key_length = key_length;
    l->index = bsearch_array_init(&l->nodes, &l->slots, sizeof(blist_node *), 10, node_order);
    return l;
}

void blist_destroy(blist *l)
{
    if (!l)
        return;
    qj_mutex *m = l->mutex;
    qj_mutex_lock(m);
    for (uint32_t i = 0; i < l->slots; i++) {
        blist_node *n = l->nodes[i];
        // A removed node has already given up the list's reference.
        if (!n->removed)
            n->references--;
        if (n->references > 0) {
            n->owner = nullptr;
            n->removed = 1;
        } else {
            free_node(n);
        }
    }
    bsearch_array_destroy(l->index);
    free(l);
    qj_mutex_unlock(m);
    qj_mutex_destroy(m);
}

int blist_add(blist *l, void *key, void *data)
{
    if (!l) {
        record_einval();
        return QJERR_INVALID_ARGUMENT;
    }
    if (!key && !l->compare_keys && l->key_length > 0)
        key = data;
    if (!key_usable(l, key)) {
        record_einval();
        return QJERR_INVALID_ARGUMENT;
    }
    qj_guard lock(l->mutex);
    if (find_live(l, key, nullptr) >= 0)
        return QJERR_EADDRINUSE;
    auto *n = static_cast<blist_node *>(malloc(sizeof(blist_node)));
    if (!n)
        return QJERR_ENOMEM;
    n->owner = l;
    n->data = data;
    n->key = key;
    n->removed = 0;
    n->references = 1;
    n->free_data = l->free_data;
    n->free_key = l->free_key;
    int32_t pos = 0;
    bsearch_array_add_element(l->index, &n, &pos);
    n->position = pos;
    l->live++;
    return QJERR_SUCCESS;
}

void *blist_search_cmp(blist *l, const void *key, blist_compare_fn compare)
{
    if (!l) {
        record_einval();
        return nullptr;
    }
    if (!key_usable(l, key))
        return nullptr;
    qj_guard lock(l->mutex);
    const int32_t i = find_live(l, key, compare);
    return i < 0 ? nullptr : l->nodes[i]->data;
}

void *blist_search(blist *l, const void *key)
{
    return blist_search_cmp(l, key, nullptr);
}

int blist_remove(blist *l, const void *key)
{
    if (!l || !key_usable(l, key)) {
        record_einval();
        return QJERR_INVALID_ARGUMENT;
    }
    qj_guard lock(l->mutex);
    const int32_t i = find_live(l, key, nullptr);
    if (i < 0)
        return QJERR_ENOENT;
    blist_node *n = l->nodes[i];
    n->references--;
    if (n->references > 0) {
        n->removed = 1;
    } else {
        drop_slot(l, i);
        free_node(n);
    }
    l->live--;
    return QJERR_SUCCESS;
}

int32_t blist_size(blist *l)
{
    if (!l) {
        record_einval();
        return 0;
    }
    qj_guard lock(l->mutex);
    return l->live;
}

blist_node *blist_node_search(blist *l, const void *key)
{
    if (!l) {
        record_einval();
        return nullptr;
    }
    if (!key_usable(l, key))
        return nullptr;
    qj_guard lock(l->mutex);
    const int32_t i = find_live(l, key, nullptr);
    if (i < 0)
        return nullptr;
    l->nodes[i]->references++;
    return l->nodes[i];
}

blist_node *blist_node_start(blist *l)
{
    if (!l) {
        record_einval();
        return nullptr;
    }
    qj_guard lock(l->mutex);
    return scan_live(l, 0, 1);
}

blist_node *blist_node_end(blist *l)
{
    if (!l) {
        record_einval();
        return nullptr;
    }
    qj_guard lock(l->mutex);
    return scan_live(l, static_cast<int32_t>(l->slots) - 1, -1);
}

blist_node *blist_node_next(blist_node *node)
{
    return step(node, 1);
}

blist_node *blist_node_previous(blist_node *node)
{
    return step(node, -1);
}

int blist_node_release(blist_node *node)
{
    if (!node)
        return QJERR_SUCCESS;
    blist *l = node->owner;
    if (!l) {
        release_detached(node);
        return QJERR_INVALID_ARGUMENT;
    }
    qj_guard lock(l->mutex);
    if (--node->references > 0)
        return QJERR_SUCCESS;
    const int32_t i = locate(l, node);
    if (i < 0)
        return QJERR_INVALID_ARGUMENT;
    drop_slot(l, i);
    free_node(node);
    return QJERR_SUCCESS;
}

int blist_node_remove(blist_node *node)
{
    if (!node) {
        record_einval();
        return QJERR_INVALID_ARGUMENT;
    }
    blist *l = node->owner;
    if (!l)
        return QJERR_SUCCESS;  // detached nodes are already removed
    qj_guard lock(l->mutex);
    // The list's reference can be given up only once.
    if (node->removed)
        return QJERR_SUCCESS;
    node->removed = 1;
    node->references--;
    l->live--;
    return QJERR_SUCCESS;
}

void *blist_node_data(blist_node *node)
{
    if (!node) {
        record_einval();
        return nullptr;
    }
    return node->data;
}

void *blist_node_key(blist_node *node)
{
    if (!node) {
        record_einval();
        return nullptr;
    }
    return node->key;
}

int32_t blist_node_is_removed(blist_node *node)
{
    if (!node) {
        record_einval();
        return 1;
    }
    return node->removed;
}

// ---- binary trees ----

void btree_init(btree *t, btree_compare_nodes_fn compare_nodes, btree_compare_key_fn compare_key,
                btree_swap_nodes_fn swap_nodes)
{
    t->count = 0;
    t->height = 0;
    t->root = nullptr;
    t->compare_nodes = compare_nodes;
    t->compare_key = compare_key;
    t->swap_nodes = swap_nodes;
}

int btree_insert(btree *t, btree_node *node)
{
    node->lesser = nullptr;
    node->greater = nullptr;
    if (!t->root) {
        t->root = node;
        node->parent = nullptr;
        t->count = 1;
        t->height = 1;
        return 1;
    }
    btree_node *cur = t->root;
    int64_t depth = 1;
    for (;;) {
        const int c = t->compare_nodes(node, cur);
        if (c == 0)
            return 0;
        btree_node **link = c < 0 ? &cur->lesser : &cur->greater;
        if (*link) {
            cur = *link;
            depth++;
            continue;
        }
        *link = node;
        if (!(c < 0 ? cur->greater : cur->lesser))
            depth++;
        node->parent = cur;
        t->count++;
        t->height = std::max(t->height, depth);
        return 1;
    }
}

namespace {

// Unlinks a node with at most one child; false when it is not in the tree.
bool unlink_simple(btree *t, btree_node *n)
{
    btree_node *child = n->lesser ? n->lesser : n->greater;
    btree_node *parent = n->parent;
    if (parent) {
        if (parent->lesser == n)
            parent->lesser = child;
        else
            parent->greater = child;
    } else if (t->root == n) {
        t->root = child;
    } else {
        return false;
    }
    if (child)
        child->parent = parent;
    t->count--;
    return true;
}

btree_node *leftmost(btree_node *n)
{
    while (n && n->lesser)
        n = n->lesser;
    return n;
}

void insert_range(btree *t, btree_node **nodes, int64_t low, int64_t high)
{
    if (low > high)
        return;
    const int64_t mid = low + (high - low) / 2;
    btree_insert(t, nodes[mid]);
    insert_range(t, nodes, low, mid - 1);
    insert_range(t, nodes, mid + 1, high);
}

}  // namespace

int btree_remove(btree *t, btree_node **np)
{
    if (!np || !*np)
        return 1;
    btree_node *n = *np;
    if (n->lesser && n->greater) {
        btree_node *s = leftmost(n->greater);
        if (!t->swap_nodes || !t->swap_nodes(s, n))
            return 0;
        if (!unlink_simple(t, s))
            return 0;
        *np = s;
        return 1;
    }
    return unlink_simple(t, n) ? 1 : 0;
}

btree_node *btree_search(btree *t, const void *key)
{
    btree_node *cur = t->root;
    while (cur) {
        const int c = t->compare_key(key, cur);
        if (c == 0)
            return cur;
        cur = c < 0 ? cur->lesser : cur->greater;
    }
    return nullptr;
}

btree_node *btree_first(btree *t)
{
    return leftmost(t->root);
}

btree_node *btree_next(btree_node *n)
{
    if (!n)
        return nullptr;
    if (n->greater)
        return leftmost(n->greater);
    while (n->parent && n->parent->lesser != n)
        n = n->parent;
    return n->parent;
}

void btree_visit(btree *t, btree_visit_fn visit, void *context)
{
    for (btree_node *n = btree_first(t); n;) {
        btree_node *next = btree_next(n);
        if (visit(n, context) == 0)
            return;
        n = next;
    }
}

int btree_balance(btree *t)
{
    if (t->count <= 0)
        return 1;
    auto **nodes = static_cast<btree_node **>(
        malloc(static_cast<size_t>(t->count) * sizeof(btree_node *)));
    if (!nodes)
        return 0;
    int64_t n = 0;
    const int64_t cap = t->count;
    for (btree_node *x = btree_first(t); x && n < cap; x = btree_next(x))
        nodes[n++] = x;
    t->root = nullptr;
    t->count = 0;
    t->height = 0;
    insert_range(t, nodes, 0, n - 1);
    free(nodes);
    return 1;
}
