// Authentication service client stubs and the exchanges of its session
// channels.
#include "rpc/lib/auth/authsvc_clnt.h"

#include <cstring>
#include <sys/time.h>

#include "rpc/lib/xdr/xdr_records.h"

namespace {

xdrproc_t P(auto fn)
{
    return reinterpret_cast<xdrproc_t>(fn);
}

bool_t xdr_err_p(XDR *xdrs, errinfo **err)
{
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(err), sizeof(errinfo),
                              P(xdr_errinfo));
}

bool_t xdr_identity_p(XDR *xdrs, gssqjmov1_identity **id)
{
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(id), sizeof(gssqjmov1_identity),
                              P(xdr_gssqjmov1_identity));
}

bool_t xdr_opaque_field(XDR *xdrs, gssqjmov1_bytes *b)
{
    return __qjmo_xdr_bytes(xdrs, &b->value, &b->length, AUTHSSN_MAX_OPAQUE);
}

bool_t xdr_three_opaques(XDR *xdrs, gssqjmov1_bytes *b)
{
    return xdr_opaque_field(xdrs, &b[0]) && xdr_opaque_field(xdrs, &b[1]) &&
           xdr_opaque_field(xdrs, &b[2]);
}

// The leading boolean; on false the optional error record follows.
bool_t xdr_lead(XDR *xdrs, bool_t *ok, errinfo **err)
{
    if (!__qjmo_xdr_bool(xdrs, ok))
        return FALSE;
    return *ok ? TRUE : xdr_err_p(xdrs, err);
}

const timeval Call_timeout{AUTHSVC_CALL_TIMEOUT_SECS, 0};

template <typename R>
R *call(CLIENT *client, unsigned long proc, xdrproc_t xargs, void *args, xdrproc_t xres, R *res)
{
    if (!client || !res)
        return nullptr;
    std::memset(res, 0, sizeof *res);
    if (CLNT_CALL(client, proc, xargs, args, xres, res, Call_timeout) != RPC_SUCCESS) {
        __qjmo_xdr_free(xres, res);
        std::memset(res, 0, sizeof *res);
        return nullptr;
    }
    return res;
}

}  // namespace

bool_t xdr_AUTH_SSNCHNL_args(XDR *xdrs, ssnchnl_start_req **req)
{
    return xdr_ssnchnl_start_req_p(xdrs, req);
}

bool_t xdr_AUTH_SSNCHNL_LONGKEY_args(XDR *xdrs, ssnchnl_start_req **req)
{
    return xdr_ssnchnl_start_req_p(xdrs, req);
}

bool_t xdr_AUTH_SSNCHNL_KEYV3_args(XDR *xdrs, ssnchnl_start_req **req)
{
    return xdr_ssnchnl_start_req_p(xdrs, req);
}

bool_t xdr_AUTH_GET_USERINFO_args(XDR *xdrs, uint64_t *session_id)
{
    return __qjmo_xdr_uint64_t(xdrs, session_id);
}

bool_t xdr_authgssqjmo_get_userinfo_res(XDR *xdrs, authgssqjmo_get_userinfo_res *res)
{
    if (!xdr_lead(xdrs, &res->ok, &res->u.err))
        return FALSE;
    return res->ok ? xdr_gssqjmov1_session_data(xdrs, &res->u.data) : TRUE;
}

bool_t xdr_authssn_id_exchange_req(XDR *xdrs, authssn_id_exchange_req *req)
{
    return xdr_auth_string(xdrs, &req->name) &&
           __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&req->ids.ids_val), &req->ids.ids_len,
                            AUTHSSN_MAX_IDS, sizeof(uint32_t), P(__qjmo_xdr_uint32_t));
}

bool_t xdr_authssn_id_exchange_reply(XDR *xdrs, authssn_id_exchange_reply *reply)
{
    if (!xdr_lead(xdrs, &reply->ok, &reply->u.err))
        return FALSE;
    if (!reply->ok)
        return TRUE;
    return __qjmo_xdr_bool(xdrs, &reply->u.res.flag) && xdr_auth_string(xdrs, &reply->u.res.name) &&
           __qjmo_xdr_uint32_t(xdrs, &reply->u.res.id);
}

bool_t xdr_authssn_cert_exchange_req(XDR *xdrs, authssn_cert_exchange_req *req)
{
    return __qjmo_xdr_bool(xdrs, &req->flag) && xdr_auth_string(xdrs, &req->first) &&
           xdr_auth_string(xdrs, &req->second) && xdr_auth_string(xdrs, &req->third);
}

bool_t xdr_authssn_cert_exchange_reply(XDR *xdrs, authssn_cert_exchange_reply *reply)
{
    if (!xdr_lead(xdrs, &reply->ok, &reply->u.err))
        return FALSE;
    if (!reply->ok)
        return TRUE;
    return xdr_auth_string(xdrs, &reply->u.res.first) &&
           xdr_auth_string(xdrs, &reply->u.res.second) &&
           xdr_auth_string(xdrs, &reply->u.res.third);
}

bool_t xdr_authssn_userid_exchange_req(XDR *xdrs, authssn_userid_exchange_req *req)
{
    return xdr_identity_p(xdrs, &req->identity) && __qjmo_xdr_uint32_t(xdrs, &req->values[0]) &&
           __qjmo_xdr_uint32_t(xdrs, &req->values[1]) &&
           __qjmo_xdr_uint32_t(xdrs, &req->values[2]) && xdr_three_opaques(xdrs, req->opaques);
}

bool_t xdr_authssn_userid_exchange_reply(XDR *xdrs, authssn_userid_exchange_reply *reply)
{
    if (!xdr_lead(xdrs, &reply->ok, &reply->u.err))
        return FALSE;
    if (!reply->ok)
        return TRUE;
    return xdr_attrlist_p(xdrs, &reply->u.res.attrs) &&
           __qjmo_xdr_uint32_t(xdrs, &reply->u.res.value) &&
           xdr_three_opaques(xdrs, reply->u.res.opaques);
}

bool_t xdr_authssn_status_update_req(XDR *xdrs, authssn_status_update_req *req)
{
    return xdr_lead(xdrs, &req->ok, &req->err);
}

bool_t xdr_authssn_user_rights_req(XDR *xdrs, authssn_user_rights_req *req)
{
    return xdr_identity_p(xdrs, &req->identity) && __qjmo_xdr_uint32_t(xdrs, &req->values[0]) &&
           __qjmo_xdr_uint32_t(xdrs, &req->values[1]);
}

bool_t xdr_authssn_user_rights_reply(XDR *xdrs, authssn_user_rights_reply *reply)
{
    if (!xdr_lead(xdrs, &reply->ok, &reply->u.err))
        return FALSE;
    return reply->ok ? xdr_attrlist_p(xdrs, &reply->u.attrs) : TRUE;
}

int clntauth_ping_1(CLIENT *client)
{
    if (!client)
        return 0;
    return CLNT_CALL(client, AUTH_PING, P(__qjmo_xdr_void), nullptr, P(__qjmo_xdr_void), nullptr,
                     Call_timeout) == RPC_SUCCESS
               ? 1
               : 0;
}

ssnchnl_start_reply *clntauth_ssnchnl_1(ssnchnl_start_req *request, CLIENT *client,
                                        ssnchnl_start_reply *reply)
{
    if (!request)
        return nullptr;
    return call(client, AUTH_SSNCHNL, P(xdr_AUTH_SSNCHNL_args), &request,
                P(xdr_ssnchnl_start_reply), reply);
}

ssnchnl_start_reply *clntauth_ssnchnl_longkey_1(ssnchnl_start_req *request, CLIENT *client,
                                                ssnchnl_start_reply *reply)
{
    if (!request)
        return nullptr;
    return call(client, AUTH_SSNCHNL_LONGKEY, P(xdr_AUTH_SSNCHNL_LONGKEY_args), &request,
                P(xdr_ssnchnl_start_reply), reply);
}

ssnchnl_start_reply *clntauth_ssnchnl_keyv3_1(ssnchnl_start_req *request, CLIENT *client,
                                              ssnchnl_start_reply *reply)
{
    if (!request)
        return nullptr;
    return call(client, AUTH_SSNCHNL_KEYV3, P(xdr_AUTH_SSNCHNL_KEYV3_args), &request,
                P(xdr_ssnchnl_start_reply), reply);
}

authgssqjmo_get_userinfo_res *clntauth_get_userinfo_1(uint64_t session_id, CLIENT *client,
                                                      authgssqjmo_get_userinfo_res *result)
{
    return call(client, AUTH_GET_USERINFO, P(xdr_AUTH_GET_USERINFO_args), &session_id,
                P(xdr_authgssqjmo_get_userinfo_res), result);
}
