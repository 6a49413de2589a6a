// Clone arrays, clones on volumes, copy counting, per-clone retention and
// the policy and statistics attributes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"

namespace {

// The number passed in comes back from qjui_get_private, which is how the tests recognise a
// volume. Lookups are handed a freshly built id, not the one inside the fragment, so two calls
// with the same n have to give equal ids.
qjui_t vid(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 5, n);
    id.created = id.sequence = id.host = 0;  // the same number, the same id
    return id;
}

// A clone whose fragments lie on the volumes numbered in vols.
ssclone_t clone_on(int64_t id, uint32_t flags, const std::vector<uint32_t> &vols)
{
    ssclone_t c{};
    c.ssc_cloneid = id;
    c.ssc_flag = flags;
    // Fragments are laid end to end, 100 apart, in the order of vols. With {2, 1}, volume 2 holds
    // start 0 and volume 1 holds start 100, so the clone begins on volume 2 and only continues on
    // volume 1.
    int64_t start = 0;
    for (uint32_t v : vols) {
        ssfrag_t f{};
        f.sf_start = start;
        start += 100;
        f.sf_volid = vid(v);
        add_frag(&c, &f, 1);
    }
    return c;
}

// Gives the texts in list order. A missing attribute gives an empty vector, the same as one
// without values, so tests that care about absence ask attrlist_find instead.
std::vector<std::string> values(const ss_t &ss, const char *name)
{
    std::vector<std::string> out;
    const attr *a = attrlist_find(ss.ss_al, name);
    for (const val *v = a ? a->values : nullptr; v; v = v->next)
        out.emplace_back(v->text);
    return out;
}

// Frees what hangs from the save set, such as its clone array and attributes, but not the ss_t
// itself, which the tests keep on the stack.
void release(ss_t &ss)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), &ss);
}

TEST(MmdbClones, ArrayOrderAndVolumeLookups)
{
    ss_t ss{};
    for (auto c :
         {clone_on(7, 4, {1}), clone_on(3, 4, {2, 1}), clone_on(7, 4, {3}), clone_on(5, 4, {2})}) {
        // Id 7 is added twice and both calls must return 1: a repeated clone id is no error and
        // replaces nothing.
        ASSERT_EQ(add_clone(&ss, &c), 1);
    }
    std::vector<std::pair<int64_t, uint32_t>> order;
    // The volume of the first fragment is recorded beside the id, since the id alone cannot tell
    // the two clones numbered 7 apart.
    for (uint32_t i = 0; i < ss.ss_clones.ss_clones_len; ++i)
        order.emplace_back(ss.ss_clones.ss_clones_val[i].ssc_cloneid,
                           qjui_get_private(
                               &ss.ss_clones.ss_clones_val[i].ssc_frag.ssc_frag_val[0].sf_volid));
    // Equal ids keep their arrival order.
    EXPECT_EQ(order, (std::vector<std::pair<int64_t, uint32_t>>{{3, 2}, {5, 2}, {7, 1}, {7, 3}}));

    // Volume 1: clone 7 starts there; clone 3 only continues there.
    const qjui_t one = vid(1), two = vid(2), nine = vid(9);
    ASSERT_NE(volid_clone_find(&ss, &one), nullptr);
    EXPECT_EQ(volid_clone_find(&ss, &one)->ssc_cloneid, 7);
    // Clones 3 and 5 both start on volume 2; the answer is 5, the later of the two in the array.
    EXPECT_EQ(volid_clone_find(&ss, &two)->ssc_cloneid, 5);
    EXPECT_EQ(volid_clone_find(&ss, &nine), nullptr);

    qjui_t *vols = nullptr;
    // The volumes come in array order, each once: clone 3 gives 2 and 1, clone 5 repeats 2, the
    // first clone 7 repeats 1 and the second adds 3. The caller frees the array.
    ASSERT_EQ(ss_to_vols(&ss, &vols), 3);
    EXPECT_EQ(qjui_get_private(&vols[0]), 2u);
    EXPECT_EQ(qjui_get_private(&vols[1]), 1u);
    EXPECT_EQ(qjui_get_private(&vols[2]), 3u);
    std::free(vols);
    EXPECT_EQ(ss_clone_to_vols(&ss, 42, &vols), 0);
    // The variable still held the freed array before this call, so null here shows that an unknown
    // clone id resets the output as well as returning 0.
    EXPECT_EQ(vols, nullptr);

    attrlist_set(&ss.ss_al, "*policy name", "gold: 5 7");
    // Index 1 is clone 5. The return value is the number of clones left, 3 of 4, and the dropped
    // id also disappears from the policy value.
    EXPECT_EQ(drop_clone(&ss, &ss.ss_clones.ss_clones_val[1]), 3u);
    EXPECT_EQ(values(ss, "*policy name"), std::vector<std::string>{"gold: 7"});
    ssclone_t stranger{};
    // A clone that is not an element of the array removes nothing, so the count stays at 3.
    EXPECT_EQ(drop_clone(&ss, &stranger), 3u);
    release(ss);
}

TEST(MmdbClones, CopyCounting)
{
    // A clone counts here when it has 0x4 and neither 0x1000 nor 0x20000. The save set's own flags
    // can rule out all its clones: 0x10000 or 0x1000 there brings the count to 0 even though the
    // clones carry plain 0x4.
    const struct {
        uint32_t ss_flags;
        std::vector<uint32_t> clone_flags;
        uint32_t valid;
    } cases[] = {
        {0x4, {0x4, 0x4, 0x4 | 0x1000}, 2},
        {0x10004, {0x4, 0x4}, 0},
        {0x4, {0x4 | 0x20000, 0x0}, 0},
        {0x4 | 0x1000, {0x4}, 0},
    };
    for (const auto &c : cases) {
        ss_t ss{};
        ss.ss_flags = c.ss_flags;
        int64_t id = 1;
        for (uint32_t f : c.clone_flags) {
            ssclone_t k = clone_on(id++, f, {1});
            add_clone(&ss, &k);
        }
        ssclone_t *last = nullptr;
        EXPECT_EQ(valid_copies_count(&ss, &last, 1), c.valid) << c.ss_flags;
        // The output clone is set exactly when something was counted, so a caller may use it only
        // after a count above 0.
        EXPECT_EQ(last != nullptr, c.valid > 0);
        release(ss);
    }
}

TEST(MmdbClones, RetentionOfAClone)
{
    ss_t ss{};
    ss.ss_basetime = 1000;
    ss.ss_retent = 500;
    ssclone_t a = clone_on(11, 4, {1}), b = clone_on(12, 4, {1});
    add_clone(&ss, &a);
    add_clone(&ss, &b);
    // The value reads clone id, base time, offset. Clone 11 therefore expires 300 after 2000,
    // while clone 12 has no entry and falls back to the save set's own 500 after 1000.
    attrlist_set(&ss.ss_al, "*ss clone retention", "11:2000:300");
    EXPECT_EQ(get_clone_rtime(&ss, &ss.ss_clones.ss_clones_val[0]),
              sstime_offset_to_absolute(300, 2000));
    EXPECT_EQ(get_clone_rtime(&ss, &ss.ss_clones.ss_clones_val[1]),
              sstime_offset_to_absolute(500, 1000));
    ss.ss_retent = 0xFFFFFFFFu;
    // The expected time comes from the same conversion function, so the check holds whatever that
    // function yields for an offset with all bits set.
    EXPECT_EQ(get_clone_rtime(&ss, &ss.ss_clones.ss_clones_val[1]),
              sstime_offset_to_absolute(0xFFFFFFFFu, 1000));

    // Four calls leave two values. The repeated call for clone 11 adds nothing, and the last one
    // replaces its 2000 and 300 with 3000 and 400, while the value of clone 12 is untouched.
    append_clone_retention_info(&ss.ss_al, 11, 2000, 300);
    append_clone_retention_info(&ss.ss_al, 11, 2000, 300);
    append_clone_retention_info(&ss.ss_al, 12, 2000, -1);
    append_clone_retention_info(&ss.ss_al, 11, 3000, 400);
    char want11[64], want12[64];
    // The stored form is padded to fixed widths, 20 + 1 + 20 + 1 + 10 = 52 characters, which fits
    // the buffers with the terminator.
    std::snprintf(want11, sizeof want11, "%20s:%20s:%10d", "11", "3000", 400);
    std::snprintf(want12, sizeof want12, "%20s:%20s:%10d", "12", "2000", -1);
    EXPECT_EQ(values(ss, "clone retention policy"), (std::vector<std::string>{want11, want12}));
    int64_t id = 0, base = 0;
    int32_t off = 0;
    // The reader has to accept the padding that the writer puts in, and a negative offset.
    ASSERT_EQ(cloneinfo_from_val(want12, &id, &base, &off), 1);
    EXPECT_EQ(id, 12);
    EXPECT_EQ(base, 2000);
    EXPECT_EQ(off, -1);
    EXPECT_EQ(cloneinfo_from_val("12:x:1", &id, &base, &off), 0);
    EXPECT_EQ(cloneinfo_from_val("12:2000", &id, &base, &off), 0);  // one colon
    release(ss);
}

TEST(MmdbClones, PolicyAndStatisticsValuesFollowTheirClones)
{
    ss_t ss{};
    attrlist_set(&ss.ss_al, "*policy name", "gold: 12 34 123");
    // Returns 1 when an id was taken out. The value keeps its policy name and the remaining ids.
    EXPECT_EQ(mdb_remove_clone_policy_stats_attr(&ss.ss_al, 12), 1);
    // Whole ids only: 123 stays.
    EXPECT_EQ(values(ss, "*policy name"), std::vector<std::string>{"gold: 34 123"});
    // The result is the part before the colon of the value that lists the clone, in memory the
    // caller frees.
    char *v = get_cid_policy_attribute_value(123, &ss, "*policy name");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "gold");
    std::free(v);
    EXPECT_EQ(get_cid_policy_attribute_value(12, &ss, "*policy name"), nullptr);
    // Once the last id is gone the whole attribute goes too, rather than leaving a policy name
    // with an empty list.
    EXPECT_EQ(mdb_remove_clone_policy_stats_attr(&ss.ss_al, 34), 1);
    EXPECT_EQ(mdb_remove_clone_policy_stats_attr(&ss.ss_al, 123), 1);
    EXPECT_EQ(attrlist_find(ss.ss_al, "*policy name"), nullptr);

    // A value another writer stored reads back whole.
    ss_t stored{};
    // After the leading v1 come the clone id, 5, and its three numbers.
    attrlist_set(&stored.ss_al, "*ss stovane dedup statistics", "v1:5:10:20:30");
    uint64_t got[3] = {};
    ASSERT_EQ(mdb_get_clone_zv_stats_from_ss(&stored, 5, &got[0], &got[1], &got[2]), 1);
    EXPECT_EQ(std::vector<uint64_t>(got, got + 3), (std::vector<uint64_t>{10, 20, 30}));
    // No clone id removes nothing; with the value gone there is nothing to look at.
    EXPECT_EQ(mdb_remove_clone_zv_stats_attr(&stored.ss_al, 0), 0);
    EXPECT_EQ(mdb_remove_clone_zv_stats_attr(&stored.ss_al, 5), 1);
    EXPECT_EQ(mdb_remove_clone_zv_stats_attr(&stored.ss_al, 5), 0);
    EXPECT_EQ(attrlist_find(stored.ss_al, "*ss stovane dedup statistics"), nullptr);
    release(stored);

    // Clone id 0 and a zero first number are both refused, each with its own message id.
    EXPECT_EQ(mdb_add_clone_zv_stats_to_ss(&ss, 0, 1, 2, 3)->structext.id, 180385);
    EXPECT_EQ(mdb_add_clone_zv_stats_to_ss(&ss, 5, 0, 2, 3)->structext.id, 180386);
    // Clone 5 is given numbers twice and clone 4 once. The second set for clone 5 replaces the
    // first instead of adding to it, so two values remain.
    EXPECT_EQ(mdb_add_clone_zv_stats_to_ss(&ss, 5, 1, 2, 3), nullptr);
    EXPECT_EQ(mdb_add_clone_zv_stats_to_ss(&ss, 4, 7, 8, 9), nullptr);
    EXPECT_EQ(mdb_add_clone_zv_stats_to_ss(&ss, 5, 10, 20, 30), nullptr);
    EXPECT_EQ(values(ss, "*ss stovane dedup statistics"),
              (std::vector<std::string>{"v1:4:7:8:9", "v1:5:10:20:30"}));
    uint64_t s1 = 0, s2 = 0, s3 = 0;
    ASSERT_EQ(mdb_get_clone_zv_stats_from_ss(&ss, 5, &s1, &s2, &s3), 1);
    EXPECT_EQ(s1 + s2 + s3, 60u);
    EXPECT_EQ(mdb_remove_clone_zv_stats_attr(&ss.ss_al, 5), 1);
    EXPECT_EQ(mdb_get_clone_zv_stats_from_ss(&ss, 5, &s1, &s2, &s3), 0);
    EXPECT_EQ(mdb_remove_clone_zv_stats_attr(&ss.ss_al, 4), 1);
    EXPECT_EQ(attrlist_find(ss.ss_al, "*ss stovane dedup statistics"), nullptr);
    release(ss);
}

TEST(MmdbClones, ExpiredCloneOnTheVolumeOnly)
{
    ss_t ss{};
    ssclone_t a = clone_on(11, 4, {1}), b = clone_on(12, 4 | 0x1000, {2});
    add_clone(&ss, &a);
    add_clone(&ss, &b);
    const qjui_t one = vid(1), two = vid(2);
    // The answer is the id of a clone on that volume flagged 0x1000, or 0. Clone 12 has the flag
    // but lies on volume 2, so asking about volume 1 does not find it.
    EXPECT_EQ(clone_expired(&one, &ss), 0);
    EXPECT_EQ(clone_expired(&two, &ss), 12);
    // The clone passed in is left out of the answer. Clone 11 is good itself but its only
    // companion has 0x1000, giving 0; seen from clone 12, clone 11 remains, giving 1.
    EXPECT_EQ(other_recoverable_clones(&ss, &ss.ss_clones.ss_clones_val[0]), 0);
    EXPECT_EQ(other_recoverable_clones(&ss, &ss.ss_clones.ss_clones_val[1]), 1);
    release(ss);
}

}  // namespace
