// Save-set verification against records of the stand-in media database:
// each failed check with its message, the anchors found by backup start
// time, save time and synthetic full, and a loop of anchors that ends.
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
#include "qvr/mmdb/ss_verify.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"

namespace {

using Attrs = std::vector<std::pair<const char *, const char *>>;

// Part of the id is cleared, so building number 6 again gives the id of the stored record 6, which
// the checkpoint rows rely on.
ss_t *verify_record(uint32_t n, int64_t time, int level, uint32_t flags, const Attrs &attrs)
{
    auto *ss = static_cast<ss_t *>(calloc(1, sizeof(ss_t)));
    qjui_create(&ss->ss_ssid, 6, n);
    ss->ss_ssid.created = ss->ss_ssid.sequence = ss->ss_ssid.host = 0;
    ss->ss_time = time;
    ss->ss_level = level;
    ss->ss_flags = flags;
    ss->ss_host = strdup("mars");
    ss->ss_name = strdup("/v");
    for (const auto &[name, value] : attrs)
        attrlist_set(&ss->ss_al, name, value);
    return ss;
}

class SsVerify : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        // Records 1 to 3 form a sound chain, 300 anchored on 200 and 200 on the full at 100. The
        // rows below lean on these times, so a new record must not take 150, which has to stay
        // missing.
        struct Stored {
            uint32_t n;
            int64_t time;
            int level;
            uint32_t flags;
            Attrs attrs;
        } const stored[] = {
            {1, 100, 0, 0x4, {{"*backup start time", "100"}}},
            {2, 200, 10, 0x4, {{"*backup start time", "200"}, {"*anchor save set time", "100"}}},
            {3, 300, 10, 0x4, {{"*backup start time", "300"}, {"*anchor save set time", "200"}}},
            // Two incrementals anchored on each other.
            {4, 500, 10, 0x4, {{"*backup start time", "500"}, {"*anchor save set time", "600"}}},
            {5, 600, 10, 0x4, {{"*backup start time", "600"}, {"*anchor save set time", "500"}}},
            // A checkpoint sequence whose partner is a full.
            {6, 700, 10, 0x804, {{"*checkpoint_id", "1000"}}},
            {7, 710, 0, 0x804, {{"*checkpoint_id", "1000"}}},
            // A full whose backup started before its save time.
            {8, 260, 0, 0x4, {{"*backup start time", "250"}}},
        };
        // Each record is freed once stored; the tests then reach it only through the media
        // database.
        for (const Stored &s : stored) {
            ss_t *ss = verify_record(s.n, s.time, s.level, s.flags, s.attrs);
            errinfo *e = update_ss(ss);
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
            ss_rec_free(ss);
        }
    }
    void TearDown() override { mif_t_reset(); }

    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(SsVerify, ChecksAndTheirMessages)
{
    const char *anchor = "*anchor save set time";
    const char *synth = "*Synthetic full";
    struct Row {
        int64_t time;
        int level;
        uint32_t flags;
        Attrs attrs;
        // The rows trace the rules. Anchor 250 is found though record 8 was saved at 260, as its
        // backup started at 250. An index range of 10:400 is refused for a save at 400, while
        // 10:20 ends before it and passes. The synthetic full anchored on 600 would go between 600
        // and 500 for good, and the limit of 1024 save sets ends that walk with an error.
        const char *error;  // a part of the error's text; absent: verified
    } const rows[] = {
        {100, 0, 0x4, {}, nullptr},
        {-5, -1, 0, {}, nullptr},  // a negative level has no checks
        {400, 10, 0x4, {{anchor, "300"}}, nullptr},
        {400, 10, 0x4, {{anchor, "250"}}, nullptr},  // found by its backup start time
        {400,
         10,
         0x4,
         {{anchor, "150"}},
         "was anchored on a saveset with save time 150. The saveset at time 150 is missing"},
        {400, 10, 0x4, {{anchor, "abc"}}, "has corrupted value for the attribute '*anchor save"},
        {400, 10, 0x4, {{anchor, ""}}, "does not have the attribute '*anchor save set time' or"},
        {400, 10, 0, {}, "at time 400 is in progress."},
        {400, 10, 0x10004, {}, "was aborted and not check pointed."},
        {400, 0, 0x4, {{anchor, "300"}}, "which is not expected for a level 0 saveset."},
        // Renamed-directory lookups need an index time range before the save.
        {400,
         10,
         0x4,
         {{anchor, "300"}, {"*ss index lookup for renamed dir", "Enabled"}},
         "but the attribute '*ss index time range' is missing or invalid."},
        {400,
         10,
         0x4,
         {{anchor, "300"},
          {"*ss index lookup for renamed dir", "Enabled"},
          {"*ss index time range", "10:400"}},
         "has *ss index time range values '10:400' that do not fit"},
        {400,
         10,
         0x4,
         {{anchor, "300"},
          {"*ss index lookup for renamed dir", "Enabled"},
          {"*ss index time range", "10:20"}},
         nullptr},
        // Without the renamed-directory lookup the range is not read.
        {400, 10, 0x4, {{anchor, "300"}, {"*ss index time range", "junk"}}, nullptr},
        // A synthetic full follows its anchors down to the full.
        {800, 0, 0x4, {{synth, "Yes"}, {anchor, "300"}, {"*source saveset times", "100"}}, nullptr},
        {800, 0, 0x4, {{synth, "Yes"}, {anchor, "300"}}, "'*source saveset times'."},
        {800, 0, 0x204, {{synth, "Yes"}, {anchor, "300"}}, "has 200 flags set."},
        {800,
         0,
         0x4,
         {{synth, "Yes"}, {anchor, "600"}, {"*source saveset times", "100"}},
         "its chain of anchor save sets is longer than 1024 save sets."},
        {800, 10, 0x804, {}, "was check pointed but does not have the attribute '*checkpoint_id'"},
        {700,
         10,
         0x804,
         {{"*checkpoint_id", "1000"}},
         "was check pointed using id 1000, but the levels do not match"},
        {700,
         10,
         0x804,
         {{"*checkpoint_id", "78"}},
         "No savesets with checkpoint id '78' found in media database."},
    };
    // The numbers given out start at 101, clear of the stored records 1 to 8.
    uint32_t n = 100;
    for (const Row &row : rows) {
        // The rows at time 700 stand for the stored record 6 and take its id. Its checkpoint
        // partner is then record 7, a full, whose level 0 does not match 10.
        ss_t *ss = verify_record(row.level == 10 && row.time == 700 ? 6 : ++n, row.time, row.level,
                                 row.flags, row.attrs);
        // The record itself is passed in and not stored first; what it refers to is looked up in
        // the database. The 1 turns the anchor lookup on and the 0 keeps the run quiet.
        errinfo *e = verify_saveset(ss, 1, 0);
        if (row.error) {
            ASSERT_NE(e, nullptr) << row.error;
            EXPECT_NE(resdbt::text_of(e).find(row.error), std::string::npos) << resdbt::text_of(e);
        } else {
            EXPECT_EQ(e, nullptr) << row.time << ": " << resdbt::text_of(e);
        }
        ss_rec_free(ss);
    }
}

// A verbose run says each check it starts; a quiet one says nothing.
TEST_F(SsVerify, VerboseRunsNameTheirChecks)
{
    // The anchor 300 is stored, so both runs verify the record and differ only in what they say.
    ss_t *ss = verify_record(150, 400, 10, 0x4, {{"*anchor save set time", "300"}});
    for (int verbose : {1, 0}) {
        // Googletest allows one capture of stderr at a time, so each turn has to end its own
        // before the next begins.
        testing::internal::CaptureStderr();
        errinfo *e = verify_saveset(ss, 1, verbose);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
        // Compared with verbose itself, so that the text is demanded in the first run and ruled
        // out in the second.
        EXPECT_EQ(said.find("Verifying basic flags and attributes of saveset ") !=
                      std::string::npos,
                  verbose == 1)
            << said;
    }
    ss_rec_free(ss);
}

TEST_F(SsVerify, AnchorsWithoutTheCheckAreNotLookedUp)
{
    ss_t *ss = verify_record(150, 400, 10, 0x4, {{"*anchor save set time", "150"}});
    // No stored record has the time 150, but with the second argument 0 the anchor is not looked
    // up and the record passes.
    errinfo *e = verify_saveset(ss, 0, 0);
    EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
    // The same record with the lookup on is refused, which shows that the missing anchor is what
    // the first call left unchecked.
    e = verify_saveset(ss, 1, 0);
    EXPECT_NE(e, nullptr);
    ss_rec_free(ss);
}

}  // namespace
