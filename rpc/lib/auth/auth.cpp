// Client authentication handles: AUTH_NONE and AUTH_UNIX, the AUTH_QJMO
// records and thread hooks, the choice of flavour for a connection and the
// step down after a rejected credential, and request credential copies.
#include "rpc/lib/auth/auth.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <unistd.h>

#include "liblocal/core/qjerror.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/auth/authqjmo_clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

opaque_auth __qjmo_null_auth = {AUTH_NONE, nullptr, 0};

namespace {

// Bytes of the AUTH_UNIX marshalled credential and verifier.
constexpr uint32_t AUTHUNIX_MARSHAL_SIZE = 65488;
// Supplementary groups read from the system.
constexpr int AUTHUNIX_SYSTEM_GROUPS = 65536;

void set_createerr(clnt_stat status, int error)
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = status;
    ce = __get_rpc_createerr();
    ce->cf_error.re_errno = error;
}

void set_createerr_auth(auth_stat why)
{
    rpc_createerr_t *ce = __get_rpc_createerr();
    ce->cf_stat = RPC_AUTHERROR;
    ce = __get_rpc_createerr();
    ce->cf_error.re_why = why;
}

// RPCSEC_GSS failures after which no weaker flavour is tried.
bool gss_failure_is_final()
{
    const rpc_createerr_t *ce = __get_rpc_createerr();
    return ce->cf_stat == RPC_TIMEDOUT ||
           (ce->cf_stat == RPC_AUTHERROR && ce->cf_error.re_why == RPCSEC_GSS_CREDPROBLEM);
}

int client_mask(CLIENT *clnt)
{
    int mask = 0;
    if (!clnt || !clnt->cl_ops || !CLNT_CONTROL(clnt, CLGET_AUTH_METHODS, &mask))
        return AUTHM_ALL;
    return mask;
}

bool_t put_opaque_auth(XDR *xdrs, opaque_auth *a)
{
    return __qjmo_xdr_opaque_auth(xdrs, a);
}

// ---- AUTH_NONE ----

struct authnone_private {
    char marshalled[20];
    uint32_t length;
};

void authnone_nextverf(AUTH *) {}

bool_t authnone_marshal(AUTH *auth, XDR *xdrs, const char *, uint32_t, uint64_t, uint64_t)
{
    auto *p = static_cast<authnone_private *>(auth->ah_private);
    return XDR_PUTBYTES(xdrs, p->marshalled, p->length);
}

bool_t authnone_validate(AUTH *, opaque_auth *)
{
    return TRUE;
}
bool_t authnone_refresh(AUTH *)
{
    return FALSE;
}
bool_t authnone_needs_refresh(AUTH *, int)
{
    return FALSE;
}
void authnone_destroy(AUTH *) {}

bool_t authnone_control(AUTH *, int request, void *arg)
{
    if (request != AUTH_CTL_GET_TYPE || !arg)
        return FALSE;
    *static_cast<int *>(arg) = AUTH_TYPE_NONE;
    return TRUE;
}

const auth_ops Authnone_ops = {authnone_nextverf, authnone_marshal,       authnone_validate,
                               authnone_refresh,  authnone_needs_refresh, authnone_destroy,
                               authnone_control};

AUTH Authnone_handle;
authnone_private Authnone_private;
std::once_flag Authnone_once;

void authnone_fill()
{
    Authnone_handle.ah_cred = __qjmo_null_auth;
    Authnone_handle.ah_verf = __qjmo_null_auth;
    Authnone_handle.ah_ops = &Authnone_ops;
    Authnone_handle.ah_private = &Authnone_private;
    XDR x{};
    __qjmo_xdrmem_create(&x, Authnone_private.marshalled, sizeof Authnone_private.marshalled,
                         XDR_ENCODE);
    opaque_auth cred = __qjmo_null_auth, verf = __qjmo_null_auth;
    put_opaque_auth(&x, &cred);
    put_opaque_auth(&x, &verf);
    Authnone_private.length = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
}

// ---- AUTH_UNIX ----

struct authunix_private {
    opaque_auth full;
    opaque_auth shorthand;
    char marshalled[AUTHUNIX_MARSHAL_SIZE];
    uint32_t length;
};

authunix_private *unix_priv(AUTH *auth)
{
    return static_cast<authunix_private *>(auth->ah_private);
}

bool authunix_marshal_new(AUTH *auth)
{
    authunix_private *p = unix_priv(auth);
    XDR x{};
    __qjmo_xdrmem_create(&x, p->marshalled, sizeof p->marshalled, XDR_ENCODE);
    bool ok = put_opaque_auth(&x, &auth->ah_cred) && put_opaque_auth(&x, &auth->ah_verf);
    p->length = ok ? XDR_GETPOS(&x) : 0;
    XDR_DESTROY(&x);
    return ok;
}

void authunix_nextverf(AUTH *) {}

bool_t authunix_marshal(AUTH *auth, XDR *xdrs, const char *, uint32_t, uint64_t, uint64_t)
{
    authunix_private *p = unix_priv(auth);
    return XDR_PUTBYTES(xdrs, p->marshalled, p->length);
}

void free_body(opaque_auth &a)
{
    std::free(a.oa_base);
    a = __qjmo_null_auth;
}

bool_t authunix_validate(AUTH *auth, opaque_auth *verf)
{
    if (!verf || verf->oa_flavor != AUTH_SHORT)
        return TRUE;
    authunix_private *p = unix_priv(auth);
    free_body(p->shorthand);
    XDR x{};
    __qjmo_xdrmem_create(&x, verf->oa_base, static_cast<int>(verf->oa_length), XDR_DECODE);
    if (__qjmo_xdr_opaque_auth(&x, &p->shorthand)) {
        auth->ah_cred = p->shorthand;
    } else {
        free_body(p->shorthand);
        auth->ah_cred = p->full;
    }
    XDR_DESTROY(&x);
    return authunix_marshal_new(auth) ? TRUE : FALSE;
}

bool_t authunix_refresh(AUTH *auth)
{
    authunix_private *p = unix_priv(auth);
    if (auth->ah_cred.oa_base == p->full.oa_base)
        return FALSE;  // nothing else to send
    authunix_parms parms{};
    XDR x{};
    __qjmo_xdrmem_create(&x, p->full.oa_base, static_cast<int>(p->full.oa_length), XDR_DECODE);
    bool ok = __qjmo_xdr_authunix_parms(&x, &parms);
    if (ok) {
        parms.aup_time = static_cast<uint32_t>(time(nullptr));
        XDR_DESTROY(&x);
        // Same fields, same length: encode over the old body.
        __qjmo_xdrmem_create(&x, p->full.oa_base, static_cast<int>(p->full.oa_length), XDR_ENCODE);
        ok = __qjmo_xdr_authunix_parms(&x, &parms);
    }
    XDR_DESTROY(&x);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_authunix_parms), &parms);
    auth->ah_cred = p->full;
    return ok && authunix_marshal_new(auth) ? TRUE : FALSE;
}

bool_t authunix_needs_refresh(AUTH *, int)
{
    return FALSE;
}

void authunix_destroy(AUTH *auth)
{
    authunix_private *p = unix_priv(auth);
    const bool verf_is_own = auth->ah_verf.oa_base && auth->ah_verf.oa_base != p->full.oa_base &&
                             auth->ah_verf.oa_base != p->shorthand.oa_base;
    free_body(p->full);
    free_body(p->shorthand);
    if (verf_is_own)
        std::free(auth->ah_verf.oa_base);
    std::free(p);
    std::free(auth);
}

bool_t authunix_control(AUTH *, int request, void *arg)
{
    if (request != AUTH_CTL_GET_TYPE || !arg)
        return FALSE;
    *static_cast<int *>(arg) = AUTH_TYPE_UNIX;
    return TRUE;
}

const auth_ops Authunix_ops = {authunix_nextverf, authunix_marshal,       authunix_validate,
                               authunix_refresh,  authunix_needs_refresh, authunix_destroy,
                               authunix_control};

// The flavour that made a handle, as the step down reads it.
int32_t handle_flavour(const AUTH *auth)
{
    return auth ? auth->ah_cred.oa_flavor : AUTH_NONE;
}

void drop_handle(CLIENT *clnt)
{
    if (clnt->cl_auth) {
        AUTH_DESTROY(clnt->cl_auth);
        clnt->cl_auth = nullptr;
    }
}

void debug_unexpected(int line, const char *message)
{
    DPRINTF(1, "An unexpected error occured in file: %s, line: %d, message = \"%s\"\n",
            "rpc/lib/auth", line, message);
}

}  // namespace

// ---- XDR filters ----

bool_t __qjmo_xdr_authunix_parms(XDR *xdrs, authunix_parms *p)
{
    if (!p)
        return FALSE;
    char **gids = reinterpret_cast<char **>(&p->aup_gids);
    return __qjmo_xdr_uint32_t(xdrs, &p->aup_time) &&
           __qjmo_xdr_string(xdrs, &p->aup_machname, AUTHUNIX_MAX_MACHNAME) &&
           __qjmo_xdr_int(xdrs, &p->aup_uid) && __qjmo_xdr_int(xdrs, &p->aup_gid) &&
           __qjmo_xdr_array(xdrs, gids, &p->aup_len, AUTHUNIX_MAX_GIDS, sizeof(uint32_t),
                            reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t));
}

bool_t xdr_authqjmo_cred_bounded(XDR *xdrs, authqjmo_cred *cred, uint32_t token_max,
                                 uint32_t field_max)
{
    if (!cred || !__qjmo_xdr_enum(xdrs, &cred->kind))
        return FALSE;
    switch (cred->kind) {
    case AUTHQJMO_TOKEN:
        return __qjmo_xdr_bytes(xdrs, &cred->token, &cred->length, token_max);
    case AUTHQJMO_SHORT:
    case AUTHQJMO_SHORT_NOEXP:
        return __qjmo_xdr_u_long(xdrs, &cred->handle);
    case AUTHQJMO_FULL:
        return __qjmo_xdr_uint32_t(xdrs, &cred->length);
    case AUTHQJMO_LOGIN:
        return __qjmo_xdr_string(xdrs, &cred->user, field_max) &&
               __qjmo_xdr_string(xdrs, &cred->digest, field_max) &&
               __qjmo_xdr_string(xdrs, &cred->domain, field_max);
    case AUTHQJMO_NONCE_REQ:
        return TRUE;
    default:
        return FALSE;
    }
}

bool_t xdr_authqjmo_cred(XDR *xdrs, authqjmo_cred *cred)
{
    return xdr_authqjmo_cred_bounded(xdrs, cred, XDR_MAXCOUNT, AUTHQJMO_MAX_LOGIN_FIELD);
}

bool_t xdr_authqjmo_nonce(XDR *xdrs, authqjmo_nonce *nonce)
{
    if (!nonce)
        return FALSE;
    return __qjmo_xdr_bytes(xdrs, &nonce->bytes, &nonce->length, XDR_MAXCOUNT);
}

// ---- AUTH_NONE and AUTH_UNIX ----

AUTH *__qjmo_authnone_create()
{
    std::call_once(Authnone_once, authnone_fill);
    return &Authnone_handle;
}

AUTH *__qjmo_authsys_create(const char *machine, int uid, int gid, int count, const uint32_t *gids)
{
    auto *auth = static_cast<AUTH *>(std::calloc(1, sizeof(AUTH)));
    auto *p = static_cast<authunix_private *>(std::calloc(1, sizeof(authunix_private)));
    char *work = static_cast<char *>(std::malloc(MAX_AUTH_BYTES));
    bool ok = auth && p && work && count >= 0 && (count == 0 || gids);
    if (ok) {
        auth->ah_ops = &Authunix_ops;
        auth->ah_private = p;
        auth->ah_verf = __qjmo_null_auth;
        p->shorthand = __qjmo_null_auth;

        authunix_parms parms{};
        parms.aup_time = static_cast<uint32_t>(time(nullptr));
        parms.aup_machname = const_cast<char *>(machine ? machine : "");
        parms.aup_uid = uid;
        parms.aup_gid = gid;
        parms.aup_len = static_cast<uint32_t>(count);
        parms.aup_gids = const_cast<uint32_t *>(gids);
        XDR x{};
        __qjmo_xdrmem_create(&x, work, MAX_AUTH_BYTES, XDR_ENCODE);
        ok = __qjmo_xdr_authunix_parms(&x, &parms);
        uint32_t len = ok ? XDR_GETPOS(&x) : 0;
        XDR_DESTROY(&x);
        if (ok) {
            p->full.oa_flavor = AUTH_UNIX;
            p->full.oa_base = static_cast<char *>(std::malloc(len ? len : 1));
            p->full.oa_length = len;
            ok = p->full.oa_base != nullptr;
        }
        if (ok) {
            std::memcpy(p->full.oa_base, work, len);
            auth->ah_cred = p->full;
            ok = authunix_marshal_new(auth);
        }
    }
    std::free(work);
    if (!ok) {
        if (p)
            std::free(p->full.oa_base);
        std::free(p);
        std::free(auth);
        set_createerr(RPC_SYSTEMERROR, ENOMEM);
        return nullptr;
    }
    DPRINTF(3, "RPC Authentication: Client successfully obtained AUTH_UNIX credentials\n");
    return auth;
}

AUTH *__qjmo_authsys_create_default()
{
    char machine[AUTHUNIX_MAX_MACHNAME + 1] = "";
    if (qj_gethostname(machine, sizeof machine) != 0)
        machine[0] = '\0';
    machine[AUTHUNIX_MAX_MACHNAME] = '\0';

    uid_t ruid = 0;
    gid_t rgid = 0;
    get_saved_uids(&ruid, nullptr);
    get_saved_gids(&rgid, nullptr);

    std::vector<gid_t> groups;
    int n = getgroups(0, nullptr);
    if (n > 0) {
        groups.resize(static_cast<size_t>(n < AUTHUNIX_SYSTEM_GROUPS ? n : AUTHUNIX_SYSTEM_GROUPS));
        n = getgroups(static_cast<int>(groups.size()), groups.data());
        groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    std::vector<uint32_t> gids(groups.begin(), groups.end());
    gids.push_back(static_cast<uint32_t>(getegid()));
    return __qjmo_authsys_create(machine, static_cast<int>(ruid), static_cast<int>(rgid),
                                 static_cast<int>(gids.size()), gids.data());
}

// ---- AUTH_QJMO hooks ----

void set_authqjmo_callout(authqjmo_callout_t fn)
{
    get_rpc_t_varp()->qjmo_callout = fn;
}

void set_for_server_function(for_server_func_t fn)
{
    get_rpc_t_varp()->qjmo_for_server = fn;
}

char *authqjmo_get_server(const char *token, uint32_t length, char *buffer)
{
    if (!buffer)
        return nullptr;
    if (rpc_for_server_t fn = get_rpc_t_varp()->qjmo_for_server) {
        if (const char *name = fn()) {
            size_t n = std::strlen(name);
            if (n >= AUTHQJMO_SERVER_BUFSIZE) {
                buffer[0] = '\0';
                return nullptr;
            }
            std::memcpy(buffer, name, n + 1);
            return buffer;
        }
    }
    if (!token || length <= 16)
        return nullptr;
    XDR x{};
    __qjmo_xdrmem_create(&x, const_cast<char *>(token) + 16, static_cast<int>(length - 16),
                         XDR_DECODE);
    char *p = buffer;
    bool ok = __qjmo_xdr_string(&x, &p, AUTHQJMO_SERVER_BUFSIZE - 1);
    XDR_DESTROY(&x);
    if (!ok) {
        buffer[0] = '\0';
        return nullptr;
    }
    return buffer;
}

// ---- Flavour choice ----

AUTH *auth_create_default(CLIENT *clnt, const char *server, qj_authgen_cred_list *creds,
                          const char *gss_target, int gss_only)
{
    if (!clnt) {
        set_createerr(RPC_SYSTEMERROR, EINVAL);
        return nullptr;
    }
    drop_handle(clnt);

    int mask = client_mask(clnt);
    if (gss_only == 1) {
        mask &= AUTHM_GSS;
        if (mask == 0) {
            set_createerr_auth(AUTH_TOOWEAK);
            return nullptr;
        }
    }
    // A first rejection may step down to a weaker flavour.
    CLNT_CONTROL(clnt, CLSET_AUTH_CONFIRMED, nullptr);

    AUTH *auth = nullptr;
    bool tried = false;  // some creation recorded why it failed
    if (!creds) {
        if (mask & AUTHM_GSS) {
            tried = true;
            auth = authgss_create(clnt, gss_target, 0, nullptr, gss_only);
            if (!auth && gss_failure_is_final())
                return nullptr;
            if (!auth && (mask & (AUTHM_QJMO | AUTHM_UNIX | AUTHM_NONE)) &&
                (Vflag > 1 || Debug >= 1))
                msg_print(101036, 22007, MSG_STDERR,
                          "Falling back to a weaker RPC authentication flavor since GSS "
                          "authentication failed: %s\n",
                          ARGDESC_STBUF, __qjmo_clnt_spcreateerror(nullptr));
        }
        if (!auth && (mask & AUTHM_QJMO)) {
            tried = true;
            auth = authqjmo_create(clnt, server, nullptr);
        }
        if (!auth && (mask & AUTHM_UNIX)) {
            tried = true;
            auth = __qjmo_authsys_create_default();
        }
        if (!auth && (mask & AUTHM_NONE))
            auth = __qjmo_authnone_create();
    }
    if (!auth) {
        for (qj_authgen_cred_list *n = creds; n && !auth; n = n->next) {
            qj_authgen_cred *c = n->cred;
            if (!c)
                continue;
            if (c->kind == QJ_AUTHGEN_GSS && (mask & AUTHM_GSS)) {
                tried = true;
                auth = authgss_create(clnt, gss_target, 0, c->gsscred, gss_only);
                if (!auth && gss_failure_is_final())
                    return nullptr;
            } else if (c->kind == QJ_AUTHGEN_QJMO && (mask & AUTHM_QJMO)) {
                tried = true;
                auth = authqjmo_create(clnt, server, c);
            }
        }
        if (!auth && (mask & AUTHM_UNIX)) {
            tried = true;
            auth = __qjmo_authsys_create_default();
        }
        if (!auth && (mask & AUTHM_NONE))
            auth = __qjmo_authnone_create();
    }
    // No flavour the mask allows was even tried: say so rather than leave an
    // unrelated (or successful) creation status behind.
    if (!auth && !tried)
        set_createerr_auth(AUTH_TOOWEAK);
    clnt->cl_auth = auth;
    return auth;
}

bool_t authfallback(CLIENT *clnt)
{
    if (!clnt)
        return FALSE;
    int mask = client_mask(clnt);
    enum step { QJMO, UNIX, NONE, END };
    step first;
    switch (handle_flavour(clnt->cl_auth)) {
    case RPCSEC_GSS:
        first = QJMO;
        break;
    case AUTH_QJMO:
        first = UNIX;
        break;
    case AUTH_UNIX:
        first = NONE;
        break;
    default:
        return FALSE;
    }
    for (int s = first; s != END; ++s) {
        drop_handle(clnt);
        AUTH *auth = nullptr;
        if (s == QJMO && (mask & AUTHM_QJMO))
            auth = authqjmo_create(nullptr, nullptr, nullptr);
        else if (s == UNIX && (mask & AUTHM_UNIX))
            auth = __qjmo_authsys_create_default();
        else if (s == NONE && (mask & AUTHM_NONE))
            auth = __qjmo_authnone_create();
        if (auth) {
            clnt->cl_auth = auth;
            return TRUE;
        }
    }
    return FALSE;
}

// ---- Request credential copies ----

namespace {

struct cred_row {
    int32_t flavour;
    const auth_cred_ops *ops;
};
constexpr int CRED_ROWS_MAX = 8;
cred_row Cred_rows[CRED_ROWS_MAX];
int Cred_row_count;

const auth_cred_ops *cred_ops_for(int32_t flavour)
{
    for (int i = 0; i < Cred_row_count; ++i)
        if (Cred_rows[i].flavour == flavour)
            return Cred_rows[i].ops;
    return nullptr;
}

void *dup_unix(const void *data)
{
    return __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(__qjmo_xdr_authunix_parms),
                          const_cast<void *>(data), sizeof(authunix_parms));
}

void free_unix(void *data)
{
    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(__qjmo_xdr_authunix_parms), data);
}

void *dup_qjmo(const void *data)
{
    return __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_authqjmo_cred), const_cast<void *>(data),
                          sizeof(authqjmo_cred));
}

void free_qjmo(void *data)
{
    __qjmo_xdr_free_pointer(reinterpret_cast<xdrproc_t>(xdr_authqjmo_cred), data);
}

const auth_cred_ops None_cred_ops = {nullptr, nullptr};
const auth_cred_ops Unix_cred_ops = {dup_unix, free_unix};
const auth_cred_ops Qjmo_cred_ops = {dup_qjmo, free_qjmo};
[[maybe_unused]] const int Cred_rows_registered =
    auth_register_cred_ops(AUTH_NONE, &None_cred_ops) +
    auth_register_cred_ops(AUTH_UNIX, &Unix_cred_ops) +
    auth_register_cred_ops(AUTH_QJMO, &Qjmo_cred_ops);

}  // namespace

int auth_register_cred_ops(int32_t flavour, const auth_cred_ops *ops)
{
    if (Cred_row_count >= CRED_ROWS_MAX)
        return 0;
    Cred_rows[Cred_row_count++] = {flavour, ops};
    return 1;
}

errinfo *dup_authdata(void **out, int32_t flavour, const void *data)
{
    if (!out) {
        errinfo *err = err_set(1, EINVAL);
        // Making the record may look up texts; the last error is set after.
        qj_error_set_last(EINVAL, 1);
        return err;
    }
    *out = nullptr;
    void *copy = nullptr;
    if (const auth_cred_ops *ops = cred_ops_for(flavour)) {
        if (!ops->dup || !data)
            return nullptr;
        copy = ops->dup(data);
    } else {
        debug_unexpected(__LINE__, "Unexpected auth type.");
    }
    if (!copy)
        return msg_create(84277, 23007, "Could not duplicate authentication data. Auth type: %d.",
                          ARGDESC_INT, inttostr(flavour));
    *out = copy;
    return nullptr;
}

void destroy_authdata(void *data, int32_t flavour)
{
    if (!data)
        return;
    if (const auth_cred_ops *ops = cred_ops_for(flavour)) {
        if (ops->destroy)
            ops->destroy(data);
        return;
    }
    debug_unexpected(__LINE__, "Unexpected auth type.");
}
