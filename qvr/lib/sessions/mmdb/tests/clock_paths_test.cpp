// The media database's timed paths read the one clock: a test that sets it
// moves a protection period's end, a retention lock's end and the time an
// update writes into a volume record.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "messages/attrlist.h"
#include "qvr/lib/sessions/mmdb/mmdb_clones.h"
#include "qvr/lib/sessions/mmdb/mmdb_ids.h"
#include "qvr/lib/sessions/mmdb/mmdb_vol.h"
#include "testutil/test_clock.h"

namespace {

constexpr time_t kEnd = 2000000000;  // the protection and lock end of the rows
time_t Now = 0;

// One save set with a single clone serves every row. The clone is a plain member linked into the
// save set by pointer, so only the attribute list is on the heap and needs freeing in TearDown.
class ClockPaths : public testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads Now at each call, so the test moves time by assigning Now and need not
        // install the clock again.
        testutil::set_clock([] { return Now; });
        attrlist_set(&ss_.ss_al, "*policy protection period", std::to_string(kEnd).c_str());
        // The value joins the lock's end and a clone id, here 2000000000:11, so the number after
        // the colon has to stay equal to ssc_cloneid set below.
        attrlist_set(&ss_.ss_al, "*policy action ZV retention time",
                     (std::to_string(kEnd) + ":11").c_str());
        ss_.ss_flags = 0x4u;
        clone_.ssc_cloneid = 11;
        clone_.ssc_flag = 0x4u;
        ss_.ss_clones.ss_clones_val = &clone_;
        ss_.ss_clones.ss_clones_len = 1;
    }
    void TearDown() override
    {
        testutil::set_clock(nullptr);
        attrlist_free(ss_.ss_al);
    }
    ss_t ss_{};
    ssclone_t clone_{};
};

TEST_F(ClockPaths, EachPathMovesWithTheSetClock)
{
    struct row {
        const char *path;
        std::function<int64_t(ss_t *, ssclone_t *)> read;
        int64_t before_end, after_end;  // at kEnd - 10 and at kEnd + 10
    } rows[] = {
        {"the only copy is protected until the period's end",
         [](ss_t *ss, ssclone_t *) {
             ssclone_t *found = nullptr;
             return static_cast<int64_t>(ss_only_last_protected_copy(ss, &found, 1));
         },
         1, 0},
        {"a retention lock holds a clone until its end",
         [](ss_t *ss, ssclone_t *c) { return static_cast<int64_t>(zv_rltime_clone_valid(ss, c)); },
         1, 0},
        {"a volume's use update stamps the record",
         [](ss_t *, ssclone_t *) {
             // Both records start zeroed, so the v_mtime read back from t can only be the stamp
             // that the update wrote.
             vol_t s{}, t{};
             EXPECT_EQ(do_update_vol_op(4, &s, &t), nullptr);
             return t.v_mtime;
         },
         kEnd - 10, kEnd + 10},
        {"a volume's full mark stamps the record",
         [](ss_t *, ssclone_t *) {
             vol_t s{}, t{};
             EXPECT_EQ(do_update_vol_op(3, &s, &t), nullptr);
             return t.v_mtime;
         },
         kEnd - 10, kEnd + 10},
    };
    // Each row is read twice over the same records with only Now changed, 20 seconds apart across
    // the end. A path that read the system clock would give one answer to both reads and fail.
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        Now = kEnd - 10;
        EXPECT_EQ(r.read(&ss_, &clone_), r.before_end);
        Now = kEnd + 10;
        EXPECT_EQ(r.read(&ss_, &clone_), r.after_end);
    }
}

}  // namespace
