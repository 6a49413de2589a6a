// Client authentication handles: the AUTH handle with its operations, the
// AUTH_NONE and AUTH_UNIX flavours, the AUTH_QJMO credential records and their
// XDR, the choice of flavour for a connection and the step down to a weaker
// flavour after a rejected credential. opaque_auth lives here; the call and
// reply message forms include this header.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/auth/authgen.h"

struct CLIENT;
struct errinfo;

// Flavours.
constexpr int32_t AUTH_NONE = 0;
constexpr int32_t AUTH_UNIX = 1;
constexpr int32_t AUTH_SYS = AUTH_UNIX;
constexpr int32_t AUTH_SHORT = 2;
constexpr int32_t RPCSEC_GSS = 6;
constexpr int32_t AUTH_QJMO = 30013;

// Longest credential or verifier body.
constexpr uint32_t MAX_AUTH_BYTES = 32744;

// Credential or verifier: flavour and body.
struct opaque_auth {
    int32_t oa_flavor;
    char *oa_base;
    uint32_t oa_length;
};

// The process-wide null credential/verifier (flavour 0, no body).
extern opaque_auth __qjmo_null_auth;

struct AUTH;

// The seven operations of a flavour, in slot order. ah_destroy frees the
// handle and its private state (a no-op on the shared AUTH_NONE handle). A
// handle serves one thread at a time.
struct auth_ops {
    void (*ah_nextverf)(AUTH *auth);
    // header/hdrlen: the encoded call header; procedure and xid: of the call.
    // Only RPCSEC_GSS looks at them.
    bool_t (*ah_marshal)(AUTH *auth, XDR *xdrs, const char *header, uint32_t hdrlen,
                         uint64_t procedure, uint64_t xid);
    bool_t (*ah_validate)(AUTH *auth, opaque_auth *verf);
    bool_t (*ah_refresh)(AUTH *auth);
    // oneway: set when the call expects no reply.
    bool_t (*ah_needs_refresh)(AUTH *auth, int oneway);
    void (*ah_destroy)(AUTH *auth);
    bool_t (*ah_control)(AUTH *auth, int request, void *arg);
};

struct AUTH {
    opaque_auth ah_cred;
    opaque_auth ah_verf;
    const auth_ops *ah_ops;
    void *ah_private;
};

#define AUTH_NEXTVERF(auth) (*(auth)->ah_ops->ah_nextverf)(auth)
#define AUTH_MARSHALL(auth, xdrs, hdr, hdrlen, proc, xid) \
    (*(auth)->ah_ops->ah_marshal)((auth), (xdrs), (hdr), (hdrlen), (proc), (xid))
#define AUTH_VALIDATE(auth, verfp) (*(auth)->ah_ops->ah_validate)((auth), (verfp))
#define AUTH_REFRESH(auth) (*(auth)->ah_ops->ah_refresh)(auth)
#define AUTH_NEEDS_REFRESH(auth, oneway) (*(auth)->ah_ops->ah_needs_refresh)((auth), (oneway))
#define AUTH_DESTROY(auth) (*(auth)->ah_ops->ah_destroy)(auth)
#define AUTH_CONTROL(auth, req, arg) (*(auth)->ah_ops->ah_control)((auth), (req), (arg))

// AUTH control request 2: the handle's authentication type into an int.
constexpr int AUTH_CTL_GET_TYPE = 2;
constexpr int AUTH_TYPE_NONE = 1;
constexpr int AUTH_TYPE_UNIX = 2;
constexpr int AUTH_TYPE_QJMO = 3;
constexpr int AUTH_TYPE_GSS = 4;

// Allowed-methods mask bits as the client reads them.
constexpr int AUTHM_NONE = 1;
constexpr int AUTHM_UNIX = 2;
constexpr int AUTHM_QJMO = 4;
constexpr int AUTHM_QJMO_LOGIN = 8;
constexpr int AUTHM_GSS = 16;
constexpr int AUTHM_ALL = 31;

// AUTH_UNIX credential body (RFC 5531 AUTH_SYS with up to 65537 groups).
constexpr uint32_t AUTHUNIX_MAX_MACHNAME = 255;
constexpr uint32_t AUTHUNIX_MAX_GIDS = 65537;
struct authunix_parms {
    uint32_t aup_time;
    char *aup_machname;
    int aup_uid;
    int aup_gid;
    uint32_t aup_len;
    uint32_t *aup_gids;
};
// The credential filters decode by the counted-item rules of xdr.h: absent
// texts and vectors are allocated, the free direction releases them.
bool_t __qjmo_xdr_authunix_parms(XDR *xdrs, authunix_parms *p);

// AUTH_QJMO credential / reply verifier body.
enum authqjmo_kind : int32_t {
    AUTHQJMO_TOKEN = 0,        // token from the credential service
    AUTHQJMO_SHORT = 1,        // short handle; as a verifier: granted for 3600 s
    AUTHQJMO_FULL = 2,         // verifier: go back to the full credential
    AUTHQJMO_LOGIN = 3,        // user, password digest, domain
    AUTHQJMO_SHORT_NOEXP = 4,  // short handle; as a verifier: granted without expiry
    AUTHQJMO_NONCE_REQ = 5,    // nonce request
};
constexpr uint32_t AUTHQJMO_MAX_LOGIN_FIELD = 64;
constexpr uint32_t AUTHQJMO_SHORT_LIFETIME = 3600;
struct authqjmo_cred {
    int32_t kind;
    uint32_t length;
    char *token;
    unsigned long handle;
    char *user;
    char *digest;
    char *domain;
    char *nonce;  // service side only; not on the wire
    uint32_t nonce_len;
};
bool_t xdr_authqjmo_cred(XDR *xdrs, authqjmo_cred *cred);
// The same wire form with the caller's bounds on the token and on each login field.
bool_t xdr_authqjmo_cred_bounded(XDR *xdrs, authqjmo_cred *cred, uint32_t token_max,
                                 uint32_t field_max);

struct authqjmo_nonce {
    uint32_t length;
    char *bytes;
};
bool_t xdr_authqjmo_nonce(XDR *xdrs, authqjmo_nonce *nonce);

// Per-thread hooks of AUTH_QJMO, kept in the calling thread's RPC block. The
// callout allocates the token with malloc; its caller wipes and frees it.
// Non-zero when a token was produced.
typedef int (*authqjmo_callout_t)(const char *server, CLIENT *clnt, char **token, uint32_t *length);
typedef const char *(*for_server_func_t)();
void set_authqjmo_callout(authqjmo_callout_t fn);
void set_for_server_function(for_server_func_t fn);

// Server name a token is for (the thread's for-server hook first), into a
// 256-byte buffer; the buffer, or absent (buffer emptied when present) for an
// absent buffer, a name that does not fit or a token that does not parse.
constexpr size_t AUTHQJMO_SERVER_BUFSIZE = 256;
char *authqjmo_get_server(const char *token, uint32_t length, char *buffer);

// Flavour choice and step down. Both destroy the client's current handle and
// put the new one in clnt->cl_auth, released with the client
// (clnt_destroy_with_auth); creds are read, not kept. auth_create_default
// returns it, or absent with the reason in rpc_createerr; authfallback steps
// to the next weaker flavour the mask allows, false (handle absent) when none.
AUTH *auth_create_default(CLIENT *clnt, const char *server, qj_authgen_cred_list *creds,
                          const char *gss_target, int gss_only);
bool_t authfallback(CLIENT *clnt);

// The shared AUTH_NONE handle, never freed. The AUTH_UNIX handles are new,
// the caller's to AUTH_DESTROY, and keep no argument; absent with
// rpc_createerr when memory fails or a group vector is missing.
AUTH *__qjmo_authnone_create();
AUTH *__qjmo_authsys_create(const char *machine, int uid, int gid, int count, const uint32_t *gids);
AUTH *__qjmo_authsys_create_default();

// A request's decoded credential body copied / freed by flavour. The copy in
// *out (absent for a flavour without a body or absent data) is the caller's,
// released with destroy_authdata; an error record when out is absent or the
// copy fails (*out then absent).
errinfo *dup_authdata(void **out, int32_t flavour, const void *data);
void destroy_authdata(void *data, int32_t flavour);

// How one flavour copies and frees its decoded credential body; a row
// without functions stands for a flavour without a body. Each flavour's
// own file registers its row at load; the row must outlive the process.
struct auth_cred_ops {
    void *(*dup)(const void *data);  // absent on failure
    void (*destroy)(void *data);
};
// 1 when registered; 0 when the table is full. Keeps ops; not thread-safe
// (run during static initialisation).
int auth_register_cred_ops(int32_t flavour, const auth_cred_ops *ops);
