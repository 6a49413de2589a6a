// Client stubs of the exec daemon's session ticket and login token hand-outs.
#include "qvr/lib/protocols/clntsh.h"

#include <cstdlib>
#include <cstring>

#include "messages/attrlist.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

constexpr uint32_t kTextMax = 0xFFFFFFFFu;

bool_t xdr_key(XDR *xdrs, char **text)
{
    return __qjmo_xdr_string(xdrs, text, kTextMax);
}

bool_t xdr_errinfo_obj(XDR *xdrs, errinfo *e)
{
    return xdr_errinfo(xdrs, e);
}

}  // namespace

bool_t xdr_token_op_reply(XDR *xdrs, token_op_reply *reply)
{
    if (!__qjmo_xdr_int32_t(xdrs, &reply->status))
        return FALSE;
    switch (reply->status) {
    case 0:
        return __qjmo_xdr_string(xdrs, &reply->u.token, kTextMax);
    case 1:
        return __qjmo_xdr_reference(xdrs, reinterpret_cast<char **>(&reply->u.error),
                                    sizeof(errinfo), reinterpret_cast<xdrproc_t>(xdr_errinfo_obj));
    default:
        if (xdrs->x_op == XDR_FREE)
            return TRUE;
        return FALSE;
    }
}

bool_t xdr_ssn_ticket_reply(XDR *xdrs, attr **ticket)
{
    return xdr_attrlist_p(xdrs, ticket);
}

attr *clntsh_get_ssn_ticket_1(const char *key, CLIENT *client, attr **reply)
{
    if (!client || !reply)
        return nullptr;
    char *arg = const_cast<char *>(key ? key : "");
    timeval tv{CLNTSH_TIMEOUT_SEC, 0};
    if (CLNT_CALL(client, CLNTSH_GET_SSN_TICKET, reinterpret_cast<xdrproc_t>(xdr_key), &arg,
                  reinterpret_cast<xdrproc_t>(xdr_ssn_ticket_reply), reply, tv) != RPC_SUCCESS) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssn_ticket_reply), reply);
        *reply = nullptr;
        return nullptr;
    }
    return *reply;
}

token_op_reply *clntsh_get_user_token_1(const char *token, CLIENT *client, token_op_reply *reply)
{
    if (!client || !reply)
        return nullptr;
    char *arg = const_cast<char *>(token ? token : "");
    timeval tv{CLNTSH_TIMEOUT_SEC, 0};
    if (CLNT_CALL(client, CLNTSH_GET_USER_TOKEN, reinterpret_cast<xdrproc_t>(xdr_key), &arg,
                  reinterpret_cast<xdrproc_t>(xdr_token_op_reply), reply, tv) != RPC_SUCCESS) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_token_op_reply), reply);
        std::memset(reply, 0, sizeof *reply);
        return nullptr;
    }
    return reply;
}
