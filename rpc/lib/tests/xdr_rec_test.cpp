// XDR record stream: record marking, batching, direct transfers, limits,
// positions, and interworking with libtirpc's record stream over a socket.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_stats.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// An in-memory transport: input made of byte runs and runs of zeros; every
// write recorded with its two buffers.
struct Mem {
    struct Seg {
        std::string bytes;
        uint64_t zeros = 0;
    };
    std::vector<Seg> in;
    size_t seg = 0;
    uint64_t off = 0;
    size_t chunk = SIZE_MAX;     // most bytes one read call returns
    std::vector<size_t> chunks;  // limits of the first calls, in order

    size_t limit()
    {
        if (chunks.empty())
            return chunk;
        size_t c = chunks.front();
        chunks.erase(chunks.begin());
        return c;
    }
    int reads = 0;
    std::vector<std::pair<int, int>> read_wants;
    std::vector<std::pair<std::string, std::string>> writes;

    void feed(const std::string &b) { in.push_back({b, 0}); }
    void feed_zeros(uint64_t n) { in.push_back({"", n}); }

    size_t take(char *dst, size_t n)
    {
        size_t done = 0;
        while (done < n && seg < in.size()) {
            Seg &s = in[seg];
            uint64_t len = s.zeros ? s.zeros : s.bytes.size();
            uint64_t c = std::min<uint64_t>(len - off, n - done);
            if (s.zeros)
                std::memset(dst + done, 0, c);
            else
                std::memcpy(dst + done, s.bytes.data() + off, c);
            done += c;
            off += c;
            if (off == len) {
                ++seg;
                off = 0;
            }
        }
        return done;
    }

    std::string output() const
    {
        std::string s;
        for (auto &w : writes)
            s += w.first + w.second;
        return s;
    }
};

int mem_read(void *h, char *buf, int len)
{
    auto *m = static_cast<Mem *>(h);
    m->reads++;
    m->read_wants.push_back({len, 0});
    size_t n = m->take(buf, std::min<size_t>(len, m->limit()));
    return n ? static_cast<int>(n) : -1;
}

int mem_write(void *h, const char *buf, int len)
{
    static_cast<Mem *>(h)->writes.push_back({std::string(buf, len), ""});
    return len;
}

int mem_read2(void *h, char *b1, int l1, char *b2, int l2)
{
    auto *m = static_cast<Mem *>(h);
    m->reads++;
    m->read_wants.push_back({l1, l2});
    size_t limit = m->limit();
    size_t n1 = m->take(b1, std::min<size_t>(l1, limit));
    size_t n2 = 0;
    if (n1 == static_cast<size_t>(l1) && b2)
        n2 = m->take(b2, std::min<size_t>(l2, limit - std::min(limit, n1)));
    size_t n = n1 + n2;
    return n ? static_cast<int>(n) : -1;
}

int mem_write2(void *h, const char *b1, int l1, const char *b2, int l2)
{
    static_cast<Mem *>(h)->writes.push_back(
        {std::string(b1 ? b1 : "", l1), std::string(b2 ? b2 : "", l2)});
    return l1 + l2;
}

struct Rec {
    XDR x{};
    Mem m;
    explicit Rec(uint32_t send = 4000, uint32_t recv = 4000, bool two = true)
    {
        bool ok = two ? xdrrecw2_create(&x, send, recv, &m, mem_read2, mem_write2)
                      : __qjmo_xdrrec_create(&x, send, recv, &m, mem_read, mem_write);
        EXPECT_TRUE(ok);
    }
    ~Rec() { XDR_DESTROY(&x); }
    bool put32(uint32_t v)
    {
        x.x_op = XDR_ENCODE;
        int32_t w = static_cast<int32_t>(v);
        return XDR_PUTINT32(&x, &w);
    }
    bool putbytes(const std::string &s)
    {
        x.x_op = XDR_ENCODE;
        return XDR_PUTBYTES(&x, s.data(), static_cast<uint32_t>(s.size()));
    }
};

void fragmax_cb(void *arg, uint32_t len)
{
    *static_cast<uint32_t *>(arg) = len;
}

}  // namespace

TEST(XdrRecCreate, BufferSizeRule)
{
    struct {
        uint32_t asked, used;
    } table[] = {{0, 4000}, {99, 4000}, {100, 100}, {4001, 4004}, {8000, 8000}};
    for (auto &t : table) {
        Rec r(t.asked, t.asked);
        // Free bytes after the header slot, less one sixteenth.
        EXPECT_EQ(t.used - 4 - t.used / 16, xdrrec_buffer_space(&r.x)) << t.asked;
        r.m.feed(frag(true, "abcd"));
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        int32_t v;
        ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
        ASSERT_FALSE(r.m.read_wants.empty());
        EXPECT_EQ(static_cast<int>(t.used), r.m.read_wants[0].first + r.m.read_wants[0].second)
            << t.asked;
    }
}

TEST(XdrRecCreate, InvalidTypesFail)
{
    XDR x{};
    xdrrec_params p{};
    p.send_type = 2;
    EXPECT_FALSE(xdrrec2_create(&x, &p));
    p.send_type = 0;
    p.recv_type = 7;
    EXPECT_FALSE(xdrrec2_create(&x, &p));
    // Not a record stream: the record functions leave it alone.
    EXPECT_EQ(nullptr, xdrrec_get_handle(&x));
    xdrrec_set_nofrag(&x, 1);
    EXPECT_FALSE(__qjmo_xdrrec_endofrecord(&x, 1));
}

TEST(XdrRecEncode, RecordsAreBatchedUntilFlush)
{
    Rec r;
    ASSERT_TRUE(r.putbytes("abcdefghijkl"));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r.x, 0));
    EXPECT_TRUE(r.m.writes.empty());
    EXPECT_FALSE(xdrrec_outputbufempty(&r.x));
    ASSERT_TRUE(r.put32(7));
    ASSERT_TRUE(r.put32(8));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r.x, 0));
    EXPECT_TRUE(r.m.writes.empty());
    ASSERT_TRUE(XDR_CONTROL(&r.x, XDR_CTL_FLUSH, nullptr));
    ASSERT_EQ(1u, r.m.writes.size());
    EXPECT_EQ(hex(frag(true, "abcdefghijkl") + frag(true, be32(7) + be32(8)) + be32(0)),
              hex(r.m.output()));
    EXPECT_TRUE(xdrrec_outputbufempty(&r.x));
}

TEST(XdrRecEncode, FullBufferAndDelayedEndOfRecord)
{
    Rec r;
    int delayed = _Delayed_flushes;
    std::string fill(3996, 'f');
    ASSERT_TRUE(r.putbytes(fill));  // fills the buffer exactly: sent at once
    ASSERT_EQ(1u, r.m.writes.size());
    EXPECT_EQ(hex(frag(false, fill)), hex(r.m.output()));
    // Its end is batched with the next record.
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r.x, 0));
    EXPECT_EQ(delayed + 1, _Delayed_flushes);
    EXPECT_EQ(1u, r.m.writes.size());
    ASSERT_TRUE(r.put32(1));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r.x, 1));
    ASSERT_EQ(2u, r.m.writes.size());
    EXPECT_EQ(hex(be32(0x80000000u) + frag(true, be32(1))), hex(r.m.writes[1].first));
}

TEST(XdrRecEncode, ManyEmptyRecordsNeverOverrunTheBuffer)
{
    Rec r(100, 100);
    ASSERT_TRUE(r.putbytes(std::string(96, 'x')));  // sent; fragment sent stays set
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r.x, 0));
    ASSERT_TRUE(XDR_CONTROL(&r.x, XDR_CTL_FLUSH, nullptr));
    std::string out = r.m.output();
    // The fragment, 200 empty last fragments, and the open header.
    EXPECT_EQ(100u + 200u * 4u + 4u, out.size());

    // Batching stops when the free room is down to a sixteenth of the
    // buffer: with 128 bytes, 29 empty ends wait (room 124 down to 12) and
    // the 30th, at a room of exactly 8, goes out with them.
    Rec r2(128, 128);
    ASSERT_TRUE(r2.putbytes(std::string(124, 'y')));
    ASSERT_EQ(1u, r2.m.writes.size());
    for (int i = 0; i < 29; ++i)
        ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r2.x, 0));
    EXPECT_EQ(1u, r2.m.writes.size());
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r2.x, 0));
    ASSERT_EQ(2u, r2.m.writes.size());
    EXPECT_EQ(30u * 4u, r2.m.output().size() - 128u);
}

TEST(XdrRecEncode, LargeBlocksGoDirect)
{
    Rec r;
    std::string block(10002, 'b');
    ASSERT_TRUE(r.put32(5));
    ASSERT_TRUE(r.putbytes(block));
    ASSERT_EQ(1u, r.m.writes.size());
    EXPECT_EQ(hex(be32(10004) + be32(5)), hex(r.m.writes[0].first));
    EXPECT_EQ(10000u, r.m.writes[0].second.size());
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r.x, 1));
    ASSERT_EQ(2u, r.m.writes.size());
    EXPECT_EQ(hex(frag(true, "bb")), hex(r.m.writes[1].first));
}

TEST(XdrRecEncode, NoFragmentMode)
{
    Rec r;
    xdrrec_set_nofrag(&r.x, 1);
    ASSERT_TRUE(r.putbytes("abcd"));
    EXPECT_FALSE(XDR_CONTROL(&r.x, XDR_CTL_FLUSH, nullptr));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&r.x, 0));  // sent at once
    ASSERT_EQ(1u, r.m.writes.size());
    EXPECT_EQ(hex(frag(true, "abcd")), hex(r.m.output()));
    // A record that cannot go out as one fragment fails.
    EXPECT_FALSE(r.putbytes(std::string(5000, 'z')));
    // A large block is the record's one and last fragment.
    Rec big;
    xdrrec_set_nofrag(&big.x, 1);
    ASSERT_TRUE(big.putbytes(std::string(9001, 'q')));
    ASSERT_EQ(1u, big.m.writes.size());
    EXPECT_EQ(hex(be32(0x80000000u | 9001)), hex(big.m.writes[0].first));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&big.x, 0));
    EXPECT_EQ(1u, big.m.writes.size());
}

TEST(XdrRecEncode, PositionsDieWithAFlush)
{
    Rec r;
    ASSERT_TRUE(r.put32(1));
    uint32_t pos = XDR_GETPOS(&r.x);
    EXPECT_EQ(8u, pos);
    ASSERT_TRUE(r.put32(2));
    ASSERT_TRUE(XDR_SETPOS(&r.x, pos));
    ASSERT_TRUE(r.put32(3));
    EXPECT_FALSE(XDR_SETPOS(&r.x, 2));  // inside the header slot
    ASSERT_TRUE(XDR_CONTROL(&r.x, XDR_CTL_FLUSH, nullptr));
    EXPECT_EQ(hex(frag(false, be32(1) + be32(3))), hex(r.m.output()));
    EXPECT_FALSE(XDR_SETPOS(&r.x, pos));
    EXPECT_EQ(XDR_NOPOS, (r.x.x_op = XDR_FREE, XDR_GETPOS(&r.x)));
}

TEST(XdrRecEncode, ByteCounter)
{
    Rec r;
    uint64_t counted = 0;
    ASSERT_TRUE(XDR_CONTROL(&r.x, XDR_CTL_SET_COUNTER, &counted));
    ASSERT_TRUE(r.put32(1));
    ASSERT_TRUE(r.putbytes(std::string(9000, 'c')));
    EXPECT_EQ(9004u, counted);
    ASSERT_TRUE(XDR_CONTROL(&r.x, XDR_CTL_SET_COUNTER, nullptr));
    ASSERT_TRUE(r.put32(1));
    EXPECT_EQ(9004u, counted);
}

TEST(XdrRecDecode, FragmentsWordsAndZeroLengthFragments)
{
    Rec r;
    r.m.feed(frag(false, be32(1) + "ab") + frag(false, "") + frag(false, "cd") +
             frag(true, be32(2)));
    r.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    int32_t v;
    char two[4];
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(1, v);
    ASSERT_TRUE(XDR_GETBYTES(&r.x, two, 4));  // across two fragments and an empty one
    EXPECT_EQ(0, std::memcmp(two, "abcd", 4));
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(2, v);
    EXPECT_FALSE(XDR_GETINT32(&r.x, &v));  // end of record
}

TEST(XdrRecDecode, DirectReadFillsTheCallerAndReadsAhead)
{
    Rec r;
    std::string data(1000, 'd');
    r.m.feed(frag(true, data + be32(9)));
    r.m.chunks = {4};  // the first call returns the header alone
    r.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    std::vector<char> dst(1000);
    ASSERT_TRUE(XDR_GETBYTES(&r.x, dst.data(), 1000));
    EXPECT_EQ(data, std::string(dst.begin(), dst.end()));
    int32_t v;
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(9, v);
    // Header; then the caller's 1000 bytes with the rest read ahead in one call.
    ASSERT_EQ(2, r.m.reads);
    EXPECT_EQ(std::make_pair(1000, 4000), r.m.read_wants[1]);
}

TEST(XdrRecDecode, FragmentLimitCallbackAndNoAbortFlag)
{
    TempDir d;
    setenv("QVR_DEBUG_DIR", d.path.c_str(), 1);
    setenv("QVR_CHECKSUMS_DIR", d.file("none").c_str(), 1);
    x_debug_reset_vars();
    x_debug_init_vars();
    std::string wire = frag(true, std::string(1001, 'L'));
    for (int noabort = 0; noabort < 2; ++noabort) {
        if (noabort)
            d.touch("noabortconn");
        Rec r;
        uint32_t seen = 0;
        xdrrec_set_fragmax(&r.x, 1000, fragmax_cb, &seen);
        r.m.feed(wire);
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        std::vector<char> buf(1001);
        errno = 0;
        bool_t ok = XDR_GETBYTES(&r.x, buf.data(), 1001);
        if (noabort) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(0u, seen);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(EFBIG, errno);
            EXPECT_EQ(1001u, seen);
        }
    }
    x_debug_reset_vars();
}

// The limit applies to each fragment, not to a record: at the limit a
// fragment is read, one byte over it the callback ends the connection unless
// "noabortconn" exists or no callback is set; without a limit any 31-bit
// length is taken.
TEST(XdrRecDecode, FragmentLimitEdges)
{
    TempDir d;
    setenv("QVR_DEBUG_DIR", d.path.c_str(), 1);
    setenv("QVR_CHECKSUMS_DIR", d.file("none").c_str(), 1);
    x_debug_reset_vars();
    x_debug_init_vars();
    const uint32_t L = XDRREC_DEFAULT_FRAGMAX;
    struct {
        const char *what;
        uint32_t limit;
        bool callback, noabort;
        uint32_t len;
        bool read;
    } table[] = {
        {"at the limit", L, true, false, L, true},
        {"one over the limit", L, true, false, L + 1, false},
        {"one over, noabortconn", L, true, true, L + 1, true},
        {"one over, no callback", L, false, false, L + 1, true},
        {"no limit, the largest length", 0, true, false, 0x7FFFFFFFu, true},
    };
    for (auto &t : table) {
        SCOPED_TRACE(t.what);
        if (t.noabort)
            d.touch("noabortconn");
        else
            unlink(d.file("noabortconn").c_str());
        Rec r(4000, 1 << 20);
        uint32_t seen = 0;
        if (t.limit)
            xdrrec_set_fragmax(&r.x, t.limit, t.callback ? fragmax_cb : nullptr, &seen);
        // The last fragment: its first word, then the rest as zeros so far
        // as the test needs them.
        r.m.feed(be32(0x80000000u | t.len) + be32(0x01020304u));
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        int32_t v = 0;
        errno = 0;
        ASSERT_EQ(t.read, XDR_GETINT32(&r.x, &v) != FALSE);
        if (t.read) {
            EXPECT_EQ(0x01020304, v);
            EXPECT_EQ(t.len - 4, xdr_decode_bound(&r.x));
            EXPECT_EQ(0u, seen);
        } else {
            EXPECT_EQ(EFBIG, errno);
            EXPECT_EQ(t.len, seen);
            EXPECT_EQ(0u, xdr_decode_bound(&r.x));
        }
    }
    x_debug_reset_vars();
}

// A record's size is not limited: 130 MiB in fragments of 60 MiB and 10 MiB,
// under the default limit, is read to its end and the next record follows.
TEST(XdrRecDecode, RecordsAboveTheFragmentLimitAreRead)
{
    Rec r(4000, 1 << 20);
    uint32_t seen = 0;
    xdrrec_set_fragmax(&r.x, XDRREC_DEFAULT_FRAGMAX, fragmax_cb, &seen);
    for (uint32_t n : {60u, 60u}) {
        r.m.feed(be32(n << 20));
        r.m.feed_zeros(n << 20);
    }
    r.m.feed(be32(0x80000000u | (10u << 20)));
    r.m.feed_zeros(10u << 20);
    r.m.feed(frag(true, be32(77)));
    r.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    int32_t v = -1;
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(0, v);
    // Before the last fragment an item may reach one limit past this one.
    EXPECT_EQ((60u << 20) - 4 + XDRREC_DEFAULT_FRAGMAX, xdr_decode_bound(&r.x));
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(77, v);
    EXPECT_EQ(0u, seen);
}

// Inside an unbounded record a string count of 2 GiB is refused before any
// allocation; one that fits is read across the fragments.
TEST(XdrRecDecode, CountsInsideAnOpenRecordAreBounded)
{
    for (uint32_t count : {0x7FFFFFF0u, 6u}) {
        SCOPED_TRACE(count);
        Rec r;
        r.m.feed(frag(false, be32(count) + "abc") + frag(true, std::string("def\0\0", 5)));
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        int32_t first = 0;
        ASSERT_TRUE(XDR_GETINT32(&r.x, &first));
        // What a decoder may allocate for the count it has just read.
        EXPECT_LT(xdr_decode_bound(&r.x), 0x7FFFFFF0u);
        ASSERT_TRUE(XDR_SETPOS(&r.x, XDR_GETPOS(&r.x) - 4));
        char *s = nullptr;
        EXPECT_EQ(count == 6u, __qjmo_xdr_wrapstring(&r.x, &s) != FALSE);
        if (count == 6u)
            EXPECT_STREQ("abcdef", s);
        else
            EXPECT_EQ(nullptr, s);
        std::free(s);
    }
}

TEST(XdrRecDecode, CountsAreBoundedByTheRecord)
{
    Rec r;
    r.m.feed(frag(true, be32(1000) + "abcd"));
    r.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    char *s = nullptr;
    EXPECT_FALSE(__qjmo_xdr_wrapstring(&r.x, &s));
    EXPECT_EQ(nullptr, s);
}

TEST(XdrRecDecode, EofLooksForAWholeBufferedRecord)
{
    struct {
        std::string next;
        bool eof;
    } table[] = {
        {frag(true, "wxyz"), false},
        {frag(false, "wx") + frag(true, "yz"), false},
        {frag(false, "wxyz"), true},
        {be32(0x80000008u) + "wx", true},
        {"", true},
    };
    for (auto &t : table) {
        Rec r;
        r.m.feed(frag(true, be32(1)) + t.next);
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        int32_t v;
        ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
        EXPECT_EQ(t.eof, __qjmo_xdrrec_eof(&r.x) != 0) << hex(t.next);
    }
}

TEST(XdrRecDecode, PositionsDieWithARefill)
{
    Rec r;
    r.m.chunk = 12;
    r.m.feed(frag(true, be32(1) + be32(2) + be32(3) + be32(4)));
    r.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    int32_t v;
    uint32_t pos = XDR_GETPOS(&r.x);
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    ASSERT_TRUE(XDR_SETPOS(&r.x, pos));
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(1, v);
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));  // needed a refill
    EXPECT_EQ(3, v);
    EXPECT_FALSE(XDR_SETPOS(&r.x, pos));
}

TEST(XdrRecDecode, SkipRecordOnUnalignedInputFails)
{
    // The peer decides the alignment, so its line stays out of level 0.
    for (int level : {0, 1, 2}) {
        Rec r;
        r.m.feed(frag(true, "abc") + frag(true, be32(1)));
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        char b[3];
        ASSERT_TRUE(XDR_GETBYTES(&r.x, b, 3));
        Debug = level;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        const std::string said = testing::internal::GetCapturedStderr();
        Debug = 0;
        EXPECT_EQ(said.find("xdrrec_skiprecord unaligned input pointer") != std::string::npos,
                  level >= 2)
            << "level " << level << ": " << said;
    }
}

TEST(XdrRecDecode, SkipRecordPendingData)
{
    Rec r;
    r.m.feed(frag(true, be32(1) + be32(2)) + frag(true, be32(3)));
    r.x.x_op = XDR_DECODE;
    int buffered = -1;
    ASSERT_TRUE(xdrrec_skiprecord_pendingdata(&r.x, &buffered));
    EXPECT_EQ(1, buffered);
    int32_t v;
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    // In the middle of a record with the next one buffered.
    ASSERT_TRUE(xdrrec_skiprecord_pendingdata(&r.x, &buffered));
    EXPECT_EQ(1, buffered);
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(3, v);
    // In the middle with nothing buffered: reads fail until the next skip.
    Rec s;
    s.m.feed(frag(true, be32(1) + be32(2)));
    s.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&s.x, 1));
    ASSERT_TRUE(XDR_GETINT32(&s.x, &v));
    ASSERT_TRUE(xdrrec_skiprecord_pendingdata(&s.x, &buffered));
    EXPECT_EQ(0, buffered);
    EXPECT_FALSE(XDR_GETINT32(&s.x, &v));
}

TEST(XdrRecDecode, OneBufferTransportAndInline)
{
    Rec r(4000, 4000, false);
    r.m.feed(frag(true, be32(0x01020304) + be32(5)));
    r.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    char *p = XDR_INLINE(&r.x, 4);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(hex(be32(0x01020304)), hex(p, 4));
    EXPECT_EQ(4u, XDR_GETAVAIL(&r.x));
    EXPECT_EQ(nullptr, XDR_INLINE(&r.x, 8));
    int32_t v;
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(5, v);
    EXPECT_EQ(0u, XDR_GETAVAIL(&r.x));
}

namespace {

struct SockCount {
    int fd;
    int writes = 0;
};

int sock_write2(void *h, const char *b1, int l1, const char *b2, int l2)
{
    auto *s = static_cast<SockCount *>(h);
    iovec iov[2] = {{const_cast<char *>(b1), static_cast<size_t>(l1)},
                    {const_cast<char *>(b2), static_cast<size_t>(b2 ? l2 : 0)}};
    s->writes++;
    size_t want = iov[0].iov_len + iov[1].iov_len, done = 0;
    while (done < want) {
        ssize_t w = writev(s->fd, iov, 2);
        if (w <= 0)
            return -1;
        done += static_cast<size_t>(w);
        size_t adv = static_cast<size_t>(w);
        for (auto &v : iov) {
            size_t c = std::min(adv, v.iov_len);
            v.iov_base = static_cast<char *>(v.iov_base) + c;
            v.iov_len -= c;
            adv -= c;
        }
    }
    return static_cast<int>(want);
}

int sock_read2(void *h, char *b1, int l1, char *b2, int l2)
{
    auto *s = static_cast<SockCount *>(h);
    iovec iov[2] = {{b1, static_cast<size_t>(l1)}, {b2, static_cast<size_t>(b2 ? l2 : 0)}};
    ssize_t r = readv(s->fd, iov, 2);
    return r > 0 ? static_cast<int>(r) : -1;
}

}  // namespace

TEST(XdrRecPeer, OneWayRecordsReadByLibtirpcOneWriteEach)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    constexpr uint32_t kRecords = 200, kPayload = 10236;  // 10240-byte records
    Peer peer({"recread", "3", std::to_string(kPayload)}, "", sv[1]);
    close(sv[1]);
    SockCount sc{sv[0]};
    XDR x{};
    ASSERT_TRUE(xdrrecw2_create(&x, 0, 0, &sc, sock_read2, sock_write2));
    x.x_op = XDR_ENCODE;
    std::vector<char> payload(kPayload);
    std::ostringstream expected;
    for (uint32_t seq = 0; seq < kRecords; ++seq) {
        unsigned long sum = 0;
        for (uint32_t i = 0; i < kPayload; ++i) {
            payload[i] = static_cast<char>((seq * 7 + i) & 0xff);
            sum += static_cast<unsigned char>(payload[i]);
        }
        expected << "rec " << seq << " " << sum << "\n";
        ASSERT_TRUE(__qjmo_xdr_u_int(&x, &seq));
        ASSERT_TRUE(__qjmo_xdr_opaque(&x, payload.data(), kPayload));
        ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&x, seq + 1 == kRecords));
    }
    // One gather write per record; the last record's end goes out on its own.
    EXPECT_EQ(static_cast<int>(kRecords) + 1, sc.writes);
    XDR_DESTROY(&x);
    close(sv[0]);
    EXPECT_EQ(0, peer.finish());
    expected << "records " << kRecords << "\n";
    EXPECT_EQ(expected.str(), peer.output);
}

TEST(XdrRecPeer, WeReadLibtirpcRecords)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv));
    constexpr uint32_t kRecords = 20, kPayload = 10000;
    Peer peer({"recwrite", "3", std::to_string(kRecords), std::to_string(kPayload), "4000"}, "",
              sv[1]);
    close(sv[1]);
    SockCount sc{sv[0]};
    XDR x{};
    ASSERT_TRUE(xdrrecw2_create(&x, 0, 0, &sc, sock_read2, sock_write2));
    x.x_op = XDR_DECODE;
    std::vector<char> payload(kPayload);
    for (uint32_t seq = 0; seq < kRecords; ++seq) {
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&x, 1));
        uint32_t got;
        ASSERT_TRUE(__qjmo_xdr_u_int(&x, &got));
        EXPECT_EQ(seq, got);
        ASSERT_TRUE(__qjmo_xdr_opaque(&x, payload.data(), kPayload));
        for (uint32_t i = 0; i < kPayload; i += 997)
            ASSERT_EQ(static_cast<char>((seq + i) & 0xff), payload[i]);
        int32_t extra;
        EXPECT_FALSE(XDR_GETINT32(&x, &extra));  // nothing else in the record
    }
    EXPECT_TRUE(__qjmo_xdrrec_skiprecord(&x, 1));
    uint32_t none;
    EXPECT_FALSE(__qjmo_xdr_u_int(&x, &none));  // the peer has gone
    XDR_DESTROY(&x);
    close(sv[0]);
    EXPECT_EQ(0, peer.finish());
}

// What a stream read beyond its last record belongs to the next owner of the
// transport (a session channel on the same connection).
TEST(XdrRecReadahead, TakesExactlyWhatFollowsTheLastRecord)
{
    const std::string tail = be32(0x11223344) + "channel bytes" + be32(7);
    struct {
        const char *name;
        bool two;
        std::string input;
        int ints;  // decoded before the take
    } table[] = {
        {"one fragment, two-buffer reader", true, frag(true, be32(1)) + tail, 1},
        {"one fragment, one-buffer reader", false, frag(true, be32(1)) + tail, 1},
        {"two fragments", true, frag(false, be32(1)) + frag(true, be32(2)) + tail, 2},
        {"nothing follows", true, frag(true, be32(1)), 1},
    };
    for (auto &t : table) {
        SCOPED_TRACE(t.name);
        Rec r(4000, 4000, t.two);
        r.m.feed(t.input);
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        for (int i = 0; i < t.ints; ++i) {
            int32_t v;
            ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
            EXPECT_EQ(i + 1, v);
        }
        uint32_t pos = XDR_GETPOS(&r.x);
        EXPECT_FALSE(xdrrec_inside_record(&r.x));
        char *bytes = reinterpret_cast<char *>(1);
        uint32_t len = 99;
        ASSERT_TRUE(xdrrec_take_readahead(&r.x, &bytes, &len));
        bool nothing = t.input.size() == 8;
        EXPECT_EQ(nothing ? std::string() : tail, bytes ? std::string(bytes, len) : std::string());
        EXPECT_EQ(nothing, bytes == nullptr);
        std::free(bytes);
        // Taken means gone: neither a second take, the end-of-input test
        // nor a saved position brings them back.
        ASSERT_TRUE(xdrrec_take_readahead(&r.x, &bytes, &len));
        EXPECT_EQ(nullptr, bytes);
        EXPECT_EQ(0u, len);
        EXPECT_TRUE(__qjmo_xdrrec_eof(&r.x));
        EXPECT_FALSE(XDR_SETPOS(&r.x, pos));
    }
}

TEST(XdrRecReadahead, RefusedInsideARecordAndOnOtherStreams)
{
    struct {
        const char *name;
        std::string input;
        int ints;
    } table[] = {
        {"part of a fragment undecoded", frag(true, be32(1) + be32(2)) + be32(9), 1},
        {"a further fragment announced", frag(false, be32(1)) + frag(true, be32(2)) + be32(9), 1},
    };
    for (auto &t : table) {
        SCOPED_TRACE(t.name);
        Rec r;
        r.m.feed(t.input);
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        int32_t v;
        ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
        EXPECT_TRUE(xdrrec_inside_record(&r.x));
        char *bytes = nullptr;
        uint32_t len = 0;
        errno = 0;
        EXPECT_FALSE(xdrrec_take_readahead(&r.x, &bytes, &len));
        EXPECT_EQ(EBUSY, errno);
        EXPECT_EQ(nullptr, bytes);
        // The refusal took nothing: the record still decodes, and once it is
        // skipped only the byte after it is left.
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 0));
        EXPECT_FALSE(xdrrec_inside_record(&r.x));
        ASSERT_TRUE(xdrrec_take_readahead(&r.x, &bytes, &len));
        EXPECT_EQ(be32(9), std::string(bytes, len));
        std::free(bytes);
    }
    char buf[8];
    XDR mem;
    __qjmo_xdrmem_create(&mem, buf, sizeof buf, XDR_DECODE);
    char *bytes = nullptr;
    uint32_t len = 0;
    errno = 0;
    EXPECT_FALSE(xdrrec_take_readahead(&mem, &bytes, &len));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(xdrrec_inside_record(&mem));
}

TEST(XdrRecReadahead, WithEncryptionOnTheRawBytesAreTaken)
{
    // A plain record, then a sealed one and raw bytes behind it, all read in
    // one call before encryption went on.
    std::string plain = "\x5a\x5a\x5a\x5b";  // be32(1) XOR 0x5a
    std::string sealed = frag(true, "SEAL" + be32(4) + plain);
    const std::string tail = be32(0xcafe) + "xyz!";
    Rec r;
    r.m.feed(frag(true, be32(5)) + sealed + tail);
    r.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    int32_t v;
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(5, v);
    TestCipher c;
    xdr_crypt_desc d = test_cipher_desc(&c);
    ASSERT_TRUE(XDR_CONTROL(&r.x, XDR_CTL_CRYPT_ON, &d));
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
    ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
    EXPECT_EQ(1, v);
    char *bytes = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(xdrrec_take_readahead(&r.x, &bytes, &len));
    EXPECT_EQ(tail, std::string(bytes ? bytes : "", len));
    std::free(bytes);
    EXPECT_EQ(1, r.m.reads);
    EXPECT_TRUE(__qjmo_xdrrec_eof(&r.x));
}

// A refused fragment header breaks the stream for good: nothing after it is
// decoded, counts find no room, positions saved before it do not revive it,
// and the owner cannot skip past it to a next record.
TEST(XdrRecHostile, RefusedHeaderIsStickyAndAllocatesNothing)
{
    const std::string call_rest(65, 'c');  // the rest of a 69-byte call
    struct {
        const char *what;
        uint32_t header;
        uint32_t fragmax;
    } table[] = {
        {"last fragment one byte over the default limit", 0x86400001u, XDRREC_DEFAULT_FRAGMAX},
        {"all ones", 0xFFFFFFFFu, XDRREC_DEFAULT_FRAGMAX},
        {"middle fragment over the default limit", 0x06400001u, XDRREC_DEFAULT_FRAGMAX},
        {"over an installed limit", 0x80001000u, 1000},
    };
    for (auto &t : table) {
        SCOPED_TRACE(t.what);
        Rec r;
        uint32_t seen = 0;
        xdrrec_set_fragmax(&r.x, t.fragmax, fragmax_cb, &seen);
        r.m.feed(frag(true, be32(7)) + be32(t.header) + call_rest);
        r.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        uint32_t pos = XDR_GETPOS(&r.x);
        int32_t v = 0;
        ASSERT_TRUE(XDR_GETINT32(&r.x, &v));
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        // The inline read that meets the header fails, and so does every
        // plain read after it.
        errno = 0;
        EXPECT_EQ(nullptr, XDR_INLINE(&r.x, 4));
        EXPECT_EQ(EFBIG, errno);
        EXPECT_FALSE(XDR_GETINT32(&r.x, &v));
        // The whole wire was buffered in one read: nothing was refilled, yet
        // the saved position must not bring back the refused bytes.
        EXPECT_FALSE(XDR_SETPOS(&r.x, pos));
        char b[8];
        EXPECT_FALSE(XDR_GETBYTES(&r.x, b, sizeof b));
        EXPECT_EQ(XDR_NOPOS, XDR_GETPOS(&r.x));
        EXPECT_EQ(0u, xdr_decode_bound(&r.x));
        EXPECT_EQ(0u, XDR_GETAVAIL(&r.x));
        char *s = nullptr;
        EXPECT_FALSE(__qjmo_xdr_wrapstring(&r.x, &s));
        EXPECT_EQ(nullptr, s);
        int buffered = 0;
        EXPECT_FALSE(xdrrec_skiprecord_pendingdata(&r.x, &buffered));
        EXPECT_FALSE(__qjmo_xdrrec_skiprecord(&r.x, 1));
        EXPECT_TRUE(__qjmo_xdrrec_eof(&r.x));
        // Its buffered bytes are nobody's to take over.
        EXPECT_TRUE(xdrrec_inside_record(&r.x));
        char *ahead = nullptr;
        uint32_t alen = 0;
        EXPECT_FALSE(xdrrec_take_readahead(&r.x, &ahead, &alen));
        EXPECT_EQ(nullptr, ahead);
        EXPECT_EQ(1, r.m.reads);  // never asked the transport for the announced bytes
        EXPECT_EQ(t.header & 0x7FFFFFFFu, seen);
    }
}

// The same headers at the start of a connection with the default limit, over
// a real socket: the very first read fails and the reader is never asked for
// more than its buffer.
TEST(XdrRecHostile, RefusedHeaderOverASocketFailsAtOnce)
{
    for (uint32_t header : {0x86400001u, 0xFFFFFFFFu}) {
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        std::string wire = be32(header) + std::string(65, 'c');
        ASSERT_EQ(static_cast<ssize_t>(wire.size()), write(sv[1], wire.data(), wire.size()));
        close(sv[1]);
        struct Reader {
            int fd;
            int most = 0;
        } rd{sv[0]};
        XDR x{};
        ASSERT_TRUE(__qjmo_xdrrec_create(
            &x, 4000, 4000, &rd,
            [](void *h, char *buf, int len) {
                auto *r = static_cast<Reader *>(h);
                r->most = std::max(r->most, len);
                return static_cast<int>(read(r->fd, buf, static_cast<size_t>(len)));
            },
            mem_write));
        uint32_t seen = 0;
        xdrrec_set_fragmax(&x, XDRREC_DEFAULT_FRAGMAX, fragmax_cb, &seen);
        x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&x, 1));
        char *s = nullptr;
        errno = 0;
        EXPECT_FALSE(__qjmo_xdr_wrapstring(&x, &s)) << std::hex << header;
        EXPECT_EQ(EFBIG, errno);
        EXPECT_EQ(nullptr, s);
        EXPECT_FALSE(__qjmo_xdrrec_skiprecord(&x, 1));
        EXPECT_LE(rd.most, 4000);
        XDR_DESTROY(&x);
        close(sv[0]);
    }
}
