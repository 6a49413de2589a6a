// The cv coder's round trips and edges, the LZW decoder on compress output, crcfile against cksum.
#include "qvr/lib/savestream/crcfile.h"
#include "qvr/lib/savestream/cvcodec.h"
#include "qvr/lib/savestream/lzw.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "testutil/testfiles.h"

namespace {

using namespace testutil;

using bytes = std::vector<unsigned char>;

// The fixed seed gives the same bytes on each run, so a failing case can be repeated. Only the low
// byte of each generator word is kept.
bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto &c : b)
        c = static_cast<unsigned char>(rng());
    return b;
}

// Text-like data with repeats at many distances, and runs.
bytes compressible(size_t n, unsigned seed)
{
    static const char *words[] = {"save ",  "stream ", "section ", "0000",
                                  "index ", "\n",      "recover ", "abcdefghijklmnopqrstuvwxyz"};
    std::mt19937 rng(seed);
    bytes b;
    // Whole words are appended until there are at least n bytes; the resize below then cuts the
    // last word, so the result is exactly n long.
    while (b.size() < n) {
        const char *w = words[rng() % 8];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Returns the decoded bytes, or an empty vector when either direction refuses. The caller tells
// the two apart by clen: negative means cv_compress refused, positive with an empty result means
// the decoder did.
bytes cv_roundtrip(const bytes &in, long *clen)
{
    bytes packed(in.size() + 64);
    *clen = cv_compress(in.data(), packed.data(), in.size(), packed.size());
    if (*clen < 0)
        return {};
    // The decoder wants 288 bytes of room beyond the decoded size, as DecoderEdges pins down; an
    // exact-size buffer would be refused.
    bytes out(in.size() + 288);
    long n = cv_decompress(packed.data(), static_cast<size_t>(*clen), out.data(), out.size());
    if (n < 0)
        return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(CvCodec, RoundTripsDataThatCompresses)
{
    struct {
        const char *what;
        bytes data;
    } cases[] = {
        {"100 zeros", bytes(100, 0)},
        {"35 bytes", compressible(35, 1)},
        {"just past the tail threshold", compressible(289, 2)},
        {"text", compressible(100000, 3)},
        {"one byte repeated", bytes(70000, 'x')},
    };
    for (auto &c : cases) {
        long clen = 0;
        bytes out = cv_roundtrip(c.data, &clen);
        // This has to stop the test: clen is cast to size_t and used as a stream length below,
        // where -1 would become a huge value.
        ASSERT_GT(clen, 0) << c.what;
        EXPECT_LT(static_cast<size_t>(clen), c.data.size()) << c.what;
        EXPECT_EQ(out, c.data) << c.what;
        // Every byte of the stream carries data: without its last two it no
        // longer decodes whole.
        bytes packed(c.data.size() + 64), back(c.data.size() + 288);
        ASSERT_EQ(cv_compress(c.data.data(), packed.data(), c.data.size(), packed.size()), clen);
        // Either outcome passes, an error or a shorter count; only the full length would show that
        // the last two bytes were idle.
        EXPECT_NE(cv_decompress(packed.data(), static_cast<size_t>(clen - 2), back.data(),
                                back.size()),
                  static_cast<long>(c.data.size()))
            << c.what;
    }
}

TEST(CvCodec, RefusesWhatItCannotHelp)
{
    // 34 bytes is one less than the smallest block the round trip test compresses. The noise is
    // long enough but has no repeats to gain from.
    bytes small = compressible(34, 4), noise = random_bytes(10000, 5);
    bytes out(20000);
    EXPECT_EQ(cv_compress(small.data(), out.data(), small.size(), out.size()), -1);
    EXPECT_EQ(cv_compress(noise.data(), out.data(), noise.size(), out.size()), -1);
    bytes zeros(100, 0);
    // Zeros compress well, so the refusal comes from the room alone: 134 is 34 more than the
    // input, while the round trips give 64 more.
    EXPECT_EQ(cv_compress(zeros.data(), out.data(), zeros.size(), 134), -1);  // too little room
}

TEST(CvCodec, DecoderEdges)
{
    bytes out(400);
    // Empty input is a valid stream of no bytes, and the null source is accepted with it.
    EXPECT_EQ(cv_decompress(nullptr, 0, out.data(), out.size()), 0);
    // Control word 0x0001, one copy item: slot 0 holds the 18-byte template.
    const unsigned char tmpl[] = {0x01, 0x00, 0x0F, 0x00};
    // No literal came before the copy item, so its 18 bytes can only come from what the decoder
    // puts in its table beforehand.
    ASSERT_EQ(cv_decompress(tmpl, 4, out.data(), out.size()), 18);
    EXPECT_EQ(std::string(out.begin(), out.begin() + 18), "abcdefghijklmnopqr");
    const unsigned char cut[] = {0x01, 0x00, 0x0F};  // ends inside the copy item
    EXPECT_EQ(cv_decompress(cut, 3, out.data(), out.size()), -1);
    // A control word takes two bytes, so half of one is an error, unlike no input at all.
    const unsigned char half_ctrl[] = {0x01};
    EXPECT_EQ(cv_decompress(half_ctrl, 1, out.data(), out.size()), -1);

    bytes zeros(100, 0), packed(200);
    long clen = cv_compress(zeros.data(), packed.data(), zeros.size(), packed.size());
    ASSERT_GT(clen, 0);
    // 388 is the 100 decoded bytes plus the 288 of spare room, the exact limit; one less is
    // refused although the data itself would fit.
    EXPECT_EQ(cv_decompress(packed.data(), clen, out.data(), 388), 100);
    EXPECT_EQ(cv_decompress(packed.data(), clen, out.data(), 387), -1);
}

TEST(CvCodec, EveryPrefixOfAStreamDecodesOrFailsInBounds)
{
    bytes data = compressible(3000, 6), packed(4000);
    long clen = cv_compress(data.data(), packed.data(), data.size(), packed.size());
    ASSERT_GT(clen, 0);
    // Both ends are included: cut 0 is the empty stream and cut clen the whole one.
    for (long cut = 0; cut <= clen; cut++) {
        bytes in(packed.begin(), packed.begin() + cut);  // exact size: ASan sees overreads
        bytes out(data.size() + 288);
        long n = cv_decompress(in.data(), in.size(), out.data(), out.size());
        // A cut between items may decode to a shorter result, but what comes out must be a true
        // prefix of the data.
        if (n >= 0) {
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + n, data.begin())) << cut;
        }
    }
}

// compress(1) output at 16 bits, without its 3-byte header, is what dcmprss
// decodes.
bytes ncompress(const bytes &data, int bits)
{
    std::string dir = make_temp_dir("lzw");
    std::string in = dir + "/in";
    FILE *fp = std::fopen(in.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), fp);
    std::fclose(fp);
    int status = 0;
    // The -f makes compress write its output even where it is larger than the input, as with noise
    // or a single byte.
    std::string z = run_output("compress -f -c -b " + std::to_string(bits) + " < " + in, &status);
    remove_tree(dir);
    // An empty result stands for failure; the caller asserts on it before decoding.
    if (status != 0 || z.size() < 3)
        return {};
    return bytes(z.begin() + 3, z.end());
}

bool have_compress()
{
    return std::system("command -v compress >/dev/null 2>&1") == 0;
}

TEST(Lzw, DecodesCompressOutput)
{
    if (!have_compress())
        GTEST_SKIP() << "compress (ncompress) is not installed";
    struct {
        const char *what;
        bytes data;
        int bits;
    } cases[] = {
        {"text, 16 bits", compressible(300000, 7), 16},
        {"noise (widths and clear codes), 16 bits", random_bytes(400000, 8), 16},
        {"noise then text (widths grow again)",
         [] {
             bytes b = random_bytes(300000, 9), t = compressible(200000, 10);
             b.insert(b.end(), t.begin(), t.end());
             return b;
         }(),
         16},
        {"text then noise (the ratio drops: clear codes)",
         [] {
             bytes b = compressible(1000000, 11), n = random_bytes(400000, 12);
             b.insert(b.end(), n.begin(), n.end());
             return b;
         }(),
         16},
        {"one byte", bytes(1, 'q'), 16},
        {"repeats (the KwKwK case)", bytes(5000, 'a'), 16},
    };
    for (auto &c : cases) {
        bytes z = ncompress(c.data, c.bits);
        ASSERT_FALSE(z.empty()) << c.what;
        bytes out(c.data.size());
        EXPECT_EQ(dcmprss(z.data(), z.size(), out.data(), out.size()),
                  static_cast<long>(c.data.size()))
            << c.what;
        EXPECT_EQ(out, c.data) << c.what;
        // With one byte too little room the result is still the full size, one more than the room,
        // and that is how a caller sees the shortage.
        EXPECT_EQ(dcmprss(z.data(), z.size(), out.data(), out.size() - 1),
                  static_cast<long>(out.size()))
            << c.what << ": one byte short";
    }
}

TEST(Lzw, SmallStreamsAndBadCodes)
{
    unsigned char out[8] = {};
    const unsigned char only97[] = {0x61, 0x00};
    // The 16 bits hold one 9-bit code, 97; the 7 bits left over are too few for another and are
    // ignored.
    EXPECT_EQ(dcmprss(only97, 2, out, sizeof out), 1);
    EXPECT_EQ(out[0], 97);
    EXPECT_EQ(dcmprss(only97, 0, out, sizeof out), 0);
    // 'a' and a clear code in a group of 9 bytes, then 0 and 'b' in a short
    // group of their own: a 0 after a clear is data, not the end.
    const unsigned char cleared[] = {0x61, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0x00, 0xC4, 0x00};
    // Codes are read low bits first. 0x020061 gives 97, then 256, the clear code; the rest of the
    // 9-byte group is skipped. 0xC400 then gives 0 and 98.
    ASSERT_EQ(dcmprss(cleared, sizeof cleared, out, sizeof out), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), std::string("a\0b", 3));
    // First code 300: no string defined yet.
    const unsigned char first_high[] = {0x2C, 0x01};
    // With no earlier string to build on, the first code must be a plain byte value.
    EXPECT_EQ(dcmprss(first_high, 2, out, sizeof out), -1);
    // 'a' then code 300, beyond the next free code 257.
    const unsigned char jump[] = {0x61, 0x58, 0x02};
    // 0x025861 splits into 97 and 300. Code 257 would still be legal here, as the string just
    // being defined.
    EXPECT_EQ(dcmprss(jump, 3, out, sizeof out), -1);
}

TEST(CrcFile, EqualsCksum)
{
    std::string dir = make_temp_dir("crcfd");
    for (size_t n : {size_t(0), size_t(1), size_t(16384), size_t(70001)}) {
        bytes data = random_bytes(n, static_cast<unsigned>(n));
        std::string path = dir + "/f";
        FILE *fp = std::fopen(path.c_str(), "wb");
        // An empty vector may hand out a null pointer, so fwrite is left out for size 0.
        if (!data.empty())
            std::fwrite(data.data(), 1, data.size(), fp);
        std::fclose(fp);
        // Reading from standard input keeps the file name out of the cksum line, leaving just the
        // sum and the length. For the empty file that is "4294967295 0".
        std::string want = run_output("cksum < " + path);
        int fd = open(path.c_str(), O_RDONLY);
        uint32_t sum = 0, len = 0;
        ASSERT_EQ(crc(fd, &sum, &len), 0);
        close(fd);
        EXPECT_EQ(want, std::to_string(sum) + " " + std::to_string(len) + "\n") << n;
    }
    // The 7s are markers: a failed read returns 1 and must leave the caller's sum as it was.
    uint32_t sum = 7, len = 7;
    EXPECT_EQ(crc(-1, &sum, &len), 1);
    EXPECT_EQ(sum, 7u);
    remove_tree(dir);
}

}  // namespace
