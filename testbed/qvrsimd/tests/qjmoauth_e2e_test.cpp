// AUTH_QJMO over a real connection: the project's TCP client with an
// AUTH_QJMO handle against qvrsimd's TCP service on a thread. The first call
// carries the full credential and gets the reply verifier [1, id]; the next
// goes with the short handle; the service learns the caller's identity from
// the credential; a credential altered on the way is refused with 85101.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "messages/errtype.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svc_ident.h"
#include "rpc/lib/auth/svcauth.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/svc_tcp.h"
#include "testutil/svc_thread.h"

namespace {

constexpr unsigned long kProg = 0x200000a7;
constexpr unsigned long kWhoami = 1;

const unsigned char kKey[QJMO_KEY_SIZE] = {9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  11,
                                           22, 33, 44, 55, 66, 77, 88, 99, 10, 20, 30,
                                           40, 50, 60, 70, 80, 90, 15, 25, 35, 45};

// What the service saw of a call.
struct Seen {
    int32_t msgid;  // of the identity error, 0 when none
    char *user;
    uint32_t raw_kind;  // first word of the credential as sent
    uint32_t handle;    // of the decoded credential
    uint32_t token_len;
};

bool_t xdr_seen(XDR *xdrs, void *p)
{
    auto *s = static_cast<Seen *>(p);
    return __qjmo_xdr_int32_t(xdrs, &s->msgid) && __qjmo_xdr_string(xdrs, &s->user, 255) &&
           __qjmo_xdr_uint32_t(xdrs, &s->raw_kind) && __qjmo_xdr_uint32_t(xdrs, &s->handle) &&
           __qjmo_xdr_uint32_t(xdrs, &s->token_len);
}

uint32_t be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

void dispatch(svc_req *r, SVCXPRT *x)
{
    if (r->rq_proc != kWhoami) {
        __qjmo_svcerr_noproc(x);
        return;
    }
    Seen s{};
    char none[] = "";
    s.user = none;
    if (r->rq_cred.oa_flavor == AUTH_QJMO && r->rq_cred.oa_length >= 4) {
        s.raw_kind = be32(r->rq_cred.oa_base);
        const auto *c = static_cast<const authqjmo_cred *>(r->rq_clntcred);
        s.handle = static_cast<uint32_t>(c->handle);
        s.token_len = c->length;
    }
    qjmoauth_parms *p = nullptr;
    errinfo *err = svc_req_get_qjmoauth_parms(r, &p, kKey);
    if (err) {
        s.msgid = err->structext.id ? err->structext.id : -err->code;
        err_free(err);
    } else {
        s.user = p->user;
    }
    __qjmo_svc_sendreply(x, xdr_seen, &s);
    free_qjmoauth_parms(p);
}

// ---- a client AUTH_QJMO handle over fixed credential bytes -----------------------------

struct QjmoAuth {
    AUTH auth{};
    std::string token;
    bool have_handle = false;
    uint32_t handle = 0;
    std::vector<std::vector<uint32_t>> verifiers;  // as validated
};

QjmoAuth *qa(AUTH *a)
{
    return static_cast<QjmoAuth *>(a->ah_private);
}

void qa_nextverf(AUTH *) {}

bool_t qa_marshal(AUTH *a, XDR *xdrs, const char *, uint32_t, uint64_t, uint64_t)
{
    QjmoAuth *q = qa(a);
    authqjmo_cred c{};
    if (q->have_handle) {
        c.kind = AUTHQJMO_SHORT;
        c.handle = q->handle;
    } else {
        c.kind = AUTHQJMO_TOKEN;
        c.token = q->token.data();
        c.length = static_cast<uint32_t>(q->token.size());
    }
    char body[MAX_AUTH_BYTES];
    XDR mx;
    __qjmo_xdrmem_create(&mx, body, sizeof body, XDR_ENCODE);
    bool ok = xdr_authqjmo_cred(&mx, &c);
    opaque_auth cred{AUTH_QJMO, body, XDR_GETPOS(&mx)};
    XDR_DESTROY(&mx);
    opaque_auth verf = __qjmo_null_auth;
    return ok && __qjmo_xdr_opaque_auth(xdrs, &cred) && __qjmo_xdr_opaque_auth(xdrs, &verf);
}

bool_t qa_validate(AUTH *a, opaque_auth *v)
{
    QjmoAuth *q = qa(a);
    if (v->oa_flavor != AUTH_QJMO || v->oa_length != 8)
        return FALSE;
    uint32_t w0 = be32(v->oa_base), w1 = be32(v->oa_base + 4);
    q->verifiers.push_back({w0, w1});
    if (w0 == 1 || w0 == 4) {
        q->have_handle = true;
        q->handle = w1;
    } else if (w0 == 2) {
        q->have_handle = false;
    }
    return TRUE;
}

bool_t qa_refresh(AUTH *)
{
    return FALSE;
}
bool_t qa_needs_refresh(AUTH *, int)
{
    return FALSE;
}
void qa_destroy(AUTH *) {}
bool_t qa_control(AUTH *, int, void *)
{
    return FALSE;
}

const auth_ops Qa_ops = {qa_nextverf,      qa_marshal, qa_validate, qa_refresh,
                         qa_needs_refresh, qa_destroy, qa_control};

// ---- credentials ---------------------------------------------------------------------------

std::string put32(uint32_t v)
{
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8)
        s.push_back(static_cast<char>((v >> sh) & 0xff));
    return s;
}

// A credential the credential service would issue for `user`: the issuing
// server's name, then the identity scrambled with the service's key and
// checksummed.
std::string make_cred(const char *user)
{
    qjmoauth_parms e{};
    e.time = 1;
    e.exptime = QJMO_EXPTIME_NEVER;
    e.domaintype = const_cast<char *>("nis");
    e.domain = const_cast<char *>("corp");
    e.machname = const_cast<char *>("client1");
    e.user = const_cast<char *>(user);
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    EXPECT_TRUE(xdr_qjmoauth_parms(&x, &e));
    std::string body(buf.data(), XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    uint32_t sum = qjmo_cksum(body.data(), static_cast<uint32_t>(body.size()));
    qjmo_encode_ocred(body.data(), static_cast<uint32_t>(body.size()), kKey);
    std::string name = "authsrv1";  // a multiple of 4: no padding
    std::string cred = std::string("HDRWORDS", 8) + put32(sum) + put32(0) +
                       put32(static_cast<uint32_t>(name.size())) + name + body;
    uint32_t whole = qjmo_cksum(cred.data(), static_cast<uint32_t>(cred.size()));
    return cred.substr(0, 12) + put32(whole) + cred.substr(16);
}

struct Client {
    CLIENT *clnt = nullptr;
    QjmoAuth qauth;
    Client(uint16_t port, std::string token)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        clnt = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), kProg, 1, &sock, 0, 0);
        if (!clnt)
            return;
        qauth.token = std::move(token);
        qauth.auth.ah_ops = &Qa_ops;
        qauth.auth.ah_private = &qauth;
        if (clnt->cl_auth)
            AUTH_DESTROY(clnt->cl_auth);
        clnt->cl_auth = &qauth.auth;
    }
    ~Client()
    {
        if (clnt) {
            clnt->cl_auth = nullptr;
            CLNT_DESTROY(clnt);
        }
    }
    clnt_stat whoami(Seen *s)
    {
        *s = Seen{};
        timeval tv{5, 0};
        return CLNT_CALL(clnt, kWhoami, __qjmo_xdr_void, nullptr, xdr_seen, s, tv);
    }
};

void free_seen(Seen *s)
{
    __qjmo_xdr_free(xdr_seen, s);
}

TEST(QjmoAuthE2E, FullCredentialThenShortHandleCarryTheIdentity)
{
    qvrsimd_test::SvcThread server;
    ASSERT_TRUE(server.start(kProg, 1, dispatch));
    std::string cred = make_cred("alice");
    Client c(server.port(), cred);
    ASSERT_NE(c.clnt, nullptr);

    Seen s;
    ASSERT_EQ(c.whoami(&s), RPC_SUCCESS);
    EXPECT_EQ(s.msgid, 0);
    EXPECT_STREQ(s.user, "alice");
    EXPECT_EQ(s.raw_kind, static_cast<uint32_t>(AUTHQJMO_TOKEN));
    EXPECT_EQ(s.token_len, cred.size());
    ASSERT_EQ(c.qauth.verifiers.size(), 1u);
    EXPECT_EQ(c.qauth.verifiers[0][0], 1u);
    const uint32_t id = c.qauth.verifiers[0][1];
    EXPECT_NE(id, 0u);
    EXPECT_EQ(s.handle, id);
    free_seen(&s);

    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(c.whoami(&s), RPC_SUCCESS);
        EXPECT_EQ(s.msgid, 0);
        EXPECT_STREQ(s.user, "alice");
        EXPECT_EQ(s.raw_kind, static_cast<uint32_t>(AUTHQJMO_SHORT));
        EXPECT_EQ(s.handle, id);
        EXPECT_EQ(s.token_len, cred.size());  // the cached credential stands in
        free_seen(&s);
    }
    EXPECT_EQ(c.qauth.verifiers.back(), (std::vector<uint32_t>{1, id}));

    // A short handle the service never gave out.
    Client other(server.port(), cred);
    ASSERT_NE(other.clnt, nullptr);
    other.qauth.have_handle = true;
    other.qauth.handle = id + 1000;
    EXPECT_EQ(other.whoami(&s), RPC_AUTHERROR);
    rpc_err e{};
    CLNT_GETERR(other.clnt, &e);
    EXPECT_EQ(e.re_why, AUTH_BADCRED);
}

TEST(QjmoAuthE2E, AlteredCredentialIsRefused)
{
    qvrsimd_test::SvcThread server;
    ASSERT_TRUE(server.start(kProg, 1, dispatch));
    std::string cred = make_cred("mallory");
    // One byte of the identity changed on the way (and the outer checksum
    // made to match, so only the body's own checksum can tell).
    std::string bad = cred;
    bad[bad.size() - 20] = static_cast<char>(bad[bad.size() - 20] ^ 0x01);
    uint32_t whole = qjmo_cksum((bad.substr(0, 12) + put32(0) + bad.substr(16)).data(),
                                static_cast<uint32_t>(bad.size()));
    bad = bad.substr(0, 12) + put32(whole) + bad.substr(16);

    Client c(server.port(), bad);
    ASSERT_NE(c.clnt, nullptr);
    Seen s;
    ASSERT_EQ(c.whoami(&s), RPC_SUCCESS);
    EXPECT_EQ(s.msgid, 85101);
    EXPECT_STREQ(s.user, "");
    free_seen(&s);

    // The untouched credential on another connection is fine.
    Client good(server.port(), cred);
    ASSERT_NE(good.clnt, nullptr);
    ASSERT_EQ(good.whoami(&s), RPC_SUCCESS);
    EXPECT_EQ(s.msgid, 0);
    EXPECT_STREQ(s.user, "mallory");
    free_seen(&s);
}

}  // namespace
