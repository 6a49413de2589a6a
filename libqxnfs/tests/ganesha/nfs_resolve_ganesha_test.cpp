// Path resolution against Debian's nfs-ganesha over NFSv3 and NFSv4: a deep
// path resolved once, then from the cache without a single RPC (counted at
// the client handle), and a directory remade on the server: its old handle
// is stale, the refresh re-resolves it and the next request succeeds. The
// inode numbers are checked against the server's own directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_file.h"
#include "libqxnfs/nfs_resolve.h"
#include "libqxnfs/nfs_rpc.h"
#include "libqxnfs/nfs_v3.h"
#include "libqxnfs/nfs_v4client.h"
#include "libqxnfs/nfs_v4ops.h"
#include "testutil/ganesha_fixture.h"

namespace {

// Every call through the connection's handle is counted.
const clnt_ops *Original_ops = nullptr;
clnt_ops Counting_ops;
int Calls = 0;

clnt_stat counting_call(CLIENT *clnt, unsigned long procedure, xdrproc_t xargs, void *args,
                        xdrproc_t xres, void *res, struct timeval timeout)
{
    ++Calls;
    return Original_ops->cl_call(clnt, procedure, xargs, args, xres, res, timeout);
}

void count_calls(CLIENT *clnt)
{
    Original_ops = clnt->cl_ops;
    Counting_ops = *Original_ops;
    Counting_ops.cl_call = counting_call;
    clnt->cl_ops = &Counting_ops;
    Calls = 0;
}

std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

uint64_t inode_of(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct Variant {
    uint32_t version;
    const char *minor_versions;
};

class ResolveGanesha : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        KRIX_GANESHA_REQUIRE();
        testganesha::Config config;
        config.minor_versions = GetParam().minor_versions;
        server_ = std::make_unique<testganesha::Server>(config);
        ASSERT_TRUE(server_->start()) << server_->error();
        conn_ = nfs_conn_create();
        ASSERT_NE(conn_, nullptr);
        conn_->host = strdup("127.0.0.1");
        conn_->transport = strdup("tcp");
        conn_->read_size = conn_->write_size = 65536;
        conn_->version = GetParam().version;
        errinfo *err = nullptr;
        if (v4()) {
            uint32_t status = 0;
            err = nfs_v4_register(conn_, &status);
        } else {
            err = nfs_clnt_create(conn_);
        }
        ASSERT_EQ(err, nullptr) << text(err);
        ASSERT_NE(conn_->client, nullptr);
    }
    void TearDown() override
    {
        if (!conn_)
            return;
        if (conn_->v4_client)
            nfs_v4_unregister(conn_);
        nfs_fh_trees_destroy(conn_);
        clnt_destroy_with_auth(&conn_->client);
        nfs_conn_destroy(conn_);
    }
    bool v4() const { return GetParam().version == 4; }
    errinfo *resolve(const std::string &path, nfs_fh_node **out, uint32_t *root_fetched = nullptr)
    {
        errinfo *err = v4() ? nfs_getfhv4(conn_, path.c_str(), out, root_fetched)
                            : nfs_getfh(conn_, path.c_str(), out);
        if (*out)
            nfs_fh_unuse(*out);
        return err;
    }
    uint64_t fileid(nfs_fh_node *n) const
    {
        return v4() ? n->attr4.attrs.fileid : n->attr3.attrs.fileid;
    }
    // One GETATTR of the node, its NFS status in *status.
    errinfo *getattr(nfs_fh_node *n, uint32_t *status)
    {
        qj_guard g(n->mutex);
        *status = 0;
        if (!v4())
            return nfs_rpc_getattr(n, status);
        return conn_->v4_client->minor_version ? nfs_rpc_getattr_v4_minvers(n, status)
                                               : nfs_rpc_getattr_v4(n, status);
    }
    errinfo *rmdir(nfs_fh_node *dir, const char *name)
    {
        qj_guard g(dir->mutex);
        uint32_t status = 0;
        if (!v4())
            return nfs_rpc_rmdir(dir, name, &status);
        return conn_->v4_client->minor_version ? nfs_rpc_remove_v4_minvers(dir, name, &status)
                                               : nfs_rpc_remove_v4(dir, name, &status);
    }
    errinfo *refresh(nfs_fh_node *n)
    {
        qj_guard r(conn_->record_mutex);
        qj_guard g(n->mutex);
        return v4() ? nfs_refresh_attr_v4(n) : nfs_refresh_attr(n);
    }

    std::unique_ptr<testganesha::Server> server_;
    nfs_conn *conn_ = nullptr;
};

TEST_P(ResolveGanesha, DeepPathFromTheCacheAndAfterTheServerRemadeADirectory)
{
    const std::string levels = "/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10";
    const std::string local = server_->export_path() + levels;
    ASSERT_TRUE(std::filesystem::create_directories(local));
    const std::string path = server_->export_path() + levels;

    nfs_fh_node *node = nullptr;
    uint32_t root_fetched = 0;
    errinfo *err = resolve(path, &node, &root_fetched);
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->path, path.c_str());
    EXPECT_EQ(node->valid, 1u);
    EXPECT_EQ(fileid(node), inode_of(local));
    EXPECT_EQ(root_fetched, v4() ? 1u : 0u);
    if (v4()) {
        ASSERT_NE(conn_->tree_v4, nullptr);
        EXPECT_NE(conn_->tree_v4->fsinfo.rtpref, 0u);  // a root's sizes are never 0
    }

    // All cached and fresh: nothing is sent, also with a trailing slash.
    count_calls(conn_->client);
    const int64_t exports_time = conn_->exports_time;
    nfs_fh_node *cached = nullptr;
    root_fetched = 0;
    ASSERT_EQ(resolve(path, &cached, &root_fetched), nullptr);
    EXPECT_EQ(cached, node);
    ASSERT_EQ(resolve(path + "/", &cached), nullptr);
    EXPECT_EQ(cached, node);
    if (v4()) {
        // The pseudo-root by its own name.
        ASSERT_EQ(resolve("/", &cached), nullptr);
        EXPECT_EQ(cached, conn_->tree_v4);
    }
    EXPECT_EQ(Calls, 0);
    EXPECT_EQ(root_fetched, 0u);
    EXPECT_EQ(conn_->exports_time, exports_time);

    // Another client removes l3 and everything below through the server,
    // which has them made again (new inodes: made before the old ones go).
    const std::string l2 = server_->export_path() + "/l1/l2";
    const std::string remade = l2 + "/new" + levels.substr(levels.find("/l3") + 3);
    const uint64_t old_inode = inode_of(local);
    ASSERT_TRUE(std::filesystem::create_directories(remade));
    for (int level = 10; level >= 3; --level) {
        std::string dir = server_->export_path();
        for (int i = 1; i < level; ++i)
            dir += "/l" + std::to_string(i);
        nfs_fh_node *parent = v4() ? nfs_fh_find_v4(conn_, dir.c_str(), nullptr)
                                   : nfs_fh_find(conn_, dir.c_str(), nullptr);
        ASSERT_NE(parent, nullptr) << dir;
        err = rmdir(parent, ("l" + std::to_string(level)).c_str());
        ASSERT_EQ(err, nullptr) << dir << ": " << text(err);
    }
    std::filesystem::rename(l2 + "/new", l2 + "/l3");
    ASSERT_NE(inode_of(local), old_inode);

    // nfs-ganesha may answer for the directories it just lost with its own
    // fault (SERVERFAULT, "Server error") while its cache lets them go:
    // asked again, the answer must be the stale handle and its refresh.
    uint32_t status = 0;
    err = getattr(node, &status);
    for (int again = 0; status == 10006 && again < 50; ++again) {
        msg_free(err);
        err = getattr(node, &status);
    }
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(status, 70u) << text(err);  // STALE in both versions
    msg_free(err);

    err = refresh(node);
    for (int again = 0; err && std::string(text(err)) == "Server error" && again < 50; ++again) {
        msg_free(err);
        err = refresh(node);
    }
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(node->valid, 0u);  // the new handle went to a new node
    nfs_fh_node *renewed = nullptr;
    err = resolve(path, &renewed);
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_NE(renewed, node);
    EXPECT_EQ(fileid(renewed), inode_of(local));
    err = getattr(renewed, &status);
    EXPECT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(status, 0u);
}

TEST_P(ResolveGanesha, NamesThatDoNotExistOrDoNotFit)
{
    nfs_fh_node *node = nullptr;
    errinfo *err = resolve(server_->export_path() + "/missing/below", &node);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(node, nullptr);
    msg_free(err);

    // A component longer than a step of the walk holds.
    const std::string deep = server_->export_path() + "/" + std::string(NFS_WALK_PATH_MAX, 'n');
    err = resolve(deep, &node);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, ENAMETOOLONG) << text(err);
    msg_free(err);
}

// FSINFO results with their transfer sizes zeroed on the way in.
clnt_stat sizeless_call(CLIENT *clnt, unsigned long procedure, xdrproc_t xargs, void *args,
                        xdrproc_t xres, void *res, struct timeval timeout)
{
    const clnt_stat rc = Original_ops->cl_call(clnt, procedure, xargs, args, xres, res, timeout);
    auto *r = static_cast<FSINFO3res *>(res);
    if (rc == RPC_SUCCESS && procedure == NFSPROC3_FSINFO && r->status == NFS3_OK) {
        FSINFO3resok &ok = r->FSINFO3res_u.resok;
        ok.rtmax = ok.rtpref = ok.wtmax = ok.wtpref = 0;
    }
    return rc;
}

// The sizes of an NFSv3 mount: instantiated for version 3 only.
class ResolveGaneshaV3 : public ResolveGanesha {};

// A server that names no transfer sizes: the connection's stand in for
// them, so the block size a stat gives is not the last resort's 512.
TEST_P(ResolveGaneshaV3, SizesAServerLeavesAtZeroAreTheConnections)
{
    Original_ops = conn_->client->cl_ops;
    Counting_ops = *Original_ops;
    Counting_ops.cl_call = sizeless_call;
    conn_->client->cl_ops = &Counting_ops;
    nfs_fh_node *node = nullptr;
    errinfo *err = resolve(server_->export_path(), &node);
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->fsinfo.rtpref, 65536u);
    EXPECT_EQ(node->fsinfo.wtpref, 65536u);
    qj_stat_t st{};
    err = nfs_stat_fn(node, &st);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(st.st_blksize, 65536);
}

// A server whose largest transfers are smaller than the connection's sizes
// bounds them by what its FSINFO names.
TEST_P(ResolveGaneshaV3, TheServersLargestTransfersBoundTheConnectionsSizes)
{
    constexpr uint64_t kHuge = uint64_t{1} << 40;
    conn_->read_size = conn_->write_size = kHuge;
    nfs_fh_node *node = nullptr;
    errinfo *err = resolve(server_->export_path(), &node);
    ASSERT_EQ(err, nullptr) << text(err);
    ASSERT_NE(node, nullptr);
    const nfs_fsinfo &info = node->root->fsinfo;
    ASSERT_NE(info.rtmax, 0u);
    ASSERT_NE(info.wtmax, 0u);
    EXPECT_EQ(conn_->read_size, info.rtmax);
    EXPECT_EQ(conn_->write_size, info.wtmax);
    EXPECT_LT(conn_->read_size, kHuge);
}

std::string variant_name(const ::testing::TestParamInfo<Variant> &info)
{
    return info.param.version == 3                       ? std::string("v3")
           : std::strchr(info.param.minor_versions, '2') ? std::string("v4_session")
                                                         : std::string("v4_0");
}

INSTANTIATE_TEST_SUITE_P(Versions, ResolveGanesha,
                         ::testing::Values(Variant{3, "0, 1, 2"}, Variant{4, "0"},
                                           Variant{4, "0, 1, 2"}),
                         variant_name);
INSTANTIATE_TEST_SUITE_P(Versions, ResolveGaneshaV3, ::testing::Values(Variant{3, "0, 1, 2"}),
                         variant_name);

}  // namespace
