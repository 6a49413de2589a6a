// Service-side authentication entry (AUTH_NONE and AUTH_UNIX).
#include "rpc/lib/svcauth_seam.h"

#include <cstdlib>
#include <cstring>

#include "liblocal/qjaddr.h"
#include "liblocal/qjobject.h"
#include "liblocal/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth.h"
#include "rpc/lib/auth_methods.h"
#include "rpc/lib/rpc_varp.h"
#include "rpc/lib/svc.h"

namespace {

// The decoded AUTH_UNIX credential and the room behind it.
struct unix_area {
    authunix_parms parms;
    char machname[SVCAUTH_UNIX_MAX_MACHNAME + 1];
    uint32_t gids[SVCAUTH_UNIX_MAX_GIDS];
};
static_assert(sizeof(unix_area) <= SVC_RQCRED_SIZE);

uint32_t load_be32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The allowed-methods mask of the caller. Without a method table, or when
// its lookup fails, everything but the two unverifiable flavours is allowed,
// and those two only from a loopback peer.
int caller_mask(SVCXPRT *xprt)
{
    const sockaddr *peer = reinterpret_cast<const sockaddr *>(&xprt->xp_raddr);
    rpc_p_varp *p = get_rpc_p_varp();
    int mask = AUTH_METHODS_DEFAULT;
    bool configured = false;
    qj_mutex_lock(p->mutex);
    if (auth_methods *table = p->auth_methods_provider) {
        errinfo *err = table->ops->lookup(table, peer, &mask);
        if (err) {
            DPRINTF(1, "Error getting supported auth methods, using default: %s\n",
                    err->text ? err->text : "");
            err_free(err);
            mask = AUTH_METHODS_DEFAULT;
        } else {
            configured = true;
        }
    } else {
        DPRINTF(1, "Auth methods not set, using default\n");
    }
    qj_mutex_unlock(p->mutex);
    if (!configured && !qj_inet_isloopback(peer))
        mask &= ~(AUTHM_NONE | AUTHM_UNIX);
    return mask;
}

// AUTH_UNIX: the body is read in place; the machine name is replaced by the
// caller's looked-up host name.
int svcauth_unix(svc_req *request)
{
    const auto *body = reinterpret_cast<const unsigned char *>(request->rq_cred.oa_base);
    const uint32_t len = request->rq_cred.oa_length;
    if (!body || len < 8)
        return AUTH_BADCRED;
    auto *area = static_cast<unix_area *>(request->rq_clntcred);
    authunix_parms &aup = area->parms;
    aup.aup_time = load_be32(body);
    uint32_t namelen = load_be32(body + 4);
    if (namelen > SVCAUTH_UNIX_MAX_MACHNAME)
        return AUTH_BADCRED;
    uint32_t off = 8 + xdr_rndup(namelen);
    if (len < off + 3 * 4)
        return AUTH_BADCRED;
    aup.aup_uid = static_cast<int>(load_be32(body + off));
    aup.aup_gid = static_cast<int>(load_be32(body + off + 4));
    int32_t count = static_cast<int32_t>(load_be32(body + off + 8));
    if (count < 0 || count > static_cast<int32_t>(SVCAUTH_UNIX_MAX_GIDS))
        return AUTH_BADCRED;
    if (len < off + (3 + static_cast<uint32_t>(count)) * 4)
        return AUTH_BADCRED;
    aup.aup_len = static_cast<uint32_t>(count);
    aup.aup_gids = area->gids;
    for (int32_t i = 0; i < count; ++i)
        area->gids[i] = load_be32(body + off + 12 + 4 * static_cast<uint32_t>(i));

    aup.aup_machname = area->machname;
    if (errinfo *err = svc_req_client(request, area->machname, sizeof area->machname)) {
        err_free(err);
        return AUTH_BADCRED;
    }

    // A remote peer can put any ids into its credential: root there is no
    // reason to trust it with root's rights here.
    if (!svcauth_peer_is_loopback(request->rq_xprt)) {
        if (aup.aup_uid == 0)
            aup.aup_uid = SVCAUTH_NOBODY_ID;
        if (aup.aup_gid == 0)
            aup.aup_gid = SVCAUTH_NOBODY_ID;
        for (uint32_t i = 0; i < aup.aup_len; ++i)
            if (area->gids[i] == 0)
                area->gids[i] = SVCAUTH_NOBODY_ID;
    }
    request->rq_xprt->xp_verf = __qjmo_null_auth;
    return AUTH_OK;
}

}  // namespace

int svcauth_peer_is_loopback(const SVCXPRT *xprt)
{
    return xprt && qj_inet_isloopback(reinterpret_cast<const sockaddr *>(&xprt->xp_raddr)) ? 1
                                                                                            : 0;
}

int _authenticate_varp(svc_req *request, rpc_msg *msg, int *no_dispatch, rpc_t_varp *block)
{
    *no_dispatch = 0;
    request->rq_cred = msg->rm_call.cb_cred;
    SVCXPRT *xprt = request->rq_xprt;
    xprt->xp_verf = __qjmo_null_auth;

    const int32_t flavor = request->rq_cred.oa_flavor;
    const int bits = auth_flavor_to_method(flavor);
    if (block && block->svc_auth_check_disabled)
        return flavor == RPCSEC_GSS ? AUTH_REJECTEDCRED : AUTH_OK;

    const int mask = caller_mask(xprt);
    if ((mask & bits) == 0)
        return static_cast<unsigned>(mask) > static_cast<unsigned>(bits) ? AUTH_TOOWEAK
                                                                         : AUTH_REJECTEDCRED;
    switch (flavor) {
    case AUTH_NONE:
        return AUTH_OK;
    case AUTH_UNIX:
        return svcauth_unix(request);
    default:
        // The short-hand flavour is never accepted; AUTH_QJMO and RPCSEC_GSS
        // need their verifiers, which this entry does not have: the client
        // steps down to a flavour accepted here.
        return AUTH_REJECTEDCRED;
    }
}

int __qjmo_authenticate(svc_req *request, rpc_msg *msg, int *no_dispatch)
{
    return _authenticate_varp(request, msg, no_dispatch, get_rpc_t_varp());
}

int svcauth_disable_auth_check(int on)
{
    rpc_t_varp *b = get_rpc_t_varp();
    int old = b->svc_auth_check_disabled;
    b->svc_auth_check_disabled = on;
    return old;
}

void get_reply_verifier(opaque_auth *verf, SVCXPRT *xprt)
{
    if (verf)
        *verf = xprt ? xprt->xp_verf : __qjmo_null_auth;
}
