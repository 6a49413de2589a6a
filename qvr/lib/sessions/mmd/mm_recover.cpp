// Recover and clone streams and other media daemon requests (see mm_recover.h).
#include "qvr/lib/sessions/mmd/mm_recover.h"

#include <cstdlib>
#include <cstring>

#include "liblocal/data/qjuuid.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "messages/vallist.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/protocols/mmdb_v5.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr_rec.h"

namespace {

template <typename A>
xdrproc_t xp(bool_t (*f)(XDR *, A *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

clnt_stat call_status(CLIENT *clnt)
{
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    return e.re_status;
}

bool usable(mm_handle *h)
{
    return h && h->client;
}

errinfo *one_way(mm_handle *h, unsigned long proc, xdrproc_t xargs, void *args)
{
    const timeval zero{0, 0};
    const clnt_stat s = CLNT_CALL(h->client, proc, xargs, args, __qjmo_xdr_void, nullptr, zero);
    if (s == RPC_SUCCESS || s == RPC_TIMEDOUT)
        return nullptr;
    return clnt_geterrinfo(h->client, nullptr);
}

// The status-headed mm_reply of a synchronous call.
errinfo *reply_result(mm_reply *r)
{
    errinfo *e = r->status == MM_ERROR ? err_dup(&r->u.error) : nullptr;
    __qjmo_xdr_free(xp(xdr_mm_reply), r);
    return e;
}

}  // namespace

errinfo *mm_sync_no_reply(CLIENT *client)
{
    errinfo *e = clnt_geterrinfo(client, nullptr);
    if (e && call_status(client) == RPC_TIMEDOUT)
        e->code = -13;
    return e;
}

errinfo *mm_read(mm_handle *h, rlist_t *rlist, uint32_t session)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    mm_reply r;
    if (!clntmm_read_5(&rlist, session, h->client, &r))
        return mm_sync_no_reply(h->client);
    return reply_result(&r);
}

errinfo *mm_job_rstart(mm_handle *h, const char *name, rlist_t *rlist, uint32_t number,
                       rstart_reply *reply, attr *job_attributes)
{
    if (errinfo *e = mm_init(h, 1))
        return e;
    if (mm_server_independent())
        return nullptr;
    char *n = const_cast<char *>(name ? name : "");
    bool got = clntmm_rstart_new_2_5(&n, &rlist, number, job_attributes, h->client, reply);
    if (!got && call_status(h->client) == RPC_PROCUNAVAIL)
        got = clntmm_rstart_new_5(&n, &rlist, number, get_qvr_t_varp()->jobid, h->client, reply);
    if (!got)
        return clnt_geterrinfo(h->client, nullptr);
    if (reply->rs_streams && reply->rs_streams->v2 != 0)
        return nullptr;
    errinfo *e = err_dup(&reply->rs_err);
    __qjmo_xdr_free(xp(xdr_rstart_reply), reply);
    return e ? e : msg_create(0, 55000, "The recover stream did not start.");
}

errinfo *mm_rend(mm_handle **slot, uint32_t session, rstatus_reply *reply)
{
    if (!slot)
        return mm_no_handle();
    if (errinfo *e = mm_init(*slot, 1))
        return e;
    if (mm_server_independent())
        return nullptr;
    errinfo *e = nullptr;
    if (!clntmm_rend64_5(session, (*slot)->client, reply))
        e = clnt_geterrinfo((*slot)->client, nullptr);
    mm_exit(slot);
    return e;
}

errinfo *mm_rend_ext(mm_handle **slot, uint32_t session, rstatus_reply *reply)
{
    if (!slot)
        return mm_no_handle();
    if (errinfo *e = mm_init(*slot, 1))
        return e;
    if (mm_server_independent())
        return nullptr;
    qvr_t *t = get_qvr_t_varp();
    CLIENT *c = (*slot)->client;
    t->recover_server_32bit = 0;
    set_recover_server_is_32bit(0);
    bool got = clntmm_rend64_5(session, c, reply);
    if (!got && call_status(c) == RPC_PROCUNAVAIL) {
        t->recover_server_32bit = 1;
        set_recover_server_is_32bit(1);
        got = clntmm_rend32_5(session, c, reply);
    }
    return got ? nullptr : clnt_geterrinfo(c, nullptr);
}

errinfo *mm_clonestart(mm_handle *h, attr *attributes, uint64_t *clone_id)
{
    if (errinfo *e = mm_init(h, 1))
        return e;
    if (mm_server_independent())
        return nullptr;
    if (const attr *a = attrlist_find(attributes, "job id")) {
        const char *v = a->values ? a->values->text : "";
        DPRINTF(4, "mm_clonestart(): clone job id %s\n", v[0] ? v : "?");
    }
    timeval limit{45, 0};
    CLNT_CONTROL(h->client, CLSET_TIMEOUT, &limit);
    sstart_reply r;
    errinfo *e = nullptr;
    if (!clntmm_clonestart_5(&attributes, h->client, &r)) {
        e = clnt_geterrinfo(h->client, nullptr);
    } else {
        if (r.status == MM_OK) {
            h->mode = 1;
            if (clone_id)
                *clone_id = ssid_to_ssid5(&r.u.ok.ssid);
            CLNT_CONTROL(h->client, CLSET_XDR_STATS, "MM_clnt");
        } else {
            e = err_dup(&r.u.error);
            if (e && r.status == MM_RETRY)
                e->code = -13;
        }
        __qjmo_xdr_free(xp(xdr_sstart_reply), &r);
    }
    mm_wait_default(h->client);
    return e;
}

errinfo *mm_cloneend(mm_handle *h, uint32_t clone_id)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    mm_reply r;
    errinfo *e = nullptr;
    if (!clntmm_cloneend_5(clone_id, h->client, &r)) {
        e = clnt_geterrinfo(h->client, nullptr);
    } else {
        e = reply_result(&r);
        if (!e)
            CLNT_CONTROL(h->client, CLSET_XDR_STATS, nullptr);
    }
    h->mode = 0;
    return e;
}

bool_t mm_xdr_crstart_reply(XDR *xdrs, crstart_reply *reply)
{
    if (xdrs->x_op == XDR_DECODE)
        get_qvr_t_varp()->clone_xdrs = xdrs;
    return xdr_crstart_reply(xdrs, reply);
}

XDR *get_clone_xdrs()
{
    XDR *x = get_qvr_t_varp()->clone_xdrs;
    if (x)
        x->x_op = XDR_DECODE;
    return x;
}

namespace {

errinfo *crstart(mm_handle *h, unsigned long proc, rlist_t *rlistssid, const char *name,
                 attr *attributes, crstart_reply *reply, const char *line)
{
    if (errinfo *e = mm_init(h, 1))
        return e;
    if (mm_server_independent())
        return nullptr;
    if (name && std::strlen(name) > MM_CRSTART_TEXT_MAX)
        return err_set(1, 36);
    MM_CRSTART_NEW_args a{&rlistssid, const_cast<char *>(name ? name : ""), attributes};
    std::memset(reply, 0, sizeof *reply);
    const timeval tv{MM_CALL_TIMEOUT_SEC, 0};
    if (CLNT_CALL(h->client, proc, xp(xdr_MM_CRSTART_NEW_args), &a, xp(mm_xdr_crstart_reply), reply,
                  tv) != RPC_SUCCESS) {
        __qjmo_xdr_free(xp(xdr_crstart_reply), reply);
        errinfo *e = clnt_geterrinfo(h->client, nullptr);
        if (e && e->code % 1000 == 5) {
            e->code = -13;
            DPRINTF(1, "%s", line);
        }
        return e;
    }
    if (reply->cr_streams)
        return nullptr;
    errinfo *e = err_dup(&reply->cr_err);
    __qjmo_xdr_free(xp(xdr_crstart_reply), reply);
    return e ? e : msg_create(0, 55000, "The clone read did not start.");
}

}  // namespace

errinfo *mm_crstart(mm_handle *h, rlist_t *rlistssid, const char *name, crstart_reply *reply)
{
    return mm_crstart_new(h, rlistssid, name, nullptr, reply);
}

errinfo *mm_crstart_new(mm_handle *h, rlist_t *rlistssid, const char *name, attr *attributes,
                        crstart_reply *reply)
{
    return crstart(h, MM_CRSTART_NEW, rlistssid, name, attributes, reply,
                   "mm_crstart RPC timeout...\n");
}

errinfo *mm_crstart_a(mm_handle *h, rlist_t *rlistssid, const char *name, attr *attributes,
                      crstart_reply *reply)
{
    return crstart(h, MM_CRSTART_A, rlistssid, name, attributes, reply,
                   "mm_crstart_a RPC timeout...\n");
}

errinfo *mm_set_recover_status(mm_handle *h, int32_t status, uint64_t value)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    mm_reply r;
    if (!clntmm_set_recover_status_5(status, value, h->client, &r))
        return mm_sync_no_reply(h->client);
    return reply_result(&r);
}

errinfo *mm_recov_update_attrs(mm_handle *h, uint32_t session, attr *attributes)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    mm_reply r;
    if (!clntmm_recov_update_attrs_5(session, attributes, h->client, &r))
        return mm_sync_no_reply(h->client);
    return reply_result(&r);
}

errinfo *mm_cr_update(mm_handle *h, const ssid_t *ssid, uint64_t files, uint64_t bytes)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    static const ssid_t none{};
    mm_reply r;
    if (!clntmm_cr_update64_5(ssid ? ssid : &none, files, bytes, h->client, &r))
        return mm_sync_no_reply(h->client);
    return reply_result(&r);
}

errinfo *mm_get_device_and_host(mm_handle *h, char **first, char **second, char **third)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    mm_host_device_reply r;
    if (!clntmm_get_device_and_host_5(h->client, &r))
        return clnt_geterrinfo(h->client, nullptr);
    char **out[3] = {first, second, third};
    for (int i = 0; i < 3; ++i) {
        if (out[i]) {
            *out[i] = r.hd_text[i];
            r.hd_text[i] = nullptr;
        }
    }
    __qjmo_xdr_free(xp(xdr_mm_host_device_reply), &r);
    return nullptr;
}

errinfo *mm_get_vol_info(mm_handle *h, int flag, mm_vol_info *info)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    mm_vol_info_reply r;
    if (!clntmm_get_vol_info_5(flag ? TRUE : FALSE, h->client, &r))
        return clnt_geterrinfo(h->client, nullptr);
    errinfo *e = nullptr;
    if (r.status == MM_OK) {
        if (info)
            *info = r.u.ok;
        std::memset(&r.u.ok, 0, sizeof r.u.ok);
    } else if (r.status == MM_ERROR) {
        e = err_dup(&r.u.error);
    }
    __qjmo_xdr_free(xp(xdr_mm_vol_info_reply), &r);
    return e;
}

errinfo *mm_load_backup_image(mm_handle *h, const volid_t *volid, int32_t number)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    mm_reply r;
    if (!clntmm_load_backup_image64_5(volid, number, h->client, &r))
        return clnt_geterrinfo(h->client, nullptr);
    return reply_result(&r);
}

errinfo *mm_handoff(mm_handle *h, handoff_cmd command, handoff_info *info, const ssid_t *ssid)
{
    if (mm_server_independent())
        return nullptr;
    if (!usable(h))
        return mm_no_handle();
    static const ssid_t none{};
    handoff_info empty{};
    mm_handoff_reply r;
    if (!clntmm_handoff_5(ssid ? ssid : &none, command, info ? info : &empty, h->client, &r))
        return clnt_geterrinfo(h->client, nullptr);
    errinfo *e = nullptr;
    if (r.status == MM_OK) {
        if (info)
            *info = r.u.ok;
    } else if (r.status == MM_ERROR) {
        e = err_dup(&r.u.error);
    }
    __qjmo_xdr_free(xp(xdr_mm_handoff_reply), &r);
    return e;
}

namespace {

// The device requests: a live client (mm_init without persist), then one-way.
template <typename A>
errinfo *device_request(mm_handle *h, bool init, unsigned long proc, bool_t (*x)(XDR *, A *), A *a)
{
    if (init) {
        if (errinfo *e = mm_init(h, 0))
            return e;
    } else if (!h) {
        return mm_no_handle();
    }
    if (mm_server_independent())
        return nullptr;
    if (!h->client)
        return mm_no_handle();
    return one_way(h, proc, xp(x), a);
}

char *text(const char *s)
{
    return const_cast<char *>(s ? s : "");
}

}  // namespace

errinfo *mm_deactivate(mm_handle *h, const char *name1, const char *name2, int flag1, int flag2,
                       const char *name3, const char *name4)
{
    MM_DEACTIVATE_args a{};
    a.req.dr_name[0] = text(name1);
    a.req.dr_name[1] = text(name2);
    a.req.dr_name[2] = text(name3);
    a.req.dr_name[3] = text(name4);
    a.req.dr_value = (flag1 ? 0x1 : 0) | (flag2 ? 0x2 : 0);
    return device_request(h, true, MM_DEACTIVATE, xdr_MM_DEACTIVATE_args, &a);
}

errinfo *mm_check(mm_handle *h, const char *name1, const char *name2)
{
    MM_CHECK_args a{text(name1), text(name2)};
    return device_request(h, true, MM_CHECK, xdr_MM_CHECK_args, &a);
}

errinfo *mm_read_label(mm_handle *h, const char *name, vol_t *vol, int flag)
{
    MM_READ_LABEL64_args a{text(name), vol, flag ? TRUE : FALSE};
    return device_request(h, true, MM_READ_LABEL64, xdr_MM_READ_LABEL64_args, &a);
}

errinfo *mm_write_label(mm_handle *h, const char *name, vol_t *vol)
{
    MM_WRITE_LABEL64_args a{text(name), vol};
    return device_request(h, true, MM_WRITE_LABEL64, xdr_MM_WRITE_LABEL64_args, &a);
}

errinfo *mm_monitor_device(mm_handle *h, const char *name1, const char *name2, const char *name3,
                           const char *name4)
{
    MM_MONITOR_DEVICE_args a{{text(name1), text(name2), text(name3), text(name4)}};
    return device_request(h, true, MM_MONITOR_DEVICE, xdr_MM_MONITOR_DEVICE_args, &a);
}

errinfo *mm_recover_space(mm_handle *h, const char *name, attr *attributes)
{
    MM_RECOVER_SPACE_args a{text(name), &attributes};
    return device_request(h, false, MM_RECOVER_SPACE, xdr_MM_RECOVER_SPACE_args, &a);
}

errinfo *mm_check_fs(mm_handle *h, const char *name1, const char *name2, int32_t number1,
                     int32_t number2, int64_t time, const char *name3)
{
    MM_CHECK_FS64_args a{{text(name1), text(name2), number1, number2, time, text(name3)}};
    return device_request(h, false, MM_CHECK_FS64, xdr_MM_CHECK_FS64_args, &a);
}
