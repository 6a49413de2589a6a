// The offset-map request of a save set moves into the walk's record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backup/save/run/glr_maps.h"
#include "messages/attrlist.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "testutil/testfiles.h"

namespace {

TEST(GlrMaps, RequestMovesIntoTheWalksRecord)
{
    save_glr_record rec;
    save_glr_record_init(&rec);
    sv_t sv{};
    sv.sv_glr_om = &rec.om;
    attr *cap = attrlist_build("*GLR_OFFSET_MAP", "Yes", nullptr, "*GLR_HINT", "db2", "x", nullptr,
                               "name", "/data", nullptr, nullptr);
    EXPECT_EQ(setup_glr_offset_maps(&sv, &cap), 1);
    EXPECT_TRUE(rec.om.enabled);
    EXPECT_EQ(attrlist_find(cap, "*GLR_OFFSET_MAP"), nullptr);
    EXPECT_EQ(attrlist_find(cap, "*GLR_HINT"), nullptr);
    EXPECT_TRUE(attrlist_hasattr(cap, "name", "/data"));
    EXPECT_TRUE(attrlist_hasattr(rec.attrs, "*GLR_OFFSET_MAP", "Yes"));
    EXPECT_TRUE(attrlist_hasattr(rec.attrs, "*GLR_HINT", "db2"));
    EXPECT_TRUE(attrlist_hasattr(rec.attrs, "*GLR_HINT", "x"));
    // A later save set without the request keeps the record's answer.
    EXPECT_EQ(setup_glr_offset_maps(&sv, &cap), 1);
    attrlist_free(cap);

    // Without a hint no maps are made.
    cap = attrlist_build("*GLR_OFFSET_MAP", "Yes", nullptr, nullptr);
    int r = -1;
    const std::string dir = testutil::make_temp_dir("glr.");
    std::string said = testutil::capture_stderr(dir + "/err",
                                                [&] { r = setup_glr_offset_maps(&sv, &cap); });
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(rec.om.enabled);
    EXPECT_NE(said.find("The QVRATTR_GLR_HINT attribute is not present."), std::string::npos);
    save_glr_record_free(&rec);

    // Without the record: a message and no maps.
    sv.sv_glr_om = nullptr;
    said = testutil::capture_stderr(dir + "/err2", [&] { r = setup_glr_offset_maps(&sv, &cap); });
    EXPECT_EQ(r, 0);
    EXPECT_NE(said.find("The svp->sv_glr_om sttucture is NULL."), std::string::npos);
    // Without the save point or its attributes: a message and no maps.
    sv.sv_glr_om = &rec.om;
    for (int missing = 0; missing < 2; missing++) {
        said = testutil::capture_stderr(dir + "/err3", [&] {
            r = setup_glr_offset_maps(missing ? &sv : nullptr, missing ? nullptr : &cap);
        });
        EXPECT_EQ(r, 0) << missing;
        EXPECT_NE(said.find("The svp or cap structure is NULL."), std::string::npos) << said;
    }
    attrlist_free(cap);
}

// A map's outcome that cannot reach its save set is a failure, never a
// success; a save set that asked for no map has nothing to report. (The
// stored attributes are checked by SaveRoad against the stand-in.)
TEST(GlrMaps, UnreachableSaveSetFailsTheFinish)
{
    const std::string dir = testutil::make_temp_dir("glrfin.");
    struct Row {
        bool enabled, active, named;
        int result;
        const char *posted;
    } const rows[] = {
        {false, false, false, 1, nullptr},
        // A map that was not saved; the zero id has no record to mark.
        {true, false, true, 0, "did not complete successfully. Was unable to remove"},
        // A saved map whose save set cannot be read back.
        {true, true, true, 0, "Unable to add offset file name to mmdb GLR attrs"},
        // A saved map without a name is not a success.
        {true, true, false, 0, "did not complete successfully. Was unable to remove"},
    };
    int n = 0;
    for (const Row &row : rows) {
        save_glr_record rec;
        save_glr_record_init(&rec);
        rec.om.enabled = row.enabled ? TRUE : FALSE;
        rec.om.active = row.active ? TRUE : FALSE;
        if (row.named)
            rec.om.file_name = strdup("/tmp/x_om.bin");
        attrlist_set(&rec.attrs, "*GLR_OFFSET_MAP", "Yes");
        sv_t sv{};
        sv.sv_glr_om = &rec.om;
        int r = -1;
        const std::string said = testutil::capture_stderr(dir + "/err" + std::to_string(n++),
                                                          [&] { r = finish_glr_offset_maps(&sv); });
        EXPECT_EQ(r, row.result) << n;
        if (row.posted)
            EXPECT_NE(said.find(row.posted), std::string::npos) << said;
        else
            EXPECT_EQ(said.find("Offset map"), std::string::npos) << said;
        // The request stays for the run's next save set.
        EXPECT_TRUE(attrlist_hasattr(rec.attrs, "*GLR_OFFSET_MAP", "Yes"));
        save_glr_record_free(&rec);
    }
    EXPECT_EQ(finish_glr_offset_maps(nullptr), 1);
}

}  // namespace
