// The module layer's path operations over a real tree with links.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "backup/save/tqv_path.h"
#include "testutil/testfiles.h"

namespace {

// A null error reads as code 0, so a table row can expect success and failure in the same column.
int64_t code_of(tqv_error_t err)
{
    return err ? err->code : 0;
}

class ModulePaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected results below are built from this string, so a link within dir's own path
        // would make them differ from the resolved ones.
        dir = testutil::make_real_temp_dir("tqvpath");
        ASSERT_FALSE(dir.empty());
        mkdir((dir + "/real").c_str(), 0755);
        std::ofstream(dir + "/real/c") << "c";
        ASSERT_EQ(symlink("real", (dir + "/via").c_str()), 0);
        ASSERT_EQ(symlink("b", (dir + "/real/a").c_str()), 0);  // a -> b -> c, relative
        ASSERT_EQ(symlink("c", (dir + "/real/b").c_str()), 0);
        // A link's target need not exist when the link is made, so the two can point at each
        // other: loop1 to loop2 and back.
        ASSERT_EQ(symlink("loop2", (dir + "/loop1").c_str()), 0);
        ASSERT_EQ(symlink("loop1", (dir + "/loop2").c_str()), 0);
    }
    std::string take(tqv_error_t err, char *out)
    {
        EXPECT_EQ(err, nullptr) << code_of(err);
        tqv_error_destroy(err);
        std::string s = out ? out : "<none>";
        free(out);
        return s;
    }
    std::string dir;
};

TEST_F(ModulePaths, LengthBounds)
{
    // 12288 characters is the longest path accepted and 12289 the first refused; an empty path is
    // refused with a code of its own.
    const struct {
        size_t length;
        int64_t code;
    } rows[] = {{0, 16}, {1, 0}, {12288, 0}, {12289, 32}};
    for (const auto &r : rows) {
        const std::string p(r.length, 'p');
        tqv_error_t err = tqv_check_path_len(p.c_str());
        EXPECT_EQ(code_of(err), r.code) << r.length;
        if (err) {
            EXPECT_EQ(err->area, 16);
        }
        tqv_error_destroy(err);
    }
}

TEST_F(ModulePaths, CanonicalAndResolved)
{
    // The operation's result, after it ran.
    auto result = [this](const std::function<tqv_error_t(char **)> &op) {
        // Kept in a statement apart from take(), because the order in which one call's arguments
        // are evaluated is not fixed and out could be read before op sets it.
        char *out = nullptr;
        tqv_error_t err = op(&out);
        return take(err, out);
    };
    // The relative path is joined to /opt/x, then "x/.." cancels out and "." is dropped, which
    // leaves /opt/x/y/z.
    EXPECT_EQ(result([](char **o) { return tqv_fullcanon("x/../y/./z", o, "/opt/x"); }),
              "/opt/x/y/z");
    EXPECT_EQ(result([this](char **o) { return tqv_expand_inpath_links("via/c", dir.c_str(), o); }),
              dir + "/real/c")
        << "the link inside the path resolved";
    const std::string a = dir + "/real/a", c = dir + "/real/c";
    EXPECT_EQ(result([&](char **o) { return tqv_expand_symbolic_link(a.c_str(), o); }), c)
        << "a chain of two relative links";
    EXPECT_EQ(result([&](char **o) { return tqv_expand_symbolic_link(c.c_str(), o); }), c)
        << "a regular file is its own target";
}

TEST_F(ModulePaths, FailuresAndTheLinkCycle)
{
    const std::string loop = dir + "/loop1", missing = dir + "/missing";
    char *out = nullptr;
    qj_stat_t st{};
    const struct {
        const char *what;
        std::function<tqv_error_t()> call;
        int64_t code;
    } rows[] = {
        {"no path to canonicalise", [&] { return tqv_fullcanon("", &out, nullptr); }, 13},
        {"no buffer", [&] { return tqv_fullcanon("/a", nullptr, nullptr); }, 13},
        {"no path to expand", [&] { return tqv_expand_inpath_links(nullptr, "/", &out); }, 13},
        {"no link", [&] { return tqv_expand_symbolic_link("", &out); }, 13},
        {"a link cycle stops at the depth bound",
         [&] { return tqv_expand_symbolic_link(loop.c_str(), &out); }, 16},
        {"lstat of nothing", [&] { return tqv_device_file_lstat(missing.c_str(), &st); }, 16},
        // A dangling target resolves to nothing.
        {"a link to nothing",
         [&] { return tqv_expand_symbolic_link((dir + "/dangling").c_str(), &out); }, 36},
    };
    // The table above only stores the calls, so making the link here is early enough for its last
    // row.
    ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
    for (const auto &r : rows) {
        // Every row shares this pointer, so it is cleared to make the null check below speak for
        // this row alone.
        out = nullptr;
        tqv_error_t err = r.call();
        EXPECT_EQ(code_of(err), r.code) << r.what;
        EXPECT_EQ(out, nullptr) << r.what;
        tqv_error_destroy(err);
    }
}

}  // namespace
