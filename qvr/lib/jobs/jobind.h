// Job indications: numbered, typed messages a process raises for its job,
// sent to the job daemon in the record version its version takes, limited
// to 3 per calendar second and thread, and echoed locally when not sent,
// when debugging at level 2 or more, or when the channel was opened here.
//
// State: the calling thread's qvr_t fields ind_throttle (throttle second,
// 0 off), ind_count (sent in that second) and ind_max_severity (only
// grows); no lock. Errors are errinfo records of the calling thread's ring
// (release with err_free).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobrequest.h"

struct errinfo;
struct ssnchnl;
struct structext;

struct job_indication_args {
    jobid_t jobid;
    job_indication_severity_t severity;
    int64_t time;  // always 0
    char *source;
    char *text;
    uint32_t reqid;
};
struct job_indicationV2_args {
    job_indication_args v1;
    structext *st;  // optional
    uint32_t msgnum;
};
bool_t xdr_job_indication_args(XDR *xdrs, job_indication_args *r);
bool_t xdr_job_indicationV2_args(XDR *xdrs, job_indicationV2_args *r);

// The job daemon versions above which indications go as version 2.
constexpr uint32_t JOBD_VERSION_IND_V2 = 7399;

// Builds the structured text from msgnum, the English format and its
// (tag, value) pairs and raises it; an absent channel or job id 0 stands
// for the thread's. file: where to echo (stdout, stderr, another stream,
// or absent for nowhere).
template <typename... Args>
errinfo *job_indication(FILE *file, ssnchnl *ch, jobid_t jobid, const char *source,
                        job_indication_severity_t severity, int msgnum,
                        msg_format<msg_pairs<Args...>> format,
                        const Args &...args) requires msg_args<Args...>;
errinfo *vjob_indication(FILE *file, ssnchnl *ch, jobid_t jobid, const char *source,
                         job_indication_severity_t severity, int msgnum, const char *format,
                         va_list ap);
// The same for a prepared text (read, not kept); echo 0 suppresses the echo.
errinfo *job_structext_indication(FILE *file, ssnchnl *ch, jobid_t jobid, const char *source,
                                  job_indication_severity_t severity, int echo,
                                  const structext *st);
errinfo *job_send_indication(ssnchnl *ch, jobid_t jobid, const char *source,
                             job_indication_severity_t severity, const char *text, uint32_t reqid);
errinfo *job_send_indicationV2(ssnchnl *ch, jobid_t jobid, const char *source,
                               job_indication_severity_t severity, const char *text,
                               uint32_t msgnum, const structext *st, uint32_t reqid);
// on: the throttle on (from the current second when it was off), returns
// ind_throttle; off: ind_throttle 0, returns 0.
int64_t job_ind_clnt_throttle(int on);
// The highest severity raised by the calling thread.
int32_t job_ind_max_severity();

// For the calling thread's job and channel.
template <typename... Args>
errinfo *job_worker_indication(FILE *file, const char *source, job_indication_severity_t severity,
                               int msgnum, msg_format<msg_pairs<Args...>> format,
                               const Args &...args) requires msg_args<Args...>;
// Never echoes.
errinfo *job_worker_errinfo_indication(FILE *file, const char *source,
                                       job_indication_severity_t severity, const errinfo *err);

// The C-variadic engines of the checked calls above (see messages/msgrec.h).
namespace msg_engine {
errinfo *job_indication(FILE *file, ssnchnl *ch, jobid_t jobid, const char *source,
                        job_indication_severity_t severity, int msgnum, const char *format, ...);
errinfo *job_worker_indication(FILE *file, const char *source, job_indication_severity_t severity,
                               int msgnum, const char *format, ...);
}  // namespace msg_engine

template <typename... Args>
errinfo *job_indication(FILE *file, ssnchnl *ch, jobid_t jobid, const char *source,
                        job_indication_severity_t severity, int msgnum,
                        msg_format<msg_pairs<Args...>> format,
                        const Args &...args) requires msg_args<Args...>
{
    return msg_engine::job_indication(file, ch, jobid, source, severity, msgnum, format.text,
                                      msg_arg_pass(args)...);
}

template <typename... Args>
errinfo *job_worker_indication(FILE *file, const char *source, job_indication_severity_t severity,
                               int msgnum, msg_format<msg_pairs<Args...>> format,
                               const Args &...args) requires msg_args<Args...>
{
    return msg_engine::job_worker_indication(file, source, severity, msgnum, format.text,
                                             msg_arg_pass(args)...);
}
