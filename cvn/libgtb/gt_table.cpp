// The slot table behind the usage table: slots, free chain, sorted index, cursors.
#include "cvn/libgtb/gt_table.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "liblocal/core/qjerror.h"

// The entries in use by key: a tree, so that an entry joins and leaves it in
// logarithmic time wherever its key falls (the usage table's keys are heap
// addresses, in no order the allocator promises). Equal keys keep their
// order of insertion, each new one before the others.
struct gt_table_index {
    // Turns the caller's three-way compare into the "less than" the tree needs. The compare must
    // give a consistent order, and a key must not change its place in that order while it is in
    // the table.
    struct Below {
        gt_table_compare_fn compare;
        bool operator()(const void *a, const void *b) const { return compare(a, b) < 0; }
    };
    // Maps a key to a slot number, not to a slot pointer, because grow may move the slot array.
    std::multimap<const void *, int32_t, Below> order;
    explicit gt_table_index(gt_table_compare_fn compare) : order(Below{compare}) {}
};

namespace {

using Position = std::multimap<const void *, int32_t, gt_table_index::Below>::iterator;

// The capacity doubles from here whenever the free chain is empty: 256, 512, 1024.
constexpr int32_t kFirstCapacity = 256;

// Records the matching errno value as the last error and gives the code back, so callers can write
// "return fail(...)". A code not listed here is recorded as ENOMEM.
int fail(int code)
{
    const int native = code == GT_TABLE_EINVAL     ? EINVAL
                       : code == GT_TABLE_BUSY     ? EBUSY
                       : code == GT_TABLE_NOTFOUND ? ENOENT
                                                   : ENOMEM;
    qj_error_set_last(native, QJ_ERRKIND_ERRNO);
    return code;
}

// Holds the table's lock for a scope, so every early return releases it. Copying is forbidden
// because a copy would unlock a second time.
struct Locked {
    gt_table_t *t;
    explicit Locked(gt_table_t *table) : t(table) { qj_mutex_lock(t->lock); }
    ~Locked() { qj_mutex_unlock(t->lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

// Chains slots [from, to) as free, ahead of the current free chain.
void chain_free(gt_table_t *t, int32_t from, int32_t to)
{
    // Runs downwards so that the lowest slot ends at the head: a new table hands out 0, 1, 2 and
    // so on, and the last slot links to the earlier free_head.
    for (int32_t i = to - 1; i >= from; --i) {
        t->slots[i] = gt_table_slot{nullptr, nullptr, 0, i, t->free_head};
        t->free_head = i;
    }
}

// Called with an empty free chain. If realloc fails the old array and capacity stay in force; if
// it succeeds, pointers and references to slots taken before are no longer valid.
bool grow(gt_table_t *t)
{
    const int32_t capacity = t->capacity * 2;
    void *slots = std::realloc(t->slots, sizeof(gt_table_slot) * capacity);
    if (!slots)
        return false;
    t->slots = static_cast<gt_table_slot *>(slots);
    // Also initialises the new half of the array, which realloc leaves undefined.
    chain_free(t, t->capacity, capacity);
    t->capacity = capacity;
    return true;
}

// The first entry whose key does not compare below key, if it is equal.
Position find_position(const gt_table_t *t, const void *key)
{
    auto &order = t->index->order;
    // lower_bound finds the first of several equal keys, which is the newest, so lookup and
    // removal act on the latest insertion.
    const Position at = order.lower_bound(key);
    if (at != order.end() && t->compare(at->first, key) == 0)
        return at;
    return order.end();
}

bool in_use(const gt_table_t *t, int32_t slot)
{
    // next_free alone does not decide: the last slot of the free chain also holds -1, and only its
    // absent element tells it from a slot in use.
    return slot >= 0 && slot < t->capacity && t->slots[slot].next_free == -1 &&
           t->slots[slot].element;
}

int32_t step_from(const gt_table_t *t, int32_t slot, int32_t direction)
{
    // Starts at the neighbour of slot, so -1 going up and capacity going down are valid starting
    // points that cover the whole table. Returns -1 when that side holds nothing.
    for (int32_t s = slot + direction; s >= 0 && s < t->capacity; s += direction)
        if (in_use(t, s))
            return s;
    return -1;
}

// Cursors standing on slot move to the nearest slot in use, their own way first.
void move_cursors_off(gt_table_t *t, int32_t slot)
{
    for (gt_table_cursor *c = t->cursors; c; c = c->next) {
        if (c->slot != slot)
            continue;
        int32_t to = step_from(t, slot, c->direction);
        if (to < 0)
            to = step_from(t, slot, -c->direction);
        c->slot = to;
        // Tells cursor_step to deliver this slot instead of stepping past it. With slots 3 and 5
        // in use and a forward cursor on 3, removing 3 moves it to 5, and the next step returns 5.
        c->advanced = 1;
    }
}

void remove_at(gt_table_t *t, Position pos, void **out)
{
    // Read before the erase below, which invalidates pos.
    const int32_t slot = pos->second;
    gt_table_slot &s = t->slots[slot];
    t->index->order.erase(pos);
    t->count--;
    void *element = s.element;
    s.element = nullptr;
    s.hold = 0;
    // The freed slot becomes the head of the chain and is the next one handed out, so a slot
    // number kept by a caller may soon denote another entry.
    s.next_free = t->free_head;
    t->free_head = slot;
    move_cursors_off(t, slot);
    // In mode 1 with a release function the element is released here and *out becomes absent;
    // otherwise the element passes to the caller through *out.
    if (t->mode == 1 && t->release) {
        t->release(element);
        element = nullptr;
    }
    if (out)
        *out = element;
}

// Frees the whole table. Elements are released whatever the mode. The lock must not be held, since
// it is destroyed here; deleting the index compares no keys, so they may be freed first.
int destroy_table(void *object)
{
    gt_table_t *t = static_cast<gt_table_t *>(object);
    for (int32_t i = 0; i < t->capacity; ++i) {
        if (!in_use(t, i))
            continue;
        if (t->release)
            t->release(t->slots[i].element);
        if (t->keyfree)
            t->keyfree(t->slots[i].key);
    }
    qj_mutex_destroy(t->lock);
    std::free(t->slots);
    delete t->index;
    std::free(t);
    return 0;
}

int remove_entry(gt_table_t *t, const void *key, void **out, bool busy_test)
{
    if (!t || !key)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    const Position pos = find_position(t, key);
    if (pos == t->index->order.end())
        return fail(GT_TABLE_NOTFOUND);
    // The checked form refuses an entry that is held or has a cursor on it, and changes nothing.
    // The unchecked form ignores holds and lets remove_at move the cursors on.
    if (busy_test) {
        const int32_t slot = pos->second;
        bool busy = t->slots[slot].hold > 0;
        for (gt_table_cursor *c = t->cursors; c && !busy; c = c->next)
            busy = c->slot == slot;
        if (busy)
            return fail(GT_TABLE_BUSY);
    }
    remove_at(t, pos, out);
    return GT_TABLE_OK;
}

}  // namespace

gt_table_t *gt_table_new(gt_table_release_fn release, gt_table_copy_fn copy,
                         gt_table_compare_fn compare, gt_table_keyfree_fn keyfree, int mode)
{
    if (!compare) {
        fail(GT_TABLE_EINVAL);
        return nullptr;
    }
    auto *t = static_cast<gt_table_t *>(std::calloc(1, sizeof(gt_table_t)));
    if (!t)
        return nullptr;
    t->slots = static_cast<gt_table_slot *>(std::calloc(kFirstCapacity, sizeof(gt_table_slot)));
    t->index = new (std::nothrow) gt_table_index(compare);
    t->lock = qj_mutex_new();
    // One cleanup serves all three failures: free and delete accept an absent pointer, while the
    // mutex is tested first.
    if (!t->slots || !t->index || !t->lock) {
        if (t->lock)
            qj_mutex_destroy(t->lock);
        std::free(t->slots);
        delete t->index;
        std::free(t);
        return nullptr;
    }
    t->mode = mode;
    t->release = release;
    t->copy = copy;
    t->compare = compare;
    t->keyfree = keyfree;
    t->capacity = kFirstCapacity;
    // Must be set before chain_free, which links the last slot to it; the zero left by calloc
    // would name slot 0.
    t->free_head = -1;
    chain_free(t, 0, kFirstCapacity);
    // Registered last, when everything destroy_table touches is in place. A failed registration is
    // undone by hand.
    t->head.slot = _qj_object_reference(t, destroy_table);
    t->head.attributes = QJ_OBJ_REGISTERED;
    if (t->head.slot < 0) {
        qj_mutex_destroy(t->lock);
        std::free(t->slots);
        delete t->index;
        std::free(t);
        return nullptr;
    }
    return t;
}

int gt_table_insert(gt_table_t *t, void *key, void *element, int32_t *slot)
{
    if (!t || !element)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    if (t->free_head < 0 && !grow(t))
        return fail(GT_TABLE_NOMEM);
    const int32_t number = t->free_head;
    auto &order = t->index->order;
    try {
        // The hint puts a new entry ahead of equal keys: with key K in slot 0 and then in slot 1,
        // lookup gives 1, and removing that brings 0 back. This comes before the slot is touched,
        // so running out of memory leaves the free chain and count unchanged.
        order.emplace_hint(order.lower_bound(key), key, number);
    } catch (const std::bad_alloc &) {
        return fail(GT_TABLE_NOMEM);
    }
    // Taken only after grow, which may have moved the array.
    gt_table_slot &s = t->slots[number];
    t->free_head = s.next_free;
    s = gt_table_slot{element, key, 0, number, -1};
    t->count++;
    if (slot)
        *slot = number;
    return GT_TABLE_OK;
}

int gt_table_remove(gt_table_t *t, const void *key, void **out)
{
    return remove_entry(t, key, out, false);
}

int gt_table_remove_checked(gt_table_t *t, const void *key, void **out)
{
    return remove_entry(t, key, out, true);
}

// Hands out the element itself, not a copy. The lock ends with the call, so the pointer is good
// only as long as the entry is not removed and its element released.
int gt_table_lookup(gt_table_t *t, const void *key, void **out, int32_t *slot)
{
    if (!t || !key)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    const Position pos = find_position(t, key);
    if (pos == t->index->order.end())
        return fail(GT_TABLE_NOTFOUND);
    const gt_table_slot &s = t->slots[pos->second];
    if (out)
        *out = s.element;
    if (slot)
        *slot = s.number;
    return GT_TABLE_OK;
}

int gt_table_get(gt_table_t *t, int32_t slot, void **out)
{
    if (!t || !out)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    if (!in_use(t, slot))
        return fail(GT_TABLE_NOTFOUND);
    *out = t->slots[slot].element;
    return GT_TABLE_OK;
}

// Holds are counted, and they stop only gt_table_remove_checked.
int gt_table_hold(gt_table_t *t, int32_t slot)
{
    if (!t)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    if (!in_use(t, slot))
        return fail(GT_TABLE_NOTFOUND);
    t->slots[slot].hold++;
    return GT_TABLE_OK;
}

int gt_table_release(gt_table_t *t, int32_t slot)
{
    if (!t)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    if (!in_use(t, slot))
        return fail(GT_TABLE_NOTFOUND);
    // Never drops below 0; releasing a slot that is not held still succeeds.
    if (t->slots[slot].hold > 0)
        t->slots[slot].hold--;
    return GT_TABLE_OK;
}

int gt_table_get_copy(gt_table_t *t, int32_t slot, void **out)
{
    if (!t || !out || !t->copy)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    if (!in_use(t, slot))
        return fail(GT_TABLE_NOTFOUND);
    // Copied under the lock, so the entry cannot be removed meanwhile. An absent copy is reported
    // as lack of memory and *out stays untouched.
    void *copy = t->copy(t->slots[slot].element);
    if (!copy)
        return fail(GT_TABLE_NOMEM);
    *out = copy;
    return GT_TABLE_OK;
}

int32_t gt_table_count(gt_table_t *t)
{
    if (!t) {
        fail(GT_TABLE_EINVAL);
        return 0;
    }
    Locked held(t);
    return t->count;
}

int32_t gt_table_capacity(gt_table_t *t)
{
    if (!t)
        return 0;
    Locked held(t);
    return t->capacity;
}

// Visits entries in slot order, not key order, and calls each with the table locked.
int gt_table_foreach(gt_table_t *t, gt_table_each_fn each, void *user)
{
    if (!t || !each)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    for (int32_t i = 0; i < t->capacity; ++i)
        if (in_use(t, i))
            each(t->slots[i].element, user);
    return GT_TABLE_OK;
}

int gt_table_cursor_open(gt_table_t *t, gt_table_cursor **out)
{
    if (!t || !out)
        return fail(GT_TABLE_EINVAL);
    auto *c = static_cast<gt_table_cursor *>(std::calloc(1, sizeof(gt_table_cursor)));
    if (!c)
        return fail(GT_TABLE_NOMEM);
    Locked held(t);
    // Standing before slot 0, so the first gt_table_next delivers the first entry in use.
    c->slot = -1;
    c->direction = 1;
    c->next = t->cursors;
    t->cursors = c;
    *out = c;
    return GT_TABLE_OK;
}

int gt_table_cursor_close(gt_table_t *t, gt_table_cursor *c)
{
    if (!t || !c)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    // Walks the links themselves, so the head needs no special case. A cursor that is not in this
    // table's list is neither unlinked nor freed.
    for (gt_table_cursor **at = &t->cursors; *at; at = &(*at)->next) {
        if (*at == c) {
            *at = c->next;
            std::free(c);
            return GT_TABLE_OK;
        }
    }
    return fail(GT_TABLE_NOTFOUND);
}

namespace {

// Common step of the four movers. After a removal moved the cursor, its present slot is delivered,
// whatever the direction; otherwise the search goes on from `from`.
int cursor_step(gt_table_t *t, gt_table_cursor *c, void **out, int32_t from, int32_t direction)
{
    if (!t || !c || !out)
        return fail(GT_TABLE_EINVAL);
    Locked held(t);
    const int32_t slot = c->advanced ? c->slot : step_from(t, from, direction);
    c->advanced = 0;
    c->direction = direction;
    // Stored even when it is -1: after the end is reported, gt_table_next starts over at the
    // lowest slot, while gt_table_prev finds nothing.
    c->slot = slot;
    if (slot < 0)
        return fail(GT_TABLE_NOTFOUND);
    *out = t->slots[slot].element;
    return GT_TABLE_OK;
}

}  // namespace

int gt_table_first(gt_table_t *t, gt_table_cursor *c, void **out)
{
    if (c)
        c->advanced = 0;
    return cursor_step(t, c, out, -1, 1);
}

int gt_table_next(gt_table_t *t, gt_table_cursor *c, void **out)
{
    return cursor_step(t, c, out, c ? c->slot : -1, 1);
}

int gt_table_prev(gt_table_t *t, gt_table_cursor *c, void **out)
{
    return cursor_step(t, c, out, c ? c->slot : -1, -1);
}

int gt_table_last(gt_table_t *t, gt_table_cursor *c, void **out)
{
    if (c)
        c->advanced = 0;
    // Starts one past the last slot, so the downward search begins with capacity - 1.
    return cursor_step(t, c, out, t ? t->capacity : 0, -1);
}

int gt_table_destroy(gt_table_t *t)
{
    if (!t)
        return fail(GT_TABLE_EINVAL);
    {
        // This scope ends before destroy_table runs, because that destroys the mutex the guard
        // would still have to unlock.
        Locked held(t);
        if (t->cursors)
            return fail(GT_TABLE_BUSY);
    }
    // The table is freed here only when the call returns 0, that is, when no reference is left.
    if (_qj_object_unreference(t) == 0)
        destroy_table(t);
    return GT_TABLE_OK;
}

int32_t gt_table_index_slot(gt_table_t *t, int32_t pos)
{
    if (!t || pos < 0)
        return -1;
    Locked held(t);
    if (pos >= t->count)
        return -1;
    // Gives the slot at position pos in key order. Tree iterators move one entry at a time, so the
    // cost grows with pos.
    return std::next(t->index->order.begin(), pos)->second;
}
