// The client's AUTH_QJMO handle and the login digest.
#include "rpc/lib/auth/authqjmo_clnt.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "comssl/comssl_crypto.h"
#include "liblocal/data/qjrandom.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

void set_createerr(clnt_stat status, int error)
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = status;
    ce->cf_error.re_errno = error;
}

authqjmo_private *priv(AUTH *auth)
{
    return static_cast<authqjmo_private *>(auth->ah_private);
}

// Tokens and login digests are secrets: wiped before they are released.
void wipe_free(char *p, size_t n)
{
    if (p) {
        explicit_bzero(p, n);
        std::free(p);
    }
}

void release(opaque_auth &a)
{
    wipe_free(a.oa_base, a.oa_length);
    a = __qjmo_null_auth;
}

bool holds_short(AUTH *auth)
{
    const authqjmo_private *p = priv(auth);
    return p->shortcred.oa_base && auth->ah_cred.oa_base == p->shortcred.oa_base;
}

// The XDR of `cred` into a new body; false when it cannot be encoded.
bool encode_cred(authqjmo_cred *cred, opaque_auth *out)
{
    const uint64_t size = __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_authqjmo_cred), cred);
    // The memory stream counts in int.
    if (size == 0 || size > static_cast<uint64_t>(INT32_MAX))
        return false;
    const auto len = static_cast<uint32_t>(size);
    char *body = static_cast<char *>(std::malloc(len ? len : 1));
    if (!body)
        return false;
    XDR x{};
    __qjmo_xdrmem_create(&x, body, static_cast<int>(len), XDR_ENCODE);
    bool ok = xdr_authqjmo_cred(&x, cred) && XDR_GETPOS(&x) == len;
    XDR_DESTROY(&x);
    if (!ok) {
        wipe_free(body, len);
        return false;
    }
    *out = {AUTH_QJMO, body, len};
    return true;
}

bool decode_cred(const opaque_auth &body, authqjmo_cred *cred)
{
    *cred = {};
    if (!body.oa_base || body.oa_length == 0 || body.oa_length > static_cast<uint32_t>(INT32_MAX))
        return false;
    XDR x{};
    __qjmo_xdrmem_create(&x, body.oa_base, static_cast<int>(body.oa_length), XDR_DECODE);
    const bool ok = xdr_authqjmo_cred(&x, cred);
    XDR_DESTROY(&x);
    if (!ok)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authqjmo_cred), cred);
    return ok;
}

void free_decoded(authqjmo_cred *cred)
{
    if (cred->kind == AUTHQJMO_TOKEN && cred->token)
        explicit_bzero(cred->token, cred->length);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authqjmo_cred), cred);
}

// ---- operations ----

void authqjmo_nextverf(AUTH *) {}

bool_t authqjmo_marshal(AUTH *auth, XDR *xdrs, const char *, uint32_t, uint64_t, uint64_t)
{
    opaque_auth cred = auth->ah_cred;
    opaque_auth verf = auth->ah_verf;
    return __qjmo_xdr_enum(xdrs, &cred.oa_flavor) &&
           __qjmo_xdr_bytes(xdrs, &cred.oa_base, &cred.oa_length, cred.oa_length) &&
           __qjmo_xdr_opaque_auth(xdrs, &verf);
}

bool_t authqjmo_validate(AUTH *auth, opaque_auth *verf)
{
    if (!verf || verf->oa_flavor != AUTH_QJMO)
        return TRUE;
    authqjmo_cred v{};
    if (!decode_cred(*verf, &v))
        return FALSE;
    authqjmo_private *p = priv(auth);
    switch (v.kind) {
    case AUTHQJMO_SHORT:
    case AUTHQJMO_SHORT_NOEXP:
        // The server repeats its grant with every reply to the short
        // credential; only a handle sending its full credential takes one.
        if (!holds_short(auth)) {
            release(p->shortcred);  // left over from an earlier go-back
            p->shortcred = *verf;
            *verf = __qjmo_null_auth;
            auth->ah_cred = p->shortcred;
            if (v.kind == AUTHQJMO_SHORT)
                p->short_expiry = time(nullptr) + AUTHQJMO_SHORT_LIFETIME;
        }
        break;
    case AUTHQJMO_FULL:
        auth->ah_cred = p->full;
        break;
    default:
        break;
    }
    free_decoded(&v);
    return TRUE;
}

bool_t authqjmo_needs_refresh(AUTH *auth, int oneway)
{
    if (oneway || !holds_short(auth))
        return FALSE;
    return priv(auth)->short_expiry <= time(nullptr) + AUTHQJMO_REFRESH_MARGIN ? TRUE : FALSE;
}

bool_t authqjmo_refresh(AUTH *auth)
{
    authqjmo_private *p = priv(auth);
    if (auth->ah_cred.oa_base == p->full.oa_base)
        return FALSE;  // nothing left to try
    bool ok = true;
    if (rpc_qjmo_callout_t callout = get_rpc_t_varp()->qjmo_callout) {
        auth->ah_cred = __qjmo_null_auth;
        authqjmo_cred full{};
        if (!decode_cred(p->full, &full)) {
            auth->ah_cred = p->full;
            return FALSE;
        }
        if (full.kind == AUTHQJMO_TOKEN) {
            // The callout renews the token in place (releasing the old one).
            if (callout(p->server, nullptr, &full.token, &full.length) && full.token) {
                opaque_auth body{};
                if (encode_cred(&full, &body)) {
                    release(p->full);
                    p->full = body;
                } else {
                    errno = ENOMEM;
                    ok = false;
                }
            } else {
                DPRINTF(1, "authqjmo_refresh to '%s' failed\n", p->server ? p->server : "");
                ok = false;
            }
        }
        free_decoded(&full);
    }
    auth->ah_cred = p->full;
    release(p->shortcred);
    return ok ? TRUE : FALSE;
}

void authqjmo_destroy(AUTH *auth)
{
    authqjmo_private *p = priv(auth);
    const bool verf_is_own = auth->ah_verf.oa_base && auth->ah_verf.oa_base != p->verf.oa_base &&
                             auth->ah_verf.oa_base != p->full.oa_base &&
                             auth->ah_verf.oa_base != p->shortcred.oa_base;
    release(p->full);
    release(p->shortcred);
    std::free(p->verf.oa_base);
    std::free(p->server);
    if (verf_is_own)
        std::free(auth->ah_verf.oa_base);
    std::free(p);
    std::free(auth);
}

bool_t authqjmo_control(AUTH *, int request, void *arg)
{
    if (request != AUTH_CTL_GET_TYPE || !arg)
        return FALSE;
    *static_cast<int *>(arg) = AUTH_TYPE_QJMO;
    return TRUE;
}

const auth_ops Authqjmo_ops = {authqjmo_nextverf, authqjmo_marshal,       authqjmo_validate,
                               authqjmo_refresh,  authqjmo_needs_refresh, authqjmo_destroy,
                               authqjmo_control};

// A handle sending `cred` as its full credential; ENOMEM when it cannot be
// built.
AUTH *make_handle(authqjmo_cred *cred, const char *server)
{
    auto *auth = static_cast<AUTH *>(std::calloc(1, sizeof(AUTH)));
    auto *p = static_cast<authqjmo_private *>(std::calloc(1, sizeof(authqjmo_private)));
    bool ok = auth && p;
    if (ok) {
        p->verf = __qjmo_null_auth;
        p->shortcred = __qjmo_null_auth;
        p->full = __qjmo_null_auth;
        if (server) {
            p->server = strdup(server);
            ok = p->server != nullptr;
        }
    }
    ok = ok && encode_cred(cred, &p->full);
    if (!ok) {
        if (p)
            std::free(p->server);
        std::free(p);
        std::free(auth);
        set_createerr(RPC_SYSTEMERROR, ENOMEM);
        return nullptr;
    }
    auth->ah_ops = &Authqjmo_ops;
    auth->ah_private = p;
    auth->ah_verf = p->verf;
    auth->ah_cred = p->full;
    return auth;
}

}  // namespace

AUTH *authqjmo_create(CLIENT *clnt, const char *server, qj_authgen_cred *cred)
{
    char *token = nullptr;
    uint32_t length = 0;
    char *callout_token = nullptr;
    if (cred) {
        if (cred->kind != QJ_AUTHGEN_QJMO || !cred->bytes) {
            set_createerr(RPC_SYSTEMERROR, EINVAL);
            return nullptr;
        }
        token = cred->bytes;
        length = cred->length;
    } else {
        rpc_qjmo_callout_t callout = get_rpc_t_varp()->qjmo_callout;
        if (!callout) {
            set_createerr(RPC_SYSTEMERROR, EINVAL);
            return nullptr;
        }
        // The callout may talk over clnt, which needs some handle for that.
        AUTH *none = nullptr;
        if (clnt && !clnt->cl_auth) {
            none = __qjmo_authnone_create();
            clnt->cl_auth = none;
        }
        const int got = callout(server, clnt, &callout_token, &length);
        if (none && clnt->cl_auth == none)
            clnt->cl_auth = nullptr;
        if (!got || !callout_token) {
            wipe_free(callout_token, length);
            set_createerr(RPC_SYSTEMERROR, EINVAL);
            return nullptr;
        }
        token = callout_token;
    }

    char name[AUTHQJMO_SERVER_BUFSIZE];
    if (!authqjmo_get_server(token, length, name)) {
        wipe_free(callout_token, length);
        set_createerr(RPC_SYSTEMERROR, EINVAL);
        return nullptr;
    }
    authqjmo_cred c{};
    c.kind = AUTHQJMO_TOKEN;
    c.token = token;
    c.length = length;
    AUTH *auth = make_handle(&c, name);
    wipe_free(callout_token, length);
    if (auth)
        DPRINTF(3, "RPC Authentication: Client successfully obtained AUTH_QJMO credentials\n");
    return auth;
}

AUTH *authqjmo_login_create(CLIENT *, const char *user, const char *digest, const char *domain)
{
    if (!user || !digest) {
        set_createerr(RPC_SYSTEMERROR, EINVAL);
        return nullptr;
    }
    authqjmo_cred c{};
    c.kind = AUTHQJMO_LOGIN;
    c.user = const_cast<char *>(user);
    c.digest = const_cast<char *>(digest);
    c.domain = const_cast<char *>(domain ? domain : "");
    return make_handle(&c, nullptr);
}

AUTH *authqjmo_login_with_nonce_create(CLIENT *clnt, const char *user, const char *password,
                                       const char *domain)
{
    if (!clnt || !clnt->cl_ops || !user || !password) {
        set_createerr(RPC_SYSTEMERROR, EINVAL);
        return nullptr;
    }
    AUTH *saved = clnt->cl_auth;
    int confirmed = 0;
    if (!CLNT_CONTROL(clnt, CLGET_AUTH_CONFIRMED, &confirmed))
        confirmed = 1;
    // A refused nonce request must not step the client down to another flavour.
    if (!confirmed)
        CLNT_CONTROL(clnt, CLSET_AUTH_CONFIRMED, &confirmed);

    AUTH *login = nullptr;
    authqjmo_cred request{};
    request.kind = AUTHQJMO_NONCE_REQ;
    if (AUTH *temp = make_handle(&request, nullptr)) {
        clnt->cl_auth = temp;
        authqjmo_nonce nonce{};
        const timeval wait = {AUTHQJMO_NONCE_TIMEOUT, 0};
        const clnt_stat st = CLNT_CALL(clnt, 0, __qjmo_xdr_void, nullptr,
                                       reinterpret_cast<xdrproc_t>(xdr_authqjmo_nonce), &nonce,
                                       wait);
        if (clnt->cl_auth && clnt->cl_auth != saved)
            AUTH_DESTROY(clnt->cl_auth);
        clnt->cl_auth = saved;
        if (st != RPC_SUCCESS) {
            msg_print(84824, 25007, MSG_STDERR,
                      "Failed to authenticate with Login authentication with user %s: %s\n",
                      ARGDESC_USER, user, ARGDESC_ERRSTR, __qjmo_clnt_sperror(clnt, nullptr));
            rpc_createerr_t *ce = __get_rpc_createerr();
            ce->cf_stat = st;
            CLNT_GETERR(clnt, &ce->cf_error);
        } else {
            unsigned char pw[QJMO_SHA1_SIZE];
            char text[QJMO_DIGEST_TEXT_SIZE];
            errinfo *err = qjmo_password_sha1(password, pw);
            if (!err)
                err = qjmo_login_digest(nonce.bytes, nonce.length, pw, text, sizeof text);
            explicit_bzero(pw, sizeof pw);
            if (err) {
                err_free(err);
                set_createerr(RPC_SYSTEMERROR, ENOMEM);
            } else {
                login = authqjmo_login_create(clnt, user, text, domain);
            }
            explicit_bzero(text, sizeof text);
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authqjmo_nonce), &nonce);
    }
    clnt->cl_auth = saved;
    if (!confirmed)
        CLNT_CONTROL(clnt, CLSET_AUTH_CONFIRMED, nullptr);
    return login;
}

// ---- login digest ----

errinfo *qjmo_password_sha1(const char *password, unsigned char out[QJMO_SHA1_SIZE])
{
    if (!out)
        return err_set(1, EINVAL);
    const char *pw = password ? password : "";
    unsigned char d[64];
    unsigned dlen = 0;
    errinfo *err = comssl_bin_to_digest(pw, static_cast<int>(std::strlen(pw)), "SHA1", d, &dlen);
    if (!err && dlen != QJMO_SHA1_SIZE)
        err = err_set(1, EINVAL);
    if (!err)
        std::memcpy(out, d, QJMO_SHA1_SIZE);
    explicit_bzero(d, sizeof d);
    return err;
}

errinfo *qjmo_login_digest(const void *nonce, uint32_t nonce_len,
                           const unsigned char password_sha1[QJMO_SHA1_SIZE], char *text,
                           size_t size)
{
    if ((!nonce && nonce_len) || !password_sha1 || !text || size < SHA1_TEXT_SIZE ||
        nonce_len > static_cast<uint32_t>(INT32_MAX) - QJMO_SHA1_SIZE)
        return err_set(1, EINVAL);
    const size_t n = static_cast<size_t>(nonce_len) + QJMO_SHA1_SIZE;
    auto *buf = static_cast<unsigned char *>(std::malloc(n));
    if (!buf)
        return err_set(1, ENOMEM);
    if (nonce_len)
        std::memcpy(buf, nonce, nonce_len);
    std::memcpy(buf + nonce_len, password_sha1, QJMO_SHA1_SIZE);
    unsigned char d[64];
    unsigned dlen = 0;
    errinfo *err = comssl_bin_to_digest(buf, static_cast<int>(n), "SHA1", d, &dlen);
    explicit_bzero(buf, n);
    std::free(buf);
    if (!err && dlen != QJMO_SHA1_SIZE)
        err = err_set(1, EINVAL);
    if (!err)
        sha1_to_qjmostr(d, text, size);
    explicit_bzero(d, sizeof d);
    return err;
}
