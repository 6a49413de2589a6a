// Checkpoint-restart sequences: order, gaps, ids, unusable pieces removed
// from the stand-in's index and media database (and a piece still being
// written kept), and the restart decision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/direct/index_route.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_crss.h"
#include "qvr/lib/sessions/records/mmdb_lists.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "rpc/lib/clnt/clnt.h"
#include "testbed/qvrsimd/indexd.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using resdbt::text_of;

// Both bits are needed: in the cases below a piece with 0x800 but without 0x4 is treated as
// unusable.
constexpr uint32_t kUsable = 0x800 | 0x4;

// A null seq or id leaves that attribute off the save set altogether, which is how the cases for
// missing numbers are made. The id defaults to 77 so that most pieces share one sequence.
struct Piece {
    int64_t time;
    const char *seq;
    uint32_t flags;
    const char *id = "77";
};

// Builds the list in memory only, in the order given and without sorting. Nodes, records and host
// names are heap allocated because ss_lst_free_all releases them later.
ss_lst *sequence(const std::vector<Piece> &pieces)
{
    // tail points at the pointer to fill next, first head and then each node's next, so the first
    // piece needs no special case.
    ss_lst *head = nullptr, **tail = &head;
    uint32_t n = 0;
    for (const Piece &p : pieces) {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        qjui_create(&ss->ss_ssid, 6, ++n);
        ss->ss_time = p.time;
        ss->ss_flags = p.flags;
        // The same client name as the index made in SetUp and the one get_cr_sequence is asked
        // about.
        ss->ss_host = strdup("mars");
        if (p.id)
            attrlist_set(&ss->ss_al, "*checkpoint_id", p.id);
        if (p.seq)
            attrlist_set(&ss->ss_al, "*checkpoint_seq", p.seq);
        *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        (*tail)->ss = ss;
        tail = &(*tail)->next;
    }
    return head;
}

// Against the stand-in server: pieces live in its media database, the
// client's index exists, and removals go through both.
class CrSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        ASSERT_TRUE(server_.proc.route(QVRSIMD_INDEXD_PROG, QVRSIMD_INDEXD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        mmdb_control(1);
        CLIENT *clnt = nullptr;
        errinfo *e = index_connect("localhost", &clnt, 0);
        ASSERT_EQ(e, nullptr) << text_of(e);
        index_handle_t *h = nullptr;
        // The session is started and ended with nothing written between, which is enough to make
        // an index for mars exist.
        e = index_start(clnt, "mars", 1, 1, 1, &h);
        ASSERT_EQ(e, nullptr) << text_of(e);
        e = index_end(h, 1);
        EXPECT_EQ(e, nullptr) << text_of(e);
        clnt_destroy_with_auth(&clnt);
    }
    void TearDown() override
    {
        mif_t_reset();
        // Undoes the mmdb_control(1) of SetUp, so the setting does not carry over into the next
        // test.
        mmdb_control(0);
    }
    // The pieces, stored in the media database as well.
    ss_lst *stored(const std::vector<Piece> &pieces)
    {
        ss_lst *l = sequence(pieces);
        ss_err_lst *errs = nullptr;
        errinfo *e = update_ss_lst_mmdb(l, &errs);
        EXPECT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(errs, nullptr);
        ss_err_lst_free(errs);
        // Ids and times are copied out of the list, so removed() still works after the list is
        // freed. Clearing first limits it to the pieces of the latest call.
        ids_.clear();
        for (ss_lst *n = l; n; n = n->next)
            ids_.push_back({n->ss->ss_ssid, n->ss->ss_time});
        // The log is emptied last, so that index_deletions() counts only what is asked after this
        // point.
        EXPECT_TRUE(server_.proc.write_file(QVRSIMD_INDEXD_LOG, ""));
        return l;
    }
    // Save times of the stored pieces the media database no longer holds.
    std::vector<int64_t> removed()
    {
        std::vector<int64_t> gone;
        for (const auto &[id, time] : ids_) {
            // Each stored id is looked up again, and a null result means that the record is gone.
            // The save time is what gets reported because the cases name their pieces by it.
            ss_t *ss = fetchss_id(&id, 0);
            if (!ss)
                gone.push_back(time);
            ss_rec_free(ss);
        }
        return gone;
    }
    // Index deletions asked since stored().
    size_t index_deletions()
    {
        std::istringstream in(server_.proc.read_file(QVRSIMD_INDEXD_LOG));
        size_t n = 0;
        for (std::string l; std::getline(in, l);)
            n += l.rfind("delete_ss ", 0) == 0;
        return n;
    }

    resdbt::StandIn server_;
    std::vector<std::pair<qjui_t, int64_t>> ids_;
};

// The pieces of a sequence come oldest first, whatever order the database
// gives, and the last is the newest; another sequence's piece stays out.
TEST_F(CrSequence, TheSequenceOfAnIdOldestFirst)
{
    // The list is freed as soon as it is stored, so what get_cr_sequence returns must come from
    // the database.
    ss_lst_free_all(stored({{1020, "3", kUsable, "1000"},
                            {1000, "1", kUsable, "1000"},
                            {1010, "2", kUsable, "1000"},
                            {1005, "1", kUsable, "999"}}));
    ss_lst *list = nullptr;
    ss_t *last = nullptr;
    errinfo *e = get_cr_sequence("mars", "1000", &list, &last);
    ASSERT_EQ(e, nullptr) << text_of(e);
    std::vector<int64_t> times;
    for (ss_lst *n = list; n; n = n->next)
        times.push_back(n->ss->ss_time);
    EXPECT_EQ(times, (std::vector<int64_t>{1000, 1010, 1020}));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->ss_time, 1020);
    // Only the list is freed; last gets no free of its own.
    ss_lst_free_all(list);
    // A checkpoint id with trailing letters is an error and not a search that finds nothing.
    e = get_cr_sequence("mars", "10x", &list, &last);
    ASSERT_NE(e, nullptr);
    err_free(e);
}

TEST_F(CrSequence, ChecksStopAtTheFirstFault)
{
    // A piece without 0x4, or with 0x1000, is unusable and is removed. If a usable piece with its
    // number came before the gap matters, as in 1,2,2,3, the sequence is still valid; losing the
    // first piece gives 82437 even when another 1 follows. With 0x10000 added to a piece lacking
    // 0x4 the error is the same but nothing is removed, while 0x10000 on a usable piece is
    // accepted. Gaps, equal times, mixed ids and missing attributes are errors that remove
    // nothing.
    const struct {
        const char *name;
        std::vector<Piece> pieces;
        int msg;  // 0: valid
        std::vector<int64_t> removed;
    } cases[] = {
        {"1,2,2,3 with the first 2 unusable",
         {{10, "1", kUsable}, {20, "2", 0x800}, {30, "2", kUsable}, {40, "3", kUsable}},
         0,
         {20}},
        {"unusable first piece",
         {{10, "1", 0x800 | 0x4 | 0x1000}, {20, "1", kUsable}},
         82437,
         {10}},
        {"1,3", {{10, "1", kUsable}, {20, "3", kUsable}}, 101967, {}},
        {"equal times", {{10, "1", kUsable}, {10, "2", kUsable}}, 74256, {}},
        {"two ids", {{10, "1", kUsable}, {20, "2", kUsable, "78"}}, 101966, {}},
        {"no sequence number", {{10, nullptr, kUsable}}, 86878, {}},
        {"no id", {{10, "1", kUsable, nullptr}}, 86878, {}},
        // Incomplete and not finished: the save may still be writing it.
        {"piece being written", {{10, "1", kUsable}, {20, "2", 0x800 | 0x10000}}, 82437, {}},
        {"aborted piece of a restart", {{10, "1", kUsable}, {20, "2", kUsable | 0x10000}}, 0, {}},
    };
    for (const auto &c : cases) {
        ss_lst *l = stored(c.pieces);
        errinfo *e = validate_cr_sequence(l);
        EXPECT_EQ(e ? e->structext.id : 0, c.msg)
            << c.name << ": " << (e && e->text ? e->text : "");
        EXPECT_EQ(removed(), c.removed) << c.name;
        // Each record removed must be matched by one index deletion, so neither store is changed
        // alone.
        EXPECT_EQ(index_deletions(), c.removed.size()) << c.name;
        ss_lst_free_all(l);
    }
    // A null list is an error, not an empty sequence that passes.
    EXPECT_NE(validate_cr_sequence(nullptr), nullptr);
}

TEST_F(CrSequence, AFailedRemovalIsReportedAndTheWalkGoesOn)
{
    ss_lst *l = stored({{10, "1", kUsable}, {20, "2", 0x800}, {30, "3", kUsable}});
    // The refusal is set up after the pieces are stored, so it bears on the removal and not on the
    // storing.
    ASSERT_TRUE(server_.proc.write_file(QVRSIMD_INDEXD_CONF, "error 4 82002 1\n"));
    errinfo *e = validate_cr_sequence(l);
    ASSERT_NE(e, nullptr);
    // Pieces 1 and 3 alone would be a gap, 101967 in the table above. The failed removal is what
    // gets reported instead, with the daemon's own text inside the message.
    EXPECT_EQ(e->structext.id, 82436);
    EXPECT_NE(std::string(e->text).find("The index daemon refuses the call."), std::string::npos)
        << e->text;
    // The index kept the piece, so its record stays too.
    EXPECT_TRUE(removed().empty());
    ss_lst_free_all(l);
}

TEST_F(CrSequence, OnlyAnIncompletePieceOfTheSequenceIsRestartable)
{
    ss_lst *l = sequence({{10, "1", kUsable}, {20, "2", kUsable | 0x10000}});
    // A shallow copy: its host name and attributes still belong to the second piece in the list.
    ss_t other = *l->next->ss;
    // To be restartable a piece needs 0x800, 0x4 and 0x10000 together with the checkpoint id of
    // the sequence. The last three cases each break one condition and get a message of their own.
    const struct {
        uint32_t flags;
        const char *id;
        int msg;
    } cases[] = {
        {kUsable | 0x10000, "77", 0},
        {kUsable, "77", 101971},
        {0x10000 | 0x4, "77", 86890},
        {kUsable | 0x10000, "78", 101970},
    };
    for (const auto &c : cases) {
        ss_t ss = other;
        ss.ss_flags = c.flags;
        // The pointer is cleared before setting the id, so that a new attribute list is built and
        // the one owned by the sequence is neither changed nor freed at the end of the loop.
        ss.ss_al = nullptr;
        attrlist_set(&ss.ss_al, "*checkpoint_id", c.id);
        errinfo *e = ss_checkpoint_restartable(&ss, l);
        EXPECT_EQ(e ? e->structext.id : 0, c.msg) << c.flags << " " << c.id;
        attrlist_free(ss.ss_al);
    }
    ss_lst_free_all(l);
    ss_t first{};
    attrlist_set(&first.ss_al, "*checkpoint_seq", "1");
    ss_t *out = nullptr;
    // A piece numbered 1 has no earlier one to find. The call reports no error and the output is
    // null, so callers must allow for a null result on success.
    EXPECT_EQ(get_first_cr_ss(&first, &out), nullptr);
    EXPECT_EQ(out, nullptr);
    attrlist_free(first.ss_al);
}

}  // namespace
