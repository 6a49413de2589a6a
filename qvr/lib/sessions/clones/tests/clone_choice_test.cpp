// The choice of a clone to recover from: weights, continued save sets, volume ids, mirrors.
#include "qvr/lib/sessions/clones/clone_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/sessions/clones/tests/vol_double.h"
#include "testutil/test_clock.h"

namespace {

using voldbl::Clone;
using voldbl::Vol;

class CloneChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        voldbl::install();
        auto &d = voldbl::Db::get();
        d.clear();
        d.add({1, "af1", "adv_file", "P1"});
        d.add({2, "tape2", "LTO-8", "P2"});
        d.add({3, "zvct3", "ZV Cloud Tier", "P1"});
        d.add({4, "busy4", "LTO-8", "P2", 0, 0x1});    // state bit 0x1
        d.add({5, "scan5", "LTO-8", "P2", 0x400, 0});  // flag 0x400
        d.add({6, "af6", "adv_file", "P1"});
    }
    void TearDown() override
    {
        voldbl::Db::get().clear();
        voldbl::uninstall();
    }
};

TEST_F(CloneChoice, PickOneCloneWeighsStateMountsMediaAndVolumeState)
{
    struct Case {
        const char *what;
        uint32_t ss_flags;
        std::vector<Clone> clones;
        std::vector<uint32_t> mounted;
        int allow_incomplete;
        const char *pools;  // "required pools", one value
        int64_t want;       // 0: nothing
    } cases[] = {
        // Every fragment is judged, the first one too.
        {"unknown volume left out", 0, {{10, 0, {99}}, {20, 0, {2}}}, {99}, 0, nullptr, 20},
        {"lower penalty beats mounted",
         0,
         {{10, SSI_SUSPECT, {1}}, {20, 0, {2}}},
         {1},
         0,
         nullptr,
         20},
        {"adv_file beats tape", 0, {{10, 0, {2}}, {20, 0, {1}}}, {1, 2}, 0, nullptr, 20},
        {"tape beats cloud tier", 0, {{10, 0, {3}}, {20, 0, {2}}}, {2, 3}, 0, nullptr, 20},
        {"state 0x1 beats flag 0x400", 0, {{10, 0, {5}}, {20, 0, {4}}}, {}, 0, nullptr, 20},
        {"fully mounted beats unmounted", 0, {{10, 0, {1}}, {20, 0, {2}}}, {2}, 0, nullptr, 20},
        {"a tie keeps the first", 0, {{10, 0, {1}}, {20, 0, {6}}}, {1, 6}, 0, nullptr, 10},
        {"no fragments counts as mounted", 0, {{10, 0, {2}}, {20, 0, {}}}, {}, 0, nullptr, 20},
        {"incomplete left out", 0, {{10, SSI_INCOMPLETE, {1}}}, {1}, 0, nullptr, 0},
        {"incomplete allowed", 0, {{10, SSI_INCOMPLETE, {1}}}, {1}, 1, nullptr, 10},
        {"0x800 judges incomplete as complete",
         0x800,
         {{10, SSI_INCOMPLETE, {1}}},
         {1},
         0,
         nullptr,
         10},
        {"required pool", 0, {{10, 0, {1}}, {20, 0, {2}}}, {1, 2}, 0, "p2", 20},
        {"continued chain not fetched", SSF_CONTINUED, {{10, 0, {1}}}, {1}, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        ss_t *ss = voldbl::make_ss(1, c.ss_flags, c.clones);
        std::vector<qjui_t> m;
        for (uint32_t n : c.mounted)
            m.push_back(voldbl::id(n));
        attr *al = nullptr;
        if (c.pools)
            attrlist_set(&al, "required pools", c.pools);
        ssclone_t *got = pick_one_clone(ss, m.data(), static_cast<int>(m.size()),
                                        c.allow_incomplete, al);
        EXPECT_EQ(got ? got->ssc_cloneid : 0, c.want) << c.what;
        if (got) {
            EXPECT_TRUE(got >= ss->ss_clones.ss_clones_val &&
                        got < ss->ss_clones.ss_clones_val + ss->ss_clones.ss_clones_len)
                << c.what;
        }
        attrlist_free(al);
        ss_rec_free(ss);
    }
}

TEST_F(CloneChoice, ContinuedSaveSetChoosesOnTheChainAndAnswersItsOwnClone)
{
    // The chain's clone 20 is on the adv_file volumes; the set's own clones
    // are both on tape, so the choice can only come from the chain.
    ss_t *next = voldbl::make_ss(2, 0, {{10, 0, {}}, {20, 0, {6}}});
    next->ss_contid = voldbl::id(1, QJUI_TYPE_SAVESET);
    voldbl::Db::get().store(
        {voldbl::make_ss(1, SSF_CONTINUED, {{10, 0, {2}}, {20, 0, {1}}}), next});
    ss_t *ss = voldbl::make_ss(1, SSF_CONTINUED, {{10, 0, {2}}, {20, 0, {2}}});
    const qjui_t m[] = {voldbl::id(1), voldbl::id(2), voldbl::id(6)};
    ssclone_t *got = pick_one_clone(ss, m, 3, 0, nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, &ss->ss_clones.ss_clones_val[1]);
    ss_rec_free(ss);
}

TEST_F(CloneChoice, VolumeIdArraysAndListsHoldNoDuplicates)
{
    qjui_t *ids = nullptr;
    int n = 0;
    const qjui_t a = voldbl::id(1), b = voldbl::id(2), c = voldbl::id(3);
    for (const qjui_t *q : {&a, &b, &a, &c})
        ASSERT_EQ(add_vid(q, &ids, &n), 1);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(add_vid(nullptr, &ids, &n), 0);  // refused, nothing added
    EXPECT_EQ(n, 3);
    EXPECT_EQ(qjui_cmp(&ids[1], &b), 0);
    val *texts = nullptr;
    vidarray_to_vallist(ids, n, &texts);
    vallist_add(&texts, "not an id");
    qjui_t *back = nullptr;
    int m = 0;
    EXPECT_EQ(vallist_to_vidarray(texts, &back, &m), 1);
    ASSERT_EQ(m, 3);  // the text that is no id is passed over
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(qjui_cmp(&back[i], &a) == 0 || qjui_cmp(&back[i], &b) == 0 ||
                    qjui_cmp(&back[i], &c) == 0);
    vallist_free(texts);
    std::free(back);
    std::free(ids);

    ss_t *ss = voldbl::make_ss(1, 0, {{10, 0, {4, 2, 4, 5, 2}}});
    volid_list head{};
    ASSERT_EQ(list_volids(&head, &ss->ss_clones.ss_clones_val[0]), 1);
    std::vector<uint32_t> order;
    for (volid_list *v = head.next; v; v = v->next)
        order.push_back(qjui_get_private(&v->volid));
    EXPECT_EQ(order, (std::vector<uint32_t>{4, 2, 5}));
    EXPECT_EQ(list_volids(&head, nullptr), 1);
    free_volids(&head);
    ss_rec_free(ss);
}

TEST_F(CloneChoice, RealCopiesIgnoreReadOnlyMirrors)
{
    ss_t *two_mirrors =
        voldbl::make_ss(1, 0, {{10, 0, {1}}, {20, SSI_MIRROR, {6}}, {30, SSI_MIRROR, {6}}});
    ss_t *two_real = voldbl::make_ss(2, 0, {{10, 0, {1}}, {20, SSI_MIRROR, {6}}, {30, 0, {2}}});
    EXPECT_EQ(clone_exists(two_mirrors), 0);
    EXPECT_EQ(clone_exists(two_real), 1);
    char text[256] = "stale";
    get_clone_status(text, sizeof text, two_mirrors, &two_mirrors->ss_clones.ss_clones_val[0], 2,
                     nullptr);
    EXPECT_STREQ(text, "");
    // Short form for a disk volume at verbosity 1; long form on tape.
    get_clone_status(text, sizeof text, two_real, &two_real->ss_clones.ss_clones_val[0], 1,
                     nullptr);
    EXPECT_NE(std::string(text).find("has clones"), std::string::npos) << text;
    get_clone_status(text, sizeof text, two_real, &two_real->ss_clones.ss_clones_val[2], 1,
                     nullptr);
    EXPECT_NE(std::string(text).find("cloned on"), std::string::npos) << text;
    get_clone_status(text, 8, two_real, &two_real->ss_clones.ss_clones_val[1], 0, nullptr);
    EXPECT_EQ(std::string(text).size(), 7u);  // cut to the buffer
    // The long form dates the copy by its clone id.
    ss_t *dated = voldbl::make_ss(3, 0, {{1700000000, 0, {1}}, {1700000100, 0, {2}}});
    get_clone_status(text, sizeof text, dated, &dated->ss_clones.ss_clones_val[1], 2, nullptr);
    EXPECT_NE(std::string(text).find("/23 "), std::string::npos) << text;  // November 2023
    ss_rec_free(dated);
    EXPECT_EQ(find_clone(two_real, 30), &two_real->ss_clones.ss_clones_val[2]);
    EXPECT_EQ(find_clone(two_real, 31), nullptr);
    ss_rec_free(two_mirrors);
    ss_rec_free(two_real);
}

// The companion of a clone lies on the other twin of its disk volume: from
// the read-write volume it is the read-only clone, and back; tape volumes,
// a missing twin, no clone on the twin or an unknown clone give none.
TEST_F(CloneChoice, CompanionCloneOnTheOtherTwin)
{
    voldbl::Db::get().add({11, "D1", "adv_file", "P"});
    voldbl::Db::get().add({12, "D1.RO", "adv_file", "P"});
    voldbl::Db::get().add({13, "T1", "LTO-8", "P"});
    voldbl::Db::get().add({14, "D2", "adv_file", "P"});
    voldbl::Db::get().add({15, "D3", "adv_file", "P"});
    voldbl::Db::get().add({16, "D3.RO", "adv_file", "P"});
    ss_t *ss = voldbl::make_ss(
        1, 0, {{10, 0, {11}}, {20, 0x40000, {12}}, {30, 0, {13}}, {40, 0, {14}}, {50, 0, {15}}});
    struct Case {
        int64_t cloneid;
        int found;
        int64_t companion;
        int is_ro;
    } cases[] = {
        {10, 1, 20, 1},  // read-write clone: companion on the read-only twin
        {20, 1, 10, 0},  // read-only clone: companion on the read-write volume
        {30, 0, -1, 0},  // tape
        {40, 0, -1, 0},  // no D2.RO volume
        {50, 0, -1, 0},  // D3.RO exists, no clone on it
        {99, 0, -1, 0},  // no such clone
    };
    for (const Case &c : cases) {
        int64_t companion = -1;
        int is_ro = 7;
        EXPECT_EQ(find_companion_clone(ss, c.cloneid, &companion, &is_ro), c.found) << c.cloneid;
        EXPECT_EQ(companion, c.companion) << c.cloneid;
        EXPECT_EQ(is_ro, c.is_ro) << c.cloneid;
    }
    // A media database that drops the twin's look-up by name for a while
    // is waited for: the companion is still found.
    auto &db = voldbl::Db::get();
    ASSERT_TRUE(db.server->proc.write_file(QVRSIMD_MMDBD_CONF, "drop 65 4\n"));
    {
        testutil::SleepMovesClock clock;
        int64_t companion = -1;
        int is_ro = 7;
        EXPECT_EQ(find_companion_clone(ss, 10, &companion, &is_ro), 1);
        EXPECT_EQ(companion, 20);
        EXPECT_EQ(is_ro, 1);
        EXPECT_GT(clock.slept(), 0);
    }
    ASSERT_TRUE(db.server->proc.write_file(QVRSIMD_MMDBD_CONF, ""));
    ss_rec_free(ss);
}

}  // namespace
