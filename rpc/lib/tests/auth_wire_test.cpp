// Authentication on real connections to the libtirpc test server: libtirpc's
// service side decodes our AUTH_UNIX credential, and a rejected credential
// steps down to a weaker flavour only while no call has succeeded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/clnt_udp.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "testutil/tirpcsvc_launch.h"

namespace {

// Every pointer starts null so that the XDR decoder allocates the storage, which CLNT_FREERES with
// xdr_whoami later releases. The flavour starts at -1, which matches neither AUTH_NONE nor
// AUTH_UNIX, so a result that was never decoded cannot pass a flavour test.
struct Whoami {
    int32_t flavour = -1;
    char *machine = nullptr;
    uint32_t uid = 0, gid = 0;
    uint32_t ngids = 0;
    uint32_t *gids = nullptr;
    uint32_t body_len = 0;
    char *body = nullptr;
};

// The order of the fields is the wire order, and the chain stops at the first one that fails. The
// same routine decodes a reply and frees it. A reply with a machine name over 255 bytes, more than
// 16 groups or a body over 400 bytes does not decode.
bool_t xdr_whoami(XDR *x, void *obj)
{
    auto *w = static_cast<Whoami *>(obj);
    char **gids = reinterpret_cast<char **>(&w->gids);
    return __qjmo_xdr_int32_t(x, &w->flavour) && __qjmo_xdr_string(x, &w->machine, 255) &&
           __qjmo_xdr_uint32_t(x, &w->uid) && __qjmo_xdr_uint32_t(x, &w->gid) &&
           __qjmo_xdr_array(x, gids, &w->ngids, 16, sizeof(uint32_t),
                            reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t)) &&
           __qjmo_xdr_bytes(x, &w->body, &w->body_len, 400);
}

sockaddr_in loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

const timeval Wait{10, 0};

CLIENT *tcp_client(const tirpcsvc::Server &s)
{
    sockaddr_in a = loopback(s.tcp_port());
    // As in Sun RPC, a socket of -1 makes the library open and connect its own, and the two zero
    // sizes choose its default buffers.
    int sock = -1;
    return __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), s.prog(), 1, &sock, 0, 0);
}

CLIENT *udp_client(const tirpcsvc::Server &s)
{
    sockaddr_in a = loopback(s.udp_port());
    int sock = -1;
    // The one second is the resend interval, not the limit of a call. With the ten seconds of Wait
    // a lost datagram can be sent again several times before the call times out.
    return __qjmo_clntudp_create(reinterpret_cast<sockaddr *>(&a), s.prog(), 1, timeval{1, 0},
                                 &sock);
}

// After RPC_SUCCESS the strings and arrays in w belong to the caller, who hands them back with
// CLNT_FREERES before destroying the client.
clnt_stat whoami(CLIENT *c, Whoami *w)
{
    return CLNT_CALL(c, tirpcsvc::kProcWhoami, __qjmo_xdr_void, nullptr, xdr_whoami, w, Wait);
}

// The handle in cl_auth goes together with the client, so the tests here never destroy an AUTH
// themselves.
void destroy(CLIENT *c)
{
    if (c)
        clnt_destroy_with_auth(&c);
}

TEST(AuthWire, LibtirpcReadsOurUnixCredential)
{
    int n = getgroups(0, nullptr);
    // The credential carries the n supplementary groups plus the effective group. With n = 15 it
    // has 16 entries and the test runs; with n = 16 it would have 17 and the test is skipped.
    if (n + 1 > 16)
        GTEST_SKIP() << "libtirpc's service side takes at most 16 groups; this process has " << n;
    tirpcsvc::Server s;
    ASSERT_TRUE(s.start()) << s.error();
    CLIENT *c = tcp_client(s);
    ASSERT_NE(c, nullptr);
    // With AUTH_UNIX as the only method allowed, a credential the server cannot read fails the
    // call instead of being hidden by a step down to AUTH_NONE.
    int mask = AUTHM_UNIX;
    ASSERT_TRUE(CLNT_CONTROL(c, CLSET_AUTH_METHODS, &mask));
    AUTH *a = auth_create_default(c, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->ah_cred.oa_flavor, AUTH_UNIX);

    Whoami w;
    ASSERT_EQ(whoami(c, &w), RPC_SUCCESS);
    EXPECT_EQ(w.flavour, AUTH_UNIX);
    EXPECT_EQ(w.uid, getuid());
    EXPECT_EQ(w.gid, getgid());
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_STREQ(w.machine, host);
    // This must be an ASSERT: it guards the index n below, where the effective group follows the
    // supplementary ones.
    ASSERT_EQ(w.ngids, static_cast<uint32_t>(n + 1));
    EXPECT_EQ(w.gids[n], static_cast<uint32_t>(getegid()));
    // Equal lengths are needed before the memcmp, which would otherwise read past the shorter
    // buffer. The body is the raw credential as the server received it, compared with the bytes in
    // the client's handle.
    ASSERT_EQ(w.body_len, a->ah_cred.oa_length);
    EXPECT_EQ(std::memcmp(w.body, a->ah_cred.oa_base, w.body_len), 0);
    CLNT_FREERES(c, xdr_whoami, &w);
    destroy(c);
}

// The server rejects AUTH_UNIX: the first call steps down to AUTH_NONE and
// succeeds; once a call has succeeded a rejection is final.
TEST(AuthWire, TcpStepsDownOnlyBeforeTheFirstSuccess)
{
    tirpcsvc::Server s;
    ASSERT_TRUE(s.start({"-R", "1,2"})) << s.error();
    CLIENT *c = tcp_client(s);
    ASSERT_NE(c, nullptr);
    // Both flavours are allowed, and the stronger one is tried first, which leaves AUTH_NONE as
    // the one step down.
    int mask = AUTHM_UNIX | AUTHM_NONE;
    ASSERT_TRUE(CLNT_CONTROL(c, CLSET_AUTH_METHODS, &mask));
    ASSERT_NE(auth_create_default(c, nullptr, nullptr, nullptr, 0), nullptr);
    ASSERT_EQ(c->cl_auth->ah_cred.oa_flavor, AUTH_UNIX);

    Whoami w;
    ASSERT_EQ(whoami(c, &w), RPC_SUCCESS);
    EXPECT_EQ(w.flavour, AUTH_NONE);
    // The pointers can be compared because AUTH_NONE is one shared handle that every create call
    // returns.
    EXPECT_EQ(c->cl_auth, __qjmo_authnone_create());
    CLNT_FREERES(c, xdr_whoami, &w);

    // AUTH_UNIX again on the same connection, after the success.
    c->cl_auth = __qjmo_authsys_create_default();
    ASSERT_NE(c->cl_auth, nullptr);
    Whoami w2;
    EXPECT_EQ(whoami(c, &w2), RPC_AUTHERROR);
    rpc_err e{};
    // RPC_AUTHERROR says only that authentication failed; the reason the server gave has to be
    // fetched from the client.
    CLNT_GETERR(c, &e);
    EXPECT_EQ(e.re_why, AUTH_REJECTEDCRED);
    // The handle is still the AUTH_UNIX one, whereas the rejection in the first call replaced it
    // with AUTH_NONE.
    EXPECT_EQ(c->cl_auth->ah_cred.oa_flavor, AUTH_UNIX);
    destroy(c);
}

TEST(AuthWire, TcpRejectionWithoutWeakerFlavour)
{
    tirpcsvc::Server s;
    ASSERT_TRUE(s.start({"-R", "1,2"})) << s.error();
    CLIENT *c = tcp_client(s);
    ASSERT_NE(c, nullptr);
    // The mask leaves out AUTH_NONE, so the rejection finds nothing to step down to and reaches
    // the caller, even though no call has succeeded yet.
    int mask = AUTHM_UNIX;
    ASSERT_TRUE(CLNT_CONTROL(c, CLSET_AUTH_METHODS, &mask));
    ASSERT_NE(auth_create_default(c, nullptr, nullptr, nullptr, 0), nullptr);
    Whoami w;
    EXPECT_EQ(whoami(c, &w), RPC_AUTHERROR);
    EXPECT_EQ(c->cl_auth, nullptr) << "every step failed: no handle left";
    // The client is destroyed here with a null cl_auth, a state that clnt_destroy_with_auth has to
    // accept.
    destroy(c);
}

TEST(AuthWire, UdpStepsDown)
{
    tirpcsvc::Server s;
    ASSERT_TRUE(s.start({"-R", "1,2"})) << s.error();
    CLIENT *c = udp_client(s);
    ASSERT_NE(c, nullptr);
    // UDP has no mask: 31, of which only AUTH_UNIX and AUTH_NONE are built in.
    ASSERT_NE(auth_create_default(c, nullptr, nullptr, nullptr, 0), nullptr);
    ASSERT_EQ(c->cl_auth->ah_cred.oa_flavor, AUTH_UNIX);
    Whoami w;
    ASSERT_EQ(whoami(c, &w), RPC_SUCCESS);
    EXPECT_EQ(w.flavour, AUTH_NONE);
    CLNT_FREERES(c, xdr_whoami, &w);
    destroy(c);
}

}  // namespace
