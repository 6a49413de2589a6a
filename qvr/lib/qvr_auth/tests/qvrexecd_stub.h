// A small stand-in for the client execution service in a thread of the test:
// program 390113 version 1 on a loopback port, entered into the port cache so
// that "localhost" reaches it. Procedure 7 records audit messages; procedure
// 14 does the same unless the stub plays an older service that lacks it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "messages/msgrec.h"
#include "qvr/lib/qvr_auth/auditlog.h"
#include "qvr/lib/qvr_auth/qvrports.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "testbed/qvrsimd/svc_tcp.h"
#include "testutil/svc_thread.h"

namespace stub {

// A port with nothing listening on it.
inline uint16_t closed_port()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// A loopback port that takes connections and never answers, as a frozen
// service: the kernel completes the connections, nothing reads them.
class SilentPort {
public:
    SilentPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&a), len) != 0 ||
            listen(fd_, 64) != 0 || getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~SilentPort()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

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

inline bool_t xdr_res(XDR *x, void *p)
{
    return __qjmo_xdr_int32_t(x, static_cast<int32_t *>(p));
}

class Qvrexecd {
public:
    // A message sent for this server name is refused.
    static constexpr const char *kRefuse = "refusing.example";

    explicit Qvrexecd(bool typed) : typed_(typed) {}
    bool start()
    {
        auto setup = [this] {
            self() = this;
            return true;
        };
        if (!svc_.start(QVREXECD_PROG, QVREXECD_VERS, dispatch, setup))
            return false;
        return populate_pmaps(QVREXECD_PROG, QVREXECD_VERS, IPPROTO_TCP, svc_.port(), 0) == 1;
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

    bool typed_;
    std::mutex lock_;
    std::vector<recorded> records_;
    int calls14_ = 0;
    qvrsimd_test::SvcThread svc_;  // last: stopped before the records go
};

}  // namespace stub
