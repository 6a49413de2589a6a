// Job indications: typed messages for the job, throttled per second, echoed locally.
#include "qvr/lib/jobs/jobind.h"

#include <ctime>
#include <string>

#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

// Raises a job's messages: keeps the thread's highest severity, sends the text to the job daemon
// over a session channel and echoes it where needed. The variadic entry points build a structured
// text through vjob_indication, which hands it to job_structext_indication; that one fills in the
// thread's channel and job id, renders the text and picks the record version. Both send functions
// run the same checks before calling the channel's sendmsg. Throttle and severity state live in
// the thread's qvr_t, so one thread's indications do not use up another's budget.
template <typename T>
xdrproc_t X(bool_t (*f)(XDR *, T *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

// Runs before any check or send, so a severity counts even when its indication is refused or fails
// to go out.
void raise_max(job_indication_severity_t severity)
{
    qvr_t *t = get_qvr_t_varp();
    if (severity > t->ind_max_severity)
        t->ind_max_severity = severity;
}

// The per-second budget; absent when the indication may go.
errinfo *throttle(bool v2)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ind_throttle)
        return nullptr;
    const int64_t now = static_cast<int64_t>(qj_time(nullptr));
    // Any change of second, a clock set back included, opens a new budget, with this call already
    // counted as its first.
    if (now != t->ind_throttle) {
        t->ind_throttle = now;
        t->ind_count = 1;
        return nullptr;
    }
    // With the throttle on, the first call in a new second sets the count to 1, the next two raise
    // it to 2 and 3, and a fourth finds 3 > 2 and is refused.
    if (t->ind_count > 2)
        return v2 ? msg_create(151824, 90004, "Too many indications attempted")
                  : msg_create(101105, 90004, "Too many indications attempted - discarding one");
    ++t->ind_count;
    return nullptr;
}

errinfo *logged(errinfo *e)
{
    // Hands the error back unchanged, so callers can wrap a return in it; a null e prints nothing.
    if (e)
        DPRINTF(2, "%s", e->text ? e->text : "");
    return e;
}

// Checks and throttle shared by both versions.
errinfo *check(ssnchnl *ch, jobid_t jobid, job_indication_severity_t severity, bool has_text,
               bool v2)
{
    raise_max(severity);
    if (!ch)
        return err_set(ERR_TYPE_JOBS, 3);
    if (!has_text)
        return v2 ? msg_create(151822, 90022, "No message with indication")
                  : msg_create(17984, 90022, "No message with indication.");
    if (severity == -1)
        return v2 ? msg_create(151823, 90022, "Invalid indication severity")
                  : msg_create(17985, 90022, "Invalid indication severity.");
    // The throttle comes last so that a call refused for its arguments uses none of the second's
    // budget.
    if (!jobid)
        return msg_create(17977, 90001, "Please pass a valid jobid");
    return throttle(v2);
}

}  // namespace

bool_t xdr_job_indication_args(XDR *x, job_indication_args *r)
{
    // The order of the fields is the wire order and must match the peer's; the first filter that
    // fails ends the chain.
    return __qjmo_xdr_uint32_t(x, &r->jobid) && __qjmo_xdr_enum(x, &r->severity) &&
           __qjmo_xdr_int64_t(x, &r->time) && xdr_job_text(x, &r->source) &&
           xdr_job_text(x, &r->text) && __qjmo_xdr_uint32_t(x, &r->reqid);
}

bool_t xdr_job_indicationV2_args(XDR *x, job_indicationV2_args *r)
{
    // The version 1 record leads, unchanged; st may be null and so goes through the pointer
    // filter.
    return xdr_job_indication_args(x, &r->v1) &&
           __qjmo_xdr_pointer(x, reinterpret_cast<char **>(&r->st), sizeof(structext),
                              X(xdr_structext)) &&
           __qjmo_xdr_uint32_t(x, &r->msgnum);
}

errinfo *job_send_indication(ssnchnl *ch, jobid_t jobid, const char *source,
                             job_indication_severity_t severity, const char *text, uint32_t reqid)
{
    if (errinfo *e = check(ch, jobid, severity, text != nullptr, false))
        return logged(e);
    // The record borrows the caller's strings. The casts are needed because the same struct also
    // serves decoding, where its pointers must be writable.
    job_indication_args r{jobid, severity, 0, const_cast<char *>(source), const_cast<char *>(text),
                          reqid};
    return logged(
        ch->ops->sendmsg(ch, JOBS_MSG_INDICATION, SSNCHNL_NOREPLY, &r, X(xdr_job_indication_args)));
}

errinfo *job_send_indicationV2(ssnchnl *ch, jobid_t jobid, const char *source,
                               job_indication_severity_t severity, const char *text,
                               uint32_t msgnum, const structext *st, uint32_t reqid)
{
    // Either a rendered text or a structured one is enough here, while version 1 needs the text.
    if (errinfo *e = check(ch, jobid, severity, text || st, true))
        return logged(e);
    job_indicationV2_args r{{jobid, severity, 0, const_cast<char *>(source),
                             const_cast<char *>(text), reqid},
                            const_cast<structext *>(st),
                            msgnum};
    return logged(ch->ops->sendmsg(ch, JOBS_MSG_INDICATION_V2, SSNCHNL_NOREPLY, &r,
                                   X(xdr_job_indicationV2_args)));
}

errinfo *job_structext_indication(FILE *file, ssnchnl *ch, jobid_t jobid, const char *source,
                                  job_indication_severity_t severity, int echo, const structext *st)
{
    raise_max(severity);
    qvr_t *t = get_qvr_t_varp();
    // Both defaults may themselves be empty; the send is then skipped and only the echo is left.
    if (!jobid)
        jobid = t->jobid;
    if (!ch)
        ch = t->ssnchn;
    const char *rendered = st ? render_structext(nullptr, st) : nullptr;
    if (!rendered) {
        errinfo *e = msg_create(33711, 10022, "Cannot render text to current locale.");
        // The error is posted and still returned, so the caller has a record to release.
        msg_post(MSG_STDERR, e);
        return e;
    }
    // The render buffer is the thread's ring: keep a copy across the send.
    const std::string text = rendered;
    // Stays true when nothing was sent or the send failed, so the text is still seen locally.
    bool show = true;
    errinfo *result = nullptr;
    if (ch && jobid) {
        // The comparison is strict: version 7399 still gets the version 1 record, 7400 the version
        // 2 one.
        if (t->jobd_version > JOBD_VERSION_IND_V2)
            result = job_send_indicationV2(ch, jobid, source, severity, text.c_str(),
                                           static_cast<uint32_t>(st->id), st, 0);
        else
            result = job_send_indication(ch, jobid, source, severity, text.c_str(), 0);
        if (result)
            msg_print(151821, 2, MSG_STDERR, "Unable to send indication '%s' to jobd: %s\n",
                      ARGDESC_STRING, text.c_str(), ARGDESC_ERRINFO, result);
        else
            show = qj_debug_on(2);
    }
    // A channel with ssnchn_owned 1 echoes even after a successful send; echo 0 overrides
    // everything.
    if (echo && (show || t->ssnchn_owned == 1)) {
        // The standard streams go through the message layer with a record made from st, other
        // streams get the bare rendered text.
        if (file == stdout || file == stderr) {
            errinfo *m = msg_create_from_structext(0, st);
            if (m) {
                msg_post(file == stdout ? (MSG_STDOUT | MSG_NOPREFIX) : MSG_STDERR, m);
                err_free(m);
            }
        } else if (file) {
            // The text is passed as an argument, not as the format, since it may hold percent
            // signs.
            std::fprintf(file, "%s", text.c_str());
        }
    }
    return result;
}

errinfo *vjob_indication(FILE *file, ssnchnl *ch, jobid_t jobid, const char *source,
                         job_indication_severity_t severity, int msgnum, const char *format,
                         va_list ap)
{
    // Consumes ap, so the caller may only end it afterwards. A null format and a failed build end
    // in the same error.
    structext *st = format ? msg_vstructext_create(msgnum, format, ap) : nullptr;
    if (!st) {
        errinfo *e = msg_create(4130, 10022, "Cannot create message for indication.");
        msg_post(MSG_STDERR, e);
        return e;
    }
    errinfo *e = job_structext_indication(file, ch, jobid, source, severity, 1, st);
    // The text is owned here and only read by the call above, so it can go as soon as that
    // returns.
    msg_structext_free(st);
    return e;
}

errinfo *msg_engine::job_indication(FILE *file, ssnchnl *ch, jobid_t jobid, const char *source,
                                    job_indication_severity_t severity, int msgnum,
                                    const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    errinfo *e = vjob_indication(file, ch, jobid, source, severity, msgnum, format, ap);
    va_end(ap);
    return e;
}

int64_t job_ind_clnt_throttle(int on)
{
    qvr_t *t = get_qvr_t_varp();
    if (!on) {
        t->ind_throttle = 0;
        return 0;
    }
    // Switching on twice keeps the stored second, so a repeated call does not open a fresh budget.
    if (!t->ind_throttle)
        t->ind_throttle = static_cast<int64_t>(qj_time(nullptr));
    return t->ind_throttle;
}

int32_t job_ind_max_severity()
{
    return get_qvr_t_varp()->ind_max_severity;
}

errinfo *msg_engine::job_worker_indication(FILE *file, const char *source,
                                           job_indication_severity_t severity, int msgnum,
                                           const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // The null channel and job id 0 make job_structext_indication use the thread's own.
    errinfo *e = vjob_indication(file, nullptr, 0, source, severity, msgnum, format, ap);
    va_end(ap);
    return e;
}

errinfo *job_worker_errinfo_indication(FILE *file, const char *source,
                                       job_indication_severity_t severity, const errinfo *err)
{
    // A null err becomes a null text, which ends in the posted "Cannot render" error, not in a
    // silent return.
    return job_structext_indication(file, nullptr, 0, source, severity, 0,
                                    err ? &err->structext : nullptr);
}
