// The SAP IQ run's job at the job daemon.
#include "sybase/iq_jobs.h"

#include <cstdlib>
#include <string>

#include "liblocal/core/qjinstall.h"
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

errinfo *parent_from_daemon(tqv_logger_t logger, uint32_t *parent)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn || t->jobid == 0)
        return msg_create(0, 53000, "The job has no channel to the jobs daemon.");
    if (errinfo *err = job_get_details(t->ssnchn, t->jobid, 100)) {
        errinfo *why = msg_create(170530, 53000,
                                  "The call to job_get_details() was unsuccessful. Unable to "
                                  "retrieve the parent job ID.");
        tqv_logger_errinfo_msg_level(logger, 1, why);
        msg_free(why);
        tqv_logger_errinfo_msg_level(logger, 1, err);
        return err;
    }
    const job_timeout limit{10, 0};
    job_response reply{};
    errinfo *err = job_wait_for_response(t->ssnchn, &limit, &reply);
    if (!err) {
        const char *value = reply.hdr.success && reply.body.type == JOB_RESP_DETAILS
                                ? attrlist_getvalue(reply.body.u.details.attrs, "parent job id")
                                : nullptr;
        if (value && *value)
            *parent = static_cast<uint32_t>(strtoul(value, nullptr, 10));
        else
            err = msg_create(0, 53000, "The ID of the parent job could not be determined.");
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    return err;
}

}  // namespace

errinfo *iq_setup_jobs(tqv_logger_t logger, const char *server, const char *client, int level,
                       int type, int parent)
{
    (void)level;
    errinfo *err = job_worker_init(server, client, static_cast<job_type_t>(type),
                                   static_cast<jobid_t>(parent), Job_name);
    if (!err)
        return nullptr;
    err_free(err);
    tqv_logger_msg_level(logger, 1, "Unable to connect to a jobs daemon.");
    return msg_create(0, 50000, "Unable to connect to a jobs daemon. Running without a job setup.");
}

errinfo *iq_get_parent_jobid(int scheduled, tqv_logger_t logger, uint32_t *parent_jobid)
{
    uint32_t found = 0;
    if (scheduled) {
        if (errinfo *err = parent_from_daemon(logger, &found))
            return err;
    } else {
        found = get_qvr_t_varp()->jobid;
    }
    *parent_jobid = found;
    tqv_logger_msg_level(logger, 5, "The ID of the parent job is: %s",
                         std::to_string(found).c_str());
    if (add_to_environment("QVR_PARENT_JOBID", std::to_string(found).c_str(), 0) != 1)
        return msg_create(0, 53000, "Unable to export QVR_PARENT_JOBID.");
    return nullptr;
}

void iq_teardown_jobs(tqv_logger_t logger, int result, time_t savetime, uint64_t count,
                      uint64_t size)
{
    if (get_qvr_t_varp()->jobid == 0)
        return;
    attr *attrs = nullptr;
    attrlist_set(&attrs, "completion status", result == 0 ? "succeeded" : "failed");
    attrlist_set(&attrs, "completion severity", result == 0 ? "10" : "50");
    if (result == 0 && savetime > 0)
        attrlist_set(&attrs, "completed savetime",
                     std::to_string(static_cast<long>(savetime)).c_str());
    attrlist_set(&attrs, "data size", std::to_string(size).c_str());
    attrlist_set(&attrs, "file count", std::to_string(count).c_str());
    if (errinfo *err = job_worker_end(static_cast<uint32_t>(result), attrs)) {
        tqv_logger_msg_level(logger, 1, "The job could not be ended: %s", err->text);
        err_free(err);
    }
    attrlist_free(attrs);
}
