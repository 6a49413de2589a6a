// The walker's process-wide settings and named slots, changed at run time:
// the holey-file limits decide which files the walk reports holey, the
// keep-alive interval decides after how many entries the keep-alive goes
// out, the read slot is what a save reads file data through, and the
// attribute set-up slot fills the save records, and the absolute-path
// slot's default agrees with realpath(1).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/asm/walk/asm_cattr.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/asm/walk/asm_walk.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

using asmtest::put;

// A file of size bytes whose first data bytes are written, the rest a hole,
// synced: the blocks it takes, or -1.
long long made(const std::string &path, size_t size, size_t data)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    const std::string d(data, 'd');
    const bool ok = ftruncate(fd, static_cast<off_t>(size)) == 0 &&
                    pwrite(fd, d.data(), d.size(), 0) == static_cast<ssize_t>(d.size()) &&
                    fsync(fd) == 0;
    struct stat st {};
    const bool got = ok && fstat(fd, &st) == 0;
    close(fd);
    return got ? static_cast<long long>(st.st_blocks) : -1;
}

struct Values : ::testing::Test {
    asmtest::TempDir t;
    std::string root = t.path + "/tree";
    std::string stream = t.path + "/stream";
    char was[4096]{};
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};
    dirasm callers{};
    std::string said;

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(mkdir(root.c_str(), 0750), 0);
        asm_t *a = get_asm_t_varp();
        std::snprintf(a->Home, ASM_HOME_MAX, "%s/", root.c_str());
        a->Ignor = 0;
        a->When = 0;
        state.sv_asdf = 1;
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        sv.sv_da = &callers;
        Asm_walk = asm_walk;
        Quit = 0;
    }
    void TearDown() override
    {
        Asm_walk = nullptr;
        std::free(sv.sv_savepoint);
        asm_t *a = get_asm_t_varp();
        a->Home[0] = '\0';
        Quit = 0;
        ASSERT_EQ(chdir(was), 0);
    }
    // Saves "." into the stream file; the walk result.
    int save()
    {
        FILE *fp = std::fopen(stream.c_str(), "wb");
        EXPECT_NE(fp, nullptr);
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        std::string dot = ".";
        std::vector<char *> p{dot.data(), nullptr};
        char **pp = p.data();
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_save(&sv, &pp); });
        bool_t more = FALSE;
        EXPECT_TRUE(__qjmo_xdr_bool(&sess.sv_xdr, &more));
        XDR_DESTROY(&sess.sv_xdr);
        std::fclose(fp);
        EXPECT_EQ(chdir(was), 0);
        return r;
    }
};

TEST_F(Values, HoleyLimitsSetAtRunTimeDecideWhichFilesAreHoley)
{
    // name, size, data written at its start, 512-byte blocks allocated (in
    // 4 KiB blocks of the file system)
    const struct {
        const char *name;
        size_t size, data;
        long long blocks;
    } files[] = {{"big", 1 << 20, 4096, 8},
                 {"mid", 20000, 20000, 40},
                 {"small", 10000, 0, 0},
                 {"edge", 16384, 0, 0}};
    for (auto &f : files) {
        const long long blocks = made(root + "/" + f.name, f.size, f.data);
        if (blocks != f.blocks)
            GTEST_SKIP() << f.name << " takes " << blocks << " blocks on this file system";
    }
    const struct {
        int min, percent;
        std::set<std::string> holey;
    } cases[] = {
        {16384, 95, {"big"}},         {1 << 21, 95, {}},
        {16383, 95, {"big", "edge"}}, {9999, 95, {"big", "small", "edge"}},
        {16384, 110, {"big", "mid"}}, {16384, 0, {}},
    };
    const int was_v = Vflag;
    Vflag = 2;
    for (auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + "/" + std::to_string(c.percent));
        HoleyMin = c.min;
        HoleyPercent = c.percent;
        EXPECT_EQ(save(), OK) << said;
        std::set<std::string> got;
        for (auto &f : files)
            if (said.find(std::string(f.name) + " is holey\n") != std::string::npos)
                got.insert(f.name);
        EXPECT_EQ(got, c.holey) << said;
    }
    Vflag = was_v;
    HoleyMin = 16384;
    HoleyPercent = 95;
}

// A Scout's keep-alive items for `calls` entries walked by a fresh thread.
size_t scout_keepalives(int every, int calls)
{
    int out[2];
    if (pipe(out) != 0)
        return ~size_t(0);
    const int was = Files_traversed_per_time_call;
    Files_traversed_per_time_call = every;
    std::thread([&] {
        asm_t *a = get_asm_t_varp();
        a->CCflag = 1;
        a->mbs_out_fd = out[1];
        for (int i = 0; i < calls; ++i)
            walk_keepalive();
        if (a->mbs_out)
            XDR_DESTROY(a->mbs_out);
        a->mbs_out = nullptr;
        a->mbs_out_fd = -1;
        a->CCflag = 0;
    }).join();
    Files_traversed_per_time_call = was;
    std::string wire;
    char buf[512];
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 0) == 1) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        wire.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    close(out[1]);
    // One item: TRUE, then kind 5.
    static const std::string item("\0\0\0\1\0\0\0\5", 8);
    size_t n = 0;
    for (size_t at = 0; (at = wire.find(item, at)) != std::string::npos; at += item.size())
        ++n;
    return wire.size() == n * item.size() ? n : ~size_t(0);
}

TEST(WalkKeepalive, TheClockIsReadEveryIntervalOfEntries)
{
    // The first look at the clock of a thread always finds 60 seconds gone;
    // the next within the minute does not.
    for (int every : {1, 3, 1000}) {
        SCOPED_TRACE(every);
        EXPECT_EQ(scout_keepalives(every, every - 1), 0u);
        EXPECT_EQ(scout_keepalives(every, every), 1u);
        EXPECT_EQ(scout_keepalives(every, 3 * every), 1u);
    }
}

TEST_F(Values, TheSaveReadsThroughTheWalkersRead)
{
    asm_layer_install();
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "the quick brown fox jumps over the lazy dog ";
    put(root + "/words", text);
    // The save-stream layer's read of a handle is the walker's tuned read.
    int fd = open((root + "/words").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fhandle_t f;
    fhandle_init(&f, fd);
    std::string got(text.size(), '\0');
    EXPECT_EQ(asm_read(&f, got.data(), got.size()), static_cast<long>(text.size()));
    EXPECT_EQ(got, text);
    fhandle_end(&f);
    close(fd);
    // And the save holds the file as it is.
    EXPECT_EQ(save(), OK) << said;
    const std::string saved = testutil::read_file(stream);
    EXPECT_NE(saved.find(text.substr(0, 400)), std::string::npos);
}

// Every saved regular file claims mode 0601 and owner 4242.
int claiming_ca_setup(sv_t *sv, const statattr *st, uca *attrs)
{
    const int r = file_ca_setup_uca(sv, st, attrs);
    if (r == OK && S_ISREG(st->st_mode)) {
        attrs->u.ux.ua.ua_mode = S_IFREG | 0601;
        attrs->u.ux.ua.ua_uid = 4242;
    }
    return r;
}

// Mode and owner of each save record of the stream, by name.
std::map<std::string, std::pair<uint64_t, uint64_t>> recorded(const std::string &stream)
{
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;
    FILE *fp = std::fopen(stream.c_str(), "rb");
    if (!fp)
        return out;
    XDR x{};
    xdrstdio_create(&x, fp, XDR_DECODE);
    for (;;) {
        sfhead h{};
        if (!xdr_sfhead(&x, &h) || !h.sf_more) {
            xdr_sfhead(&__xdr, &h);
            break;
        }
        uca *o = uca_alloc();
        if (uca_get(&h.sf_saverec, o))
            out[h.sf_saverec.sr_filename] = {uca_mode(o), uca_uid(o)};
        const bool ok = consume_filedata(&x, 1, h.sf_magic != SF_MAGIC1 && h.sf_magic != SF_MAGIC4);
        uca_free(o);
        xdr_sfhead(&__xdr, &h);
        if (!ok)
            break;
    }
    XDR_DESTROY(&x);
    std::fclose(fp);
    return out;
}

TEST_F(Values, TheAttributeSetUpSlotIsWhatTheSaveRecordCarries)
{
    asm_layer_install();
    put(root + "/f", "data\n");
    ASSERT_EQ(chmod((root + "/f").c_str(), 0644), 0);
    file_init();
    ca_setup_func = reinterpret_cast<void *>(&claiming_ca_setup);
    EXPECT_EQ(save(), OK) << said;
    file_init();
    auto got = recorded(stream);
    ASSERT_EQ(got.count("f"), 1u);
    EXPECT_EQ(got["f"], std::make_pair(uint64_t(S_IFREG | 0601), uint64_t(4242)));
    ASSERT_EQ(got.count("./"), 1u) << "the directory is recorded as it is";
    EXPECT_EQ(got["./"].first & 07777, 0750u);
    // The default again: the file's own mode and owner.
    EXPECT_EQ(save(), OK) << said;
    got = recorded(stream);
    EXPECT_EQ(got["f"], std::make_pair(uint64_t(S_IFREG | 0644), uint64_t(geteuid())));
}

TEST(FullPath, DefaultAgreesWithRealpath)
{
    asmtest::TempDir t;
    ASSERT_EQ(mkdir((t.path + "/real").c_str(), 0700), 0);
    put(t.path + "/real/f", "x");
    ASSERT_EQ(symlink("real", (t.path + "/via").c_str()), 0);
    char was[4096];
    ASSERT_NE(getcwd(was, sizeof was), nullptr);
    ASSERT_EQ(chdir(t.path.c_str()), 0);
    file_init();
    for (const char *name : {"via/f", "./real/../real/f", "real"}) {
        const std::string want = testutil::run_output("realpath -- '" + std::string(name) + "'");
        const char *got = asm_fullpath(name);
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(std::string(got) + "\n", want) << name;
    }
    errno = 0;
    EXPECT_EQ(asm_fullpath("absent/f"), nullptr);
    ASSERT_EQ(chdir(was), 0);
}

}  // namespace
