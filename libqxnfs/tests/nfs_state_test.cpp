// Library state: options and their checks, the trace mask file, the
// descriptor tables with their limits and lowest-free allocation, shutdown and
// attribute expiry.
#include "libqxnfs/nfs_state.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "testutil/testfiles.h"

namespace {

std::string text_of(const errinfo *err)
{
    return err && err->text ? err->text : "";
}

// Debug lines written while fn runs.
template <typename F>
std::string debug_lines(F &&fn)
{
    FILE *fp = std::tmpfile();
    dfopen_use_existing_filehndl(fp);
    fn();
    dfclose();
    std::rewind(fp);
    std::string out = testutil::read_stream(fp);
    std::fclose(fp);
    return out;
}

// Handles are opaque here: each fake node counts its opens and releases.
struct FakeNode {
    int open = 0;
    int released = 0;
};
FakeNode Nodes[NFS_FD_COUNT + 1];
nfs_conn *Node_conn;
std::vector<int32_t> Closed;
int32_t Failing_close = -1;

nfs_fh_node *node(int i)
{
    return reinterpret_cast<nfs_fh_node *>(&Nodes[i]);
}
FakeNode &fake(nfs_fh_node *n)
{
    return *reinterpret_cast<FakeNode *>(n);
}

const nfs_state_ops Test_ops = {
    [](nfs_fh_node *) { return Node_conn; },
    [](nfs_fh_node *n, int32_t delta) { fake(n).open += delta; },
    [](nfs_conn *, nfs_fh_node *n) { fake(n).released++; },
    [](nfs_fd_entry *e) -> errinfo * {
        int32_t fd = e->descriptor;
        Closed.push_back(fd);
        nfs_fd_remove(e);
        return fd == Failing_close ? err_set(ERR_TYPE_SYSTEM, 5) : nullptr;
    },
    nullptr,
};

class NfsStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(nfs_lib_init(), nullptr);
        Nfs_state_ops = Test_ops;
        for (auto &n : Nodes)
            n = FakeNode{};
        Closed.clear();
        Failing_close = -1;
        conn_ = nfs_conn_create();
        ASSERT_NE(conn_, nullptr);
        nfs_conn_link(conn_);
        Node_conn = conn_;
    }
    void TearDown() override
    {
        nfs_lib_fini();  // destroys conn_ with the list
        Nfs_state_ops = {};
        Nfs_trace = 0;
        Debug = 0;
        QjTrace = 0;
    }

    nfs_conn *conn_ = nullptr;
};

nfs_options defaults()
{
    return {NFS_DEFAULT_MAX_CONNECTIONS, NFS_DEFAULT_MAX_FILE_HANDLES, NFS_DEFAULT_READ_SIZE,
            NFS_DEFAULT_WRITE_SIZE, NFS_DEFAULT_MAX_THREADS};
}

bool same(const nfs_options &a, const nfs_options &b)
{
    return a.max_connections == b.max_connections && a.max_file_handles == b.max_file_handles &&
           a.read_size == b.read_size && a.write_size == b.write_size &&
           a.max_threads == b.max_threads;
}

nfs_options read_options()
{
    nfs_options o{};
    qx_nfs_get_options(&o);
    return o;
}

TEST(NfsOptions, AFreshProcessReadsTheDefaults)
{
    // Run alone in a new process when this one has initialised the library.
    if (Nfs_initialized || Nfs_options.read_size != 0) {
        char self[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        std::string cmd =
            std::string("'") + self +
            "' --gtest_filter=NfsOptions.AFreshProcessReadsTheDefaults >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return;
    }
    EXPECT_EQ(Nfs_options.max_threads, 0);
    EXPECT_EQ(nfs_cd_lookup(0), nullptr);
    EXPECT_EQ(nfs_fd_lookup(0), nullptr);
    EXPECT_TRUE(same(read_options(), {1, 1, 32768, 32768, 4}));
    EXPECT_EQ(Nfs_initialized, 1u);
}

struct OptionCase {
    const char *name;
    nfs_options options;
    int message;  // 0: accepted
    const char *text;
};

void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << c.name;
}

class NfsOptionCases : public NfsStateTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(NfsOptionCases, CheckedInOrderAndStoredOnlyWhenAllPass)
{
    const OptionCase &c = GetParam();
    errinfo *err = qx_nfs_set_options(&c.options);
    if (c.message == 0) {
        EXPECT_EQ(err, nullptr) << text_of(err);
        EXPECT_TRUE(same(read_options(), c.options));
        return;
    }
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, c.message);
    EXPECT_EQ(err->code, 13022);
    EXPECT_EQ(text_of(err), c.text);
    EXPECT_TRUE(same(read_options(), defaults()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NfsOptionCases,
    ::testing::Values(
        OptionCase{
            "read1023", {1, 1, 1023, 32768, 4}, 96113, "Invalid value for NFS read size: 1023"},
        OptionCase{"read1024", {1, 1, 1024, 1024, 4}, 0, ""},
        OptionCase{"threads0", {7, 9, 65536, 4096, 0}, 0, ""},
        OptionCase{"hugeSizes", {INT32_MAX, 1, UINT64_MAX, UINT64_MAX, INT32_MAX}, 0, ""},
        OptionCase{"threadsNegative",
                   {1, 1, 32768, 32768, -1},
                   96115,
                   "Invalid value for NFS max threads: -1"},
        OptionCase{"connectionsFirst",
                   {0, 0, 1023, 0, -1},
                   96111,
                   "Invalid value for NFS max connections: 0"},
        OptionCase{"handlesBeforeSizes",
                   {1, -5, 1023, 0, -1},
                   96112,
                   "Invalid value for NFS max file handles: -5"},
        OptionCase{
            "readBeforeWrite", {1, 1, 0, 0, -1}, 96113, "Invalid value for NFS read size: 0"},
        OptionCase{
            "write1023", {1, 1, 1024, 1023, -1}, 96114, "Invalid value for NFS write size: 1023"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NfsStateTest, AbsentOptionRecordsAreEinval)
{
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    qx_nfs_get_options(nullptr);
    EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EINVAL);
    qj_error_set_last(0, QJ_ERRKIND_ERRNO);
    errinfo *err = qx_nfs_set_options(nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EINVAL);
    EXPECT_EQ(err->code / 10000, ERR_TYPE_SYSTEM);
    EXPECT_EQ(qj_error_to_errno(qj_error_get_last()), EINVAL);
}

TEST_F(NfsStateTest, ShutdownLosesTheOptionsAndEveryDescriptor)
{
    nfs_options mine{5, 6, 4096, 8192, 2};
    ASSERT_EQ(qx_nfs_set_options(&mine), nullptr);
    int32_t cd = -1;
    ASSERT_EQ(nfs_cd_new(conn_, &cd), nullptr);
    nfs_fd_entry *e = nullptr;
    ASSERT_EQ(nfs_fd_new(node(0), 0, &e), nullptr);

    ASSERT_EQ(nfs_lib_fini(), 0);
    EXPECT_EQ(Nfs_initialized, 0u);
    EXPECT_EQ(Nfs_connections, nullptr);
    EXPECT_TRUE(same(Nfs_options, mine));  // kept until the next initialisation
    EXPECT_EQ(nfs_cd_lookup(cd), nullptr);
    EXPECT_EQ(nfs_fd_lookup(0), nullptr);
    EXPECT_EQ(Nodes[0].open, 0);
    EXPECT_EQ(nfs_lib_fini(), 0);  // a second shutdown has nothing to do

    EXPECT_TRUE(same(read_options(), defaults()));
    EXPECT_EQ(Nfs_initialized, 1u);
    conn_ = nullptr;
}

TEST_F(NfsStateTest, ShutdownClosesEveryFileAndDestroysEveryConnection)
{
    nfs_conn *second = nfs_conn_create();
    ASSERT_NE(second, nullptr);
    nfs_conn_link(second);
    nfs_conn *third = nfs_conn_create();
    ASSERT_NE(third, nullptr);
    nfs_conn_link(third);
    EXPECT_EQ(conn_->number, 0);
    EXPECT_EQ(second->number, 1);
    EXPECT_EQ(third->number, 2);
    EXPECT_EQ(Nfs_connections, third);
    third->keep = 1;
    int32_t cd = -1;
    ASSERT_EQ(nfs_cd_new(third, &cd), nullptr);

    for (int i = 0; i < 3; ++i) {
        nfs_fd_entry *e = nullptr;
        ASSERT_EQ(nfs_fd_new(node(i), 1, &e), nullptr);
    }
    Failing_close = 1;
    Nfs_trace = NFS_TRACE_ERROR;
    static std::vector<nfs_conn *> released;
    released.clear();
    Nfs_state_ops.conn_release = [](nfs_conn *c) {
        // What shutdown leaves for the release: one hold, nothing else.
        EXPECT_EQ(c->reference_count, 1);
        EXPECT_EQ(c->descriptor_count, 0);
        EXPECT_EQ(c->keep, 0u);
        released.push_back(c);
        nfs_conn_unlink(c);
        nfs_conn_destroy(c);
    };
    std::string lines = debug_lines([] { EXPECT_EQ(nfs_lib_fini(), 0); });
    EXPECT_EQ(Closed, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_NE(lines.find("Error closing NFS fd 1: "), std::string::npos) << lines;
    EXPECT_EQ(released, (std::vector<nfs_conn *>{third, second, conn_}));
    EXPECT_EQ(Nfs_connections, nullptr);
    conn_ = nullptr;
}

TEST_F(NfsStateTest, ThirtyTwoConnectionDescriptorsLowestFreeFirst)
{
    for (int32_t i = 0; i < NFS_CD_COUNT; ++i) {
        int32_t cd = -2;
        ASSERT_EQ(nfs_cd_new(conn_, &cd), nullptr);
        EXPECT_EQ(cd, i);
    }
    EXPECT_EQ(conn_->descriptor_count, 32);
    int32_t cd = 7;
    errinfo *err = nfs_cd_new(conn_, &cd);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EMFILE);
    EXPECT_EQ(cd, -1);
    EXPECT_EQ(Nfs_cd_table.hint, -1);
    // The storage beyond the count is never looked at.
    EXPECT_EQ(nfs_cd_lookup(32), nullptr);
    EXPECT_EQ(nfs_cd_lookup(-1), nullptr);
    EXPECT_EQ(nfs_cd_lookup(31), conn_);

    for (int32_t i = 0; i < NFS_CD_COUNT; ++i)
        nfs_cd_remove(i);
    EXPECT_EQ(conn_->descriptor_count, 0);
    nfs_cd_remove(3);  // not in use: nothing happens
    EXPECT_EQ(conn_->descriptor_count, 0);
    EXPECT_EQ(nfs_cd_lookup(3), nullptr);

    std::vector<int32_t> got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(nfs_cd_new(conn_, &cd), nullptr);
        got.push_back(cd);
    }
    nfs_cd_remove(1);
    EXPECT_EQ(nfs_cd_lookup(1), nullptr);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(nfs_cd_new(conn_, &cd), nullptr);
        got.push_back(cd);
    }
    // Releasing a higher one after a lower one keeps the lower one first.
    nfs_cd_remove(0);
    nfs_cd_remove(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(nfs_cd_new(conn_, &cd), nullptr);
        got.push_back(cd);
    }
    EXPECT_EQ(got, (std::vector<int32_t>{0, 1, 2, 1, 3, 0, 3, 4}));
    EXPECT_EQ(conn_->descriptor_count, 5);
}

TEST_F(NfsStateTest, TwoHundredFiftySixFilesLowestFreeFirst)
{
    nfs_fd_entry *e = nullptr;
    for (int i = 0; i < NFS_FD_COUNT; ++i) {
        ASSERT_EQ(nfs_fd_new(node(i), 2, &e), nullptr);
        ASSERT_EQ(e->descriptor, i);
        e->offset = 1000 + i;
    }
    EXPECT_EQ(conn_->open_file_count, 256);
    EXPECT_EQ(Nodes[255].open, 1);
    errinfo *err = nfs_fd_new(node(NFS_FD_COUNT), 0, &e);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EMFILE);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(Nodes[NFS_FD_COUNT].open, 0);
    EXPECT_EQ(nfs_fd_lookup(256), nullptr);

    nfs_fd_entry *victim = nfs_fd_lookup(100);
    ASSERT_NE(victim, nullptr);
    victim->open_state = static_cast<nfs_stateid *>(std::calloc(1, sizeof(nfs_stateid)));
    nfs_fd_remove(victim);
    EXPECT_EQ(victim->open_state, nullptr);
    EXPECT_EQ(nfs_fd_lookup(100), nullptr);
    EXPECT_EQ(Nodes[100].open, 0);
    EXPECT_EQ(Nodes[100].released, 1);
    EXPECT_EQ(conn_->open_file_count, 255);

    ASSERT_EQ(nfs_fd_new(node(NFS_FD_COUNT), NFS_O_CREAT | 1, &e), nullptr);
    EXPECT_EQ(e->descriptor, 100);
    EXPECT_EQ(e->offset, 0);
    EXPECT_EQ(e->open_flags, NFS_O_CREAT | 1u);
    EXPECT_EQ(nfs_fd_lookup(100)->handle, node(NFS_FD_COUNT));
    EXPECT_NE(nfs_fd_new(node(NFS_FD_COUNT), 0, &e), nullptr);
}

struct TraceCase {
    const char *name;
    int32_t debug;
    uint32_t qjtrace;
    const char *file;  // absent: no file
    uint32_t expected;
};

void PrintTo(const TraceCase &c, std::ostream *os)
{
    *os << c.name;
}

// The debug directory of a private root, set up once per process (the
// directory is cached on first use).
const std::string &trace_file()
{
    static const std::string path = [] {
        static std::string root = testutil::make_temp_dir("nfstrace");
        qj_set_sysroot(root);
        find_appdir("qvr");
        std::string dir = qj_get_debugdir() ? qj_get_debugdir() : "";
        EXPECT_EQ(dir.rfind(root, 0), 0u) << dir;
        std::system(("mkdir -p '" + dir + "'").c_str());
        std::atexit([] { testutil::remove_tree(root); });
        return dir + "/nfs_trace";
    }();
    return path;
}

class NfsTraceCases : public ::testing::TestWithParam<TraceCase> {
protected:
    void TearDown() override
    {
        std::remove(trace_file().c_str());
        Nfs_trace = 0;
        Debug = 0;
        QjTrace = 0;
    }
};

TEST_P(NfsTraceCases, MaskFromTheFlagFile)
{
    const TraceCase &c = GetParam();
    std::remove(trace_file().c_str());
    if (c.file)
        std::ofstream(trace_file()) << c.file;
    Nfs_trace = 0x55;
    Debug = c.debug;
    QjTrace = c.qjtrace;
    std::string lines = debug_lines(nfs_set_trace);
    Debug = 0;
    QjTrace = 0;
    EXPECT_EQ(Nfs_trace, c.expected);
    if (c.debug > 0 || c.qjtrace) {
        EXPECT_NE(lines.find("File '" + trace_file() + (c.file ? "' found" : "' not found")),
                  std::string::npos)
            << lines;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NfsTraceCases,
                         ::testing::Values(TraceCase{"debugOffNotRead", 0, 0, "0x200\n", 0},
                                           TraceCase{"hex", 1, 0, "0x200\n", 0x200},
                                           TraceCase{"qjtraceAloneReads", 0, 0x4, "513", 513},
                                           TraceCase{"octal", 1, 0, "010\n", 8},
                                           TraceCase{"firstLineOnly", 1, 0, "0x3\n0xff\n", 3},
                                           TraceCase{"emptyKeepsMask", 1, 0, "", 0x55},
                                           TraceCase{"missingFile", 1, 0, nullptr, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(NfsTrace, ApiBitWritesLevelTenLinesWhateverDebugIs)
{
    ASSERT_EQ(nfs_lib_init(), nullptr);
    nfs_options o{};
    Nfs_trace = NFS_TRACE_API;
    std::string on = debug_lines([&] { qx_nfs_get_options(&o); });
    Nfs_trace = NFS_TRACE_CLIENT;
    std::string off = debug_lines([&] { qx_nfs_get_options(&o); });
    Nfs_trace = 0;
    EXPECT_NE(on.find("-D10 libqxnfs API get options"), std::string::npos) << on;
    EXPECT_EQ(off, "");
    const struct {
        uint32_t bit;
        int level;
    } levels[] = {{0x1, 1},    {0x2, 2},    {0x4, 3},    {0x8, 4},     {0x40, 7},   {0x100, 9},
                  {0x200, 10}, {0x400, 11}, {0x800, 12}, {0x1000, 12}, {0x2000, 12}};
    for (const auto &l : levels) {
        EXPECT_EQ(nfs_trace_level(l.bit), l.level) << l.bit;
        Nfs_trace = l.bit;
        std::string line = debug_lines([&] { NFS_TRACE(l.bit, "%s probe\n", NFS_LIBNAME); });
        EXPECT_NE(line.find("-D" + std::to_string(l.level) + " libqxnfs probe"), std::string::npos)
            << line;
    }
    Nfs_trace = 0;
}

TEST(NfsExpiry, StaleStrictlyAfterThirtyOrSixtySeconds)
{
    struct {
        uint32_t type;
        int64_t age;
        bool stale;
    } cases[] = {{1, 30, false}, {1, 31, true}, {2, 60, false}, {2, 61, true},
                 {2, 31, false}, {5, 31, true}, {0, 30, false}, {1, -5, false}};
    const int64_t t = 1700000000;
    for (const auto &c : cases)
        EXPECT_EQ(nfs_attr_stale(t, c.type, t + c.age), c.stale) << c.type << " " << c.age;

    Nfs_trace = NFS_TRACE_EXPIRY;
    std::string lines = debug_lines([] { EXPECT_TRUE(nfs_attr_expired(0, 1, nullptr)); });
    Nfs_trace = 0;
    EXPECT_NE(lines.find("libqxnfs file handle for '<NULL>' has expired."), std::string::npos)
        << lines;
}

}  // namespace
