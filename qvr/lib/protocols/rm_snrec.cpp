// Remote monitoring records: storage nodes, dispatcher jobs and protection
// information.
#include "qvr/lib/protocols/rm_snrec.h"

#include <cstdlib>

#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/xdr_typed.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

using rm_wire::text;

bool_t i32(XDR *x, int32_t *v)
{
    return __qjmo_xdr_int32_t(x, v);
}
bool_t u32(XDR *x, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(x, v);
}
bool_t en(XDR *x, int32_t *v)
{
    return __qjmo_xdr_enum(x, v);
}
bool_t flag(XDR *x, bool_t *v)
{
    return __qjmo_xdr_bool(x, v);
}
bool_t attrs(XDR *x, attr **a)
{
    return xdr_attrlist_p(x, a);
}
bool_t vals(XDR *x, val **v)
{
    return xdr_vallist_p(x, v);
}
bool_t opt_err(XDR *x, errinfo **e)
{
    return xdr_typed::optional(x, e, xdr_errinfo);
}

bool_t agent_node(XDR *x, rm_disp_vmvane_proxy_agent *n)
{
    return text(x, &n->pa_text1) && text(x, &n->pa_text2) && vals(x, &n->pa_values) &&
           text(x, &n->pa_text3) && text(x, &n->pa_text4);
}

bool_t pi_node(XDR *x, protection_info *n)
{
    return text(x, &n->pi_text1, RM_PROTECTION_TEXT_MAX) &&
           text(x, &n->pi_text2, RM_PROTECTION_TEXT_MAX) &&
           text(x, &n->pi_text3, RM_PROTECTION_TEXT_MAX);
}

// A list behind an optional pointer: a present flag, then the chain.
template <typename Node>
bool_t opt_chain(XDR *x, Node **list, bool_t (*chain)(XDR *, Node *))
{
    return xdr_typed::optional(x, list, chain);
}

}  // namespace

bool_t xdr_mm_control_t(XDR *xdrs, mm_control_t *v)
{
    return en(xdrs, v);
}
bool_t xdr_snmd_state_t(XDR *xdrs, snmd_state_t *v)
{
    return en(xdrs, v);
}
bool_t xdr_dev_op_status_t(XDR *xdrs, dev_op_status_t *v)
{
    return en(xdrs, v);
}
bool_t xdr_dev_op_type_t(XDR *xdrs, dev_op_type_t *v)
{
    return en(xdrs, v);
}
bool_t xdr_sinfo_flags_t(XDR *xdrs, sinfo_flags_t *v)
{
    return en(xdrs, v);
}
bool_t xdr_snmd_monitor_media_t(XDR *xdrs, snmd_monitor_media_t *v)
{
    return en(xdrs, v);
}
bool_t xdr_sn_conn_check_type(XDR *xdrs, sn_conn_check_type *v)
{
    return en(xdrs, v);
}
bool_t xdr_sn_conn_check_type_t(XDR *xdrs, sn_conn_check_type_t *v)
{
    return en(xdrs, v);
}

bool_t xdr_mmd_info_t(XDR *xdrs, mmd_info_t *m)
{
    return i32(xdrs, &m->mmd_num) && u32(xdrs, &m->mmd_pid) && flag(xdrs, &m->mmd_ndmp) &&
           text(xdrs, &m->mmd_host) && en(xdrs, &m->mmd_status);
}
bool_t xdr_snode_info_t(XDR *xdrs, snode_info_t *s)
{
    return xdr_resid(xdrs, &s->sn_id) && flag(xdrs, &s->sn_ready) && text(xdrs, &s->sn_name) &&
           xdr_typed::counted(xdrs, &s->sn_mmd_info_val, &s->sn_mmd_info_len, xdr_mmd_info_t);
}
bool_t xdr_snmd_info_t(XDR *xdrs, snmd_info_t *s)
{
    return u32(xdrs, &s->snmd_shortid) && u32(xdrs, &s->snmd_dnum) && u32(xdrs, &s->snmd_pid) &&
           en(xdrs, &s->snmd_state) && en(xdrs, &s->snmd_flags) &&
           text(xdrs, &s->snmd_master_host) &&
           xdr_typed::counted(xdrs, &s->snmd_snode_info_val, &s->snmd_snode_info_len,
                              xdr_snode_info_t);
}
bool_t xdr_snmd_stage_info_t(XDR *xdrs, snmd_stage_info_t *s)
{
    return vals(xdrs, &s->ssid_vl) && text(xdrs, &s->dest_pool);
}
bool_t xdr_dev_op_update_t(XDR *xdrs, dev_op_update_t *d)
{
    return u32(xdrs, &d->dou_num1) && u32(xdrs, &d->dou_num2) && en(xdrs, &d->dou_enum1) &&
           en(xdrs, &d->dou_enum2) && xdr_typed::optional(xdrs, &d->dou_vol, xdr_vol_t) &&
           text(xdrs, &d->dou_text) && __qjmo_xdr_int64_t(xdrs, &d->dou_time) &&
           u32(xdrs, &d->dou_num3) && xdr_snmd_stage_info_t(xdrs, &d->dou_stage) &&
           en(xdrs, &d->dou_enum3) && flag(xdrs, &d->dou_flag) && xdr_errinfo(xdrs, &d->dou_err);
}
bool_t xdr_rm_zvop_info_t(XDR *xdrs, rm_zvop_info_t *z)
{
    return text(xdrs, &z->zvop_name) && attrs(xdrs, &z->zvop_attrs);
}
bool_t xdr_rm_zvop_info_p_t(XDR *xdrs, rm_zvop_info_p_t *z)
{
    return xdr_typed::optional(xdrs, z, xdr_rm_zvop_info_t);
}
bool_t xdr_rm_report_conn_check(XDR *xdrs, rm_report_conn_check *r)
{
    return en(xdrs, &r->cc_type) && text(xdrs, &r->cc_target) && attrs(xdrs, &r->cc_attrs);
}
bool_t xdr_rm_report_conn_check_t(XDR *xdrs, rm_report_conn_check_t *r)
{
    return xdr_rm_report_conn_check(xdrs, r);
}
bool_t xdr_rm_ss_status_check(XDR *xdrs, rm_ss_status_check *r)
{
    return vals(xdrs, &r->ss_list);
}
bool_t xdr_rm_ss_status_check_t(XDR *xdrs, rm_ss_status_check_t *r)
{
    return xdr_rm_ss_status_check(xdrs, r);
}

bool_t xdr_disp_vmvane_async_bkpjob_op_ret(XDR *xdrs, disp_vmvane_async_bkpjob_op_ret *r)
{
    return en(xdrs, &r->dr_state) && i32(xdrs, &r->dr_int) && text(xdrs, &r->dr_text1) &&
           text(xdrs, &r->dr_text2) && opt_err(xdrs, &r->dr_err) && vals(xdrs, &r->dr_values1) &&
           vals(xdrs, &r->dr_values2) && vals(xdrs, &r->dr_values3) && attrs(xdrs, &r->dr_attrs1) &&
           attrs(xdrs, &r->dr_attrs2);
}
bool_t xdr_rm_disp_vmvane_proxy_agent(XDR *xdrs, rm_disp_vmvane_proxy_agent *head)
{
    return xdr_typed::chain(xdrs, head, agent_node);
}
bool_t xdr_disp_vmvane_async_vmvane_info_ret(XDR *xdrs, disp_vmvane_async_vmvane_info_ret *r)
{
    return text(xdrs, &r->dr_text1) && opt_err(xdrs, &r->dr_err) && vals(xdrs, &r->dr_values1) &&
           text(xdrs, &r->dr_text2) && text(xdrs, &r->dr_text3) && text(xdrs, &r->dr_text4) &&
           text(xdrs, &r->dr_text5) && text(xdrs, &r->dr_text6) && text(xdrs, &r->dr_text7) &&
           text(xdrs, &r->dr_text8) && text(xdrs, &r->dr_text9) && text(xdrs, &r->dr_text10) &&
           opt_chain(xdrs, &r->dr_agents, xdr_rm_disp_vmvane_proxy_agent) &&
           attrs(xdrs, &r->dr_attrs1) && attrs(xdrs, &r->dr_attrs2);
}
bool_t xdr_disp_vmvane_async_decommission_ret(XDR *xdrs, disp_vmvane_async_decommission_ret *r)
{
    return text(xdrs, &r->dr_text1) && opt_err(xdrs, &r->dr_err) && attrs(xdrs, &r->dr_attrs1) &&
           attrs(xdrs, &r->dr_attrs2);
}
bool_t xdr_disp_hypervisor_async_info_ret(XDR *xdrs, disp_hypervisor_async_info_ret *r)
{
    return xdr_disp_vmvane_async_decommission_ret(xdrs, r);
}
bool_t xdr_disp_vmvane_async_vmvanerecover_ret(XDR *xdrs, disp_vmvane_async_vmvanerecover_ret *r)
{
    return xdr_disp_vmvane_async_decommission_ret(xdrs, r);
}
bool_t xdr_disp_vmvane_async_vmvaneupdate_ret(XDR *xdrs, disp_vmvane_async_vmvaneupdate_ret *r)
{
    return text(xdrs, &r->dr_text1) && en(xdrs, &r->dr_key) && opt_err(xdrs, &r->dr_err) &&
           attrs(xdrs, &r->dr_attrs1) && attrs(xdrs, &r->dr_attrs2);
}

bool_t xdr_protection_info(XDR *xdrs, protection_info *head)
{
    return xdr_typed::chain(xdrs, head, pi_node);
}

bool_t xdr_protection_info_reply(XDR *xdrs, protection_info_reply *r)
{
    if (!__qjmo_xdr_int32_t(xdrs, &r->status))
        return FALSE;
    switch (r->status) {
    case 0:
        return opt_chain(xdrs, &r->protection_info_reply_u.list, xdr_protection_info);
    case 1:
        return xdr_errinfo(xdrs, &r->protection_info_reply_u.err);
    default:
        return FALSE;
    }
}

void free_protection_info(protection_info **list)
{
    if (list && *list)
        xdr_typed::optional(&__xdr, list, xdr_protection_info);
}
