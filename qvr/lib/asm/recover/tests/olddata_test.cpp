// Save files in the old chunked data form (header magics 0x09265900 and
// 0x09265904) recover through the default module: the chunks become the
// file, a failed write skips the rest and the next save file still
// recovers, a chunk over 9000 bytes is a bad stream. The client's name
// space picks the save-set data-file module, which reads the same form.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

constexpr int64_t MTIME = 1600000000;

struct OldFile {
    std::string path;
    uint64_t magic;
    std::vector<std::string> chunks;
    bool module_named = true;  // the save record names the default module
};

std::string noise(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

// One regular file's save file, its data as the given chunks.
void put_file(XDR *x, const OldFile &o)
{
    uint64_t size = 0;
    for (auto &c : o.chunks)
        size += c.size();
    uca a{};
    a.uca_catype = UCA_UNIX;
    a.u.ux.ua.ua_type = 1;
    a.u.ux.ua.ua_mode = 0100640;
    a.u.ux.ua.ua_nlink = 1;
    a.u.ux.ua.ua_uid = geteuid();
    a.u.ux.ua.ua_gid = getegid();
    a.u.ux.ua.ua_size = size;
    a.u.ux.ua.ua_atime = a.u.ux.ua.ua_mtime = a.u.ux.ua.ua_ctime = MTIME;
    a.u.ux.ext.exttype = EXT_NONE;
    std::string cattr(512, '\0');
    XDR m{};
    __qjmo_xdrmem_create(&m, cattr.data(), 512, XDR_ENCODE);
    ASSERT_TRUE(xdr_qvrattr(&m, &a));
    cattr.resize(XDR_GETPOS(&m));
    XDR_DESTROY(&m);
    std::string name = o.path;
    sfhead h{};
    h.sf_more = TRUE;
    h.sf_magic = o.magic;
    h.sf_saverec.sr_filename = name.data();
    h.sf_saverec.sr_size = size;
    h.sf_saverec.sr_savetime = MTIME;
    h.sf_saverec.sr_ar = o.module_named ? &Default_ar : nullptr;
    h.sf_saverec.sr_catype = 0x92051804u;
    h.sf_saverec.sr_cattr = {static_cast<uint32_t>(cattr.size()), cattr.data()};
    ASSERT_TRUE(xdr_sfhead(x, &h));
    for (const std::string &c : o.chunks) {
        bool_t t = TRUE;
        ASSERT_TRUE(__qjmo_xdr_bool(x, &t));
        char *p = const_cast<char *>(c.data());
        uint32_t n = static_cast<uint32_t>(c.size());
        ASSERT_TRUE(__qjmo_xdr_bytes(x, &p, &n, 0xFFFFFFFFu));
    }
    bool_t f = FALSE;
    ASSERT_TRUE(__qjmo_xdr_bool(x, &f));
    uint32_t sum = 0;
    ASSERT_TRUE(xdr_checksum(x, &sum));
}

std::string slurp(const std::string &p)
{
    FILE *f = std::fopen(p.c_str(), "rb");
    if (!f)
        return "<absent>";
    std::string s;
    char b[65536];
    for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;)
        s.append(b, n);
    std::fclose(f);
    return s;
}

struct OldForm : ::testing::Test {
    asmtest::TempDir t;
    std::string dir = t.path + "/tree";
    std::string stream = t.path + "/stream";
    std::string said;
    char was_mode = 0;
    bool stop_on_error = false;

    void SetUp() override
    {
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        asm_t *a = get_asm_t_varp();
        a->Perm = 0;
        a->Ianswer = 'y';
        a->Iflg = &a->Ianswer;
        was_mode = a->Mode;
        a->Mode = 'r';
    }
    void TearDown() override
    {
        asm_t *a = get_asm_t_varp();
        a->Ianswer = 'n';
        a->Mode = was_mode;
    }
    void write_stream(const std::vector<OldFile> &files)
    {
        FILE *fp = std::fopen(stream.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        XDR x{};
        xdrstdio_create(&x, fp, XDR_ENCODE);
        for (const OldFile &o : files)
            put_file(&x, o);
        sfhead end{};
        ASSERT_TRUE(__qjmo_xdr_bool(&x, &end.sf_more));
        XDR_DESTROY(&x);
        std::fclose(fp);
    }
    int recover()
    {
        FILE *fp = std::fopen(stream.c_str(), "rb");
        EXPECT_NE(fp, nullptr);
        svsess_t rs{};
        rs.sv_stop_on_error = stop_on_error;
        xdrstdio_create(&rs.sv_xdr, fp, XDR_DECODE);
        int r = 0;
        said = testutil::capture_stderr(t.path + "/err", [&] { r = asm_recover(&rs, nullptr); });
        XDR_DESTROY(&rs.sv_xdr);
        std::fclose(fp);
        return r;
    }
};

TEST_F(OldForm, ChunksBecomeTheFileInBothMagics)
{
    const std::string a1 = noise(9000, 1), a2 = noise(500, 2), b = "second\n";
    write_stream({{dir + "/one", SF_MAGIC4, {a1, a2}},
                  {dir + "/two", SF_MAGIC1, {b}},
                  {dir + "/empty", SF_MAGIC4, {}}});
    ASSERT_EQ(recover(), ASM_OK) << said;
    EXPECT_EQ(slurp(dir + "/one"), a1 + a2);
    EXPECT_EQ(slurp(dir + "/two"), b);
    EXPECT_EQ(slurp(dir + "/empty"), "");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/one").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, MTIME);
}

TEST_F(OldForm, FailedWriteSkipsTheRestAndTheNextFileRecovers)
{
    // The file-size limit stops the first file's writes in its second chunk.
    const std::string c1 = noise(9000, 3), c2 = noise(9000, 4), c3 = noise(9000, 5);
    write_stream({{dir + "/big", SF_MAGIC4, {c1, c2, c3}}, {dir + "/after", SF_MAGIC4, {"ok\n"}}});
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 12000;
    auto was = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const int r = recover();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, was);
    EXPECT_EQ(r, ASM_WARNING) << said;
    EXPECT_NE(said.find("write failed to " + dir + "/big"), std::string::npos) << said;
    // What was written stays under no name: the file is not recovered.
    EXPECT_NE(said.find(dir + "/big is not recovered"), std::string::npos) << said;
    // The write is what failed: the file did not shrink while it was saved.
    EXPECT_EQ(said.find("during save"), std::string::npos) << said;
    EXPECT_EQ(slurp(dir + "/big"), "<absent>");
    EXPECT_EQ(slurp(dir + "/after"), "ok\n");
    // Told to stop on an error, the failed write is one.
    stop_on_error = true;
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const int stopped = recover();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, was);
    EXPECT_EQ(stopped, ASM_ERROR) << said;
    EXPECT_EQ(slurp(dir + "/big"), "<absent>");
}

TEST_F(OldForm, ChunkOverTheLimitOrACutStreamIsABadStream)
{
    struct Row {
        const char *what;
        std::string chunk;
        bool cut;  // the stream ends where the flag after the chunk stands
        const char *said;
    } rows[] = {
        {"a chunk over the limit", noise(9001, 6), false, "xdr bytes failed -- bad save stream"},
        {"a stream cut after a chunk", noise(100, 7), true, "xdr bool failed -- bad save stream"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.cut) {
            write_stream({{dir + "/bad", SF_MAGIC4, {r.chunk}}});
            // The flag, the checksum and the stream's end flag go.
            ASSERT_EQ(truncate(stream.c_str(), static_cast<off_t>(slurp(stream).size()) - 12), 0);
        } else {
            write_stream(
                {{dir + "/bad", SF_MAGIC4, {r.chunk}}, {dir + "/after", SF_MAGIC4, {"x"}}});
        }
        EXPECT_EQ(recover(), ASM_ERROR) << said;
        EXPECT_NE(said.find(r.said), std::string::npos) << said;
    }
}

TEST_F(OldForm, ClientNameSpaceChoosesTheModule)
{
    // Without a device the data-file module refuses the file but reads it.
    struct {
        uint32_t ns;
        const char *module;
        int status;
        const char *data;
    } cases[] = {{1, "uasm", ASM_OK, "data\n"}, {12, "ssdfasm", ASM_WARNING, "<absent>"}};
    const uint32_t was_ns = get_client_namespace();
    const int32_t was_v = Vflag;
    Vflag = 1;
    for (auto &k : cases) {
        SCOPED_TRACE(k.module);
        const std::string name = dir + "/by-" + k.module;
        // No module named in the record: the name space decides.
        write_stream({{name, SF_MAGIC4, {"data\n"}, false}});
        set_client_namespace(k.ns);
        const int r = recover();
        set_client_namespace(was_ns);
        EXPECT_EQ(r, k.status) << said;
        // At verbosity 1 the default module shows the bare path, any other
        // module "<module> -r <path>".
        const std::string line = std::string(k.ns == 1 ? "" : std::string(k.module) + " -r ") +
                                 name + "\n";
        EXPECT_NE(said.find(line), std::string::npos) << said;
        EXPECT_EQ(said.find(" -r " + name),
                  k.ns == 1 ? std::string::npos : said.find(line) + std::strlen(k.module))
            << said;
        EXPECT_EQ(slurp(name), k.data);
    }
    Vflag = was_v;
}

// The compact display: one "." for every 20 files recovered, counted over
// the process (this is the only test that selects it); other types show one
// line per file.
TEST_F(OldForm, RecoveryTypesOneAndTwoWriteADotEveryTwentyFiles)
{
    struct {
        int type;
        int files;
        size_t dots;
    } cases[] = {{1, 45, 2}, {2, 14, 0}, {2, 1, 1}, {0, 3, 0}, {1, 19, 0}, {1, 1, 1}};
    const int32_t was_v = Vflag;
    Vflag = 1;
    // The names an earlier case made are kept as they are.
    get_asm_t_varp()->Ianswer = 'N';
    for (auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.files));
        std::vector<OldFile> files;
        for (int i = 0; i < k.files; ++i)
            files.push_back(
                {dir + "/t" + std::to_string(k.type) + "-" + std::to_string(i), SF_MAGIC4, {"x"}});
        write_stream(files);
        setRecoveryType(k.type);
        int r = 0;
        std::fflush(stdout);
        const int saved = dup(1);
        const std::string out_path = t.path + "/out";
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        dup2(fd, 1);
        close(fd);
        r = recover();
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        setRecoveryType(0);
        EXPECT_EQ(r, ASM_OK) << said;
        EXPECT_EQ(slurp(out_path), std::string(k.dots, '.'));
        size_t lines = 0;
        for (int i = 0; i < k.files; ++i)
            lines += said.find(files[i].path + "\n") != std::string::npos;
        EXPECT_EQ(lines, k.type == 0 ? static_cast<size_t>(k.files) : 0u) << said;
        for (auto &f : files)
            EXPECT_EQ(slurp(f.path), "x");
    }
    Vflag = was_v;
}

}  // namespace
