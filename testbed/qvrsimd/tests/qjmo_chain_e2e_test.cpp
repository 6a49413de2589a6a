// The AUTH_QJMO chain end to end: qvrsimd's credential service issues a
// credential through a redirect; our AUTH_QJMO handle made from it calls our
// service side (on a thread), which learns the caller from the credential
// with qvrsimd's credential key. The first call gets the short handle [1, id]
// and the next goes with it; a credential altered by one byte is refused
// with 85101. A login with a nonce is accepted by the service and its digest
// verifies against the password's SHA-1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/errtype.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authqjmo_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svc_ident.h"
#include "rpc/lib/auth/svcauth.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/svc_thread.h"
#include "testutil/test_clock.h"

namespace {

constexpr unsigned long kExecd = 390113;
constexpr int32_t kAppid = 7;
constexpr unsigned long kProg = 0x200000b8;
constexpr unsigned long kWhoami = 1;
constexpr const char *kPassword = "correct horse";

const unsigned char kAppKey[QJMO_KEY_SIZE] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                              0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, 0x0f,
                                              0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87,
                                              0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0x01, 0x10};

// qvrsimd's credential key, read from its state directory; the service uses it.
unsigned char Cred_key[QJMO_KEY_SIZE];

// What the service saw of a call.
struct Seen {
    int32_t msgid;  // of the identity error, 0 when none
    char *user;
    uint32_t raw_kind;  // first word of the credential as sent
    uint32_t handle;    // of the decoded credential
    int32_t login_ok;   // a login's digest verified
};

bool_t xdr_seen(XDR *xdrs, void *p)
{
    auto *s = static_cast<Seen *>(p);
    return __qjmo_xdr_int32_t(xdrs, &s->msgid) && __qjmo_xdr_string(xdrs, &s->user, 255) &&
           __qjmo_xdr_uint32_t(xdrs, &s->raw_kind) && __qjmo_xdr_uint32_t(xdrs, &s->handle) &&
           __qjmo_xdr_int32_t(xdrs, &s->login_ok);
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
    qjmoauth_parms *p = nullptr;
    char *login_user = nullptr;
    if (r->rq_cred.oa_flavor == AUTH_QJMO && r->rq_cred.oa_length >= 4) {
        s.raw_kind = be32(r->rq_cred.oa_base);
        const auto *c = static_cast<const authqjmo_cred *>(r->rq_clntcred);
        s.handle = static_cast<uint32_t>(c->handle);
        if (c->kind == AUTHQJMO_LOGIN) {
            unsigned char pw[SHA_DIGEST_LENGTH];
            SHA1(reinterpret_cast<const unsigned char *>(kPassword), std::strlen(kPassword), pw);
            s.login_ok = svcauth_qjmo_login_verify(c, pw);
            login_user = c->user;
        }
    }
    if (login_user) {
        s.user = login_user;
    } else if (errinfo *err = svc_req_get_qjmoauth_parms(r, &p, Cred_key)) {
        s.msgid = err->structext.id ? err->structext.id : -err->code;
        err_free(err);
    } else {
        s.user = p->user;
    }
    __qjmo_svc_sendreply(x, xdr_seen, &s);
    free_qjmoauth_parms(p);
}

// The credential service client's renewal, counted.
int Reauth_calls = 0;
int counted_reauth(const char *server, CLIENT *clnt, char **token, uint32_t *length)
{
    ++Reauth_calls;
    return qjmo_reauth(server, clnt, token, length);
}

class QjmoChainE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(
            proc.write_file("appkey." + std::to_string(kAppid),
                            std::string(reinterpret_cast<const char *>(kAppKey), QJMO_KEY_SIZE)));
        ASSERT_TRUE(proc.start()) << proc.error();
        ASSERT_TRUE(proc.route(kExecd, 1));
        ASSERT_TRUE(proc.route(kExecd, 2));
        testutil::set_sleep([](int) {});  // the retries' pauses
        qjmo_authinit(nullptr, "qvrstat", kAppid, kAppKey);
        std::string k = proc.read_file("credkey");
        ASSERT_EQ(k.size(), QJMO_KEY_SIZE);
        std::memcpy(Cred_key, k.data(), QJMO_KEY_SIZE);
        ASSERT_TRUE(server.start(kProg, 1, dispatch));
    }
    void TearDown() override
    {
        free(cred);
        free_qjmosvc_parms(svcparms);
        EXPECT_EQ(proc.stop(), 0);
        testutil::set_sleep(nullptr);
    }

    // A credential issued by the service a redirect names.
    void fetch()
    {
        ASSERT_TRUE(proc.write_file("credsvc.conf", "redirect localhost 390113 2\n"));
        errinfo *err = qjmo_auth(nullptr, nullptr, "qvrstat", nullptr, -1, nullptr, nullptr, &cred,
                                 &len, &svcparms);
        ASSERT_EQ(err, nullptr) << err->text;
        ASSERT_NE(cred, nullptr);
        ASSERT_NE(svcparms, nullptr);
        EXPECT_EQ(svcparms->version, 2u) << "issued through the redirect";
        qjmoauth_parms *parms = nullptr;
        errinfo *e = qjmo_auth_decode(cred, len, Cred_key, nullptr, &parms);
        ASSERT_EQ(e, nullptr) << e->text;
        ASSERT_NE(parms->user, nullptr);
        issued_user = parms->user;
        free_qjmoauth_parms(parms);
    }

    CLIENT *connect()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(server.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int sock = -1;
        return __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), kProg, 1, &sock, 0, 0);
    }

    // A client whose handle is the project's AUTH_QJMO handle over `token`.
    CLIENT *client_with(std::string token)
    {
        CLIENT *c = connect();
        if (!c)
            return nullptr;
        qj_authgen_cred node{QJ_AUTHGEN_QJMO, token.data(), static_cast<uint32_t>(token.size()),
                             nullptr};
        AUTH *a = authqjmo_create(c, nullptr, &node);
        if (!a) {
            clnt_destroy_with_auth(&c);
            return nullptr;
        }
        if (c->cl_auth)
            AUTH_DESTROY(c->cl_auth);
        c->cl_auth = a;
        return c;
    }

    static clnt_stat whoami(CLIENT *c, Seen *s)
    {
        *s = Seen{};
        const timeval tv{5, 0};
        return CLNT_CALL(c, kWhoami, __qjmo_xdr_void, nullptr, xdr_seen, s, tv);
    }
    static void free_seen(Seen *s) { __qjmo_xdr_free(xdr_seen, s); }

    qvrsimd_test::Proc proc;
    qvrsimd_test::SvcThread server;
    char *cred = nullptr;
    uint32_t len = 0;
    qjmosvc_parms *svcparms = nullptr;
    std::string issued_user;
};

TEST_F(QjmoChainE2E, IssuedCredentialThenShortHandle)
{
    ASSERT_NO_FATAL_FAILURE(fetch());
    CLIENT *c = client_with(std::string(cred, len));
    ASSERT_NE(c, nullptr);

    Seen s;
    ASSERT_EQ(whoami(c, &s), RPC_SUCCESS);
    EXPECT_EQ(s.msgid, 0);
    EXPECT_EQ(std::string(s.user), issued_user);
    EXPECT_EQ(s.raw_kind, static_cast<uint32_t>(AUTHQJMO_TOKEN));
    const uint32_t id = s.handle;
    EXPECT_NE(id, 0u);
    free_seen(&s);
    // The reply's verifier [1, id] became the credential.
    ASSERT_EQ(c->cl_auth->ah_cred.oa_length, 8u);
    EXPECT_EQ(be32(c->cl_auth->ah_cred.oa_base), 1u);
    EXPECT_EQ(be32(c->cl_auth->ah_cred.oa_base + 4), id);

    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(whoami(c, &s), RPC_SUCCESS);
        EXPECT_EQ(s.msgid, 0);
        EXPECT_EQ(std::string(s.user), issued_user);
        EXPECT_EQ(s.raw_kind, static_cast<uint32_t>(AUTHQJMO_SHORT));
        EXPECT_EQ(s.handle, id);
        free_seen(&s);
    }
    clnt_destroy_with_auth(&c);
    EXPECT_EQ(c, nullptr);
}

TEST_F(QjmoChainE2E, ShortHandleNearExpiryRenewsThroughTheCredentialService)
{
    ASSERT_NO_FATAL_FAILURE(fetch());
    set_authqjmo_callout(counted_reauth);
    Reauth_calls = 0;
    CLIENT *c = client_with(std::string(cred, len));
    ASSERT_NE(c, nullptr);
    Seen s;
    ASSERT_EQ(whoami(c, &s), RPC_SUCCESS);
    free_seen(&s);
    auto *p = static_cast<authqjmo_private *>(c->cl_auth->ah_private);
    ASSERT_EQ(c->cl_auth->ah_cred.oa_base, p->shortcred.oa_base);

    // Within 600 s of its end the short handle is given up before the call
    // and the token renewed (QJMO_REAUTH) for the full credential.
    p->short_expiry = time(nullptr) + 600;
    ASSERT_EQ(whoami(c, &s), RPC_SUCCESS);
    EXPECT_EQ(s.raw_kind, static_cast<uint32_t>(AUTHQJMO_TOKEN));
    EXPECT_EQ(s.msgid, 0);
    EXPECT_EQ(std::string(s.user), issued_user);
    free_seen(&s);
    EXPECT_EQ(Reauth_calls, 1);
    // Issued again for the same caller (within the same second the bytes
    // may well be the same).
    qjmoauth_parms *parms = nullptr;
    errinfo *e = qjmo_auth_decode(p->full.oa_base + 8, be32(p->full.oa_base + 4), Cred_key, nullptr,
                                  &parms);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(std::string(parms->user), issued_user);
    free_qjmoauth_parms(parms);
    // And a new short handle granted for it.
    EXPECT_EQ(c->cl_auth->ah_cred.oa_base, p->shortcred.oa_base);
    set_authqjmo_callout(nullptr);
    clnt_destroy_with_auth(&c);
}

TEST_F(QjmoChainE2E, FlippedByteIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(fetch());
    std::string bad(cred, len);
    bad[len - 1] = static_cast<char>(bad[len - 1] ^ 0x01);
    CLIENT *c = client_with(bad);
    ASSERT_NE(c, nullptr);
    Seen s;
    ASSERT_EQ(whoami(c, &s), RPC_SUCCESS);
    EXPECT_EQ(s.msgid, 85101);
    EXPECT_STREQ(s.user, "");
    free_seen(&s);
    clnt_destroy_with_auth(&c);

    // The credential as issued still serves.
    c = client_with(std::string(cred, len));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(whoami(c, &s), RPC_SUCCESS);
    EXPECT_EQ(s.msgid, 0);
    EXPECT_EQ(std::string(s.user), issued_user);
    free_seen(&s);
    clnt_destroy_with_auth(&c);
}

TEST_F(QjmoChainE2E, LoginWithNonceIsAccepted)
{
    const int was = get_support_authqjmo_login();
    set_support_authqjmo_login(1);
    CLIENT *c = connect();
    ASSERT_NE(c, nullptr);
    AUTH *login = authqjmo_login_with_nonce_create(c, "bob", kPassword, "corp");
    ASSERT_NE(login, nullptr);
    if (c->cl_auth)
        AUTH_DESTROY(c->cl_auth);
    c->cl_auth = login;

    Seen s;
    ASSERT_EQ(whoami(c, &s), RPC_SUCCESS);
    EXPECT_EQ(s.raw_kind, static_cast<uint32_t>(AUTHQJMO_LOGIN));
    EXPECT_EQ(s.login_ok, 1) << "digest of the nonce this connection drew";
    EXPECT_STREQ(s.user, "bob");
    free_seen(&s);
    clnt_destroy_with_auth(&c);

    // A wrong password gives a digest the service does not verify.
    c = connect();
    ASSERT_NE(c, nullptr);
    login = authqjmo_login_with_nonce_create(c, "bob", "wrong", "corp");
    ASSERT_NE(login, nullptr);
    if (c->cl_auth)
        AUTH_DESTROY(c->cl_auth);
    c->cl_auth = login;
    ASSERT_EQ(whoami(c, &s), RPC_SUCCESS);
    EXPECT_EQ(s.login_ok, 0);
    free_seen(&s);
    clnt_destroy_with_auth(&c);
    set_support_authqjmo_login(was);
}

}  // namespace
