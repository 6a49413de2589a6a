// The authentication service of qvrsimd (program 390436 v1) as the
// authentication server of its host: this process acquires gssqjmov1
// credentials from it through the library's own session fetch, then talks
// RPCSEC_GSS with its services.
//
// The library finds the local authentication service through the own port
// mapper, whose port comes from the services entry "qvrrpc": those tests run
// in a private network and mount namespace with their own services file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "liblocal/net/qjsocket.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/auth/authsvc_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testbed/qvrsimd/jobd.h"
#include "testutil/private_run.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr uint16_t kOwnPort = 17938;
constexpr const char *kServices = "qvrrpc 17938/tcp\nqvrrpc 17938/udp\n";

std::string text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

using qvrsimd_test::local_host;

std::vector<std::string> session_files(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name).rfind(QVRSIMD_SSNFILE_PREFIX, 0) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

gssqjmov1_cred_handle *acquire(int usage, uint32_t daemon_id, uint32_t instance, errinfo **err)
{
    static const std::string host = local_host();
    gssqjmov1_acquire_parms parms{};
    parms.machine = host.c_str();
    parms.name_form = 1;
    parms.daemon_id = daemon_id;
    parms.instance = instance;
    gssqjmov1_cred_handle *cred = nullptr;
    uint32_t lifetime = 0;
    *err = gssqjmov1_acquire_cred(nullptr, usage, &cred, &lifetime, &parms);
    if (!*err) {
        EXPECT_EQ(lifetime, GSSQJMOV1_NO_EXPIRY);
    }
    return cred;
}

// A client of (program, version) authenticated with RPCSEC_GSS by `cred`.
CLIENT *gss_client(unsigned long prog, unsigned long vers, gssqjmov1_cred_handle *cred)
{
    const std::string host = local_host();
    CLIENT *c = __qjmo_clnt_create(host.c_str(), prog, vers, "tcp");
    if (!c) {
        ADD_FAILURE() << __qjmo_clnt_spcreateerror("clnt_create");
        return nullptr;
    }
    AUTH *gss = authgss_create(c, host.c_str(), 0, cred, 0);
    if (!gss) {
        ADD_FAILURE() << __qjmo_clnt_spcreateerror("authgss_create");
        clnt_destroy_with_auth(&c);
        return nullptr;
    }
    AUTH_DESTROY(c->cl_auth);
    c->cl_auth = gss;
    return c;
}

// User information of a session as this client gets it: true with the data
// (freed by the caller), or false with the error text.
bool userinfo(CLIENT *c, uint64_t sid, authgssqjmo_get_userinfo_res *res, std::string *why)
{
    *res = authgssqjmo_get_userinfo_res{};
    if (!clntauth_get_userinfo_1(sid, c, res)) {
        *why = "call failed";
        return false;
    }
    if (!res->ok) {
        *why = res->u.err ? text_of(res->u.err) : "(no error record)";
        EXPECT_NE(res->u.err, nullptr);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authgssqjmo_get_userinfo_res), res);
        return false;
    }
    return true;
}

class AuthSvcInner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qvrsimd_test::inside_private_net())
            GTEST_SKIP() << "runs inside its AuthSvcPrivate test only";
        ASSERT_TRUE(proc.start({}, kOwnPort)) << proc.error();
        uint16_t sys = 0, own = 0;
        pmap_get_portmapper_ports(&sys, &own);
        ASSERT_EQ(own, kOwnPort);
    }
    void TearDown() override
    {
        gssqjmov1_release_cred(&user);
        gssqjmov1_release_cred(&daemon);
        // The MICs made on this thread leave its HMAC context behind.
        cryptoiface_thread_cleanup(nullptr);
        if (proc.pid() > 0) {
            EXPECT_EQ(proc.stop(), 0);
        }
    }

    qvrsimd_test::Proc proc;
    gssqjmov1_cred_handle *user = nullptr;
    gssqjmov1_cred_handle *daemon = nullptr;
};

TEST_F(AuthSvcInner, DISABLED_CredentialsAndRpcsecGssWithTheJobDaemon)
{
    errinfo *e = nullptr;
    user = acquire(GSSQJMOV1_USAGE_USER, QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS, &e);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(user, nullptr);
    // A user session: the service's id, its key of qop 2's length and the
    // identity this process sent.
    EXPECT_EQ(user->token.type, GSSQJMOV1_CRED_USER_SESSION);
    EXPECT_NE(user->token.u.user_session.session_id, 0u);
    ASSERT_NE(user->qop, nullptr);
    EXPECT_EQ(user->qop->qop, GSSQJMOV1_QOP_PROTECTED);
    EXPECT_EQ(user->session_key_length, user->qop->required_key_length);
    ASSERT_NE(user->name, nullptr);
    ASSERT_EQ(user->name->type, GSSQJMOV1_ENTITY_USER);
    gssqjmov1_internal_name *mine = nullptr;
    e = gssqjmov1_import_name_user(nullptr, 0, nullptr, &mine);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(user->name->u.user.user_name, nullptr);
    EXPECT_STREQ(user->name->u.user.user_name, mine->u.user.user_name);
    gssqjmov1_free_name(mine);

    daemon = acquire(GSSQJMOV1_USAGE_DAEMON, QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS, &e);
    ASSERT_EQ(e, nullptr) << text_of(e);
    ASSERT_NE(daemon, nullptr);
    EXPECT_EQ(daemon->token.type, GSSQJMOV1_CRED_DAEMON_SESSION);
    EXPECT_NE(daemon->token.u.daemon_session.session_id, user->token.u.user_session.session_id);
    ASSERT_NE(daemon->name, nullptr);
    ASSERT_EQ(daemon->name->type, GSSQJMOV1_ENTITY_DAEMON);
    EXPECT_EQ(daemon->name->u.daemon.daemon_id, QVRSIMD_JOBD_PROG);
    EXPECT_EQ(daemon->name->u.daemon.instance, QVRSIMD_JOBD_VERS);
    // Two sessions, two different keys.
    ASSERT_EQ(daemon->session_key_length, user->session_key_length);
    EXPECT_NE(std::memcmp(daemon->session_key, user->session_key, user->session_key_length), 0);

    // The session-data files went once their clients had read them.
    EXPECT_TRUE(session_files(proc.statedir()).empty());

    // RPCSEC_GSS with the job daemon: the user session is the one the
    // service issued (the job daemon asks it in-process); calls are signed
    // and their replies verified.
    CLIENT *c = gss_client(QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS, user);
    ASSERT_NE(c, nullptr);
    timeval wait{10, 0};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(CLNT_CALL(c, 0, __qjmo_xdr_void, nullptr, __qjmo_xdr_void, nullptr, wait),
                  RPC_SUCCESS);
    ssnchnl_start_req req{QVRSIMD_JOBD_SEL_FIRST, QVRSIMD_JOBD_SEL_SECOND, QVRSIMD_JOBD_SEL_THIRD,
                          nullptr};
    ssnchnl_start_req *rp = &req;
    ssnchnl_start_reply reply{};
    EXPECT_EQ(CLNT_CALL(c, QVRSIMD_JOBD_PROC_SESSION,
                        reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_req_p), &rp,
                        reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply, wait),
              RPC_SUCCESS);
    EXPECT_EQ(reply.status, SSNCHNL_START_OK);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
    clnt_destroy_with_auth(&c);

    // The daemon session authenticates this process to the service itself.
    c = gss_client(QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS, daemon);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(clntauth_ping_1(c), 1);
    clnt_destroy_with_auth(&c);
}

TEST_F(AuthSvcInner, DISABLED_UserInformationOnlyForTheSessionsDaemon)
{
    errinfo *e = nullptr;
    user = acquire(GSSQJMOV1_USAGE_USER, QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS, &e);
    ASSERT_EQ(e, nullptr) << text_of(e);
    const uint64_t sid = user->token.u.user_session.session_id;

    // The daemon the session is for learns the user and the key.
    daemon = acquire(GSSQJMOV1_USAGE_DAEMON, QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS, &e);
    ASSERT_EQ(e, nullptr) << text_of(e);
    CLIENT *c = gss_client(QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS, daemon);
    ASSERT_NE(c, nullptr);
    authgssqjmo_get_userinfo_res res{};
    std::string why;
    ASSERT_TRUE(userinfo(c, sid, &res, &why)) << why;
    const gssqjmov1_session_data &d = res.u.data;
    EXPECT_EQ(d.session_id, sid);
    EXPECT_EQ(d.qop, GSSQJMOV1_QOP_PROTECTED);
    ASSERT_EQ(d.session_key.length, user->session_key_length);
    EXPECT_EQ(std::memcmp(d.session_key.value, user->session_key, user->session_key_length), 0);
    ASSERT_NE(d.name, nullptr);
    ASSERT_EQ(d.name->type, GSSQJMOV1_ENTITY_USER);
    EXPECT_STREQ(d.name->u.user.user_name, user->name->u.user.user_name);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authgssqjmo_get_userinfo_res), &res);

    // A daemon without the in-process server functions verifies the user's
    // token by asking the service for the session's user.
    {
        gssqjmov1_context *ictx = nullptr, *actx = nullptr;
        gssqjmov1_buffer_desc tok{}, proof{}, none{};
        uint32_t life = 0, major = 0, flags = 0, aflags = 0;
        ASSERT_EQ(e = gssqjmov1_init_sec_context(user, &ictx, nullptr, nullptr, &tok, &life, &major,
                                                 &flags),
                  nullptr)
            << text_of(e);
        gssqjmov1_svc_request req{};
        req.program = QVRSIMD_JOBD_PROG;
        req.version = QVRSIMD_JOBD_VERS;
        ASSERT_EQ(e = gssqjmov1_accept_sec_context(&actx, &req, daemon, &tok, &proof, &life, &major,
                                                   &aflags),
                  nullptr)
            << text_of(e);
        EXPECT_EQ(major, GSSQJMOV1_S_COMPLETE);
        qj_authgen_id who{};
        ASSERT_EQ(e = gssqjmov1_inquire_context(actx, &who), nullptr) << text_of(e);
        EXPECT_STREQ(who.user, user->name->u.user.user_name);
        free_qj_authgen_id(&who);
        // The proof answers the initiator's challenge with the same key.
        if (proof.length) {
            EXPECT_EQ(e = gssqjmov1_init_sec_context(user, &ictx, nullptr, &proof, &none, &life,
                                                     &major, &flags),
                      nullptr)
                << text_of(e);
            EXPECT_EQ(major, GSSQJMOV1_S_COMPLETE);
        }
        gssqjmov1_release_buffer(&tok);
        gssqjmov1_release_buffer(&proof);
        gssqjmov1_release_buffer(&none);
        gssqjmov1_delete_sec_context(&ictx);
        gssqjmov1_delete_sec_context(&actx);
    }

    // Sessions it does not know, and daemon sessions, are not answered.
    const uint64_t unknown[] = {0, sid ^ 1, daemon->token.u.daemon_session.session_id};
    for (uint64_t id : unknown) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(userinfo(c, id, &res, &why));
    }
    clnt_destroy_with_auth(&c);

    // Another daemon does not get this session's key.
    gssqjmov1_cred_handle *other = acquire(GSSQJMOV1_USAGE_DAEMON, 390113, 1, &e);
    ASSERT_EQ(e, nullptr) << text_of(e);
    c = gss_client(QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS, other);
    gssqjmov1_release_cred(&other);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(userinfo(c, sid, &res, &why));
    clnt_destroy_with_auth(&c);

    // Nor does a caller that did not authenticate, nor a user.
    c = __qjmo_clnt_create(local_host().c_str(), QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS, "tcp");
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(userinfo(c, sid, &res, &why));
    clnt_destroy_with_auth(&c);
    c = gss_client(QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS, user);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(userinfo(c, sid, &res, &why));
    clnt_destroy_with_auth(&c);
}

// The outer tests: each runs its inner test in the namespaces.
void run_inner(const char *name)
{
    qvrsimd_test::expect_private_run_passes(name, kServices);
}

TEST(AuthSvcPrivate, CredentialsAndRpcsecGssWithTheJobDaemon)
{
    run_inner("AuthSvcInner.DISABLED_CredentialsAndRpcsecGssWithTheJobDaemon");
}

TEST(AuthSvcPrivate, UserInformationOnlyForTheSessionsDaemon)
{
    run_inner("AuthSvcInner.DISABLED_UserInformationOnlyForTheSessionsDaemon");
}

// ---- without namespaces: the procedures that need no credential --------------------------

class AuthSvcTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proc.start()) << proc.error();
        ASSERT_TRUE(proc.route(QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS));
        client = __qjmo_clnt_create("localhost", QVRSIMD_AUTHSVC_PROG, QVRSIMD_AUTHSVC_VERS, "tcp");
        ASSERT_NE(client, nullptr) << __qjmo_clnt_spcreateerror("clnt_create");
    }
    void TearDown() override
    {
        if (client)
            clnt_destroy_with_auth(&client);
        EXPECT_EQ(proc.stop(), 0);
    }

    qvrsimd_test::Proc proc;
    CLIENT *client = nullptr;
};

TEST_F(AuthSvcTest, SessionChannelProceduresAnswerAnErrorRecord)
{
    typedef ssnchnl_start_reply *(*stub_t)(ssnchnl_start_req *, CLIENT *, ssnchnl_start_reply *);
    const struct {
        const char *name;
        stub_t stub;
    } stubs[] = {{"AUTH_SSNCHNL", clntauth_ssnchnl_1},
                 {"AUTH_SSNCHNL_LONGKEY", clntauth_ssnchnl_longkey_1},
                 {"AUTH_SSNCHNL_KEYV3", clntauth_ssnchnl_keyv3_1}};
    EXPECT_EQ(clntauth_ping_1(client), 1);
    for (const auto &s : stubs) {
        SCOPED_TRACE(s.name);
        ssnchnl_start_req req{1, 436, 1, nullptr};
        ssnchnl_start_reply reply{};
        ASSERT_EQ(s.stub(&req, client, &reply), &reply);
        EXPECT_EQ(reply.status, SSNCHNL_START_ERROR);
        EXPECT_NE(text_of(&reply.u.err), "");
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
    }
    // The connection still speaks RPC afterwards.
    EXPECT_EQ(clntauth_ping_1(client), 1);
}

TEST_F(AuthSvcTest, UserInformationNeedsAnAuthenticatedDaemon)
{
    authgssqjmo_get_userinfo_res res{};
    std::string why;
    EXPECT_FALSE(userinfo(client, 1, &res, &why));
}

// ---- the exchange by hand ------------------------------------------------------------
//
// The context exchange of a user request driven step by step, to look at
// the service's answer and its session-data file between the steps: an
// AUTH handle that sends the RPCSEC_GSS credential of an initialisation or
// continuation (RFC 2203 form) with a null verifier.

struct HandAuth {
    AUTH auth;
    unsigned proc;
    gssqjmov1_bytes handle;
};

void hand_nextverf(AUTH *) {}
bool_t hand_marshal(AUTH *a, XDR *xdrs, const char *, uint32_t, uint64_t, uint64_t xid)
{
    auto *h = reinterpret_cast<HandAuth *>(a);
    rpc_gss_cred_t gc{RPCSEC_GSS_VERSION, h->proc, static_cast<unsigned>(xid), RPC_GSS_SVC_NONE,
                      h->handle};
    char body[512];
    XDR mx{};
    __qjmo_xdrmem_create(&mx, body, sizeof body, XDR_ENCODE);
    bool_t ok = xdr_rpc_gss_cred_t(&mx, &gc);
    opaque_auth cred{RPCSEC_GSS, body, ok ? XDR_GETPOS(&mx) : 0};
    XDR_DESTROY(&mx);
    return ok && __qjmo_xdr_opaque_auth(xdrs, &cred) &&
           __qjmo_xdr_opaque_auth(xdrs, &__qjmo_null_auth);
}
bool_t hand_validate(AUTH *, opaque_auth *)
{
    return TRUE;
}
bool_t hand_refresh(AUTH *)
{
    return FALSE;
}
bool_t hand_needs_refresh(AUTH *, int)
{
    return FALSE;
}
void hand_destroy(AUTH *a)
{
    auto *h = reinterpret_cast<HandAuth *>(a);
    std::free(h->handle.value);
    delete h;
}
bool_t hand_control(AUTH *, int, void *)
{
    return FALSE;
}
const auth_ops Hand_ops = {hand_nextverf,      hand_marshal, hand_validate, hand_refresh,
                           hand_needs_refresh, hand_destroy, hand_control};

class AuthSvcByHand : public AuthSvcTest {
protected:
    void SetUp() override
    {
        AuthSvcTest::SetUp();
        if (HasFatalFailure())
            return;
        hand = new HandAuth{};
        hand->auth.ah_cred = __qjmo_null_auth;
        hand->auth.ah_verf = __qjmo_null_auth;
        hand->auth.ah_ops = &Hand_ops;
        AUTH_DESTROY(client->cl_auth);
        client->cl_auth = &hand->auth;

        // A request credential as a client of another process makes it: the
        // user identity is whatever that client claims.
        cred = static_cast<gssqjmov1_cred_handle *>(std::calloc(1, sizeof *cred));
        cred->kind = GSSQJMOV1_CRED_KIND;
        cred->token.type = GSSQJMOV1_CRED_USER_REQUEST;
        gssqjmov1_user_request &ur = cred->token.u.user_request;
        ur.user.user_name = strdup("claimed-user");
        ur.user.host = strdup("claimed-host");
        ur.user.domain = strdup("claimed-domain");
        ur.target.daemon_id = QVRSIMD_JOBD_PROG;
        ur.target.instance = QVRSIMD_JOBD_VERS;
    }
    void TearDown() override
    {
        gssqjmov1_delete_sec_context(&ctx);
        gssqjmov1_release_cred(&cred);
        cryptoiface_thread_cleanup(nullptr);
        AuthSvcTest::TearDown();
    }

    // One step: the token to the service under procedure `proc`.
    clnt_stat call(unsigned proc, const gssqjmov1_buffer_desc &token, rpc_gss_init_res *res)
    {
        hand->proc = proc;
        rpc_gss_init_arg arg{};
        arg.token.length = static_cast<uint32_t>(token.length);
        arg.token.value = static_cast<char *>(token.value);
        arg.method = RPC_GSS_METHOD_GSSQJMOV1;
        *res = rpc_gss_init_res{};
        timeval wait{10, 0};
        return CLNT_CALL(client, 0, reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &arg,
                         reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), res, wait);
    }

    // The initiator's first step and the service's answer: the path of the
    // session-data file. The need-session-data token stays in `answer`.
    std::string first_step()
    {
        uint32_t lifetime = 0, major = 0, flags = 0;
        gssqjmov1_buffer_desc out{};
        errinfo *e = gssqjmov1_init_sec_context(cred, &ctx, nullptr, nullptr, &out, &lifetime,
                                                &major, &flags);
        EXPECT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(major, GSSQJMOV1_S_CONTINUE_NEEDED);
        rpc_gss_init_res res{};
        EXPECT_EQ(call(RPCSEC_GSS_INIT, out, &res), RPC_SUCCESS);
        gssqjmov1_release_buffer(&out);
        EXPECT_EQ(res.gr_major, GSSQJMOV1_S_CONTINUE_NEEDED);
        EXPECT_EQ(res.gr_ctx.length, 4u);
        std::free(hand->handle.value);
        hand->handle = res.gr_ctx;
        res.gr_ctx = gssqjmov1_bytes{};
        answer.assign(res.gr_token.value ? res.gr_token.value : "", res.gr_token.length);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);

        gssqjmov1_token_need_ssndata tok{};
        XDR x{};
        __qjmo_xdrmem_create(&x, answer.data(), static_cast<int>(answer.size()), XDR_DECODE);
        std::string path;
        if (xdr_gssqjmov1_token_need_ssndata(&x, &tok) && tok.type == NEED_SSNDATA_FILE) {
            path = tok.u.file.path ? tok.u.file.path : "";
            EXPECT_EQ(tok.u.file.challenge.length, cred_challenge_length());
        } else {
            ADD_FAILURE() << "no session-data file in the answer";
        }
        XDR_DESTROY(&x);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_token_need_ssndata), &tok);
        return path;
    }

    static uint32_t cred_challenge_length()
    {
        const gssqjmov1_qop_entry *q = gssqjmov1_find_qop_entry(GSSQJMOV1_QOP_PROTECTED);
        return static_cast<uint32_t>(q->challenge_length);
    }

    // The initiator's second step: reads the file, gives the proof.
    gssqjmov1_buffer_desc proof()
    {
        uint32_t lifetime = 0, major = 0, flags = 0;
        gssqjmov1_buffer_desc in{answer.size(), answer.data()}, out{};
        errinfo *e = gssqjmov1_init_sec_context(cred, &ctx, nullptr, &in, &out, &lifetime, &major,
                                                &flags);
        EXPECT_EQ(e, nullptr) << text_of(e);
        EXPECT_EQ(major, GSSQJMOV1_S_COMPLETE);
        return out;
    }

    HandAuth *hand = nullptr;
    gssqjmov1_cred_handle *cred = nullptr;
    gssqjmov1_context *ctx = nullptr;
    std::string answer;
};

TEST_F(AuthSvcByHand, SessionDataFileIsPrivateAndGoesWithTheProof)
{
    const std::string path = first_step();
    ASSERT_FALSE(path.empty());
    // In the state directory, under a name of 32 random hex digits.
    char real[PATH_MAX];
    ASSERT_NE(realpath(proc.statedir().c_str(), real), nullptr);
    const std::string prefix = std::string(real) + "/" + QVRSIMD_SSNFILE_PREFIX;
    ASSERT_EQ(path.compare(0, prefix.size(), prefix), 0) << path;
    const std::string rand = path.substr(prefix.size());
    EXPECT_EQ(rand.size(), 32u);
    EXPECT_EQ(rand.find_first_not_of("0123456789abcdef"), std::string::npos) << rand;
    // A plain file only its owner can read.
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_nlink, 1u);

    // Its session data: qop 2, a key of its length, the identity as claimed.
    std::ifstream f(path, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    gssqjmov1_session_data sd{};
    XDR x{};
    __qjmo_xdrmem_create(&x, raw.data(), static_cast<int>(raw.size()), XDR_DECODE);
    ASSERT_TRUE(xdr_gssqjmov1_session_data(&x, &sd));
    EXPECT_EQ(XDR_GETPOS(&x), raw.size());
    XDR_DESTROY(&x);
    EXPECT_EQ(sd.qop, GSSQJMOV1_QOP_PROTECTED);
    EXPECT_NE(sd.session_id, 0u);
    EXPECT_EQ(sd.session_key.length,
              gssqjmov1_find_qop_entry(GSSQJMOV1_QOP_PROTECTED)->required_key_length);
    ASSERT_NE(sd.name, nullptr);
    ASSERT_EQ(sd.name->type, GSSQJMOV1_ENTITY_USER);
    EXPECT_STREQ(sd.name->u.user.user_name, "claimed-user");
    EXPECT_STREQ(sd.name->u.user.host, "claimed-host");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_session_data), &sd);

    // The proof completes the exchange; the file is gone.
    gssqjmov1_buffer_desc p = proof();
    rpc_gss_init_res res{};
    EXPECT_EQ(call(RPCSEC_GSS_CONTINUE_INIT, p, &res), RPC_SUCCESS);
    gssqjmov1_release_buffer(&p);
    EXPECT_EQ(res.gr_major, GSSQJMOV1_S_COMPLETE);
    EXPECT_EQ(res.gr_token.length, 0u);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(session_files(proc.statedir()).empty());
}

TEST_F(AuthSvcByHand, AWrongProofIsRefusedAndTheFileGoes)
{
    const std::string path = first_step();
    ASSERT_FALSE(path.empty());
    gssqjmov1_buffer_desc p = proof();
    ASSERT_GT(p.length, 0u);
    static_cast<unsigned char *>(p.value)[0] ^= 1;
    rpc_gss_init_res res{};
    EXPECT_EQ(call(RPCSEC_GSS_CONTINUE_INIT, p, &res), RPC_AUTHERROR);
    gssqjmov1_release_buffer(&p);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
    struct stat st {};
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(session_files(proc.statedir()).empty());
}

TEST(AuthSvcStart, SessionFilesOfAnEarlierRunAreRemoved)
{
    qvrsimd_test::Proc proc;
    const std::string stale = std::string(QVRSIMD_SSNFILE_PREFIX) +
                              "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(proc.write_file(stale, "old session"));
    ASSERT_TRUE(proc.write_file("unrelated", "kept"));
    ASSERT_TRUE(proc.start()) << proc.error();
    EXPECT_TRUE(session_files(proc.statedir()).empty());
    EXPECT_EQ(proc.read_file("unrelated"), "kept");
    EXPECT_EQ(proc.stop(), 0);
}

}  // namespace
