// Client authentication handles: the flavour choice from the allowed-methods
// mask, the step down after a rejection, AUTH_NONE and AUTH_UNIX (bytes
// checked against libtirpc's filters), the AUTH_QJMO records and server name,
// and request credential copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "liblocal/core/qjerror.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/auth/authqjmo_clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/tests/xdr_testutil.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testutil/authgss_fake_server.h"
#include "testutil/qvrsimd_proc.h"

namespace {

using xdrtest::hex;
using xdrtest::run_peer;

// ---- a client that answers the control requests the choice uses ----
// Anything else goes to an inner TCP client when there is one (the RPCSEC_GSS
// exchange with a real service); a client set to time out answers every call
// as its transport does when the server stays silent past the wait.

struct FakeClient {
    // Has to stay the first member: fake() turns a CLIENT pointer back into the whole object by a
    // plain cast.
    CLIENT c{};
    // False makes the mask request fail, as with a transport that does not know it, so the code
    // under test has to fall back to its own default.
    bool answers_mask = true;
    int mask = 31;
    // Starts at 1 so that a test can see the code under test set it to 0.
    int confirmed = 1;
    // Null for tests that need no real service. When present, it is destroyed by Client, and its
    // cl_auth is borrowed for the length of a call.
    CLIENT *inner = nullptr;
    bool time_out = false;
    int calls = 0;  // calls that reached this client
};

// Valid only for the CLIENT inside a FakeClient; the static_assert in Client's constructor guards
// the layout this relies on.
FakeClient *fake(CLIENT *c)
{
    return reinterpret_cast<FakeClient *>(c);
}

// The call is counted before anything can end it, so timed out and unsendable calls count too. The
// timeout is tested before the inner client, so a silent server can be played although a connected
// one exists.
clnt_stat fake_call(CLIENT *c, unsigned long proc, xdrproc_t xargs, void *argsp, xdrproc_t xres,
                    void *resp, timeval wait)
{
    FakeClient *f = fake(c);
    ++f->calls;
    if (f->time_out)
        return RPC_TIMEDOUT;
    if (!f->inner)
        return RPC_CANTSEND;
    // A refresh inside the call may call again: each level puts back what it found.
    AUTH *was = f->inner->cl_auth;
    // The inner client marshals with its own cl_auth, so the handle under test is lent to it for
    // this call. Without that the service would not see the RPCSEC_GSS credential.
    f->inner->cl_auth = c->cl_auth;
    clnt_stat st = CLNT_CALL(f->inner, proc, xargs, argsp, xres, resp, wait);
    f->inner->cl_auth = was;
    return st;
}

// Has to agree with fake_call: after a simulated timeout the inner client never saw the call, so
// its error record would be stale and the status is made up here instead.
void fake_geterr(CLIENT *c, rpc_err *e)
{
    FakeClient *f = fake(c);
    if (f->inner && !f->time_out) {
        CLNT_GETERR(f->inner, e);
        return;
    }
    *e = rpc_err{};
    e->re_status = f->time_out ? RPC_TIMEDOUT : RPC_CANTSEND;
}

bool_t fake_control(CLIENT *c, unsigned int request, void *arg)
{
    FakeClient *f = fake(c);
    switch (request) {
    case CLGET_AUTH_METHODS:
        if (!f->answers_mask)
            return FALSE;
        *static_cast<int *>(arg) = f->mask;
        return TRUE;
    // The argument serves as a flag by being null or not; it is not read through.
    case CLSET_AUTH_CONFIRMED:
        // The transport below would step down by itself otherwise.
        f->confirmed = arg != nullptr;
        if (f->inner)
            CLNT_CONTROL(f->inner, request, arg);
        return TRUE;
    case CLGET_AUTH_CONFIRMED:
        *static_cast<int *>(arg) = f->confirmed;
        return TRUE;
    default:
        // Other requests go down to the real transport if there is one. Without it they are
        // refused, which is how a transport reports an unknown request.
        return f->inner ? CLNT_CONTROL(f->inner, request, arg) : FALSE;
    }
}

// Just call, geterr and control are filled in. Client therefore never destroys the fake through
// its ops and tears down its parts by itself.
const clnt_ops Fake_ops = {fake_call, nullptr, fake_geterr, nullptr, nullptr, fake_control};

// Ties a fake client to the handle and the service a test gives it. Tests that need no network
// leave out serve(), and then a call returns RPC_CANTSEND.
struct Client {
    // The RPCSEC_GSS service an inner client talks to; outlives the handles.
    std::unique_ptr<gssfake::Server> server;
    FakeClient f;
    explicit Client(int mask, bool answers = true)
    {
        static_assert(offsetof(FakeClient, c) == 0);
        f.c.cl_ops = &Fake_ops;
        f.mask = mask;
        f.answers_mask = answers;
    }
    // Connects the inner client to a fresh service refusing initialisations
    // with refuse (0: none).
    bool serve(int refuse)
    {
        server = std::make_unique<gssfake::Server>();
        // Set before the server starts, so that the first initialisation already meets the
        // refusal.
        server->deny_init = refuse;
        server->start();
        int sock = -1;
        f.inner = __qjmo_clnttcp_create(server->addr(), gssfake::kProg, gssfake::kVers, &sock, 0,
                                        0);
        if (f.inner)
            f.inner->cl_auth = nullptr;  // the transport's shared AUTH_NONE is not ours
        return f.inner != nullptr;
    }
    CLIENT *get() { return &f.c; }
    // The handle goes first: destroying an RPCSEC_GSS handle may send a last call through its
    // client, which needs the inner transport. The server is a member and goes after this body has
    // run.
    ~Client()
    {
        if (f.c.cl_auth)
            AUTH_DESTROY(f.c.cl_auth);
        if (f.inner)
            CLNT_DESTROY(f.inner);
    }
};

// ---- stand-in handles for the flavours that are not built in ----

struct FakeAuth {
    // First member, because the destroy function casts the AUTH pointer back to this struct.
    AUTH a{};
    int *destroyed = nullptr;
    const void *made_from = nullptr;
};

int Fake_destroyed = 0;

// Deletes the object, so the handle must come from make_fake and must not be touched afterwards.
void fake_auth_destroy(AUTH *a)
{
    auto *f = reinterpret_cast<FakeAuth *>(a);
    if (f->destroyed)
        ++*f->destroyed;
    delete f;
}

const auth_ops Fake_auth_ops = {nullptr, nullptr,           nullptr, nullptr,
                                nullptr, fake_auth_destroy, nullptr};

// The flavour is all the code under test can read from the result. Ownership passes to whoever
// calls AUTH_DESTROY on it.
AUTH *make_fake(int32_t flavour, const void *from = nullptr)
{
    auto *f = new FakeAuth;
    f->a.ah_cred.oa_flavor = flavour;
    f->a.ah_ops = &Fake_auth_ops;
    f->destroyed = &Fake_destroyed;
    f->made_from = from;
    return &f->a;
}

// How the RPCSEC_GSS exchange goes: the service completes it, refuses the
// credential, stays silent or names a credential problem; or this host's
// authentication service (the stand-in, set to refuse) is the one asked.
enum GssMode { GSS_OK, GSS_FAIL, GSS_TIMEOUT, GSS_CREDPROBLEM, GSS_HOST_REFUSES };

// AUTH_QJMO tokens: 16 bytes, then the XDR string of the server's name.
std::string qjmo_token(const char *head, const std::string &server)
{
    std::string t(head);
    // Cuts or pads the head to exactly 16 bytes: "FROM-THE-LIST" has 13 and gets three dots.
    t.resize(16, '.');
    for (int sh = 24; sh >= 0; sh -= 8)
        t.push_back(static_cast<char>((server.size() >> sh) & 0xff));
    t += server;
    // XDR pads strings with zero bytes to a multiple of four. With "srv-callout" the token has 16
    // + 4 + 11 = 31 bytes and grows to 32; with "srv-list" it has 28 and stays as it is.
    t.resize((t.size() + 3) / 4 * 4, '\0');
    return t;
}

// Differs from the list's token in head and server name, so a test can tell which source a
// credential was made from.
const std::string Callout_token = qjmo_token("FROM-THE-CALLOUT", "srv-callout");

// The thread's AUTH_QJMO callout, as the credential service client would be.
int qjmo_callout(const char *, CLIENT *, char **token, uint32_t *length)
{
    *token = static_cast<char *>(std::malloc(Callout_token.size()));
    std::memcpy(*token, Callout_token.data(), Callout_token.size());
    *length = static_cast<uint32_t>(Callout_token.size());
    return 1;
}

// The token an AUTH_QJMO handle sends in its credential.
std::string sent_token(AUTH *a)
{
    // Decodes the marshalled credential instead of looking into the handle's private data. If it
    // cannot be decoded or is not of the token kind, the result is empty and the caller's
    // comparison fails.
    authqjmo_cred c{};
    XDR x{};
    __qjmo_xdrmem_create(&x, a->ah_cred.oa_base, static_cast<int>(a->ah_cred.oa_length),
                         XDR_DECODE);
    std::string t;
    if (xdr_authqjmo_cred(&x, &c) && c.kind == AUTHQJMO_TOKEN)
        t.assign(c.token, c.length);
    XDR_DESTROY(&x);
    // Releases what the decoder allocated; the token was copied into the string before.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authqjmo_cred), &c);
    return t;
}

// A null handle becomes -1, the value the case tables use for "no handle".
int32_t flavour_of(const AUTH *a)
{
    return a ? a->ah_cred.oa_flavor : -1;
}

// ---- flavour choice ----

struct ChoiceCase {
    const char *what;
    // Bits as in the method masks: 16 for RPCSEC_GSS, 4 for AUTH_QJMO, 2 for AUTH_UNIX and 1 for
    // AUTH_NONE.
    int mask;
    // False means that the client refuses the mask request; the mask above is then ignored and 31
    // applies.
    bool answers;
    // Non-zero forbids a step down to another flavour, whatever the mask or the credential list
    // would permit.
    int gss_only;
    GssMode gss;
    // Whether the thread has a callout that supplies AUTH_QJMO tokens. Without it and without a
    // token in the list, this flavour cannot be made.
    bool qjmo_hook;
    int creds;          // 0 none, 1 [kind 3], 2 [kind 4, kind 3], 3 [kind 4]
    int32_t expect;     // flavour, -1 none
    int cf_stat;        // when none
    int cf_detail;      // reason (7) or errno (12)
    bool fallback_msg;  // message 101036 at debug level 1
    // Its reason: the real client's is its failed exchange with the
    // authentication service.
    const char *why = "Server rejected credential";
};

// The real RPCSEC_GSS client runs: against a service of this test
// (testutil/authgss_fake_server.h) with this process as its host's
// authentication server, or with this host's authentication service (a
// stand-in) refusing the session it asks for.
class AuthChoice : public testing::TestWithParam<ChoiceCase> {
protected:
    static void SetUpTestSuite()
    {
        Service = new qvrsimd_test::Proc;
        ASSERT_TRUE(Service->write_file(QVRSIMD_AUTHSVC_CONF, "refuse\n"));
        ASSERT_TRUE(Service->start()) << Service->error();
        ASSERT_TRUE(Service->route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION));
    }
    static void TearDownTestSuite()
    {
        delete Service;
        Service = nullptr;
    }
    static qvrsimd_test::Proc *Service;
};
qvrsimd_test::Proc *AuthChoice::Service = nullptr;

// Each case prepares the callout, the service and the credential list, calls auth_create_default
// once and then checks the handle, the creation error, the traffic and the messages. The many
// combinations share this body so that a new rule needs just a new table row.
TEST_P(AuthChoice, FollowsMask)
{
    const ChoiceCase &c = GetParam();
    set_authqjmo_callout(c.qjmo_hook ? qjmo_callout : nullptr);
    Fake_destroyed = 0;

    Client cl(c.mask, c.answers);
    // This process is its host's authentication service unless the stand-in
    // service is the one to ask.
    if (c.gss == GSS_HOST_REFUSES) {
        gssfake::remove_services();
    } else {
        gssfake::install_services();
        // The two refusals differ in effect: after a rejected credential a weaker flavour may be
        // tried, after a credential problem the choice ends with an error.
        const int refuse = c.gss == GSS_FAIL          ? AUTH_REJECTEDCRED
                           : c.gss == GSS_CREDPROBLEM ? RPCSEC_GSS_CREDPROBLEM
                                                      : 0;
        ASSERT_TRUE(cl.serve(refuse));
        // Set after the connection exists, so that the calls alone time out and not the setup.
        cl.f.time_out = c.gss == GSS_TIMEOUT;
    }
    // The list's RPCSEC_GSS node carries a credential acquired beforehand.
    gssqjmov1_cred_handle *list_gss = nullptr;
    // Values 2 and 3 are the lists that contain an RPCSEC_GSS node.
    if (c.creds >= 2) {
        gssqjmov1_acquire_parms ap{};
        ap.machine = "listhost";
        ap.name_form = 1;
        uint32_t life = 0;
        errinfo *e = gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &list_gss, &life, &ap);
        ASSERT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    }
    // Taken after the list's credential was acquired, so that this acquisition is not counted
    // against the code under test.
    const int fetches_before = gssfake::g_fetch_seen.calls;

    std::string list_token = qjmo_token("FROM-THE-LIST", "srv-list");
    qj_authgen_cred qjmo_cred{QJ_AUTHGEN_QJMO, list_token.data(),
                              static_cast<uint32_t>(list_token.size()), nullptr};
    qj_authgen_cred gss_cred{QJ_AUTHGEN_GSS, nullptr, 0, list_gss};
    // The nodes are linked from the back: n4 puts RPCSEC_GSS before the token, and n3 alone holds
    // the token. They live on the stack, so the lists are valid for this test body and no longer.
    qj_authgen_cred_list n3{nullptr, &qjmo_cred}, n4{&n3, &gss_cred}, n4only{nullptr, &gss_cred};
    qj_authgen_cred_list *creds = c.creds == 1   ? &n3
                                  : c.creds == 2 ? &n4
                                  : c.creds == 3 ? &n4only
                                                 : nullptr;

    cl.get()->cl_auth = make_fake(4242);  // a previous handle
    // Cleared so that an error left by an earlier case cannot satisfy the checks below.
    __get_rpc_createerr()->cf_stat = RPC_SUCCESS;

    // The fallback message appears from debug level 1 on, so the level is raised for this call and
    // put back right after.
    Debug = 1;
    testing::internal::CaptureStderr();
    AUTH *a = auth_create_default(cl.get(), "server", creds, "target", c.gss_only);
    std::string posted = testing::internal::GetCapturedStderr();
    Debug = 0;

    EXPECT_EQ(Fake_destroyed, 1) << "previous handle destroyed";
    // Holds for failures too: the client must be left with a null handle and not with the
    // destroyed one.
    EXPECT_EQ(cl.get()->cl_auth, a);
    EXPECT_EQ(flavour_of(a), c.expect);
    if (!a) {
        const rpc_createerr_t *ce = __get_rpc_createerr();
        EXPECT_EQ(ce->cf_stat, c.cf_stat);
        // The detail lives in a different member for each status, so just the one that belongs to
        // the expected status is compared. A timeout has none.
        if (c.cf_stat == RPC_AUTHERROR) {
            EXPECT_EQ(ce->cf_error.re_why, c.cf_detail);
        } else if (c.cf_stat == RPC_SYSTEMERROR) {
            EXPECT_EQ(ce->cf_error.re_errno, c.cf_detail);
        }
    }
    if (c.expect == AUTH_NONE) {
        // AUTH_NONE has one shared handle, so pointer equality is the right check.
        EXPECT_EQ(a, __qjmo_authnone_create());
    }
    if (c.expect == RPCSEC_GSS) {
        int type = -1;
        EXPECT_TRUE(AUTH_CONTROL(a, AUTHGSS_CTL_IS_GSS, &type)) << "the real RPCSEC_GSS handle";
        EXPECT_GT(cl.f.calls, 0) << "its context came from the service";
    }
    if (c.expect == RPCSEC_GSS && c.creds >= 2) {
        EXPECT_EQ(gssfake::g_fetch_seen.calls, fetches_before)
            << "made from the list's credential, none acquired";
    }
    if (c.expect == AUTH_QJMO) {
        // A token in the list takes precedence over the thread's callout, even though both are
        // available here.
        EXPECT_EQ(sent_token(a), c.creds ? list_token : Callout_token);
    }
    // When RPCSEC_GSS is required but bit 16 is missing, the function gives up before it touches
    // the client or asks for a credential. On the other paths it marks the client's authentication
    // as not yet confirmed.
    if (!(c.gss_only && (c.mask & 16) == 0)) {
        EXPECT_EQ(fake(cl.get())->confirmed, 0) << "a first rejection may step down";
    } else {
        EXPECT_EQ(cl.f.calls + gssfake::g_fetch_seen.calls - fetches_before, 0)
            << "no RPCSEC_GSS attempt";
    }
    EXPECT_EQ(posted.find("Falling back to a weaker RPC authentication flavor since GSS "
                          "authentication failed") != std::string::npos,
              c.fallback_msg)
        << posted;
    if (c.fallback_msg) {
        EXPECT_NE(posted.find(std::string("Authentication error; why = ") + c.why),
                  std::string::npos)
            << posted;
    }
    set_authqjmo_callout(nullptr);
    if (list_gss)
        gssqjmov1_release_cred(&list_gss);
    // Destroyed while the services are still installed, and the pointer is cleared below so that
    // Client's destructor does not destroy the handle a second time.
    if (cl.f.c.cl_auth)
        AUTH_DESTROY(cl.f.c.cl_auth);
    cl.f.c.cl_auth = nullptr;
    gssfake::remove_services();
    cryptoiface_thread_cleanup(nullptr);
}

constexpr int32_t NONE_ = -1;

// Preference runs from RPCSEC_GSS over AUTH_QJMO and AUTH_UNIX to AUTH_NONE, limited by the mask.
// A credential list narrows it: mask 27 (16 + 8 + 2 + 1) with just a token tries no RPCSEC_GSS,
// cannot use the token without bit 4 and ends at AUTH_UNIX. A timeout ends the choice with an
// error, because silence is no rejection. The fallback message belongs to the choice without a
// list; "gss fails, token next" steps on quietly. Test names use the index, so a row inserted in
// the middle renames the later ones.
INSTANTIATE_TEST_SUITE_P(
    Table, AuthChoice,
    testing::Values(
        // Nothing configured: the UDP transport answers no mask, 31.
        ChoiceCase{"no mask, built-in flavours", 0, false, 0, GSS_HOST_REFUSES, false, 0, AUTH_UNIX,
                   0, 0, true, "Failed (unspecified error)"},
        ChoiceCase{"31 with GSS", 31, true, 0, GSS_OK, true, 0, RPCSEC_GSS, 0, 0, false},
        ChoiceCase{"31 GSS fails, QJMO", 31, true, 0, GSS_FAIL, true, 0, AUTH_QJMO, 0, 0, true},
        ChoiceCase{"31 GSS times out", 31, true, 0, GSS_TIMEOUT, true, 0, NONE_, RPC_TIMEDOUT, 0,
                   false},
        ChoiceCase{"31 GSS credential problem", 31, true, 0, GSS_CREDPROBLEM, true, 0, NONE_,
                   RPC_AUTHERROR, RPCSEC_GSS_CREDPROBLEM, false},
        ChoiceCase{"2 only", 2, true, 0, GSS_OK, true, 0, AUTH_UNIX, 0, 0, false},
        ChoiceCase{"16 fails", 16, true, 0, GSS_FAIL, true, 0, NONE_, RPC_AUTHERROR,
                   AUTH_REJECTEDCRED, false},
        ChoiceCase{"1 only", 1, true, 0, GSS_OK, true, 0, AUTH_NONE, 0, 0, false},
        ChoiceCase{"0", 0, true, 0, GSS_OK, true, 0, NONE_, RPC_AUTHERROR, AUTH_TOOWEAK, false},
        ChoiceCase{"4 without the credential service", 4, true, 0, GSS_HOST_REFUSES, false, 0,
                   NONE_, RPC_SYSTEMERROR, EINVAL, false},
        ChoiceCase{"8 is not a client flavour", 8, true, 0, GSS_OK, true, 0, NONE_, RPC_AUTHERROR,
                   AUTH_TOOWEAK, false},
        ChoiceCase{"token list, gss only", 31, true, 1, GSS_OK, true, 1, NONE_, RPC_AUTHERROR,
                   AUTH_TOOWEAK, false},
        ChoiceCase{"gss only without bit 16", 15, true, 1, GSS_OK, true, 0, NONE_, RPC_AUTHERROR,
                   AUTH_TOOWEAK, false},
        ChoiceCase{"gss only", 31, true, 1, GSS_OK, true, 0, RPCSEC_GSS, 0, 0, false},
        ChoiceCase{"gss only, fails", 31, true, 1, GSS_FAIL, true, 0, NONE_, RPC_AUTHERROR,
                   AUTH_REJECTEDCRED, false},
        ChoiceCase{"token list", 31, true, 0, GSS_OK, true, 1, AUTH_QJMO, 0, 0, false},
        ChoiceCase{"gss then token list", 31, true, 0, GSS_OK, true, 2, RPCSEC_GSS, 0, 0, false},
        ChoiceCase{"gss fails, token next", 31, true, 0, GSS_FAIL, true, 2, AUTH_QJMO, 0, 0, false},
        ChoiceCase{"gss list times out", 31, true, 0, GSS_TIMEOUT, true, 3, NONE_, RPC_TIMEDOUT, 0,
                   false},
        ChoiceCase{"token list, no bit 4", 27, true, 0, GSS_OK, true, 1, AUTH_UNIX, 0, 0, false},
        ChoiceCase{"list, gss only", 31, true, 1, GSS_FAIL, true, 2, NONE_, RPC_AUTHERROR,
                   AUTH_REJECTEDCRED, false}),
    [](const testing::TestParamInfo<ChoiceCase> &i) { return "case" + std::to_string(i.index); });

// ---- step down ----

struct FallbackCase {
    int32_t current;  // -1: no handle
    int mask;
    bool answers;
    // Decides whether AUTH_QJMO can be made; without the callout the ladder passes over that step
    // although bit 4 is set.
    bool qjmo_hook;
    // True when a weaker handle was put in place, so that the caller may repeat its call.
    bool result;
    int32_t next;  // -1: no handle
    // Separate from the result: with mask 16 the step down fails and the old handle is gone all
    // the same.
    bool destroyed;
};

class AuthFallback : public testing::TestWithParam<FallbackCase> {};

// Puts one handle into a client, steps down once and checks the return value, the new flavour and
// the fate of the old handle.
TEST_P(AuthFallback, Ladder)
{
    const FallbackCase &c = GetParam();
    set_authqjmo_callout(c.qjmo_hook ? qjmo_callout : nullptr);
    Fake_destroyed = 0;
    Client cl(c.mask, c.answers);
    AUTH *before = nullptr;
    // The real shared handle is used here, since that is what a client with AUTH_NONE holds. Its
    // destruction leaves no trace in the counter, so the count below leaves it out.
    if (c.current == AUTH_NONE)
        before = __qjmo_authnone_create();
    else if (c.current >= 0)
        before = make_fake(c.current);
    cl.get()->cl_auth = before;

    EXPECT_EQ(authfallback(cl.get()), c.result ? TRUE : FALSE);
    EXPECT_EQ(flavour_of(cl.get()->cl_auth), c.next);
    if (c.current != AUTH_NONE && c.current >= 0) {
        EXPECT_EQ(Fake_destroyed, c.destroyed ? 1 : 0);
    }
    if (!c.destroyed) {
        // When nothing was destroyed the client must keep the very same handle, not an equal one.
        EXPECT_EQ(cl.get()->cl_auth, before);
    }
    set_authqjmo_callout(nullptr);
}

// A step goes to the next weaker flavour that the mask permits. Mask 17 (16 + 1) leads from
// RPCSEC_GSS straight to AUTH_NONE, and mask 5 (4 + 1) from AUTH_QJMO to AUTH_NONE. Mask 16 or 2
// leaves nothing below the current flavour, so the result is false and the client ends without a
// handle. AUTH_NONE, AUTH_SHORT and a missing handle are no starting points, and the client stays
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, AuthFallback,
    testing::Values(FallbackCase{RPCSEC_GSS, 31, true, true, true, AUTH_QJMO, true},
                    FallbackCase{RPCSEC_GSS, 31, true, false, true, AUTH_UNIX, true},
                    FallbackCase{RPCSEC_GSS, 0, false, false, true, AUTH_UNIX, true},
                    FallbackCase{RPCSEC_GSS, 17, true, true, true, AUTH_NONE, true},
                    FallbackCase{RPCSEC_GSS, 16, true, true, false, -1, true},
                    FallbackCase{AUTH_QJMO, 31, true, true, true, AUTH_UNIX, true},
                    FallbackCase{AUTH_QJMO, 5, true, true, true, AUTH_NONE, true},
                    FallbackCase{AUTH_UNIX, 31, true, true, true, AUTH_NONE, true},
                    FallbackCase{AUTH_UNIX, 2, true, true, false, -1, true},
                    FallbackCase{AUTH_NONE, 31, true, true, false, AUTH_NONE, false},
                    FallbackCase{AUTH_SHORT, 31, true, true, false, AUTH_SHORT, false},
                    FallbackCase{-1, 31, true, true, false, -1, false}),
    [](const testing::TestParamInfo<FallbackCase> &i) { return "case" + std::to_string(i.index); });

// ---- AUTH_NONE ----

std::string marshal(AUTH *a)
{
    // Large enough for a credential and a verifier of the maximum size: two bodies of 32744 bytes
    // make 65488.
    std::vector<char> buf(70000);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    bool ok = AUTH_MARSHALL(a, &x, nullptr, 0, 0, 0);
    uint32_t n = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    // The failure text cannot equal any expected encoding, so a failed marshal shows up in the
    // comparison with a readable reason.
    return ok ? std::string(buf.data(), n) : std::string("<failed>");
}

TEST(AuthNone, SharedHandle)
{
    AUTH *a = __qjmo_authnone_create();
    EXPECT_EQ(a, __qjmo_authnone_create());
    // Sixteen zero bytes are four XDR words: flavour 0 and length 0 for the credential, then the
    // same for the verifier.
    EXPECT_EQ(marshal(a), std::string(16, '\0'));
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_NONE);
    opaque_auth verf{AUTH_QJMO, nullptr, 0};
    // The verifier's flavour is deliberately a foreign one: this handle accepts whatever the
    // server sends.
    EXPECT_TRUE(AUTH_VALIDATE(a, &verf));
    // There is no other credential to go back to, so a refresh reports failure and the caller does
    // not retry.
    EXPECT_FALSE(AUTH_REFRESH(a));
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(a, 0));
    int type = 0;
    EXPECT_TRUE(AUTH_CONTROL(a, AUTH_CTL_GET_TYPE, &type));
    EXPECT_EQ(type, AUTH_TYPE_NONE);
    EXPECT_FALSE(AUTH_CONTROL(a, 1, &type));
    AUTH_DESTROY(a);  // never freed
    // The handle has to work after a destroy, since other clients in the process share it.
    EXPECT_EQ(marshal(__qjmo_authnone_create()), std::string(16, '\0'));
}

// ---- AUTH_UNIX ----

uint32_t be32(const std::string &s, size_t at)
{
    uint32_t v;
    // Copied because the offset into the string need not be aligned. The swap assumes a
    // little-endian host.
    std::memcpy(&v, s.data() + at, 4);
    return __builtin_bswap32(v);
}

// The marshalled credential and verifier of an AUTH_UNIX handle as libtirpc's
// filters encode them.
std::string tirpc_marshalled(uint32_t stamp, const std::string &machine, int uid, int gid,
                             const std::vector<uint32_t> &gids)
{
    std::string g;
    for (uint32_t x : gids)
        g += (g.empty() ? "" : ",") + std::to_string(x);
    // The items follow the order of the AUTH_UNIX body: time stamp, machine name, uid, gid,
    // groups. A dash stands for an empty group list.
    std::string body_items = "u_int " + std::to_string(stamp) + "\nstring 255 " + hex(machine) +
                             "\nint " + std::to_string(uid) + "\nint " + std::to_string(gid) +
                             "\narray 65537 " + (g.empty() ? "-" : g) + "\n";
    // Encoded in two passes, because the body travels as counted bytes inside the credential and
    // its length has to be known first. The second pass adds flavour 1 in front and an empty
    // verifier behind.
    auto body = run_peer({"encode"}, body_items);
    EXPECT_EQ(body.status, 0);
    auto all = run_peer({"encode"},
                        "enum 1\nbytes 32744 " + hex(body.out) + "\nenum 0\nbytes 400 -\n");
    EXPECT_EQ(all.status, 0);
    return all.out;
}

TEST(AuthUnix, CredentialBytesMatchLibtirpc)
{
    std::vector<uint32_t> gids{4, 24, 27, 1000};
    AUTH *a = __qjmo_authsys_create("krixhost.example", 1234, 55, static_cast<int>(gids.size()),
                                    gids.data());
    ASSERT_NE(a, nullptr);
    std::string ours = marshal(a);
    // The stamp follows the flavour and the length, four bytes each. It is taken from our own
    // output because the clock may move on before the peer runs; its plausibility is checked on
    // its own.
    uint32_t stamp = be32(ours, 8);
    EXPECT_LE(std::labs(static_cast<long>(stamp) - static_cast<long>(time(nullptr))), 5L);
    EXPECT_EQ(hex(ours), hex(tirpc_marshalled(stamp, "krixhost.example", 1234, 55, gids)));
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_UNIX);
    // The 16 bytes are flavour and length of the credential plus flavour and length of the empty
    // verifier.
    EXPECT_EQ(a->ah_cred.oa_length + 16, ours.size());
    int type = 0;
    EXPECT_TRUE(AUTH_CONTROL(a, AUTH_CTL_GET_TYPE, &type));
    EXPECT_EQ(type, AUTH_TYPE_UNIX);
    EXPECT_FALSE(AUTH_NEEDS_REFRESH(a, 0));
    AUTH_DESTROY(a);
}

// libtirpc's own authunix_create, when the peer offers it.
TEST(AuthUnix, SameAsLibtirpcAuthunixCreate)
{
    std::vector<uint32_t> gids{7, 8, 9};
    auto peer = run_peer({"authunix", "krixhost", "501", "20", "7,8,9"}, "");
    // Status 2 is how the peer reports a command it does not know; any other non-zero status is a
    // real failure.
    if (peer.status == 2)
        GTEST_SKIP() << "tirpcpeer has no authunix command yet (see testbed/tirpcpeer/REQUESTS.md)";
    ASSERT_EQ(peer.status, 0);
    AUTH *a = __qjmo_authsys_create("krixhost", 501, 20, 3, gids.data());
    ASSERT_NE(a, nullptr);
    std::string ours = marshal(a);
    ASSERT_EQ(ours.size(), peer.out.size());
    EXPECT_LE(std::labs(static_cast<long>(be32(peer.out, 8)) - static_cast<long>(be32(ours, 8))),
              5L);
    // Everything but the time stamp.
    EXPECT_EQ(hex(ours.substr(0, 8)), hex(peer.out.substr(0, 8)));
    // Bytes 8 to 11 hold the stamp, which two separate calls cannot be expected to share, so the
    // comparison resumes at 12.
    EXPECT_EQ(hex(ours.substr(12)), hex(peer.out.substr(12)));
    AUTH_DESTROY(a);
}

// The decoder allocates the machine name and the group array, so the caller has to release the
// result with __qjmo_xdr_free.
authunix_parms decode_body(const opaque_auth &cred)
{
    authunix_parms p{};
    XDR x{};
    __qjmo_xdrmem_create(&x, cred.oa_base, static_cast<int>(cred.oa_length), XDR_DECODE);
    EXPECT_TRUE(__qjmo_xdr_authunix_parms(&x, &p));
    XDR_DESTROY(&x);
    return p;
}

TEST(AuthUnix, DefaultIdentityIsTheProcess)
{
    AUTH *a = __qjmo_authsys_create_default();
    ASSERT_NE(a, nullptr);
    authunix_parms p = decode_body(a->ah_cred);
    char host[256] = "";
    gethostname(host, sizeof host);
    EXPECT_STREQ(p.aup_machname, host);
    // The real ids are sent here, not the effective ones.
    EXPECT_EQ(p.aup_uid, static_cast<int>(getuid()));
    EXPECT_EQ(p.aup_gid, static_cast<int>(getgid()));
    int n = getgroups(0, nullptr);
    // One more than getgroups reports, since the effective group is appended at the end. With no
    // supplementary groups the list still has one element.
    ASSERT_EQ(p.aup_len, static_cast<uint32_t>(n + 1));
    EXPECT_EQ(p.aup_gids[p.aup_len - 1], static_cast<uint32_t>(getegid()));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_authunix_parms), &p);
    AUTH_DESTROY(a);
}

TEST(AuthUnix, BodyLimits)
{
    // The body must fit an opaque_auth (32744 bytes): 8000 groups do, 9000 not.
    std::vector<uint32_t> gids(9000, 100);
    for (int count : {8000, 9000}) {
        // Reset in each round, so that the error found after the 9000 groups comes from that call.
        __get_rpc_createerr()->cf_stat = RPC_SUCCESS;
        AUTH *a = __qjmo_authsys_create("h", 1, 1, count, gids.data());
        if (count == 8000) {
            ASSERT_NE(a, nullptr);
            // The fixed part for the name "h" is 24 bytes, so 8000 groups give 24 + 32000 = 32024.
            // With 9000 the groups alone take 36000 bytes.
            EXPECT_LE(a->ah_cred.oa_length, MAX_AUTH_BYTES);
            AUTH_DESTROY(a);
        } else {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_SYSTEMERROR);
            EXPECT_EQ(__get_rpc_createerr()->cf_error.re_errno, ENOMEM);
        }
    }
    std::string long_name(256, 'm');
    // The machine name may have 255 bytes, the limit of its XDR string, so 256 is refused and 255
    // is accepted below.
    EXPECT_EQ(__qjmo_authsys_create(long_name.c_str(), 1, 1, 0, nullptr), nullptr);
    // A negative count is refused before the null group pointer could be read.
    EXPECT_EQ(__qjmo_authsys_create("h", 1, 1, -1, nullptr), nullptr);
    long_name.resize(255);
    AUTH *a = __qjmo_authsys_create(long_name.c_str(), 1, 1, 0, nullptr);
    ASSERT_NE(a, nullptr);
    AUTH_DESTROY(a);
}

// A short-hand verifier replaces the credential until a refresh goes back.
TEST(AuthUnix, ShorthandVerifierAndRefresh)
{
    uint32_t g = 5;
    AUTH *a = __qjmo_authsys_create("krixhost", 10, 20, 1, &g);
    ASSERT_NE(a, nullptr);
    const std::string full = marshal(a);

    opaque_auth plain{AUTH_NONE, nullptr, 0};
    EXPECT_TRUE(AUTH_VALIDATE(a, &plain));
    // An ordinary verifier leaves the credential as it is, stamp included.
    EXPECT_EQ(marshal(a), full);
    EXPECT_FALSE(AUTH_REFRESH(a)) << "nothing to go back to";

    // Verifier body: an opaque_auth (flavour 2, body "abcd").
    auto sh = run_peer({"encode"}, "enum 2\nbytes 400 61626364\n");
    ASSERT_EQ(sh.status, 0);
    // The flavour of the verifier says that its body is itself a credential, which the client is
    // to send from now on.
    opaque_auth verf{AUTH_SHORT, sh.out.data(), static_cast<uint32_t>(sh.out.size())};
    EXPECT_TRUE(AUTH_VALIDATE(a, &verf));
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_SHORT);
    // The expected bytes are the short-hand credential as received, followed by an empty verifier.
    auto expect = run_peer({"encode"}, "enum 2\nbytes 400 61626364\nenum 0\nbytes 400 -\n");
    EXPECT_EQ(hex(marshal(a)), hex(expect.out));

    // Refresh: the full credential again, with a new time stamp.
    EXPECT_TRUE(AUTH_REFRESH(a));
    std::string again = marshal(a);
    ASSERT_EQ(again.size(), full.size());
    EXPECT_EQ(hex(again.substr(12)), hex(full.substr(12)));
    // The full credential is back in use, so a second refresh has nothing to change and reports
    // failure. This keeps a caller from retrying without end.
    EXPECT_FALSE(AUTH_REFRESH(a));

    // An unreadable short-hand body puts the full credential back in use,
    // also while a short hand was in use.
    EXPECT_TRUE(AUTH_VALIDATE(a, &verf));
    ASSERT_EQ(a->ah_cred.oa_flavor, AUTH_SHORT);
    // Three bytes are too few for even the flavour word, so decoding fails at the first item.
    char junk[3] = {1, 2, 3};
    opaque_auth bad{AUTH_SHORT, junk, sizeof junk};
    // Still true: the reply as such is accepted, and just the short hand is given up.
    EXPECT_TRUE(AUTH_VALIDATE(a, &bad));
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_UNIX);
    EXPECT_EQ(marshal(a).size(), full.size());
    AUTH_DESTROY(a);
}

// ---- AUTH_QJMO records ----

std::string encode_cred(authqjmo_cred c, bool *ok)
{
    // Ample for the test records, whose strings are at most 65 bytes. On failure the result holds
    // whatever was written so far, so callers look at the flag first.
    char buf[1024];
    XDR x{};
    __qjmo_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    *ok = xdr_authqjmo_cred(&x, &c);
    std::string out(buf, XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return out;
}

TEST(AuthQjmoRecords, CredentialWireFormByKind)
{
    char token[] = "tok";
    char user[] = "alice", digest[] = "d1 d2", domain[] = "";
    struct {
        // The kind selects which fields reach the wire. The token length doubles as the sole field
        // of the FULL kind, and the NONCE_REQ kind carries nothing but its number. Kinds run from
        // 0 to 5, so 6 and -1 have to fail. The handle 4000000000 lies above the signed 32-bit
        // range and shows that it is carried as unsigned.
        authqjmo_cred cred;
        const char *items;  // libtirpc item lines, nullptr: must fail
    } cases[] = {
        {{AUTHQJMO_TOKEN, 3, token, 0, nullptr, nullptr, nullptr, nullptr, 0},
         "enum 0\nbytes 100 746f6b\n"},
        {{AUTHQJMO_SHORT, 0, nullptr, 77, nullptr, nullptr, nullptr, nullptr, 0},
         "enum 1\nu_long 77\n"},
        {{AUTHQJMO_FULL, 9, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0},
         "enum 2\nu_int 9\n"},
        {{AUTHQJMO_LOGIN, 0, nullptr, 0, user, digest, domain, nullptr, 0},
         "enum 3\nstring 64 616c696365\nstring 64 6431206432\nstring 64 -\n"},
        {{AUTHQJMO_SHORT_NOEXP, 0, nullptr, 4000000000ul, nullptr, nullptr, nullptr, nullptr, 0},
         "enum 4\nu_long 4000000000\n"},
        {{AUTHQJMO_NONCE_REQ, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0}, "enum 5\n"},
        {{6, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0}, nullptr},
        {{-1, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0}, nullptr},
    };
    for (auto &c : cases) {
        bool ok = false;
        std::string ours = encode_cred(c.cred, &ok);
        if (!c.items) {
            EXPECT_FALSE(ok) << c.cred.kind;
            continue;
        }
        ASSERT_TRUE(ok) << c.cred.kind;
        auto peer = run_peer({"encode"}, c.items);
        ASSERT_EQ(peer.status, 0);
        EXPECT_EQ(hex(ours), hex(peer.out)) << c.cred.kind;

        // Back again, then freed by the same filter.
        authqjmo_cred back{};
        XDR x{};
        __qjmo_xdrmem_create(&x, ours.data(), static_cast<int>(ours.size()), XDR_DECODE);
        ASSERT_TRUE(xdr_authqjmo_cred(&x, &back));
        // The decoder must consume the padding too, or whatever follows the credential in a
        // message would be read from the wrong place.
        EXPECT_EQ(XDR_GETPOS(&x), ours.size());
        XDR_DESTROY(&x);
        EXPECT_EQ(back.kind, c.cred.kind);
        if (c.cred.kind == AUTHQJMO_TOKEN) {
            EXPECT_EQ(std::string(back.token, back.length), "tok");
        }
        if (c.cred.kind == AUTHQJMO_LOGIN) {
            EXPECT_STREQ(back.user, "alice");
        }
        if (c.cred.kind == AUTHQJMO_SHORT_NOEXP) {
            EXPECT_EQ(back.handle, 4000000000ul);
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authqjmo_cred), &back);
    }

    // Login fields are at most 64 bytes.
    std::string u65(65, 'u');
    // One byte over the limit in the user name alone; the other two fields are valid, so the
    // failure can come from nowhere else.
    authqjmo_cred longuser{AUTHQJMO_LOGIN, 0, nullptr, 0, u65.data(), digest, domain, nullptr, 0};
    bool ok = true;
    encode_cred(longuser, &ok);
    EXPECT_FALSE(ok);
}

TEST(AuthQjmoRecords, Nonce)
{
    auto peer = run_peer({"encode"}, "bytes 100 0102030405\n");
    ASSERT_EQ(peer.status, 0);
    authqjmo_nonce n{};
    XDR x{};
    __qjmo_xdrmem_create(&x, peer.out.data(), static_cast<int>(peer.out.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_authqjmo_nonce(&x, &n));
    XDR_DESTROY(&x);
    EXPECT_EQ(hex(n.bytes, n.length), "0102030405");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authqjmo_nonce), &n);
    // The free pass also clears the pointer, so the same record can be used again below and freed
    // a second time.
    EXPECT_EQ(n.bytes, nullptr);

    // A length beyond the data fails without allocating it.
    char lie[8] = {0x7f, 0, 0, 0, 1, 2, 3, 4};
    __qjmo_xdrmem_create(&x, lie, sizeof lie, XDR_DECODE);
    EXPECT_FALSE(xdr_authqjmo_nonce(&x, &n));
    XDR_DESTROY(&x);
    // A failed decode must leave the record in a state that can be freed.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authqjmo_nonce), &n);
}

// ---- AUTH_QJMO server name ----

std::string Override;
// An empty override is reported as null, meaning that the thread has no opinion. The pointer
// refers to the global string and is valid until that is changed.
const char *for_server()
{
    return Override.empty() ? nullptr : Override.c_str();
}

TEST(AuthQjmoServer, FromTokenOrThreadFunction)
{
    auto named = run_peer({"encode"}, "string 255 " + hex(std::string("backup1.example")) + "\n");
    ASSERT_EQ(named.status, 0);
    // Sixteen arbitrary bytes come first, then the name as an XDR string, the layout from which
    // the server name is read.
    std::string token = std::string(16, 'T') + named.out;
    char buf[AUTHQJMO_SERVER_BUFSIZE];

    EXPECT_EQ(authqjmo_get_server(token.data(), static_cast<uint32_t>(token.size()), buf), buf);
    EXPECT_STREQ(buf, "backup1.example");
    EXPECT_EQ(authqjmo_get_server(token.data(), 16, buf), nullptr) << "16 bytes carry no name";
    // Eighteen bytes end in the middle of the name's length word.
    EXPECT_EQ(authqjmo_get_server(token.data(), 18, buf), nullptr) << "cut short";

    std::string over = std::string(16, 'T') +
                       run_peer({"encode"}, "string 300 " + hex(std::string(256, 's')) + "\n").out;
    EXPECT_EQ(authqjmo_get_server(over.data(), static_cast<uint32_t>(over.size()), buf), nullptr);

    // From here on the thread's function is asked first and its name wins over the one in the
    // token, so even a null token works.
    set_for_server_function(for_server);
    Override = "other.example";
    EXPECT_EQ(authqjmo_get_server(token.data(), static_cast<uint32_t>(token.size()), buf), buf);
    EXPECT_STREQ(buf, "other.example");
    EXPECT_EQ(authqjmo_get_server(nullptr, 0, buf), buf);
    Override = std::string(255, 'n');
    EXPECT_EQ(authqjmo_get_server(nullptr, 0, buf), buf);
    // One byte too long for the buffer with its terminator. This is an error and not a reason to
    // fall back to the token, and the buffer is left empty instead of cut short.
    Override = std::string(256, 'n');
    EXPECT_EQ(authqjmo_get_server(token.data(), static_cast<uint32_t>(token.size()), buf), nullptr);
    EXPECT_STREQ(buf, "");
    Override.clear();  // no name: the token decides
    EXPECT_EQ(authqjmo_get_server(token.data(), static_cast<uint32_t>(token.size()), buf), buf);
    EXPECT_STREQ(buf, "backup1.example");
    // The function stays set for the thread otherwise and would influence later tests.
    set_for_server_function(nullptr);
}

// ---- request credential copies ----

TEST(AuthData, CopiesByFlavour)
{
    void *out = reinterpret_cast<void *>(1);
    // Cleared first, so that the value found below must have been set by the failing call.
    qj_error_set_last(0, 1);
    errinfo *err = dup_authdata(nullptr, AUTH_UNIX, &out);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code, 15022);
    EXPECT_EQ(qj_error_get_last(), QJERR_EINVAL);  // the thread's last error says why
    err_free(err);

    // Without a credential body there is nothing to copy: the call succeeds, ignores the data and
    // stores null.
    EXPECT_EQ(dup_authdata(&out, AUTH_NONE, "x"), nullptr);
    EXPECT_EQ(out, nullptr);

    uint32_t gids[] = {1, 2};
    char machine[] = "m1";
    authunix_parms up{99, machine, 3, 4, 2, gids};
    ASSERT_EQ(dup_authdata(&out, AUTH_UNIX, &up), nullptr);
    auto *uc = static_cast<authunix_parms *>(out);
    ASSERT_NE(uc, nullptr);
    // Different address but equal text: the copy is a deep one and outlives the request it was
    // taken from.
    EXPECT_NE(uc->aup_machname, machine);
    EXPECT_STREQ(uc->aup_machname, "m1");
    EXPECT_EQ(uc->aup_len, 2u);
    EXPECT_EQ(uc->aup_gids[1], 2u);
    // The flavour has to be the one used for copying, since the pointer itself does not tell what
    // it refers to.
    destroy_authdata(out, AUTH_UNIX);

    char user[] = "bob", digest[] = "dd";
    authqjmo_cred qc{AUTHQJMO_LOGIN, 0, nullptr, 0, user, digest, nullptr, nullptr, 0};
    qc.domain = const_cast<char *>("");
    ASSERT_EQ(dup_authdata(&out, AUTH_QJMO, &qc), nullptr);
    auto *qcc = static_cast<authqjmo_cred *>(out);
    EXPECT_STREQ(qcc->user, "bob");
    EXPECT_NE(qcc->user, user);
    destroy_authdata(out, AUTH_QJMO);

    // The group names are an array of pointers, so both the array and its strings need copying.
    char gss_user[] = "carol", gss_group[] = "staff";
    char *gss_groups[] = {gss_group};
    authgss_parms gp{};
    gp.user = gss_user;
    gp.group_count = 1;
    gp.group_names = gss_groups;
    ASSERT_EQ(dup_authdata(&out, RPCSEC_GSS, &gp), nullptr);
    auto *gc = static_cast<authgss_parms *>(out);
    ASSERT_NE(gc, nullptr);
    EXPECT_NE(gc->user, gss_user);
    EXPECT_STREQ(gc->user, "carol");
    ASSERT_EQ(gc->group_count, 1);
    EXPECT_STREQ(gc->group_names[0], "staff");
    destroy_authdata(out, RPCSEC_GSS);

    int dummy = 0;
    err = dup_authdata(&out, 99, &dummy);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 84277);
    EXPECT_EQ(err->code, 23007);
    EXPECT_EQ(std::string(err->text), "Could not duplicate authentication data. Auth type: 99.");
    // The pointer left over from the previous copy is replaced by null, so a caller cannot free
    // that copy twice.
    EXPECT_EQ(out, nullptr);
    err_free(err);

    // Nothing to free for AUTH_NONE, absent data or an unknown flavour.
    int on_stack = 0;
    // The address of a local variable makes the point: an attempt to free it would normally abort
    // the test.
    destroy_authdata(&on_stack, AUTH_NONE);
    destroy_authdata(nullptr, AUTH_UNIX);
    destroy_authdata(&on_stack, 99);
}

}  // namespace
