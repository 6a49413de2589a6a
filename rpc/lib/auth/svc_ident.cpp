// Caller identity of RPC requests and impersonation.
#include "rpc/lib/auth/svc_ident.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "liblocal/proc/qjpwd.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/gss/svcauth_gss.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Null until authacc_set_fixrights_handler installs a hook. svc_req_get_qjmoauth_parms runs it on
// the caller's own identity and impersonate runs it again on the second one; an error it returns
// fails the lookup.
authacc_fixrights_fn g_fixrights = nullptr;

// Per-thread AUTH_UNIX name cache.
struct UnixNames {
    // Settled by the first unix_user_name call on the thread. The value 2 also covers a failed
    // lookup, which is then not tried again.
    int admin_root = 0;  // 0 unknown, 1 yes, 2 no
    std::string admin;
    // Needed because uid 0 is a real user, so last_uid being 0 cannot mean that nothing is cached
    // yet.
    bool have_last = false;
    uid_t last_uid = 0;
    std::string last_name;
};
// One copy per thread spares a lock, and unix_user_name can return references into it. Such a
// reference keeps its text only until the same thread asks for another uid.
thread_local UnixNames t_names;

char *dup_or_null(const char *s)
{
    return s ? strdup(s) : nullptr;
}

bool nonempty(const char *s)
{
    return s && *s;
}

void free_entry(qjmoauth_parms *p)
{
    if (p)
        free_qjmoauth_parms(p);
}

// Reads a cached identity back. Each call builds a new list, so the caller may change and free it
// without touching the cached bytes.
errinfo *decode_identity(const char *bytes, uint32_t len, qjmoauth_parms **out)
{
    *out = nullptr;
    // The limit is tested before the length is narrowed to int for the XDR stream.
    if (len > QJMO_STRING_MAX)
        return err_set(1, EINVAL);
    XDR x;
    __qjmo_xdrmem_create(&x, const_cast<char *>(bytes), static_cast<int>(len), XDR_DECODE);
    qjmoauth_parms *p = nullptr;
    bool ok = xdr_qjmoauth_parms_p(&x, &p);
    XDR_DESTROY(&x);
    // Decoding can succeed and still yield a null list, which counts as bad input too. After a
    // failure the partly built list is released here.
    if (!ok || !p) {
        free_entry(p);
        return err_set(1, EINVAL);
    }
    *out = p;
    return nullptr;
}

// The serialized list in a new buffer, or absent.
char *encode_identity(qjmoauth_parms *p, uint32_t *len)
{
    // A first pass measures the encoding so that the buffer fits it exactly. The XDR routine works
    // on a pointer to the list pointer, hence the address of p.
    uint64_t size = __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_qjmoauth_parms_p), &p);
    // The upper limit is the one decode_identity enforces, so whatever gets cached can be read
    // back.
    if (size == 0 || size > QJMO_STRING_MAX)
        return nullptr;
    char *buf = static_cast<char *>(malloc(size));
    if (!buf)
        return nullptr;
    XDR x;
    __qjmo_xdrmem_create(&x, buf, static_cast<int>(size), XDR_ENCODE);
    bool ok = xdr_qjmoauth_parms_p(&x, &p);
    XDR_DESTROY(&x);
    // Null only tells the callers that there is nothing to cache; they still return the identity
    // itself.
    if (!ok) {
        free(buf);
        return nullptr;
    }
    *len = static_cast<uint32_t>(size);
    return buf;
}

// Maps a uid to a name through two caches: the administrator's name for uid 0 and the last uid
// looked up. It returns "nobody" when the uid has no password entry.
const std::string &unix_user_name(uid_t uid)
{
    UnixNames &n = t_names;
    if (n.admin_root == 0) {
        char admin[256];
        // Set to "no" before the lookup, so each way of failing below leaves a settled answer.
        n.admin_root = 2;
        if (getadminname(admin, sizeof admin)) {
            passwd pw{}, *res = nullptr;
            char buf[4096];
            // The administrator's name may stand for uid 0 only if the password database gives
            // that name uid 0.
            if (getpwnam_r(admin, &pw, buf, sizeof buf, &res) == 0 && res && pw.pw_uid == 0) {
                n.admin_root = 1;
                n.admin = admin;
            }
        }
    }
    if (uid == 0 && n.admin_root == 1)
        return n.admin;
    // Only a change of uid costs a lookup: the sequence 500, 500, 501 reads the password database
    // twice. A "nobody" answer is cached in the same way.
    if (!n.have_last || n.last_uid != uid) {
        passwd pw{}, *res = nullptr;
        char buf[4096];
        // The name points into buf, so it is copied into the string before buf goes out of scope.
        n.last_name = getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res ? pw.pw_name
                                                                              : "nobody";
        n.last_uid = uid;
        n.have_last = true;
    }
    return n.last_name;
}

// Turns the numeric ids of a decoded AUTH_UNIX credential into names. The group list comes from
// aup_gids alone; aup_gid is not consulted.
errinfo *unix_identity(const authunix_parms *aup, qjmoauth_parms **out)
{
    // Zeroed memory lets free_entry release the list at whatever stage the building stops.
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    if (!p)
        return err_set(1, ENOMEM);
    p->time = aup->aup_time;
    p->exptime = QJMO_EXPTIME_NEVER;
    p->canonclient = FALSE;
    // A missing name becomes an empty string, so that a null at the end can only mean that memory
    // ran out.
    p->machname = dup_or_null(aup->aup_machname ? aup->aup_machname : "");
    p->application = 0;
    p->user = strdup(unix_user_name(static_cast<uid_t>(aup->aup_uid)).c_str());
    std::vector<char *> groups;
    // Ids without a group entry are skipped and do not count towards QJMO_GROUPS_MAX.
    for (uint32_t i = 0; i < aup->aup_len && groups.size() < QJMO_GROUPS_MAX; ++i) {
        group gr{}, *res = nullptr;
        char buf[8192];
        if (getgrgid_r(static_cast<gid_t>(aup->aup_gids[i]), &gr, buf, sizeof buf, &res) == 0 &&
            res)
            groups.push_back(strdup(gr.gr_name));
    }
    if (!groups.empty()) {
        p->groups.groups_val = static_cast<char **>(malloc(groups.size() * sizeof(char *)));
        // Without memory for the array the identity goes on with no groups. The names are freed
        // one by one then, since the list does not own them yet.
        if (p->groups.groups_val) {
            std::memcpy(p->groups.groups_val, groups.data(), groups.size() * sizeof(char *));
            p->groups.groups_len = static_cast<uint32_t>(groups.size());
        } else {
            for (char *g : groups)
                free(g);
        }
    }
    attrlist_set(&p->attrs, "authentication method", "AUTH_UNIX");
    // Both copies are checked once, after the list is complete, so a single free_entry releases
    // everything built so far.
    if (!p->machname || !p->user) {
        free_entry(p);
        return err_set(1, ENOMEM);
    }
    *out = p;
    return nullptr;
}

// Handles the record left by _svcauth_qjmo. A short handle has been replaced there by the
// credential it stands for, so it arrives here as a login or a token.
errinfo *qjmo_identity(const authqjmo_cred *c, const unsigned char *key, qjmoauth_parms **out)
{
    const char *method;
    qjmoauth_parms *p = nullptr;
    if (c->kind == AUTHQJMO_LOGIN) {
        p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
        if (!p)
            return err_set(1, ENOMEM);
        // The login record has no time field to take over, so the identity is stamped with the
        // current time.
        p->time = std::time(nullptr);
        p->exptime = QJMO_EXPTIME_NEVER;
        p->user = dup_or_null(c->user ? c->user : "");
        // The host the service looked up when the login came in.
        p->machname = strdup(c->token ? c->token : "");
        p->domaintype = strdup("login");
        if (nonempty(c->domain))
            p->domain = strdup(c->domain);
        if (c->digest)
            attrlist_set(&p->attrs, "password", c->digest);
        method = "AUTH_QJMO login mode";
    } else if (c->token && c->length) {
        // The token is an encoded identity list; decoding it with the service's key yields the
        // whole list, possibly with a second identity in clientcred.
        if (errinfo *err = qjmo_auth_decode(c->token, c->length, key, nullptr, &p))
            return err;
        method = "AUTH_QJMO";
    } else {
        // Reached by a record with neither login nor token, such as an AUTHQJMO_FULL one: it has a
        // length but a null token.
        return err_set(2, 7);
    }
    attrlist_set(&p->attrs, "authentication method", method);
    // The second identity may replace the caller's in impersonate, so it has to name the method
    // itself.
    if (p->clientcred)
        attrlist_set(&p->clientcred->attrs, "authentication method", method);
    *out = p;
    return nullptr;
}

// The application token of an RPCSEC_GSS caller: an application id, or an
// AUTH_QJMO credential decoded with the service's key.
errinfo *gss_apptoken(const authgss_parms *rec, const unsigned char *key, bool *have_app,
                      uint32_t *app, qjmoauth_parms **decoded, bool *impersonate)
{
    *have_app = false;
    *decoded = nullptr;
    *impersonate = false;
    // A caller without an application token is fine: the result is success with have_app false.
    if (!rec->apptoken.value || rec->apptoken.length == 0)
        return nullptr;
    if (rec->apptoken.length > QJMO_STRING_MAX)
        return err_set(2, 11);
    // Zeroed so that the xdr_free at the end can also run after a decode that stopped half way.
    application_token tok{};
    XDR x;
    __qjmo_xdrmem_create(&x, static_cast<char *>(rec->apptoken.value),
                         static_cast<int>(rec->apptoken.length), XDR_DECODE);
    bool ok = xdr_application_token(&x, &tok);
    XDR_DESTROY(&x);
    errinfo *err = nullptr;
    if (!ok) {
        err = err_set(2, 11);
    } else if (tok.type == APPLICATION_TOKEN_VALUE) {
        *have_app = true;
        *app = tok.u.value;
    } else {
        err = qjmo_auth_decode(tok.u.token.token.value, tok.u.token.token.length, key, nullptr,
                               decoded);
        // The decoded list goes to the caller, who frees it. The flag next to the token says
        // whether the client asks for impersonation.
        if (!err) {
            *have_app = true;
            *app = (*decoded)->application;
            *impersonate = tok.u.token.flag != FALSE;
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_application_token), &tok);
    return err;
}

// Combines two sources: the RPCSEC_GSS record gives user, host, domain and groups, while a decoded
// application token can add application id, expiry, attributes and a second identity.
errinfo *gss_identity(const authgss_parms *rec, const unsigned char *key, qjmoauth_parms **out)
{
    bool have_app = false, imp = false;
    uint32_t app = 0;
    qjmoauth_parms *decoded = nullptr;
    if (errinfo *err = gss_apptoken(rec, key, &have_app, &app, &decoded, &imp))
        return err;
    auto *p = static_cast<qjmoauth_parms *>(calloc(1, sizeof(qjmoauth_parms)));
    if (!p) {
        free_entry(decoded);
        return err_set(1, ENOMEM);
    }
    bool nomem = false;
    // Copies null as null and notes a failed strdup in nomem. The function can then run to its end
    // and check for lack of memory once.
    auto dup = [&](const char *v) {
        char *c = v ? strdup(v) : nullptr;
        nomem |= v && !c;
        return c;
    };
    p->user = dup(rec->user);
    p->machname = dup(rec->host);
    p->domaintype = dup(rec->groupdb_type);
    p->domain = dup(rec->domain);
    p->time = 0;
    p->exptime = static_cast<time_t>(rec->expiry);
    p->canonclient = FALSE;
    p->application = static_cast<uint32_t>(rec->application_id);
    // An id of -1 in the record means that it has none, and the token's id takes its place.
    // Without a token the field keeps -1 converted to unsigned, 4294967295.
    if (rec->application_id == -1 && have_app)
        p->application = app;
    // A null array and a zero or negative count all become 0, so the unsigned loop below cannot
    // run wild.
    const uint32_t count = rec->group_names && rec->group_count > 0
                               ? static_cast<uint32_t>(rec->group_count)
                               : 0;
    if (count) {
        p->groups.groups_val = static_cast<char **>(calloc(count, sizeof(char *)));
        nomem |= !p->groups.groups_val;
        // groups_len grows only for names that are present, so the result has no gaps: "a", null,
        // "b" gives two entries.
        for (uint32_t i = 0; p->groups.groups_val && i < count && i < QJMO_GROUPS_MAX; ++i)
            if (rec->group_names[i])
                p->groups.groups_val[p->groups.groups_len++] = dup(rec->group_names[i]);
    }
    if (decoded) {
        p->exptime = decoded->exptime;
        // The attribute list is moved, not copied. Clearing the source pointer keeps
        // free_entry(decoded) from freeing it.
        p->attrs = decoded->attrs;
        decoded->attrs = nullptr;
    }
    // What the credential server granted is not for the client to carry
    // over: access comes from the record's own attributes.
    clear_access_attrs(p);
    // The record is const, so the merge gets the address of a local copy of its list head.
    attr *own = rec->attributes;
    attrlist_merge(&own, &p->attrs);
    attrlist_set(&p->attrs, "authentication method",
                 nonempty(rec->method_name) ? rec->method_name : "GSS Zentro");
    if (nonempty(rec->instance_name)) {
        attrlist_set(&p->attrs, "QX instance Name", rec->instance_name);
        // The instance name takes the place of the host as machine name, so the earlier copy has
        // to be freed.
        free(p->machname);
        p->machname = dup(rec->instance_name);
    }
    if (imp && decoded && decoded->clientcred) {
        p->clientcred = decoded->clientcred;
        decoded->clientcred = nullptr;
        // Comes after the machine name and the method are settled, because those are what it
        // copies into the second identity.
        fix_impersonate_id(p);
    }
    free_entry(decoded);
    if (nomem) {
        free_entry(p);
        return err_set(1, ENOMEM);
    }
    *out = p;
    return nullptr;
}

// Replaces the list by its second identity if the rules allow it. After a handler error the list
// is freed and *parms is null, so callers must not free it again.
void impersonate(qjmoauth_parms **parms, svc_req *req, bool with_handler, const char *line,
                 errinfo **err)
{
    qjmoauth_parms *p = *parms;
    if (!p->clientcred || attrlist_find(p->attrs, "auth security token"))
        return;
    // Any answer but OK drops the second identity, and the request goes on as the caller itself
    // rather than failing.
    if (is_impersonate_ok(p) != QJMO_IMPERSONATE_OK) {
        free_entry(p->clientcred);
        p->clientcred = nullptr;
        return;
    }
    qjmoauth_parms *second = p->clientcred;
    if (with_handler && g_fixrights) {
        if ((*err = g_fixrights(req, second)) != nullptr) {
            free_entry(p);
            *parms = nullptr;
            return;
        }
    }
    // Unlinked first, so that freeing the caller's own list leaves the second identity alive.
    p->clientcred = nullptr;
    free_entry(p);
    *parms = second;
    DPRINTF(3, line, second->user ? second->user : "");
}

// RPCSEC_GSS proves the whole identity: `parms` becomes the request's,
// keeping its own second entry when the request has none and its attributes
// under the request's. `id` is consumed.
errinfo *take_request_identity(qjmoauth_parms *parms, qjmoauth_parms *id)
{
    // Allocated before anything is changed, so parms is still whole when memory runs out. It
    // serves as a shell for the old contents, because the struct at parms belongs to the caller
    // and must stay where it is.
    auto *old = static_cast<qjmoauth_parms *>(malloc(sizeof(qjmoauth_parms)));
    if (!old) {
        free_entry(id);
        return err_set(1, ENOMEM);
    }
    attr *merged = attrlist_dup(parms->attrs);
    attrlist_merge(&id->attrs, &merged);
    qjmoauth_parms *second = nullptr;
    if (!id->clientcred) {
        second = parms->clientcred;
        // Detached before the old contents are copied into the shell; otherwise the second
        // identity would be freed with them.
        parms->clientcred = nullptr;
    }
    *old = *parms;
    free_entry(old);
    *parms = *id;
    // These are the attributes that came with id. The merged list already has them and replaces
    // them.
    attrlist_free(parms->attrs);
    parms->attrs = merged;
    if (second)
        parms->clientcred = second;
    // Only the struct goes; its members belong to parms now.
    free(id);
    return nullptr;
}

}  // namespace

void authacc_set_fixrights_handler(authacc_fixrights_fn fn)
{
    g_fixrights = fn;
}

// Removes attributes that grant rights. is_impersonate_ok bases its decision on two of them,
// "administrator" and "privileges".
void clear_access_attrs(qjmoauth_parms *parms)
{
    if (!parms)
        return;
    for (const char *n : {"administrator", "Member of", "remote access", "privileges"})
        attr_delete(&parms->attrs, n);
}

// Gives a second identity the caller's machine name and method, but only if it says nothing about
// its own origin. One such value is enough to leave it as it is.
void fix_impersonate_id(qjmoauth_parms *parms)
{
    if (!parms || !parms->clientcred)
        return;
    qjmoauth_parms *second = parms->clientcred;
    if (attrlist_find(second->attrs, "QX instance Name") ||
        attrlist_find(second->attrs, "authentication method") || nonempty(second->machname))
        return;
    // The name is null or an empty string at this point; freeing it covers the empty one.
    free(second->machname);
    second->machname = dup_or_null(parms->machname);
    for (const char *n : {"QX instance Name", "authentication method"}) {
        char *v = attrlist_getvalue(parms->attrs, n);
        if (nonempty(v))
            attrlist_set(&second->attrs, n, v);
    }
}

// Checks in this order: no identity, no second one, same person, then the caller's rights. Success
// can also add an attribute to the second identity.
int is_impersonate_ok(qjmoauth_parms *parms)
{
    if (!parms)
        return QJMO_IMPERSONATE_NO_IDENTITY;
    qjmoauth_parms *second = parms->clientcred;
    if (!second) {
        DPRINTF(9, "RPC Authentication: Impersonation was requested, but no impersonation "
                   "identity was provided.\n");
        return QJMO_IMPERSONATE_NO_SECOND;
    }
    // A field that the second identity leaves empty counts as equal. User "ann" without a domain
    // is therefore the same person as the caller "ann" of domain "D".
    auto same = [](const char *want, const char *have) {
        return !nonempty(want) || (have && std::strcmp(want, have) == 0);
    };
    bool users_equal = (!second->user && !parms->user) ||
                       (second->user && parms->user && std::strcmp(second->user, parms->user) == 0);
    if (same(second->domaintype, parms->domaintype) && same(second->domain, parms->domain) &&
        same(second->machname, parms->machname) && users_equal) {
        DPRINTF(5, "RPC Authentication: The user requested to impersonate themselves.\n");
        return QJMO_IMPERSONATE_SELF;
    }
    attr *priv = attrlist_find(parms->attrs, "privileges");
    // Any one of three grounds is enough: the administrator attribute, the privilege to change
    // security settings, or a security token in the second identity.
    if (attrlist_hasattr(parms->attrs, "administrator", "True") ||
        (priv && attr_hasval(priv, "Change Security Settings")) ||
        attrlist_find(second->attrs, "auth security token")) {
        // The second identity is about to replace the caller's, so the server name is carried over
        // first.
        char *server = attrlist_getvalue(parms->attrs, "QX auth server");
        if (nonempty(server))
            attrlist_set(&second->attrs, "QX auth server", server);
        return QJMO_IMPERSONATE_OK;
    }
    char target[514], caller[514];
    std::snprintf(target, sizeof target, "%s", second->user ? second->user : "");
    std::snprintf(caller, sizeof caller, "%s", parms->user ? parms->user : "");
    errinfo *err = msg_create(78374, 35013,
                              "An unsuccessful attempt to impersonate user %s was made by %s. "
                              "If %s can be trusted, grant the user \"Administrator\" privileges "
                              "on the Corvane server\n",
                              ARGDESC_USER, target, ARGDESC_USER, caller, ARGDESC_USER, caller);
    err_print(err);
    err_free(err);
    return QJMO_IMPERSONATE_REFUSED;
}

// The flavour alone decides how rq_clntcred is cast, so it must match what the authenticator
// stored there.
errinfo *clntcred_to_qjmoauth_parms(svc_req *req, qjmoauth_parms **parms, const unsigned char *key)
{
    *parms = nullptr;
    switch (req->rq_cred.oa_flavor) {
    case AUTH_NONE:
        return msg_create(157524, 15013, "Authentication type AUTH_NONE not adequate");
    case AUTH_UNIX:
        if (!req->rq_clntcred)
            return err_set(1, EINVAL);
        return unix_identity(static_cast<const authunix_parms *>(req->rq_clntcred), parms);
    case RPCSEC_GSS:
        if (!req->rq_clntcred)
            return err_set(1, EINVAL);
        return gss_identity(static_cast<const authgss_parms *>(req->rq_clntcred), key, parms);
    case AUTH_QJMO:
        if (!req->rq_clntcred)
            return err_set(2, 7);
        return qjmo_identity(static_cast<const authqjmo_cred *>(req->rq_clntcred), key, parms);
    default:
        return msg_create(2498, 35001, "Unsupported authentication type");
    }
}

errinfo *svc_req_get_qjmoauth_parms(svc_req *req, qjmoauth_parms **parms, const unsigned char *key)
{
    if (!parms)
        return err_set(1, EINVAL);
    *parms = nullptr;
    if (!req || !req->rq_xprt)
        return err_set(1, EINVAL);
    SVCXPRT *x = req->rq_xprt;
    if (x->xp_identity) {
        // With a handler installed and the flag set, the cached identity is dropped and built
        // anew, so the handler runs again. Otherwise the cached bytes answer the request.
        if (!(g_fixrights && x->xp_rights_fixed))
            return decode_identity(x->xp_identity, x->xp_identity_len, parms);
        free(x->xp_identity);
        x->xp_identity = nullptr;
        x->xp_identity_len = 0;
    }
    qjmoauth_parms *p = nullptr;
    if (errinfo *err = clntcred_to_qjmoauth_parms(req, &p, key))
        return err;
    x->xp_rights_fixed = 1;
    // The handler sees the caller's own identity first, so is_impersonate_ok decides on the
    // corrected rights.
    if (g_fixrights) {
        if (errinfo *err = g_fixrights(req, p)) {
            free_entry(p);
            return err;
        }
    }
    errinfo *err = nullptr;
    impersonate(&p, req, true, "RPC Authentication: Impersonating: %s\n", &err);
    if (err)
        return err;
    uint32_t len = 0;
    // A failed encoding is no error: the flag is cleared, nothing is cached, and the next call
    // builds the identity again.
    if (char *buf = encode_identity(p, &len)) {
        x->xp_identity = buf;
        x->xp_identity_len = len;
    } else {
        x->xp_rights_fixed = 0;
    }
    *parms = p;
    return nullptr;
}

errinfo *ssnchnl_get_qjmoauth_parms(ssnchnl *chan, qjmoauth_parms **parms, const unsigned char *key)
{
    if (!parms)
        return err_set(1, EINVAL);
    *parms = nullptr;
    if (!chan)
        return err_set(1, EINVAL);
    if (chan->identity)
        return decode_identity(chan->identity, chan->identity_len, parms);
    // The channel keeps the credential its opening request carried.
    svc_req req{};
    // A stand-alone request with just the two fields that clntcred_to_qjmoauth_parms reads.
    req.rq_cred.oa_flavor = chan->auth_flavour;
    req.rq_clntcred = chan->auth_data;
    qjmoauth_parms *p = nullptr;
    if (errinfo *err = clntcred_to_qjmoauth_parms(&req, &p, key))
        return err;
    errinfo *err = nullptr;
    impersonate(&p, nullptr, false, "RPC Authentication: Impersonating: %s.\n", &err);
    if (err)
        return err;
    uint32_t len = 0;
    if (char *buf = encode_identity(p, &len)) {
        chan->identity = buf;
        chan->identity_len = len;
    }
    *parms = p;
    return nullptr;
}

errinfo *fix_qjmoauth_parms_with_svc_req_data(svc_req *req, qjmoauth_parms *parms,
                                              const unsigned char *key)
{
    if (!parms)
        return err_set(1, EINVAL);
    // Without a request there is nothing to correct, which counts as success.
    if (!req)
        return nullptr;
    const int32_t flavor = req->rq_cred.oa_flavor;
    if (flavor == AUTH_UNIX || flavor == RPCSEC_GSS) {
        qjmoauth_parms *id = nullptr;
        if (errinfo *err = svc_req_get_qjmoauth_parms(req, &id, key)) {
            if (qj_debug_on(1)) {
                errinfo *m = msg_create(2496, 35001,
                                        "Cannot convert RPC authenticated identity to QJMOAUTH "
                                        "identity\n");
                err_print(m);
                err_free(m);
                err_print(err);
            }
            return err;
        }
        if (flavor == AUTH_UNIX) {
            free(parms->machname);
            // The string is moved; clearing the source keeps free_entry(id) from freeing it.
            parms->machname = id->machname;
            id->machname = nullptr;
            free_entry(id);
            return nullptr;
        }
        return take_request_identity(parms, id);
    }
    char host[1024];
    if (errinfo *err = svc_req_client(req, host, sizeof host)) {
        if (req->rq_xprt) {
            int on = 1;
            SVC_CONTROL(req->rq_xprt, SVC_CTL_HOSTLOOKUP_FAILED, &on);
        }
        return err;
    }
    // A name that differs from the connection's is replaced: "alpha" arriving from host "beta"
    // becomes "beta" with canonclient off. A matching name keeps its flag.
    if (parms->machname && std::strcmp(parms->machname, host) != 0) {
        free(parms->machname);
        parms->machname = nullptr;
        parms->canonclient = FALSE;
    }
    if (!parms->machname)
        parms->machname = strdup(host);
    return nullptr;
}
