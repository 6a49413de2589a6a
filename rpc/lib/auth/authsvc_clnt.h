// Client side of the authentication service (program 390436 version 1):
// ping, the three session procedures that turn the connection into a session
// channel, the user information behind a gssqjmov1 session id, and the
// encodings of the exchanges that travel on an authentication session channel.
#pragma once

#include <cstdint>

#include "messages/attrlist.h"
#include "messages/msgrec.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/gss/gssqjmo_wire.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr.h"

constexpr unsigned long AUTHSVC_PROGRAM = 390436;
constexpr unsigned long AUTHSVC_VERSION = 1;

enum : unsigned long {
    AUTH_PING = 0,
    AUTH_SSNCHNL = 1,
    AUTH_GET_USERINFO = 2,
    AUTH_SSNCHNL_LONGKEY = 3,
    AUTH_SSNCHNL_KEYV3 = 4,
};

// Time-out of every stub's call (a time-out set on the handle wins).
constexpr long AUTHSVC_CALL_TIMEOUT_SECS = 25;
// Bounds of the exchange fields.
constexpr uint32_t AUTHSSN_MAX_IDS = 1024;
constexpr uint32_t AUTHSSN_MAX_OPAQUE = 4096;

// Every reply and result leads with a boolean: false selects the failure arm
// (an optional error record), true the success arm.

struct authgssqjmo_get_userinfo_res {
    bool_t ok;
    union {
        errinfo *err;  // optional
        gssqjmov1_session_data data;
    } u;
};

struct authssn_id_exchange_req {
    auth_string name;
    struct {
        uint32_t ids_len;  // at most AUTHSSN_MAX_IDS
        uint32_t *ids_val;
    } ids;
};

struct authssn_id_exchange_reply {
    bool_t ok;
    union {
        errinfo *err;
        struct {
            bool_t flag;
            auth_string name;
            uint32_t id;
        } res;
    } u;
};

struct authssn_cert_exchange_req {
    bool_t flag;
    auth_string first;
    auth_string second;
    auth_string third;
};

struct authssn_cert_exchange_reply {
    bool_t ok;
    union {
        errinfo *err;
        struct {
            auth_string first;
            auth_string second;
            auth_string third;
        } res;
    } u;
};

struct authssn_userid_exchange_req {
    gssqjmov1_identity *identity;  // optional
    uint32_t values[3];
    gssqjmov1_bytes opaques[3];  // at most AUTHSSN_MAX_OPAQUE bytes each
};

struct authssn_userid_exchange_reply {
    bool_t ok;
    union {
        errinfo *err;
        struct {
            attr *attrs;  // optional
            uint32_t value;
            gssqjmov1_bytes opaques[3];
        } res;
    } u;
};

struct authssn_status_update_req {
    bool_t ok;
    errinfo *err;  // failure arm only; optional
};

struct authssn_user_rights_req {
    gssqjmov1_identity *identity;  // optional
    uint32_t values[2];
};

struct authssn_user_rights_reply {
    bool_t ok;
    union {
        errinfo *err;
        attr *attrs;  // optional
    } u;
};

// Arguments.
bool_t xdr_AUTH_SSNCHNL_args(XDR *xdrs, ssnchnl_start_req **req);
bool_t xdr_AUTH_SSNCHNL_LONGKEY_args(XDR *xdrs, ssnchnl_start_req **req);
bool_t xdr_AUTH_SSNCHNL_KEYV3_args(XDR *xdrs, ssnchnl_start_req **req);
bool_t xdr_AUTH_GET_USERINFO_args(XDR *xdrs, uint64_t *session_id);

// Results and exchanges.
bool_t xdr_authgssqjmo_get_userinfo_res(XDR *xdrs, authgssqjmo_get_userinfo_res *res);
bool_t xdr_authssn_id_exchange_req(XDR *xdrs, authssn_id_exchange_req *req);
bool_t xdr_authssn_id_exchange_reply(XDR *xdrs, authssn_id_exchange_reply *reply);
bool_t xdr_authssn_cert_exchange_req(XDR *xdrs, authssn_cert_exchange_req *req);
bool_t xdr_authssn_cert_exchange_reply(XDR *xdrs, authssn_cert_exchange_reply *reply);
bool_t xdr_authssn_userid_exchange_req(XDR *xdrs, authssn_userid_exchange_req *req);
bool_t xdr_authssn_userid_exchange_reply(XDR *xdrs, authssn_userid_exchange_reply *reply);
bool_t xdr_authssn_status_update_req(XDR *xdrs, authssn_status_update_req *req);
bool_t xdr_authssn_user_rights_req(XDR *xdrs, authssn_user_rights_req *req);
bool_t xdr_authssn_user_rights_reply(XDR *xdrs, authssn_user_rights_reply *reply);

// Stubs. 1 when the ping succeeded, else 0.
int clntauth_ping_1(CLIENT *client);
// Zero the reply, call; the reply buffer on success (its contents freed by
// the caller with the XDR free operation), absent on any RPC failure, which
// stays in the handle. A successful session procedure leaves the connection
// ready for create_msgssn_CLIENT.
ssnchnl_start_reply *clntauth_ssnchnl_1(ssnchnl_start_req *request, CLIENT *client,
                                        ssnchnl_start_reply *reply);
ssnchnl_start_reply *clntauth_ssnchnl_longkey_1(ssnchnl_start_req *request, CLIENT *client,
                                                ssnchnl_start_reply *reply);
ssnchnl_start_reply *clntauth_ssnchnl_keyv3_1(ssnchnl_start_req *request, CLIENT *client,
                                              ssnchnl_start_reply *reply);
authgssqjmo_get_userinfo_res *clntauth_get_userinfo_1(uint64_t session_id, CLIENT *client,
                                                      authgssqjmo_get_userinfo_res *result);
