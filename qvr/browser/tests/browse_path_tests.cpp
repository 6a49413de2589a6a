// Path resolution over the browse tree: versions by browse time, hidden directories,
// entry names, grafting, resolution through a stand-in index and symbolic links.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/browse_path.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "liblocal/text/qjstring.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/browser/tests/index_standin.h"
#include "testutil/fresh_process.h"

using browser_test::posted;
using browser_test::TreeFixture;

using browser_test::BrowsePath;
using browser_test::Index;
using browser_test::Lookups;

TEST_F(BrowsePath, VersionChoiceByBrowseTimeAndAskedSaveTime)
{
    browse_entry *r = root();
    r->e_savetime = 10;
    add(r, "f", false, 300);
    add(r, "f", false, 200);
    add(r, "f", false, 100);
    recover_state *rs = recover_state_get();
    // With no time asked for, the newest version not later than the browse time wins, and an equal
    // time counts: 250 gives 200 and 300 gives 300. If all are later, as at 50, the oldest is
    // taken. An asked time of -1 gives the newest regardless of the browse time, and any other
    // must match exactly, so 150 finds nothing.
    struct {
        time_t browse_time;
        time_t asked;
        time_t got;  // 0: none
    } rows[] = {{250, 0, 200},  {50, 0, 100}, {1000, 0, 300}, {50, -1, 300},
                {50, 200, 200}, {50, 150, 0}, {300, 0, 300}};
    for (const auto &row : rows) {
        rs->browse_time = row.browse_time;
        browse_entry *ep = lookupentry("/f", row.asked, 0);
        EXPECT_EQ(ep ? ep->e_savetime : 0, row.got) << row.browse_time << " " << row.asked;
    }
    EXPECT_EQ(lookupentry("/", 0, 0), r);
    EXPECT_EQ(lookupentry("/g", 0, 0), nullptr);
    EXPECT_EQ(Lookups, 0) << "lookupentry never reads the index";
}

TEST_F(BrowsePath, HiddenDirectoryIsNamedByADoubledSeparator)
{
    browse_entry *r = root();
    browse_entry *mounted = make("mnt", true);
    entry_fsdata(mounted)->fsid = 3;
    entry_fsdata(mounted)->fileid = 9;
    dirsortadd(r, mounted);
    // The doubled separator asks for a hidden directory alone. It does not fall back to the
    // visible one of the same name.
    EXPECT_EQ(lookupentry("/mnt//", 0, 0), nullptr) << "only the mounted directory exists";
    browse_entry *covered = make("mnt", true);
    entry_fsdata(covered)->fsid = 3;
    covered->e_flags |= E_HIDDEN;  // as the lookups flag a directory a mount covers
    dirsortadd(r, covered);
    EXPECT_EQ(lookupentry("/mnt//", 0, 0), covered);
    // The plain path keeps leading to the mounted directory after the covered twin has joined the
    // list.
    EXPECT_EQ(lookupentry("/mnt", 0, 0), mounted);
}

TEST_F(BrowsePath, EntryNamesFromPaths)
{
    // The name is the last component without its trailing separator. A doubled separator leaves
    // one in the name, so /a/b// gives b/, and the root is its own name. A path with no separator
    // is refused with 0.
    struct {
        const char *path;
        int ok;
        const char *name;
    } rows[] = {{"/a/b//", 1, "b/"}, {"/", 1, "/"},       {"/a/b/", 1, "b"},
                {"/a/b", 1, "b"},    {"abc", 0, nullptr}, {"/x", 1, "x"}};
    for (const auto &row : rows) {
        browse_entry *ep = make("old", false);
        EXPECT_EQ(direntname(row.path, ep), row.ok) << row.path;
        // A refused path must leave the entry as it was, so the old name is checked as well as the
        // result.
        EXPECT_STREQ(ep->e_name, row.ok ? row.name : "old") << row.path;
        freeentry(ep);
    }
    // The component alone is longer than RECOVER_PATH_MAX, so it is refused, not cut to fit.
    std::string too_long = "/" + std::string(RECOVER_PATH_MAX + 1, 'n');
    browse_entry *ep = make("old", false);
    EXPECT_EQ(direntname(too_long.c_str(), ep), 0);
    freeentry(ep);
}

TEST_F(BrowsePath, GraftMakesTheMissingParentsUpToTheRoot)
{
    browse_entry *lone = make("r", false, 20);
    browse_entry *placed = graft_ep("/p/q/r", lone);
    ASSERT_EQ(placed, lone);
    browse_entry *r = recover_state_get()->browse_root;
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->e_name, "/");
    EXPECT_STREQ(entrypath(lone), "/p/q/r");
    // p and q were not given by the test. They are made on the way and have to be directories for
    // the entry to hang below them.
    EXPECT_TRUE(entry_isdir(lone->e_parent));
    browse_entry *second = make("s", false, 20);
    EXPECT_EQ(graft_ep("/p/q/s", second), second);
    EXPECT_EQ(second->e_parent, lone->e_parent) << "an existing parent is reused";
    browse_entry *bad = make("t", false);
    // On a path it cannot place, graft_ep returns null and the entry stays with the caller, who
    // frees it.
    EXPECT_EQ(graft_ep("no-separator", bad), nullptr);
    freeentry(bad);
}

TEST_F(BrowsePath, ResolutionThroughTheIndexMakesEachComponentOnce)
{
    dir("/a");
    dir("/a/b");
    file("/a/b/file");
    browse_entry *ep = createentries("/a/b/file", 1);
    ASSERT_NE(ep, nullptr);
    EXPECT_STREQ(entrypath(ep), "/a/b/file");
    EXPECT_EQ(ep->e_savetime, 10);
    // The count of index lookups is kept here, and equal counts later show that an answer came
    // from the tree alone.
    int lookups = Lookups;
    EXPECT_EQ(createentries("/a/b/file", 1), ep);
    EXPECT_EQ(Lookups, lookups) << "a filled path is not looked up again";
    browse_entry *b = lookupentry("/a/b", 0, 0);
    EXPECT_EQ(makeentry("/a/b"), b);
    EXPECT_EQ(Lookups, lookups) << "nor a filled directory saved before the browse time";
    EXPECT_EQ(createentries("/a/nope", 1), nullptr);
    browse_entry *a = lookupentry("/a", 0, 0);
    ASSERT_NE(a, nullptr);
    // The failed resolution of nope must not leave a half-made child behind, or a later listing of
    // /a would show a name the index does not hold.
    EXPECT_EQ(child_names(a), (std::vector<std::string>{"b"})) << "nothing left of a missing path";
    // Relative paths resolve against the browse directory.
    qj_strlcpy(recover_state_get()->browse_dir, "/a", RECOVER_PATH_MAX);
    EXPECT_EQ(createentries("b/file", 1), ep);
    // From /a this goes up to the root, back down into a, past the dot and on to b/file, so it
    // ends at the same entry as before.
    EXPECT_EQ(createentries("../a/./b/file", 1), ep);
}

TEST_F(BrowsePath, ANewestVersionLaterThanTheBrowseTimeGivesWayToAnEarlierOne)
{
    browse_entry *r = root();
    r->e_savetime = 10;
    add(r, "f", false, 300);
    add(r, "f", false, 200);
    recover_state_get()->browse_time = 250;
    browse_entry *ep = createentries("/f", 1);
    ASSERT_NE(ep, nullptr);
    // Version 300 is later than the browse time of 250, so the next older one is given, by the
    // same rule lookupentry follows.
    EXPECT_EQ(ep->e_savetime, 200);
}

TEST_F(BrowsePath, LinkChainsResolveUpToNineteenLinks)
{
    // 19 is the longest chain that resolves and 20 the shortest that fails, so the pair pins the
    // limit from both sides.
    for (int n : {19, 20}) {
        // Tree and index both start over for the second chain. Entries left from the first would
        // already hold /d/l19 as a link to target.
        freeentries(&recover_state_get()->browse_root);
        Index().clear();
        Index()["/"] = {ET_DIR, 10, ""};
        dir("/d");
        file("/d/target");
        for (int i = 1; i <= n; i++)
            symlink("/d/l" + std::to_string(i), i == n ? "target" : "/d/l" + std::to_string(i + 1));
        posted().clear();
        browse_entry *first = createentries("/d/l1", 1);
        ASSERT_NE(first, nullptr) << n;
        // createentries returns the link itself when it is the last component, and the chain is
        // walked only here. With 20 links the walk gives null and posts one message.
        browse_entry *end = follow_symlink(first);
        if (n == 19) {
            ASSERT_NE(end, nullptr);
            EXPECT_STREQ(entrypath(end), "/d/target");
        } else {
            EXPECT_EQ(end, nullptr);
            ASSERT_EQ(posted().size(), 1u);
            EXPECT_NE(posted()[0].find("Too many levels of symbolic links for"), std::string::npos);
        }
    }
}

TEST_F(BrowsePath, LinksThatLoopThroughDirectoriesEndInAnError)
{
    dir("/x");
    // Neither link points at the other directly. Reaching /x/a/f needs /x/a, which leads to
    // /x/b/f, which needs /x/b, which leads to /x/a/f again. The limit has to hold across these
    // nested resolutions and not just along one chain.
    symlink("/x/a", "/x/b/f");
    symlink("/x/b", "/x/a/f");
    EXPECT_EQ(createentries("/x/a/f/g", 1), nullptr);
    bool reported = false;
    for (const std::string &p : posted())
        reported |= p.find("Too many levels of symbolic links") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(BrowsePath, DirectoryLinksInsideAPathAreFollowed)
{
    dir("/real");
    file("/real/f");
    symlink("/alias", "real");
    browse_entry *ep = createentries("/alias/f", 1);
    ASSERT_NE(ep, nullptr);
    // The entry hangs below the directory the link leads to, so its path names real and not alias.
    EXPECT_STREQ(entrypath(ep), "/real/f");
}

TEST_F(BrowsePath, AFollowedLookupEndsAtTheLinksTargetAndExpandsItUnlessWalkOne)
{
    browser_test::ListDirectories = true;
    dir("/real");
    dir("/real/sub");
    file("/real/sub/f");
    symlink("/alias", "real");
    file("/plain");
    struct Row {
        const char *path;
        int walk;
        const char *found;
        bool expanded;
    };
    // With walk 1 the link's target is found but not expanded, with 2 it is expanded as well. A
    // plain file has nothing to expand, and a missing path gives null.
    for (const Row &row : {Row{"/alias", 1, "/real/", false}, Row{"/alias", 2, "/real/", true},
                           Row{"/plain", 2, "/plain", false}, Row{"/nowhere", 2, nullptr, false}}) {
        // Each row needs an empty tree, or the expansion made by one row would count for another.
        freeentries(&recover_state_get()->browse_root);
        browse_entry *ep = createentries_follow(row.path, row.walk);
        if (!row.found) {
            EXPECT_EQ(ep, nullptr) << row.path;
            continue;
        }
        ASSERT_NE(ep, nullptr) << row.path << " " << row.walk;
        EXPECT_STREQ(entrypath(ep), row.found) << row.path << " " << row.walk;
        // An expanded target has its subdirectory filled, no longer waiting to be read.
        browse_entry *sub = lookupentry("/real/sub", 0, 0);
        EXPECT_EQ(sub && !(sub->e_flags & E_PARTIAL), row.expanded) << row.path << " " << row.walk;
    }
}

// A name the user typed in UTF-8 is also sought as the client's locale bytes and as the
// marked text of either, which is how the index holds names it could not convert.
TEST_F(BrowsePath, ATypedNameIsFoundUnderEachOfItsOtherSpellings)
{
    // The converters take the locale once a process, at their first use: the new copy
    // starts in it.
    const char *was = getenv("LC_ALL");
    // The value is copied before setenv, which may make the pointer from getenv invalid.
    const std::string before = was ? was : "";
    setenv("LC_ALL", "de_DE.iso88591", 1);
    // The parent only puts its environment back and leaves. The checks below run in the new copy.
    if (!testutil::in_fresh_process()) {
        if (was)
            setenv("LC_ALL", before.c_str(), 1);
        else
            unsetenv("LC_ALL");
        return;
    }
    ASSERT_NE(setlocale(LC_ALL, ""), nullptr);
    const char *typed = "/\xC3\xA9";  // e acute in UTF-8; 0xE9 in the locale
    // The index holds in turn the single locale byte, the marked text of the two UTF-8 bytes and
    // the marked text of the locale byte. The typed name stays the same, so each round can succeed
    // only through its own conversion.
    for (const char *held : {"/\xE9", "/\xEF\xA3\x83\xEF\xA2\xA9", "/\xEF\xA3\xA9"}) {
        freeentries(&recover_state_get()->browse_root);
        Index().clear();
        Index()["/"] = {ET_DIR, 10, ""};
        file(held);
        browse_entry *ep = createentries_conv(typed, 1);
        ASSERT_NE(ep, nullptr) << held;
        // The path comes back in the spelling the index holds, not in the one typed.
        EXPECT_STREQ(entrypath(ep), held);
    }
}
