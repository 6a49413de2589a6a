// The recover input list: the tagged form's states, items of plain and tagged lists,
// long and NUL-holding lines, and absolute paths of listed names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "liblocal/text/qjstring.h"
#include "qvr/browser/input_list.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/asm/walk/asm_state.h"

using browser_test::posted;
using browser_test::TreeFixture;

namespace {

using Items = std::vector<std::pair<list_item_kind, std::string>>;

// Reads a whole list text through next_list_item and returns kind and text of each item up to
// LIST_END. Lines that yield no item leave no trace here; tests look for their messages in
// posted().
Items read_items(const std::string &text)
{
    // The explicit size lets NUL bytes inside the text reach the reader. Mode "r" means the buffer
    // is not written, which is why casting away const is acceptable.
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    EXPECT_NE(fp, nullptr);
    list_reader reader{fp, "list", 0};
    Items items;
    char out[RECOVER_PATH_MAX];
    // The buffer is reused for every item, so push_back has to copy it into a string before the
    // next call.
    for (list_item_kind k; (k = next_list_item(&reader, out, sizeof out)) != LIST_END;)
        items.push_back({k, out});
    fclose(fp);
    return items;
}

using InputList = TreeFixture;

}  // namespace

TEST_F(InputList, StatesOfTheTaggedForm)
{
    // States 0 and 2 are outside the tagged form and 1 is inside it. Sections open in 4, 6 or 8
    // and move to 5, 7 or 9 with their first value line. State 3 takes what does not fit: a stray
    // line, an end of input inside a section, or a state out of range such as 12 or -1. It is no
    // dead end, as a section tag or "</xml>" still leads on.
    struct {
        int state;
        const char *line;
        int next;
    } rows[] = {
        {0, nullptr, 0},
        {5, nullptr, 3},
        {12, "x", 3},
        {-1, "x", 3},
        {0, "<xml>", 1},
        {2, "<XML>", 1},
        {0, "<xml> ", 0},
        {2, "/a", 0},
        {1, "<recoverpath>", 4},
        {3, "<browsetime>", 6},
        {1, "<ExcludePath>", 8},
        {3, "</xml>", 2},
        {1, "stray", 3},
        {4, "/p", 5},
        {5, "</recoverpath>", 1},
        {5, "<xml>", 5},
        {6, "today", 7},
        {7, "</browsetime>", 1},
        {8, "*.o", 9},
        {9, "</excludepath>", 1},
        {9, "</recoverpath>", 9},
    };
    // Tags match in either case but must fill the line, so "<xml> " with a trailing blank stays an
    // ordinary line. Inside a section just its own closing tag ends it: "</recoverpath>" in state
    // 9 is another value.
    for (const auto &row : rows)
        EXPECT_EQ(input_list_state(row.line, row.state), row.next)
            << row.state << " " << (row.line ? row.line : "(end)");
}

TEST_F(InputList, PlainAndTaggedItemsInOrder)
{
    // A bare "-t" takes its time from the following line, but within a recoverpath section a line
    // beginning with "-t" is a path. The blank and stray lines give no item, and a last line
    // without a newline still counts.
    std::string list = "/plain/one\n"
                       "\n"
                       "-t 01/02/21\n"
                       "-t\n"
                       "03/04/21 10:20:30\n"
                       "<XML>\n"
                       "<recoverpath>\n"
                       "/tagged/a b\n"
                       "-t not a time here\n"
                       "</recoverpath>\n"
                       "stray line\n"
                       "<browsetime>\n"
                       "yesterday\n"
                       "</browsetime>\n"
                       "<excludepath>\n"
                       "*.tmp\n"
                       "</excludepath>\n"
                       "</xml>\n"
                       "/plain/after\n"
                       "/no/newline";
    Items expected = {{LIST_PATH, "/plain/one"},         {LIST_TIME, "01/02/21"},
                      {LIST_TIME, "03/04/21 10:20:30"},  {LIST_PATH, "/tagged/a b"},
                      {LIST_PATH, "-t not a time here"}, {LIST_TIME, "yesterday"},
                      {LIST_EXCLUDE, "*.tmp"},           {LIST_PATH, "/plain/after"},
                      {LIST_PATH, "/no/newline"}};
    EXPECT_EQ(read_items(list), expected);
}

TEST_F(InputList, OverlongAndNulLinesAreReportedAndSkipped)
{
    // The limit includes the terminator: with 12288 bytes, 12287 characters pass and 12288 are
    // refused.
    std::string longest(RECOVER_PATH_MAX - 1, 'a');
    std::string too_long(RECOVER_PATH_MAX, 'b');
    // The length 17 is needed to carry the NUL: 11 characters of "/etc/passwd", the NUL, 4 of
    // ".bak" and the newline. Without it the string would end at the NUL and the name would run
    // into "/last".
    std::string list = "/" + longest.substr(1) + "\n" + too_long + "\n" +
                       std::string("/etc/passwd\0.bak\n", 17) + "/last\n";
    Items items = read_items(list);
    // The line with a NUL is dropped whole, rather than returned as the shorter name before the
    // NUL.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].second.size(), RECOVER_PATH_MAX - 1);
    EXPECT_EQ(items[1].second, "/last");
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_NE(posted()[0].find("line is longer than the maximum [12288 bytes] allowed."),
              std::string::npos);
    EXPECT_NE(posted()[1].find("NUL"), std::string::npos);
}

TEST_F(InputList, AbsolutePathsOfListedNames)
{
    // Relative names are put behind this home directory before dots and doubled slashes are
    // resolved, so "../up" becomes "/home/u/../up" and then "/home/up".
    qj_strlcpy(getHome(), "/home/u/", static_cast<size_t>(getHomeMaxSize()));
    struct {
        const char *in;
        int ok;
        const char *out;
    } rows[] = {{"/a//b/./c", 1, "/a/b/c"},
                {"rel/x", 1, "/home/u/rel/x"},
                {"../up", 1, "/home/up"},
                {"/", 1, "/"}};
    char out[RECOVER_PATH_MAX];
    for (const auto &row : rows) {
        ASSERT_EQ(make_absolute_path(row.in, out, sizeof out), row.ok) << row.in;
        EXPECT_STREQ(out, row.out) << row.in;
    }
    // The longest absolute name that fits with its terminator is taken whole.
    std::string longest = "/" + std::string(RECOVER_PATH_MAX - 2, 'x');
    ASSERT_EQ(make_absolute_path(longest.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), longest);
    std::string huge = "/" + std::string(RECOVER_PATH_MAX, 'x');
    EXPECT_EQ(make_absolute_path(huge.c_str(), out, sizeof out), 0);
    // This name fits by itself at 12283 characters, but the 8 of "/home/u/" bring it to 12291. The
    // length check therefore has to cover the joined path, which is also what the second message
    // names.
    std::string rel(RECOVER_PATH_MAX - 5, 'y');
    EXPECT_EQ(make_absolute_path(rel.c_str(), out, sizeof out), 0);
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_NE(posted()[0].find(": file name too long"), std::string::npos);
    EXPECT_NE(posted()[1].find("/home/u/yyy"), std::string::npos);
}
