// Session channel wire format: byte layouts of every kind, bad lengths, sealing, hostile bodies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "comssl/comssl_crypto.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "rpc/lib/tests/xdr_testutil.h"

using xdrtest::hex;

using xdrtest::be32;
using xdrtest::Decoder;
using xdrtest::encode;
using xdrtest::session_ctx;

namespace {

std::string hdr(uint32_t type, uint32_t kind, uint32_t ssnid, uint32_t reqid)
{
    return be32(type) + be32(kind) + be32(ssnid) + be32(reqid);
}

}  // namespace

TEST(SsnWireMessage, EveryKindHasItsByteLayout)
{
    uint32_t status = 3;
    ssnchnl_signal_msg sig{15};
    char data[] = "hello";
    ssnchnl_stdio_msg io{5, data};
    uint32_t user = 0xdeadbeef;
    struct Case {
        const char *name;
        ssnchnl_message_header h;
        xdrproc_t proc;
        void *body;
        std::string wire;
    } cases[] = {
        {"keep-alive",
         {SSNCHNL_MSG_KEEPALIVE, SSNCHNL_NOREPLY, 7, 1},
         nullptr,
         nullptr,
         hdr(0x80000001u, 0, 7, 1) + be32(0)},
        {"not understood",
         {SSNCHNL_MSG_NOT_UNDERSTOOD, SSNCHNL_RESPONSE, 7, 9},
         nullptr,
         nullptr,
         hdr(0x80000002u, 2, 7, 9) + be32(0)},
        {"exit status",
         {SSNCHNL_MSG_EXIT_STATUS, SSNCHNL_REQUEST, 0x11, 0x22},
         reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t),
         &status,
         hdr(0x80000003u, 1, 0x11, 0x22) + be32(4) + std::string("\0\0\0\3", 4)},
        {"exit acknowledge",
         {SSNCHNL_MSG_EXIT_ACK, SSNCHNL_RESPONSE, 0x11, 0x22},
         nullptr,
         nullptr,
         hdr(0x80000004u, 2, 0x11, 0x22) + be32(0)},
        {"signal",
         {5, SSNCHNL_NOREPLY, 1, 2},
         reinterpret_cast<xdrproc_t>(xdr_ssnchnl_signal_msg),
         &sig,
         hdr(5, 0, 1, 2) + be32(4) + be32(15)},
        {"stdio",
         {4, SSNCHNL_NOREPLY, 1, 3},
         reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg),
         &io,
         hdr(4, 0, 1, 3) + be32(12) + be32(5) + std::string("hello\0\0\0", 8)},
        {"user request",
         {170, SSNCHNL_REQUEST, 0xffffffffu, 0x7fffffffu},
         reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t),
         &user,
         hdr(170, 1, 0xffffffffu, 0x7fffffffu) + be32(4) + be32(0xdeadbeef)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string wire = encode(
            [&](XDR *x) { return ssnchnl_put_message(x, &c.h, c.proc, c.body, FALSE) == 0; });
        EXPECT_EQ(hex(c.wire), hex(wire));
        // Sealed channels flush after the prefix; the bytes are the same.
        EXPECT_EQ(hex(c.wire), hex(encode([&](XDR *x) {
                      return ssnchnl_put_message(x, &c.h, c.proc, c.body, TRUE) == 0;
                  })));

        Decoder dec(wire + c.wire);  // two messages back to back
        for (int round = 0; round < 2; ++round) {
            ssnchnl_message_header back{};
            uint32_t len = 99;
            ASSERT_EQ(0, ssnchnl_get_prefix(&dec.x, &back, &len));
            EXPECT_EQ(c.h.msgtype, back.msgtype);
            EXPECT_EQ(c.h.reqtype, back.reqtype);
            EXPECT_EQ(c.h.ssnid, back.ssnid);
            EXPECT_EQ(c.h.reqid, back.reqid);
            EXPECT_EQ(c.wire.size() - SSNCHNL_PREFIX_SIZE, len);
            if (round == 0) {
                ASSERT_TRUE(ssnchnl_get_body(&dec.x, len, nullptr, nullptr));  // skipped
            } else if (c.proc == reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg)) {
                ssnchnl_stdio_msg got{};
                ASSERT_TRUE(ssnchnl_get_body(&dec.x, len, c.proc, &got));
                EXPECT_EQ(std::string("hello"), std::string(got.data, got.len));
                __qjmo_xdr_free(c.proc, &got);
            } else if (c.proc) {
                uint32_t got = 0;
                ASSERT_TRUE(ssnchnl_get_body(&dec.x, len, c.proc, &got));
                EXPECT_EQ(*static_cast<uint32_t *>(c.body), got);
            } else {
                ASSERT_TRUE(ssnchnl_get_body(&dec.x, len, nullptr, nullptr));
            }
        }
        EXPECT_EQ(dec.bytes.size(), XDR_GETPOS(&dec.x));
    }
}

TEST(SsnWireMessage, BodyLeftoverIsSkippedAndOverrunFails)
{
    // A body of 12 bytes read by a routine that takes only 4: the rest goes.
    std::string wire = hdr(9, 0, 1, 1) + be32(12) + be32(1) + be32(2) + be32(3) + hdr(9, 0, 1, 2) +
                       be32(0);
    Decoder dec(wire);
    ssnchnl_message_header h{};
    uint32_t len = 0;
    uint32_t v = 0;
    ASSERT_EQ(0, ssnchnl_get_prefix(&dec.x, &h, &len));
    ASSERT_TRUE(
        ssnchnl_get_body(&dec.x, len, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &v));
    EXPECT_EQ(1u, v);
    ASSERT_EQ(0, ssnchnl_get_prefix(&dec.x, &h, &len));
    EXPECT_EQ(2u, h.reqid);

    // A routine that reads past the announced length fails.
    Decoder over(hdr(9, 0, 1, 1) + be32(0) + be32(5));
    ASSERT_EQ(0, ssnchnl_get_prefix(&over.x, &h, &len));
    EXPECT_FALSE(
        ssnchnl_get_body(&over.x, len, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &v));
}

TEST(SsnWireMessage, BadLengthsAndTruncationsFail)
{
    ssnchnl_message_header h{};
    uint32_t len = 0;
    for (uint32_t bad : {0xffffffffu, 0x80000000u, SSNCHNL_BODY_MAX + 1, 0x7fffffffu}) {
        Decoder dec(hdr(1, 0, 1, 1) + be32(bad) + std::string(8, 'x'));
        EXPECT_EQ(SSNCHNL_ERR_CANTDECODE, ssnchnl_get_prefix(&dec.x, &h, &len)) << bad;
        EXPECT_EQ(SSNCHNL_PREFIX_SIZE, XDR_GETPOS(&dec.x));  // no body byte read
    }

    char data[] = "abcdefgh";
    ssnchnl_stdio_msg io{8, data};
    ssnchnl_message_header out{3, SSNCHNL_REQUEST, 4, 5};
    std::string full = encode([&](XDR *x) {
        return ssnchnl_put_message(x, &out, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &io,
                                   FALSE) == 0;
    });
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        Decoder dec(full.substr(0, cut));
        int32_t rc = ssnchnl_get_prefix(&dec.x, &h, &len);
        if (cut < SSNCHNL_PREFIX_SIZE) {
            EXPECT_EQ(-1, rc);
            continue;
        }
        ASSERT_EQ(0, rc);
        ssnchnl_stdio_msg got{};
        EXPECT_FALSE(ssnchnl_get_body(&dec.x, len,
                                      reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &got));
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &got);
        Decoder skip(full.substr(0, cut));
        ASSERT_EQ(0, ssnchnl_get_prefix(&skip.x, &h, &len));
        EXPECT_FALSE(ssnchnl_get_body(&skip.x, len, nullptr, nullptr));
    }

    // An opaque count beyond the bound is refused before allocation.
    Decoder huge(be32(0xfffffff0u) + "abcd");
    ssnchnl_stdio_msg got{};
    EXPECT_FALSE(xdr_ssnchnl_stdio_msg(&huge.x, &got));
    EXPECT_EQ(nullptr, got.data);

    // A body too large for the output stream fails with the encode error.
    std::vector<char> big(100);
    ssnchnl_stdio_msg bigmsg{static_cast<uint32_t>(big.size()), big.data()};
    std::vector<char> room(64);
    XDR x;
    __qjmo_xdrmem_create(&x, room.data(), static_cast<int>(room.size()), XDR_ENCODE);
    EXPECT_EQ(SSNCHNL_ERR_CANTENCODE,
              ssnchnl_put_message(&x, &out, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg),
                                  &bigmsg, FALSE));
}

TEST(SsnWireStart, RequestAndReplyLayouts)
{
    ssnchnl_start_req req{1, 433, 1, nullptr};
    ssnchnl_start_req *p = &req;
    EXPECT_EQ(hex(be32(1) + be32(433) + be32(1) + be32(0)),
              hex(encode([&](XDR *x) { return xdr_ssnchnl_start_req_p(x, &p); })));

    ssnchnl_start_reply ok{};
    EXPECT_EQ(hex(be32(0) + be32(0)),
              hex(encode([&](XDR *x) { return xdr_ssnchnl_start_reply(x, &ok); })));

    ssnchnl_start_reply vals{};
    vals.status = SSNCHNL_START_VALUES;
    vals.u.values[0] = 10;
    vals.u.values[1] = 20;
    vals.u.values[2] = 30;
    std::string wire = encode([&](XDR *x) { return xdr_ssnchnl_start_reply(x, &vals); });
    EXPECT_EQ(hex(be32(1) + be32(10) + be32(20) + be32(30)), hex(wire));
    Decoder dv(wire);
    ssnchnl_start_reply back{};
    ASSERT_TRUE(xdr_ssnchnl_start_reply(&dv.x, &back));
    EXPECT_EQ(30u, back.u.values[2]);

    // Status 3 carries an error record that comes back with code and text.
    ssnchnl_start_reply err{};
    err.status = SSNCHNL_START_ERROR;
    err.u.err.code = 16011;
    err.u.err.text = strdup("Server can't decode arguments");
    wire = encode([&](XDR *x) { return xdr_ssnchnl_start_reply(x, &err); });
    EXPECT_EQ(hex(be32(3) + be32(16011) + be32(29) + "Server can't decode arguments" +
                  std::string(3, '\0')),
              hex(wire));
    Decoder de(wire);
    ssnchnl_start_reply eb{};
    ASSERT_TRUE(xdr_ssnchnl_start_reply(&de.x, &eb));
    EXPECT_EQ(SSNCHNL_START_ERROR, eb.status);
    EXPECT_EQ(16011, eb.u.err.code);
    EXPECT_STREQ("Server can't decode arguments", eb.u.err.text);
    de.x.x_op = XDR_FREE;
    xdr_ssnchnl_start_reply(&de.x, &eb);
    free(err.u.err.text);

    // Unknown statuses do not decode; truncated replies fail.
    for (uint32_t s : {4u, 0xffffffffu}) {
        Decoder d(be32(s) + be32(0));
        ssnchnl_start_reply r{};
        EXPECT_FALSE(xdr_ssnchnl_start_reply(&d.x, &r)) << s;
    }
    for (size_t cut = 0; cut < 16; ++cut) {
        Decoder d((be32(1) + be32(10) + be32(20) + be32(30)).substr(0, cut));
        ssnchnl_start_reply r{};
        EXPECT_FALSE(xdr_ssnchnl_start_reply(&d.x, &r)) << cut;
    }
}

TEST(SsnWireSeal, RecordsRoundTripAndBadTokensFail)
{
    for (int level = 0; level < GSSQJMOV1_QOP_COUNT; ++level) {
        SCOPED_TRACE(level);
        std::vector<unsigned char> key(
            std::max<size_t>(32, gssqjmov1_qop_table[level].required_key_length), 0x5a);
        gssqjmov1_context ctx = session_ctx(key, 0x1234, level);
        std::string plain(10000, 'p');
        gssqjmov1_buffer_desc rec{0, nullptr};
        ASSERT_EQ(0, ssnchnl_seal(&ctx, plain.data(), plain.size(), &rec));
        ASSERT_GE(rec.length, 4u);
        const unsigned char *r = static_cast<const unsigned char *>(rec.value);
        uint32_t toklen = 0;
        ASSERT_EQ(0, ssnchnl_unseal_length(r, &toklen));
        EXPECT_EQ(rec.length - 4, toklen);
        if (ctx.qop->qop == GSSQJMOV1_QOP_PLAIN) {
            EXPECT_EQ(hex(be32(10000) + plain), hex(r, rec.length));
        }
        gssqjmov1_buffer_desc back{0, nullptr};
        ASSERT_EQ(0, ssnchnl_unseal(&ctx, r + 4, toklen, &back));
        EXPECT_EQ(plain, std::string(static_cast<char *>(back.value), back.length));
        gssqjmov1_release_buffer(&back);
        if (ctx.qop->qop == GSSQJMOV1_QOP_PROTECTED) {
            std::string bad(reinterpret_cast<const char *>(r + 4), toklen);
            bad[bad.size() / 2] ^= 1;
            EXPECT_EQ(EIO, ssnchnl_unseal(&ctx, bad.data(), bad.size(), &back));
            EXPECT_EQ(nullptr, back.value);
        }
        gssqjmov1_release_buffer(&rec);
    }
    // No context, no record.
    gssqjmov1_buffer_desc rec{0, nullptr};
    EXPECT_EQ(EIO, ssnchnl_seal(nullptr, "x", 1, &rec));
    EXPECT_EQ(nullptr, rec.value);
    // A length prefix beyond the bound is refused.
    uint32_t toklen = 0;
    const unsigned char huge[4] = {0xff, 0xff, 0xff, 0xf0};
    EXPECT_EQ(EIO, ssnchnl_unseal_length(huge, &toklen));

    // The thread's HMAC context is the RPC thread clean-up's in the library.
    rpc_t_varp *tv = get_rpc_t_varp();
    comssl_hmac_free(tv->hmac_ctx);
    tv->hmac_ctx = nullptr;
}

// A sealed record is a 4-byte length and its token, and the token must fit
// in one body: at the plain level the token is the message itself, so the
// bound falls 4 bytes below the body limit.
TEST(SsnWireSeal, TokenBeyondTheBodyBoundIsRefused)
{
    int level = -1;
    for (int i = 0; i < GSSQJMOV1_QOP_COUNT; ++i)
        if (gssqjmov1_qop_table[i].qop == GSSQJMOV1_QOP_PLAIN)
            level = i;
    ASSERT_GE(level, 0);
    std::vector<unsigned char> key(std::max<size_t>(32,
                                                    gssqjmov1_qop_table[level].required_key_length),
                                   0x5a);
    gssqjmov1_context ctx = session_ctx(key, 0x1234, level);
    const std::string plain(SSNCHNL_BODY_MAX + 1, 'p');
    const struct {
        size_t n;
        int rc;
    } rows[] = {
        {SSNCHNL_BODY_MAX - 4, 0},
        {SSNCHNL_BODY_MAX - 3, EIO},
        {SSNCHNL_BODY_MAX, EIO},
        {SSNCHNL_BODY_MAX + 1, EIO},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.n);
        gssqjmov1_buffer_desc rec{0, nullptr};
        EXPECT_EQ(row.rc, ssnchnl_seal(&ctx, plain.data(), row.n, &rec));
        if (row.rc == 0) {
            EXPECT_EQ(row.n + 4, rec.length);
        } else {
            EXPECT_EQ(nullptr, rec.value);
            EXPECT_EQ(0u, rec.length);
        }
        gssqjmov1_release_buffer(&rec);
    }
    rpc_t_varp *tv = get_rpc_t_varp();
    comssl_hmac_free(tv->hmac_ctx);
    tv->hmac_ctx = nullptr;
}

TEST(SsnWireMessage, HeaderWithoutInlineStream)
{
    // The standard-I/O stream hands out no inline space: word-by-word path.
    FILE *f = tmpfile();
    ASSERT_NE(nullptr, f);
    XDR x;
    xdrstdio_create(&x, f, XDR_ENCODE);
    ssnchnl_message_header h{SSNCHNL_MSG_EXIT_STATUS, SSNCHNL_REQUEST, 0x01020304, 0xa0b0c0d0};
    ASSERT_TRUE(xdr_ssnchnl_message_header(&x, &h));
    XDR_DESTROY(&x);
    rewind(f);
    char b[32];
    ASSERT_EQ(16u, fread(b, 1, sizeof b, f));
    EXPECT_EQ(hex(hdr(0x80000003u, 1, 0x01020304, 0xa0b0c0d0)), hex(b, 16));
    rewind(f);
    xdrstdio_create(&x, f, XDR_DECODE);
    ssnchnl_message_header back{};
    ASSERT_TRUE(xdr_ssnchnl_message_header(&x, &back));
    EXPECT_EQ(0xa0b0c0d0u, back.reqid);
    EXPECT_EQ(SSNCHNL_REQUEST, back.reqtype);
    EXPECT_FALSE(xdr_ssnchnl_message_header(&x, &back));  // nothing more
    XDR_DESTROY(&x);
    fclose(f);
}

// On a stream that cannot tell how much is left (a FILE), the body length
// alone bounds the counts inside the body: nothing is allocated for them.
TEST(SsnWireHostile, BodyLengthBoundsCountsOnUnboundedStreams)
{
    std::string wire = hdr(9, 0, 1, 1) + be32(8) + be32(0x05000000u) + "abcd" + hdr(9, 0, 1, 2) +
                       be32(8) + be32(3) + std::string("abc\0", 4);
    FILE *f = fmemopen(wire.data(), wire.size(), "r");
    ASSERT_NE(nullptr, f);
    XDR x{};
    xdrstdio_create(&x, f, XDR_DECODE);
    ssnchnl_message_header h{};
    uint32_t len = 0;
    ASSERT_EQ(0, ssnchnl_get_prefix(&x, &h, &len));
    ssnchnl_stdio_msg got{};
    EXPECT_FALSE(
        ssnchnl_get_body(&x, len, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &got));
    EXPECT_EQ(nullptr, got.data);
    // The stream is still in step: the whole body was taken.
    ASSERT_EQ(0, ssnchnl_get_prefix(&x, &h, &len));
    EXPECT_EQ(2u, h.reqid);
    ASSERT_TRUE(
        ssnchnl_get_body(&x, len, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &got));
    EXPECT_EQ(std::string("abc"), std::string(got.data, got.len));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg), &got);
    XDR_DESTROY(&x);
    std::fclose(f);
}
