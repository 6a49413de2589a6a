// Connecting to Debian's nfs-ganesha: the version each configuration
// settles on, connection sharing and its limits, kept connections, and the
// data cache over the negotiated protocol, through a server restart between
// UNSTABLE writes and their COMMIT. The file's bytes are checked in the
// server's own export directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libqxnfs/nfs_cache.h"
#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_fhtree.h"
#include "libqxnfs/nfs_mount.h"
#include "libqxnfs/nfs_resolve.h"
#include "libqxnfs/nfs_v4client.h"
#include "testutil/ganesha_fixture.h"
#include "testutil/testfiles.h"

namespace {

// Connects to a server started for the test, then compares what the client reports with its own
// connection records and with the bytes in the export directory. One fixture helper makes the
// connects, and nfs_cd_lookup turns a descriptor into the nfs_conn behind it, which several
// descriptors may share. Nfs_connections belongs to the whole process, so TearDown shuts the
// library down to keep one test's connections out of the next. The first suite runs against
// several server configurations, while the sharing suite reuses the fixture with a single one.
std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// The tests compare the last three decimal digits of a code with errno values: 15022 would give
// 22, which is EINVAL. A null err means success and gives 0.
int number(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}

// Walks the list without a lock, so the count holds only while no other thread connects or
// disconnects.
int connections()
{
    int n = 0;
    for (nfs_conn *c = Nfs_connections; c; c = c->next)
        ++n;
    return n;
}

// Repeats 29 consecutive values from seed on. With 'd' these are 100 to 128, never zero, so the
// data cannot be confused with the zeros put into the file. A 32768-byte block is no multiple of
// 29 (remainder 27), so adjacent blocks differ.
std::string pattern(size_t n, char seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i % 29);
    return s;
}

// want_minor is compared only when the connection settles on version 4; in the NFSv3 row it is a
// filler.
struct Variant {
    const char *name;
    const char *protocols;
    const char *minor_versions;
    uint32_t want_version;
    uint32_t want_minor;
};

void PrintTo(const Variant &v, std::ostream *os)
{
    *os << v.name;
}

class ConnectGanesha : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        KRIX_GANESHA_REQUIRE();
        testganesha::Config config;
        config.protocols = GetParam().protocols;
        config.minor_versions = GetParam().minor_versions;
        server_ = std::make_unique<testganesha::Server>(config);
        // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on a
        // started server.
        ASSERT_TRUE(server_->start()) << server_->error();
    }
    // Runs before the fixture's members are destroyed, so the connections are shut down while
    // server_ still exists.
    void TearDown() override { qx_nfs_shutdown(); }

    // The defaults give a plain, unkept connection. A test changes read_size to get a connection
    // that is not shared, and prefix to put a host in front of the path.
    errinfo *connect(int32_t *cd, uint64_t read_size = 0, uint32_t keep = 0,
                     const char *user = nullptr, const std::string &prefix = "")
    {
        const std::string path = prefix + server_->export_path();
        return qx_nfs_connect("127.0.0.1", path.c_str(), "tcp", read_size, 0, user, nullptr,
                              nullptr, cd, keep);
    }
    std::unique_ptr<testganesha::Server> server_;
};

TEST_P(ConnectGanesha, SettlesOnTheNewestVersionTheServerOffers)
{
    int32_t cd = -1;
    errinfo *err = connect(&cd);
    ASSERT_EQ(err, nullptr) << text(err);
    nfs_conn *conn = nfs_cd_lookup(cd);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->version, GetParam().want_version);
    if (conn->version == 4) {
        ASSERT_NE(conn->v4_client, nullptr);
        EXPECT_EQ(conn->v4_client->minor_version, GetParam().want_minor);
    }
    EXPECT_EQ(qx_nfs_disconnect(cd), nullptr);
    EXPECT_EQ(connections(), 0);
}

// A restart between UNSTABLE writes and their COMMIT: the new verifier
// makes the flush write the dirty buffers again, FILE_SYNC. The server's
// copy is overwritten behind its back first, so only rewritten bytes can
// make it right again.
TEST_P(ConnectGanesha, CommitAfterARestartRewritesDirtyBuffers)
{
    const std::string file = server_->export_path() + "/data";
    // put takes a name below the server's directory; this is the same file that export_path() +
    // "/data" names. It must exist before its handle is looked up.
    ASSERT_TRUE(server_->put("export/data", std::string(3 * 32768, '\0')));
    int32_t cd = -1;
    errinfo *err = connect(&cd);
    ASSERT_EQ(err, nullptr) << text(err);
    nfs_conn *conn = nfs_cd_lookup(cd);
    nfs_fh_node *node = nullptr;
    err = conn->version == 4 ? nfs_getfhv4(conn, file.c_str(), &node, nullptr)
                             : nfs_getfh(conn, file.c_str(), &node);
    ASSERT_EQ(err, nullptr) << text(err);
    const bool v4 = conn->version == 4;
    const std::string data = pattern(3 * 32768, 'd');
    // A write may take fewer bytes than offered, so the loop advances by n. The check for n > 0
    // keeps a call that takes nothing from looping for ever.
    for (size_t done = 0; done < data.size();) {
        uint64_t n = 0;
        err = v4 ? nfs_cache_write_v4(node, data.data() + done, data.size() - done,
                                      static_cast<int64_t>(done), 0, &n, nullptr)
                 : nfs_cache_write(node, data.data() + done, data.size() - done,
                                   static_cast<int64_t>(done), 0, &n);
        ASSERT_EQ(err, nullptr) << text(err);
        ASSERT_GT(n, 0u);
        done += n;
    }
    EXPECT_EQ(testutil::read_file(file), data);
    // With no dirty buffers there is nothing to write again, and a restart would prove nothing.
    // The node is given back first because GTEST_SKIP returns from the test.
    if (node->dirty_count == 0) {
        nfs_fh_unuse(node);
        GTEST_SKIP() << "the server committed every write";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the verifier is a second
    ASSERT_EQ(server_->stop(), 0);
    // The zeros go in while the server is down. A flush that merely committed would leave them
    // there, and the comparison below would fail.
    ASSERT_TRUE(server_->put("export/data", std::string(data.size(), '\0')));
    ASSERT_TRUE(server_->start()) << server_->error();
    err = v4 ? nfs_io_flush_v4(node, nullptr, nullptr) : nfs_io_flush(node, nullptr);
    EXPECT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(node->dirty_count, 0);
    EXPECT_EQ(testutil::read_file(file), data);
    // Reading back through the cache gives the same bytes.
    std::string back(data.size(), '\0');
    for (size_t done = 0; done < back.size();) {
        uint64_t n = 0;
        uint32_t eof = 0;
        err = v4 ? nfs_cache_read_v4(node, back.data() + done, back.size() - done,
                                     static_cast<int64_t>(done), &n, &eof, nullptr)
                 : nfs_cache_read(node, back.data() + done, back.size() - done,
                                  static_cast<int64_t>(done), &n, &eof);
        ASSERT_EQ(err, nullptr) << text(err);
        // Ends the loop if the file is too short; the rest of back then stays zero and differs
        // from data.
        if (n == 0)
            break;
        done += n;
    }
    EXPECT_EQ(back, data);
    // The node is given back before the disconnect, while its connection is still held by the
    // descriptor.
    nfs_fh_unuse(node);
    EXPECT_EQ(qx_nfs_disconnect(cd), nullptr);
}

// The highest version both lists allow is expected: "3, 4" with minors "0, 1" gives 4.1. Where
// only protocol 3 is offered, the minor list has no effect on the result.
INSTANTIATE_TEST_SUITE_P(Configurations, ConnectGanesha,
                         ::testing::Values(Variant{"v4_2", "3, 4", "0, 1, 2", 4, 2},
                                           Variant{"v4_1", "3, 4", "0, 1", 4, 1},
                                           Variant{"v4_0", "3, 4", "0", 4, 0},
                                           Variant{"v3", "3", "0, 1, 2", 3, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Googletest binds parameters to a suite's name, so a subclass lets these tests run with one
// configuration instead of all four.
class ShareGanesha : public ConnectGanesha {};

TEST_P(ShareGanesha, DescriptorsShareOneConnectionPerKey)
{
    int32_t a = -1, b = -1, c = -1;
    ASSERT_EQ(connect(&a), nullptr);
    ASSERT_EQ(connect(&b, 0, 0, nullptr, "127.0.0.1:"), nullptr);  // the prefix is skipped
    // A different read size is enough to get a connection of its own.
    ASSERT_EQ(connect(&c, 65536), nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(nfs_cd_lookup(a), nfs_cd_lookup(b));
    ASSERT_NE(nfs_cd_lookup(a), nfs_cd_lookup(c));
    // The numbers 0 and 1 presume that no connection is left from an earlier test.
    EXPECT_EQ(nfs_cd_lookup(a)->number, 0);
    EXPECT_EQ(nfs_cd_lookup(c)->number, 1);
    EXPECT_EQ(nfs_cd_lookup(a)->descriptor_count, 2);
    for (int32_t cd : {a, b, c})
        EXPECT_EQ(qx_nfs_disconnect(cd), nullptr);
    EXPECT_EQ(connections(), 0);
    errinfo *err = qx_nfs_disconnect(a);
    EXPECT_EQ(number(err), EBADF);
    EXPECT_EQ(text(err), "Invalid NFS connection descriptor for disconnect");
}

TEST_P(ShareGanesha, TheThirtyThirdDescriptorFailsAndLeavesNoNewConnection)
{
    std::vector<int32_t> cds(32, -1);
    for (int32_t &cd : cds)
        ASSERT_EQ(connect(&cd), nullptr);
    // Starts at a value other than -1, so the check below shows that the failing call itself
    // stored -1.
    int32_t extra = 7;
    errinfo *err = connect(&extra, 65536);  // would be a connection of its own
    EXPECT_EQ(number(err), EMFILE);
    EXPECT_EQ(extra, -1);
    EXPECT_EQ(connections(), 1);
    for (int32_t cd : cds)
        EXPECT_EQ(qx_nfs_disconnect(cd), nullptr);
    EXPECT_EQ(connections(), 0);
}

TEST_P(ShareGanesha, KeptConnectionOutlivesItsDescriptorsUntilShutdown)
{
    int32_t cd = -1;
    ASSERT_EQ(connect(&cd, 0, 1, "backup:1234"), nullptr);
    uint32_t uid = 0;
    ASSERT_EQ(qx_nfs_get_uid(cd, &uid), nullptr);
    EXPECT_EQ(uid, 1234u);
    nfs_conn *kept = nfs_cd_lookup(cd);
    CLIENT *client = kept->client;
    ASSERT_EQ(qx_nfs_disconnect(cd), nullptr);
    ASSERT_EQ(connections(), 1);
    // Nothing of it stays locked against another thread.
    bool free = false;
    // The probe runs in a thread of its own because a lock still held by this thread has to be
    // seen from outside; join makes its result readable here.
    std::thread([&] {
        free = qj_mutex_trylock(kept->record_mutex) == 0;
        if (free)
            qj_mutex_unlock(kept->record_mutex);
    }).join();
    EXPECT_TRUE(free);
    EXPECT_EQ(kept->tree_v3, nullptr);  // no cached handles kept
    EXPECT_EQ(kept->tree_v4, nullptr);
    ASSERT_EQ(connect(&cd, 0, 0, "backup:1234"), nullptr);
    EXPECT_EQ(nfs_cd_lookup(cd), kept);
    EXPECT_EQ(kept->client, client);  // nothing negotiated again
    ASSERT_EQ(qx_nfs_disconnect(cd), nullptr);
    EXPECT_EQ(connections(), 0);  // the second connect did not keep it
}

TEST_P(ShareGanesha, LastDisconnectWithFilesOpenLeavesTheHandlesToThem)
{
    int32_t cd = -1;
    ASSERT_EQ(connect(&cd), nullptr);
    nfs_conn *conn = nfs_cd_lookup(cd);
    {
        qj_guard g(conn->record_mutex);
        // Stands in for an open file. The count makes the last disconnect leave both the
        // connection and its handle tree, unlike the kept connection above, whose trees are gone.
        conn->open_file_count = 1;  // as an open file of the file calls holds it
    }
    ASSERT_EQ(qx_nfs_disconnect(cd), nullptr);
    ASSERT_EQ(connections(), 1);
    EXPECT_TRUE(conn->tree_v3 || conn->tree_v4);
    // Back to zero before the shutdown, which is then expected to report 0 and empty the list.
    conn->open_file_count = 0;
    EXPECT_EQ(qx_nfs_shutdown(), 0);
    EXPECT_EQ(Nfs_connections, nullptr);
}

// The export list, asked without a connection: the server's export, and
// no socket left open behind the request.
TEST_P(ShareGanesha, ExportsNameTheServersExportAndLeaveNoSocketOpen)
{
    auto open_fds = [] {
        int n = 0;
        // The iterator's own descriptor is counted too, but equally in both counts, so it cancels
        // out.
        for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)e;
            ++n;
        }
        return n;
    };
    const int before = open_fds();
    nfs_export_node *list = nullptr;
    errinfo *err = qx_nfs_exports("127.0.0.1", &list);
    ASSERT_EQ(err, nullptr) << text(err);
    bool found = false;
    for (const nfs_export_node *e = list; e; e = e->next)
        found = found || server_->export_path() == e->name;
    EXPECT_TRUE(found);
    nfs_export_list_free(list);
    EXPECT_EQ(open_fds(), before);
}

INSTANTIATE_TEST_SUITE_P(Configurations, ShareGanesha,
                         ::testing::Values(Variant{"default", "3, 4", "0, 1, 2", 4, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
