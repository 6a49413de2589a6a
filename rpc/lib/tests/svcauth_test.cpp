// Service-side authentication with hand-built calls on an in-memory
// transport: the flavour dispatch against the allowed-methods mask, the
// AUTH_QJMO kinds and their body checks, the connection's credential cache
// with short handles and expiry on the service clock, login nonces and the
// digest check, AUTH_UNIX limits and user contexts, and the hand-over of a
// connection's credential state to another transport.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "liblocal/data/qjrandom.h"
#include "liblocal/proc/qjspawn.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth_methods.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svcauth.h"
#include "rpc/lib/xdr/xdr_mem.h"

// The service clock reads time(); the tests here stop it and move it on,
// so cache entries age without waiting.
namespace {
std::atomic<long> Clock_shift{0};
std::atomic<time_t> Clock_frozen{0};
}  // namespace
extern "C" time_t time(time_t *out) noexcept
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t base = Clock_frozen.load();
    time_t now = (base ? base : ts.tv_sec) + Clock_shift.load();
    if (out)
        *out = now;
    return now;
}

namespace {

// Hand-built XDR bytes.
struct Wire {
    std::string b;
    Wire &u32(uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<char>((v >> s) & 0xff));
        return *this;
    }
    Wire &str(const std::string &s)
    {
        u32(static_cast<uint32_t>(s.size()));
        b += s;
        while (b.size() % 4)
            b.push_back('\0');
        return *this;
    }
};

uint32_t be32(const char *p)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

std::string full_cred(const std::string &bytes)
{
    return Wire().u32(0).str(bytes).b;
}
std::string short_cred(uint32_t h, uint32_t kind = 1)
{
    return Wire().u32(kind).u32(h).b;
}
std::string login_cred(const std::string &user, const std::string &digest,
                       const std::string &domain)
{
    return Wire().u32(3).str(user).str(digest).str(domain).b;
}
std::string nonce_req()
{
    return Wire().u32(5).b;
}

// What the transport was asked to send.
struct Sent {
    int32_t rp_stat;
    int32_t stat;
    opaque_auth verf;
    std::string verf_body;
    std::string results;
};

struct Xprt {
    SVCXPRT x{};
    std::vector<Sent> sent;
    explicit Xprt(const char *peer = "127.0.0.1");
};

Xprt *xprt_of(SVCXPRT *x)
{
    return reinterpret_cast<Xprt *>(x);
}

bool_t x_reply(SVCXPRT *x, rpc_msg *m)
{
    Sent s{};
    s.rp_stat = m->rm_reply.rp_stat;
    if (s.rp_stat == MSG_ACCEPTED) {
        s.stat = m->acpted_rply.ar_stat;
        s.verf = m->acpted_rply.ar_verf;
        if (s.verf.oa_base)
            s.verf_body.assign(s.verf.oa_base, s.verf.oa_length);
        if (m->acpted_rply.ar_results.proc) {
            char buf[1024];
            XDR xdrs;
            __qjmo_xdrmem_create(&xdrs, buf, sizeof buf, XDR_ENCODE);
            if (m->acpted_rply.ar_results.proc(&xdrs, m->acpted_rply.ar_results.where))
                s.results.assign(buf, XDR_GETPOS(&xdrs));
            XDR_DESTROY(&xdrs);
        }
    }
    xprt_of(x)->sent.push_back(s);
    return TRUE;
}

bool_t x_control(SVCXPRT *, int, void *)
{
    return TRUE;
}
bool_t x_recv(SVCXPRT *, rpc_msg *)
{
    return FALSE;
}
int x_stat(SVCXPRT *)
{
    return XPRT_IDLE;
}
void x_destroy(SVCXPRT *, rpc_t_varp *) {}

const svc_xprt_ops X_ops = {x_recv, x_stat, svc_dummy1, x_reply, svc_dummy1, x_control, x_destroy};

Xprt::Xprt(const char *peer)
{
    static_assert(offsetof(Xprt, x) == 0);
    x.xp_ops = &X_ops;
    if (std::strchr(peer, ':')) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&x.xp_raddr);
        a->sin6_family = AF_INET6;
        inet_pton(AF_INET6, peer, &a->sin6_addr);
    } else {
        auto *a = reinterpret_cast<sockaddr_in *>(&x.xp_raddr);
        a->sin_family = AF_INET;
        inet_pton(AF_INET, peer, &a->sin_addr);
    }
}

// One call through _authenticate_varp, as the dispatcher makes it.
struct Call {
    alignas(std::max_align_t) char area[SVC_RQCRED_SIZE];
    char bodies[SVC_CREDAREA_SIZE];
    rpc_msg msg{};
    svc_req req{};
    int no_dispatch = -1;
    int why = -1;

    Call(Xprt &t, int32_t flavor, const std::string &cred)
    {
        std::memset(area, 0xa5, sizeof area);
        msg.rm_direction = CALL;
        msg.rm_call.cb_cred.oa_flavor = flavor;
        msg.rm_call.cb_cred.oa_base = bodies;
        msg.rm_call.cb_cred.oa_length = static_cast<uint32_t>(cred.size());
        std::memcpy(bodies, cred.data(), cred.size());
        msg.rm_call.cb_verf.oa_base = bodies + MAX_AUTH_BYTES;
        req.rq_cred = msg.rm_call.cb_cred;
        req.rq_clntcred = area;
        req.rq_xprt = &t.x;
        why = _authenticate_varp(&req, &msg, &no_dispatch, get_rpc_t_varp());
    }
    ~Call()
    {
        if (req.rq_clntcred != area)
            std::free(req.rq_clntcred);
    }
    authqjmo_cred *qjmo() { return static_cast<authqjmo_cred *>(req.rq_clntcred); }
    authunix_parms *unix_parms() { return static_cast<authunix_parms *>(req.rq_clntcred); }
    // The transport's reply verifier as two words.
    std::vector<uint32_t> verf() const
    {
        const opaque_auth &v = req.rq_xprt->xp_verf;
        std::vector<uint32_t> w;
        for (uint32_t i = 0; v.oa_base && i + 4 <= v.oa_length; i += 4)
            w.push_back(be32(v.oa_base + i));
        return w;
    }
};

// A method table that gives every peer the same mask.
int Table_mask = AUTH_METHODS_DEFAULT;
bool Table_fails = false;
errinfo *fixed_lookup(auth_methods *, const sockaddr *, int *mask)
{
    if (Table_fails)
        return err_set(1, EHOSTUNREACH);
    *mask = Table_mask;
    return nullptr;
}
void fixed_free(auth_methods *) {}
const auth_methods_ops Fixed_ops = {fixed_lookup, fixed_free};
auth_methods Fixed_table = {&Fixed_ops, nullptr};

class SvcAuth : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_global_auth_methods(nullptr);
        set_support_authqjmo_login(0);
        svcauth_disable_auth_check(0);
        Clock_shift = 0;
        Clock_frozen = 0;
        Clock_frozen = time(nullptr);
        svc_time_reset();
    }
    void TearDown() override
    {
        set_global_auth_methods(nullptr);
        set_support_authqjmo_login(0);
        svcauth_disable_auth_check(0);
        Table_fails = false;
        Clock_shift = 0;
        Clock_frozen = 0;
        svc_time_reset();
        for (Xprt *t : {&a, &b})
            if (t->x.xp_auth.ad_destroy)
                t->x.xp_auth.ad_destroy(&t->x);
    }
    static void mask(int m)
    {
        Table_mask = m;
        set_global_auth_methods(&Fixed_table);
    }
    static void advance(long seconds)
    {
        Clock_shift += seconds;
        svc_time_reset();
    }
    Xprt a, b;
};

// The login digest a client sends: SHA-1(nonce || SHA-1(password)) as text.
std::string client_digest(const std::string &nonce, const std::string &password)
{
    unsigned char pw[20], d[20];
    SHA1(reinterpret_cast<const unsigned char *>(password.data()), password.size(), pw);
    std::string in = nonce + std::string(reinterpret_cast<char *>(pw), 20);
    SHA1(reinterpret_cast<const unsigned char *>(in.data()), in.size(), d);
    char text[48];
    sha1_to_qjmostr(d, text, sizeof text);
    return text;
}

// Runs a nonce request and returns the nonce bytes from the reply.
std::string get_nonce(Xprt &t)
{
    size_t before = t.sent.size();
    Call c(t, AUTH_QJMO, nonce_req());
    EXPECT_EQ(c.why, AUTH_OK);
    EXPECT_EQ(c.no_dispatch, 1);
    if (t.sent.size() != before + 1)
        return {};
    const Sent &s = t.sent.back();
    EXPECT_EQ(s.rp_stat, MSG_ACCEPTED);
    EXPECT_EQ(s.stat, SUCCESS);
    EXPECT_EQ(s.verf.oa_flavor, AUTH_QJMO);
    if (s.results.size() != 12)
        return {};
    EXPECT_EQ(be32(s.results.data()), 8u);
    return s.results.substr(4, 8);
}

// ---- flavour dispatch ------------------------------------------------------------------

TEST_F(SvcAuth, FlavourDispatchAgainstTheMask)
{
    struct Case {
        int mask;  // -1: no table
        const char *peer;
        int32_t flavor;
        std::string cred;
        int login;
        int why;
    } cases[] = {
        {16, "127.0.0.1", AUTH_UNIX, "", 0, AUTH_TOOWEAK},                     // 16 > 2
        {1, "127.0.0.1", RPCSEC_GSS, "", 0, AUTH_REJECTEDCRED},                // 1 < 16
        {24, "127.0.0.1", AUTH_QJMO, full_cred("tok"), 1, AUTH_REJECTEDCRED},  // no bit 4
        {24, "127.0.0.1", AUTH_QJMO, nonce_req(), 1, AUTH_OK},
        {24, "127.0.0.1", AUTH_QJMO, nonce_req(), 0, AUTH_REJECTEDCRED},      // login support off
        {4, "127.0.0.1", AUTH_QJMO, full_cred("tok"), 0, AUTH_REJECTEDCRED},  // 4 < 10
        {2, "127.0.0.1", AUTH_QJMO, full_cred("tok"), 0, AUTH_REJECTEDCRED},  // no bit 4
        {6, "127.0.0.1", AUTH_QJMO, full_cred("tok"), 0, AUTH_OK},
        {2, "127.0.0.1", AUTH_QJMO, nonce_req(), 1, AUTH_REJECTEDCRED},  // no bit 8
        {31, "127.0.0.1", AUTH_SHORT, "", 0, AUTH_TOOWEAK},              // no method bits at all
        {31, "127.0.0.1", 4711, "", 0, AUTH_TOOWEAK},
        {0, "127.0.0.1", 4711, "", 0, AUTH_REJECTEDCRED},
        {31, "198.51.100.1", AUTH_NONE, "", 0, AUTH_OK},  // configured: remote allowed
        {-1, "127.0.0.1", AUTH_NONE, "", 0, AUTH_OK},
        {-1, "::1", AUTH_NONE, "", 0, AUTH_OK},
        {-1, "198.51.100.1", AUTH_NONE, "", 0, AUTH_TOOWEAK},  // unconfigured: loopback only
        {-1, "2001:db8::1", AUTH_UNIX, "", 0, AUTH_TOOWEAK},
        {-1, "198.51.100.1", AUTH_QJMO, full_cred("tok"), 0, AUTH_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.mask << " " << c.peer << " flavour "
                                        << c.flavor << " body " << c.cred.size());
        if (c.mask < 0)
            set_global_auth_methods(nullptr);
        else
            mask(c.mask);
        set_support_authqjmo_login(c.login);
        Xprt t(c.peer);
        {
            Call call(t, c.flavor, c.cred);
            EXPECT_EQ(call.why, c.why);
            if (c.why != AUTH_OK) {
                EXPECT_EQ(t.x.xp_verf.oa_flavor, AUTH_NONE);
            }
        }
        if (t.x.xp_auth.ad_destroy)
            t.x.xp_auth.ad_destroy(&t.x);
    }
}

TEST_F(SvcAuth, FailingTableLookupFallsBackToTheDefaultForLoopbackOnly)
{
    mask(16);
    Table_fails = true;
    Xprt local("127.0.0.1"), remote("198.51.100.1");
    EXPECT_EQ(Call(local, AUTH_NONE, "").why, AUTH_OK);
    EXPECT_EQ(Call(remote, AUTH_NONE, "").why, AUTH_TOOWEAK);
}

TEST_F(SvcAuth, DisabledCheckAcceptsAllButGss)
{
    mask(16);
    EXPECT_EQ(svcauth_disable_auth_check(1), 0);
    Xprt remote("198.51.100.1");
    EXPECT_EQ(Call(remote, AUTH_NONE, "").why, AUTH_OK);
    EXPECT_EQ(Call(remote, AUTH_QJMO, "").why, AUTH_OK);
    EXPECT_EQ(Call(remote, RPCSEC_GSS, "").why, AUTH_REJECTEDCRED);
    EXPECT_EQ(svcauth_disable_auth_check(0), 1);
    EXPECT_EQ(__qjmo_svcauth_short(nullptr, nullptr), AUTH_REJECTEDCRED);
}

TEST_F(SvcAuth, SettingsAreStored)
{
    EXPECT_EQ(get_support_authqjmo_login(), 0);
    set_support_authqjmo_login(7);
    EXPECT_EQ(get_support_authqjmo_login(), 1);
    auto cb = [](svc_req *, SVCXPRT *) -> void * { return nullptr; };
    svc_set_auth_callback(cb);
    EXPECT_EQ(get_rpc_p_varp()->svc_auth_callback, static_cast<svc_auth_callback_t>(cb));
    svc_set_auth_callback(nullptr);
}

// ---- AUTH_QJMO bodies ------------------------------------------------------------------

TEST_F(SvcAuth, QjmoBodyChecks)
{
    set_support_authqjmo_login(1);
    std::string u255(255, 'u'), u256(256, 'u');
    struct Case {
        std::string what;
        std::string cred;
        bool with_nonce;
        int why;
    } cases[] = {
        {"empty", "", false, AUTH_BADCRED},
        {"3 bytes", std::string("\0\0\0", 3), false, AUTH_BADCRED},
        {"unknown kind", Wire().u32(6).u32(0).b, false, AUTH_BADCRED},
        {"negative kind", Wire().u32(0xffffffffu).b, false, AUTH_BADCRED},
        {"full, empty token", full_cred(""), false, AUTH_OK},
        {"full, length beyond body", Wire().u32(0).u32(9).u32(0).b, false, AUTH_BADCRED},
        {"full, no length", Wire().u32(0).b, false, AUTH_BADCRED},
        {"short, no handle", Wire().u32(1).b, false, AUTH_BADCRED},
        {"kind 2, 32744", Wire().u32(2).u32(32744).b, false, AUTH_OK},
        {"kind 2, 32745", Wire().u32(2).u32(32745).b, false, AUTH_BADCRED},
        {"login, 255-byte user", login_cred(u255, "d", ""), true, AUTH_OK},
        {"login, 256-byte user", login_cred(u256, "d", ""), true, AUTH_BADCRED},
        {"login, 256-byte domain", login_cred("u", "d", u256), true, AUTH_BADCRED},
        {"login, cut in the digest", login_cred("u", "digest", "").substr(0, 14), true,
         AUTH_BADCRED},
        {"login, no domain", Wire().u32(3).str("u").str("d").b, true, AUTH_BADCRED},
        {"login without a nonce", login_cred("u", "d", ""), false, AUTH_REJECTEDCRED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Xprt t;
        if (c.with_nonce) {
            ASSERT_EQ(get_nonce(t).size(), 8u);
        }
        Call call(t, AUTH_QJMO, c.cred);
        EXPECT_EQ(call.why, c.why);
        EXPECT_EQ(call.no_dispatch, 0);
        if (c.why == AUTH_OK && c.cred.size() >= 8 && be32(c.cred.data()) == 2) {
            EXPECT_EQ(call.verf(), (std::vector<uint32_t>{2, 32744}));
        }
        if (c.why == AUTH_OK && be32(c.cred.data()) == 3) {
            EXPECT_STREQ(call.qjmo()->user, u255.c_str());
            EXPECT_EQ(call.qjmo()->kind, AUTHQJMO_LOGIN);
        }
        if (t.x.xp_auth.ad_destroy)
            t.x.xp_auth.ad_destroy(&t.x);
    }
}

TEST_F(SvcAuth, FullCredentialThenShortHandle)
{
    std::string token = "credential bytes \x01\x02";
    uint32_t id;
    {
        Call c(a, AUTH_QJMO, full_cred(token));
        ASSERT_EQ(c.why, AUTH_OK);
        EXPECT_EQ(c.no_dispatch, 0);
        std::vector<uint32_t> v = c.verf();
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v[0], 1u);
        id = v[1];
        EXPECT_NE(id, 0u);
        EXPECT_EQ(a.x.xp_verf.oa_flavor, AUTH_QJMO);
        EXPECT_EQ(c.qjmo()->kind, AUTHQJMO_TOKEN);
        EXPECT_EQ(c.qjmo()->handle, id);
        EXPECT_EQ(std::string(c.qjmo()->token, c.qjmo()->length), token);
        EXPECT_EQ(a.x.xp_auth.ad_flavor, AUTH_QJMO);
    }
    {
        Call c(a, AUTH_QJMO, short_cred(id));
        ASSERT_EQ(c.why, AUTH_OK);
        EXPECT_EQ(c.verf(), (std::vector<uint32_t>{1, id}));
        EXPECT_EQ(c.qjmo()->kind, AUTHQJMO_TOKEN);
        EXPECT_EQ(std::string(c.qjmo()->token, c.qjmo()->length), token);
        EXPECT_EQ(c.qjmo()->handle, id);
    }
    EXPECT_EQ(Call(a, AUTH_QJMO, short_cred(id + 1)).why, AUTH_BADCRED);
    // A short handle on another connection that never sent a credential.
    EXPECT_EQ(Call(b, AUTH_QJMO, short_cred(id)).why, AUTH_BADCRED);

    // Short handles do not renew the entry: 3600 s after the full credential it is gone.
    advance(3599);
    EXPECT_EQ(Call(a, AUTH_QJMO, short_cred(id)).why, AUTH_OK);
    advance(1);
    EXPECT_EQ(Call(a, AUTH_QJMO, short_cred(id)).why, AUTH_BADCRED);
    EXPECT_EQ(a.x.xp_auth.ad_data, nullptr);
    // The full credential again starts a new entry with a new id.
    Call again(a, AUTH_QJMO, full_cred(token));
    ASSERT_EQ(again.why, AUTH_OK);
    EXPECT_NE(again.verf()[1], id);
}

TEST_F(SvcAuth, NoExpiryTransportKeepsItsEntry)
{
    a.x.xp_noexpiry = 1;
    Call c(a, AUTH_QJMO, full_cred("t"));
    ASSERT_EQ(c.why, AUTH_OK);
    uint32_t id = c.verf()[1];
    advance(100000);
    EXPECT_EQ(Call(a, AUTH_QJMO, short_cred(id)).why, AUTH_OK);
}

TEST_F(SvcAuth, IdsAreRandomAndNeverRepeatTheLastOne)
{
    // Not the next number after one seen, nor after a handed-over id.
    svcauth_qjmo_set_id(0xfffffffeu);
    std::set<uint32_t> seen;
    uint32_t last = 0xfffffffeu;
    int successors = 0;
    for (int i = 0; i < 64; ++i) {
        uint32_t id = svcauth_qjmo_next_id();
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, last);
        successors += id == last + 1;
        seen.insert(id);
        last = id;
    }
    EXPECT_LE(successors, 1);
    EXPECT_GE(seen.size(), 63u);
    Call c1(a, AUTH_QJMO, full_cred("t"));
    Call c2(b, AUTH_QJMO, full_cred("t"));
    EXPECT_NE(c1.verf()[1], c2.verf()[1]);
    EXPECT_NE(c2.verf()[1], c1.verf()[1] + 1);

    // A short handle with an id another connection holds stands for nobody
    // on a connection that has none.
    Xprt fresh;
    EXPECT_EQ(Call(fresh, AUTH_QJMO, short_cred(c2.verf()[1])).why, AUTH_BADCRED);
    set_support_authqjmo_login(1);
    EXPECT_EQ(Call(fresh, AUTH_QJMO, short_cred(c2.verf()[1], AUTHQJMO_SHORT_NOEXP)).why,
              AUTH_BADCRED);
    qjmoauth_cache_destroy(&fresh.x);
}

TEST_F(SvcAuth, NonceGoesStaleWithItsEntry)
{
    set_support_authqjmo_login(1);
    std::string nonce = get_nonce(a);
    ASSERT_EQ(nonce.size(), 8u);
    advance(SVCAUTH_QJMO_LIFETIME);
    EXPECT_EQ(Call(a, AUTH_QJMO, login_cred("u", client_digest(nonce, "pw"), "")).why,
              AUTH_REJECTEDCRED);
}

TEST_F(SvcAuth, LongCredentialGetsItsOwnArea)
{
    std::string token(SVCAUTH_QJMO_ROOM + 40, 'x');
    token[0] = 'A';
    token.back() = 'Z';
    Call c(a, AUTH_QJMO, full_cred(token));
    ASSERT_EQ(c.why, AUTH_OK);
    EXPECT_NE(c.req.rq_clntcred, static_cast<void *>(c.area));
    EXPECT_EQ(std::string(c.qjmo()->token, c.qjmo()->length), token);
    // Longest body there is, token filling the dispatcher's room exactly.
    std::string fits(SVCAUTH_QJMO_ROOM - 8, 'y');
    Call d(b, AUTH_QJMO, full_cred(fits));
    ASSERT_EQ(d.why, AUTH_OK);
    EXPECT_EQ(d.req.rq_clntcred, static_cast<void *>(d.area));
    EXPECT_EQ(std::string(d.qjmo()->token, d.qjmo()->length), fits);
}

TEST_F(SvcAuth, OtherFlavoursPrivateDataGivesWay)
{
    static int destroyed = 0;
    destroyed = 0;
    a.x.xp_auth.ad_flavor = RPCSEC_GSS;
    a.x.xp_auth.ad_data = &destroyed;
    a.x.xp_auth.ad_destroy = [](SVCXPRT *x) {
        ++destroyed;
        x->xp_auth = {};
    };
    ASSERT_EQ(Call(a, AUTH_QJMO, full_cred("t")).why, AUTH_OK);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(a.x.xp_auth.ad_flavor, AUTH_QJMO);
    EXPECT_EQ(a.x.xp_auth.ad_destroy, qjmoauth_cache_destroy);
    qjmoauth_cache_destroy(&a.x);
    EXPECT_EQ(a.x.xp_auth.ad_data, nullptr);
    EXPECT_EQ(a.x.xp_auth.ad_flavor, 0);
    EXPECT_EQ(a.x.xp_auth.ad_destroy, nullptr);
}

// ---- logins --------------------------------------------------------------------------------

TEST_F(SvcAuth, NonceLoginAndShortLoginHandle)
{
    set_support_authqjmo_login(1);
    std::string nonce = get_nonce(a);
    ASSERT_EQ(nonce.size(), 8u);
    ASSERT_EQ(a.sent.size(), 1u);
    const std::string &vb = a.sent[0].verf_body;
    ASSERT_EQ(vb.size(), 8u);
    EXPECT_EQ(be32(vb.data()), 4u);
    uint32_t id = be32(vb.data() + 4);
    // Two nonces on two connections differ.
    set_support_authqjmo_login(1);
    EXPECT_NE(get_nonce(b), nonce);

    std::string digest = client_digest(nonce, "s3cret");
    {
        Call c(a, AUTH_QJMO, login_cred("alice", digest, "corp"));
        ASSERT_EQ(c.why, AUTH_OK);
        EXPECT_EQ(c.no_dispatch, 0);
        EXPECT_EQ(c.verf(), (std::vector<uint32_t>{4, id}));
        authqjmo_cred *q = c.qjmo();
        EXPECT_EQ(q->kind, AUTHQJMO_LOGIN);
        EXPECT_STREQ(q->user, "alice");
        EXPECT_EQ(q->digest, digest);
        EXPECT_STREQ(q->domain, "corp");
        EXPECT_EQ(q->handle, id);
        ASSERT_NE(q->token, nullptr);  // the connection's looked-up host
        char host[256];
        ASSERT_EQ(svc_req_client(&c.req, host, sizeof host), nullptr);
        EXPECT_STREQ(q->token, host);
        ASSERT_EQ(q->nonce_len, 8u);
        EXPECT_EQ(std::string(q->nonce, 8), nonce);

        unsigned char pw[20];
        SHA1(reinterpret_cast<const unsigned char *>("s3cret"), 6, pw);
        EXPECT_EQ(svcauth_qjmo_login_verify(q, pw), 1);
        pw[19] ^= 1;
        EXPECT_EQ(svcauth_qjmo_login_verify(q, pw), 0);
        EXPECT_EQ(svcauth_qjmo_login_verify(nullptr, pw), 0);
    }
    {
        Call c(a, AUTH_QJMO, short_cred(id, AUTHQJMO_SHORT_NOEXP));
        ASSERT_EQ(c.why, AUTH_OK);
        EXPECT_EQ(c.verf(), (std::vector<uint32_t>{4, id}));
        EXPECT_EQ(c.qjmo()->kind, AUTHQJMO_LOGIN);
        EXPECT_STREQ(c.qjmo()->user, "alice");
        EXPECT_EQ(std::string(c.qjmo()->nonce, c.qjmo()->nonce_len), nonce);
    }
    EXPECT_EQ(Call(a, AUTH_QJMO, short_cred(id + 7, AUTHQJMO_SHORT_NOEXP)).why, AUTH_BADCRED);

    // A full credential releases the login and its nonce: a replayed login fails.
    ASSERT_EQ(Call(a, AUTH_QJMO, full_cred("t")).why, AUTH_OK);
    EXPECT_EQ(Call(a, AUTH_QJMO, login_cred("alice", digest, "corp")).why, AUTH_REJECTEDCRED);
}

TEST_F(SvcAuth, DigestForAnotherNonceDoesNotVerify)
{
    set_support_authqjmo_login(1);
    std::string nonce = get_nonce(a);
    ASSERT_EQ(nonce.size(), 8u);
    std::string other = nonce;
    other[0] = static_cast<char>(other[0] ^ 0x55);
    Call c(a, AUTH_QJMO, login_cred("bob", client_digest(other, "pw"), ""));
    ASSERT_EQ(c.why, AUTH_OK);
    unsigned char pw[20];
    SHA1(reinterpret_cast<const unsigned char *>("pw"), 2, pw);
    EXPECT_EQ(svcauth_qjmo_login_verify(c.qjmo(), pw), 0);
}

TEST_F(SvcAuth, SecretsStayOutOfDebugLines)
{
    set_support_authqjmo_login(1);
    int32_t old = Debug;
    Debug = 12;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    std::string nonce = get_nonce(a);
    std::string digest = client_digest(nonce, "pw");
    {
        Call c(a, AUTH_QJMO, login_cred("carol", digest, ""));
    }
    {
        Call c(b, AUTH_QJMO, full_cred("TOKEN-SECRET-BYTES"));
    }
    std::string out = testing::internal::GetCapturedStderr() +
                      testing::internal::GetCapturedStdout();
    Debug = old;
    EXPECT_EQ(out.find(digest), std::string::npos);
    EXPECT_EQ(out.find("TOKEN-SECRET-BYTES"), std::string::npos);
    EXPECT_EQ(out.find(nonce), std::string::npos);
}

// ---- AUTH_UNIX -------------------------------------------------------------------------

std::string unix_cred(const std::string &mach, uint32_t uid, uint32_t gid,
                      const std::vector<uint32_t> &gids)
{
    Wire w;
    w.u32(777).str(mach).u32(uid).u32(gid).u32(static_cast<uint32_t>(gids.size()));
    for (uint32_t g : gids)
        w.u32(g);
    return w.b;
}

TEST_F(SvcAuth, UnixLimitsAndLookedUpName)
{
    mask(31);
    Xprt remote("198.51.100.1");
    std::vector<uint32_t> g512(512, 7), g513(513, 7);
    struct Case {
        std::string cred;
        int why;
    } cases[] = {
        {unix_cred("sent.example", 5, 6, g512), AUTH_OK},
        {unix_cred("m", 5, 6, g513), AUTH_BADCRED},
        {unix_cred(std::string(255, 'm'), 5, 6, {}), AUTH_OK},
        {unix_cred(std::string(256, 'm'), 5, 6, {}), AUTH_BADCRED},
        {unix_cred("m", 5, 6, {1, 2}).substr(0, 28), AUTH_BADCRED},
        {std::string(4, '\0'), AUTH_BADCRED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.cred.size());
        Call c(remote, AUTH_UNIX, k.cred);
        EXPECT_EQ(c.why, k.why);
        if (k.why == AUTH_OK) {
            EXPECT_STREQ(c.unix_parms()->aup_machname, "198.51.100.1");
            EXPECT_EQ(c.unix_parms()->aup_uid, 5);
            EXPECT_EQ(c.unix_parms()->aup_time, 777u);
        }
    }
    Call root(remote, AUTH_UNIX, unix_cred("m", 0, 0, {0, 4}));
    ASSERT_EQ(root.why, AUTH_OK);
    EXPECT_EQ(root.unix_parms()->aup_uid, SVCAUTH_NOBODY_ID);
    EXPECT_EQ(root.unix_parms()->aup_gid, SVCAUTH_NOBODY_ID);
    EXPECT_EQ(root.unix_parms()->aup_gids[0], static_cast<uint32_t>(SVCAUTH_NOBODY_ID));
    EXPECT_EQ(root.unix_parms()->aup_gids[1], 4u);
}

TEST_F(SvcAuth, UserContexts)
{
    Call me(a, AUTH_UNIX, unix_cred("m", static_cast<uint32_t>(getuid()), 1, {}));
    ASSERT_EQ(me.why, AUTH_OK);
    spawn_user_context *ctx = nullptr;
    ASSERT_EQ(svcauth_get_usercontext(&me.req, &ctx), nullptr);
    ASSERT_NE(ctx, nullptr);
    ASSERT_NE(ctx->user, nullptr);
    EXPECT_EQ(ctx->user->pw_uid, getuid());
    free_spawn_user_context(ctx);

    Call nobody(a, AUTH_UNIX, unix_cred("m", 3999999, 1, {}));
    errinfo *err = svcauth_unix_get_usercontext(&nobody.req, &ctx);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 84840);
    EXPECT_EQ(err->code, 23007);
    EXPECT_NE(std::string(err->text).find("3999999"), std::string::npos) << err->text;
    EXPECT_EQ(ctx, nullptr);
    err_free(err);

    Call q(a, AUTH_QJMO, full_cred("t"));
    err = svcauth_get_usercontext(&q.req, &ctx);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->structext.id, 2498);
    EXPECT_EQ(err->code, 23007);
    err_free(err);
}

// ---- hand-over -----------------------------------------------------------------------------

std::string encode_handover(svc_req *req)
{
    std::vector<char> buf(70000);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    bool ok = xdr_svc_encode_clntcred(&x, req);
    std::string out(buf.data(), ok ? XDR_GETPOS(&x) : 0);
    XDR_DESTROY(&x);
    EXPECT_TRUE(ok);
    return out;
}

bool decode_handover(std::string bytes, SVCXPRT *to)
{
    XDR x;
    __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    bool ok = xdr_svc_decode_clntcred(&x, to);
    XDR_DESTROY(&x);
    return ok;
}

TEST_F(SvcAuth, HandOverOfAFullCredential)
{
    std::string token = "handed-over token";
    std::string wire;
    uint32_t id;
    {
        Call c(a, AUTH_QJMO, full_cred(token));
        ASSERT_EQ(c.why, AUTH_OK);
        id = c.verf()[1];
        wire = encode_handover(&c.req);
    }
    // Wire form: flavour, verifier, handle, the credential.
    Wire want;
    want.u32(AUTH_QJMO).u32(AUTH_QJMO).u32(8).u32(1).u32(id).u32(id).u32(0).str(token);
    EXPECT_EQ(wire, want.b);

    svcauth_qjmo_set_id(5);  // another process's counter
    ASSERT_TRUE(decode_handover(wire, &b.x));
    EXPECT_EQ(b.x.xp_verf.oa_flavor, AUTH_QJMO);
    ASSERT_EQ(b.x.xp_verf.oa_length, 8u);
    EXPECT_EQ(be32(b.x.xp_verf.oa_base + 4), id);
    {
        Call c(b, AUTH_QJMO, short_cred(id));
        ASSERT_EQ(c.why, AUTH_OK);
        EXPECT_EQ(std::string(c.qjmo()->token, c.qjmo()->length), token);
    }
    EXPECT_NE(svcauth_qjmo_next_id(), id);  // the handed-over id is not given out again

    // Every cut of the stream fails cleanly.
    for (size_t n = 0; n < wire.size(); ++n) {
        Xprt t;
        EXPECT_FALSE(decode_handover(wire.substr(0, n), &t.x)) << n;
        if (t.x.xp_auth.ad_destroy)
            t.x.xp_auth.ad_destroy(&t.x);
    }
    // Other flavours carry nothing more.
    Call none(a, AUTH_NONE, "");
    EXPECT_EQ(encode_handover(&none.req), Wire().u32(0).b);
    Xprt t;
    EXPECT_TRUE(decode_handover(Wire().u32(0).b, &t.x));
}

// One datagram socket serves every peer: each sender has its own entry,
// and a nonce is used up by the first login made with it.
TEST_F(SvcAuth, DatagramPeersKeepTheirOwnStateAndNoncesAreUsedOnce)
{
    set_support_authqjmo_login(1);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    Xprt d("127.0.0.1");
    d.x.xp_sock = fd;
    auto as_peer = [&](const char *addr, uint16_t port) {
        auto *a4 = reinterpret_cast<sockaddr_in *>(&d.x.xp_raddr);
        inet_pton(AF_INET, addr, &a4->sin_addr);
        a4->sin_port = htons(port);
    };
    const std::string token = "credential of the first peer";
    as_peer("127.0.0.1", 4000);
    uint32_t id;
    {
        Call c(d, AUTH_QJMO, full_cred(token));
        ASSERT_EQ(c.why, AUTH_OK);
        id = c.verf()[1];
    }
    const std::string digest_a = [&] {
        std::string n = get_nonce(d);
        return client_digest(n, "pw");
    }();
    struct Case {
        const char *addr;
        uint16_t port;
        std::string cred;
        int why;
    } cases[] = {
        // Another address or port with the first peer's short handle.
        {"127.0.0.2", 4000, short_cred(id), AUTH_BADCRED},
        {"127.0.0.1", 4001, short_cred(id), AUTH_BADCRED},
        {"127.0.0.2", 4000, short_cred(id, AUTHQJMO_SHORT_NOEXP), AUTH_BADCRED},
        // The first peer's login replayed from elsewhere while its nonce is current.
        {"127.0.0.2", 4000, login_cred("alice", digest_a, "corp"), AUTH_REJECTEDCRED},
        // The first peer logs in once; the same login again is refused.
        {"127.0.0.1", 4000, login_cred("alice", digest_a, "corp"), AUTH_OK},
        {"127.0.0.1", 4000, login_cred("alice", digest_a, "corp"), AUTH_REJECTEDCRED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.addr) + ":" + std::to_string(k.port));
        as_peer(k.addr, k.port);
        Call c(d, AUTH_QJMO, k.cred);
        EXPECT_EQ(c.why, k.why);
    }
    // A second peer's own login works beside the first peer's entry.
    as_peer("127.0.0.2", 4000);
    std::string nb = get_nonce(d);
    {
        Call c(d, AUTH_QJMO, login_cred("bob", client_digest(nb, "pw2"), ""));
        ASSERT_EQ(c.why, AUTH_OK);
        EXPECT_STREQ(c.qjmo()->user, "bob");
    }
    as_peer("127.0.0.1", 4000);
    {
        Call c(d, AUTH_QJMO, full_cred(token));
        ASSERT_EQ(c.why, AUTH_OK);
        id = c.verf()[1];
    }
    {
        Call c(d, AUTH_QJMO, short_cred(id));
        ASSERT_EQ(c.why, AUTH_OK);
        EXPECT_EQ(std::string(c.qjmo()->token, c.qjmo()->length), token);
    }
    // The transport's destroy function frees every peer's entry.
    ASSERT_NE(d.x.xp_auth.ad_destroy, nullptr);
    d.x.xp_auth.ad_destroy(&d.x);
    EXPECT_EQ(d.x.xp_auth.ad_data, nullptr);
    close(fd);
}

// On a datagram transport too, another flavour's private data is destroyed
// before the sender's filed entry is lent, even with only its flavour or
// only its data set.
TEST_F(SvcAuth, OtherFlavoursPrivateDataGivesWayOnADatagramTransport)
{
    static int destroyed = 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    struct Case {
        int32_t flavor;
        void *data;
    } cases[] = {{RPCSEC_GSS, nullptr}, {0, &destroyed}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.flavor);
        Xprt d("127.0.0.1");
        d.x.xp_sock = fd;
        ASSERT_EQ(Call(d, AUTH_QJMO, full_cred("t")).why, AUTH_OK);
        destroyed = 0;  // the peer's entry stays filed; the other flavour takes the slot
        d.x.xp_auth.ad_flavor = k.flavor;
        d.x.xp_auth.ad_data = k.data;
        d.x.xp_auth.ad_destroy = [](SVCXPRT *x) {
            ++destroyed;
            x->xp_auth = {};
        };
        EXPECT_EQ(Call(d, AUTH_QJMO, full_cred("t")).why, AUTH_OK);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(d.x.xp_auth.ad_flavor, AUTH_QJMO);
        ASSERT_NE(d.x.xp_auth.ad_destroy, nullptr);
        d.x.xp_auth.ad_destroy(&d.x);
    }
    close(fd);
}

TEST_F(SvcAuth, HandOverOfALogin)
{
    set_support_authqjmo_login(1);
    std::string nonce = get_nonce(a);
    ASSERT_EQ(nonce.size(), 8u);
    std::string digest = client_digest(nonce, "pw");
    std::string wire;
    uint32_t id;
    {
        Call c(a, AUTH_QJMO, login_cred(std::string(200, 'L'), digest, "dom"));
        ASSERT_EQ(c.why, AUTH_OK);
        id = c.verf()[1];
        wire = encode_handover(&c.req);
    }
    ASSERT_TRUE(decode_handover(wire, &b.x));
    Call c(b, AUTH_QJMO, short_cred(id, AUTHQJMO_SHORT_NOEXP));
    ASSERT_EQ(c.why, AUTH_OK);
    EXPECT_EQ(c.qjmo()->kind, AUTHQJMO_LOGIN);
    EXPECT_EQ(c.qjmo()->user, std::string(200, 'L'));
    EXPECT_EQ(c.qjmo()->digest, digest);
    EXPECT_STREQ(c.qjmo()->domain, "dom");
    ASSERT_EQ(c.qjmo()->nonce_len, 8u);
    EXPECT_EQ(std::string(c.qjmo()->nonce, 8), nonce);
    unsigned char pw[20];
    SHA1(reinterpret_cast<const unsigned char *>("pw"), 2, pw);
    EXPECT_EQ(svcauth_qjmo_login_verify(c.qjmo(), pw), 1);
}

}  // namespace
