// RPCSEC_GSS end to end: the client (authgss_create on a TCP client handle)
// against the service side's own RPCSEC_GSS verifier over qvrsimd's TCP
// transport, with a byte relay in between that records and can alter what
// the client sends. Sessions come from in-process authentication-server
// slots, so no authentication service runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messages/errtype.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "testutil/authgss_fake_server.h"
#include "testbed/qvrsimd/tests/relay.h"
#include "testutil/svc_thread.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace {

constexpr unsigned long kProg = 0x20000788;
constexpr unsigned long kVers = 1;
constexpr unsigned long kInc = 1;

std::atomic<int> g_calls{0};
std::mutex g_user_mu;
std::string g_user;

void dispatch(svc_req *r, SVCXPRT *x)
{
    if (r->rq_proc == 0) {
        __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
        return;
    }
    uint32_t v = 0;
    if (!svc_getargs(x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &v)) {
        __qjmo_svcerr_decode(x);
        return;
    }
    ++g_calls;
    if (r->rq_cred.oa_flavor == RPCSEC_GSS && r->rq_clntcred) {
        auto *p = static_cast<authgss_parms *>(r->rq_clntcred);
        std::lock_guard<std::mutex> lock(g_user_mu);
        g_user = p->user ? p->user : "";
    }
    ++v;
    __qjmo_svc_sendreply(x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &v);
}

// The client's bytes have one bit flipped where a test asks.
constexpr unsigned char kFlipMask = 0x01;
using qvrsimd_test::Relay;

uint32_t be32(const std::string &s, size_t at)
{
    uint32_t w;
    std::memcpy(&w, s.data() + at, 4);
    return ntohl(w);
}

class AuthgssE2e : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        gssfake::install_services();
        // The service's daemon credential is made on its own thread.
        ASSERT_TRUE(service.start(kProg, kVers, dispatch, [] {
            gssqjmov1_acquire_parms parms{};
            parms.daemon_id = static_cast<uint32_t>(kProg);
            parms.instance = static_cast<uint32_t>(kVers);
            gssqjmov1_cred_handle *cred = nullptr;
            errinfo *e = gssqjmov1_get_server_cred(&parms, &cred, 1);
            err_free(e);
            return e == nullptr;
        }));
        relay = std::make_unique<Relay>(service.port(), kFlipMask);
        int sock = -1;
        cl = __qjmo_clnttcp_create(relay->addr(), kProg, kVers, &sock, 0, 0);
        ASSERT_NE(cl, nullptr);
    }
    void TearDown() override
    {
        if (cl)
            clnt_destroy_with_auth(&cl);
        relay.reset();
        gssfake::remove_services();
        cryptoiface_thread_cleanup(nullptr);
    }
    clnt_stat inc(uint32_t in, uint32_t *out, long secs = 10)
    {
        timeval t{secs, 0};
        return CLNT_CALL(cl, kInc, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &in,
                         reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), out, t);
    }
    qvrsimd_test::SvcThread service;
    std::unique_ptr<Relay> relay;
    CLIENT *cl = nullptr;
};

TEST_P(AuthgssE2e, CallsAgainstTheServiceSide)
{
    const int encrypt = GetParam();
    if (cl->cl_auth)
        AUTH_DESTROY(cl->cl_auth);
    cl->cl_auth = nullptr;
    AUTH *a = authgss_create(cl, "serverhost", 0, nullptr, encrypt);
    ASSERT_NE(a, nullptr) << "status " << rpc_createerr.cf_stat << " why "
                          << rpc_createerr.cf_error.re_why;
    cl->cl_auth = a;
    const size_t after_exchange = relay->sent();

    g_calls = 0;
    uint32_t out = 0;
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(inc(100 + i, &out), RPC_SUCCESS) << i;
        EXPECT_EQ(out, 101 + i);
    }
    EXPECT_EQ(g_calls, 3);
    {
        std::lock_guard<std::mutex> lock(g_user_mu);
        EXPECT_EQ(g_user, "alice") << "the session's owner is the caller";
    }

    // What the client sent after the exchange, fragment by fragment.
    std::string up = relay->c2s().substr(after_exchange);
    size_t fragments = 0;
    for (size_t at = 0; at + 4 <= up.size();) {
        uint32_t head = be32(up, at);
        uint32_t len = head & 0x7fffffffu;
        ASSERT_LE(at + 4 + len, up.size());
        std::string frag = up.substr(at + 4, len);
        if (encrypt) {
            // A qop 2 protection token: [n][IV][ciphertext of r][MAC 20][20].
            ASSERT_GE(len, 60u);
            uint32_t n = be32(frag, 0);
            uint32_t r = (n + 15) / 16 * 16;
            EXPECT_EQ(be32(frag, len - 4), 20u);
            EXPECT_EQ(len, 4 + 16 + r + 20 + 4);
        } else {
            // A plain call: credential flavour 6 and a 20-byte MIC verifier.
            ASSERT_GE(len, 40u);
            EXPECT_EQ(be32(frag, 24), 6u);
            uint32_t credlen = be32(frag, 28);
            EXPECT_EQ(be32(frag, 32 + credlen), 6u);
            EXPECT_EQ(be32(frag, 36 + credlen), 20u);
        }
        ++fragments;
        at += 4 + len;
    }
    EXPECT_EQ(fragments, 3u);

    // One changed byte of the next call.
    const size_t next = relay->sent();
    testing::internal::CaptureStderr();
    if (encrypt) {
        // Inside the sealed token: the service cannot unseal it and the call
        // gets no reply.
        relay->tamper_at(next + 40);
        EXPECT_NE(inc(7, &out, 1), RPC_SUCCESS);
    } else {
        // The procedure number is covered by the call MIC: refused as a bad
        // verifier.
        relay->tamper_at(next + 4 + 23);
        EXPECT_EQ(inc(7, &out, 5), RPC_AUTHERROR);
        rpc_err e{};
        CLNT_GETERR(cl, &e);
        EXPECT_EQ(e.re_why, AUTH_BADVERF);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_calls, 3) << "the altered call never ran";
}

// Procedure 5 switches the channel while the connection lives.
TEST_P(AuthgssE2e, SwitchingTheChannel)
{
    const int encrypt = GetParam();
    if (cl->cl_auth)
        AUTH_DESTROY(cl->cl_auth);
    cl->cl_auth = nullptr;
    AUTH *a = authgss_create(cl, "serverhost", 0, nullptr, encrypt);
    ASSERT_NE(a, nullptr);
    cl->cl_auth = a;
    uint32_t out = 0;
    ASSERT_EQ(inc(1, &out), RPC_SUCCESS);
    static int on = 1;
    for (int round = 0; round < 2; ++round) {
        const bool sealed = (encrypt != 0) == (round == 1);
        ASSERT_TRUE(AUTH_CONTROL(a, AUTHGSS_CTL_SET_ENCRYPT, sealed ? &on : nullptr)) << round;
        const size_t before = relay->sent();
        ASSERT_EQ(inc(10 + static_cast<uint32_t>(round), &out), RPC_SUCCESS) << round;
        EXPECT_EQ(out, 11u + static_cast<uint32_t>(round));
        // The call after the switch: sealed, or plain with the MIC verifier.
        std::string up = relay->c2s();
        size_t at = up.size();
        for (size_t i = before; i + 4 <= up.size();) {
            uint32_t len = be32(up, i) & 0x7fffffffu;
            at = i;
            i += 4 + len;
        }
        ASSERT_LT(at, up.size());
        uint32_t len = be32(up, at) & 0x7fffffffu;
        if (sealed)
            EXPECT_EQ(be32(up, at + len), 20u) << "a protection token";
        else
            EXPECT_EQ(be32(up, at + 4 + 24), 6u) << "a plain RPCSEC_GSS call";
    }
}

INSTANTIATE_TEST_SUITE_P(MicOrSealed, AuthgssE2e, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &i) {
                             return i.param ? std::string("Encrypted") : std::string("Mic");
                         });

}  // namespace
