// The level a save point runs at against save sets of the stand-in media
// database: the earlier backup each level builds on, and the promotions to
// full when there is none or the number of save streams changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "backup/save/director/mbs_director.h"
#include "backup/save/multistream/pss_options.h"
#include "backup/save/prior/prior_backup.h"
#include "backup/save/prior/save_level.h"
#include "backup/save/common/save.h"
#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/vallist.h"
#include "qvr/lib/jobs/jobvocab.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/mmdb/session_seam.h"
#include "testbed/qvrsimd/mmdbd.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/resdb_fixture.h"
#include "testutil/testfiles.h"

namespace {

using LvAttrs = std::vector<std::pair<const char *, const char *>>;

struct LvRec {
    uint32_t n;
    const char *name;
    int64_t time;
    int level;
    uint32_t flags;
    LvAttrs attrs;
};

const char *const kBst = "*backup start time";

const LvRec kLv[] = {
    {1, "/lv", 100, 0, 0x4, {{kBst, "100"}}},
    {2, "/lv", 200, 10, 0x4, {{kBst, "200"}}},
    {3, "/lv", 300, 2, 0x4, {{kBst, "300"}}},
    // An incremental marked for renamed-directory lookups over its full.
    {5, "/rd", 100, 0, 0x4, {{kBst, "100"}}},
    {6, "/rd", 200, 10, 0x4, {{kBst, "200"}, {"*ss index lookup for renamed dir", "Enabled"}}},
    // Its only full aborted.
    {11, "/aborted", 100, 0, 0x10004, {{kBst, "100"}}},
    {12, "/aborted", 200, 10, 0x4, {{kBst, "200"}}},
    // Only block-based save sets.
    {21, "/bbb", 100, 0, 0x4, {{kBst, "100"}, {"*BlockBasedBackup", "Yes"}}},
    // A three-stream full: the primary names two siblings.
    {31, "/pss3", 100, 0, 0x4, {{kBst, "100"}, {"*mbs dependents", "a"}, {"*mbs dependents", "b"}}},
    // Changed-block ids of image backups.
    {41, "/vm", 100, 0, 0x4, {{kBst, "100"}, {"*VADP_CBT_ID", "cbt-a"}}},
    {42, "/vm", 200, 1, 0x4, {{kBst, "200"}, {"*VADP_CBT_ID", "cbt-b"}, {"*VADP_CBT_ID", "cbt-c"}}},
    {43, "/vmnofull", 200, 1, 0x4, {{kBst, "200"}, {"*VADP_CBT_ID", "x"}}},
    {44,
     "/vmbbb",
     100,
     0,
     0x4,
     {{kBst, "100"}, {"*BlockBasedBackup", "Yes"}, {"*VADP_CBT_ID", "blk"}}},
};

class SaveLevel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.start()) << server_.error();
        ASSERT_TRUE(server_.proc.route(QVRSIMD_MMDBD_PROG, QVRSIMD_MMDBD_VERS));
        mif_t_reset();
        mmdb_server("localhost");
        for (const LvRec &r : kLv) {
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
            errinfo *e = update_ss(ss);
            EXPECT_EQ(e, nullptr) << resdbt::text_of(e);
            ss_rec_free(ss);
        }
        save_flags_init(&flags_, "mars");
    }
    void TearDown() override
    {
        save_flags_free(&flags_);
        Is_DPSS = 0;
        Client_parallelism = 0;
        save_t *sp = get_save_t_varp();
        sp->argv = nullptr;
        sp->argc = 0;
        sp->flags = nullptr;
        pss_options_reset();
        mif_t_reset();
    }

    save_flags_t flags_{};
    resdbt::Tree tree_;
    resdbt::StandIn server_;
};

TEST_F(SaveLevel, PriorBackups)
{
    struct Row {
        const char *name;
        int level;
        int64_t asof;
        int count;
    } const rows[] = {
        {"/lv", 10, 300, 1},                            // any level: the newest usable one
        {"/lv", 3, 300, 1},                             // below level 3: the level 2
        {"/lv", 2, 100, 1},                             // below level 2: only the full
        {"/lv", 0, 0, 0},      {"/aborted", 10, 0, 0},  // no usable full below it
        {"/bbb", 10, 0, 0},                             // a traditional save skips block-based ones
        {"/pss3", 10, 100, 3}, {"/none", 10, 0, 0},
    };
    for (const Row &row : rows) {
        int64_t start = -1;
        int count = -1;
        EXPECT_EQ(find_prior_backup("mars", row.name, row.level, 1000, 0, &start, 0, &count),
                  row.asof)
            << row.name << " " << row.level;
        EXPECT_EQ(count, row.count) << row.name << " " << row.level;
    }
    // A skip level answers the current time.
    EXPECT_GT(find_prior_backup("mars", "/lv", -1, 1000, 0, nullptr, 0, nullptr), 1000);
}

TEST_F(SaveLevel, PriorBackupShortForms)
{
    int64_t start = -1, low = -1, high = -1;
    EXPECT_EQ(find_prior_backup_start("mars", "/lv", 3, 1000, 0, &start), 300);
    EXPECT_EQ(start, 300);
    EXPECT_EQ(find_prior_backup_time("mars", "/lv", 2, 1000, 0), 100);
    EXPECT_EQ(find_prior_backup_time("mars", "/bbb", 10, 1000, 0), 0) << "traditional only";
    // Index mode: incrementals without the renamed-directory mark are passed
    // over, the full gives the time and both ends of the range.
    EXPECT_EQ(get_stime_lookup_idx_trad("mars", "/lv", 10, 1000, 0, 1, &start, &low, &high), 100);
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 100);
    EXPECT_EQ(get_stime_lookup_idx_trad("mars", "/bbb", 10, 1000, 0, 1, &start, &low, &high), 0);
    EXPECT_EQ(get_stime_lookup_idx_nocount("mars", "/bbb", 10, 1000, 0, 1, &start, &low, &high, 1),
              100)
        << "block-based save sets when asked";

    struct Row {
        const char *name;
        int level;
        std::vector<std::string> ids;
    } const rows[] = {
        {"/vm", 10, {"cbt-b", "cbt-c"}},  // the newest usable save set's, all values
        {"/vm", 1, {"cbt-a"}},            // below level 1: the full's
        {"/vm", 0, {}},                   // a full builds on nothing
        {"/vmnofull", 10, {}},            // no full below it
        {"/vmbbb", 10, {"blk"}},          // either kind of save set
        {"/lv", 10, {}},                  // no ids recorded
    };
    for (const Row &row : rows) {
        val *ids = find_prior_vadp_cbt_id("mars", row.name, row.level, 1000, 0);
        std::vector<std::string> got;
        for (const val *v = ids; v; v = v->next)
            got.emplace_back(v->text);
        EXPECT_EQ(got, row.ids) << row.name << " " << row.level;
        vallist_free(ids);
    }
}

TEST_F(SaveLevel, PromotionsToFull)
{
    struct Row {
        const char *name;
        const char *level;
        int dpss, streams;
        int level_out;
        int64_t asof;
        const char *message;  // its number, or "" for none
    } const rows[] = {
        {"/pss3", "incr", 1, 3, 10, 100, ""},     {"/pss3", "incr", 1, 4, 0, 0, "140439:"},
        {"/pss3", "incr", 0, 4, 0, 0, "138853:"},  // without -M: one stream
        {"/lv", "incr", 1, 2, 0, 0, "138852:"},   {"/lv", "incr", 0, 0, 10, 300, ""},
        {"/none", "incr", 0, 1, 0, 0, "184406:"}, {"/none", "full", 0, 1, 0, 0, "186857:"},
        {"/bbb", "incr", 0, 1, 0, 0, "184406:"},
    };
    const std::string dir = testutil::make_temp_dir("savelevel.");
    for (const Row &row : rows) {
        Is_DPSS = row.dpss;
        flags_.emittercnt = row.streams;
        save_level_ctx ctx{row.level, 1, 7, 8, 9};
        int64_t asof = -1;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            determine_backup_level_for_saveset(&ctx, &flags_, row.name, 1000, &asof, 0);
        });
        EXPECT_EQ(flags_.level, row.level_out) << row.name << " " << row.streams;
        EXPECT_EQ(asof, row.asof) << row.name << " " << row.streams;
        if (*row.message)
            EXPECT_NE(said.find(row.message), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("promoted"), std::string::npos) << said;
        if (row.level_out == 0)
            EXPECT_EQ(ctx.timelo + ctx.timehi + ctx.prior_start, 0);
        else
            EXPECT_EQ(ctx.prior_start, row.asof);
    }
}

// A static -M run's director passes its own stream count: an incremental over
// as many streams as the earlier backup's stays incremental, another count
// still promotes.
TEST_F(SaveLevel, AStaticDirectorsStreamCountIsTheSaves)
{
    Is_DPSS = 0;
    const std::string dir = testutil::make_temp_dir("savelevel.");
    for (const auto &[streams, promoted] : {std::pair{3, false}, {2, true}}) {
        flags_.emittercnt = 0;
        save_level_ctx ctx{"incr", 1, 7, 8, 9};
        int64_t asof = -1;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            determine_backup_level_for_saveset(&ctx, &flags_, "/pss3", 1000, &asof, streams);
        });
        EXPECT_EQ(flags_.level, promoted ? 0 : 10) << streams << said;
        EXPECT_EQ(said.find("140439:") != std::string::npos, promoted) << said;
    }
}

// Save points of one run decide their levels each on its own: the record
// carries the point's level and basis, the caller's options stay as given.
TEST_F(SaveLevel, EachSavePointDecidesItsOwnLevel)
{
    struct Row {
        const char *name;
        const char *level;  // the run's -l, absent for none
        int dpss, streams;
        int level_out;
        int64_t since;  // of the record and its list
        const char *message;
    } const rows[] = {
        {"/lv", "incr", 0, 1, 10, 300, ""},
        {"/lv", "2", 0, 1, 2, 100, ""},
        {"/aborted", "incr", 0, 1, 0, 0, "184406:"},  // its only full is unusable
        {"/bbb", "incr", 0, 1, 0, 0, "184406:"},
        {"/pss3", "incr", 1, 3, 10, 100, ""},
        {"/pss3", "incr", 1, 4, 0, 0, "140439:"},
        {"/lv", "full", 0, 1, 0, 0, ""},    // the caller's since does not survive a full
        {"/lv", nullptr, 0, 1, 0, 55, ""},  // without a level name it does
    };
    const std::string dir = testutil::make_temp_dir("savelevel.");
    // What a dynamic run read from the client's resource at its start.
    Client_parallelism = 8;
    for (const Row &row : rows) {
        Is_DPSS = row.dpss;
        save_flags_free(&flags_);
        save_flags_init(&flags_, "mars");
        flags_.emittercnt = row.streams;
        flags_.level = row.level ? nametolevel(row.level) : 0;
        flags_.level_name = row.level ? strdup(row.level) : nullptr;
        sdthreadparam *p = nullptr;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            p = new_sdthreadparam_from_path(row.name, 55, &flags_, 1000);
        });
        ASSERT_NE(p, nullptr) << said;
        EXPECT_EQ(p->sd_flags.level, row.level_out) << row.name << " " << row.streams;
        EXPECT_STREQ(p->sd_flags.level_name, row.level ? leveltoname(row.level_out) : nullptr);
        EXPECT_EQ(p->sd_since, row.since) << row.name << " " << row.streams;
        ASSERT_NE(p->sd_list, nullptr);
        EXPECT_EQ(p->sd_list->since, row.since);
        EXPECT_EQ(p->sd_max_streams, row.streams);
        EXPECT_EQ(p->sd_flags.emittercnt, row.streams);
        if (*row.message)
            EXPECT_NE(said.find(row.message), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("promoted"), std::string::npos) << said;
        // The run's own options are not the point's.
        EXPECT_EQ(flags_.level, row.level ? nametolevel(row.level) : 0);
        if (row.level) {
            EXPECT_STREQ(flags_.level_name, row.level);
        }
        free_sdthreadparam(p);
    }
}

// A dynamic save point needs the client's parallelism and at least its own
// streams of it; a static -M n never read it and keeps its count.
TEST_F(SaveLevel, SavePointsRefusedBeyondTheClientsParallelism)
{
    struct Row {
        int dpss, parallelism, streams;
        const char *saveops;  // -o, absent for none
        bool made;
        std::vector<const char *> messages;  // in this order
    } const rows[] = {
        {1, 0, 2, nullptr, false, {"133075:"}},   // never read
        {1, -1, 2, nullptr, false, {"133075:"}},  // could not be read
        {1, 1, 2, nullptr, false, {"133077:"}},
        {1, 2, 2, nullptr, true, {}},  // equal is enough
        // The configured count is held to the parallelism before it replaces
        // -M's: no refusal, the point runs on all the client may use.
        {1, 4, 2, "PSS:streams_per_ss=6,/lv", true, {"195200:", "133078:"}},
        {1, 3, 4, "PSS:streams_per_ss=2,/lv", true, {"133078:"}},  // a lower count fits
        {1, 6, 2, "PSS:streams_per_ss=6,/lv", true, {"133078:"}},
        {0, 0, 3, nullptr, true, {}},  // -M 3
    };
    const std::string dir = testutil::make_temp_dir("savelevel.");
    save_t *sp = get_save_t_varp();
    for (const Row &row : rows) {
        const std::string which = std::to_string(row.parallelism) + " for " +
                                  std::to_string(row.streams) + (row.saveops ? row.saveops : "");
        Is_DPSS = row.dpss;
        Client_parallelism = row.parallelism;
        flags_.emittercnt = row.streams;
        std::vector<std::string> items = {"save", "-M", std::to_string(row.streams), "/lv"};
        if (row.saveops)
            items.insert(items.begin() + 3, {"-o", row.saveops});
        std::vector<char *> argv;
        for (std::string &w : items)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        sp->argv = argv.data();
        sp->argc = static_cast<int>(items.size());
        sp->flags = &flags_;
        pss_options_reset();
        sdthreadparam *p = nullptr;
        const std::string said = testutil::capture_stderr(dir + "/err", [&] {
            p = new_sdthreadparam_from_path("/lv", 55, &flags_, 1000);
        });
        EXPECT_EQ(p != nullptr, row.made) << which << "\n" << said;
        size_t at = 0;
        for (const char *m : row.messages) {
            at = said.find(m, at);
            EXPECT_NE(at, std::string::npos) << which << ": " << m << "\n" << said;
        }
        for (const char *m : {"133075:", "133077:"}) {
            if (std::find(row.messages.begin(), row.messages.end(), std::string_view(m)) ==
                row.messages.end()) {
                EXPECT_EQ(said.find(m), std::string::npos) << which << ": " << m << "\n" << said;
            }
        }
        free_sdthreadparam(p);
    }
}

// With renamed-directory lookups on, an incremental marked for them is the
// as-of time and the top of the index window, its full the bottom; the window
// reaches the context and the save point's decision.
TEST_F(SaveLevel, IndexLookupWindowReachesTheSavePoint)
{
    int64_t start = -1, low = -1, high = -1;
    EXPECT_EQ(get_stime_lookup_idx("mars", "/rd", 10, 1000, 0, 1, &start, &low, &high, 0, nullptr,
                                   0),
              200);
    EXPECT_EQ(low, 100);
    EXPECT_EQ(high, 200);
    save_level_ctx ctx{"incr", 2, 7, 8, 9};
    int64_t asof = -1;
    determine_backup_level_for_saveset(&ctx, &flags_, "/rd", 1000, &asof, 0);
    EXPECT_EQ(asof, 200);
    EXPECT_EQ(ctx.timelo, 100);
    EXPECT_EQ(ctx.timehi, 200);

    svstate_t state{};
    state.sv_idx_lookup_ren_dir = 2;
    sv_t sv{};
    sv.sv_state = &state;
    get_save_t_varp()->svp = &sv;
    save_flags_t point{};
    save_flags_init(&point, "mars");
    free(point.level_name);
    point.level_name = strdup("incr");
    const save_point_level out = decide_save_point_level(&point, "/rd", 0, 1000, 0);
    get_save_t_varp()->svp = nullptr;
    save_flags_free(&point);
    EXPECT_EQ(out.since, 200);
    EXPECT_EQ(out.idx_lookup, 2u);
    EXPECT_EQ(out.timelo, 100);
    EXPECT_EQ(out.timehi, 200);
}

}  // namespace
