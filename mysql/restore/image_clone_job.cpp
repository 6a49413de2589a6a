// The recover clone job: its channel handlers, the job requests and the wait.
#include "mysql/restore/image_clone_job.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/net/qjsocket.h"
#include "liblocal/proc/qjpwd.h"
#include "liblocal/proc/qjuser.h"
#include "liblocal/text/qjargv.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobchannel.h"
#include "qvr/lib/jobs/jobreply.h"
#include "qvr/lib/jobs/jobrequest.h"
#include "rpc/lib/ssn/ssn_msg.h"
#include "rpc/lib/ssn/ssn_registry.h"

namespace {

constexpr uint32_t kStdout = 21, kStderr = 22, kState = 50, kExit = 80, kResponse = 170;
constexpr job_type_t kCloneJob = 7;
constexpr int kPollMs = 60000;
constexpr int kDefaultQuietS = 3600;
constexpr int kInitWaitS = 600;

template <typename T>
xdrproc_t xp(bool_t (*f)(XDR *, T *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

clone_job_wait *wait_of(void *user)
{
    return static_cast<clone_job_wait *>(user);
}

errinfo *on_stdio(ssnchnl *s, void *, const ssnchnl_message_header *hdr)
{
    ssnchnl_job_stdio_msg msg{};
    if (errinfo *e = s->ops->getbody(s, &msg, xp(xdr_ssnchnl_job_stdio_msg)))
        return e;
    FILE *out = hdr->msgtype == kStderr ? stderr : stdout;
    if (msg.data && msg.len)
        std::fwrite(msg.data, 1, msg.len, out);
    std::fflush(out);
    __qjmo_xdr_free(xp(xdr_ssnchnl_job_stdio_msg), &msg);
    return nullptr;
}

errinfo *on_state(ssnchnl *s, void *user, const ssnchnl_message_header *)
{
    job_update_state_args msg{};
    if (errinfo *e = s->ops->getbody(s, &msg, xp(xdr_job_update_state_args)))
        return e;
    clone_job_wait *w = wait_of(user);
    w->state = static_cast<int32_t>(msg.state);
    if (msg.state == 10) {
        DPRINTF(1, "Recover Clone Job Created\n");
    } else if (msg.state == 30) {
        DPRINTF(1, "Recover Clone Job Started\n");
    } else if (msg.state == 70) {
        DPRINTF(1, "Recover Clone Job Completed\n");
        w->done = 1;
    }
    return nullptr;
}

errinfo *on_exit_status(ssnchnl *s, void *user, const ssnchnl_message_header *)
{
    job_exit_status msg{};
    if (errinfo *e = s->ops->getbody(s, &msg, xp(xdr_job_exit_status)))
        return e;
    if (msg.valid)
        wait_of(user)->exit_code = msg.exit_code;
    return nullptr;
}

errinfo *on_response(ssnchnl *s, void *, const ssnchnl_message_header *)
{
    job_response msg{};
    errinfo *e = s->ops->getbody(s, &msg, xp(xdr_job_response));
    __qjmo_xdr_free(xp(xdr_job_response), &msg);
    return e;
}

errinfo *on_closed(const ssnchnl_exitinfo *, void *user)
{
    std::fprintf(stderr, "Session closed by qvrjobd\n");
    wait_of(user)->closed = 1;
    wait_of(user)->done = 1;
    return nullptr;
}

errinfo *open_channel(const char *server, ssnchnl **channel)
{
    ssnchnl_start_reply *reply = create_jobs_channel(server, 1, channel);
    errinfo *e = nullptr;
    if (!reply)
        return msg_create(76671, 55000, "Could not create session with qvrjobd: Unknown error\n");
    if (reply->status != 0)
        e = msg_create(76670, 55000, "Could not create session with qvrjobd on %s: %s\n",
                       ARGDESC_STRING, server ? server : "", ARGDESC_STRING,
                       reply->u.err.text ? reply->u.err.text : "");
    __qjmo_xdr_free(xp(xdr_ssnchnl_start_reply), reply);
    std::free(reply);
    return e;
}

// Steps 3 and 4: the clone job registered; its id.
errinfo *register_job(ssnchnl *channel, const char *host, int quiet_limit_s, jobid_t *jobid)
{
    if (errinfo *e = init_job(channel, 0, kCloneJob, host, "bbb_tape_clone_staging", 0, 0, 0, 1)) {
        msg_print(95049, 55000, MSG_STDERR, "Failed to initialize recover clone staging job");
        return e;
    }
    const job_timeout deadline{std::min(kInitWaitS, quiet_limit_s), 0};
    job_response reply{};
    errinfo *e = job_wait_for_response(channel, &deadline, &reply);
    std::string failure;
    if (e)
        failure = e->text ? e->text : "";
    else if (!reply.hdr.success)
        failure = reply.body.type == 8 && reply.body.u.err.text ? reply.body.u.err.text
                                                                : "the job was refused";
    else if (!reply.hdr.jobid)
        failure = "no job id";
    *jobid = reply.hdr.jobid;
    err_free(e);
    __qjmo_xdr_free(xp(xdr_job_response), &reply);
    if (failure.empty())
        return nullptr;
    return msg_create(95050, 55000,
                      "Failed to get initialization response from qvrjobd: for recover clone "
                      "job %s\n",
                      ARGDESC_STRING, failure.c_str());
}

// Step 7, with the deadline a wait on a server needs.
errinfo *wait_for_job(clone_job_wait &wait, int quiet_limit_s)
{
    time_t last_heard = qj_time(nullptr);
    int32_t last_state = wait.state;
    while (!wait.done) {
        const int n = ssn_poll(kPollMs < quiet_limit_s * 1000 ? kPollMs : quiet_limit_s * 1000);
        if (n < 0 && errno != EINTR)
            msg_print(75760, 55000, MSG_STDERR, "poll() error: %s\n", ARGDESC_ERRSTR,
                      std::strerror(errno));
        if (n == 0)
            DPRINTF(1, "Recover Clone Job Still Running \n");
        if (n > 0 || wait.state != last_state) {
            last_heard = qj_time(nullptr);
            last_state = wait.state;
        }
        if (!wait.done && qj_time(nullptr) - last_heard >= quiet_limit_s)
            return msg_create(0, 55000,
                              "The clone job sent nothing for %s seconds; the staging is "
                              "given up.\n",
                              ARGDESC_STRING, std::to_string(quiet_limit_s).c_str());
    }
    return nullptr;
}

}  // namespace

errinfo *clone_job_register_callbacks(ssnchnl *channel, clone_job_wait *wait)
{
    const struct {
        uint32_t type;
        ssnchnl_handler_fn handler;
    } table[] = {{kStdout, on_stdio},
                 {kStderr, on_stdio},
                 {kState, on_state},
                 {kExit, on_exit_status}};
    for (const auto &row : table) {
        if (errinfo *e = ssncommon_set_callback(channel, row.type, row.handler, wait)) {
            errinfo *out = msg_create(76669, 55000,
                                      "Failed to register session channel "
                                      "callback: %s\n",
                                      ARGDESC_STRING, e->text ? e->text : "");
            err_free(e);
            return out;
        }
    }
    channel->exit_callback = on_closed;
    channel->exit_user_data = wait;
    return nullptr;
}

errinfo *recover_clone_job_within(const char *server, const char *ssid, const char *pool,
                                  uint64_t *, int quiet_limit_s)
{
    ssnchnl *channel = nullptr;
    if (errinfo *e = open_channel(server, &channel))
        return e;
    ssn_hold(channel);
    clone_job_wait wait;
    errinfo *e = clone_job_register_callbacks(channel, &wait);
    if (e)
        msg_print(95048, 55000, MSG_STDERR,
                  "Failed to initialize callback for recover clone job \n");
    char host[256] = "localhost";
    qj_gethostname(host, sizeof host);
    jobid_t jobid = 0;
    if (!e)
        e = register_job(channel, host, quiet_limit_s, &jobid);
    // The daemon's later responses (to the run request) are not waited for.
    if (!e)
        e = ssncommon_set_callback(channel, kResponse, on_response, &wait);
    if (!e) {
        char *argv[] = {const_cast<char *>("qvrclone"), const_cast<char *>("-s"),
                        const_cast<char *>(server),     const_cast<char *>("-y"),
                        const_cast<char *>("3 days"),   const_cast<char *>("-b"),
                        const_cast<char *>(pool),       const_cast<char *>("-S"),
                        const_cast<char *>(ssid),       nullptr};
        char *command = command_string(argv, 1, nullptr, 0);
        char user[256] = "";
        getusername(user, sizeof user);
        DPRINTF(1, "Executing clone command %s\n", command ? command : "");
        errinfo *c = command ? create_job(channel, kCloneJob, host, "clone_recover_cmd", nullptr,
                                          command, 1, user, nullptr, 0, jobid, 0, 0, 1)
                             : err_set(1, ENOMEM);
        std::free(command);
        if (c) {
            e = msg_create(95051, 55000, "Failed to create recover clone job %s\n", ARGDESC_STRING,
                           c->text ? c->text : "");
            err_free(c);
        }
    }
    if (!e)
        e = wait_for_job(wait, quiet_limit_s);
    close_jobs_chnl(channel);
    return e;
}

errinfo *clone_job_quiet_limit(int *seconds)
{
    const char *text = qj_getenv("QVR_CLONE_JOB_TIMEOUT");
    *seconds = kDefaultQuietS;
    if (!text)
        return nullptr;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (errno || end == text || *end || n <= 0 || n > 86400 * 365)
        return msg_create(0, 55000,
                          "The value '%s' of QVR_CLONE_JOB_TIMEOUT is not a whole number of "
                          "seconds above 0.\n",
                          ARGDESC_STRING, text);
    *seconds = static_cast<int>(n);
    return nullptr;
}

errinfo *recover_clone_job(const char *server, const char *ssid, const char *pool,
                           uint64_t *clone_id)
{
    int quiet = kDefaultQuietS;
    if (errinfo *e = clone_job_quiet_limit(&quiet))
        return e;
    return recover_clone_job_within(server, ssid, pool, clone_id, quiet);
}

errinfo *stage_saveset_clone(const char *server, const char *ssid, const char *pool,
                             uint64_t *clone_id)
{
    return recover_clone_job(server, ssid, pool, clone_id);
}
