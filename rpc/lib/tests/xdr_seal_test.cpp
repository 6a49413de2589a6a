// Record-stream fragment encryption and control messages, with the test
// cipher of xdr_testutil.h.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_seal.h"
#include "rpc/lib/tests/xdr_testutil.h"

using namespace xdrtest;

namespace {

// Builds the bytes the test cipher must produce for one fragment: a marker, the plain length, then
// each plain byte xored with 0x5a. sealed(true, be32(2)) thus has a body of 4 + 4 + 4 = 12 bytes.
// The encode tests compare whole output with it, so it has to change together with the cipher.
std::string sealed(bool last, const std::string &plain)
{
    std::string body = "SEAL" + be32(static_cast<uint32_t>(plain.size()));
    for (char c : plain)
        body += static_cast<char>(c ^ 0x5a);
    return frag(last, body);
}

struct Wire {
    std::string in;
    size_t pos = 0;
    std::string out;
    int writes = 0;
};

// Fills the second buffer only once the first is full, and answers -1, not 0, when no byte is
// left. Nothing limits a call, so the first fill reads short input ahead completely.
int w_read2(void *h, char *b1, int l1, char *b2, int l2)
{
    auto *w = static_cast<Wire *>(h);
    size_t n1 = std::min<size_t>(l1, w->in.size() - w->pos);
    std::memcpy(b1, w->in.data() + w->pos, n1);
    w->pos += n1;
    size_t n2 = 0;
    if (b2 && n1 == static_cast<size_t>(l1)) {
        n2 = std::min<size_t>(l2, w->in.size() - w->pos);
        std::memcpy(b2, w->in.data() + w->pos, n2);
        w->pos += n2;
    }
    return n1 + n2 ? static_cast<int>(n1 + n2) : -1;
}

int w_write2(void *h, const char *b1, int l1, const char *b2, int l2)
{
    auto *w = static_cast<Wire *>(h);
    w->writes++;
    if (b1)
        w->out.append(b1, l1);
    if (b2)
        w->out.append(b2, l2);
    return l1 + l2;
}

// A record stream with its transport, cipher and descriptor. The stream holds the address of w and
// the descriptor that of c, so an object must stay where it was built. Encryption is off until
// on(), which lets a test alter d first.
struct Sealed {
    XDR x{};
    Wire w;
    TestCipher c;
    xdr_crypt_desc d;
    explicit Sealed(bool refresh = false, bool handler = false)
    {
        EXPECT_TRUE(xdrrecw2_create(&x, 4000, 4000, &w, w_read2, w_write2));
        d = test_cipher_desc(&c, refresh, handler);
    }
    ~Sealed() { XDR_DESTROY(&x); }
    bool on() { return XDR_CONTROL(&x, XDR_CTL_CRYPT_ON, &d); }
    bool put32(uint32_t v)
    {
        x.x_op = XDR_ENCODE;
        int32_t i = static_cast<int32_t>(v);
        return XDR_PUTINT32(&x, &i);
    }
    bool get32(int32_t *v)
    {
        x.x_op = XDR_DECODE;
        return XDR_GETINT32(&x, v);
    }
};

}  // namespace

TEST(XdrSealSwitch, OnOffRules)
{
    Sealed s;
    int state = -1;
    ASSERT_TRUE(XDR_CONTROL(&s.x, XDR_CTL_CRYPT_STATE, &state));
    EXPECT_EQ(0, state);
    EXPECT_FALSE(XDR_CONTROL(&s.x, XDR_CTL_CRYPT_OFF, nullptr));  // already off
    // A descriptor without release is refused, and the refusal leaves encryption off, or the on()
    // that follows would fail as a second switch.
    xdr_crypt_desc incomplete = s.d;
    incomplete.release = nullptr;
    EXPECT_FALSE(XDR_CONTROL(&s.x, XDR_CTL_CRYPT_ON, &incomplete));
    ASSERT_TRUE(s.on());
    EXPECT_FALSE(s.on());  // twice
    ASSERT_TRUE(XDR_CONTROL(&s.x, XDR_CTL_CRYPT_STATE, &state));
    EXPECT_EQ(1, state);
    // Switching off hands the installed descriptor back, so the caller can recover the context.
    // While encryption is on, a null pointer is accepted too.
    xdr_crypt_desc back{};
    ASSERT_TRUE(XDR_CONTROL(&s.x, XDR_CTL_CRYPT_OFF, &back));
    EXPECT_EQ(&s.c, back.context);
    EXPECT_EQ(s.d.seal, back.seal);
    ASSERT_TRUE(XDR_CONTROL(&s.x, XDR_CTL_CRYPT_STATE, &state));
    EXPECT_EQ(0, state);
}

TEST(XdrSealEncode, EveryBufferedFragmentIsSealedApart)
{
    Sealed s;
    ASSERT_TRUE(s.put32(1));  // plain bytes go out first, as plain
    // With 0 the closed record may wait in the buffer, so on() has to push it out before the
    // cipher applies. The empty record begun after it goes along, giving 80000004 00000001
    // 80000000.
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&s.x, 0));
    ASSERT_TRUE(s.on());
    EXPECT_EQ(hex(frag(true, be32(1)) + frag(true, "")), hex(s.w.out));
    s.w.out.clear();
    ASSERT_TRUE(s.put32(2));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&s.x, 0));
    ASSERT_TRUE(s.put32(3));
    ASSERT_TRUE(s.put32(4));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&s.x, 0));
    ASSERT_TRUE(s.put32(5));  // partial third record
    ASSERT_TRUE(XDR_CONTROL(&s.x, XDR_CTL_FLUSH, nullptr));
    // Each record gets its own seal although they were batched together: bodies of 12, 16 and 12
    // bytes. The unfinished third has the last-fragment bit clear.
    EXPECT_EQ(hex(sealed(true, be32(2)) + sealed(true, be32(3) + be32(4)) + sealed(false, be32(5))),
              hex(s.w.out));
    // A batched empty last fragment goes out as its bare header.
    s.w.out.clear();
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&s.x, 1));
    EXPECT_EQ(hex(be32(0x80000000u)), hex(s.w.out));
}

TEST(XdrSealEncode, LargeBlockIsItsOwnSealedFragment)
{
    Sealed s;
    ASSERT_TRUE(s.on());
    std::string block(9000, 'B');
    // The word is still buffered when 9000 bytes arrive for a 4000-byte buffer. It has to leave
    // first, as its own fragment, to keep the order.
    ASSERT_TRUE(s.put32(7));
    s.x.x_op = XDR_ENCODE;
    ASSERT_TRUE(XDR_PUTBYTES(&s.x, block.data(), 9000));
    ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&s.x, 1));
    // Two seals for three fragments: the closing header carries no data and bypasses the cipher.
    ASSERT_EQ(2u, s.c.plain_sealed.size());
    EXPECT_EQ(be32(7), s.c.plain_sealed[0]);
    EXPECT_EQ(block, s.c.plain_sealed[1]);
    EXPECT_EQ(hex(sealed(false, be32(7)) + sealed(false, block) + be32(0x80000000u)), hex(s.w.out));
    EXPECT_EQ(s.c.seals, s.c.releases);
}

TEST(XdrSealEncode, SealFailureRefreshesOnceThenSealsAgain)
{
    {
        Sealed s(true);
        ASSERT_TRUE(s.on());
        // The first seal fails and the retry after one refresh succeeds, so the peer sees one
        // sealed record and no trace of the failure.
        s.c.fail_seals = 1;
        ASSERT_TRUE(s.put32(9));
        ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&s.x, 1));
        EXPECT_EQ(1, s.c.refreshes);
        EXPECT_EQ(hex(sealed(true, be32(9))), hex(s.w.out));
    }
    {
        // Without a refresh callback there is no retry: ending the record fails and nothing is
        // written, neither sealed nor plain.
        Sealed s(false);
        ASSERT_TRUE(s.on());
        s.c.fail_seals = 1;
        ASSERT_TRUE(s.put32(9));
        EXPECT_FALSE(__qjmo_xdrrec_endofrecord(&s.x, 1));
        EXPECT_EQ("", s.w.out);
        EXPECT_TRUE(xdrrec_outputbufempty(&s.x));  // the failed flush reset the buffer
    }
    {
        // A context that asks for renewal is refreshed before sealing.
        Sealed s(true);
        ASSERT_TRUE(s.on());
        s.c.needs_refresh = 1;
        ASSERT_TRUE(s.put32(1));
        ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&s.x, 1));
        EXPECT_EQ(1, s.c.refreshes);
    }
}

TEST(XdrSealDecode, RoundTripThroughTheCipher)
{
    Sealed writer;
    ASSERT_TRUE(writer.on());
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(writer.put32(i));
        ASSERT_TRUE(writer.put32(i * 10));
        ASSERT_TRUE(__qjmo_xdrrec_endofrecord(&writer.x, 0));
    }
    ASSERT_TRUE(XDR_CONTROL(&writer.x, XDR_CTL_FLUSH, nullptr));
    Sealed reader;
    reader.w.in = writer.w.out;
    ASSERT_TRUE(reader.on());
    reader.x.x_op = XDR_DECODE;
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&reader.x, 1));
        int32_t a, b;
        ASSERT_TRUE(reader.get32(&a));
        ASSERT_TRUE(reader.get32(&b));
        EXPECT_EQ(i, a);
        EXPECT_EQ(i * 10, b);
        // The record's two words are used up, so a third read fails instead of running into the
        // next record.
        EXPECT_FALSE(reader.get32(&a));
    }
    EXPECT_EQ(3, reader.c.unseals);
}

TEST(XdrSealDecode, SwitchingOnSkipsThePlainRecordAndKeepsBufferedBytes)
{
    Sealed s;
    s.w.in = frag(true, be32(1) + be32(2)) + sealed(true, be32(3));
    s.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&s.x, 1));
    int32_t v;
    ASSERT_TRUE(s.get32(&v));
    EXPECT_EQ(1, v);
    ASSERT_EQ(s.w.in.size(), s.w.pos);  // everything was read ahead
    // The second word of the plain record is still unread and is dropped. The sealed record
    // already sits in the input buffer and must be unsealed from there, as the transport has
    // nothing more to give.
    ASSERT_TRUE(s.on());
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&s.x, 1));
    ASSERT_TRUE(s.get32(&v));
    EXPECT_EQ(3, v);
    // Switching off again leaves a plain, empty input buffer.
    ASSERT_TRUE(XDR_CONTROL(&s.x, XDR_CTL_CRYPT_OFF, nullptr));
    s.w.in += frag(true, be32(4));
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&s.x, 1));
    ASSERT_TRUE(s.get32(&v));
    EXPECT_EQ(4, v);
}

TEST(XdrSealDecode, BadSealAndOversizedFragmentFail)
{
    {
        Sealed s;
        s.w.in = frag(true, "XXXX" + be32(4) + "abcd");
        ASSERT_TRUE(s.on());
        s.x.x_op = XDR_DECODE;
        // Skipping succeeds because the seal is checked only when data is asked for; the error
        // appears at the first read.
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&s.x, 1));
        int32_t v;
        EXPECT_FALSE(s.get32(&v));
    }
    {
        Sealed s;
        // Only a header is supplied, one byte over the limit. The read has to fail on the length
        // alone, before a body is unsealed.
        s.w.in = be32(0x80000000u | (XDRREC_SEALED_FRAGMAX + 1));
        ASSERT_TRUE(s.on());
        s.x.x_op = XDR_DECODE;
        ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&s.x, 1));
        int32_t v;
        errno = 0;
        EXPECT_FALSE(s.get32(&v));
        EXPECT_EQ(EFBIG, errno);
        EXPECT_EQ(0, s.c.unseals);
    }
}

TEST(XdrSealCtlmsg, SendAndReceive)
{
    Sealed s;
    char a[] = "abcd", b[] = "efghijkl";
    // A null pointer with size 0 ends the list. The message is the marker, the total 4 + 8 = 12,
    // then the items' bytes, unsealed. Two calls are enough because one write takes two buffers.
    xdr_ctlmsg_item out[] = {{a, 4}, {b, 8}, {nullptr, 0}};
    ASSERT_TRUE(XDR_CONTROL(&s.x, XDR_CTL_SEND_CTLMSG, out));
    EXPECT_EQ(hex(be32(0x40000000u) + be32(12) + "abcdefghijkl"), hex(s.w.out));
    EXPECT_EQ(2, s.w.writes);
    EXPECT_FALSE(XDR_CONTROL(&s.x, XDR_CTL_SEND_CTLMSG, nullptr));

    Sealed r;
    r.w.in = s.w.out;
    ASSERT_TRUE(r.on());
    char first[4];
    // XDR_CTLMSG_REST asks for whatever is left, here 12 - 4 = 8 bytes. The receiver allocates
    // them and fills in ptr and size, and the caller must free ptr.
    xdr_ctlmsg_item in[] = {{first, 4}, {nullptr, XDR_CTLMSG_REST}, {nullptr, 0}};
    ASSERT_TRUE(XDR_CONTROL(&r.x, XDR_CTL_RECV_CTLMSG, in));
    EXPECT_EQ("abcd", std::string(first, 4));
    ASSERT_EQ(8u, in[1].size);
    ASSERT_NE(nullptr, in[1].ptr);
    EXPECT_EQ("efghijkl", std::string(in[1].ptr, 8));
    free(in[1].ptr);

    // An item larger than the message fails; so does a missing marker.
    Sealed t;
    t.w.in = be32(0x40000000u) + be32(2) + "zz";
    char big[8];
    xdr_ctlmsg_item too[] = {{big, 8}, {nullptr, 0}};
    EXPECT_FALSE(XDR_CONTROL(&t.x, XDR_CTL_RECV_CTLMSG, too));
    Sealed u;
    // An ordinary last-fragment header for 4 bytes, without bit 30.
    u.w.in = be32(0x80000004u) + "abcd";
    EXPECT_FALSE(XDR_CONTROL(&u.x, XDR_CTL_RECV_CTLMSG, too));
    // A peer's total beyond any control message is refused before reading.
    Sealed v;
    v.w.in = be32(0x40000000u) + be32(0xFFFFFFF0u);
    xdr_ctlmsg_item rest[] = {{nullptr, XDR_CTLMSG_REST}, {nullptr, 0}};
    errno = 0;
    EXPECT_FALSE(XDR_CONTROL(&v.x, XDR_CTL_RECV_CTLMSG, rest));
    EXPECT_EQ(EFBIG, errno);
    // Nothing was allocated for the refused message, so there is nothing to free.
    EXPECT_EQ(nullptr, rest[0].ptr);
}

namespace {

// A handler that receives the control message itself, as owners do.
struct HandlerCtx {
    XDR *x = nullptr;
    int calls = 0;
    std::string got;
} g_handler;

// Reads the message off the stream that is itself waiting for data, so XDR_CTL_RECV_CTLMSG must
// work from inside a read. The context argument is ignored; the stream comes from g_handler, which
// a test has to set first. Null means success.
errinfo *receiving_handler(void *)
{
    g_handler.calls++;
    char buf[4];
    xdr_ctlmsg_item items[] = {{buf, 4}, {nullptr, 0}};
    if (!XDR_CONTROL(g_handler.x, XDR_CTL_RECV_CTLMSG, items))
        return err_set(1, EIO);
    g_handler.got.assign(buf, 4);
    return nullptr;
}

}  // namespace

TEST(XdrSealCtlmsg, HandlerRunsBeforeTheFragmentHeader)
{
    Sealed s;
    g_handler = HandlerCtx{&s.x, 0, ""};
    s.d.ctlmsg_handler = receiving_handler;
    // A control message between records, then a sealed record.
    s.w.in = be32(0x40000000u) + be32(4) + "ping" + sealed(true, be32(77));
    ASSERT_TRUE(s.on());
    s.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&s.x, 1));
    int32_t v;
    ASSERT_TRUE(s.get32(&v));
    EXPECT_EQ(77, v);
    EXPECT_EQ(1, g_handler.calls);
    EXPECT_EQ("ping", g_handler.got);

    // A second marker word after the handler is taken as a header: its
    // length (bit 30) is far beyond a sealed fragment.
    Sealed t(false, true);
    t.w.in = be32(0x40000000u) + be32(0x40000000u) + "rest";
    ASSERT_TRUE(t.on());
    t.x.x_op = XDR_DECODE;
    ASSERT_TRUE(__qjmo_xdrrec_skiprecord(&t.x, 1));
    errno = 0;
    EXPECT_FALSE(t.get32(&v));
    EXPECT_EQ(1, t.c.ctlmsgs);
    EXPECT_EQ(EFBIG, errno);
}
