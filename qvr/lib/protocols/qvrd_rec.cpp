// Records of the master daemon's sessions, saves, versions, volumes,
// recovers and data-zone key.
#include "qvr/lib/protocols/qvrd_rec.h"

#include <cstring>

#include "qvr/lib/protocols/qvrd_wire.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/xdr/xdr_records.h"

using qvrd_wire::more_list;
using qvrd_wire::optional;
using qvrd_wire::proc;
using qvrd_wire::slong;
using qvrd_wire::text;

bool_t xdr_ctxmode(XDR *xdrs, ctxmode *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_ctxpriority(XDR *xdrs, ctxpriority *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_qvr_secret_qop_type(XDR *xdrs, qvr_secret_qop_type *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}
bool_t xdr_ndmp_bridge_status(XDR *xdrs, ndmp_bridge_status *e)
{
    return __qjmo_xdr_enum(xdrs, e);
}

int64_t ctx_cs_size(uint64_t bytes)
{
    if (bytes <= 2147483647u)
        return static_cast<int64_t>(bytes);
    return -static_cast<int64_t>((bytes + 1023) / 1024);
}

namespace {

bool_t name(XDR *xdrs, char **s)
{
    return text(xdrs, s, QVRNAME_MAX);
}

// Fields common to every start record before the size, and after it.
template <typename R>
bool_t start_head(XDR *xdrs, R *r)
{
    return __qjmo_xdr_enum(xdrs, &r->cs_mode) && __qjmo_xdr_enum(xdrs, &r->cs_priority);
}
template <typename R>
bool_t start_tail(XDR *xdrs, R *r)
{
    return name(xdrs, &r->cs_name) && __qjmo_xdr_u_long(xdrs, &r->cs_option);
}

bool_t ssc_node(XDR *xdrs, ssc_info *n)
{
    return xdr_qjui_t(xdrs, &n->sc_ssid) && __qjmo_xdr_int64_t(xdrs, &n->sc_time) &&
           xdr_rlistssidp_t(xdrs, &n->sc_list);
}

bool_t short_ssc_node(XDR *xdrs, short_ssc_info *n)
{
    return xdr_short_ssid_t(xdrs, &n->sc_ssid) && xdr_short_time64_t(xdrs, &n->sc_time) &&
           xdr_rlistssid32p_t(xdrs, &n->sc_list);
}

bool_t saveerr_node(XDR *xdrs, saveerrs *n)
{
    return optional(xdrs, &n->se_disp, xdr_disposition) && xdr_ssaverec(xdrs, &n->se_entry);
}

}  // namespace

bool_t xdr_ctxstart(XDR *xdrs, ctxstart *r)
{
    return start_head(xdrs, r) && __qjmo_xdr_u_long(xdrs, &r->cs_size) &&
           __qjmo_xdr_time_t(xdrs, &r->cs_retention) && __qjmo_xdr_time_t(xdrs, &r->cs_savetime) &&
           start_tail(xdrs, r);
}

bool_t xdr_ctxstart_pools(XDR *xdrs, ctxstart_pools *r)
{
    return start_head(xdrs, r) && __qjmo_xdr_u_long(xdrs, &r->cs_size) &&
           __qjmo_xdr_time_t(xdrs, &r->cs_retention) && __qjmo_xdr_time_t(xdrs, &r->cs_savetime) &&
           start_tail(xdrs, r) && xdr_attrlist_p(xdrs, &r->cs_attrs);
}

bool_t xdr_ctxstart_pools_v2(XDR *xdrs, ctxstart_pools_v2 *r)
{
    return start_head(xdrs, r) && __qjmo_xdr_uint64_t(xdrs, &r->cs_size) &&
           __qjmo_xdr_time_t(xdrs, &r->cs_retention) && __qjmo_xdr_time_t(xdrs, &r->cs_savetime) &&
           start_tail(xdrs, r) && xdr_attrlist_p(xdrs, &r->cs_attrs);
}

bool_t xdr_ctxstart_pools_v3(XDR *xdrs, ctxstart_pools_v3 *r)
{
    return start_head(xdrs, r) && __qjmo_xdr_uint64_t(xdrs, &r->cs_size) &&
           __qjmo_xdr_int64_t(xdrs, &r->cs_retention) &&
           __qjmo_xdr_int64_t(xdrs, &r->cs_savetime) && start_tail(xdrs, r) &&
           xdr_attrlist_p(xdrs, &r->cs_attrs);
}

bool_t xdr_ctxinfo(XDR *xdrs, ctxinfo *r)
{
    return xdr_qvrstat(xdrs, &r->ci_stat) && slong(xdrs, &r->ci_cid) &&
           __qjmo_xdr_u_long(xdrs, &r->ci_size) && __qjmo_xdr_time_t(xdrs, &r->ci_savetime);
}

bool_t xdr_ctxinfo_v2(XDR *xdrs, ctxinfo_v2 *r)
{
    return xdr_qvrstat(xdrs, &r->ci_stat) && slong(xdrs, &r->ci_cid) &&
           __qjmo_xdr_uint64_t(xdrs, &r->ci_size) && __qjmo_xdr_time_t(xdrs, &r->ci_savetime);
}

bool_t xdr_ctxinfo_v3(XDR *xdrs, ctxinfo_v3 *r)
{
    return xdr_qvrstat(xdrs, &r->ci_stat) && slong(xdrs, &r->ci_cid) &&
           __qjmo_xdr_uint64_t(xdrs, &r->ci_size) && __qjmo_xdr_int64_t(xdrs, &r->ci_savetime);
}

bool_t xdr_ctxstatus(XDR *xdrs, ctxstatus *r)
{
    return xdr_qvrstat(xdrs, &r->cs_stat) && slong(xdrs, &r->cs_size) &&
           slong(xdrs, &r->cs_nfiles) && __qjmo_xdr_time_t(xdrs, &r->cs_elapsed);
}

bool_t xdr_ctxstatus_v2(XDR *xdrs, ctxstatus_v2 *r)
{
    return xdr_qvrstat(xdrs, &r->cs_stat) && __qjmo_xdr_int64_t(xdrs, &r->cs_size) &&
           __qjmo_xdr_uint64_t(xdrs, &r->cs_nfiles) && __qjmo_xdr_time_t(xdrs, &r->cs_elapsed);
}

bool_t xdr_disposition(XDR *xdrs, disposition *d)
{
    return slong(xdrs, &d->d_code) && name(xdrs, &d->d_name);
}

bool_t xdr_save_request(XDR *xdrs, save_request *r)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return slong(xdrs, &r->sr_cid) && (!r->sr_body || r->sr_body(xdrs, r->sr_arg));
    case XDR_FREE:
        return TRUE;
    default:
        return FALSE;
    }
}

bool_t xdr_saveerrs(XDR *xdrs, saveerrs **head)
{
    return more_list<saveerrs, &saveerrs::se_next>(xdrs, head, saveerr_node);
}

bool_t xdr_save_reply(XDR *xdrs, save_reply *r)
{
    return xdr_qvrstat(xdrs, &r->sr_stat) && xdr_saveerrs(xdrs, &r->sr_errs);
}

bool_t xdr_verlist(XDR *xdrs, verlist *v)
{
    return xdr_disposition(xdrs, &v->vl_disp) && optional(xdrs, &v->vl_entry, xdr_ssaverec);
}

bool_t xdr_versions_reply(XDR *xdrs, versions_reply *r)
{
    return xdr_qvrstat(xdrs, &r->vr_stat) &&
           __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&r->vr_vers.vers_val),
                            &r->vr_vers.vers_len, QVR_VERSIONS_MAX, sizeof(verlist),
                            proc(xdr_verlist));
}

bool_t xdr_mverlist(XDR *xdrs, mverlist *v)
{
    return xdr_disposition(xdrs, &v->mv_disp) && optional(xdrs, &v->mv_entry, xdr_v5idxrec);
}

bool_t xdr_mversions_reply(XDR *xdrs, mversions_reply *r)
{
    return __qjmo_xdr_bool(xdrs, &r->mr_more) &&
           __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&r->mr_vers.vers_val),
                            &r->mr_vers.vers_len, XDR_MAXCOUNT, sizeof(mverlist),
                            proc(xdr_mverlist));
}

bool_t xdr_lookup_reply(XDR *xdrs, lookup_reply *r)
{
    return xdr_qvrstat(xdrs, &r->lr_stat) && optional(xdrs, &r->lr_entry, xdr_ssaverec);
}

bool_t xdr_olookup_reply(XDR *xdrs, olookup_reply *r)
{
    return xdr_qvrstat(xdrs, &r->lr_stat) && optional(xdrs, &r->lr_entry, xdr_osaverec);
}

bool_t xdr_mlookup_reply(XDR *xdrs, mlookup_reply *r)
{
    return xdr_qvrstat(xdrs, &r->lr_stat) && optional(xdrs, &r->lr_entry, xdr_v5idxrec);
}

bool_t xdr_ssreq32(XDR *xdrs, ssreq32 *r)
{
    return __qjmo_xdr_time_t(xdrs, &r->sq_savetime) && __qjmo_xdr_u_long(xdrs, &r->sq_v1) &&
           __qjmo_xdr_u_long(xdrs, &r->sq_v2) && __qjmo_xdr_u_long(xdrs, &r->sq_v3);
}

bool_t xdr_ssreqa32(XDR *xdrs, ssreqa32 *a)
{
    return __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&a->ssreqa32_val), &a->ssreqa32_len,
                            XDR_MAXCOUNT, sizeof(ssreq32), proc(xdr_ssreq32));
}

bool_t xdr_ssreq(XDR *xdrs, ssreq *r)
{
    return __qjmo_xdr_int64_t(xdrs, &r->sq_savetime) && __qjmo_xdr_uint64_t(xdrs, &r->sq_v1) &&
           __qjmo_xdr_uint64_t(xdrs, &r->sq_v2) && __qjmo_xdr_uint64_t(xdrs, &r->sq_v3);
}

bool_t xdr_ssreqa(XDR *xdrs, ssreqa *a)
{
    return __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&a->ssreqa_val), &a->ssreqa_len,
                            XDR_MAXCOUNT, sizeof(ssreq), proc(xdr_ssreq));
}

bool_t xdr_volumes_reply(XDR *xdrs, volumes_reply *r)
{
    return xdr_qvrstat(xdrs, &r->vr_stat) &&
           __qjmo_xdr_array(xdrs, reinterpret_cast<char **>(&r->vr_disps.disp_val),
                            &r->vr_disps.disp_len, XDR_MAXCOUNT, sizeof(disposition),
                            proc(xdr_disposition));
}

bool_t xdr_retrieve_results(XDR *xdrs, retrieve_results *r)
{
    switch (xdrs->x_op) {
    case XDR_DECODE:
        if (!xdr_qvrstat(xdrs, &r->rr_stat))
            return FALSE;
        r->rr_xdrs = xdrs;
        return TRUE;
    case XDR_FREE:
        // The stream stays the client's; only the status's error is ours.
        r->rr_xdrs = nullptr;
        return xdr_qvrstat(xdrs, &r->rr_stat);
    default:
        return FALSE;
    }
}

bool_t xdr_rlistp_t(XDR *xdrs, rlistp_t *p)
{
    return optional(xdrs, p, xdr_rlist_t);
}
bool_t xdr_rlist32p_t(XDR *xdrs, rlist32p_t *p)
{
    return optional(xdrs, p, xdr_rlist32_t);
}
bool_t xdr_rlistssidp_t(XDR *xdrs, rlistssidp_t *p)
{
    return optional(xdrs, p, xdr_rlistssid_t);
}
bool_t xdr_rlistssid32p_t(XDR *xdrs, rlistssid32p_t *p)
{
    return optional(xdrs, p, xdr_rlistssid32_t);
}

bool_t xdr_rstart_reply(XDR *xdrs, rstart_reply *r)
{
    return xdr_errinfo(xdrs, &r->rs_err) && xdr_rlistp_t(xdrs, &r->rs_list) &&
           optional(xdrs, &r->rs_streams, xdr_recstream_info);
}

bool_t xdr_rstatus_reply(XDR *xdrs, rstatus_reply *r)
{
    return xdr_errinfo(xdrs, &r->rs_err) && xdr_rlistp_t(xdrs, &r->rs_list);
}

bool_t xdr_ssc_info(XDR *xdrs, ssc_info **head)
{
    return more_list(xdrs, head, ssc_node);
}

bool_t xdr_short_ssc_info(XDR *xdrs, short_ssc_info **head)
{
    return more_list(xdrs, head, short_ssc_node);
}

bool_t xdr_datazone_key_reply(XDR *xdrs, datazone_key_reply *r)
{
    if (xdrs->x_op == XDR_FREE)
        explicit_bzero(r->dk_key, sizeof r->dk_key);
    return xdr_qvrstat(xdrs, &r->dk_stat) &&
           __qjmo_xdr_opaque(xdrs, reinterpret_cast<char *>(r->dk_key), QVR_DATAZONE_KEY_LEN);
}
