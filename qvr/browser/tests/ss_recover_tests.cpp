// Save-set recovers: the save-set entries under the browse root (names and name
// spaces from the save-set names, sizes without the end marker, clone ids, the
// refusals and the empty save set, duplicates, a browse tree replaced) and the
// partial save-set tests.
#include "qvr/browser/saveset/ss_recover.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

using browser_test::posted;
using browser_test::TreeFixture;

ss_t *saveset(uint32_t n, const char *name, int64_t time, uint64_t size, uint64_t files,
              std::vector<int64_t> clones = {}, uint32_t flags = 0x4)
{
    auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
    qjui_create(&ss->ss_ssid, 6, n);
    ss->ss_name = strdup(name);
    ss->ss_host = strdup("mars");
    ss->ss_time = time;
    ss->ss_size = size;
    ss->ss_nfiles = files;
    ss->ss_flags = flags;
    if (!clones.empty()) {
        ss->ss_clones.ss_clones_len = static_cast<uint32_t>(clones.size());
        ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(
            calloc(clones.size(), sizeof(ssclone_t)));
        for (size_t i = 0; i < clones.size(); i++)
            ss->ss_clones.ss_clones_val[i].ssc_cloneid = clones[i];
    }
    return ss;
}

bool posted_has(const std::string &text)
{
    for (const std::string &t : posted())
        if (t.find(text) != std::string::npos)
            return true;
    return false;
}

struct SsRecover : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        reset_file_totals();
        unsetenv("QVR_IGNORE_NAMESPACE");
    }
    void TearDown() override
    {
        for (ss_t *ss : made)
            ss_rec_free(ss);
        unsetenv("QVR_IGNORE_NAMESPACE");
        TreeFixture::TearDown();
    }
    ss_t *keep(ss_t *ss)
    {
        made.push_back(ss);
        return ss;
    }
    std::vector<ss_t *> made;
};

TEST_F(SsRecover, EntriesStandForWholeSaveSets)
{
    const struct {
        const char *name;
        uint64_t size;
        uint32_t flags;
        const char *want_name;
        uint32_t want_ns;
        uint64_t want_recsize;
    } rows[] = {
        {"/home/u", 1004, 0x4, "/home/u", NS_FS, 1000},
        {"/export/x/.", 504, 0x4, "/export/x/", NS_FS, 500},
        {"/var/ckpt", 2000, 0x10000 | 0x800, "/var/ckpt", NS_FS, 2000},  // incomplete: whole
        {"/var/ckpt2", 2000, 0x10000, "/var/ckpt2", NS_FS, 1996},
        {"odd name", 104, 0x4, "/", NS_FS, 100},
    };
    int64_t time = 1000;
    uint64_t total = 0;
    for (const auto &r : rows) {
        set_client_namespace(NS_FS);
        browse_entry *ep = nullptr;
        ss_t *ss = keep(saveset(static_cast<uint32_t>(time), r.name, time, r.size, 3, {}, r.flags));
        ASSERT_EQ(ss_setup(ss, 0, &ep), 1) << r.name;
        ASSERT_NE(ep, nullptr) << r.name;
        EXPECT_STREQ(ep->e_name, r.want_name);
        EXPECT_EQ(ep->e_namespace, r.want_ns) << r.name;
        EXPECT_EQ(ep->e_recsize, r.want_recsize) << r.name;
        EXPECT_EQ(ep->e_recid, 0u);
        EXPECT_EQ(ep->e_savetime, time);
        EXPECT_EQ(ep->e_flags & (E_MARKED | E_FULLPATH), E_MARKED | E_FULLPATH);
        EXPECT_EQ(recover_state_get()->browse_root->e_child, ep) << "the newest first";
        total += r.want_recsize;
        time += 1000;
    }
    browse_entry *root = recover_state_get()->browse_root;
    EXPECT_STREQ(root->e_name, "/");
    EXPECT_TRUE(root->e_flags & E_FULLPATH);
    EXPECT_EQ(retrieval_get()->total_files, 15u);
    EXPECT_EQ(retrieval_get()->total_size, total);
}

TEST_F(SsRecover, RefusalsEmptySaveSetsAndDuplicates)
{
    browse_entry *ep = nullptr;
    ss_t *cont = keep(saveset(1, "/c", 100, 1000, 1));
    qjui_create(&cont->ss_contid, 6, 99);
    EXPECT_EQ(ss_setup(cont, 0, &ep), 0);
    EXPECT_TRUE(posted_has("Cannot recover continued ssid"));

    ss_t *ss = keep(saveset(2, "/data", 200, 1000, 1, {11, 12}));
    posted().clear();
    EXPECT_EQ(ss_setup(ss, 13, &ep), 0);
    EXPECT_TRUE(posted_has("invalid clone id value 13")) << (posted().empty() ? "" : posted()[0]);
    EXPECT_TRUE(posted_has(" 11 12"));

    EXPECT_EQ(ss_setup(keep(saveset(3, "/empty", 300, 4, 0)), 0, &ep), 1);
    EXPECT_EQ(ep, nullptr);
    EXPECT_TRUE(posted_has("skipping empty ssid"));

    ASSERT_EQ(ss_setup(ss, 12, &ep), 1);
    browse_entry *first = ep;
    posted().clear();
    ASSERT_EQ(ss_setup(ss, 11, &ep), 1);
    EXPECT_EQ(ep, first);
    EXPECT_EQ(entry_get_cloneid(first), 12u);
    EXPECT_TRUE(posted_has("ignoring cloneid 11"));
    int children = 0;
    for (browse_entry *c = recover_state_get()->browse_root->e_child; c; c = c->e_next)
        children++;
    EXPECT_EQ(children, 1);
}

TEST_F(SsRecover, ABrowseTreeGivesWayAndNameSpacesFollowTheName)
{
    browse_entry *r = root();
    add(r, "home", true, 5);
    browse_entry *ep = nullptr;
    ASSERT_EQ(ss_setup(keep(saveset(1, "C:\\data", 100, 104, 1)), 0, &ep), 1);
    EXPECT_EQ(recover_state_get()->browse_root, r);
    EXPECT_EQ(r->e_child, ep) << "the tree's children went";
    EXPECT_EQ(ep->e_next, nullptr);
    EXPECT_TRUE(r->e_flags & E_FULLPATH);
    EXPECT_EQ(ep->e_namespace, NS_NT);
    EXPECT_EQ(get_client_namespace(), NS_NT);

    // With QVR_IGNORE_NAMESPACE the other platform's save set is recovered as "/".
    setenv("QVR_IGNORE_NAMESPACE", "1", 1);
    ASSERT_EQ(ss_setup(keep(saveset(2, "D:/x", 200, 104, 1)), 0, &ep), 1);
    EXPECT_STREQ(ep->e_name, "/");
    EXPECT_EQ(ep->e_namespace, NS_FS);
    EXPECT_TRUE(posted_has("Ignoring Windows style D:/x"));
}

TEST_F(SsRecover, PartialSaveSetKinds)
{
    const struct {
        int level;
        std::vector<std::pair<const char *, const char *>> attrs;
        int pss, master, savepoint;
    } rows[] = {
        {1, {}, 0, 0, 0},
        {1, {{"*mbs dependents", "a"}}, 1, 0, 1},
        {1, {{"*mbs dependents", "a"}, {"*mbs anchor saveset time", "5"}}, 1, 1, 0},
        {0, {{"*mbs dependents", "a"}, {"*Synthetic full", "Yes"}}, 0, 0, 0},
        {1, {{"*mbs dependents", "a"}, {"*Synthetic full", "Yes"}}, 1, 0, 1},
    };
    for (const auto &r : rows) {
        ss_t *ss = keep(saveset(1, "/p", 1, 100, 1));
        ss->ss_level = r.level;
        for (auto [k, v] : r.attrs)
            attrlist_set(&ss->ss_al, k, v);
        EXPECT_EQ(is_pss_saveset(ss), r.pss) << r.attrs.size() << " " << r.level;
        EXPECT_EQ(is_pss_master(ss), r.master) << r.attrs.size() << " " << r.level;
        EXPECT_EQ(is_pss_savepoint(ss), r.savepoint) << r.attrs.size() << " " << r.level;
    }
}

TEST(SsChunks, CoalescedInOffsetOrderUpToTheLimit)
{
    using R = std::vector<std::pair<uint64_t, uint64_t>>;
    const struct {
        R in;
        uint64_t limit;
        R want;
    } rows[] = {
        {{{300, 100}, {0, 100}, {100, 200}}, 1000, {{0, 400}}},
        {{{0, 100}, {100, 100}, {200, 100}, {300, 100}}, 150, {{0, 200}, {200, 200}}},
        {{{0, 100}, {150, 50}}, 1000, {{0, 100}, {150, 50}}},            // a gap stays
        {{{1ull << 63, 10}, {5, 5}}, 1000, {{5, 5}, {1ull << 63, 10}}},  // unsigned order
        {{}, 10, {}},
    };
    for (const auto &r : rows) {
        rchnk_t *c = new_rchnk(static_cast<uint32_t>(r.in.size()));
        ASSERT_NE(c, nullptr);
        for (size_t i = 0; i < r.in.size(); i++)
            c->rc_list.rc_val[i] = {r.in[i].first, r.in[i].second, 0};
        uint32_t count = c->rc_list.rc_len;
        clist_t *out = coalesce_chunks(c->rc_list.rc_val, r.limit, &count);
        ASSERT_NE(out, nullptr);
        R got;
        for (uint32_t i = 0; i < count; i++)
            got.push_back({out[i].low, out[i].high});
        EXPECT_EQ(got, r.want) << r.in.size() << " " << r.limit;
        free(out);
        free(c->rc_list.rc_val);
        free(c);
    }
}

}  // namespace
