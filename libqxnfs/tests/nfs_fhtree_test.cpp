// The handle tree without a server: nodes added, matched, found and pruned,
// credentials from user and group strings, host prefixes, the export search
// over a connection's list, and the length limits of paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_resolve.h"
#include "liblocal/text/qjtime.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Keeps the last three decimal digits of an error's code, which the tests compare with errno
// values such as ENAMETOOLONG. What lies above them is dropped, so 15022 gives 22. No error gives
// 0.
int number(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}

// Builds a handle from two C heap blocks, the struct and its bytes. The bytes carry no NUL, so
// data_len is what bounds them. The tests pass the result to nfs_fh_add and never free it
// themselves.
nfs_fh3 *fh3(const std::string &bytes)
{
    auto *fh = static_cast<nfs_fh3 *>(std::calloc(1, sizeof(nfs_fh3)));
    fh->data.data_len = static_cast<uint32_t>(bytes.size());
    fh->data.data_val = static_cast<char *>(std::malloc(bytes.size()));
    std::memcpy(fh->data.data_val, bytes.data(), bytes.size());
    return fh;
}

nfs_fh4 *fh4(const std::string &bytes)
{
    auto *fh = static_cast<nfs_fh4 *>(std::calloc(1, sizeof(nfs_fh4)));
    fh->nfs_fh4_len = static_cast<uint32_t>(bytes.size());
    fh->nfs_fh4_val = static_cast<char *>(std::malloc(bytes.size()));
    std::memcpy(fh->nfs_fh4_val, bytes.data(), bytes.size());
    return fh;
}

// Attributes given to add, so that no GETATTR is needed.
nfs_timed_attr3 attrs3(uint64_t fileid)
{
    nfs_timed_attr3 a{};
    // A time of 0 marks attributes as stale, so the present time is set to make them count as
    // fresh.
    a.time = qj_time(nullptr);
    a.attrs.type = NF3DIR;
    a.attrs.fileid = fileid;
    return a;
}

class FhTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        conn_ = nfs_conn_create();
        ASSERT_NE(conn_, nullptr);
    }
    void TearDown() override { nfs_conn_destroy(conn_); }

    // Adds and releases the node's lock (record mutex taken as callers do).
    nfs_fh_node *add(nfs_fh_node *parent, const char *path, const char *handle, uint64_t id = 1)
    {
        // nfs_fh_add is called with the record mutex held; the guard keeps it until the helper
        // returns, so a test that takes the mutex itself must not be holding it around this
        // helper.
        qj_guard g(conn_->record_mutex);
        nfs_fh_node *n = nullptr;
        nfs_timed_attr3 a = attrs3(id);
        errinfo *err = nfs_fh_add(conn_, parent, path, handle ? fh3(handle) : nullptr,
                                  handle ? &a : nullptr, &n);
        EXPECT_EQ(err, nullptr) << path;
        msg_free(err);
        // The node comes back with its own mutex locked. It is released here so that a test can
        // lock it again just where a call needs that.
        if (n)
            qj_mutex_unlock(n->mutex);
        return n;
    }
    // Counts a node and the siblings after it, invalid ones included, so a superseded node still
    // shows up in the number.
    int list_length(nfs_fh_node *n)
    {
        int count = 0;
        for (; n; n = n->next)
            ++count;
        return count;
    }

    nfs_conn *conn_ = nullptr;
};

TEST_F(FhTree, AddingWithoutParentMakesDummiesAboveAnOwnRoot)
{
    nfs_fh_node *c = add(nullptr, "/a/b/c", "C");
    ASSERT_NE(c, nullptr);
    // The top of the tree is the handleless "/a", made on the way to "/a/b/c", not the node that
    // was asked for.
    nfs_fh_node *a = conn_->tree_v3;
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->path, "/a");
    EXPECT_EQ(a->fh3, nullptr);
    EXPECT_EQ(a->root, a);
    ASSERT_NE(a->child, nullptr);
    EXPECT_STREQ(a->child->path, "/a/b");
    EXPECT_EQ(a->child->fh3, nullptr);
    EXPECT_EQ(c->parent, a->child);
    // The root of a node is not the top of its parent chain: c has "/a/b" as parent and yet is its
    // own root, because it was added with a handle and without a parent.
    EXPECT_EQ(c->root, c);
    EXPECT_EQ(c->valid, 1u);
    EXPECT_EQ(nfs_fh_find(conn_, "/a/b/c", nullptr), c);

    // The dummy gets the handle when the path comes with one; children stay.
    nfs_fh_node *filled = add(nullptr, "/a", "A");
    // The existing node is filled in rather than replaced, which keeps the child links below it
    // intact.
    EXPECT_EQ(filled, a);
    ASSERT_NE(a->fh3, nullptr);
    EXPECT_EQ(a->fh3->data.data_len, 1u);
    EXPECT_EQ(nfs_fh_find(conn_, "/a/b/c", nullptr), c);
}

TEST_F(FhTree, AnotherHandleForAPathInvalidatesTheOldNode)
{
    nfs_fh_node *root = add(nullptr, "/exp", "R");
    nfs_fh_node *old = add(root, "/exp/x", "H1", 10);
    nfs_fh_node *again = add(root, "/exp/x", "H1", 11);
    // Path and handle both match, so no second node is made; the new attributes go into the old
    // one, and its fileid changes from 10 to 11.
    EXPECT_EQ(again, old);
    EXPECT_EQ(old->attr3.attrs.fileid, 11u);  // given attributes are taken

    nfs_fh_node *fresh = add(root, "/exp/x", "H2", 12);
    ASSERT_NE(fresh, old);
    EXPECT_EQ(old->valid, 0u);
    EXPECT_EQ(fresh->valid, 1u);
    // The node with handle H1 is only marked invalid and stays in the list, so two nodes now share
    // the path "/exp/x". The search has to pass over the invalid one to reach the valid one.
    EXPECT_EQ(list_length(root->child), 2);
    EXPECT_EQ(nfs_fh_find(conn_, "/exp/x", nullptr), fresh);

    // The same handle under another name: the old name no longer holds it.
    nfs_fh_node *moved = add(root, "/exp/y", "H2", 12);
    EXPECT_EQ(fresh->valid, 0u);
    EXPECT_EQ(moved->valid, 1u);

    // Back under its first name: the node that held it there is valid again.
    EXPECT_EQ(add(root, "/exp/x", "H2", 13), fresh);
    EXPECT_EQ(fresh->valid, 1u);
    EXPECT_EQ(moved->valid, 0u);
    EXPECT_EQ(nfs_fh_find(conn_, "/exp/x", nullptr), fresh);
}

TEST_F(FhTree, ADummyInvalidatesOtherHandlelessNodesOfItsList)
{
    add(nullptr, "/p/q", "Q");
    nfs_fh_node *p = nfs_fh_find(conn_, "/p", nullptr);
    ASSERT_NE(p, nullptr);
    // This puts a second handleless node, "/r", into the top list next to "/p". That alone makes
    // "/p" invalid, though nothing was said about its path.
    add(nullptr, "/r/s", "S");
    EXPECT_EQ(p->valid, 0u);
    // An invalid node is found exactly, but not walked through.
    EXPECT_EQ(nfs_fh_find(conn_, "/p", nullptr), p);
    EXPECT_EQ(nfs_fh_find(conn_, "/p/q", nullptr), nullptr);
}

TEST_F(FhTree, FindIgnoresOneTrailingSlashAndKnowsTheV4Root)
{
    nfs_fh_node *x = add(nullptr, "/x", "X");
    add(x, "/x/yy", "Y");
    // The rows check that names are compared whole: "/x/y" is a mere beginning of "/x/yy", and
    // "/xy" merely begins with "/x", so neither is found. "/" has no node in this tree and gives
    // nothing.
    struct Case {
        const char *path;
        const char *found;
    } cases[] = {
        {"/x", "/x"},      {"/x/", "/x"},    {"/x/yy", "/x/yy"}, {"/x/yy/", "/x/yy"},
        {"/x/y", nullptr}, {"/xy", nullptr}, {"/", nullptr},     {"/x/yy/z", nullptr},
    };
    for (const Case &c : cases) {
        nfs_fh_node *n = nfs_fh_find(conn_, c.path, nullptr);
        if (c.found) {
            ASSERT_NE(n, nullptr) << c.path;
            EXPECT_STREQ(n->path, c.found) << c.path;
        } else {
            EXPECT_EQ(n, nullptr) << c.path;
        }
    }

    qj_guard g(conn_->record_mutex);
    nfs_fh_node *root = nullptr;
    // The root is returned locked and stays so while its child is added; both locks are released
    // below, the child's first.
    ASSERT_EQ(nfs_fh_add_v4(conn_, nullptr, "/", fh4("ROOT"), nullptr, &root), nullptr);
    nfs_timed_attr4 a{};
    nfs_fh_node *d = nullptr;
    ASSERT_EQ(nfs_fh_add_v4(conn_, root, "/d", fh4("D"), &a, &d), nullptr);
    qj_mutex_unlock(d->mutex);
    qj_mutex_unlock(root->mutex);
    // A lone "/" is the path of the root itself here, not a trailing slash to be ignored.
    EXPECT_EQ(nfs_fh_find_v4(conn_, "/", nullptr), root);
    EXPECT_EQ(nfs_fh_find_v4(conn_, "/d/", nullptr), d);
    EXPECT_EQ(d->root, root);
}

TEST_F(FhTree, RemovePrunesUnusedAncestorsButKeepsRootsAndOpenNodes)
{
    nfs_fh_node *root = add(nullptr, "/e", "E");
    nfs_fh_node *dir = add(root, "/e/d", "D");
    nfs_fh_node *file = add(dir, "/e/d/f", "F");
    qj_guard g(conn_->record_mutex);

    // Children or open descriptors keep a node; invalidation is asked for.
    qj_mutex_lock(dir->mutex);
    // nfs_fh_remove gives back one use and takes over the node's lock, which is why the test adds
    // a use and locks the node beforehand but does not unlock it afterwards.
    nfs_fh_use(dir);
    nfs_fh_remove(dir, true);
    EXPECT_EQ(dir->valid, 0u);
    EXPECT_EQ(root->child, dir);
    // The file has no children, so the count set by hand is the one thing that keeps it through
    // the next remove.
    file->open_count = 1;
    qj_mutex_lock(file->mutex);
    nfs_fh_use(file);
    nfs_fh_remove(file, false);
    EXPECT_EQ(dir->child, file);
    file->open_count = 0;

    // Unuse stops at 0; remove may go below and then removes.
    nfs_fh_unuse(file);
    EXPECT_EQ(file->use_count, 0);
    // No use is added this time: the count is 0, the remove takes it below, and the file goes.
    qj_mutex_lock(file->mutex);
    nfs_fh_remove(file, false);
    // The file went, then its unused parent; the root stays.
    EXPECT_EQ(root->child, nullptr);
    EXPECT_EQ(conn_->tree_v3, root);
    qj_mutex_lock(root->mutex);
    nfs_fh_use(root);
    // The root now has neither children nor open descriptors, but it is kept because it is a root.
    // The true argument still makes it invalid.
    nfs_fh_remove(root, true);
    EXPECT_EQ(conn_->tree_v3, root);
    EXPECT_EQ(root->valid, 0u);
}

TEST_F(FhTree, AFailedAttributeFetchLeavesTheMatchedNodeUnlocked)
{
    nfs_fh_node *root = add(nullptr, "/e", "E");
    nfs_fh_node *old = add(root, "/e/x", "H");
    // Without a connection the GETATTR fails before anything is sent.
    Nfs_state_ops.node_conn = [](nfs_fh_node *) -> nfs_conn * { return nullptr; };
    nfs_fh_node *n = nullptr;
    errinfo *err = nullptr;
    {
        qj_guard g(conn_->record_mutex);
        // The path and handle match the old node, but no attributes are given, so nfs_fh_add has
        // to fetch them and fails at that.
        err = nfs_fh_add(conn_, root, "/e/x", fh3("H"), nullptr, &n);
    }
    // The hooks are global, so they are reset before the assertions: a failing ASSERT leaves the
    // test at once and would carry the replaced hook into later tests.
    Nfs_state_ops = {};
    EXPECT_EQ(err, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_NE(n, old);
    EXPECT_EQ(n->attr3.time, 0);  // stale at once
    qj_mutex_unlock(n->mutex);
    bool free = false;
    // Another thread tries the lock, so the answer does not depend on whether the mutex lets its
    // holder lock it a second time. The join comes before the result is read.
    std::thread([&] {
        free = qj_mutex_trylock(old->mutex) == 0;
        if (free)
            qj_mutex_unlock(old->mutex);
    }).join();
    EXPECT_TRUE(free);
}

TEST_F(FhTree, TreesStayWhileAFileIsOpen)
{
    add(nullptr, "/e/f", "F");
    // The release looks at the connection's count of open files; no descriptor is needed to hold
    // the trees.
    conn_->open_file_count = 1;
    EXPECT_FALSE(nfs_fh_trees_release(conn_));
    EXPECT_NE(conn_->tree_v3, nullptr);
    conn_->open_file_count = 0;
    EXPECT_TRUE(nfs_fh_trees_release(conn_));
    EXPECT_EQ(conn_->tree_v3, nullptr);
}

TEST_F(FhTree, PathsThatDoNotFitAreRefusedNotCut)
{
    // The limit includes the NUL: one slash and NFS_FH_PATH_MAX - 2 letters make NFS_FH_PATH_MAX -
    // 1 characters, the longest path that fits. One more letter is too many.
    const std::string longest = "/" + std::string(NFS_FH_PATH_MAX - 2, 'a');
    const std::string too_long = longest + "b";
    qj_guard g(conn_->record_mutex);
    nfs_fh_node *n = nullptr;
    errinfo *err = nfs_fh_add(conn_, nullptr, too_long.c_str(), fh3("H"), nullptr, &n);
    EXPECT_EQ(number(err), ENAMETOOLONG);
    EXPECT_EQ(n, nullptr);
    msg_free(err);
    ASSERT_EQ(nfs_fh_add(conn_, nullptr, longest.c_str(), fh3("H"), nullptr, &n), nullptr);
    qj_mutex_unlock(n->mutex);

    // Both resolvers must give the same refusals. The NFSv4 one takes a fourth argument, so a
    // lambda brings it to the common signature.
    struct {
        errinfo *(*resolve)(nfs_conn *, const char *, nfs_fh_node **);
    } calls[] = {
        {nfs_getfh},
        {[](nfs_conn *c, const char *p, nfs_fh_node **o) { return nfs_getfhv4(c, p, o, nullptr); }},
    };
    for (auto &c : calls) {
        nfs_fh_node *out = nullptr;
        err = c.resolve(conn_, too_long.c_str(), &out);
        EXPECT_EQ(number(err), ENAMETOOLONG);
        msg_free(err);
        err = c.resolve(conn_, nullptr, &out);
        EXPECT_EQ(number(err), EINVAL);
        msg_free(err);
    }
}

TEST_F(FhTree, ExportSearchCutsAtSlashesAndMatchesWholeNames)
{
    // Each name is put at the head of the list, so the search meets them in reverse order, with
    // "/" last.
    for (const char *name : {"/", "/vol/b", "/export/a"}) {
        auto *e = static_cast<nfs_export_node *>(std::calloc(1, sizeof(nfs_export_node)));
        e->name = strdup(name);
        e->next = conn_->exports;
        conn_->exports = e;
    }
    conn_->exports_time = qj_time(nullptr);  // fresh: no server asked
    // "/export/a/x/y" loses "/y", then "/x", and matches "/export/a". "/export/ab" must not match
    // that export merely because it begins the same way. "/other" finds nothing although "/" is
    // exported: that export answers for the path "/" alone.
    struct Case {
        const char *path;
        const char *export_name;
    } cases[] = {
        {"/export/a/x/y", "/export/a"},
        {"/export/a", "/export/a"},
        {"/export/ab", nullptr},
        {"/vol/b/", "/vol/b"},
        {"/vol/b/c", "/vol/b"},
        {"/", "/"},
        {"/other", nullptr},
    };
    for (const Case &c : cases) {
        const char *found = nullptr;
        errinfo *err = nfs_export_find(conn_, c.path, nullptr, &found);
        EXPECT_EQ(err, nullptr) << c.path;
        msg_free(err);
        if (c.export_name)
            EXPECT_STREQ(found, c.export_name) << c.path;
        else
            EXPECT_EQ(found, nullptr) << c.path;
    }
}

TEST(FhCred, UserAndGroupStrings)
{
    // One connection serves all rows in turn, so a row also shows that values of the one before
    // are replaced: the name "backup" must be gone after the plain number "1001".
    nfs_conn *conn = nfs_conn_create();
    ASSERT_NE(conn, nullptr);
    // A missing or empty user or group falls back to the effective id of the process. An unknown
    // group is accepted as 0xFFFFFFFF, whereas an unknown user is an error.
    struct Case {
        const char *user;
        const char *group;
        bool ok;
        const char *user_name;
        uint32_t uid;
        uint32_t gid;
    } cases[] = {
        {"backup:1001", "", true, "backup", 1001, getegid()},
        {"1001", nullptr, true, nullptr, 1001, getegid()},
        {":42", "7", true, nullptr, 42, 7},
        {"root", "root", true, "root", 0, 0},
        {nullptr, "grp:55", true, nullptr, geteuid(), 55},
        {"", "no-such-group-krix", true, nullptr, geteuid(), 0xFFFFFFFFu},
        {":x", nullptr, false, nullptr, 0, 0},
        {"no-such-user-krix", nullptr, false, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        errinfo *err = nfs_parse_cred(conn, c.user, c.group);
        const char *u = c.user ? c.user : "(null)";
        if (!c.ok) {
            ASSERT_NE(err, nullptr) << u;
            EXPECT_EQ(err->code, 15022) << u;
            EXPECT_NE(std::string(err->text).find("Unknown user"), std::string::npos) << err->text;
            EXPECT_EQ(conn->user_name, nullptr) << u;
            msg_free(err);
            // The ids in the rows that fail are placeholders and are not compared.
            continue;
        }
        EXPECT_EQ(err, nullptr) << u;
        msg_free(err);
        if (c.user_name)
            EXPECT_STREQ(conn->user_name, c.user_name) << u;
        else
            EXPECT_EQ(conn->user_name, nullptr) << u;
        EXPECT_EQ(conn->uid, c.uid) << u;
        EXPECT_EQ(conn->gid, c.gid) << u;
    }
    nfs_conn_destroy(conn);
}

TEST(FhCred, HostPrefix)
{
    // The prefix is dropped when a slash follows its colon and no slash comes before it. So
    // "[::1]:/x" gives "/x" despite the colons in the host, while "srv:/a:/b", "srv:a/b" and
    // "srv:" come back whole.
    struct Case {
        const char *path;
        const char *rest;
    } cases[] = {
        {"srv:/exp/dir", "/exp/dir"}, {"/exp/dir", "/exp/dir"}, {"srv:/a:/b", "srv:/a:/b"},
        {"srv:a/b", "srv:a/b"},       {"[::1]:/x", "/x"},       {"srv:", "srv:"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(nfs_skip_host(c.path), c.rest) << c.path;
}

}  // namespace
