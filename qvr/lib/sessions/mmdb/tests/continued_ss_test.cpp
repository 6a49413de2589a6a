// Continued save sets merged over the stand-in media database, and the
// retention and browse limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/text/qjtime.h"
#include "messages/msgrec.h"
#include "qvr/lib/sessions/mmdb/continued_ss.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/test_clock.h"

namespace {

using resdbt::text_of;

// One save set as a test case describes it. Pieces refer to each other by small case-local
// numbers, which id() turns into real ids, so the same table can be stored again under new ids.
struct Piece {
    int id;
    int cont;  // the piece it continues, 0 none
    bool continued;
    uint64_t size, files;
    const char *name;
    std::vector<std::pair<int64_t, std::vector<int>>> clones = {};  // id, fragment starts
    uint32_t clone_flags = 0;
};

// Each case stores its pieces under ids of its own: Base + n.
uint32_t Base = 0;

// Gives the same bytes for the same n as long as Base stands still. The creation fields differ
// from call to call and are therefore cleared, since the tests look records up and compare them by
// a freshly built id. For n = 0 the id stays all zero.
qjui_t id(int n)
{
    qjui_t q{};
    if (n) {
        qjui_create(&q, 6, Base + static_cast<uint32_t>(n));
        q.created = q.sequence = q.host = 0;
    }
    return q;
}
// The reverse of id(), valid only for ids made since the last store(), because that call moves
// Base.
int number(const qjui_t &q)
{
    return static_cast<int>(qjui_get_private(&q) - Base);
}

// Builds the record wholly from calloc and strdup, because store() releases it through the record
// library's own list free, which also frees the names, clones and fragments.
ss_t *make(const Piece &p)
{
    auto *s = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    s->ss_ssid = id(p.id);
    s->ss_contid = id(p.cont);
    s->ss_flags = p.continued ? SSF_CONTINUED : 0;
    s->ss_size = p.size;
    s->ss_nfiles = p.files;
    // Times rise with the piece number (piece 1 at 1001, piece 7 at 1007), which fixes the order
    // expected from a list sorted by time.
    s->ss_time = 1000 + p.id;
    s->ss_name = strdup(p.name);
    s->ss_host = strdup("client1");
    s->ss_clones.ss_clones_len = static_cast<uint32_t>(p.clones.size());
    // The extra element keeps the request above zero when a piece has no clones, as calloc may
    // return null for an empty request.
    s->ss_clones.ss_clones_val = static_cast<ssclone_t *>(
        std::calloc(p.clones.size() + 1, sizeof(ssclone_t)));
    for (size_t i = 0; i < p.clones.size(); ++i) {
        ssclone_t &c = s->ss_clones.ss_clones_val[i];
        c.ssc_cloneid = p.clones[i].first;
        c.ssc_flag = p.clone_flags;
        c.ssc_frag.ssc_frag_len = static_cast<uint32_t>(p.clones[i].second.size());
        c.ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(
            std::calloc(p.clones[i].second.size() + 1, sizeof(ssfrag_t)));
        for (size_t j = 0; j < p.clones[i].second.size(); ++j)
            c.ssc_frag.ssc_frag_val[j].sf_start = p.clones[i].second[j];
    }
    return s;
}

class ContinuedSs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
    }
    void TearDown() override
    {
        mif_t_reset();
        mmdb_control(0);
    }
    // Stores the pieces under a fresh id range and empties the call log.
    void store(const std::vector<Piece> &db)
    {
        // Records of earlier cases stay on the server, so each case moves on by 100 ids and cannot
        // meet them. Piece numbers must stay below 100, and Base has to move before make() builds
        // any id.
        Base += 100;
        ss_lst *head = nullptr, **tail = &head;
        for (const Piece &p : db) {
            *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
            (*tail)->ss = make(p);
            tail = &(*tail)->next;
        }
        ss_err_lst *errs = nullptr;
        // Failure can come back in two ways, as an error for the whole call or as a list of
        // errors, and the test data is good only if both are absent.
        errinfo *e = update_ss_lst_mmdb(head, &errs);
        ASSERT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(errs, nullptr);
        ss_err_lst_free(errs);
        ss_lst_free_all(head);
        // Emptied last, so that the store's own calls are not counted by fetches().
        ASSERT_TRUE(server_.proc.write_file(QVRSIMD_MMDBD_LOG, ""));
    }
    // Save-set fetches the media database answered since store(): by id
    // (53, one a call) and by continued-from id (56).
    int fetches()
    {
        std::istringstream in(server_.proc.read_file(QVRSIMD_MMDBD_LOG));
        int n = 0;
        for (std::string l; std::getline(in, l);)
            n += l.rfind("53 ", 0) == 0 || l == "56";
        return n;
    }

    resdbt::StandIn server_;
};

// Each piece is rounded up to whole KB before adding: 1000, 2048 and 1 bytes give 1 + 2 + 1 = 4,
// where rounding the total of 3049 would give 3. Each piece that continues another counts one file
// less, so the files are 10 + 19 + 4 = 33. Without the last piece that is 3 KB and 29 files,
// without the first 3 KB and 23.
const std::vector<Piece> Chain = {{1, 0, true, 1000, 10, "first"},
                                  {2, 1, true, 2048, 20, "second"},
                                  {3, 2, false, 1, 5, "third"}};

TEST_F(ContinuedSs, MergesChains)
{
    struct Case {
        const char *name;
        std::vector<Piece> db;
        int ask;
        uint64_t size, files;
        uint32_t flags;  // SSF_SIZE_IN_KB and SSF_INCOMPLETE as expected
        // Null in the cycle rows, where size, files and name are then not compared. Only the id,
        // the flags and the number of fetches are checked there.
        const char *merged_name;
    } cases[] = {
        {"by the middle piece", Chain, 2, 4, 33, SSF_SIZE_IN_KB, "first"},
        {"by the first piece", Chain, 1, 4, 33, SSF_SIZE_IN_KB, "first"},
        {"by the last piece", Chain, 3, 4, 33, SSF_SIZE_IN_KB, "first"},
        {"not in a chain", {{5, 0, false, 1000, 10, "alone"}}, 5, 1000, 10, 0, "alone"},
        {"last piece deleted",
         {Chain[0], Chain[1]},
         2,
         3,
         29,
         SSF_SIZE_IN_KB | SSF_INCOMPLETE,
         "first"},
        {"first piece deleted",
         {Chain[1], Chain[2]},
         3,
         3,
         23,
         SSF_SIZE_IN_KB | SSF_INCOMPLETE,
         "third"},
        {"cycle of two",
         {{1, 2, true, 1000, 10, "a"}, {2, 1, true, 2048, 20, "b"}},
         1,
         0,
         0,
         SSF_SIZE_IN_KB | SSF_INCOMPLETE,
         nullptr},
        {"cycle of three",
         {{1, 3, true, 1, 1, "a"}, {2, 1, true, 1, 1, "b"}, {3, 2, true, 1, 1, "c"}},
         2,
         0,
         0,
         SSF_SIZE_IN_KB | SSF_INCOMPLETE,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store(c.db);
        const qjui_t q = id(c.ask);
        ss_t *m = fetchsss_id(&q, 0);
        ASSERT_NE(m, nullptr);
        // The merged record answers under the id that was asked for, even when its name comes from
        // the first piece.
        EXPECT_EQ(std::memcmp(&m->ss_ssid, &q, sizeof q), 0);
        EXPECT_EQ(m->ss_flags & (SSF_SIZE_IN_KB | SSF_INCOMPLETE), c.flags);
        EXPECT_LE(fetches(), 4);  // every piece once, a cycle never twice
        if (c.merged_name) {
            EXPECT_EQ(m->ss_size, c.size);
            EXPECT_EQ(m->ss_nfiles, c.files);
            EXPECT_STREQ(m->ss_name, c.merged_name);
        }
        ss_rec_free(m);
    }
    // No case stores a piece 9, so under the current Base this id is unknown and the result must
    // be absent, not an empty record.
    const qjui_t missing = id(9);
    EXPECT_EQ(fetchsss_id(&missing, 0), nullptr);
}

TEST_F(ContinuedSs, ListMergesEachChainOnce)
{
    std::vector<Piece> db = Chain;
    db.push_back({7, 0, false, 5000, 2, "other"});
    store(db);
    // All three pieces are asked for, out of order and with an unrelated save set between them,
    // yet the chain must appear once. Unlike fetchsss_id, the merged entry here carries the first
    // piece's id.
    const qjui_t ids[] = {id(3), id(7), id(1), id(2)};
    ss_lst *l = fetchsss_ids(4, ids, 0);
    ASSERT_NE(l, nullptr);
    std::vector<std::pair<int, uint64_t>> got;
    for (ss_lst *n = l; n; n = n->next)
        got.push_back({number(n->ss->ss_ssid), n->ss->ss_size});
    // Sorted by time: the chain's first piece carries the chain.
    EXPECT_EQ(got, (std::vector<std::pair<int, uint64_t>>{{1, 4}, {7, 5000}}));
    EXPECT_EQ(l->ss->ss_nfiles, 33u);
    EXPECT_EQ(fetches(), 1);  // the list alone: its pieces are not fetched again
    ss_lst_free_all(l);
}

TEST_F(ContinuedSs, JoinsClonesInChainOrder)
{
    // Only the last piece's clone gets the flag. One incomplete piece must mark the whole merged
    // clone, and the run with 0 shows that merging does not set the flag by itself.
    for (uint32_t flag : {0u, SSCF_INCOMPLETE}) {
        SCOPED_TRACE(flag);
        std::vector<Piece> db = Chain;
        // Clone 7 is in all three pieces and its fragments must follow the chain: 10, then 20 and
        // 21, then 30. Clone 8 is in the first piece alone.
        db[0].clones = {{7, {10}}, {8, {11}}};
        db[1].clones = {{7, {20, 21}}};
        db[2].clones = {{7, {30}}};
        db[2].clone_flags = flag;
        store(db);
        for (int via_list = 0; via_list < 2; ++via_list) {
            const qjui_t q = id(2);
            ss_lst *l = via_list ? fetchsss_ids(1, &q, 1) : nullptr;
            // On the list route m is borrowed from the first node and goes with the list. On the
            // other route the test owns m, hence the two ways of freeing below.
            ss_t *m = via_list ? (l ? l->ss : nullptr) : fetchsss_id(&q, 1);
            ASSERT_NE(m, nullptr);
            ASSERT_EQ(m->ss_clones.ss_clones_len, 2u);
            const ssclone_t &c7 = m->ss_clones.ss_clones_val[0];
            EXPECT_EQ(c7.ssc_cloneid, 7);
            EXPECT_EQ(c7.ssc_flag & SSCF_INCOMPLETE, flag);
            std::vector<int64_t> starts;
            for (uint32_t i = 0; i < c7.ssc_frag.ssc_frag_len; ++i)
                starts.push_back(c7.ssc_frag.ssc_frag_val[i].sf_start);
            EXPECT_EQ(starts, (std::vector<int64_t>{10, 20, 21, 30}));
            // A clone only the first piece has keeps only its fragments.
            EXPECT_EQ(m->ss_clones.ss_clones_val[1].ssc_frag.ssc_frag_len, 1u);
            EXPECT_EQ(m->ss_size, 4u);
            if (via_list)
                ss_lst_free_all(l);
            else
                ss_rec_free(m);
        }
    }
}

TEST(RetentionLimit, RefusesTimesBeyondTheRange)
{
    // A clock that stands still: the limit is measured from "now".
    testutil::set_clock([]() -> time_t { return 1700000000; });
    const int64_t now = 1700000000;
    // The largest value stands for no end and is accepted although it lies far past the limit.
    // Beside a refused retention time it adds nothing to the message, as the row with far and
    // forever shows.
    const int64_t forever = std::numeric_limits<int64_t>::max();
    const int64_t far = now + (int64_t{1} << 32), near = now + 86400;
    const int64_t edge = far - 1;  // exactly 2^32 - 1 seconds ahead: still allowed
    struct {
        int64_t retention, browse;
        // The message tells which time is too far ahead: 195257 the retention time, 195258 the
        // browse time, 195259 both.
        int msg;  // 0: none
    } cases[] = {{0, forever, 0},  {forever, 0, 0},    {near, near, 0},        {far, 0, 195257},
                 {0, far, 195258}, {far, far, 195259}, {far, forever, 195257}, {edge, edge, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.retention << " " << c.browse);
        errinfo *e = check_max_browse_retention_time(c.retention, c.browse);
        EXPECT_EQ(e ? e->structext.id : 0, c.msg);
        // Every refusal carries the code 85006. Without an error the expected value is put in, so
        // accepted rows pass here.
        EXPECT_EQ(e ? e->code : 85006, 85006);
        msg_free(e);
    }
    testutil::set_clock(nullptr);
}

}  // namespace
