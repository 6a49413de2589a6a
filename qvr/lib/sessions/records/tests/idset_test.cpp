// Sorted id arrays: comparators, the first of a run, membership and pair merges.
#include "qvr/lib/sessions/records/idset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Runs the sorted-array helpers over small literal arrays, ascending already because the searches
// depend on that order. The ids come from uid, which keeps the created value stamped by
// qjui_create unless a non-zero one is passed. The cases climb from the bare comparators through
// the search for the first of a run and the membership wrappers to pair lists. There add_did
// appends in call order, and add_sort_dids appends a second list and then sorts by the first id of
// each pair.
qjui_t uid(uint32_t type, uint32_t priv, uint32_t created = 0)
{
    qjui_t q{};
    qjui_create(&q, type, priv);
    if (created)
        q.created = created;  // a byte that only some types compare
    return q;
}

// The values are picked so that a shortcut would show. Subtracting the 64-bit pair wraps round to
// 2, which has the wrong sign, and reading the 32-bit times as signed would put 0xFFFFFFFF before
// 1.
TEST(IdSet, ComparatorsOrderAcrossSignAndWidth)
{
    const uint64_t ul[] = {1, 0xFFFFFFFFFFFFFFFFull};
    const uint32_t ut[] = {1, 0xFFFFFFFFu};
    const int64_t st[] = {-1, 1};
    EXPECT_EQ(comp_u_long(&ul[0], &ul[1]), -1);
    EXPECT_EQ(comp_u_long(&ul[1], &ul[0]), 1);
    EXPECT_EQ(comp_u_time(&ut[1], &ut[0]), 1);
    EXPECT_EQ(comp_qj_time(&st[0], &st[1]), -1);
    EXPECT_EQ(comp_qj_time(&st[1], &st[1]), 0);
    // Number ids compare by their private value alone.
    const qjui_t a = uid(QJUI_TYPE_NUMBER, 7, 100), b = uid(QJUI_TYPE_NUMBER, 7, 200);
    EXPECT_EQ(comp_qjui(&a, &b), 0);
    const qjui_t c = uid(QJUI_TYPE_NUMBER, 8);
    // A product of -1 needs one result of 1 and one of -1, so this checks that swapping the
    // arguments flips the order without fixing which id is first.
    EXPECT_EQ(comp_qjui(&a, &c) * comp_qjui(&c, &a), -1);
}

TEST(IdSet, BfsearchGivesTheFirstOfARun)
{
    const uint64_t arr[] = {1, 2, 2, 2, 3};
    struct Case {
        uint64_t key;
        int index;  // -1: absent
    } cases[] = {{2, 1}, {1, 0}, {3, 4}, {0, -1}, {4, -1}};
    // For key 2 a plain binary search over five elements hits index 2 at once; the expected index
    // 1 proves that the search goes on to the start of the run. Keys 0 and 4 miss at either end.
    for (const Case &c : cases) {
        void *hit = bfsearch(&c.key, arr, 5, sizeof arr[0], comp_u_long);
        if (c.index < 0)
            EXPECT_EQ(hit, nullptr) << c.key;
        else
            EXPECT_EQ(hit, &arr[c.index]) << c.key;
    }
    const uint64_t same[] = {5, 5, 5, 5, 5, 5, 5};
    const uint64_t five = 5;
    EXPECT_EQ(bfsearch(&five, same, 7, sizeof same[0], comp_u_long), &same[0]);
    EXPECT_EQ(bfsearch(&five, same, 0, sizeof same[0], comp_u_long), nullptr);
    // No array is searched, whatever count comes with it.
    EXPECT_EQ(bfsearch(&five, nullptr, 7, sizeof same[0], comp_u_long), nullptr);
}

TEST(IdSet, MembershipTests)
{
    const uint64_t ul[] = {3, 9, 0xFFFFFFFFFFFFFFFFull};
    const uint32_t ut[] = {1, 5, 0xFFFFFFFFu};
    const int64_t st[] = {-5, 0, 7};
    EXPECT_TRUE(is_arraymem(0xFFFFFFFFFFFFFFFFull, ul, 3));
    EXPECT_FALSE(is_arraymem(4, ul, 3));
    EXPECT_FALSE(is_arraymem(3, ul, 0));
    EXPECT_TRUE(is_in_time_array(0xFFFFFFFFu, ut, 3));
    EXPECT_FALSE(is_in_time_array(2, ut, 3));
    EXPECT_TRUE(is_in_qj_time_array(-5, st, 3));
    EXPECT_FALSE(is_in_qj_time_array(5, st, 3));
    std::vector<qjui_t> ids = {uid(QJUI_TYPE_NUMBER, 1), uid(QJUI_TYPE_NUMBER, 4),
                               uid(QJUI_TYPE_NUMBER, 9)};
    EXPECT_TRUE(is_in_qjui_array(ids.data(), 3, uid(QJUI_TYPE_NUMBER, 4)));
    EXPECT_FALSE(is_in_qjui_array(ids.data(), 3, uid(QJUI_TYPE_NUMBER, 5)));
    EXPECT_FALSE(is_in_qjui_array(ids.data(), 0, uid(QJUI_TYPE_NUMBER, 4)));
}

TEST(IdSet, PairsAreFoundByTheirFirstIdAndMergedSorted)
{
    double_qjui_list *list = alloc_dids();
    double_qjui_list *src = alloc_dids();
    for (uint32_t n : {30u, 10u}) {
        double_qjui_new p{uid(QJUI_TYPE_NUMBER, n), uid(QJUI_TYPE_NUMBER, n + 1000)};
        add_did(list, &p);
    }
    EXPECT_EQ(add_sort_dids(list, src), 0);  // an empty source leaves the list unsorted
    EXPECT_EQ(qjui_get_private(&list->items[0].first), 30u);
    for (uint32_t n : {20u, 5u}) {
        double_qjui_new p{uid(QJUI_TYPE_NUMBER, n), uid(QJUI_TYPE_NUMBER, 777)};
        add_did(src, &p);
    }
    // Two pairs come over, and the sort now covers the whole list, including the 30 and 10 left
    // unsorted above.
    EXPECT_EQ(add_sort_dids(list, src), 2);
    ASSERT_EQ(list->count, 4);
    const uint32_t want[] = {5, 10, 20, 30};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(qjui_get_private(&list->items[i].first), want[i]);
    // The pair for 20 came from src, so its second id is 777; the list's own pairs carry n + 1000.
    // This shows that both halves of a pair move together in the sort.
    double_qjui_new *hit = get_double_qjui_array_new(list->items, list->count,
                                                     uid(QJUI_TYPE_NUMBER, 20));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(qjui_get_private(&hit->second), 777u);
    EXPECT_TRUE(is_in_double_qjui_array_new(list->items, list->count, uid(QJUI_TYPE_NUMBER, 10)));
    EXPECT_FALSE(is_in_double_qjui_array_new(list->items, list->count, uid(QJUI_TYPE_NUMBER, 11)));
    EXPECT_FALSE(is_in_double_qjui_array_new(list->items, 0, uid(QJUI_TYPE_NUMBER, 10)));
    // A list merged into itself doubles once instead of growing without end.
    EXPECT_EQ(add_sort_dids(list, list), 4);
    EXPECT_EQ(list->count, 8);
    free_dids(src);
    free_dids(list);
}

}  // namespace
