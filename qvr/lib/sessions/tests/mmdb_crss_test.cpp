// Checkpoint-restart sequences: order, gaps, ids, unusable pieces removed
// (and a piece still being written kept), and the restart decision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/qjuuid.h"
#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb_crss.h"

namespace {

// The two bits a piece has in the rows where it counts as usable. The rows spoil a piece by
// leaving out 0x4 or by adding a further bit.
constexpr uint32_t kUsable = 0x800 | 0x4;

// A null seq or id leaves that attribute off the record altogether, which differs from an empty
// value. The id defaults to 77, so only rows about ids need to name one.
struct Piece {
    int64_t time;
    const char *seq;
    uint32_t flags;
    const char *id = "77";
};

// Builds the list in the order given, without sorting, so a row controls exactly what the check
// walks over. Save set ids count up from 1 and stay distinct even where times are equal. The
// caller frees the list with ss_lst_free_all.
ss_lst *sequence(const std::vector<Piece> &pieces)
{
    ss_lst *head = nullptr, **tail = &head;
    uint32_t n = 0;
    for (const Piece &p : pieces) {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        qjui_create(&ss->ss_ssid, 6, ++n);
        ss->ss_time = p.time;
        ss->ss_flags = p.flags;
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

// Holds the save times of the pieces handed to the removal double, in call order; within a row the
// time is what identifies a piece.
std::vector<int64_t> Removed;
bool FailRemoval = false;

// Records the request before it fails, so an attempted removal shows up in Removed too.
errinfo *remove_double(const ss_t *ss)
{
    Removed.push_back(ss->ss_time);
    return FailRemoval ? msg_create(0, 82002, "index refuses") : nullptr;
}

class CrSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        Removed.clear();
        FailRemoval = false;
        const mmdb_crss_ops ops{remove_double};
        mmdb_set_crss_ops(&ops);
    }
    void TearDown() override { mmdb_set_crss_ops(nullptr); }
};

TEST_F(CrSequence, ChecksStopAtTheFirstFault)
{
    // In the first row the piece at time 20 lacks 0x4 and is removed, and the rest reads 1, 2, 3
    // and is valid. The piece being written lacks 0x4 as well, but its 0x10000 keeps it from
    // removal, and the sequence is still refused.
    const struct {
        const char *name;
        std::vector<Piece> pieces;
        int msg;  // 0: valid
        std::vector<int64_t> removed;
    } cases[] = {
        {"1,2,2,3 with the first 2 unusable",
         {{10, "1", kUsable}, {20, "2", 0x800}, {30, "2", kUsable}, {40, "3", kUsable}}, 0, {20}},
        {"unusable first piece", {{10, "1", 0x800 | 0x4 | 0x1000}, {20, "1", kUsable}}, 82437, {10}},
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
        Removed.clear();
        ss_lst *l = sequence(c.pieces);
        errinfo *e = validate_cr_sequence(l);
        EXPECT_EQ(e ? e->structext.id : 0, c.msg) << c.name << ": " << (e && e->text ? e->text : "");
        EXPECT_EQ(Removed, c.removed) << c.name;
        ss_lst_free_all(l);
    }
    // No list at all is an error, not a valid empty sequence.
    EXPECT_NE(validate_cr_sequence(nullptr), nullptr);
}

// Without the middle piece the numbers read 1, 3, which alone would give 101967. The failed
// removal is what gets reported instead, with the text of the inner error included.
TEST_F(CrSequence, AFailedRemovalIsReportedAndTheWalkGoesOn)
{
    FailRemoval = true;
    ss_lst *l = sequence({{10, "1", kUsable}, {20, "2", 0x800}, {30, "3", kUsable}});
    errinfo *e = validate_cr_sequence(l);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 82436);
    EXPECT_NE(std::string(e->text).find("index refuses"), std::string::npos) << e->text;
    ss_lst_free_all(l);
}

TEST_F(CrSequence, OnlyAnIncompletePieceOfTheSequenceIsRestartable)
{
    ss_lst *l = sequence({{10, "1", kUsable}, {20, "2", kUsable | 0x10000}});
    // A shallow copy: its strings and attributes still belong to the list, so it may be used only
    // until the list is freed.
    ss_t other = *l->next->ss;
    const struct {
        uint32_t flags;
        const char *id;
        int msg;
    } cases[] = {
        {kUsable | 0x10000, "77", 0},  {kUsable, "77", 101971}, {0x10000 | 0x4, "77", 86890},
        {kUsable | 0x10000, "78", 101970},
    };
    for (const auto &c : cases) {
        ss_t ss = other;
        ss.ss_flags = c.flags;
        // Detaches the list's attributes first; otherwise setting the id would change the list's
        // own piece, and the free below would release memory the list still owns.
        ss.ss_al = nullptr;
        attrlist_set(&ss.ss_al, "*checkpoint_id", c.id);
        errinfo *e = ss_checkpoint_restartable(&ss, l);
        EXPECT_EQ(e ? e->structext.id : 0, c.msg) << c.flags << " " << c.id;
        attrlist_free(ss.ss_al);
    }
    ss_lst_free_all(l);
    // A piece numbered 1 is itself the start of its sequence: the call succeeds and leaves out
    // null rather than handing back a copy.
    ss_t first{};
    attrlist_set(&first.ss_al, "*checkpoint_seq", "1");
    ss_t *out = nullptr;
    EXPECT_EQ(get_first_cr_ss(&first, &out), nullptr);
    EXPECT_EQ(out, nullptr);
    attrlist_free(first.ss_al);
}

}  // namespace
