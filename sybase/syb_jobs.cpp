// The Sybase job at the jobs daemon.
#include "sybase/syb_jobs.h"

#include <cstdio>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "messages/render.h"
#include "module/app/krix_runhelp.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

// Ties a Sybase run to its job at the jobs daemon, from registration to the final status. The
// three functions share no argument for the connection: each takes the channel and job id from the
// calling thread's qvr_t, so set-up comes first and teardown last on that thread. Between them the
// parent job id may be looked up and exported to the environment. Trouble with the daemon is
// logged, and an errinfo that is returned has not been freed here.
errinfo *syb_setup_jobs(tqv_logger_t logger, const char *server, const char *client, int level,
                        int kind, jobid_t parent)
{
    char name[255] = "";
    qj_get_progname(name, sizeof name);
    if (errinfo *err = job_worker_init(server, client, kind, parent, name)) {
        tqv_logger_msg_level(logger, 4,
                             "A connection to a jobs daemon could not be made. Running without job "
                             "setup.");
        return err;
    }
    qvr_t *t = get_qvr_t_varp();
    attr *attrs = nullptr;
    attrlist_set(&attrs, "QX Client name/id", client ? client : "");
    // A failure here is printed and freed but does not fail the set-up, because the job is already
    // registered by then.
    if (errinfo *err = job_add_attrs(t->ssnchn, t->jobid, attrs, 0)) {
        rendered_msgs *r = msg_render(err, "C");
        msg_print(169537, 53000, 2,
                  "Unable to send the client name attribute to the jobs daemon: %s\n",
                  ARGDESC_STRING, r && r->text ? r->text : "");
        free_rendered_msgs(&r);
        err_free(err);
    }
    attrlist_free(attrs);
    job_worker_update_level(level);
    da_job_update_client_info(client);
    return nullptr;
}

// Only a failed query or a failed wait comes back as an error. A refused reply, or one that names
// no parent, still returns null, so the caller tells the outcome from *parent.
errinfo *syb_get_parent_jobid(tqv_logger_t logger, int scheduled, jobid_t *parent)
{
    qvr_t *t = get_qvr_t_varp();
    if (scheduled) {
        if (errinfo *err = job_get_details(t->ssnchn, t->jobid, 100)) {
            errinfo *why = msg_create(43389, 53000,
                                      "The call to job_get_details() failed. Unable to get the "
                                      "parent job id.");
            tqv_logger_errinfo_msg_level(logger, 1, why);
            msg_free(why);
            tqv_logger_errinfo_msg_level(logger, 1, err);
            return err;
        }
        const job_timeout limit{10, 0};
        job_response reply{};
        errinfo *err = job_wait_for_response(t->ssnchn, &limit, &reply);
        // Three cases end here: the wait failed, the daemon refused, or the reply is of another
        // type. In the last two err is null and the reply holds decoded data, which must be
        // released before returning.
        if (err || !reply.hdr.success || reply.body.type != JOB_RESP_DETAILS) {
            tqv_logger_msg_level(logger, 4,
                                 "The parent job ID could not be obtained. Proceeding as "
                                 "independent job");
            if (!err)
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
            return err;
        }
        // The value comes from the reply's attribute list, so it is converted before the reply is
        // freed below.
        const char *value = attrlist_getvalue(reply.body.u.details.attrs, "parent job id");
        if (value && *value) {
            tqv_logger_msg_level(logger, 5, "The ID of the parent job is: %s", value);
            str_to_jobid(value, parent);
        } else {
            tqv_logger_msg_level(logger, 5, "The ID of the parent job could not be determined.");
        }
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    } else {
        *parent = t->jobid;
    }
    // If the daemon named no parent, this tests whatever the caller had put in *parent, so the
    // caller must initialise it; 0 means nothing is exported.
    if (*parent != 0) {
        char text[14] = "";
        jobid_to_str(*parent, text, sizeof text);
        if (add_to_environment("QVR_PARENT_JOBID", text, 0) != 1)
            tqv_logger_msg_level(logger, 4, "Parent job id could not be exported.");
    }
    return nullptr;
}

// Gathers the outcome in one attribute list and hands it to job_worker_end with exit code 1 or 0.
// Size, file count and save-set name are added after the branch, so a failed run reports them too.
void syb_teardown_jobs(tqv_logger_t logger, const char *saveset, int failed, time_t savetime,
                       uint64_t files, uint64_t bytes)
{
    static const char fn[] = "syb_teardown_jobs";
    qvr_t *t = get_qvr_t_varp();
    // A second call after a successful teardown also stops here, because the channel has been set
    // to null.
    if (!t->ssnchn || t->jobid == 0)
        return;
    attr *attrs = nullptr;
    if (failed) {
        tqv_logger_msg_level(logger, 5, "Reporting failure.");
        attrlist_set(&attrs, "completion status", "failed");
        attrlist_set(&attrs, "completion severity", "50");
    } else {
        tqv_logger_msg_level(logger, 5, "Reporting success.");
        attrlist_set(&attrs, "completion status", "succeeded");
        attrlist_set(&attrs, "completion severity", "10");
        if (savetime > 0) {
            const std::string when = std::to_string(static_cast<long>(savetime));
            tqv_logger_msg_level(logger, 5,
                                 "%s: Add JOBATTR_COMPLETED_SAVETIME to job_worker_end(): %s=%s.",
                                 fn, "completed savetime", when.c_str());
            attrlist_set(&attrs, "completed savetime", when.c_str());
        }
    }
    // Rounds up to whole KiB: 0 bytes give 0, 1 and 1024 give 1, and 1025 gives 2.
    attrlist_set(&attrs, "data size", std::to_string((bytes + 1023) / 1024).c_str());
    attrlist_set(&attrs, "file count", std::to_string(files).c_str());
    if (saveset && *saveset)
        attrlist_set(&attrs, "saveset name", saveset);
    if (errinfo *err = job_worker_end(failed ? 1 : 0, attrs)) {
        rendered_msgs *r = msg_render(err, "C");
        tqv_logger_msg_level(logger, 1, "%s: %s", fn, r && r->text ? r->text : "");
        free_rendered_msgs(&r);
        err_free(err);
    } else if (t->ssnchn) {
        // The channel is closed only after the end of the job was reported over it. Clearing the
        // pointer and the ownership flag keeps later code on this thread from using a closed
        // channel.
        close_jobs_chnl(t->ssnchn);
        t->ssnchn = nullptr;
        t->ssnchn_owned = 0;
    }
    attrlist_free(attrs);
}
