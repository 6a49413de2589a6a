// Save-set and volume lists in memory: selection sort, the oddity filter,
// a volume's sorted save-set array, deep-copying builders, predicates and
// the id generator's per-second limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "testutil/test_clock.h"

namespace {

// The same number gives the same id (qjui_create stamps time and host).
qjui_t id_of(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// Fields that are not passed stay zero, and the filter cases count on that: a record shows an
// oddity only where the test sets one. The record comes from calloc, so it can be released with
// the list that holds it.
ss_t *new_ss(uint32_t n, int64_t time, uint32_t flags = 0)
{
    auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    ss->ss_ssid = id_of(n);
    ss->ss_time = time;
    ss->ss_flags = flags;
    return ss;
}

// A list of the records in order (ss_lst_free_all frees it).
ss_lst *list_of(const std::vector<ss_t *> &recs)
{
    // The tail is the address of the link to fill next, so appending needs no special case for the
    // first record and the vector's order is kept.
    ss_lst *head = nullptr, **tail = &head;
    for (ss_t *r : recs) {
        *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        (*tail)->ss = r;
        tail = &(*tail)->next;
    }
    return head;
}

// Reduces a list to its private numbers so that a whole order is compared in one step; an absent
// list gives an empty vector.
std::vector<uint32_t> ids_in(const ss_lst *l)
{
    std::vector<uint32_t> out;
    for (; l; l = l->next)
        out.push_back(qjui_get_private(&l->ss->ss_ssid));
    return out;
}

std::vector<uint32_t> vol_ids(const vol_t &v)
{
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < v.v_ssids.ssids_t_len; ++i)
        out.push_back(qjui_get_private(&v.v_ssids.ssids_t_val[i]));
    return out;
}

// Frees the array the volume had, so a test can load the same volume several times, provided that
// it started zeroed.
void set_ids(vol_t &v, const std::vector<uint32_t> &ids)
{
    std::free(v.v_ssids.ssids_t_val);
    v.v_ssids.ssids_t_len = static_cast<uint32_t>(ids.size());
    // The extra element keeps the request above zero bytes for an empty vector, so such a volume
    // has an array with length 0.
    v.v_ssids.ssids_t_val = static_cast<qjui_t *>(std::calloc(ids.size() + 1, sizeof(qjui_t)));
    for (size_t i = 0; i < ids.size(); ++i)
        v.v_ssids.ssids_t_val[i] = id_of(ids[i]);
}

// Ids are the input positions counted from 1, so the wanted order shows where each record went.
// With times 7, 3, 7, 3 the two 3s are records 2 and 4 and the two 7s are records 1 and 3, which
// gives 4, 2, 3, 1.
TEST(MmdbLists, SelectionSortEndsAscendingAndReversesEqualTimes)
{
    const struct {
        std::vector<int64_t> times;
        std::vector<uint32_t> want;
    } cases[] = {
        {{5, 5, 5}, {3, 2, 1}},        // equal times come back reversed
        {{30, 10, 20}, {2, 3, 1}},     // ascending by time
        {{7, 3, 7, 3}, {4, 2, 3, 1}},  // ties reversed inside each time
    };
    for (const auto &c : cases) {
        std::vector<ss_t *> recs;
        for (size_t i = 0; i < c.times.size(); ++i)
            recs.push_back(new_ss(static_cast<uint32_t>(i + 1), c.times[i]));
        ss_lst *l = list_of(recs);
        ASSERT_EQ(sort_saveset_list(&l, ss_older), 1);
        EXPECT_EQ(ids_in(l), c.want);
        ss_lst_free_all(l);
    }
    EXPECT_EQ(sort_saveset_list(nullptr, ss_older), 0);
}

TEST(MmdbLists, OddityFilterMovesMatchesOutInReverse)
{
    qjui_t cont = id_of(99);
    const struct {
        uint32_t mask;
        std::vector<uint32_t> removed, kept;
    } cases[] = {
        {0x8, {1}, {2, 3, 4, 5, 6}},   // incomplete and finished
        {0x20, {2}, {1, 3, 4, 5, 6}},  // incomplete, not finished
        {0x2, {3}, {1, 2, 4, 5, 6}},   // no level
        {0x4, {4}, {1, 2, 3, 5, 6}},   // kept for ever
        {0x1, {5}, {1, 2, 3, 4, 6}},   // continued
        {0x10, {6}, {1, 2, 3, 4, 5}},  // cover set
        {0x28, {2, 1}, {3, 4, 5, 6}},  // removed list in reverse order
        {0, {}, {1, 2, 3, 4, 5, 6}},
    };
    for (const auto &c : cases) {
        // Each record has one oddity at most, so a mask with one bit takes one record. Records 1
        // and 2 share the bit 0x10000 and differ only in 0x4, which is what separates mask 0x8
        // from mask 0x20. The records are made anew for each case because the filter takes the
        // list apart.
        std::vector<ss_t *> recs = {new_ss(1, 1, 0x10004), new_ss(2, 2, 0x10000),
                                    new_ss(3, 3),          new_ss(4, 4),
                                    new_ss(5, 5),          new_ss(6, 6, 0x2000000)};
        recs[2]->ss_level = -2;
        recs[3]->ss_retent = 0xFFFFFFFFu;
        recs[4]->ss_contid = cont;
        ss_lst *l = list_of(recs);
        // Nodes are moved, not copied, so afterwards the two lists share none and both have to be
        // freed.
        ss_lst *out = filteroddities(&l, c.mask);
        EXPECT_EQ(ids_in(out), c.removed) << c.mask;
        EXPECT_EQ(ids_in(l), c.kept) << c.mask;
        ss_lst_free_all(out);
        ss_lst_free_all(l);
    }
}

TEST(MmdbLists, VolumeSaveSetArrayStaysSorted)
{
    vol_t v{};
    set_ids(v, {10, 20, 30});
    qjui_t five = id_of(5), twenty = id_of(20), forty = id_of(40);
    // 5 is smaller than every id present, so this covers insertion at the very front, while 40
    // below covers the end.
    EXPECT_EQ(add_ssid_sorted(&v, &five), 1);
    EXPECT_EQ(vol_ids(v), (std::vector<uint32_t>{5, 10, 20, 30}));
    EXPECT_EQ(add_ssid_sorted(&v, &twenty), 0);
    EXPECT_EQ(add_ssid(&v, &forty), 1);
    EXPECT_EQ(add_ssid(&v, &forty), 0);
    EXPECT_EQ(vol_ids(v), (std::vector<uint32_t>{5, 10, 20, 30, 40}));

    // An array out of order: a search that misses sorts it, so the id is found.
    set_ids(v, {30, 20, 10, 5});
    drop_ssid(&v, &twenty);
    EXPECT_EQ(vol_ids(v), (std::vector<uint32_t>{5, 10, 30}));
    // The order is wrong in a way that hides 20: a binary search starting in the middle meets 10,
    // goes right to 30 and misses. Only after sorting can the id be found.
    set_ids(v, {20, 10, 30});
    qjui_t *hit = find_ssid(&v, &twenty);
    ASSERT_NE(hit, nullptr);
    // The result must point into the array as it is after the sort, where 20 has moved from index
    // 0 to index 1; an address worked out before it would read 10.
    EXPECT_EQ(qjui_get_private(hit), 20u);
    EXPECT_EQ(vol_ids(v), (std::vector<uint32_t>{10, 20, 30}));

    // A zeroed volume has no array at all, so the first insertion has to create one.
    vol_t empty{};
    add_ssid_sorted(&empty, &five);
    EXPECT_EQ(vol_ids(empty), (std::vector<uint32_t>{5}));
    drop_ssid(&empty, &five);
    drop_ssid(&empty, &five);  // already gone: nothing happens
    EXPECT_TRUE(vol_ids(empty).empty());
    std::free(empty.v_ssids.ssids_t_val);
    std::free(v.v_ssids.ssids_t_val);
}

// The inputs are out of order on purpose and the first case has 3 on both sides: {3, 1} into {2,
// 3} must give 1, 2, 3 with a single 3. Merging with one or both sides empty also has to report 1.
TEST(MmdbLists, MergeTakesTheUnionOnce)
{
    const struct {
        std::vector<uint32_t> from, into, want;
    } cases[] = {
        {{3, 1}, {2, 3}, {1, 2, 3}},
        {{}, {4, 2}, {2, 4}},
        {{6, 5}, {}, {5, 6}},
        {{}, {}, {}},
    };
    for (const auto &c : cases) {
        vol_t a{}, b{};
        set_ids(a, c.from);
        set_ids(b, c.into);
        EXPECT_EQ(merge_vol_ssids(&a, &b), 1);
        EXPECT_EQ(vol_ids(b), c.want);
        std::vector<uint32_t> sorted_from = c.from;
        std::sort(sorted_from.begin(), sorted_from.end());
        EXPECT_EQ(vol_ids(a), sorted_from);  // the source keeps its ids, sorted
        std::free(a.v_ssids.ssids_t_val);
        std::free(b.v_ssids.ssids_t_val);
    }
}

TEST(MmdbLists, BuildersCopyTheRecordAndPushInFront)
{
    ss_t *orig = new_ss(7, 70);
    orig->ss_host = strdup("mars");
    attrlist_set(&orig->ss_al, "*coverid", "1");
    ss_lst *l = nullptr;
    ASSERT_EQ(ss_lst_insert(&l, orig), nullptr);
    ss_t *second = new_ss(8, 80);
    ASSERT_EQ(ss_lst_insert(&l, second), nullptr);
    // Changing the original's host after the insertion tells a copy from a shared pointer, since a
    // shared one would no longer read mars.
    std::free(orig->ss_host);
    orig->ss_host = strdup("venus");
    ASSERT_NE(l->next, nullptr);
    EXPECT_STREQ(l->next->ss->ss_host, "mars");  // a deep copy
    EXPECT_STREQ(attrlist_getvalue(l->next->ss->ss_al, "*coverid"), "1");
    EXPECT_EQ(ids_in(l), (std::vector<uint32_t>{8, 7}));

    ssid_lst *ids = nullptr;
    // The list is walked from 8 to 7 and each id is pushed in front, so 7 ends up first. The array
    // built further down is filled in walking order instead and starts with 8.
    ASSERT_EQ(create_ssid_lst(l, &ids, 1), nullptr);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(qjui_get_private(&ids->ssid), 7u);  // reversed
    ASSERT_NE(ids->next, nullptr);
    EXPECT_EQ(qjui_get_private(&ids->next->ssid), 8u);
    ssids_t arr{};
    ASSERT_EQ(ss_lst_to_ssids_t(l, &arr), nullptr);
    ASSERT_EQ(arr.ssids_t_len, 2u);
    EXPECT_EQ(qjui_get_private(&arr.ssids_t_val[0]), 8u);  // list order
    std::free(arr.ssids_t_val);
    while (ids) {
        // The link is read before its node is freed.
        ssid_lst *n = ids->next;
        std::free(ids);
        ids = n;
    }
    // The builders copied both records, so the originals still belong to the test; a temporary
    // list lets them be released together with their strings and attributes.
    ss_lst *both = list_of({orig, second});
    ss_lst_free_all(both);
    ss_lst_free_all(l);
}

// Related rows differ in few facts, so a failure points at one rule. "*coverid" alone makes a
// rollover save set, but not together with "*coverset child" set to "Yes". A multistream id with
// "*MS_CHILD" of "0" is a parent, and with "2" it is not. A container set stops being a cover set
// although its flag and its links are present.
TEST(MmdbLists, PredicatesReadFlagsAndAttributes)
{
    const struct {
        uint32_t flags;
        std::vector<std::pair<const char *, const char *>> attrs;
        int cover, rollover, snap, ms_parent;
    } cases[] = {
        {0x2000000, {{"*coverset", "1"}, {"*connected savesets", "x"}}, 1, 0, 0, 0},
        {0x2000000, {{"*coverset", "1"}}, 0, 0, 0, 0},  // no cover link
        {0x2000000,
         {{"*coverset", "1"}, {"*connected savesets", "x"}, {"*container set", "Yes"}},
         0,
         0,
         0,
         0},
        {0, {{"*coverid", "5"}}, 0, 1, 0, 0},
        {0x4000000, {{"*coverid", "5"}, {"*snapset", "y"}}, 0, 0, 1, 0},
        {0, {{"*coverid", "5"}, {"*coverset child", "Yes"}}, 0, 0, 0, 0},
        {0, {{"*multistream_id", "m"}, {"*MS_CHILD", "0"}}, 0, 0, 0, 1},
        {0, {{"*multistream_id", "m"}, {"*MS_CHILD", "2"}}, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        ss_t *ss = new_ss(1, 1, c.flags);
        for (const auto &[n, v] : c.attrs)
            attrlist_set(&ss->ss_al, n, v);
        EXPECT_EQ(is_coverset(ss), c.cover) << c.flags;
        EXPECT_EQ(is_rollover_saveset(ss), c.rollover) << c.flags;
        EXPECT_EQ(is_snapset(ss), c.snap) << c.flags;
        EXPECT_EQ(is_ndmp_ms_parent_ss(ss), c.ms_parent) << c.flags;
        ss_lst_free_all(list_of({ss}));
    }
}

TEST(MmdbLists, SeriesOrderSortsByClientNameThenTime)
{
    std::vector<ss_t *> recs = {new_ss(1, 30), new_ss(2, 10), new_ss(3, 20), new_ss(4, 5)};
    const char *names[] = {"/b", "/a", "/a", "/a"};
    for (size_t i = 0; i < recs.size(); ++i) {
        recs[i]->ss_name = strdup(names[i]);
        // Record 4 has the earliest time and the name /a, yet its client is 9 and not 1, so it
        // must come last. Within client 1, /a at 10 and at 20 come before /b, giving 2, 3, 1, 4.
        recs[i]->ss_clientid = id_of(i == 3 ? 9 : 1);
    }
    ss_lst *l = list_of(recs);
    // Sorting works on an array of node pointers, which is why the comparator gets addresses of
    // pointers. The links between the nodes stay as they were, so the list can still be freed from
    // its head.
    std::vector<ss_lst *> nodes;
    for (ss_lst *n = l; n; n = n->next)
        nodes.push_back(n);
    std::qsort(nodes.data(), nodes.size(), sizeof(ss_lst *), mdb_cmp_sl_series);
    std::vector<uint32_t> order;
    for (ss_lst *n : nodes)
        order.push_back(qjui_get_private(&n->ss->ss_ssid));
    EXPECT_EQ(order, (std::vector<uint32_t>{2, 3, 1, 4}));
    ss_lst_free_all(l);
}

// Shared by the two fakes below: the clock reads it and the sleep moves it on, so waiting takes no
// real time.
time_t Now = 0;
std::vector<int> Pauses;
time_t fake_clock()
{
    return Now;
}
void fake_sleep(int ms)
{
    Pauses.push_back(ms);
    // Whole seconds only: 1000 moves the clock by one, while a pause below 1000 would add 0 and
    // leave the generator in the same second.
    Now += ms / 1000;
}

TEST(MmdbLists, TheIdAfter256InOneSecondWaitsForTheNext)
{
    Now = 1000;
    Pauses.clear();
    testutil::set_clock(fake_clock);
    testutil::set_sleep(fake_sleep);
    std::vector<qjui_t> ids(257);
    for (qjui_t &id : ids)
        ASSERT_EQ(ssid_create(&id), nullptr);
    testutil::set_clock(nullptr);
    testutil::set_sleep(nullptr);
    // A single pause of 1000 ms shows that the first 256 ids went through without waiting and that
    // the 257th waited just once.
    EXPECT_EQ(Pauses, std::vector<int>{1000});
    // The low 24 bits of the session id carry the second, 1000 here, and the top byte carries the
    // counter, so masking leaves the part that these ids share.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ssid_to_sessionid(&ids[i]) & 0xFFFFFF, 1000u) << i;
    EXPECT_EQ(ssid_to_sessionid(&ids[256]) & 0xFFFFFF, 1001u);
    EXPECT_EQ(qjui_get_idtype(&ids[0]), 6u);
    // The counter byte differs for every id of the same second.
    std::vector<uint32_t> high;
    for (int i = 0; i < 256; ++i)
        high.push_back(ssid_to_sessionid(&ids[i]) >> 24);
    // std::unique compares neighbours only, so the bytes are sorted first. 256 different values of
    // one byte mean that the whole range from 0 to 255 was used.
    std::sort(high.begin(), high.end());
    EXPECT_EQ(std::unique(high.begin(), high.end()), high.end());
    qjui_t v{};
    ASSERT_EQ(volid_create(&v), nullptr);
    EXPECT_EQ(qjui_get_idtype(&v), 5u);
}

}  // namespace
