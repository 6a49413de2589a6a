#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "comssl/comssl_crypto.h"
#include "messages/errtype.h"
#include "rpc/lib/gssqjmo_prot.h"
#include "rpc/lib/rpc_varp.h"
#include "rpc/lib/ssn_msg.h"
#include "rpc/lib/xdr_stream.h"

namespace {

std::string be32(uint32_t v)
{
    uint32_t b = htonl(v);
    return std::string(reinterpret_cast<char *>(&b), 4);
}

uint32_t get32(const std::string &s, size_t off)
{
    uint32_t b;
    std::memcpy(&b, s.data() + off, 4);
    return ntohl(b);
}

std::string msg(uint32_t type, uint32_t kind, uint32_t ssnid, uint32_t reqid,
                const std::string &body = {})
{
    return be32(type) + be32(kind) + be32(ssnid) + be32(reqid) +
           be32(static_cast<uint32_t>(body.size())) + body;
}

bool read_n(int fd, std::string &out, size_t n)
{
    out.resize(n);
    for (size_t got = 0; got < n;) {
        ssize_t r = read(fd, out.data() + got, n - got);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

struct Pair {
    int fd[2];
    Pair()
    {
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
        timeval tv{10, 0};
        setsockopt(fd[1], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Pair()
    {
        close(fd[1]);
    }
};

struct Seen {
    std::vector<std::pair<uint32_t, uint32_t>> got;  // type, body value
};

errinfo *record(ssnchnl *s, void *ud, const ssnchnl_message_header *h)
{
    uint32_t v = 0;
    if (errinfo *e = s->ops->getbody(s, &v, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)))
        return e;
    static_cast<Seen *>(ud)->got.emplace_back(h->msgtype, v);
    return nullptr;
}

TEST(SsnMsgSession, OneWayMessagesGoToHandlersThenResponseDecodes)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    Seen seen;
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 10, record, &seen));
    ASSERT_EQ(nullptr, ssncommon_set_callback(s, 11, record, &seen));

    std::string req;
    std::thread peer([&] {
        if (!read_n(p.fd[1], req, 24))
            return;
        uint32_t sid = get32(req, 8), rid = get32(req, 12);
        std::string out = msg(10, 0, 77, 1, be32(100)) + msg(11, 0, 77, 2, be32(200)) +
                          // the right session, a stale reqid: skipped
                          msg(20, 2, sid, rid + 5, be32(1)) + msg(20, 2, sid, rid, be32(4242));
        (void)!write(p.fd[1], out.data(), out.size());
    });
    uint32_t arg = 9, resp = 0;
    errinfo *e = s->ops->request(s, 5, &arg, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), 20,
                                 &resp, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
    peer.join();
    EXPECT_EQ(nullptr, e) << (e && e->text ? e->text : "");
    EXPECT_EQ(4242u, resp);
    ASSERT_EQ(24u, req.size());
    EXPECT_EQ(5u, get32(req, 0));
    EXPECT_EQ(1u, get32(req, 4));
    EXPECT_EQ(s->ssnid, get32(req, 8));
    EXPECT_EQ(1u, get32(req, 12));
    EXPECT_EQ(4u, get32(req, 16));
    EXPECT_EQ(9u, get32(req, 20));
    ASSERT_EQ(2u, seen.got.size());
    EXPECT_EQ(std::make_pair(10u, 100u), seen.got[0]);
    EXPECT_EQ(std::make_pair(11u, 200u), seen.got[1]);
    s->ops->ssndestroy(s);
}

TEST(SsnMsgSession, ExitStatusIsAcknowledgedAndClosesTheSession)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    std::string in = msg(SSNCHNL_MSG_EXIT_STATUS, 1, 0x55, 7, be32(3));
    ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
    EXPECT_EQ(nullptr, s->ops->dispatch(s));
    std::string ack;
    ASSERT_TRUE(read_n(p.fd[1], ack, 20));
    EXPECT_EQ(msg(SSNCHNL_MSG_EXIT_ACK, 2, 0x55, 7), ack);
    ssnchnl_exitinfo info{};
    s->ops->exitinfo(s, &info);
    EXPECT_NE(0, info.closed_at);
    EXPECT_EQ(3u, info.exit_status);
    EXPECT_EQ(1, info.exit_status_known);
    EXPECT_EQ(0, s->ops->pending(s));
    errinfo *e = s->ops->sendmsg(s, 10, SSNCHNL_NOREPLY, nullptr, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(25, e->code % 1000);
    err_free(e);
    s->ops->ssndestroy(s);
}

TEST(SsnMsgSession, PeerCloseAndNegativeLength)
{
    {
        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        shutdown(p.fd[1], SHUT_WR);
        EXPECT_EQ(nullptr, s->ops->dispatch(s));  // end of connection: no error
        EXPECT_EQ(0, s->ops->pending(s));
        s->ops->ssndestroy(s);
    }
    {
        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        std::string in = be32(10) + be32(0) + be32(1) + be32(1) + be32(0xffffffffu) + "xxxx";
        ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
        errinfo *e = s->ops->dispatch(s);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(11, e->code % 1000);
        err_free(e);
        s->ops->ssndestroy(s);
    }
}

// 10000 bytes written four at a time.
bool_t small_pieces(XDR *x, void *)
{
    for (uint32_t i = 0; i < 2500; ++i)
        if (!__qjmo_xdr_uint32_t(x, &i))
            return FALSE;
    return TRUE;
}

TEST(SsnMsgSession, SealedBodiesSplitAtBufferAndDirectBlocks)
{
    for (int level = 0; level < GSSQJMOV1_QOP_COUNT; ++level) {
        SCOPED_TRACE(level);
        std::vector<unsigned char> key(
            std::max<size_t>(32, gssqjmov1_qop_table[level].required_key_length), 0x5a);
        gssqjmov1_context ctx{};
        ctx.state = 5;
        ctx.session_id = 0x1234;
        ctx.session_key = key.data();
        ctx.session_key_length = key.size();
        ctx.qop = &gssqjmov1_qop_table[level];
        ssn_security sec{&ctx, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};

        Pair p;
        ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
        ASSERT_NE(nullptr, s);
        ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SECURITY, &sec));

        std::string data(20000, 'd');
        ssnchnl_stdio_msg body{20000, data.data()};
        std::thread tx([&] {
            err_free(s->ops->sendmsg(s, 12, SSNCHNL_NOREPLY, &body,
                                     reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg)));
            err_free(s->ops->sendmsg(s, 13, SSNCHNL_NOREPLY, nullptr, small_pieces));
        });
        auto records = [&](size_t bodylen, std::vector<size_t> &sizes) {
            std::string pre, len, tok;
            ASSERT_TRUE(read_n(p.fd[1], pre, 20));
            EXPECT_EQ(bodylen, get32(pre, 16));
            for (size_t total = 0; total < bodylen;) {
                ASSERT_TRUE(read_n(p.fd[1], len, 4));
                ASSERT_TRUE(read_n(p.fd[1], tok, get32(len, 0)));
                ssn_buffer t{tok.size(), tok.data()}, plain{0, nullptr};
                errinfo *e = ssn_decrypt_buffer(&ctx, &t, &plain);
                ASSERT_EQ(nullptr, e);
                sizes.push_back(plain.length);
                total += plain.length;
                ssn_free_crypt_buffer(&ctx, &plain);
            }
        };
        std::vector<size_t> a, b;
        records(20004, a);
        records(10000, b);
        tx.join();
        EXPECT_EQ((std::vector<size_t>{4, 20000}), a);
        EXPECT_EQ((std::vector<size_t>{8192, 1808}), b);
        s->ops->ssndestroy(s);
    }
    rpc_t_varp *tv = get_rpc_t_varp();
    comssl_hmac_free(tv->hmac_ctx);
    tv->hmac_ctx = nullptr;
}

errinfo *take_stdio(ssnchnl *s, void *ud, const ssnchnl_message_header *)
{
    ssnchnl_stdio_msg m{0, nullptr};
    errinfo *e = s->ops->getbody(s, &m, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg));
    if (!e)
        static_cast<std::string *>(ud)->assign(m.data, m.len);
    std::free(m.data);
    return e;
}

TEST(SsnMsgSession, SealedMessagesRoundTripBetweenSessions)
{
    std::vector<unsigned char> key(32, 0x33);
    gssqjmov1_context ctx{};
    ctx.state = 5;
    ctx.session_id = 0x99;
    ctx.session_key = key.data();
    ctx.session_key_length = key.size();
    ctx.qop = &gssqjmov1_qop_table[GSSQJMOV1_QOP_COUNT - 1];
    ssn_security sec{&ctx, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};
    int fd[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    ssnchnl *a = create_msgssn_fd(fd[0], -1, -1);
    ssnchnl *b = create_msgssn_fd(fd[1], -1, -1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(nullptr, a->ops->ssncontrol(a, SSN_CTL_SECURITY, &sec));
    ASSERT_EQ(nullptr, b->ops->ssncontrol(b, SSN_CTL_SECURITY, &sec));
    std::string got;
    ASSERT_EQ(nullptr, ssncommon_set_callback(b, 12, take_stdio, &got));
    std::string data(30000, 0);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    ssnchnl_stdio_msg body{static_cast<uint32_t>(data.size()), data.data()};
    std::thread tx([&] {
        err_free(a->ops->sendmsg(a, 12, SSNCHNL_NOREPLY, &body,
                                 reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg)));
    });
    EXPECT_EQ(nullptr, b->ops->dispatch(b));
    tx.join();
    EXPECT_EQ(data, got);
    a->ops->ssndestroy(a);
    b->ops->ssndestroy(b);
    rpc_t_varp *tv = get_rpc_t_varp();
    comssl_hmac_free(tv->hmac_ctx);
    tv->hmac_ctx = nullptr;
}

TEST(SsnMsgSession, UnhandledRequestIsAnsweredWithNotUnderstood)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    std::string in = msg(30, 0, 3, 1, be32(1)) + msg(31, 1, 3, 2);
    ASSERT_EQ(static_cast<ssize_t>(in.size()), write(p.fd[1], in.data(), in.size()));
    EXPECT_EQ(nullptr, s->ops->dispatch(s));  // one-way: dropped
    EXPECT_EQ(nullptr, s->ops->dispatch(s));
    std::string out;
    ASSERT_TRUE(read_n(p.fd[1], out, 20));
    EXPECT_EQ(msg(SSNCHNL_MSG_NOT_UNDERSTOOD, 2, 3, 2), out);
    s->ops->ssndestroy(s);
}

TEST(SsnMsgSession, QuietPeerTimesOutAndEndpointCanBeSwapped)
{
    Pair p;
    ssnchnl *s = create_msgssn_fd(p.fd[0], -1, -1);
    ASSERT_NE(nullptr, s);
    timeval tv{1, 0};
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_TIMEOUT, &tv));
    errinfo *e = s->ops->dispatch(s);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(ETIMEDOUT, e->code % 1000);
    err_free(e);
    EXPECT_EQ(2, s->ops->pending(s));  // still open

    ioabstraction *io = nullptr;
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_TAKE_ENDPOINT, &io));
    ASSERT_NE(nullptr, io);
    e = s->ops->dispatch(s);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(EINVAL, e->code % 1000);
    err_free(e);
    ASSERT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_SET_ENDPOINT, io));
    e = s->ops->ssncontrol(s, SSN_CTL_SET_ENDPOINT, io);
    ASSERT_NE(nullptr, e);
    err_free(e);
    e = s->ops->ssncontrol(s, 5, nullptr);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(EINVAL, e->code % 1000);
    err_free(e);
    // The swapped-back endpoint still carries messages.
    std::string in = msg(SSNCHNL_MSG_KEEPALIVE, 0, 1, 1);
    ASSERT_EQ(20, write(p.fd[1], in.data(), in.size()));
    EXPECT_EQ(nullptr, s->ops->dispatch(s));
    EXPECT_EQ(nullptr, s->ops->ssncontrol(s, SSN_CTL_KEEPALIVE, nullptr));
    std::string out;
    ASSERT_TRUE(read_n(p.fd[1], out, 20));
    EXPECT_EQ(msg(SSNCHNL_MSG_KEEPALIVE, 0, s->ssnid, 1), out);
    s->ops->ssndestroy(s);
}

errinfo *answer(ssnchnl *s, void *, const ssnchnl_message_header *)
{
    uint32_t v = 0;
    if (errinfo *e = s->ops->getbody(s, &v, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)))
        return e;
    v *= 2;
    return s->ops->sendmsg(s, 21, SSNCHNL_RESPONSE, &v,
                           reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
}

TEST(SsnMsgSession, SealedRequestGetsItsResponseFromAPeerSession)
{
    std::vector<unsigned char> key(32, 0x44);
    gssqjmov1_context ctx{};
    ctx.state = 5;
    ctx.session_id = 0x77;
    ctx.session_key = key.data();
    ctx.session_key_length = key.size();
    ctx.qop = &gssqjmov1_qop_table[GSSQJMOV1_QOP_COUNT - 1];
    ssn_security sec{&ctx, ssn_encrypt_buffer, ssn_decrypt_buffer, ssn_free_crypt_buffer};
    int fd[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fd));
    ssnchnl *a = create_msgssn_fd(fd[0], -1, -1);
    ssnchnl *b = create_msgssn_fd(fd[1], -1, -1);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(nullptr, a->ops->ssncontrol(a, SSN_CTL_SECURITY, &sec));
    ASSERT_EQ(nullptr, b->ops->ssncontrol(b, SSN_CTL_SECURITY, &sec));
    ASSERT_EQ(nullptr, ssncommon_set_callback(b, 20, answer, nullptr));
    errinfo *peer_err = nullptr;
    std::thread peer([&] { peer_err = b->ops->dispatch(b); });
    uint32_t arg = 21, resp = 0;
    errinfo *e = a->ops->request(a, 20, &arg, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), 21,
                                 &resp, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
    peer.join();
    EXPECT_EQ(nullptr, e);
    EXPECT_EQ(nullptr, peer_err);
    EXPECT_EQ(42u, resp);
    a->ops->ssndestroy(a);
    b->ops->ssndestroy(b);
    rpc_t_varp *tv = get_rpc_t_varp();
    comssl_hmac_free(tv->hmac_ctx);
    tv->hmac_ctx = nullptr;
}

}  // namespace
