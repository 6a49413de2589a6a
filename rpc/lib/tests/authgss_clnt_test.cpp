// RPCSEC_GSS client: the context exchange on a real TCP client handle against
// a one-connection service thread (authgss_fake_server.h), the credential
// and verifier bytes of a call, reply checks, the encrypted channel and its
// re-authentication message, and the RPCSEC_GSS credentials of a generic
// credential list.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/un.h>

#include <cstring>
#include <string>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "testutil/authgss_fake_server.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

using gssfake::Server;

// A client that forwards to a TCP handle and records each call's procedure
// and wait; controls asked while the exchange runs are recorded too.
struct Proxy {
    // This must be the first member, because the operations get a CLIENT pointer and cast it back
    // to the Proxy. SetUp holds this with a static_assert.
    CLIENT c{};
    CLIENT *inner = nullptr;
    struct Call {
        unsigned long proc;
        timeval wait;
    };
    std::vector<Call> calls;
    std::vector<int> ctl3_while_creating;  // 1 when request 3 succeeded
    std::vector<int> ctl2_while_creating;  // the type request 2 wrote, -1 on failure
};

Proxy *proxy(CLIENT *c)
{
    return reinterpret_cast<Proxy *>(c);
}

// Records the call, questions the handle that is in use at that moment, and then sends the call
// over the real connection. During the exchange that handle is the one still being created, which
// a test could not reach in any other way.
clnt_stat proxy_call(CLIENT *c, unsigned long proc, xdrproc_t xargs, void *argsp, xdrproc_t xres,
                     void *resp, timeval wait)
{
    Proxy *p = proxy(c);
    p->calls.push_back({proc, wait});
    // Some calls have no handle or one without a control operation, and these add nothing to the
    // two lists. Ordinary calls with a finished handle do add entries, so the tests read the lists
    // right after the creation.
    if (c->cl_auth && c->cl_auth->ah_ops->ah_control) {
        gssqjmov1_context *ctx = nullptr;
        int type = -1;
        p->ctl3_while_creating.push_back(
            AUTH_CONTROL(c->cl_auth, AUTHGSS_CTL_GET_CONTEXT, &ctx) ? 1 : 0);
        if (!AUTH_CONTROL(c->cl_auth, AUTHGSS_CTL_IS_GSS, &type))
            type = -1;
        p->ctl2_while_creating.push_back(type);
    }
    // The real transport marshals with its own cl_auth, so the handle is lent to it for one call.
    // It is taken back afterwards so that the inner client never holds a handle that the fixture
    // destroys.
    p->inner->cl_auth = c->cl_auth;
    clnt_stat st = CLNT_CALL(p->inner, proc, xargs, argsp, xres, resp, wait);
    p->inner->cl_auth = nullptr;
    return st;
}
void proxy_geterr(CLIENT *c, rpc_err *e)
{
    CLNT_GETERR(proxy(c)->inner, e);
}
// Requests go straight to the TCP handle. Flags and waits that the authentication code sets
// through the proxy are therefore found in px.inner, which is where the tests look for them.
bool_t proxy_control(CLIENT *c, unsigned int rq, void *arg)
{
    return CLNT_CONTROL(proxy(c)->inner, rq, arg);
}
// The empty slots are abort, freeres and destroy. The proxy is part of the fixture, so only the
// inner client is ever destroyed.
const clnt_ops Proxy_ops = {proxy_call, nullptr, proxy_geterr, nullptr, nullptr, proxy_control};

class AuthgssClnt : public ::testing::Test {
protected:
    Server server;
    Proxy px;
    AUTH *auth = nullptr;

    void SetUp() override
    {
        static_assert(offsetof(Proxy, c) == 0);
        gssfake::install_services();
        // The record of session requests is global and would otherwise carry the counts of the
        // previous test.
        gssfake::g_fetch_seen = {};
        // The service has to run before the client is created, since creating a TCP client
        // connects at once.
        server.start();
        int sock = -1;
        px.inner = __qjmo_clnttcp_create(server.addr(), gssfake::kProg, gssfake::kVers, &sock, 0,
                                         0);
        ASSERT_NE(px.inner, nullptr);
        // The shared AUTH_NONE handle the transport installs is not ours to keep here.
        px.inner->cl_auth = nullptr;
        px.c.cl_ops = &Proxy_ops;
    }
    // The client closes first, so that the service thread sees the end of its connection before it
    // is stopped. The installed services go only after both sides have finished with them.
    void TearDown() override
    {
        close_client();
        server.stop();
        gssfake::remove_services();
        cryptoiface_thread_cleanup(nullptr);
    }
    // The handle is destroyed before the connection, because destroying a sealed one still works
    // on the client, whose wait it changes for a moment. Each pointer is cleared, so TearDown can
    // call this again after a test that closed early to read the server's counters.
    void close_client()
    {
        if (auth)
            AUTH_DESTROY(auth);
        auth = nullptr;
        px.c.cl_auth = nullptr;
        if (px.inner) {
            px.inner->cl_auth = nullptr;
            CLNT_DESTROY(px.inner);
        }
        px.inner = nullptr;
    }
    CLIENT *client() { return &px.c; }
    // Note the order of the arguments: encrypt comes before value here but last in authgss_create.
    // On failure cl_auth is left alone, so a test can see which handle the creation itself left in
    // the client.
    bool create(const char *host, gssqjmov1_cred_handle *cred = nullptr, int encrypt = 0,
                int value = 0)
    {
        auth = authgss_create(client(), host, value, cred, encrypt);
        if (auth)
            px.c.cl_auth = auth;
        return auth != nullptr;
    }
    // The default wait is ample for a reply on the local machine. Tests that expect no usable
    // reply pass one second, because they have to sit through the whole wait.
    clnt_stat inc(uint32_t in, uint32_t *out, long wait_secs = 10)
    {
        timeval t{wait_secs, 0};
        return CLNT_CALL(client(), gssfake::PROC_INC,
                         reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &in,
                         reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), out, t);
    }
    rpc_err last_error()
    {
        rpc_err e{};
        CLNT_GETERR(px.inner, &e);
        return e;
    }
};

// Returns a credential that the caller releases with gssqjmov1_release_cred. The application token
// is optional; a null one means that none follows the exchange.
gssqjmov1_cred_handle *acquire(bool insecure, const application_token *apptoken = nullptr)
{
    gssqjmov1_acquire_parms p{};
    p.machine = "serverhost";
    p.name_form = 1;
    p.insecure = insecure;
    p.apptoken = apptoken;
    gssqjmov1_cred_handle *cred = nullptr;
    errinfo *e = gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &cred, nullptr, &p);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    // Freed only after the EXPECT above has used the text of the error.
    msg_free(e);
    return cred;
}

TEST_F(AuthgssClnt, MutualExchangeThenSignedCalls)
{
    // The application id is a setting of the whole process, so it is put back to -1 below once the
    // handle exists.
    set_authgss_appid(4711);
    Debug = 9;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(create("serverhost", nullptr, 0, 7));
    std::string log = testing::internal::GetCapturedStderr();
    Debug = 0;
    EXPECT_NE(log.find("RPC Authentication: Client successfully obtained RPCSEC_GSS credentials"),
              std::string::npos)
        << log;
    set_authgss_appid(-1);

    // The credential was acquired for the target host with the application id.
    EXPECT_EQ(gssfake::g_fetch_seen.calls, 1);
    EXPECT_EQ(gssfake::g_fetch_seen.target_host, "serverhost");
    EXPECT_EQ(gssfake::g_fetch_seen.app_id, 4711u);
    // A mutual user session: one initialisation waited 30 s for the
    // acceptor's proof, which completed the client's side.
    ASSERT_EQ(px.calls.size(), 1u);
    // The context exchange runs on procedure 0, as RFC 2203 lays down, and not on a procedure of
    // the service.
    EXPECT_EQ(px.calls[0].proc, 0u);
    EXPECT_EQ(px.calls[0].wait.tv_sec, 30);
    EXPECT_EQ(px.ctl3_while_creating, std::vector<int>{0}) << "no context while creating";
    EXPECT_EQ(px.ctl2_while_creating, std::vector<int>{4});
    EXPECT_EQ(px.inner->cl_auth, nullptr) << "the previous handle is back in the client";
    int confirmed = -1;
    ASSERT_TRUE(CLNT_CONTROL(px.inner, CLGET_AUTH_CONFIRMED, &confirmed));
    EXPECT_EQ(confirmed, 0) << "the flag set for the exchange is cleared again";

    int type = 0;
    // The finished handle reports the same type 4 that the proxy already saw while it was being
    // created.
    EXPECT_TRUE(AUTH_CONTROL(auth, AUTHGSS_CTL_GET_TYPE, &type));
    EXPECT_EQ(type, 4);
    gssqjmov1_context *ctx = nullptr;
    ASSERT_TRUE(AUTH_CONTROL(auth, AUTHGSS_CTL_GET_CONTEXT, &ctx));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->state, GSSQJMOV1_CTX_ESTABLISHED);
    // A request the handle does not know is refused, and the type read before is not used again.
    EXPECT_FALSE(AUTH_CONTROL(auth, 99, &type));
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(auth, 0));
    // A refresh never succeeds, even with a good context: a handle is not renewed in place.
    EXPECT_FALSE(AUTH_REFRESH(auth));

    uint32_t out = 0;
    // Three calls in a row show that the sequence value, which is the XID, moves on for each one.
    // The results are 41, 42 and 43.
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(inc(40 + i, &out), RPC_SUCCESS) << i;
        EXPECT_EQ(out, 41 + i);
    }
    close_client();
    // The service thread fills the counters, so they are read only after it has been stopped.
    server.stop();
    ASSERT_EQ(server.inits.size(), 1u);
    EXPECT_EQ(server.inits[0].gss_proc, RPCSEC_GSS_INIT);
    EXPECT_EQ(server.inits[0].method, 4);
    // The 7 is the value given to create, which travels with the first message of the exchange.
    EXPECT_EQ(server.inits[0].creation_value, 7);
    EXPECT_FALSE(server.inits[0].apptoken_follows);
    EXPECT_FALSE(server.inits[0].encrypt);
    // The first message has no context handle, since the server assigns it only in its answer.
    EXPECT_EQ(server.inits[0].handle_len, 0u);
    EXPECT_EQ(server.data_calls, 3);
    EXPECT_EQ(server.mic_ok, 3);
    EXPECT_EQ(server.mic_bad, 0);
    EXPECT_EQ(server.empty_verfs, 0);
}

TEST_F(AuthgssClnt, InsecureCredentialIsOneCallWithoutWaiting)
{
    gssqjmov1_cred_handle *cred = acquire(true);
    ASSERT_NE(cred, nullptr);
    ASSERT_TRUE(create("serverhost", cred));
    // No reply comes and none is waited for.
    ASSERT_EQ(px.calls.size(), 1u);
    // A wait of zero makes the transport send the call and return without reading a reply.
    EXPECT_EQ(px.calls[0].wait.tv_sec, 0);
    EXPECT_EQ(px.calls[0].wait.tv_usec, 0);
    EXPECT_EQ(gssfake::g_fetch_seen.calls, 0) << "an insecure credential needs no session";
    uint32_t out = 0;
    ASSERT_EQ(inc(1, &out), RPC_SUCCESS);
    EXPECT_EQ(out, 2u);
    close_client();
    gssqjmov1_release_cred(&cred);
    server.stop();
    ASSERT_EQ(server.inits.size(), 1u);
    // The one signed call verified on the server, so both sides hold the same context although the
    // client waited for no answer.
    EXPECT_EQ(server.mic_ok, 1);
}

// One way for the server to spoil the exchange, with the reason the client has to report. Rows
// that force no major status pass 0xffffffff in force_major.
struct ExchangeFault {
    const char *what;
    bool drop_token;
    bool no_handle;
    uint32_t force_major;
    auth_stat why;
};

class AuthgssClntFault : public AuthgssClnt, public testing::WithParamInterface<ExchangeFault> {};

TEST_P(AuthgssClntFault, CreationFails)
{
    const ExchangeFault &f = GetParam();
    // The faults are set before create, because the service thread acts on them while it answers
    // the exchange.
    server.drop_token = f.drop_token;
    server.no_handle = f.no_handle;
    server.force_major = f.force_major;
    // A known handle is put into the client first, so that the test can tell whether a failed
    // creation puts it back.
    AUTH *before = __qjmo_authnone_create();
    px.c.cl_auth = before;
    Debug = 2;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(create("serverhost"));
    std::string log = testing::internal::GetCapturedStderr();
    Debug = 0;
    EXPECT_NE(log.find("RPC Authentication: Client failed to obtain RPCSEC_GSS credentials: "),
              std::string::npos)
        << log;
    // There is no handle to ask after a failed creation, so the reason is left in the library's
    // creation error, as for a failed client creation in Sun RPC.
    const rpc_createerr_t *ce = __get_rpc_createerr();
    EXPECT_EQ(ce->cf_stat, RPC_AUTHERROR);
    EXPECT_EQ(ce->cf_error.re_why, f.why);
    EXPECT_EQ(px.c.cl_auth, before) << "the client keeps its handle";
    int confirmed = -1;
    ASSERT_TRUE(CLNT_CONTROL(px.inner, CLGET_AUTH_CONFIRMED, &confirmed));
    EXPECT_EQ(confirmed, 0);
    px.c.cl_auth = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AuthgssClntFault,
    testing::Values(
        // The server says complete without its proof while the client's
        // mutual step still needs it.
        ExchangeFault{"major 0 without token", true, false, 0xffffffffu, AUTH_FAILED},
        ExchangeFault{"no context handle", false, true, 0xffffffffu, AUTH_REJECTEDCRED},
        ExchangeFault{"failure major", false, false, GSSQJMOV1_S_FAILURE, AUTH_REJECTEDCRED},
        // Continue-needed with the proof: the client completes on it and has
        // no token left for a server that still wants one.
        ExchangeFault{"server never completes", false, false, 1, RPCSEC_GSS_CTXPROBLEM}),
    [](const testing::TestParamInfo<ExchangeFault> &i) {
        // The name is built from the index, giving case0 to case3, because gtest accepts no spaces
        // in a test name and the descriptions contain them.
        return "case" + std::to_string(i.index);
    });

// Credential and verifier as marshal writes them for a call header.
TEST_F(AuthgssClnt, MarshalWritesCredentialAndCallMic)
{
    ASSERT_TRUE(create("serverhost"));
    // The header is passed to marshal separately: the MIC has to cover it, but the stream receives
    // only the credential and the verifier.
    const unsigned char header[20] = {0xde, 0xad, 0xbe, 0xef, 0,    0,    0, 0, 0, 0,
                                      0,    2,    0x20, 0,    0x07, 0x77, 0, 0, 0, 1};
    const uint32_t xid = 0xdeadbeef;
    char buf[4096];
    XDR x{};
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(AUTH_MARSHALL(auth, &x, reinterpret_cast<const char *>(header), 20, 9, xid));
    uint32_t len = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    std::string bytes(buf, len);

    // Credential: flavour 6, then the RFC 2203 body: version 1, procedure 0
    // (data), sequence = XID, service 1, the server's 4-byte handle.
    auto word = [&](size_t at) {
        // Copied with memcpy because the bytes of a string need not be aligned for a 32-bit read.
        uint32_t w;
        std::memcpy(&w, bytes.data() + at, 4);
        return ntohl(w);
    };
    // The last word read without a further length test starts at 36 and ends at 40.
    ASSERT_GE(bytes.size(), 40u);
    EXPECT_EQ(word(0), 6u);
    // The body is five words, that is 20 bytes, plus the 4 bytes of the handle. Together with the
    // flavour and the length in front, the credential takes up bytes 0 to 31.
    EXPECT_EQ(word(4), 24u);
    EXPECT_EQ(word(8), 1u);
    EXPECT_EQ(word(12), 0u);
    EXPECT_EQ(word(16), xid);
    EXPECT_EQ(word(20), 1u);
    EXPECT_EQ(word(24), 4u);
    // Compared without a change of byte order, because the handle is opaque to the client and must
    // return exactly as it came.
    uint32_t handle;
    std::memcpy(&handle, bytes.data() + 28, 4);
    EXPECT_EQ(handle, gssfake::kHandle) << "the handle as the server sent it";
    // Verifier: flavour 6 with the HMAC-SHA1 MIC of header, procedure and
    // credential (flavour and counted body), seq = XID.
    EXPECT_EQ(word(32), 6u);
    ASSERT_EQ(word(36), 20u);
    ASSERT_EQ(bytes.size(), 40u + 20u);
    std::string covered(reinterpret_cast<const char *>(header), 20);
    // The length is given explicitly, since the leading zero bytes would otherwise end the string
    // at once. The covered bytes are 20 of header, 4 of procedure and 32 of credential, 56 in all.
    covered += std::string("\0\0\0\x09", 4);
    covered += bytes.substr(0, 32);
    gssqjmov1_buffer_desc msg{covered.size(), covered.data()};
    std::string micbytes = bytes.substr(40);
    gssqjmov1_buffer_desc mic{micbytes.size(), micbytes.data()};

    close_client();
    // The server's context is used from this thread below, so the service thread has to be
    // finished with it first.
    server.stop();
    ASSERT_NE(server.ctx, nullptr);
    errinfo *e = gssqjmov1_verify_mic(server.ctx, &msg, &mic, nullptr, xid);
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    msg_free(e);
    // Any other sequence value does not verify.
    e = gssqjmov1_verify_mic(server.ctx, &msg, &mic, nullptr, xid + 1);
    // The sequence value is part of what the MIC protects, so the same bytes under xid + 1 must be
    // refused.
    EXPECT_NE(e, nullptr);
    msg_free(e);
}

TEST_F(AuthgssClnt, ValidateChecksTheReplyMic)
{
    ASSERT_TRUE(create("serverhost"));
    gssqjmov1_context *ctx = nullptr;
    ASSERT_TRUE(AUTH_CONTROL(auth, AUTHGSS_CTL_GET_CONTEXT, &ctx));
    char buf[512];
    XDR x{};
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    const uint32_t xid = 0x01020304;
    // Validation is given only the verifier, so the XID it compares with is the one from the last
    // marshal. Without this step there would be no call for the reply to belong to.
    ASSERT_TRUE(AUTH_MARSHALL(auth, &x, buf, 0, 1, xid));
    XDR_DESTROY(&x);

    // The acceptor's MIC over the XID in network order, seq = XID.
    uint32_t be = htonl(xid);
    gssqjmov1_buffer_desc msg{4, &be}, mic{};
    // The client's own context can play the acceptor here, because the MIC is made with a key that
    // both sides share.
    ASSERT_EQ(gssqjmov1_get_mic(ctx, xid, &msg, &mic), nullptr);
    std::string good(static_cast<char *>(mic.value), mic.length);
    gssqjmov1_release_buffer(&mic);
    std::string bad = good;
    // One flipped bit is enough: the length and the flavour stay right, so only the MIC itself can
    // fail.
    bad[3] ^= 0x40;

    struct Case {
        const char *what;
        int32_t flavour;
        std::string body;
        bool ok;
    };
    const Case cases[] = {
        {"MIC over the XID", RPCSEC_GSS, good, true},
        {"changed byte", RPCSEC_GSS, bad, false},
        {"other flavour", AUTH_NONE, good, false},
        {"empty on a plain channel", RPCSEC_GSS, "", false},
    };
    for (const Case &c : cases) {
        std::string body = c.body;
        // An empty body is passed as a null pointer with length 0, as a received empty verifier
        // would look. It is refused here because only the sealed channel does without a MIC.
        opaque_auth v{c.flavour, body.empty() ? nullptr : body.data(),
                      static_cast<uint32_t>(body.size())};
        testing::internal::CaptureStderr();
        EXPECT_EQ(AUTH_VALIDATE(auth, &v) != 0, c.ok) << c.what;
        testing::internal::GetCapturedStderr();
    }

    // A tampered reply MIC on the wire: the call fails as an invalid reply.
    server.tamper_reply_verf_at = 2;
    uint32_t out = 0;
    // The server counts data replies from one, so this first call passes and shows that the handle
    // still works before the second reply is spoilt.
    ASSERT_EQ(inc(1, &out), RPC_SUCCESS);
    testing::internal::CaptureStderr();
    EXPECT_EQ(inc(1, &out), RPC_AUTHERROR);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(last_error().re_why, AUTH_INVALIDRESP);
}

TEST_F(AuthgssClnt, EncryptedChannelSealsEveryFragment)
{
    ASSERT_TRUE(create("serverhost", nullptr, 1));
    int capable = 0;
    // Sealing happens in the transport below the RPC messages, so the connection itself has to
    // support it.
    ASSERT_TRUE(CLNT_CONTROL(px.inner, CLGET_CRYPT_CAPABLE, &capable));
    EXPECT_EQ(capable, 1);
    uint32_t out = 0;
    ASSERT_EQ(inc(10, &out), RPC_SUCCESS);
    EXPECT_EQ(out, 11u);
    // A record larger than one fragment of the stream's buffer.
    std::string big(200000, 'z');
    // Every seventh byte changes, and the pattern repeats only after 182 bytes. A fragment that is
    // lost, repeated or out of place would thus alter the text.
    for (size_t i = 0; i < big.size(); i += 7)
        big[i] = static_cast<char>('a' + i % 26);
    struct Echo {
        char *b;
        uint32_t n;
    } in{big.data(), static_cast<uint32_t>(big.size())}, res{nullptr, 0};
    // The plus sign turns the lambda into a plain function pointer, which the cast to xdrproc_t
    // needs. One routine serves both directions, and its limit of 16 MiB lies far above the 200000
    // bytes sent.
    auto echo = +[](XDR *x, void *o) -> bool_t {
        auto *e = static_cast<Echo *>(o);
        return __qjmo_xdr_bytes(x, &e->b, &e->n, 0x1000000);
    };
    timeval t{10, 0};
    ASSERT_EQ(CLNT_CALL(client(), gssfake::PROC_ECHO, reinterpret_cast<xdrproc_t>(echo), &in,
                        reinterpret_cast<xdrproc_t>(echo), &res, t),
              RPC_SUCCESS);
    ASSERT_EQ(std::string(res.b, res.n), big);
    // The result pointer started null, so the decoder allocated the buffer and the test has to
    // free it.
    std::free(res.b);

    // Switched off: calls carry MICs again; switched on: empty verifiers.
    ASSERT_TRUE(AUTH_CONTROL(auth, AUTHGSS_CTL_SET_ENCRYPT, nullptr));
    ASSERT_EQ(inc(20, &out), RPC_SUCCESS);
    EXPECT_EQ(out, 21u);
    static int on = 1;
    ASSERT_TRUE(AUTH_CONTROL(auth, AUTHGSS_CTL_SET_ENCRYPT, &on));
    ASSERT_EQ(inc(30, &out), RPC_SUCCESS);
    EXPECT_EQ(out, 31u);

    close_client();
    server.stop();
    ASSERT_EQ(server.inits.size(), 1u);
    EXPECT_TRUE(server.inits[0].encrypt);
    EXPECT_EQ(server.data_calls, 4);
    // Of the four data calls, the first, the echo and the last ran on the sealed channel and had
    // empty verifiers. The call with 20 fell between the two switches and carried a MIC.
    EXPECT_EQ(server.empty_verfs, 3) << "every call on the sealed channel";
    EXPECT_EQ(server.mic_ok, 4);
    // The server is told of each switch, in this order, since both sides have to change to or from
    // sealed records together.
    EXPECT_EQ(server.setencrypt, (std::vector<bool>{false, true}));
    EXPECT_EQ(server.bad_records, 0) << "switching sends no empty record";
    // The 200000-byte call needs more than one sealed fragment; each one was
    // a well-formed qop 2 token that the server's context unsealed.
    EXPECT_GE(server.unsealed, 5);
    EXPECT_EQ(server.malformed_sealed, 0);
}

// Destroying a sealed handle shortens the client's wait for a moment; the
// client's own wait and its kind (set, none, never set) come back as they were.
class AuthgssClntWait : public AuthgssClnt, public testing::WithParamInterface<int> {};

TEST_P(AuthgssClntWait, DestroyingASealedHandleRestoresTheClientsWait)
{
    const int kind = GetParam();
    ASSERT_TRUE(create("serverhost", nullptr, 1));
    uint32_t out = 0;
    ASSERT_EQ(inc(1, &out), RPC_SUCCESS);
    // A wait and a null pointer set the first two kinds through the usual request. The third,
    // never set, cannot be expressed as a wait, so it needs the request that writes the state
    // directly.
    if (kind == CLNT_TIMEOUT_SET) {
        timeval w{7, 0};
        ASSERT_TRUE(CLNT_CONTROL(px.inner, CLSET_TIMEOUT, &w));
    } else if (kind == CLNT_TIMEOUT_NONE) {
        ASSERT_TRUE(CLNT_CONTROL(px.inner, CLSET_TIMEOUT, nullptr));
    } else {
        int unset = CLNT_TIMEOUT_UNSET;
        ASSERT_TRUE(CLNT_CONTROL(px.inner, CLSET_TIMEOUT_STATE, &unset));
    }
    timeval before{};
    ASSERT_TRUE(CLNT_CONTROL(px.inner, CLGET_TIMEOUT, &before));
    // The handle is destroyed alone and not through close_client, because the connection has to
    // survive to be asked for its wait afterwards.
    AUTH_DESTROY(auth);
    // Cleared so that TearDown does not destroy the handle a second time.
    auth = nullptr;
    px.c.cl_auth = nullptr;
    int state = -1;
    timeval after{};
    ASSERT_TRUE(CLNT_CONTROL(px.inner, CLGET_TIMEOUT_STATE, &state));
    ASSERT_TRUE(CLNT_CONTROL(px.inner, CLGET_TIMEOUT, &after));
    // The kind is compared as well as the time: restoring only the seconds would turn a wait that
    // was never set into one that was.
    EXPECT_EQ(state, kind);
    EXPECT_EQ(after.tv_sec, before.tv_sec);
    EXPECT_EQ(after.tv_usec, before.tv_usec);
}

INSTANTIATE_TEST_SUITE_P(Table, AuthgssClntWait,
                         testing::Values(CLNT_TIMEOUT_SET, CLNT_TIMEOUT_NONE, CLNT_TIMEOUT_UNSET));

TEST_F(AuthgssClnt, TamperedSealedReplyFails)
{
    ASSERT_TRUE(create("serverhost", nullptr, 1));
    server.tamper_sealed_reply_at = 2;
    uint32_t out = 0;
    ASSERT_EQ(inc(1, &out), RPC_SUCCESS);
    Debug = 3;
    testing::internal::CaptureStderr();
    // The reply does not decode, so the call waits for another one.
    EXPECT_EQ(inc(2, &out, 1), RPC_TIMEDOUT);
    std::string log = testing::internal::GetCapturedStderr();
    Debug = 0;
    // The log is the one place where the cause can be told apart from a server that is merely
    // silent.
    EXPECT_NE(log.find("The data did not pass an integrity check"), std::string::npos) << log;
}

TEST_F(AuthgssClnt, ReauthenticationMessageEndsTheHandle)
{
    ASSERT_TRUE(create("serverhost", nullptr, 1));
    server.reauth_after = 1;
    uint32_t out = 0;
    ASSERT_EQ(inc(1, &out), RPC_SUCCESS);
    // The control message arrives before the next reply: the context goes.
    testing::internal::CaptureStderr();
    EXPECT_EQ(inc(2, &out, 1), RPC_TIMEDOUT) << "the reply sealed with the old context is dropped";
    testing::internal::GetCapturedStderr();
    // The start value is not null, so the null found below must have been written by the request.
    // The request succeeds without a context here, while during creation it is refused.
    gssqjmov1_context *ctx = reinterpret_cast<gssqjmov1_context *>(1);
    ASSERT_TRUE(AUTH_CONTROL(auth, AUTHGSS_CTL_GET_CONTEXT, &ctx));
    EXPECT_EQ(ctx, nullptr);
    // The handle asks for a refresh but cannot perform one, so a caller has to create a new handle
    // to go on.
    EXPECT_TRUE(AUTH_NEEDS_REFRESH(auth, 0));
    EXPECT_FALSE(AUTH_REFRESH(auth));
    // With its context gone the handle cannot sign or seal, so the call fails with an
    // authentication error and does not run into its wait as the one before did.
    EXPECT_EQ(inc(3, &out), RPC_AUTHERROR);
    EXPECT_EQ(last_error().re_why, AUTH_FAILED);
}

TEST_F(AuthgssClnt, ApplicationTokenFollowsWrapped)
{
    application_token tok{};
    tok.type = APPLICATION_TOKEN_TOKEN;
    char secret[] = "credential-bytes";
    tok.u.token.token.value = secret;
    // The terminating zero is left out, so the token is 16 bytes long, and the same 16 bytes are
    // expected from the server.
    tok.u.token.token.length = sizeof secret - 1;
    tok.u.token.flag = TRUE;
    gssqjmov1_cred_handle *cred = acquire(false, &tok);
    ASSERT_NE(cred, nullptr);
    ASSERT_TRUE(create("serverhost", cred));
    // The exchange takes one call and the application token a second one, which waits 5 seconds
    // for its answer.
    ASSERT_EQ(px.calls.size(), 2u);
    EXPECT_EQ(px.calls[1].wait.tv_sec, 5);
    uint32_t out = 0;
    EXPECT_EQ(inc(5, &out), RPC_SUCCESS);
    close_client();
    gssqjmov1_release_cred(&cred);
    server.stop();
    ASSERT_EQ(server.inits.size(), 2u);
    // The first message announces the token, so the server knows that the context is not complete
    // in itself. The second message then names the context by the handle the server has just
    // assigned.
    EXPECT_TRUE(server.inits[0].apptoken_follows);
    EXPECT_EQ(server.inits[1].gss_proc, RPCSEC_GSS_APPTOKEN);
    EXPECT_EQ(server.inits[1].handle_len, 4u);
    // The unwrapped token is the XDR of the application token.
    XDR x{};
    __qjmo_xdrmem_create(&x, server.apptoken.data(), static_cast<int>(server.apptoken.size()),
                         XDR_DECODE);
    application_token got{};
    ASSERT_TRUE(xdr_application_token(&x, &got));
    XDR_DESTROY(&x);
    EXPECT_EQ(got.type, APPLICATION_TOKEN_TOKEN);
    EXPECT_EQ(std::string(got.u.token.token.value, got.u.token.token.length), "credential-bytes");
    EXPECT_TRUE(got.u.token.flag);
    // Releases what the decoder allocated for got. The token that was sent points into a local
    // array and must not be freed this way.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_application_token), &got);
}

// ---- target host from the server address ----

struct AddrClient {
    // First member for the same reason as in Proxy: addr_control casts the CLIENT pointer back.
    CLIENT c{};
    sockaddr_storage addr{};
};

bool_t addr_control(CLIENT *c, unsigned int rq, void *arg)
{
    auto *a = reinterpret_cast<AddrClient *>(c);
    if (rq == CLGET_SERVER_ADDR) {
        // The whole sockaddr_storage is copied whatever the family, so the code that asks must
        // supply a buffer of that size.
        std::memcpy(arg, &a->addr, sizeof a->addr);
        return TRUE;
    }
    if (rq == CLGET_AUTH_CONFIRMED) {
        *static_cast<int *>(arg) = 1;
        return TRUE;
    }
    // Every other request is refused, including those that would set something, so the code under
    // test has to cope with a client that supports only these two.
    return FALSE;
}
// No call gets through, so the test ends after the step that interests it, the choice of the
// target host.
clnt_stat addr_call(CLIENT *, unsigned long, xdrproc_t, void *, xdrproc_t, void *, timeval)
{
    return RPC_CANTSEND;
}
void addr_geterr(CLIENT *, rpc_err *e)
{
    *e = rpc_err{};
    e->re_status = RPC_CANTSEND;
}
const clnt_ops Addr_ops = {addr_call, nullptr, addr_geterr, nullptr, nullptr, addr_control};

TEST(AuthgssTarget, FromTheServerAddressOrNone)
{
    gssfake::install_services();
    struct Case {
        const char *what;
        int family;
        // The text is both the address put into the client and the name expected from it, so it
        // has to be in the form the library prints, as in the shortened IPv6 address.
        const char *expect_target;  // absent: no acquisition reaches the service
    };
    const Case cases[] = {
        {"IPv4 address", AF_INET, "192.0.2.7"},
        {"IPv6 address", AF_INET6, "2001:db8::7"},
        {"no IP address", AF_UNIX, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AddrClient ac;
        ac.c.cl_ops = &Addr_ops;
        if (c.family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(&ac.addr);
            in->sin_family = AF_INET;
            inet_pton(AF_INET, c.expect_target, &in->sin_addr);
        } else if (c.family == AF_INET6) {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ac.addr);
            in6->sin6_family = AF_INET6;
            inet_pton(AF_INET6, c.expect_target, &in6->sin6_addr);
        } else {
            ac.addr.ss_family = AF_UNIX;
        }
        // Cleared for every row, since the expected number of requests is per row.
        gssfake::g_fetch_seen = {};
        // The acquisition succeeds for an address; the exchange then fails on
        // this client, which cannot call.
        testing::internal::CaptureStderr();
        // The host is null, which makes the library derive the target from the address of the
        // server.
        AUTH *a = authgss_create(&ac.c, nullptr, 0, nullptr, 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(a, nullptr);
        if (c.expect_target) {
            EXPECT_EQ(gssfake::g_fetch_seen.calls, 1);
            EXPECT_EQ(gssfake::g_fetch_seen.target_host, c.expect_target);
        } else {
            // No machine to name: EINVAL before any session is asked for.
            EXPECT_EQ(gssfake::g_fetch_seen.calls, 0);
            // The creation fails in every row, so the error alone proves little; together with the
            // zero count above it shows that the missing address stopped it.
            const rpc_createerr_t *ce = __get_rpc_createerr();
            EXPECT_EQ(ce->cf_stat, RPC_AUTHERROR);
            EXPECT_EQ(ce->cf_error.re_why, AUTH_REJECTEDCRED);
        }
    }
    gssfake::remove_services();
    cryptoiface_thread_cleanup(nullptr);
}

// ---- RPCSEC_GSS in a generic credential list ----

TEST(AuthgssCredList, GssNodeCarriesTheCredentialAsApplicationToken)
{
    gssfake::install_services();
    char host[] = "serverhost";
    char tcp[] = "tcp";
    qjmosvc_parms svc{host, 390103, 2, tcp, nullptr};
    const char ocred[] = "opaque-qjmo-credential";
    struct Case {
        int methods;
        // The order counts as well as the contents: when both methods are allowed, the RPCSEC_GSS
        // entry comes first.
        std::vector<int> kinds;
    };
    // Bit 16 asks for the RPCSEC_GSS entry and bit 4 for the other one, so 16 | 4 gives two
    // entries. The value 2 | 1 has neither bit and gives an empty list without an error.
    const Case cases[] = {
        {16, {QJ_AUTHGEN_GSS}},
        {16 | 4, {QJ_AUTHGEN_GSS, QJ_AUTHGEN_QJMO}},
        {4, {QJ_AUTHGEN_QJMO}},
        {2 | 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.methods);
        gssfake::g_fetch_seen = {};
        qj_authgen_cred_list *list = nullptr;
        errinfo *e = acquire_qj_authgen_cred_qjmoauth(&svc, ocred, sizeof ocred - 1, c.methods,
                                                      &list);
        ASSERT_EQ(e, nullptr) << (e && e->text ? e->text : "");
        std::vector<int> kinds;
        for (qj_authgen_cred_list *n = list; n; n = n->next) {
            kinds.push_back(n->cred->kind);
            // Only the RPCSEC_GSS entry has a gsscred to look into; the other kind is fully tested
            // by its place in the list.
            if (n->cred->kind != QJ_AUTHGEN_GSS)
                continue;
            const gssqjmov1_cred_handle *g = n->cred->gsscred;
            ASSERT_NE(g, nullptr);
            EXPECT_EQ(g->token.type, GSSQJMOV1_CRED_USER_SESSION);
            // The credential in hand is not sent as the session itself. It rides along as the
            // application token, with the same bytes and without a terminating zero.
            ASSERT_NE(g->apptoken, nullptr);
            EXPECT_EQ(g->apptoken->type, APPLICATION_TOKEN_TOKEN);
            EXPECT_EQ(std::string(g->apptoken->u.token.token.value,
                                  g->apptoken->u.token.token.length),
                      ocred);
            EXPECT_TRUE(g->apptoken->u.token.flag) << "a credential in hand impersonates";
            // The session is requested for the host and the program number of svc, although no
            // connection to that service exists yet.
            EXPECT_EQ(gssfake::g_fetch_seen.target_host, "serverhost");
            EXPECT_EQ(gssfake::g_fetch_seen.target_program, 390103u);
        }
        EXPECT_EQ(kinds, c.kinds);
        // Frees the entries with their credentials; an empty list is passed here too, in the last
        // row.
        free_qj_authgen_cred_list(list);
    }
    gssfake::remove_services();
    cryptoiface_thread_cleanup(nullptr);
}

}  // namespace
