// The worker interface: one job and one job channel per thread, strung
// into the few steps a worker needs (open the channel and learn the
// daemon's version, register or add and initialise the job, report, end).
//
// State: the calling thread's qvr_t job fields (jobid, parent_jobid,
// ssnchn, ssnchn_owned, job_reqid, jobd_version, job_wait_timeout,
// job_worker_update_completion, job_worker_end_job) and its session's
// backup level. job_reqid is incremented before every request whose reply
// is awaited; job_worker_close_chnl is the only operation that clears jobid.
// Every wait for the daemon named below (the version's and the query's 60 s,
// the job wait, the end's 30 s) is cut to the receive deadline in force
// (qvr_recv_deadline_sec: QVR_MMD_RECV_TIMEOUT or the database's own) where
// that is shorter.
// No lock: everything is per thread. Operations return an errinfo of the
// calling thread's ring (release with err_free), absent on success; the
// state changed before a failure stays.
#pragma once

#include <cstdint>

#include "qvr/lib/jobs/jobreply.h"

struct attr;
struct errinfo;

// Daemon versions: assumed until the daemon answers, and the last one whose
// registrations take their attributes in a separate message.
constexpr uint32_t JOBD_VERSION_ASSUMED = 7300;
constexpr uint32_t JOBD_VERSION_ATTRS_APART = 8099;
// How long job_worker_end waits for the end's acknowledgement at most (the
// thread's job wait or the receive deadline where shorter), over every
// receive of the wait.
constexpr int64_t JOB_END_ACK_WAIT_SEC = 30;

// Opens the thread's channel (an open one is an error) and asks the
// daemon's version (60 s); without an answer the channel stays open and
// the version stays 7300.
errinfo *job_get_worker_channel(const char *server);
// Open the channel and register the thread's job. An absent host means the
// local host name; an absent server, the server found for the host.
errinfo *job_worker_init(const char *server, const char *host, job_type_t type, jobid_t parent,
                         const char *name);
errinfo *job_worker_init_with_attrs(const char *server, const char *host, job_type_t type,
                                    jobid_t parent, const char *name, attr *attrs);
// Register on the open channel; the parent is read back from the job
// database (an id out of range there is an error).
errinfo *job_get_worker_jobid(job_type_t type, jobid_t parent, const char *host, const char *name);
errinfo *job_get_worker_jobid_with_attrs(job_type_t type, jobid_t parent, const char *host,
                                         const char *name, attr *attrs);
// Add a job record on the open channel; its id becomes the thread's job.
// The id is awaited for the thread's job wait, as a registration's is.
errinfo *job_worker_add(const char *host, const char *name, job_type_t type, jobid_t parent);
errinfo *job_worker_add_with_attrs(const char *host, const char *name, job_type_t type,
                                   jobid_t parent, attr *attrs);
errinfo *job_worker_init_with_id(const char *server, jobid_t jobid, const char *host,
                                 job_type_t type, jobid_t parent, const char *name);
errinfo *job_worker_add_and_init(const char *server, const char *host, const char *name,
                                 job_type_t type, jobid_t parent, attr *attrs);
// Sends the completion attributes (when given and enabled), then the end
// of the job, waits up to 30 s (or the thread's job wait) for its
// acknowledgement and closes the channel (the exit status's answer gets what
// is left of that time, so the whole end holds it). A failure answer to the end, or
// no answer in that time, ends the wait with its error; a window that runs
// out on replies to other requests is "Request timed out." (152393).
errinfo *job_worker_end(uint32_t exit_code, attr *completion);
// Clears jobid; sends the exit status and closes the thread's channel.
void job_worker_close_chnl(uint32_t exit_code);
errinfo *job_worker_progress_msg(const char *text);
// Also the session's backup level; a send failure is printed, not returned.
void job_worker_update_level(int level);
errinfo *job_add_worker_savejob_jobid(const char *host);
errinfo *job_worker_send_backup_stats(int64_t savetime, attr *stats, const qjui_t *ssid);
errinfo *job_worker_get_job_state(const char *jobid_text, job_type_t type, job_state_t *state);
errinfo *job_worker_delay_end_job_msg(const job_timeout *timeout);
errinfo *job_worker_wait_for_response(const job_timeout *timeout, job_response *reply);
// The thread's job wait as it holds: cut to the receive deadline.
job_timeout job_get_wait_timeout();
void job_set_wait_timeout(int64_t sec, int64_t usec);
