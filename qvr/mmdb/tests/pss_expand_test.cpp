// Parallel-stream primaries of a chain expanded with their dependents from
// the stand-in media database: order, count, the dependents' clones, and
// the chains that are refused.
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
#include "qvr/mmdb/pss_expand.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

// The three cleared fields could differ from call to call. Without them the same n gives the same
// bytes, which lets a dependent be stored, named in an attribute and recognised later through
// separate calls.
qjui_t pss_id(uint32_t n)
{
    qjui_t id{};
    qjui_create(&id, 6, n);
    id.created = id.sequence = id.host = 0;
    return id;
}

// The n of pss_id(n), or 0.
uint32_t number_of_id(const qjui_t &id)
{
    // The search covers 1 to 199, enough for the ids used here, the highest being 131. A test with
    // larger numbers would see 0 in its shape text.
    for (uint32_t n = 1; n < 200; ++n) {
        const qjui_t k = pss_id(n);
        if (std::memcmp(&k, &id, sizeof k) == 0)
            return n;
    }
    return 0;
}

// The written form of an id, as the values of "*mbs dependents" hold it.
std::string pss_id_text(uint32_t n)
{
    const qjui_t id = pss_id(n);
    char buf[QJUI_STRING_SIZE] = {};
    qjui_to_string(&id, buf, 1);
    return buf;
}

// A record n of client mars, name /data, with clones (ids, flags).
ss_t *pss_record(uint32_t n, int64_t time, std::vector<uint32_t> deps = {},
                 std::vector<std::pair<int64_t, uint32_t>> clones = {}, uint32_t flags = 0x4)
{
    // The caller owns the record. It ends in store(), which frees it, in ss_rec_free, or in a
    // csc_output that frees it when cleared.
    auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
    ss->ss_ssid = pss_id(n);
    ss->ss_time = time;
    ss->ss_flags = flags;
    ss->ss_host = strdup("mars");
    ss->ss_name = strdup("/data");
    // One value per dependent under the same name, in the order given, which need not be the order
    // of their save times.
    for (uint32_t d : deps)
        attrlist_add(&ss->ss_al, "*mbs dependents", pss_id_text(d).c_str());
    // Without clones the length stays 0 and the pointer null, as calloc left them.
    if (!clones.empty()) {
        ss->ss_clones.ss_clones_len = static_cast<uint32_t>(clones.size());
        ss->ss_clones.ss_clones_val = static_cast<ssclone_t *>(
            calloc(clones.size(), sizeof(ssclone_t)));
        for (size_t i = 0; i < clones.size(); ++i) {
            ss->ss_clones.ss_clones_val[i].ssc_cloneid = clones[i].first;
            ss->ss_clones.ss_clones_val[i].ssc_flag = clones[i].second;
        }
    }
    return ss;
}

TEST(PssExpand, MatchingClones)
{
    ss_t *p = pss_record(1, 100, {}, {{11, 0}, {12, 0}});
    ss_t *d = pss_record(2, 90, {}, {{21, 0}, {22, 0}});
    ss_t *bad = pss_record(3, 90, {}, {{31, 0}, {32, 0x1000}});
    ss_t *fewer = pss_record(4, 90, {}, {{41, 0}});
    // Clones are matched by position: 12 is the second clone of the primary, so the second of d,
    // 22, is its match. The result is 0 for an id the primary lacks, for a match flagged 0x1000,
    // and for a dependent with fewer clones, even if the position asked for exists there.
    struct Row {
        const ss_t *primary;
        int64_t cloneid;
        const ss_t *dependent;
        int64_t expected;
    } const rows[] = {
        {p, 0, d, 0},  {p, -1, d, 0},   {nullptr, 11, d, 0}, {p, 11, d, 21},    {p, 12, d, 22},
        {p, 13, d, 0}, {p, 12, bad, 0}, {p, 11, bad, 31},    {p, 11, fewer, 0},
    };
    for (const Row &row : rows)
        EXPECT_EQ(find_matching_cloneid(row.primary, row.cloneid, row.dependent), row.expected)
            << row.cloneid;
    for (ss_t *ss : {p, d, bad, fewer})
        ss_rec_free(ss);
}

class PssExpandStandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its server.
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
    }
    void TearDown() override { mif_t_reset(); }
    // Stores a record (an update of an unknown one stores it) and frees it.
    void store(ss_t *ss)
    {
        errinfo *e = update_ss(ss);
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        ss_rec_free(ss);
    }
    // A chain of records, newest first.
    static void chain(csc_output *out, std::vector<std::pair<ss_t *, int64_t>> nodes)
    {
        // The records pass to the answer, and csc_output_clear frees them with the nodes; a test
        // must not free them itself.
        ss_node **tail = &out->valid_ss_list;
        for (auto &[ss, clone] : nodes) {
            *tail = static_cast<ss_node *>(calloc(1, sizeof(ss_node)));
            (*tail)->ss = ss;
            (*tail)->cloneid = clone;
            tail = &(*tail)->next;
            // Counted along with the list, because the expansion is expected to raise the count by
            // the dependents it inserts.
            ++out->valid_ss_cnt;
        }
    }
    // "n@time/clone" of each node.
    static std::string shape(const csc_output &out)
    {
        std::string s;
        for (const ss_node *n = out.valid_ss_list; n; n = n->next)
            s += std::to_string(number_of_id(n->ss->ss_ssid)) + "@" +
                 std::to_string(n->ss->ss_time) + "/" + std::to_string(n->cloneid) + " ";
        return s;
    }

    // The order of these two matters: the tree is built before the server and, as members are
    // destroyed in reverse, outlives it.
    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(PssExpandStandIn, PrimariesGetTheirDependentsNewestFirst)
{
    // Dependents 2 and 3 have two clones each, to be matched with the primary's clone 12; 5 and 6
    // have none, as their primary is asked for with clone 0.
    store(pss_record(2, 990, {}, {{21, 0}, {22, 0}}));
    store(pss_record(3, 995, {}, {{31, 0}, {32, 0}}));
    store(pss_record(5, 890));
    store(pss_record(6, 895));
    csc_output out{};
    chain(&out,
          {{pss_record(1, 1000, {2, 3}, {{11, 0}, {12, 0}}), 12}, {pss_record(4, 900, {5, 6}), 0}});
    errinfo *e = expand_pss_ss(&out);
    ASSERT_EQ(e, nullptr) << resdbt::text_of(e);
    // Dependents follow their own primary by save time and not by attribute order: 3 at 995 comes
    // before 2 at 990. Clone 12 is the primary's second, so they get 32 and 22.
    EXPECT_EQ(shape(out), "1@1000/12 3@995/32 2@990/22 4@900/0 6@895/0 5@890/0 ");
    EXPECT_EQ(out.valid_ss_cnt, 6);
    // The answer's own attributes keep the dependents in the order of the primary's attribute, so
    // 2 is the first value although 3 is newer.
    const attr *deps = attrlist_find(out.attrs, "*mbs dependents");
    ASSERT_NE(deps, nullptr);
    ASSERT_NE(deps->values, nullptr);
    EXPECT_EQ(std::string(deps->values->text), pss_id_text(2));
    csc_output_clear(&out);
}

TEST_F(PssExpandStandIn, BrokenChainsAreRefused)
{
    store(pss_record(2, 990));
    store(pss_record(7, 1000));  // the primary's own time
    store(pss_record(8, 990, {}, {}, 0x10004));
    // None of these 32 is stored, yet the error expected is the excess and not a bad query, so the
    // number has to be refused first.
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 32; ++i)
        many.push_back(100 + i);
    // Each row's records are freed by the clear at the end of its turn, so a row can be used once
    // only.
    struct Row {
        std::vector<std::pair<ss_t *, int64_t>> nodes;
        const char *text;
    } rows[] = {
        // A single-stream save set older than a primary.
        {{{pss_record(1, 1000, {2}), 0}, {pss_record(4, 900), 0}}, "Mixed PSS & non-PSS chain."},
        {{{pss_record(1, 1000, many), 0}}, "(mars:/data) Excess number of dependents."},
        {{{pss_record(1, 1000, {99}), 0}}, "(mars:/data) Bad mmdb query results."},
        {{{pss_record(1, 1000, {8}), 0}}, "Invalid dependent save set record returned."},
        {{{pss_record(1, 1000, {2, 99}), 0}},
         "Invalid number of dependent saveset records returned."},
        {{{pss_record(1, 1000, {7}), 0}}, "Bad csc_output saveset_list order."},
    };
    for (Row &row : rows) {
        csc_output out{};
        chain(&out, row.nodes);
        errinfo *e = expand_pss_ss(&out);
        ASSERT_NE(e, nullptr) << row.text;
        EXPECT_EQ(e->code, 55000) << row.text;
        EXPECT_NE(resdbt::text_of(e).find(row.text), std::string::npos) << resdbt::text_of(e);
        // After a refusal the answer still owns its chain and is cleared like a good one.
        csc_output_clear(&out);
    }
    // A single-stream save set newer than a primary is no mixed chain.
    store(pss_record(3, 890));
    csc_output out{};
    // The save set at 1100 has no dependents but stands before the primary, so the chain is
    // accepted and grows from two to three with the dependent at 890.
    chain(&out, {{pss_record(9, 1100), 0}, {pss_record(1, 900, {3}), 0}});
    errinfo *e = expand_pss_ss(&out);
    EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
    EXPECT_EQ(out.valid_ss_cnt, 3);
    csc_output_clear(&out);
}

}  // namespace
