// Relocated names: below the common path, flat relocation, and names that would
// leave the destination refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qvr/browser/engine/browse_entry.h"
#include "qvr/browser/recover_state.h"
#include "qvr/browser/retrieval/relocate_name.h"
#include "qvr/browser/tests/browse_tree_fixture.h"
#include "qvr/lib/protocols/saverec.h"

using browser_test::TreeFixture;

using RelocateName = TreeFixture;

TEST_F(RelocateName, NamesBelowTheCommonPathOrFlat)
{
    browse_entry *r = root();
    browse_entry *a = add(r, "a", true, 1);
    browse_entry *b = add(a, "b", true, 1);
    browse_entry *x = add(b, "x", false, 1);
    // This one begins with the common path "/a/" yet climbs out of it, so a mere prefix comparison
    // would let it through.
    browse_entry *whole = make("/a/../../etc/passwd", false, 1);
    whole->e_flags |= E_FULLPATH;
    browse_entry *outside = make("/elsewhere/y", false, 1);
    outside->e_flags |= E_FULLPATH;
    browse_entry *dotted = make("/a/./y", false, 1);
    dotted->e_flags |= E_FULLPATH;
    // For x, at /a/b/x, the common path "/a/" is cut off and "./" put in front, giving "./b/x";
    // flat keeps just the last part, "./x". A directory ends in a slash, and flat it becomes the
    // destination itself, "./". Flat also accepts the climbing name, as only "passwd" is left of
    // it.
    struct {
        const char *common;
        int flat;
        browse_entry *ep;
        const char *name;  // none: refused
    } rows[] = {{"/a/", 0, x, "./b/x"},      {"/", 0, x, "./a/b/x"},
                {"/a/b/", 0, x, "./x"},      {"/a/", 1, x, "./x"},
                {"/a/", 0, b, "./b/"},       {"/a/", 1, b, "./"},
                {"/a/", 0, whole, nullptr},  {"/a/", 0, outside, nullptr},
                {"/a/", 0, dotted, nullptr}, {"/a/", 1, whole, "./passwd"}};
    recover_state *rs = recover_state_get();
    for (const auto &row : rows) {
        // Each row replaces the path, so the copy from the row before is freed first.
        free(rs->common_path);
        rs->common_path = strdup(row.common);
        rs->flat_relocate = row.flat;
        char out[RECOVER_PATH_MAX];
        char *got = newname(row.ep, out, sizeof out);
        if (row.name) {
            ASSERT_NE(got, nullptr) << row.common << " " << row.ep->e_name;
            EXPECT_STREQ(got, row.name);
        } else {
            EXPECT_EQ(got, nullptr) << row.common << " " << row.ep->e_name << " gave " << got;
        }
    }
    EXPECT_TRUE(b->e_flags & E_HANDLED) << "flat relocation handles directories";
    EXPECT_FALSE(x->e_flags & E_HANDLED);
    // These three were made outside the tree, so the test frees them itself.
    freeentry(whole);
    freeentry(outside);
    freeentry(dotted);
}

TEST_F(RelocateName, TheRecordTakesTheRelocatedNameOrStaysAsItWas)
{
    browse_entry *r = root();
    browse_entry *x = add(add(r, "a", true, 1), "x", false, 1);
    recover_state *rs = recover_state_get();
    rs->common_path = strdup("/a/");
    saverec sr = {};
    // A heap copy, because the name is replaced during the call and the final one is freed below.
    sr.sr_filename = strdup("/a/x");
    EXPECT_EQ(set_record_name(x, &sr), 1);
    EXPECT_STREQ(sr.sr_filename, "./x");
    browse_entry *bad = make("/a/../x", false, 1);
    bad->e_flags |= E_FULLPATH;
    // A refused name returns 0 and must leave the record alone, so "./x" from the first call is
    // still there.
    EXPECT_EQ(set_record_name(bad, &sr), 0);
    EXPECT_STREQ(sr.sr_filename, "./x");
    free(sr.sr_filename);
    freeentry(bad);
}
