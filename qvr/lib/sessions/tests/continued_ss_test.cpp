// Continued save sets merged over an in-memory media database, and the
// retention and browse limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/sessions/continued_ss.h"
#include "qvr/lib/sessions/session_seam.h"

namespace {

// One row of the fake media database. make() turns it into the ss_t record that the code under
// test receives, so a test describes a whole chain as a short table.
struct Piece {
    int id;
    int cont;  // the piece it continues, 0 none
    bool continued;
    uint64_t size, files;
    const char *name;
    std::vector<std::pair<int64_t, std::vector<int>>> clones = {};  // id, fragment starts
    // Given to every clone of the piece alike.
    uint32_t clone_flags = 0;
};

// The fetch doubles scan this in order, so the first matching row wins. Fetches counts calls of
// fetch_id and fetch_next, including those that find nothing; fetch_ids is not counted.
std::vector<Piece> Db;
int Fetches = 0;

// Puts n in the leading bytes and a 1 in byte 19, so different numbers give different ids and the
// number can be read back from the front. With n = 0 the id stays all zero, which is what make()
// stores as ss_contid for a piece that continues nothing.
qjui_t id(int n)
{
    qjui_t q{};
    if (n)
        std::memcpy(&q, &n, sizeof n), reinterpret_cast<unsigned char *>(&q)[19] = 1;
    return q;
}

// Builds a fresh heap record on each call, with its strings, clones and fragments allocated
// separately. Whoever receives it owns it and ends it with ss_rec_free, or with ss_lst_free_all
// when it hangs in a list.
ss_t *make(const Piece &p)
{
    auto *s = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
    s->ss_ssid = id(p.id);
    s->ss_contid = id(p.cont);
    s->ss_flags = p.continued ? SSF_CONTINUED : 0;
    s->ss_size = p.size;
    s->ss_nfiles = p.files;
    // Times follow the piece numbers (piece 3 gets 1003), so sorting by time is the same as
    // sorting by number.
    s->ss_time = 1000 + p.id;
    s->ss_name = strdup(p.name);
    s->ss_host = strdup("client1");
    s->ss_clones.ss_clones_len = static_cast<uint32_t>(p.clones.size());
    // One element more than needed keeps the request above zero bytes, for which calloc may return
    // null. The length field still holds the true count. The fragment array below does the same.
    s->ss_clones.ss_clones_val = static_cast<ssclone_t *>(std::calloc(p.clones.size() + 1, sizeof(ssclone_t)));
    for (size_t i = 0; i < p.clones.size(); ++i) {
        ssclone_t &c = s->ss_clones.ss_clones_val[i];
        c.ssc_cloneid = p.clones[i].first;
        c.ssc_flag = p.clone_flags;
        c.ssc_frag.ssc_frag_len = static_cast<uint32_t>(p.clones[i].second.size());
        c.ssc_frag.ssc_frag_val = static_cast<ssfrag_t *>(std::calloc(p.clones[i].second.size() + 1, sizeof(ssfrag_t)));
        for (size_t j = 0; j < p.clones[i].second.size(); ++j)
            c.ssc_frag.ssc_frag_val[j].sf_start = p.clones[i].second[j];
    }
    return s;
}

// Compares whole ids, not just the number in front. The result points into Db and is valid only
// until Db is next assigned or cleared.
const Piece *find(const qjui_t *q)
{
    for (const Piece &p : Db)
        if (const qjui_t k = id(p.id); std::memcmp(q, &k, sizeof *q) == 0)
            return &p;
    return nullptr;
}

class ContinuedSs : public ::testing::Test {
protected:
    void SetUp() override
    {
        continued_ss_ops ops;
        ops.fetch_id = [](const qjui_t *q, int) -> ss_t * {
            ++Fetches;
            const Piece *p = find(q);
            return p ? make(*p) : nullptr;
        };
        // Finds the piece that continues q, the step forwards along a chain. The p.cont test keeps
        // pieces that continue nothing from matching an all-zero id.
        ops.fetch_next = [](const qjui_t *q) -> ss_t * {
            ++Fetches;
            for (const Piece &p : Db)
                if (const qjui_t k = id(p.cont); p.cont && std::memcmp(q, &k, sizeof *q) == 0)
                    return make(p);
            return nullptr;
        };
        // Answers in the order of the request and skips ids without a row, so the list can be
        // shorter than n, or null. Leaving Fetches alone lets a test tell this bulk read from
        // later single fetches.
        ops.fetch_ids = [](uint32_t n, const qjui_t *ids, int) -> ss_lst * {
            ss_lst *head = nullptr, **tail = &head;
            for (uint32_t i = 0; i < n; ++i)
                if (const Piece *p = find(&ids[i])) {
                    *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
                    (*tail)->ss = make(*p);
                    tail = &(*tail)->next;
                }
            return head;
        };
        continued_ss_set_ops(&ops);
        session_seam_set_ops(nullptr);
        Fetches = 0;
    }
    // Db is shared by all tests here, so it is emptied along with the removal of the doubles.
    void TearDown() override
    {
        continued_ss_set_ops(nullptr);
        Db.clear();
    }
};

// The expected merged size is 4 because each piece is rounded up to whole KB before adding: 1000,
// 2048 and 1 bytes give 1 + 2 + 1. Rounding the byte total of 3049 would give 3. The expected 33
// files are 10 + 20 + 5 less one for each of the two pieces that continue another.
const std::vector<Piece> Chain = {{1, 0, true, 1000, 10, "first"},
                                  {2, 1, true, 2048, 20, "second"},
                                  {3, 2, false, 1, 5, "third"}};

TEST_F(ContinuedSs, MergesChains)
{
    // The file counts of the broken chains follow the same pattern: without the last piece 10 + 20
    // - 1 = 29, without the first 20 + 5 - 2 = 23, as piece 2 still names a predecessor. Rows with
    // a null merged_name check only the id, the flags and the number of fetches; their size and
    // files are not compared.
    struct Case {
        const char *name;
        std::vector<Piece> db;
        int ask;
        uint64_t size, files;
        uint32_t flags;  // SSF_SIZE_IN_KB and SSF_INCOMPLETE as expected
        const char *merged_name;
    } cases[] = {
        {"by the middle piece", Chain, 2, 4, 33, SSF_SIZE_IN_KB, "first"},
        {"by the first piece", Chain, 1, 4, 33, SSF_SIZE_IN_KB, "first"},
        {"by the last piece", Chain, 3, 4, 33, SSF_SIZE_IN_KB, "first"},
        {"not in a chain", {{5, 0, false, 1000, 10, "alone"}}, 5, 1000, 10, 0, "alone"},
        {"last piece deleted", {Chain[0], Chain[1]}, 2, 3, 29, SSF_SIZE_IN_KB | SSF_INCOMPLETE, "first"},
        {"first piece deleted", {Chain[1], Chain[2]}, 3, 3, 23, SSF_SIZE_IN_KB | SSF_INCOMPLETE, "third"},
        {"cycle of two", {{1, 2, true, 1000, 10, "a"}, {2, 1, true, 2048, 20, "b"}}, 1, 0, 0,
         SSF_SIZE_IN_KB | SSF_INCOMPLETE, nullptr},
        {"cycle of three", {{1, 3, true, 1, 1, "a"}, {2, 1, true, 1, 1, "b"}, {3, 2, true, 1, 1, "c"}}, 2, 0,
         0, SSF_SIZE_IN_KB | SSF_INCOMPLETE, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Db = c.db;
        Fetches = 0;
        const qjui_t q = id(c.ask);
        ss_t *m = fetchsss_id(&q, 0);
        ASSERT_NE(m, nullptr);
        // The merged set answers under the id that was asked for, even when its name comes from
        // the first piece.
        EXPECT_EQ(std::memcmp(&m->ss_ssid, &q, sizeof q), 0);
        EXPECT_EQ(m->ss_flags & (SSF_SIZE_IN_KB | SSF_INCOMPLETE), c.flags);
        EXPECT_LE(Fetches, 4);  // every piece once, a cycle never twice
        if (c.merged_name) {
            EXPECT_EQ(m->ss_size, c.size);
            EXPECT_EQ(m->ss_nfiles, c.files);
            EXPECT_STREQ(m->ss_name, c.merged_name);
        }
        ss_rec_free(m);
    }
    const qjui_t missing = id(9);
    // An id without any row gives null, unlike a chain with a lost piece, which still gives a set
    // marked SSF_INCOMPLETE.
    EXPECT_EQ(fetchsss_id(&missing, 0), nullptr);
}

TEST_F(ContinuedSs, ListMergesEachChainOnce)
{
    Db = Chain;
    Db.push_back({7, 0, false, 5000, 2, "other"});
    // Deliberately out of chain order, with the unrelated set 7 in between, so neither the merge
    // nor the order of the result can lean on the order of the request.
    const qjui_t ids[] = {id(3), id(7), id(1), id(2)};
    ss_lst *l = fetchsss_ids(4, ids, 0);
    ASSERT_NE(l, nullptr);
    std::vector<std::pair<int, uint64_t>> got;
    for (ss_lst *n = l; n; n = n->next)
        got.push_back({reinterpret_cast<const int *>(&n->ss->ss_ssid)[0], n->ss->ss_size});
    // Sorted by time: the chain's first piece carries the chain.
    EXPECT_EQ(got, (std::vector<std::pair<int, uint64_t>>{{1, 4}, {7, 5000}}));
    EXPECT_EQ(l->ss->ss_nfiles, 33u);
    EXPECT_EQ(Fetches, 0);  // the pieces in the list are not fetched again
    ss_lst_free_all(l);
}

// Clone 7 is in all three pieces and clone 8 only in the first. Asking for the middle piece forces
// a walk in both directions, once through the single fetch and once through the list call.
TEST_F(ContinuedSs, JoinsClonesInChainOrder)
{
    // Only the last piece carries the flag, so the second round shows that one incomplete part
    // marks the joined clone.
    for (uint32_t flag : {0u, SSCF_INCOMPLETE}) {
        SCOPED_TRACE(flag);
        Db = Chain;
        Db[0].clones = {{7, {10}}, {8, {11}}};
        Db[1].clones = {{7, {20, 21}}};
        Db[2].clones = {{7, {30}}};
        Db[2].clone_flags = flag;
        for (int via_list = 0; via_list < 2; ++via_list) {
            const qjui_t q = id(2);
            ss_lst *l = via_list ? fetchsss_ids(1, &q, 1) : nullptr;
            // On the list route m belongs to l and is freed with it; on the other route the test
            // owns m itself. The release at the end of the loop follows this split.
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

// Both 0 and the largest 64-bit value are accepted, as is a time one day ahead, while a time 2^32
// seconds ahead is refused. The message tells which argument was out of range: 195257 retention,
// 195258 browse, 195259 both. In the last row browse is the accepted maximum, so only retention is
// reported.
TEST(RetentionLimit, RefusesTimesBeyondTheRange)
{
    const int64_t now = time(nullptr);
    const int64_t forever = std::numeric_limits<int64_t>::max();
    const int64_t far = now + (int64_t{1} << 32), near = now + 86400;
    struct {
        int64_t retention, browse;
        int msg;  // 0: none
    } cases[] = {{0, forever, 0},      {forever, 0, 0},       {near, near, 0},
                 {far, 0, 195257},     {0, far, 195258},      {far, far, 195259},
                 {far, forever, 195257}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.retention << " " << c.browse);
        errinfo *e = check_max_browse_retention_time(c.retention, c.browse);
        EXPECT_EQ(e ? e->structext.id : 0, c.msg);
        // An accepted row has no error to inspect, so the expected code is put in its place and
        // the check passes; it bites only when an error came back.
        EXPECT_EQ(e ? e->code : 85006, 85006);
        msg_free(e);
    }
}

}  // namespace
