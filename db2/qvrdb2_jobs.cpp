// The DB2 operation's job at the jobs daemon: registered at the start, ended with its outcome.
#include "db2/qvrdb2_jobs.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/core/qjinstall.h"
#include "liblocal/core/qjobject.h"
#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "module/app/krix_runhelp.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// The parent the daemon registered the thread's job under, 0 when it cannot
// tell; a failed request or wait is the result.
errinfo *ask_parent(tqv_logger_t logger, const char *fn, jobid_t *parent)
{
    qvr_t *t = get_qvr_t_varp();
    *parent = 0;
    errinfo *err = job_get_details(t->ssnchn, t->jobid, 111);
    if (err) {
        tqv_logger_msg_level(logger, 5, "%s: Cannot get details from the jobs daemon.", fn);
        return err;
    }
    const job_timeout limit{30, 0};
    job_response reply{};
    err = job_wait_for_response(t->ssnchn, &limit, &reply);
    const bool answered = !err && reply.hdr.success && reply.body.type == JOB_RESP_DETAILS;
    if (!answered) {
        tqv_logger_msg_level(logger, 5, "%s: The parent job ID could not be obtained from server.",
                             fn);
    } else {
        const char *text = attrlist_getvalue(reply.body.u.details.attrs, "parent job id");
        if (!text || !*text || !str_to_jobid(text, parent))
            tqv_logger_msg_level(logger, 5, "%s: The parent job ID could not be determined.", fn);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    return err;
}

}  // namespace

errinfo *kxdb2_setup_jobs(tqv_logger_t logger, kxdb2_job_parms_t *p)
{
    const char *fn = "kxdb2_setup_jobs";
    tqv_logger_entry_msg(logger, fn);
    if (!p)
        return msg_create(93419, 90000, "Job parameters are not initialized: %s", ARGDESC_STRING,
                          strerror(errno));
    tqv_logger_msg_level(logger, 5, "%s: Calling job_worker_init() with:", fn);
    tqv_logger_msg_level(logger, 5, "%s: Client: %s", fn, p->client ? p->client : "");
    tqv_logger_msg_level(logger, 5, "%s: Server: %s", fn, p->server ? p->server : "");
    tqv_logger_msg_level(logger, 5, "%s: Jobtype: %d", fn, p->job_type);
    tqv_logger_msg_level(logger, 5, "%s: Parent job ID: %d", fn, static_cast<int>(p->parent_jobid));
    errinfo *err = job_worker_init(p->server, p->client, p->job_type, p->parent_jobid, p->job_name);
    if (err) {
        tqv_logger_msg_level(logger, 5, "%s: Registration to the Jobs daemon failed.", fn);
    } else {
        da_job_update_client_info(p->client);
        if (p->parent_jobid == 0) {
            jobid_t parent = 0;
            err = ask_parent(logger, fn, &parent);
            p->parent_jobid = parent ? parent : get_qvr_t_varp()->jobid;
        }
    }
    tqv_logger_msg_level(logger, 5, "%s: Job ID: %d and Parent job ID: %d.", fn,
                         static_cast<int>(get_qvr_t_varp()->jobid),
                         static_cast<int>(p->parent_jobid));
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

void kxdb2_teardown_jobs(tqv_logger_t logger, int failed, int64_t savetime, uint64_t data_size,
                         uint64_t file_count)
{
    const char *fn = "kxdb2_teardown_jobs";
    tqv_logger_entry_msg(logger, fn);
    attr *completion = nullptr;
    attrlist_set(&completion, "completion status", failed ? "failed" : "succeeded");
    attrlist_set(&completion, "completion severity", failed ? "50" : "10");
    if (!failed) {
        attrlist_set(&completion, "data size", std::to_string(data_size).c_str());
        attrlist_set(&completion, "file count", std::to_string(file_count).c_str());
        if (savetime > 0) {
            const std::string t = std::to_string(savetime);
            tqv_logger_msg_level(logger, 5, "%s: Add JOBATTR_COMPLETED_SAVETIME. %s=%s", fn,
                                 "completed savetime", t.c_str());
            attrlist_set(&completion, "completed savetime", t.c_str());
        }
    }
    tqv_logger_msg_level(logger, 5, "%s: Calling job_worker_end()", fn);
    errinfo *err = job_worker_end(failed ? 1 : 0, completion);
    if (err)
        tqv_logger_msg_level(logger, 5, "The call to job_worker_end() failed");
    qvr_t *t = get_qvr_t_varp();
    if (t->ssnchn) {
        close_jobs_chnl(t->ssnchn);
        t->ssnchn = nullptr;
        t->ssnchn_owned = 0;
    }
    attrlist_free(completion);
    tqv_logger_exit_msg_errinfo(logger, fn, err);
}

// The library's load and unload hooks: unloading releases the appliance
// client and what the client library holds process-wide.
__attribute__((constructor)) void begin()
{
    DPRINTF(7, "%s: do nothing. Exiting.\n", "libqvrdb2_vendor constructor: begin()");
}

__attribute__((destructor)) void end()
{
    const char *fn = "libqvrdb2_vendor destructor: end()";
    DPRINTF(7, "%s: calling zv_cleanup().\n", fn);
    msg_free(zv_cleanup());
    DPRINTF(7, "%s: exiting.\n", fn);
    msg_log_close();
    enable_qj_object_cleanup();
    qj_atexit_execute_and_remove_all();
    free_dlls();
}
