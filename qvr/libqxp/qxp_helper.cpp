// The plug-in library's server look-ups.
#include "qvr/libqxp/qxp_helper.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "messages/msgrec.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_common_intf.h"
#include "qvr/libqxp/qxp_util.h"

namespace {

constexpr const char *kSrc = "qxp_helper.cpp";
constexpr long kPolicyLimitSeconds = 100000;

bool valid_str(const char *s) { return s && s[0]; }
const char *or_q(const char *s) { return valid_str(s) ? s : "?"; }
char *dup_or_null(const char *s) { return s ? xstrdup(s) : nullptr; }

}  // namespace

errinfo *qxp_fill_policy_st_from_rap_db(backup_st *b, policy_st *p)
{
    static const char *op = "qxp_fill_policy_st_from_rap_db";
    if (!QXP_CHECK(qxp_is_valid_backup_st(b), kSrc) || !QXP_CHECK(qxp_is_valid_policy_st(p), kSrc))
        return qxp_err(QXP_ERR_INVALID_PARAMS);
    QXP_CHECK(p->name == nullptr, kSrc);
    QXP_CHECK(p->action_seq == nullptr, kSrc);
    QXP_CHECK(p->action == nullptr, kSrc);
    if (b->parent_jobid == 0 &&
        (!valid_str(b->policy) || !valid_str(b->action_seq) || !valid_str(b->action))) {
        const std::string detail = std::string("could not determine pool, retention because of "
                                               "insufficient data for policy ") +
                                   or_q(p->name) + ".";
        return qxp_err(QXP_ERR_POLICY, detail.c_str());
    }
    auto *params = static_cast<disp_op25_params *>(disp_params_new(1, 25));
    params->jobid = b->parent_jobid;
    params->policy = dup_or_null(b->policy);
    params->action_seq = dup_or_null(b->action_seq);
    params->action = dup_or_null(b->action);
    void *out = nullptr;
    errinfo *err = disp_op25_request(b->server, kPolicyLimitSeconds, params, &out);
    disp_free(params);
    auto *ret = static_cast<disp_op25_result *>(out);
    if (err) {
        disp_free(ret);
        return err;
    }
    QXP_CHECK(ret != nullptr, kSrc);
    // A pool and retention taken from another policy's answer would put the
    // save set under the wrong rules.
    if (!ret || !valid_str(ret->policy) || !b->policy || std::strcmp(ret->policy, b->policy) != 0) {
        const std::string detail = std::string("the dispatcher answered for policy ") +
                                   or_q(ret ? ret->policy : nullptr) + " instead of " +
                                   or_q(b->policy) + ".";
        disp_free(ret);
        return qxp_err(QXP_ERR_POLICY, detail.c_str());
    }
    p->name = dup_or_null(ret->policy);
    p->action_seq = dup_or_null(ret->action_seq);
    p->action = dup_or_null(ret->action);
    p->group = dup_or_null(ret->group);
    p->pool = dup_or_null(ret->pool);
    p->volume_location = dup_or_null(ret->volume_location);
    p->browse = static_cast<uint64_t>(ret->browse);
    p->retention = static_cast<uint64_t>(ret->retention);
    disp_free(ret);
    qxp_printf(6,
               "%s: SUCCESS: policy = %s, action_seq = %s, action = %s, group = %s, pool = %s, "
               "retention = %s, browse = %s, jobid = %d",
               op, or_q(p->name), or_q(p->action_seq), or_q(p->action), or_q(p->group),
               or_q(p->pool), std::to_string(p->retention).c_str(),
               std::to_string(p->browse).c_str(), static_cast<int>(b->parent_jobid));
    return nullptr;
}

// ---- jobs -----------------------------------------------------------------------

#include "messages/attrlist.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"

namespace {

// The job's own attributes where their names are new.
void add_own(attr **to, const attr *own)
{
    for (const attr *a = own; a; a = a->next)
        if (!attrlist_find(*to, a->name))
            attrlist_setlist(to, a->name, a->values);
}

void set_num(attr **to, const char *name, uint64_t v)
{
    attrlist_set(to, name, std::to_string(v).c_str());
}

}  // namespace

errinfo *qxp_create_job(job_st *job)
{
    static const char *op = "qxp_create_job";
    if (!QXP_CHECK(qxp_is_valid_job_st(job), kSrc))
        return qxp_err(QXP_ERR_INVALID_PARAMS);
    const char *name = valid_str(job->ssname) ? job->ssname : "QX Client Plugin";
    qvr_t *t = get_qvr_t_varp();
    QXP_CHECK(t->ssnchn == nullptr, kSrc);
    QXP_CHECK(t->jobid == INVALID_JOBID, kSrc);
    if (t->ssnchn) {
        qxp_printf(2, "%s: pre-existing session channel found; Closing it.", op);
        close_jobs_chnl(t->ssnchn);
        t->ssnchn = nullptr;
    }
    t->jobid = 0;
    job->jobid = 0;
    attr *attrs = nullptr;
    attrlist_set(&attrs, "QX Client name/id", job->client ? job->client : "");
    if (valid_str(job->ssname))
        attrlist_set(&attrs, "saveset name", job->ssname);
    set_num(&attrs, "start time", job->start_time);
    if (valid_str(job->level))
        attrlist_set(&attrs, "level", job->level);
    add_own(&attrs, job->attrs);
    if (job->type == 3) {
        attrlist_set(&attrs, "source host", job->source_host ? job->source_host : "");
        attrlist_set(&attrs, "destination host", job->client ? job->client : "");
    }
    errinfo *e = job_worker_init_with_attrs(job->server, job->client,
                                            static_cast<job_type_t>(job->type),
                                            job->parent_jobid, name, attrs);
    if (e) {
        qxp_printf(2, "%s: job_worker_init_with_attrs failed with error: %s.", op,
                   or_q(e->text));
    } else {
        QXP_CHECK(t->ssnchn != nullptr, kSrc);
        QXP_CHECK(t->jobid != INVALID_JOBID, kSrc);
        qxp_printf(6, "%s: job created successfully. Parent jobid = %s, child jobid = %s", op,
                   std::to_string(job->parent_jobid).c_str(), std::to_string(t->jobid).c_str());
    }
    attrlist_free(attrs);
    return e;
}

errinfo *qxp_terminate_job(job_st *job)
{
    static const char *op = "qxp_terminate_job";
    if (!QXP_CHECK(qxp_is_valid_job_st(job), kSrc))
        return qxp_err(QXP_ERR_INVALID_PARAMS);
    qvr_t *t = get_qvr_t_varp();
    errinfo *e = nullptr;
    attr *attrs = nullptr;
    if (t->ssnchn && t->jobid != INVALID_JOBID) {
        const bool failed = job->completion != 2;
        attrlist_set(&attrs, "completion status", failed ? "failed" : "succeeded");
        attrlist_set(&attrs, "completion severity", failed ? "50" : "10");
        add_own(&attrs, job->attrs);
        if (valid_str(job->ssid_text))
            attrlist_set(&attrs, "SSID", job->ssid_text);
        set_num(&attrs, "size", job->size);
        set_num(&attrs, "number of files", job->files);
        set_num(&attrs, "Session end time", job->end_time);
        if (job->type == 2)
            set_num(&attrs, "clone id", job->cloneid);
        e = job_worker_end(failed ? 1 : 0, attrs);
        if (e) {
            qxp_printf(2, "%s: failed to end job with error: %s.", op, or_q(e->text));
            if (t->ssnchn)
                close_jobs_chnl(t->ssnchn);
        }
    } else {
        qxp_printf(2, "%s: session channel or jobid not found. Continuing...", op);
        if (t->ssnchn)
            close_jobs_chnl(t->ssnchn);
    }
    t->ssnchn = nullptr;
    t->jobid = INVALID_JOBID;
    attrlist_free(attrs);
    return e;
}
