// A small stand-in for the client execution service in a thread of the test:
// program 390113 version 1 on a loopback port, entered into the port cache so
// that "localhost" reaches it. Procedure 7 records audit messages; procedure
// 14 does the same unless the stub plays an older service that lacks it.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/qvr_auth/auditlog.h"
#include "qvr/lib/qvr_auth/qvrports.h"
#include "rpc/lib/pmap_clnt.h"
#include "rpc/lib/rpc_varp.h"
#include "rpc/lib/svc.h"
#include "rpc/lib/xdr.h"
#include "rpc/lib/xdr_records.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace stub {

struct recorded {
    unsigned long proc;
    std::string server;
    int32_t type;
    int32_t code;
    std::string text;
};

struct audit_in {
    char *server;
    int32_t type;
    errinfo message;
};

inline bool_t xdr_in7(XDR *x, void *p)
{
    auto *a = static_cast<audit_in *>(p);
    return __qjmo_xdr_string(x, &a->server, 4096) && xdr_errinfo(x, &a->message);
}

inline bool_t xdr_in14(XDR *x, void *p)
{
    auto *a = static_cast<audit_in *>(p);
    return __qjmo_xdr_string(x, &a->server, 4096) && __qjmo_xdr_int32_t(x, &a->type) &&
           xdr_errinfo(x, &a->message);
}

inline bool_t xdr_res(XDR *x, void *p) { return __qjmo_xdr_int32_t(x, static_cast<int32_t *>(p)); }

class Qvrexecd {
public:
    // A message sent for this server name is refused.
    static constexpr const char *kRefuse = "refusing.example";

    explicit Qvrexecd(bool typed) : typed_(typed) {}
    bool start()
    {
        thread_ = std::thread([this] { run(); });
        for (int i = 0; i < 500 && port_ == 0 && !failed_; ++i)
            usleep(10000);
        if (port_ == 0)
            return false;
        return populate_pmaps(QVREXECD_PROG, QVREXECD_VERS, IPPROTO_TCP, port_, 0) == 1;
    }
    ~Qvrexecd()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    std::vector<recorded> records()
    {
        std::lock_guard<std::mutex> g(lock_);
        return records_;
    }
    int calls(unsigned long proc)
    {
        std::lock_guard<std::mutex> g(lock_);
        return proc == 14 ? calls14_ : 0;
    }

private:
    static void dispatch(svc_req *r, SVCXPRT *x) { self()->serve(r, x); }
    static Qvrexecd *&self()
    {
        static Qvrexecd *s = nullptr;
        return s;
    }

    void serve(svc_req *r, SVCXPRT *x)
    {
        if (r->rq_proc == 0) {
            __qjmo_svc_sendreply(x, __qjmo_xdr_void, nullptr);
            return;
        }
        if (r->rq_proc == 14) {
            std::lock_guard<std::mutex> g(lock_);
            ++calls14_;
        }
        if (r->rq_proc != 7 && !(r->rq_proc == 14 && typed_)) {
            __qjmo_svcerr_noproc(x);
            return;
        }
        audit_in in{};
        xdrproc_t proc = r->rq_proc == 7 ? xdr_in7 : xdr_in14;
        if (!svc_getargs(x, proc, &in)) {
            __qjmo_svcerr_decode(x);
            svc_freeargs(x, proc, &in);
            return;
        }
        std::string server = in.server ? in.server : "";
        int32_t result = server == kRefuse ? 1 : 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            records_.push_back({r->rq_proc, server, in.type, in.message.code,
                                in.message.text ? in.message.text : ""});
        }
        __qjmo_svc_sendreply(x, xdr_res, &result);
        svc_freeargs(x, proc, &in);
    }

    void run()
    {
        self() = this;
        SVCXPRT *x = svc_tcp_create_loopback(AF_INET, 0, 0, 0);
        if (!x || !svc_register_and_auth(x, QVREXECD_PROG, QVREXECD_VERS, dispatch, 0, 0)) {
            failed_ = true;
            return;
        }
        port_ = x->xp_port;
        rpc_t_varp *b = get_rpc_t_varp();
        while (!stop_) {
            int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 50);
            if (n > 0)
                svc_getreq_poll(b->svc_pollfd, n);
        }
    }

    bool typed_;
    std::thread thread_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> failed_{false}, stop_{false};
    std::mutex lock_;
    std::vector<recorded> records_;
    int calls14_ = 0;
};

}  // namespace stub
