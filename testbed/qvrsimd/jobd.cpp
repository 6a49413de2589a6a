// The stand-in's job daemon (see jobd.h).
#include "testbed/qvrsimd/jobd.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/ssn_msg.h"
#include "rpc/lib/ssn_registry.h"
#include "rpc/lib/ssn_wire.h"
#include "rpc/lib/svc.h"
#include "rpc/lib/xdr.h"
#include "testbed/qvrsimd/authsvc.h"

namespace {

// The threads serving sessions. At the end of the program their
// connections are shut down and the threads joined, so that none runs on
// while the process state is torn down.
struct runner {
    std::thread thread;
    bool done = false;  // under the mutex; the session is then being destroyed
    int fd = -1;
};

struct runners {
    std::mutex mx;
    std::list<std::unique_ptr<runner>> list;

    ~runners()
    {
        {
            std::lock_guard<std::mutex> lock(mx);
            for (auto &r : list)
                if (!r->done && r->fd != -1)
                    shutdown(r->fd, SHUT_RDWR);
        }
        for (auto &r : list)
            if (r->thread.joinable())
                r->thread.join();
    }

    // Joins the threads that have finished; callers hold the mutex.
    void reap_locked()
    {
        for (auto it = list.begin(); it != list.end();) {
            if ((*it)->done) {
                if ((*it)->thread.joinable())
                    (*it)->thread.join();
                it = list.erase(it);
            } else {
                ++it;
            }
        }
    }
};

runners &Runners()
{
    static runners r;
    return r;
}

// The session entry of a connection that is about to become a channel: a
// common record that only has to be found and destroyed.
int entry_pending(ssnchnl *) { return 2; }
void entry_destroy(ssnchnl *s)
{
    if (!s)
        return;
    ssn_unregister(s);
    ssncommon_destroy_callback_entries(s);
    std::free(s);
}
void entry_destroy_varp(ssnchnl *s, rpc_t_varp *) { entry_destroy(s); }

const ssnchnl_ops Entry_ops = [] {
    ssnchnl_ops o{};
    o.pending = entry_pending;
    o.ssndestroy = entry_destroy;
    o.ssndestroy_varp = entry_destroy_varp;
    return o;
}();

// An echo request: its data and a progress note one-way, then the answer.
errinfo *on_echo(ssnchnl *s, void *, const ssnchnl_message_header *hdr)
{
    qvrsimd_jobd_echo req{};
    errinfo *err = s->ops->getbody(s, &req, reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo));
    if (!err && hdr->reqtype != SSNCHNL_REQUEST) {
        DPRINTF(3, "qvrsimd jobd: echo message %u without a request dropped\n", hdr->reqid);
    } else if (!err) {
        ssnchnl_stdio_msg out{req.len, req.data};
        err = s->ops->sendmsg(s, QVRSIMD_JOBD_MSG_OUTPUT, SSNCHNL_NOREPLY, &out,
                              reinterpret_cast<xdrproc_t>(xdr_ssnchnl_stdio_msg));
        qvrsimd_jobd_progress prog{req.seq, req.len};
        if (!err)
            err = s->ops->sendmsg(s, QVRSIMD_JOBD_MSG_PROGRESS, SSNCHNL_NOREPLY, &prog,
                                  reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_progress));
        if (!err) {
            std::vector<char> rev(req.data, req.data + req.len);
            for (size_t i = 0, j = rev.size(); i + 1 < j; ++i, --j)
                std::swap(rev[i], rev[j - 1]);
            qvrsimd_jobd_echo rep{req.seq, req.len, rev.data()};
            err = s->ops->sendmsg(s, QVRSIMD_JOBD_MSG_ECHO_REPLY, SSNCHNL_RESPONSE, &rep,
                                  reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo));
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_qvrsimd_jobd_echo), &req);
    return err;
}

// Serves one session until the client's exit status closes it or the
// connection goes.
void serve(ssnchnl *s, runner *self)
{
    struct finish {
        ssnchnl *s;
        runner *self;
        ~finish()
        {
            {
                std::lock_guard<std::mutex> lock(Runners().mx);
                self->done = true;
            }
            s->ops->ssndestroy(s);
        }
    } at_end{s, self};
    if (!s->ops->reregister(s)) {
        std::fprintf(stderr, "qvrsimd jobd: cannot register session %x\n", s->ssnid);
        return;
    }
    if (errinfo *e = ssncommon_set_callback(s, QVRSIMD_JOBD_MSG_ECHO, on_echo, nullptr)) {
        std::fprintf(stderr, "qvrsimd jobd: %s\n", e->text ? e->text : "no handler");
        err_free(e);
        return;
    }
    while (s->ops->pending(s) != 0) {
        if (errinfo *e = s->ops->dispatch(s)) {
            DPRINTF(3, "qvrsimd jobd: session %x ends: %s\n", s->ssnid, e->text ? e->text : "");
            err_free(e);
            break;
        }
    }
    ssnchnl_exitinfo info{};
    s->ops->exitinfo(s, &info);
    DPRINTF(3, "qvrsimd jobd: session %x exited with status %s%u\n", s->ssnid,
            info.exit_status_known ? "" : "(unknown) ", info.exit_status);
}

void reply_error(SVCXPRT *xprt, errinfo *e)
{
    ssnchnl_start_reply reply{};
    reply.status = SSNCHNL_START_ERROR;
    if (e)
        err_dup2(e, &reply.u.err);
    __qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply);
    err_free(e);
}

void proc_session(svc_req *request, SVCXPRT *xprt)
{
    ssnchnl_start_req *req = nullptr;
    if (!svc_getargs(xprt, xdr_ssnchnl_start_req_p, &req)) {
        svc_freeargs(xprt, xdr_ssnchnl_start_req_p, &req);
        __qjmo_svcerr_decode(xprt);
        return;
    }
    const bool job = req && req->first == QVRSIMD_JOBD_SEL_FIRST &&
                     req->second == QVRSIMD_JOBD_SEL_SECOND && req->third == QVRSIMD_JOBD_SEL_THIRD;
    svc_freeargs(xprt, xdr_ssnchnl_start_req_p, &req);
    if (!job) {
        reply_error(xprt, err_setstr(1, EINVAL, "The job daemon offers no such session"));
        return;
    }
    if (xprt->xp_ssn_entry) {
        reply_error(xprt, err_setstr(1, EBUSY, "The connection is already becoming a session"));
        return;
    }
    ssnchnl *entry = ssncommon_init_ssn();
    if (!entry) {
        reply_error(xprt, err_set(1, ENOMEM));
        return;
    }
    entry->ops = &Entry_ops;
    entry->fds[0] = xprt->xp_sock;
    if (!ssncommon_register(entry)) {
        int e = errno;
        entry_destroy(entry);
        reply_error(xprt, err_set(1, e ? e : EINVAL));
        return;
    }
    xprt->xp_ssn_entry = entry;

    ssnchnl_start_reply reply{};
    reply.status = SSNCHNL_START_OK;
    if (!__qjmo_svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(xdr_ssnchnl_start_reply), &reply)) {
        xprt->xp_ssn_entry = nullptr;
        entry_destroy(entry);
        return;
    }
    ssnchnl *s = create_msgssn_svc_req(request);
    if (!s) {
        std::fprintf(stderr, "qvrsimd jobd: cannot turn the connection into a session: %s\n",
                     std::strerror(errno));
        return;
    }
    // The session leaves this worker's registry for a thread of its own.
    ssn_unregister(s);
    runners &rs = Runners();
    std::lock_guard<std::mutex> lock(rs.mx);
    rs.reap_locked();
    try {
        auto r = std::make_unique<runner>();
        r->fd = s->fds[0];
        runner *self = r.get();
        rs.list.push_back(std::move(r));
        self->thread = std::thread(serve, s, self);
    } catch (...) {
        if (!rs.list.empty() && !rs.list.back()->thread.joinable())
            rs.list.pop_back();
        s->ops->ssndestroy(s);
    }
}

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    switch (request->rq_proc) {
    case 0:
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        break;
    case QVRSIMD_JOBD_PROC_SESSION:
        proc_session(request, xprt);
        break;
    default:
        __qjmo_svcerr_noproc(xprt);
        break;
    }
}

}  // namespace

bool qvrsimd_jobd_start(qvrsimd_ctx &ctx)
{
    if (!qvrsimd_authsvc_server_cred(QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS))
        return false;
    return qvrsimd_register(ctx, QVRSIMD_JOBD_PROG, QVRSIMD_JOBD_VERS, dispatch);
}
