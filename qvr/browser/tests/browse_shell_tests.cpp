// The browse shell: command lookup by prefix, word splitting with quotes, escapes and
// wildcards over the tree, and the add, delete, cd and list commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvr/browser/browse_shell.h"
#include "liblocal/text/qjstring.h"
#include "liblocal/text/qjtime.h"
#include "qvr/browser/browse_path.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/tests/index_standin.h"

using browser_test::BrowsePath;
using browser_test::Index;
using browser_test::posted;

namespace {

struct BrowseShell : BrowsePath {
    void SetUp() override
    {
        BrowsePath::SetUp();
        browser_test::ListDirectories = true;
        dir("/d");
        file("/d/a.c");
        file("/d/b.c");
        file("/d/notes");
        dir("/d/sub");
        file("/d/sub/x");
        dir("/e");
        file("/e/f", 300);
        qj_strlcpy(recover_state_get()->browse_dir, "/", RECOVER_PATH_MAX);
    }
    bool has(const char *text)
    {
        for (const std::string &p : posted())
            if (p.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> words_of(const char *line)
    {
        std::vector<std::string> w;
        ok = parse_cmd(line, w);
        return w;
    }
    bool ok = false;
};

}  // namespace

TEST_F(BrowseShell, CommandsByPrefix)
{
    struct {
        const char *word;
        const char *name;  // none: no command
        const char *message;
    } rows[] = {{"he", "help", nullptr},
                {"hel", "help", nullptr},
                {"HELP", "help", nullptr},
                {"l", nullptr, "l: is ambiguous:"},
                {"d", nullptr, "d: is ambiguous:"},
                {"DIR/W", "dir", nullptr},
                {"ls", "ls", nullptr},
                {"xyz", nullptr, "xyz: Command not found."},
                {"?", "?", nullptr},
                {"q", "quit", nullptr}};
    for (const auto &row : rows) {
        posted().clear();
        const cmd_entry *e = lookup_cmd(row.word);
        EXPECT_EQ(e ? std::string(e->name) : std::string("(none)"), row.name ? row.name : "(none)")
            << row.word;
        if (row.message) {
            EXPECT_TRUE(has(row.message)) << row.word;
        }
    }
}

TEST_F(BrowseShell, WordsWithQuotesEscapesAndWildcards)
{
    EXPECT_EQ(words_of("ls 'a b' \"c\\\"d\" e\\ f"),
              (std::vector<std::string>{"ls", "a b", "c\\\"d", "e f"}));
    EXPECT_TRUE(ok);
    posted().clear();
    words_of("ls 'open");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has("Unmatched '."));
    EXPECT_EQ(words_of("add /d/*.c"), (std::vector<std::string>{"add", "/d/a.c", "/d/b.c"}));
    qj_strlcpy(recover_state_get()->browse_dir, "/d", RECOVER_PATH_MAX);
    EXPECT_EQ(words_of("add s?b/*"), (std::vector<std::string>{"add", "sub/x"}));
    posted().clear();
    words_of("add *.none");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(has("*.none: No match."));
    EXPECT_EQ(words_of("   "), std::vector<std::string>{});
    EXPECT_FALSE(ok);
    EXPECT_EQ(words_of("ls a '' b"), (std::vector<std::string>{"ls", "a"}));
    EXPECT_TRUE(ok);
}

TEST_F(BrowseShell, AddMarksAndDeleteUnmarks)
{
    ASSERT_TRUE(run_cmd_line("add /d/*.c /d/missing"));
    EXPECT_TRUE(has("/d/missing not in index"));
    EXPECT_TRUE(has("2 file(s) marked for recovery"));
    browse_entry *r = recover_state_get()->browse_root;
    EXPECT_EQ(count_marked(r), 2u);
    EXPECT_STREQ(recover_state_get()->common_path, "/d/");
    ASSERT_TRUE(run_cmd_line("delete /d/a.c"));
    EXPECT_EQ(count_marked(r), 1u);
    posted().clear();
    ASSERT_TRUE(run_cmd_line("delete /d/notes"));
    EXPECT_TRUE(has("/d/notes is not on the recover list"));
    ASSERT_TRUE(run_cmd_line("list -c"));
    EXPECT_TRUE(has("1 file(s) marked for recovery"));
}

TEST_F(BrowseShell, ListShowsMarkedEntriesWithTheirSaveTimes)
{
    ASSERT_TRUE(run_cmd_line("add -q /d/a.c /e/f"));
    char when10[600], when300[600];
    const std::string want = std::string("/d/a.c @ ") + i18n_date_time(10, when10, sizeof when10) +
                             "\n/e/f @ " + i18n_date_time(300, when300, sizeof when300) + "\n";
    const std::string count = "2 file(s) marked for recovery\n";
    const struct {
        const char *line;
        std::string out;
    } rows[] = {{"list", want + count}, {"list -s", want + count}, {"list -c", count}};
    for (const auto &r : rows) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(run_cmd_line(r.line));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), r.out) << r.line;
    }
}

TEST_F(BrowseShell, DeleteOfTwoMarkedVersionsKeepsOneReadAgain)
{
    ASSERT_TRUE(run_cmd_line("add -q /e/f"));
    browse_entry *e = lookupentry("/e", 0, 0);
    ASSERT_NE(e, nullptr);
    browse_entry *older = make("f", false, 100);
    older = dirsortadd(e, older);
    older->e_flags |= E_MARKED;
    ASSERT_EQ(child_names(e), (std::vector<std::string>{"f", "f"}));
    ASSERT_TRUE(run_cmd_line("delete /e/f"));
    EXPECT_EQ(child_names(e), (std::vector<std::string>{"f"}));
    EXPECT_EQ(e->e_child->e_savetime, 300) << "the remaining version is read again";
    EXPECT_FALSE(e->e_child->e_flags & E_MARKED);
}

TEST_F(BrowseShell, ChangingTheBrowseDirectory)
{
    posted().clear();
    ASSERT_TRUE(run_cmd_line("cd /d/notes"));
    EXPECT_TRUE(has("/d/notes is not a directory"));
    ASSERT_TRUE(run_cmd_line("cd /nowhere"));
    EXPECT_TRUE(has("/nowhere: No such file or directory"));
    EXPECT_STREQ(recover_state_get()->browse_dir, "/");
    ASSERT_TRUE(run_cmd_line("cd d/sub"));
    EXPECT_STREQ(recover_state_get()->browse_dir, "/d/sub");
    ASSERT_TRUE(run_cmd_line("add"));
    EXPECT_EQ(count_marked(recover_state_get()->browse_root), 2u) << "the directory and its file";
    posted().clear();
    ASSERT_TRUE(run_cmd_line("debug x"));
    EXPECT_TRUE(has("usage: debug"));
    ASSERT_TRUE(run_cmd_line("debug 0"));
    EXPECT_TRUE(has("debugging off"));
    EXPECT_FALSE(run_cmd_line("quit"));
    recover_state_get()->cancel = 0;
}
