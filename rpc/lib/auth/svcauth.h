// Service-side authentication: the check every received call passes before
// its procedure runs. By the credential's flavour and the caller's
// allowed-methods mask it accepts AUTH_NONE, verifies AUTH_UNIX, hands
// RPCSEC_GSS to its own verifier and verifies the own flavour AUTH_QJMO with
// a per-connection credential cache, short handles and login nonces. It also
// hands a connection's credential state to another process and builds the
// operating-system user of AUTH_UNIX and RPCSEC_GSS callers.
//
// Without a method table (or when its lookup fails) AUTH_NONE and AUTH_UNIX
// are accepted from loopback peers only. A remote AUTH_UNIX caller's asserted
// root ids are never taken at their word: the decoded credential carries the
// "nobody" ids instead.
#pragma once

#include <cstdint>
#include <ctime>

#include "rpc/lib/auth/auth.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/xdr/xdr.h"

struct errinfo;
struct spawn_user_context;
struct SVCXPRT;
struct svc_req;
struct rpc_t_varp;

// The ids a remote caller's asserted root ids become.
constexpr int SVCAUTH_NOBODY_ID = 65534;
// Room of the decoded AUTH_UNIX credential.
constexpr uint32_t SVCAUTH_UNIX_MAX_MACHNAME = 255;
constexpr uint32_t SVCAUTH_UNIX_MAX_GIDS = 512;
// Room for AUTH_QJMO credential data behind the decoded record in the
// request's work area; longer credentials get an area of their own.
constexpr uint32_t SVCAUTH_QJMO_ROOM = 32672;
// Longest user, digest or domain of an AUTH_QJMO login.
constexpr uint32_t SVCAUTH_QJMO_MAX_LOGIN_FIELD = 255;
// Largest number an AUTH_QJMO kind 2 credential may carry.
constexpr uint32_t SVCAUTH_QJMO_MAX_NUMBER = 32744;
// Lifetime of a connection's AUTH_QJMO cache entry, seconds.
constexpr time_t SVCAUTH_QJMO_LIFETIME = 3600;
// Length of the reply verifier body of AUTH_QJMO.
constexpr uint32_t SVCAUTH_QJMO_VERF_SIZE = 8;

// The AUTH_QJMO credential state of one connection (the transport's private
// authentication data, flavour tag AUTH_QJMO).
struct qjmoauth_cache_entry {
    time_t expiry;    // stale once the service clock reaches it
    int32_t kind;     // AUTHQJMO_TOKEN or AUTHQJMO_LOGIN
    uint32_t length;  // of token, kind 0
    char *token;      // credential bytes (kind 0) or the caller's host name (kind 3)
    uint32_t id;      // the handle given to the client
    char *user;       // login copies
    char *digest;
    char *domain;
    char *nonce;  // last nonce issued on the connection
    uint32_t nonce_len;
    int nonce_used;  // a login has used the nonce up
    // Body of a reply verifier taken over from another process.
    char verf[SVCAUTH_QJMO_VERF_SIZE];
};

// Frees the strings, token and nonce, then the entry; absent does nothing.
void qjmoauth_cache_entry_free(qjmoauth_cache_entry *entry);
// The transport's destroy function for its entry: frees it and clears the
// three private-data fields.
void qjmoauth_cache_destroy(SVCXPRT *xprt);

// AUTH_QJMO short-handle ids (under the RPC per-process mutex): the next id,
// drawn from the random generator (never 0, never the last one given out or
// set), and noting the id a hand-over brought. Thread-safe.
uint32_t svcauth_qjmo_next_id();
void svcauth_qjmo_set_id(uint32_t id);

// An RPC authentication status: 0 AUTH_OK, 1 AUTH_BADCRED, 2 AUTH_REJECTEDCRED,
// 5 AUTH_TOOWEAK (RPCSEC_GSS adds its own). With *no_dispatch set the reply
// went out already and the procedure must not run. The decoded credential
// goes into the request's work area (authunix_parms, authqjmo_cred, or the
// RPCSEC_GSS caller record).
int _authenticate_varp(svc_req *request, rpc_msg *msg, int *no_dispatch, rpc_t_varp *block);
int __qjmo_authenticate(svc_req *request, rpc_msg *msg, int *no_dispatch);

// The calling thread's authentication-check-disabled switch; returns the old value.
int svcauth_disable_auth_check(int on);
// Stored in the RPC per-process block for the services' own use.
void svc_set_auth_callback(svc_auth_callback_t fn);
// AUTH_QJMO logins (kinds 3 to 5); off by default.
void set_support_authqjmo_login(int on);
int get_support_authqjmo_login();

// The flavour verifiers.
int _svcauth_qjmo(svc_req *request, rpc_msg *msg, int mask, int *no_dispatch);
int __qjmo_svcauth_unix(svc_req *request, rpc_msg *msg);
int __qjmo_svcauth_short(svc_req *request, rpc_msg *msg);  // always AUTH_REJECTEDCRED

// A login's digest matches SHA-1(nonce || password_sha1) in its text form,
// for the nonce this connection issued: 1, else 0. For services that keep
// the SHA-1 of the user's password.
int svcauth_qjmo_login_verify(const authqjmo_cred *cred, const unsigned char password_sha1[20]);

// The operating-system user of an AUTH_UNIX or RPCSEC_GSS caller; the
// context belongs to the caller (free_spawn_user_context).
errinfo *svcauth_get_usercontext(svc_req *request, spawn_user_context **context);
errinfo *svcauth_unix_get_usercontext(svc_req *request, spawn_user_context **context);

// Hand-over of a connection's credential state to another process.
bool_t xdr_svc_encode_clntcred(XDR *xdrs, svc_req *request);
bool_t xdr_svc_decode_clntcred(XDR *xdrs, SVCXPRT *xprt);
bool_t svcauth_qjmo_update_cache(const authqjmo_cred *cred, SVCXPRT *xprt, uint32_t id);

// Non-zero when the transport's peer is a loopback address.
int svcauth_peer_is_loopback(const SVCXPRT *xprt);
