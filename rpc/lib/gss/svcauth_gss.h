// RPCSEC_GSS on the service side: the context exchange with a client over
// its own transport, the per-transport client record, call and reply
// verifiers, record-stream encryption, the caller parameters the services
// see, the local user of a peer and the hand-over of an authenticated client
// to another process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"

struct attr;
struct gssqjmov1_context;
struct spawn_user_context;
struct svc_req;
struct SVCXPRT;

// The decoded client credential of a flavour 6 request.
struct authgss_parms {
    uint32_t id;             // the gss_client id
    int32_t application_id;  // id field of the peer's identity
    char *user;              // "host" becomes "root"
    char *domain;
    char *groupdb_type;  // the identity's, or "GSS Zentro"
    char *host;
    char *instance_name;  // a daemon's instance name, when present
    char *method_name;    // always "GSS Zentro"
    int group_count;
    char **group_names;
    char **group_sids;  // parallel to group_names
    attr *attributes;
    int64_t expiry;
    gssqjmov1_buffer_desc apptoken;  // not owned while embedded in a gss_client
    void *user_context;              // the service authentication callback's result; free()
};

// Authentication statuses of _svcauth_gss beyond the standard ones.
constexpr int AUTH_GSS_FAILED = 7;
constexpr int AUTH_GSS_DECODE = 11;
constexpr int AUTH_GSS_CREDPROBLEM = 13;

// The flavour 6 authenticator of the dispatcher. *no_dispatch is cleared
// only for a data call that passed.
int _svcauth_gss(svc_req *request, rpc_msg *msg, int *no_dispatch);

// The reply verifier of the transport's current call; get_reply_verifier is
// the generic entry of the reply functions (other flavours: the stored one).
void svcauth_gss_get_reply_verifier(opaque_auth *verf, SVCXPRT *xprt);
void get_reply_verifier(opaque_auth *verf, SVCXPRT *xprt);

// 0, or EINVAL when the transport carries no RPCSEC_GSS client.
int svcauth_get_gsscontext(SVCXPRT *xprt, gssqjmov1_context **context);
int gss_client_set_values(SVCXPRT *xprt, gssqjmov1_context *context, uint32_t expiry,
                          uint32_t value, uint32_t flags);

// The local user of the authenticated peer; an errinfo on failure.
errinfo *svcauth_gss_get_usercontext(svc_req *request, spawn_user_context **user_context);

// Hand-over of an authenticated client (encode only / decode only).
bool_t xdr_svc_encode_authgss_clntcred(XDR *xdrs, void *object, SVCXPRT *xprt);
bool_t xdr_svc_decode_authgss_clntcred(XDR *xdrs, SVCXPRT *xprt);

// Copies of caller parameters (dup_authdata); free_authgss_parms frees the
// contents, not the record.
authgss_parms *dup_authgss_parms(const authgss_parms *source, authgss_parms **copy);
void free_authgss_parms(authgss_parms *parms);
