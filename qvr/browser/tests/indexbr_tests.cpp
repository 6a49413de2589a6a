// The browse engine's generic handlers: new entries per name space, pruning of
// unmarked subtrees, marking with the access check and mount points.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "liblocal/text/qjtime.h"
#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/asm/recover/asm_rconflict.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/test_clock.h"

using browser_test::posted;
using browser_test::TreeFixture;

using IndexbrEngine = TreeFixture;

// New entries take their name space from the last set_client_namespace call, so each row sets it
// before asking for an entry. Among the rows, 1 yields the file system record, 2, 5, 8, 10 and 11
// the application record, and 3, 4, 9 and 12 neither. No row has both, so code that handles an
// entry must be ready for a null from either accessor.
TEST_F(IndexbrEngine, NewEntriesCarryTheDataRecordOfTheirNameSpace)
{
    struct {
        uint32_t ns;
        bool fs, app;
    } rows[] = {{1, true, false},  {2, false, true},  {3, false, false}, {4, false, false},
                {5, false, true},  {8, false, true},  {9, false, false}, {10, false, true},
                {11, false, true}, {12, false, false}};
    for (const auto &row : rows) {
        set_client_namespace(row.ns);
        browse_entry *ep = indexbr_new_entry();
        ASSERT_NE(ep, nullptr);
        EXPECT_EQ(ep->e_namespace, row.ns);
        EXPECT_EQ(entry_fsdata(ep) != nullptr, row.fs) << row.ns;
        EXPECT_EQ(entry_appdata(ep) != nullptr, row.app) << row.ns;
        EXPECT_EQ(ep->e_flags, 0u);
        freeentry(ep);
    }
}

TEST_F(IndexbrEngine, PruneKeepsThePathToADeepMarkAndFlagsWhatLostChildren)
{
    // The tree built here is root with a and gone, a with b and other, b with keep and drop, and
    // gone with x, so every level above the mark has something to lose.
    browse_entry *r = root();
    browse_entry *a = add(r, "a", true);
    browse_entry *b = add(a, "b", true);
    browse_entry *keep = add(b, "keep", false);
    add(b, "drop", false);
    add(a, "other", true);
    browse_entry *gone = add(r, "gone", true);
    add(gone, "x", false);
    // Setting the bit directly bypasses mark_entry, so this statement leaves no E_HASMARKS on b, a
    // or the root. Pruning has to find the deep mark by walking down to it.
    keep->e_flags |= E_MARKED;
    EXPECT_TRUE(indexbr_prune(r));
    EXPECT_EQ(child_names(r), (std::vector<std::string>{"a"}));
    EXPECT_EQ(child_names(a), (std::vector<std::string>{"b"}));
    EXPECT_EQ(child_names(b), (std::vector<std::string>{"keep"}));
    // Each of these three lost one child: the root lost gone, a lost other and b lost drop.
    // E_PARTIAL records that the child list is no longer complete. The leaf keep lost nothing and
    // stays unflagged.
    for (browse_entry *e : {r, a, b})
        EXPECT_TRUE(e->e_flags & E_PARTIAL) << e->e_name;
    EXPECT_FALSE(keep->e_flags & E_PARTIAL);
    keep->e_flags = 0;
    // With the last mark cleared the result turns false and the root's child list becomes empty,
    // but the root itself stays readable. The pointers a, b and keep no longer lead to entries of
    // the tree after this call.
    EXPECT_FALSE(indexbr_prune(r));
    EXPECT_EQ(r->e_child, nullptr);
}

TEST_F(IndexbrEngine, MarkWithoutWholeStopsAtTheTopOfAnotherFileSystem)
{
    asm_access_parms user;
    user.uid = 1000;
    user.gid = 1000;
    set_access_parms(&user);
    // The value behind getPerm outlives the test, so it is saved here and put back at the end, as
    // is the user set through set_access_parms.
    int32_t perm_was = *getPerm();
    *getPerm() = 1;
    browse_entry *r = root();
    browse_entry *top = add(r, "top", true);
    browse_entry *mnt = add(top, "mnt", true);
    browse_entry *inner = add(mnt, "inner", false);
    browse_entry *secret = add(top, "secret", false);
    for (browse_entry *e : {r, top, mnt, inner, secret}) {
        fs_entry_data *fd = entry_fsdata(e);
        fd->uid = 1000;
        fd->mode = 0700;
        // Two file systems: mnt and inner are on 2, the others on 1, so the boundary lies between
        // top and mnt.
        fd->fsid = e == mnt || e == inner ? 2 : 1;
    }
    mnt->e_flags |= E_MOUNTED;
    // Mode 0700 gives rights to the owner alone. Once the owner is 0, user 1000 has no group or
    // other bits to fall back on and secret is refused.
    entry_fsdata(secret)->uid = 0;
    // With 0 as the last argument the mount point itself is marked but not what lies below it. The
    // parent of the marked entry gets E_HASMARKS rather than a mark.
    mark_entry(top, E_MARKED, 0);
    EXPECT_TRUE(top->e_flags & E_MARKED);
    EXPECT_TRUE(mnt->e_flags & E_MARKED);
    EXPECT_FALSE(inner->e_flags & E_MARKED);
    EXPECT_FALSE(secret->e_flags & E_MARKED);
    EXPECT_TRUE(r->e_flags & E_HASMARKS);
    // One message in all: the refused entry is reported by its full path, while stopping at the
    // mount point is silent.
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_NE(posted()[0].find("/top/secret: Permission denied"), std::string::npos) << posted()[0];
    // The same call with 1 goes on through mnt and reaches inner, although top and mnt already
    // carry the mark.
    mark_entry(top, E_MARKED, 1);
    EXPECT_TRUE(inner->e_flags & E_MARKED);
    set_access_parms(nullptr);
    *getPerm() = perm_was;
}

// After a new browse time every directory is listed again, and an unmarked one by its
// name: the file id it had belongs to the version of the old time.
TEST_F(IndexbrEngine, ANewBrowseTimeRelistsDirectoriesAndForgetsUnmarkedOnesFileIds)
{
    browse_entry *r = root();
    browse_entry *kept = add(r, "kept", true);
    browse_entry *old = add(r, "old", true);
    browse_entry *file = add(old, "f", false);
    // All four entries start with the same ids, so a difference afterwards can come only from the
    // mark or from being a directory.
    for (browse_entry *e : {r, kept, old, file}) {
        entry_fsdata(e)->fsid = 7;
        entry_fsdata(e)->fileid = 42;
    }
    kept->e_flags |= E_MARKED;
    invalidate_tree(r);
    const struct {
        browse_entry *ep;
        bool partial;
        uint64_t ids;  // both the file system and the file id
    } rows[] = {{r, true, 0}, {kept, true, 7}, {old, true, 0}, {file, false, 7}};
    // The root and old, unmarked directories, lose both ids. The marked directory kept holds on to
    // them but is still to be listed again, and the plain file is left alone altogether.
    for (const auto &row : rows) {
        EXPECT_EQ((row.ep->e_flags & E_PARTIAL) != 0, row.partial) << row.ep->e_name;
        EXPECT_EQ(entry_fsdata(row.ep)->fsid, row.ids) << row.ep->e_name;
        // One column serves both checks: 7 means the pair 7 and 42 survived, 0 means both were
        // zeroed.
        EXPECT_EQ(entry_fsdata(row.ep)->fileid, row.ids ? 42u : 0u) << row.ep->e_name;
    }
}

TEST_F(IndexbrEngine, AfterShutdownOnlyThePathSlotsRemain)
{
    ASSERT_EQ(indexbr_init("recover"), nullptr);
    indexbr_state *st = indexbr_get();
    ASSERT_NE(st->path_pool, nullptr);
    EXPECT_FALSE(st->retrieve_mode);
    root();
    indexbr_entry_done();
    EXPECT_EQ(recover_state_get()->browse_root, nullptr);
    EXPECT_EQ(st->path_pool, nullptr);
    EXPECT_EQ(st->ops.new_entry, nullptr);
    EXPECT_EQ(st->ops.mark, nullptr);
    EXPECT_EQ(st->ops.lookupname, nullptr);
    // The path conversion slot must still be callable after shutdown, when the other slots checked
    // here are null; it hands this path back unchanged.
    ASSERT_NE(st->ops.to_index_path, nullptr);
    EXPECT_STREQ(st->ops.to_index_path("/a/b", nullptr, 0), "/a/b");
    // Starting again after a shutdown is allowed, and the program name given decides
    // retrieve_mode: on for this one, off for "recover" above.
    ASSERT_EQ(indexbr_init("krixretrieve"), nullptr);
    EXPECT_TRUE(st->retrieve_mode);
    indexbr_entry_done();
    // The state is shared with later tests, so the mode is put back by hand.
    st->retrieve_mode = 0;
}

namespace {
time_t set_now()
{
    return 1767000000;
}
}  // namespace

TEST_F(IndexbrEngine, ARunStartsWithTheBrowseTimeAndHomeThatInitGaveIt)
{
    // The fixed clock is in force during indexbr_init alone. If recover_state_start_run read the
    // clock itself, browse_time would be the real time and the comparison below would fail.
    testutil::set_clock(set_now);
    ASSERT_EQ(indexbr_init("recover"), nullptr);
    testutil::set_clock(nullptr);
    recover_state *rs = recover_state_get();
    // Leftovers of a former run: starting a run has to clear the client and time_given while it
    // keeps the browse time and home directory.
    rs->client = strdup("left by an earlier run");
    rs->time_given = 1;
    recover_state_start_run();
    EXPECT_EQ(rs->browse_time, set_now());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_NE(rs->home_dir, nullptr);
    EXPECT_STREQ(rs->home_dir, cwd);
    EXPECT_EQ(rs->client, nullptr);
    EXPECT_EQ(rs->time_given, 0);
    indexbr_entry_done();
}
