// XDR traffic statistics and support flag files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rpc/lib/xdr/xdr_rec.h"
#include "liblocal/core/qjsyspaths.h"
#include "rpc/lib/xdr/xdr_stats.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// Checks the XDR traffic statistics against temporary directories: the stats files written, the
// counters kept and the flag files that steer both. Dirs points two environment variables at a
// fresh tree and resets the settings at both ends of its life, so a test builds it before any
// x_debug setup call. RecStream supplies the record stream and Tcp a connected socket whose
// addresses go into the file name. The usual path is x_debug_init, x_debug_setup, some
// x_debug_stats calls, then x_debug_close, with the file read back through slurp.
struct Dirs {
    TempDir root;
    std::string checksums, debug;
    // With false the variable still names the checksums path, but nothing exists there.
    explicit Dirs(bool with_checksums = true)
    {
        checksums = root.file("checksums");
        debug = root.file("debug");
        mkdir(debug.c_str(), 0755);
        if (with_checksums)
            mkdir(checksums.c_str(), 0755);
        setenv("QVR_CHECKSUMS_DIR", checksums.c_str(), 1);
        setenv("QVR_DEBUG_DIR", debug.c_str(), 1);
        // Must follow the setenv calls, so that the next reader picks up these paths and not those
        // of an earlier test.
        x_debug_reset_vars();
    }
    ~Dirs() { x_debug_reset_vars(); }
    void flag(const std::string &name, const std::string &content = "") const
    {
        // The temporary stream closes at the end of the statement, so the flag file is complete on
        // disk when this returns.
        std::ofstream(debug + "/" + name) << content;
    }
};

// Returns the whole file including newlines; a file that cannot be opened reads as an empty
// string.
std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A connected loopback TCP pair.
struct Tcp {
    // Both stay -1 when the listener cannot be set up, which a test can check through a.
    int a = -1, b = -1;
    Tcp()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        // The port stays 0, so the kernel picks a free one; getsockname writes it back into sa for
        // the connect below.
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 || listen(l, 1) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr *>(&sa), &len) != 0)
            return;
        a = socket(AF_INET, SOCK_STREAM, 0);
        // The connection completes against the listen backlog, so one thread can connect first and
        // accept afterwards.
        if (connect(a, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
            return;
        b = accept(l, nullptr, nullptr);
        close(l);
    }
    ~Tcp()
    {
        close(a);
        close(b);
    }
};

struct RecStream {
    XDR x{};
    RecStream()
    {
        // Reads fail at once and writes claim to take every byte, so the stream needs no
        // descriptor of its own.
        EXPECT_TRUE(__qjmo_xdrrec_create(
            &x, 0, 0, this, [](void *, char *, int) { return -1; },
            [](void *, const char *, int l) { return l; }));
    }
    ~RecStream() { XDR_DESTROY(&x); }
};

}  // namespace

TEST(XdrStats, InitVarsReadsDirectoriesAndNodelayeor)
{
    Dirs d;
    d.flag("nodelayeor");
    x_debug_init_vars();
    EXPECT_EQ(d.checksums, x_debug_checksums_dir());
    EXPECT_EQ(d.debug, x_debug_debug_dir());
    EXPECT_EQ(1, X_nodelayeor);
    EXPECT_FALSE(x_noabortconn());
    // Created after x_debug_init_vars has run, yet seen by the next call: this flag is not fixed
    // at initialisation.
    d.flag("noabortconn");
    EXPECT_TRUE(x_noabortconn());
}

TEST(XdrStats, DefaultDirectoriesLieBelowTheSystemRoot)
{
    TempDir root;
    // An earlier Dirs leaves its variables set in the process, and they would hide the defaults.
    unsetenv("QVR_CHECKSUMS_DIR");
    unsetenv("QVR_DEBUG_DIR");
    qj_set_sysroot(root.path);
    x_debug_reset_vars();
    x_debug_init_vars();
    EXPECT_EQ(root.path + "/qvr/checksums", x_debug_checksums_dir());
    EXPECT_EQ(root.path + "/qvr/debug", x_debug_debug_dir());
    x_debug_reset_vars();
}

TEST(XdrStats, WithoutChecksumsDirectoryCountsInMemory)
{
    Dirs d(false);
    RecStream r;
    Tcp t;
    x_debug_stats_t st;
    x_debug_init(&st);
    EXPECT_EQ(-1, st.fd);
    // A missing directory is not an error: setup still returns 1 and falls back to counting.
    EXPECT_EQ(1, x_debug_setup(&st, &r.x, t.a, "mm_clnt", nullptr, nullptr));
    EXPECT_EQ(1, st.cntonly);
    EXPECT_EQ(-1, st.fd);
    x_debug_stats(&st, &st.wr, "\x01\x02", 2);
    EXPECT_EQ(2u, st.wr.bytes);
    // In count-only mode the sums are not computed; these two bytes would otherwise give 3.
    EXPECT_EQ(0u, st.wr.sum);
    struct stat sb;
    EXPECT_NE(0, stat(d.checksums.c_str(), &sb));
}

TEST(XdrStats, FileNameContentAndChecksums)
{
    Dirs d;
    RecStream r;
    Tcp t;
    ASSERT_GE(t.a, 0);
    x_debug_stats_t st;
    x_debug_init(&st);
    ASSERT_EQ(1, x_debug_setup(&st, &r.x, t.a, "mm_clnt", nullptr, nullptr));
    EXPECT_EQ(0, st.cntonly);
    // Both ends of the loopback pair have the same address, and the ports are not part of the
    // name.
    std::string name = "mm_clnt,pid_" + std::to_string(getpid()) + ",127.0.0.1-127.0.0.1";
    EXPECT_EQ(name, st.name);
    ASSERT_GT(st.fd, 2);
    x_debug_stats(&st, &st.wr, "\x01\x02", 2);
    EXPECT_EQ(3u, st.wr.sum);
    // 2147483650 is 0x80000002, which fits a 32-bit rotate right before each addition: 0 + 1 = 1,
    // rotated to 0x80000000, plus 2.
    EXPECT_EQ(2147483650u, st.wr.crc);
    // Set by hand to bring out the nblock column, which the WROTE line below does not have.
    st.rd.nblock = 4;
    x_debug_stats(&st, &st.rd, "a", 1);
    // Read while the stream is still open, so each x_debug_stats call must already have brought
    // the file up to date.
    EXPECT_EQ("WROTE:\tcrc 2147483650\tsum          3\tcnt          2\n"
              " READ:\tcrc         97\tsum         97\tcnt          1\tnblock   4\n",
              slurp(d.checksums + "/" + name));
    x_debug_close(&st, &r.x, 0);  // kept
    EXPECT_EQ(0, st.on);
    struct stat sb;
    EXPECT_EQ(0, stat((d.checksums + "/" + name).c_str(), &sb));
}

TEST(XdrStats, CountsOnlyFlagsAndUnconnectedSocket)
{
    // The flag nomm covers both mm_clnt and mmserv, and nomm_x covers mm_x; these leave no file.
    // With cntonly the file is still written.
    struct {
        const char *flag;
        const char *conn;
        bool file;
    } table[] = {
        {"nomm", "mm_clnt", false},
        {"nomm", "mmserv", false},
        {"nomm_x", "mm_x", false},
        {"cntonly", "jobs", true},
    };
    for (auto &c : table) {
        Dirs d;
        d.flag(c.flag);
        RecStream r;
        // An unconnected socket has no peer address, so the name falls back to the descriptor
        // number.
        int s = socket(AF_INET, SOCK_STREAM, 0);
        x_debug_stats_t st;
        x_debug_init(&st);
        ASSERT_EQ(1, x_debug_setup(&st, &r.x, s, c.conn, nullptr, nullptr));
        EXPECT_EQ(1, st.cntonly) << c.flag;
        EXPECT_EQ(c.file, st.fd > 2) << c.conn;
        if (c.file) {
            std::string name = std::string(c.conn) + ",pid_" + std::to_string(getpid()) + ",fd" +
                               std::to_string(s);
            EXPECT_EQ(name, st.name);
            x_debug_stats(&st, &st.wr, "xy", 2);
            // Count-only files leave out the crc and sum columns.
            EXPECT_EQ("WROTE:\tcnt          2\n READ:\tcnt          0\n",
                      slurp(d.checksums + "/" + name));
        }
        x_debug_close(&st, &r.x, 1);
        close(s);
    }
}

TEST(XdrStats, NonRegularStatsPathIsRefused)
{
    for (int kind = 0; kind < 2; ++kind) {
        Dirs d;
        RecStream r;
        int s = socket(AF_INET, SOCK_STREAM, 0);
        // Spelled exactly as setup would name its file, so that the obstacle already stands in its
        // place.
        std::string path = d.checksums + "/c,pid_" + std::to_string(getpid()) + ",fd" +
                           std::to_string(s);
        std::string target = d.root.file("victim");
        std::ofstream(target) << "keep";
        // Kind 0 puts a directory there, kind 1 a symbolic link to a regular file.
        if (kind == 0)
            mkdir(path.c_str(), 0755);
        else
            ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
        x_debug_stats_t st;
        x_debug_init(&st);
        ASSERT_EQ(1, x_debug_setup(&st, &r.x, s, "c", nullptr, nullptr));
        EXPECT_EQ(-1, st.fd);
        // The link was not followed and its target not truncated.
        EXPECT_EQ("keep", slurp(target));
        close(s);
    }
}

TEST(XdrStats, CloseRemovesUnlessNoremove)
{
    for (int noremove = 0; noremove < 2; ++noremove) {
        Dirs d;
        if (noremove)
            d.flag("noremove");
        RecStream r;
        int s = socket(AF_INET, SOCK_STREAM, 0);
        x_debug_stats_t st;
        x_debug_init(&st);
        ASSERT_EQ(1, x_debug_setup(&st, &r.x, s, "a/b", nullptr, nullptr));
        ASSERT_GT(st.fd, 2);
        // Saved before the close, because the file is looked up again afterwards.
        std::string path = d.checksums + "/" + st.name;
        // The slash in "a/b" must not reach the name, or it would point into a subdirectory.
        EXPECT_EQ(std::string::npos, std::string(st.name).find('/'));
        x_debug_close(&st, &r.x, 1);
        EXPECT_EQ(-1, st.fd);
        struct stat sb;
        EXPECT_EQ(noremove == 1, stat(path.c_str(), &sb) == 0);
        close(s);
    }
}

namespace {

struct FragFeed {
    std::string in;
    size_t pos = 0;
};

// Hands out at most len bytes per call and returns -1 once the input is used up.
int feed_read(void *h, char *buf, int len)
{
    auto *f = static_cast<FragFeed *>(h);
    size_t n = std::min<size_t>(len, f->in.size() - f->pos);
    memcpy(buf, f->in.data() + f->pos, n);
    f->pos += n;
    return n ? static_cast<int>(n) : -1;
}

void limit_cb(void *arg, uint32_t)
{
    ++*static_cast<int *>(arg);
}

}  // namespace

TEST(XdrStats, FragmaxFileSetsTheLimit)
{
    struct {
        const char *content;
        bool limited;
    } table[] = {{"4096", true}, {"0", false}, {"text", false}, {nullptr, false}};
    for (auto &c : table) {
        Dirs d;
        if (c.content)
            d.flag("fragmax", c.content);
        FragFeed f;
        // Four bytes more than the 4096 limit in the first row.
        uint32_t len = 4100;
        // The header 0x80001004 has the last-fragment bit set and the length 0x1004 = 4100 below
        // it. The explicit 4 is needed because the header contains a zero byte.
        f.in = std::string("\x80\x00\x10\x04", 4) + std::string(len, 'x');
        XDR x{};
        ASSERT_TRUE(__qjmo_xdrrec_create(&x, 0, 0, &f, feed_read,
                                         [](void *, const char *, int l) { return l; }));
        int calls = 0;
        x_debug_stats_t st;
        x_debug_init(&st);
        x_debug_setup(&st, &x, -1, "f", limit_cb, &calls);
        x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&x, 1));
        std::string buf(len, 0);
        EXPECT_EQ(!c.limited, XDR_GETBYTES(&x, buf.data(), len) != 0)
            << (c.content ? c.content : "");
        // The callback runs once for the oversized fragment; zero, text or no file at all leaves
        // the size unlimited.
        EXPECT_EQ(c.limited ? 1 : 0, calls);
        // Closing removes the limit.
        x_debug_close(&st, &x, 0);
        XDR_DESTROY(&x);
    }
}

TEST(XdrStats, BlockingOnlyFlag)
{
    Dirs d;
    d.flag("blockingonly");
    RecStream r;
    x_debug_stats_t st;
    x_debug_init(&st);
    x_debug_setup(&st, &r.x, -1, "b", nullptr, nullptr);
    EXPECT_EQ(1, st.blockingonly);
    x_debug_close(&st, &r.x, 1);
}
