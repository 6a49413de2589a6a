// Small RPCSEC_GSS calls over a loopback TCP connection against an
// in-process service thread: calls per second with a MIC on every call and
// reply (plain channel), and without (encrypted channel: every fragment is
// sealed instead, the verifiers stay empty).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "rpc/lib/authgss_clnt.h"
#include "rpc/lib/clnt.h"
#include "rpc/lib/clnt_tcp.h"
#include "rpc/lib/tests/authgss_fake_server.h"

namespace {

void run_calls(benchmark::State &state, int encrypt)
{
    gssfake::install_services();
    {
        gssfake::Server server;
        server.start();
        int sock = -1;
        CLIENT *cl = __qjmo_clnttcp_create(server.addr(), gssfake::kProg, gssfake::kVers, &sock,
                                           0, 0);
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
        timeval wait{10, 0};
        uint32_t in = 0, out = 0;
        for (auto _ : state) {
            if (CLNT_CALL(cl, gssfake::PROC_INC, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t),
                          &in, reinterpret_cast<xdrproc_t>(__qjmo_xdr_uint32_t), &out,
                          wait) != RPC_SUCCESS) {
                state.SkipWithError("call failed");
                break;
            }
            in = out;
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
        clnt_destroy_with_auth(&cl);
        server.stop();
    }
    gssfake::remove_services();
}

void BM_AuthgssCallsWithMic(benchmark::State &state) { run_calls(state, 0); }
void BM_AuthgssCallsEncrypted(benchmark::State &state) { run_calls(state, 1); }

}  // namespace

BENCHMARK(BM_AuthgssCallsWithMic)->UseRealTime();
BENCHMARK(BM_AuthgssCallsEncrypted)->UseRealTime();
