// One entry saved in the old chunked data form, and counted in estimate
// mode; the stream's tail is parsed byte by byte here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_savefile.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "testutil/asm_fixture.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Reads four bytes in network order; the caller makes sure they exist. Each byte is widened before
// the shift, so a high first byte does not overflow a signed int.
uint32_t be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Sets up what save_file needs for a single entry: the working directory is the temporary one, so
// "f" opens by its short name, while the shared Name holds the full path.
struct OneEntry : ::testing::Test {
    asmtest::TempDir t;
    char was[4096]{};
    char name[16] = "f";
    sv_t sv{};
    svsess_t sess{};
    svstate_t state{};

    void SetUp() override
    {
        ASSERT_NE(getcwd(was, sizeof was), nullptr);
        ASSERT_EQ(chdir(t.path.c_str()), 0);
        sv.sv_sess = &sess;
        sv.sv_state = &state;
        asm_t *a = get_asm_t_varp();
        std::snprintf(a->Name, ASM_NAME_MAX, "%s/f", t.path.c_str());
        sv.sv_name = name;
        sv.sv_fname = name;
        // Points at the last character of the full path, which is the "f" itself.
        sv.sv_ep = a->Name + std::strlen(a->Name) - 1;
        Quit = 0;
    }
    // Bflg is in the shared state and would turn a later test's save into an estimate.
    void TearDown() override
    {
        get_asm_t_varp()->Bflg = 0;
        ASSERT_EQ(chdir(was), 0);
    }
};

TEST_F(OneEntry, OldFormDataGoesInChunksOfAtMost8192)
{
    // 20000 bytes split into 8192 + 8192 + 3616, and an empty file has no chunk at all.
    const struct {
        size_t size;
        std::vector<uint32_t> chunks;
    } cases[] = {
        {0, {}},
        {10, {10}},
        {8192, {8192}},
        {20000, {8192, 8192, 3616}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string data(c.size, '\0');
        for (size_t i = 0; i < c.size; ++i)
            data[i] = static_cast<char>(i * 7 + 1);
        FILE *f = std::fopen("f", "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        statattr st{};
        ASSERT_EQ(asm_lstat("f", &st), 0);
        FILE *fp = std::fopen("stream", "wb+");
        xdrstdio_create(&sess.sv_xdr, fp, XDR_ENCODE);
        EXPECT_EQ(save_file(&sv, &st), OK);
        XDR_DESTROY(&sess.sv_xdr);
        // Also makes the switch from writing to reading on the same FILE valid, which C requires a
        // repositioning call for.
        std::rewind(fp);
        XDR x{};
        xdrstdio_create(&x, fp, XDR_DECODE);
        sfhead h{};
        ASSERT_TRUE(xdr_sfhead(&x, &h));
        EXPECT_EQ(h.sf_magic, SF_MAGIC4);
        EXPECT_EQ(h.sf_saverec.sr_catype, 0x03051892u);
        EXPECT_STREQ(h.sf_saverec.sr_filename, "f");
        EXPECT_EQ(h.sf_saverec.sr_fid.fileid_len, 8u);
        xdr_sfhead(&__xdr, &h);
        XDR_DESTROY(&x);
        // The header was decoded through fp, so the file position is now the first byte after it,
        // where the data begins.
        const long at = std::ftell(fp);
        std::string tail;
        for (int ch; (ch = std::fgetc(fp)) != EOF;)
            tail.push_back(static_cast<char>(ch));
        std::fclose(fp);
        ASSERT_GT(at, 0);
        auto *p = reinterpret_cast<const unsigned char *>(tail.data());
        size_t off = 0;
        std::string got;
        std::vector<uint32_t> chunks;
        // Each chunk is a TRUE word, a length word and the data padded to four bytes. For n = 10
        // the padded length is 12, so off moves by 20. The bound on off + 8 keeps both words
        // inside the tail.
        while (off + 8 <= tail.size() && be32(p + off) == 1) {
            const uint32_t n = be32(p + off + 4);
            chunks.push_back(n);
            got.append(tail, off + 8, n);
            off += 8 + ((n + 3) & ~3u);
        }
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(got, data);
        // The closing FALSE and the checksum, nothing after.
        ASSERT_EQ(tail.size(), off + 8);
        // The remaining four bytes are the checksum, whose value is not compared.
        EXPECT_EQ(be32(p + off), 0u);
    }
}

TEST_F(OneEntry, EstimateCountsDataAndTrailers)
{
    // Data counts the padded bytes plus 8 for each chunk's two words: 10 bytes give 12 + 8, and
    // 8193 bytes make two chunks, 8196 + 16. The trailer of 8 is the closing FALSE and the
    // checksum, counted even for an empty file. UINT64_MAX marks a row whose data count is not
    // compared.
    const struct {
        uint32_t asdf;
        size_t size;
        uint64_t data, trailer;
    } cases[] = {
        {0, 10, 12 + 8, 8},
        {0, 0, 0, 8},
        {0, 8193, 8196 + 16, 8},
        {1, 0, UINT64_MAX, 12},  // the section estimate is the writer's own
    };
    // With Bflg set save_file only counts. The session's XDR stream is never created in this test,
    // so nothing may be written to it.
    get_asm_t_varp()->Bflg = 1;
    for (auto &c : cases) {
        FILE *f = std::fopen("f", "wb");
        std::string data(c.size, 'z');
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
        statattr st{};
        ASSERT_EQ(asm_lstat("f", &st), 0);
        state.sv_asdf = c.asdf;
        sv.sv_data_bytes = sv.sv_trailer_bytes = sv.sv_nrecords = 0;
        EXPECT_EQ(save_file(&sv, &st), OK);
        if (c.data != UINT64_MAX) {
            EXPECT_EQ(sv.sv_data_bytes, c.data) << c.size;
        }
        EXPECT_EQ(sv.sv_trailer_bytes, c.trailer) << c.size;
        EXPECT_EQ(sv.sv_nrecords, 1u);
    }
}

// The name a save records under a prefix: a backslash after the prefix
// unless it is empty or ends in one, every slash of the name a backslash.
TEST(SaveFilePrefix, NamesBecomeWindowsNamesUnderThePrefix)
{
    // A leading slash is converted and not merged with the separator: "C:" and "/a/b" give two
    // backslashes after the colon, one added and one from the name. A null prefix acts like an
    // empty one and adds no separator.
    const struct {
        const char *prefix;
        const char *name;
        const char *want;
    } rows[] = {
        {"C:", "/a/b", "C:\\\\a\\b"}, {"C:\\", "/a", "C:\\\\a"},    {"", "/a/b", "\\a\\b"},
        {nullptr, "x/y", "x\\y"},     {"D:", "plain", "D:\\plain"},
    };
    for (const auto &row : rows) {
        char *got = save_file_prefixed_name(row.prefix, row.name);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, row.want) << (row.prefix ? row.prefix : "(none)") << " " << row.name;
        std::free(got);
    }
}

}  // namespace
