// Directory listings of the file-system name space: children from listing items,
// mount points, refused names, growth of the child array and UNIX attribute fills.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/engine/fs_listing.h"
#include "qvr/browser/engine/indexbr.h"
#include "qvr/browser/retrieval/recover_list.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/savestream/unixattr.h"

using browser_test::posted;
using browser_test::TreeFixture;

namespace {

// A listing as the index record carries it; the strings stay owned by the test.
struct Listing {
    // The nodes point into names and at one another, so the strings are moved in first and nodes
    // gets its full size before an address is taken. A copy of a Listing would still point at the
    // original's.
    explicit Listing(std::vector<std::pair<std::string, uint64_t>> items) : names(std::move(items))
    {
        nodes.resize(names.size());
        for (size_t i = 0; i < names.size(); i++) {
            nodes[i].nd_name = names[i].first.data();
            nodes[i].nd_fileno = names[i].second;
            nodes[i].nd_next = i + 1 < names.size() ? &nodes[i + 1] : nullptr;
        }
    }
    const ndirentry *head() const { return nodes.empty() ? nullptr : &nodes[0]; }
    std::vector<std::pair<std::string, uint64_t>> names;
    std::vector<ndirentry> nodes;
};

using FsListing = TreeFixture;

}  // namespace

TEST_F(FsListing, ListingItemsBecomeChildrenAndMountPointsTwoOfThem)
{
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true, 10);
    entry_fsdata(d)->fsid = 4;
    // "." and ".." are passed over without a message, a trailing slash makes a directory, and
    // mnt/, the item with file number 0, gives two entries: six items become five children.
    Listing listing(
        {{".", 1}, {"..", 2}, {"file", 11}, {"sub/", 12}, {"mnt/", 0}, {"blank name", 13}});
    ASSERT_EQ(fs_expand_listing(d, "/d/", listing.head()), 0);
    std::vector<std::string> paths;
    for (browse_entry *c = d->e_child; c; c = c->e_next) {
        EXPECT_EQ(c->e_parent, d);
        EXPECT_TRUE(c->e_flags & E_PARTIAL);
        EXPECT_EQ(entry_fsdata(c)->fsid, 4u);
        paths.push_back(entrypath(c));
    }
    // The mounted directory first, by its name; the one it covers after it,
    // by the hidden form.
    EXPECT_EQ(paths, (std::vector<std::string>{"/d/blank name", "/d/file", "/d/mnt/", "/d/mnt//",
                                               "/d/sub/"}));
    // Both entries carry the name mnt, so E_HIDDEN has to tell them apart.
    browse_entry *covered = nullptr, *mounted = nullptr;
    for (browse_entry *c = d->e_child; c; c = c->e_next)
        if (strcmp(c->e_name, "mnt") == 0)
            (c->e_flags & E_HIDDEN ? covered : mounted) = c;
    ASSERT_NE(covered, nullptr);
    ASSERT_NE(mounted, nullptr);
    EXPECT_TRUE(mounted->e_flags & E_MOUNTED);
    EXPECT_TRUE(entry_isdir(mounted) && entry_isdir(covered));
    EXPECT_TRUE(posted().empty());
}

TEST_F(FsListing, NamesThatWouldLeaveTheDirectoryAreRefusedAndCounted)
{
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true, 10);
    retrieval_get()->failed_files = 0;
    // All but "ok" are refused, eight of nine: names with an inner slash, dot names with a slash
    // after them, an empty name, surplus slashes and a name of 13000 characters. The call still
    // returns 0 and posts one message for each.
    Listing listing({{"../../etc/x", 1},
                     {"a/b", 2},
                     {"../", 3},
                     {"./", 4},
                     {"", 5},
                     {"ok", 6},
                     {"a/b/", 7},
                     {"x///", 8},
                     {std::string(13000, 'n'), 9}});
    ASSERT_EQ(fs_expand_listing(d, "/d/", listing.head()), 0);
    EXPECT_EQ(child_names(d), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(retrieval_get()->failed_files, 8u);
    EXPECT_EQ(posted().size(), 8u);
    for (browse_entry *c = d->e_child; c; c = c->e_next) {
        std::string p = entrypath(c);
        EXPECT_EQ(p.rfind("/d/", 0), 0u) << p;
    }
}

TEST_F(FsListing, ExistingChildrenMergeWithTheListing)
{
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true, 10);
    browse_entry *kept = add(d, "b", false, 0);
    kept->e_flags |= E_MARKED;
    Listing listing({{"a", 1}, {"b", 2}, {"c", 3}});
    ASSERT_EQ(fs_expand_listing(d, "/d/", listing.head()), 0);
    EXPECT_EQ(child_names(d), (std::vector<std::string>{"a", "b", "c"}));
    // The order a, b, c makes this the second child. It may be the old entry or the listed one, so
    // the test looks at the mark and does not compare the pointer with kept.
    browse_entry *b = d->e_child->e_next;
    EXPECT_TRUE(b->e_flags & E_MARKED) << "the merged entry keeps the marks of both";
}

TEST_F(FsListing, AContinuationItemEndsTheListingAsPartial)
{
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true, 10);
    // A name starting with a slash stands for a continuation and must come last. Here "late"
    // follows it: the listing stops there, "late" is dropped, and the call still returns 0.
    Listing listing({{"a", 1}, {"/cont", 9}, {"late", 3}});
    ASSERT_EQ(fs_expand_listing(d, "/d/", listing.head()), 0);
    EXPECT_EQ(child_names(d), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(d->e_flags & E_PARTIAL);
    ASSERT_EQ(posted().size(), 1u);
    EXPECT_NE(posted()[0].find("supposed continued name '/cont' not at end of list for '/d/'"),
              std::string::npos);
}

TEST_F(FsListing, ChildArraysGrowByHalfInHundreds)
{
    // The new capacity is n plus half of n, rounded down, plus 100: 99 gives 99 + 49 + 100 = 248.
    struct {
        int n, grown;
    } rows[] = {{0, 100}, {10, 115}, {100, 250}, {99, 248}, {1000, 1600}};
    for (const auto &row : rows)
        EXPECT_EQ(grow_capacity(row.n), row.grown) << row.n;
    browse_entry *r = root();
    browse_entry *d = add(r, "d", true, 10);
    std::vector<std::pair<std::string, uint64_t>> many;
    // Six-digit numbers keep name order and number order the same. Repeated from 0, the rule above
    // gives 100, 250, 475, 812 and 1318, so 1000 children take several growths.
    for (int i = 0; i < 1000; i++)
        many.push_back({"f" + std::to_string(100000 + i), static_cast<uint64_t>(i + 1)});
    Listing listing(many);
    ASSERT_EQ(fs_expand_listing(d, "/d/", listing.head()), 0);
    EXPECT_EQ(child_names(d).size(), 1000u);
}

TEST_F(FsListing, UnixAttributesFillTheEntry)
{
    uca *attrs = uca_alloc();
    ASSERT_NE(attrs, nullptr);
    attrs->uca_catype = UCA_UNIX;
    // ua refers into attrs, so the changes to type and size further down reach the second fill.
    qvruattr &ua = attrs->u.ux.ua;
    ua.ua_type = ET_CHAR;
    ua.ua_mode = 0640;
    ua.ua_nlink = 2;
    ua.ua_uid = 1001;
    ua.ua_gid = 1002;
    ua.ua_size = 0;
    ua.ua_rdev = 0x0805;
    ua.ua_blocks = 8;
    ua.ua_fsid = 0x33;
    ua.ua_fileid = 4242;
    ua.ua_mtime = 1600000000;
    ua.ua_ctime = 1600000001;
    ua.ua_atime = 1600000002;
    browse_entry *ep = make("dev", false);
    EXPECT_EQ(unix_fillentry(nullptr, attrs, ep), 0u);
    const fs_entry_data *d = entry_fsdata(ep);
    EXPECT_EQ(ep->e_type & 0xff, ET_CHAR);
    EXPECT_EQ(ep->e_size, 0x0805) << "a device's size is its number";
    EXPECT_EQ(ep->e_mtime, 1600000000);
    EXPECT_EQ(ep->e_ctime, 1600000001);
    EXPECT_EQ(entry_get_gid(ep), 1002u);
    EXPECT_EQ(d->mode, 0640u);
    EXPECT_EQ(d->uid, 1001u);
    EXPECT_EQ(d->nlink, 2u);
    EXPECT_EQ(d->blocks, 8u);
    EXPECT_EQ(d->fsid, 0x33u);
    EXPECT_EQ(d->fileid, 4242u);
    EXPECT_EQ(d->atime, 1600000002u);
    ua.ua_type = ET_REGULAR;
    // A regular file takes its size from ua_size, not from the device number, and 0xFFFFFFFF
    // stands for unknown: it becomes -1 and not 4294967295.
    ua.ua_size = 0xFFFFFFFF;
    unix_fillentry(nullptr, attrs, ep);
    EXPECT_EQ(ep->e_size, -1) << "an unknown size";
    // The entry was made outside the tree, so releasing the tree would not reach it.
    freeentry(ep);
    uca_free(attrs);
}
