// Sorted arrays, keyed lists and binary trees.
#include "liblocal/data/qjsorted.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <strings.h>
#include <thread>
#include <vector>

#include "liblocal/core/qjerror.h"

namespace {

// Compares instead of subtracting, because the difference of INT32_MAX and INT32_MIN, both used
// below, does not fit in an int.
int int_cmp(const void *a, const void *b)
{
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The number itself becomes the pointer value and must never be dereferenced. Lists made with no
// compare function and key length 0 order their keys by this value.
void *as_key(uintptr_t k)
{
    return reinterpret_cast<void *>(k);
}

// ---- sorted arrays ----

TEST(QjSortedArray, GrowsByFourTenthsPlusOne)
{
    int *array = nullptr;
    uint32_t count = 99;
    // Asking for 3 still gives a capacity of 10, and the count of 99 is reset to 0. The array
    // pointer and the count stay the caller's variables, which the descriptor updates as elements
    // are added.
    bsearch_array_t *d = bsearch_array_init(&array, &count, sizeof(int), 3, int_cmp);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(d->capacity, 10);
    EXPECT_EQ(d->array_ref, reinterpret_cast<void **>(&array));
    for (int i = 0; i < 16; i++) {
        // The eleventh add finds 10 places full and grows to 10 * 14 / 10 + 1 = 15. The sixteenth
        // grows to 15 * 14 / 10 + 1 = 22. The element is copied, so passing the loop variable's
        // address is fine.
        bsearch_array_add_element(d, &i, nullptr);
        if (i == 9) {
            EXPECT_EQ(d->capacity, 10);
        }
        if (i == 10) {
            EXPECT_EQ(d->capacity, 15);
        }
    }
    EXPECT_EQ(d->capacity, 22);
    ASSERT_EQ(count, 16u);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(array[i], i);
    // Destroying also sets the caller's array pointer to null, so elements must be copied out
    // before this call.
    bsearch_array_destroy(d);
    EXPECT_EQ(array, nullptr);
    bsearch_array_destroy(nullptr);
}

TEST(QjSortedArray, SortedAddPlacesEqualsAfterTheOneMet)
{
    int *array = nullptr;
    uint32_t count = 0;
    bsearch_array_t *d = bsearch_array_init(&array, &count, sizeof(int), 0, int_cmp);
    std::vector<int32_t> indexes;
    for (int v : {5, 1, 3, 3}) {
        int32_t at = -1;
        // The index is the place at the moment of the add: 5 goes to 0, 1 goes before it to 0, 3
        // goes between them to 1, and the second 3 goes after the first to 2. Later adds can shift
        // elements, so an index is not lasting.
        bsearch_array_add_element(d, &v, &at);
        indexes.push_back(at);
    }
    EXPECT_EQ(indexes, (std::vector<int32_t>{0, 0, 1, 2}));
    EXPECT_EQ(std::vector<int>(array, array + count), (std::vector<int>{1, 3, 3, 5}));

    int key = 5;
    int32_t at = -1;
    // The result points into the array itself, so an add that grows the array can make it stale.
    int *hit = static_cast<int *>(bsearch_array(d, &key, &at));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(at, 3);
    key = 4;
    EXPECT_EQ(bsearch_array(d, &key, nullptr), nullptr);
    bsearch_array_destroy(d);
}

TEST(QjSortedArray, RandomAddsStaySorted)
{
    int *array = nullptr;
    uint32_t count = 0;
    bsearch_array_t *d = bsearch_array_init(&array, &count, sizeof(int), 0, int_cmp);
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::multiset<int> model;
    for (int i = 0; i < 2000; i++) {
        int v = static_cast<int>(rng() % 300) - 150;
        // Each third value is replaced by an extreme, the largest for odd i and the smallest for
        // even i. This makes hundreds of equal elements at both ends and would expose a comparison
        // that overflows.
        if (i % 3 == 0)
            v = (i % 2) ? INT32_MAX : INT32_MIN;
        bsearch_array_add_element(d, &v, nullptr);
        model.insert(v);
    }
    EXPECT_EQ(std::vector<int>(array, array + count), std::vector<int>(model.begin(), model.end()));
    bsearch_array_destroy(d);
}

TEST(QjSortedArray, UnsortedAddsAreSortedAtLookup)
{
    int *array = nullptr;
    uint32_t count = 0;
    bsearch_array_t *d = bsearch_array_init(&array, &count, sizeof(int), 0, int_cmp);
    int32_t at = -1;
    for (int v : {9, 2}) {
        // An unsorted add appends, so 2 is reported at index 1. That index holds until something
        // sorts the array; the lookup below moves 2 to index 0.
        bsearch_array_add_unsorted(d, &v, &at);
    }
    EXPECT_EQ(at, 1);
    EXPECT_EQ(d->sorted, 0);
    int key = 2;
    ASSERT_NE(bsearch_array(d, &key, &at), nullptr);
    EXPECT_EQ(at, 0);
    EXPECT_EQ(d->sorted, 1);
    EXPECT_EQ(array[1], 9);

    // A sorted add after unsorted ones sorts first.
    int late = 4;
    // The array is now 2, 9, 4. The sorted add that follows must first bring it to 2, 4, 9, and
    // then 5 goes in at index 2. A binary search over the unsorted array could pick a wrong place.
    bsearch_array_add_unsorted(d, &late, nullptr);
    int mid = 5;
    bsearch_array_add_element(d, &mid, &at);
    EXPECT_EQ(std::vector<int>(array, array + count), (std::vector<int>{2, 4, 5, 9}));
    EXPECT_EQ(at, 2);
    bsearch_array_destroy(d);
}

TEST(QjSortedArray, WithoutCompareMatchesBytesAndAppends)
{
    struct Pair {
        int a, b;
    };
    Pair *array = nullptr;
    uint32_t count = 0;
    // With no compare function there is no order to keep, so elements stay as added and a lookup
    // compares whole elements. Pair is two ints without padding, so equal values have equal bytes.
    bsearch_array_t *d = bsearch_array_init(&array, &count, sizeof(Pair), 0, nullptr);
    int32_t at = -1;
    for (Pair p : {Pair{3, 1}, Pair{1, 2}, Pair{3, 2}}) {
        bsearch_array_add_element(d, &p, &at);
    }
    EXPECT_EQ(at, 2);
    EXPECT_EQ(array[0].a, 3);
    Pair key{3, 2};
    // The first element also has a = 3, but its b differs, so the match is the third element.
    ASSERT_NE(bsearch_array(d, &key, &at), nullptr);
    EXPECT_EQ(at, 2);
    Pair missing{3, 3};
    EXPECT_EQ(bsearch_array(d, &missing, nullptr), nullptr);
    bsearch_array_destroy(d);
}

TEST(QjSortedArray, DropElement)
{
    int *array = nullptr;
    uint32_t count = 0;
    bsearch_array_t *d = bsearch_array_init(&array, &count, sizeof(int), 0, int_cmp);
    for (int v : {1, 2, 3})
        bsearch_array_add_unsorted(d, &v, nullptr);
    bsearch_array_drop_element(d, 3);  // at the count: nothing
    EXPECT_EQ(count, 3u);
    // The elements behind the dropped one move down and keep their order, so indexes above it
    // shrink by one.
    bsearch_array_drop_element(d, 0);
    EXPECT_EQ(std::vector<int>(array, array + count), (std::vector<int>{2, 3}));
    bsearch_array_drop_element(d, 1);
    bsearch_array_drop_element(d, 0);
    EXPECT_EQ(count, 0u);
    // Once the last element is gone the array counts as sorted, although it was filled by unsorted
    // adds.
    EXPECT_EQ(d->sorted, 1);
    bsearch_array_destroy(d);
}

TEST(QjSortedArray, FixedArrayTakesCapacityExactly)
{
    int *array = nullptr;
    uint32_t count = 5;
    // Unlike bsearch_array_init, this keeps the requested 3 as it is and hands out zeroed elements
    // at once, while the count is still 0. The OR of the three is 0 only if each of them is.
    bsearch_array_t *d = bsearch_fixedarray_init(&array, &count, sizeof(int), 3, int_cmp);
    EXPECT_EQ(d->capacity, 3);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(array[0] | array[1] | array[2], 0);
    // The fourth add goes past the fixed size, and the array grows like the other kind.
    for (int v : {3, 2, 1, 0})
        bsearch_array_add_element(d, &v, nullptr);
    EXPECT_EQ(d->capacity, 5);  // 3 * 14 / 10 + 1
    EXPECT_EQ(std::vector<int>(array, array + count), (std::vector<int>{0, 1, 2, 3}));
    bsearch_array_destroy(d);
}

TEST(QjSortedArray, BinarySearches)
{
    const int a[] = {1, 3, 5};
    struct {
        int key;
        int32_t index;
        bool found;
    } cases[] = {{4, 1, false}, {0, 0, false}, {6, 2, false},
                 {1, 0, true},  {3, 1, true},  {5, 2, true}};
    for (const auto &c : cases) {
        // For a missing key the index is that of the nearest smaller element, so 4 gives 1 and 6
        // gives 2, or 0 if there is none. An index alone therefore does not prove a match, and
        // local_bsearch is the one that tells.
        EXPECT_EQ(local_bsearch_i(&c.key, a, 3, sizeof(int), int_cmp), c.index) << c.key;
        const void *hit = local_bsearch(&c.key, a, 3, sizeof(int), int_cmp);
        EXPECT_EQ(hit != nullptr, c.found) << c.key;
        if (hit) {
            EXPECT_EQ(hit, &a[c.index]);
        }
    }
    const int k = 1;
    // An empty array gives index 0 too, so a caller must check the length before using the
    // element.
    EXPECT_EQ(local_bsearch_i(&k, a, 0, sizeof(int), int_cmp), 0);
    EXPECT_EQ(local_bsearch(&k, a, 0, sizeof(int), int_cmp), nullptr);
}

// ---- keyed lists ----

std::atomic<int> Freed{0};
// Counts instead of freeing, because the data pointers in these tests are plain numbers. The
// counter is atomic since one test removes nodes from a second thread, and each test that reads it
// resets it first.
void count_free(void *)
{
    Freed++;
}

// Goes through the slots, not the live size, so nodes that were removed but are still held show up
// as well.
std::vector<uintptr_t> node_keys(const blist *l)
{
    std::vector<uintptr_t> keys;
    for (uint32_t i = 0; i < l->slots; i++)
        keys.push_back(reinterpret_cast<uintptr_t>(l->nodes[i]->key));
    return keys;
}

TEST(QjSortedBlist, IntegerKeysOrderWithoutOverflow)
{
    blist *l = blist_new(nullptr, nullptr, nullptr, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(blist_add(l, as_key(7), as_key(70)), 0);
    ASSERT_EQ(blist_add(l, as_key(3), as_key(30)), 0);
    EXPECT_EQ(node_keys(l), (std::vector<uintptr_t>{3, 7}));
    // Keys more than 2^31 apart: a subtracting order would be inconsistent.
    const uintptr_t wide[] = {0x80000001u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0, 1, 0x80000000u};
    // As signed 32-bit values, 0x80000001 minus 0 is negative and would put the larger key first.
    // Each key's data is the key plus one, so a search that landed on a neighbour would be
    // noticed.
    for (uintptr_t k : wide)
        ASSERT_EQ(blist_add(l, as_key(k), as_key(k + 1)), 0) << k;
    std::vector<uintptr_t> keys = node_keys(l);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (uintptr_t k : wide) {
        EXPECT_EQ(blist_search(l, as_key(k)), as_key(k + 1)) << k;
        EXPECT_EQ(blist_add(l, as_key(k), nullptr), QJERR_EADDRINUSE) << k;
    }
    EXPECT_EQ(blist_size(l), 8);
    EXPECT_EQ(blist_remove(l, as_key(0)), 0);
    // The second removal finds nothing and says so, which sets it apart from the successful first
    // one.
    EXPECT_EQ(blist_remove(l, as_key(0)), QJERR_ENOENT);
    blist_destroy(l);
}

TEST(QjSortedBlist, ByteKeysAndCompareCallbacks)
{
    // Byte keys; an absent key takes the data pointer.
    static char a[] = "abcX", b[] = "abdY", c[] = "abcZ";
    // The last argument is the key length: 3 bytes are compared and the fourth is ignored.
    blist *l = blist_new(nullptr, nullptr, nullptr, 3);
    EXPECT_EQ(blist_add(l, b, b), 0);
    EXPECT_EQ(blist_add(l, nullptr, a), 0);
    // Added second but placed first, since "abc" sorts before "abd". Its key is the data pointer a
    // itself.
    EXPECT_EQ(blist_node_key(l->nodes[0]), a);
    EXPECT_EQ(blist_add(l, c, c), QJERR_EADDRINUSE);  // first 3 bytes equal
    EXPECT_EQ(blist_search(l, c), a);
    EXPECT_EQ(blist_search(l, nullptr), nullptr);
    blist_destroy(l);

    auto strcmp_keys = [](const void *x, const void *y) {
        return strcmp(static_cast<const char *>(x), static_cast<const char *>(y));
    };
    auto strcase_keys = [](const void *x, const void *y) {
        return strcasecmp(static_cast<const char *>(x), static_cast<const char *>(y));
    };
    // The first callback releases data and the second releases keys. The keys come from strdup and
    // pass to the list, so free is right here, while the byte keys above are static and had no
    // callback.
    l = blist_new(count_free, free, strcmp_keys, 0);
    Freed = 0;
    for (const char *k : {"delta", "alpha", "charlie", "bravo"})
        ASSERT_EQ(blist_add(l, strdup(k), as_key(1)), 0);
    EXPECT_STREQ(static_cast<const char *>(l->nodes[0]->key), "alpha");
    EXPECT_STREQ(static_cast<const char *>(l->nodes[3]->key), "delta");
    EXPECT_EQ(blist_search(l, "Charlie"), nullptr);
    // The search uses the given function on a list ordered by another, which works only if both
    // agree on the order. They do here because the stored keys are all lower case. A null function
    // falls back to the list's own.
    EXPECT_EQ(blist_search_cmp(l, "Charlie", strcase_keys), as_key(1));
    EXPECT_EQ(blist_search_cmp(l, "charlie", nullptr), as_key(1));
    blist_destroy(l);
    EXPECT_EQ(Freed, 4);
}

TEST(QjSortedBlist, AbsentArguments)
{
    // The last error is cleared first so that the EINVAL below is known to come from this call. A
    // missing list and an empty one both have size 0, so only the error tells them apart.
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(blist_size(nullptr), 0);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(blist_add(nullptr, as_key(1), nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(blist_remove(nullptr, as_key(1)), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(blist_search(nullptr, as_key(1)), nullptr);
    EXPECT_EQ(blist_node_start(nullptr), nullptr);
    EXPECT_EQ(blist_node_end(nullptr), nullptr);
    EXPECT_EQ(blist_node_next(nullptr), nullptr);
    EXPECT_EQ(blist_node_release(nullptr), 0);
    EXPECT_EQ(blist_node_remove(nullptr), QJERR_INVALID_ARGUMENT);
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(blist_node_data(nullptr), nullptr);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    // A missing node counts as removed, so code that skips removed nodes skips it too.
    EXPECT_EQ(blist_node_is_removed(nullptr), 1);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    blist_destroy(nullptr);

    blist *l = blist_new(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(blist_node_start(l), nullptr);
    EXPECT_EQ(blist_node_end(l), nullptr);
    // An integer key of 0 is a key like any other.
    EXPECT_EQ(blist_add(l, nullptr, as_key(5)), 0);
    // A list with byte keys finds nothing for a null key, but here null is the number 0 and is
    // looked up normally.
    EXPECT_EQ(blist_search(l, nullptr), as_key(5));
    EXPECT_EQ(blist_remove(l, nullptr), 0);
    blist_destroy(l);
}

TEST(QjSortedBlist, RemovedNodeStaysWhileHeld)
{
    Freed = 0;
    blist *l = blist_new(count_free, nullptr, nullptr, 0);
    for (uintptr_t k : {1, 2, 3})
        blist_add(l, as_key(k), as_key(k * 10));
    // Searching for a node adds a reference for the caller to the one the list has, hence 2. The
    // caller has to give it back, by a release or by stepping on with next or previous.
    blist_node *held = blist_node_search(l, as_key(2));
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->references, 2);
    EXPECT_EQ(blist_remove(l, as_key(2)), 0);
    EXPECT_EQ(blist_size(l), 2);
    // The size drops at once, but the slot stays so that the holder can still step on from its
    // place. The data is not released until the last reference goes.
    EXPECT_EQ(l->slots, 3u);
    EXPECT_EQ(blist_node_is_removed(held), 1);
    EXPECT_EQ(blist_search(l, as_key(2)), nullptr);
    EXPECT_EQ(Freed, 0);

    // The same key again: both nodes sit side by side.
    EXPECT_EQ(blist_add(l, as_key(2), as_key(21)), 0);
    EXPECT_EQ(node_keys(l), (std::vector<uintptr_t>{1, 2, 2, 3}));
    EXPECT_EQ(blist_search(l, as_key(2)), as_key(21));

    // Stepping past the removed node frees it and reaches the next live one.
    blist_node *next = blist_node_next(held);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Freed, 1);
    EXPECT_EQ(l->slots, 3u);
    EXPECT_NE(blist_node_data(next), as_key(20));
    blist_node *after = blist_node_next(next);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(blist_node_data(after), as_key(30));
    EXPECT_EQ(blist_node_next(after), nullptr);
    blist_destroy(l);
    // One release came from stepping off the removed node and three from destroying the list.
    EXPECT_EQ(Freed, 4);
}

TEST(QjSortedBlist, LiveKeyFoundAmongManyRemovedTwins)
{
    // Removed-but-held nodes of one key pile up around the live one; the live
    // node must stay findable wherever the binary search lands.
    Freed = 0;
    blist *l = blist_new(count_free, nullptr, nullptr, 0);
    // Twenty even keys from 0 to 38 surround the place where 21 goes, so the binary search has
    // neighbours on both sides.
    for (uintptr_t k = 0; k < 40; k += 2)
        blist_add(l, as_key(k), as_key(1000 + k));
    std::vector<blist_node *> holders;
    for (int round = 0; round < 6; round++) {
        ASSERT_EQ(blist_add(l, as_key(21), as_key(100 + round)), 0) << round;
        // The reference taken here keeps each node in its slot after the removal, so six dead
        // nodes with key 21 collect. Without it each slot would be freed before the next round.
        holders.push_back(blist_node_search(l, as_key(21)));
        ASSERT_NE(holders.back(), nullptr);
        EXPECT_EQ(blist_remove(l, as_key(21)), 0);
    }
    ASSERT_EQ(blist_add(l, as_key(21), as_key(7)), 0);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(blist_search(l, as_key(21)), as_key(7));
        EXPECT_EQ(blist_add(l, as_key(21), as_key(8)), QJERR_EADDRINUSE);
    }
    EXPECT_EQ(blist_size(l), 21);
    // Releases in any order free exactly the removed nodes.
    std::reverse(holders.begin() + 2, holders.end());
    for (blist_node *h : holders)
        EXPECT_EQ(blist_node_release(h), 0);
    EXPECT_EQ(Freed, 6);
    // There were 27 slots: 20 even keys, the live 21 and six removed nodes. Six releases leave 21,
    // and destroying the list brings the freed count to 27.
    EXPECT_EQ(l->slots, 21u);
    EXPECT_EQ(blist_search(l, as_key(21)), as_key(7));
    blist_destroy(l);
    EXPECT_EQ(Freed, 27);
}

TEST(QjSortedBlist, WalkBothWays)
{
    blist *l = blist_new(nullptr, nullptr, nullptr, 0);
    for (uintptr_t k : {5, 1, 4, 2, 3})
        blist_add(l, as_key(k), as_key(k));
    blist_remove(l, as_key(4));
    std::vector<uintptr_t> up, down;
    // Each step releases the node it leaves, so a walk to the end leaves no reference behind, as
    // the counts of 1 below confirm. A loop that stops early has to release its current node
    // itself.
    for (blist_node *n = blist_node_start(l); n; n = blist_node_next(n))
        up.push_back(reinterpret_cast<uintptr_t>(blist_node_key(n)));
    for (blist_node *n = blist_node_end(l); n; n = blist_node_previous(n))
        down.push_back(reinterpret_cast<uintptr_t>(blist_node_key(n)));
    EXPECT_EQ(up, (std::vector<uintptr_t>{1, 2, 3, 5}));
    EXPECT_EQ(down, (std::vector<uintptr_t>{5, 3, 2, 1}));
    for (uint32_t i = 0; i < l->slots; i++)
        EXPECT_EQ(l->nodes[i]->references, 1);

    // A holder removes the node it holds, walking backward.
    blist_node *n = blist_node_end(l);
    // Removal by node drops the list's reference but not the walker's, so the node can still be
    // used to step backward. That step then frees it, which leaves 3 slots.
    EXPECT_EQ(blist_node_remove(n), 0);
    EXPECT_EQ(blist_node_remove(n), 0);  // the list's reference goes only once
    EXPECT_EQ(blist_size(l), 3);
    n = blist_node_previous(n);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(blist_node_key(n), as_key(3));
    EXPECT_EQ(l->slots, 3u);
    // The walk stops here before the start of the list, so the reference on node 3 is given back
    // by hand.
    EXPECT_EQ(blist_node_release(n), 0);
    blist_destroy(l);
}

TEST(QjSortedBlist, DestroyWhileHeld)
{
    Freed = 0;
    blist *l = blist_new(count_free, nullptr, nullptr, 0);
    blist_add(l, as_key(1), as_key(11));
    blist_add(l, as_key(2), as_key(22));
    blist_add(l, as_key(3), as_key(33));
    blist_node *held = blist_node_search(l, as_key(2));
    // One node is held while live and the other is held and then removed, so both kinds of
    // survivor are checked after the list is gone.
    blist_node *removed = blist_node_search(l, as_key(3));
    blist_remove(l, as_key(3));
    blist_destroy(l);
    // Destroying the list frees just node 1; the two held nodes live on without an owner, and
    // their data can still be read.
    EXPECT_EQ(Freed, 1);
    EXPECT_EQ(blist_node_data(held), as_key(22));
    EXPECT_EQ(held->owner, nullptr);
    EXPECT_EQ(blist_node_is_removed(held), 1);
    // With no list left the release reports an invalid argument, yet it still drops the reference
    // and frees the node, as the count shows. The result must not be taken as a reason to release
    // again.
    EXPECT_EQ(blist_node_release(held), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(Freed, 2);
    // Stepping on from a node without an owner has nowhere to go, but it gives back the reference
    // as usual.
    EXPECT_EQ(blist_node_next(removed), nullptr);
    EXPECT_EQ(Freed, 3);
}

TEST(QjSortedBlist, HolderWalksWhileAnotherThreadRemoves)
{
    Freed = 0;
    blist *l = blist_new(count_free, nullptr, nullptr, 0);
    constexpr uintptr_t N = 2000;
    for (uintptr_t k = 0; k < N; k++)
        blist_add(l, as_key(k), as_key(k));
    std::atomic<bool> go{false};
    std::thread remover([&] {
        // The remover waits for the flag so that its removals overlap with the walk instead of
        // finishing before it.
        while (!go)
            std::this_thread::yield();
        for (uintptr_t k = 1; k < N; k += 2)
            EXPECT_EQ(blist_remove(l, as_key(k)), 0);
    });
    uintptr_t last = 0;
    size_t seen = 0;
    go = true;
    for (blist_node *n = blist_node_start(l); n; n = blist_node_next(n)) {
        const auto k = reinterpret_cast<uintptr_t>(blist_node_key(n));
        // The keys must keep rising even if the current node is removed under the walker. The
        // first node has no earlier key to compare with.
        if (seen) {
            EXPECT_GT(k, last);
        }
        last = k;
        seen++;
    }
    remover.join();
    // The 1000 even keys are never removed, so the walk must meet each of them. How many odd ones
    // it sees depends on timing, so just a lower bound can be checked.
    EXPECT_GE(seen, N / 2);
    EXPECT_EQ(blist_size(l), static_cast<int32_t>(N / 2));
    // Checked after the join and after the walk, when no node is held any more. Each removed node
    // must be gone and freed exactly once, whichever thread dropped the last reference.
    EXPECT_EQ(l->slots, N / 2);
    EXPECT_EQ(Freed, static_cast<int>(N / 2));
    blist_destroy(l);
}

// ---- binary trees ----

struct Rec {
    btree_node node;  // first: a node pointer is the record's
    int value;
};

// The cast relies on the node being the first member of Rec. Equal values return 0, which makes
// the tree refuse the second one.
int rec_cmp(const btree_node *a, const btree_node *b)
{
    const int x = reinterpret_cast<const Rec *>(a)->value;
    const int y = reinterpret_cast<const Rec *>(b)->value;
    return x < y ? -1 : (x > y ? 1 : 0);
}
// The key stands on the left, so the sign has the same meaning as in rec_cmp. If the two
// disagreed, searches would turn the wrong way.
int rec_key(const void *key, const btree_node *n)
{
    const int x = *static_cast<const int *>(key), y = reinterpret_cast<const Rec *>(n)->value;
    return x < y ? -1 : (x > y ? 1 : 0);
}
// Swaps the payload and leaves the links alone, so the tree's shape does not change. Any field
// added to Rec would have to be swapped here as well.
int rec_swap(btree_node *a, btree_node *b)
{
    std::swap(reinterpret_cast<Rec *>(a)->value, reinterpret_cast<Rec *>(b)->value);
    return 1;
}

std::vector<int> in_order(btree *t)
{
    std::vector<int> out;
    for (btree_node *n = btree_first(t); n; n = btree_next(n))
        out.push_back(reinterpret_cast<Rec *>(n)->value);
    return out;
}

TEST(QjSortedBtree, InsertHeightAndBalance)
{
    btree t;
    btree_init(&t, rec_cmp, rec_key, rec_swap);
    // The tree links to nodes inside this vector, so it gets its full size first; growing it later
    // would move the nodes and break the links.
    std::vector<Rec> recs(7);
    for (int i = 0; i < 7; i++) {
        recs[i].value = i + 1;
        EXPECT_EQ(btree_insert(&t, &recs[i].node), 1);
    }
    Rec dup{{}, 4};
    EXPECT_EQ(btree_insert(&t, &dup.node), 0);
    EXPECT_EQ(t.count, 7);
    // Rising values each go to the right of the last, so the tree is a chain of 7. Balancing gives
    // 4 as the root and height 3, the least that holds 7 nodes.
    EXPECT_EQ(t.height, 7);
    EXPECT_EQ(btree_balance(&t), 1);
    EXPECT_EQ(reinterpret_cast<Rec *>(t.root)->value, 4);
    EXPECT_EQ(t.count, 7);
    EXPECT_EQ(t.height, 3);
    EXPECT_EQ(in_order(&t), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    for (int k = 0; k <= 8; k++) {
        btree_node *n = btree_search(&t, &k);
        EXPECT_EQ(n != nullptr, k >= 1 && k <= 7);
        if (n) {
            EXPECT_EQ(reinterpret_cast<Rec *>(n)->value, k);
        }
    }
    EXPECT_EQ(btree_next(nullptr), nullptr);

    // The visit stops when the callback says 0.
    std::pair<int, std::vector<int>> ctx{3, {}};
    btree_visit(
        &t,
        [](btree_node *n, void *c) {
            auto *p = static_cast<std::pair<int, std::vector<int>> *>(c);
            p->second.push_back(reinterpret_cast<Rec *>(n)->value);
            return --p->first;
        },
        &ctx);
    EXPECT_EQ(ctx.second, (std::vector<int>{1, 2, 3}));
}

TEST(QjSortedBtree, RemoveCases)
{
    btree t;
    btree_init(&t, rec_cmp, rec_key, nullptr);
    std::vector<Rec> recs(7);
    // Inserted in this order the values form a full tree: 4 on top, 2 and 6 below it, and 1, 3, 5
    // and 7 as leaves.
    const int order[] = {4, 2, 6, 1, 3, 5, 7};
    for (int i = 0; i < 7; i++) {
        recs[i].value = order[i];
        btree_insert(&t, &recs[i].node);
    }
    btree_node *n = &recs[1].node;  // 2: two children
    // A node with two children cannot be removed without a swap function. The call returns 0 and
    // leaves both the tree and the caller's pointer as they were.
    EXPECT_EQ(btree_remove(&t, &n), 0);
    EXPECT_EQ(n, &recs[1].node);
    EXPECT_EQ(in_order(&t).size(), 7u);

    t.swap_nodes = rec_swap;
    // The successor of 2 is 3, held by recs[4]. The values are swapped and recs[4] is unlinked, so
    // recs[1] stays in the tree with 3. The pointer is changed to the record that really left.
    EXPECT_EQ(btree_remove(&t, &n), 1);
    EXPECT_EQ(n, &recs[4].node);  // the successor's record now holds 2
    EXPECT_EQ(reinterpret_cast<Rec *>(n)->value, 2);
    EXPECT_EQ(in_order(&t), (std::vector<int>{1, 3, 4, 5, 6, 7}));
    EXPECT_EQ(t.count, 6);

    n = &recs[3].node;  // 1: a leaf
    EXPECT_EQ(btree_remove(&t, &n), 1);
    n = &recs[0].node;  // the root 4
    EXPECT_EQ(btree_remove(&t, &n), 1);
    EXPECT_EQ(in_order(&t), (std::vector<int>{3, 5, 6, 7}));
    btree_node *none = nullptr;
    // Having nothing to remove counts as success and leaves the count alone.
    EXPECT_EQ(btree_remove(&t, &none), 1);
    EXPECT_EQ(btree_remove(&t, nullptr), 1);
    EXPECT_EQ(t.count, 4);

    Rec stray{{nullptr, nullptr, nullptr}, 9};  // never inserted
    n = &stray.node;
    // A node with no links that is not the root does not belong to the tree, so it is refused and
    // the count stays 4.
    EXPECT_EQ(btree_remove(&t, &n), 0);
    EXPECT_EQ(t.count, 4);
}

TEST(QjSortedBtree, RandomInsertRemoveMatchesSet)
{
    btree t;
    btree_init(&t, rec_cmp, rec_key, rec_swap);
    std::mt19937 rng(11);
    std::vector<Rec *> live;
    std::set<int> model;
    for (int i = 0; i < 3000; i++) {
        // About two steps in three insert and the rest remove, so the tree keeps growing. An empty
        // tree always inserts, which also keeps the modulo below from dividing by zero.
        if (live.empty() || rng() % 3) {
            auto *r = new Rec{{}, static_cast<int>(rng() % 1000)};
            if (btree_insert(&t, &r->node)) {
                live.push_back(r);
                model.insert(r->value);
            } else {
                // With 1000 possible values duplicates are common. A refused record was not
                // linked, so it still belongs to the caller.
                delete r;
            }
        } else {
            const size_t at = rng() % live.size();
            btree_node *n = &live[at]->node;
            // Read before the removal, because the swap can put another value into this record.
            const int value = live[at]->value;
            ASSERT_EQ(btree_remove(&t, &n), 1);
            Rec *gone = reinterpret_cast<Rec *>(n);
            EXPECT_EQ(gone->value, value);
            model.erase(value);
            // The record that left the tree is the one to dispose of; the
            // other record kept its place with the successor's value.
            auto it = std::find(live.begin(), live.end(), gone);
            ASSERT_NE(it, live.end());
            live.erase(it);
            delete gone;
        }
        // Balancing in the middle of the run checks that later inserts and removals work on the
        // rebuilt links.
        if (i % 500 == 0)
            btree_balance(&t);
    }
    EXPECT_EQ(in_order(&t), std::vector<int>(model.begin(), model.end()));
    EXPECT_EQ(t.count, static_cast<int64_t>(model.size()));
    // The tree does not own its records, so those still linked are deleted here, after the last
    // use of the tree.
    for (Rec *r : live)
        delete r;
}

}  // namespace
