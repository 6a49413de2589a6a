// The save-set data-file and CDSF stream modules: ssdfasm's old-form save
// files recovered into new files below a target device (names with
// backslashes, files that exist, no device, names leaving the device);
// CDSF streams built section by section with the save-stream filters
// rebuilt into a tree below the id file's name, with failures that keep
// the stream in step and return their status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/asm/modules/asm_ssdfasm.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "testutil/asm_mods_fixture.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "qvr/lib/protocols/saverec.h"

namespace {

struct Ssdf : modtest::Tree {
    ssdf_device dev{};
    void SetUp() override
    {
        modtest::Tree::SetUp();
        dev = ssdf_device{target.c_str(), '/'};
    }
    void TearDown() override
    {
        ssdfasm_set_device(nullptr);
        cdsfasm_set_stream(nullptr);
        modtest::Tree::TearDown();
    }
};

// The module's name stays out of its save records: the component that owns
// the target device picks the module. Files ending ".dat" go to ssdfasm,
// the others are read past; the worst status.
int ssdf_recover(const std::string &stream, std::string &said, const std::string &err)
{
    FILE *fp = std::fopen(stream.c_str(), "rb");
    if (!fp)
        return -1;
    svsess_t ctx{};
    xdrstdio_create(&ctx.sv_xdr, fp, XDR_DECODE);
    int worst = ASM_OK;
    said = testutil::capture_stderr(err, [&] {
        for (;;) {
            sfhead h{};
            if (!xdr_sfhead(&ctx.sv_xdr, &h) || !h.sf_more) {
                xdr_sfhead(&__xdr, &h);
                break;
            }
            const std::string name = h.sf_saverec.sr_filename ? h.sf_saverec.sr_filename : "";
            int r = ASM_OK;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0) {
                EXPECT_EQ(h.sf_magic, SF_MAGIC4) << name;
                r = ssdfasm_recover(&ctx, &h, nullptr);
            } else {
                uint32_t sum = 0;
                r = consume_filedata(&ctx.sv_xdr, 0, h.sf_magic == SF_MAGIC3) &&
                            xdr_checksum(&ctx.sv_xdr, &sum)
                        ? ASM_OK
                        : ASM_ERROR;
            }
            xdr_sfhead(&__xdr, &h);
            worst = r > worst ? r : worst;
            if (r == ASM_ERROR)
                break;
        }
    });
    XDR_DESTROY(&ctx.sv_xdr);
    std::fclose(fp);
    return worst;
}

TEST_F(Ssdf, FilesRoundTripBelowTheDevice)
{
    modtest::put(root + "/.qvr", "ssdfasm : *.dat\n");
    const std::string big = modtest::noise(100000, 4);
    modtest::put(root + "/one.dat", big);
    modtest::put(root + "/two.dat", "");
    ASSERT_EQ(save(root), ASM_OK) << said;
    ssdfasm_set_device(&dev);
    ASSERT_EQ(ssdf_recover(stream, said, t.path + "/err"), ASM_OK) << said;
    EXPECT_TRUE(modtest::slurp(target + root + "/one.dat") == big);
    EXPECT_EQ(modtest::slurp(target + root + "/two.dat"), "");
    // A file that is there is not overwritten: each says so, the stream
    // stays in step and the run ends with WARNING, not ERROR.
    modtest::put(target + root + "/one.dat", "kept");
    ASSERT_EQ(unlink((target + root + "/two.dat").c_str()), 0);
    EXPECT_EQ(ssdf_recover(stream, said, t.path + "/err"), ASM_WARNING) << said;
    EXPECT_NE(said.find("Failed to create " + root + "/one.dat"), std::string::npos) << said;
    EXPECT_EQ(modtest::slurp(target + root + "/one.dat"), "kept");
    EXPECT_EQ(modtest::slurp(target + root + "/two.dat"), "");
    // Without a device: each file refused, in step.
    ssdfasm_set_device(nullptr);
    EXPECT_EQ(ssdf_recover(stream, said, t.path + "/err"), ASM_WARNING) << said;
    EXPECT_NE(said.find("device is null"), std::string::npos) << said;
}

TEST_F(Ssdf, CreatedirsRewritesSeparatorsAndStaysBelowTheDevice)
{
    const std::string outside = t.path + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (target + "/planted").c_str()), 0);
    ssdfasm_set_device(&dev);
    struct Case {
        const char *path;
        const char *rewritten;
        int result;
        const char *made;  // a directory that must exist after, or ""
    } cases[] = {
        {"a\\b\\file", "a/b/file", ASM_OK, "a/b"},
        {"plain", "plain", ASM_OK, ""},
        {"\\lead", "/lead", ASM_OK, ""},
        {"x/../../escape/f", "x/../../escape/f", ASM_ERROR, ""},
        {"planted/sub/f", "planted/sub/f", ASM_ERROR, ""},
    };
    for (const Case &c : cases) {
        std::string p = c.path;
        EXPECT_EQ(ssdfasm_createdirs(p.data()), c.result) << c.path;
        EXPECT_STREQ(p.c_str(), c.rewritten);
        if (*c.made) {
            struct stat st {};
            EXPECT_EQ(stat((target + "/" + c.made).c_str(), &st), 0) << c.path;
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
    }
    EXPECT_EQ(modtest::sh("ls -A '" + outside + "' '" + t.path + "' | grep -c escape"), "0\n");
    EXPECT_EQ(modtest::sh("ls -A '" + outside + "'"), "");
}

TEST(SsidFileName, LastComponent)
{
    const char *cases[][2] = {{"/x/y/ssid", "ssid"}, {"ssid", "ssid"}, {"/ssid", "ssid"}};
    for (auto &c : cases) {
        char out[CDSF_DIR_MAX];
        setssidFileName(c[0], out);
        EXPECT_STREQ(out, c[1]) << c[0];
    }
}

// A CDSF stream: save files of sections in the 64-bit header form.
struct CdsfStream {
    std::vector<char> buf = std::vector<char>(1 << 20);
    XDR x{};
    CdsfStream() { __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE); }
    void section(uint32_t type, const std::string &body = "", uint64_t claimed = UINT64_MAX)
    {
        asdf_hdr64 h{type, claimed == UINT64_MAX ? body.size() : claimed};
        ASSERT_TRUE(xdr_asdf_hdr64(&x, &h));
        if (type > 0xFF && !body.empty()) {
            ASSERT_TRUE(__qjmo_xdr_opaque(&x, const_cast<char *>(body.data()),
                                          static_cast<uint32_t>(body.size())));
        }
    }
    void end()
    {
        section(0);
        uint32_t sum = 0;
        ASSERT_TRUE(xdr_checksum(&x, &sum));
    }
    uint32_t size() { return XDR_GETPOS(&x); }
};

struct Cdsf : Ssdf {
    cdsf_stream cs{};
    std::string ssid = "/nsr/ss/4711";
    std::vector<int> results;
    void SetUp() override
    {
        Ssdf::SetUp();
        cs.ssid_path = ssid.c_str();
        ssdfasm_set_device(&dev);
        cdsfasm_set_stream(&cs);
    }
    // Reads save files named by names until the stream ends; the results.
    void run(CdsfStream &s, const std::vector<std::string> &names)
    {
        const uint32_t n = s.size();
        svsess_t ctx{};
        __qjmo_xdrmem_create(&ctx.sv_xdr, s.buf.data(), static_cast<int>(n), XDR_DECODE);
        results.clear();
        said = testutil::capture_stderr(t.path + "/err", [&] {
            for (const std::string &name : names) {
                sfhead h{};
                std::string copy = name;
                h.sf_saverec.sr_filename = copy.data();
                results.push_back(cdsfasm_recover(&ctx, &h, nullptr));
            }
        });
        EXPECT_EQ(XDR_GETPOS(&ctx.sv_xdr), n) << "stream not consumed";
    }
};

TEST_F(Cdsf, TreeRebuiltBelowTheIdFileName)
{
    CdsfStream s;
    s.section(CDSF_DIR_BEGIN);
    s.end();  // a
    s.section(CDSF_FILE_BEGIN);
    s.section(0x9F00, "container meta");
    s.section(CDSF_FILE_DATA, "hello");
    s.section(CDSF_FILE_DATA, " world");
    s.section(CDSF_FILE_END);
    s.end();  // f
    s.section(CDSF_DIR_END);
    s.end();  // a
    s.section(CDSF_FILE_DATA64, "top");
    s.section(CDSF_FILE_END);
    s.end();  // g
    run(s, {"a", "f", "a", "g"});
    EXPECT_EQ(results, (std::vector<int>{ASM_OK, ASM_OK, ASM_OK, ASM_OK})) << said;
    EXPECT_EQ(modtest::slurp(target + "/4711/a/f"), "hello world");
    EXPECT_EQ(modtest::slurp(target + "/4711/g"), "top");
    EXPECT_STREQ(cs.cur_dir, "4711");
}

TEST_F(Cdsf, FailuresReturnTheirStatusAndKeepTheStreamInStep)
{
    const std::string outside = t.path + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((target + "/4711").c_str(), 0755), 0);
    ASSERT_EQ(symlink(outside.c_str(), (target + "/4711/planted").c_str()), 0);
    CdsfStream s;
    s.section(CDSF_FILE_DATA, "evil");
    s.section(CDSF_FILE_END);
    s.end();  // ../escape
    s.section(CDSF_DIR_BEGIN);
    s.end();  // planted
    s.section(CDSF_FILE_DATA, "through the link");
    s.end();  // planted/f
    s.section(CDSF_FILE_DATA, "fine");
    s.section(CDSF_FILE_END);
    s.end();  // good
    run(s, {"../escape", "planted", "planted/f", "good"});
    EXPECT_EQ(results, (std::vector<int>{ASM_ERROR, ASM_ERROR, ASM_ERROR, ASM_OK})) << said;
    EXPECT_EQ(modtest::slurp(target + "/4711/good"), "fine");
    EXPECT_EQ(modtest::sh("ls -A '" + outside + "'"), "");
    EXPECT_EQ(access((target + "/escape").c_str(), F_OK), -1);
    EXPECT_EQ(access((t.path + "/escape").c_str(), F_OK), -1);

    // No stream context: 197902, and the file still read to its end.
    cdsfasm_set_stream(nullptr);
    CdsfStream t2;
    t2.section(CDSF_FILE_DATA, "lost");
    t2.end();
    run(t2, {"x"});
    EXPECT_EQ(results, std::vector<int>{ASM_ERROR});
    EXPECT_NE(said.find("Could not get Thread local storage for CDSF stream"), std::string::npos)
        << said;
}

TEST_F(Cdsf, ABodyLongerThanTheStreamFails)
{
    CdsfStream s;
    s.section(CDSF_FILE_DATA64, "", 1ull << 40);
    const uint32_t n = s.size();
    svsess_t ctx{};
    __qjmo_xdrmem_create(&ctx.sv_xdr, s.buf.data(), static_cast<int>(n + 64), XDR_DECODE);
    sfhead h{};
    std::string name = "f";
    h.sf_saverec.sr_filename = name.data();
    int r = 0;
    said = testutil::capture_stderr(t.path + "/err",
                                    [&] { r = cdsfasm_recover(&ctx, &h, nullptr); });
    EXPECT_EQ(r, ASM_ERROR);
}

// A directory whose path would not fit the stream's directory room is
// refused, never entered under a cut name; one that just fits is made.
TEST_F(Cdsf, ADirectoryPathMustFitItsRoom)
{
    // "4711", "/" and the name take all of the room but its end byte.
    const size_t most = static_cast<size_t>(CDSF_DIR_MAX) - 1 - std::strlen("4711/");
    std::string fits;
    while (fits.size() < most)
        fits += std::string(99, 'd') + "/";
    fits.resize(most);
    if (fits.back() == '/')
        fits.back() = 'e';
    CdsfStream s;
    s.section(CDSF_DIR_BEGIN);
    s.end();  // one byte over
    s.section(CDSF_DIR_BEGIN);
    s.end();  // fits
    run(s, {fits + "x", fits});
    EXPECT_EQ(results, (std::vector<int>{ASM_ERROR, ASM_OK})) << said;
    EXPECT_EQ(std::string(cs.cur_dir), "4711/" + fits);
    struct stat st {};
    EXPECT_EQ(stat((target + "/4711/" + fits.substr(0, 2000)).c_str(), &st), 0);
}

}  // namespace

namespace {

// A verify does not read CDSF data: it says so and reads past the file in
// the stream's 64-bit header form; a stream cut inside the file fails it.
TEST_F(Cdsf, VerifySaysItIsUnsupportedAndKeepsTheStreamInStep)
{
    asm_layer_install();
    const asmrfunc *rf = find_asmrfunc("cdsfasm");
    ASSERT_NE(rf, nullptr);
    ASSERT_NE(rf->verify, nullptr);
    CdsfStream s;
    s.section(CDSF_FILE_DATA, std::string(20000, 'v'));
    s.section(CDSF_FILE_END);
    s.end();
    const uint32_t n = s.size();
    for (const uint32_t given : {n, n - 100}) {
        SCOPED_TRACE(given);
        svsess_t ctx{};
        __qjmo_xdrmem_create(&ctx.sv_xdr, s.buf.data(), static_cast<int>(given), XDR_DECODE);
        sfhead h{};
        std::string name = "f";
        h.sf_saverec.sr_filename = name.data();
        int r = -1;
        said = testutil::capture_stderr(t.path + "/err",
                                        [&] { r = rf->verify(&ctx, &h, nullptr); });
        EXPECT_EQ(r, given == n ? ASM_OK : ASM_ERROR) << said;
        EXPECT_NE(said.find("cdsfasm_verify - unsupported function"), std::string::npos) << said;
        if (given == n) {
            EXPECT_EQ(XDR_GETPOS(&ctx.sv_xdr), n);
        }
    }
    EXPECT_EQ(access((target + "/4711/f").c_str(), F_OK), -1);
}

}  // namespace
