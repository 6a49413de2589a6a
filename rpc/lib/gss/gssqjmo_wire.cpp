// Filters of the gssqjmov1 and RPCSEC_GSS records. Fields go in the order of
// the record, stopping at the first failure.
#include "rpc/lib/gss/gssqjmo_wire.h"

#include <cstdlib>
#include <cstring>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

bool_t xdr_gbytes(XDR *xdrs, gssqjmov1_bytes *b, uint32_t max)
{
    return __qjmo_xdr_bytes(xdrs, &b->value, &b->length, max);
}

bool_t xdr_cred_bytes(XDR *xdrs, gssqjmov1_bytes *b)
{
    return xdr_gbytes(xdrs, b, GSSQJMOV1_MAX_CRED_BYTES);
}

bool_t xdr_key_bytes(XDR *xdrs, gssqjmov1_bytes *b)
{
    return xdr_gbytes(xdrs, b, GSSQJMOV1_MAX_KEY_BYTES);
}

bool_t xdr_name_p(XDR *xdrs, gssqjmov1_internal_name **name)
{
    return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(name),
                              sizeof(gssqjmov1_internal_name),
                              reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_internal_name));
}

bool_t xdr_user_request(XDR *xdrs, gssqjmov1_user_request *r)
{
    return xdr_gssqjmov1_identity(xdrs, &r->user) &&
           xdr_gssqjmov1_daemon_identity(xdrs, &r->target);
}

bool_t xdr_daemon_request(XDR *xdrs, gssqjmov1_daemon_request *r)
{
    return xdr_auth_string(xdrs, &r->auth_text) && xdr_gssqjmov1_daemon_identity(xdrs, &r->daemon);
}

bool_t xdr_user_session(XDR *xdrs, gssqjmov1_user_session *s)
{
    return __qjmo_xdr_uint64_t(xdrs, &s->session_id) && __qjmo_xdr_bool(xdrs, &s->mutual) &&
           xdr_cred_bytes(xdrs, &s->mic) && xdr_cred_bytes(xdrs, &s->challenge);
}

bool_t xdr_daemon_session(XDR *xdrs, gssqjmov1_daemon_session *s)
{
    return __qjmo_xdr_uint64_t(xdrs, &s->session_id) &&
           __qjmo_xdr_uint32_t(xdrs, &s->use_counter) && xdr_cred_bytes(xdrs, &s->mic) &&
           xdr_cred_bytes(xdrs, &s->challenge);
}

bool_t xdr_pipe_request(XDR *xdrs, gssqjmov1_pipe_request *r)
{
    return __qjmo_xdr_string(xdrs, &r->pipe_text, GSSQJMOV1_MAX_AUTH_STRING) &&
           __qjmo_xdr_uint32_t(xdrs, &r->app_id) &&
           xdr_gssqjmov1_daemon_identity(xdrs, &r->daemon) && xdr_attrlist_p(xdrs, &r->attrs);
}

}  // namespace

bool_t xdr_auth_string(XDR *xdrs, auth_string *text)
{
    return __qjmo_xdr_string(xdrs, text, GSSQJMOV1_MAX_AUTH_STRING);
}

bool_t xdr_gssqjmov1_group(XDR *xdrs, gssqjmov1_group *group)
{
    return xdr_auth_string(xdrs, &group->name) && xdr_auth_string(xdrs, &group->sid);
}

bool_t xdr_gssqjmov1_identity(XDR *xdrs, gssqjmov1_identity *id)
{
    return xdr_auth_string(xdrs, &id->user_name) && xdr_auth_string(xdrs, &id->user_sid) &&
           xdr_auth_string(xdrs, &id->domain_sid) && xdr_auth_string(xdrs, &id->host) &&
           xdr_auth_string(xdrs, &id->groupdb_type) && xdr_auth_string(xdrs, &id->domain) &&
           __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&id->groups.groups_val),
                            &id->groups.groups_len, GSSQJMOV1_MAX_GROUPS, sizeof(gssqjmov1_group),
                            reinterpret_cast<xdrproc_t>(xdr_gssqjmov1_group)) &&
           __qjmo_xdr_uint32_t(xdrs, &id->app_id) && xdr_attrlist_p(xdrs, &id->attrs) &&
           xdr_attrlist_p(xdrs, &id->more_attrs);
}

bool_t xdr_gssqjmov1_daemon_identity(XDR *xdrs, gssqjmov1_daemon_identity *id)
{
    return xdr_auth_string(xdrs, &id->alt_name) && xdr_auth_string(xdrs, &id->host) &&
           xdr_auth_string(xdrs, &id->instance_name) && __qjmo_xdr_uint32_t(xdrs, &id->daemon_id) &&
           __qjmo_xdr_uint32_t(xdrs, &id->instance);
}

bool_t xdr_gssqjmov1_entity_type(XDR *xdrs, int32_t *type)
{
    return __qjmo_xdr_enum(xdrs, type);
}

bool_t xdr_gssqjmov1_internal_name(XDR *xdrs, gssqjmov1_internal_name *name)
{
    if (!xdr_gssqjmov1_entity_type(xdrs, &name->type))
        return FALSE;
    switch (name->type) {
    case GSSQJMOV1_ENTITY_NONE:
        return TRUE;
    case GSSQJMOV1_ENTITY_DAEMON:
        return xdr_gssqjmov1_daemon_identity(xdrs, &name->u.daemon);
    case GSSQJMOV1_ENTITY_USER:
        return xdr_gssqjmov1_identity(xdrs, &name->u.user);
    default:
        return FALSE;
    }
}

bool_t xdr_gssqjmov1_cred_type(XDR *xdrs, int32_t *type)
{
    return __qjmo_xdr_enum(xdrs, type);
}

bool_t xdr_gssqjmov1_cred(XDR *xdrs, gssqjmov1_cred *cred)
{
    if (!xdr_gssqjmov1_cred_type(xdrs, &cred->type))
        return FALSE;
    switch (cred->type) {
    case GSSQJMOV1_CRED_INSECURE:
        return TRUE;
    case GSSQJMOV1_CRED_USER_REQUEST:
        return xdr_user_request(xdrs, &cred->u.user_request);
    case GSSQJMOV1_CRED_DAEMON_REQUEST:
        return xdr_daemon_request(xdrs, &cred->u.daemon_request);
    case GSSQJMOV1_CRED_USER_SESSION:
        return xdr_user_session(xdrs, &cred->u.user_session);
    case GSSQJMOV1_CRED_DAEMON_SESSION:
        return xdr_daemon_session(xdrs, &cred->u.daemon_session);
    case GSSQJMOV1_CRED_PIPE_REQUEST:
        return xdr_pipe_request(xdrs, &cred->u.pipe_request);
    default:
        return FALSE;
    }
}

bool_t xdr_need_ssndata_token_type(XDR *xdrs, int32_t *type)
{
    return __qjmo_xdr_enum(xdrs, type);
}

bool_t xdr_gssqjmov1_token_need_ssndata(XDR *xdrs, gssqjmov1_token_need_ssndata *token)
{
    if (!xdr_need_ssndata_token_type(xdrs, &token->type))
        return FALSE;
    switch (token->type) {
    case NEED_SSNDATA_ERROR:
        return __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&token->u.error), sizeof(errinfo),
                                  reinterpret_cast<xdrproc_t>(xdr_errinfo));
    case NEED_SSNDATA_FILE:
        return __qjmo_xdr_string(xdrs, &token->u.file.path, GSSQJMOV1_MAX_SSNDATA_TEXT) &&
               xdr_cred_bytes(xdrs, &token->u.file.challenge);
    case NEED_SSNDATA_PIPE:
        return __qjmo_xdr_string(xdrs, &token->u.pipe_name, GSSQJMOV1_MAX_SSNDATA_TEXT);
    default:
        return FALSE;
    }
}

bool_t xdr_gssqjmov1_session_data(XDR *xdrs, gssqjmov1_session_data *data)
{
    return __qjmo_xdr_uint32_t(xdrs, &data->qop) && xdr_name_p(xdrs, &data->name) &&
           __qjmo_xdr_uint64_t(xdrs, &data->session_id) &&
           xdr_key_bytes(xdrs, &data->session_key) && xdr_key_bytes(xdrs, &data->second) &&
           xdr_key_bytes(xdrs, &data->third);
}

bool_t xdr_gssqjmov1_export_context(XDR *xdrs, gssqjmov1_export_context *ctx)
{
    return __qjmo_xdr_uint32_t(xdrs, &ctx->qop) && xdr_name_p(xdrs, &ctx->source_name) &&
           xdr_name_p(xdrs, &ctx->peer_name) && __qjmo_xdr_uint64_t(xdrs, &ctx->session_id) &&
           __qjmo_xdr_bool(xdrs, &ctx->mutual) && xdr_key_bytes(xdrs, &ctx->session_key);
}

bool_t xdr_application_token_type(XDR *xdrs, int32_t *type)
{
    return __qjmo_xdr_enum(xdrs, type);
}

bool_t xdr_application_token(XDR *xdrs, application_token *token)
{
    if (!xdr_application_token_type(xdrs, &token->type))
        return FALSE;
    switch (token->type) {
    case APPLICATION_TOKEN_VALUE:
        return __qjmo_xdr_uint32_t(xdrs, &token->u.value);
    case APPLICATION_TOKEN_TOKEN:
        return xdr_cred_bytes(xdrs, &token->u.token.token) &&
               __qjmo_xdr_bool(xdrs, &token->u.token.flag);
    default:
        return FALSE;
    }
}

bool_t xdr_rpc_gss_cred_t(XDR *xdrs, rpc_gss_cred_t *cred)
{
    if (!__qjmo_xdr_u_int(xdrs, &cred->gc_v))
        return FALSE;
    // Freeing must release the handle whatever version a failed decode left.
    if (xdrs->x_op != XDR_FREE && cred->gc_v != RPCSEC_GSS_VERSION)
        return FALSE;
    return __qjmo_xdr_u_int(xdrs, &cred->gc_proc) && __qjmo_xdr_u_int(xdrs, &cred->gc_seq) &&
           __qjmo_xdr_u_int(xdrs, &cred->gc_svc) && xdr_cred_bytes(xdrs, &cred->gc_ctx);
}

bool_t xdr_rpc_gss_init_res(XDR *xdrs, rpc_gss_init_res *res)
{
    return xdr_cred_bytes(xdrs, &res->gr_ctx) && __qjmo_xdr_u_int(xdrs, &res->gr_major) &&
           __qjmo_xdr_u_int(xdrs, &res->gr_minor) && __qjmo_xdr_u_int(xdrs, &res->gr_win) &&
           xdr_cred_bytes(xdrs, &res->gr_token);
}

bool_t xdr_rpc_gss_init_arg(XDR *xdrs, rpc_gss_init_arg *arg)
{
    if (!xdr_cred_bytes(xdrs, &arg->token))
        return FALSE;
    if (xdrs->x_op == XDR_ENCODE) {
        if (arg->method == 0)
            return TRUE;  // the plain RFC 2203 argument
        if (!__qjmo_xdr_int(xdrs, &arg->method) || !__qjmo_xdr_int(xdrs, &arg->creation_value) ||
            !__qjmo_xdr_bool(xdrs, &arg->apptoken_follows) || !__qjmo_xdr_bool(xdrs, &arg->encrypt))
            return FALSE;
        if (arg->principal && std::strlen(arg->principal) > RPC_GSS_MAX_PRINCIPAL) {
            msg_print(1073, 23001, MSG_STDERR,
                      "Principal: \"%s\" is longer than the maximum allowed length: %d",
                      ARGDESC_STRING, arg->principal, ARGDESC_INT,
                      inttostr(static_cast<int>(RPC_GSS_MAX_PRINCIPAL)));
            return FALSE;
        }
        return __qjmo_xdr_string(xdrs, &arg->principal, RPC_GSS_MAX_PRINCIPAL);
    }
    // The extension is optional: a peer that sends only the token leaves the
    // (zeroed) fields as they are.
    if (!__qjmo_xdr_int(xdrs, &arg->method) || !__qjmo_xdr_int(xdrs, &arg->creation_value) ||
        !__qjmo_xdr_bool(xdrs, &arg->apptoken_follows) || !__qjmo_xdr_bool(xdrs, &arg->encrypt))
        return TRUE;
    if (xdrs->x_op == XDR_FREE) {
        std::free(arg->principal);
        arg->principal = nullptr;
        return TRUE;
    }
    if (!__qjmo_xdr_string(xdrs, &arg->principal, RPC_GSS_MAX_PRINCIPAL)) {
        std::free(arg->principal);
        arg->principal = nullptr;
    }
    return TRUE;
}
