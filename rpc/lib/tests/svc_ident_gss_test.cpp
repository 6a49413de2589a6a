// Caller identity of RPCSEC_GSS requests from hand-built caller records:
// application tokens (an application id, or an AUTH_QJMO credential with
// impersonation), the access attributes a credential may not carry over,
// instance names, and correcting a client-supplied identity; and the host
// name of an AUTH_QJMO login.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svc_ident.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

unsigned char Key[QJMO_KEY_SIZE];

struct KeyInit {
    KeyInit()
    {
        for (unsigned i = 0; i < QJMO_KEY_SIZE; ++i)
            Key[i] = static_cast<unsigned char>(i * 29 + 3);
    }
} key_init;

std::string put32(uint32_t v)
{
    std::string s;
    for (int sh = 24; sh >= 0; sh -= 8)
        s.push_back(static_cast<char>((v >> sh) & 0xff));
    return s;
}

template <typename T>
std::string encode(bool_t (*proc)(XDR *, T *), T *obj)
{
    std::vector<char> buf(1 << 16);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    bool ok = proc(&x, obj);
    std::string out(buf.data(), ok ? XDR_GETPOS(&x) : 0);
    XDR_DESTROY(&x);
    EXPECT_TRUE(ok);
    return out;
}

// An AUTH_QJMO credential for `list`, checksummed and scrambled with Key.
std::string make_cred(qjmoauth_parms *list)
{
    std::string body = encode(xdr_qjmoauth_parms, list);
    uint32_t sum = qjmo_cksum(body.data(), static_cast<uint32_t>(body.size()));
    qjmo_encode_ocred(body.data(), static_cast<uint32_t>(body.size()), Key);
    std::string name = "authsrv";
    std::string c = std::string("HDRWORDS", 8) + put32(sum) + put32(0) +
                    put32(static_cast<uint32_t>(name.size())) + name + std::string(1, '\0');
    return c + body;
}

qjmoauth_parms *entry(const char *user, const char *mach)
{
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    p->user = user ? strdup(user) : nullptr;
    p->machname = mach ? strdup(mach) : nullptr;
    p->domaintype = strdup("nis");
    p->exptime = QJMO_EXPTIME_NEVER;
    return p;
}

std::string app_token_value(uint32_t v)
{
    application_token t{};
    t.type = APPLICATION_TOKEN_VALUE;
    t.u.value = v;
    return encode(xdr_application_token, &t);
}

std::string app_token_cred(std::string cred, bool impersonate)
{
    application_token t{};
    t.type = APPLICATION_TOKEN_TOKEN;
    t.u.token.token.length = static_cast<uint32_t>(cred.size());
    t.u.token.token.value = cred.data();
    t.u.token.flag = impersonate;
    return encode(xdr_application_token, &t);
}

// A request whose RPCSEC_GSS verification left this caller record.
struct GssRequest {
    authgss_parms rec{};
    std::string apptoken;
    std::vector<char *> groups;
    SVCXPRT xprt{};
    svc_req req{};
    GssRequest()
    {
        rec.user = strdup("alice");
        rec.host = strdup("client.example");
        rec.groupdb_type = strdup("nis");
        rec.domain = strdup("corp");
        rec.method_name = strdup("GSS Zentro");
        rec.application_id = 12;
        rec.expiry = 9999;
        for (const char *g : {"g1", "g2"})
            groups.push_back(strdup(g));
        rec.group_names = groups.data();
        rec.group_count = 2;
        attrlist_set(&rec.attributes, "site", "A");
        attrlist_set(&rec.attributes, "privileges", "Operate");
        req.rq_cred.oa_flavor = RPCSEC_GSS;
        req.rq_clntcred = &rec;
        req.rq_xprt = &xprt;
    }
    void token(const std::string &t)
    {
        apptoken = t;
        rec.apptoken.value = apptoken.data();
        rec.apptoken.length = apptoken.size();
    }
    ~GssRequest()
    {
        for (char *s :
             {rec.user, rec.host, rec.groupdb_type, rec.domain, rec.method_name, rec.instance_name})
            free(s);
        for (char *g : groups)
            free(g);
        attrlist_free(rec.attributes);
        free(xprt.xp_identity);
    }
};

TEST(SvcIdentGss, RecordWithoutToken)
{
    GssRequest r;
    qjmoauth_parms *p = nullptr;
    ASSERT_EQ(clntcred_to_qjmoauth_parms(&r.req, &p, Key), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->user, "alice");
    EXPECT_STREQ(p->machname, "client.example");
    EXPECT_STREQ(p->domaintype, "nis");
    EXPECT_STREQ(p->domain, "corp");
    EXPECT_EQ(p->time, 0);
    EXPECT_EQ(p->exptime, 9999);
    EXPECT_FALSE(p->canonclient);
    EXPECT_EQ(p->application, 12u);
    ASSERT_EQ(p->groups.groups_len, 2u);
    EXPECT_STREQ(p->groups.groups_val[1], "g2");
    EXPECT_STREQ(attrlist_getvalue(p->attrs, "site"), "A");
    EXPECT_STREQ(attrlist_getvalue(p->attrs, "privileges"), "Operate");
    EXPECT_STREQ(attrlist_getvalue(p->attrs, "authentication method"), "GSS Zentro");
    EXPECT_EQ(attrlist_find(p->attrs, "QX instance Name"), nullptr);
    EXPECT_EQ(p->clientcred, nullptr);
    free_qjmoauth_parms(p);
}

TEST(SvcIdentGss, ApplicationIdToken)
{
    struct Case {
        int32_t record_app;
        uint32_t want;
    } cases[] = {{-1, 55}, {12, 12}};
    for (const Case &c : cases) {
        GssRequest r;
        r.rec.application_id = c.record_app;
        r.token(app_token_value(55));
        qjmoauth_parms *p = nullptr;
        ASSERT_EQ(clntcred_to_qjmoauth_parms(&r.req, &p, Key), nullptr);
        EXPECT_EQ(p->application, c.want);
        free_qjmoauth_parms(p);
    }
}

TEST(SvcIdentGss, CredentialTokenWithImpersonationAndInstance)
{
    qjmoauth_parms *caller = entry("alice", "client.example");
    caller->application = 77;
    caller->exptime = 5000;
    attrlist_set(&caller->attrs, "administrator", "True");
    attrlist_set(&caller->attrs, "privileges", "Change Security Settings");
    attrlist_set(&caller->attrs, "color", "blue");
    caller->clientcred = entry("bob", nullptr);
    std::string cred = make_cred(caller);
    free_qjmoauth_parms(caller);

    for (bool imp : {true, false}) {
        SCOPED_TRACE(imp);
        GssRequest r;
        r.rec.application_id = -1;
        r.rec.instance_name = strdup("inst1");
        r.token(app_token_cred(cred, imp));
        qjmoauth_parms *p = nullptr;
        errinfo *err = clntcred_to_qjmoauth_parms(&r.req, &p, Key);
        ASSERT_EQ(err, nullptr) << err->text;
        EXPECT_STREQ(p->user, "alice");
        EXPECT_EQ(p->application, 77u);
        EXPECT_EQ(p->exptime, 5000);
        // The credential's grants do not travel; the record's own do.
        EXPECT_EQ(attrlist_find(p->attrs, "administrator"), nullptr);
        EXPECT_STREQ(attrlist_getvalue(p->attrs, "privileges"), "Operate");
        EXPECT_STREQ(attrlist_getvalue(p->attrs, "color"), "blue");
        EXPECT_STREQ(attrlist_getvalue(p->attrs, "site"), "A");
        EXPECT_STREQ(attrlist_getvalue(p->attrs, "QX instance Name"), "inst1");
        EXPECT_STREQ(p->machname, "inst1");
        EXPECT_STREQ(attrlist_getvalue(p->attrs, "authentication method"), "GSS Zentro");
        if (imp) {
            ASSERT_NE(p->clientcred, nullptr);
            EXPECT_STREQ(p->clientcred->user, "bob");
            EXPECT_STREQ(p->clientcred->machname, "inst1");
            EXPECT_STREQ(attrlist_getvalue(p->clientcred->attrs, "QX instance Name"), "inst1");
        } else {
            EXPECT_EQ(p->clientcred, nullptr);
        }
        free_qjmoauth_parms(p);
    }
}

TEST(SvcIdentGss, TokenFailures)
{
    qjmoauth_parms *caller = entry("alice", "h");
    std::string cred = make_cred(caller);
    free_qjmoauth_parms(caller);
    std::string flipped = cred;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    struct Case {
        std::string token;
        int msgnum;  // 0: an RPC error
        int code;
    } cases[] = {
        {put32(9) + put32(1), 0, 11},
        {put32(APPLICATION_TOKEN_TOKEN), 0, 11},
        {app_token_cred(flipped, false), 85101, 25007},
    };
    for (const Case &c : cases) {
        GssRequest r;
        r.token(c.token);
        qjmoauth_parms *p = nullptr;
        errinfo *err = clntcred_to_qjmoauth_parms(&r.req, &p, Key);
        ASSERT_NE(err, nullptr);
        if (c.msgnum) {
            EXPECT_EQ(err->structext.id, c.msgnum);
            EXPECT_EQ(err->code, c.code);
        } else {
            EXPECT_EQ(err->code / 10000, 2);
            EXPECT_EQ(err->code % 1000, c.code);
        }
        EXPECT_EQ(p, nullptr);
        err_free(err);
    }
}

TEST(SvcIdentGss, ImpersonationNeedsTheRecordsOwnRights)
{
    qjmoauth_parms *caller = entry("alice", "client.example");
    attrlist_set(&caller->attrs, "administrator", "True");
    caller->clientcred = entry("bob", "elsewhere");
    std::string cred = make_cred(caller);
    free_qjmoauth_parms(caller);
    struct Case {
        bool record_admin;
        const char *who;
    } cases[] = {{false, "alice"}, {true, "bob"}};
    for (const Case &c : cases) {
        GssRequest r;
        if (c.record_admin)
            attrlist_set(&r.rec.attributes, "administrator", "True");
        r.token(app_token_cred(cred, true));
        qjmoauth_parms *p = nullptr;
        ASSERT_EQ(svc_req_get_qjmoauth_parms(&r.req, &p, Key), nullptr);
        EXPECT_STREQ(p->user, c.who);
        EXPECT_EQ(p->clientcred, nullptr);
        free_qjmoauth_parms(p);
    }
}

TEST(SvcIdentGss, FixClientIdentityTakesTheRequestsIdentity)
{
    GssRequest r;
    qjmoauth_parms *p = entry("claimed", "claimed.host");
    attrlist_set(&p->attrs, "keep", "1");
    attrlist_set(&p->attrs, "site", "Z");
    p->clientcred = entry("second", nullptr);
    ASSERT_EQ(fix_qjmoauth_parms_with_svc_req_data(&r.req, p, Key), nullptr);
    EXPECT_STREQ(p->user, "alice");
    EXPECT_STREQ(p->machname, "client.example");
    EXPECT_STREQ(attrlist_getvalue(p->attrs, "keep"), "1");
    EXPECT_STREQ(attrlist_getvalue(p->attrs, "site"), "A");
    EXPECT_STREQ(attrlist_getvalue(p->attrs, "authentication method"), "GSS Zentro");
    ASSERT_NE(p->clientcred, nullptr);
    EXPECT_STREQ(p->clientcred->user, "second");
    free_qjmoauth_parms(p);
}

TEST(SvcIdentQjmo, LoginNamesTheLookedUpHost)
{
    authqjmo_cred c{};
    c.kind = AUTHQJMO_LOGIN;
    c.user = const_cast<char *>("dora");
    c.digest = const_cast<char *>("0123 4567");
    c.domain = const_cast<char *>("");
    c.token = const_cast<char *>("looked.up.host");
    SVCXPRT xprt{};
    svc_req req{};
    req.rq_cred.oa_flavor = AUTH_QJMO;
    req.rq_clntcred = &c;
    req.rq_xprt = &xprt;
    qjmoauth_parms *p = nullptr;
    ASSERT_EQ(clntcred_to_qjmoauth_parms(&req, &p, Key), nullptr);
    EXPECT_STREQ(p->user, "dora");
    EXPECT_STREQ(p->machname, "looked.up.host");
    EXPECT_STREQ(p->domaintype, "login");
    EXPECT_EQ(p->domain, nullptr);
    EXPECT_STREQ(attrlist_getvalue(p->attrs, "authentication method"), "AUTH_QJMO login mode");
    free_qjmoauth_parms(p);
}

}  // namespace
