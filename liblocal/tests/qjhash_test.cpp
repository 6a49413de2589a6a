// Hash tables and the generic singly linked lists.
#include "liblocal/data/qjhash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "liblocal/core/qjerror.h"

namespace {

// Integers travel inside the pointer itself, so nothing is ever dereferenced. Key 0 becomes a null
// pointer, which matters where a test stores it.
void *as_key(uintptr_t k)
{
    return reinterpret_cast<void *>(k);
}
uintptr_t key_of(const void *p)
{
    return reinterpret_cast<uintptr_t>(p);
}

// No free callbacks, no compare function and a key length of 0: the table has nothing to release
// and tells entries apart by the pointer value alone.
htable *int_table(uint32_t buckets = 32)
{
    return htable_new(hash_ulong, nullptr, nullptr, nullptr, 0, buckets);
}

// Keys of a full walk; each iterator step is checked for a live node.
std::vector<uintptr_t> walk(htable *t, bool forward)
{
    std::vector<uintptr_t> keys;
    htable_iterator *it = forward ? htable_start(t) : htable_end(t);
    while (it) {
        keys.push_back(key_of(htable_iterator_key(it)));
        // The step functions take the address of the iterator and both update it and return it.
        // The copy lets the two results be compared, including the null that ends the walk.
        htable_iterator *ref = it;
        it = forward ? htable_next(&ref) : htable_previous(&ref);
        EXPECT_EQ(ref, it);
    }
    return keys;
}

TEST(QjHashTable, BucketCountAndIntegerBuckets)
{
    // Requests below 32 are raised to 32, and 100 stays 100, so the count is not rounded to a
    // power of two.
    const struct {
        uint32_t asked, made;
    } cases[] = {{0, 32}, {10, 32}, {32, 32}, {100, 100}};
    for (const auto &c : cases) {
        htable *t = int_table(c.asked);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->bucket_count, c.made) << c.asked;
        htable_destroy(t);
    }
    htable *t = int_table(0);
    ASSERT_EQ(htable_add(t, as_key(33), as_key(1)), 0);
    // 33 % 32 = 1.
    EXPECT_EQ(blist_size(t->buckets[1]), 1);
    // The hash is taken as unsigned: a "negative" hash still picks a bucket.
    ASSERT_EQ(htable_add(t, as_key(0xFFFFFFFFu), as_key(2)), 0);
    // This key hashes to -1. As unsigned, 4294967295 % 32 = 31, while a signed remainder would
    // give index -1.
    EXPECT_EQ(blist_size(t->buckets[0xFFFFFFFFu % 32]), 1);
    EXPECT_EQ(htable_search(t, as_key(0xFFFFFFFFu)), as_key(2));
    htable_destroy(t);
    htable_destroy(nullptr);
}

TEST(QjHashTable, AddSearchRemoveAndCounts)
{
    htable *t = int_table();
    for (uintptr_t k = 1; k <= 100; k++)
        ASSERT_EQ(htable_add(t, as_key(k), as_key(k * 2)), 0);
    EXPECT_EQ(htable_count(t), 100u);
    // A duplicate key is refused and the stored data stays: the search below still returns 100,
    // not the 0 offered here.
    EXPECT_EQ(htable_add(t, as_key(50), as_key(0)), QJERR_EADDRINUSE);
    EXPECT_EQ(htable_count(t), 100u);
    EXPECT_EQ(htable_search(t, as_key(50)), as_key(100));
    EXPECT_EQ(htable_remove(t, as_key(50)), 0);
    EXPECT_EQ(htable_remove(t, as_key(50)), QJERR_ENOENT);
    EXPECT_EQ(htable_search(t, as_key(50)), nullptr);
    EXPECT_EQ(htable_count(t), 99u);
    htable_destroy(t);

    // A count of 0 could also mean an empty table, so the error is cleared first to show that the
    // null table sets it.
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    EXPECT_EQ(htable_count(nullptr), 0u);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);
    EXPECT_EQ(htable_add(nullptr, as_key(1), nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(htable_remove(nullptr, as_key(1)), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(htable_search(nullptr, as_key(1)), nullptr);
    EXPECT_EQ(htable_start(nullptr), nullptr);
    EXPECT_EQ(htable_next(nullptr), nullptr);
    // Two kinds of nothing are accepted by htable_next: a null address and the address of a null
    // iterator.
    htable_iterator *none = nullptr;
    EXPECT_EQ(htable_next(&none), nullptr);
    EXPECT_EQ(htable_iterator_remove(nullptr), QJERR_INVALID_ARGUMENT);
    EXPECT_EQ(htable_iterator_data(nullptr), nullptr);
    htable_iterator_free(nullptr);
}

TEST(QjHashTable, StringKeysAndSearchCompare)
{
    // Setting bit 0x20 maps 'B' (0x42) to 'b' (0x62), so "BETA" and "beta" share a bucket. Without
    // that, the case-blind search below would look in the wrong chain. The sum is unsigned so that
    // wrapping is well defined.
    auto hash = [](const void *k) -> int32_t {
        uint32_t h = 0;
        for (const char *p = static_cast<const char *>(k); *p; p++)
            h = h * 31 + static_cast<unsigned char>(*p | 0x20);  // case-blind
        return static_cast<int32_t>(h);
    };
    auto cmp = [](const void *a, const void *b) {
        return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
    };
    auto casecmp = [](const void *a, const void *b) {
        return strcasecmp(static_cast<const char *>(a), static_cast<const char *>(b));
    };
    // Static, so the callback can reach it without a capture; a capturing lambda would not convert
    // to a function pointer.
    static std::atomic<int> freed{0};
    // The strdup keys belong to the table and go through free. The data is the integer 7 and not
    // memory, so its callback just counts.
    htable *t = htable_new(
        hash, [](void *) { freed++; }, free, cmp, 0, 64);
    for (const char *k : {"alpha", "beta", "gamma"})
        ASSERT_EQ(htable_add(t, strdup(k), as_key(7)), 0);
    EXPECT_EQ(htable_search(t, "beta"), as_key(7));
    // The right bucket is reached, but the table's own compare function is case-sensitive and
    // rejects the entry. The next call swaps in another comparison for a single search.
    EXPECT_EQ(htable_search(t, "BETA"), nullptr);
    EXPECT_EQ(htable_search_cmp(t, "BETA", casecmp), as_key(7));
    EXPECT_EQ(htable_remove(t, "beta"), 0);
    EXPECT_EQ(freed, 1);
    htable_destroy(t);
    EXPECT_EQ(freed, 3);

    // Byte keys: an entry added without a key is found by its data.
    static char record[] = "k1-payload";
    // The hash reads byte 1, which is '1' in both "k1" and "k1-payload", so add and search pick
    // the same bucket. The length of 2 limits the match to the first two bytes.
    t = htable_new(
        [](const void *k) { return static_cast<int32_t>(static_cast<const char *>(k)[1]); },
        nullptr, nullptr, nullptr, 2, 32);
    ASSERT_EQ(htable_add(t, nullptr, record), 0);
    EXPECT_EQ(htable_search(t, "k1"), record);
    htable_destroy(t);
}

TEST(QjHashTable, IterationVisitsEveryEntryOnce)
{
    htable *t = int_table();
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    // An empty table yields no iterator but is not an error, hence the check that the last error
    // stays 0.
    EXPECT_EQ(htable_start(t), nullptr);
    EXPECT_EQ(htable_end(t), nullptr);
    EXPECT_EQ(qj_error_get_last(), 0);

    // 167 keys from 0 to 498 over 32 buckets, so chains hold several entries. Key 0 is a null
    // pointer with null data, and the walk must still report it.
    std::set<uintptr_t> model;
    for (uintptr_t k = 0; k < 500; k += 3) {
        htable_add(t, as_key(k), as_key(k));
        model.insert(k);
    }
    std::vector<uintptr_t> up = walk(t, true), down = walk(t, false);
    EXPECT_EQ(std::set<uintptr_t>(up.begin(), up.end()), model);
    // The set comparison hides repeats; the size check catches an entry visited twice.
    EXPECT_EQ(up.size(), model.size());
    std::reverse(down.begin(), down.end());
    EXPECT_EQ(down, up);

    // Starting at a key, the walk reaches each later entry exactly once.
    htable_iterator *it = htable_search_iterate(t, as_key(99));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(htable_iterator_data(it), as_key(99));
    // 99 is a multiple of 3 and so present, while 100 is not. The loop advances before it reads,
    // so the expected keys begin one past 99.
    const auto start = std::find(up.begin(), up.end(), 99u);
    std::vector<uintptr_t> rest;
    while ((it = htable_next(&it)))
        rest.push_back(key_of(htable_iterator_key(it)));
    EXPECT_EQ(rest, std::vector<uintptr_t>(start + 1, up.end()));
    EXPECT_EQ(htable_search_iterate(t, as_key(100)), nullptr);
    htable_destroy(t);
}

TEST(QjHashTable, IteratorRemoveAndFree)
{
    htable *t = int_table();
    for (uintptr_t k = 0; k < 64; k++)
        htable_add(t, as_key(k), as_key(k));
    htable_iterator *it = htable_start(t);
    ASSERT_NE(it, nullptr);
    const uintptr_t first = key_of(htable_iterator_key(it));
    EXPECT_EQ(htable_iterator_remove(it), 0);
    // Removing through the same iterator again succeeds but changes nothing: the count drops from
    // 64 to 63 once.
    EXPECT_EQ(htable_iterator_remove(it), 0);
    EXPECT_EQ(htable_count(t), 63u);
    EXPECT_EQ(htable_search(t, as_key(first)), nullptr);
    EXPECT_EQ(htable_iterator_key(it), as_key(first));  // still held
    // Remove every other entry while walking.
    size_t n = 1, removed = 1;
    while ((it = htable_next(&it))) {
        // n starts at 1 for the entry already removed, so the removals fall on n = 2, 4, ... 62.
        // That is 31 more, 32 in all, leaving 32. Reaching n = 64 shows that an iterator can still
        // step on from a node it has just removed.
        if (n++ % 2 == 0) {
            htable_iterator_remove(it);
            removed++;
        }
    }
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(htable_count(t), 64u - removed);
    EXPECT_EQ(walk(t, true).size(), 64u - removed);

    it = htable_start(t);
    htable_iterator_free(it);  // the node reference goes back
    // The table's own reference is the one left on each node. A higher count would mean that this
    // iterator, or one from an earlier walk, kept its hold.
    for (uint32_t b = 0; b < t->bucket_count; b++)
        for (uint32_t i = 0; i < t->buckets[b]->slots; i++)
            EXPECT_EQ(t->buckets[b]->nodes[i]->references, 1);
    htable_destroy(t);
}

TEST(QjHashTable, HeldIteratorSurvivesDestroy)
{
    static std::atomic<int> freed{0};
    htable *t = htable_new(
        hash_ulong, [](void *) { freed++; }, nullptr, nullptr, 0, 32);
    htable_add(t, as_key(1), as_key(1));
    htable_add(t, as_key(2), as_key(2));
    htable_iterator *it = htable_search_iterate(t, as_key(2));
    // Destroying frees the data of key 1 at once. The iterator's reference keeps the node of key 2
    // readable until htable_iterator_free drops it, and its free callback runs then.
    htable_destroy(t);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(htable_iterator_data(it), as_key(2));
    htable_iterator_free(it);
    EXPECT_EQ(freed, 2);
}

TEST(QjHashTable, ConcurrentAddRemoveAndWalk)
{
    htable *t = int_table(64);
    constexpr int Threads = 4, PerThread = 3000;
    std::atomic<bool> stop{false};
    std::thread walker([&] {
        while (!stop) {
            uintptr_t count = 0;
            // Each pass runs to the null at the end, so no iterator is left holding a node when
            // stop is seen.
            for (htable_iterator *it = htable_start(t); it; it = htable_next(&it))
                count += htable_iterator_data(it) != nullptr;
            (void)count;
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < Threads; w++)
        workers.emplace_back([t, w] {
            for (int i = 0; i < PerThread; i++) {
                // Each worker has its own range, 1..3000 for w = 0 and 3001..6000 for w = 1, so no
                // add can meet a duplicate.
                const uintptr_t k = static_cast<uintptr_t>(w) * PerThread + i + 1;
                EXPECT_EQ(htable_add(t, as_key(k), as_key(k)), 0);
                if (i % 2) {
                    // On odd i the key added one step earlier by the same thread goes away: i = 1
                    // adds 2 and removes 1. Half of the 12000 keys remain, 6000.
                    EXPECT_EQ(htable_remove(t, as_key(k - 1)), 0);
                }
            }
        });
    for (auto &w : workers)
        w.join();
    // Set after the workers are joined, so the walker runs alongside the changes; it must be
    // joined before the table is destroyed.
    stop = true;
    walker.join();
    EXPECT_EQ(htable_count(t), static_cast<uint32_t>(Threads * PerThread / 2));
    EXPECT_EQ(walk(t, true).size(), static_cast<size_t>(Threads * PerThread / 2));
    htable_destroy(t);
}

TEST(QjHashTable, IntegerHelpers)
{
    EXPECT_EQ(hash_ulong(as_key(33)), 33);
    // The low 32 bits are kept: 0x1FFFFFFFF becomes 0xFFFFFFFF, which is -1 as a signed value.
    EXPECT_EQ(hash_ulong(as_key(0x1FFFFFFFFull)), -1);
    // The large values rule out comparing by subtraction: 0 - 0x80000001 wraps to 0x7FFFFFFF, a
    // positive result for the smaller operand.
    const struct {
        uint32_t a, b;
        int sign;
    } cases[] = {{1, 2, -1},           {2, 1, 1},           {5, 5, 0},
                 {0, 0x80000001u, -1}, {0xFFFFFFFFu, 0, 1}, {0x7FFFFFFFu, 0x80000000u, -1}};
    for (const auto &c : cases) {
        const int r = ulong_cmp(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
    }
}

// ---- generic lists ----

struct Node {
    // The list functions are given no offset for the link, so it has to stay the first member.
    Node *next;
    int v;
};

// Owns the nodes whichever list they end up in. The tests move nodes between lists and drop some,
// so deletion goes through the vector and not along the links.
struct Pool {
    std::vector<Node *> all;
    Node *make(int v)
    {
        all.push_back(new Node{nullptr, v});
        return all.back();
    }
    Node *build(std::initializer_list<int> values)
    {
        // tail holds the address of the link to fill next, so the first node needs no special case
        // and an empty list gives null.
        Node *head = nullptr, **tail = &head;
        for (int v : values) {
            *tail = make(v);
            tail = &(*tail)->next;
        }
        return head;
    }
    ~Pool()
    {
        for (Node *n : all)
            delete n;
    }
};

std::vector<int> values(const Node *l)
{
    std::vector<int> out;
    for (; l; l = l->next)
        out.push_back(l->v);
    return out;
}

int node_cmp(const void *a, const void *b)
{
    const int x = static_cast<const Node *>(a)->v, y = static_cast<const Node *>(b)->v;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int Ptr_calls = 0;
// Takes addresses of array slots, as a qsort comparator does, hence one more dereference than
// node_cmp. The counter lets a test tell a linear search from a binary one.
int node_ptr_cmp(const void *a, const void *b)
{
    Ptr_calls++;
    return node_cmp(*static_cast<Node *const *>(a), *static_cast<Node *const *>(b));
}

TEST(QjHashList, AddElem)
{
    Pool p;
    Node *l = p.build({1, 5});
    // Starts non-null so that the null seen after the first insertion must have been written by
    // the call.
    void *dup = p.make(99);
    list_addelem(p.make(3), &l, &dup, node_cmp);
    EXPECT_EQ(values(l), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(dup, nullptr);
    Node *five = l->next->next;
    list_addelem(p.make(5), &l, &dup, node_cmp);
    EXPECT_EQ(values(l), (std::vector<int>{1, 3, 5}));
    // The new node replaces the equal one, and the old node is handed back. The values look the
    // same either way, so the pointer is what proves it.
    EXPECT_EQ(dup, five);
    Node *empty = nullptr;
    list_addelem(p.make(7), &empty, &dup, node_cmp);
    EXPECT_EQ(values(empty), (std::vector<int>{7}));
    list_addelem(p.make(0), &l, nullptr, node_cmp);
    list_addelem(p.make(9), &l, nullptr, node_cmp);
    EXPECT_EQ(values(l), (std::vector<int>{0, 1, 3, 5, 9}));
}

TEST(QjHashList, AddListMerges)
{
    Pool p;
    Node *src = p.build({2, 4});
    Node *dst = p.build({1, 4, 6});
    Node *old4 = dst->next;
    Node *src4 = src->next;
    void *replaced = nullptr;
    list_addlist(&src, &dst, &replaced, node_cmp);
    EXPECT_EQ(values(dst), (std::vector<int>{1, 2, 4, 6}));
    // On equal elements the source node wins. The displaced one comes back cut from its old list,
    // with no link left to 6.
    EXPECT_EQ(dst->next->next, src4);
    EXPECT_EQ(src, nullptr);
    ASSERT_EQ(replaced, old4);
    EXPECT_EQ(old4->next, nullptr);

    Node *src2 = p.build({0, 7, 8});
    list_addlist(&src2, &dst, &replaced, node_cmp);
    EXPECT_EQ(values(dst), (std::vector<int>{0, 1, 2, 4, 6, 7, 8}));
    // With no equal elements the output is reset to null, although it still held the node from the
    // first merge.
    EXPECT_EQ(replaced, nullptr);
    Node *empty = nullptr;
    Node *src3 = p.build({3});
    list_addlist(&src3, &empty, &replaced, node_cmp);
    EXPECT_EQ(values(empty), (std::vector<int>{3}));
}

TEST(QjHashList, RemoveElemAndIntersect)
{
    Pool p;
    Node *a = p.build({2, 3});
    Node *b = p.build({1, 2, 3, 4});
    void *removed = nullptr;
    // Takes out of the second list what matches the first, and returns those nodes linked
    // together. The first list is only read, so it can be reused below.
    list_removeelem(&a, &b, &removed, node_cmp);
    EXPECT_EQ(values(b), (std::vector<int>{1, 4}));
    EXPECT_EQ(values(static_cast<Node *>(removed)), (std::vector<int>{2, 3}));
    EXPECT_EQ(values(a), (std::vector<int>{2, 3}));

    // One removal per match.
    Node *a1 = p.build({2});
    Node *b1 = p.build({2, 2, 3});
    list_removeelem(&a1, &b1, &removed, node_cmp);
    EXPECT_EQ(values(b1), (std::vector<int>{2, 3}));

    Node *b2 = p.build({1, 2, 3, 4});
    // The reverse of list_removeelem: matches stay in the second list and the rest is handed back.
    // An empty or null first list therefore empties the second.
    list_intersect(&a, &b2, &removed, node_cmp);
    EXPECT_EQ(values(b2), (std::vector<int>{2, 3}));
    EXPECT_EQ(values(static_cast<Node *>(removed)), (std::vector<int>{1, 4}));

    Node *none = nullptr;
    Node *b3 = p.build({5, 6});
    list_intersect(&none, &b3, &removed, node_cmp);
    EXPECT_EQ(b3, nullptr);
    EXPECT_EQ(values(static_cast<Node *>(removed)), (std::vector<int>{5, 6}));
    Node *b4 = p.build({7});
    list_intersect(nullptr, &b4, &removed, node_cmp);
    EXPECT_EQ(b4, nullptr);
}

TEST(QjHashList, CompareAndSubset)
{
    Pool p;
    // The first difference decides before length does: {1, 3} sorts after {1, 2, 9}. When one list
    // is a prefix of the other, the shorter comes first.
    const struct {
        std::initializer_list<int> a, b;
        int sign;
    } cases[] = {{{1, 2}, {1, 2, 3}, -1},
                 {{1, 2, 3}, {1, 2}, 1},
                 {{1, 2}, {1, 2}, 0},
                 {{1, 3}, {1, 2, 9}, 1},
                 {{}, {}, 0},
                 {{}, {1}, -1}};
    for (const auto &c : cases) {
        const int r = list_cmp(p.build(c.a), p.build(c.b), node_cmp);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    Node *b = p.build({1, 2, 3, 4});
    EXPECT_EQ(list_subset(p.build({2, 3}), b, node_cmp), 1);
    EXPECT_EQ(list_subset(p.build({2, 5}), b, node_cmp), 0);
    EXPECT_EQ(list_subset(nullptr, b, node_cmp), 1);
}

TEST(QjHashList, AppendPrependCountDupFree)
{
    Pool p;
    Node *l = nullptr;
    list_append(&l, p.make(1));
    list_append(&l, p.build({2, 3}));
    EXPECT_EQ(values(l), (std::vector<int>{1, 2, 3}));
    Node *front = p.build({8, 9});
    Node *front_ref = front;
    // Splices in the whole chain, not just its head. Unlike list_addlist, it leaves the source
    // pointer set, so front now points into the joined list.
    list_prepend(&l, &front);
    EXPECT_EQ(values(l), (std::vector<int>{8, 9, 1, 2, 3}));
    EXPECT_EQ(front, front_ref);
    Node *empty = nullptr;
    list_prepend(&l, &empty);
    list_prepend(&l, nullptr);
    EXPECT_EQ(list_count(l), 5u);
    EXPECT_EQ(list_count(nullptr), 0u);

    // These copies come from new and not from the Pool, so list_free_1 below has to release them.
    // The callback leaves next null, and list_dup does the linking.
    Node *copy = static_cast<Node *>(list_dup(l, [](const void *e) -> void * {
        return new Node{nullptr, static_cast<const Node *>(e)->v * 10};
    }));
    EXPECT_EQ(values(copy), (std::vector<int>{80, 90, 10, 20, 30}));
    std::vector<int> printed;
    list_print(&printed, copy, [](void *ctx, void *e) {
        static_cast<std::vector<int> *>(ctx)->push_back(static_cast<Node *>(e)->v);
    });
    list_print_attr(&printed, copy, 1, [](void *ctx, void *e, uint32_t add) {
        static_cast<std::vector<int> *>(ctx)->push_back(static_cast<Node *>(e)->v +
                                                        static_cast<int>(add));
    });
    EXPECT_EQ(printed, (std::vector<int>{80, 90, 10, 20, 30, 81, 91, 11, 21, 31}));
    // The next pointer is read before the element is freed.
    list_free_1(copy, [](void *e) {
        // Overwrites the link with an unusable address, so a list_free_1 that read it after the
        // callback would fail at once.
        static_cast<Node *>(e)->next = reinterpret_cast<Node *>(0x1);
        delete static_cast<Node *>(e);
    });
}

TEST(QjHashList, SortAndSearch)
{
    Pool p;
    std::mt19937 rng(5);
    std::vector<int> model;
    Node *l = nullptr;
    for (int i = 0; i < 300; i++) {
        const int v = static_cast<int>(rng() % 1000);
        model.push_back(v);
        Node *n = p.make(v);
        n->next = l;
        l = n;
    }
    std::sort(model.begin(), model.end());
    Node *before = l;
    uint32_t count = 0;
    // Returns an array of node pointers that the caller frees, and leaves the list in its old
    // order. list_sort below relinks the nodes and returns the new head.
    void **array = list_sort2(l, &count, node_ptr_cmp);
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(l, before);
    EXPECT_EQ(list_count(l), 300u);  // links untouched
    for (uint32_t i = 0; i < count; i++)
        EXPECT_EQ(static_cast<Node *>(array[i])->v, model[i]);
    free(array);
    // A count of 0 does not mean an empty list here: all 300 elements come back sorted.
    l = static_cast<Node *>(list_sort(l, 0, node_ptr_cmp));
    EXPECT_EQ(values(l), model);
    Node *single = p.build({4});
    EXPECT_EQ(list_sort(single, 1, node_ptr_cmp), single);
    EXPECT_EQ(list_sort(nullptr, 0, node_ptr_cmp), nullptr);

    Node key{nullptr, 0};
    // The comparator expects the address of a node pointer, so the key is passed the same way.
    Node *key_ref = &key;
    // Up to 20 elements the list is walked; above, the array is searched.
    for (int n : {20, 21}) {
        Pool q;
        Node *sorted = nullptr, **tail = &sorted;
        for (int i = 0; i < n; i++) {
            *tail = q.make(i * 2);
            tail = &(*tail)->next;
        }
        // The last element is the costliest for a walk: 20 comparisons for 20 nodes. Halving 21
        // elements takes at most 5, since 2^5 = 32 exceeds 21.
        key.v = (n - 1) * 2;
        Ptr_calls = 0;
        Node *hit = static_cast<Node *>(list_bsearch(sorted, &key_ref, 0, node_ptr_cmp));
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->v, key.v);
        if (n == 20)
            EXPECT_EQ(Ptr_calls, 20);
        else
            EXPECT_LE(Ptr_calls, 5);
        // The stored values are even, so 7 lies within the range but is absent.
        key.v = 7;
        EXPECT_EQ(list_bsearch(sorted, &key_ref, static_cast<uint32_t>(n), node_ptr_cmp), nullptr);
    }
    EXPECT_EQ(list_bsearch(nullptr, &key_ref, 0, node_ptr_cmp), nullptr);

    const int want = model[150];
    // The callback gets the address of a node pointer first and the caller's key, unchanged,
    // second. Subtracting cannot overflow, as the values are below 1000.
    Node *found = static_cast<Node *>(list_lsearch(l, &want, [](const void *e, const void *k) {
        return (*static_cast<Node *const *>(e))->v - *static_cast<const int *>(k);
    }));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->v, want);
}

}  // namespace
