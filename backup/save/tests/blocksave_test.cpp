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

int calls;
errinfo *init(save_flags_t *, savelist *, const char *, int64_t since)
{
    calls += static_cast<int>(since);
    return nullptr;
}
errinfo *volume(const char *, const char *, int64_t, attr **)
{
    return nullptr;
}
errinfo *save(const char *, attr *, int64_t)
{
    return nullptr;
}
uint64_t size(const char *)
{
    return 4096;
}
void free_all()
{
    calls += 100;
}

// Without an installed block-based save every call refuses outside the
// fall-back range (a run must fail, not save file by file); an installed
// table gets the calls, and removing it refuses again.
TEST(Blocksave, RefusesUntilInstalled)
{
    errinfo *e = blocksave_init_vars(nullptr, nullptr, "vol", 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->code < 210000 || e->code > 219999) << e->code;
    EXPECT_NE(said_by(e).find("Block based backup is not available"), std::string::npos);
    EXPECT_NE(qvrBlockSave("vol", nullptr, 1), nullptr);
    EXPECT_NE(blocksave_get_preferred_volume("c", "vol", 1, nullptr), nullptr);
    EXPECT_EQ(blocksave_get_image_size("vol"), 0u);
    blocksave_free_all();

    static constexpr blocksave_ops ops{init, volume, save, size, free_all};
    blocksave_install(&ops);
    calls = 0;
    EXPECT_EQ(blocksave_init_vars(nullptr, nullptr, "vol", 0, 7, 0), nullptr);
    EXPECT_EQ(qvrBlockSave("vol", nullptr, 1), nullptr);
    EXPECT_EQ(blocksave_get_image_size("vol"), 4096u);
    blocksave_free_all();
    EXPECT_EQ(calls, 107);

    blocksave_install(nullptr);
    EXPECT_NE(qvrBlockSave("vol", nullptr, 1), nullptr);
}

}  // namespace
