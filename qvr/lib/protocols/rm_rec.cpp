// Remote monitoring records: devices, progress, sessions, events and media
// requests.
#include "qvr/lib/protocols/rm_rec.h"

#include <climits>

#include "qvr/lib/protocols/xdr_typed.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace rm_wire {

bool_t text(XDR *xdrs, char **t, uint32_t max)
{
    if (xdrs->x_op == XDR_ENCODE && !*t) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(xdrs, &empty, max);
    }
    return __qjmo_xdr_string(xdrs, t, max);
}

bool_t time32(XDR *xdrs, int64_t *t)
{
    int32_t w = 0;
    if (xdrs->x_op == XDR_ENCODE) {
        if (*t < INT32_MIN || *t > INT32_MAX)
            return FALSE;
        w = static_cast<int32_t>(*t);
    }
    if (!__qjmo_xdr_int32_t(xdrs, &w))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *t = w;
    return TRUE;
}

}  // namespace rm_wire

namespace {

using rm_wire::text;
using rm_wire::time32;

bool_t i32(XDR *x, int32_t *v)
{
    return __qjmo_xdr_int32_t(x, v);
}
bool_t u32(XDR *x, uint32_t *v)
{
    return __qjmo_xdr_uint32_t(x, v);
}
bool_t u64(XDR *x, uint64_t *v)
{
    return __qjmo_xdr_uint64_t(x, v);
}
bool_t i64(XDR *x, int64_t *v)
{
    return __qjmo_xdr_int64_t(x, v);
}
bool_t flag(XDR *x, bool_t *v)
{
    return __qjmo_xdr_bool(x, v);
}
bool_t en(XDR *x, int32_t *v)
{
    return __qjmo_xdr_enum(x, v);
}
bool_t attrs(XDR *x, attr **a)
{
    return xdr_attrlist_p(x, a);
}
bool_t st(XDR *x, structext *s)
{
    return xdr_structext(x, s);
}

// Fields 1 to 5 of every session version.
template <typename S>
bool_t session_head(XDR *x, S *s)
{
    return text(x, &s->rm_volume) && text(x, &s->rm_host) && text(x, &s->rm_name) &&
           text(x, &s->rm_text4) && text(x, &s->rm_text5);
}

// Fields 8 to 23 of versions 2 to 4.
bool_t session_mid(XDR *x, rm_session_v2 *s)
{
    return en(x, &s->rm_kind) && u64(x, &s->rm_size_kb) && u64(x, &s->rm_num2) &&
           u32(x, &s->rm_num3) && u32(x, &s->rm_num4) && u32(x, &s->rm_num5) &&
           u32(x, &s->rm_num6) && u64(x, &s->rm_num7) && u64(x, &s->rm_num8) &&
           u32(x, &s->rm_num9) && u32(x, &s->rm_num10) && u32(x, &s->rm_ssn_id) &&
           i32(x, &s->rm_int1) && u32(x, &s->rm_jobid) && text(x, &s->rm_text6) &&
           xdr_ssid_t(x, &s->rm_ssid);
}

// Fields 24 to 29 of versions 3 and 4.
bool_t session_tail(XDR *x, rm_session_v2 *s)
{
    return u32(x, &s->rm_num11) && i32(x, &s->rm_int2) && i32(x, &s->rm_int3) &&
           text(x, &s->rm_text7) && text(x, &s->rm_text8) && attrs(x, &s->rm_attrs);
}

template <typename M>
bool_t mount_head(XDR *x, M *m)
{
    return text(x, &m->rm_text1) && text(x, &m->rm_text2) && text(x, &m->rm_text3) &&
           text(x, &m->rm_text4) && flag(x, &m->rm_flag1) && i32(x, &m->rm_int) &&
           u32(x, &m->rm_u32);
}

bool_t event_node(XDR *x, rm_event_lst *n)
{
    return xdr_typed::optional(x, &n->rm_action, xdr_rm_action) && xdr_rm_event(x, &n->rm_event) &&
           attrs(x, &n->rm_attrs);
}

}  // namespace

bool_t xdr_mm_op(XDR *xdrs, mm_op *v)
{
    return en(xdrs, v);
}
bool_t xdr_mm_types(XDR *xdrs, mm_types *v)
{
    return en(xdrs, v);
}
bool_t xdr_mm_erop(XDR *xdrs, mm_erop *v)
{
    return en(xdrs, v);
}
bool_t xdr_rm_types(XDR *xdrs, rm_types *v)
{
    return en(xdrs, v);
}
bool_t xdr_rm_disp_rap_op_type(XDR *xdrs, rm_disp_rap_op_type *v)
{
    return en(xdrs, v);
}
bool_t xdr_rm_priority(XDR *xdrs, rm_priority *v)
{
    return en(xdrs, v);
}
bool_t xdr_rm_action(XDR *xdrs, rm_action *v)
{
    return en(xdrs, v);
}
bool_t xdr_rm_mode(XDR *xdrs, rm_mode *v)
{
    return en(xdrs, v);
}
bool_t xdr_rm_unop(XDR *xdrs, rm_unop *v)
{
    return en(xdrs, v);
}

bool_t xdr_mm_rewind(XDR *xdrs, mm_rewind *r)
{
    return i32(xdrs, r);
}
bool_t xdr_mm_moving(XDR *xdrs, mm_moving *m)
{
    return i32(xdrs, &m->mm_from) && i32(xdrs, &m->mm_to);
}
bool_t xdr_mm_error(XDR *xdrs, mm_error *e)
{
    return en(xdrs, &e->mm_erop) && u32(xdrs, &e->mm_code) && st(xdrs, &e->mm_msg);
}
bool_t xdr_mm_rate(XDR *xdrs, mm_rate *r)
{
    return i32(xdrs, &r->mm_amount) && time32(xdrs, &r->mm_time);
}
bool_t xdr_mm_tapealert_t(XDR *xdrs, mm_tapealert_t *t)
{
    return u32(xdrs, &t->mm_alert) && text(xdrs, &t->mm_alert_text) && st(xdrs, &t->mm_msg);
}
bool_t xdr_mm_reserve_t(XDR *xdrs, mm_reserve_t *r)
{
    return text(xdrs, &r->mm_holder) && st(xdrs, &r->mm_msg);
}
bool_t xdr_mm_set_cdi_t(XDR *xdrs, mm_set_cdi_t *c)
{
    return text(xdrs, c);
}
bool_t xdr_mm_worm_t(XDR *xdrs, mm_worm_t *w)
{
    return u32(xdrs, &w->mm_worm) && st(xdrs, &w->mm_msg);
}

bool_t xdr_mm_action(XDR *xdrs, mm_action *a)
{
    if (!en(xdrs, &a->mm_type))
        return FALSE;
    auto &u = a->mm_action_u;
    switch (a->mm_type) {
    case 0:
    case 7:
    case 8:
    case 9:
    case 10:
        return TRUE;
    case 1:
    case 2:
        return xdr_mm_rate(xdrs, &u.mm_rate);
    case 3:
        return xdr_mm_rewind(xdrs, &u.mm_rewind);
    case 4:
        return xdr_mm_moving(xdrs, &u.mm_moving);
    case 5:
        return xdr_mm_error(xdrs, &u.mm_error);
    case 6:
        return flag(xdrs, &u.mm_done);
    case 11:
        return xdr_mm_tapealert_t(xdrs, &u.mm_alert);
    case 12:
        return xdr_mm_reserve_t(xdrs, &u.mm_reserve);
    case 13:
        return xdr_mm_set_cdi_t(xdrs, &u.mm_cdi);
    case 14:
        return xdr_mm_worm_t(xdrs, &u.mm_worm);
    default:
        return FALSE;
    }
}

bool_t xdr_rm_devop(XDR *xdrs, rm_devop *d)
{
    return text(xdrs, &d->rm_volname) && text(xdrs, &d->rm_device) && en(xdrs, &d->rm_state) &&
           xdr_mm_action(xdrs, &d->mm_action);
}
bool_t xdr_rm_devop_multi(XDR *xdrs, rm_devop_multi *d)
{
    return text(xdrs, &d->rm_volname) && text(xdrs, &d->rm_device) && i32(xdrs, &d->rm_instance) &&
           en(xdrs, &d->rm_state) && xdr_mm_action(xdrs, &d->mm_action);
}

bool_t xdr_rm_progress(XDR *xdrs, rm_progress *p)
{
    return text(xdrs, &p->rm_volname) && text(xdrs, &p->rm_device) && en(xdrs, &p->rm_state) &&
           u32(xdrs, &p->rm_count1) && u32(xdrs, &p->rm_count2) && u32(xdrs, &p->rm_count3) &&
           u32(xdrs, &p->rm_count4) && u32(xdrs, &p->rm_count5) && u32(xdrs, &p->rm_count6) &&
           u32(xdrs, &p->rm_count7);
}
bool_t xdr_rm_progress_multi(XDR *xdrs, rm_progress_multi *p)
{
    return text(xdrs, &p->rm_volname) && text(xdrs, &p->rm_device) && i32(xdrs, &p->rm_instance) &&
           en(xdrs, &p->rm_state) && u32(xdrs, &p->rm_count1) && u32(xdrs, &p->rm_count2) &&
           u32(xdrs, &p->rm_count3) && u32(xdrs, &p->rm_count4) && u32(xdrs, &p->rm_count5) &&
           u32(xdrs, &p->rm_count6) && u32(xdrs, &p->rm_count7);
}
bool_t xdr_rm_progress_v2(XDR *xdrs, rm_progress_v2 *p)
{
    return text(xdrs, &p->rm_volname) && text(xdrs, &p->rm_device) && i32(xdrs, &p->rm_instance) &&
           en(xdrs, &p->rm_state) && u64(xdrs, &p->rm_count1) && u64(xdrs, &p->rm_count2) &&
           u32(xdrs, &p->rm_count3) && u64(xdrs, &p->rm_count4) && u32(xdrs, &p->rm_count5) &&
           u32(xdrs, &p->rm_count6) && u32(xdrs, &p->rm_count7);
}

bool_t xdr_rm_session(XDR *xdrs, rm_session *s)
{
    return session_head(xdrs, s) && time32(xdrs, &s->rm_time1) && time32(xdrs, &s->rm_time2) &&
           en(xdrs, &s->rm_kind) && u32(xdrs, &s->rm_size_kb) && u32(xdrs, &s->rm_num2) &&
           u32(xdrs, &s->rm_num3) && u32(xdrs, &s->rm_num4) && u32(xdrs, &s->rm_num5) &&
           u32(xdrs, &s->rm_num6) && u32(xdrs, &s->rm_num7) && u32(xdrs, &s->rm_num8) &&
           u32(xdrs, &s->rm_num9) && u32(xdrs, &s->rm_num10) && u32(xdrs, &s->rm_ssn_id) &&
           i32(xdrs, &s->rm_int1);
}
bool_t xdr_rm_session_v2(XDR *xdrs, rm_session_v2 *s)
{
    return session_head(xdrs, s) && time32(xdrs, &s->rm_time1) && time32(xdrs, &s->rm_time2) &&
           session_mid(xdrs, s);
}
bool_t xdr_rm_session_v3(XDR *xdrs, rm_session_v3 *s)
{
    return xdr_rm_session_v2(xdrs, s) && session_tail(xdrs, s);
}
bool_t xdr_rm_session_v4(XDR *xdrs, rm_session_v4 *s)
{
    return session_head(xdrs, s) && i64(xdrs, &s->rm_time1) && i64(xdrs, &s->rm_time2) &&
           session_mid(xdrs, s) && session_tail(xdrs, s);
}

bool_t xdr_rm_event(XDR *xdrs, rm_event *e)
{
    return u32(xdrs, &e->rm_tag) && text(xdrs, &e->rm_comp, RM_COMP_MAX) && en(xdrs, &e->rm_prio) &&
           st(xdrs, &e->rm_msg);
}

bool_t xdr_rm_event_lst(XDR *xdrs, rm_event_lst *head)
{
    return xdr_typed::chain(xdrs, head, event_node);
}

bool_t xdr_rm_mount_short(XDR *xdrs, rm_mount_short *m)
{
    return mount_head(xdrs, m) && xdr_short_volid_t(xdrs, &m->rm_volid) && flag(xdrs, &m->rm_flag2);
}
bool_t xdr_rm_mount(XDR *xdrs, rm_mount *m)
{
    return mount_head(xdrs, m) && xdr_volid_t(xdrs, &m->rm_volid) && flag(xdrs, &m->rm_flag2);
}
bool_t xdr_rm_mount_ext(XDR *xdrs, rm_mount_ext *m)
{
    return mount_head(xdrs, m) && xdr_volid_t(xdrs, &m->rm_volid) && flag(xdrs, &m->rm_flag2) &&
           attrs(xdrs, &m->rm_attrs);
}
bool_t xdr_rm_volsel(XDR *xdrs, rm_volsel *v)
{
    return time32(xdrs, &v->rm_time) && u32(xdrs, &v->rm_u32) && i32(xdrs, &v->rm_long) &&
           attrs(xdrs, &v->rm_attrs) && xdr_volid_list_ptr(xdrs, &v->rm_volids);
}
bool_t xdr_rm_volsel_v2(XDR *xdrs, rm_volsel_v2 *v)
{
    return i64(xdrs, &v->rm_time) && u32(xdrs, &v->rm_u32) && i32(xdrs, &v->rm_long) &&
           attrs(xdrs, &v->rm_attrs) && xdr_volid_list_ptr(xdrs, &v->rm_volids);
}
bool_t xdr_rm_daemon(XDR *xdrs, rm_daemon *d)
{
    return i32(xdrs, &d->rm_int) && i32(xdrs, &d->rm_long) && st(xdrs, &d->rm_msg);
}
bool_t xdr_rm_bupdate(XDR *xdrs, rm_bupdate *b)
{
    return i32(xdrs, &b->rm_int) && en(xdrs, &b->rm_unop) && text(xdrs, &b->rm_text1) &&
           text(xdrs, &b->rm_text2) && text(xdrs, &b->rm_text3);
}
bool_t xdr_rm_unmount(XDR *xdrs, rm_unmount *u)
{
    return en(xdrs, &u->rm_unop) && text(xdrs, &u->rm_text1) && text(xdrs, &u->rm_text2);
}
bool_t xdr_rm_label_short(XDR *xdrs, rm_label_short *l)
{
    return i32(xdrs, &l->rm_int1) && i32(xdrs, &l->rm_int2) && xdr_vol5_t(xdrs, &l->rm_vol) &&
           text(xdrs, &l->rm_text) && xdr_short_time64_t(xdrs, &l->rm_time) &&
           u32(xdrs, &l->rm_u32);
}
bool_t xdr_rm_label(XDR *xdrs, rm_label *l)
{
    return i32(xdrs, &l->rm_int1) && i32(xdrs, &l->rm_int2) && xdr_vol_t(xdrs, &l->rm_vol) &&
           text(xdrs, &l->rm_text) && i64(xdrs, &l->rm_time) && u32(xdrs, &l->rm_u32);
}
bool_t xdr_rm_monitor_device_short(XDR *xdrs, rm_monitor_device_short *m)
{
    return i32(xdrs, &m->rm_int) && flag(xdrs, &m->rm_flag) && xdr_vol5_t(xdrs, &m->rm_vol) &&
           text(xdrs, &m->rm_text);
}
bool_t xdr_rm_monitor_device(XDR *xdrs, rm_monitor_device *m)
{
    return i32(xdrs, &m->rm_int) && flag(xdrs, &m->rm_flag) && xdr_vol_t(xdrs, &m->rm_vol) &&
           text(xdrs, &m->rm_text);
}
bool_t xdr_rm_stage_info(XDR *xdrs, rm_stage_info *s)
{
    return i32(xdrs, &s->rm_int1) && i32(xdrs, &s->rm_int2) && text(xdrs, &s->rm_text1) &&
           text(xdrs, &s->rm_text2) && time32(xdrs, &s->rm_time);
}
bool_t xdr_rm_idxstat(XDR *xdrs, rm_idxstat *i)
{
    return text(xdrs, &i->rm_name) && u32(xdrs, &i->rm_num1) && u32(xdrs, &i->rm_num2) &&
           u32(xdrs, &i->rm_num3);
}
bool_t xdr_rm_idxprog(XDR *xdrs, rm_idxprog *i)
{
    return text(xdrs, &i->rm_name) && st(xdrs, &i->rm_msg);
}
