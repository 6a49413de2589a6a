// Small RPCSEC_GSS calls over a loopback TCP connection against an
// in-process service thread: calls per second with a MIC on every call and
// reply (plain channel), and without (encrypted channel: every fragment is
// sealed instead, the verifiers stay empty). Each is set against AUTH_NONE
// calls of the same procedure on the same kind of loop (same client
// transport, a service thread on the same record stream), timed in the same
// run; the anchor's calls are the same number as the measured ones.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "bench/bench_anchor.h"
#include "rpc/lib/gss/authgss_clnt.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/authgss_fake_server.h"

namespace {

// AUTH_NONE service of the increment procedure on one loopback connection.
class NoneServer {
public:
    NoneServer()
    {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(lfd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(lfd_, 1);
        socklen_t len = sizeof addr_;
        getsockname(lfd_, reinterpret_cast<sockaddr *>(&addr_), &len);
        th_ = std::thread([this] { run(); });
    }
    ~NoneServer()
    {
        th_.join();
        close(lfd_);
    }
    sockaddr *addr() { return reinterpret_cast<sockaddr *>(&addr_); }

private:
    int lfd_ = -1;
    int fd_ = -1;
    sockaddr_storage addr_{};
    std::thread th_;

    static int rd(void *h, char *buf, int len)
    {
        ssize_t n = read(static_cast<NoneServer *>(h)->fd_, buf, static_cast<size_t>(len));
        return n > 0 ? static_cast<int>(n) : -1;
    }
    static int wr(void *h, const char *buf, int len)
    {
        int done = 0;
        while (done < len) {
            ssize_t n = write(static_cast<NoneServer *>(h)->fd_, buf + done,
                              static_cast<size_t>(len - done));
            if (n <= 0)
                return -1;
            done += static_cast<int>(n);
        }
        return len;
    }
    void run()
    {
        fd_ = accept(lfd_, nullptr, nullptr);
        if (fd_ < 0)
            return;
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        XDR x{};
        __qjmo_xdrrec_create(&x, 0, 0, this, rd, wr);
        for (;;) {
            x.x_op = XDR_DECODE;
            if (!__qjmo_xdrrec_skiprecord(&x, 0))
                break;
            rpc_msg call{};
            uint32_t v = 0;
            bool ok = __qjmo_xdr_callmsg(&x, &call) && __qjmo_xdr_uint32_t(&x, &v);
            const auto xid = call.rm_xid;
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_callmsg), &call);
            if (!ok)
                break;
            ++v;
            rpc_msg r{};
            r.rm_xid = xid;
            r.rm_direction = REPLY;
            r.rm_reply.rp_stat = MSG_ACCEPTED;
            r.acpted_rply.ar_verf = opaque_auth{AUTH_NONE, nullptr, 0};
            r.acpted_rply.ar_stat = SUCCESS;
            r.acpted_rply.ar_results.where = reinterpret_cast<char *>(&v);
            r.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t);
            x.x_op = XDR_ENCODE;
            if (!__qjmo_xdr_replymsg(&x, &r) || !__qjmo_xdrrec_endofrecord(&x, 1))
                break;
        }
        XDR_DESTROY(&x);
        close(fd_);
    }
};

bool call_inc(CLIENT *cl, uint32_t *v)
{
    timeval wait{10, 0};
    uint32_t out = 0;
    if (CLNT_CALL(cl, gssfake::PROC_INC, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), v,
                  reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &out, wait) != RPC_SUCCESS)
        return false;
    *v = out;
    return true;
}

// The AUTH_NONE anchor: as many calls as the state ran, on a fresh loop.
void report_none_anchor(benchmark::State &state, bench_anchor::elapsed ours)
{
    NoneServer server;
    int sock = -1;
    CLIENT *cl = __qjmo_clnttcp_create(server.addr(), gssfake::kProg, gssfake::kVers, &sock, 0, 0);
    if (!cl)
        return;
    uint32_t v = 0;
    call_inc(cl, &v);  // connection warm, as the measured loop's is after set-up
    bench_anchor::report(state, ours, [&] { call_inc(cl, &v); });
    clnt_destroy_with_auth(&cl);
}

void run_calls(benchmark::State &state, int encrypt)
{
    gssfake::install_services();
    {
        gssfake::Server server;
        server.start();
        int sock = -1;
        CLIENT *cl = __qjmo_clnttcp_create(server.addr(), gssfake::kProg, gssfake::kVers, &sock, 0,
                                           0);
        if (!cl) {
            state.SkipWithError("no client");
            gssfake::remove_services();
            return;
        }
        cl->cl_auth = nullptr;
        AUTH *auth = authgss_create(cl, "serverhost", 0, nullptr, encrypt);
        if (!auth) {
            CLNT_DESTROY(cl);
            state.SkipWithError("no RPCSEC_GSS context");
            gssfake::remove_services();
            return;
        }
        cl->cl_auth = auth;
        uint32_t in = 0;
        const bench_anchor::span start;
        for (auto _ : state) {
            if (!call_inc(cl, &in)) {
                state.SkipWithError("call failed");
                break;
            }
        }
        const bench_anchor::elapsed ours = bench_anchor::stop(start);
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        clnt_destroy_with_auth(&cl);
        server.stop();
        report_none_anchor(state, ours);
    }
    gssfake::remove_services();
}

void BM_AuthgssCallsWithMic(benchmark::State &state)
{
    run_calls(state, 0);
}
void BM_AuthgssCallsEncrypted(benchmark::State &state)
{
    run_calls(state, 1);
}

}  // namespace

BENCHMARK(BM_AuthgssCallsWithMic)->UseRealTime();
BENCHMARK(BM_AuthgssCallsEncrypted)->UseRealTime();
