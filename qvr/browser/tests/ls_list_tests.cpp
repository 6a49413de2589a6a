// The listing command over the browse tree filled from the index stand-in: names
// before directories, headers, long listings with totals, -d, unknown options.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qvr/browser/shell/ls_format.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/tests/index_standin.h"
#include "testutil/testfiles.h"

using browser_test::BrowsePath;
using browser_test::Index;
using browser_test::posted;

namespace {

// Runs the listing command over a small tree and checks its standard output, its return value and
// the messages it posts. Each test sets options directly or passes them as words to listing(),
// which sends descriptor 1 to a file while ls_main runs. Options outlast a call, so a test resets
// them before its next listing.
struct LsList : BrowsePath {
    void SetUp() override
    {
        BrowsePath::SetUp();
        browser_test::ListDirectories = true;
        ls_reset_options();
        // A fixed width keeps the column layout independent of the terminal the tests run in.
        ls_set_terminal_width(40);
        dir("/d");
        file("/d/alpha");
        file("/d/beta");
        dir("/d/sub");
        file("/d/sub/inner");
        file("/d/.hidden");
        file("/top");
    }
    // What ls_main prints on standard output.
    std::string listing(std::vector<std::string> words)
    {
        // The name goes in before the pointers are taken, since inserting moves the strings.
        words.insert(words.begin(), "ls");
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        std::string path = testutil::make_temp_dir("lslist") + "/out";
        // Text still buffered would otherwise end up in the captured file; the flush after the
        // call likewise gets the listing out before descriptor 1 is restored.
        fflush(stdout);
        int saved = dup(1);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        result = ls_main(static_cast<int>(words.size()), argv.data(), 1);
        fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return testutil::read_file(path);
    }
    int result = 0;
};

}  // namespace

TEST_F(LsList, ADirectoryInColumnsAndNamesBeforeDirectories)
{
    ls_get_options()->A = 0;
    std::string out = listing({"/d"});
    EXPECT_EQ(result, 0);
    if (geteuid() == 0) {
        // The longest name sets the column width: 10 with .hidden, 7 when alpha is the longest.
        EXPECT_EQ(out, " .hidden   alpha     beta      sub\n") << "a superuser sees dot names";
    } else {
        EXPECT_EQ(out, " alpha  beta   sub\n");
    }
    ls_reset_options();
    out = listing({"-a", "/d/sub", "/top"});
    // /top comes first although it was named last, and the directory gets a header because more
    // than one name was given.
    EXPECT_EQ(out, " /top\n\n\n/d/sub:\n inner\n");
}

TEST_F(LsList, LongListingHasATotalAndDashDListsTheDirectoryItself)
{
    ls_reset_options();
    ls_set_long();
    std::string out = listing({"/d/sub"});
    // rfind from position 0 can match just at the start, so the total must be the first line.
    ASSERT_EQ(out.rfind("total 0\n", 0), 0u) << out;
    EXPECT_NE(out.find(" inner\n"), std::string::npos) << out;
    ls_reset_options();
    out = listing({"-d", "/d"});
    EXPECT_EQ(out, " /d\n");
}

TEST_F(LsList, UnknownOptionsAndMissingNames)
{
    EXPECT_EQ(listing({"-z"}), "");
    EXPECT_EQ(result, -1);
    ASSERT_FALSE(posted().empty());
    EXPECT_NE(posted().back().find("Unknown option 'z'"), std::string::npos);
    // Emptied so that the count below covers the missing name alone, which posts a message yet
    // returns 0.
    posted().clear();
    ls_reset_options();
    EXPECT_EQ(listing({"/nowhere"}), "");
    EXPECT_EQ(result, 0);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_NE(posted()[0].find("/nowhere: not found"), std::string::npos);
}

// With -L a long listing shows what a symbolic link points at, not the link.
TEST_F(LsList, DashLFollowsSymbolicLinks)
{
    // The link's path comes first here and its target second, the reverse of the system call's
    // order.
    symlink("/d/link", "/d/sub");
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "-lL" : "-l");
        ls_reset_options();
        ls_set_long();
        ls_get_options()->L = follow;
        const std::string out = listing({"/d"});
        EXPECT_EQ(out.find(" l---------") == std::string::npos, follow) << out;
        EXPECT_EQ(out.find("link -> /d/sub\n") != std::string::npos, !follow) << out;
        size_t dirs = 0;
        for (size_t at = out.find(" d---------"); at != std::string::npos;
             at = out.find(" d---------", at + 1))
            ++dirs;
        // sub is one directory; with L the link shows as the directory it points at and makes two.
        EXPECT_EQ(dirs, follow ? 2u : 1u) << out;
    }
}
