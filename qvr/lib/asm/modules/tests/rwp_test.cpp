// The RWP compressor: round trips of both codecs, refusals, token forms and corrupt blocks.
#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvr/lib/asm/modules/rwp.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes run from 'a' upward, so an alphabet of 3 gives a, b and c, while 256 wraps in the cast
// and covers every byte value. The alphabet must not be 0, since it is the divisor. The fixed seed
// gives the same bytes on every run.
Bytes random_bytes(size_t n, unsigned alphabet, unsigned seed)
{
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto &c : b)
        c = static_cast<unsigned char>('a' + g() % alphabet);
    return b;
}

// Compressible input made of ten repeated words. The loop may overshoot by part of a word, and the
// resize then cuts to exactly n, which the tests at the 65,000-byte boundary depend on.
Bytes text_bytes(size_t n)
{
    static const char *words[] = {"the ",    "walker ",   "saves ",     "files ",   "and ",
                                  "trees, ", "sections ", "compress\n", "recover ", "0123 "};
    std::mt19937 g(7);
    Bytes b;
    while (b.size() < n) {
        const char *w = words[g() % 10];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Ties the compressor's release to scope, so it is deleted even when an ASSERT leaves the test
// early. Readers pass 0 for for_compression.
struct Rwp {
    MathCompressor c{};
    explicit Rwp(int level, int for_compression = 1)
    {
        EXPECT_EQ(RWP_compressor_init(&c, level, for_compression), 0);
    }
    ~Rwp() { RWP_compressor_delete(&c); }
};

// Room a block may need: incompressible data plus headers.
size_t room_for(size_t n)
{
    // An 8-byte input gets 2058 bytes and a 300000-byte one gets 377048, so the fixed part carries
    // small inputs and the quarter carries large ones.
    return n + n / 4 + 2048;
}

TEST(RwpRoundTrip, BothCodecsRestoreEveryInput)
{
    struct Input {
        const char *name;
        Bytes data;
    };
    Bytes ramp(70000);
    // Multiplying by 7 repeats every 256 bytes, and the shifted term moves the pattern up by one
    // every 512 bytes: byte 0 is 0 and byte 512 is 1. Matches exist but get broken off regularly.
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
    // The sizes 64999, 65000 and 65001 lie on both sides of the Viper chunk size, and 130001
    // leaves a third chunk of a single byte.
    const std::vector<Input> inputs = {
        {"8 bytes", Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
        {"all equal", Bytes(100000, 0x41)},
        {"random 256",
         [] {
             std::mt19937 g(3);
             Bytes b(70000);
             for (auto &c : b)
                 c = static_cast<unsigned char>(g());
             return b;
         }()},
        {"text", text_bytes(50000)},
        {"3 letters", random_bytes(300000, 3, 11)},
        {"64999", text_bytes(64999)},
        {"65000", text_bytes(65000)},
        {"65001", text_bytes(65001)},
        {"130001", random_bytes(130001, 16, 5)},
        {"ramp", ramp},
    };
    for (int level : {16, 17, 20}) {
        // Both objects serve all the inputs of a level, so anything one block leaves behind in the
        // compressor or the reader would show up as a failure in the next.
        Rwp w(level), r(16, 0);
        for (const auto &in : inputs) {
            SCOPED_TRACE(std::string(in.name) + " level " + std::to_string(level));
            Bytes block(room_for(in.data.size()));
            size_t blen = 0;
            ASSERT_EQ(RWP_compress(&w.c, in.data.data(), in.data.size(), block.data(), block.size(),
                                   &blen, in.data.size(), in.data.size() * 2),
                      0);
            ASSERT_EQ(blen % 4, 0u);
            ASSERT_LE(blen, block.size());
            // The header is little-endian. The top byte is widened before its shift because a
            // value of 0x80 or more moved up 24 places would not fit a signed int.
            uint32_t header = block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24;
            EXPECT_EQ((header >> 31) == 1, level == 16) << "header word names the codec";
            // A fresh 307-symbol tree has only 8-bit and 9-bit codes, so a code for 'a' under 8
            // bits proves that the tree was rebuilt from the counted frequencies.
            if (level != 16 && std::string(in.name) == "3 letters") {
                EXPECT_LT(w.c.lit_len.code_len['a'], 8) << "frequencies passed the limit: rebuilt";
            }
            // The low 31 bits count bytes for Viper, and the Math header counts bits. Both round
            // up to whole 4-byte words and add the header: 5 Viper bytes give 8 + 4 = 12, and 33
            // Math bits also give 8 + 4 = 12.
            if (level == 16)
                EXPECT_EQ(blen, ((header & 0x7FFFFFFF) + 3) / 4 * 4 + 4);
            else
                EXPECT_EQ(blen, (header + 31) / 32 * 4 + 4);
            // The reader was set up at another level: the header decides.
            Bytes out(in.data.size() + 128);
            size_t olen = 0;
            ASSERT_EQ(RWP_decompress(&r.c, block.data(), blen, out.data(), out.size(), &olen), 0);
            ASSERT_EQ(olen, in.data.size());
            EXPECT_TRUE(std::equal(in.data.begin(), in.data.end(), out.begin()));
            // Tight output room: exactly enough works, one byte less fails.
            ASSERT_EQ(RWP_decompress(&r.c, block.data(), blen, out.data(), in.data.size(), &olen),
                      0);
            EXPECT_EQ(RWP_decompress(&r.c, block.data(), blen, out.data(), in.data.size() - 1,
                                     &olen),
                      -1);
        }
    }
}

TEST(RwpRoundTrip, WideWindowLevelRestores)
{
    // Writer and reader are deliberately set up at different levels, and the output buffer has no
    // spare byte, so the block alone must tell the reader how to restore it.
    Rwp w(26), r(20, 0);
    Bytes in = text_bytes(40000);
    Bytes block(room_for(in.size())), out(in.size());
    size_t blen = 0, olen = 0;
    ASSERT_EQ(RWP_compress(&w.c, in.data(), in.size(), block.data(), block.size(), &blen, 0,
                           1 << 30),
              0);
    ASSERT_EQ(RWP_decompress(&r.c, block.data(), blen, out.data(), out.size(), &olen), 0);
    EXPECT_EQ(out, in);
}

TEST(RwpRefusals, ShortInputsLevelsAndRoom)
{
    Rwp w(16);
    Bytes block(64);
    size_t blen = 0;
    const unsigned char seven[7] = {1, 1, 1, 1, 1, 1, 1};
    // Seven bytes is one short of the smallest input that the round trips accept.
    EXPECT_EQ(RWP_compress(&w.c, seven, 7, block.data(), block.size(), &blen, 0, 100), -1);
    // Here the input is long enough and the 7 bytes of room are the reason to refuse. Source and
    // destination share one buffer without overlapping: bytes 0 to 15 and 32 to 38.
    EXPECT_EQ(RWP_compress(&w.c, block.data(), 16, block.data() + 32, 7, &blen, 0, 100), -1);
    // The fill pattern shows whether a refused init wrote to the first byte of the object. The
    // object is never set up, so it is not passed to delete either.
    MathCompressor untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    for (int level : {0, 15, 18, 27}) {
        EXPECT_EQ(RWP_compressor_init(&untouched, level, 1), -1);
        EXPECT_EQ(reinterpret_cast<unsigned char *>(&untouched)[0], 0x5A);
    }
    // A block that cannot fit is refused, for both codecs, without passing the room.
    Bytes noise = random_bytes(4000, 256, 9);
    for (int level : {16, 17}) {
        Rwp z(level);
        // The call is told of 1100 bytes, and the 8 beyond them are guards that must keep 0xEE.
        // The huge limit keeps the ratio check out of it, so the refusal comes from the room
        // alone.
        Bytes small(1100 + 8, 0xEE);
        EXPECT_EQ(RWP_compress(&z.c, noise.data(), noise.size(), small.data(), 1100, &blen, 0,
                               1 << 30),
                  -1);
        for (size_t i = 1100; i < small.size(); i++)
            EXPECT_EQ(small[i], 0xEE) << "written past the room at " << i;
    }
}

TEST(RwpRefusals, RatioChecksFailIncompressibleData)
{
    std::mt19937 g(1);
    Bytes noise(20000);
    for (auto &c : noise)
        c = static_cast<unsigned char>(g());
    // For 20000 bytes this gives a position of 5000 and a limit of 4500. Noise cannot meet that,
    // while the word text can.
    const int64_t pos = noise.size() / 4, limit = pos * 9 / 10;
    Bytes block(room_for(noise.size()));
    size_t blen = 0;
    Rwp viper(16), math(17);
    // The two codecs report a failed ratio differently: Viper returns -1, as for its other
    // refusals, and Math returns -2.
    EXPECT_EQ(RWP_compress(&viper.c, noise.data(), noise.size(), block.data(), block.size(), &blen,
                           pos, limit),
              -1);
    EXPECT_EQ(RWP_compress(&math.c, noise.data(), noise.size(), block.data(), block.size(), &blen,
                           pos, limit),
              -2);
    Bytes text = text_bytes(20000);
    // The same two compressors are used again after their refusals, so a failed block must leave
    // them fit for the next one.
    EXPECT_EQ(RWP_compress(&viper.c, text.data(), text.size(), block.data(), block.size(), &blen,
                           pos, limit),
              0);
    EXPECT_EQ(RWP_compress(&math.c, text.data(), text.size(), block.data(), block.size(), &blen,
                           pos, limit),
              0);
}

// Viper tokens of a block's data, as the format table reads them.
struct Token {
    char kind;  // 'l' literal run, 'm' match
    size_t len, dist;
};

// Walks the tokens without decoding them, choosing the form by the first byte and stepping over
// literal bytes. It does no bounds checks, so n must fall on the end of a token; the callers pass
// the length from the block's own header.
std::vector<Token> viper_tokens(const unsigned char *p, size_t n)
{
    std::vector<Token> t;
    for (size_t i = 0; i < n;) {
        unsigned b0 = p[i];
        // Two-byte match: seven low distance bits in the first byte, five high ones in the second,
        // and the length less 4 in the last three bits. Distance 4095 with length 10 is 0x7F 0xFE:
        // 127 + 248 * 16 and 6 + 4.
        if (b0 < 0x80) {
            t.push_back({'m', (p[i + 1] & 7u) + 4, b0 + (p[i + 1] & 0xF8u) * 16});
            i += 2;
        } else if (b0 < 0xC0) {
            // Three-byte match: 14 distance bits, low six first, then a whole byte of length.
            // Distance 4096 with length 10 is 0x80 0x40 0x0A, and the form ends at distance 16383
            // and length 255.
            t.push_back({'m', p[i + 2], (b0 & 0x3Fu) + p[i + 1] * 64u});
            i += 3;
        } else if (b0 < 0xE0) {
            t.push_back({'l', b0 & 0x1Fu, 0});
            i += 1 + (b0 & 0x1F);
        } else if (b0 < 0xF0) {
            // The long run's count is big-endian and may reach 65535; its header takes three bytes
            // in place of one.
            size_t k = p[i + 1] * 256u + p[i + 2];
            t.push_back({'l', k, 0});
            i += 3 + k;
        } else {
            // Four-byte match: a 12-bit length, then a 16-bit big-endian distance. A length of
            // 1023 starts with 0xF3 0xFF, as 3 * 256 + 255.
            t.push_back({'m', (b0 & 0xFu) * 256 + p[i + 1], p[i + 2] * 256u + p[i + 3]});
            i += 4;
        }
    }
    return t;
}

TEST(RwpViper, RepeatedByteIsOneLiteralThenLongMatches)
{
    Rwp w(16);
    Bytes in(5000, 'z');
    Bytes block(room_for(in.size()));
    size_t blen = 0;
    ASSERT_EQ(RWP_compress(&w.c, in.data(), in.size(), block.data(), block.size(), &blen, 0,
                           1 << 30),
              0);
    // The mask drops the codec flag in the top bit and leaves the count of token bytes, without
    // the padding.
    uint32_t n = (block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24) &
                 0x7FFFFFFF;
    auto toks = viper_tokens(block.data() + 4, n);
    ASSERT_GE(toks.size(), 2u);
    EXPECT_EQ(toks[0].kind, 'l');
    EXPECT_EQ(toks[0].len, 1u);
    // Starts at 1 for the literal already checked, so each distance below is compared with what
    // was produced before its match.
    size_t total = 1;
    EXPECT_EQ(toks[1].dist, 1u) << "the first match copies forward from the literal";
    for (size_t i = 1; i < toks.size(); i++) {
        EXPECT_EQ(toks[i].kind, 'm');
        EXPECT_LE(toks[i].dist, total) << "within what was produced";
        EXPECT_LE(toks[i].len, 1023u);
        total += toks[i].len;
    }
    EXPECT_EQ(total, in.size());
    // Index 4 skips the header, and 2 more skip the literal token 0xC1 and its 'z', which leaves
    // the first byte of the first match.
    EXPECT_EQ(block[4 + 2], 0xF3) << "a 1023-byte match takes the long form";
    Rwp r(16, 0);
    Bytes out(in.size());
    size_t olen = 0;
    ASSERT_EQ(RWP_decompress(&r.c, block.data(), blen, out.data(), out.size(), &olen), 0);
    EXPECT_EQ(out, in);
}

TEST(RwpViper, TokenFormsByDistanceAndLength)
{
    // source: filler, then a copy of a 'needle' at a chosen distance and length.
    struct Case {
        size_t dist, len;
        unsigned first_lo, first_hi;  // range of the match token's first byte
    };
    // The rows sit on the limits of the forms: distance 4095 against 4096, 16383 against 16384,
    // and length 10 against 11, 255 against 256. Crossing either limit moves a match to the longer
    // form.
    const Case cases[] = {
        {100, 4, 0x00, 0x7F},   {4095, 10, 0x00, 0x7F},   {4096, 10, 0x80, 0xBF},
        {100, 11, 0x80, 0xBF},  {16383, 255, 0x80, 0xBF}, {16384, 20, 0xF0, 0xFF},
        {200, 256, 0xF0, 0xFF},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE("dist " + std::to_string(k.dist) + " len " + std::to_string(k.len));
        // A random needle, a one-byte filler (one hash slot), the needle again.
        Bytes in = random_bytes(k.dist + k.len + 8, 256, 1);
        // The filler byte is kept out of the needle so that the filler offers no match with part
        // of it.
        for (size_t i = 0; i < k.len; i++)
            in[i] = in[i] == 'Q' ? 'R' : in[i];
        for (size_t i = k.len; i < k.dist; i++)
            in[i] = 'Q';
        // The ascending order matters where the length exceeds the distance. At distance 200 and
        // length 256 the last 56 bytes are read from the copy itself, which gives a run with
        // period 200.
        for (size_t i = 0; i < k.len; i++)
            in[k.dist + i] = in[i];
        // This byte differs from the one that follows the source needle, so the match cannot run
        // past the wanted length.
        in[k.dist + k.len] = static_cast<unsigned char>(in[k.len] ^ 0xFF);
        Rwp w(16);
        Bytes block(room_for(in.size()));
        size_t blen = 0;
        ASSERT_EQ(RWP_compress(&w.c, in.data(), in.size(), block.data(), block.size(), &blen, 0,
                               1 << 30),
                  0);
        uint32_t n = (block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24) &
                     0x7FFFFFFF;
        auto toks = viper_tokens(block.data() + 4, n);
        bool found = false;
        // Offset of the current token's first byte in the block, starting behind the header. It
        // moves on only after the check, because the range test looks at that byte.
        size_t at = 4;
        for (const auto &t : toks) {
            if (t.kind == 'm' && t.dist == k.dist && t.len == k.len) {
                EXPECT_GE(block[at], k.first_lo);
                EXPECT_LE(block[at], k.first_hi);
                found = true;
            }
            // The token's size is worked out again from its contents: one header byte for a
            // literal run up to 31, three for a longer one, plus the run itself. A match takes 2,
            // 3 or 4 bytes by its first byte.
            at += t.kind == 'l' ? (t.len <= 31 ? 1 : 3) + t.len
                                : (block[at] < 0x80   ? 2
                                   : block[at] < 0xC0 ? 3
                                                      : 4);
        }
        EXPECT_TRUE(found);
        Rwp r(16, 0);
        Bytes out(in.size());
        size_t olen = 0;
        ASSERT_EQ(RWP_decompress(&r.c, block.data(), blen, out.data(), out.size(), &olen), 0);
        EXPECT_EQ(out, in);
    }
}

TEST(RwpViper, ChunksOf65000AreIndependent)
{
    Bytes in = text_bytes(150000);
    Rwp w(16);
    Bytes block(room_for(in.size()));
    size_t blen = 0;
    ASSERT_EQ(RWP_compress(&w.c, in.data(), in.size(), block.data(), block.size(), &blen, 0,
                           1 << 30),
              0);
    uint32_t n = (block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24) &
                 0x7FFFFFFF;
    // Each chunk call stops at exactly 65,000 bytes; the rest decodes on its own.
    ViperCompressor v{};
    Bytes out(in.size());
    // Input offset and output offset advance separately, by the bytes each call consumed and the
    // bytes it returned.
    size_t off = 0, produced = 0;
    for (size_t want : {size_t{65000}, size_t{65000}, size_t{20000}}) {
        size_t used = 0;
        // Each call gets its own output start, so a match reaching back into an earlier chunk
        // would count as beyond the output and fail. The last call has room for 30000 but returns
        // 20000, because its input runs out first.
        long r = ViperCompressorDecompress16(&v, block.data() + 4 + off, n - off,
                                             out.data() + produced, want == 65000 ? 65000 : 30000,
                                             &used);
        ASSERT_EQ(r, static_cast<long>(want));
        off += used;
        produced += static_cast<size_t>(r);
    }
    EXPECT_EQ(off, n);
    EXPECT_EQ(out, in);
}

TEST(RwpViper, CorruptDataIsRefused)
{
    ViperCompressor v{};
    unsigned char out[64];
    struct Case {
        const char *what;
        Bytes data;
    };
    // Each row breaks one rule. The third has produced two bytes and asks for distance 3; the last
    // asks for 128 more bytes (0xF0 0x80) when only 64 fit in the output.
    const Case cases[] = {
        {"match before any output", {0x01, 0x00}},
        {"distance zero", {0xC1, 'a', 0x00, 0x00}},
        {"distance beyond output", {0xC2, 'a', 'b', 0x03, 0x00}},
        {"literal run past input", {0xC5, 'a', 'b'}},
        {"long literal header cut", {0xE0, 0x00}},
        {"output past room", {0xC1, 'a', 0xF0, 0x80, 0x00, 0x01}},
    };
    for (const auto &k : cases)
        EXPECT_EQ(ViperCompressorDecompress(&v, k.data.data(), k.data.size(), out, sizeof out), -1)
            << k.what;
    const Bytes good = {0xC2, 'a', 'b', 0x02, 0x00};  // "ab" then 4 more from distance 2
    // The match is longer than its distance, so its third and fourth bytes come from the two it
    // has just written. A block copy that ignores the overlap would give another result.
    EXPECT_EQ(ViperCompressorDecompress(&v, good.data(), good.size(), out, sizeof out), 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), "ababab");
}

TEST(RwpBlock, HeaderLengthsBeyondTheBlockAreRefused)
{
    Rwp r(16, 0);
    unsigned char out[64];
    size_t olen = 0;
    // The header claims 16 Viper bytes, but only 4 follow it.
    const unsigned char viper[8] = {0x10, 0x00, 0x00, 0x80, 0xC1, 'a', 0, 0};
    EXPECT_EQ(RWP_decompress(&r.c, viper, sizeof viper, out, sizeof out, &olen), -1);
    // The flag bit is clear, so 0x40 is a count of 64 bits, while the block holds 32 after its
    // header. The last check below passes 3 bytes, which is less than the header word itself.
    const unsigned char math[8] = {0x40, 0x00, 0x00, 0x00, 0, 0, 0, 0};
    EXPECT_EQ(RWP_decompress(&r.c, math, sizeof math, out, sizeof out, &olen), -1);
    EXPECT_EQ(RWP_decompress(&r.c, viper, 3, out, sizeof out, &olen), -1);
}

TEST(RwpHuffman, FreshCodeLengthsAndTieBreak)
{
    struct Case {
        int symbols;
        std::map<int, int> lengths;  // length -> count
    };
    // The counts fill the code space exactly: 205/256 + 102/512 = 1 for 307 symbols, and 86/128 +
    // 84/256 = 1 for 170.
    const Case cases[] = {{307, {{8, 205}, {9, 102}}}, {170, {{7, 86}, {8, 84}}}};
    for (const auto &k : cases) {
        HuffmanEncoder e;
        ASSERT_EQ(HuffmanEncoderInit(&e, k.symbols), 0);
        std::map<int, int> got;
        for (int s = 0; s < k.symbols; s++)
            got[e.code_len[s]]++;
        EXPECT_EQ(got, k.lengths) << k.symbols << " symbols";
        // Equal weights keep symbol order: 0 takes the zero branch of the first join.
        const int n = k.symbols;
        // The first join is stored at index n + 2, which is 309 for 307 symbols.
        EXPECT_EQ(e.zero_child[n + 2], 0);
        EXPECT_EQ(e.one_child[n + 2], 1);
        EXPECT_EQ(e.code_len[0], e.code_len[1]);
        // Symbols 0 and 1 are siblings, so their codes differ only in the last branch. That branch
        // sits in the highest bit of the code, so the branch at the root is bit 0.
        EXPECT_EQ(e.code[1], e.code[0] | 1u << (e.code_len[0] - 1));
        // Codes are a prefix code: each decodes back to its symbol.
        for (int s = 0; s < n; s++) {
            unsigned char buf[8] = {};
            BitStream bs;
            BitStreamOpen(&bs, 64, buf, sizeof buf, true);
            // Encoding and decoding go through a frozen copy, so e is passed to neither and every
            // symbol is checked against the same fresh codes. Only e is destroyed.
            HuffmanEncoder copy = e;
            copy.frozen = 1;
            HuffmanEncoderEncode(&copy, &bs, s);
            bs.position = 0;
            ASSERT_EQ(HuffmanEncoderDecode(&copy, &bs), s);
            ASSERT_EQ(bs.position, e.code_len[s]);
        }
        HuffmanEncoderDestroy(&e);
    }
}

TEST(RwpHuffman, RebuildComesAfterTheFrequencyPassesTheLimit)
{
    HuffmanEncoder e;
    ASSERT_EQ(HuffmanEncoderInit(&e, 170), 0);
    Bytes buf(200000);
    BitStream bs;
    BitStreamOpen(&bs, static_cast<uint32_t>(buf.size() * 8), buf.data(), buf.size(), true);
    // Symbol 5 starts at a frequency of 6, so these 19994 calls bring it to exactly 20000, which
    // does not yet ask for a rebuild.
    for (int i = 6; i < 20000; i++)
        HuffmanEncoderEncode(&e, &bs, 5);
    EXPECT_EQ(e.rebuild, 0u);
    HuffmanEncoderEncode(&e, &bs, 5);  // 20001
    EXPECT_EQ(e.rebuild, 1u);
    EXPECT_EQ(e.code_len[5], 8) << "codes change only at the next update";
    HuffmanEncoderSortStats(&e);
    EXPECT_EQ(e.rebuild, 0u);
    // After ageing, symbol 5 weighs 5000 against 169 * 6 = 1014 for all the others together, so it
    // takes a whole branch at the root.
    EXPECT_EQ(e.code_len[5], 1);
    EXPECT_EQ(e.freq[5], 20001 >> 2);
    EXPECT_EQ(e.freq[6], 6) << "aged frequencies of 5 or less become 6";
    HuffmanEncoderDestroy(&e);
}

TEST(RwpSlots, BasesFollowTheExtraBitCounts)
{
    LengthEncoder len{}, pos{};
    ASSERT_EQ(LengthEncoderInit(&len, 50, g_aSymbolLengths), 0);
    ASSERT_EQ(LengthEncoderInit(&pos, 170, g_aPosLengths), 0);
    // Slots 0 to 9 stand for one value each. Slot 10 is the first with an extra bit and covers 10
    // and 11, so slot 11 starts at 12.
    const int first[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(len.base[i], first[i]);
    // From here the ranges double: slot 20 covers 2 values, slot 21 covers 4, slot 22 covers 8 and
    // slot 23 covers 16, giving the bases 32, 36, 44 and 60.
    EXPECT_EQ(len.base[20], 30);
    EXPECT_EQ(len.base[21], 32);
    EXPECT_EQ(len.base[22], 36);
    EXPECT_EQ(len.base[23], 44);
    EXPECT_EQ(len.base[24], 60);
    EXPECT_EQ(len.base[49], 1353756);
    EXPECT_EQ(pos.base[169], 70158386);
    // Slot lookup: the slot whose range holds the value, both below and above 1024.
    for (const LengthEncoder *le : {&len, &pos})
        for (uint32_t v : {0u, 9u, 10u, 11u, 1023u, 1024u, 5000u, 100000u, 1353756u, 70158386u}) {
            int s = LengthEncoderSlot(le, v);
            uint32_t lo = static_cast<uint32_t>(le->base[s]);
            EXPECT_LE(lo, v);
            // The last slot has no following base, so only the extra-bit check below bounds it.
            if (s + 1 < le->slots) {
                EXPECT_LT(v, static_cast<uint32_t>(le->base[s + 1]));
            }
            // The offset within the slot must fit its extra bits. The largest value falls in the
            // last length slot, at offset 68804630, which needs 27 bits. The 64-bit one keeps the
            // shift valid for wide counts.
            EXPECT_LT(v - lo, uint64_t{1} << le->extra_bits[s]);
        }
    LengthEncoderDestroy(&len);
    LengthEncoderDestroy(&pos);
}

// Tokens of a Math block, walked with a model of its own.
struct MathTokens {
    int window_bits = -1;
    std::vector<size_t> matches;  // lengths
    size_t literals = 0;
};

// Decodes the block's symbols with fresh models, without rebuilding the data, so a test can see
// which matches were chosen. The models have to go through the same updates as the writer's, or
// the codes drift apart.
MathTokens math_tokens(const Bytes &block, size_t blen)
{
    MathTokens t;
    HuffmanEncoder ll, d;
    LengthEncoder ls, ds;
    HuffmanEncoderInit(&ll, 307);
    HuffmanEncoderInit(&d, 170);
    LengthEncoderInit(&ls, 50, g_aSymbolLengths);
    LengthEncoderInit(&ds, 170, g_aPosLengths);
    // No mask is needed here, since a Math block has the top bit clear. The value is a bit count
    // measured from behind the header, as bs.position is.
    uint32_t end = block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24;
    BitStream bs;
    BitStreamOpen(&bs, static_cast<uint32_t>(blen * 8),
                  const_cast<unsigned char *>(block.data() + 4), blen - 4, false);
    t.window_bits = HuffmanEncoderDecode(&ll, &bs);
    while (bs.position < end) {
        // A rebuild that has fallen due takes effect only in this call, so it comes before every
        // token, at a fixed point in the symbol sequence.
        HuffmanEncoderSortStats(&ll);
        HuffmanEncoderSortStats(&d);
        int s = HuffmanEncoderDecode(&ll, &bs);
        if (s < 256) {
            t.literals++;
            continue;
        }
        // Symbols from 256 up are length slots: 262 is slot 6, whose base is 6 with no extra bits.
        // The length's extra bits come before the distance symbol, so the reads must keep this
        // order.
        size_t len = ls.base[s - 256] + BitStreamRead(&bs, ls.extra_bits[s - 256]);
        int dsl = HuffmanEncoderDecode(&d, &bs);
        // The distance is not needed, but its extra bits must be consumed for the next symbol to
        // start at the right bit.
        BitStreamRead(&bs, ds.extra_bits[dsl]);
        t.matches.push_back(len);
    }
    HuffmanEncoderDestroy(&ll);
    HuffmanEncoderDestroy(&d);
    LengthEncoderDestroy(&ls);
    LengthEncoderDestroy(&ds);
    return t;
}

TEST(RwpMath, ShortestMatchIsSixBytes)
{
    for (size_t rep : {5u, 6u, 7u}) {
        SCOPED_TRACE("repeat " + std::to_string(rep));
        Bytes in;
        // The multiplier is odd, so these 40 bytes are all different and the repeat added below is
        // the only possible match. The two bytes after it end the match at exactly rep.
        for (int i = 0; i < 40; i++)
            in.push_back(static_cast<unsigned char>(i * 37 + 1));
        in.insert(in.end(), in.begin() + 3, in.begin() + 3 + rep);
        in.push_back(0xFE);
        in.push_back(0xFD);
        Rwp w(17);
        Bytes block(room_for(in.size()));
        size_t blen = 0;
        ASSERT_EQ(RWP_compress(&w.c, in.data(), in.size(), block.data(), block.size(), &blen, 0,
                               1 << 30),
                  0);
        MathTokens t = math_tokens(block, blen);
        EXPECT_EQ(t.window_bits, 16);
        if (rep < 6) {
            EXPECT_TRUE(t.matches.empty());
            EXPECT_EQ(t.literals, in.size());
        } else {
            ASSERT_EQ(t.matches.size(), 1u);
            EXPECT_EQ(t.matches[0], rep);
            // With a repeat of 6 the input is 40 + 6 + 2 = 48 bytes, which leaves 42 literals
            // beside the one match.
            EXPECT_EQ(t.literals, in.size() - rep);
        }
    }
}

TEST(RwpMath, WindowBitsSymbolAbove27IsRefused)
{
    // Builds a block by hand from a window symbol and one literal. The reader is set up at level
    // 16, yet window symbols 16 and 20 must both be accepted, and 28 refused.
    for (int first : {28, 16, 20}) {
        HuffmanEncoder e;
        ASSERT_EQ(HuffmanEncoderInit(&e, 307), 0);
        Bytes block(16, 0);
        BitStream bs;
        BitStreamOpen(&bs, 96, block.data() + 4, 12, true);
        HuffmanEncoderEncode(&e, &bs, first);
        HuffmanEncoderEncode(&e, &bs, 'q');
        HuffmanEncoderDestroy(&e);
        // The header takes the number of bits written. Two fresh codes of at most 9 bits make 18
        // at the most, so the low byte is enough and the other three stay 0.
        block[0] = static_cast<unsigned char>(bs.position);
        Rwp r(16, 0);
        unsigned char out[8];
        size_t olen = 0;
        int rc = RWP_decompress(&r.c, block.data(), block.size(), out, sizeof out, &olen);
        if (first == 28) {
            EXPECT_EQ(rc, -1);
        } else {
            ASSERT_EQ(rc, 0) << first;
            EXPECT_EQ(olen, 1u);
            EXPECT_EQ(out[0], 'q');
        }
    }
}

}  // namespace
