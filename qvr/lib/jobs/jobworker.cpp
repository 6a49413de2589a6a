// The worker interface: one job and one job channel per thread in a few steps.
#include "qvr/lib/jobs/jobworker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "liblocal/net/qjsocket.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/client/findserver.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/rap/resource.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/ssn/ssn_registry.h"
#include "liblocal/text/qjtime.h"

namespace {

constexpr job_timeout Version_wait{60, 0};
constexpr job_timeout Query_wait{60, 0};

// A wait for the daemon, cut to the receive deadline in force where that is
// shorter: a frozen server fails the job's requests as it fails a session's.
job_timeout within_deadline(job_timeout wait)
{
    const int64_t deadline = qvr_recv_deadline_sec();
    if (deadline > 0 && (wait.sec > deadline || (wait.sec == deadline && wait.usec > 0)))
        return {deadline, 0};
    return wait;
}

job_timeout wait_timeout(const qvr_t *t)
{
    return within_deadline({t->job_wait_timeout.tv_sec, t->job_wait_timeout.tv_usec});
}

// Clears the job, sends the exit status (a request the daemon answers, so
// waited for at most wait_sec; 0: an answer already there) and closes the
// thread's channel.
void close_channel(qvr_t *t, uint32_t exit_code, int64_t wait_sec)
{
    t->jobid = 0;
    if (!t->ssnchn)
        return;
    timeval wait{static_cast<time_t>(wait_sec), 0};
    if (errinfo *e = t->ssnchn->ops->ssncontrol(t->ssnchn, SSN_CTL_SET_TIMEOUT, &wait))
        err_free(e);
    uint32_t status = exit_code;
    if (errinfo *e = t->ssnchn->ops->ssncontrol(t->ssnchn, SSN_CTL_EXIT_STATUS, &status))
        err_free(e);
    close_jobs_chnl(t->ssnchn);
    t->ssnchn = nullptr;
}

void local_host(char *buf, size_t size)
{
    if (qj_gethostname(buf, size) != 0 || !buf[0])
        std::snprintf(buf, size, "localhost");
}

// The parent's id from the job database, range-checked.
errinfo *read_parent(qvr_t *t)
{
    char id[JOBID_STR_SIZE];
    std::snprintf(id, sizeof id, "%u", t->jobid);
    attr *query = nullptr, *names = nullptr;
    attrlist_set(&query, "job id", id);
    attrlist_set(&names, "parent job id", nullptr);
    ++t->job_reqid;
    errinfo *e = resdb_query_jobdb(t->ssnchn, query, names, 1, t->job_reqid);
    attrlist_free(query);
    attrlist_free(names);
    if (e)
        return e;
    reslist *list = nullptr;
    const job_timeout wait = wait_timeout(t);
    if ((e = job_get_response_reslist(t->ssnchn, &wait, t->job_reqid, nullptr, &list)))
        return e;
    if (list) {
        const char *text = attrlist_getvalue(list->res.attrs, "parent job id");
        jobid_t parent = 0;
        if (text && !str_to_jobid(text, &parent))
            e = msg_create(0, 52000,
                           "The job daemon sent the parent job id '%s', which is not a job id.\n",
                           ARGDESC_STRING, text);
        else
            t->parent_jobid = parent;
        reslist_free(list);
    }
    return e;
}

errinfo *register_job(job_type_t type, jobid_t parent, const char *host, const char *name,
                      attr *attrs)
{
    qvr_t *t = get_qvr_t_varp();
    if (!host || !name || !t->ssnchn)
        return msg_create(86862, 95004,
                          "Unable to retrieve job ID from the job daemon server: the host name "
                          "is missing.");
    ++t->job_reqid;
    const bool together = attrs && t->jobd_version > JOBD_VERSION_ATTRS_APART;
    errinfo *e = together ? init_job_with_attrs(t->ssnchn, 0, type, host, name, parent, 0, 0, attrs,
                                                t->job_reqid)
                          : init_job(t->ssnchn, 0, type, host, name, parent, 0, 0, t->job_reqid);
    if (e)
        return e;
    const job_timeout wait = wait_timeout(t);
    if ((e = job_get_response_jobid_no_state(t->ssnchn, &wait, t->job_reqid, &t->jobid)))
        return e;
    if (attrs && !together)
        if ((e = job_add_attrs(t->ssnchn, t->jobid, attrs, 0)))
            return e;
    return read_parent(t);
}

errinfo *worker_init(const char *server, const char *host, job_type_t type, jobid_t parent,
                     const char *name, attr *attrs)
{
    char here[256];
    if (!host) {
        local_host(here, sizeof here);
        host = here;
    }
    char *found = server ? nullptr : qvr_findserver(host, nullptr, 0);
    errinfo *e = job_get_worker_channel(server ? server : found);
    if (!e)
        e = register_job(type, parent, host, name, attrs);
    if (!e && get_qvr_t_varp()->jobid == 0)
        e = msg_create(86857, 95004, "Cannot establish job ID with server.");
    std::free(found);
    return e;
}

errinfo *worker_add(const char *host, const char *name, job_type_t type, jobid_t parent,
                    attr *attrs)
{
    qvr_t *t = get_qvr_t_varp();
    char here[256];
    if (!host) {
        local_host(here, sizeof here);
        host = here;
    }
    ++t->job_reqid;
    const bool together = attrs && t->jobd_version > JOBD_VERSION_ATTRS_APART;
    errinfo *e = together ? add_job_with_attrs(t->ssnchn, type, host, name, parent, 0, 0, attrs,
                                               t->job_reqid)
                          : add_job(t->ssnchn, type, host, name, parent, 0, 0, t->job_reqid);
    if (e)
        return e;
    // Bounded as a registration is: a frozen daemon must not hold the add.
    const job_timeout wait = wait_timeout(t);
    if ((e = job_get_response_jobid_no_state(t->ssnchn, &wait, t->job_reqid, &t->jobid)))
        return e;
    if (attrs && !together) {
        if ((e = job_add_attrs(t->ssnchn, t->jobid, attrs, 0)))
            return e;
        attr *copy = attrlist_dup(attrs);
        e = build_add_notif(&copy, name, type, t->jobid);
        if (!e)
            e = job_send_attrlist(t->ssnchn, t->jobid, 0, copy, 0);
        attrlist_free(copy);
    }
    return e;
}

}  // namespace

errinfo *job_get_worker_channel(const char *server)
{
    qvr_t *t = get_qvr_t_varp();
    if (t->ssnchn)
        return msg_create(86861, 95004,
                          "Unable to set up a channel to the job daemon: the job session channel "
                          "is already opened.");
    int owned = 1;
    if (errinfo *e = job_get_channel(server, &t->ssnchn, &owned))
        return e;
    t->ssnchn_owned = owned;
    t->jobd_version = JOBD_VERSION_ASSUMED;
    ++t->job_reqid;
    if (errinfo *e = job_query_version(t->ssnchn, 0, t->job_reqid))
        return e;
    uint32_t version = t->jobd_version;
    const job_timeout wait = within_deadline(Version_wait);
    errinfo *e = job_get_response_version(t->ssnchn, &wait, t->job_reqid, nullptr, &version);
    if (!e)
        t->jobd_version = version;
    return e;
}

errinfo *job_worker_init(const char *server, const char *host, job_type_t type, jobid_t parent,
                         const char *name)
{
    return worker_init(server, host, type, parent, name, nullptr);
}

errinfo *job_worker_init_with_attrs(const char *server, const char *host, job_type_t type,
                                    jobid_t parent, const char *name, attr *attrs)
{
    return worker_init(server, host, type, parent, name, attrs);
}

errinfo *job_get_worker_jobid(job_type_t type, jobid_t parent, const char *host, const char *name)
{
    return register_job(type, parent, host, name, nullptr);
}

errinfo *job_get_worker_jobid_with_attrs(job_type_t type, jobid_t parent, const char *host,
                                         const char *name, attr *attrs)
{
    return register_job(type, parent, host, name, attrs);
}

errinfo *job_worker_add(const char *host, const char *name, job_type_t type, jobid_t parent)
{
    return worker_add(host, name, type, parent, nullptr);
}

errinfo *job_worker_add_with_attrs(const char *host, const char *name, job_type_t type,
                                   jobid_t parent, attr *attrs)
{
    return worker_add(host, name, type, parent, attrs);
}

errinfo *job_worker_init_with_id(const char *server, jobid_t jobid, const char *host,
                                 job_type_t type, jobid_t parent, const char *name)
{
    if (!host)
        return msg_create(86858, 95004,
                          "Unable to initialize worker job: the host name is missing.");
    if (!name)
        return msg_create(86859, 95004,
                          "Unable to initialize worker job: the job name is missing.");
    errinfo *opened = job_get_worker_channel(server);
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn)
        return opened;
    err_free(opened);
    ++t->job_reqid;
    if (errinfo *e = init_job(t->ssnchn, jobid, type, host, name, parent, 0, 0, t->job_reqid))
        return e;
    const job_timeout wait = wait_timeout(t);
    return job_get_response_jobid_no_state(t->ssnchn, &wait, t->job_reqid, &t->jobid);
}

errinfo *job_worker_add_and_init(const char *server, const char *host, const char *name,
                                 job_type_t type, jobid_t parent, attr *attrs)
{
    if (errinfo *e = job_get_worker_channel(server))
        return e;
    if (errinfo *e = job_worker_add_with_attrs(host, name, type, parent, attrs))
        return e;
    return job_worker_init_with_id(server, get_qvr_t_varp()->jobid, host, type, parent, name);
}

errinfo *job_worker_end(uint32_t exit_code, attr *completion)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn || !t->jobid)
        return nullptr;
    if (completion && t->job_worker_update_completion)
        if (errinfo *e = job_update_completion(t->ssnchn, t->jobid, completion, 0))
            return e;
    if (!t->job_worker_end_job)
        return nullptr;
    ++t->job_reqid;
    errinfo *result = end_job(t->ssnchn, t->jobid, exit_code, t->job_reqid);
    // Every receive of the end (the acknowledgement, the exit status's
    // answer) waits what is left of one window, not the channel's own 240 s:
    // a frozen daemon holds a failed job's end that long at most.
    const job_timeout job_wait = wait_timeout(t);
    const auto window =
        std::min<std::chrono::microseconds>(std::chrono::seconds(JOB_END_ACK_WAIT_SEC),
                                            std::chrono::seconds(job_wait.sec) +
                                                std::chrono::microseconds(job_wait.usec));
    const int64_t until = qj_monotonic_us() + window.count();
    auto seconds_left = [&] {
        const int64_t left = until - qj_monotonic_us();
        return left > 0 ? (left + 999999) / 1000000 : 0;
    };
    bool answered = false;
    while (!result && seconds_left() > 0) {
        const job_timeout wait{seconds_left(), 0};
        job_response reply{};
        if ((result = job_wait_for_response(t->ssnchn, &wait, &reply))) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
            break;
        }
        answered = reply.hdr.reqid == t->job_reqid;
        // The answer to the end, success or not, ends the wait.
        if (answered && reply.body.type == JOB_RESP_ERRINFO)
            result = err_dup(&reply.body.u.err);
        else if (answered && !reply.hdr.success)
            result = msg_create(152396, 52000, "Response did not succeed.\n");
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
        if (answered)
            break;
    }
    // The window ran out on other requests' replies (or was none at all):
    // a job the daemon never saw end is not reported ended.
    if (!result && !answered)
        result = msg_create(152393, 12000, "Request timed out.\n");
    // The exit status still goes, but its answer gets only what is left: a
    // daemon that let the window pass is not waited for again.
    close_channel(t, exit_code, std::max<int64_t>(0, seconds_left()));
    return result;
}

void job_worker_close_chnl(uint32_t exit_code)
{
    qvr_t *t = get_qvr_t_varp();
    close_channel(t, exit_code, wait_timeout(t).sec);
}

errinfo *job_worker_progress_msg(const char *text)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn || !t->jobid)
        return nullptr;
    return job_progress_message(t->ssnchn, t->jobid, text, 0);
}

void job_worker_update_level(int level)
{
    qvr_t *t = get_qvr_t_varp();
    t->sc.sc_level = level;
    attr *list = nullptr;
    attrlist_set(&list, "level", leveltoname(level));
    errinfo *e = job_add_attrs(t->ssnchn, t->jobid, list, 0);
    attrlist_free(list);
    if (e) {
        msg_print(86866, e->code, MSG_STDERR, "Cannot send attributes to the job daemon: %s\n",
                  ARGDESC_ERRINFO, e);
        err_free(e);
    }
}

errinfo *job_add_worker_savejob_jobid(const char *host)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->jobid)
        return msg_create(188942, 95004,
                          "Unable to determine the current job ID for adding the job "
                          "information.");
    char here[256];
    if (!host || !*host || *host == ' ') {
        local_host(here, sizeof here);
        host = here;
    }
    char id[JOBID_STR_SIZE];
    jobid_to_str(t->jobid, id, sizeof id);
    attr *list = nullptr;
    attrlist_set(&list, "type", "save job");
    attrlist_set(&list, "job notification type", "job add");
    attrlist_set(&list, "QX Client name/id", host);
    attrlist_set(&list, "job id", id);
    errinfo *e = job_send_attrlist(t->ssnchn, t->jobid, 0, list, 0);
    attrlist_free(list);
    if (!e)
        return nullptr;
    errinfo *wrapped = msg_create(188943, 95004,
                                  "Unable to add the job information with ID %d: %s.\n",
                                  ARGDESC_INT, id, ARGDESC_ERRINFO, e);
    err_free(e);
    return wrapped;
}

errinfo *job_worker_send_backup_stats(int64_t savetime, attr *stats, const qjui_t *ssid)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn)
        return nullptr;
    return send_backup_statistics(t->ssnchn, savetime, stats, 0, ssid);
}

errinfo *job_worker_get_job_state(const char *jobid_text, job_type_t type, job_state_t *state)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->ssnchn || !jobid_text || !state) {
        errno = EINVAL;
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    }
    attr *query = nullptr, *names = nullptr;
    if (type != -1)
        attrlist_set(&query, "type", jobtype_to_str(type));
    attrlist_set(&query, "job id", jobid_text);
    attrlist_set(&names, "job state", nullptr);
    ++t->job_reqid;
    reslist *list = nullptr;
    const job_timeout wait = within_deadline(Query_wait);
    errinfo *e = resdb_query_jobdb_and_wait(t->ssnchn, query, names, 1, t->job_reqid, &wait, &list);
    attrlist_free(query);
    attrlist_free(names);
    if (e) {
        errinfo *wrapped = msg_create(97276, 93000,
                                      "The jobs database query produced an error: %s\n",
                                      ARGDESC_ERRINFO, e);
        err_free(e);
        return wrapped;
    }
    *state = list ? str_to_jobstate(attrlist_getvalue(list->res.attrs, "job state")) : 0;
    reslist_free(list);
    return nullptr;
}

errinfo *job_worker_delay_end_job_msg(const job_timeout *timeout)
{
    qvr_t *t = get_qvr_t_varp();
    uint32_t reqid = 0;
    if (timeout)
        reqid = ++t->job_reqid;
    if (errinfo *e = job_delay_end_job_msg(t->ssnchn, t->jobid, reqid))
        return e;
    if (!timeout)
        return nullptr;
    job_response reply{};
    errinfo *e = job_wait_for_response(t->ssnchn, timeout, &reply);
    if (!e && reply.body.type == JOB_RESP_ERRINFO)
        e = err_dup(&reply.body.u.err);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_job_response), &reply);
    return e;
}

errinfo *job_worker_wait_for_response(const job_timeout *timeout, job_response *reply)
{
    return job_wait_for_response(get_qvr_t_varp()->ssnchn, timeout, reply);
}

job_timeout job_get_wait_timeout()
{
    return wait_timeout(get_qvr_t_varp());
}

void job_set_wait_timeout(int64_t sec, int64_t usec)
{
    qvr_t *t = get_qvr_t_varp();
    t->job_wait_timeout.tv_sec = sec;
    t->job_wait_timeout.tv_usec = usec;
}
