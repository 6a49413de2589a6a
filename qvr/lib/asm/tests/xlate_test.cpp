// The xlate module: the stored section layout (big-endian inner header, body
// words XORed with the word constant read little-endian), sections whose
// lengths do not fit their section, the byte filter and the old item form,
// and a tree saved with the module and recovered through the walker.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "qvr/lib/asm/asm_xlate.h"
#include "qvr/lib/asm/tests/mods_fixture.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/sessions/session_state.h"
#include "rpc/lib/xdr_mem.h"

namespace {

using Bytes = std::vector<unsigned char>;

uint32_t be32(const unsigned char *p) { return uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint32_t le32(const unsigned char *p) { return uint32_t{p[3]} << 24 | p[2] << 16 | p[1] << 8 | p[0]; }

// The unwrap list as it was, for the other tests of this program.
struct UnwrapKeeper {
    std::vector<std::pair<asdf_unwrap_entry *, asdf_unwrap_fn>> saved;
    UnwrapKeeper()
    {
        for (asdf_unwrap_entry *e = Default_unwrap_list; e; e = e->next)
            saved.emplace_back(e, e->unwrap);
        xlate_install_unwrap();
    }
    ~UnwrapKeeper()
    {
        for (auto &[e, fn] : saved)
            e->unwrap = fn;
    }
};

TEST(XlateWrap, StoredLayoutAndRoundTrip)
{
    UnwrapKeeper keep;
    for (uint32_t n : {1u, 5u, 8u, 4099u}) {
        Bytes plain(n);
        for (uint32_t i = 0; i < n; ++i)
            plain[i] = static_cast<unsigned char>(i * 7 + 3);
        // Room: the wrapper's header in front, padding behind.
        Bytes buf(16 + n + 4);
        auto *inner = reinterpret_cast<asdf_hdr *>(buf.data() + 8);
        inner->typevers = 0x0100;
        inner->length = n;
        std::memcpy(buf.data() + 16, plain.data(), n);
        asdf_hdr *outer = xlateasm::asdf_xlate_wrap(inner, nullptr, nullptr, nullptr);
        ASSERT_EQ(reinterpret_cast<unsigned char *>(outer), buf.data());
        EXPECT_EQ(outer->typevers, 0x1400u);
        EXPECT_EQ(outer->length, n + 8);
        unsigned char *body = buf.data() + 8;
        EXPECT_EQ(be32(body), 0x0100u);
        EXPECT_EQ(be32(body + 4), n);
        // Whole words compared as little-endian numbers, the tail bytewise.
        for (uint32_t w = 0; w + 4 <= n; w += 4)
            EXPECT_EQ(le32(body + 8 + w) ^ XLATE_WORD, le32(plain.data() + w)) << n << " @" << w;
        for (uint32_t i = n & ~3u; i < n; ++i)
            EXPECT_EQ(body[8 + i] ^ static_cast<unsigned char>(XLATE_WORD >> (8 * (i & 3))), plain[i]);
        fhandle_t f{};
        f.status = ASM_OK;
        unsigned char *b = body;
        asdf_hdr *back = asdf_unwrap_section(outer, &f, &b, nullptr);
        ASSERT_NE(back, nullptr) << n;
        EXPECT_EQ(back->typevers, 0x0100u);
        ASSERT_EQ(back->length, n);
        EXPECT_EQ(Bytes(b, b + n), plain);
        EXPECT_EQ(f.status, ASM_OK);
    }
}

TEST(XlateUnwrap, LengthsBeyondTheirSectionGiveWarning)
{
    struct Case {
        uint32_t section_len;
        uint32_t inner_len;
    } cases[] = {{0, 0}, {4, 0}, {7, 0}, {8, 1}, {20, 13}, {20, 0xFFFFFFFFu}};
    for (const Case &c : cases) {
        Bytes body(64, 0);
        body[4] = static_cast<unsigned char>(c.inner_len >> 24);
        body[5] = static_cast<unsigned char>(c.inner_len >> 16);
        body[6] = static_cast<unsigned char>(c.inner_len >> 8);
        body[7] = static_cast<unsigned char>(c.inner_len);
        asdf_hdr outer{0x1400, c.section_len};
        fhandle_t f{};
        f.status = ASM_OK;
        testutil::capture_stderr("/dev/null", [&] {
            EXPECT_EQ(xlateasm::asdf_xlate_unwrap(&outer, body.data(), nullptr, &f), nullptr) << c.section_len;
        });
        EXPECT_EQ(f.status, ASM_WARNING) << c.section_len;
    }
    // An inner length that fits is taken.
    Bytes body(16, 0);
    body[7] = 8;
    asdf_hdr outer{0x1400, 16};
    fhandle_t f{};
    f.status = ASM_OK;
    EXPECT_NE(xlateasm::asdf_xlate_unwrap(&outer, body.data(), nullptr, &f), nullptr);
    EXPECT_EQ(f.status, ASM_OK);
}

struct Mem {
    std::vector<char> buf = std::vector<char>(64000);
    XDR x{};
    explicit Mem(xdr_op op) { __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), op); }
};

TEST(XlateFilter, ItemsAreScrambledBytesAndRecoverIntoAFile)
{
    const std::string text = modtest::noise(20000, 9);
    Bytes data(text.begin(), text.end());
    Mem save(XDR_ENCODE);
    ASSERT_EQ(xlate_filter(&save.x, data.data(), static_cast<uint32_t>(data.size()), "f", 'r'), ASM_OK);
    // In place, once: every byte differs by the byte constant.
    for (size_t i = 0; i < data.size(); ++i)
        ASSERT_EQ(static_cast<unsigned char>(data[i] ^ XLATE_BYTE), static_cast<unsigned char>(text[i]));
    // Twice gives back the start.
    Mem scratch(XDR_ENCODE);
    ASSERT_EQ(xlate_filter(&scratch.x, data.data(), static_cast<uint32_t>(data.size()), "f", 'r'), ASM_OK);
    EXPECT_EQ(std::string(data.begin(), data.end()), text);
    EXPECT_EQ(xlate_filter(&save.x, nullptr, 0, "f", 'r'), ASM_OK);
    bool_t f = FALSE;
    ASSERT_TRUE(__qjmo_xdr_bool(&save.x, &f));
    const uint32_t used = XDR_GETPOS(&save.x);

    asmtest::TempDir t;
    const std::string out = t.path + "/out";
    struct Target {
        const char *path;
        int want;
        bool same;
    } targets[] = {{"", 0, true}, {"/dev/full", ASM_WARNING, false}};
    for (const Target &tg : targets) {
        const std::string p = *tg.path ? tg.path : out;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        fhandle_t h;
        fhandle_init(&h, fd);
        Mem in(XDR_DECODE);
        std::memcpy(in.buf.data(), save.buf.data(), used);
        int r = -1;
        testutil::capture_stderr(t.path + "/err", [&] { r = xlate_recover_data(&in.x, &h, p.c_str()); });
        EXPECT_EQ(r, tg.want) << p;
        // The rest of the file's items were read: the stream is in step.
        EXPECT_EQ(XDR_GETPOS(&in.x), used) << p;
        close(fd);
        if (tg.same) {
            EXPECT_EQ(modtest::slurp(out), text);
        }
    }
    // A stream cut inside an item is an error.
    int fd = open(out.c_str(), O_WRONLY | O_TRUNC);
    fhandle_t h;
    fhandle_init(&h, fd);
    Mem cut(XDR_DECODE);
    std::memcpy(cut.buf.data(), save.buf.data(), 5000);
    cut.buf[3] = 1;  // still TRUE
    XDR short_x{};
    __qjmo_xdrmem_create(&short_x, cut.buf.data(), 5000, XDR_DECODE);
    testutil::capture_stderr(t.path + "/err", [&] { EXPECT_EQ(xlate_recover_data(&short_x, &h, "cut"), ASM_ERROR); });
    close(fd);
}

TEST(XlateNative, OnlyNameSpaceOneIsNative)
{
    const uint32_t was = get_client_namespace();
    for (uint32_t ns : {0u, 1u, 2u, 7u}) {
        set_client_namespace(ns);
        EXPECT_EQ(asm_is_native_recover(), ns == 1 ? 1 : 0) << ns;
    }
    set_client_namespace(was);
}

// A tree saved with the module: its sections are scrambled on the stream, a
// recover gives the files back, and a spoiled section costs that file only.
struct XlateTree : modtest::Tree {};

TEST_F(XlateTree, SavedScrambledRecoveredAndSpoiledSectionStaysInStep)
{
    UnwrapKeeper keep;
    const std::string a = "plain words that must not show on the stream\n";
    modtest::put(root + "/.qvr", "xlateasm : *\n");
    modtest::put(root + "/a", a);
    modtest::put(root + "/b", modtest::noise(30000, 4));
    ASSERT_EQ(save(root), ASM_OK) << said;
    const std::string bytes = modtest::slurp(stream);
    EXPECT_EQ(bytes.find("must not show"), std::string::npos);
    ASSERT_EQ(recover(root, target), ASM_OK) << said;
    EXPECT_EQ(modtest::slurp(target + "/a"), a);
    EXPECT_EQ(modtest::slurp(target + "/b"), modtest::slurp(root + "/b"));

    // The first scrambled section of file a: its inner length made too big.
    std::string spoiled = bytes;
    const size_t at = spoiled.find(std::string("\0\0\x14\0", 4));
    ASSERT_NE(at, std::string::npos);
    const uint32_t sec = be32(reinterpret_cast<const unsigned char *>(spoiled.data() + at + 4));
    ASSERT_GE(sec, 8u);
    spoiled[at + 12] = '\x7f';
    modtest::put(t.path + "/spoiled", spoiled);
    testutil::remove_tree(target);
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    EXPECT_EQ(recover(root, target, t.path + "/spoiled"), ASM_WARNING) << said;
    // The spoiled file is reported; the other one, before or after it in
    // the stream, is whole.
    const bool a_same = modtest::slurp(target + "/a") == a;
    const bool b_same = modtest::slurp(target + "/b") == modtest::slurp(root + "/b");
    EXPECT_NE(a_same, b_same) << said;
    EXPECT_NE(said.find("exceeds the section"), std::string::npos) << said;
}

}  // namespace
