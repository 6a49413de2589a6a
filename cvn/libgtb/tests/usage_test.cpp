// Object usage tracking and its slot table: registration by debug level,
// unknown frees reported, the leak dump, growth, index order, cursors.
#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cvn/libgtb/gt_table.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/tests/gtb_test_util.h"
#include "liblocal/core/qjerror.h"

namespace {

using gtbtest::debug_lines;
using gtbtest::DebugLevel;

int32_t live_count()
{
    gt_table_t *t = gt_usage_table();
    return t ? gt_table_count(t) : 0;
}

// Leaves no usage table behind for the next test.
void drop_table()
{
    DebugLevel level(9);
    gt_usage_dump(nullptr);
}

TEST(GtUsage, TrackingFollowsTheDebugLevel)
{
    drop_table();
    {
        DebugLevel level(8);
        gt_obj_t *obj = nullptr;
        ASSERT_EQ(gt_obj_alloc("here.cpp", 12, &obj), 1);
        EXPECT_EQ(obj->meta, nullptr);
        EXPECT_EQ(gt_usage_table(), nullptr);
        gt_obj_free(obj);
    }
    DebugLevel level(9);
    std::vector<gt_obj_t *> objs(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(gt_obj_alloc("here.cpp", 20 + i, &objs[i]), 1);
        EXPECT_EQ(live_count(), i + 1);
    }
    EXPECT_STREQ(gt_attrlist_getstring(objs[1]->meta, "filename"), "here.cpp");
    EXPECT_EQ(gt_obj_getmetaint(objs[1], "line"), 21);
    for (gt_obj_t *obj : objs)
        gt_obj_free(obj);
    EXPECT_EQ(live_count(), 0);
    // The library's own objects carry its own creation site.
    gt_obj_t *src = nullptr;
    gt_obj_alloc("caller.cpp", 1, &src);
    gt_obj_t *copy = nullptr;
    ASSERT_EQ(gt_obj_copy(&copy, src), 1);
    EXPECT_NE(std::string(gt_attrlist_getstring(copy->meta, "filename")).find("cvn/libgtb/"),
              std::string::npos);
    gt_obj_free(copy);
    gt_obj_free(src);
    EXPECT_EQ(gt_obj_alloc("x", 1, nullptr), 0);
    drop_table();
}

TEST(GtUsage, UnknownObjectIsReportedAndFreed)
{
    drop_table();
    gt_obj_t *obj = nullptr;
    {
        DebugLevel level(0);
        gt_obj_alloc("made.cpp", 5, &obj);
        gt_obj_setstring(obj, "object_type", "thing");
        gt_obj_setint(obj, "count", 2);
        gt_obj_addattr_vallist(obj, "empty", GT_STRING, nullptr);
    }
    const std::string lines = debug_lines(9, [&] { EXPECT_EQ(gt_obj_free(obj), 1); });
    EXPECT_NE(lines.find("Couldn't REMOVE OBJECT TYPE thing FROM USAGE LIST created in file "
                         "unknown line 0"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("object_type = thing"), std::string::npos) << lines;
    EXPECT_NE(lines.find("count = "), std::string::npos) << lines;
    EXPECT_NE(lines.find("empty;"), std::string::npos) << lines;
    drop_table();
}

TEST(GtUsage, DumpReportsLeaksAndStartsAgain)
{
    drop_table();
    std::vector<gt_obj_t *> leaked(2);
    DebugLevel level(9);
    for (auto &obj : leaked)
        gt_obj_alloc("leak.cpp", 1, &obj);
    struct Seen {
        static void report(void *element, void *user)
        {
            EXPECT_EQ(*static_cast<int *>(user), 1);
            seen().push_back(static_cast<gt_obj_t *>(element));
        }
        static std::vector<gt_obj_t *> &seen()
        {
            static std::vector<gt_obj_t *> s;
            return s;
        }
    };
    const std::string lines = debug_lines(9, [&] { gt_usage_dump(Seen::report); });
    EXPECT_NE(lines.find("DUMPING OBJECT USAGE TABLE 2 OBJECTS LEAKED "
                         "**********************"),
              std::string::npos)
        << lines;
    EXPECT_EQ(Seen::seen().size(), 2u);
    EXPECT_EQ(gt_usage_table(), nullptr);
    // Freed after the dump: reported as unknown, still freed.
    for (gt_obj_t *obj : leaked)
        gt_obj_free(obj);
    gt_obj_t *again = nullptr;
    gt_obj_alloc("new.cpp", 2, &again);
    EXPECT_EQ(live_count(), 1);
    gt_obj_free(again);
    drop_table();
}

TEST(GtUsage, FirstCreationFromManyThreads)
{
    drop_table();
    DebugLevel level(9);
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::vector<gt_obj_t *>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) {
                gt_obj_t *obj = nullptr;
                gt_obj_alloc("thread.cpp", i, &obj);
                made[t].push_back(obj);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(live_count(), kThreads * kEach);
    for (auto &list : made)
        for (gt_obj_t *obj : list)
            gt_obj_free(obj);
    EXPECT_EQ(live_count(), 0);
    drop_table();
}

int compare_ints(const void *a, const void *b)
{
    const long x = reinterpret_cast<long>(a), y = reinterpret_cast<long>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

void *key(long n)
{
    return reinterpret_cast<void *>(n);
}

TEST(GtTable, GrowsKeepingSlotNumbers)
{
    gt_table_t *t = gt_table_new(nullptr, nullptr, compare_ints, nullptr, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(gt_table_capacity(t), 256);
    std::vector<int32_t> slots(257);
    // Keys inserted in descending order: the index must sort them.
    for (long i = 0; i < 257; ++i)
        ASSERT_EQ(gt_table_insert(t, key(1000 - i), key(i + 1), &slots[i]), GT_TABLE_OK);
    EXPECT_EQ(gt_table_capacity(t), 512);
    EXPECT_EQ(gt_table_count(t), 257);
    for (long i = 0; i < 257; ++i) {
        void *element = nullptr;
        int32_t slot = -1;
        ASSERT_EQ(gt_table_lookup(t, key(1000 - i), &element, &slot), GT_TABLE_OK);
        EXPECT_EQ(element, key(i + 1));
        EXPECT_EQ(slot, slots[i]);
    }
    for (int i = 1; i < 257; ++i)
        EXPECT_EQ(t->slots[gt_table_index_slot(t, i - 1)].key <
                      t->slots[gt_table_index_slot(t, i)].key,
                  true);
    void *out = nullptr;
    ASSERT_EQ(gt_table_remove(t, key(900), &out), GT_TABLE_OK);
    EXPECT_EQ(out, key(101));
    EXPECT_EQ(gt_table_index_slot(t, 255), slots[0]);
    EXPECT_EQ(gt_table_index_slot(t, 256), -1);
    EXPECT_EQ(gt_table_remove(t, key(900), &out), GT_TABLE_NOTFOUND);
    EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), ENOENT);
    EXPECT_EQ(gt_table_count(t), 256);
    EXPECT_EQ(gt_table_destroy(t), GT_TABLE_OK);
}

// The index stays sorted whichever end entries join and leave from:
// ascending and descending keys, removed oldest first, newest first and at
// random, across growth.
TEST(GtTable, IndexOrderUnderEveryInsertionAndRemovalOrder)
{
    constexpr long n = 1000;
    std::vector<long> ascending(n);
    for (long i = 0; i < n; ++i)
        ascending[i] = 10 + 3 * i;
    std::vector<long> descending(ascending.rbegin(), ascending.rend());
    std::vector<long> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    auto check = [](gt_table_t *t, const std::set<long> &set) {
        const std::vector<long> live(set.begin(), set.end());
        ASSERT_EQ(gt_table_count(t), static_cast<int32_t>(live.size()));
        for (size_t i = 0; i < live.size(); ++i)
            ASSERT_EQ(t->slots[gt_table_index_slot(t, static_cast<int32_t>(i))].key, key(live[i]))
                << i;
        ASSERT_EQ(gt_table_index_slot(t, t->count), -1);
        for (long k : live) {
            void *element = nullptr;
            ASSERT_EQ(gt_table_lookup(t, key(k), &element, nullptr), GT_TABLE_OK) << k;
            ASSERT_EQ(element, key(k + 1));
        }
    };
    for (const auto *in : {&ascending, &descending, &shuffled}) {
        for (const auto *out : {&ascending, &descending, &shuffled}) {
            gt_table_t *t = gt_table_new(nullptr, nullptr, compare_ints, nullptr, 0);
            ASSERT_NE(t, nullptr);
            std::set<long> live;
            // Half in, a quarter out, the rest in, then all out: both ends move.
            auto insert = [&](size_t from, size_t to) {
                for (size_t i = from; i < to; ++i) {
                    ASSERT_EQ(gt_table_insert(t, key((*in)[i]), key((*in)[i] + 1)), GT_TABLE_OK);
                    live.insert((*in)[i]);
                }
            };
            auto remove = [&](size_t count) {
                std::vector<long> order;
                for (long k : *out)
                    if (live.count(k))
                        order.push_back(k);
                for (size_t i = 0; i < count && i < order.size(); ++i) {
                    void *element = nullptr;
                    ASSERT_EQ(gt_table_remove(t, key(order[i]), &element), GT_TABLE_OK);
                    ASSERT_EQ(element, key(order[i] + 1));
                    live.erase(order[i]);
                }
            };
            insert(0, n / 2);
            check(t, live);
            remove(n / 4);
            check(t, live);
            insert(n / 2, n);
            check(t, live);
            EXPECT_EQ(gt_table_remove(t, key(11), nullptr), GT_TABLE_NOTFOUND);
            remove(n);
            check(t, live);
            EXPECT_EQ(gt_table_destroy(t), GT_TABLE_OK);
        }
    }
}

TEST(GtTable, RefusalsAndBusyEntries)
{
    EXPECT_EQ(gt_table_insert(nullptr, key(1), key(1)), GT_TABLE_EINVAL);
    gt_table_t *t = gt_table_new(nullptr, nullptr, compare_ints, nullptr, 0);
    EXPECT_EQ(gt_table_insert(t, key(1), nullptr), GT_TABLE_EINVAL);
    EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EINVAL);
    EXPECT_EQ(gt_table_count(nullptr), 0);

    int32_t slot = -1;
    ASSERT_EQ(gt_table_insert(t, key(5), key(50), &slot), GT_TABLE_OK);
    ASSERT_EQ(gt_table_hold(t, slot), GT_TABLE_OK);
    EXPECT_EQ(gt_table_remove_checked(t, key(5), nullptr), GT_TABLE_BUSY);
    EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EBUSY);
    ASSERT_EQ(gt_table_release(t, slot), GT_TABLE_OK);
    ASSERT_EQ(gt_table_release(t, slot), GT_TABLE_OK);  // never below 0
    EXPECT_EQ(t->slots[slot].hold, 0);

    ASSERT_EQ(gt_table_insert(t, key(6), key(60)), GT_TABLE_OK);
    ASSERT_EQ(gt_table_insert(t, key(7), key(70)), GT_TABLE_OK);
    gt_table_cursor *c = nullptr;
    ASSERT_EQ(gt_table_cursor_open(t, &c), GT_TABLE_OK);
    void *element = nullptr;
    ASSERT_EQ(gt_table_first(t, c, &element), GT_TABLE_OK);
    EXPECT_EQ(element, key(50));
    ASSERT_EQ(gt_table_next(t, c, &element), GT_TABLE_OK);
    EXPECT_EQ(element, key(60));
    EXPECT_EQ(gt_table_remove_checked(t, key(6), nullptr), GT_TABLE_BUSY);
    EXPECT_EQ(gt_table_destroy(t), GT_TABLE_BUSY);
    // A second cursor already at the end, which the removal leaves alone.
    gt_table_cursor *d = nullptr;
    ASSERT_EQ(gt_table_cursor_open(t, &d), GT_TABLE_OK);
    ASSERT_EQ(gt_table_last(t, d, &element), GT_TABLE_OK);
    ASSERT_EQ(gt_table_prev(t, d, &element), GT_TABLE_OK);
    ASSERT_EQ(gt_table_next(t, d, &element), GT_TABLE_OK);
    EXPECT_EQ(element, key(70));
    // Removal moves the cursor on; its next step returns where it went.
    ASSERT_EQ(gt_table_remove(t, key(6), nullptr), GT_TABLE_OK);
    ASSERT_EQ(gt_table_next(t, c, &element), GT_TABLE_OK);
    EXPECT_EQ(element, key(70));
    EXPECT_EQ(gt_table_next(t, d, &element), GT_TABLE_NOTFOUND);
    ASSERT_EQ(gt_table_cursor_close(t, d), GT_TABLE_OK);
    EXPECT_EQ(gt_table_cursor_open(nullptr, &d), GT_TABLE_EINVAL);
    EXPECT_EQ(gt_table_cursor_open(t, nullptr), GT_TABLE_EINVAL);
    EXPECT_EQ(gt_table_next(t, nullptr, &element), GT_TABLE_EINVAL);
    EXPECT_EQ(gt_table_next(t, c, nullptr), GT_TABLE_EINVAL);
    EXPECT_EQ(gt_table_next(t, c, &element), GT_TABLE_NOTFOUND);
    ASSERT_EQ(gt_table_last(t, c, &element), GT_TABLE_OK);
    EXPECT_EQ(element, key(70));
    ASSERT_EQ(gt_table_prev(t, c, &element), GT_TABLE_OK);
    EXPECT_EQ(element, key(50));
    ASSERT_EQ(gt_table_cursor_close(t, c), GT_TABLE_OK);

    std::vector<long> each;
    gt_table_foreach(
        t,
        [](void *e, void *user) {
            static_cast<std::vector<long> *>(user)->push_back(reinterpret_cast<long>(e));
        },
        &each);
    EXPECT_EQ(each, (std::vector<long>{50, 70}));
    EXPECT_EQ(gt_table_destroy(t), GT_TABLE_OK);
    EXPECT_EQ(gt_table_destroy(nullptr), GT_TABLE_EINVAL);
}

TEST(GtTable, ModeOneReleasesRemovedAndDestroyReleasesRest)
{
    static int released = 0;
    released = 0;
    gt_table_t *t = gt_table_new([](void *) { ++released; }, nullptr, compare_ints, nullptr, 1);
    gt_table_insert(t, key(1), key(10));
    gt_table_insert(t, key(2), key(20));
    void *out = key(99);
    ASSERT_EQ(gt_table_remove(t, key(1), &out), GT_TABLE_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(released, 1);
    gt_table_destroy(t);
    EXPECT_EQ(released, 2);
}

}  // namespace
