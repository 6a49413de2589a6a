// Marking input list items and operands through the index stand-in: found paths
// marked, missing ones reported, exclusion sections, time-tagged operands, -u.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "liblocal/text/qjstring.h"
#include "messages/msgrec.h"
#include "qvr/browser/list_marking.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/exclusions.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/tests/index_standin.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/testfiles.h"

using browser_test::BrowsePath;
using browser_test::posted;

namespace {

// Runs list texts and operands through mark_list_items over a small index holding /d/a, /d/b and
// /d/sub/x, then inspects the marks in the tree and the posted messages.
struct ListMarking : BrowsePath {
    void SetUp() override
    {
        BrowsePath::SetUp();
        // The base SetUp turns this off, so it has to come afterwards. With it a directory's
        // lookup brings in its children, which lets marking /d/sub reach /d/sub/x.
        browser_test::ListDirectories = true;
        // Exclusions are kept outside the fixture's tree, so they are cleared both before and
        // after each test.
        reset_exclude();
        dir("/d");
        file("/d/a");
        file("/d/b");
        dir("/d/sub");
        file("/d/sub/x");
        qj_strlcpy(getHome(), "/d/", static_cast<size_t>(getHomeMaxSize()));
        recover_state *rs = recover_state_get();
        rs->relocate_dir = static_cast<char *>(calloc(1, RECOVER_PATH_MAX));
        qj_strlcpy(rs->relocate_dir, "/dest", RECOVER_PATH_MAX);
    }
    void TearDown() override
    {
        reset_exclude();
        BrowsePath::TearDown();
        recover_state_reset();
    }
    errinfo *mark(const std::string &list, std::vector<std::string> operands,
                  list_marking_options o = {})
    {
        FILE *fp = fmemopen(const_cast<char *>(list.data()), list.size(), "r");
        list_reader reader{fp, "list", 0};
        // An empty list text is passed on as no reader at all, leaving the operands as the sole
        // input.
        errinfo *e = mark_list_items(list.empty() ? nullptr : &reader, operands, o);
        fclose(fp);
        return e;
    }
    bool has(const char *text)
    {
        for (const std::string &p : posted())
            if (p.find(text) != std::string::npos)
                return true;
        return false;
    }
    // Goes through lookupentry, which may consult the index. A path that cannot be found counts as
    // unmarked.
    bool marked(const char *path)
    {
        browse_entry *ep = lookupentry(path, 0, 0);
        return ep && (ep->e_flags & E_MARKED);
    }
};

}  // namespace

TEST_F(ListMarking, FoundPathsAreMarkedAndMissingOnesReported)
{
    // The relative "sub" is completed with the home directory "/d/" to "/d/sub". The path in the
    // excludepath section is taken as a pattern and not as something to mark, so /d/b stays
    // unmarked.
    ASSERT_EQ(mark("/d/a\n/d/missing\nsub\n<xml>\n<excludepath>\n/d/b\n</excludepath>\n</xml>\n",
                   {}),
              nullptr);
    EXPECT_TRUE(marked("/d/a"));
    EXPECT_TRUE(marked("/d/sub"));
    EXPECT_TRUE(marked("/d/sub/x")) << "a directory is marked with what it holds";
    EXPECT_FALSE(marked("/d/b"));
    EXPECT_TRUE(has("/d/missing not in index"));
    // The common part of the paths /d/a and /d/sub, with its closing slash.
    EXPECT_STREQ(recover_state_get()->common_path, "/d/");
    EXPECT_STREQ(recover_state_get()->browse_dir, "/d/sub") << "the last path, made absolute";
    EXPECT_TRUE(exclude_enabled());
    ASSERT_NE(exclude_patterns(), nullptr);
}

TEST_F(ListMarking, TimeTaggedOperandsAreBrowseTimes)
{
    list_marking_options o{};
    o.time_tagged = true;
    ASSERT_EQ(mark("", {"03/04/21 10:20:30", "/d/b"}, o), nullptr);
    // The date command works out the expected seconds in the local time zone, so the test holds in
    // any zone. Its output ends in a newline, which is why one is appended to the number compared.
    std::string expected = testutil::run_output("date -d '03/04/21 10:20:30' +%s");
    EXPECT_EQ(std::to_string(recover_state_get()->browse_time) + "\n", expected);
    EXPECT_TRUE(marked("/d/b"));
    // A time line of the list file is one too.
    ASSERT_EQ(mark("-t 03/05/21 10:20:30\n/d/a\n", {}), nullptr);
    expected = testutil::run_output("date -d '03/05/21 10:20:30' +%s");
    EXPECT_EQ(std::to_string(recover_state_get()->browse_time) + "\n", expected);
    EXPECT_TRUE(marked("/d/a"));
    // One that cannot be read is said and leaves the time as it was, not none.
    const time_t was = recover_state_get()->browse_time;
    // Earlier messages are dropped so that the search below can match just what this list causes.
    posted().clear();
    ASSERT_EQ(mark("-t 2021-03-05\n/d/b\n", {}), nullptr);
    EXPECT_TRUE(has("ignoring bad time value of `2021-03-05")) << posted().size();
    EXPECT_EQ(recover_state_get()->browse_time, was);
    EXPECT_TRUE(marked("/d/b"));
    // The first time a list gives is taken, earlier or not; a later one only
    // moves it forward.
    ASSERT_EQ(mark("-t 2021-03-05\n-t 03/02/21 10:00:00\n-t 03/01/21 10:00:00\n/d/a\n", {}),
              nullptr);
    expected = testutil::run_output("date -d '03/02/21 10:00:00' +%s");
    EXPECT_EQ(std::to_string(recover_state_get()->browse_time) + "\n", expected);
}

TEST_F(ListMarking, ATimeTaggedDirectoryAfterOneOfItsFilesKeepsJustThatFile)
{
    // A second file in the directory is what tells the cases apart: marking /d/sub alone would
    // take both x and y.
    file("/d/sub/y");
    list_marking_options o{};
    o.time_tagged = true;
    // The order matters: x is marked before its directory is named, so the directory gets its own
    // mark without spreading it to y.
    ASSERT_EQ(mark("", {"/d/sub/x", "/d/sub"}, o), nullptr);
    EXPECT_TRUE(marked("/d/sub"));
    EXPECT_TRUE(marked("/d/sub/x"));
    EXPECT_FALSE(marked("/d/sub/y"));
}

TEST_F(ListMarking, AnOverlongPathEndsTheBuildOnlyWithStopOnError)
{
    // The slash and RECOVER_PATH_MAX further characters exceed the limit even before a terminator
    // is counted.
    std::string huge = "/" + std::string(RECOVER_PATH_MAX, 'p');
    EXPECT_EQ(mark("", {huge, "/d/a"}), nullptr);
    EXPECT_TRUE(marked("/d/a")) << "without -u the long path is skipped";
    list_marking_options o{};
    o.stop_on_error = true;
    // With stop_on_error the long operand makes the call return an error at once, so /d/b behind
    // it is not reached. Without the option the call above returned null and went on to mark /d/a.
    errinfo *e = mark("", {huge, "/d/b"}, o);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 69923);
    EXPECT_FALSE(marked("/d/b"));
}
