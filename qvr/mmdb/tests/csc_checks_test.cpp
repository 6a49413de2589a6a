// The check criteria's member checks over chains built in memory, newest
// first: state, index links, checkpoint parts, anchors and rehydration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "qvr/mmdb/csc.h"
#include "qvr/mmdb/csc_checks.h"

namespace {

using Attrs = std::vector<std::pair<const char *, const char *>>;

// Plain values for one save set, from which Chain builds a heap record. Attrs is a vector of
// pairs, not a map, so that a name can occur twice, as the two "*source saveset times" of a
// synthetic full do.
struct Member {
    int64_t time;
    int level;
    uint32_t flags;
    Attrs attrs;
};

// A chain of the members in order (newest first), freed at the end.
struct Chain {
    // Head is what the destructor frees. The nodes vector only borrows the same pointers so that a
    // test can name a member by its position, 0 being the newest.
    ss_node *head = nullptr;
    std::vector<ss_node *> nodes;
    explicit Chain(const std::vector<Member> &members)
    {
        // Tail is the address of the pointer to fill next: first head, then the next field of the
        // node just added. The order given is thus kept, and the first node needs no case of its
        // own.
        ss_node **tail = &head;
        uint32_t n = 0;
        for (const Member &m : members) {
            // Zeroed memory leaves what is not set below empty, above all the attribute list that
            // attrlist_add extends.
            auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
            // The numbers start again at 1 in each chain, so ids tell members of one chain apart
            // but not members of two chains.
            qjui_create(&ss->ss_ssid, 6, ++n);
            ss->ss_time = m.time;
            ss->ss_level = m.level;
            ss->ss_flags = m.flags;
            ss->ss_host = strdup("mars");
            ss->ss_name = strdup("/c");
            // Pairs are added one by one and not set, because a repeated name must keep its
            // earlier value: FollowingAnchors looks for both 120 and 150 under one name.
            for (const auto &[name, value] : m.attrs)
                attrlist_add(&ss->ss_al, name, value);
            *tail = static_cast<ss_node *>(calloc(1, sizeof(ss_node)));
            (*tail)->ss = ss;
            nodes.push_back(*tail);
            tail = &(*tail)->next;
        }
    }
    // Nodes, records and their strings go together, so pointers taken from nodes or left in a
    // csc_members end with the chain.
    ~Chain() { ss_node_list_free(head); }
};

// A null error or one without text becomes an empty string, so a missing error fails as an
// ordinary text mismatch and not as a null access.
std::string ck_text(errinfo *e)
{
    return e && e->text ? e->text : "";
}

// Attribute names that several tests here share; the rows and the checks must spell them alike,
// star included.
const char *const kCkAnchor = "*anchor save set time";
const char *const kCkRange = "*ss index time range";
const char *const kCkRenamed = "*ss index lookup for renamed dir";

// An answer with two save sets, a name and attributes goes back whole (the
// sanitizer build's leak check sees what is left).
TEST(CscChecks, AnswerFreedWithWhatItHolds)
{
    // The answer is on the heap because csc_output_free at the end releases the struct itself, not
    // just what it holds.
    auto *out = static_cast<csc_output *>(calloc(1, sizeof(csc_output)));
    ASSERT_NE(out, nullptr);
    for (int i = 0; i < 2; ++i) {
        auto *n = static_cast<ss_node *>(calloc(1, sizeof(ss_node)));
        n->ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
        n->ss->ss_name = strdup("/data");
        n->ss->ss_host = strdup("mars");
        attrlist_add(&n->ss->ss_al, "*mbs dependents", "a");
        // Each node is put in front of the list, so the count set below has to match the two turns
        // of this loop by hand.
        n->next = out->valid_ss_list;
        out->valid_ss_list = n;
    }
    out->valid_ss_cnt = 2;
    out->name = strdup("/data");
    attrlist_add(&out->attrs, "*backup start time", "100");
    // Clearing empties the answer but leaves the struct usable, with list, count and name back at
    // null or 0.
    csc_output_clear(out);
    EXPECT_EQ(out->valid_ss_list, nullptr);
    EXPECT_EQ(out->valid_ss_cnt, 0);
    EXPECT_EQ(out->name, nullptr);
    // The cleared answer is filled once more, so that the free has a name to release along with
    // the struct.
    out->name = strdup("/again");
    csc_output_free(out);
    // A null answer is accepted and ignored.
    csc_output_free(nullptr);
}

TEST(CscChecks, State)
{
    struct Row {
        Member m;
        // The inputs of the call. Neighbouring rows differ in one of them to show its effect:
        // flags 0x204 pass with rehydrate 1 and are refused with 0, and an incremental anchored at
        // 50 without the renamed-directory attribute passes with link_required 0 and is refused
        // with 1.
        int link_required, check_incomplete, rehydrate;
        // The anchor expected back, 0 when the save set has none. It is checked for refused rows
        // too: the row without the renamed-directory attribute fails and still reports 50.
        int64_t anchor;
        const char *error;
    } const rows[] = {
        {{100, 10, 0x10004, {}}, 0, 1, 0, 0, "saveset incomplete."},
        {{100, 10, 0x204, {}}, 0, 0, 1, 0, nullptr},
        {{100, 10, 0x204, {}}, 0, 0, 0, 0, "no longer browsable."},
        {{100, 0, 0x4, {}}, 1, 1, 0, 0, nullptr},
        {{100, 10, 0x4, {{kCkAnchor, "50"}, {kCkRenamed, "Enabled"}}}, 1, 1, 0, 50, nullptr},
        {{100, 10, 0x4, {{kCkAnchor, "50"}}}, 0, 1, 0, 50, nullptr},
        {{100, 10, 0x4, {{kCkAnchor, "50"}}},
         1,
         1,
         0,
         50,
         "'67501:Backup renamed directories' attribute is not enabled."},
        {{100, 0, 0x4, {{"*Synthetic full", "Yes"}}}, 1, 1, 0, 0, "missing anchor time."},
        {{100, 10, 0x4, {}}, 1, 1, 0, 0, "missing anchor time."},
    };
    for (const Row &row : rows) {
        Chain c({row.m});
        // No row expects -1, so a call that left the anchor unwritten would fail the comparison at
        // the end of the loop.
        int64_t anchor = -1;
        errinfo *e = csc_check_ss_state(c.head->ss, row.link_required, &anchor,
                                        row.check_incomplete, row.rehydrate);
        if (row.error) {
            EXPECT_NE(ck_text(e).find(row.error), std::string::npos) << ck_text(e);
            // The message names the save set by its id.
            char id[QJUI_STRING_SIZE] = {};
            qjui_to_string(&c.head->ss->ss_ssid, id, 1);
            EXPECT_NE(ck_text(e).find(std::string("Saveset ") + id + " (mars:/c)"),
                      std::string::npos)
                << ck_text(e);
        } else {
            EXPECT_EQ(e, nullptr) << ck_text(e);
        }
        EXPECT_EQ(anchor, row.anchor) << row.m.time;
    }
}

TEST(CscChecks, IndexLinks)
{
    // Each incremental's range ends at the save time of the one before it
    // and starts at the full's.
    Chain good({{300, 10, 0x4, {{kCkRange, "50:200"}}},
                {200, 10, 0x4, {{kCkRange, "50:50"}}},
                {50, 0, 0x4, {}}});
    // The state carries what one member promised over to the next call, so a chain is passed
    // newest first through one state, and each new chain starts from an empty one.
    csc_chain state{};
    std::vector<ss_node *> room(3);
    // The caller lends the array: here room for three nodes, none used yet. The nodes stay owned
    // by the chain.
    csc_members members{room.data(), 0, 3};
    // The member at 300 has the range 50:200, so the next must be the one at 200; that one has
    // 50:50, which leads to the full at 50.
    for (ss_node *n : good.nodes) {
        errinfo *e = csc_check_index_link(n, &state, 1, 1, &members);
        EXPECT_EQ(e, nullptr) << ck_text(e);
    }
    EXPECT_EQ(members.count, 3);
    // The time kept is that of the first member passed in, the newest, and later members do not
    // replace it.
    EXPECT_EQ(state.first_backup_time, 300);

    // The save time 200 fits the end of the first range, but the second range starts at 60 and not
    // at 50, and that alone breaks the link.
    Chain broken({{300, 10, 0x4, {{kCkRange, "50:200"}}}, {200, 10, 0x4, {{kCkRange, "60:50"}}}});
    state = csc_chain{};
    // The count is not part of the state and has to be reset with it, or the nodes of the chain
    // before would still be counted.
    members.count = 0;
    EXPECT_EQ(csc_check_index_link(broken.nodes[0], &state, 1, 1, &members), nullptr);
    errinfo *e = csc_check_index_link(broken.nodes[1], &state, 1, 1, &members);
    EXPECT_NE(ck_text(e).find(
                  "Saveset index attribute '*ss index time range' not correctly linked"),
              std::string::npos)
        << ck_text(e);
    // The members restart with the save set that broke the link.
    ASSERT_EQ(members.count, 1);
    EXPECT_EQ(members.nodes[0], broken.nodes[1]);

    Chain missing({{300, 10, 0x4, {}}});
    state = csc_chain{};
    members.count = 0;
    e = csc_check_index_link(missing.nodes[0], &state, 1, 1, &members);
    EXPECT_NE(ck_text(e).find("has missing or invalid index attribute"), std::string::npos);
    // The same save set without a range passes once the third argument is 0, so the attribute is
    // demanded only when links are required.
    state = csc_chain{};
    EXPECT_EQ(csc_check_index_link(missing.nodes[0], &state, 0, 1, &members), nullptr);

    // A full off the range's start is taken, unless it is a rehydration
    // whose source is off it too.
    Chain fulls({{300, 10, 0x4, {{kCkRange, "40:200"}}},
                 {50, 0, 0x4, {}},
                 {50, 0, 0x4, {{"*Rehydrated", "Yes"}, {"*source saveset times", "40"}}},
                 {50, 0, 0x4, {{"*Rehydrated", "Yes"}, {"*source saveset times", "70"}}}});
    state = csc_chain{};
    members.count = 0;
    EXPECT_EQ(csc_check_index_link(fulls.nodes[0], &state, 1, 1, &members), nullptr);
    // Both fulls were saved at 50 while the range starts at 40. The first is no rehydration and
    // passes; the second passes because its source time is 40.
    for (int i : {1, 2}) {
        e = csc_check_index_link(fulls.nodes[i], &state, 1, 1, &members);
        EXPECT_EQ(e, nullptr) << i << ": " << ck_text(e);
    }
    // This rehydration has the source time 70, so neither its own time 50 nor its source fits the
    // start at 40.
    e = csc_check_index_link(fulls.nodes[3], &state, 1, 1, &members);
    EXPECT_NE(ck_text(e).find("not correctly linked to this saveset."), std::string::npos)
        << ck_text(e);
}

TEST(CscChecks, CheckpointParts)
{
    const char *id = "*checkpoint_id", *seq = "*checkpoint_seq";
    struct Row {
        std::vector<Member> chain;
        // Compared only when no error is expected. The number follows the newest part's sequence
        // and not the nodes present: a lone part with sequence 2 gives 2, and a save set without a
        // checkpoint id gives 1.
        int parts;
        const char *error;
    } const rows[] = {
        {{{300, 10, 0x804, {{id, "100"}, {seq, "3"}}},
          {200, 10, 0x10804, {{id, "100"}, {seq, "2"}}},
          {100, 10, 0x10804, {{id, "100"}, {seq, "1"}}}},
         3,
         nullptr},
        {{{300, 10, 0x804, {{id, "100"}, {seq, "3"}}},
          {100, 10, 0x10804, {{id, "100"}, {seq, "1"}}}},
         1,
         "Checkpoint ID 100 sequence invalid."},
        {{{300, 10, 0x804, {{id, "100"}}}}, 1, "Checkpoint ID 100 sequence invalid."},
        {{{300, 0, 0x4, {}}}, 1, nullptr},
        // The list may end before the first part.
        {{{300, 10, 0x804, {{id, "100"}, {seq, "2"}}}}, 2, nullptr},
    };
    for (const Row &row : rows) {
        Chain c(row.chain);
        // Both results start at a value no row expects, so that one left unwritten shows.
        int parts = -1, full = -1;
        errinfo *e = csc_checkpoint_sequence(c.head, &parts, &full);
        if (row.error) {
            EXPECT_NE(ck_text(e).find(row.error), std::string::npos) << ck_text(e);
        } else {
            EXPECT_EQ(e, nullptr) << ck_text(e);
            EXPECT_EQ(parts, row.parts);
        }
        // Checked for failing rows as well: whether the newest save set is a full is reported even
        // when the sequence is invalid.
        EXPECT_EQ(full, c.head->ss->ss_level == 0);
    }
}

TEST(CscChecks, FollowingAnchors)
{
    Chain c({{400, 10, 0x4, {}},
             {300, 10, 0x4, {{"*backup start time", "290"}}},
             {250,
              0,
              0x4,
              {{"*Synthetic full", "Yes"},
               {kCkAnchor, "240"},
               {"*source saveset times", "120"},
               {"*source saveset times", "150"}}},
             {100, 0, 0x4, {}}});
    struct Row {
        int64_t anchor;
        int found;  // index of the node reached; -1 none
        const char *error;
    } const rows[] = {
        {290, 1, nullptr},  // the backup time
        {300, 1, nullptr},  // the save time
        {240, 2, nullptr},  // a synthetic full's anchor is its backup time
        {150, 2, nullptr},  // one of a synthetic full's sources
        {100, 3, nullptr}, {120, 2, nullptr}, {95, -1, nullptr},  // past the end of the list
    };
    for (const Row &row : rows) {
        // The pointer is both input and result: the walk starts at the node it holds and leaves it
        // on the node reached, so each row begins at the head again.
        ss_node *at = c.head;
        errinfo *e = csc_follow_anchor(&at, row.anchor);
        EXPECT_EQ(e, nullptr) << row.anchor << ": " << ck_text(e);
        // For 95, older than the last member at 100, the walk runs off the list and leaves null
        // without an error; the list may simply end there.
        EXPECT_EQ(at, row.found < 0 ? nullptr : c.nodes[row.found]) << row.anchor;
    }
    // The anchor 200 lies between the members at 300 and 100, so the walk passes its place in the
    // list and this is an error, unlike running off the end.
    Chain gap({{400, 10, 0x4, {}}, {300, 10, 0x4, {}}, {100, 0, 0x4, {}}});
    ss_node *at = gap.head;
    errinfo *e = csc_follow_anchor(&at, 200);
    EXPECT_NE(ck_text(e).find("Anchor saveset time 200 (mars:/c) not found in media database."),
              std::string::npos)
        << ck_text(e);
    // The pointer stays on the member at 100, the first one older than the anchor, so a caller can
    // go on from there.
    EXPECT_EQ(at, gap.nodes[2]);

    // A restarted checkpoint's later part carries the backup time of its
    // first part, found further down.
    Chain parts(
        {{400, 10, 0x4, {}},
         {300, 10, 0x804, {{"*checkpoint_id", "200"}, {"*checkpoint_seq", "2"}}},
         {200,
          10,
          0x10804,
          {{"*checkpoint_id", "200"}, {"*checkpoint_seq", "1"}, {"*backup start time", "190"}}}});
    at = parts.head;
    e = csc_follow_anchor(&at, 190);
    EXPECT_EQ(e, nullptr) << ck_text(e);
    // The backup time 190 is on the part saved at 200, yet the walk stops at the later part saved
    // at 300, so that no part of the checkpoint is skipped.
    EXPECT_EQ(at, parts.nodes[1]);
}

TEST(CscChecks, Rehydration)
{
    Chain c({{400, 10, 0x204, {{"*Rehydrated", "Yes"}, {"*source saveset times", "200"}}},
             {300, 10, 0x4, {}},
             {200, 10, 0x104, {}},
             {100, 0, 0x4, {}}});
    // The head names 200 as its source, so the skip passes over the unrelated incremental at 300
    // and lands on the third node.
    ss_node *at = c.head;
    csc_skip_to_rehydration_source(&at);
    EXPECT_EQ(at, c.nodes[2]);
    // A rehydration still browsable is no stand-in for its source.
    c.head->ss->ss_flags = 0x4;
    // Set back before each call, since the skip moves the pointer when it finds a source.
    at = c.head;
    csc_skip_to_rehydration_source(&at);
    EXPECT_EQ(at, c.head);
    // The head gets its first flags back, so that the source's flags are the only thing that
    // changes in the next case.
    c.head->ss->ss_flags = 0x204;
    // The source must be complete and browsable.
    c.nodes[2]->ss->ss_flags = 0x10104;
    at = c.head;
    csc_skip_to_rehydration_source(&at);
    EXPECT_EQ(at, c.head);

    // The source still has the flags 0x10104 here, and the rehydration is reported all the same.
    errinfo *e = csc_check_already_rehydrated(c.head, 0, 200);
    EXPECT_NE(ck_text(e).find("saveset with save time 200 is already rehydrated as saveset"),
              std::string::npos)
        << ck_text(e);
    // With 500 as the second argument, later than the newest member at 400, nothing is reported;
    // with 0 the head is found. In the last call no member names 300 as its source.
    EXPECT_EQ(csc_check_already_rehydrated(c.head, 500, 200), nullptr);
    EXPECT_EQ(csc_check_already_rehydrated(c.head, 0, 300), nullptr);
}

}  // namespace
