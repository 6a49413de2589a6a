// A service registered with GSS gets its daemon key from the mechanism: it
// enters itself in qvrsimd's port mapper, its server credential comes from
// qvrsimd's authentication service, and a client that only names the
// program (found through the port mapper, default user credential) logs in
// with RPCSEC_GSS. Nothing here makes a credential by hand.
//
// The library finds the own port mapper through the services entry
// "qvrrpc": the test runs in a private network and mount namespace.
#include <gtest/gtest.h>

#include <netinet/in.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "messages/errtype.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/svc_thread.h"

namespace {

constexpr uint16_t kOwnPort = 17939;
constexpr const char *kServices = "qvrrpc 17939/tcp\nqvrrpc 17939/udp\n";
constexpr unsigned long kProg = 0x20000799;
constexpr unsigned long kVers = 3;

std::mutex g_mu;
std::string g_user;
std::atomic<int> g_gss_calls{0};

void dispatch(svc_req *r, SVCXPRT *x)
{
    if (r->rq_cred.oa_flavor == RPCSEC_GSS && r->rq_clntcred) {
        const auto *p = static_cast<const authgss_parms *>(r->rq_clntcred);
        std::lock_guard<std::mutex> g(g_mu);
        g_user = p->user ? p->user : "";
        ++g_gss_calls;
    }
    __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
}

class GssDaemonKeyInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside its GssDaemonKey test only";
        ASSERT_TRUE(proc.start({}, kOwnPort)) << proc.error();
    }
    void TearDown() override
    {
        cryptoiface_thread_cleanup(nullptr);
        if (proc.pid() > 0) {
            EXPECT_EQ(proc.stop(), 0);
        }
    }
    qvrsimd_test::Proc proc;
};

TEST_F(GssDaemonKeyInner, DISABLED_RegisteredServiceAcceptsADefaultGssLogin)
{
    qvrsimd_test::SvcThread service;
    ASSERT_TRUE(service.start(kProg, kVers, dispatch, {}, IPPROTO_TCP, 1));
    // The registration entered the service in the port mapper.
    EXPECT_EQ(proc.getport(kProg, kVers), service.port());

    const std::string host = qvrsimd_test::local_host();
    CLIENT *c = __qjmo_clnt_create(host.c_str(), kProg, kVers, "tcp");
    ASSERT_NE(c, nullptr) << __qjmo_clnt_spcreateerror("clnt_create");
    AUTH *gss = authgss_create(c, host.c_str(), 0, nullptr, 0);
    ASSERT_NE(gss, nullptr) << __qjmo_clnt_spcreateerror("authgss_create");
    AUTH_DESTROY(c->cl_auth);
    c->cl_auth = gss;
    timeval wait{10, 0};
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(CLNT_CALL(c, 1, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, wait),
                  RPC_SUCCESS)
            << i;
    clnt_destroy_with_auth(&c);
    EXPECT_EQ(g_gss_calls, 2);
    // The caller is this process's user, as its default credential names it.
    gssqjmov1_internal_name *mine = nullptr;
    errinfo *e = gssqjmov1_import_name_user(nullptr, 0, nullptr, &mine);
    ASSERT_EQ(e, nullptr);
    ASSERT_NE(mine->u.user.user_name, nullptr);
    {
        std::lock_guard<std::mutex> g(g_mu);
        EXPECT_EQ(g_user, mine->u.user.user_name);
    }
    gssqjmov1_free_name(mine);
}

TEST(GssDaemonKey, RegisteredServiceAcceptsADefaultGssLogin)
{
    qvrsimd_test::expect_private_run_passes(
        "GssDaemonKeyInner.DISABLED_RegisteredServiceAcceptsADefaultGssLogin", kServices);
}

}  // namespace
