// The browse tree: paths, display names, sorted insertion of versions and twins,
// merging of listings and the spreading of marks.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"

using browser_test::posted;
using browser_test::TreeFixture;

namespace {

// Both states share fsid 7, so fileid alone tells them apart: 0 makes the directory count as
// hidden, 42 as present. e_flags is left alone, so E_HIDDEN plays no part in the tests that use
// this helper.
void make_hidden(browse_entry *ep, bool hidden)
{
    fs_entry_data *fd = entry_fsdata(ep);
    fd->fsid = 7;
    fd->fileid = hidden ? 0 : 42;
}

}  // namespace

using BrowseEntry = TreeFixture;

TEST_F(BrowseEntry, PathsOfRootDirectoriesHiddenFilesAndWholePaths)
{
    browse_entry *r = root();
    browse_entry *a = add(r, "a", true);
    browse_entry *b = add(a, "b", true);
    browse_entry *f = add(b, "file", false);
    // This entry is not put into the tree, so freeing the tree would not reach it and the test
    // frees it itself at the end.
    browse_entry *whole = make("/some/saved/path", false);
    // With E_FULLPATH the name is already the whole path, so entrypath gives it back without
    // walking parents or adding a separator.
    whole->e_flags |= E_FULLPATH;
    struct {
        browse_entry *ep;
        const char *path;
    } rows[] = {{r, "/"}, {a, "/a/"}, {b, "/a/b/"}, {f, "/a/b/file"}, {whole, "/some/saved/path"}};
    for (const auto &row : rows) {
        const char *got = entrypath(row.ep);
        ASSERT_NE(got, nullptr) << row.path;
        EXPECT_STREQ(got, row.path);
    }
    // A hidden directory ends in two separators where a plain one ends in one. Only the last
    // component shows this: the file below the now hidden b still reads /a/b/file in the next
    // check.
    make_hidden(b, true);
    EXPECT_STREQ(entrypath(b), "/a/b//");
    // The caller's buffer at a position keeps what stands before it.
    char buf[64] = "XX";
    EXPECT_STREQ(entrypath_buf(f, buf, sizeof buf, 2), "/a/b/file");
    EXPECT_EQ(std::string(buf, 2), "XX");
    freeentry(whole);
}

// Seventy directories of 200 characters, each with its separator, come to about 14,070 characters.
// The answer for a path that does not fit is null, so a caller must test the result before using
// it and cannot mistake a shortened path for a real one.
TEST_F(BrowseEntry, PathDeeperThanTheBufferFailsInsteadOfBeingCut)
{
    browse_entry *dir = root();
    std::string name(200, 'd');
    for (int depth = 0; depth < 70; depth++)
        dir = add(dir, name.c_str(), true);
    EXPECT_EQ(entrypath(dir), nullptr);
    char small[16];
    browse_entry *r = recover_state_get()->browse_root;
    // The first child's path needs 202 characters and its terminator, far more than the 16 given.
    // The root's path still fits in the same buffer, so it is the length of the path that decides,
    // not the size of the buffer.
    EXPECT_EQ(entrypath_buf(r->e_child, small, sizeof small, 0), nullptr);
    EXPECT_STREQ(entrypath_buf(r, small, sizeof small, 0), "/");
}

TEST_F(BrowseEntry, DriveNamesShowWithAColonOnlyInTheWindowsNameSpace)
{
    struct {
        uint32_t ns;
        const char *name;
        // A single letter gains a colon under NS_NT but not under NS_NT2 or NS_FS. A name that
        // already ends in a colon gets no second one, a name starting with a dot stays bare, and
        // under NS_MSSQL a longer name such as inst gets the colon too.
        const char *shown;
    } rows[] = {{NS_NT, "C", "C:"},  {NS_NT2, "C", "C"}, {NS_NT, "D:", "D:"},
                {NS_NT, ".x", ".x"}, {NS_FS, "C", "C"},  {NS_MSSQL, "inst", "inst:"}};
    for (const auto &row : rows) {
        browse_entry *r = root(row.ns);
        browse_entry *drive = add(r, row.name, true);
        EXPECT_STREQ(entry_dispname(drive), row.shown) << row.ns << " " << row.name;
        // The colon belongs to direct children of the root: the same name one level lower is shown
        // as it stands.
        browse_entry *below = add(drive, row.name, true);
        EXPECT_STREQ(entry_dispname(below), row.name);
        freeentries(&recover_state_get()->browse_root);
    }
}

TEST_F(BrowseEntry, FlagNamesInTheirOrder)
{
    browse_entry *ep = make("x", false);
    // The text follows a fixed order of names. E_HIDDEN and E_MOUNTED have no name in it, so an
    // entry carrying only those two reads NIL, just like one with no flags.
    struct {
        uint32_t flags;
        const char *text;
    } rows[] = {{0, "NIL"},
                {E_HIDDEN | E_MOUNTED, "NIL"},
                {E_PARTIAL | E_MARKED, "MARKED|PARTIAL"},
                {E_VISIBLE | E_HASMARKS | E_MARKED | E_PARTIAL, "MARKED|HASMARKS|PARTIAL|VISIBLE"}};
    for (const auto &row : rows) {
        ep->e_flags = row.flags;
        EXPECT_STREQ(flagvalues(ep), row.text);
    }
    freeentry(ep);
}

TEST_F(BrowseEntry, VersionsStandNewestFirstAndADuplicateIsReportedAndKept)
{
    browse_entry *r = root();
    // The entry of time 200 goes in before 100 and 300, so the later versions have to be placed on
    // both sides of it: 300 in front, 100 behind.
    browse_entry *v200 = add(r, "f", false, 200);
    add(r, "f", false, 100);
    add(r, "f", false, 300);
    add(r, "e", false, 50);
    add(r, "g", false, 50);
    // Same name and same save time as v200. The entry is still linked in, but a message is posted,
    // so the list ends up with five children named f or g more than its distinct names would
    // suggest only because versions are kept apart.
    browse_entry *dup = add(r, "f", false, 200);
    std::vector<std::string> names;
    std::vector<time_t> times;
    for (browse_entry *c = r->e_child; c; c = c->e_next) {
        names.push_back(c->e_name);
        times.push_back(c->e_savetime);
        EXPECT_EQ(c->e_parent, r);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"e", "f", "f", "f", "f", "g"}));
    EXPECT_EQ(times, (std::vector<time_t>{50, 300, 200, 200, 100, 50}));
    EXPECT_EQ(v200->e_next, dup) << "the duplicate goes directly behind the existing entry";
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_NE(posted()[0].find("Duplicate entry for /f @ "), std::string::npos) << posted()[0];
    // A newer version after a search walked past the versions still goes in front.
    int match = 0;
    // This search leaves the hint at g, behind all versions of f. An insertion that simply went on
    // from there would put 400 after 300 and break the newest-first order.
    findchild("g", r, &match);
    add(r, "f", false, 400);
    times.clear();
    for (browse_entry *c = r->e_child; c; c = c->e_next)
        times.push_back(c->e_savetime);
    EXPECT_EQ(times, (std::vector<time_t>{50, 400, 300, 200, 200, 100, 50}));
}

TEST_F(BrowseEntry, DirectoryTwinsAreJoinedOrStandAsMountAndCoveredDirectory)
{
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true);
    add(d, "inside", false);
    browse_entry *again = make("d", true);
    // The second d brings a child of its own. When the twins are joined, dirsortadd returns the
    // existing d and this child does not move over, so callers have to go on with the returned
    // pointer instead of the one they passed in.
    dirsortadd(again, make("lost", false));
    EXPECT_EQ(dirsortadd(r, again), d) << "same hidden state: the existing entry stands";
    EXPECT_EQ(child_names(r), (std::vector<std::string>{"d"}));
    EXPECT_EQ(child_names(d), (std::vector<std::string>{"inside"}));
    freeentries(&r);

    browse_entry *m = root();
    browse_entry *covered = make("mnt", true);
    // The twins now differ in their hidden state, so they are not joined. The covered directory
    // goes in first, which forces the mounted one to be placed in front of an entry already there.
    make_hidden(covered, true);
    dirsortadd(m, covered);
    browse_entry *mounted = make("mnt", true);
    make_hidden(mounted, false);
    EXPECT_EQ(dirsortadd(m, mounted), mounted);
    EXPECT_EQ(m->e_child, mounted) << "the mounted directory stands before the covered one";
    EXPECT_EQ(mounted->e_next, covered);
    // The hint is dropped when an entry goes in front of its twin, so no later search resumes at
    // the covered directory and passes the mounted one by.
    EXPECT_EQ(m->e_hint, nullptr);
    freeentries(&m);
}

TEST_F(BrowseEntry, FindChildResumesFromItsHintAndFindsEveryName)
{
    browse_entry *r = root();
    char name[16];
    for (int i = 0; i < 500; i++) {
        // Zero padding makes the order by characters equal to the order by number, so is_sorted on
        // the names can check the insertion.
        snprintf(name, sizeof name, "n%04d", i);
        add(r, name, false, 10);
    }
    std::vector<std::string> names = child_names(r);
    ASSERT_EQ(names.size(), 500u);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // In order, out of order and absent names, each from wherever the hint stands.
    for (int i : {499, 0, 250, 251, 3, 498}) {
        snprintf(name, sizeof name, "n%04d", i);
        // 7 is none of the answers findchild gives here (0 exact, -1 differing in case, 1 absent),
        // so a call that left match unset would fail the check.
        int match = 7;
        browse_entry **link = findchild(name, r, &match);
        EXPECT_EQ(match, 0) << name;
        ASSERT_NE(*link, nullptr);
        EXPECT_STREQ((*link)->e_name, name);
    }
    int match = 7;
    // n0250x sorts between n0250 and n0251. For an absent name the link returned is the place
    // where the name would be inserted, so it holds n0251.
    browse_entry **link = findchild("n0250x", r, &match);
    EXPECT_EQ(match, 1);
    ASSERT_NE(*link, nullptr);
    EXPECT_STREQ((*link)->e_name, "n0251");
    // A name behind the last one still gets a valid link, the one at the tail that holds null.
    // Callers test *link, not link.
    link = findchild("zz", r, &match);
    EXPECT_EQ(match, 1);
    EXPECT_EQ(*link, nullptr);
}

// The streams of a multistream recover look their records up in one directory at
// once: a search answers the name asked for, whatever hint another search leaves.
TEST_F(BrowseEntry, FindChildAnswersEachThreadItsOwnNameWhileOthersMoveTheHint)
{
    browse_entry *r = root();
    char name[16];
    // The list is complete before the threads start and does not change while they run, so only
    // the state that searches keep for themselves is contended.
    for (int i = 0; i < 60; i++) {
        snprintf(name, sizeof name, "f%02d", i);
        add(r, name, false, 10);
    }
    // The threads only count wrong answers and the one check follows the joins, so a broken search
    // yields one number instead of up to 80,000 separate failures.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            char want[16];
            // Thread t starts at 17t and steps by 2t+1, so the four walk by 1, 3, 5 and 7. Modulo
            // 60 the steps 1 and 7 reach all names, step 3 reaches 20 of them and step 5 reaches
            // 12.
            for (int round = 0; round < 20000; round++) {
                // Each thread walks the names in an order of its own.
                snprintf(want, sizeof want, "f%02d", (round * (2 * t + 1) + 17 * t) % 60);
                int match = 7;
                browse_entry **link = findchild(want, r, &match);
                if (match != 0 || !*link || strcmp((*link)->e_name, want) != 0)
                    wrong++;
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

namespace {

// What a search of the whole list from its head answers: the first exact match, else
// the first match ignoring case, else where the name belongs.
browse_entry *search_from_head(browse_entry *parent, const char *name, int *match)
{
    browse_entry *candidate = nullptr;
    browse_entry *c = parent->e_child;
    for (; c; c = c->e_next) {
        int last = entry_namecmp(c, name, 0);
        if (last == 0) {
            // The exact comparison replaces the result of the loose one. If it is positive the
            // walk ends at this entry, otherwise it goes on to look for the exact spelling, with
            // the first loose match remembered in candidate.
            last = entry_namecmp(c, name, 1);
            if (last == 0)
                break;
            if (!candidate)
                candidate = c;
        }
        if (last > 0)
            break;
    }
    *match = c && entry_namecmp(c, name, 1) == 0 ? 0 : candidate ? -1 : 1;
    // For an exact match c is that entry. For an absent name c is the first entry that sorts after
    // it, or null when the walk ran off the end.
    return *match == -1 ? candidate : c;
}

}  // namespace

TEST_F(BrowseEntry, ALongListSearchedOutOfOrderAnswersAsASearchFromItsHead)
{
    // Names in a scrambled order, some in two versions and two spellings, in a name space
    // that ignores case: the searches of this list start from where earlier ones left
    // off and from what they kept of the long list.
    browse_entry *r = root(NS_NT);
    constexpr int kNames = 3000;
    auto name_of = [](int i) {
        char name[16];
        snprintf(name, sizeof name, i % 5 == 0 ? "Name%05d" : "name%05d", i);
        return std::string(name);
    };
    // 1237 shares no factor with 3000, so each number from 0 to 2999 comes up once as i runs: 0,
    // 1237, 2474, 711 and so on.
    auto scrambled = [](int i) {
        return static_cast<int>((static_cast<int64_t>(i) * 1237) % kNames);
    };
    for (int i = 0; i < kNames; ++i) {
        const int n = scrambled(i);
        add(r, name_of(n).c_str(), false, 100);
        // Numbers divisible by 11 get a second, newer version. name00022 is one of them, which the
        // check for the newest version relies on.
        if (n % 11 == 0)
            add(r, name_of(n).c_str(), false, 200);
    }
    auto expect_as_from_head = [&](const char *when) {
        for (int i = 0; i < kNames; i += 7) {
            const int n = scrambled(kNames - 1 - i);
            // Four forms of each name are sought: as stored, with the prefix in capitals so that
            // only a match ignoring case is possible, with an x so that it belongs just behind,
            // and cut to eight characters, which turns name00022 into name0002, sorting before
            // name00020.
            for (const std::string &name : {name_of(n), "NAME" + name_of(n).substr(4),
                                            name_of(n) + "x", name_of(n).substr(0, 8)}) {
                int want = 7, got = 7;
                browse_entry *expected = search_from_head(r, name.c_str(), &want);
                browse_entry **link = findchild(name.c_str(), r, &got);
                ASSERT_EQ(got, want) << when << ": " << name;
                // Entries are compared by address, so of two versions with one name the search
                // must give the same one as the reference, the first in the list.
                ASSERT_EQ(*link, expected) << when << ": " << name;
            }
        }
    };
    expect_as_from_head("built");
    int match = 7;
    EXPECT_EQ((*findchild("name00022", r, &match))->e_savetime, 200) << "newest first";
    // Children taken out (as the shell takes out versions) and more put in.
    for (browse_entry **link = &r->e_child; *link;) {
        browse_entry *c = *link;
        // Index 7 is the tens digit of the five-digit number, so the entries numbered 30 to 39 in
        // each hundred go, 300 of the 3000 numbers.
        if (c->e_name[7] == '3') {
            *link = c->e_next;
            // The entry is cut loose before it is freed, so it no longer leads into the rest of
            // the list.
            c->e_next = nullptr;
            freeentry(c);
        } else {
            // The link advances only past an entry that stays. After a removal *link already holds
            // the next one, and stepping on would skip it.
            link = &c->e_next;
        }
    }
    expect_as_from_head("after removals");
    // The suffix puts each new name directly behind its stem. Some stems were just removed, so
    // insertions also land in the gaps.
    for (int i = 0; i < kNames; i += 3)
        add(r, (name_of(scrambled(i)) + "b").c_str(), false, 100);
    expect_as_from_head("after insertions");
    std::vector<std::string> names = child_names(r);
    EXPECT_TRUE(
        std::is_sorted(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
            return strcasecmp(a.c_str(), b.c_str()) < 0;
        }));
}

TEST_F(BrowseEntry, FindChildIgnoresCaseOnlyInWindowsNameSpaces)
{
    browse_entry *r = root(NS_NT);
    add(r, "Dir", true);
    int match = 7;
    browse_entry **link = findchild("dir", r, &match);
    // -1 means the name was found in another spelling, and the link leads to the stored one. Under
    // NS_FS below the same search answers 1, absent.
    EXPECT_EQ(match, -1);
    EXPECT_STREQ((*link)->e_name, "Dir");
    EXPECT_EQ(*findchild("Dir", r, &match), r->e_child);
    EXPECT_EQ(match, 0);
    freeentries(&recover_state_get()->browse_root);
    browse_entry *u = root(NS_FS);
    add(u, "Dir", true);
    findchild("dir", u, &match);
    EXPECT_EQ(match, 1);
}

TEST_F(BrowseEntry, ListingMergeJoinsDuplicateFilesAndKeepsVersions)
{
    browse_entry *a1 = make("a", false, 100);
    browse_entry *a2 = make("a", false, 100);
    a1->e_flags = E_MARKED;
    a2->e_flags = E_PARTIAL;
    browse_entry *older = make("a", false, 50);
    browse_entry *b = make("b", false, 100);
    browse_entry *c = make("c", true, 0);
    // The order is mixed on purpose: the equal pair a1 and a2 is apart and the older version
    // stands between, so the join depends on the sort bringing them together.
    browse_entry *array[] = {c, a2, b, older, a1};
    browse_entry *head = sortentries(array, 5, 1);
    std::vector<std::string> names;
    std::vector<time_t> times;
    for (browse_entry *e = head; e; e = e->e_next) {
        names.push_back(e->e_name);
        times.push_back(e->e_savetime);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "b", "c"}));
    EXPECT_EQ(times, (std::vector<time_t>{100, 50, 100, 0}));
    // The two files with name a and time 100 became one entry carrying the flags of both, which is
    // why five entries go in and four come out. Which of a1 and a2 survives is left open, so only
    // head is used from here on.
    EXPECT_EQ(head->e_flags, E_MARKED | E_PARTIAL);
    freeentries(&head);
    // A count of 0 has to be answered without looking into the array, as the entries it points to
    // were freed with head.
    EXPECT_EQ(sortentries(array, 0, 1), nullptr);
}

TEST_F(BrowseEntry, UnmarkingTheLastMarkClearsEveryAncestorAndASiblingKeepsThem)
{
    browse_entry *r = root();
    browse_entry *a = add(r, "a", true);
    browse_entry *b = add(a, "b", true);
    browse_entry *f = add(b, "f", false);
    browse_entry *g = add(b, "g", false);
    set_access_parms(nullptr);
    for (browse_entry *e : {f, g}) {
        mark_entry(e, E_MARKED, 0);
        ASSERT_TRUE(e->e_flags & E_MARKED);
    }
    for (browse_entry *e : {r, a, b})
        EXPECT_TRUE(e->e_flags & E_HASMARKS) << e->e_name;
    // f is still marked, so E_HASMARKS has to stay on b and, through b, on a and the root. Only
    // the second unmark leaves b without a marked child and lets the flag go all the way up.
    unmark_entry(g);
    for (browse_entry *e : {r, a, b})
        EXPECT_TRUE(e->e_flags & E_HASMARKS) << "marked sibling left: " << e->e_name;
    unmark_entry(f);
    for (browse_entry *e : {r, a, b, f, g})
        EXPECT_FALSE(e->e_flags & (E_HASMARKS | E_MARKED)) << e->e_name;
}

TEST_F(BrowseEntry, MarksCrossAMountOnlyWhenMarkingOrAskedForTheWholeTree)
{
    browse_entry *r = root();
    browse_entry *top = add(r, "top", true);
    entry_fsdata(top)->fsid = 1;
    browse_entry *mnt = add(top, "mnt", true);
    mnt->e_flags |= E_MOUNTED;
    entry_fsdata(mnt)->fsid = 2;
    browse_entry *deep = add(mnt, "deep", false);
    entry_fsdata(deep)->fsid = 2;
    // E_MARKED crosses into the mounted file system by itself. E_VISIBLE stops in front of it,
    // leaving mnt unflagged as well, unless the whole tree is asked for.
    struct {
        uint32_t flags;
        int whole;
        bool reaches;
    } rows[] = {{E_MARKED, 0, true}, {E_VISIBLE, 0, false}, {E_VISIBLE, 1, true}};
    for (const auto &row : rows) {
        // Clearing with the last argument 1 reaches across the mount too. Otherwise the mark set
        // on deep by the first row would still be there when the second row expects none.
        clr_eflag(top, E_MARKED | E_VISIBLE, 1);
        set_eflag(top, row.flags, row.whole);
        EXPECT_TRUE(top->e_flags & row.flags);
        EXPECT_EQ((deep->e_flags & row.flags) != 0, row.reaches) << row.flags << " " << row.whole;
        EXPECT_EQ((mnt->e_flags & row.flags) != 0, row.reaches);
    }
}
