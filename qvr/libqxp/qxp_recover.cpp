// The plug-in library's recover session with the server: the save set from
// the media database, the recover job, the session and recover starts with
// their busy retries, the backup image and the device; and the end.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "liblocal/core/qjalloc.h"
#include "liblocal/text/qjtime.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/mm_direct.h"
#include "qvr/lib/direct/recover_start.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/server_resdb.h"
#include "qvr/lib/sessions/clones/clone_choice.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "qvr/libqxp/qxp_helper.h"
#include "qvr/libqxp/qxp_state.h"
#include "qvr/libqxp/qxp_util.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr const char *kSrc = "qxp_recover.cpp";
constexpr int kRecoverAttempts = 20;
constexpr int kRecoverPauseSeconds = 30;

bool valid_str(const char *s)
{
    return s && s[0];
}
const char *or_q(const char *s)
{
    return valid_str(s) ? s : "?";
}
char *dup_or_null(const char *s)
{
    return s ? xstrdup(s) : nullptr;
}
const char *first_value(const attr *list, const char *name)
{
    const attr *a = attrlist_find(list, name);
    return a && a->values && valid_str(a->values->text) ? a->values->text : nullptr;
}

void ss_free(ss_t *ss)
{
    if (!ss)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
}

void reply_free(rstart_reply *r)
{
    if (!r)
        return;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), r);
    std::free(r);
}

errinfo *not_found()
{
    return qxp_err(QXP_ERR_FAILED, "couldn't get cloneid from ssid because ss == NULL");
}

}  // namespace

errinfo *qxp_check_cloneid(ss_t *ss, uint64_t cloneid, int *is_valid, const qjui_t *ssid)
{
    *is_valid = 0;
    QXP_CHECK(!qjui_is_zeroid(ssid), kSrc);
    ss_t *fetched = nullptr;
    if (!ss)
        ss = fetched = fetchss_id(ssid, 1);
    if (!ss)
        return not_found();
    *is_valid = find_clone(ss, static_cast<int64_t>(cloneid)) != nullptr ? 1 : 0;
    ss_free(fetched);
    return nullptr;
}

errinfo *qxp_check_recover_ss(recover_st *r, recover_out_st *out)
{
    if (qjui_is_zeroid(&r->ssid))
        return qxp_err(14);
    ss_t *ss = fetchss_id(&r->ssid, 1);
    if (!ss) {
        qxp_printf(2, "qxp_check_recover_ss: ss == NULL");
        return not_found();
    }
    if (r->cloneid) {
        int valid = 0;
        errinfo *e = qxp_check_cloneid(ss, r->cloneid, &valid, &r->ssid);
        if (e || !valid) {
            ss_free(ss);
            return e ? e : qxp_err(16);
        }
    }
    QXP_CHECK(r->ss_name == nullptr, kSrc);
    QXP_CHECK(r->ss_client == 0, kSrc);
    QXP_CHECK(r->is_valid_cloneid == FALSE, kSrc);
    std::free(r->ss_name);
    std::free(r->ss_client);
    r->ss_name = dup_or_null(ss->ss_name);
    r->ss_savetime = ss->ss_time;
    r->ss_client = dup_or_null(ss->ss_host);
    r->ss_size = ss->ss_size;
    r->ss_clone_count = ss->ss_clones.ss_clones_len;
    r->is_valid_cloneid = 1;
    r->is_valid_ss_info = 1;
    if (QXP_CHECK(ss->ss_al != NULL, kSrc)) {
        r->backup_device = dup_or_null(first_value(ss->ss_al, "*backup_device"));
        r->vm_name = dup_or_null(first_value(ss->ss_al, "*vm_name"));
        r->ss_proxy_hostname = dup_or_null(first_value(ss->ss_al, "*proxy_hostname"));
        const char *dl = first_value(ss->ss_al, "Deviceless backup");
        qxp_get_state()->deviceless_mode = dl && std::strncmp(dl, "Yes", 3) == 0 ? 1 : 2;
        qxp_attr_list_add_attrlist(ss->ss_al, out->ss_attrs, 1);
    } else {
        qxp_get_state()->deviceless_mode = 2;
    }
    if (r->ss_client && r->client && strcasecmp(r->ss_client, r->client) != 0)
        qxp_printf(3,
                   "QX client that backed up (= %s) != client doing the recover (= %s) for "
                   "ssid = %s",
                   r->ss_client, r->client, or_q(r->ssid_str));
    ss_free(ss);
    return nullptr;
}

void qxp_build_rlist(recover_st *r)
{
    QXP_CHECK(r->is_valid_cloneid, kSrc);
    QXP_CHECK(r->is_valid_ss_info, kSrc);
    auto *l = static_cast<rlist_t *>(xcalloc(1, sizeof(rlist_t)));
    auto *c = static_cast<rchnk_t *>(xcalloc(1, sizeof(rchnk_t)));
    auto *range = static_cast<clist_t *>(xcalloc(1, sizeof(clist_t)));
    range->low = 0;
    range->high = r->ss_size;
    range->value = 1;
    c->rc_list.rc_len = 1;
    c->rc_list.rc_val = range;
    l->chunks = c;
    l->savetime = r->ss_savetime;
    l->ssid = r->ssid;
    l->cloneid = static_cast<int64_t>(r->cloneid);
    if (r->rlist) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rlist_t), r->rlist);
        std::free(r->rlist);
    }
    r->rlist = l;
}

errinfo *recover_start_session(recover_st *r)
{
    static const char *op = "recover_start_session";
    qxp_state *s = qxp_get_state();
    qvr_t *t = get_qvr_t_varp();
    attr *sess = nullptr;
    attrlist_set(&sess, "Corvane version", "1.0.0.0.Build.1");
    attrlist_set(&sess, "vmvane_name", r->client ? r->client : "");
    if (valid_str(r->vm_name))
        attrlist_set(&sess, "vm_name", r->vm_name);
    if (valid_str(r->proxy_hostname))
        attrlist_set(&sess, "proxy_hostname", r->proxy_hostname);
    if (s->deviceless_mode == 1)
        attrlist_set(&sess, "Deviceless backup", "Yes");
    if (r->ext_attrs)
        attrlist_merge_or_add(r->ext_attrs, &sess);
    if (t->jobid != INVALID_JOBID)
        attrlist_set(&sess, "job id", std::to_string(t->jobid).substr(0, 15).c_str());
    errinfo *err = nullptr;
    for (int attempts = 0;;) {
        attr *attrs = attrlist_dup(sess);
        int direct = 0;
        err = qvr_start(r->client, r->ss_name, 1, 1, 0, 0, &r->ss_savetime, nullptr, 0, &attrs, 1,
                        0, &direct);
        attrlist_free(attrs);
        if (!err || !okay_to_retry(err))
            break;
        err_free(err);
        err = nullptr;
        if (++attempts >= kRecoverAttempts) {
            err = qxp_err(17, "QX server very busy");
            break;
        }
        qxp_printf(6, "%s: server busy, waiting for %d sec.", op, kRecoverPauseSeconds);
        qj_sleep_ms(kRecoverPauseSeconds * 1000);
        if ((err = qxp_connect(r->server)))
            break;
    }
    rstart_reply *reply = nullptr;
    if (!err && s->deviceless_mode == 2) {
        reply = static_cast<rstart_reply *>(xcalloc(1, sizeof(rstart_reply)));
        errinfo *last = nullptr;
        for (int attempt = 0; attempt < kRecoverAttempts; ++attempt) {
            if (attempt > 0) {
                if (last)
                    qxp_printf(6, "%s: server busy, waiting for %d sec.", op, kRecoverPauseSeconds);
                qj_sleep_ms(kRecoverPauseSeconds * 1000);
            }
            err_free(last);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), reply);
            *reply = rstart_reply{};
            last = qvr_rstart(r->rlist, 1, reply);
            const bool failed = reply->rs_err.code != 0 || valid_str(reply->rs_err.text);
            const bool again = last ? okay_to_retry(last) : !reply->rs_streams && !failed;
            if (!again)
                break;
            if (!last && valid_str(reply->rs_err.text))
                qxp_printf(4, "%s: %s", op, reply->rs_err.text);
        }
        const bool failed = reply->rs_err.code != 0 || valid_str(reply->rs_err.text);
        if (last) {
            err = last;
        } else if (!reply->rs_streams || failed) {
            err = qxp_err(17, or_q(reply->rs_err.text));
        } else {
            QXP_CHECK(r->rsi == nullptr, kSrc);
            reply_free(r->rsi);
            r->rsi = reply;
            reply = nullptr;
            err = qvr_bind_recov_mm_with_al(r->rsi->rs_streams, 1, r->server, r->client, sess, 1);
        }
    }
    attrlist_free(sess);
    reply_free(reply);
    if (!err && r->rsi && r->rsi->rs_streams && !is_deviceless_backup())
        s->rsi_id = static_cast<uint64_t>(r->rsi->rs_streams->v2);
    return err;
}

errinfo *qxp_load_backup_image(recover_st *r)
{
    if (!QXP_CHECK((r->rsi != NULL) && (r->rsi->rs_list != NULL), kSrc))
        return qxp_err(17);
    const qjui_t ssid = r->rsi->rs_list->ssid;
    const int64_t cloneid = r->rsi->rs_list->cloneid;
    ss_t *cvr = fetchcvr_id(&ssid, 1);
    if (!cvr)
        return qxp_err(14);
    ssclone_t *clonep = nullptr;
    if (cvr->ss_clones.ss_clones_len == 1) {
        clonep = cvr->ss_clones.ss_clones_val;
        if (!QXP_CHECK((cloneid == 0) || (clonep->ssc_cloneid == cloneid), kSrc))
            clonep = nullptr;
    } else if (cloneid) {
        clonep = find_clone(cvr, cloneid);
    } else {
        resdb *db = nullptr;
        if (errinfo *e = qvr_resdb_net(r->server, &db)) {
            qxp_printf(3, "%s", or_q(e->text));
            err_free(e);
        }
        qjui_t *mounted = nullptr;
        int count = 0;
        get_mounted_vols(db, &mounted, &count);
        clonep = pick_one_clone(cvr, mounted, count, 0, nullptr);
        std::free(mounted);
        if (db)
            err_free(db->ops->close(db));
    }
    // A clone without a fragment names no volume to load.
    if (!clonep || clonep->ssc_frag.ssc_frag_len == 0) {
        ss_free(cvr);
        return qxp_err(16);
    }
    const ssfrag_t &f = clonep->ssc_frag.ssc_frag_val[0];
    errinfo *e = mm_load_backup_image(get_qvr_t_varp()->qvr_mm_handle, &f.sf_volid,
                                      static_cast<int32_t>(f.sf_pos[0]));
    ss_free(cvr);
    if (!e)
        qxp_set_recover_xdr(nullptr);
    return e;
}

errinfo *qxp_start_recover_session_helper(recover_st *r, recover_out_st *out)
{
    static const char *op = "qxp_start_recover_session_helper";
    qxp_state *s = qxp_get_state();
    if (s->backup_open)
        return qxp_err(4);
    if (s->recover_open)
        return qxp_err(6);
    s->recover_open = 1;
    std::free(s->server);
    s->server = dup_or_null(r->server);
    if (r->cloneid) {
        qxp_printf(4, "Recover cloneid is [%s] ", std::to_string(r->cloneid).c_str());
        s->recover_cloneid = r->cloneid;
    }
    errinfo *err = qxp_connect(s->server);
    if (!err)
        err = qxp_check_recover_ss(r, out);
    if (!err && s->deviceless_mode == 2)
        qxp_build_rlist(r);
    if (!err) {
        job_st *job = qxp_job_st_new();
        job->server = dup_or_null(r->server);
        job->client = dup_or_null(r->client);
        job->type = 3;
        job->ssid_text = dup_or_null(r->ssid_str);
        job->ssname = dup_or_null(r->ss_name);
        job->start_time = r->start_time;
        job->source_host = dup_or_null(r->ss_client);
        if (errinfo *e = qxp_create_job(job))
            err_free(e);
        job->pfn_free(job);
        err = recover_start_session(r);
    }
    if (!err && !r->ext_attrs && s->deviceless_mode == 2)
        err = qxp_load_backup_image(r);
    if (!err) {
        out->ssid_str = dup_or_null(r->ssid_str);
        out->ss_name = dup_or_null(r->ss_name);
        out->ss_savetime = r->ss_savetime;
        out->ss_client = dup_or_null(r->ss_client);
        out->ss_size = r->ss_size;
        out->ss_clone_count = r->ss_clone_count;
        if (!r->ext_attrs) {
            device_info *d = out->device_info;
            if (s->deviceless_mode != 1)
                err = qxp_get_device_info(&r->ssidfile_path, &r->aux_files, d, &r->ssid);
            char shortid[64] = "";
            qjui_to_string(&r->ssid, shortid, 0);
            qxp_printf(4,
                       "%s: successfully created recover session: ssid (long) = %s, ssid "
                       "(short) = %s, device type = %d, device host = %s, device path = %s, "
                       "ssidfile path = %s, zvfc_enabled_str = %s, zvfc_hostname = %s, "
                       "zvip_hostname = %s. ",
                       op, or_q(r->ssid_str), or_q(shortid), static_cast<int>(d->type),
                       or_q(d->host), or_q(d->path), or_q(r->ssidfile_path),
                       or_q(r->zvfc_enabled_str), or_q(r->zvfc_hostname), or_q(r->zvip_hostname));
        }
    }
    if (err) {
        const std::string reason = std::string(op) + ": " + or_q(err->text);
        if (errinfo *e = qxp_abort_session_helper(reason.c_str()))
            err_free(e);
        return err;
    }
    // The bound stream stays with the thread until the end or an abort.
    reply_free(s->rsi);
    s->rsi = r->rsi;
    r->rsi = nullptr;
    return nullptr;
}

errinfo *qxp_end_recover_session_helper(recover_st *r)
{
    static const char *op = "qxp_end_recover_session_helper";
    qxp_state *s = qxp_get_state();
    if (!s->recover_open)
        return qxp_err(7);
    if (s->backup_open)
        return qxp_err(4);
    attr *attrs = nullptr;
    if (r->params) {
        if (s->recover_cloneid)
            r->params->pfn_set_value(r->params, "primary_clone_id",
                                     std::to_string(s->recover_cloneid).c_str());
        attrs = qxp_attr_list_to_attrlist(r->params, 1);
    }
    errinfo *err = qxp_update_session_progress_helper(static_cast<int64_t>(r->bytes),
                                                      static_cast<int64_t>(r->bytes), r->files,
                                                      r->files, attrs, true);
    attrlist_free(attrs);
    ctxstatus_v2 cs{};
    bool ended = false;
    if (!err) {
        err = qvr_end(&cs);
        ended = true;
        QXP_CHECK(cs.cs_stat.status == 0, kSrc);
    }
    if (!err)
        qxp_printf(4, "%s: recover final status: successful: total time  = %d", op,
                   static_cast<int>(cs.cs_elapsed));
    s->recover_open = 0;
    std::free(s->server);
    s->server = nullptr;
    s->recover_cloneid = 0;
    s->rsi_id = 0;
    if (get_qvr_t_varp()->ssnchn) {
        job_st *job = qxp_job_st_new();
        job->type = 3;
        job->end_time = static_cast<uint64_t>(qj_time(nullptr));
        job->files = r->files;
        job->size = r->bytes;
        // A zeroed status of an end that never reached the server is no success.
        job->completion = !err && ended && cs.cs_stat.status == 0 ? 2 : 3;
        if (errinfo *e = qxp_terminate_job(job))
            err_free(e);
        job->pfn_free(job);
    }
    qxp_set_recover_xdr(nullptr);
    reply_free(s->rsi);
    s->rsi = nullptr;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &cs);
    return err;
}
