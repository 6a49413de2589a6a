// Reference-counted lists, tables and their registered iterators.
#include "liblocal/data/qjlist.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjobject.h"
#include "liblocal/text/qjtime.h"

namespace {

// Stores key and data pairs in ordered lists or hashed tables that callers can search, reference,
// let expire and walk while nodes are being removed. The public functions take the container's
// lock and leave the work to helpers that expect it to be held. Every iterator is registered with
// its container, so that removing a node can first move the iterators standing on it. Expiry is
// lazy: a node past its time goes when a lookup, a timed add or a table flush meets it. A
// container cannot be destroyed while iterators on it remain, so those have to go first.
constexpr int64_t kNever = INT64_MAX;

// Records the errno value and returns the portable code, so that callers can fail in a single
// statement.
int fail(int portable, int err)
{
    qj_error_set_last(err, QJ_ERRKIND_ERRNO);
    return portable;
}

int invalid()
{
    return fail(QJERR_INVALID_ARGUMENT, EINVAL);
}

inline int64_t now_seconds()
{
    return static_cast<int64_t>(qj_time(nullptr));
}

// Testing the room left before adding avoids signed overflow. At time 1000 a ttl of 60 gives 1060,
// while a ttl of kNever exceeds the room left and stays kNever.
inline int64_t expiry(int64_t now, int64_t ttl)
{
    return kNever - now < ttl ? kNever : now + ttl;
}

// The limit itself still counts as live: a node that expires at 1060 is expired from 1061 on.
inline bool expired(const qj_node *n, int64_t now)
{
    return n->expires != kNever && n->expires < now;
}

inline void set_out(void **out, void *value)
{
    if (out != nullptr)
        *out = value;
}

// The mutex one operation holds. Containers marked QJ_OBJ_NOLOCK are
// serialised by their owner, except for the iterator operations, which always
// lock.
qj_mutex *lock_of(const qj_container *c, bool always = false)
{
    return always || (c->attributes & QJ_OBJ_NOLOCK) == 0 ? c->mutex : nullptr;
}

// A node is busy while a reference is counted on it or an iterator stands on it. Only the try
// forms of removal ask this; the plain forms remove the node regardless.
inline bool busy(const qj_container *c, const qj_node *n)
{
    if (n->references > 0)
        return true;
    for (const qj_iterator_link *l = c->iterators; l != nullptr; l = l->next)
        if (l->iterator->current == n)
            return true;
    return false;
}

// ---- Lists ------------------------------------------------------------------

void list_link_last(qj_list *list, qj_node *n)
{
    n->next = nullptr;
    n->previous = list->last;
    if (list->last != nullptr)
        list->last->next = n;
    else
        list->first = n;
    list->last = n;
    list->count++;
}

void list_link_before(qj_list *list, qj_node *n, qj_node *before)
{
    n->next = before;
    n->previous = before->previous;
    if (before->previous != nullptr)
        before->previous->next = n;
    else
        list->first = n;
    before->previous = n;
    list->count++;
}

// Positions start at 1, so position 3 takes two steps from the first node. Position 0 and anything
// past the count give null.
qj_node *list_at(const qj_list *list, uint32_t position)
{
    if (position == 0 || position > list->count)
        return nullptr;
    qj_node *n = list->first;
    while (--position > 0)
        n = n->next;
    return n;
}

// Returns the first match in list order and needs compare_keys to be set. Nodes stored without a
// key are compared too, with a null first argument.
qj_node *list_search(const qj_list *list, const void *key)
{
    for (qj_node *n = list->first; n != nullptr; n = n->next)
        if (list->compare_keys(n->key, key) == 0)
            return n;
    return nullptr;
}

// Removes one node; the lock is held. With try_mode a busy node stays.
int list_remove(qj_list *list, qj_node *n, bool try_mode, void **out)
{
    set_out(out, nullptr);
    if (try_mode && busy(list, n))
        return fail(QJERR_EBUSY, EBUSY);

    // Iterators standing on the node must leave it before it is freed. In A, B, C a forward
    // iterator on B is put on C and marked as moved, so its next step returns C instead of passing
    // over it.
    for (qj_iterator_link *l = list->iterators; l != nullptr; l = l->next) {
        qj_iterator *it = l->iterator;
        if (it->current != n)
            continue;
        if (it->direction == 1)
            it->current = n->next != nullptr ? n->next : n->previous;
        else
            it->current = n->previous != nullptr ? n->previous : n->next;
        it->moved = 1;
    }

    if (n->previous != nullptr)
        n->previous->next = n->next;
    else
        list->first = n->next;
    if (n->next != nullptr)
        n->next->previous = n->previous;
    else
        list->last = n->previous;
    list->count--;

    // When the data is not freed here it goes to the out, and with no out given the caller must
    // still hold its own pointer to it. The key is freed in either case if free_key is set, unlike
    // in table_remove.
    if (list->free_on_remove == 1 && list->free_data != nullptr)
        list->free_data(n->data);
    else
        set_out(out, n->data);
    if (n->key != nullptr && list->free_key != nullptr)
        list->free_key(n->key);
    qj_node_destroy(n);
    return QJERR_SUCCESS;
}

// Frees every node with both callbacks; used by the last release.
void list_free_nodes(qj_list *list)
{
    // The list is emptied before the callbacks run, so it no longer leads to nodes that are being
    // freed. The data is freed whatever free_on_remove says.
    qj_node *n = list->first;
    list->first = list->last = nullptr;
    list->count = 0;
    while (n != nullptr) {
        qj_node *next = n->next;
        if (list->free_data != nullptr)
            list->free_data(n->data);
        if (list->free_key != nullptr && n->key != nullptr)
            list->free_key(n->key);
        qj_node_destroy(n);
        n = next;
    }
}

// Lets one lookup path serve all four public forms: they differ only in what lookup_result does
// once a live node has been found.
enum lookup_kind { LOOKUP_FIND, LOOKUP_GET, LOOKUP_REFERENCE, LOOKUP_UNREFERENCE };

// Applies a successful lookup to the node: the copy, the data, the count.
int lookup_result(qj_container *c, qj_node *n, lookup_kind kind, void **out)
{
    if (kind == LOOKUP_GET) {
        void *copy = c->copy_data != nullptr ? c->copy_data(n->data) : nullptr;
        // A container without a copy callback ends here as well, so a get on it reports ENOMEM.
        if (copy == nullptr)
            return fail(QJERR_ENOMEM, ENOMEM);
        *out = copy;
        return QJERR_SUCCESS;
    }
    *out = n->data;
    if (kind == LOOKUP_REFERENCE)
        n->references++;
    else if (kind == LOOKUP_UNREFERENCE)
        n->references--;
    // Keeps surplus unreferences from pushing the count below zero, where a later reference would
    // bring it only to 0 and leave the node looking unused.
    if (n->references < 0)
        n->references = 0;
    return QJERR_SUCCESS;
}

// A node found past its time is removed on the spot, even if it is referenced, and ETIME is
// returned instead of ENOENT so that the caller can tell the two apart.
int list_lookup(qj_list *list, const void *key, void **out, lookup_kind kind)
{
    if (out != nullptr)
        *out = nullptr;
    if (list == nullptr || key == nullptr || out == nullptr)
        return invalid();
    int64_t now = now_seconds();
    qj_guard lock(lock_of(list));
    qj_node *n = list_search(list, key);
    if (n == nullptr)
        return fail(QJERR_ENOENT, ENOENT);
    if (expired(n, now)) {
        list_remove(list, n, false, nullptr);
        return fail(QJERR_ETIME, ETIME);
    }
    return lookup_result(list, n, kind, out);
}

int list_remove_index(qj_list *list, uint32_t position, void **out, bool try_mode)
{
    set_out(out, nullptr);
    if (list == nullptr)
        return invalid();
    qj_guard lock(lock_of(list));
    qj_node *n = list_at(list, position);
    if (n == nullptr)
        return fail(QJERR_ENOENT, ENOENT);
    return list_remove(list, n, try_mode, out);
}

// Expiry is not checked here, so a node past its time is removed and its data handed back like
// that of a live one.
int list_remove_key(qj_list *list, const void *key, void **out, bool try_mode)
{
    set_out(out, nullptr);
    if (list == nullptr || key == nullptr || list->compare_keys == nullptr)
        return invalid();
    qj_guard lock(lock_of(list));
    qj_node *n = list_search(list, key);
    if (n == nullptr)
        return fail(QJERR_ENOENT, ENOENT);
    return list_remove(list, n, try_mode, out);
}

// ---- Tables -----------------------------------------------------------------

inline uint32_t bucket_of(const qj_table *t, const void *key)
{
    return t->hash(key) % t->bucket_count;
}

// The given bucket itself is not looked at: for bucket 2 of 5 it tries 3 and 4. Null means that no
// later bucket has a node.
qj_node *first_after_bucket(const qj_table *t, uint32_t bucket)
{
    for (uint32_t b = bucket + 1; b < t->bucket_count; b++)
        if (t->buckets[b] != nullptr)
            return t->buckets[b];
    return nullptr;
}

// Removes node n of chain `bucket`, whose predecessor is prev; the lock is
// held.
int table_remove(qj_table *t, uint32_t bucket, qj_node *prev, qj_node *n, bool try_mode, void **out)
{
    set_out(out, nullptr);
    if (try_mode && busy(t, n))
        return fail(QJERR_EBUSY, EBUSY);

    for (qj_iterator_link *l = t->iterators; l != nullptr; l = l->next) {
        qj_iterator *it = l->iterator;
        if (it->current != n)
            continue;
        // Moves the iterator to the node that would have come next. If there is none, the current
        // node becomes null and the iterator's next step reports ENOENT.
        it->current = n->next != nullptr ? n->next : first_after_bucket(t, bucket);
        it->moved = 1;
    }

    if (prev != nullptr)
        prev->next = n->next;
    else
        t->buckets[bucket] = n->next;
    t->count--;

    // The data and the key share one fate: both are freed by their callbacks, or neither is. In
    // the second case only the data is handed back, so the caller must keep track of the key
    // itself.
    if (t->free_on_remove == 1) {
        if (t->free_data != nullptr)
            t->free_data(n->data);
        if (t->free_key != nullptr && n->key != nullptr)
            t->free_key(n->key);
    } else {
        set_out(out, n->data);
    }
    qj_node_destroy(n);
    return QJERR_SUCCESS;
}

// Chains are singly linked, so the predecessor is reported for unlinking. It is null for the head
// of the chain and is not written when nothing matches.
qj_node *table_search(const qj_table *t, uint32_t bucket, const void *key, qj_node **prev)
{
    qj_node *p = nullptr;
    for (qj_node *n = t->buckets[bucket]; n != nullptr; p = n, n = n->next) {
        if (t->compare_keys(n->key, key) == 0) {
            *prev = p;
            return n;
        }
    }
    return nullptr;
}

// Frees data and keys whatever free_on_remove says and leaves the bucket array in place, so the
// table can go on being used.
void table_free_nodes(qj_table *t)
{
    for (uint32_t b = 0; b < t->bucket_count; b++) {
        qj_node *n = t->buckets[b];
        t->buckets[b] = nullptr;
        while (n != nullptr) {
            qj_node *next = n->next;
            if (t->free_data != nullptr)
                t->free_data(n->data);
            if (t->free_key != nullptr && n->key != nullptr)
                t->free_key(n->key);
            qj_node_destroy(n);
            n = next;
        }
    }
    t->count = 0;
}

int table_lookup(qj_table *t, const void *key, void **out, int64_t ttl, int32_t try_,
                 lookup_kind kind)
{
    if (out != nullptr)
        *out = nullptr;
    if (t == nullptr || out == nullptr)
        return invalid();
    int64_t now = now_seconds();
    qj_guard lock(lock_of(t));
    uint32_t bucket = bucket_of(t, key);
    qj_node *prev = nullptr;
    qj_node *n = table_search(t, bucket, key, &prev);
    if (n == nullptr)
        return fail(QJERR_ENOENT, ENOENT);
    if (expired(n, now)) {
        // With try_ set to 1 a busy node stays in the table, but the caller still gets ETIME and
        // not the data.
        table_remove(t, bucket, prev, n, try_ == 1, nullptr);
        return fail(QJERR_ETIME, ETIME);
    }
    int rc = lookup_result(t, n, kind, out);
    // kNever leaves the node's expiry as it was; it does not make the node permanent. Any other
    // ttl restarts the time from now, so each such lookup extends the node's life.
    if (ttl != kNever)
        n->expires = expiry(now, ttl);
    return rc;
}

int table_remove_key(qj_table *t, const void *key, void **out, bool try_mode)
{
    set_out(out, nullptr);
    if (t == nullptr)
        return invalid();
    qj_guard lock(lock_of(t));
    uint32_t bucket = bucket_of(t, key);
    qj_node *prev = nullptr;
    qj_node *n = table_search(t, bucket, key, &prev);
    if (n == nullptr)
        return fail(QJERR_ENOENT, ENOENT);
    return table_remove(t, bucket, prev, n, try_mode, out);
}

// Goes through every chain and removes what has expired. In try mode a busy node is skipped, the
// first error is kept as the result and the scan goes on, so the count can be above 0 although
// EBUSY is returned.
int table_flush(qj_table *t, int32_t *count, bool try_mode)
{
    if (count != nullptr)
        *count = 0;
    if (t == nullptr)
        return invalid();
    int64_t now = now_seconds();
    qj_guard lock(lock_of(t));
    int32_t removed = 0;
    int result = QJERR_SUCCESS;
    for (uint32_t b = 0; b < t->bucket_count; b++) {
        qj_node *prev = nullptr;
        for (qj_node *n = t->buckets[b]; n != nullptr;) {
            // Read before a removal frees the node. After a successful removal prev stays as it
            // is, because the node before the removed one now precedes next.
            qj_node *next = n->next;
            if (expired(n, now)) {
                int rc = table_remove(t, b, prev, n, try_mode, nullptr);
                if (rc == QJERR_SUCCESS) {
                    removed++;
                } else {
                    if (result == QJERR_SUCCESS)
                        result = rc;
                    prev = n;
                }
            } else {
                prev = n;
            }
            n = next;
        }
    }
    if (count != nullptr)
        *count = removed;
    return result;
}

// The old pair of a replaced node goes to the outs, else to the callbacks;
// a pointer that the node keeps is never freed.
void give_up_pair(qj_container *c, qj_node *n, void *key, void **old_key, void *data,
                  void **old_data)
{
    if (old_data != nullptr)
        *old_data = n->data;
    else if (c->free_data != nullptr && n->data != data)
        c->free_data(n->data);
    if (old_key != nullptr)
        *old_key = n->key;
    else if (c->free_key != nullptr && n->key != nullptr && n->key != key)
        c->free_key(n->key);
    // The node's expiry and reference count are not touched, so a replaced entry keeps its old
    // time limit.
    n->key = key;
    n->data = data;
}

// ---- Iterators --------------------------------------------------------------

int node_result(qj_node *n, void **key, void **data)
{
    if (n == nullptr) {
        *data = nullptr;
        set_out(key, nullptr);
        return fail(QJERR_ENOENT, ENOENT);
    }
    *data = n->data;
    set_out(key, n->key);
    return QJERR_SUCCESS;
}

int list_iter_start(qj_iterator *it, void **key, void **data)
{
    it->moved = 0;
    it->current = static_cast<qj_list *>(it->container)->first;
    return node_result(it->current, key, data);
}

int list_iter_end(qj_iterator *it, void **key, void **data)
{
    it->moved = 0;
    it->current = static_cast<qj_list *>(it->container)->last;
    return node_result(it->current, key, data);
}

// Running off either end reports ENOENT but leaves the iterator on its node: in A, B, C an
// iterator on C fails to go forward and can then still go back to B. An iterator that was never
// started has no node and gets ENOENT too.
int list_iter_step(qj_iterator *it, void **key, void **data, bool forward)
{
    it->direction = forward ? 1 : 2;
    // A removal has already put the iterator on the node that is due, so that node is returned
    // without another step.
    if (it->moved == 1) {
        it->moved = 0;
        return node_result(it->current, key, data);
    }
    qj_node *to = it->current == nullptr ? nullptr
                  : forward              ? it->current->next
                                         : it->current->previous;
    if (to == nullptr)
        return node_result(nullptr, key, data);
    it->current = to;
    return node_result(to, key, data);
}

int list_iter_next(qj_iterator *it, void **key, void **data)
{
    return list_iter_step(it, key, data, true);
}

int list_iter_previous(qj_iterator *it, void **key, void **data)
{
    return list_iter_step(it, key, data, false);
}

int table_iter_start(qj_iterator *it, void **key, void **data)
{
    qj_table *t = static_cast<qj_table *>(it->container);
    it->moved = 0;
    // Bucket 0 is tested on its own because first_after_bucket begins with the bucket after the
    // one it is given.
    it->current = t->bucket_count > 0 && t->buckets[0] != nullptr ? t->buckets[0]
                                                                  : first_after_bucket(t, 0);
    return node_result(it->current, key, data);
}

// Unlike in a list, running off the end clears the current node, so further steps keep reporting
// ENOENT until the iterator is started again.
int table_iter_next(qj_iterator *it, void **key, void **data)
{
    qj_table *t = static_cast<qj_table *>(it->container);
    if (it->moved == 1) {
        it->moved = 0;
        return node_result(it->current, key, data);
    }
    if (it->current == nullptr)
        return node_result(nullptr, key, data);
    qj_node *to = it->current->next;
    // The bucket is found by hashing the current node's key again, so a key must stay valid and
    // keep its hash for as long as its node is in the table.
    if (to == nullptr)
        to = first_after_bucket(t, bucket_of(t, it->current->key));
    it->current = to;
    return node_result(to, key, data);
}

// This and the two adapters below give the destroy functions the void pointer signature under
// which objects are registered.
int iterator_destructor(void *object)
{
    return qj_iterator_destroy(static_cast<qj_iterator *>(object));
}
int list_destructor(void *object)
{
    return qj_list_destroy(static_cast<qj_list *>(object));
}
int table_destructor(void *object)
{
    return qj_table_destroy(static_cast<qj_table *>(object));
}

enum iter_op { ITER_START, ITER_NEXT, ITER_PREVIOUS, ITER_END };

// Picks the step function from the container, so lists and tables share the public iterator calls.
// The lock is taken even for containers marked QJ_OBJ_NOLOCK.
int iterator_op(qj_iterator *it, void **key, void **data, iter_op op)
{
    if (data != nullptr)
        *data = nullptr;
    set_out(key, nullptr);
    if (it == nullptr || data == nullptr || it->container == nullptr)
        return invalid();
    qj_container *c = it->container;
    qj_guard lock(lock_of(c, true));
    // qj_table_new leaves iter_previous and iter_end null, so those two operations give EINVAL on
    // a table.
    qj_iterator_fn fn = op == ITER_START      ? c->iter_start
                        : op == ITER_NEXT     ? c->iter_next
                        : op == ITER_PREVIOUS ? c->iter_previous
                                              : c->iter_end;
    // A table has no backward order.
    if (fn == nullptr)
        return invalid();
    return fn(it, key, data);
}

// Creation common to lists and tables; the container is zero-filled.
template <typename T>
T *container_init(T *c, uint32_t kind, qj_free_fn free_data, qj_copy_fn copy_data,
                  qj_compare_fn compare_keys, qj_free_fn free_key, int32_t free_on_remove,
                  qj_object_destructor destructor)
{
    c->kind = kind;
    c->free_on_remove = free_on_remove;
    c->free_data = free_data;
    c->copy_data = copy_data;
    c->compare_keys = compare_keys;
    c->free_key = free_key;
    // If this or the registration fails, the mutex is gone again on return, and the caller has
    // only its own memory left to free.
    c->mutex = qj_mutex_new();
    if (c->mutex == nullptr)
        return nullptr;
    c->slot = _qj_object_reference(c, destructor);
    if (c->slot < 0) {
        qj_mutex_destroy(c->mutex);
        return nullptr;
    }
    c->attributes |= QJ_OBJ_REGISTERED | QJ_OBJ_CONTAINER;
    return c;
}

}  // namespace

// ---- Nodes ----------------------------------------------------------------------

qj_node *qj_node_new(void *data, void *key)
{
    // The zero fill leaves the links null and the reference count at 0; linking the node in is up
    // to the caller.
    qj_node *n = static_cast<qj_node *>(calloc(1, sizeof(qj_node)));
    if (n == nullptr) {
        qj_error_set_last(errno, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    n->data = data;
    n->key = key;
    n->expires = kNever;
    return n;
}

void qj_node_destroy(qj_node *node)
{
    free(node);
}

// ---- Lists ------------------------------------------------------------------------

qj_list *qj_list_new(qj_free_fn free_data, qj_copy_fn copy_data, qj_compare_fn compare_keys,
                     qj_free_fn free_key, int32_t free_on_remove)
{
    qj_list *list = static_cast<qj_list *>(calloc(1, sizeof(qj_list)));
    if (list == nullptr) {
        qj_error_set_last(errno, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    list->iter_start = list_iter_start;
    list->iter_next = list_iter_next;
    list->iter_previous = list_iter_previous;
    list->iter_end = list_iter_end;
    if (container_init(list, QJ_CONTAINER_LIST, free_data, copy_data, compare_keys, free_key,
                       free_on_remove, list_destructor) == nullptr) {
        free(list);
        return nullptr;
    }
    return list;
}

// Each call gives up one reference, and the nodes are freed only with the last one. While others
// remain the call still reports success. The iterator check comes first, so a refusal with EBUSY
// leaves the reference count unchanged.
int qj_list_destroy(qj_list *list)
{
    if (list == nullptr)
        return invalid();
    {
        // The inner block ends before the mutex is destroyed, so the guard releases it while it
        // still exists.
        qj_guard lock(lock_of(list));
        if (list->iterators != nullptr)
            return fail(QJERR_EBUSY, EBUSY);
        if (_qj_object_unreference(list) != 0)
            return QJERR_SUCCESS;
        list_free_nodes(list);
    }
    qj_mutex_destroy(list->mutex);
    free(list);
    return QJERR_SUCCESS;
}

int qj_list_append(qj_list *list, void *key, void *data)
{
    return qj_list_append_with_ttl(list, key, data, kNever);
}

// A key must be unique only when a ttl is given: a live node with the same key gives EEXIST and an
// expired one is replaced. Without a ttl or a key no search is made, so equal keys can pile up and
// lookups find the earliest.
int qj_list_append_with_ttl(qj_list *list, void *key, void *data, int64_t ttl)
{
    if (list == nullptr || data == nullptr)
        return invalid();
    int64_t now = now_seconds();
    qj_guard lock(lock_of(list));
    qj_node *old = nullptr;
    if (ttl != kNever && key != nullptr) {
        old = list_search(list, key);
        if (old != nullptr && !expired(old, now))
            return fail(QJERR_EEXIST, EEXIST);
    }
    // Allocated before the expired node goes, so that a failure changes nothing.
    qj_node *n = qj_node_new(data, key);
    if (n == nullptr)
        return qj_error_get_last();
    if (old != nullptr)
        list_remove(list, old, false, nullptr);
    n->expires = expiry(now, ttl);
    list_link_last(list, n);
    return QJERR_SUCCESS;
}

int qj_list_prepend(qj_list *list, void *key, void *data)
{
    return qj_list_insert(list, key, data, 1);
}

// Position 0 counts as 1, the front. In a list of 3, position 2 puts the node between the first
// and the second, while 4 or more appends it.
int qj_list_insert(qj_list *list, void *key, void *data, uint32_t position)
{
    if (list == nullptr || data == nullptr)
        return invalid();
    qj_guard lock(lock_of(list));
    qj_node *n = qj_node_new(data, key);
    if (n == nullptr)
        return qj_error_get_last();
    qj_node *at = list_at(list, position == 0 ? 1 : position);
    if (at != nullptr)
        list_link_before(list, n, at);
    else
        list_link_last(list, n);
    return QJERR_SUCCESS;
}

// Together with qj_list_pop this makes the list a stack: both work at position 1, and the node is
// stored without a key.
int qj_list_push(qj_list *list, void *data)
{
    return qj_list_prepend(list, nullptr, data);
}

int qj_list_pop(qj_list *list, void **data)
{
    return qj_list_remove_index(list, 1, data);
}

int qj_list_nth(qj_list *list, uint32_t position, void **data)
{
    if (list == nullptr || data == nullptr)
        return invalid();
    qj_guard lock(lock_of(list));
    qj_node *n = list_at(list, position);
    if (n == nullptr)
        return fail(QJERR_ENOENT, ENOENT);
    *data = n->data;
    return QJERR_SUCCESS;
}

// Returns a position starting at 1, so 0 can stand for failure. Nodes without a key are not
// compared but still count towards the position.
uint32_t qj_list_index(qj_list *list, const void *key)
{
    if (list == nullptr || list->compare_keys == nullptr || key == nullptr) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return 0;
    }
    qj_guard lock(lock_of(list));
    uint32_t position = 0;
    for (qj_node *n = list->first; n != nullptr; n = n->next) {
        position++;
        if (n->key != nullptr && list->compare_keys(n->key, key) == 0)
            return position;
    }
    qj_error_set_last(ENOENT, QJ_ERRKIND_ERRNO);
    return 0;
}

uint32_t qj_list_size(qj_list *list)
{
    if (list == nullptr) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return 0;
    }
    qj_guard lock(lock_of(list));
    return list->count;
}

int qj_list_find(qj_list *list, const void *key, void **data)
{
    return list_lookup(list, key, data, LOOKUP_FIND);
}

int qj_list_get(qj_list *list, const void *key, void **copy)
{
    return list_lookup(list, key, copy, LOOKUP_GET);
}

int qj_list_reference(qj_list *list, const void *key, void **data)
{
    return list_lookup(list, key, data, LOOKUP_REFERENCE);
}

// A local variable takes the data because list_lookup rejects a null out.
int qj_list_unreference(qj_list *list, const void *key)
{
    void *data;
    return list_lookup(list, key, &data, LOOKUP_UNREFERENCE);
}

int qj_list_remove_index(qj_list *list, uint32_t position, void **data)
{
    return list_remove_index(list, position, data, false);
}

int qj_list_try_remove_index(qj_list *list, uint32_t position, void **data)
{
    return list_remove_index(list, position, data, true);
}

int qj_list_remove_node(qj_list *list, const void *key, void **data)
{
    return list_remove_key(list, key, data, false);
}

int qj_list_try_remove_node(qj_list *list, const void *key, void **data)
{
    return list_remove_key(list, key, data, true);
}

// Removes from the front one node at a time, so iterators are moved along and finally have no
// node. The data is freed only if free_on_remove is 1; otherwise the caller must still hold it.
int qj_list_remove_all(qj_list *list)
{
    if (list == nullptr)
        return invalid();
    qj_guard lock(lock_of(list));
    while (list->first != nullptr)
        list_remove(list, list->first, false, nullptr);
    return QJERR_SUCCESS;
}

// A key that is not in the list is appended without a time limit. A referenced node is refused
// with EBUSY, since its holders may still use the data that would be given up.
int qj_list_replace(qj_list *list, void *key, void **old_key, void *data, void **old_data)
{
    set_out(old_key, nullptr);
    set_out(old_data, nullptr);
    if (list == nullptr || key == nullptr || data == nullptr)
        return invalid();
    qj_guard lock(lock_of(list));
    qj_node *n = list_search(list, key);
    if (n == nullptr)
        return qj_list_append(list, key, data);
    if (n->references >= 1)
        return fail(QJERR_EBUSY, EBUSY);
    give_up_pair(list, n, key, old_key, data, old_data);
    return QJERR_SUCCESS;
}

// The lock is held for the whole walk, and the next link is read after the callback returns, so
// the callback must not remove the node being visited. Expired nodes are passed to it too.
int qj_list_foreach(qj_list *list, qj_foreach_fn callback, void *user)
{
    if (list == nullptr || callback == nullptr)
        return invalid();
    qj_guard lock(lock_of(list));
    for (qj_node *n = list->first; n != nullptr; n = n->next)
        callback(n->data, user);
    return QJERR_SUCCESS;
}

// ---- Iterators ---------------------------------------------------------------------

qj_iterator *qj_iterator_new(void *container)
{
    qj_container *c = static_cast<qj_container *>(container);
    if (c == nullptr) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    qj_iterator *it = static_cast<qj_iterator *>(calloc(1, sizeof(qj_iterator)));
    qj_iterator_link *link = it != nullptr ? static_cast<qj_iterator_link *>(
                                                 calloc(1, sizeof(qj_iterator_link)))
                                           : nullptr;
    if (link == nullptr) {
        qj_error_set_last(errno, QJ_ERRKIND_ERRNO);
        free(it);
        return nullptr;
    }
    qj_guard lock(lock_of(c, true));
    it->slot = _qj_object_reference(it, iterator_destructor);
    if (it->slot < 0) {
        free(link);
        free(it);
        return nullptr;
    }
    it->attributes |= QJ_OBJ_REGISTERED;
    it->container = c;
    link->iterator = it;
    qj_iterator_link **tail = &c->iterators;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = link;
    return it;
}

// Takes the iterator out of the container's chain, so later removals no longer try to move it. The
// container's lock is needed for that, which is why the container has to outlive its iterators.
int qj_iterator_destroy(qj_iterator *it)
{
    if (it == nullptr)
        return invalid();
    qj_container *c = it->container;
    {
        qj_guard lock(lock_of(c, true));
        if (_qj_object_unreference(it) != 0)
            return QJERR_SUCCESS;
        for (qj_iterator_link **l = &c->iterators; *l != nullptr; l = &(*l)->next) {
            if ((*l)->iterator == it) {
                qj_iterator_link *gone = *l;
                *l = gone->next;
                free(gone);
                break;
            }
        }
    }
    free(it);
    return QJERR_SUCCESS;
}

// After a removal this already gives the node the iterator was moved to, and the next step returns
// the same node once more.
int qj_iterator_current(qj_iterator *it, void **data)
{
    if (data != nullptr)
        *data = nullptr;
    if (it == nullptr || data == nullptr || it->container == nullptr)
        return invalid();
    qj_guard lock(lock_of(it->container, true));
    return node_result(it->current, nullptr, data);
}

int qj_iterator_start(qj_iterator *it, void **data)
{
    return iterator_op(it, nullptr, data, ITER_START);
}

int qj_iterator_next(qj_iterator *it, void **data)
{
    return iterator_op(it, nullptr, data, ITER_NEXT);
}

int qj_iterator_previous(qj_iterator *it, void **data)
{
    return iterator_op(it, nullptr, data, ITER_PREVIOUS);
}

int qj_iterator_end(qj_iterator *it, void **data)
{
    return iterator_op(it, nullptr, data, ITER_END);
}

// A null key is refused here because iterator_op accepts one for the forms that return data only.
// The data out is still cleared, as on other failures.
int qj_iterator_start_key_data(qj_iterator *it, void **key, void **data)
{
    if (key == nullptr) {
        set_out(data, nullptr);
        return invalid();
    }
    return iterator_op(it, key, data, ITER_START);
}

int qj_iterator_next_key_data(qj_iterator *it, void **key, void **data)
{
    if (key == nullptr) {
        set_out(data, nullptr);
        return invalid();
    }
    return iterator_op(it, key, data, ITER_NEXT);
}

int qj_iterator_previous_key_data(qj_iterator *it, void **key, void **data)
{
    if (key == nullptr) {
        set_out(data, nullptr);
        return invalid();
    }
    return iterator_op(it, key, data, ITER_PREVIOUS);
}

// ---- Tables ----------------------------------------------------------------------

qj_table *qj_table_new(qj_free_fn free_data, qj_copy_fn copy_data, qj_compare_fn compare_keys,
                       qj_free_fn free_key, qj_hash_fn hash, uint32_t bucket_count,
                       int32_t free_on_remove)
{
    // Without buckets or a hash no key has a place.
    if (bucket_count == 0 || hash == nullptr) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return nullptr;
    }
    qj_table *t = static_cast<qj_table *>(calloc(1, sizeof(qj_table)));
    qj_node **buckets = t != nullptr
                            ? static_cast<qj_node **>(calloc(bucket_count, sizeof(qj_node *)))
                            : nullptr;
    if (buckets == nullptr) {
        qj_error_set_last(errno, QJ_ERRKIND_ERRNO);
        free(t);
        return nullptr;
    }
    t->buckets = buckets;
    t->bucket_count = bucket_count;
    t->hash = hash;
    t->iter_start = table_iter_start;
    t->iter_next = table_iter_next;
    if (container_init(t, QJ_CONTAINER_TABLE, free_data, copy_data, compare_keys, free_key,
                       free_on_remove, table_destructor) == nullptr) {
        free(buckets);
        free(t);
        return nullptr;
    }
    return t;
}

// Works as for lists: iterators block it and only the last reference frees the nodes. The bucket
// array goes after the nodes, since it is the only way to reach them.
int qj_table_destroy(qj_table *table)
{
    if (table == nullptr)
        return invalid();
    {
        qj_guard lock(lock_of(table));
        if (table->iterators != nullptr)
            return fail(QJERR_EBUSY, EBUSY);
        if (_qj_object_unreference(table) != 0)
            return QJERR_SUCCESS;
        table_free_nodes(table);
    }
    qj_mutex_destroy(table->mutex);
    free(table->buckets);
    free(table);
    return QJERR_SUCCESS;
}

int qj_table_add(qj_table *table, void *key, void *data)
{
    return qj_table_add_with_ttl(table, key, data, kNever, 0);
}

// Without a ttl no search is made, so a second node with the same key goes in front of the first
// and hides it from lookups. With a ttl, a live node with that key gives EEXIST.
int qj_table_add_with_ttl(qj_table *table, void *key, void *data, int64_t ttl, int32_t try_)
{
    if (table == nullptr)
        return invalid();
    int64_t now = now_seconds();
    qj_guard lock(lock_of(table));
    uint32_t bucket = bucket_of(table, key);
    qj_node *prev = nullptr;
    qj_node *old = nullptr;
    if (ttl != kNever) {
        old = table_search(table, bucket, key, &prev);
        if (old != nullptr && !expired(old, now))
            return fail(QJERR_EEXIST, EEXIST);
    }
    // Allocated before the expired node goes, so that a failure changes nothing.
    qj_node *n = qj_node_new(data, key);
    if (n == nullptr)
        return qj_error_get_last();
    if (old != nullptr)
        table_remove(table, bucket, prev, old, try_ == 1, nullptr);
    n->expires = expiry(now, ttl);
    n->next = table->buckets[bucket];
    table->buckets[bucket] = n;
    table->count++;
    return QJERR_SUCCESS;
}

// Unlike qj_list_replace this does not check for references, so the old data may be given up while
// someone still counts on it. A missing key is added without a time limit.
int qj_table_replace(qj_table *table, void *key, void **old_key, void *data, void **old_data)
{
    set_out(old_key, nullptr);
    set_out(old_data, nullptr);
    if (table == nullptr)
        return invalid();
    qj_guard lock(lock_of(table));
    uint32_t bucket = bucket_of(table, key);
    qj_node *prev = nullptr;
    qj_node *n = table_search(table, bucket, key, &prev);
    if (n != nullptr) {
        give_up_pair(table, n, key, old_key, data, old_data);
        return QJERR_SUCCESS;
    }
    n = qj_node_new(data, key);
    if (n == nullptr)
        return qj_error_get_last();
    n->next = table->buckets[bucket];
    table->buckets[bucket] = n;
    table->count++;
    return QJERR_SUCCESS;
}

uint32_t qj_table_size(qj_table *table)
{
    if (table == nullptr) {
        qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
        return 0;
    }
    qj_guard lock(lock_of(table));
    return table->count;
}

int qj_table_remove(qj_table *table, const void *key, void **data)
{
    return table_remove_key(table, key, data, false);
}

int qj_table_try_remove(qj_table *table, const void *key, void **data)
{
    return table_remove_key(table, key, data, true);
}

// Frees the data and keys even if free_on_remove is not 1, unlike qj_list_remove_all.
int qj_table_remove_all(qj_table *table)
{
    if (table == nullptr)
        return invalid();
    qj_guard lock(lock_of(table));
    // The nodes go without the moves of a single removal; no iterator may be
    // left standing on freed memory, so each starts afresh.
    for (qj_iterator_link *l = table->iterators; l != nullptr; l = l->next) {
        l->iterator->current = nullptr;
        l->iterator->moved = 0;
    }
    table_free_nodes(table);
    return QJERR_SUCCESS;
}

int qj_table_find(qj_table *table, const void *key, void **data)
{
    return table_lookup(table, key, data, kNever, 0, LOOKUP_FIND);
}

int qj_table_get(qj_table *table, const void *key, void **copy)
{
    return table_lookup(table, key, copy, kNever, 0, LOOKUP_GET);
}

int qj_table_reference(qj_table *table, const void *key, void **data)
{
    return table_lookup(table, key, data, kNever, 0, LOOKUP_REFERENCE);
}

int qj_table_unreference(qj_table *table, const void *key)
{
    void *data;
    return table_lookup(table, key, &data, kNever, 0, LOOKUP_UNREFERENCE);
}

// Also renews the node's time limit from now, unless ttl is kNever. try_ matters only if the node
// has already expired: 1 leaves a busy one in the table.
int qj_table_find_with_ttl(qj_table *table, const void *key, void **data, int64_t ttl, int32_t try_)
{
    return table_lookup(table, key, data, ttl, try_, LOOKUP_FIND);
}

int qj_table_get_with_ttl(qj_table *table, const void *key, void **copy, int64_t ttl, int32_t try_)
{
    return table_lookup(table, key, copy, ttl, try_, LOOKUP_GET);
}

int qj_table_reference_with_ttl(qj_table *table, const void *key, void **data, int64_t ttl,
                                int32_t try_)
{
    return table_lookup(table, key, data, ttl, try_, LOOKUP_REFERENCE);
}

int qj_table_unreference_with_ttl(qj_table *table, const void *key, int64_t ttl, int32_t try_)
{
    void *data;
    return table_lookup(table, key, &data, ttl, try_, LOOKUP_UNREFERENCE);
}

// As with lists, the lock is held throughout and the callback must not remove the node it is
// given. The order follows the buckets, and the newest node of a chain comes first.
int qj_table_foreach(qj_table *table, qj_foreach_fn callback, void *user)
{
    if (table == nullptr || callback == nullptr)
        return invalid();
    qj_guard lock(lock_of(table));
    for (uint32_t b = 0; b < table->bucket_count; b++)
        for (qj_node *n = table->buckets[b]; n != nullptr; n = n->next)
            callback(n->data, user);
    return QJERR_SUCCESS;
}

// Removes expired nodes even when they are referenced or an iterator stands on them;
// qj_table_try_ttl_flush leaves those in place and returns EBUSY.
int qj_table_ttl_flush(qj_table *table, int32_t *count)
{
    return table_flush(table, count, false);
}

int qj_table_try_ttl_flush(qj_table *table, int32_t *count)
{
    return table_flush(table, count, true);
}
