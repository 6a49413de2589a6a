// The path calls on a scripted NFSv3 server: the path rule and descriptor
// check every call shares (never cutting a path that does not fit), and a
// new directory's handle entering the cache at once.
#include "libqxnfs/nfs_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "libqxnfs/nfs_dir.h"
#include "libqxnfs/tests/nfs_tree_fake.h"
#include "liblocal/core/qjerror.h"

namespace {

using testnfs::errno_of;

class PathCalls : public testnfs::V3Tree {};

using Call = std::function<errinfo *(int32_t cd, const char *path)>;

struct CallCase {
    const char *name;
    int invalid_cd_message;
    Call call;
};

const std::vector<CallCase> &calls()
{
    static qj_stat_t st;
    static qj_statvfs_t fs;
    static nfs_dir_stream *stream;
    static uint64_t total;
    static const std::vector<CallCase> all = {
        {"stat", 96130, [](int32_t cd, const char *p) { return qx_nfs_stat(cd, p, &st); }},
        {"statfs", 96131, [](int32_t cd, const char *p) { return qx_nfs_statfs(cd, p, &fs); }},
        {"access", 96117, [](int32_t cd, const char *p) { return qx_nfs_access(cd, p, 4); }},
        {"chmod", 96118, [](int32_t cd, const char *p) { return qx_nfs_chmod(cd, p, 0644); }},
        {"chown", 96119, [](int32_t cd, const char *p) { return qx_nfs_chown(cd, p, 1, 1); }},
        {"mkdir", 96122, [](int32_t cd, const char *p) { return qx_nfs_mkdir(cd, p, 0755); }},
        {"rmdir", 96129, [](int32_t cd, const char *p) { return qx_nfs_rmdir(cd, p); }},
        {"unlink", 96133, [](int32_t cd, const char *p) { return qx_nfs_unlink(cd, p); }},
        {"stat_unlink", 96132,
         [](int32_t cd, const char *p) { return qx_nfs_stat_unlink(cd, p, &st, 1); }},
        {"rename", 96128,
         [](int32_t cd, const char *p) { return qx_nfs_rename(cd, p, "/export/other"); }},
        {"opendir", 96126,
         [](int32_t cd, const char *p) { return qx_nfs_opendir(cd, p, &stream); }},
        {"mkdirpath", 96123,
         [](int32_t cd, const char *p) { return qx_nfs_mkdirpath(cd, p, 0755); }},
        {"remove_path", 96127, [](int32_t cd, const char *p) { return qx_nfs_remove_path(cd, p); }},
        {"diskusage", 96120,
         [](int32_t cd, const char *p) { return qx_nfs_diskusage(cd, p, 0, &total); }},
    };
    return all;
}

TEST_F(PathCalls, EveryCallChecksPathFormDescriptorAndLengthFirst)
{
    const std::string too_long = "/export/d/" + std::string(NFS_FH_PATH_MAX - 10, 'n');
    ASSERT_EQ(too_long.size(), NFS_FH_PATH_MAX);
    for (const CallCase &c : calls()) {
        SCOPED_TRACE(c.name);
        qj_error_set_last(0, QJ_ERRKIND_ERRNO);
        errinfo *err = c.call(cd, nullptr);
        EXPECT_EQ(errno_of(err), EINVAL);
        EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EINVAL);
        msg_free(err);

        err = c.call(cd, "server:export/d");
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, 96116);
        EXPECT_EQ(err->code, 15022);
        EXPECT_STREQ(err->text, "The name 'server:export/d' is not a valid NFS path.");
        msg_free(err);

        err = c.call(cd + 1, "server:/export/d");
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, c.invalid_cd_message);
        EXPECT_EQ(err->code, 13009);
        EXPECT_NE(std::string(err->text).find("'/export/d'"), std::string::npos) << err->text;
        msg_free(err);

        err = c.call(cd, too_long.c_str());
        EXPECT_EQ(errno_of(err), ENAMETOOLONG);
        msg_free(err);
    }
    // Only the checks ran: nothing reached the server.
    EXPECT_EQ(fake.procs, std::vector<unsigned long>{});
}

TEST_F(PathCalls, ANewDirectoryEntersTheCacheAtOnce)
{
    // The trailing '/' names the same directory.
    ASSERT_EQ(qx_nfs_mkdir(cd, "/export/d/n/", 0755), nullptr);
    EXPECT_EQ(made, std::vector<std::string>{"n"});
    nfs_fh_node *n = nfs_fh_find(conn, "/export/d/n", nullptr);
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->fh3, nullptr);
    EXPECT_EQ(testnfs::fh_bytes(*n->fh3), "NEW1");
    EXPECT_EQ(n->use_count, 0);
    fake.procs.clear();
    qj_stat_t st{};
    ASSERT_EQ(qx_nfs_stat(cd, "/export/d/n", &st), nullptr);
    EXPECT_EQ(fake.procs, std::vector<unsigned long>{NFSPROC3_GETATTR});
    EXPECT_EQ(st.qj_ino, 101u);

    // Without the trailing '/' the last component is made in the same parent.
    ASSERT_EQ(qx_nfs_mkdir(cd, "/export/d/m", 0755), nullptr);
    EXPECT_EQ(made, (std::vector<std::string>{"n", "m"}));
    EXPECT_NE(nfs_fh_find(conn, "/export/d/m", nullptr), nullptr);

    // Nothing to cut a parent off: refused before anything is sent.
    fake.procs.clear();
    errinfo *err = qx_nfs_mkdir(cd, "/", 0755);
    EXPECT_EQ(errno_of(err), EINVAL);
    msg_free(err);
    EXPECT_EQ(fake.procs, std::vector<unsigned long>{});
    EXPECT_EQ(made.size(), 2u);

    // Removals on NFSv3: REMOVE for the unlink, RMDIR for the directory,
    // each in the parent, and the cache hands neither node out again.
    ASSERT_EQ(qx_nfs_unlink(cd, "/export/d/m"), nullptr);
    ASSERT_EQ(qx_nfs_rmdir(cd, "/export/d/n"), nullptr);
    EXPECT_EQ(removed, (std::vector<std::string>{"m", "dir:n"}));
    for (const char *gone : {"/export/d/m", "/export/d/n"}) {
        const nfs_fh_node *node = nfs_fh_find(conn, gone, nullptr);
        EXPECT_TRUE(!node || !node->valid) << gone;
    }
}

}  // namespace

namespace {

// A server that names no preferred read size leaves the connection's as
// the block size the statistics count in.
TEST_F(PathCalls, StatfsCountsInTheConnectionReadSizeWhenTheServerNamesNone)
{
    fake.script = [base = fake.script](unsigned long proc, void *args, void *res) {
        if (proc != NFSPROC3_FSSTAT)
            return base(proc, args, res);
        auto *r = static_cast<FSSTAT3res *>(res);
        r->status = NFS3_OK;
        r->FSSTAT3res_u.resok.tbytes = 10 * 32768;
        r->FSSTAT3res_u.resok.fbytes = 4 * 32768 + 1;
        r->FSSTAT3res_u.resok.abytes = 3 * 32768;
        r->FSSTAT3res_u.resok.tfiles = 77;
        return RPC_SUCCESS;
    };
    qj_statvfs_t fs{};
    errinfo *err = qx_nfs_statfs(cd, "/export/d", &fs);
    ASSERT_EQ(err, nullptr) << err->text;
    EXPECT_EQ(fs.f_bsize, 32768u);
    EXPECT_EQ(fs.f_frsize, 32768u);
    EXPECT_EQ(fs.f_blocks, 10u);
    EXPECT_EQ(fs.f_bfree, 4u);
    EXPECT_EQ(fs.f_bavail, 3u);
    EXPECT_EQ(fs.f_files, 77u);
}

// A rename over a cached name: that name is looked up again on its next
// use, never answered by the handle of the object the rename replaced.
TEST_F(PathCalls, ANameARenameReplacedIsLookedUpAgain)
{
    fake.script = [this, base = fake.script](unsigned long proc, void *args, void *res) {
        if (proc == NFSPROC3_RENAME) {
            static_cast<RENAME3res *>(res)->status = NFS3_OK;
            return RPC_SUCCESS;
        }
        auto *a = static_cast<LOOKUP3args *>(args);
        if (proc != NFSPROC3_LOOKUP || std::strcmp(a->what.name, "t") != 0)
            return base(proc, args, res);
        looked_up.emplace_back(a->what.name);
        auto *r = static_cast<LOOKUP3res *>(res);
        r->status = NFS3_OK;
        nfs_fh3 *fh = testnfs::make_fh("FILEA");
        r->LOOKUP3res_u.resok.object = *fh;
        std::free(fh);
        return RPC_SUCCESS;
    };
    {
        qj_guard g(conn->record_mutex);
        nfs_timed_attr3 a{qj_time(nullptr), testnfs::dir_attrs(5)};
        a.attrs.type = NF3REG;
        for (const char *name : {"a", "t"}) {
            nfs_fh_node *n = nullptr;
            const std::string path = std::string("/export/d/") + name;
            ASSERT_EQ(nfs_fh_add(conn, dir, path.c_str(),
                                 testnfs::make_fh(std::string("FILE") +
                                                  (name[0] == 'a' ? "A" : "T")),
                                 &a, &n),
                      nullptr);
            qj_mutex_unlock(n->mutex);
        }
    }
    ASSERT_EQ(qx_nfs_rename(cd, "/export/d/a", "/export/d/t"), nullptr);
    qj_stat_t st{};
    ASSERT_EQ(qx_nfs_stat(cd, "/export/d/t", &st), nullptr);
    EXPECT_EQ(looked_up, std::vector<std::string>{"t"});
    nfs_fh_node *t = nfs_fh_find(conn, "/export/d/t", nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->fh3, nullptr);
    EXPECT_EQ(testnfs::fh_bytes(*t->fh3), "FILEA");
}

}  // namespace
