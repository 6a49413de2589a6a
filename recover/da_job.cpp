// The recovery's job: registration, the parent job id from the job daemon, the completion report.
#include "recover/da_job.h"

#include <cstdlib>
#include <string>

#include "liblocal/core/qjexit.h"
#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjstring.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobworker.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Registers a recovery with the job daemon, learns its own and its parent's job id, and reports
// the outcome at the end. Setup stores the names, registers through job_worker_init, then requests
// the job's details and waits for the reply that carries the parent id. The channel lives in the
// calling thread's session state, so setup, teardown and closing belong on one thread. Status,
// severity and save time have to be set before teardown, which sends them and then closes the
// channel. Failures are logged and kept from the caller's control flow except for the setup
// result.
const char kSetup[] = "DAJob::setupJobInternal";
const char kTeardown[] = "DAJob::teardownJob";

}  // namespace

// Goes through a module error because that layer renders the text. The C buffer and the temporary
// error are released here after the text is copied; err itself is not freed.
std::string da_text(errinfo *err)
{
    if (!err)
        return "";
    tqv_error_t e = tqv_error_from_errinfo("da_text", 0, 0, err);
    char *text = tqv_error_get_ascii_text(e);
    std::string s = text ? text : "";
    free(text);
    tqv_error_destroy(e);
    return s;
}

namespace {

void log_record(tqv_logger_t logger, errinfo *err)
{
    if (err)
        tqv_logger_errinfo_msg(logger, err);
}

}  // namespace

// Takes the seconds from KRIX_RECOVER_JOB_WAIT_S and falls back to 10 for anything not positive.
// "30" gives 30 and "15s" gives 15, while "abc" parses as 0 and, like "-5", gives 10.
int64_t da_job_details_wait_seconds()
{
    const char *text = getenv("KRIX_RECOVER_JOB_WAIT_S");
    const long v = text ? strtol(text, nullptr, 10) : 0;
    return v > 0 ? v : 10;
}

DAJob::DAJob() = default;

// Only closes the channel. The outcome reaches the daemon through teardownJob, which must
// therefore run before destruction.
DAJob::~DAJob()
{
    closeChannel();
}

// These texts are what teardownJob sends as the completion status. The initial status 0 falls to
// the default and gives "unknown".
const char *DAJob::statusName(int32_t status)
{
    switch (status) {
    case 1:
        return "never started";
    case 2:
        return "succeeded";
    case 3:
        return "failed";
    case 4:
        return "cancelled";
    case 5:
        return "abandoned";
    default:
        return "unknown";
    }
}

// Stores all inputs before setupJobInternal, which takes no arguments and reads them from the
// members. Null names become empty strings.
bool DAJob::setupJob(tqv_logger_t logger, const char *server, const char *client, int32_t type)
{
    char name[255] = "";
    program_ = qj_get_progname(name, sizeof name) ? name : "";
    logger_ = logger;
    server_ = server ? server : "";
    client_ = client ? client : "";
    type_ = type;
    return setupJobInternal();
}

// Goes through registration, details request, reply and parent id in turn, and ok turns true only
// after the last. Where a call returns an error, that record is logged first, then a general one
// kept in last, which the exit message also shows. If a step after registration fails, the job
// stays initialised with parent_ unchanged.
bool DAJob::setupJobInternal()
{
    tqv_logger_entry_msg(logger_, kSetup);
    if (initialised_) {
        tqv_logger_msg_level(
            logger_, 5, "%s: The job was already initialized. m_jobId = %d, m_parentJob_id = %d.",
            kSetup, static_cast<int>(jobid_), static_cast<int>(parent_));
        return true;
    }
    bool ok = false;
    errinfo *last = nullptr;
    // Zeroed at the start so that the xdr free at the end can run even when no reply was ever
    // received.
    job_response reply{};
    if (errinfo *err = job_worker_init(server_.c_str(), client_.c_str(), type_, 0,
                                       program_.c_str())) {
        log_record(logger_, err);
        last = msg_create(113634, 162000, "Unable to connect to the jobs daemon.");
        log_record(logger_, last);
    } else {
        qvr_t *t = get_qvr_t_varp();
        // Stored as soon as registration works, before the details are requested, so jobId() gives
        // the id even if the parent lookup fails.
        jobid_ = t->jobid;
        initialised_ = true;
        tqv_logger_errinfo_msg_level(logger_, 3,
                                     msg_create(113635, 160000, "The job ID is %d.", ARGDESC_INT,
                                                std::to_string(jobid_).c_str()));
        const int id = static_cast<int>(jobid_);
        if (errinfo *e = job_get_details(t->ssnchn, jobid_, 123)) {
            log_record(logger_, e);
            last = msg_create(113636, 162000, "Unable to request job details for the job %d.",
                              ARGDESC_INT, std::to_string(id).c_str());
        } else {
            const job_timeout limit{da_job_details_wait_seconds(), 0};
            if (errinfo *w = job_wait_for_response(t->ssnchn, &limit, &reply)) {
                log_record(logger_, w);
                last = msg_create(113637, 162000,
                                  "Unable to receive the jobs daemon's response for the job %d.",
                                  ARGDESC_INT, std::to_string(id).c_str());
            } else if (!reply.hdr.success || reply.body.type != JOB_RESP_DETAILS) {
                last = msg_create(113638, 162000, "Unable to obtain job details for the job %d.",
                                  ARGDESC_INT, std::to_string(id).c_str());
            } else {
                const char *text = attrlist_getvalue(reply.body.u.details.attrs, "parent job id");
                // Parsed into a local first, so parent_ changes only when the text is present, not
                // empty and a valid job id.
                jobid_t parent = 0;
                if (!text || !*text || !str_to_jobid(text, &parent)) {
                    last = msg_create(113639, 162000,
                                      "Unable to determine the parent job ID of the job %d.",
                                      ARGDESC_INT, std::to_string(id).c_str());
                } else {
                    parent_ = parent;
                    tqv_logger_errinfo_msg_level(logger_, 3,
                                                 msg_create(113640, 160000,
                                                            "The parent job ID is %d.", ARGDESC_INT,
                                                            std::to_string(parent_).c_str()));
                    ok = true;
                }
            }
        }
        if (last)
            log_record(logger_, last);
    }
    // Children started later must not write to the console's channel.
    qj_putenv("QVR_STD_MSG_FD=");
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    tqv_logger_exit_msg_errinfo(logger_, kSetup, last);
    return ok;
}

// Sends the outcome only if the job is initialised, has a parent and its channel is still
// registered. Every branch then reaches closeChannel and the reset of initialised_, after which
// setup can register again.
void DAJob::teardownJob()
{
    tqv_logger_entry_msg(logger_, kTeardown);
    attr *list = nullptr;
    errinfo *last = nullptr;
    qvr_t *t = get_qvr_t_varp();
    if (!initialised_) {
        tqv_logger_msg_level(logger_, 5, "%s: The job is not initialized. Do nothing.", kTeardown);
    } else if (parent_ == 0) {
        tqv_logger_msg_level(logger_, 5,
                             "%s: It is a child process. Do nothing. m_parentJobId = %d.",
                             kTeardown, static_cast<int>(parent_));
    } else if (t->ssnchn && ssn_find(t->ssnchn)) {
        // After a success with a warning DARecovery has set status 2 and severity 30, so
        // "succeeded" and "30" are sent.
        const std::string severity = std::to_string(severity_);
        char host[256] = "";
        qj_getlocalhost(host, sizeof host);
        attrlist_set(&list, "completion status", statusName(status_));
        tqv_logger_msg_level(logger_, 5, "%s: Add JOBATTR_COMPLETION_STATUS: %s=%s", kTeardown,
                             "completion status", statusName(status_));
        attrlist_set(&list, "completion severity", severity.c_str());
        tqv_logger_msg_level(logger_, 5, "%s: Add JOBATTR_COMPLETION_SEVERITY: %s=%s", kTeardown,
                             "completion severity", severity.c_str());
        // The source is the client name given to setupJob, while the destination is the host this
        // process runs on.
        attrlist_set(&list, "source host", client_.c_str());
        attrlist_set(&list, "destination host", host);
        // The initial -1 means that no save time was set; 0 counts as a time and is sent.
        if (savetime_ >= 0) {
            const std::string when = std::to_string(savetime_);
            attrlist_set(&list, "completed savetime", when.c_str());
            tqv_logger_msg_level(logger_, 5, "%s: Add JOBATTR_COMPLETED_SAVETIME: %s=%s", kTeardown,
                                 "completed savetime", when.c_str());
        }
        // Only status 2 ends the job with 0. Any other status, including the unset 0, gives 1.
        if (errinfo *err = job_worker_end(status_ != 2 ? 1 : 0, list)) {
            last = msg_create(113642, 163000, "Unable to finish the job: %s", ARGDESC_STRING,
                              da_text(err).c_str());
            log_record(logger_, last);
        }
    } else {
        last = msg_create(113641, 163000,
                          "The session channel was already closed and it cannot update the job's "
                          "completion status.");
        log_record(logger_, last);
    }
    closeChannel();
    attrlist_free(list);
    initialised_ = false;
    tqv_logger_exit_msg_errinfo(logger_, kTeardown, last);
}

// Clears the pointer as well as closing, so a second call, such as the destructor's after
// teardownJob, finds no channel and does nothing.
void DAJob::closeChannel()
{
    qvr_t *t = get_qvr_t_varp();
    if (t && t->ssnchn) {
        close_jobs_chnl(t->ssnchn);
        t->ssnchn = nullptr;
        t->ssnchn_owned = 0;
    }
}
