// Progress reports of a dedup-agent session to the storage daemon, monitoring and the job.
#include "qvr/lib/transports/ddup_progress.h"

#include <ctime>
#include <string>

#include "messages/attrlist.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/rm_report.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "liblocal/text/qjtime.h"

namespace {

// Sends the rate and amount of an agent session to the parties that follow it. ddup_progress_step
// decides whether a report is due and fills in the two texts, which then go first to the media
// handle (save) or the monitoring session (recover) and after that to the job through to_job.
// Errors are returned to the caller, not posted here.
constexpr uint32_t kJobMsgRmSession = 221;

// A null channel counts as success, so sessions without a job need no special case. The thread's
// request number is raised before each call, giving each request a new one.
errinfo *to_job(ssnchnl *ch, jobid_t jobid, const char *rate, const char *amount)
{
    if (!ch)
        return nullptr;
    attr *a = nullptr;
    attrlist_set(&a, "Dedupe transfer rate", rate);
    attrlist_set(&a, "Dedupe transfer amount", amount);
    attrlist_set(&a, "Dedupe", "True");
    errinfo *e = job_add_attrs(ch, jobid, a, ++get_qvr_t_varp()->job_reqid);
    attrlist_free(a);
    return e;
}

}  // namespace

errinfo *dedup_session_progress(ssnchnl *ch, jobid_t jobid, mm_handle *media, ddup_progress *p,
                                uint64_t amount, int final)
{
    char rate[32], kib[32];
    if (!p || !ddup_progress_step(p, amount, final, qj_time(nullptr), rate, kib))
        return nullptr;
    errinfo *e = nullptr;
    if (media) {
        attr *a = nullptr;
        attrlist_set(&a, "dedup rate", rate);
        attrlist_set(&a, "dedup amount", kib);
        e = mm_set_backup_status(media, 7, amount, a, 0);
        attrlist_free(a);
    }
    // An error from the media handle is returned at once, and the job then gets no report for this
    // step.
    return e ? e : to_job(ch, jobid, rate, kib);
}

errinfo *dedup_session_recover_progress(ssnchnl *ch, jobid_t jobid, mm_handle *media, uint32_t rsid,
                                        ddup_progress *p, uint64_t amount, uint64_t recovered,
                                        rm_session_v4 *rec, int final)
{
    (void)media;
    char rate[32], kib[32];
    if (!p || !ddup_progress_step(p, amount, final, qj_time(nullptr), rate, kib))
        return nullptr;
    if (rsid) {
        attr *a = nullptr;
        attrlist_set(&a, "progress rate", rate);
        attrlist_set(&a, "progress amount", kib);
        // Rounded up to whole KiB: 1024 bytes give 1, 1025 give 2, and 0 stays 0.
        attrlist_set(&a, "*Data set size", std::to_string((recovered + 1023) / 1024).c_str());
        qvrrm_update_ssn_prog_directly(rsid, a);
        attrlist_free(a);
    }
    errinfo *e = to_job(ch, jobid, rate, kib);
    // The session record follows only when the attributes went through, so the first error is the
    // one returned.
    if (!e && ch && rec)
        e = ch->ops->sendmsg(ch, kJobMsgRmSession, SSNCHNL_NOREPLY, rec,
                             reinterpret_cast<xdrproc_t>(xdr_rm_session_v4));
    return e;
}
