// Caller identity of requests: flavour conversion, the per-connection cache,
// the rights-fixing handler and the impersonation rules.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/auth/svc_ident.h"

namespace {

const unsigned char kKey[QJMO_KEY_SIZE] = {};

qjmoauth_parms *entry(const char *user, const char *machname, attr *attrs = nullptr)
{
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    p->user = user ? strdup(user) : nullptr;
    p->machname = machname ? strdup(machname) : nullptr;
    p->attrs = attrs;
    return p;
}

struct UnixRequest {
    UnixRequest(int uid, const char *mach)
    {
        std::strncpy(machname, mach, sizeof machname - 1);
        aup.aup_time = 1234;
        aup.aup_machname = machname;
        aup.aup_uid = uid;
        aup.aup_gid = 0;
        aup.aup_len = 1;
        gids[0] = 0;  // "root" in Debian's group database
        aup.aup_gids = gids;
        req.rq_cred.oa_flavor = AUTH_UNIX;
        req.rq_clntcred = &aup;
        req.rq_xprt = &xprt;
    }
    ~UnixRequest() { free(xprt.xp_identity); }
    authunix_parms aup{};
    char machname[64] = {};
    uint32_t gids[1];
    SVCXPRT xprt{};
    svc_req req{};
};

TEST(SvcIdentRequest, UnixCallerNamedAndCachedOnConnection)
{
    passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    std::string myname = me->pw_name;
    UnixRequest r(static_cast<int>(getuid()), "client1");
    qjmoauth_parms *p = nullptr;
    ASSERT_EQ(svc_req_get_qjmoauth_parms(&r.req, &p, kKey), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->user, myname.c_str());
    EXPECT_STREQ(p->machname, "client1");
    EXPECT_EQ(p->time, 1234);
    EXPECT_EQ(p->exptime, QJMO_EXPTIME_NEVER);
    ASSERT_EQ(p->groups.groups_len, 1u);
    EXPECT_STREQ(p->groups.groups_val[0], "root");
    EXPECT_STREQ(attrlist_getvalue(p->attrs, "authentication method"), "AUTH_UNIX");
    free_qjmoauth_parms(p);
    ASSERT_NE(r.xprt.xp_identity, nullptr);

    // The second request on the connection is answered from the cache.
    r.aup.aup_uid = 3999999;
    ASSERT_EQ(svc_req_get_qjmoauth_parms(&r.req, &p, kKey), nullptr);
    EXPECT_STREQ(p->user, myname.c_str());
    free_qjmoauth_parms(p);
}

TEST(SvcIdentRequest, UnknownUidIsNobody)
{
    UnixRequest r(3999999, "client1");
    qjmoauth_parms *p = nullptr;
    ASSERT_EQ(svc_req_get_qjmoauth_parms(&r.req, &p, kKey), nullptr);
    EXPECT_STREQ(p->user, "nobody");
    free_qjmoauth_parms(p);
}

errinfo *failing_handler(svc_req *, qjmoauth_parms *)
{
    return err_set(1, EPERM);
}
int g_handler_calls = 0;
errinfo *counting_handler(svc_req *, qjmoauth_parms *p)
{
    ++g_handler_calls;
    attrlist_set(&p->attrs, "privileges", "Monitor");
    return nullptr;
}

TEST(SvcIdentRequest, RightsHandlerRunsForEveryRequest)
{
    authacc_set_fixrights_handler(counting_handler);
    UnixRequest r(3999999, "client1");
    for (int i = 0; i < 2; ++i) {
        qjmoauth_parms *p = nullptr;
        ASSERT_EQ(svc_req_get_qjmoauth_parms(&r.req, &p, kKey), nullptr);
        EXPECT_STREQ(attrlist_getvalue(p->attrs, "privileges"), "Monitor");
        free_qjmoauth_parms(p);
    }
    EXPECT_EQ(g_handler_calls, 2);
    authacc_set_fixrights_handler(failing_handler);
    qjmoauth_parms *p = nullptr;
    errinfo *err = svc_req_get_qjmoauth_parms(&r.req, &p, kKey);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(p, nullptr);
    err_free(err);
    authacc_set_fixrights_handler(nullptr);
}

// A handler that asks to act as "bob", as an administrator or not.
bool g_admin = false;
errinfo *impersonating_handler(svc_req *, qjmoauth_parms *p)
{
    if (p->clientcred || (p->user && std::strcmp(p->user, "bob") == 0))
        return nullptr;  // the second entry passes through the handler too
    attrlist_set(&p->attrs, "administrator", g_admin ? "True" : "False");
    p->clientcred = entry("bob", "otherhost");
    return nullptr;
}

TEST(SvcIdentRequest, ImpersonationAllowedOrRefused)
{
    authacc_set_fixrights_handler(impersonating_handler);
    for (bool admin : {true, false}) {
        g_admin = admin;
        UnixRequest r(3999999, "client1");
        qjmoauth_parms *p = nullptr;
        ASSERT_EQ(svc_req_get_qjmoauth_parms(&r.req, &p, kKey), nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->user, admin ? "bob" : "nobody");
        EXPECT_EQ(p->clientcred, nullptr);
        free_qjmoauth_parms(p);
    }
    authacc_set_fixrights_handler(nullptr);
}

TEST(SvcIdentRequest, FlavourErrors)
{
    struct Case {
        int32_t flavour;
        int msgnum;
        int code;
    } cases[] = {{AUTH_NONE, 157524, 15013}, {12345, 2498, 35001}};
    for (const Case &c : cases) {
        SVCXPRT xprt{};
        svc_req req{};
        req.rq_cred.oa_flavor = c.flavour;
        req.rq_xprt = &xprt;
        qjmoauth_parms *p = nullptr;
        errinfo *err = svc_req_get_qjmoauth_parms(&req, &p, kKey);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->structext.id, c.msgnum);
        EXPECT_EQ(err->code, c.code);
        EXPECT_EQ(p, nullptr);
        err_free(err);
    }
    qjmoauth_parms *p = nullptr;
    errinfo *err = svc_req_get_qjmoauth_parms(nullptr, &p, kKey);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EINVAL);
    err_free(err);
}

TEST(SvcIdentRequest, FixClientIdentityWithRequest)
{
    UnixRequest r(3999999, "realhost");
    qjmoauth_parms *p = entry("ann", "claimed");
    EXPECT_EQ(fix_qjmoauth_parms_with_svc_req_data(nullptr, p, kKey), nullptr);
    EXPECT_STREQ(p->machname, "claimed");
    ASSERT_EQ(fix_qjmoauth_parms_with_svc_req_data(&r.req, p, kKey), nullptr);
    EXPECT_STREQ(p->machname, "realhost");
    EXPECT_STREQ(p->user, "ann");
    free_qjmoauth_parms(p);
    errinfo *err = fix_qjmoauth_parms_with_svc_req_data(&r.req, nullptr, kKey);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->code % 1000, EINVAL);
    err_free(err);
}

TEST(SvcIdentImpersonate, Decisions)
{
    EXPECT_EQ(is_impersonate_ok(nullptr), QJMO_IMPERSONATE_NO_IDENTITY);
    struct Case {
        const char *attr, *value;  // on the caller
        bool token_on_second;
        const char *second_user;
        int want;
    } cases[] = {
        {nullptr, nullptr, false, nullptr, QJMO_IMPERSONATE_NO_SECOND},
        {nullptr, nullptr, false, "ann", QJMO_IMPERSONATE_SELF},
        {"administrator", "True", false, "bob", QJMO_IMPERSONATE_OK},
        {"privileges", "Change Security Settings", false, "bob", QJMO_IMPERSONATE_OK},
        {nullptr, nullptr, true, "bob", QJMO_IMPERSONATE_OK},
        {"administrator", "False", false, "bob", QJMO_IMPERSONATE_REFUSED},
        {"privileges", "Monitor", false, "bob", QJMO_IMPERSONATE_REFUSED},
    };
    for (const Case &c : cases) {
        qjmoauth_parms *p = entry("ann", "h1");
        if (c.attr)
            attrlist_set(&p->attrs, c.attr, c.value);
        attrlist_set(&p->attrs, "QX auth server", "srv");
        if (c.second_user) {
            p->clientcred = entry(c.second_user, "h1");
            if (c.token_on_second)
                attrlist_set(&p->clientcred->attrs, "auth security token", "t");
        }
        EXPECT_EQ(is_impersonate_ok(p), c.want)
            << (c.attr ? c.attr : "-") << " " << (c.second_user ? c.second_user : "-");
        if (c.want == QJMO_IMPERSONATE_OK) {
            EXPECT_STREQ(attrlist_getvalue(p->clientcred->attrs, "QX auth server"), "srv");
        }
        free_qjmoauth_parms(p);
    }
}

TEST(SvcIdentImpersonate, AccessAttrsAndCompletion)
{
    qjmoauth_parms *p = entry("ann", "h1");
    for (const char *n : {"administrator", "Member of", "remote access", "privileges", "keep"})
        attrlist_set(&p->attrs, n, "x");
    clear_access_attrs(p);
    EXPECT_EQ(attr_count(p->attrs), 1u);
    EXPECT_NE(attrlist_find(p->attrs, "keep"), nullptr);
    attrlist_set(&p->attrs, "authentication method", "RPCSEC_GSS");
    p->clientcred = entry("bob", nullptr);
    fix_impersonate_id(p);
    EXPECT_STREQ(p->clientcred->machname, "h1");
    EXPECT_STREQ(attrlist_getvalue(p->clientcred->attrs, "authentication method"), "RPCSEC_GSS");
    free_qjmoauth_parms(p);
}

}  // namespace

namespace {

// A session channel keeps its opening request's credential: its identity is
// worked out once, without the rights-fixing handler, and cached there.
TEST(SvcIdentChannel, IdentityOfTheKeptCredentialIsCachedInTheChannel)
{
    qjmoauth_parms *p = nullptr;
    EXPECT_NE(ssnchnl_get_qjmoauth_parms(nullptr, &p, kKey), nullptr);

    passwd *me = getpwuid(getuid());
    ASSERT_NE(me, nullptr);
    UnixRequest r(static_cast<int>(getuid()), "client7");
    g_handler_calls = 0;
    authacc_set_fixrights_handler(counting_handler);
    ssnchnl chan{};
    chan.auth_flavour = AUTH_UNIX;
    chan.auth_data = &r.aup;
    ASSERT_EQ(ssnchnl_get_qjmoauth_parms(&chan, &p, kKey), nullptr);
    EXPECT_STREQ(p->user, me->pw_name);
    EXPECT_STREQ(p->machname, "client7");
    EXPECT_EQ(attrlist_find(p->attrs, "privileges"), nullptr);
    free_qjmoauth_parms(p);
    EXPECT_EQ(g_handler_calls, 0);
    ASSERT_NE(chan.identity, nullptr);

    r.aup.aup_uid = 3999999;
    ASSERT_EQ(ssnchnl_get_qjmoauth_parms(&chan, &p, kKey), nullptr);
    EXPECT_STREQ(p->user, me->pw_name);
    free_qjmoauth_parms(p);
    authacc_set_fixrights_handler(nullptr);
    free(chan.identity);

    ssnchnl none{};
    none.auth_flavour = AUTH_NONE;
    errinfo *e = ssnchnl_get_qjmoauth_parms(&none, &p, kKey);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->structext.id, 157524);
    err_free(e);
}

}  // namespace
