// Hash tables over keyed-list buckets, and the generic singly linked lists.
#include "liblocal/data/qjhash.h"

#include <cerrno>
#include <cstdlib>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjalloc.h"

namespace {

// Spreads keyed entries over a fixed array of blist buckets and, separately, sorts, merges and
// searches records that are chained through their first field. Adding, searching and removing hash
// the key to one bucket and hand the work to that bucket's blist, while the table's own mutex
// keeps the entry count right. An iterator holds one node at a time and is freed when it steps
// past the last one, so the step functions take the address of the caller's pointer. The list
// functions take no locks and rearrange the caller's own elements by relinking them. Those that
// combine two lists in one pass rely on both being sorted by the same compare.
void record_einval()
{
    qj_error_set_last(EINVAL, QJ_ERRKIND_ERRNO);
}

// The signed hash is taken as unsigned, so a negative one still lands in range: -1 becomes
// 4294967295, which gives bucket 31 of 32.
inline uint32_t bucket_of(const htable *t, const void *key)
{
    return static_cast<uint32_t>(t->hash(key)) % t->bucket_count;
}

inline blist *bucket_list(const htable *t, const void *key)
{
    return t->buckets[bucket_of(t, key)];
}

// The delta is added as unsigned, so -1 becomes 4294967295 and the sum wraps: 5 entries become 4.
// It takes the mutex itself, so htable_iterator_remove, which already holds it, changes the count
// directly.
void count_change(htable *t, int delta)
{
    qj_mutex_lock(t->mutex);
    t->entries += static_cast<uint32_t>(delta);
    qj_mutex_unlock(t->mutex);
}

// The new iterator has no node yet. The caller must put one in or free the memory itself, because
// advance rejects an iterator without a node and htable_iterator_free ignores it.
htable_iterator *new_iterator(htable *t)
{
    auto *it = static_cast<htable_iterator *>(malloc(sizeof(htable_iterator)));
    if (!it) {
        record_einval();
        return nullptr;
    }
    it->node = nullptr;
    it->bucket = 0;
    it->table = t;
    return it;
}

// Finds the first live node scanning buckets from `from` in direction d; on
// success the iterator holds it and `bucket` is the one after, else false.
bool scan_buckets(htable_iterator *it, int64_t from, int d)
{
    const htable *t = it->table;
    // The index is signed and 64 bits wide so that a backward scan can step from 0 to -1 and end
    // the loop.
    for (int64_t b = from; b >= 0 && b < static_cast<int64_t>(t->bucket_count); b += d) {
        blist_node *n = d > 0 ? blist_node_start(t->buckets[b]) : blist_node_end(t->buckets[b]);
        if (n) {
            it->node = n;
            // A node found in bucket 4 stores 5 when going forward and 3 when going back, so a
            // later scan does not enter the same list again. The stored value therefore suits only
            // a walk that keeps its direction.
            it->bucket = static_cast<int32_t>(b + d);
            return true;
        }
    }
    return false;
}

// Steps inside the current bucket first and scans on from the stored bucket once that list is
// done. At the end it frees the iterator and clears the caller's pointer, so a loop that runs to
// the end has nothing left to free, while one that stops early must call htable_iterator_free.
htable_iterator *advance(htable_iterator **ref, int d)
{
    if (!ref || !*ref || !(*ref)->node || !(*ref)->table) {
        record_einval();
        return nullptr;
    }
    htable_iterator *it = *ref;
    blist_node *n = d > 0 ? blist_node_next(it->node) : blist_node_previous(it->node);
    it->node = n;
    if (n || scan_buckets(it, it->bucket, d))
        return it;
    free(it);
    *ref = nullptr;
    return nullptr;
}

// An empty table gives null without recording an error, whereas a null table records EINVAL.
htable_iterator *first_from(htable *t, int d)
{
    if (!t) {
        record_einval();
        return nullptr;
    }
    if (htable_count(t) == 0)
        return nullptr;
    htable_iterator *it = new_iterator(t);
    if (!it)
        return nullptr;
    if (scan_buckets(it, d > 0 ? 0 : static_cast<int64_t>(t->bucket_count) - 1, d))
        return it;
    // The count was read before the scan and its lock is already released, so another thread may
    // have emptied the table in between.
    free(it);
    return nullptr;
}

}  // namespace

// Each failure branch undoes just what was made before it. A request for 10 buckets gives 32, the
// minimum. The callbacks and the key length go unchanged to every bucket list.
htable *htable_new(htable_hash_fn hash, blist_free_fn free_data, blist_free_fn free_key,
                   blist_compare_fn compare_keys, uint64_t key_length, uint32_t bucket_count)
{
    auto *t = static_cast<htable *>(calloc(1, sizeof(htable)));
    if (!t) {
        record_einval();
        return nullptr;
    }
    t->mutex = qj_mutex_new();
    if (!t->mutex) {
        free(t);
        return nullptr;
    }
    if (bucket_count < HTABLE_MIN_BUCKETS)
        bucket_count = HTABLE_MIN_BUCKETS;
    t->buckets = static_cast<blist **>(calloc(bucket_count, sizeof(blist *)));
    if (!t->buckets) {
        qj_mutex_destroy(t->mutex);
        free(t);
        return nullptr;
    }
    t->hash = hash;
    t->bucket_count = bucket_count;
    for (uint32_t i = 0; i < bucket_count; i++) {
        t->buckets[i] = blist_new(free_data, free_key, compare_keys, key_length);
        if (t->buckets[i])
            continue;
        if (i == 0) {
            free(t->buckets);
            qj_mutex_destroy(t->mutex);
            free(t);
            return nullptr;
        }
        // Lists 0 to i-1 exist here. Since bucket_of divides by bucket_count, lowering it before
        // the first key is added keeps the empty slots out of reach.
        t->bucket_count = i;  // a smaller table still works
        break;
    }
    return t;
}

void htable_destroy(htable *t)
{
    if (!t)
        return;
    // The mutex pointer is kept aside because the table is freed while the mutex is still held;
    // unlocking and destroying it come afterwards. No other thread may still be using the table at
    // this point.
    qj_mutex *m = t->mutex;
    qj_mutex_lock(m);
    for (uint32_t i = 0; i < t->bucket_count; i++)
        blist_destroy(t->buckets[i]);
    free(t->buckets);
    free(t);
    qj_mutex_unlock(m);
    qj_mutex_destroy(m);
}

int htable_add(htable *t, void *key, void *data)
{
    if (!t) {
        record_einval();
        return QJERR_INVALID_ARGUMENT;
    }
    // A list keyed by bytes takes the data as the key when none is given; hash
    // the same pointer so that a search by it finds the entry's bucket.
    const blist *first = t->buckets[0];
    if (!key && !first->compare_keys && first->key_length > 0)
        key = data;
    // The count moves only after the bucket has accepted the entry, so a refused add leaves it
    // alone. Between the two steps another thread can read a count that is one too low.
    const int rc = blist_add(bucket_list(t, key), key, data);
    if (rc == QJERR_SUCCESS)
        count_change(t, 1);
    return rc;
}

void *htable_search(htable *t, const void *key)
{
    if (!t) {
        record_einval();
        return nullptr;
    }
    return blist_search(bucket_list(t, key), key);
}

// Only the bucket chosen by the table's own hash is searched, so a looser compare still misses
// entries whose keys hash to another bucket.
void *htable_search_cmp(htable *t, const void *key, blist_compare_fn compare)
{
    if (!t) {
        record_einval();
        return nullptr;
    }
    return blist_search_cmp(bucket_list(t, key), key, compare);
}

int htable_remove(htable *t, const void *key)
{
    if (!t) {
        record_einval();
        return QJERR_INVALID_ARGUMENT;
    }
    const int rc = blist_remove(bucket_list(t, key), key);
    if (rc == QJERR_SUCCESS)
        count_change(t, -1);
    return rc;
}

uint32_t htable_count(htable *t)
{
    if (!t) {
        record_einval();
        return 0;
    }
    qj_mutex_lock(t->mutex);
    const uint32_t n = t->entries;
    qj_mutex_unlock(t->mutex);
    return n;
}

htable_iterator *htable_start(htable *t)
{
    return first_from(t, 1);
}

htable_iterator *htable_end(htable *t)
{
    return first_from(t, -1);
}

// Starts at the key's node; htable_next then finishes that bucket and goes on to the later ones,
// so entries in earlier buckets are not visited.
htable_iterator *htable_search_iterate(htable *t, const void *key)
{
    if (!t) {
        record_einval();
        return nullptr;
    }
    if (htable_count(t) == 0)
        return nullptr;
    const uint32_t b = bucket_of(t, key);
    blist_node *n = blist_node_search(t->buckets[b], key);
    if (!n)
        return nullptr;
    htable_iterator *it = new_iterator(t);
    if (!it) {
        // The iterator would have given back the hold on this node later; without one it has to be
        // released here.
        blist_node_release(n);
        return nullptr;
    }
    it->node = n;
    // Go on with the buckets after the key's own, as htable_start does:
    // starting again at its own bucket would walk its entries twice.
    it->bucket = static_cast<int32_t>(b + 1);
    return it;
}

htable_iterator *htable_next(htable_iterator **iterator)
{
    return advance(iterator, 1);
}

htable_iterator *htable_previous(htable_iterator **iterator)
{
    return advance(iterator, -1);
}

// Ends a walk that stops early, releasing the held node before the iterator goes. After a walk
// that ran to its end the caller's pointer is null and this does nothing.
void htable_iterator_free(htable_iterator *it)
{
    if (!it || !it->node)
        return;
    blist_node_release(it->node);
    free(it);
}

int htable_iterator_remove(htable_iterator *it)
{
    if (!it || !it->table) {
        record_einval();
        return QJERR_INVALID_ARGUMENT;
    }
    htable *t = it->table;
    qj_mutex_lock(t->mutex);
    // The check for an already removed node keeps a second call from lowering the count twice. The
    // iterator keeps its node, so it still has to be stepped or freed as usual.
    if (it->node && !blist_node_is_removed(it->node) &&
        blist_node_remove(it->node) == QJERR_SUCCESS)
        t->entries--;
    qj_mutex_unlock(t->mutex);
    return QJERR_SUCCESS;
}

void *htable_iterator_data(htable_iterator *it)
{
    if (!it || !it->node) {
        record_einval();
        return nullptr;
    }
    return blist_node_data(it->node);
}

void *htable_iterator_key(htable_iterator *it)
{
    if (!it || !it->node) {
        record_einval();
        return nullptr;
    }
    return blist_node_key(it->node);
}

// Keeps the low 32 bits of the integer held in the pointer, which is not dereferenced. With 64-bit
// pointers, 0x100000005 and 5 hash alike.
int32_t hash_ulong(const void *key)
{
    return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key)));
}

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 2 would be 4294967295
// rather than a negative number.
int ulong_cmp(uint32_t a, uint32_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// ---- generic lists ----

namespace {

inline list *as_list(const void *p)
{
    return static_cast<list *>(const_cast<void *>(p));
}
inline list **as_slot(void *p)
{
    return static_cast<list **>(p);
}

// Appends through a tail link; `tail` starts at the address of the head.
inline void push(list **&tail, list *e)
{
    // This overwrites the element's old link, so a caller walking the chain it came from must have
    // read that link first.
    e->next = nullptr;
    *tail = e;
    tail = &e->next;
}

}  // namespace

void list_print(void *context, const void *l, void (*print)(void *context, void *elem))
{
    for (list *e = as_list(l); e; e = e->next)
        print(context, e);
}

void list_print_attr(void *context, const void *l, uint32_t value,
                     void (*print)(void *context, void *elem, uint32_t value))
{
    for (list *e = as_list(l); e; e = e->next)
        print(context, e, value);
}

void list_free_1(void *l, void (*free_elem)(void *elem))
{
    for (list *e = as_list(l); e;) {
        // Read before the callback, which may free the element that holds the link.
        list *next = e->next;
        free_elem(e);
        e = next;
    }
}

// Copies in order. The callback must return a non-null element, since push writes its next field
// and so replaces any link that was copied along.
void *list_dup(const void *l, void *(*copy)(const void *elem))
{
    list *head = nullptr;
    list **tail = &head;
    for (const list *e = as_list(l); e; e = e->next)
        push(tail, static_cast<list *>(copy(e)));
    return head;
}

// Inserts into a list kept in ascending order: adding 20 to 10, 30 stops at the link that holds 30
// and puts 20 there. If an equal element exists, the list stays as it was and elem is not linked,
// so it remains the caller's.
void list_addelem(void *elem, void *slot, void **duplicate, list_cmp_fn compare)
{
    if (duplicate)
        *duplicate = nullptr;
    list *e = as_list(elem);
    list **link = as_slot(slot);
    for (; *link; link = &(*link)->next) {
        const int c = compare(*link, e);
        if (c == 0) {
            if (duplicate)
                *duplicate = *link;
            return;
        }
        if (c > 0)
            break;
    }
    e->next = *link;
    *link = e;
}

// Merges one sorted list into another in a single pass and leaves the source slot empty. Merging
// 10, 20 into 20, 30 puts the new 10 in front, swaps the new 20 for the old one, which goes to the
// replaced list, and keeps 30.
void list_addlist(void *source_slot, void *dest_slot, void **replaced, list_cmp_fn compare)
{
    list **src = as_slot(source_slot);
    list **cur = as_slot(dest_slot);
    list *rep = nullptr;
    list **rep_tail = &rep;
    while (*src) {
        list *s = *src;
        list *d = *cur;
        const int c = d ? compare(s, d) : -1;
        if (c > 0) {
            cur = &d->next;
            continue;
        }
        *src = s->next;
        if (c < 0) {
            s->next = d;
        } else {
            // The successor has to be taken over before push clears the link of the replaced
            // element, or the rest of the destination would be lost.
            s->next = d->next;
            push(rep_tail, d);
        }
        *cur = s;
        cur = &s->next;
    }
    if (replaced)
        *replaced = rep;
}

// Takes out of the second list what also occurs in the first, which stays unchanged. With 1, 3
// against 1, 2, 3 the second list keeps 2, and 1, 3 are handed back. Each element of the first
// list removes at most one match.
void list_removeelem(void *a_slot, void *b_slot, void **removed, list_cmp_fn compare)
{
    list *a = a_slot ? *as_slot(a_slot) : nullptr;
    list **link = as_slot(b_slot);
    list *out = nullptr;
    list **out_tail = &out;
    while (a && *link) {
        const int c = compare(a, *link);
        if (c == 0) {
            list *b = *link;
            *link = b->next;
            push(out_tail, b);
            a = a->next;
        } else if (c < 0) {
            a = a->next;
        } else {
            link = &(*link)->next;
        }
    }
    if (removed)
        *removed = out;
}

void list_intersect(void *a_slot, void *b_slot, void **removed, list_cmp_fn compare)
{
    list *a = a_slot ? *as_slot(a_slot) : nullptr;
    list **link = as_slot(b_slot);
    list *out = nullptr;
    list **out_tail = &out;
    while (*link) {
        // Once the first list has run out, the result is forced to 1, so everything left in the
        // second list is taken out. With 1, 3 against 1, 2, 3, 4 the second list keeps 1, 3.
        const int c = a ? compare(a, *link) : 1;
        if (c == 0) {
            link = &(*link)->next;
            a = a->next;
        } else if (c < 0) {
            a = a->next;
        } else {
            list *b = *link;
            *link = b->next;
            push(out_tail, b);
        }
    }
    if (removed)
        *removed = out;
}

// The first differing pair decides. If one list is a prefix of the other, the shorter one sorts
// first, and two empty lists are equal.
int list_cmp(const void *a, const void *b, list_cmp_fn compare)
{
    const list *x = as_list(a), *y = as_list(b);
    for (; x && y; x = x->next, y = y->next)
        if (const int c = compare(x, y))
            return c;
    if (!x && !y)
        return 0;
    return x ? 1 : -1;
}

// Scans the second list afresh for each element of the first, so neither needs to be sorted. An
// empty first list is a subset of anything.
int list_subset(const void *a, const void *b, list_cmp_fn compare)
{
    for (const list *x = as_list(a); x; x = x->next) {
        const list *y = as_list(b);
        while (y && compare(x, y) != 0)
            y = y->next;
        if (!y)
            return 0;
    }
    return 1;
}

// The element's own link is left as it is, so passing the head of a chain joins the whole chain
// on.
void list_append(void *slot, void *elem)
{
    list **link = as_slot(slot);
    while (*link)
        link = &(*link)->next;
    *link = as_list(elem);
}

// Moves the other list in front of this one. The other slot is not cleared, so afterwards both
// slots point to the same first element.
void list_prepend(void *slot, void *other_slot)
{
    if (!other_slot || !*as_slot(other_slot))
        return;
    list *first = *as_slot(other_slot);
    list *last = first;
    while (last->next)
        last = last->next;
    last->next = *as_slot(slot);
    *as_slot(slot) = first;
}

// Returns a sorted array of element pointers that the caller must free; the links stay untouched.
// A count that is absent or 0 is worked out here. A given one must not exceed the list's length,
// because qsort goes over that many slots.
void **list_sort2(void *l, uint32_t *count, list_ptr_cmp_fn compare)
{
    uint32_t n = count ? *count : 0;
    if (n == 0) {
        n = list_count(l);
        if (count)
            *count = n;
    }
    auto **array = static_cast<void **>(xmalloc(static_cast<size_t>(n) * sizeof(void *)));
    uint32_t i = 0;
    for (list *e = as_list(l); e && i < n; e = e->next)
        array[i++] = e;
    if (n > 1)
        qsort(array, n, sizeof(void *), compare);
    return array;
}

// Relinks the elements in sorted order and returns the new head, which the caller must store. The
// count must be 0 or the full length, since elements beyond a smaller count would drop out. Equal
// elements may change places, as qsort is not stable.
void *list_sort(void *l, uint32_t count, list_ptr_cmp_fn compare)
{
    if (!l || !as_list(l)->next)
        return l;
    void **array = list_sort2(l, &count, compare);
    for (uint32_t i = 0; i + 1 < count; i++)
        static_cast<list *>(array[i])->next = static_cast<list *>(array[i + 1]);
    static_cast<list *>(array[count - 1])->next = nullptr;
    void *first = array[0];
    free(array);
    return first;
}

void *list_bsearch(const void *l, const void *key_ref, uint32_t count, list_ptr_cmp_fn compare)
{
    if (!l)
        return nullptr;
    if (count == 0)
        count = list_count(l);
    // Up to 20 elements are walked directly, stopping at the first one greater than the key;
    // longer lists are copied to an array for bsearch. The walk passes the key as the second
    // argument and bsearch as the first, so compare must accept an element reference on either
    // side.
    if (count <= 20) {
        for (list *e = as_list(l); e; e = e->next) {
            const int c = compare(&e, key_ref);
            if (c == 0)
                return e;
            if (c > 0)
                return nullptr;
        }
        return nullptr;
    }
    auto **array = static_cast<list **>(xmalloc(static_cast<size_t>(count) * sizeof(list *)));
    uint32_t n = 0;
    for (list *e = as_list(l); e && n < count; e = e->next)
        array[n++] = e;
    auto **hit = static_cast<list **>(bsearch(key_ref, array, n, sizeof(list *), compare));
    list *found = hit ? *hit : nullptr;
    free(array);
    return found;
}

void *list_lsearch(const void *l, const void *key, list_key_cmp_fn compare)
{
    for (list *e = as_list(l); e; e = e->next)
        if (compare(&e, key) == 0)
            return e;
    return nullptr;
}

uint32_t list_count(const void *l)
{
    uint32_t n = 0;
    for (const list *e = as_list(l); e; e = e->next)
        n++;
    return n;
}
