// Client stubs and argument records of the remote monitoring program.
#include "qvr/lib/protocols/rm_prot.h"

#include <cstring>

#include "qvr/lib/protocols/stub_call.h"
#include "qvr/lib/protocols/xdr_typed.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

using rm_wire::text;

char Token;  // the non-absent result of a stub without a reply record

bool_t none(XDR *, void *)
{
    return TRUE;
}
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
bool_t attrs(XDR *x, attr **a)
{
    return xdr_attrlist_p(x, a);
}

// A field the table marks `&`: always present, no flag on the wire.
template <typename T>
bool_t ref(XDR *x, T **p, bool_t (*f)(XDR *, T *))
{
    if (x->x_op == XDR_ENCODE && !*p)
        return FALSE;
    return xdr_typed::reference(x, p, f);
}
template <typename T>
bool_t opt(XDR *x, T **p, bool_t (*f)(XDR *, T *))
{
    return xdr_typed::optional(x, p, f);
}

// Ships the request at once (a result routine is given so the record is not
// held back for batching) and reads no reply.
template <typename A>
void *oneway(CLIENT *clnt, unsigned long proc, bool_t (*xargs)(XDR *, A *), A *args,
             bool unavail_sent = false)
{
    if (!clnt)
        return nullptr;
    const timeval zero{0, 0};
    const clnt_stat st = CLNT_CALL(clnt, proc, reinterpret_cast<xdrproc_t>(xargs), args,
                                   __qjmo_xdr_void, nullptr, zero);
    if (st == RPC_SUCCESS || st == RPC_TIMEDOUT || (unavail_sent && st == RPC_PROCUNAVAIL))
        return &Token;
    return nullptr;
}

template <typename A>
void *twoway(CLIENT *clnt, unsigned long proc, bool_t (*xargs)(XDR *, A *), A *args)
{
    return stub_call::send(clnt, proc, xargs, args, QVRRM_TIMEOUT_SEC) ? &Token : nullptr;
}

template <typename A, typename R>
R *call(CLIENT *clnt, unsigned long proc, bool_t (*xargs)(XDR *, A *), A *args,
        bool_t (*xres)(XDR *, R *), R *res)
{
    return stub_call::call(clnt, proc, xargs, args, xres, res, QVRRM_TIMEOUT_SEC);
}

template <typename R>
R *refuse(R *res)
{
    if (res)
        std::memset(static_cast<void *>(res), 0, sizeof *res);
    return nullptr;
}

bool_t xdr_u32_res(XDR *x, uint32_t *v)
{
    return u32(x, v);
}
bool_t xdr_bool_res(XDR *x, bool_t *v)
{
    return __qjmo_xdr_bool(x, v);
}
bool_t opt_conn(XDR *x, rm_report_conn_check **p)
{
    return opt(x, p, xdr_rm_report_conn_check);
}

}  // namespace

bool_t xdr_RM_EVENT_args(XDR *xdrs, RM_EVENT_args *a)
{
    return en(xdrs, &a->action) && ref(xdrs, &a->event, xdr_rm_event);
}
bool_t xdr_RM_EVENT_EXT_args(XDR *xdrs, RM_EVENT_EXT_args *a)
{
    return en(xdrs, &a->action) && ref(xdrs, &a->event, xdr_rm_event) && attrs(xdrs, &a->attrs);
}
bool_t xdr_RM_ERROR_EXT_args(XDR *xdrs, RM_ERROR_EXT_args *a)
{
    return ref(xdrs, &a->event, xdr_rm_event) && attrs(xdrs, &a->attrs);
}
bool_t xdr_RM_BROKER_args(XDR *xdrs, RM_BROKER_args *a)
{
    return en(xdrs, &a->request) && opt(xdrs, &a->volsel, xdr_rm_volsel);
}
bool_t xdr_RM_BROKER_2_args(XDR *xdrs, RM_BROKER_2_args *a)
{
    return en(xdrs, &a->request) && opt(xdrs, &a->volsel, xdr_rm_volsel_v2);
}
bool_t xdr_RM_SAVE_NEED_OLD_args(XDR *xdrs, RM_SAVE_NEED_OLD_args *a)
{
    return ref(xdrs, &a->mount, xdr_rm_mount_short) && ref(xdrs, &a->volsel, xdr_rm_volsel);
}
bool_t xdr_RM_SAVE_NEED_args(XDR *xdrs, RM_SAVE_NEED_args *a)
{
    return ref(xdrs, &a->mount, xdr_rm_mount) && ref(xdrs, &a->volsel, xdr_rm_volsel);
}
bool_t xdr_RM_SAVE_NEED_EXT_args(XDR *xdrs, RM_SAVE_NEED_EXT_args *a)
{
    return ref(xdrs, &a->mount, xdr_rm_mount_ext) && ref(xdrs, &a->volsel, xdr_rm_volsel);
}
bool_t xdr_RM_SAVE_NEED_2_args(XDR *xdrs, RM_SAVE_NEED_2_args *a)
{
    return ref(xdrs, &a->mount, xdr_rm_mount) && opt(xdrs, &a->volsel, xdr_rm_volsel_v2);
}
bool_t xdr_RM_SAVE_NEED_EXT_2_args(XDR *xdrs, RM_SAVE_NEED_EXT_2_args *a)
{
    return ref(xdrs, &a->mount, xdr_rm_mount_ext) && opt(xdrs, &a->volsel, xdr_rm_volsel_v2);
}
bool_t xdr_RM_NEWSESSION_args(XDR *xdrs, RM_NEWSESSION_args *a)
{
    return ref(xdrs, &a->session, xdr_rm_session) && opt(xdrs, &a->volsel, xdr_rm_volsel);
}
bool_t xdr_RM_NEWSESSION_2_args(XDR *xdrs, RM_NEWSESSION_2_args *a)
{
    return ref(xdrs, &a->session, xdr_rm_session_v2) && opt(xdrs, &a->volsel, xdr_rm_volsel);
}
bool_t xdr_RM_NEWSESSION_3_args(XDR *xdrs, RM_NEWSESSION_3_args *a)
{
    return ref(xdrs, &a->session, xdr_rm_session_v3) && opt(xdrs, &a->volsel, xdr_rm_volsel);
}
bool_t xdr_RM_NEWSESSION_4_args(XDR *xdrs, RM_NEWSESSION_4_args *a)
{
    return ref(xdrs, &a->session, xdr_rm_session_v4) && opt(xdrs, &a->volsel, xdr_rm_volsel_v2);
}
bool_t xdr_RM_LABEL_FAIL_args(XDR *xdrs, RM_LABEL_FAIL_args *a)
{
    return i32(xdrs, &a->a) && i32(xdrs, &a->b) && i32(xdrs, &a->c) && attrs(xdrs, &a->attrs);
}
bool_t xdr_RM_MONITOR_DEVICE_FAIL_args(XDR *xdrs, RM_MONITOR_DEVICE_FAIL_args *a)
{
    return i32(xdrs, &a->a) && text(xdrs, &a->s1) && text(xdrs, &a->s2);
}
bool_t xdr_RM_CHECK_FS_DONE_args(XDR *xdrs, RM_CHECK_FS_DONE_args *a)
{
    return ref(xdrs, &a->stage, xdr_rm_stage_info) && opt(xdrs, &a->values, xdr_vallist_p);
}
bool_t xdr_RM_BROKER_UPDATE_args(XDR *xdrs, RM_BROKER_UPDATE_args *a)
{
    return ref(xdrs, &a->bupdate, xdr_rm_bupdate) && attrs(xdrs, &a->attrs);
}
bool_t xdr_RM_LAST_UPDATE_TIME_args(XDR *xdrs, RM_LAST_UPDATE_TIME_args *a)
{
    return text(xdrs, &a->s1) && text(xdrs, &a->s2);
}
bool_t xdr_RM_SNMD_MMD_STATUS_args(XDR *xdrs, RM_SNMD_MMD_STATUS_args *a)
{
    return ref(xdrs, &a->info, xdr_snmd_info_t) && ref(xdrs, &a->node, xdr_snode_info_t);
}
bool_t xdr_RM_SNMD_DEV_OP_STATUS_args(XDR *xdrs, RM_SNMD_DEV_OP_STATUS_args *a)
{
    return u32(xdrs, &a->n) && ref(xdrs, &a->update, xdr_dev_op_update_t);
}
bool_t xdr_RM_UPDATE_SSN_PROG_DIRECTLY_args(XDR *xdrs, RM_UPDATE_SSN_PROG_DIRECTLY_args *a)
{
    return u32(xdrs, &a->ssn_id) && attrs(xdrs, &a->attrs);
}
bool_t xdr_RM_BATCH_ERROR_args(XDR *xdrs, RM_BATCH_ERROR_args *a)
{
    if (xdrs->x_op == XDR_ENCODE && !a->list)
        return FALSE;
    return xdr_typed::reference(xdrs, &a->list, xdr_rm_event_lst) && i32(xdrs, &a->n);
}
bool_t xdr_RM_VALIDATE_DEVICELESS_SESSION_args(XDR *xdrs, RM_VALIDATE_DEVICELESS_SESSION_args *a)
{
    return xdr_ssid_t(xdrs, &a->ssid) && u32(xdrs, &a->value) && en(xdrs, &a->mode);
}
bool_t xdr_RM_GET_PROTECTION_INFO_args(XDR *xdrs, RM_GET_PROTECTION_INFO_args *a)
{
    return text(xdrs, &a->s1, RM_PROTECTION_TEXT_MAX) && text(xdrs, &a->s2, RM_PROTECTION_TEXT_MAX);
}

// ---- stubs ----

void *clntrm_null_2(CLIENT *clnt)
{
    return twoway<void>(clnt, RMPROC_NULL, none, nullptr);
}
void *clntrm_devop_2(rm_devop *d, CLIENT *clnt)
{
    return d ? oneway(clnt, RMPROC_DEVOP, xdr_rm_devop, d) : nullptr;
}
void *clntrm_progress_2(rm_progress *p, CLIENT *clnt)
{
    return p ? oneway(clnt, RMPROC_PROGRESS, xdr_rm_progress, p) : nullptr;
}
void *clntrm_session_2(rm_session *s, CLIENT *clnt)
{
    return s ? oneway(clnt, RMPROC_SESSION, xdr_rm_session, s) : nullptr;
}
void *clntrm_event_2(int32_t action, rm_event *event, CLIENT *clnt)
{
    RM_EVENT_args a{action, event};
    return event ? twoway(clnt, RMPROC_EVENT, xdr_RM_EVENT_args, &a) : nullptr;
}
void *clntrm_error_2(rm_event *e, CLIENT *clnt)
{
    return e ? oneway(clnt, RMPROC_ERROR, xdr_rm_event, e) : nullptr;
}
rm_daemon *clntrm_broker_2(int32_t request, rm_volsel *volsel, CLIENT *clnt, rm_daemon *res)
{
    RM_BROKER_args a{request, volsel};
    return call(clnt, RMPROC_BROKER, xdr_RM_BROKER_args, &a, xdr_rm_daemon, res);
}
rm_unmount *clntrm_broker_update_old_2(rm_bupdate *b, CLIENT *clnt, rm_unmount *res)
{
    return b ? call(clnt, RMPROC_BROKER_UPDATE_OLD, xdr_rm_bupdate, b, xdr_rm_unmount, res)
             : refuse(res);
}
rm_mount_short *clntrm_save_need_old_2(rm_mount_short *mount, rm_volsel *volsel, CLIENT *clnt,
                                       rm_mount_short *res)
{
    RM_SAVE_NEED_OLD_args a{mount, volsel};
    return mount && volsel ? call(clnt, RMPROC_SAVE_NEED_OLD, xdr_RM_SAVE_NEED_OLD_args, &a,
                                  xdr_rm_mount_short, res)
                           : refuse(res);
}
rm_mount_short *clntrm_recover_need_old_2(rm_mount_short *m, CLIENT *clnt, rm_mount_short *res)
{
    return m ? call(clnt, RMPROC_RECOVER_NEED_OLD, xdr_rm_mount_short, m, xdr_rm_mount_short, res)
             : refuse(res);
}
void *clntrm_label_done_old_2(rm_label_short *l, CLIENT *clnt)
{
    return l ? twoway(clnt, RMPROC_LABEL_DONE_OLD, xdr_rm_label_short, l) : nullptr;
}
void *clntrm_label_fail_2(int32_t a, int32_t b, int32_t c, attr *attrs, CLIENT *clnt)
{
    RM_LABEL_FAIL_args x{a, b, c, attrs};
    return twoway(clnt, RMPROC_LABEL_FAIL, xdr_RM_LABEL_FAIL_args, &x);
}
void *clntrm_indx_setinfo_2(rm_idxstat *s, CLIENT *clnt)
{
    return s ? oneway(clnt, RMPROC_INDX_SETINFO, xdr_rm_idxstat, s) : nullptr;
}
void *clntrm_indx_setprogress_2(rm_idxprog *p, CLIENT *clnt)
{
    return p ? oneway(clnt, RMPROC_INDX_SETPROGRESS, xdr_rm_idxprog, p) : nullptr;
}
uint32_t *clntrm_newsession_2(rm_session *s, rm_volsel *volsel, CLIENT *clnt, uint32_t *res)
{
    RM_NEWSESSION_args a{s, volsel};
    return s ? call(clnt, RMPROC_NEWSESSION, xdr_RM_NEWSESSION_args, &a, xdr_u32_res, res)
             : refuse(res);
}
void *clntrm_monitor_device_done_old_2(rm_monitor_device_short *m, CLIENT *clnt)
{
    return m ? twoway(clnt, RMPROC_MONITOR_DEVICE_DONE_OLD, xdr_rm_monitor_device_short, m)
             : nullptr;
}
void *clntrm_monitor_device_fail_2(int32_t a, char *s1, char *s2, CLIENT *clnt)
{
    RM_MONITOR_DEVICE_FAIL_args x{a, s1, s2};
    return twoway(clnt, RMPROC_MONITOR_DEVICE_FAIL, xdr_RM_MONITOR_DEVICE_FAIL_args, &x);
}
void *clntrm_check_fs_done_2(rm_stage_info *stage, val **values, CLIENT *clnt)
{
    RM_CHECK_FS_DONE_args a{stage, values};
    return stage ? twoway(clnt, RMPROC_CHECK_FS_DONE, xdr_RM_CHECK_FS_DONE_args, &a) : nullptr;
}
uint32_t *clntrm_last_update_time_2(char *s1, char *s2, CLIENT *clnt, uint32_t *res)
{
    RM_LAST_UPDATE_TIME_args a{s1, s2};
    return call(clnt, RMPROC_LAST_UPDATE_TIME, xdr_RM_LAST_UPDATE_TIME_args, &a, xdr_u32_res, res);
}
rm_mount *clntrm_save_need_2(rm_mount *mount, rm_volsel *volsel, CLIENT *clnt, rm_mount *res)
{
    RM_SAVE_NEED_args a{mount, volsel};
    return mount && volsel
               ? call(clnt, RMPROC_SAVE_NEED, xdr_RM_SAVE_NEED_args, &a, xdr_rm_mount, res)
               : refuse(res);
}
rm_mount *clntrm_recover_need_2(rm_mount *m, CLIENT *clnt, rm_mount *res)
{
    return m ? call(clnt, RMPROC_RECOVER_NEED, xdr_rm_mount, m, xdr_rm_mount, res) : refuse(res);
}
void *clntrm_label_done_2(rm_label *l, CLIENT *clnt)
{
    return l ? twoway(clnt, RMPROC_LABEL_DONE, xdr_rm_label, l) : nullptr;
}
void *clntrm_monitor_device_done_2(rm_monitor_device *m, CLIENT *clnt)
{
    return m ? twoway(clnt, RMPROC_MONITOR_DEVICE_DONE, xdr_rm_monitor_device, m) : nullptr;
}
rm_unmount *clntrm_broker_update_2(rm_bupdate *b, attr *attrs, CLIENT *clnt, rm_unmount *res)
{
    RM_BROKER_UPDATE_args a{b, attrs};
    return b ? call(clnt, RMPROC_BROKER_UPDATE, xdr_RM_BROKER_UPDATE_args, &a, xdr_rm_unmount, res)
             : refuse(res);
}
void *clntrm_broker_update_async_2(rm_bupdate *b, attr *attrs, CLIENT *clnt)
{
    RM_BROKER_UPDATE_args a{b, attrs};
    return b ? oneway(clnt, RMPROC_BROKER_UPDATE_ASYNC, xdr_RM_BROKER_UPDATE_args, &a) : nullptr;
}
void *clntrm_label_done_async_2(rm_label *l, CLIENT *clnt)
{
    return l ? oneway(clnt, RMPROC_LABEL_DONE_ASYNC, xdr_rm_label, l) : nullptr;
}
void *clntrm_label_fail_async_2(int32_t a, int32_t b, int32_t c, attr *attrs, CLIENT *clnt)
{
    RM_LABEL_FAIL_args x{a, b, c, attrs};
    return oneway(clnt, RMPROC_LABEL_FAIL_ASYNC, xdr_RM_LABEL_FAIL_args, &x);
}
void *clntrm_monitor_device_done_async_2(rm_monitor_device *m, CLIENT *clnt)
{
    return m ? oneway(clnt, RMPROC_MONITOR_DEVICE_DONE_ASYNC, xdr_rm_monitor_device, m) : nullptr;
}
void *clntrm_monitor_device_fail_async_2(int32_t a, char *s1, char *s2, CLIENT *clnt)
{
    RM_MONITOR_DEVICE_FAIL_args x{a, s1, s2};
    return oneway(clnt, RMPROC_MONITOR_DEVICE_FAIL_ASYNC, xdr_RM_MONITOR_DEVICE_FAIL_args, &x);
}
void *clntrm_check_fs_done_async_2(rm_stage_info *stage, val **values, CLIENT *clnt)
{
    RM_CHECK_FS_DONE_args a{stage, values};
    return stage ? oneway(clnt, RMPROC_CHECK_FS_DONE_ASYNC, xdr_RM_CHECK_FS_DONE_args, &a)
                 : nullptr;
}
void *clntrm_event_async_2(int32_t action, rm_event *event, CLIENT *clnt)
{
    RM_EVENT_args a{action, event};
    return event ? oneway(clnt, RMPROC_EVENT_ASYNC, xdr_RM_EVENT_args, &a) : nullptr;
}
void *clntrm_does_more_async_2(CLIENT *clnt)
{
    return twoway<void>(clnt, RMPROC_DOES_MORE_ASYNC, none, nullptr);
}
void *clntrm_volsel_update_2(attr *a, CLIENT *clnt)
{
    return oneway(clnt, RMPROC_VOLSEL_UPDATE, xdr_attrlist_p, &a);
}
void *clntrm_session_2_2(rm_session_v2 *s, CLIENT *clnt)
{
    return s ? oneway(clnt, RMPROC_SESSION_2, xdr_rm_session_v2, s) : nullptr;
}
uint32_t *clntrm_newsession_2_2(rm_session_v2 *s, rm_volsel *volsel, CLIENT *clnt, uint32_t *res)
{
    RM_NEWSESSION_2_args a{s, volsel};
    return s ? call(clnt, RMPROC_NEWSESSION_2, xdr_RM_NEWSESSION_2_args, &a, xdr_u32_res, res)
             : refuse(res);
}
void *clntrm_snmd_mmd_status_2(snmd_info_t *info, snode_info_t *node, CLIENT *clnt)
{
    RM_SNMD_MMD_STATUS_args a{info, node};
    return info && node ? oneway(clnt, RMPROC_SNMD_MMD_STATUS, xdr_RM_SNMD_MMD_STATUS_args, &a)
                        : nullptr;
}
void *clntrm_snmd_status_2(snmd_info_t *i, CLIENT *clnt)
{
    return i ? oneway(clnt, RMPROC_SNMD_STATUS, xdr_snmd_info_t, i) : nullptr;
}
void *clntrm_snmd_dev_op_status_2(uint32_t n, dev_op_update_t *u, CLIENT *clnt)
{
    RM_SNMD_DEV_OP_STATUS_args a{n, u};
    return u ? oneway(clnt, RMPROC_SNMD_DEV_OP_STATUS, xdr_RM_SNMD_DEV_OP_STATUS_args, &a)
             : nullptr;
}
void *clntrm_session_3_2(rm_session_v3 *s, CLIENT *clnt)
{
    return s ? oneway(clnt, RMPROC_SESSION_3, xdr_rm_session_v3, s) : nullptr;
}
uint32_t *clntrm_newsession_3_2(rm_session_v3 *s, rm_volsel *volsel, CLIENT *clnt, uint32_t *res)
{
    RM_NEWSESSION_3_args a{s, volsel};
    return s ? call(clnt, RMPROC_NEWSESSION_3, xdr_RM_NEWSESSION_3_args, &a, xdr_u32_res, res)
             : refuse(res);
}
void *clntrm_update_ssn_prog_directly_2(uint32_t ssn_id, attr *attrs, CLIENT *clnt)
{
    RM_UPDATE_SSN_PROG_DIRECTLY_args a{ssn_id, attrs};
    return oneway(clnt, RMPROC_UPDATE_SSN_PROG_DIRECTLY, xdr_RM_UPDATE_SSN_PROG_DIRECTLY_args, &a);
}
void *clntrm_devop_multi_2(rm_devop_multi *d, CLIENT *clnt)
{
    return d ? oneway(clnt, RMPROC_DEVOP_MULTI, xdr_rm_devop_multi, d, true) : nullptr;
}
void *clntrm_progress_multi_2(rm_progress_multi *p, CLIENT *clnt)
{
    return p ? oneway(clnt, RMPROC_PROGRESS_MULTI, xdr_rm_progress_multi, p, true) : nullptr;
}
rm_mount_ext *clntrm_save_need_ext_2(rm_mount_ext *mount, rm_volsel *volsel, CLIENT *clnt,
                                     rm_mount_ext *res)
{
    RM_SAVE_NEED_EXT_args a{mount, volsel};
    return mount && volsel ? call(clnt, RMPROC_SAVE_NEED_EXT, xdr_RM_SAVE_NEED_EXT_args, &a,
                                  xdr_rm_mount_ext, res)
                           : refuse(res);
}
rm_mount_ext *clntrm_recover_need_ext_2(rm_mount_ext *m, CLIENT *clnt, rm_mount_ext *res)
{
    return m ? call(clnt, RMPROC_RECOVER_NEED_EXT, xdr_rm_mount_ext, m, xdr_rm_mount_ext, res)
             : refuse(res);
}
void *clntrm_snmd_zvop_update_2(rm_zvop_info_t *info, CLIENT *clnt)
{
    return oneway(clnt, RMPROC_SNMD_ZVOP_UPDATE, xdr_rm_zvop_info_p_t, &info);
}
void *clntrm_event_ext_2(int32_t action, rm_event *event, attr *attrs, CLIENT *clnt)
{
    RM_EVENT_EXT_args a{action, event, attrs};
    return event ? twoway(clnt, RMPROC_EVENT_EXT, xdr_RM_EVENT_EXT_args, &a) : nullptr;
}
void *clntrm_error_ext_2(rm_event *event, attr *attrs, CLIENT *clnt)
{
    RM_ERROR_EXT_args a{event, attrs};
    return event ? oneway(clnt, RMPROC_ERROR_EXT, xdr_RM_ERROR_EXT_args, &a) : nullptr;
}
void *clntrm_event_async_ext_2(int32_t action, rm_event *event, attr *attrs, CLIENT *clnt)
{
    RM_EVENT_EXT_args a{action, event, attrs};
    return event ? oneway(clnt, RMPROC_EVENT_ASYNC_EXT, xdr_RM_EVENT_EXT_args, &a) : nullptr;
}
errinfo *clntrm_batch_error_2(rm_event_lst *list, int32_t n, CLIENT *clnt, errinfo *res)
{
    RM_BATCH_ERROR_args a{list, n};
    return list ? call(clnt, RMPROC_BATCH_ERROR, xdr_RM_BATCH_ERROR_args, &a, xdr_errinfo, res)
                : refuse(res);
}
void *clntrm_vmvane_disp_async_bkupjob_status_update_2(disp_vmvane_async_bkpjob_op_ret *r,
                                                       CLIENT *clnt)
{
    return r ? oneway(clnt, RMPROC_DISP_BKUPJOB, xdr_disp_vmvane_async_bkpjob_op_ret, r) : nullptr;
}
void *clntrm_vmvane_disp_async_vmvane_stat_update_2(disp_vmvane_async_vmvane_info_ret *r,
                                                    CLIENT *clnt)
{
    return r ? oneway(clnt, RMPROC_DISP_VMVANE_STAT, xdr_disp_vmvane_async_vmvane_info_ret, r)
             : nullptr;
}
void *clntrm_vmvane_disp_async_decommission_update_2(disp_vmvane_async_decommission_ret *r,
                                                     CLIENT *clnt)
{
    return r ? oneway(clnt, RMPROC_DISP_DECOMMISSION, xdr_disp_vmvane_async_decommission_ret, r)
             : nullptr;
}
void *clntrm_has_progress_2_2(CLIENT *clnt)
{
    return twoway<void>(clnt, RMPROC_HAS_PROGRESS_2, none, nullptr);
}
void *clntrm_progress_2_2(rm_progress_v2 *p, CLIENT *clnt)
{
    return p ? oneway(clnt, RMPROC_PROGRESS_2, xdr_rm_progress_v2, p, true) : nullptr;
}
void *clntrm_hyp_disp_async_hypervisor_info_update_2(disp_hypervisor_async_info_ret *r,
                                                     CLIENT *clnt)
{
    return r ? oneway(clnt, RMPROC_DISP_HYPERVISOR_INFO, xdr_disp_hypervisor_async_info_ret, r)
             : nullptr;
}
void *clntrm_vmvane_disp_async_vmvanerecover_update_2(disp_vmvane_async_vmvanerecover_ret *r,
                                                      CLIENT *clnt)
{
    return r ? oneway(clnt, RMPROC_DISP_VMVANERECOVER, xdr_disp_vmvane_async_vmvanerecover_ret, r)
             : nullptr;
}
void *clntrm_vmvane_disp_async_vmvaneupdate_update_2(disp_vmvane_async_vmvaneupdate_ret *r,
                                                     CLIENT *clnt)
{
    return r ? oneway(clnt, RMPROC_DISP_VMVANEUPDATE, xdr_disp_vmvane_async_vmvaneupdate_ret, r)
             : nullptr;
}
bool_t *clntrm_validate_deviceless_session_2(ssid_t ssid, uint32_t value, int32_t mode,
                                             CLIENT *clnt, bool_t *res)
{
    RM_VALIDATE_DEVICELESS_SESSION_args a{ssid, value, mode};
    return call(clnt, RMPROC_VALIDATE_DEVICELESS_SESSION, xdr_RM_VALIDATE_DEVICELESS_SESSION_args,
                &a, xdr_bool_res, res);
}
void *clntrm_snmd_report_conn_check_2(rm_report_conn_check *report, CLIENT *clnt)
{
    return oneway(clnt, RMPROC_SNMD_REPORT_CONN_CHECK, opt_conn, &report);
}
protection_info_reply *clntrm_get_protection_info_2(char *s1, char *s2, CLIENT *clnt,
                                                    protection_info_reply *res)
{
    RM_GET_PROTECTION_INFO_args a{s1, s2};
    return call(clnt, RMPROC_GET_PROTECTION_INFO, xdr_RM_GET_PROTECTION_INFO_args, &a,
                xdr_protection_info_reply, res);
}
rm_daemon *clntrm_broker_2_2(int32_t request, rm_volsel_v2 *volsel, CLIENT *clnt, rm_daemon *res)
{
    RM_BROKER_2_args a{request, volsel};
    return call(clnt, RMPROC_BROKER_2, xdr_RM_BROKER_2_args, &a, xdr_rm_daemon, res);
}
void *clntrm_session_4_2(rm_session_v4 *s, CLIENT *clnt)
{
    return s ? oneway(clnt, RMPROC_SESSION_4, xdr_rm_session_v4, s) : nullptr;
}
uint32_t *clntrm_newsession_4_2(rm_session_v4 *s, rm_volsel_v2 *volsel, CLIENT *clnt, uint32_t *res)
{
    RM_NEWSESSION_4_args a{s, volsel};
    return s ? call(clnt, RMPROC_NEWSESSION_4, xdr_RM_NEWSESSION_4_args, &a, xdr_u32_res, res)
             : refuse(res);
}
rm_mount *clntrm_save_need_2_2(rm_mount *mount, rm_volsel_v2 *volsel, CLIENT *clnt, rm_mount *res)
{
    RM_SAVE_NEED_2_args a{mount, volsel};
    return mount ? call(clnt, RMPROC_SAVE_NEED_2, xdr_RM_SAVE_NEED_2_args, &a, xdr_rm_mount, res)
                 : refuse(res);
}
rm_mount_ext *clntrm_save_need_ext_2_2(rm_mount_ext *mount, rm_volsel_v2 *volsel, CLIENT *clnt,
                                       rm_mount_ext *res)
{
    RM_SAVE_NEED_EXT_2_args a{mount, volsel};
    return mount ? call(clnt, RMPROC_SAVE_NEED_EXT_2, xdr_RM_SAVE_NEED_EXT_2_args, &a,
                        xdr_rm_mount_ext, res)
                 : refuse(res);
}
bool_t xdr_RM_MDBOP_args(XDR *xdrs, RM_MDBOP_args *a)
{
    return opt(xdrs, &a->op, xdr_mdb_op_t_p);
}
bool_t xdr_RM_MDBOP_STATUS_args(XDR *xdrs, RM_MDBOP_STATUS_args *a)
{
    return u32(xdrs, &a->op_id);
}
uint32_t *clntrm_mdbop_2(mdb_op_t_p *op, CLIENT *clnt, uint32_t *res)
{
    RM_MDBOP_args a{op};
    return call(clnt, RMPROC_MDBOP, xdr_RM_MDBOP_args, &a, xdr_u32_res, res);
}
mdb_op_result_t *clntrm_mdbop_status_2(uint32_t op_id, CLIENT *clnt, mdb_op_result_t *res)
{
    RM_MDBOP_STATUS_args a{op_id};
    return call(clnt, RMPROC_MDBOP_STATUS, xdr_RM_MDBOP_STATUS_args, &a, xdr_mdb_op_result_t, res);
}
