// The block-based save driver: its session types and image paths, and the
// failures that end a save before any snapshot, against the stand-in media
// daemon: each fails the save set and tells the daemon status 1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backup/blockbased/save/blocksave_driver.h"
#include "backup/blockbased/save/blocksave_vars.h"
#include "backup/blockbased/tests/block_save_fixture.h"
#include "backup/save/run/blocksave.h"
#include "messages/errtype.h"
#include "qvr/lib/direct/mm_direct.h"

namespace {

// The session-type table: switches no shadow, no parser, no tracking
// against a full and an incremental (level 10).
TEST(BlockDriver, SessionTypeTable)
{
    struct Row {
        bool no_shadow, no_parser, no_tracking;
        int full, incremental;
    } rows[] = {
        {false, false, false, 11, 7}, {false, false, true, 3, 3},  {false, true, false, 9, 5},
        {false, true, true, 1, 1},    {true, false, false, 10, 6}, {true, false, true, 2, 2},
        {true, true, false, 8, 4},    {true, true, true, 0, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(blocksave_session_type(r.no_shadow, r.no_parser, r.no_tracking, 0), r.full)
            << r.no_shadow << r.no_parser << r.no_tracking;
        EXPECT_EQ(blocksave_session_type(r.no_shadow, r.no_parser, r.no_tracking, -2), r.full);
        EXPECT_EQ(blocksave_session_type(r.no_shadow, r.no_parser, r.no_tracking, 10),
                  r.incremental);
    }
}

// The folder numbers are the ones the direct-file save computes for the
// same save set, and the relative path has two dots, backslashes and two
// digits per folder.
TEST(BlockDriver, ImagePathFolders)
{
    char path[64];
    blocksave_vhdx_path(path, sizeof path, 7, 42, "1234");
    EXPECT_STREQ(path, "..\\..\\07\\42\\1234");
    for (uint32_t n : {1u, 77u, 123456u, 4000000000u}) {
        ssid_t id{};
        qjui_create(&id, 1, n);
        int f1 = -1, f2 = -1;
        blocksave_folder_numbers(&id, &f1, &f2);
        uint32_t h1 = 0, h2 = 0;
        mm_direct_file_compute_hashes(&id, &h1, &h2);
        EXPECT_EQ(f1, static_cast<int>(h1)) << n;
        EXPECT_EQ(f2, static_cast<int>(h2)) << n;
        EXPECT_LT(f1, 100);
        EXPECT_LT(f2, 100);
    }
}

class BlockDriverRoad : public blocksavet::Road {
protected:
    void TearDown() override
    {
        bbb_free_all();
        blocksavet::Road::TearDown();
    }
    blocksavevars *prepared(const char *name)
    {
        auto *vars = new blocksavedata;
        std::strncpy(vars->ssname, name, sizeof vars->ssname - 1);
        std::strcpy(vars->level_name, "full");
        blocksave_add(vars);
        return vars;
    }
};

// A save that cannot start fails with its reason, never as saved; the
// storage daemon hears status 1 and no final status 5.
TEST_F(BlockDriverRoad, EarlyFailuresFailTheSave)
{
    struct Row {
        const char *what;
        int dfa;
        const char *rules;
        int code;
        const char *text;
    } rows[] = {
        {"no direct file access", 0, "", 3, "Direct File Access (DFA), to the device is not"},
        {"volume information refused", 1, "status1 63 5\n", 5,
         "Cannot obtain the volume information from mmd for the save set '/vol1'"},
    };
    for (const Row &r : rows) {
        mmd(r.rules);
        blocksavevars *vars = prepared("/vol1");
        get_qvr_t_varp()->dfa_save = r.dfa;
        errinfo *e = bbb_block_save("/vol1", nullptr, 1000);
        ASSERT_NE(e, nullptr) << r.what;
        EXPECT_EQ(e->code, r.code) << r.what;
        EXPECT_NE(std::string(e->text ? e->text : "").find(r.text), std::string::npos)
            << r.what << ": " << (e->text ? e->text : "");
        err_free(e);
        EXPECT_EQ(vars->volume, nullptr);
        EXPECT_EQ(vars->prev_ss, nullptr);
        EXPECT_EQ(mmd_lines("backup_status 1").size(), 1u) << r.what << "\n" << mmd_log();
        EXPECT_TRUE(mmd_lines("backup_status 5").empty()) << r.what;
        bbb_free_all();
    }
    get_qvr_t_varp()->dfa_save = 0;

    // Without variables the save set is refused, the daemon untouched.
    errinfo *e = bbb_block_save("/unknown", nullptr, 1);
    ASSERT_NE(e, nullptr);
    err_free(e);
}

// The save program's entry reaches the driver once krixsave's table is in;
// the table cannot be taken out again.
TEST_F(BlockDriverRoad, SaveProgramEntryRunsTheDriver)
{
    mmd("");
    blocksave_install(&bbb_blocksave_ops);
    blocksave_install(nullptr);
    prepared("/vol2");
    get_qvr_t_varp()->dfa_save = 0;
    errinfo *e = qvrBlockSave("/vol2", nullptr, 5);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 3) << (e->text ? e->text : "");
    err_free(e);
    EXPECT_EQ(mmd_lines("backup_status 1").size(), 1u) << mmd_log();
}

}  // namespace
