// The save sets a consolidation starts from, read from the stand-in media
// database: the stored form of the name, snapshots dropped, the latest
// usable full, the pruned chain, and the backup mode of the check criteria.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/mmdb/consolidation.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

struct Rec {
    uint32_t n;
    const char *name;
    int64_t time;
    int level;
    uint32_t flags;
    bool block_based;
};

class Consolidation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        const Rec recs[] = {
            {1, "/data", 100, 0, 0x4, false},        {2, "/data", 150, 10, 0x4, false},
            {3, "/data", 200, 0, 0x4, false},        {4, "/data", 250, 10, 0x4, false},
            {5, "/data", 260, 10, 0x4000004, false},  // a snapshot
            {6, "/data", 300, 1, 0x4, false},        {7, "/data", 280, 0, 0x10004, false},
            {8, "/abort", 100, 0, 0x10004, false},   {9, "/blocks", 100, 0, 0x4, true},
            {10, "/blocks", 150, 10, 0x4, true},     {11, "/blocks", 170, 10, 0x4, false},
            {12, "/raw\xff", 100, 0, 0x4, false},
        };
        for (const Rec &r : recs) {
            auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
            qjui_create(&ss->ss_ssid, 6, r.n);
            ss->ss_ssid.created = ss->ss_ssid.sequence = ss->ss_ssid.host = 0;
            ss->ss_time = r.time;
            ss->ss_level = r.level;
            ss->ss_flags = r.flags;
            ss->ss_host = strdup("mars");
            ss->ss_name = strdup(r.name);
            if (r.block_based)
                attrlist_set(&ss->ss_al, "*BlockBasedBackup", "Yes");
            errinfo *e = update_ss(ss);
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
            ss_rec_free(ss);
        }
    }
    void TearDown() override { mif_t_reset(); }

    // "time/level" of each surviving save set, or the error's text.
    std::string query(const char *name, int prune, int any_case, int64_t *latest = nullptr,
                      std::string *matched = nullptr, std::string *after = nullptr)
    {
        std::vector<char> buf(name, name + strlen(name) + 1);
        buf.resize(buf.size() + 1, '\0');
        int64_t full = 0;
        char *m = nullptr;
        ssr_rslt *r = nullptr;
        errinfo *e = get_consolidation_savesets("mars", buf.data(), 0, 0, prune, any_case, &full,
                                                &m, &r);
        if (after)
            *after = buf.data();
        if (e)
            return "error " + resdbt::text_of(e);
        std::string out;
        for (const ss_lst *l = r->list; l; l = l->next)
            out += std::to_string(l->ss->ss_time) + "/" + std::to_string(l->ss->ss_level) + " ";
        if (latest)
            *latest = full;
        if (matched)
            *matched = m ? m : "";
        free(m);
        ssr_rslt_free(r);
        return out;
    }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(Consolidation, ChainFromTheLatestFull)
{
    int64_t latest = 0;
    std::string matched;
    // Unpruned: every save set but the snapshot, in the database's order.
    EXPECT_EQ(query("/data", 0, 0, &latest, &matched), "100/0 150/10 200/0 250/10 280/0 300/1 ");
    EXPECT_EQ(latest, 200);  // the aborted full at 280 is not usable
    EXPECT_EQ(matched, "/data");
    // Pruned: the latest full and the incrementals after it.
    EXPECT_EQ(query("/data", 1, 0, &latest), "200/0 250/10 300/1 ");
}

TEST_F(Consolidation, NameForms)
{
    const std::string too_long = "/" + std::string(12286, 'a');
    struct Row {
        const char *name;
        int any_case;
        const char *result;  // a prefix of the answer
        const char *matched;
    } const rows[] = {
        // Stored without the trailing separator: found on the second pass.
        {"/data/", 0, "100/0 ", "/data"},
        {"/DATA", 1, "100/0 ", "/data"},
        {"/DATA", 0, "error There is no save set called '/DATA' for client 'mars'.", ""},
        {"/abort", 0, "error Unable to find latest full save set called '/abort'", ""},
        // Marked text of a raw byte: stored with the byte itself.
        {"/raw\xef\xa3\xbf", 0, "100/0 ", "/raw\xff"},
        {too_long.c_str(), 0, "error Save set name /aaa", ""},
    };
    for (const Row &row : rows) {
        std::string matched, after;
        const std::string got = query(row.name, 0, row.any_case, nullptr, &matched, &after);
        EXPECT_EQ(got.rfind(row.result, 0), 0u) << row.name << ": " << got;
        EXPECT_EQ(matched, row.matched) << row.name;
        // The caller's text is changed only during the call.
        EXPECT_EQ(after, row.name);
    }
}

TEST_F(Consolidation, CheckCriteriaKeepTheirBackupMode)
{
    struct Row {
        const char *name;
        int block_based;
        int count;
    } const rows[] = {
        {"/blocks", 1, 2},
        {"/blocks", 0, 1},
        {"/blocks", 2, 3},
        {"/data", 1, 0},  // only file-system save sets: nothing
    };
    for (const Row &row : rows) {
        csc_input in{};
        in.client = "mars";
        in.name = row.name;
        in.block_based = row.block_based;
        int count = -1;
        ss_node *list = nullptr;
        char *matched = nullptr;
        errinfo *e = csc_get_savesets(&in, &count, &list, &matched);
        ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
        EXPECT_EQ(count, row.count) << row.name << " " << row.block_based;
        int nodes = 0;
        for (const ss_node *n = list; n; n = n->next, ++nodes)
            EXPECT_EQ(n->cloneid, 0);
        EXPECT_EQ(nodes, row.count);
        EXPECT_STREQ(matched, row.name);
        free(matched);
        ss_node_list_free(list);
    }
}

}  // namespace
