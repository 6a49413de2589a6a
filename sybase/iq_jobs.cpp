// The SAP IQ run's job at the job daemon.
#include "sybase/iq_jobs.h"

#include <cstdlib>
#include <string>

#include "liblocal/core/qjinstall.h"
#include "module/app/krix_runhelp.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr const char *Job_name = "Corvane Krix (krixsave)";

// The parent the daemon gives for the thread's job, into *parent. A request
// that cannot be sent, or a wait that fails, is the error; an answer without
// the job's details is no error but sets *independent: the run goes on as
// an independent job, *parent as it was.
errinfo *parent_from_daemon(tqv_logger_t logger, jobid_t *parent, bool *independent)
{
    qvr_t *t = get_qvr_t_varp();
    // This only sends the request for the thread's own job. The answer is collected by the
    // separate wait below, on the same channel.
    if (errinfo *err = job_get_details(t->ssnchn, t->jobid, 100)) {
        errinfo *why = msg_create(170530, 53000,
                                  "The call to job_get_details() was unsuccessful. Unable to "
                                  "retrieve the parent job ID.");
        // Two records are logged: this function's own explanation, which is freed here, and the
        // cause, which is returned and so passes to the caller to free.
        tqv_logger_errinfo_msg_level(logger, 1, why);
        msg_free(why);
        tqv_logger_errinfo_msg_level(logger, 1, err);
        return err;
    }
    const job_timeout limit{10, 0};
    job_response reply{};
    errinfo *err = job_wait_for_response(t->ssnchn, &limit, &reply);
    // The order of the tests matters: the reply is looked at only when the wait succeeded, and the
    // details are read below only when the type says that they are there.
    if (err || !reply.hdr.success || reply.body.type != JOB_RESP_DETAILS) {
        tqv_logger_msg_level(logger, 3,
                             "Unable to retrieve the parent job ID. Continuing as an independent "
                             "job.");
        *independent = true;
        // Only a wait that succeeded has filled the reply, so only then is it released here. After
        // a failed wait err goes back instead, and the caller tests that before it looks at the
        // independent mark.
        if (!err)
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
        return err;
    }
    // The value comes out of the reply's attribute list, so it is logged and converted before the
    // reply is freed.
    const char *value = attrlist_getvalue(reply.body.u.details.attrs, "parent job id");
    if (value && *value) {
        tqv_logger_msg_level(logger, 3, "The parent job ID is '%s'.", value);
        str_to_jobid(value, parent);
    } else {
        // This is no error: *parent keeps the value the caller passed in, and iq_get_parent_jobid
        // goes on to export that one when it is not 0.
        tqv_logger_msg_level(logger, 3, "Unable to determine the parent job ID.");
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    return nullptr;
}

}  // namespace

errinfo *iq_setup_jobs(tqv_logger_t logger, const char *server, const char *client, int level,
                       int type, int parent)
{
    errinfo *err = job_worker_init(server, client, static_cast<job_type_t>(type),
                                   static_cast<jobid_t>(parent), Job_name);
    // The daemon's own error is dropped here, and the caller gets a new record that it must free.
    // The level and client updates below are skipped, since there is no registered job to update.
    if (err) {
        err_free(err);
        tqv_logger_msg_level(logger, 1, "Unable to connect to a jobs daemon.");
        return msg_create(0, 50000,
                          "Unable to connect to a jobs daemon. Running without a job setup.");
    }
    job_worker_update_level(level);
    da_job_update_client_info(client);
    return nullptr;
}

errinfo *iq_get_parent_jobid(int scheduled, tqv_logger_t logger, uint32_t *parent_jobid)
{
    // The work is done on a local copy, so *parent_jobid stays unchanged on an error and on an
    // independent run, both of which return before the store.
    jobid_t parent = *parent_jobid;
    if (scheduled) {
        bool independent = false;
        if (errinfo *err = parent_from_daemon(logger, &parent, &independent))
            return err;
        if (independent)
            return nullptr;
    } else {
        parent = get_qvr_t_varp()->jobid;
    }
    *parent_jobid = parent;
    // An id of 0 stands for no job, so nothing is exported for it. A failed export is only logged,
    // and the id has already been stored for the caller.
    if (parent != 0) {
        char text[14] = "";
        jobid_to_str(parent, text, sizeof text);
        if (add_to_environment("QVR_PARENT_JOBID", text, 0) != 1)
            tqv_logger_msg_level(logger, 3, "Unable to export the parent job ID.");
    }
    return nullptr;
}

void iq_teardown_jobs(tqv_logger_t logger, int result, time_t savetime, uint64_t count,
                      uint64_t size)
{
    if (get_qvr_t_varp()->jobid == 0)
        return;
    attr *attrs = nullptr;
    // The result is reported twice, as a word and as a severity: 0 gives "succeeded" and "10",
    // while 1 gives "failed" and "50".
    attrlist_set(&attrs, "completion status", result == 0 ? "succeeded" : "failed");
    attrlist_set(&attrs, "completion severity", result == 0 ? "10" : "50");
    // A failed run reports no save time even if the caller passes one, and 0 means that none is
    // known.
    if (result == 0 && savetime > 0)
        attrlist_set(&attrs, "completed savetime",
                     std::to_string(static_cast<long>(savetime)).c_str());
    attrlist_set(&attrs, "data size", std::to_string(size).c_str());
    attrlist_set(&attrs, "file count", std::to_string(count).c_str());
    // The attribute list stays owned by this function, so it is freed below whether or not the
    // daemon accepted the end.
    if (errinfo *err = job_worker_end(static_cast<uint32_t>(result), attrs)) {
        tqv_logger_msg_level(logger, 1, "The job could not be ended: %s", err->text);
        err_free(err);
    }
    attrlist_free(attrs);
}
