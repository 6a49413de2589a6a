// The save list builder over input files and operands, the line reader, the
// default save-set name and the path keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "backup/save/common/savelist.h"
#include "liblocal/text/qjdateexpr.h"
#include "liblocal/text/qjtime.h"
#include "testutil/testfiles.h"
#include "testutil/test_clock.h"

namespace {

// Drives savelist_build and savelist_add and compares the linked groups they make as plain values:
// groups_of turns a list into pairs of since-time and paths. The fixture fixes the clock, so a
// relative time gives the same number in the builder and in the expected rows, and it creates the
// files a, b and c, since a path that does not exist is reported as unknown. The tests of the
// default name and of the path keys need neither and call their functions directly.
constexpr time_t kNow = 1700000000;  // a fixed clock for "now" and "yesterday"
time_t fixed_now()
{
    return kNow;
}

using groups_t = std::vector<std::pair<int64_t, std::vector<std::string>>>;

// Copies the strings, so the result stays valid after savelist_free. A null list gives an empty
// result. The terminator is checked in each group, as a reader may walk paths to the null instead
// of using count.
groups_t groups_of(const savelist *list)
{
    groups_t out;
    for (; list; list = list->next) {
        std::vector<std::string> paths;
        for (int i = 0; i < list->count; i++)
            paths.emplace_back(list->paths[i]);
        EXPECT_EQ(list->paths[list->count], nullptr) << "terminator after the last path";
        out.emplace_back(list->since, paths);
    }
    return out;
}

class SaveListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testutil::set_clock(fixed_now);
        dir = testutil::make_temp_dir("savelist");
        ASSERT_FALSE(dir.empty());
        for (const char *n : {"a", "b", "c"})
            std::ofstream(dir + "/" + n) << n;
    }
    // The clock is global to the process, so the real one is put back for other tests.
    void TearDown() override { testutil::set_clock(nullptr); }

    std::string write_input(const std::string &text)
    {
        const std::string path = dir + "/input";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the builder opens it. Each call replaces the earlier content.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Entries name "@x" for the file x of the scratch tree.
    std::string expand(const std::string &entry) const
    {
        // An empty entry is allowed: entry[0] is then the terminating null character, and the
        // entry comes back unchanged. "@a" becomes the scratch directory followed by "/a".
        return entry[0] == '@' ? dir + "/" + entry.substr(1) : entry;
    }

    std::string dir;
};

struct build_row {
    const char *what;
    std::vector<std::string> lines;  // the input file's lines; none: no -I
    bool with_file;
    std::vector<std::string> operands;
    // Nonzero lets "-t" entries set the since-time. With 0 they are taken as paths.
    int allow_t;
    // Expected groups: a since-time text ("" for the given 0) and paths.
    std::vector<std::pair<std::string, std::vector<std::string>>> expect;
};

TEST_F(SaveListTest, BuildsGroupsFromFileAndOperands)
{
    // A time applies to the paths after it until the next -t, and a time seen before reuses its
    // group: in the row with tokens among operands, c joins a under "yesterday" although "now"
    // came between. Blank lines add nothing. In the last row the -t at the end of the file does
    // not take b as its time, so b stays a path under the given time 0.
    const build_row rows[] = {
        {"nothing given saves the current directory", {}, false, {}, 1, {{"", {"."}}}},
        {"operands in order", {}, false, {"@a", "@b"}, 1, {{"", {"@a", "@b"}}}},
        {"file lines, then operands",
         {"@a", "", "@b"},
         true,
         {"@c"},
         1,
         {{"", {"@a", "@b", "@c"}}}},
        {"-t tokens group by since-time",
         {"-tyesterday", "@a", "@b", "-t", "now", "@c"},
         true,
         {},
         1,
         {{"yesterday", {"@a", "@b"}}, {"now", {"@c"}}}},
        {"-t tokens among operands",
         {},
         false,
         {"-tyesterday", "@a", "-t", "now", "@b", "-tyesterday", "@c"},
         1,
         {{"yesterday", {"@a", "@c"}}, {"now", {"@b"}}}},
        {"a trailing -t ends the entries", {}, false, {"@a", "-t"}, 1, {{"", {"@a"}}}},
        {"a -t as the file's last line leaves the time to the operands",
         {"@a", "-t"},
         true,
         {"@b"},
         1,
         {{"", {"@a", "@b"}}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::string input;
        if (row.with_file) {
            std::string text;
            for (const auto &l : row.lines)
                text += expand(l) + "\n";
            input = write_input(text);
        }
        std::vector<std::string> ops;
        for (const auto &o : row.operands)
            ops.push_back(expand(o));
        // Pointers are taken only after ops is complete, because a growing vector moves its
        // strings and would leave earlier pointers dangling.
        std::vector<char *> argv;
        for (auto &o : ops)
            argv.push_back(o.data());
        // The operand array has no count, so the null marks its end.
        argv.push_back(nullptr);
        // Without a file the name must be null, not empty: only then does a call with no operands
        // fall back to ".".
        savelist *list = savelist_build(row.with_file ? input.c_str() : nullptr, argv.data(), 0,
                                        row.allow_t, 0, nullptr, 0);
        groups_t want;
        for (const auto &[when, paths] : row.expect) {
            std::vector<std::string> full;
            for (const auto &p : paths)
                full.push_back(expand(p));
            // The expected time goes through qvr_getdate under the same fixed clock, so the row
            // can name "yesterday" without a number.
            want.emplace_back(when.empty() ? 0 : qvr_getdate(when.c_str()), full);
        }
        EXPECT_EQ(groups_of(list), want);
        savelist_free(list);
    }
}

TEST_F(SaveListTest, TokensNotAllowedArePaths)
{
    std::string a = dir + "/a";
    std::string t = "-t";
    std::vector<char *> argv{t.data(), a.data(), nullptr};
    // "-t" then names no file: it is an unknown path, a is kept.
    const std::string err = testutil::capture_stderr(dir + "/err", [&] {
        savelist *list = savelist_build(nullptr, argv.data(), 0, 0, 0, nullptr, 0);
        EXPECT_EQ(groups_of(list), (groups_t{{0, {a}}}));
        savelist_free(list);
    });
    // An entry that names no file is counted here but does not make the build fail.
    EXPECT_EQ(unknown_savesets_seen, 1);
    EXPECT_NE(err.find("-t"), std::string::npos) << err;
}

TEST_F(SaveListTest, FailuresAndEmptyResults)
{
    std::string a = dir + "/a";
    std::string missing = dir + "/missing";
    // The time is attached to the option, and the message expected below quotes only the part
    // after "-t".
    std::string bad = "-tnot a time at all";
    struct row {
        const char *what;
        const char *input;  // "" for an empty input file
        std::vector<char *> operands;
        int stop;
        bool unknown;
        const char *message;
    } rows[] = {
        {"an empty input file gives no list, not \".\"", "", {nullptr}, 0, false, nullptr},
        {"an input file that cannot be opened",
         "/nonexistent/dir/list",
         {nullptr},
         0,
         false,
         "Cannot open file '/nonexistent/dir/list'"},
        {"only unknown paths", nullptr, {missing.data(), nullptr}, 0, true, nullptr},
        {"stop at the first unknown path",
         nullptr,
         {a.data(), missing.data(), nullptr},
         1,
         true,
         nullptr},
        {"a time that does not read",
         nullptr,
         {bad.data(), a.data(), nullptr},
         0,
         false,
         "invalid time specification: \"not a time at all\""},
    };
    for (auto &r : rows) {
        SCOPED_TRACE(r.what);
        std::string input;
        // Three cases: null means no input file, "" means a file that exists but is empty, and
        // other text is a path passed on as it stands.
        if (r.input)
            input = *r.input ? r.input : write_input("");
        const std::string err = testutil::capture_stderr(dir + "/err", [&] {
            EXPECT_EQ(savelist_build(r.input ? input.c_str() : nullptr, r.operands.data(), 0, 1,
                                     r.stop, nullptr, 0),
                      nullptr);
        });
        // The last row expects 0 right after a row that left 1, so a build does not carry over the
        // count of the one before.
        EXPECT_EQ(unknown_savesets_seen, r.unknown ? 1 : 0);
        if (r.message) {
            EXPECT_NE(err.find(r.message), std::string::npos) << err;
        }
    }
    // A build that fails while it reads its input file closes the file.
    std::vector<char *> none{nullptr};
    // The first text fails on line one with a bad time, the second on line two with a missing path
    // and stop set to 1. In both the builder gives up while the file is still open.
    for (const std::string &text : {bad + "\n" + a + "\n", a + "\n" + missing + "\n"}) {
        const std::string input = write_input(text);
        // Counted after the input is written and closed, so a difference can come only from the
        // build.
        const int before = testutil::open_fd_count();
        testutil::capture_stderr(dir + "/err", [&] {
            EXPECT_EQ(savelist_build(input.c_str(), none.data(), 0, 1, 1, nullptr, 0), nullptr);
        });
        EXPECT_EQ(testutil::open_fd_count(), before) << text;
    }
}

// The counterpart of the stop case above: with stop at 0 the missing path is dropped, the paths on
// both sides of it keep their order, and the list is still returned.
TEST_F(SaveListTest, UnknownPathIsSkippedWithoutStop)
{
    std::string a = dir + "/a", missing = dir + "/missing", b = dir + "/b";
    std::vector<char *> argv{a.data(), missing.data(), b.data(), nullptr};
    testutil::capture_stderr(dir + "/err", [&] {
        savelist *list = savelist_build(nullptr, argv.data(), 0, 1, 0, nullptr, 0);
        EXPECT_EQ(groups_of(list), (groups_t{{0, {a, b}}}));
        savelist_free(list);
    });
    EXPECT_EQ(unknown_savesets_seen, 1);
}

TEST_F(SaveListTest, LongLinesAreReportedAndSkippedWhole)
{
    const std::string a = dir + "/a", b = dir + "/b", c = dir + "/c";
    // A line just at the limit with its newline inside the buffer, and one far
    // beyond it: neither may swallow the path on the next line.
    const std::string at_limit(12288, 'x');
    const std::string far_beyond(40000, 'y');
    const std::string input = write_input(a + "\n" + at_limit + "\n" + b + "\n" + far_beyond +
                                          "\n" + c + "\n");
    const std::string err = testutil::capture_stderr(dir + "/err", [&] {
        // A null operand array is accepted when an input file is given.
        savelist *list = savelist_build(input.c_str(), nullptr, 0, 1, 0, nullptr, 0);
        EXPECT_EQ(groups_of(list), (groups_t{{0, {a, b, c}}}));
        savelist_free(list);
    });
    size_t reports = 0;
    for (size_t at = err.find("line is longer than the maximum [12288 bytes] allowed.");
         at != std::string::npos;
         at = err.find("line is longer than the maximum [12288 bytes] allowed.", at + 1))
        reports++;
    EXPECT_EQ(reports, 2u) << err;
    // Overlong lines are reported but are not counted as unknown paths.
    EXPECT_EQ(unknown_savesets_seen, 0);
}

TEST_F(SaveListTest, AddKeepsGroupsInFirstSeenOrder)
{
    savelist *list = nullptr;
    // Times 5, 7 and 9 first appear in that order, and that is the order of the groups. The later
    // additions for 5 and 7 go to the end of their existing group.
    const std::pair<int64_t, const char *> adds[] = {
        {5, "/a"}, {7, "/b"}, {5, "/c"}, {9, "/d"}, {7, "/e"}};
    for (const auto &[since, path] : adds)
        ASSERT_EQ(savelist_add(&list, path, since, 1), nullptr);
    // Growth by one slot at a time must still keep the terminator.
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(savelist_add(&list, "/z", 9, 1), nullptr);
    groups_t got = groups_of(list);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::pair<int64_t, std::vector<std::string>>{5, {"/a", "/c"}}));
    EXPECT_EQ(got[1], (std::pair<int64_t, std::vector<std::string>>{7, {"/b", "/e"}}));
    EXPECT_EQ(got[2].first, 9);
    // One "/d" and a hundred "/z": repeated paths are kept, not merged.
    EXPECT_EQ(got[2].second.size(), 101u);
    savelist_free(list);
    // Without a place to store the list head, the call returns an error instead of null.
    EXPECT_NE(savelist_add(nullptr, "/a", 0, 0), nullptr);
}

// A single path is its own name. Several are cut to the part they share, back to its last slash,
// across the groups too: "/home/u/a" and "/home/v/b" give "/home/". Two equal paths "/x/y" also
// give their parent "/x/", and paths that share nothing give "/".
TEST(SaveListName, DefaultSaveSetName)
{
    const struct {
        std::vector<std::vector<const char *>> groups;
        const char *name;
    } rows[] = {
        {{{"/a"}}, "/a"},
        {{{"/usr/a", "/usr/b"}}, "/usr/"},
        {{{"/usr/lib/a"}, {"/usr/lib/b", "/usr/share"}}, "/usr/"},
        {{{"/a", "b"}}, "/"},
        {{{"/x/y", "/x/y"}}, "/x/"},
        {{{"/home/u/a", "/home/v/b"}}, "/home/"},
    };
    for (const auto &r : rows) {
        savelist *list = nullptr;
        int64_t since = 0;
        for (const auto &g : r.groups) {
            for (const char *p : g)
                ASSERT_EQ(savelist_add(&list, p, since, 0), nullptr);
            // A new time for each inner list makes savelist_add open a new group for it.
            since++;
        }
        char *name = default_ssname(list);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, r.name) << r.groups[0][0];
        // The name is allocated for the caller, separately from the list.
        free(name);
        savelist_free(list);
    }
}

TEST(SaveListKeys, TrailingSeparatorsDoNotCount)
{
    // djb2 over "a/b", computed by hand: 5381*33+'a', then '/', then 'b'.
    uint64_t h = 5381;
    // In numbers: 5381*33+97 = 177670, then 177670*33+47 = 5863157, then 5863157*33+98 =
    // 193484279. The cast keeps bytes above 127 from being added as negative values where char is
    // signed.
    for (char c : std::string("a/b"))
        h = h * 33 + static_cast<unsigned char>(c);
    EXPECT_EQ(path_hash("a/b"), h);
    EXPECT_EQ(path_hash("a/b/"), h);
    EXPECT_EQ(path_hash("a/b//"), h);
    EXPECT_NE(path_hash("a/c"), h);
    EXPECT_EQ(path_hash(""), 5381u);
    EXPECT_EQ(path_hash("/"), 5381u * 33 + '/') << "the first character always counts";

    // The order must agree with the hash: paths that differ only in trailing slashes compare as
    // equal and hash alike. "a/bc" sorts after "a/b/" because the latter counts as "a/b", a prefix
    // of it. "/" differs from "" since the first character is kept.
    const struct {
        const char *a, *b;
        int sign;
    } rows[] = {
        {"a/b", "a/b/", 0}, {"a/b//", "a/b", 0}, {"a/b", "a/c", -1},  {"a/bc", "a/b/", 1},
        {"/", "", 1},       {"a", "a", 0},       {"a/b/c", "a/b", 1},
    };
    for (const auto &r : rows) {
        const int got = path_compare(r.a, r.b);
        // Only the sign is compared, so path_compare may return any positive or negative number.
        EXPECT_EQ((got > 0) - (got < 0), r.sign) << r.a << " vs " << r.b;
    }

    const char *paths[] = {"/a", "/a/b/c", "/b/c", "/a/b", "/c/d/e"};
    // Deeper paths come first, and paths of equal depth are ordered by name. The comparison has to
    // settle such ties itself, because qsort does not promise to keep the input order of equal
    // elements.
    qsort(paths, 5, sizeof paths[0], path_depth_compare);
    const std::vector<std::string> sorted(paths, paths + 5);
    EXPECT_EQ(sorted, (std::vector<std::string>{"/a/b/c", "/c/d/e", "/a/b", "/b/c", "/a"}));
}

}  // namespace
