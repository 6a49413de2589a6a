// Flags carried over to dependent backups in the stand-in media database:
// which later save sets depend on one (levels, kinds, marks already set) and
// what the marking stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/mmdb/ss_dependents.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

qjui_t dep_id(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

struct DepRec {
    uint32_t n;
    const char *name;
    int64_t time;
    int level;
    uint32_t flags;
    bool block_based;
    const char *host = "mars";
    uint32_t volume = 0;  // of its one copy, none when 0
};

// The save sets of each chain, oldest first.
const DepRec kRecords[] = {
    {1, "/d", 100, 0, 0x4, false},
    {2, "/d", 200, 10, 0x4, false},
    {3, "/d", 300, 10, 0x4, false},
    {4, "/d", 400, 0, 0x4, false},
    {5, "/d", 500, 10, 0x4, false},
    {11, "/lv", 100, 1, 0x4, false},
    {12, "/lv", 200, 2, 0x4, false},
    {13, "/lv", 300, 3, 0x4, false},
    {14, "/lv", 400, 2, 0x4, false},
    {21, "/bb", 100, 0, 0x4, false},
    {22, "/bb", 150, 10, 0x4, true},
    {23, "/bb", 200, 10, 0x4, false},
    {31, "/m", 100, 0, 0x4, false},
    {32, "/m", 200, 10, 0x1104, false},
    {33, "/m", 300, 10, 0x4, false},
    {41, "/a", 100, 0, 0x4, false},
    {42, "/a", 200, 10, 0x104, false},
    {43, "/a", 300, 10, 0x4, false},
    {46, "/a", 100, 0, 0x4, false, "venus"},
    {47, "/a", 200, 10, 0x4, false, "venus"},
    {61, "/v", 100, 0, 0x4, false, "mars", 9},
    {62, "/v", 200, 10, 0x4, false, "mars", 9},
};

qjui_t vol_id(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 5, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

class SsDependents : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        for (const DepRec &r : kRecords) {
            auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
            ss->ss_ssid = dep_id(r.n);
            ss->ss_time = r.time;
            ss->ss_level = r.level;
            ss->ss_flags = r.flags;
            ss->ss_host = strdup(r.host);
            ss->ss_name = strdup(r.name);
            if (r.block_based)
                attrlist_set(&ss->ss_al, "*BlockBasedBackup", "Yes");
            if (r.volume) {
                ssclone_t c{};
                c.ssc_cloneid = 1;
                ssfrag_t f{};
                f.sf_volid = vol_id(r.volume);
                add_frag(&c, &f, 1);
                add_clone(ss, &c);
            }
            errinfo *e = update_ss(ss);
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
            ss_rec_free(ss);
        }
    }
    void TearDown() override { mif_t_reset(); }

    // The numbers of the save sets that have every bit of flags.
    std::vector<uint32_t> with_flags(uint32_t flags)
    {
        std::vector<uint32_t> out;
        for (const DepRec &r : kRecords) {
            const qjui_t id = dep_id(r.n);
            ss_t *ss = fetchss_id(&id, 1);
            EXPECT_NE(ss, nullptr) << r.n;
            if (ss && (ss->ss_flags & flags) == flags)
                out.push_back(r.n);
            ss_rec_free(ss);
        }
        return out;
    }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(SsDependents, MarkingFollowsTheChainOfEachKind)
{
    struct Row {
        std::vector<uint32_t> marks;   // marked in one call
        std::vector<uint32_t> marked;  // of the chain's numbers
        size_t purged;
    } const rows[] = {
        // The full and its incrementals, not the next full's.
        {{1}, {1, 2, 3}, 2},
        // Level 1, then higher levels up to the next level 2 or lower.
        {{11}, {11, 12, 13}, 2},
        // A block-based incremental is no dependent of a file-system full.
        {{21}, {21, 23}, 1},
        // One marked already (32) is passed over; the walk goes on.
        {{31}, {31, 32, 33}, 1},
        // 0x100 without the bit being set is no reason to pass 42 over; the
        // same name on another client (46) is that client's own chain.
        {{41, 46}, {41, 42, 43, 46, 47}, 3},
    };
    for (const Row &row : rows) {
        const uint32_t first = row.marks.front();
        std::vector<qjui_t> ids;
        for (uint32_t n : row.marks)
            ids.push_back(dep_id(n));
        index_purgelist_t *purge = nullptr;
        mark_saveset_dependents(static_cast<uint32_t>(ids.size()), ids.data(), nullptr, nullptr,
                                0x1000, 0, &purge);
        std::vector<uint32_t> chain;
        for (uint32_t n : with_flags(0x1004))
            if (n >= first && n < first + 10)
                chain.push_back(n);
        EXPECT_EQ(chain, row.marked) << first;
        // Every dependent is listed for the index purge with its save time.
        size_t purged = 0;
        for (const index_purgelist_t *p = purge; p; p = p->next)
            purged += p->count;
        EXPECT_EQ(purged, row.purged) << first;
        index_purgelist_free(purge);
    }
}

TEST_F(SsDependents, ClearingTakesTheMarkOffTheChain)
{
    const qjui_t id = dep_id(31);
    mark_saveset_dependents_nopurge(1, &id, nullptr, nullptr, 0x1000, 0);
    ASSERT_EQ(with_flags(0x1000), (std::vector<uint32_t>{31, 32, 33}));
    // The volume form without a volume clears the save sets' own mark.
    const qjui_t ids[] = {dep_id(31), dep_id(33)};
    mark_saveset_dependents_nopurge(2, ids, nullptr, nullptr, 0, 0x1000);
    EXPECT_EQ(with_flags(0x1000), (std::vector<uint32_t>{32}));
}

TEST_F(SsDependents, VolumeMarkGoesOnTheOnlyCopyAndTheChain)
{
    const qjui_t id = dep_id(61), vol = vol_id(9);
    mark_saveset_dependents_nopurge(1, &id, &vol, nullptr, 0x1000, 0);
    ss_t *ss = fetchss_id(&id, 1);
    ASSERT_NE(ss, nullptr);
    ASSERT_EQ(ss->ss_clones.ss_clones_len, 1u);
    EXPECT_EQ(ss->ss_clones.ss_clones_val[0].ssc_flag & 0x1000, 0x1000u);
    ss_rec_free(ss);
    EXPECT_EQ(with_flags(0x1000), (std::vector<uint32_t>{32, 61, 62}));  // 32 came marked
}

TEST(SsCmpHostNameTime, ClientThenNameThenTime)
{
    struct Row {
        const char *host_a, *name_a;
        int64_t time_a;
        const char *host_b, *name_b;
        int64_t time_b;
        int sign;
    } const rows[] = {
        {"mars", "/d", 100, "mars", "/d", 100, 0},  {"mars", "/d", 100, "mars", "/d", 200, -1},
        {"mars", "/d", 200, "mars", "/d", 100, 1},  {"mars", "/e", 100, "mars", "/d", 200, 1},
        {"mars", "/e", 100, "venus", "/d", 50, -1}, {nullptr, "/d", 100, "", "/d", 100, 0},
    };
    for (const Row &r : rows) {
        ss_t a{}, b{};
        a.ss_host = const_cast<char *>(r.host_a);
        a.ss_name = const_cast<char *>(r.name_a);
        a.ss_time = r.time_a;
        b.ss_host = const_cast<char *>(r.host_b);
        b.ss_name = const_cast<char *>(r.name_b);
        b.ss_time = r.time_b;
        const int c = ss_cmp_host_name_time(&a, &b);
        EXPECT_EQ((c > 0) - (c < 0), r.sign)
            << r.name_a << " " << r.time_a << " " << r.name_b << " " << r.time_b;
    }
}

}  // namespace
