// The client execution service's other stubs and the one-way resource mirror program.
#include "qvr/lib/protocols/execd_prot.h"

#include <cstdlib>
#include <cstring>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/stub_call.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/ssn/ssn_wire.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

constexpr uint32_t kUnbounded = 0xFFFFFFFFu;

bool_t name_any(XDR *x, char **s)
{
    return __qjmo_xdr_string(x, s, kUnbounded);
}

bool_t errinfo_always(XDR *x, errinfo **e)
{
    return __qjmo_xdr_reference(x, reinterpret_cast<char **>(e), sizeof(errinfo),
                                reinterpret_cast<xdrproc_t>(xdr_errinfo));
}

bool_t resource_always(XDR *x, resource **r)
{
    return __qjmo_xdr_reference(x, reinterpret_cast<char **>(r), sizeof(resource),
                                reinterpret_cast<xdrproc_t>(xdr_resource));
}

bool_t long_result(XDR *x, long *v)
{
    return __qjmo_xdr_long(x, v);
}
bool_t enum_result(XDR *x, int32_t *v)
{
    return __qjmo_xdr_enum(x, v);
}
bool_t no_args(XDR *, void *)
{
    return TRUE;
}

attr **attr_call(unsigned long proc, attr *args, CLIENT *client, attr **result)
{
    return stub_call::call(client, proc, xdr_attrlist_p, &args, xdr_attrlist_p, result,
                           CLNTSH_TIMEOUT_SEC);
}

token_op_reply *token_call(unsigned long proc, const char *user, CLIENT *client,
                           token_op_reply *result)
{
    char *arg = const_cast<char *>(user ? user : "");
    return stub_call::call(client, proc, name_any, &arg, xdr_token_op_reply, result,
                           CLNTSH_TIMEOUT_SEC);
}

// One-way: sent at once, no reply awaited; the time-out that follows means sent.
template <typename Args>
void *one_way(CLIENT *client, unsigned long proc, bool_t (*xargs)(XDR *, Args *), Args *args)
{
    static int sent_marker;
    if (!client)
        return nullptr;
    const timeval zero{0, 0};
    clnt_stat st = CLNT_CALL(client, proc, reinterpret_cast<xdrproc_t>(xargs), args,
                             __qjmo_xdr_void, nullptr, zero);
    return st == RPC_SUCCESS || st == RPC_TIMEDOUT ? &sent_marker : nullptr;
}

}  // namespace

bool_t xdr_SH_PUSH_AUDIT_RES_args(XDR *xdrs, SH_PUSH_AUDIT_RES_args *a)
{
    return __qjmo_xdr_string(xdrs, &a->name, CLNTSH_NAME_MAX) && resource_always(xdrs, &a->res);
}

bool_t xdr_SH_QUERY_CAP_args(XDR *xdrs, SH_QUERY_CAP_args *a)
{
    return name_any(xdrs, &a->name) && xdr_attrlist_p(xdrs, &a->attrs);
}

bool_t xdr_QVREXECD_CREATE_UPDATE_ENTRY_SERVERS_FILE_args(XDR *xdrs,
                                                          QVREXECD_ENTRY_SERVERS_FILE_args *a)
{
    return name_any(xdrs, &a->name) && xdr_vallist_p(xdrs, &a->servers);
}

bool_t xdr_QVREXECD_READ_ENTRY_SERVERS_FILE_args(XDR *xdrs, QVREXECD_ENTRY_SERVERS_FILE_args *a)
{
    return name_any(xdrs, &a->name);
}

bool_t xdr_QVREXECD_DELETE_ENTRY_SERVERS_FILE_args(XDR *xdrs, QVREXECD_ENTRY_SERVERS_FILE_args *a)
{
    return name_any(xdrs, &a->name) && xdr_vallist_p(xdrs, &a->servers) &&
           __qjmo_xdr_bool(xdrs, &a->flag);
}

bool_t xdr_server_file_crud_op_info(XDR *xdrs, server_file_crud_op_info *r)
{
    return __qjmo_xdr_enum(xdrs, &r->status) && errinfo_always(xdrs, &r->error);
}

bool_t xdr_server_file_read_op_info(XDR *xdrs, server_file_read_op_info *r)
{
    return xdr_vallist_p(xdrs, &r->servers) && errinfo_always(xdrs, &r->error);
}

bool clntsh_null_1(CLIENT *client)
{
    int none = 0;
    return stub_call::send(client, CLNTSH_NULL, no_args, static_cast<void *>(&none),
                           CLNTSH_TIMEOUT_SEC);
}

long *clntsh_execcmd_1(CLIENT *client, long *result)
{
    int none = 0;
    return stub_call::call(client, CLNTSH_EXECCMD, no_args, static_cast<void *>(&none), long_result,
                           result, CLNTSH_TIMEOUT_SEC);
}

attr **clntsh_dstart_1(attr *args, CLIENT *client, attr **result)
{
    return attr_call(CLNTSH_DSTART, args, client, result);
}
attr **clntsh_startwait_1(attr *args, CLIENT *client, attr **result)
{
    return attr_call(CLNTSH_STARTWAIT, args, client, result);
}
attr **clntsh_dkill_1(attr *args, CLIENT *client, attr **result)
{
    return attr_call(CLNTSH_DKILL, args, client, result);
}
attr **clntsh_dpoll_1(attr *args, CLIENT *client, attr **result)
{
    return attr_call(CLNTSH_DPOLL, args, client, result);
}

attr **clntsh_query_cap_1(const char *name, attr *args, CLIENT *client, attr **result)
{
    SH_QUERY_CAP_args a{const_cast<char *>(name ? name : ""), args};
    return stub_call::call(client, CLNTSH_QUERY_CAP, xdr_SH_QUERY_CAP_args, &a, xdr_attrlist_p,
                           result, CLNTSH_TIMEOUT_SEC);
}

ssnchnl_start_reply *clntsh_session_1(ssnchnl_start_req *req, CLIENT *client,
                                      ssnchnl_start_reply *result)
{
    return stub_call::call(client, CLNTSH_SESSION, xdr_ssnchnl_start_req_p, &req,
                           xdr_ssnchnl_start_reply, result, CLNTSH_TIMEOUT_SEC);
}

int32_t *clntsh_push_audit_res_1(const char *name, resource *res, CLIENT *client, int32_t *result)
{
    if (!res)
        return nullptr;
    SH_PUSH_AUDIT_RES_args a{const_cast<char *>(name ? name : ""), res};
    return stub_call::call(client, CLNTSH_PUSH_AUDIT_RES, xdr_SH_PUSH_AUDIT_RES_args, &a,
                           enum_result, result, CLNTSH_TIMEOUT_SEC);
}

token_op_reply *clntsh_register_user_token_1(const char *user, CLIENT *client,
                                             token_op_reply *result)
{
    return token_call(CLNTSH_REGISTER_USER_TOKEN, user, client, result);
}

token_op_reply *clntsh_unregister_user_token_1(const char *user, CLIENT *client,
                                               token_op_reply *result)
{
    return token_call(CLNTSH_UNREGISTER_USER_TOKEN, user, client, result);
}

server_file_crud_op_info *clntqvrexecd_create_update_entry_servers_file_1(
    const char *name, val *servers, CLIENT *client, server_file_crud_op_info *result)
{
    QVREXECD_ENTRY_SERVERS_FILE_args a{const_cast<char *>(name ? name : ""), servers, FALSE};
    return stub_call::call(client, QVREXECD_CREATE_UPDATE_ENTRY_SERVERS_FILE,
                           xdr_QVREXECD_CREATE_UPDATE_ENTRY_SERVERS_FILE_args, &a,
                           xdr_server_file_crud_op_info, result, CLNTSH_TIMEOUT_SEC);
}

server_file_read_op_info *clntqvrexecd_read_entry_servers_file_1(const char *name, CLIENT *client,
                                                                 server_file_read_op_info *result)
{
    QVREXECD_ENTRY_SERVERS_FILE_args a{const_cast<char *>(name ? name : ""), nullptr, FALSE};
    return stub_call::call(client, QVREXECD_READ_ENTRY_SERVERS_FILE,
                           xdr_QVREXECD_READ_ENTRY_SERVERS_FILE_args, &a,
                           xdr_server_file_read_op_info, result, CLNTSH_TIMEOUT_SEC);
}

server_file_crud_op_info *clntqvrexecd_delete_entry_servers_file_1(const char *name, val *servers,
                                                                   bool flag, CLIENT *client,
                                                                   server_file_crud_op_info *result)
{
    QVREXECD_ENTRY_SERVERS_FILE_args a{const_cast<char *>(name ? name : ""), servers,
                                       flag ? TRUE : FALSE};
    return stub_call::call(client, QVREXECD_DELETE_ENTRY_SERVERS_FILE,
                           xdr_QVREXECD_DELETE_ENTRY_SERVERS_FILE_args, &a,
                           xdr_server_file_crud_op_info, result, CLNTSH_TIMEOUT_SEC);
}

bool clntres_mir_null_1(CLIENT *client)
{
    int none = 0;
    return stub_call::send(client, RES_MIR_NULL, no_args, static_cast<void *>(&none),
                           CLNTSH_TIMEOUT_SEC);
}

void *clntres_mir_this_1(resource *res, CLIENT *client)
{
    return res ? one_way(client, RES_MIR_THIS, xdr_resource, res) : nullptr;
}

void *clntres_mir_del_1(resource *res, CLIENT *client)
{
    return res ? one_way(client, RES_MIR_DEL, xdr_resource, res) : nullptr;
}

void *clntres_mir_reset_1(CLIENT *client)
{
    int none = 0;
    return one_way(client, RES_MIR_RESET, no_args, static_cast<void *>(&none));
}
