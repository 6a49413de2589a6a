// Records of the master daemon's resource requests, deviceless sessions,
// tickets, trust, zones, storage nodes and virtual-machine backups.
#include "qvr/lib/protocols/qvrd_resrec.h"

#include <cstdlib>

#include "qvr/lib/protocols/qvrd_wire.h"
#include "rpc/lib/xdr/xdr_records.h"

using qvrd_wire::more_list;
using qvrd_wire::optional;
using qvrd_wire::run32;
using qvrd_wire::text;

bool_t xdr_request_type_t(XDR *xdrs, request_type_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_request_op_t(XDR *xdrs, request_op_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_ss_type_t(XDR *xdrs, ss_type_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_dev_interface_t(XDR *xdrs, dev_interface_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_status_report_type_t(XDR *xdrs, status_report_type_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_force_rec_affinity_t(XDR *xdrs, force_rec_affinity_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_req_control_type_t(XDR *xdrs, req_control_type_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_br_request_status_t(XDR *xdrs, br_request_status_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_br_request_res_status_t(XDR *xdrs, br_request_res_status_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_qvr_res_stat_elem_type_t(XDR *xdrs, qvr_res_stat_elem_type_t *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_qvr_auth_trust_op(XDR *xdrs, qvr_auth_trust_op *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_req_priority(XDR *xdrs, req_priority *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_proxvane_transportmode(XDR *xdrs, proxvane_transportmode *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_request_id_t(XDR *xdrs, request_id_t *id)
{
    return __qjmo_xdr_uint32_t(xdrs, id);
}

namespace {

// A two-armed reply: `ok` 1 runs `yes`, 0 the error record; any other
// discriminant fails except in the free direction.
template <typename F>
bool_t ok_or_error(XDR *xdrs, bool_t *ok, F yes, errinfo *err)
{
    if (!__qjmo_xdr_int32_t(xdrs, ok))
        return FALSE;
    switch (*ok) {
    case 1:
        return yes();
    case 0:
        return xdr_errinfo(xdrs, err);
    default:
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t request_info_node(XDR *xdrs, cl_request_info_t *r)
{
    return run32(xdrs, {{&r->id}, {&r->type}, {&r->op}, {&r->flag, true}}) &&
           text(xdrs, &r->str1) && text(xdrs, &r->str2) && xdr_vallist_p(xdrs, &r->vals1) &&
           text(xdrs, &r->str3) && text(xdrs, &r->str4) && __qjmo_xdr_enum(xdrs, &r->enum1) &&
           __qjmo_xdr_enum(xdrs, &r->enum2) && text(xdrs, &r->str5) && text(xdrs, &r->str6) &&
           text(xdrs, &r->str7) && __qjmo_xdr_int32_t(xdrs, &r->num) &&
           xdr_vallist_p(xdrs, &r->vals2) && xdr_attrlist_p(xdrs, &r->attrs);
}

bool_t response_info_node(XDR *xdrs, cl_response_info_t *r)
{
    return __qjmo_xdr_uint32_t(xdrs, &r->id) && text(xdrs, &r->name) &&
           __qjmo_xdr_enum(xdrs, &r->enum1) && __qjmo_xdr_enum(xdrs, &r->enum2) &&
           optional(xdrs, &r->mmd, xdr_mmdinfo_t) && xdr_attrlist_p(xdrs, &r->attrs);
}

bool_t response_node(XDR *xdrs, client_response_t *r)
{
    return run32(xdrs, {{&r->u1},
                        {&r->u2},
                        {&r->num},
                        {&r->enum1},
                        {&r->enum2},
                        {&r->u3},
                        {&r->u4},
                        {&r->flag, true}}) &&
           xdr_cl_response_info_t(xdrs, &r->info);
}

bool_t vmbackup_node(XDR *xdrs, vmbackup_lst *n)
{
    return xdr_vmbackup_info(xdrs, &n->info);
}

bool_t vmbackup_err_node(XDR *xdrs, vmbackup_errlst *n)
{
    return text(xdrs, &n->name) && xdr_vmbackup_info(xdrs, &n->info) && xdr_errinfo(xdrs, &n->err);
}

bool_t snode_node(XDR *xdrs, snode_capabilities_list *n)
{
    return text(xdrs, &n->name) && xdr_attrlist_p(xdrs, &n->attrs);
}

bool_t deviceless_ret_body(XDR *xdrs, deviceless_ret *r)
{
    return xdr_qvrstat(xdrs, &r->stat) && xdr_attrlist_p(xdrs, &r->attrs);
}

}  // namespace

bool_t xdr_cl_request_status_info_t(XDR *xdrs, cl_request_status_info_t *r)
{
    return text(xdrs, &r->client) && __qjmo_xdr_uint32_t(xdrs, &r->request_id) &&
           __qjmo_xdr_enum(xdrs, &r->status);
}

bool_t xdr_cl_request_reservation_info_t(XDR *xdrs, cl_request_reservation_info_t *r)
{
    return text(xdrs, &r->client) && __qjmo_xdr_uint32_t(xdrs, &r->request_id) &&
           text(xdrs, &r->name) && __qjmo_xdr_uint32_t(xdrs, &r->value);
}

bool_t xdr_cl_request_info_t(XDR *xdrs, cl_request_info_t **head)
{
    return more_list(xdrs, head, request_info_node);
}

bool_t xdr_br_client_request_t(XDR *xdrs, br_client_request_t *r)
{
    return text(xdrs, &r->client) &&
           run32(xdrs,
                 {{&r->num}, {&r->u1}, {&r->u2}, {&r->u3}, {&r->u4}, {&r->u5}, {&r->enum1}}) &&
           xdr_cl_request_info_t(xdrs, &r->info) && xdr_attrlist_p(xdrs, &r->attrs);
}

bool_t xdr_client_request_modify_t(XDR *xdrs, client_request_modify_t *r)
{
    return text(xdrs, &r->client) && __qjmo_xdr_uint32_t(xdrs, &r->request_id) &&
           __qjmo_xdr_enum(xdrs, &r->control) && __qjmo_xdr_uint32_t(xdrs, &r->value) &&
           xdr_attrlist_p(xdrs, &r->attrs);
}

bool_t xdr_mmdinfo_t(XDR *xdrs, mmdinfo_t *r)
{
    return text(xdrs, &r->name) && __qjmo_xdr_uint32_t(xdrs, &r->u1) &&
           __qjmo_xdr_uint32_t(xdrs, &r->u2) && __qjmo_xdr_enum(xdrs, &r->enum1);
}

bool_t xdr_cl_response_info_t(XDR *xdrs, cl_response_info_t **head)
{
    return more_list(xdrs, head, response_info_node);
}

bool_t xdr_client_response_t(XDR *xdrs, client_response_t **head)
{
    return more_list(xdrs, head, response_node);
}

bool_t xdr_req_result_t(XDR *xdrs, req_result_t *r)
{
    return ok_or_error(
        xdrs, &r->ok, [&] { return xdr_client_response_t(xdrs, &r->response); }, &r->err);
}

bool_t xdr_qvr_res_stat_request_t(XDR *xdrs, qvr_res_stat_request_t *r)
{
    return __qjmo_xdr_enum(xdrs, &r->type) && __qjmo_xdr_uint32_t(xdrs, &r->value) &&
           xdr_vallist_p(xdrs, &r->vals) && text(xdrs, &r->name);
}

bool_t xdr_qvr_res_stat_result_t(XDR *xdrs, qvr_res_stat_result_t *r)
{
    return ok_or_error(
        xdrs, &r->ok, [&] { return xdr_attrlist_p(xdrs, &r->attrs); }, &r->err);
}

bool_t xdr_deviceless_update_progress_params(XDR *xdrs, deviceless_update_progress_params *p)
{
    return __qjmo_xdr_int64_t(xdrs, &p->v1) && __qjmo_xdr_int64_t(xdrs, &p->v2) &&
           __qjmo_xdr_int64_t(xdrs, &p->v3) && __qjmo_xdr_int64_t(xdrs, &p->v4) &&
           xdr_attrlist_p(xdrs, &p->attrs) && __qjmo_xdr_bool(xdrs, &p->flag) &&
           xdr_attrlist_p(xdrs, &p->extra);
}

bool_t xdr_deviceless_update_saveset_params(XDR *xdrs, deviceless_update_saveset_params *p)
{
    return xdr_attrlist_p(xdrs, &p->attrs1) && xdr_attrlist_p(xdrs, &p->attrs2);
}

bool_t xdr_deviceless_session_abort_params(XDR *xdrs, deviceless_session_abort_params *p)
{
    return __qjmo_xdr_bool(xdrs, &p->flag) && xdr_attrlist_p(xdrs, &p->attrs);
}

bool_t xdr_deviceless_update_progress_ret(XDR *xdrs, deviceless_update_progress_ret *r)
{
    return deviceless_ret_body(xdrs, r);
}

bool_t xdr_deviceless_update_saveset_ret(XDR *xdrs, deviceless_update_saveset_ret *r)
{
    return deviceless_ret_body(xdrs, r);
}

bool_t xdr_deviceless_session_abort_ret(XDR *xdrs, deviceless_session_abort_ret *r)
{
    return deviceless_ret_body(xdrs, r);
}

bool_t xdr_session_ticket_reply(XDR *xdrs, session_ticket_reply *r)
{
    return xdr_qvrstat(xdrs, &r->stat) && text(xdrs, &r->ticket);
}

bool_t xdr_token_reply(XDR *xdrs, token_reply *r)
{
    return xdr_qvrstat(xdrs, &r->stat) && text(xdrs, &r->token);
}

bool_t xdr_qvr_auth_trust_op_arg(XDR *xdrs, qvr_auth_trust_op_arg *a)
{
    return __qjmo_xdr_enum(xdrs, &a->op) && text(xdrs, &a->str1) && text(xdrs, &a->str2) &&
           __qjmo_xdr_uint32_t(xdrs, &a->value);
}

bool_t xdr_rdzinfo(XDR *xdrs, rdzinfo *r)
{
    return __qjmo_xdr_bool(xdrs, &r->flag) && xdr_vallist_p(xdrs, &r->zones);
}

bool_t xdr_rdzinfo_reply(XDR *xdrs, rdzinfo_reply *r)
{
    if (!__qjmo_xdr_enum(xdrs, &r->status))
        return FALSE;
    switch (r->status) {
    case 0:
        return xdr_rdzinfo(xdrs, &r->info);
    case 1:
        return xdr_errinfo(xdrs, &r->err);
    default:
        return xdrs->x_op == XDR_FREE;
    }
}

bool_t xdr_snode_capabilities_list(XDR *xdrs, snode_capabilities_list *first)
{
    // The more flag after the first node doubles as the present flag of the rest.
    if (xdrs->x_op == XDR_DECODE)
        first->next = nullptr;
    return snode_node(xdrs, first) && more_list(xdrs, &first->next, snode_node);
}

bool_t xdr_vmbackup_info(XDR *xdrs, vmbackup_info *v)
{
    return __qjmo_xdr_enum(xdrs, &v->enum1) && __qjmo_xdr_uint32_t(xdrs, &v->u1) &&
           text(xdrs, &v->str1) && text(xdrs, &v->str2) && xdr_vallist_p(xdrs, &v->vals) &&
           __qjmo_xdr_enum(xdrs, &v->enum2) && __qjmo_xdr_uint32_t(xdrs, &v->u2) &&
           __qjmo_xdr_uint32_t(xdrs, &v->u3) && xdr_attrlist_p(xdrs, &v->attrs) &&
           __qjmo_xdr_enum(xdrs, &v->enum3) && __qjmo_xdr_uint32_t(xdrs, &v->u4);
}

bool_t xdr_vmbackup_lst(XDR *xdrs, vmbackup_lst **head)
{
    return more_list(xdrs, head, vmbackup_node);
}

bool_t xdr_vmbackup_batch(XDR *xdrs, vmbackup_batch *b)
{
    return text(xdrs, &b->str1) && text(xdrs, &b->name, VMBACKUP_NAME_MAX) &&
           xdr_vmbackup_lst(xdrs, &b->list);
}

bool_t xdr_vmbackup_reply(XDR *xdrs, vmbackup_reply *r)
{
    return xdr_errinfo(xdrs, &r->err) &&
           run32(xdrs, {{&r->u1}, {&r->flag, true}, {&r->u2}, {&r->u3}}) && text(xdrs, &r->str) &&
           xdr_vmbackup_info(xdrs, &r->info);
}

bool_t xdr_vmbackup_errlst(XDR *xdrs, vmbackup_errlst **head)
{
    return more_list(xdrs, head, vmbackup_err_node);
}

bool_t xdr_vmbackup_errors(XDR *xdrs, vmbackup_errors *e)
{
    return xdr_errinfo(xdrs, &e->err) && xdr_vmbackup_errlst(xdrs, &e->list) &&
           __qjmo_xdr_bool(xdrs, &e->flag) && __qjmo_xdr_uint32_t(xdrs, &e->value);
}
