// The Oracle run's parent job: finding it at the start, ending it at the end.
#include "backup/oracle/qxora_jobs.h"

#include <cstdlib>
#include <string>

#include "messages/attrlist.h"
#include "messages/msglog.h"
#include "module/app/krix_runhelp.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Finds the parent job of an Oracle backup run and tells the job daemon at the end how the run
// went. Setup first tries the id in the parsed QVR_RUV_OPTS entries and turns to the daemon only
// while parent_jobid is still 0. The daemon route registers a worker job, then uses the job id and
// channel that the client library keeps in per-thread state. Teardown reads the same state to end
// the job and close the channel, so both calls belong on one thread.
constexpr int CODE_CALL_FAILED = 5;
constexpr uint32_t DETAILS_REQUEST = 123;
constexpr long DETAILS_WAIT_SEC = 10;

// Text that does not parse leaves parent_jobid as it was. Setup has set it to 0 before, so a
// malformed command-line id still leads to the daemon request.
void take_parent(qxora_agent_t *a, const char *text)
{
    tqv_logger_msg(a->debug_logger, "The ID of the parent job is: %s", text);
    jobid_t id = 0;
    if (str_to_jobid(text, &id))
        a->parent_jobid = id;
}

// The parent of a save job registered for this run.
tqv_error_t parent_from_daemon(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_setup_jobs";
    if (errinfo *err = job_worker_init(a->server, a->client, 2, 0, "Corvane Krix (krixsave)")) {
        (void)err;
        tqv_logger_msg(a->debug_logger, "A connection to a jobs daemon could not be made.  "
                                        "Falling back to pre-7.3.2 functionality.");
        // Success on purpose: without a daemon the backup goes on with parent_jobid 0.
        return nullptr;
    }
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *err = job_get_details(t->ssnchn, t->jobid, DETAILS_REQUEST)) {
        tqv_error_t out = tqv_error_from_errinfo(fn, QXORA_AREA, CODE_CALL_FAILED, err);
        msg_post(8, msg_create(39117, 0,
                               "The call to job_get_details() failed.  See error messages that "
                               "follow for more info."));
        return out;
    }
    const job_timeout limit{DETAILS_WAIT_SEC, 0};
    // Zeroed so that the success test and the XDR free below work on defined memory even if the
    // wait fails before filling it.
    job_response reply{};
    errinfo *err = job_wait_for_response(t->ssnchn, &limit, &reply);
    if (err || !reply.hdr.success || reply.body.type != JOB_RESP_DETAILS) {
        tqv_logger_msg(a->debug_logger, "The parent job ID could not be obtained.  Falling back "
                                        "to pre-7.3.1 functionality.");
    } else {
        // The details member of the union may be read only after the type check above. The text
        // points into reply, so it must be parsed before reply is freed.
        const char *parent = attrlist_getvalue(reply.body.u.details.attrs, "parent job id");
        if (parent && *parent)
            take_parent(a, parent);
        else
            tqv_logger_msg(a->debug_logger, "The ID of the parent job could not be determined.");
        da_job_update_client_info(a->client);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    return nullptr;
}

}  // namespace

tqv_error_t qxora_agent_setup_jobs(qxora_agent_t *a)
{
    static const char fn[] = "qxora_agent_setup_jobs";
    tqv_logger_entry_msg(a->debug_logger, fn);
    a->parent_jobid = 0;
    if (a->ruv_opts_given) {
        const char *given = attrlist_getvalue(a->ruv_opts, "QVR_PARENT_JOBID");
        if (given && *given) {
            take_parent(a, given);
            // Deleted only after take_parent, because the text it parses belongs to this list.
            attr_delete(&a->ruv_opts, "QVR_PARENT_JOBID");
        } else {
            tqv_logger_msg(a->debug_logger,
                           "The parent job id is not set in the -A command line option.");
        }
    }
    // A parent known from the options skips the daemon, so no worker job is registered here in
    // that case.
    tqv_error_t err = a->parent_jobid == 0 ? parent_from_daemon(a) : nullptr;
    tqv_logger_exit_msg(a->debug_logger, fn, err);
    return err;
}

void qxora_agent_teardown_jobs(qxora_agent_t *a, int rc, tqv_error_t error, int64_t start_time)
{
    static const char fn[] = "qxora_agent_teardown_jobs";
    if (!a)
        return;
    tqv_logger_entry_msg(a->debug_logger, fn);
    // A save job registered here ends too, parent or not: left open, the
    // daemon would show it running.
    if (a->parent_jobid != 0 || get_qvr_t_varp()->jobid != 0) {
        if (error) {
            char *text = tqv_error_get_i18n_text(error);
            tqv_logger_errinfo_msg_no_nl(a->logger, msg_create(40546, 0, "Exiting with error: "));
            tqv_logger_msg(a->logger, "%s", text ? text : "");
            free(text);
        }
        attr *completion = nullptr;
        if (rc != 0) {
            attrlist_set(&completion, "completion status", "failed");
            attrlist_set(&completion, "completion severity", "50");
        } else {
            attrlist_set(&completion, "completion status", "succeeded");
            attrlist_set(&completion, "completion severity", "10");
            attrlist_set(&completion, "completed savetime", std::to_string(start_time).c_str());
        }
        // A failure to end the job is only logged and cannot change the outcome of the run.
        if (errinfo *err = job_worker_end(static_cast<uint32_t>(rc), completion))
            tqv_logger_msg(a->debug_logger,
                           "The call to job_worker_end() failed with the message: %s",
                           err->text ? err->text : "");
        attrlist_free(completion);
        qvr_t *t = get_qvr_t_varp();
        // The channel must stay open until job_worker_end has run. Clearing the pointer keeps a
        // second teardown from closing it again.
        if (t->ssnchn) {
            close_jobs_chnl(t->ssnchn);
            t->ssnchn = nullptr;
            t->ssnchn_owned = 0;
        }
    }
    tqv_logger_exit_msg(a->debug_logger, fn, nullptr);
}
