// Splicing opaque runs between XDR streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_seal.h"
#include "rpc/lib/xdr/xdr_splice.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// Opens the records given to Source, which consumes it, so a splice starts in mid-record with
// input already buffered.
constexpr uint32_t kPrefix = 0x11223344u;
// Follows the run, so reading it back proves a splice took neither too few nor too many bytes.
constexpr uint32_t kSentinel = 0x5e5e5e5eu;

// Multiplying by 7, which is odd, makes the bytes run through all 256 values before they repeat,
// so lost, doubled or shifted data shows up unless the shift is a multiple of 256.
std::string pattern(size_t n, unsigned seed = 3)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + seed) & 0xff);
    return s;
}

// Adds the XDR zero padding up to a multiple of 4: 5 bytes become 8, 50 become 52, and 100 stay
// 100.
std::string padded(const std::string &s)
{
    return s + std::string(xdr_rndup(static_cast<uint32_t>(s.size())) - s.size(), '\0');
}

// One record of the given data, cut into fragments of the given lengths (the
// last fragment takes the rest).
std::string record(const std::string &data, const std::vector<uint32_t> &frags)
{
    std::string out;
    size_t pos = 0;
    // No loop condition: the fragment that reaches the end of the data returns. Lengths {20} over
    // 56 bytes give 20 and 36. Surplus entries are ignored, and empty data still gives one last
    // header of length 0.
    for (size_t i = 0;; ++i) {
        size_t len = i < frags.size() ? std::min<size_t>(frags[i], data.size() - pos)
                                      : data.size() - pos;
        bool last = pos + len == data.size();
        out += be32((last ? 0x80000000u : 0u) | static_cast<uint32_t>(len));
        out += data.substr(pos, len);
        pos += len;
        if (last)
            return out;
    }
}

// The destination's owner: hands out buffers of cap bytes and collects
// what it is given.
struct Owner {
    int cap = 4096;
    // Buffers are kept until the Owner goes, so owns() recognises a pointer into an earlier one as
    // well.
    std::deque<std::vector<char>> bufs;
    std::string out;
    int exchanges = 0;

    bool owns(const char *p) const
    {
        for (auto &b : bufs)
            if (p >= b.data() && p < b.data() + b.size())
                return true;
        return false;
    }
};

// The buffer-exchange callback: takes back the filled buffer, with its fill in *len, and answers a
// new one with its capacity in *len. A null buffer or zero length just asks for space. x_public
// must point to the Owner before the first exchange.
char *owner_write(XDR *x, char *buffer, int *len)
{
    auto *o = static_cast<Owner *>(x->x_public);
    o->exchanges++;
    if (buffer && *len > 0)
        o->out.append(buffer, static_cast<size_t>(*len));
    o->bufs.emplace_back(static_cast<size_t>(o->cap));
    *len = o->cap;
    return o->bufs.back().data();
}

// The source's transport: delivers at most chunk bytes per call.
struct Wire {
    std::string in;
    size_t pos = 0;
    size_t chunk = SIZE_MAX;
    int calls = 0;
    int direct = 0;  // calls whose first buffer lay in the destination's buffers
    int readahead_bytes = 0;
    const Owner *dst = nullptr;

    int take(char *b1, int l1, char *b2, int l2)
    {
        calls++;
        if (dst && dst->owns(b1))
            direct++;
        // The limit covers both buffers together. With chunk 3000, a first buffer of 2500 leaves
        // at most 500 for the second.
        size_t limit = std::min(chunk, in.size() - pos);
        size_t n1 = std::min<size_t>(static_cast<size_t>(l1), limit);
        std::memcpy(b1, in.data() + pos, n1);
        pos += n1;
        size_t n2 = 0;
        if (b2 && n1 == static_cast<size_t>(l1)) {
            n2 = std::min<size_t>(static_cast<size_t>(l2), limit - n1);
            std::memcpy(b2, in.data() + pos, n2);
            pos += n2;
            if (dst && dst->owns(b1))
                readahead_bytes += static_cast<int>(n2);
        }
        // The end of input is an error, so a stream that reads once too often fails visibly.
        return n1 + n2 ? static_cast<int>(n1 + n2) : -1;
    }
};

int wire_read2(void *h, char *b1, int l1, char *b2, int l2)
{
    return static_cast<Wire *>(h)->take(b1, l1, b2, l2);
}

// Offers no second buffer, so a stream on this reader cannot fill the destination and its own
// input buffer in one call.
int wire_read(void *h, char *b, int l)
{
    return static_cast<Wire *>(h)->take(b, l, nullptr, 0);
}

int wire_write(void *, const char *, int len)
{
    return len;
}
int wire_write2(void *, const char *, int l1, const char *, int l2)
{
    return l1 + l2;
}

// A decoding record stream over a Wire, positioned after the record's first
// word (kPrefix).
struct Source {
    XDR x{};
    Wire w;
    // Assertions that end a test cannot be used in a constructor, so success is kept here and a
    // test has to check it before using the stream.
    bool ok = false;
    Source(std::string bytes, uint32_t recv, bool two, size_t chunk = SIZE_MAX)
    {
        w.in = std::move(bytes);
        w.chunk = chunk;
        ok = two ? xdrrecw2_create(&x, 0, recv, &w, wire_read2, wire_write2)
                 : __qjmo_xdrrec_create(&x, 0, recv, &w, wire_read, wire_write);
        x.x_op = XDR_DECODE;
        int32_t first = 0;
        ok = ok && __qjmo_xdrrec_skiprecord(&x, 0) && XDR_GETINT32(&x, &first) &&
             static_cast<uint32_t>(first) == kPrefix;
    }
    ~Source() { XDR_DESTROY(&x); }
    uint32_t next_word()
    {
        int32_t v = 0;
        // A failed read gives a value that differs from kSentinel, so it shows up in the
        // comparison.
        return XDR_GETINT32(&x, &v) ? static_cast<uint32_t>(v) : 0xdeadbeefu;
    }
};

// A destination: a buffer-exchange stream (cap > 0) or a memory stream.
struct Dest {
    XDR x{};
    Owner o;
    std::vector<char> mem;
    bool fr;
    explicit Dest(int cap) : fr(cap > 0)
    {
        if (fr) {
            o.cap = cap;
            EXPECT_TRUE(xdrfr_create(&x, nullptr, owner_write, 0));
            x.x_public = &o;
        } else {
            mem.resize(1 << 21);
            __qjmo_xdrmem_create(&x, mem.data(), static_cast<int>(mem.size()), XDR_ENCODE);
        }
    }
    ~Dest() { XDR_DESTROY(&x); }
    // Returns what the destination holds so far. A memory stream is measured by its position; the
    // exchange stream must first be flushed, so that the part-filled buffer reaches o.out. Without
    // an exchange or a position there is no buffer to flush, as after an empty run.
    std::string bytes()
    {
        if (!fr)
            return std::string(mem.data(), XDR_GETPOS(&x));
        if (o.exchanges > 0 || XDR_GETPOS(&x) > 0) {
            EXPECT_GT(xdrfr_flush(&x, nullptr, 0), 0);
        }
        return o.out;
    }
};

struct SpliceCase {
    const char *name;
    uint32_t size;
    std::vector<uint32_t> frags;  // data bytes per fragment, prefix word included
    uint32_t recv;
    size_t chunk;
    int dstcap;  // 0: memory stream
    bool two;
    // True demands at least one read straight into the destination's buffer. False demands nothing
    // by itself: the table test insists on zero only for a memory destination or a one-buffer
    // reader.
    bool expect_direct;
};

// The cases vary what decides the path: whether the run outgrows the input buffer, whether
// fragments cut words, how much a read delivers, and whether the destination's buffer can be read
// into. A recv of 4000 holds the whole 100-byte run, for example, which leaves nothing to read
// directly.
const SpliceCase kCases[] = {
    {"small buffered", 100, {}, 4000, SIZE_MAX, 64, true, false},
    {"large straight into the output buffer", 100000, {}, 4000, SIZE_MAX, 8192, true, true},
    {"many fragments, short reads", 50000, {1000}, 4000, 3000, 4096, true, true},
    {"fragments of odd lengths", 40, {3, 9, 13, 11, 1}, 4000, SIZE_MAX, 16, true, false},
    {"odd fragments, tiny reads", 3001, {7, 501, 33, 1001}, 100, 37, 128, true, false},
    {"one-buffer reader", 20000, {}, 4000, SIZE_MAX, 4096, false, false},
    {"memory destination", 20000, {5000}, 4000, 1500, 0, true, false},
    {"output buffer of odd size", 20000, {}, 4000, 1001, 30, true, true},
    {"five bytes move eight", 5, {}, 4000, SIZE_MAX, 4096, true, false},
    {"empty run", 0, {}, 4000, SIZE_MAX, 4096, true, false},
};

std::vector<uint32_t> frags_of(const SpliceCase &c, size_t total)
{
    // A single length is repeated over the record. {1000} over 50008 bytes gives 51 entries, and
    // record() cuts the last fragment to 8 bytes.
    if (c.frags.size() == 1) {  // repeat one length
        std::vector<uint32_t> v;
        for (size_t done = 0; done < total; done += c.frags[0])
            v.push_back(c.frags[0]);
        return v;
    }
    return c.frags;
}

std::string case_record(const SpliceCase &c, std::string *payload)
{
    *payload = pattern(c.size);
    // The run is padded inside the record, while the caller gets the plain payload. A run of 5
    // gives 4 + 8 + 4 = 16 bytes.
    std::string data = be32(kPrefix) + padded(*payload) + be32(kSentinel);
    return record(data, frags_of(c, data.size()));
}

}  // namespace

TEST(XdrSplice, RecordSpliceTable)
{
    for (const SpliceCase &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string payload;
        Source src(case_record(c, &payload), c.recv, c.two, c.chunk);
        ASSERT_TRUE(src.ok);
        Dest dst(c.dstcap);
        src.w.dst = &dst.o;
        uint64_t counted = 0;
        XDR_CONTROL(&src.x, XDR_CTL_SET_COUNTER, &counted);
        const uint32_t before = XDR_GETPOS(&src.x);
        ASSERT_TRUE(xdrrec_splice(&src.x, &dst.x, c.size));
        // The counter includes the padding and the bytes that bypassed the input buffer: a run of
        // 5 counts 8.
        EXPECT_EQ(xdr_rndup(c.size), counted);
        // An empty list counts as aligned. With other lengths a header may split a word, as a
        // first fragment of 3 bytes splits the prefix, so XDR_INLINE could not be relied on and
        // the sentinel is read as a word.
        bool aligned_frags = true;
        for (uint32_t f : c.frags)
            aligned_frags = aligned_frags && f % 4 == 0;
        if (aligned_frags) {
            // The input buffer kept the stream's phase: the next word lies
            // at a 4-byte boundary in memory.
            const char *p = XDR_INLINE(&src.x, 4);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(hex(be32(kSentinel)), hex(p, 4));
        } else {
            EXPECT_EQ(kSentinel, src.next_word());
        }
        EXPECT_EQ(hex(padded(payload)), hex(dst.bytes()));
        if (c.expect_direct) {
            // Bytes went past the input buffer: a position saved before
            // them names bytes no longer there.
            EXPECT_FALSE(XDR_SETPOS(&src.x, before));
            EXPECT_GT(src.w.direct, 0);
            // Surplus read in the same call, where the buffer is aligned.
            if (c.dstcap % 4 == 0) {
                EXPECT_GT(src.w.readahead_bytes, 0);
            }
        }
        if (!c.dstcap || !c.two) {
            EXPECT_EQ(0, src.w.direct);
        }
    }
}

TEST(XdrSplice, Splice2Table)
{
    for (const SpliceCase &c : kCases) {
        SCOPED_TRACE(c.name);
        std::string payload;
        Source src(case_record(c, &payload), c.recv, c.two, c.chunk);
        ASSERT_TRUE(src.ok);
        Dest dst(c.dstcap);
        src.w.dst = &dst.o;
        uint64_t left = xdr_rndup(c.size);
        // The size goes in unrounded and comes back as the bytes moved, which may be fewer but
        // stay a multiple of 4, so the next call starts on a word.
        uint32_t first = c.size;
        ASSERT_TRUE(xdrrec_splice2(&src.x, &dst.x, &first));
        ASSERT_LE(first, left);
        EXPECT_EQ(0u, first % 4);
        left -= first;
        // The rest in as many calls as it takes; each answers the bytes moved.
        for (int i = 0; left > 0 && i < 100000; ++i) {
            // The loop's limit keeps calls that move nothing from hanging the test; left is then
            // not 0 below.
            uint32_t sz = static_cast<uint32_t>(left);
            ASSERT_TRUE(xdrrec_splice2(&src.x, &dst.x, &sz));
            ASSERT_LE(sz, left);
            left -= sz;
        }
        EXPECT_EQ(0u, left);
        EXPECT_EQ(kSentinel, src.next_word());
        EXPECT_EQ(hex(padded(payload)), hex(dst.bytes()));
    }
}

TEST(XdrSplice, Splice2StopsWhereItWouldWait)
{
    std::string payload = pattern(1000);
    std::string bytes = record(be32(kPrefix) + payload + be32(kSentinel), {});
    // The transport delivers 100 bytes a call: the first fill leaves the
    // input buffer part-empty.
    Source src(bytes, 4000, true, 100);
    ASSERT_TRUE(src.ok);
    int calls = src.w.calls;
    Dest dst(4096);
    uint32_t size = 1000;
    ASSERT_TRUE(xdrrec_splice2(&src.x, &dst.x, &size));
    EXPECT_EQ(100u - 8u, size);  // header and prefix came with the first fill
    EXPECT_EQ(calls, src.w.calls);
    // Called again with the buffer empty, it reads.
    uint32_t rest = 1000 - size;
    ASSERT_TRUE(xdrrec_splice2(&src.x, &dst.x, &rest));
    EXPECT_GT(rest, 0u);
    EXPECT_GT(src.w.calls, calls);
    EXPECT_EQ(hex(payload.substr(0, size + rest)), hex(dst.bytes()));
}

TEST(XdrSplice, RunAtTheEndOfTheInputNeedsNoFurtherRead)
{
    // The run ends the peer's data: nothing more may be read for it.
    std::string payload = pattern(40000);
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form ? "xdrrec_splice2" : "xdrrec_splice");
        // No sentinel follows, and the wire answers -1 once it is empty, so a splice that went
        // back for more than the run would fail.
        Source src(record(be32(kPrefix) + payload, {}), 4000, true);
        ASSERT_TRUE(src.ok);
        Dest dst(65536);
        uint32_t size = 40000;
        ASSERT_TRUE(form ? xdrrec_splice2(&src.x, &dst.x, &size)
                         : xdrrec_splice(&src.x, &dst.x, size));
        EXPECT_EQ(40000u, size);
        EXPECT_EQ(hex(payload), hex(dst.bytes()));
    }
}

TEST(XdrSplice, ShortRecordPadsTheDestination)
{
    std::string have = pattern(50);
    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form ? "xdrrec_splice2" : "xdrrec_splice");
        // The record holds 52 bytes of run in fragments of 20 and 36, prefix included, while 101
        // bytes, rounded to 104, are asked for. The splice must fail, yet still complete the
        // destination's length, so that later output stays in place.
        Source src(record(be32(kPrefix) + padded(have), {20}), 4000, true);
        ASSERT_TRUE(src.ok);
        Dest dst(64);
        uint32_t size = 101;
        EXPECT_FALSE(form ? xdrrec_splice2(&src.x, &dst.x, &size)
                          : xdrrec_splice(&src.x, &dst.x, size));
        // What arrived, then zeros up to the promised 104 bytes.
        EXPECT_EQ(hex(padded(have) + std::string(104 - 52, '\0')), hex(dst.bytes()));
    }
}

TEST(XdrSplice, EncryptedSourceIsDecodedAndEncodedAgain)
{
    TestCipher cipher;
    xdr_crypt_desc desc = test_cipher_desc(&cipher);
    std::string payload = pattern(9001);
    // Sealed record: prefix, the run, sentinel.
    struct Sink {
        std::string out;
    } sink;
    // The handle is a Sink, so wire_read serves only to fill the reader's place: enc must never be
    // decoded from.
    XDR enc{};
    ASSERT_TRUE(
        __qjmo_xdrrec_create(&enc, 4000, 4000, &sink, wire_read, [](void *h, const char *b, int l) {
            static_cast<Sink *>(h)->out.append(b, static_cast<size_t>(l));
            return l;
        }));
    enc.x_op = XDR_ENCODE;
    ASSERT_TRUE(XDR_CONTROL(&enc, XDR_CTL_CRYPT_ON, &desc));
    int32_t w = static_cast<int32_t>(kPrefix);
    ASSERT_TRUE(XDR_PUTINT32(&enc, &w));
    ASSERT_TRUE(__qjmo_xdr_opaque(&enc, payload.data(), static_cast<uint32_t>(payload.size())));
    w = static_cast<int32_t>(kSentinel);
    ASSERT_TRUE(XDR_PUTINT32(&enc, &w));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&enc, 1));
    XDR_DESTROY(&enc);
    // Shows that the record really was sealed; otherwise the loop below would test a plain splice.
    ASSERT_GT(cipher.seals, 0);

    for (int form = 0; form < 2; ++form) {
        SCOPED_TRACE(form ? "xdrrec_splice2" : "xdrrec_splice");
        Wire wire;
        wire.in = sink.out;
        XDR src{};
        ASSERT_TRUE(xdrrecw2_create(&src, 0, 4000, &wire, wire_read2, wire_write2));
        src.x_op = XDR_DECODE;
        ASSERT_TRUE(XDR_CONTROL(&src, XDR_CTL_CRYPT_ON, &desc));
        int32_t first = 0;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&src, 0));
        ASSERT_TRUE(XDR_GETINT32(&src, &first));
        EXPECT_EQ(kPrefix, static_cast<uint32_t>(first));
        Dest dst(8192);
        uint32_t size = static_cast<uint32_t>(payload.size());
        ASSERT_TRUE(form ? xdrrec_splice2(&src, &dst.x, &size) : xdrrec_splice(&src, &dst.x, size));
        if (form) {
            EXPECT_EQ(xdr_rndup(9001), size);  // the fallback reports the rounded size
        }
        int32_t last = 0;
        ASSERT_TRUE(XDR_GETINT32(&src, &last));
        EXPECT_EQ(kSentinel, static_cast<uint32_t>(last));
        EXPECT_EQ(hex(padded(payload)), hex(dst.bytes()));
        XDR_DESTROY(&src);
    }
}

TEST(XdrSplice, NonRecordSourceCopiesAllOrNothing)
{
    std::string payload = pattern(30);
    std::string wire = padded(payload) + be32(kSentinel);
    XDR src{};
    __qjmo_xdrmem_create(&src, wire.data(), static_cast<int>(wire.size()), XDR_DECODE);
    Dest dst(64);
    ASSERT_TRUE(xdrrec_splice(&src, &dst.x, 30));
    EXPECT_EQ(hex(padded(payload)), hex(dst.bytes()));
    // More than the source holds: nothing reaches the destination.
    XDR short_src{};
    // 16 bytes against the 32 that a run of 30 needs. The failure must leave the destination
    // untouched, unlike the zero fill for a record source.
    __qjmo_xdrmem_create(&short_src, wire.data(), 16, XDR_DECODE);
    Dest dst2(64);
    EXPECT_FALSE(xdrrec_splice(&short_src, &dst2.x, 30));
    EXPECT_EQ("-", hex(dst2.bytes()));
    EXPECT_TRUE(xdrrec_splice(&short_src, &dst2.x, 0));
}

TEST(XdrSplice, SpliceOutIntoTheOutputBuffer)
{
    // Not a buffer-exchange stream: nothing, and no read-ahead.
    std::vector<char> mem(64);
    XDR m{};
    __qjmo_xdrmem_create(&m, mem.data(), 64, XDR_ENCODE);
    Wire wire;
    wire.in = pattern(100);
    char ra[64];
    // On entry the room in ra, on return the bytes read ahead, so it is set again before each
    // call.
    int ralen = 64;
    EXPECT_EQ(0, xdrfr_splice_out(&m, 16, wire_read2, &wire, ra, &ralen));
    EXPECT_EQ(0, ralen);
    EXPECT_EQ(0, wire.calls);

    Dest dst(32);
    uint64_t counted = 0;
    XDR_CONTROL(&dst.x, XDR_CTL_SET_COUNTER, &counted);
    // 40 wanted, 32 free: 32 placed, the surplus read ahead in the same call.
    ralen = 64;
    EXPECT_EQ(32, xdrfr_splice_out(&dst.x, 40, wire_read2, &wire, ra, &ralen));
    EXPECT_EQ(64, ralen);
    EXPECT_EQ(1, wire.calls);
    // Only the 32 placed bytes count as output. The 64 read ahead belong to the caller, and the
    // wire now stands at 96.
    EXPECT_EQ(32u, counted);
    EXPECT_EQ(hex(pattern(100).substr(32, 64)), hex(ra, 64));
    // The full buffer is flushed first; an unaligned output position gets no
    // read-ahead.
    ASSERT_TRUE(XDR_PUTBYTES(&dst.x, "x", 1));
    ralen = 64;
    EXPECT_EQ(3, xdrfr_splice_out(&dst.x, 3, wire_read2, &wire, ra, &ralen));
    EXPECT_EQ(0, ralen);
    EXPECT_EQ(hex(pattern(100).substr(0, 32) + "x" + pattern(100).substr(96, 3)), hex(dst.bytes()));
}

TEST(XdrSplice, DataShuffleTable)
{
    struct Case {
        const char *name;
        uint32_t have, n;
        // Chooses the stream whose own memory may be used to move the data; the bytes that arrive
        // have to be the same for each choice.
        int zerocopy;  // 0 src, 1 dst, 2 neither
        int dstcap;    // 0 memory stream
    } cases[] = {
        {"contiguous source areas", 100000, 100000, 0, 4096},
        {"source area beyond the count", 100000, 50001, 0, 0},
        {"into the destination's buffer", 70000, 70000, 1, 16384},
        {"unrelated zero-copy stream", 9000, 9000, 2, 512},
        {"nothing", 10, 0, 0, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = pattern(c.have, 11);
        XDR src{};
        __qjmo_xdrmem_create(&src, data.data(), static_cast<int>(data.size()), XDR_DECODE);
        Dest dst(c.dstcap);
        // Large enough to offer areas of its own, which must not be used.
        XDR other{};
        std::vector<char> unrelated(8192, 'u');
        __qjmo_xdrmem_create(&other, unrelated.data(), static_cast<int>(unrelated.size()),
                             XDR_DECODE);
        XDR *zc = c.zerocopy == 0 ? &src : c.zerocopy == 1 ? &dst.x : &other;
        ASSERT_TRUE(xdr_data_shuffle(c.n, &src, &dst.x, zc));
        // Exactly n bytes arrive, with no padding: 50001 stays 50001, where a splice would move
        // 50004.
        EXPECT_EQ(hex(data.substr(0, c.n)), hex(dst.bytes()));
        EXPECT_EQ(std::string(unrelated.size(), 'u'),
                  std::string(unrelated.begin(), unrelated.end()));
    }
    // More than the source holds fails.
    std::string data = pattern(100);
    XDR src{};
    __qjmo_xdrmem_create(&src, data.data(), 100, XDR_DECODE);
    Dest dst(64);
    EXPECT_FALSE(xdr_data_shuffle(200, &src, &dst.x, &src));
}

TEST(XdrSplice, DataShuffleToStdioMovesThenRefusesTheFlush)
{
    TempDir d;
    std::string path = d.file("out");
    FILE *f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(nullptr, f);
    XDR out{};
    xdrstdio_create(&out, f, XDR_ENCODE);
    std::string data = pattern(40000, 5);
    XDR src{};
    __qjmo_xdrmem_create(&src, data.data(), static_cast<int>(data.size()), XDR_DECODE);
    // False although the bytes do move: the refusal comes at the flush, so a caller cannot take
    // failure to mean that nothing was written.
    EXPECT_FALSE(xdr_data_shuffle(data.size(), &src, &out, &src));
    XDR_DESTROY(&out);
    std::fflush(f);
    std::rewind(f);
    // One byte more than expected, so a file that is too long gives a count of 40001 instead of
    // passing.
    std::string back(data.size() + 1, '\0');
    size_t got = std::fread(back.data(), 1, back.size(), f);
    std::fclose(f);
    back.resize(got);
    EXPECT_EQ(data.size(), got);
    EXPECT_TRUE(back == data);
}
