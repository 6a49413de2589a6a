#include <gtest/gtest.h>

#include <string>

#include "backup/save/run/blocksave.h"
#include "messages/errtype.h"

namespace {

std::string said_by(errinfo *e)
{
    std::string s = e && e->text ? e->text : "";
    err_free(e);
    return s;
}

// Without an installed block-based save every call refuses outside the
// fall-back range (a run must fail, not save file by file).
TEST(Blocksave, RefusesWithoutTheDriver)
{
    errinfo *e = blocksave_init_vars(nullptr, nullptr, "vol", 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->code < 210000 || e->code > 219999) << e->code;
    EXPECT_NE(said_by(e).find("Block based backup is not available"), std::string::npos);
    EXPECT_NE(said_by(qvrBlockSave("vol", nullptr, 1)), "");
    EXPECT_NE(said_by(blocksave_get_preferred_volume("c", "vol", 1, nullptr)), "");
    EXPECT_EQ(blocksave_get_image_size("vol"), 0u);
    blocksave_free_all();
    blocksave_install(nullptr);
    EXPECT_NE(said_by(qvrBlockSave("vol", nullptr, 1)), "");
}

}  // namespace
