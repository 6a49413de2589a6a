// The DB2 operation's job at the jobs daemon: registered at the start, ended with its outcome.
#include "db2/qvrdb2_jobs.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"

errinfo *kxdb2_setup_jobs(tqv_logger_t logger, kxdb2_job_parms_t *p)
{
    const char *fn = "kxdb2_setup_jobs";
    tqv_logger_entry_msg(logger, fn);
    if (!p) return msg_create(93419, 90000, "Job parameters are not initialized: %s", ARGDESC_STRING, strerror(errno));
    tqv_logger_msg_level(logger, 5, "%s: Calling job_worker_init() with:", fn);
    tqv_logger_msg_level(logger, 5, "%s: Client: %s", fn, p->client ? p->client : "");
    tqv_logger_msg_level(logger, 5, "%s: Server: %s", fn, p->server ? p->server : "");
    tqv_logger_msg_level(logger, 5, "%s: Jobtype: %d", fn, p->job_type);
    tqv_logger_msg_level(logger, 5, "%s: Parent job ID: %d", fn, static_cast<int>(p->parent_jobid));
    errinfo *err = job_worker_init(p->server, p->client, p->job_type, p->parent_jobid, p->job_name);
    if (err) {
        tqv_logger_msg_level(logger, 5, "%s: Registration to the Jobs daemon failed.", fn);
    } else if (p->parent_jobid == 0) {
        p->parent_jobid = get_qvr_t_varp()->jobid;
    }
    tqv_logger_msg_level(logger, 5, "%s: Job ID: %d and Parent job ID: %d.", fn,
                         static_cast<int>(get_qvr_t_varp()->jobid), static_cast<int>(p->parent_jobid));
    tqv_logger_exit_msg_errinfo(logger, fn, err);
    return err;
}

void kxdb2_teardown_jobs(tqv_logger_t logger, int failed, int64_t savetime, uint64_t data_size, uint64_t file_count)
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
            tqv_logger_msg_level(logger, 5, "%s: Add JOBATTR_COMPLETED_SAVETIME. %s=%s", fn, "completed savetime",
                                 t.c_str());
            attrlist_set(&completion, "completed savetime", t.c_str());
        }
    }
    tqv_logger_msg_level(logger, 5, "%s: Calling job_worker_end()", fn);
    errinfo *err = job_worker_end(failed ? 1 : 0, completion);
    if (err) tqv_logger_msg_level(logger, 5, "The call to job_worker_end() failed");
    attrlist_free(completion);
    tqv_logger_exit_msg_errinfo(logger, fn, err);
}
