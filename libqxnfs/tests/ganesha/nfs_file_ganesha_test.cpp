// The file calls against Debian's nfs-ganesha over each protocol version:
// the bytes are checked in the server's export directory with cksum and
// through libnfs's nfs-cat and nfs-cp, tools nobody here wrote.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_file.h"
#include "libqxnfs/nfs_state.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"
#include "rpc/lib/clnt/clnt.h"
#include "testutil/ganesha_fixture.h"
#include "testutil/testfiles.h"

namespace {

// Takes files through open, transfer, seek, truncate and close on a live server, which the fixture
// starts and connects to before the test body. write_all and read_all move the data in chunks of a
// chosen size, so large files cross the client's buffers at varying places. Inner state such as
// dirty buffers is reached through nfs_fd_lookup, and open files keep their connection alive after
// its descriptor is gone. The restart tests depend on one order: write, wait, stop, overwrite,
// start, flush. The last test has no fixture and adds a trace capture and a hook on the client
// handle.
std::string text(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// Success gives 0, so one comparison serves both outcomes, as in the table of open cases where
// want is 0 for a directory opened read-only.
int number(const errinfo *err)
{
    return err ? err->code % 1000 : 0;
}

// Takes no lock, so it is meant for moments when no other thread changes the list.
int connections()
{
    int n = 0;
    for (nfs_conn *c = Nfs_connections; c; c = c->next)
        ++n;
    return n;
}

// A linear congruential generator modulo 2^32; the top byte is used because the low bits of such a
// generator repeat quickly. Seed 7 gives x = 3429651764 and so a first byte of 204. Without a
// short cycle, a block written to the wrong offset shows up in the comparison, and the same seed
// always gives the same bytes.
std::string pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Feeding the file through standard input keeps its name out of the output, so results for
// different paths, or for a pipe from nfs-cat, compare equal when the bytes do. The path must not
// contain a single quote.
std::string cksum_of(const std::string &path)
{
    return testutil::run_output("cksum < '" + path + "'");
}

// version is what the connect must settle on; SetUp checks it before the test body runs.
struct Variant {
    const char *name;
    const char *protocols;
    const char *minor_versions;
    uint32_t version;
};

void PrintTo(const Variant &v, std::ostream *os)
{
    *os << v.name;
}

// Access modes, to be combined with the NFS_O_ flags. RDONLY is 0, so it is what an open gets when
// neither of the others is given.
constexpr uint32_t RDONLY = 0, WRONLY = 1, RDWR = 2;

// The whole file through one descriptor, in reads of `chunk`.
std::string read_all(int32_t fd, size_t chunk)
{
    std::string out;
    std::string buf(chunk, '\0');
    for (;;) {
        uint64_t n = 0;
        errinfo *err = qx_nfs_read(fd, buf.data(), buf.size(), &n);
        EXPECT_EQ(err, nullptr) << text(err);
        // A count of 0 without an error marks the end of the file. After an error the bytes so far
        // are returned, and the caller's comparison sees them as too few.
        if (err || n == 0)
            return out;
        out.append(buf.data(), n);
    }
}

// Demands that each call takes its whole chunk; the last chunk may be shorter, and empty data
// makes no call. A failed ASSERT leaves only this function: the test is marked as failed, but the
// caller goes on.
void write_all(int32_t fd, const std::string &data, size_t chunk)
{
    for (size_t at = 0; at < data.size(); at += chunk) {
        const size_t len = std::min(chunk, data.size() - at);
        uint64_t n = 0;
        errinfo *err = qx_nfs_write(fd, data.data() + at, len, &n);
        ASSERT_EQ(err, nullptr) << text(err);
        ASSERT_EQ(n, len);
    }
}

class FileGanesha : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override
    {
        KRIX_GANESHA_REQUIRE();
        testganesha::Config config;
        config.protocols = GetParam().protocols;
        config.minor_versions = GetParam().minor_versions;
        server_ = std::make_unique<testganesha::Server>(config);
        ASSERT_TRUE(server_->start()) << server_->error();
        // The final 0 asks for a connection that is not kept, which the test of the last close
        // relies on when it expects the list to be empty.
        errinfo *err = qx_nfs_connect("127.0.0.1", server_->export_path().c_str(), "tcp", 0, 0,
                                      nullptr, nullptr, nullptr, &cd_, 0);
        ASSERT_EQ(err, nullptr) << text(err);
        ASSERT_EQ(nfs_cd_lookup(cd_)->version, GetParam().version);
    }
    void TearDown() override { qx_nfs_shutdown(); }

    // The export is a directory on this machine, so the same string serves as the name given to
    // the client and as a local path for stat and read_file.
    std::string path(const std::string &name) const { return server_->export_path() + "/" + name; }

    std::unique_ptr<testganesha::Server> server_;
    int32_t cd_ = -1;
};

TEST_P(FileGanesha, CreatesWritesAndReadsBackEightMebibytes)
{
    const std::string data = pattern(8 << 20, 7);
    int32_t fd = -1;
    // The host prefix is accepted in front of the path here; the second open names the same file
    // without it and meets EEXIST.
    errinfo *err = qx_nfs_open(cd_, ("127.0.0.1:" + path("big")).c_str(),
                               NFS_O_CREAT | NFS_O_EXCL | WRONLY, 0640, &fd);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(fd, 0);
    int32_t again = 5;
    err = qx_nfs_open(cd_, path("big").c_str(), NFS_O_CREAT | NFS_O_EXCL | WRONLY, 0640, &again);
    EXPECT_EQ(number(err), EEXIST) << text(err);
    EXPECT_EQ(again, -1);
    write_all(fd, data, 1 << 20);
    err = qx_nfs_close(fd);
    ASSERT_EQ(err, nullptr) << text(err);

    const std::string local = path("big");
    struct stat ls {};
    ASSERT_EQ(stat(local.c_str(), &ls), 0);
    // The mode asked for must reach the disk unchanged; the mask drops the file type bits. The
    // fstat check below keeps them, hence 0100640 for a regular file.
    EXPECT_EQ(ls.st_mode & 07777, 0640u);
    ASSERT_EQ(testutil::read_file(local).size(), data.size());

    ASSERT_EQ(qx_nfs_open(cd_, path("big").c_str(), RDONLY, 0, &fd), nullptr);
    qj_stat_t st{};
    err = qx_nfs_fstat(fd, &st);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(st.qj_size, static_cast<int64_t>(data.size()));
    EXPECT_EQ(st.st_mode, 0100640u);
    EXPECT_EQ(st.st_ino, ls.st_ino);
    const std::string back = read_all(fd, 300000);  // not a multiple of any buffer
    // Compared inside EXPECT_TRUE so that a mismatch does not print eight mebibytes of binary
    // data.
    EXPECT_TRUE(back == data);
    const std::string ours = server_->dir() + "/ours";
    ASSERT_TRUE(server_->put("ours", back));
    EXPECT_EQ(cksum_of(ours), cksum_of(local));

    // A read across the end returns what is left and stops there.
    int64_t at = -1;
    // Whence 2 counts from the end: 8388608 - 40 = 8388568. The 100-byte read then gets 40 bytes,
    // and the seek by 0 with whence 1 reports the position, which must be the end exactly.
    ASSERT_EQ(qx_nfs_lseek(fd, -40, 2, &at), nullptr);
    EXPECT_EQ(at, static_cast<int64_t>(data.size()) - 40);
    char tail[100];
    uint64_t n = 0;
    ASSERT_EQ(qx_nfs_read(fd, tail, sizeof tail, &n), nullptr);
    EXPECT_EQ(n, 40u);
    EXPECT_EQ(std::string(tail, n), data.substr(data.size() - 40));
    ASSERT_EQ(qx_nfs_lseek(fd, 0, 1, &at), nullptr);
    EXPECT_EQ(at, static_cast<int64_t>(data.size()));
    EXPECT_EQ(qx_nfs_close(fd), nullptr);

    // Libnfs reads the same bytes over both versions.
    for (const char *query : {"?version=3", "?version=4"}) {
        if (GetParam().version == 3 && std::string(query) == "?version=4")
            continue;  // the server offers NFSv3 only
        EXPECT_EQ(testutil::run_output("nfs-cat 'nfs://127.0.0.1" + local + query + "' | cksum"),
                  cksum_of(local))
            << query;
    }
}

TEST_P(FileGanesha, OpensExistingFilesAsAskedAndRefusesWhatItMust)
{
    ASSERT_TRUE(server_->put("export/old", std::string(5000, 'x')));
    int32_t fd = -1;
    // O_CREAT alone on an existing file opens it; O_TRUNC empties it.
    ASSERT_EQ(qx_nfs_open(cd_, path("old").c_str(), NFS_O_CREAT | RDWR, 0600, &fd), nullptr);
    qj_stat_t st{};
    ASSERT_EQ(qx_nfs_fstat(fd, &st), nullptr);
    EXPECT_EQ(st.qj_size, 5000);
    int32_t fd2 = -1;
    // Opened while fd is still open, so the truncation is made through a second descriptor of the
    // same file, which takes the next number.
    ASSERT_EQ(qx_nfs_open(cd_, path("old").c_str(), NFS_O_CREAT | NFS_O_TRUNC | WRONLY, 0600, &fd2),
              nullptr);
    EXPECT_EQ(fd2, fd + 1);
    EXPECT_EQ(testutil::read_file(path("old")).size(), 0u);
    // Truncations move an offset beyond the new end back to it.
    write_all(fd2, std::string(150, 'y'), 150);
    int64_t at = 0;
    // The write left the offset at 150 and this moves it to 100. Setting the size to 200 leaves it
    // alone, since 100 is within the file; setting it to 10 pulls it back to 10.
    ASSERT_EQ(qx_nfs_lseek(fd2, 100, 0, &at), nullptr);
    ASSERT_EQ(qx_nfs_ftruncate(fd2, 200), nullptr);
    ASSERT_EQ(qx_nfs_lseek(fd2, 0, 1, &at), nullptr);
    EXPECT_EQ(at, 100);
    ASSERT_EQ(qx_nfs_ftruncate(fd2, 10), nullptr);
    ASSERT_EQ(qx_nfs_lseek(fd2, 0, 1, &at), nullptr);
    EXPECT_EQ(at, 10);
    EXPECT_EQ(testutil::read_file(path("old")), std::string(10, 'y'));
    EXPECT_EQ(qx_nfs_close(fd2), nullptr);
    EXPECT_EQ(qx_nfs_close(fd), nullptr);

    // Made directly in the export, so the client first meets the directory through the opens
    // below.
    ASSERT_EQ(mkdir(path("dir").c_str(), 0755), 0);
    struct Case {
        const char *name;
        uint32_t flags;
        int want;
    } cases[] = {
        {"dir", WRONLY, EISDIR},     {"dir", RDWR, EISDIR},
        {"missing", RDONLY, ENOENT}, {"missing/below", NFS_O_CREAT | WRONLY, ENOENT},
        {"dir", RDONLY, 0},
    };
    for (const Case &c : cases) {
        // A non-negative start value means a failing open has to store a negative one itself to
        // pass the check on fd.
        fd = 9;
        errinfo *err = qx_nfs_open(cd_, path(c.name).c_str(), c.flags, 0644, &fd);
        EXPECT_EQ(number(err), c.want) << c.name << " " << c.flags << ": " << text(err);
        EXPECT_EQ(fd >= 0, c.want == 0) << c.name;
        if (!err) {
            EXPECT_EQ(qx_nfs_close(fd), nullptr);
        }
    }
    // A name longer than a directory entry takes is refused, never cut.
    errinfo *err = qx_nfs_open(cd_, path(std::string(256, 'n')).c_str(), NFS_O_CREAT | WRONLY, 0644,
                               &fd);
    EXPECT_EQ(number(err), ENAMETOOLONG) << text(err);
}

TEST_P(FileGanesha, TheLastCloseAfterDisconnectFreesTheConnection)
{
    ASSERT_TRUE(server_->put("export/f", "data"));
    // Fills the descriptor table completely, so the next open has to fail with EMFILE.
    std::vector<int32_t> fds(NFS_FD_COUNT, -1);
    for (int32_t &fd : fds) {
        errinfo *err = qx_nfs_open(cd_, path("f").c_str(), RDONLY, 0, &fd);
        ASSERT_EQ(err, nullptr) << text(err);
    }
    int32_t extra = 3;
    errinfo *err = qx_nfs_open(cd_, path("f").c_str(), RDONLY, 0, &extra);
    EXPECT_EQ(number(err), EMFILE) << text(err);
    EXPECT_EQ(extra, -1);
    // The connection loses its only descriptor here, while the files opened through it stay
    // usable, as the read below shows. It goes away with the last close.
    ASSERT_EQ(qx_nfs_disconnect(cd_), nullptr);
    EXPECT_EQ(connections(), 1);  // the open files still use its handles
    char c[4];
    uint64_t n = 0;
    err = qx_nfs_read(fds.back(), c, sizeof c, &n);
    EXPECT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(std::string(c, n), "data");
    for (int32_t fd : fds)
        EXPECT_EQ(qx_nfs_close(fd), nullptr);
    EXPECT_EQ(connections(), 0);
}

// A restart between UNSTABLE writes and their COMMIT: the flush sees the
// new verifier and writes the dirty buffers again. The server's copy is
// overwritten behind its back first, so only rewritten bytes make it right.
TEST_P(FileGanesha, FsyncAfterARestartRewritesWhatWasNotCommitted)
{
    ASSERT_TRUE(server_->put("export/data", ""));
    const std::string data = pattern(3 * 32768, 11);
    int32_t fd = -1;
    ASSERT_EQ(qx_nfs_open(cd_, path("data").c_str(), WRONLY, 0, &fd), nullptr);
    // Three writes of 32768 bytes each.
    write_all(fd, data, 32768);
    // Without dirty buffers the flush would have nothing to write again, and the restart would
    // test nothing.
    if (nfs_fd_lookup(fd)->handle->dirty_count == 0)
        GTEST_SKIP() << "the server committed every write";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the verifier is a second
    ASSERT_EQ(server_->stop(), 0);
    // Zeros of the full length replace the data between stop and start, so the size alone cannot
    // make the final comparison pass.
    ASSERT_TRUE(server_->put("export/data", std::string(data.size(), '\0')));
    ASSERT_TRUE(server_->start()) << server_->error();
    errinfo *err = qx_nfs_fsync(fd);
    EXPECT_EQ(err, nullptr) << text(err);
    EXPECT_TRUE(testutil::read_file(path("data")) == data);
    EXPECT_EQ(qx_nfs_close(fd), nullptr);
}

// Libnfs writes (over NFSv3), we read.
TEST_P(FileGanesha, ReadsWhatNfsCpWrote)
{
    const std::string src = server_->dir() + "/src";
    ASSERT_TRUE(server_->put("src", pattern(100000, 3)));
    int rc = -1;
    // The error output is merged into the captured text so that it does not clutter the test's
    // own; the outcome is judged by rc.
    testutil::run_output("nfs-cp '" + src + "' 'nfs://127.0.0.1" + path("copied") +
                             "?version=3' 2>&1",
                         &rc);
    ASSERT_EQ(rc, 0);
    int32_t fd = -1;
    ASSERT_EQ(qx_nfs_open(cd_, path("copied").c_str(), RDONLY, 0, &fd), nullptr);
    // Together 110000 bytes for a file of 100000: the first buffer fills up and the second gets
    // 30000, so the read has to cross from one to the other and stop at the end of the file.
    std::vector<char> a(70000), b(40000);
    struct iovec v[2] = {{a.data(), a.size()}, {b.data(), b.size()}};
    uint64_t n = 0;
    errinfo *err = qx_nfs_readv(fd, v, 2, &n);
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_EQ(n, 100000u);
    EXPECT_TRUE(std::string(a.data(), a.size()) + std::string(b.data(), 30000) ==
                testutil::read_file(src));
    EXPECT_EQ(qx_nfs_close(fd), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Configurations, FileGanesha,
                         ::testing::Values(Variant{"v4_2", "3, 4", "0, 1, 2", 4},
                                           Variant{"v4_1", "3, 4", "0, 1", 4},
                                           Variant{"v4_0", "3, 4", "0", 4},
                                           Variant{"v3", "3", "0, 1, 2", 3}),
                         [](const auto &info) { return std::string(info.param.name); });

// A file created over NFSv4 holds an open state of the server's boot: after
// a restart its flush reports the server's refusal rather than losing data.
class CreatedGanesha : public FileGanesha {};

// Differs from the fsync test in how the file was opened: creating it leaves an open state on the
// descriptor, which the restarted server no longer knows. There the rewrite succeeds, here it has
// to fail and the error has to reach the caller of close.
TEST_P(CreatedGanesha, CloseAfterARestartReportsTheLostOpenState)
{
    const std::string data = pattern(3 * 32768, 5);
    int32_t fd = -1;
    ASSERT_EQ(qx_nfs_open(cd_, path("made").c_str(), NFS_O_CREAT | WRONLY, 0644, &fd), nullptr);
    ASSERT_NE(nfs_fd_lookup(fd)->open_state, nullptr);
    write_all(fd, data, 32768);
    if (nfs_fd_lookup(fd)->handle->dirty_count == 0)
        GTEST_SKIP() << "the server committed every write";
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(server_->stop(), 0);
    ASSERT_TRUE(server_->put("export/made", std::string(data.size(), '\0')));
    ASSERT_TRUE(server_->start()) << server_->error();
    errinfo *err = qx_nfs_close(fd);  // the rewrite meets NFS4ERR_STALE_STATEID
    EXPECT_NE(err, nullptr);
    // The descriptor must be gone even though close returned an error, so a caller must not close
    // it a second time.
    EXPECT_EQ(nfs_fd_lookup(fd), nullptr);  // released all the same
}

INSTANTIATE_TEST_SUITE_P(Configurations, CreatedGanesha,
                         ::testing::Values(Variant{"v4_1", "3, 4", "0, 1", 4},
                                           Variant{"v4_0", "3, 4", "0", 4}),
                         [](const auto &info) { return std::string(info.param.name); });

// The largest READ and WRITE counts sent through a client handle.
struct TransferWatch {
    // Everything is static because cl_call is a plain function pointer: the lambda put there
    // cannot capture, so it finds the real table and the maxima here. One handle can be watched at
    // a time.
    static inline const clnt_ops *real = nullptr;
    static inline clnt_ops watching{};
    static inline uint32_t max_read = 0;
    static inline uint32_t max_write = 0;

    static void install(CLIENT *client)
    {
        // The table is copied whole and one entry replaced, so the other operations go straight to
        // the real ones. Installing twice on one handle would make real point at the watching
        // table, and the call would then invoke itself without end.
        real = client->cl_ops;
        watching = *real;
        watching.cl_call = [](CLIENT *c, unsigned long proc, xdrproc_t xa, void *a, xdrproc_t xr,
                              void *r, struct timeval t) {
            // The casts hold for an NFSv3 handle, where these procedure numbers come with these
            // argument types, so the handle must have settled on version 3.
            if (proc == NFSPROC3_READ)
                max_read = std::max(max_read, static_cast<READ3args *>(a)->count);
            if (proc == NFSPROC3_WRITE)
                max_write = std::max(max_write, static_cast<WRITE3args *>(a)->count);
            return real->cl_call(c, proc, xa, a, xr, r, t);
        };
        client->cl_ops = &watching;
    }
};

// The library's connect trace lines while `fn` runs: its flag file in a
// private debug directory (the first one this process asks for) and Debug on.
template <class F>
std::string connect_trace(F &&fn)
{
    // Set up once per process, since the debug directory stays fixed after it is first asked for;
    // later calls reuse the same path.
    static const std::string flag = [] {
        static const std::string root = testutil::make_temp_dir("nfstrace");
        qj_set_sysroot(root);
        find_appdir("qvr");
        const std::string dir = qj_get_debugdir() ? qj_get_debugdir() : "";
        std::atexit([] { testutil::remove_tree(root); });
        // rfind with position 0 tests whether dir starts with root. If the library had already
        // settled on another directory, the result is empty and no flag file is written there.
        if (dir.rfind(root, 0) != 0 || std::system(("mkdir -p '" + dir + "'").c_str()) != 0)
            return std::string();
        return dir + "/nfs_trace";
    }();
    // The message returned holds none of the expected lines, so the caller's search fails and
    // prints the reason.
    if (flag.empty())
        return "no private debug directory";
    // The flag file must hold the mask before fn runs, because connecting reads it.
    std::ofstream(flag) << NFS_TRACE_CONNECT << "\n";
    FILE *fp = std::tmpfile();
    dfopen_use_existing_filehndl(fp);
    Debug = 1;
    fn();
    Debug = 0;
    // Cleared along with Debug so that later connects in this process do not go on tracing.
    Nfs_trace = 0;
    // The library lets go of the stream first; it is then rewound, read and closed here.
    dfclose();
    std::rewind(fp);
    std::string out = testutil::read_stream(fp);
    std::fclose(fp);
    std::remove(flag.c_str());
    return out;
}

// An export that demands a reserved client port, NFSv3 only: from the
// unreserved port FSINFO is refused with AUTH_TOOWEAK, the connect says the
// server requires a reserved port, switches and succeeds (as root); then the
// 8 MiB round trip runs over UDP with every transfer held to 8192 bytes.
TEST(FileGaneshaReservedPort, ConnectSwitchesPortsAndEightMebibytesCrossUdp)
{
    KRIX_GANESHA_REQUIRE();
    testganesha::Config config;
    config.protocols = "3";
    config.private_export = true;
    testganesha::Server server(config);
    ASSERT_TRUE(server.start()) << server.error();
    int32_t cd = -1;
    errinfo *err = nullptr;
    // Only the connect runs under the trace; err and cd are captured by reference and checked
    // after the capture has ended.
    const std::string lines = connect_trace([&] {
        err = qx_nfs_connect("127.0.0.1", server.private_path().c_str(), "udp", 0, 0, nullptr,
                             nullptr, nullptr, &cd, 0);
    });
    ASSERT_EQ(err, nullptr) << text(err);
    EXPECT_NE(lines.find("NFS server '127.0.0.1' requires a reserved port.\n"), std::string::npos)
        << lines;
    nfs_conn *conn = nfs_cd_lookup(cd);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->version, 3u);
    EXPECT_EQ(conn->reserved_port, 1u);
    ASSERT_NE(conn->client, nullptr);
    int sock = -1;
    // The socket is taken from the client handle itself, so port and type are those of the
    // connection in use after the switch, not of an earlier attempt.
    ASSERT_TRUE(CLNT_CONTROL(conn->client, CLGET_FD, &sock));
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr *>(&local), &len), 0);
    EXPECT_LT(ntohs(local.sin_port), 1024) << "the port the requests leave from";
    int type = 0;
    // len was overwritten by getsockname and has to hold the size of the new buffer.
    len = sizeof type;
    ASSERT_EQ(getsockopt(sock, SOL_SOCKET, SO_TYPE, &type, &len), 0);
    EXPECT_EQ(type, SOCK_DGRAM);
    // Goes in after the connect, when the handle exists, and before the first transfer, so that no
    // READ or WRITE of the file is missed.
    TransferWatch::install(conn->client);

    const std::string data = pattern(8 << 20, 11);
    const std::string file = server.private_path() + "/big";
    int32_t fd = -1;
    ASSERT_EQ(qx_nfs_open(cd, file.c_str(), NFS_O_CREAT | NFS_O_EXCL | WRONLY, 0640, &fd), nullptr);
    // Each 1 MiB chunk has to be split by the client: at 8192 bytes a transfer, that makes 128 for
    // a chunk and 1024 for the file.
    write_all(fd, data, 1 << 20);
    ASSERT_EQ(qx_nfs_close(fd), nullptr);
    ASSERT_EQ(qx_nfs_open(cd, file.c_str(), RDONLY, 0, &fd), nullptr);
    const std::string back = read_all(fd, 300000);
    EXPECT_EQ(qx_nfs_close(fd), nullptr);
    EXPECT_TRUE(back == data);
    ASSERT_TRUE(server.put("ours", back));
    EXPECT_EQ(cksum_of(server.dir() + "/ours"), cksum_of(file));
    // Equality checks both sides: no transfer was larger than 8192 bytes, and at least one reached
    // that size, which also proves that the hook saw the traffic.
    EXPECT_EQ(TransferWatch::max_write, 8192u);
    EXPECT_EQ(TransferWatch::max_read, 8192u);
    EXPECT_EQ(qx_nfs_disconnect(cd), nullptr);
    // There is no fixture here whose TearDown would do this.
    qx_nfs_shutdown();
}

}  // namespace
