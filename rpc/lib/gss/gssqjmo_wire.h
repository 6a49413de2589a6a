// Wire records of the gssqjmov1 mechanism (context tokens, session data,
// exported contexts, application tokens) and of RPCSEC_GSS (RFC 2203
// credential, initialisation argument and result). One filter per record:
// encode, decode and free with the same function.
#pragma once

#include <cstdint>

#include "rpc/lib/xdr/xdr.h"

struct attr;
struct errinfo;

constexpr uint32_t GSSQJMOV1_MAX_AUTH_STRING = 32744;
constexpr uint32_t GSSQJMOV1_MAX_CRED_BYTES = 32744;
constexpr uint32_t GSSQJMOV1_MAX_KEY_BYTES = 4096;
constexpr uint32_t GSSQJMOV1_MAX_SSNDATA_TEXT = 12288;
constexpr uint32_t GSSQJMOV1_MAX_GROUPS = 512;
constexpr uint32_t RPC_GSS_MAX_PRINCIPAL = 4096;
constexpr uint32_t RPCSEC_GSS_VERSION = 1;

typedef char *auth_string;

// A counted byte string (XDR variable-length opaque).
struct gssqjmov1_bytes {
    uint32_t length;
    char *value;
};

struct gssqjmov1_group {
    auth_string name;
    auth_string sid;
};

struct gssqjmov1_identity {
    auth_string user_name;
    auth_string user_sid;
    auth_string domain_sid;  // a daemon peer's instance name on the server side
    auth_string host;
    auth_string groupdb_type;
    auth_string domain;
    struct {
        uint32_t groups_len;
        gssqjmov1_group *groups_val;
    } groups;
    uint32_t app_id;
    attr *attrs;
    attr *more_attrs;
};

struct gssqjmov1_daemon_identity {
    auth_string alt_name;
    auth_string host;
    auth_string instance_name;
    uint32_t daemon_id;  // the daemon's RPC program number
    uint32_t instance;   // its version number
};

enum gssqjmov1_entity_type : int32_t {
    GSSQJMOV1_ENTITY_NONE = 1,
    GSSQJMOV1_ENTITY_DAEMON = 2,
    GSSQJMOV1_ENTITY_USER = 3,
};

struct gssqjmov1_internal_name {
    int32_t type;  // gssqjmov1_entity_type
    union {
        gssqjmov1_daemon_identity daemon;
        gssqjmov1_identity user;
    } u;
};

enum gssqjmov1_cred_type : int32_t {
    GSSQJMOV1_CRED_INVALID = 0,
    GSSQJMOV1_CRED_INSECURE = 1,
    GSSQJMOV1_CRED_USER_REQUEST = 2,
    GSSQJMOV1_CRED_DAEMON_REQUEST = 3,
    GSSQJMOV1_CRED_USER_SESSION = 4,
    GSSQJMOV1_CRED_DAEMON_SESSION = 5,
    GSSQJMOV1_CRED_PIPE_REQUEST = 6,
};

struct gssqjmov1_user_request {
    gssqjmov1_identity user;
    gssqjmov1_daemon_identity target;
};

struct gssqjmov1_daemon_request {
    auth_string auth_text;
    gssqjmov1_daemon_identity daemon;
};

struct gssqjmov1_user_session {
    uint64_t session_id;
    bool_t mutual;
    gssqjmov1_bytes mic;
    gssqjmov1_bytes challenge;
};

struct gssqjmov1_daemon_session {
    uint64_t session_id;
    uint32_t use_counter;
    gssqjmov1_bytes mic;
    gssqjmov1_bytes challenge;
};

struct gssqjmov1_pipe_request {
    char *pipe_text;
    uint32_t app_id;
    gssqjmov1_daemon_identity daemon;
    attr *attrs;
};

// The initiator's first context token.
struct gssqjmov1_cred {
    int32_t type;  // gssqjmov1_cred_type
    union {
        gssqjmov1_user_request user_request;
        gssqjmov1_daemon_request daemon_request;
        gssqjmov1_user_session user_session;
        gssqjmov1_daemon_session daemon_session;
        gssqjmov1_pipe_request pipe_request;
    } u;
};

enum need_ssndata_token_type : int32_t {
    NEED_SSNDATA_ERROR = 0,
    NEED_SSNDATA_FILE = 1,
    NEED_SSNDATA_PIPE = 2,
};

// The authentication service's answer to a request token.
struct gssqjmov1_token_need_ssndata {
    int32_t type;  // need_ssndata_token_type
    union {
        errinfo *error;  // optional
        struct {
            char *path;
            gssqjmov1_bytes challenge;
        } file;
        char *pipe_name;
    } u;
};

struct gssqjmov1_session_data {
    uint32_t qop;
    gssqjmov1_internal_name *name;  // optional: the session's owner
    uint64_t session_id;
    gssqjmov1_bytes session_key;
    gssqjmov1_bytes second;
    gssqjmov1_bytes third;
};

struct gssqjmov1_export_context {
    uint32_t qop;
    gssqjmov1_internal_name *source_name;  // optional
    gssqjmov1_internal_name *peer_name;    // optional
    uint64_t session_id;
    bool_t mutual;
    gssqjmov1_bytes session_key;
};

enum application_token_type : int32_t {
    APPLICATION_TOKEN_VALUE = 1,
    APPLICATION_TOKEN_TOKEN = 2,
};

struct application_token {
    int32_t type;  // application_token_type
    union {
        uint32_t value;
        struct {
            gssqjmov1_bytes token;
            bool_t flag;
        } token;
    } u;
};

// RPCSEC_GSS procedures.
enum rpc_gss_proc_t : uint32_t {
    RPCSEC_GSS_DATA = 0,
    RPCSEC_GSS_INIT = 1,
    RPCSEC_GSS_CONTINUE_INIT = 2,
    RPCSEC_GSS_DESTROY = 3,
    RPCSEC_GSS_APPTOKEN = 4,
    RPCSEC_GSS_SETENCRYPT = 5,
};

constexpr unsigned int RPC_GSS_SVC_NONE = 1;
constexpr int RPC_GSS_METHOD_GSSQJMOV1 = 4;

// Credential body of flavour 6.
struct rpc_gss_cred_t {
    unsigned int gc_v;     // must be 1
    unsigned int gc_proc;  // rpc_gss_proc_t
    unsigned int gc_seq;   // the call's XID
    unsigned int gc_svc;
    gssqjmov1_bytes gc_ctx;
};

struct rpc_gss_init_res {
    gssqjmov1_bytes gr_ctx;
    unsigned int gr_major;
    unsigned int gr_minor;
    unsigned int gr_win;
    gssqjmov1_bytes gr_token;
};

// RFC 2203's token plus this system's extension; method 0 is the plain form.
struct rpc_gss_init_arg {
    gssqjmov1_bytes token;
    int method;
    int creation_value;
    bool_t apptoken_follows;
    bool_t encrypt;
    char *principal;
};

bool_t xdr_auth_string(XDR *xdrs, auth_string *text);
bool_t xdr_gssqjmov1_group(XDR *xdrs, gssqjmov1_group *group);
bool_t xdr_gssqjmov1_identity(XDR *xdrs, gssqjmov1_identity *id);
bool_t xdr_gssqjmov1_daemon_identity(XDR *xdrs, gssqjmov1_daemon_identity *id);
bool_t xdr_gssqjmov1_entity_type(XDR *xdrs, int32_t *type);
bool_t xdr_gssqjmov1_internal_name(XDR *xdrs, gssqjmov1_internal_name *name);
bool_t xdr_gssqjmov1_cred_type(XDR *xdrs, int32_t *type);
bool_t xdr_gssqjmov1_cred(XDR *xdrs, gssqjmov1_cred *cred);
bool_t xdr_need_ssndata_token_type(XDR *xdrs, int32_t *type);
bool_t xdr_gssqjmov1_token_need_ssndata(XDR *xdrs, gssqjmov1_token_need_ssndata *token);
bool_t xdr_gssqjmov1_session_data(XDR *xdrs, gssqjmov1_session_data *data);
bool_t xdr_gssqjmov1_export_context(XDR *xdrs, gssqjmov1_export_context *ctx);
bool_t xdr_application_token_type(XDR *xdrs, int32_t *type);
bool_t xdr_application_token(XDR *xdrs, application_token *token);
bool_t xdr_rpc_gss_cred_t(XDR *xdrs, rpc_gss_cred_t *cred);
bool_t xdr_rpc_gss_init_res(XDR *xdrs, rpc_gss_init_res *res);
bool_t xdr_rpc_gss_init_arg(XDR *xdrs, rpc_gss_init_arg *arg);
