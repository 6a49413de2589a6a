// Exclusion lists: the pattern tree's edge cases over a marked browse tree, whole-path
// matching of save-set-id recovers, exclusion files, and the component matching
// against the shell's own `case`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "testutil/testfiles.h"

using browser_test::posted;
using browser_test::TreeFixture;

namespace {

// Restarts the exclusion state around each test, since the pattern calls take no handle and so
// share one state between tests.
struct Exclusions : TreeFixture {
    void SetUp() override
    {
        TreeFixture::SetUp();
        reset_exclude();
        exclude_init();
    }
    void TearDown() override
    {
        reset_exclude();
        TreeFixture::TearDown();
    }

    // /data/{tmp/{a,b/c},x/core,y/core,core}, /home/u/x: everything marked.
    browse_entry *marked_tree()
    {
        browse_entry *r = root();
        browse_entry *data = add(r, "data", true, 1);
        browse_entry *tmp = add(data, "tmp", true, 1);
        add(tmp, "a", false, 1);
        add(add(tmp, "b", true, 1), "c", false, 1);
        add(add(data, "x", true, 1), "core", false, 1);
        add(add(data, "y", true, 1), "core", false, 1);
        add(data, "core", false, 1);
        add(add(add(r, "home", true, 1), "u", true, 1), "x", false, 1);
        mark_all(r);
        return r;
    }
    static void mark_all(browse_entry *ep)
    {
        for (; ep; ep = ep->e_next) {
            ep->e_flags |= E_MARKED;
            mark_all(ep->e_child);
        }
    }
    // Collects paths in tree order. It goes on below an unmarked directory too, because a pattern
    // may clear a directory and leave what is in it marked.
    static void unmarked(const browse_entry *ep, std::vector<std::string> &out)
    {
        for (; ep; ep = ep->e_next) {
            if (!(ep->e_flags & E_MARKED))
                out.push_back(entrypath(ep));
            unmarked(ep->e_child, out);
        }
    }
};

}  // namespace

TEST_F(Exclusions, PatternLinesOverAMarkedTree)
{
    struct {
        std::vector<const char *> lines;
        std::vector<std::string> cleared;
    } rows[] = {
        {{"/data/tmp/*"}, {"/data/tmp/a", "/data/tmp/b/", "/data/tmp/b/c"}},
        {{"/data/tmp/**"}, {"/data/tmp/", "/data/tmp/a", "/data/tmp/b/", "/data/tmp/b/c"}},
        {{"/data/tmp"}, {"/data/tmp/"}},
        {{"/data/*/core"}, {"/data/x/core", "/data/y/core"}},
        {{"home/u/x"}, {"/home/u/x"}},
        {{" /data"}, {}},
        {{"core"}, {}},
        {{"/DATA/tmp"}, {}},
        {{"/data/tmp/?", "/data/c*"}, {"/data/core", "/data/tmp/a", "/data/tmp/b/"}},
    };
    for (const auto &row : rows) {
        // Tree and patterns start afresh for each row: apply_exclusions takes marks away, and the
        // count below is compared with this row's entries alone.
        freeentries(&recover_state_get()->browse_root);
        reset_exclude();
        exclude_init();
        browse_entry *r = marked_tree();
        for (const char *line : row.lines)
            add_exclude_pattern(line);
        apply_exclusions(r);
        std::vector<std::string> got;
        unmarked(r, got);
        // The walk yields tree order, so the result is sorted; the cleared lists above must be
        // written in byte order, /data/core before /data/tmp/a.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, row.cleared) << row.lines[0];
        EXPECT_EQ(excluded_count(), row.cleared.size()) << row.lines[0];
    }
}

TEST_F(Exclusions, ADoubleStarLevelTakesNoMorePatterns)
{
    add_exclude_pattern("/a/x");
    add_exclude_pattern("/a/**");
    add_exclude_pattern("/a/y");
    const exclude_node *top = exclude_patterns();
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->name, "/");
    const exclude_node *a = top->children;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->name, "a");
    ASSERT_NE(a->children, nullptr);
    EXPECT_STREQ(a->children->name, "**");
    // x, added before the double star, is gone, and y, added after it, was not taken in: the level
    // holds one node.
    EXPECT_EQ(a->children->next, nullptr);
    // The pattern reads C:\dir\*.log. The drive's colon is dropped and each backslash ends a
    // component, giving C, dir and *.log, with last set on the node where the pattern ends.
    add_exclude_pattern("C:\\dir\\*.log");
    const exclude_node *drive = top->next;
    ASSERT_NE(drive, nullptr) << "a drive letter stands beside the root";
    EXPECT_STREQ(drive->name, "C");
    ASSERT_NE(drive->children, nullptr);
    EXPECT_STREQ(drive->children->name, "dir");
    ASSERT_NE(drive->children->children, nullptr);
    EXPECT_STREQ(drive->children->children->name, "*.log");
    EXPECT_TRUE(drive->children->children->last);
}

TEST_F(Exclusions, SaveSetRecoversMatchWholePaths)
{
    // The mode is set after the reset, which turns it off as the end of the test shows; the other
    // order would lose it.
    reset_exclude();
    set_ssrecover_mode();
    exclude_init();
    add_exclude_pattern("core");
    add_exclude_pattern("C:\\logs\\*.log");
    add_exclude_pattern("/data/*/tmp");
    // Here "core" is held against the whole path and misses /x/core. A star stays within one
    // component: /data/x/tmp matches, /data/x/y/tmp does not. Slash and backslash are equal, and a
    // null path is not excluded.
    struct {
        const char *path;
        int excluded;
    } rows[] = {{"core", 1},
                {"/x/core", 0},
                {"C:/logs/a.log", 1},
                {"C:\\logs\\b.log", 1},
                {"C:/logs/d/a.log", 0},
                {"/data/x/tmp", 1},
                {"/data/x/y/tmp", 0},
                {nullptr, 0}};
    for (const auto &row : rows)
        EXPECT_EQ(exclude_path_match(row.path, 0, 0), row.excluded)
            << (row.path ? row.path : "(none)");
    reset_exclude();
    EXPECT_EQ(ssrecover_mode(), 0) << "reset switches the save-set mode off";
    EXPECT_EQ(exclude_path_match("core", 0, 0), 0) << "nothing is excluded once they are gone";
}

TEST_F(Exclusions, ExclusionFilesWithCommentsAndCarriageReturns)
{
    std::string dir = testutil::make_temp_dir("excl");
    std::string file = dir + "/list";
    // Two of the four lines are patterns. If the carriage return were kept, the first would name a
    // directory "tmp\r" and clear nothing.
    std::ofstream(file) << "# comment\n   # indented comment\n/data/tmp\r\n/data/x/*\n";
    add_exclude_file(file.c_str());
    EXPECT_EQ(exclude_file_count(), 1);
    EXPECT_EQ(exclude_files_relative(), 0);
    ASSERT_EQ(load_exclude_files(), 1);
    browse_entry *r = marked_tree();
    apply_exclusions(r);
    std::vector<std::string> got;
    unmarked(r, got);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/data/tmp/", "/data/x/core"}));
    add_exclude_file((dir + "/missing").c_str());
    posted().clear();
    EXPECT_EQ(load_exclude_files(), 0);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_NE(posted()[0].find("Error opening exclusion file"), std::string::npos);
    add_exclude_file("./relative");
    EXPECT_EQ(exclude_files_relative(), 1);
}

TEST_F(Exclusions, ComponentMatchingAgreesWithTheShellsCase)
{
    // In a shell's case a leading dot is not special, so "*" must take .hidden, unlike in file
    // name expansion; "[*]" takes only the name that is a star.
    const char *patterns[] = {"*", "?", "a*", "*.c", "[ab]x", "[!a]x", ".*", "*x*", "[*]", "a?c"};
    const char *names[] = {"a", "ax", "bx", "cx", ".hidden", "main.c", "abc", "*", "x", "a.c"};
    for (const char *pattern : patterns) {
        for (const char *name : names) {
            freeentries(&recover_state_get()->browse_root);
            reset_exclude();
            exclude_init();
            browse_entry *r = root();
            browse_entry *ep = add(r, name, false, 1);
            ep->e_flags |= E_MARKED;
            add_exclude_pattern((std::string("/") + pattern).c_str());
            apply_exclusions(r);
            bool ours = !(ep->e_flags & E_MARKED);
            int status = 0;
            // $0 is "sh", $1 the pattern and $2 the name. $1 stays unquoted inside the script so
            // that it acts as a pattern, while the single quotes around the arguments keep the
            // outer shell from expanding them; neither may contain a single quote.
            testutil::run_output(std::string(
                                     "sh -c 'case \"$2\" in $1) exit 0;; esac; exit 1' sh '") +
                                     pattern + "' '" + name + "'",
                                 &status);
            EXPECT_EQ(ours, status == 0) << pattern << " on " << name;
        }
    }
}
