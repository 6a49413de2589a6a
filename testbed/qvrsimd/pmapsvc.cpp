// The stand-in's own port mapper (RFC 1833 version 2) and its table.
#include "testbed/qvrsimd/pmapsvc.h"

#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "rpc/lib/svc/svc.h"
#include "rpc/lib/svc/svc_run.h"
#include "testbed/qvrsimd/svc_tcp.h"
#include "testbed/qvrsimd/svc_udp.h"

namespace {

std::mutex Table_lock;
std::string Log_path;  // the state directory's QVRSIMD_PMAP_LOG
std::vector<pmap> Table;

std::thread Loop;
std::atomic<bool> Loop_done{false};

bool same(const pmap &m, unsigned long prog, unsigned long vers, unsigned long prot)
{
    return m.pm_prog == prog && m.pm_vers == vers && m.pm_prot == prot;
}

bool from_loopback(const SVCXPRT *xprt)
{
    const sockaddr_storage &a = xprt->xp_raddr;
    if (a.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&a);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (a.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&a);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// A caller's SET: refused for a triple that is mapped already (RFC 1833)
// and for the port mapper itself.
bool set_from_caller(const pmap &m)
{
    if (m.pm_prog == PMAPPROG || m.pm_port == 0 || m.pm_port > 65535 ||
        (m.pm_prot != IPPROTO_TCP && m.pm_prot != IPPROTO_UDP))
        return false;
    std::lock_guard<std::mutex> g(Table_lock);
    for (const pmap &e : Table)
        if (same(e, m.pm_prog, m.pm_vers, m.pm_prot))
            return false;
    Table.push_back(m);
    return true;
}

bool_t xdr_pmap_arg(XDR *xdrs, void *p)
{
    return __qjmo_xdr_pmap(xdrs, static_cast<pmap *>(p));
}
bool_t xdr_bool_res(XDR *xdrs, void *p)
{
    return __qjmo_xdr_bool(xdrs, static_cast<bool_t *>(p));
}
bool_t xdr_port_res(XDR *xdrs, void *p)
{
    return __qjmo_xdr_u_long(xdrs, static_cast<unsigned long *>(p));
}
bool_t xdr_list_res(XDR *xdrs, void *p)
{
    return __qjmo_xdr_pmaplist(xdrs, static_cast<pmaplist **>(p));
}

void reply_bool(SVCXPRT *xprt, bool value)
{
    bool_t b = value ? TRUE : FALSE;
    __qjmo_svc_sendreply(xprt, xdr_bool_res, &b);
}

void dump(SVCXPRT *xprt)
{
    std::vector<pmap> maps = qvrsimd_pmap_list();
    std::vector<pmaplist> nodes(maps.size());
    for (size_t i = 0; i < maps.size(); ++i) {
        nodes[i].pml_map = maps[i];
        nodes[i].pml_next = i + 1 < maps.size() ? &nodes[i + 1] : nullptr;
    }
    pmaplist *head = nodes.empty() ? nullptr : &nodes[0];
    __qjmo_svc_sendreply(xprt, xdr_list_res, &head);
}

}  // namespace

bool qvrsimd_pmap_set(unsigned long prog, unsigned long vers, unsigned long prot,
                      unsigned long port)
{
    if (port == 0 || port > 65535)
        return false;
    std::lock_guard<std::mutex> g(Table_lock);
    for (pmap &e : Table)
        if (same(e, prog, vers, prot)) {
            e.pm_port = port;
            return true;
        }
    Table.push_back({prog, vers, prot, port});
    return true;
}

bool qvrsimd_pmap_unset(unsigned long prog, unsigned long vers)
{
    std::lock_guard<std::mutex> g(Table_lock);
    bool removed = false;
    for (auto it = Table.begin(); it != Table.end();) {
        if (it->pm_prog == prog && it->pm_vers == vers) {
            it = Table.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<pmap> qvrsimd_pmap_list()
{
    std::lock_guard<std::mutex> g(Table_lock);
    return Table;
}

void qvrsimd_pmap_dispatch(svc_req *request, SVCXPRT *xprt)
{
    pmap m{};
    switch (request->rq_proc) {
    case PMAPPROC_NULL:
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    case PMAPPROC_SET:
    case PMAPPROC_UNSET:
    case PMAPPROC_GETPORT:
        if (!svc_getargs(xprt, xdr_pmap_arg, &m)) {
            __qjmo_svcerr_decode(xprt);
            return;
        }
        break;
    case PMAPPROC_DUMP:
        dump(xprt);
        return;
    default:
        // CALLIT included: no indirect calls through the stand-in.
        __qjmo_svcerr_noproc(xprt);
        return;
    }
    if (request->rq_proc == PMAPPROC_GETPORT) {
        unsigned long port = 0;
        {
            std::lock_guard<std::mutex> g(Table_lock);
            for (const pmap &e : Table)
                if (same(e, m.pm_prog, m.pm_vers, m.pm_prot)) {
                    port = e.pm_port;
                    break;
                }
        }
        {
            std::lock_guard<std::mutex> g(Table_lock);
            std::ofstream(Log_path, std::ios::app) << "getport " << m.pm_prog << " " << m.pm_vers
                                                   << " " << m.pm_prot << " " << port << "\n";
        }
        __qjmo_svc_sendreply(xprt, xdr_port_res, &port);
        return;
    }
    // Registrations change what every client is sent to: local callers only.
    if (!from_loopback(xprt)) {
        reply_bool(xprt, false);
        return;
    }
    if (request->rq_proc == PMAPPROC_SET)
        reply_bool(xprt, set_from_caller(m));
    else
        reply_bool(xprt, m.pm_prog != PMAPPROG && qvrsimd_pmap_unset(m.pm_prog, m.pm_vers));
}

bool qvrsimd_pmap_start(qvrsimd_ctx &ctx)
{
    std::mutex mu;
    std::condition_variable cv;
    int state = 0;  // 1 serving, -1 failed
    uint16_t port = 0;
    int error = 0;
    const uint16_t want = ctx.pmap_port;
    Log_path = ctx.statedir + "/" + QVRSIMD_PMAP_LOG;
    Loop_done = false;
    Loop = std::thread([&, want] {
        SVCXPRT *x = svc_tcp_create_loopback(AF_INET, want, 0, 0);
        bool ok = x && svc_register_and_auth(x, PMAPPROG, PMAPVERS, qvrsimd_pmap_dispatch, 0, 0);
        const int bind_error = errno;
        if (ok)
            qvrsimd_pmap_set(PMAPPROG, PMAPVERS, IPPROTO_TCP, x->xp_port);
        // UDP on the same port number where it is free: clients that find
        // the port mapper's own port ask it over UDP.
        if (ok) {
            if (SVCXPRT *u = svc_udp_create_loopback(x->xp_port))
                qvrsimd_pmap_set(PMAPPROG, PMAPVERS, IPPROTO_UDP, u->xp_port);
            else
                std::fprintf(stderr, "qvrsimd: port mapper without UDP on port %u: %s\n",
                             static_cast<unsigned>(x->xp_port), std::strerror(errno));
        }
        {
            std::lock_guard<std::mutex> g(mu);
            error = bind_error;
            state = ok ? 1 : -1;
            port = ok ? x->xp_port : 0;
        }
        cv.notify_all();
        if (ok)
            __qjmo_svc_run();
        else if (x)
            SVC_DESTROY(x, nullptr);
        Loop_done = true;
    });
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return state != 0; });
    if (state < 0) {
        lock.unlock();
        Loop.join();
        std::fprintf(stderr, "qvrsimd: cannot serve the port mapper on port %u: %s\n",
                     static_cast<unsigned>(want), std::strerror(error));
        return false;
    }
    ctx.bound_pmap_port = port;
    return true;
}

void qvrsimd_pmap_stop()
{
    if (!Loop.joinable())
        return;
    svc_exit_all();
    // Interrupts its poll until the loop has seen the request.
    while (!Loop_done) {
        pthread_kill(Loop.native_handle(), SIGUSR1);
        usleep(20000);
    }
    Loop.join();
}
