// Clone eligibility: source pools and volumes, the shared volume cache, skips, retention.
#include "qvr/lib/sessions/clones/clone_elig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjhash.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/rap/resdb_mem.h"
#include "qvr/lib/sessions/clones/clone_choice.h"
#include "qvr/lib/sessions/clones/tests/vol_double.h"
#include "testutil/testfiles.h"

namespace {

using voldbl::Clone;

// Volumes 1 and 3 lie in pool "Src" and volume 2 in "Other", so a case puts a clone inside or
// outside the source pool just by the volume number of its fragment.
class CloneElig : public ::testing::Test {
protected:
    void SetUp() override
    {
        voldbl::install();
        auto &d = voldbl::Db::get();
        d.clear();
        d.add({1, "in1", "adv_file", "Src"});
        d.add({2, "out2", "adv_file", "Other"});
        d.add({3, "in3", "LTO-8", "Src"});
        tmp = testutil::make_temp_dir("clone_elig");
    }
    void TearDown() override
    {
        voldbl::Db::get().clear();
        voldbl::uninstall();
        testutil::remove_tree(tmp);
    }
    // Made anew for each test and removed with its contents in TearDown; the tests that capture
    // standard error write it to the file "err" in here.
    std::string tmp;
};

// Standard error shows a message's text, not its number.
bool has(const std::string &text, int num)
{
    // Each number used in said or not_said below needs an entry here, with a piece of text that
    // tells its message from the others.
    static const std::pair<int, const char *> texts[] = {
        {73954, "skipping suspect save set"},
        {199005, "that is a suspect"},
        {199003, "since the saveset has only one copy"},
        {199004, "since no other valid copies exist"},
        {32358, "skipping aborted save set"},
        {32359, "skipping incomplete save set"},
        {79360, "Failed to find a clone for ssid"},
        {79361, "not in source pool specified"},
        {78267, "Invalid cloneid"},
    };
    for (auto &[n, t] : texts)
        if (n == num)
            return text.find(t) != std::string::npos;
    // A plain false would let the EXPECT_FALSE checks pass for a number that has no text, so an
    // unlisted number fails the test itself.
    ADD_FAILURE() << "no text for " << num;
    return false;
}

// Runs one save set per case against the source pool and checks four results together: the error,
// the clone chosen, the skip flag and the messages. A suspect clone is passed over while a better
// one exists, but is still taken when it is the only one left, as clone 10 is in the "two
// suspects" case.
TEST_F(CloneElig, FindCloneInSsWithSourcePools)
{
    struct Case {
        const char *what;
        uint32_t ss_flags;
        std::vector<Clone> clones;
        // With 0 the function chooses among the clones; any other value asks for that one clone.
        int64_t cloneid;
        int64_t want;  // 0: none
        // Separate from the clone returned: for "given id outside" clone 10 is handed back and
        // skip is still 1.
        int skip;
        std::vector<int> said;  // message numbers on standard error
        std::vector<int> not_said;
    } cases[] = {
        {"suspect outside, clean inside",
         0,
         {{10, SSI_SUSPECT, {2}}, {20, 0, {1}}},
         0,
         20,
         0,
         {73954, 199005},
         {199003, 199004}},
        {"only copy suspect inside", 0, {{10, SSI_SUSPECT, {1}}}, 0, 10, 0, {199003}, {73954}},
        {"two suspects, second outside",
         0,
         {{10, SSI_SUSPECT, {1}}, {20, SSI_SUSPECT, {2}}},
         0,
         10,
         0,
         {73954, 199003, 199004},
         {}},
        {"aborted with 0x800 kept",
         0x800,
         {{10, SSI_INCOMPLETE | 0x4, {1}}},
         0,
         10,
         0,
         {},
         {32358}},
        {"aborted without 0x800 skipped",
         0,
         {{10, SSI_INCOMPLETE | 0x4, {1}}},
         0,
         0,
         1,
         {32358, 79360},
         {}},
        {"incomplete skipped", 0, {{10, SSI_INCOMPLETE, {1}}, {20, 0, {3}}}, 0, 20, 0, {32359}, {}},
        {"none inside", 0, {{10, 0, {2}}}, 0, 0, 1, {79360}, {}},
        {"given id missing", 0, {{10, 0, {1}}}, 11, 0, 1, {78267}, {}},
        {"given id outside", 0, {{10, 0, {2}}}, 10, 10, 1, {79361}, {}},
        {"given id inside", 0, {{10, 0, {1}}}, 10, 10, 0, {}, {79361}},
    };
    // Lower case on purpose: the volumes are in "Src", so the cases that find a clone inside the
    // pool also show that pool names match without regard to case.
    val *pools = vallist_build("src", nullptr);
    for (const Case &c : cases) {
        ss_t *ss = voldbl::make_ss(7, c.ss_flags, c.clones);
        ssclone_t *got = nullptr;
        // Neither expected value is -1, so a call that leaves skip unset fails the check.
        int skip = -1;
        errinfo *err = nullptr;
        const std::string said = testutil::capture_stderr(tmp + "/err", [&] {
            err = find_clone_in_ss(nullptr, nullptr, ss, pools, nullptr, c.cloneid, nullptr, 0,
                                   &got, &skip);
        });
        // Finding nothing to clone is no error: the cases with skip 1 return a null errinfo too
        // and tell the reason only on standard error.
        EXPECT_EQ(err, nullptr) << c.what;
        EXPECT_EQ(got ? got->ssc_cloneid : 0, c.want) << c.what;
        EXPECT_EQ(skip, c.skip) << c.what;
        for (int n : c.said)
            EXPECT_TRUE(has(said, n)) << c.what << ": " << n << " in\n" << said;
        for (int n : c.not_said)
            EXPECT_FALSE(has(said, n)) << c.what << ": " << n << " in\n" << said;
        ss_rec_free(ss);
    }
    vallist_free(pools);
    ssclone_t *got = nullptr;
    int skip = 0;
    // A null save set is an error, unlike a save set without a fitting clone.
    EXPECT_NE(find_clone_in_ss(nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, &got,
                               &skip),
              nullptr);
}

// Clone 10 on "in1" comes first and is in the same pool as "in3", so only the volume name can lead
// to clone 20. "IN3" against "in3" shows that case is ignored here as well.
TEST_F(CloneElig, SourceVolumesAreMatchedByName)
{
    val *vols = vallist_build("IN3", nullptr);
    ss_t *ss = voldbl::make_ss(7, 0, {{10, 0, {1}}, {20, 0, {3}}});
    ssclone_t *got = nullptr;
    int skip = -1;
    // The returned text is not checked; capturing keeps any messages out of the test's own output.
    testutil::capture_stderr(tmp + "/err", [&] {
        find_clone_in_ss(nullptr, nullptr, ss, nullptr, vols, 0, nullptr, 0, &got, &skip);
    });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ssc_cloneid, 20);
    EXPECT_EQ(skip, 0);
    ss_rec_free(ss);
    vallist_free(vols);
}

TEST_F(CloneElig, SharedCacheFetchesEachVolumeOnce)
{
    htable *cache = vol_cache_new();
    char name[VOL_C_TEXT], pool[VOL_C_TEXT];
    const qjui_t one = voldbl::id(1);
    // The name and pool must come back the same from the cache as from the first fetch, so both
    // are compared on each round.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(get_volume_c(cache, nullptr, &one, name, pool), 0);
        EXPECT_STREQ(name, "in1");
        EXPECT_STREQ(pool, "Src");
    }
    // Three look-ups of volume 1 through one cache cost a single fetch.
    EXPECT_EQ(voldbl::Db::get().fetches(), 1);
    const qjui_t missing = voldbl::id(42);
    // An unknown volume gives -1 and empties the name, so "in1" from the look-ups above does not
    // linger in the buffer.
    EXPECT_EQ(get_volume_c(cache, nullptr, &missing, name, pool), -1);
    EXPECT_STREQ(name, "");
    // Usable clones per pool: mirrors and the excluded states count as nothing.
    ss_t *ss = voldbl::make_ss(
        7, 0,
        {{10, 0, {1}}, {20, SSI_MIRROR, {1}}, {30, SSI_SUSPECT, {3}}, {40, 0, {3}}, {50, 0, {2}}});
    // Clones 10 and 40 count. Clone 20 is a mirror, 30 is suspect, and 50 is on volume 2 in pool
    // "Other", which leaves 2.
    EXPECT_EQ(ss_clone_pool_count(cache, nullptr, ss, "src"), 2);
    ss_t *none = voldbl::make_ss(8, 0, {});
    // A save set with no clones at all answers -1, which a caller can tell from a count of 0.
    EXPECT_EQ(ss_clone_pool_count(cache, nullptr, none, "src"), -1);
    htable_destroy(cache);
    ss_rec_free(ss);
    ss_rec_free(none);
}

// A volume's name and pool longer than the buffers are cut to 255
// characters, and nothing is written past the buffers.
TEST_F(CloneElig, LongVolumeNameAndPoolAreCutWithinTheirBuffers)
{
    const std::string name(300, 'n'), pool(300, 'p');
    voldbl::Db::get().add({4, name, "adv_file", pool});
    // The eight bytes after each text buffer are guards: a write past the buffer lands in them and
    // changes the fill.
    struct {
        char text[VOL_C_TEXT];
        char after[8];
    } got[2];
    // Filling the text with 'x' too means that a missing terminator shows up as a string that is
    // too long.
    std::memset(got, 'x', sizeof got);
    const qjui_t four = voldbl::id(4);
    // A null cache is allowed; the volume is then looked up without one.
    ASSERT_EQ(get_volume_c(nullptr, nullptr, &four, got[0].text, got[1].text), 0);
    EXPECT_EQ(std::string(got[0].text), name.substr(0, 255));
    EXPECT_EQ(std::string(got[1].text), pool.substr(0, 255));
    for (const auto &g : got)
        EXPECT_EQ(std::string(g.after, sizeof g.after), std::string(sizeof g.after, 'x'));
}

// A pool is fit for Guardvane operations with exactly one Guardvane device.
TEST_F(CloneElig, GuardvanePoolNeedsExactlyOneDevice)
{
    val *types = vallist_build("QVR device", nullptr);
    resdb *db = nullptr;
    ASSERT_EQ(resdb_mem(types, &db), nullptr);
    vallist_free(types);
    const struct {
        const char *pool;
        std::vector<const char *> names;  // of its one device; none: no device
    } pools[] = {{"one", {"g1"}}, {"two", {"g1", "g2"}}, {"unnamed", {""}}, {"none", {}}};
    for (const auto &p : pools) {
        // Pool "none" gets no resource, so its case meets a database without any device for that
        // pool.
        if (p.names.empty())
            continue;
        // The values of each attribute end at a nullptr, and a second nullptr in a row ends the
        // whole list.
        resource res{attrlist_build("type", "QVR device", nullptr, "name", p.pool, nullptr,
                                    "volume pool", p.pool, nullptr, "media type", "guardvane",
                                    nullptr, nullptr),
                     {}};
        // One resource can stand for several devices, since each "volume name" value counts as
        // one: "two" has a single resource with g1 and g2. An empty name counts as no device.
        for (const char *n : p.names)
            attrlist_add(&res.attrs, "volume name", n);
        ASSERT_EQ(db->ops->create(db, &res), nullptr);
        attrlist_free(res.attrs);
    }
    const struct {
        const char *pool;
        const char *text;  // "": fit
    } cases[] = {{"one", ""},
                 {"two", "it has more than one Guardvane device"},
                 {"unnamed", "it has no Guardvane device"},
                 {"none", "No Guardvane devices were found in media pool \"none\""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pool);
        // Null means the pool is fit; otherwise the error text gives the reason, and the caller
        // frees the error.
        errinfo *e = is_valid_pool_for_guardvane_ops(db, nullptr, c.pool);
        const std::string text = e && e->text ? e->text : "";
        if (!*c.text)
            EXPECT_EQ(e, nullptr) << text;
        else
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        err_free(e);
    }
    EXPECT_EQ(db->ops->close(db), nullptr);
}

TEST_F(CloneElig, NewCloneIdsAreTheUsableAdditions)
{
    ss_t *old_ss = voldbl::make_ss(7, 0, {{10, 0, {1}}, {20, 0, {1}}});
    ss_t *new_ss =
        voldbl::make_ss(7, 0,
                        {{10, 0, {1}}, {20, 0, {1}}, {25, SSI_INCOMPLETE, {2}}, {30, 0, {2}}});
    ssclone_t **added = nullptr;
    // Clones 10 and 20 are in both records and 25 is incomplete, so of the four clones only 30
    // counts as new.
    ASSERT_EQ(get_new_cloneids(new_ss, old_ss, &added, 0), 1);
    EXPECT_EQ(added[0]->ssc_cloneid, 30);
    // Only the array is freed here, not the clones its entries point to.
    std::free(added);
    int not_first = -1, continues = -1;
    ss_t *spread = voldbl::make_ss(9, 0, {{10, 0, {1, 2, 3}}, {20, 0, {2}}});
    // Clone id 0 takes the first clone with a fragment on the volume. Volume 2 is the middle one
    // of clone 10's three, so the clone neither starts nor ends there and both flags are 1.
    EXPECT_EQ(cloneid_for_volid(spread, 0, &not_first, &continues, voldbl::id(2)), 10);
    EXPECT_EQ(not_first, 1);
    EXPECT_EQ(continues, 1);
    // Clone 20 also has a fragment on volume 2, and asking for it by id passes over clone 10. That
    // fragment is its last, so continues drops to 0.
    EXPECT_EQ(cloneid_for_volid(spread, 20, &not_first, &continues, voldbl::id(2)), 20);
    EXPECT_EQ(continues, 0);
    // A volume that holds no fragment of the save set gives clone id 0.
    EXPECT_EQ(cloneid_for_volid(spread, 0, &not_first, &continues, voldbl::id(9)), 0);
    ss_rec_free(spread);
    ss_rec_free(old_ss);
    ss_rec_free(new_ss);
}

TEST_F(CloneElig, ZvPoolAnswerIsRememberedPerPool)
{
    val *types = vallist_build("QVR pool", nullptr);
    resdb *db = nullptr;
    ASSERT_EQ(resdb_mem(types, &db), nullptr);
    vallist_free(types);
    for (auto [pool, media] : {std::pair{"A", "Stovane"}, std::pair{"B", "LTO-8"}}) {
        resource res{attrlist_build("type", "QVR pool", nullptr, "name", pool, nullptr,
                                    "media type required", media, nullptr, nullptr),
                     {}};
        ASSERT_EQ(db->ops->create(db, &res), nullptr);
        attrlist_free(res.attrs);
    }
    // The answers outlive a single call and are not tied to a database, so any left from earlier
    // calls must be dropped before the first check.
    is_zv_pool_reset();
    // This 0 must not be remembered, or the next call, which does have a database, would repeat it
    // instead of answering 1.
    EXPECT_EQ(is_zv_pool(nullptr, "A", nullptr), 0);  // nothing to ask yet
    EXPECT_EQ(is_zv_pool(db, "A", nullptr), 1);
    EXPECT_EQ(is_zv_pool(db, "B", nullptr), 0);       // not A's answer
    EXPECT_EQ(is_zv_pool(nullptr, "A", nullptr), 1);  // remembered
    is_zv_pool_reset();
    EXPECT_EQ(is_zv_pool(nullptr, "A", nullptr), 0);  // forgotten
    EXPECT_EQ(db->ops->close(db), nullptr);
}

TEST_F(CloneElig, SaveSetsSkippedForAClone)
{
    struct Case {
        const char *what;
        uint32_t flags;
        bool continuation;
        int previous;
        uint32_t chain_flag;  // the merged chain's clone flags (continued sets)
        int want;
    } cases[] = {
        {"plain", 0, false, 0, 0, 0},
        {"started on a previous volume", 0, false, 1, 0, 1},
        {"a continuation", 0, true, 0, 0, 1},
        {"continued, chain incomplete", SSF_CONTINUED, false, 0, SSI_INCOMPLETE, 1},
        {"continued, chain complete", SSF_CONTINUED, false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ss_t *ss = voldbl::make_ss(7, c.flags, {{10, 0, {1}}});
        // A non-zero ss_contid marks the set as the continuation of another one, here save set 6.
        if (c.continuation)
            ss->ss_contid = voldbl::id(6, QJUI_TYPE_SAVESET);
        // The chain is read from the store, so it needs both parts: set 7 and set 8, whose
        // ss_contid points back to 7. Clone 10 is complete in set 7 itself; only its part in set 8
        // carries chain_flag, so a skip can only come from the merged chain.
        if (c.flags & SSF_CONTINUED) {
            ss_t *next = voldbl::make_ss(8, 0, {{10, c.chain_flag, {2}}});
            next->ss_contid = voldbl::id(7, QJUI_TYPE_SAVESET);
            voldbl::Db::get().store({voldbl::make_ss(7, c.flags, {{10, 0, {1}}}), next});
        }
        int got = -1;
        testutil::capture_stderr(tmp + "/err", [&] {
            got = check_ss_to_skip_cloneid(ss, &ss->ss_clones.ss_clones_val[0], 10, c.previous, 1,
                                           2);
        });
        EXPECT_EQ(got, c.want) << c.what;
        ss_rec_free(ss);
    }
}

// The nodes are linked by hand as 1, 2, 3 on the stack, so only the volume records need freeing at
// the end.
TEST_F(CloneElig, VolumeListSearchGivesCountAndPredecessor)
{
    vol_t *v[3];
    vol_node nodes[3];
    for (int i = 0; i < 3; ++i) {
        v[i] = voldbl::make({static_cast<uint32_t>(i + 1), "v", "", ""});
        nodes[i] = {i < 2 ? &nodes[i + 1] : nullptr, v[i]};
    }
    vol_t *found = nullptr;
    int count = 0;
    vol_node *prev = nullptr;
    const qjui_t three = voldbl::id(3), nine = voldbl::id(9);
    // Volume 3 is in the last of the three nodes, which makes the count 3 and the node of volume 2
    // the predecessor.
    EXPECT_EQ(find_vid_in_vol_lst(&three, nodes, &found, &count, &prev), 1);
    EXPECT_EQ(found, v[2]);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(prev, &nodes[1]);
    // A miss sets found back to null, though it still held volume 3 from the call before. The
    // predecessor is optional and may be null.
    EXPECT_EQ(find_vid_in_vol_lst(&nine, nodes, &found, &count, nullptr), 0);
    EXPECT_EQ(found, nullptr);
    // Without a place for the volume the answer is 0, even though volume 3 is in the list.
    EXPECT_EQ(find_vid_in_vol_lst(&three, nodes, nullptr, nullptr, nullptr), 0);
    for (vol_t *x : v)
        vol_rec_free(x);
}

// The latest clone retention of "*ss clone retention" values (id:base:offset,
// blanks allowed before numbers, offset 0 meaning none, unparsable values
// skipped), else of "clone retention policy"; 0 with neither.
TEST_F(CloneElig, LatestCloneRetention)
{
    struct Case {
        std::vector<std::pair<const char *, const char *>> attrs;
        int64_t want;
    } cases[] = {
        {{{"*ss clone retention", "10:1700000000:500"},
          {"*ss clone retention", " 20: 1700000100: 600"},
          {"*ss clone retention", "garbage"},
          {"*ss clone retention", "30:1600000000:0"}},
         1700000700},
        {{{"clone retention policy", "10:1700000000:86400"}}, 1700086400},
        {{{"*ss clone retention", "10:1700000000:0"}}, 0},
        {{{"other", "1:2:3"}}, 0},
    };
    for (const Case &c : cases) {
        ss_t *ss = voldbl::make_ss(1, 0, {});
        // Adding rather than setting keeps several values under one name, which the first case
        // needs.
        for (auto &[name, value] : c.attrs)
            attrlist_add(&ss->ss_al, name, value);
        // An end time is base plus offset. In the first case clone 10 gives 1700000500 and clone
        // 20 gives 1700000700, which wins; clone 30 has offset 0 and adds nothing. The policy case
        // gives 1700000000 + 86400 = 1700086400.
        EXPECT_EQ(max_clone_retent_time(ss), c.want) << c.attrs.front().second;
        ss_rec_free(ss);
    }
    EXPECT_EQ(max_clone_retent_time(nullptr), 0);
}

}  // namespace
