// Directory streams and tree operations on a scripted NFSv3 server: the
// listing across replies with its cookies and verifier, names from the
// server that cannot be a directory entry, a stream whose descriptor was
// closed (or reused), and removal staying inside its tree.
#include "libqxnfs/nfs_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libqxnfs/tests/nfs_tree_fake.h"

namespace {

using testnfs::errno_of;

int take(errinfo *err)
{
    const int n = errno_of(err);
    msg_free(err);
    return n;
}

class DirStreams : public testnfs::V3Tree {
protected:
    nfs_dir_stream *open()
    {
        nfs_dir_stream *s = nullptr;
        errinfo *err = qx_nfs_opendir(cd, "server:/export/d", &s);
        EXPECT_EQ(err, nullptr) << (err && err->text ? err->text : "");
        return s;
    }
    // Reads one entry: its name, "<end>" or "<errno N>".
    std::string next(nfs_dir_stream *s)
    {
        int32_t at_end = 0;
        errinfo *err = qx_nfs_readdir(s, ent.get(), &at_end);
        if (err) {
            std::string out = "<errno " + std::to_string(errno_of(err)) + ">";
            msg_free(err);
            return out;
        }
        return at_end ? "<end>" : ent->d_name;
    }
    std::unique_ptr<qj_dirent> ent = std::make_unique<qj_dirent>();
};

TEST_F(DirStreams, ListingCarriesCookieAndVerifierAcrossRepliesAndRewinds)
{
    names = {".", "..", "a", "b", "c"};
    nfs_dir_stream *s = open();
    ASSERT_NE(s, nullptr);
    // The open stream keeps its directory in the tree, though nothing but
    // the opening installed the descriptor hooks.
    ASSERT_EQ(root->child, dir);
    EXPECT_EQ(dir->open_count, 1);
    std::vector<std::string> got;
    for (int i = 0; i < 6; ++i)
        got.push_back(next(s));
    EXPECT_EQ(got, (std::vector<std::string>{".", "..", "a", "b", "c", "<end>"}));
    EXPECT_EQ(next(s), "<end>");
    ASSERT_EQ(asked.size(), 3u);  // nothing asked once the server said end
    const std::string zero(8, '\0');
    EXPECT_EQ(asked[0].cookie, 0u);
    EXPECT_EQ(asked[0].verifier, zero);
    EXPECT_EQ(asked[1].cookie, 2u);
    EXPECT_EQ(asked[1].verifier, "VERF0001");
    EXPECT_EQ(asked[2].cookie, 4u);

    ASSERT_EQ(qx_nfs_rewinddir(s), nullptr);
    EXPECT_EQ(next(s), ".");
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[3].cookie, 0u);
    EXPECT_EQ(asked[3].verifier, zero);
    EXPECT_EQ(qx_nfs_closedir(s), nullptr);  // with entries pending (LeakSanitizer)
}

// A name the server sends is handed out whole or refused, never cut; the
// stream goes on after a refused one.
TEST_F(DirStreams, NamesThatCannotBeAnEntryAreRefused)
{
    struct Case {
        std::string name;
        int want;  // 0: handed out as it is
    } cases[] = {
        {std::string(255, 'n'), 0},
        {std::string(256, 'n'), ENAMETOOLONG},
        {"", EINVAL},
        {"x/../../y", EINVAL},
        {"/", EINVAL},
    };
    for (const Case &c : cases) {
        names = {"before", c.name, "after"};
        nfs_dir_stream *s = open();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(next(s), "before");
        EXPECT_EQ(next(s), c.want ? "<errno " + std::to_string(c.want) + ">" : c.name)
            << c.name.size();
        EXPECT_EQ(next(s), "after");
        EXPECT_EQ(qx_nfs_closedir(s), nullptr);
    }
}

TEST_F(DirStreams, AStreamWhoseDescriptorWasClosedIsBadEvenWhenTheNumberIsReused)
{
    names = {"a", "b", "c"};
    nfs_dir_stream *s = open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(next(s), "a");  // "b" stays pending
    nfs_fd_remove(nfs_fd_lookup(s->descriptor));
    // The same number, now on another node.
    nfs_fd_entry *other = nullptr;
    ASSERT_EQ(nfs_fd_new(root, 0, &other), nullptr);
    ASSERT_EQ(other->descriptor, s->descriptor);
    const size_t before = asked.size();
    EXPECT_EQ(next(s), "<errno 9>");
    EXPECT_EQ(take(qx_nfs_rewinddir(s)), EBADF);
    EXPECT_EQ(asked.size(), before);
    // The stream and its pending entries are freed anyway (LeakSanitizer).
    EXPECT_EQ(take(qx_nfs_closedir(s)), EBADF);
    EXPECT_EQ(nfs_fd_lookup(other->descriptor), other);
    nfs_fd_remove(other);
}

TEST_F(DirStreams, RemovePathStaysInsideItsTree)
{
    names = {".", "..", "../../etc", "f"};
    rmdir_status = NFS3ERR_NOTEMPTY;
    errinfo *err = qx_nfs_remove_path(cd, "/export/d");
    // The refused name stops the emptying; that is the reason given.
    EXPECT_EQ(errno_of(err), EINVAL);
    msg_free(err);
    EXPECT_EQ(looked_up, std::vector<std::string>{});
    EXPECT_EQ(removed, std::vector<std::string>{"dir:d"});
    // The directory is looked up again next time.
    const nfs_fh_node *n = nfs_fh_find(conn, "/export/d", nullptr);
    EXPECT_TRUE(!n || !n->valid);
}

// The path of an entry must fit whole: "abcd" fits exactly, "abcde" does
// not, and cut to fit it would name the cached "abcd".
TEST_F(DirStreams, EntryPathsThatDoNotFitAreRefusedNotCut)
{
    std::string long_dir = "/export";
    const size_t want = NFS_FH_PATH_MAX - 1 - 5;  // room for "/abcd" and the NUL
    while (long_dir.size() < want)
        long_dir += "/" + std::string(std::min<size_t>(want - long_dir.size() - 1, 200), 'L');
    ASSERT_EQ(long_dir.size(), want);
    const std::string last = long_dir.substr(long_dir.rfind('/') + 1);
    struct Case {
        const char *name;
        int want;
        nfsstat3 rmdir;  // what a server says about the directory afterwards
        std::vector<std::string> removed;
    } cases[] = {
        {"abcde", ENAMETOOLONG, NFS3ERR_NOTEMPTY, {"dir:" + last}},
        {"abcd", 0, NFS3_OK, {"abcd", "dir:" + last}},
    };
    for (const Case &c : cases) {
        {
            qj_guard g(conn->record_mutex);
            nfs_timed_attr3 a{qj_time(nullptr), testnfs::dir_attrs(2)};
            nfs_fh_node *deep = nullptr;
            nfs_fh_node *file = nullptr;
            ASSERT_EQ(nfs_fh_add(conn, root, long_dir.c_str(), testnfs::make_fh("DIR1"), &a, &deep),
                      nullptr);
            deep->valid = 1;
            ASSERT_EQ(nfs_fh_add(conn, deep, (long_dir + "/abcd").c_str(),
                                 testnfs::make_fh("FILE1"), &a, &file),
                      nullptr);
            file->valid = 1;
            qj_mutex_unlock(file->mutex);
            qj_mutex_unlock(deep->mutex);
        }
        names = {c.name};
        rmdir_status = c.rmdir;
        removed.clear();
        errinfo *err = qx_nfs_remove_path(cd, long_dir.c_str());
        EXPECT_EQ(errno_of(err), c.want) << c.name;
        EXPECT_EQ(removed, c.removed) << c.name;
        msg_free(err);
    }
}

// An entry that vanished is left out; any other error ends the sum and is
// the result, with the total summed before it.
TEST_F(DirStreams, DiskusageStopsAtTheFirstRealErrorWithThePartialTotal)
{
    {
        qj_guard g(conn->record_mutex);
        nfs_timed_attr3 a{qj_time(nullptr), testnfs::dir_attrs(3)};
        for (const char *cached : {"/export/d/a", "/export/d/z"}) {
            nfs_fh_node *n = nullptr;
            const std::string fh = std::string("FILE") + cached[10];
            ASSERT_EQ(nfs_fh_add(conn, dir, cached, testnfs::make_fh(fh), &a, &n), nullptr);
            qj_mutex_unlock(n->mutex);
        }
    }
    struct Case {
        std::vector<std::string> names;
        int want;
        uint64_t total;
    } cases[] = {
        {{".", "..", "a", "gone", "z"}, 0, 20},
        {{"a", "gone", "denied", "z"}, EACCES, 10},
    };
    for (const Case &c : cases) {
        names = c.names;
        uint64_t total = 0;
        errinfo *err = qx_nfs_diskusage(cd, "/export/d", 0, &total);
        EXPECT_EQ(errno_of(err), c.want);
        EXPECT_EQ(total, c.total);
        if (err) {
            EXPECT_EQ(err->structext.id, 96121);
            EXPECT_NE(std::string(err->text).find("'/export/d'"), std::string::npos) << err->text;
        }
        msg_free(err);
    }
}

}  // namespace
