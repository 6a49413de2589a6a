// Section framing: the in-line and bucket writers against hand-built byte
// layouts, the readers' buffer reuse and alignment, and refused streams.
#include "qvr/lib/savestream/asdf.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "qvr/lib/savestream/asdf_chain.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testutil/asm_double.h"

namespace {

// One XDR word as it lies on the wire, most significant byte first.
std::string be32(uint32_t v)
{
    uint32_t n = htonl(v);
    return std::string(reinterpret_cast<const char *>(&n), 4);
}

// Neighbouring bytes differ, and since 7 is odd the values repeat only after 256 bytes, so a body
// shifted by a few bytes or joined in the wrong order does not compare equal.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + 1);
    return s;
}

// A section laid out as writers build it: 8 free bytes, header, body, room.
struct Built {
    std::vector<char> mem;
    // Points into mem, so a copied Built would keep a header in the storage of the one it was
    // copied from.
    asdf_hdr *hdr;
    // The 'X' filler shows stray writes. The default room of 4 holds the up to 3 bytes of padding
    // the writer puts after the body.
    Built(uint32_t typevers, const std::string &body, size_t room = 4)
        : mem(8 + 8 + body.size() + room, 'X')
    {
        hdr = reinterpret_cast<asdf_hdr *>(mem.data() + 8);
        hdr->typevers = typevers;
        hdr->length = static_cast<uint32_t>(body.size());
        memcpy(mem.data() + 16, body.data(), body.size());
    }
};

// Runs the section writer on a fresh 64 KiB memory stream and returns just the bytes written. A
// split of 0 writes in line. A null mode takes the body behind the header, ASDF_IMMEDIATE goes
// through the hook, and another pointer is the body itself.
std::string write(uint32_t split, Built &b, void *mode, bool_t *ok)
{
    std::vector<char> out(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
    *ok = asdf_write_section(&x, split, b.hdr, mode);
    return std::string(out.data(), XDR_GETPOS(&x));
}

// Keeps the section reader's buffer and its capacity from one read to the next, as a real caller
// would, so that tests can see whether the buffer is reused. The buffer is released with free.
struct Reader {
    char *holder = nullptr;
    uint32_t capacity = 0;
    ~Reader() { free(holder); }
    bool_t read(const std::string &bytes, bool_t bucketless, bool_t inline_ok, asdf_hdr **h,
                char **body, uint32_t *used = nullptr)
    {
        XDR x;
        __qjmo_xdrmem_create(&x, const_cast<char *>(bytes.data()), static_cast<int>(bytes.size()),
                             XDR_DECODE);
        bool_t ok = asdf_read_section(&x, bucketless, inline_ok, h, &holder, body, &capacity);
        // Taken even after a failed read; it tells how much of the stream was consumed, padding
        // included.
        if (used)
            *used = XDR_GETPOS(&x);
        return ok;
    }
};

TEST(Asdf, InLineSectionIsHeaderBodyAndZeroPadding)
{
    const std::string body("\x11\x22\x33\x44\x55", 5);
    const std::string want = be32(0x1701) + be32(5) + body + std::string(3, '\0');
    for (bool separate : {false, true}) {
        SCOPED_TRACE(separate ? "separate body" : "contiguous");
        Built b(0x1701, separate ? std::string() : body);
        // In the separate case the header was built over an empty body, so its length must be set
        // by hand to that of the body passed apart.
        b.hdr->length = 5;
        bool_t ok = FALSE;
        std::string got = write(0, b, separate ? const_cast<char *>(body.data()) : nullptr, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(got, want);
    }
    for (bool_t inline_ok : {FALSE, TRUE}) {
        Reader r;
        asdf_hdr *h = nullptr;
        char *p = nullptr;
        uint32_t used = 0;
        ASSERT_TRUE(r.read(want, TRUE, inline_ok, &h, &p, &used));
        // All 16 bytes are consumed, 8 of header, 5 of body and 3 of padding; stopping at 13 would
        // put the next section out of step.
        EXPECT_EQ(used, want.size());
        EXPECT_EQ(h->typevers, 0x1701u);
        EXPECT_EQ(h->length, 5u);
        EXPECT_EQ(std::string(p, 5), body);
    }
}

// One section through asdf_output_section1 into a memory stream; with
// apart, the body is passed apart and the buffer's body room holds junk.
std::string output1(const std::string &body, const asdf_wrapper *chain, bool bucketless, bool apart)
{
    // The 64 bytes in front leave room for the headers that go before the body, the 16 behind for
    // padding. When the body is passed apart, a writer that wrongly read the buffer instead would
    // send 0xEE bytes and the comparison would show it.
    std::vector<unsigned char> mem(64 + body.size() + 16, 0xEE);
    unsigned char *data = mem.data() + 64;
    if (!apart)
        memcpy(data, body.data(), body.size());
    fhandle_t f{};
    f.bucketless = bucketless;
    // Room for bucket prefixes, wrapper headers and a codec that enlarges its input.
    std::vector<char> out(body.size() * 2 + 4096);
    XDR x;
    __qjmo_xdrmem_create(&x, out.data(), static_cast<int>(out.size()), XDR_ENCODE);
    void *source = apart ? const_cast<char *>(body.data()) : nullptr;
    if (!asdf_output_section1(&x, data, static_cast<uint32_t>(body.size()), 0x4100, &f, chain,
                              source))
        return "failed";
    return std::string(out.data(), XDR_GETPOS(&x));
}

// A body sent from where it lies (the XBSA block of a caller) makes the
// bytes the copied body makes, plain and under the CRC, in line and in
// buckets, and with a wrapper after the CRC, and is only read; the CRC is
// cksum's over the inner header and the body.
TEST(Asdf, ABodyApartMakesTheBytesOfTheCopiedBody)
{
    testutil::AsmDouble codecs;  // cv's stand-in codec
    // Copies, so that linking them through next leaves the shared wrapper tables unchanged.
    asdf_wrapper crc = PosixCRC_wrapper, cv = Compress_wrapper, crc_then_cv = PosixCRC_wrapper;
    crc.next = cv.next = nullptr;
    crc_then_cv.next = &cv;  // the body joins its CRC headers before cv reads it
    char dir[] = "/tmp/asdfcrc.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/covered";
    // 1 and 5 need 3 bytes of padding each, 8205 runs 13 bytes past 8192, and 70000 spans several
    // buckets.
    for (size_t n : {size_t(1), size_t(5), size_t(8192 + 13), size_t(70000)}) {
        const std::string body = pattern(n);
        for (const asdf_wrapper *chain :
             {static_cast<const asdf_wrapper *>(nullptr), static_cast<const asdf_wrapper *>(&crc),
              static_cast<const asdf_wrapper *>(&crc_then_cv)}) {
            for (bool bucketless : {true, false}) {
                SCOPED_TRACE(std::to_string(n) +
                             (!chain          ? " plain"
                              : chain == &crc ? " CRC"
                                              : " cv(CRC)") +
                             (bucketless ? " in line" : " buckets"));
                const std::string copied = output1(body, chain, bucketless, false);
                const std::string apart = output1(body, chain, bucketless, true);
                ASSERT_NE(copied, "failed");
                EXPECT_TRUE(apart == copied) << apart.size() << " against " << copied.size();
                // The writer was given the body through a const_cast, so this checks that it did
                // not write there.
                EXPECT_EQ(body, pattern(n));
                // Only the CRC alone, in line, has a layout that can be cut at fixed offsets; the
                // other combinations are covered by the comparison above.
                if (chain != &crc || !bucketless)
                    continue;
                // In line: outer header, CRC, inner header, body, padding.
                ASSERT_EQ(apart.size(), 20 + ((n + 3) & ~size_t(3)));
                // The outer length counts the CRC (4), the inner header (8) and the body, but not
                // the padding: for n = 5 it is 17, while the whole output is 20 + 8 = 28 bytes.
                EXPECT_EQ(apart.substr(0, 8), be32(ASDF_CRC1_TYPE) + be32(uint32_t(n + 12)));
                EXPECT_EQ(apart.substr(12, 8), be32(0x4100) + be32(uint32_t(n)));
                // The stream is a temporary, closed at the end of this statement, so the file is
                // complete before cksum opens it. It holds the inner header and the body without
                // padding.
                std::ofstream(file, std::ios::binary) << apart.substr(12, 8 + n);
                FILE *p = popen(("cksum < '" + file + "'").c_str(), "r");
                ASSERT_NE(p, nullptr);
                unsigned long want = 0;
                // cksum prints the CRC first and then the byte count; only the first number is
                // read.
                ASSERT_EQ(fscanf(p, "%lu", &want), 1);
                pclose(p);
                EXPECT_EQ(apart.substr(8, 4), be32(static_cast<uint32_t>(want)));
            }
        }
    }
    unlink(file.c_str());
    rmdir(dir);
}

TEST(Asdf, BucketsCarryTheSplitAndRoundTrip)
{
    // With its 8-byte header the section is exactly 20000 bytes long.
    const std::string body = pattern(20000 - 8);
    Built b(0x0100, body);
    // Kept because the writer borrows bytes of this buffer for its bucket prefixes and has to put
    // them back.
    const std::vector<char> before = b.mem;
    bool_t ok = FALSE;
    std::string got = write(24, b, nullptr, &ok);
    ASSERT_TRUE(ok);
    // Walk the buckets: true, length, data rounded to 4.
    std::vector<uint32_t> lens;
    std::string joined;
    size_t at = 0;
    while (at < got.size()) {
        ASSERT_EQ(got.substr(at, 4), be32(1));
        uint32_t n = ntohl(*reinterpret_cast<const uint32_t *>(got.data() + at + 4));
        lens.push_back(n);
        joined += got.substr(at + 8, n);
        // Steps over the flag, the length and the data rounded up to a multiple of 4.
        at += 8 + ((n + 3) & ~3u);
    }
    // The split of 24 lengthens the first bucket to 8192 + 24 = 8216, the next holds 8192, and the
    // last takes the remaining 20000 - 16408 = 3592.
    EXPECT_EQ(lens, (std::vector<uint32_t>{8216, 8192, 3592}));
    EXPECT_EQ(joined, be32(0x0100) + be32(static_cast<uint32_t>(body.size())) + body);
    // The prefixes overlaid the caller's bytes only while they were written.
    EXPECT_EQ(std::string(b.mem.data() + 16, body.size()), body);
    // The 8 bytes in front of the header are where the first bucket's flag and length go.
    EXPECT_EQ(std::string(b.mem.data(), 8), std::string(before.data(), 8));

    Reader r;
    asdf_hdr *h = nullptr;
    char *p = nullptr;
    // The writer does not end the bucket list itself, so the closing zero flag is added here.
    const std::string stream = got + be32(0);
    uint32_t used = 0;
    ASSERT_TRUE(r.read(stream, FALSE, TRUE, &h, &p, &used));
    // The reader stops once the section's length is complete and leaves the zero flag in the
    // stream for the next read.
    EXPECT_EQ(used, got.size());
    EXPECT_EQ(h->typevers, 0x0100u);
    EXPECT_EQ(std::string(p, h->length), body);
}

TEST(Asdf, ReadBufferIsAlignedAndReused)
{
    Reader r;
    asdf_hdr *h = nullptr;
    char *p = nullptr;
    const std::string ten = be32(0x0100) + be32(10) + pattern(10) + std::string(2, '\0');
    ASSERT_TRUE(r.read(ten, TRUE, FALSE, &h, &p));
    // The first buffer is far larger than the 10 bytes asked for, which is what lets the later
    // read reuse it.
    EXPECT_GE(r.capacity, 65536u + 56);
    // The boundary falls 4 bytes into the body, not on its first byte.
    EXPECT_EQ((reinterpret_cast<uintptr_t>(p) + 4) % Qvr_read_align, 0u);
    EXPECT_EQ(std::string(p, 10), pattern(10));
    char *first = r.holder;
    const std::string big = be32(0x0100) + be32(40000) + pattern(40000);
    ASSERT_TRUE(r.read(big, TRUE, FALSE, &h, &p));
    // 40000 bytes fit in the capacity already held, so the buffer must not move.
    EXPECT_EQ(r.holder, first);
    EXPECT_EQ(std::string(p, 40000), pattern(40000));
}

TEST(Asdf, EndedBucketListsReadAsTheEndSection)
{
    // In the second list the header promises 9000 bytes, but the only bucket brings 4 of them
    // before the list ends. Both lists must succeed and give type 0 with length 0, not an error.
    const std::string cases[] = {
        be32(0),                                                               // no more buckets
        be32(1) + be32(8 + 4) + be32(0x0100) + be32(9000) + "abcd" + be32(0),  // ends mid-section
    };
    for (const std::string &s : cases) {
        Reader r;
        asdf_hdr *h = nullptr;
        char *p = nullptr;
        ASSERT_TRUE(r.read(s, FALSE, TRUE, &h, &p));
        EXPECT_EQ(h->typevers, 0u);
        EXPECT_EQ(h->length, 0u);
    }
}

TEST(Asdf, MalformedStreamsAreRefused)
{
    struct Case {
        const char *what;
        bool_t bucketless;
        std::string bytes;
    };
    // In the first case the section is 16 bytes long and 12 have arrived, so a bucket of 100
    // overruns the 4 left. In the second a bucket of 40 meets a section of 12. The length
    // 0xFFFFFFF0 is 16 short of 2^32, so a 32-bit size sum that adds 16 or more would wrap to a
    // small number.
    const Case cases[] = {
        {"bucket past its section", FALSE,
         be32(1) + be32(12) + be32(0x0100) + be32(8) + "abcd" + be32(1) + be32(100) +
             std::string(100, 'z')},
        {"first bucket past its section", FALSE,
         be32(1) + be32(40) + be32(0x0100) + be32(4) + std::string(32, 'z')},
        {"first bucket shorter than a header", FALSE, be32(1) + be32(4) + be32(0x0100)},
        {"end type with a body", TRUE, be32(0x0001) + be32(4) + "abcd"},
        {"length 0xFFFFFFF0", TRUE, be32(0x0100) + be32(0xFFFFFFF0u) + "abcd"},
        {"length beyond the stream", TRUE, be32(0x0100) + be32(64) + "abcd"},
        {"truncated header", TRUE, be32(0x0100)},
    };
    // Shared by all the cases, so whatever a refused stream leaves in the buffer is carried into
    // the next read and into the good one at the end.
    Reader r;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        asdf_hdr *h = nullptr;
        char *p = nullptr;
        EXPECT_FALSE(r.read(c.bytes, c.bucketless, TRUE, &h, &p));
    }
    // The holder stays usable.
    asdf_hdr *h = nullptr;
    char *p = nullptr;
    const std::string good = be32(0x0100) + be32(4) + "wxyz";
    ASSERT_TRUE(r.read(good, TRUE, TRUE, &h, &p));
    EXPECT_EQ(std::string(p, 4), "wxyz");
}

TEST(Asdf, LargeHeaderFormBeginsAtAAAA0000)
{
    // From 0xAAAA0000 on, the length takes 8 bytes and the header 12; one below, the length takes
    // 4 and the header 8.
    const std::pair<uint32_t, size_t> cases[] = {{0xAAAA0000u, 12}, {0xAAA9FFFFu, 8}};
    for (auto [tv, size] : cases) {
        char buf[16];
        XDR x;
        __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        asdf_hdr64 h = {tv, 77};
        ASSERT_TRUE(xdr_asdf_hdr64(&x, &h));
        ASSERT_EQ(XDR_GETPOS(&x), size);
        asdf_hdr64 back = {0, 0};
        // The stream ends exactly where the header does, so a decoder expecting the other, longer
        // form would run out of bytes.
        __qjmo_xdrmem_create(&x, buf, static_cast<int>(size), XDR_DECODE);
        ASSERT_TRUE(xdr_asdf_hdr64(&x, &back));
        EXPECT_EQ(back.typevers, tv);
        EXPECT_EQ(back.length, 77u);
    }
    char buf[16];
    XDR x;
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    // 2^32 does not fit the 4-byte length of the small form and must be refused, not cut to 0.
    asdf_hdr64 wide = {0x0100, 1ull << 32};
    EXPECT_FALSE(xdr_asdf_hdr64(&x, &wide));
}

std::string Immediate;
bool_t take_immediate(const char *p, uint32_t n)
{
    // Replaces what was there, so the test sees the whole section only if it arrives in a single
    // call.
    Immediate.assign(p, n);
    return TRUE;
}
int Cutoffs;
bool_t refuse_cutoff(XDR *)
{
    ++Cutoffs;
    return FALSE;
}

TEST(Asdf, ImmediateModeAndTheCutoffHook)
{
    Built b(0x1600, "abcde");
    bool_t ok = TRUE;
    // With no hook installed, immediate mode has nowhere to send the section and must fail; ok
    // starts as TRUE so that the failure is visible.
    Asdf_immediate_put = nullptr;
    write(0, b, ASDF_IMMEDIATE, &ok);
    EXPECT_FALSE(ok);

    // The padding is zeroed in the caller's buffer; nothing past it is touched.
    Built c(0x1600, "abcde", 16);
    Asdf_immediate_put = take_immediate;
    std::string streamed = write(0, c, ASDF_IMMEDIATE, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(streamed.empty());
    EXPECT_EQ(Immediate, be32(0x1600) + be32(5) + "abcde" + std::string(3, '\0'));
    // Offset 24 is 8 free bytes, 8 of header, 5 of body and 3 of padding; the 13 bytes after it
    // must still be filler.
    EXPECT_EQ(std::string(c.mem.begin() + 24, c.mem.end()), std::string(c.mem.size() - 24, 'X'));
    Asdf_immediate_put = nullptr;

    Asdf_ss_cutoff = refuse_cutoff;
    Cutoffs = 0;
    Built d(0x1600, "abcde");
    streamed = write(0, d, nullptr, &ok);
    // The hook is process-wide, so it is removed before the checks and cannot refuse sections of
    // later writes.
    Asdf_ss_cutoff = nullptr;
    EXPECT_FALSE(ok);
    EXPECT_EQ(Cutoffs, 1);
    // The cut-off is asked before anything is written, so a refusal leaves the stream empty.
    EXPECT_TRUE(streamed.empty());

    // A separate body cannot go into buckets.
    Built e(0x1600, "");
    e.hdr->length = 5;
    write(24, e, const_cast<char *>("abcde"), &ok);
    EXPECT_FALSE(ok);
}

TEST(Asdf, FastbytesTakesInPlaceOrCopies)
{
    char buf[8];
    uint32_t len = sizeof buf;
    XDR x;
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    // On an encoding stream there is nothing to take: the result is null and the length is set to
    // 0.
    EXPECT_EQ(xdr_fastbytes(&x, buf, &len), nullptr);
    EXPECT_EQ(len, 0u);

    // The 7 after the padded string shows whether the 3 padding bytes were skipped too.
    std::string wire = be32(5) + "hello" + std::string(3, '\0') + be32(7);
    struct Case {
        int try_inline;
        uint32_t cap;
        bool found;
    };
    // The length goes in as the room available and comes out as the bytes found. Room for exactly
    // 5 is enough; room for 4 is refused even when the bytes could be used in place.
    for (Case c : {Case{1, 8, true}, Case{0, 5, true}, Case{1, 4, false}}) {
        Try_inline = c.try_inline;
        char dst[8] = {};
        len = c.cap;
        __qjmo_xdrmem_create(&x, wire.data(), static_cast<int>(wire.size()), XDR_DECODE);
        char *p = xdr_fastbytes(&x, dst, &len);
        // Put back before any check can leave the test, since the switch is global.
        Try_inline = 1;
        if (!c.found) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(len, 0u);
            continue;
        }
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(len, 5u);
        EXPECT_EQ(std::string(p, 5), "hello");
        // The result is the caller's buffer only when in-place reading is off; otherwise it points
        // elsewhere and dst is not used.
        EXPECT_EQ(p == dst, c.try_inline == 0);
        uint32_t next = 0;
        ASSERT_TRUE(__qjmo_xdr_uint32_t(&x, &next));
        EXPECT_EQ(next, 7u);
    }
}

}  // namespace
