// A service on a thread of its own, for tests: one program on a loopback TCP
// listener, served by a poll loop until the object goes away.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/clnt/rpc_varp.h"
#include "rpc/lib/svc/svc.h"
#include "testbed/qvrsimd/svc_tcp.h"

namespace qvrsimd_test {

class SvcThread {
public:
    // `setup` runs on the service thread first (a daemon credential, say);
    // false from it fails the start. `protocol` and `with_gss` go to the
    // service registration (a port mapper entry, a GSS daemon key).
    bool start(unsigned long prog, unsigned long vers, svc_dispatch_t dispatch,
               std::function<bool()> setup = {}, int protocol = 0, int with_gss = 0)
    {
        protocol_ = protocol;
        with_gss_ = with_gss;
        thread_ = std::thread([=, this] { run(prog, vers, dispatch, setup); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (port_ == 0 && !failed_ && std::chrono::steady_clock::now() < until)
            usleep(10000);
        return port_ != 0;
    }
    ~SvcThread()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    uint16_t port() const { return port_; }

private:
    void run(unsigned long prog, unsigned long vers, svc_dispatch_t dispatch,
             const std::function<bool()> &setup)
    {
        if (setup && !setup()) {
            failed_ = true;
            return;
        }
        SVCXPRT *x = svc_tcp_create_loopback(AF_INET, 0, 0, 0);
        if (!x || !svc_register_and_auth(x, prog, vers, dispatch, protocol_, with_gss_)) {
            failed_ = true;
            return;
        }
        port_ = x->xp_port;
        rpc_t_varp *b = get_rpc_t_varp();
        while (!stop_) {
            int n = poll(b->svc_pollfd, static_cast<nfds_t>(b->svc_max_pollfd), 20);
            if (n > 0)
                svc_getreq_poll(b->svc_pollfd, n);
        }
        cryptoiface_thread_cleanup(nullptr);
    }
    std::thread thread_;
    std::atomic<uint16_t> port_{0};
    std::atomic<bool> failed_{false}, stop_{false};
    int protocol_ = 0, with_gss_ = 0;
};

}  // namespace qvrsimd_test
