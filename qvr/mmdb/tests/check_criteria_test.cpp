// The check criteria over chains stored in the stand-in media database: the
// "incr_synth_full" decision of the save program, a broken chain that turns
// into a full, and the synthetic-full answers.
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
#include "qvr/mmdb/check_criteria.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using Attrs = std::vector<std::pair<const char *, const char *>>;

struct CcRec {
    uint32_t n;
    const char *name;
    int64_t time;
    int level;
    uint32_t flags;
    Attrs attrs;
};

ss_t *cc_record(const CcRec &r)
{
    auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
    qjui_create(&ss->ss_ssid, 6, r.n);
    ss->ss_ssid.created = ss->ss_ssid.sequence = ss->ss_ssid.host = 0;
    ss->ss_time = r.time;
    ss->ss_level = r.level;
    ss->ss_flags = r.flags;
    ss->ss_host = strdup("mars");
    ss->ss_name = strdup(r.name);
    for (const auto &[name, value] : r.attrs)
        attrlist_add(&ss->ss_al, name, value);
    return ss;
}

const char *const kCcAnchor = "*anchor save set time";
const char *const kCcRange = "*ss index time range";
const char *const kCcRenamed = "*ss index lookup for renamed dir";
const char *const kCcStart = "*backup start time";

// A full, two incrementals linked to it, a name without a full, and a chain
// whose incremental is anchored on nothing.
const CcRec kChain[] = {
    {1, "/c", 100, 0, 0x4, {{kCcStart, "100"}, {"*mbs dependents", "x"}}},
    {2,
     "/c",
     200,
     10,
     0x4,
     {{kCcStart, "200"}, {kCcAnchor, "100"}, {kCcRenamed, "Enabled"}, {kCcRange, "100:100"}}},
    {3,
     "/c",
     300,
     10,
     0x4,
     {{kCcStart, "300"}, {kCcAnchor, "200"}, {kCcRenamed, "Enabled"}, {kCcRange, "100:200"}}},
    {11, "/full", 100, 0, 0x4, {{kCcStart, "95"}}},
    {21,
     "/gap",
     100,
     10,
     0x4,
     {{kCcStart, "100"}, {kCcAnchor, "50"}, {kCcRenamed, "Enabled"}, {kCcRange, "50:50"}}},
    {31, "/gap2", 10, 0, 0x4, {{kCcStart, "10"}}},
    {32,
     "/gap2",
     100,
     10,
     0x4,
     {{kCcStart, "100"}, {kCcAnchor, "50"}, {kCcRenamed, "Enabled"}, {kCcRange, "10:50"}}},
};

class CheckCriteria : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        for (const CcRec &r : kChain) {
            ss_t *ss = cc_record(r);
            errinfo *e = update_ss(ss);
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
            ss_rec_free(ss);
        }
    }
    void TearDown() override { mif_t_reset(); }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(CheckCriteria, IncrSynthFullDecision)
{
    struct Row {
        const char *name;
        int level, status, count;
        int64_t start, low, high, time;
    } const rows[] = {
        // The chain reaches its full: an incremental on the newest member.
        {"/c", 10, 3, 0, 300, 100, 300, 300},
        // The newest is a full: an incremental on it, its streams counted.
        {"/full", 10, 0, 1, 95, 100, 100, 95},
        // No usable full, or no save sets at all: a full.
        {"/gap", 0, 3, 0, 0, 0, 0, 0},
        {"/none", 0, 3, 0, 0, 0, 0, 0},
        // An anchor that names no save set: the walk restarts at the full
        // below it and the new backup is a level 9 on that full.
        {"/gap2", 9, 0, 1, 10, 10, 10, 10},
    };
    for (const Row &row : rows) {
        int64_t start = -1, low = -1, high = -1, time = -1;
        int count = -1, level = -1, status = -1;
        errinfo *e = csc_get_savetime("mars", row.name, -10, &start, &low, &high, 0, &count, &time,
                                      &level, &status);
        ASSERT_EQ(e, nullptr) << row.name << ": " << resdbt::text_of(e);
        EXPECT_EQ(level, row.level) << row.name;
        EXPECT_EQ(status, row.status) << row.name;
        EXPECT_EQ(count, row.count) << row.name;
        EXPECT_EQ(start, row.start) << row.name;
        EXPECT_EQ(low, row.low) << row.name;
        EXPECT_EQ(high, row.high) << row.name;
        EXPECT_EQ(time, row.time) << row.name;
    }
    errinfo *e = csc_get_savetime("mars", "/c", 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                  nullptr, nullptr);
    EXPECT_NE(resdbt::text_of(e).find("Requested level should be 'incr_synth_full'"),
              std::string::npos);
}

TEST_F(CheckCriteria, SyntheticFull)
{
    csc_input in{};
    in.client = "mars";
    in.mode = 1;
    // The newest save set is a full: nothing to consolidate.
    in.name = "/full";
    csc_output out{};
    errinfo *e = check_criteria(&in, &out);
    EXPECT_NE(resdbt::text_of(e).find("in time range is full, synthetic full unnecessary."),
              std::string::npos)
        << resdbt::text_of(e);
    EXPECT_EQ(out.status, 4);
    csc_output_clear(&out);

    // The chain of /c: the three members newest first, anchored on the
    // newest one's backup time, with save times after it left free.
    in.name = "/c";
    e = check_criteria(&in, &out);
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    EXPECT_EQ(out.status, 3);
    EXPECT_EQ(out.level, 0);
    EXPECT_EQ(out.time, 300);
    ASSERT_EQ(out.valid_ss_cnt, 3);
    std::string times;
    for (const ss_node *n = out.valid_ss_list; n; n = n->next)
        times += std::to_string(n->ss->ss_time) + " ";
    EXPECT_EQ(times, "300 200 100 ");
    const attr *a = attrlist_find(out.attrs, "*Synthetic full");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->values->text, "Yes");
    a = attrlist_find(out.attrs, "time range sstime");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->values->text).rfind("301:", 0), 0u) << a->values->text;
    csc_output_clear(&out);

    // The same chain handed in by the caller: the answer holds copies.
    ss_node nodes[3] = {};
    for (int i = 0; i < 3; ++i) {
        nodes[i].ss = cc_record(kChain[i]);
        nodes[i].next = i < 2 ? &nodes[i + 1] : nullptr;
    }
    in.savesets = nodes;
    e = check_criteria(&in, &out);
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    EXPECT_EQ(out.valid_ss_cnt, 3);
    csc_output_clear(&out);
    for (ss_node &n : nodes)
        ss_rec_free(n.ss);
}

TEST_F(CheckCriteria, NextSaveTimeLooksPastBootstrapsAndIndexes)
{
    // One record a page: the search goes on after a bootstrap and an index
    // entry of the same time, then after the next time.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_CONF, "page 1\n"));
    for (const CcRec &r :
         {CcRec{41, "bootstrap", 500, 0, 0x4, {}}, CcRec{42, "index:mars", 500, 0, 0x4, {}},
          CcRec{43, "index:mars", 600, 0, 0x4, {}}, CcRec{44, "/later", 700, 0, 0x4, {}}}) {
        ss_t *ss = cc_record(r);
        errinfo *e = update_ss(ss);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        ss_rec_free(ss);
    }
    EXPECT_EQ(next_savetime_after("mars", 450, 10000), 700);
    EXPECT_EQ(next_savetime_after("mars", 701, 10000), 10000);
}

}  // namespace
