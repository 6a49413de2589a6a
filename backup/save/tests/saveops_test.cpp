// The save-operations items: cutting one out by keyword, and what the save
// program reads from them into its walk context.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backup/save/common/saveops.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "qvr/lib/asm/asm_install.h"
#include "testutil/test_clock.h"

namespace {

// Tests the reading of text made of "KEYWORD:token=value" items separated by semicolons.
// get_saveops_info cuts one item into a buffer owned by the caller, and process_other_saveops
// turns such items into fields of the walk context and of the state it points to. The clock is
// fixed for the second group of tests, because a lookup range may be given in words such as "2
// days ago".
constexpr time_t kOpsNow = 1700000000;
time_t ops_fixed_now()
{
    return kOpsNow;
}

TEST(SaveOps, CutsOneItemByKeyword)
{
    // With a cursor the first match is taken and the cursor moves behind its semicolon: "B:" in
    // the second row gives y and 2 and leaves "C:z=3". Without a cursor a repeated keyword gives
    // no item, though found is still 1. An item with no value also counts as found but is not
    // returned.
    const struct {
        const char *text, *keyword;
        bool with_cursor;
        bool found, item;
        const char *token, *value, *after;  // after: the cursor's text
    } rows[] = {
        {"RENAMED_DIRECTORIES:index_lookup=on", "RENAMED_DIRECTORIES:", false, true, true,
         "index_lookup", "on", nullptr},
        {"A:x=1;B:y=2;C:z=3", "B:", true, true, true, "y", "2", "C:z=3"},
        {"A:x=1;B:y=2", "A:", true, true, true, "x", "1", "B:y=2"},
        {"A:x=1;", "A:", true, true, true, "x", "1", ""},
        {"A:x=1;B:y=2", "Q:", false, false, false, nullptr, nullptr, nullptr},
        {"a:x=1", "A:", false, false, false, nullptr, nullptr, nullptr},  // exact case
        {"A:x=1;A:x=2", "A:", false, true, false, nullptr, nullptr, nullptr},
        {"A:x=1;A:x=2", "A:", true, true, true, "x", "1", "A:x=2"},
        {"A:novalue", "A:", false, true, false, nullptr, nullptr, nullptr},
        {"A:x=", "A:", false, true, false, nullptr, nullptr, nullptr},
        {"A:", "A:", false, true, false, nullptr, nullptr, nullptr},
        {"", "A:", false, false, false, nullptr, nullptr, nullptr},
    };
    // One buffer serves all the rows, so its fields are read only when the call returned an item.
    auto buf = std::make_unique<saveops_item>();
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.keyword);
        int found = -1;
        const char *cursor = "untouched";
        saveops_item *got = get_saveops_info(r.text, r.keyword, r.with_cursor ? &cursor : nullptr,
                                             &found, buf.get());
        EXPECT_EQ(got != nullptr, r.item);
        // For an empty text the value of found is left unchecked.
        if (*r.text) {
            EXPECT_EQ(found, r.found ? 1 : 0);
        }
        if (!got)
            continue;
        EXPECT_STREQ(buf->token, r.token);
        EXPECT_STREQ(buf->value, r.value);
        // The keyword is stored without its colon, which is added back for the comparison.
        EXPECT_EQ(std::string(buf->keyword) + ":", r.keyword);
        if (r.with_cursor) {
            if (r.after) {
                ASSERT_NE(cursor, nullptr);
                EXPECT_STREQ(cursor, r.after);
            }
        }
    }
    EXPECT_EQ(get_saveops_info("A:x=1", "A:", nullptr, nullptr, nullptr), nullptr);
    // A value that does not fit its field is no item.
    std::string huge = "A:x=" + std::string(SAVEOPS_FIELD, 'v');
    EXPECT_EQ(get_saveops_info(huge.c_str(), "A:", nullptr, nullptr, buf.get()), nullptr);
    // So is a keyword that leaves its field no room for its end.
    for (const size_t name : {size_t{SAVEOPS_FIELD} - 1, size_t{SAVEOPS_FIELD}}) {
        const std::string keyword = std::string(name, 'K') + ":";
        const std::string text = keyword + "x=1";
        EXPECT_EQ(get_saveops_info(text.c_str(), keyword.c_str(), nullptr, nullptr, buf.get()) !=
                      nullptr,
                  name < SAVEOPS_FIELD)
            << name;
    }
}

// GoogleTest builds a new fixture for each test, so state and ctx start zeroed. ctx only points at
// state, and both live as long as the test.
class SaveOpsRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::set_clock(ops_fixed_now);
        asm_layer_install();
        ctx.sv.sv_state = &state;
    }
    void TearDown() override { testutil::set_clock(nullptr); }
    svstate_t state{};
    save_svctx ctx{};
};

TEST_F(SaveOpsRead, RenameLookupAndItsRange)
{
    const time_t two_days_ago = qvr_getdate("2 days ago");
    ASSERT_NE(two_days_ago, -1);
    // Lookup becomes 2 for on, 1 for off and 0 for anything else, including a repeated item. The
    // token and value are matched without regard to case. The range is filled only when lookup is
    // on, both times can be read and the first is not after the second; in the other rows both
    // ends are 0, while lookup keeps its value.
    const struct {
        const char *text;
        int lookup;
        int64_t lo, hi;
    } rows[] = {
        {"RENAMED_DIRECTORIES:index_lookup=on;BACKUPTIME:lookup_range=2 days ago:now", 2,
         two_days_ago, kOpsNow},
        {"RENAMED_DIRECTORIES:index_lookup=OFF;BACKUPTIME:lookup_range=2 days ago:now", 1, 0, 0},
        {"RENAMED_DIRECTORIES:Index_Lookup=On;BACKUPTIME:lookup_range=now:2 days ago", 2, 0, 0},
        {"RENAMED_DIRECTORIES:index_lookup=maybe", 0, 0, 0},
        {"RENAMED_DIRECTORIES:index_lookup=on;RENAMED_DIRECTORIES:index_lookup=off", 0, 0, 0},
        {"RENAMED_DIRECTORIES:lookup=on", 0, 0, 0},
        {"RENAMED_DIRECTORIES:index_lookup=on;BACKUPTIME:lookup_range=bogus:now", 2, 0, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // Values that no row expects, so a field the call failed to write would show up, also in
        // the rows that expect 0.
        state.sv_idx_lookup_ren_dir = 7;
        state.sv_timelo = state.sv_timehi = 99;
        process_other_saveops(r.text, &ctx);
        EXPECT_EQ(state.sv_idx_lookup_ren_dir, r.lookup);
        EXPECT_EQ(state.sv_timelo, r.lo);
        EXPECT_EQ(state.sv_timehi, r.hi);
    }
}

// The calls share one context on purpose, so a later call shows which fields are reset when their
// item is absent.
TEST_F(SaveOpsRead, CheckpointAsOfAndLevel)
{
    state.sv_cr_on = 0;
    ctx.cr_granularity = 0;
    process_other_saveops("CHECKPOINT_BY_FILE:checkpoint_by_file=on", &ctx);
    EXPECT_EQ(ctx.cr_granularity, 0) << "left alone without checkpoint restart";

    state.sv_cr_on = 1;
    process_other_saveops("MODIFIED_ASOF_TIME:timeval=1234567890123", &ctx);
    // With checkpoint restart on and no CHECKPOINT_BY_FILE item the granularity becomes 2. With
    // the item set to on it becomes 1.
    EXPECT_EQ(ctx.cr_granularity, 2);
    EXPECT_EQ(ctx.modified_asof, 1234567890123);
    process_other_saveops("CHECKPOINT_BY_FILE:checkpoint_by_file=ON;REQUESTED_LEVEL:level=incr",
                          &ctx);
    EXPECT_EQ(ctx.cr_granularity, 1);
    EXPECT_EQ(ctx.modified_asof, 0) << "cleared when not given";
    EXPECT_STREQ(ctx.requested_level, "incr");
    process_other_saveops("REQUESTED_LEVEL:level=notalevel", &ctx);
    // An unknown level clears the field, so the "incr" of the call before does not remain.
    EXPECT_STREQ(ctx.requested_level, "");
}

}  // namespace
