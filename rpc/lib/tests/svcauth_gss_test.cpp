// RPCSEC_GSS service side driven call by call: requests are built by hand and
// with the gssqjmov1 initiator, on a transport whose record stream runs over
// a socket pair so that replies (and their sealing) can be read back as a
// client would. Sessions come from in-process authentication-server slots.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "liblocal/proc/qjspawn.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "rpc/lib/gss/gssqjmo_mech.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svcauth.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_seal.h"

namespace {

constexpr uint32_t kProg = 0x20000779;
constexpr uint32_t kVers = 2;
constexpr uint64_t kSession = 0x0a0b0c0d01020304ull;
constexpr uint64_t kDaemonSession = 0x0505050506060606ull;
const unsigned char kKey[32] = {7,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// The peer identity the authentication-server slot reports.
std::string g_user = "alice";
const char *g_grouptype = nullptr;

char *dup(const char *s)
{
    return s ? strdup(s) : nullptr;
}

gssqjmov1_internal_name *peer_identity()
{
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    n->type = GSSQJMOV1_ENTITY_USER;
    gssqjmov1_identity &u = n->u.user;
    u.user_name = dup(g_user.c_str());
    u.host = dup("clienthost");
    u.domain = dup("corp");
    u.domain_sid = dup("inst-7");
    u.groupdb_type = dup(g_grouptype);
    u.app_id = 42;
    u.groups.groups_len = 2;
    u.groups.groups_val = static_cast<gssqjmov1_group *>(std::calloc(2, sizeof(gssqjmov1_group)));
    u.groups.groups_val[0] = {dup("staff"), dup("S-1-5-1")};
    u.groups.groups_val[1] = {dup("backup"), dup("S-1-5-2")};
    attrlist_set(&u.attrs, "client program", "qvrsave");
    attrlist_set(&u.more_attrs, "LocalOS_Admin", "no");
    return n;
}

char *key_copy()
{
    auto *k = static_cast<char *>(std::malloc(sizeof kKey));
    std::memcpy(k, kKey, sizeof kKey);
    return k;
}

// Initiator side: this process is the authentication service that issues
// user and daemon sessions (slots 5 and 6).
void issue(uint64_t session, uint64_t *sid, unsigned char **key, size_t *key_length, uint32_t *qop)
{
    *sid = session;
    *key = reinterpret_cast<unsigned char *>(key_copy());
    *key_length = sizeof kKey;
    *qop = GSSQJMOV1_QOP_PROTECTED;
}
errinfo *fake_issue_user(const gssqjmov1_internal_name *, const gssqjmov1_internal_name *,
                         uint64_t *sid, unsigned char **key, size_t *key_length,
                         gssqjmov1_internal_name **name, uint32_t *qop)
{
    issue(kSession, sid, key, key_length, qop);
    *name = peer_identity();
    return nullptr;
}
errinfo *fake_issue_daemon(const gssqjmov1_internal_name *, const char *, uint64_t *sid,
                           unsigned char **key, size_t *key_length, gssqjmov1_internal_name **name,
                           uint32_t *qop)
{
    issue(kDaemonSession, sid, key, key_length, qop);
    auto *n = static_cast<gssqjmov1_internal_name *>(
        std::calloc(1, sizeof(gssqjmov1_internal_name)));
    n->type = GSSQJMOV1_ENTITY_DAEMON;
    n->u.daemon.daemon_id = kProg;
    n->u.daemon.instance = kVers;
    n->u.daemon.host = dup("serverhost");
    *name = n;
    return nullptr;
}

// Acceptor side: what is behind a user session.
errinfo *fake_userinfo(uint64_t sid, gssqjmov1_session_data **data)
{
    if (sid != kSession)
        return nullptr;
    auto *d = static_cast<gssqjmov1_session_data *>(std::calloc(1, sizeof(gssqjmov1_session_data)));
    d->qop = GSSQJMOV1_QOP_PROTECTED;
    d->name = peer_identity();
    d->session_id = sid;
    d->session_key.value = key_copy();
    d->session_key.length = sizeof kKey;
    *data = d;
    return nullptr;
}

// ---- a transport over a socket pair --------------------------------------------------

int fd_read(void *h, char *buf, int len)
{
    int fd = *static_cast<int *>(h);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0)
        return -1;
    ssize_t n = read(fd, buf, static_cast<size_t>(len));
    return n > 0 ? static_cast<int>(n) : -1;
}

int fd_write(void *h, const char *buf, int len)
{
    int fd = *static_cast<int *>(h);
    for (int done = 0; done < len;) {
        ssize_t n = send(fd, buf + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
        if (n <= 0)
            return -1;
        done += static_cast<int>(n);
    }
    return len;
}

struct Conn {
    int fd[2] = {-1, -1};
    XDR rec{};   // the service's record stream
    XDR peer{};  // the client's end
    int crypt = 0;
    bool has_stream = true;
    uint64_t xid = 0;
    std::string args;  // encoded arguments of the current call
};

Conn *conn(SVCXPRT *x)
{
    return static_cast<Conn *>(x->xp_p1);
}

bool_t t_getargs(SVCXPRT *x, xdrproc_t proc, void *args)
{
    Conn *c = conn(x);
    XDR m{};
    __qjmo_xdrmem_create(&m, c->args.data(), static_cast<int>(c->args.size()), XDR_DECODE);
    bool_t ok = proc(&m, args);
    XDR_DESTROY(&m);
    return ok;
}

bool_t t_freeargs(SVCXPRT *, xdrproc_t proc, void *args)
{
    __qjmo_xdr_free(proc, args);
    return TRUE;
}

bool_t t_reply(SVCXPRT *x, rpc_msg *msg)
{
    Conn *c = conn(x);
    c->rec.x_op = XDR_ENCODE;
    msg->rm_xid = c->xid;
    bool_t ok = __qjmo_xdr_replymsg(&c->rec, msg) && __qjmo_xdrrec_endofrecord(&c->rec, 1);
    c->rec.x_op = XDR_DECODE;
    return ok;
}

bool_t t_control(SVCXPRT *x, int request, void *arg)
{
    Conn *c = conn(x);
    switch (request) {
    case SVC_CTL_GET_XDR:
        if (!c->has_stream || !arg)
            return FALSE;
        *static_cast<XDR **>(arg) = &c->rec;
        return TRUE;
    case SVC_CTL_SET_CRYPT:
        c->crypt = arg != nullptr;
        return TRUE;
    case SVC_CTL_GET_CRYPT:
        if (!arg)
            return FALSE;
        *static_cast<int *>(arg) = c->crypt;
        return TRUE;
    default:
        return FALSE;
    }
}

int t_stat(SVCXPRT *)
{
    return XPRT_IDLE;
}
bool_t t_recv(SVCXPRT *, rpc_msg *)
{
    return FALSE;
}
void t_destroy(SVCXPRT *, rpc_t_varp *) {}

const svc_xprt_ops Test_ops = {t_recv,     t_stat,    t_getargs, t_reply,
                               t_freeargs, t_control, t_destroy};

// The client's end of the record stream, sealed like the service's.
errinfo *peer_seal(void *ctx, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    gssqjmov1_buffer_desc i{in->length, in->value}, o{};
    if (errinfo *e = gssqjmov1_wrap(static_cast<gssqjmov1_context *>(ctx), &i, &o))
        return e;
    out->value = static_cast<char *>(o.value);
    out->length = static_cast<uint32_t>(o.length);
    return nullptr;
}
errinfo *peer_unseal(void *ctx, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    gssqjmov1_buffer_desc i{in->length, in->value}, o{};
    if (errinfo *e = gssqjmov1_unwrap(static_cast<gssqjmov1_context *>(ctx), &i, &o))
        return e;
    out->value = static_cast<char *>(o.value);
    out->length = static_cast<uint32_t>(o.length);
    return nullptr;
}
void peer_release(void *, xdr_crypt_buffer *b)
{
    std::free(b->value);
    b->value = nullptr;
    b->length = 0;
}

struct Transport {
    SVCXPRT x{};
    Conn c;
    Transport()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, c.fd), 0);
        __qjmo_xdrrec_create(&c.rec, 0, 0, &c.fd[0], fd_read, fd_write);
        __qjmo_xdrrec_create(&c.peer, 0, 0, &c.fd[1], fd_read, fd_write);
        c.rec.x_op = XDR_DECODE;
        x.xp_ops = &Test_ops;
        x.xp_p1 = &c;
        x.xp_sock = -1;
        x.xp_verf = __qjmo_null_auth;
        auto *a = reinterpret_cast<sockaddr_in *>(&x.xp_raddr);
        a->sin_family = AF_INET;
        a->sin_port = htons(40001);
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Transport()
    {
        if (x.xp_auth.ad_destroy)
            x.xp_auth.ad_destroy(&x);
        XDR_DESTROY(&c.rec);
        XDR_DESTROY(&c.peer);
        close(c.fd[0]);
        close(c.fd[1]);
    }
    // A record waits at the client's end (everything is written before
    // the authenticator returns, so no waiting is needed).
    bool reply_pending()
    {
        pollfd p{c.fd[1], POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }
    bool read_reply(xdrproc_t proc, void *res, rpc_msg *out = nullptr)
    {
        rpc_msg m{};
        m.acpted_rply.ar_results.where = static_cast<char *>(res);
        m.acpted_rply.ar_results.proc = proc;
        c.peer.x_op = XDR_DECODE;
        if (!__qjmo_xdrrec_skiprecord(&c.peer, 1))
            return false;
        bool ok = __qjmo_xdr_replymsg(&c.peer, &m) && m.rm_reply.rp_stat == MSG_ACCEPTED &&
                  m.acpted_rply.ar_stat == SUCCESS;
        if (out)
            *out = m;
        else
            std::free(m.acpted_rply.ar_verf.oa_base);
        return ok;
    }
    bool peer_seal_on(gssqjmov1_context *ctx)
    {
        xdr_crypt_desc d{ctx, peer_seal, peer_unseal, peer_release, nullptr, nullptr, nullptr};
        return XDR_CONTROL(&c.peer, XDR_CTL_CRYPT_ON, &d) != 0;
    }
    int stream_sealed()
    {
        int on = -1;
        XDR_CONTROL(&c.rec, XDR_CTL_CRYPT_STATE, &on);
        return on;
    }
    bool has_client()
    {
        gssqjmov1_context *ctx = nullptr;
        return svcauth_get_gsscontext(&x, &ctx) == 0;
    }
};

// ---- calls -----------------------------------------------------------------------------

std::string encode(xdrproc_t proc, void *obj)
{
    std::string b(70000, '\0');
    XDR x{};
    __qjmo_xdrmem_create(&x, b.data(), static_cast<int>(b.size()), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    b.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return b;
}

void put32(std::string *s, uint32_t v)
{
    uint32_t w = htonl(v);
    s->append(reinterpret_cast<const char *>(&w), 4);
}

// A credential body as the wire carries it.
std::string cred_body(uint32_t version, uint32_t proc, uint32_t seq, const std::string &handle)
{
    std::string s;
    put32(&s, version);
    put32(&s, proc);
    put32(&s, seq);
    put32(&s, 1);
    put32(&s, static_cast<uint32_t>(handle.size()));
    s += handle;
    s.append((4 - handle.size() % 4) % 4, '\0');
    return s;
}

struct Call {
    rpc_msg msg{};
    svc_req req{};
    std::string cred, verf;
    alignas(std::max_align_t) char area[SVC_RQCRED_SIZE];
    int no_dispatch = -1;

    Call(Transport &t, uint32_t xid, const std::string &credential, uint32_t proc = 1)
        : cred(credential)
    {
        msg.rm_xid = xid;
        msg.rm_direction = CALL;
        msg.rm_call.cb_rpcvers = 2;
        msg.rm_call.cb_prog = kProg;
        msg.rm_call.cb_vers = kVers;
        msg.rm_call.cb_proc = proc;
        req.rq_prog = kProg;
        req.rq_vers = kVers;
        req.rq_proc = proc;
        req.rq_clntcred = area;
        req.rq_xprt = &t.x;
        t.c.xid = xid;
        set_verf(std::string());
    }
    void set_verf(const std::string &v)
    {
        verf = v;
        msg.rm_call.cb_cred = {RPCSEC_GSS, cred.data(), static_cast<uint32_t>(cred.size())};
        msg.rm_call.cb_verf = {RPCSEC_GSS, verf.empty() ? nullptr : verf.data(),
                               static_cast<uint32_t>(verf.size())};
        req.rq_cred = msg.rm_call.cb_cred;
    }
    // The bytes a call MIC covers: xid, CALL, RPC version 2, program,
    // version, procedure, then the credential as opaque_auth.
    std::string signed_bytes() const
    {
        std::string s;
        put32(&s, static_cast<uint32_t>(msg.rm_xid));
        put32(&s, 0);
        put32(&s, 2);
        put32(&s, kProg);
        put32(&s, kVers);
        put32(&s, static_cast<uint32_t>(msg.rm_call.cb_proc));
        put32(&s, RPCSEC_GSS);
        put32(&s, static_cast<uint32_t>(cred.size()));
        s += cred;
        return s;
    }
    void sign(gssqjmov1_context *ctx)
    {
        std::string m = signed_bytes();
        gssqjmov1_buffer_desc in{m.size(), m.data()}, mic{};
        ASSERT_EQ(gssqjmov1_get_mic(ctx, static_cast<uint32_t>(msg.rm_xid), &in, &mic), nullptr);
        set_verf(std::string(static_cast<char *>(mic.value), mic.length));
        gssqjmov1_release_buffer(&mic);
    }
    int run() { return _svcauth_gss(&req, &msg, &no_dispatch); }
    const authgss_parms *parms() const { return reinterpret_cast<const authgss_parms *>(area); }
};

std::string init_args(const gssqjmov1_buffer_desc &token, int method, bool apptoken, bool encrypt)
{
    rpc_gss_init_arg a{};
    a.token.length = static_cast<uint32_t>(token.length);
    a.token.value = static_cast<char *>(token.value);
    a.method = method;
    a.apptoken_follows = apptoken;
    a.encrypt = encrypt;
    return encode(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_arg), &a);
}

std::string handle_of(uint32_t id)
{
    return std::string(reinterpret_cast<char *>(&id), 4);
}

class SvcauthGssTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_user = "alice";
        g_grouptype = nullptr;
        set_auth_server_funcs(nullptr, nullptr, nullptr, fake_issue_user, fake_issue_daemon,
                              nullptr, fake_userinfo);
        // This service's own credential for the program.
        gssqjmov1_acquire_parms sp{};
        sp.daemon_id = kProg;
        sp.instance = kVers;
        gssqjmov1_cred_handle *server = nullptr;
        ASSERT_EQ(gssqjmov1_get_server_cred(&sp, &server, 1), nullptr);
        acquire_user();
    }
    void acquire_user()
    {
        gssqjmov1_release_cred(&cred);
        gssqjmov1_acquire_parms p{};
        p.machine = "serverhost";
        p.name_form = 1;
        p.daemon_id = kProg;
        p.instance = kVers;
        uint32_t life = 0;
        ASSERT_EQ(gssqjmov1_acquire_cred(nullptr, GSSQJMOV1_USAGE_USER, &cred, &life, &p), nullptr);
    }
    void TearDown() override
    {
        svc_set_auth_callback(nullptr);
        gssqjmov1_delete_sec_context(&ictx);
        gssqjmov1_release_cred(&cred);
        set_auth_server_funcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        cryptoiface_thread_cleanup(nullptr);
    }

    // The initiator's first token.
    gssqjmov1_buffer_desc first_token()
    {
        gssqjmov1_buffer_desc out{};
        uint32_t life = 0, major = 0, flags = 0;
        errinfo *e = gssqjmov1_init_sec_context(cred, &ictx, nullptr, nullptr, &out, &life, &major,
                                                &flags);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(major, GSSQJMOV1_S_CONTINUE_NEEDED);
        return out;
    }

    // A full exchange: initialisation, reply, initiator completes.
    void establish(Transport &t, bool encrypt, uint32_t xid = 100)
    {
        gssqjmov1_buffer_desc tok = first_token();
        Call init(t, xid, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
        t.c.args = init_args(tok, RPC_GSS_METHOD_GSSQJMOV1, false, encrypt);
        gssqjmov1_release_buffer(&tok);
        ASSERT_EQ(init.run(), AUTH_OK);
        EXPECT_EQ(init.no_dispatch, 1);
        ASSERT_TRUE(t.reply_pending());
        rpc_gss_init_res res{};
        rpc_msg m{};
        ASSERT_TRUE(t.read_reply(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res, &m));
        // The initialisation reply carries the null verifier.
        EXPECT_EQ(m.acpted_rply.ar_verf.oa_flavor, AUTH_NONE);
        EXPECT_EQ(m.acpted_rply.ar_verf.oa_length, 0u);
        std::free(m.acpted_rply.ar_verf.oa_base);
        ASSERT_EQ(res.gr_ctx.length, 4u);
        std::memcpy(&handle, res.gr_ctx.value, 4);
        EXPECT_EQ(res.gr_major, GSSQJMOV1_S_COMPLETE);
        EXPECT_EQ(res.gr_minor, 0u);
        EXPECT_EQ(res.gr_win, 1u);
        gssqjmov1_buffer_desc in{res.gr_token.length, res.gr_token.value}, out{};
        uint32_t life = 0, major = 9, flags = 0;
        ASSERT_EQ(gssqjmov1_init_sec_context(cred, &ictx, nullptr, &in, &out, &life, &major,
                                             &flags),
                  nullptr);
        EXPECT_EQ(major, GSSQJMOV1_S_COMPLETE);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
        EXPECT_EQ(t.stream_sealed(), encrypt ? 1 : 0);
        if (encrypt) {
            ASSERT_TRUE(t.peer_seal_on(ictx));
        }
    }

    // A data call signed by the initiator (or with the given verifier).
    int data_call(Transport &t, uint32_t xid, Call **keep = nullptr, bool sign = true,
                  const std::string &hnd = std::string("\x01\x02\x03\x04", 4))
    {
        auto *c = new Call(t, xid, cred_body(1, RPCSEC_GSS_DATA, xid, hnd), 3);
        if (sign)
            c->sign(ictx);
        int r = c->run();
        if (keep)
            *keep = c;
        else
            delete c;
        return r;
    }

    gssqjmov1_cred_handle *cred = nullptr;
    gssqjmov1_context *ictx = nullptr;
    uint32_t handle = 0;
};

TEST_F(SvcauthGssTest, CredentialOfVersionTwoIsUndecodable)
{
    Transport t;
    Call c(t, 5, cred_body(2, RPCSEC_GSS_INIT, 0, ""));
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.run(), AUTH_BADCRED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to decode XDR stream from host"), std::string::npos) << err;
    EXPECT_EQ(c.no_dispatch, 1);
    EXPECT_FALSE(t.has_client());
    EXPECT_FALSE(t.reply_pending());
}

TEST_F(SvcauthGssTest, ExchangeFillsCallerParametersAndSignsReplies)
{
    g_user = "host";
    Transport t;
    establish(t, false);
    Call *c = nullptr;
    ASSERT_EQ(data_call(t, 0x7001, &c), AUTH_OK);
    EXPECT_EQ(c->no_dispatch, 0);
    const authgss_parms *p = c->parms();
    EXPECT_EQ(p->id, handle);
    EXPECT_STREQ(p->user, "root");
    EXPECT_STREQ(p->domain, "corp");
    EXPECT_STREQ(p->groupdb_type, "GSS Zentro");
    EXPECT_STREQ(p->method_name, "GSS Zentro");
    EXPECT_STREQ(p->instance_name, "inst-7");
    EXPECT_EQ(p->application_id, 42);
    EXPECT_EQ(p->expiry, GSSQJMOV1_NO_EXPIRY);
    ASSERT_EQ(p->group_count, 2);
    EXPECT_STREQ(p->group_names[1], "backup");
    EXPECT_STREQ(p->group_sids[0], "S-1-5-1");
    EXPECT_NE(attrlist_find(p->attributes, "client program"), nullptr);
    EXPECT_NE(attrlist_find(p->attributes, "LocalOS_Admin"), nullptr);
    ASSERT_NE(p->host, nullptr);
    EXPECT_NE(p->host[0], '\0');

    // The reply verifier is the MIC over the XID in network order.
    opaque_auth v{};
    get_reply_verifier(&v, &t.x);
    EXPECT_EQ(v.oa_flavor, RPCSEC_GSS);
    ASSERT_GT(v.oa_length, 0u);
    uint32_t word = htonl(0x7001);
    gssqjmov1_buffer_desc m{4, &word}, mic{v.oa_length, v.oa_base};
    EXPECT_EQ(gssqjmov1_verify_mic(ictx, &m, &mic, nullptr, 0x7001), nullptr);
    errinfo *wrong = gssqjmov1_verify_mic(ictx, &m, &mic, nullptr, 0x7002);
    EXPECT_NE(wrong, nullptr);
    err_free(wrong);
    delete c;

    // A verifier over other bytes is refused, the record stays.
    Call bad(t, 0x7003, cred_body(1, RPCSEC_GSS_DATA, 0x7003, handle_of(handle)), 3);
    bad.sign(ictx);
    bad.msg.rm_call.cb_proc = 4;  // signed as procedure 3
    testing::internal::CaptureStderr();
    EXPECT_EQ(bad.run(), AUTH_BADVERF);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Authentication verifier mismatch for client"), std::string::npos) << err;
    EXPECT_EQ(bad.no_dispatch, 1);
    EXPECT_TRUE(t.has_client());
    EXPECT_EQ(data_call(t, 0x7004), AUTH_OK);
}

TEST_F(SvcauthGssTest, GroupDatabaseTypeOfTheIdentityIsKept)
{
    g_grouptype = "nis";
    Transport t;
    establish(t, false);
    Call *c = nullptr;
    ASSERT_EQ(data_call(t, 9, &c), AUTH_OK);
    EXPECT_STREQ(c->parms()->groupdb_type, "nis");
    EXPECT_STREQ(c->parms()->user, "alice");
    delete c;
}

// An identity without a user name is served as nobody, never as whoever
// the record held before.
TEST_F(SvcauthGssTest, IdentityWithoutAUserNameIsNobody)
{
    g_user = "";
    Transport t;
    establish(t, false);
    Call *c = nullptr;
    ASSERT_EQ(data_call(t, 9, &c), AUTH_OK);
    EXPECT_STREQ(c->parms()->user, "nobody");
    EXPECT_STREQ(c->parms()->domain, "corp");
    delete c;
}

TEST_F(SvcauthGssTest, SecondInitialisationOnATransportIsRefused)
{
    Transport t;
    establish(t, false);
    gssqjmov1_delete_sec_context(&ictx);
    gssqjmov1_buffer_desc tok = first_token();
    Call again(t, 200, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
    t.c.args = init_args(tok, RPC_GSS_METHOD_GSSQJMOV1, false, false);
    gssqjmov1_release_buffer(&tok);
    int32_t saved = Debug;
    Debug = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(again.run(), AUTH_FAILED);
    std::string err = testing::internal::GetCapturedStderr();
    Debug = saved;
    EXPECT_NE(err.find("Already in authentication process for RPCSEC_GSS: 127.0.0.1/40001."),
              std::string::npos)
        << err;
    EXPECT_TRUE(t.has_client());
    EXPECT_FALSE(t.reply_pending());
}

TEST_F(SvcauthGssTest, EmptyVerifierPassesOnlyOnAnEncryptedChannel)
{
    struct Case {
        bool encrypt;
        int want;
    } cases[] = {{true, AUTH_OK}, {false, AUTH_BADVERF}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.encrypt);
        Transport t;
        establish(t, k.encrypt);
        testing::internal::CaptureStderr();
        EXPECT_EQ(data_call(t, 300, nullptr, false), k.want);
        testing::internal::GetCapturedStderr();
        if (k.encrypt) {
            // Nothing is signed on a sealed channel.
            opaque_auth v{};
            get_reply_verifier(&v, &t.x);
            EXPECT_EQ(v.oa_flavor, RPCSEC_GSS);
            EXPECT_EQ(v.oa_length, 0u);
        }
        gssqjmov1_delete_sec_context(&ictx);
    }
}

TEST_F(SvcauthGssTest, SetEncryptionFalseUnsealsWithoutReply)
{
    Transport t;
    establish(t, true);
    Call off(t, 400, cred_body(1, RPCSEC_GSS_SETENCRYPT, 400, handle_of(handle)), 0);
    bool_t no = FALSE;
    t.c.args = encode(reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &no);
    EXPECT_EQ(off.run(), AUTH_OK);
    EXPECT_EQ(off.no_dispatch, 1);
    EXPECT_FALSE(t.reply_pending());
    EXPECT_EQ(t.stream_sealed(), 0);
    EXPECT_EQ(t.c.crypt, 0);
    // From now on calls must be signed again.
    testing::internal::CaptureStderr();
    EXPECT_EQ(data_call(t, 401, nullptr, false), AUTH_BADVERF);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(data_call(t, 402), AUTH_OK);

    // And back on, with an argument that does not decode removing the client.
    Call on(t, 403, cred_body(1, RPCSEC_GSS_SETENCRYPT, 403, handle_of(handle)), 0);
    bool_t yes = TRUE;
    t.c.args = encode(reinterpret_cast<xdrproc_t>(__qjmo_xdr_bool), &yes);
    on.sign(ictx);
    EXPECT_EQ(on.run(), AUTH_OK);
    EXPECT_EQ(t.stream_sealed(), 1);
    EXPECT_EQ(t.c.crypt, 1);
    Call broken(t, 404, cred_body(1, RPCSEC_GSS_SETENCRYPT, 404, handle_of(handle)), 0);
    t.c.args.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(broken.run(), AUTH_DECODE);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unable to decode XDR stream from client"), std::string::npos) << err;
    EXPECT_FALSE(t.has_client());
    // The stream still seals, but finds no context any more: the answer
    // cannot go out (and nothing freed is touched).
    unsigned int v = 1;
    EXPECT_FALSE(__qjmo_svc_sendreply(&t.x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_int), &v));
    EXPECT_FALSE(t.reply_pending());
}

TEST_F(SvcauthGssTest, CredentialHandleLength)
{
    struct Case {
        std::string handle;
        int want;
    } cases[] = {
        {std::string(8, 'h'), AUTH_BADCRED},
        {std::string("\xff\xee\xdd\xcc", 4), AUTH_OK},
        {std::string(), AUTH_OK},
        {std::string(3, 'h'), AUTH_BADCRED},
    };
    Transport t;
    establish(t, false);
    uint32_t xid = 500;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.handle.size());
        EXPECT_EQ(data_call(t, xid++, nullptr, true, k.handle), k.want);
    }
    EXPECT_TRUE(t.has_client());
}

TEST_F(SvcauthGssTest, InitialisationMethod)
{
    struct Case {
        int method;
        int want;
    } cases[] = {{0, AUTH_FAILED}, {5, AUTH_REJECTEDCRED}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.method);
        Transport t;
        gssqjmov1_buffer_desc tok = first_token();
        Call init(t, 600, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
        t.c.args = init_args(tok, k.method, false, false);
        gssqjmov1_release_buffer(&tok);
        EXPECT_EQ(init.run(), k.want);
        EXPECT_FALSE(t.has_client());
        EXPECT_FALSE(t.reply_pending());
        gssqjmov1_delete_sec_context(&ictx);
    }
}

TEST_F(SvcauthGssTest, CallsWithoutAnEstablishedClient)
{
    Transport t;
    // No client at all.
    EXPECT_EQ(data_call(t, 700, nullptr, false), AUTH_BADCRED);
    // A client in the middle of its exchange accepts no data call, and is gone after.
    gssqjmov1_buffer_desc tok = first_token();
    Call init(t, 701, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
    t.c.args = init_args(tok, RPC_GSS_METHOD_GSSQJMOV1, true, false);
    gssqjmov1_release_buffer(&tok);
    ASSERT_EQ(init.run(), AUTH_OK);  // the application token is still to come
    rpc_gss_init_res res{};
    ASSERT_TRUE(t.read_reply(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
    EXPECT_TRUE(t.has_client());
    EXPECT_EQ(data_call(t, 702, nullptr, false), AUTH_BADCRED);
    EXPECT_FALSE(t.has_client());
    // A bad initialisation argument removes the new record.
    Call garbage(t, 703, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
    t.c.args = "xy";
    testing::internal::CaptureStderr();
    EXPECT_EQ(garbage.run(), AUTH_DECODE);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(t.has_client());
}

TEST_F(SvcauthGssTest, ApplicationTokenCompletesTheExchange)
{
    Transport t;
    gssqjmov1_buffer_desc tok = first_token();
    Call init(t, 800, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
    t.c.args = init_args(tok, RPC_GSS_METHOD_GSSQJMOV1, true, true);
    gssqjmov1_release_buffer(&tok);
    ASSERT_EQ(init.run(), AUTH_OK);
    rpc_gss_init_res res{};
    ASSERT_TRUE(t.read_reply(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res));
    gssqjmov1_buffer_desc in{res.gr_token.length, res.gr_token.value}, out{};
    uint32_t life = 0, major = 9, flags = 0;
    ASSERT_EQ(gssqjmov1_init_sec_context(cred, &ictx, nullptr, &in, &out, &life, &major, &flags),
              nullptr);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
    // Not sealed while the application token is outstanding.
    EXPECT_EQ(t.stream_sealed(), 0);

    std::string app = "application token bytes";
    gssqjmov1_buffer_desc plain{app.size(), app.data()}, wrapped{};
    ASSERT_EQ(gssqjmov1_wrap(ictx, &plain, &wrapped), nullptr);
    Call at(t, 801, cred_body(1, RPCSEC_GSS_APPTOKEN, 0, handle_of(1)));
    t.c.args = init_args(wrapped, RPC_GSS_METHOD_GSSQJMOV1, true, true);
    gssqjmov1_release_buffer(&wrapped);
    ASSERT_EQ(at.run(), AUTH_OK);
    ASSERT_TRUE(t.read_reply(reinterpret_cast<xdrproc_t>(__qjmo_xdr_void), nullptr));
    EXPECT_EQ(t.stream_sealed(), 1);
    ASSERT_TRUE(t.peer_seal_on(ictx));

    Call *c = nullptr;
    ASSERT_EQ(data_call(t, 802, &c, false), AUTH_OK);
    const authgss_parms *p = c->parms();
    ASSERT_EQ(p->apptoken.length, app.size());
    EXPECT_EQ(std::string(static_cast<char *>(p->apptoken.value), p->apptoken.length), app);
    delete c;
}

TEST_F(SvcauthGssTest, ApplicationTokenThatDoesNotUnwrapIsRejected)
{
    Transport t;
    gssqjmov1_buffer_desc tok = first_token();
    Call init(t, 810, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
    t.c.args = init_args(tok, RPC_GSS_METHOD_GSSQJMOV1, true, false);
    gssqjmov1_release_buffer(&tok);
    ASSERT_EQ(init.run(), AUTH_OK);
    rpc_gss_init_res res{};
    ASSERT_TRUE(t.read_reply(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res));
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rpc_gss_init_res), &res);
    std::string junk(60, 'j');
    gssqjmov1_buffer_desc bad{junk.size(), junk.data()};
    Call at(t, 811, cred_body(1, RPCSEC_GSS_APPTOKEN, 0, handle_of(1)));
    t.c.args = init_args(bad, RPC_GSS_METHOD_GSSQJMOV1, true, false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(at.run(), AUTH_REJECTEDCRED);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("application token for authentication"), std::string::npos) << err;
    EXPECT_FALSE(t.has_client());
    EXPECT_FALSE(t.reply_pending());
}

TEST_F(SvcauthGssTest, DestroyRemovesTheClientWithoutReply)
{
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        Transport t;
        establish(t, encrypt);
        Call d(t, 900, cred_body(1, RPCSEC_GSS_DESTROY, 900, handle_of(handle)), 0);
        if (!encrypt)
            d.sign(ictx);
        EXPECT_EQ(d.run(), AUTH_OK);
        EXPECT_EQ(d.no_dispatch, 1);
        EXPECT_FALSE(t.has_client());
        EXPECT_FALSE(t.reply_pending());
        EXPECT_EQ(t.stream_sealed(), 0);
        EXPECT_EQ(t.c.crypt, 0);
        gssqjmov1_delete_sec_context(&ictx);
    }
}

int g_callback_calls = 0;
void *auth_callback(svc_req *request, SVCXPRT *)
{
    ++g_callback_calls;
    // The parameters are in the request when the callback runs.
    const auto *p = static_cast<const authgss_parms *>(request->rq_clntcred);
    auto *result = static_cast<int *>(std::malloc(sizeof(int)));
    *result = p && p->user && std::strcmp(p->user, "alice") == 0 ? 77 : -1;
    return result;
}

TEST_F(SvcauthGssTest, AuthCallbackResultBecomesTheUserContext)
{
    g_callback_calls = 0;
    svc_set_auth_callback(auth_callback);
    Transport t;
    establish(t, false);
    EXPECT_EQ(g_callback_calls, 1);
    Call *c = nullptr;
    ASSERT_EQ(data_call(t, 1000, &c), AUTH_OK);
    ASSERT_NE(c->parms()->user_context, nullptr);
    EXPECT_EQ(*static_cast<int *>(c->parms()->user_context), 77);
    delete c;
}

TEST_F(SvcauthGssTest, HandOverToAnotherTransportKeepsTheClient)
{
    Transport a;
    establish(a, false);
    Call *c = nullptr;
    ASSERT_EQ(data_call(a, 1100, &c), AUTH_OK);
    authgss_parms before{};
    authgss_parms *copy = dup_authgss_parms(c->parms(), nullptr);
    ASSERT_NE(copy, nullptr);
    before = *copy;
    delete c;

    std::vector<char> buf(200000);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_svc_encode_authgss_clntcred(&x, nullptr, &a.x));
    uint32_t len = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    // Wrong directions.
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(len), XDR_DECODE);
    EXPECT_FALSE(xdr_svc_encode_authgss_clntcred(&x, nullptr, &a.x));
    XDR_DESTROY(&x);

    Transport b;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(len), XDR_DECODE);
    ASSERT_TRUE(xdr_svc_decode_authgss_clntcred(&x, &b.x));
    XDR_DESTROY(&x);
    ASSERT_TRUE(b.has_client());

    // The same caller on the new transport, with the same context.
    Call *d = nullptr;
    ASSERT_EQ(data_call(b, 1101, &d), AUTH_OK);
    const authgss_parms *p = d->parms();
    EXPECT_EQ(p->id, before.id);
    EXPECT_STREQ(p->user, before.user);
    EXPECT_STREQ(p->domain, before.domain);
    EXPECT_STREQ(p->groupdb_type, before.groupdb_type);
    EXPECT_STREQ(p->host, "clienthost");  // the identity names it
    EXPECT_STREQ(p->instance_name, before.instance_name);
    EXPECT_STREQ(p->method_name, "GSS Zentro");
    EXPECT_EQ(p->group_count, before.group_count);
    EXPECT_EQ(p->application_id, before.application_id);
    EXPECT_TRUE(attrlist_equal(p->attributes, before.attributes));
    delete d;
    free_authgss_parms(copy);
    std::free(copy);

    // A truncated hand-over leaves no client behind.
    Transport e;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(len / 2), XDR_DECODE);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(xdr_svc_decode_authgss_clntcred(&x, &e.x));
    testing::internal::GetCapturedStderr();
    XDR_DESTROY(&x);
    EXPECT_FALSE(e.has_client());
}

TEST_F(SvcauthGssTest, DupAndFreeOfParameters)
{
    authgss_parms src{};
    src.id = 3;
    src.user = strdup("u");
    src.domain = strdup("d");
    src.group_count = 2;
    src.group_names = static_cast<char **>(std::calloc(2, sizeof(char *)));
    src.group_sids = static_cast<char **>(std::calloc(2, sizeof(char *)));
    src.group_names[0] = strdup("g0");
    src.group_names[1] = strdup("g1");
    src.group_sids[0] = strdup("s0");  // s1 absent
    attrlist_set(&src.attributes, "a", "1");
    src.expiry = 0x7fffffff;
    src.apptoken.length = 5;
    src.apptoken.value = std::malloc(5);
    std::memcpy(src.apptoken.value, "token", 5);
    src.user_context = std::malloc(8);

    authgss_parms *stored = nullptr;
    authgss_parms *copy = dup_authgss_parms(&src, &stored);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy, stored);
    EXPECT_NE(copy->user, src.user);
    EXPECT_STREQ(copy->user, "u");
    EXPECT_EQ(copy->host, nullptr);
    EXPECT_STREQ(copy->group_names[1], "g1");
    EXPECT_EQ(copy->group_sids[1], nullptr);
    EXPECT_NE(copy->apptoken.value, src.apptoken.value);
    EXPECT_EQ(std::memcmp(copy->apptoken.value, "token", 5), 0);
    EXPECT_EQ(copy->user_context, nullptr);
    EXPECT_EQ(copy->expiry, src.expiry);

    free_authgss_parms(&src);
    EXPECT_EQ(src.user, nullptr);
    free_authgss_parms(copy);
    std::free(copy);
    free_authgss_parms(nullptr);
    EXPECT_EQ(dup_authgss_parms(nullptr, &stored), nullptr);
    EXPECT_EQ(stored, nullptr);
}

TEST_F(SvcauthGssTest, ContextQueriesWithoutAClient)
{
    Transport t;
    gssqjmov1_context *ctx = nullptr;
    EXPECT_EQ(svcauth_get_gsscontext(&t.x, &ctx), EINVAL);
    testing::internal::CaptureStderr();
    EXPECT_EQ(gss_client_set_values(&t.x, nullptr, 1, 2, 3), EINVAL);
    testing::internal::GetCapturedStderr();
    svc_req r{};
    r.rq_xprt = &t.x;
    spawn_user_context *uc = nullptr;
    errinfo *e = svcauth_gss_get_usercontext(&r, &uc);
    EXPECT_NE(e, nullptr);
    err_free(e);
    EXPECT_EQ(uc, nullptr);

    establish(t, false);
    ASSERT_EQ(svcauth_get_gsscontext(&t.x, &ctx), 0);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(gss_client_set_values(&t.x, nullptr, 1234, 2, GSSQJMOV1_F_MUTUAL), 0);
    // The hand-over of a context that is not transferable sends none.
    std::vector<char> buf(100000);
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    ASSERT_TRUE(xdr_svc_encode_authgss_clntcred(&x, nullptr, &t.x));
    uint32_t len = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    Transport b;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(len), XDR_DECODE);
    EXPECT_TRUE(xdr_svc_decode_authgss_clntcred(&x, &b.x));
    XDR_DESTROY(&x);
    EXPECT_FALSE(b.has_client());
}

TEST_F(SvcauthGssTest, ExpiredContextIsDroppedWithAReauthenticationMessage)
{
    Transport t;
    establish(t, true);
    ASSERT_EQ(data_call(t, 1200, nullptr, false), AUTH_OK);
    // The context runs out: the next sealed fragment asks for a refresh.
    ASSERT_EQ(gss_client_set_values(&t.x, nullptr, static_cast<uint32_t>(time(nullptr)), 0,
                                    GSSQJMOV1_F_MUTUAL),
              0);
    unsigned int result = 5;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        __qjmo_svc_sendreply(&t.x, reinterpret_cast<xdrproc_t>(__qjmo_xdr_u_int), &result));
    testing::internal::GetCapturedStderr();
    // The client's end gets the empty control message: marker, length 0.
    unsigned char raw[8] = {};
    ASSERT_EQ(read(t.c.fd[1], raw, sizeof raw), 8);
    const unsigned char want[8] = {0x40, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(raw, want, 8), 0);
    EXPECT_FALSE(t.reply_pending());

    // The record stays without a context: a new initialisation is refused,
    // any other call removes the record, after which one is accepted.
    gssqjmov1_context *ctx = ictx;
    ASSERT_EQ(svcauth_get_gsscontext(&t.x, &ctx), 0);
    EXPECT_EQ(ctx, nullptr);
    gssqjmov1_delete_sec_context(&ictx);
    gssqjmov1_buffer_desc tok = first_token();
    Call init(t, 1201, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
    t.c.args = init_args(tok, RPC_GSS_METHOD_GSSQJMOV1, false, false);
    EXPECT_EQ(init.run(), AUTH_FAILED);
    EXPECT_EQ(data_call(t, 1202, nullptr, false), AUTH_BADCRED);
    EXPECT_FALSE(t.has_client());
    Call again(t, 1203, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
    t.c.args = init_args(tok, RPC_GSS_METHOD_GSSQJMOV1, false, false);
    gssqjmov1_release_buffer(&tok);
    testing::internal::CaptureStderr();
    EXPECT_EQ(again.run(), AUTH_OK);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(t.has_client());
}

TEST_F(SvcauthGssTest, OneWayInitialisationGetsNoReply)
{
    Transport t;
    // An initiator that asks for no mutual step.
    gssqjmov1_buffer_desc tok{};
    uint32_t life = 0, major = 9, flags = GSSQJMOV1_F_ONE_WAY;
    ASSERT_EQ(gssqjmov1_init_sec_context(cred, &ictx, nullptr, nullptr, &tok, &life, &major,
                                         &flags),
              nullptr);
    EXPECT_EQ(major, GSSQJMOV1_S_COMPLETE);
    Call init(t, 1300, cred_body(1, RPCSEC_GSS_INIT, 0, ""));
    t.c.args = init_args(tok, RPC_GSS_METHOD_GSSQJMOV1, false, false);
    gssqjmov1_release_buffer(&tok);
    EXPECT_EQ(init.run(), AUTH_OK);
    EXPECT_FALSE(t.reply_pending());
    // Established all the same: its data calls pass.
    EXPECT_EQ(data_call(t, 1301), AUTH_OK);
}

TEST_F(SvcauthGssTest, LocalUserOfThePeer)
{
    struct Case {
        const char *user;
        bool found;
    } cases[] = {{"root", true}, {"no-such-user-krix", false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.user);
        g_user = k.user;
        Transport t;
        establish(t, false);
        svc_req r{};
        r.rq_xprt = &t.x;
        spawn_user_context *uc = nullptr;
        errinfo *e = svcauth_gss_get_usercontext(&r, &uc);
        if (k.found) {
            EXPECT_EQ(e, nullptr);
            ASSERT_NE(uc, nullptr);
            ASSERT_NE(uc->user, nullptr);
            EXPECT_EQ(uc->user->pw_uid, 0u);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code, 23007);
            EXPECT_EQ(uc, nullptr);
        }
        err_free(e);
        free_spawn_user_context(uc);
        gssqjmov1_delete_sec_context(&ictx);
    }
}

}  // namespace
