// Buffer-exchange, descriptor, socket, standard-I/O and counting streams,
// and the size and copy functions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <openssl/evp.h>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// The owner of a buffer-exchange stream: hands out buffers of a fixed size
// and records what it was given.
struct Owner {
    // Keeps each buffer alive for the whole test. Growing the outer vector moves the inner ones
    // without moving their storage, so pointers already handed to the stream stay valid.
    std::vector<std::vector<char>> bufs;
    std::vector<std::string> taken;   // one entry per exchange (buffer, then extra)
    std::vector<std::string> inputs;  // input buffers to hand out, in order
    // Index of the next entry of inputs to hand out.
    size_t next_input = 0;
    // Size of each buffer handed out by fresh, in bytes.
    int cap = 64;
    // Counts the reads that rx2 delivered straight into the caller's memory.
    int read2_direct = 0;

    char *fresh(int *len)
    {
        bufs.emplace_back(cap);
        *len = cap;
        return bufs.back().data();
    }
};

Owner *owner(XDR *x)
{
    // Each test has to store its Owner in x_public after the create call and before the first
    // transfer.
    return static_cast<Owner *>(x->x_public);
}

char *wx(XDR *x, char *buffer, int *len)
{
    // On entry *len is the number of bytes filled, on return the size of the new buffer, so the
    // data has to be recorded before fresh overwrites it. The first exchange has no buffer yet and
    // is recorded as an empty entry.
    owner(x)->taken.emplace_back(buffer ? buffer : "", buffer ? *len : 0);
    return owner(x)->fresh(len);
}

// The two-part form: the filled buffer and a large block arrive in one call. They are recorded as
// two entries, so both forms leave the same trace in taken.
char *wx2(XDR *x, char *buffer, int *len, char *extra, int extra_len)
{
    owner(x)->taken.emplace_back(buffer ? buffer : "", buffer ? *len : 0);
    if (extra_len > 0)
        owner(x)->taken.emplace_back(extra, extra_len);
    return owner(x)->fresh(len);
}

// Lends the storage of the input string itself, so inputs must not change while the stream reads
// from it. Null tells the stream that there is no more data.
char *rx(XDR *x, char *, int *len)
{
    Owner *o = owner(x);
    if (o->next_input >= o->inputs.size())
        return nullptr;
    std::string &s = o->inputs[o->next_input++];
    *len = static_cast<int>(s.size());
    return s.data();
}

char *rx2(XDR *x, char *dst, uint32_t want, char *, int *len)
{
    Owner *o = owner(x);
    if (dst) {
        // Deliver the wanted bytes straight into the caller's memory.
        std::string &s = o->inputs[o->next_input];
        if (s.size() < want)
            return nullptr;
        std::memcpy(dst, s.data(), want);
        // Moves the rest to the front, so that it can be returned as the next buffer. With 104
        // bytes and 100 wanted, the last 4 remain and *len becomes 4.
        s.erase(0, want);
        o->read2_direct++;
        *len = static_cast<int>(s.size());
        o->next_input++;
        return s.data();
    }
    // Without a destination this is an ordinary exchange.
    return rx(x, nullptr, len);
}

struct Pair {
    int32_t a;
    char *name;
};

// The name may have at most 16 characters; the tests use that limit to make the filter fail.
bool_t xdr_pair(XDR *x, Pair *p)
{
    return __qjmo_xdr_int32_t(x, &p->a) && __qjmo_xdr_string(x, &p->name, 16);
}

// Decodes like xdr_pair but then refuses: a filter that fails on decode only.
bool_t xdr_pair_fails_on_decode(XDR *x, Pair *p)
{
    // By the time the refusal below is reached, a decode has already allocated the name, which is
    // the state a cleanup has to cope with.
    if (!xdr_pair(x, p))
        return FALSE;
    return x->x_op != XDR_DECODE;
}

}  // namespace

TEST(XdrFrStream, LargeAlignedBlocksAreHandedOverWhole)
{
    // Form 1 is the plain write exchange, form 2 the one that takes an extra block.
    for (int form = 1; form <= 2; ++form) {
        Owner o;
        XDR x{};
        ASSERT_TRUE(form == 1 ? xdrfr_create(&x, rx, wx, 1) : xdrfrw2_create(&x, rx, wx2));
        x.x_public = &o;
        int32_t w = 5;
        ASSERT_TRUE(XDR_PUTINT32(&x, &w));  // installs the first buffer
        ASSERT_EQ(1u, o.taken.size());
        EXPECT_EQ("", o.taken[0]);
        std::string block(8001, 'k');
        ASSERT_TRUE(XDR_PUTBYTES(&x, block.data(), 8001));
        // The three entries are the empty first exchange, the buffered word and the large block.
        ASSERT_EQ(3u, o.taken.size()) << form;
        EXPECT_EQ(be32(5), o.taken[1]);
        // Of the 8001 bytes, the 8000 that make up whole 4-byte words bypass the buffer.
        EXPECT_EQ(8000u, o.taken[2].size());
        // The position counts from the start of the current buffer, not of the whole stream.
        EXPECT_EQ(1u, XDR_GETPOS(&x));  // the last byte is buffered
        ASSERT_TRUE(XDR_CONTROL(&x, XDR_CTL_FLUSH, nullptr));
        EXPECT_EQ("k", o.taken.back());
        XDR_DESTROY(&x);
        // Destroying clears the operations table, so the stream must be created again before it is
        // used.
        EXPECT_EQ(nullptr, x.x_ops);
    }
}

TEST(XdrFrStream, PositionsNeedAFreshGetpostn)
{
    Owner o;
    XDR x{};
    ASSERT_TRUE(xdrfr_create(&x, rx, wx, 0));
    x.x_public = &o;
    int32_t w = 1;
    ASSERT_TRUE(XDR_PUTINT32(&x, &w));
    uint32_t pos = XDR_GETPOS(&x);
    ASSERT_TRUE(XDR_PUTINT32(&x, &w));
    // Allowed because no exchange has taken place since pos was read.
    ASSERT_TRUE(XDR_SETPOS(&x, pos));
    ASSERT_TRUE(XDR_CONTROL(&x, XDR_CTL_FLUSH, nullptr));
    // The flush exchanged the buffer, so earlier positions mean nothing until XDR_GETPOS is called
    // again, as the next two lines show.
    EXPECT_FALSE(XDR_SETPOS(&x, 0));
    EXPECT_EQ(0u, XDR_GETPOS(&x));
    EXPECT_TRUE(XDR_SETPOS(&x, 0));
    XDR_DESTROY(&x);
}

// An encode in place is lent only within the current buffer and at a
// 4-byte position: past either the caller would write outside the buffer.
TEST(XdrFrStream, InlineOnlyWithinTheBufferAtAWordBoundary)
{
    Owner o;
    XDR x{};
    ASSERT_TRUE(xdrfr_create(&x, rx, wx, 0));
    x.x_public = &o;
    EXPECT_EQ(nullptr, XDR_INLINE(&x, 4));  // no buffer yet
    int32_t w = 7;
    ASSERT_TRUE(XDR_PUTINT32(&x, &w));  // 60 of 64 bytes left
    // Asks for 64 bytes where 60 remain.
    EXPECT_EQ(nullptr, XDR_INLINE(&x, 64));
    // Lending 56 of the 60 bytes uses them up, which leaves 4 and makes the next request for 8
    // fail.
    char *p = XDR_INLINE(&x, 56);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(nullptr, XDR_INLINE(&x, 8));
    // Moves the position from 60 to 61. Three bytes still fit after that, so the refusal below
    // comes from the alignment alone.
    ASSERT_TRUE(XDR_PUTBYTES(&x, "x", 1));
    EXPECT_EQ(nullptr, XDR_INLINE(&x, 1));  // not at a word boundary
    XDR_DESTROY(&x);
}

TEST(XdrFrStream, ReadExchangesBothForms)
{
    Owner o;
    // The four letters are split over two buffers, so the 4-byte read has to join them.
    o.inputs = {be32(1) + "ab", "cd" + be32(2)};
    XDR x{};
    ASSERT_TRUE(xdrfr_create(&x, rx, wx, 0));
    x.x_op = XDR_DECODE;
    x.x_public = &o;
    // Nothing is available before the first read has fetched a buffer.
    EXPECT_EQ(0u, XDR_PEEKAVAIL(&x));
    int32_t v;
    char four[4];
    ASSERT_TRUE(XDR_GETINT32(&x, &v));
    EXPECT_EQ(1, v);
    ASSERT_TRUE(XDR_GETBYTES(&x, four, 4));  // across the exchange
    EXPECT_EQ("abcd", std::string(four, 4));
    ASSERT_TRUE(XDR_GETINT32(&x, &v));
    EXPECT_EQ(2, v);
    EXPECT_FALSE(XDR_GETINT32(&x, &v));  // no more buffers
    XDR_DESTROY(&x);

    Owner o2;
    // An empty buffer is not the end of the input. It also leaves the stream without buffered
    // data, so the 100-byte read can go directly to dst.
    o2.inputs = {"", std::string(100, 'z') + "tail"};
    ASSERT_TRUE(xdrfrr2_create(&x, rx2, wx, 0));
    x.x_public = &o2;
    // This create call sets the direction itself, whereas after xdrfr_create the test had to set
    // it.
    EXPECT_EQ(XDR_DECODE, x.x_op);
    EXPECT_EQ(0, xdrfr_refill(&x));  // the empty first buffer
    std::vector<char> dst(100);
    ASSERT_TRUE(XDR_GETBYTES(&x, dst.data(), 100));
    EXPECT_EQ(1, o2.read2_direct);
    EXPECT_EQ(std::string(100, 'z'), std::string(dst.begin(), dst.end()));
    EXPECT_EQ(4u, XDR_GETAVAIL(&x));
    XDR_DESTROY(&x);

    XDR m;
    char b[4];
    __qjmo_xdrmem_create(&m, b, 4, XDR_DECODE);
    // A memory stream has no buffer exchange to refill from.
    EXPECT_EQ(-1, xdrfr_refill(&m));
}

TEST(XdrFdStream, FileRoundTripAndEndOfInput)
{
    TempDir d;
    std::string path = d.file("fd.xdr");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    XDR x{};
    ASSERT_TRUE(xdrfd_create(&x, fd, XDR_ENCODE));
    EXPECT_EQ(fd, xdrfd_getfd(&x));
    EXPECT_EQ(0u, XDR_GETAVAIL(&x));
    int32_t w = 3;
    ASSERT_TRUE(XDR_PUTINT32(&x, &w));  // installs the 262144-byte buffer, writes nothing
    EXPECT_EQ(262144u - 4, XDR_GETAVAIL(&x));
    // The file offset shows that the word is still in memory.
    EXPECT_EQ(0, lseek(fd, 0, SEEK_CUR));
    // Larger than the 262144-byte buffer, so it cannot simply be held there.
    std::string block(300000, 'p');
    ASSERT_TRUE(XDR_PUTBYTES(&x, block.data(), static_cast<uint32_t>(block.size())));
    char *s = const_cast<char *>("xyz");
    ASSERT_TRUE(__qjmo_xdr_string(&x, &s, 10));
    XDR_DESTROY(&x);  // flushes
    // 4 for the word, 300000 for the block, and 8 for the string: a length word, three letters and
    // one byte of padding.
    EXPECT_EQ(4 + 300000 + 8, lseek(fd, 0, SEEK_END));

    // Reading and writing share one file offset, which stands at the end after the writes.
    lseek(fd, 0, SEEK_SET);
    ASSERT_TRUE(xdrfd_create(&x, fd, XDR_DECODE));
    ASSERT_TRUE(XDR_GETINT32(&x, &w));
    EXPECT_EQ(3, w);
    std::string back(300000, 0);
    ASSERT_TRUE(XDR_GETBYTES(&x, back.data(), 300000));
    EXPECT_EQ(block, back);
    char *t = nullptr;
    ASSERT_TRUE(__qjmo_xdr_string(&x, &t, 10));
    EXPECT_STREQ("xyz", t);
    free(t);
    EXPECT_FALSE(XDR_GETINT32(&x, &w));  // empty buffer at the end, then failure
    XDR_DESTROY(&x);
    close(fd);
}

TEST(XdrFdStream, DigestSeesExactlyTheBytesWritten)
{
    TempDir d;
    std::string path = d.file("dig.xdr");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The ZizuvaZIZ digest handle: context and algorithm.
    struct {
        EVP_MD_CTX *md_ctx;
        const EVP_MD *md;
    } handle{EVP_MD_CTX_new(), EVP_sha256()};
    ASSERT_EQ(1, EVP_DigestInit_ex(handle.md_ctx, handle.md, nullptr));
    char small[64];
    xdrfr_state *state = nullptr;
    XDR x{};
    // The buffer holds 64 bytes and the 50 words take 200, so it has to be written out several
    // times along the way.
    ASSERT_TRUE(xdrfdbuf_create(&x, fd, small, sizeof small, &state,
                                reinterpret_cast<comssl_digest_t *>(&handle), XDR_ENCODE));
    ASSERT_NE(nullptr, state);
    std::string data;
    for (int i = 0; i < 50; ++i) {
        int32_t w = i;
        ASSERT_TRUE(XDR_PUTINT32(&x, &w));
        data += be32(static_cast<uint32_t>(i));
    }
    std::string block(12000, 'D');  // goes direct, also through the digest
    ASSERT_TRUE(XDR_PUTBYTES(&x, block.data(), 12000));
    data += block;
    // Flushes what is left through the digest and into the file, so it must come before the digest
    // is finished and the file is read.
    XDR_DESTROY(&x);
    free(state);  // stored in statep: not the stream's
    close(fd);
    unsigned char md[32];
    unsigned int mdlen = 0;
    ASSERT_EQ(1, EVP_DigestFinal_ex(handle.md_ctx, md, &mdlen));
    EVP_MD_CTX_free(handle.md_ctx);
    // Debian's sha256sum over the file agrees.
    std::string cmd = "sha256sum '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char line[256] = {};
    ASSERT_NE(nullptr, fgets(line, sizeof line, p));
    pclose(p);
    // The first 64 characters of the line are the 32 digest bytes in hex; the file name follows
    // them.
    EXPECT_EQ(hex(md, mdlen), std::string(line, 64));
}

TEST(XdrFdStream, SocketStreamOverASocketPair)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    XDR w{}, r{};
    ASSERT_TRUE(xdrsockfdbuf_create2(&w, sv[0], nullptr, 1024, nullptr, nullptr, XDR_ENCODE));
    ASSERT_TRUE(xdrsockfdbuf_create2(&r, sv[1], nullptr, 1024, nullptr, nullptr, XDR_DECODE));
    // Negative and wider than 32 bits, so both halves and the sign have to survive.
    int64_t h = -123456789012345;
    ASSERT_TRUE(XDR_PUTINT64(&w, &h));
    // Both ends run in one thread: without the flush the word would stay in the buffer and the
    // read below would wait for ever.
    ASSERT_TRUE(XDR_CONTROL(&w, XDR_CTL_FLUSH, nullptr));
    int64_t got = 0;
    ASSERT_TRUE(XDR_GETINT64(&r, &got));
    EXPECT_EQ(h, got);
    XDR_DESTROY(&w);
    // Closing the writing end turns the next read into an end of input instead of a wait.
    close(sv[0]);
    EXPECT_FALSE(XDR_GETINT64(&r, &got));
    XDR_DESTROY(&r);
    close(sv[1]);
}

TEST(XdrStdioStream, RoundTripPositionsAndControl)
{
    TempDir d;
    FILE *f = fopen(d.file("s.xdr").c_str(), "w+b");
    ASSERT_NE(nullptr, f);
    XDR x{};
    xdrstdio_create(&x, f, XDR_ENCODE);
    int32_t w = 0x01020304;
    int64_t h = 0x0102030405060708ll;
    ASSERT_TRUE(XDR_PUTINT32(&x, &w));
    ASSERT_TRUE(XDR_PUTINT64(&x, &h));
    // Writing nothing succeeds and adds nothing, so the position below is 4 + 8 + 4 = 16.
    ASSERT_TRUE(XDR_PUTBYTES(&x, "ab", 0));
    ASSERT_TRUE(XDR_PUTBYTES(&x, "abcd", 4));
    EXPECT_EQ(16u, XDR_GETPOS(&x));
    EXPECT_FALSE(XDR_CONTROL(&x, XDR_CTL_FLUSH, nullptr));
    EXPECT_EQ(nullptr, XDR_INLINE(&x, 4));
    XDR_DESTROY(&x);
    // Destroying leaves the FILE open and the stream usable. The seek is also needed because
    // standard I/O requires one between writing and reading the same file.
    ASSERT_TRUE(XDR_SETPOS(&x, 0));
    x.x_op = XDR_DECODE;
    int64_t hh = 0;
    long l = 0;
    ASSERT_TRUE(XDR_GETLONG(&x, &l));
    EXPECT_EQ(0x01020304, l);
    ASSERT_TRUE(XDR_GETINT64(&x, &hh));
    EXPECT_EQ(h, hh);
    char four[4] = {};
    ASSERT_TRUE(XDR_GETBYTES(&x, four, 4));
    EXPECT_EQ("abcd", std::string(four, 4));
    EXPECT_FALSE(XDR_GETINT32(&x, &w));
    fclose(f);
}

TEST(XdrCount, SizeofAndCountingStream)
{
    char *s = const_cast<char *>("abc");
    // A length word, three letters and one byte of padding.
    EXPECT_EQ(8u, __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(__qjmo_xdr_wrapstring), &s));
    uint64_t counter = 100;
    XDR x{};
    xdrcount_create(&x, &counter);
    int64_t h = 0;
    ASSERT_TRUE(XDR_PUTINT64(&x, &h));
    // The data is not read, so null will do. The raw 5 bytes are counted without padding: 100 + 8
    // + 5 = 113.
    ASSERT_TRUE(XDR_PUTBYTES(&x, nullptr, 5));
    EXPECT_EQ(113u, counter);  // not reset
    EXPECT_EQ(113u, XDR_GETPOS(&x));
    EXPECT_FALSE(XDR_GETINT64(&x, &h));
    EXPECT_TRUE(XDR_CONTROL(&x, XDR_CTL_FLUSH, nullptr));
    EXPECT_FALSE(XDR_CONTROL(&x, XDR_CTL_SET_COUNTER, nullptr));
    // A failing filter sizes to 0.
    char *toolong = const_cast<char *>("0123456789abcdefXYZ");
    // The 19 characters exceed the limit of 16 in xdr_pair.
    Pair p{1, toolong};
    EXPECT_EQ(0u, __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_pair), &p));
}

TEST(XdrCount, DupCopiesDeeplyAndCleansUpOnFailure)
{
    char name[] = "hello";
    Pair p{42, name};
    auto *copy = static_cast<Pair *>(
        __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_pair), &p, sizeof(Pair)));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(42, copy->a);
    EXPECT_STREQ("hello", copy->name);
    // The copy owns a string of its own, so it does not depend on the local array.
    EXPECT_NE(name, copy->name);
    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_pair), copy);
    // The decode fails after allocating the name: nothing may leak.
    EXPECT_EQ(nullptr, __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_pair_fails_on_decode), &p,
                                      sizeof(Pair)));
}
