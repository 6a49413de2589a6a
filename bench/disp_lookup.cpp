// A dispatcher policy look-up (opcode 25: start, one poll answer, release)
// against the stand-in server over loopback: on the thread's cached
// connection, and with a new connection (service start included) per
// look-up. "ratio" is the time of as many libtirpc null round trips to the
// same program, run right after, over the look-ups' time (bench_anchor.h):
// its inverse is how many plain round trips one look-up costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/bench_anchor.h"
#include "messages/errtype.h"
#include "qvr/lib/disp/disp_common.h"
#include "qvr/lib/disp/disp_common_intf.h"
#include "qvr/lib/disp/disp_intf.h"
#include "testbed/qvrsimd/dispd.h"
#include "testutil/qvrsimd_proc.h"

extern "C" {
int disp_tirpc_open(unsigned short port);
int disp_tirpc_null(void);
void disp_tirpc_close(void);
}

namespace {

struct Server {
    qvrsimd_test::Proc proc;
    bool ok = false;
    Server()
    {
        ok = proc.start() && proc.route(QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS) &&
             proc.write_file(QVRSIMD_DISPD_POLICIES, "Gold wf backup grp pool loc 1 2\n") &&
             disp_tirpc_open(proc.getport(QVRSIMD_DISPD_PROG, QVRSIMD_DISPD_VERS)) == 0;
    }
    ~Server() { disp_tirpc_close(); }
};

Server &server()
{
    static Server s;
    return s;
}

bool lookup()
{
    auto *p = static_cast<disp_op25_params *>(disp_params_new(1, 25));
    p->jobid = 1;
    p->policy = strdup("Gold");
    p->action_seq = strdup("wf");
    p->action = strdup("backup");
    void *out = nullptr;
    errinfo *e = disp_op25_request("localhost", 100000, p, &out);
    disp_free(p);
    const bool ok = !e && out;
    disp_free(out);
    err_free(e);
    return ok;
}

void run(benchmark::State &state, bool fresh)
{
    if (!server().ok) {
        state.SkipWithError("qvrsimd did not start");
        return;
    }
    bench_anchor::span s;
    for (auto _ : state) {
        if (fresh)
            disp_release_all_clients();
        if (!lookup()) {
            state.SkipWithError("look-up failed");
            break;
        }
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    bench_anchor::report(state, ours, [] { disp_tirpc_null(); });
    disp_release_all_clients();
}

void BM_DispPolicyLookupCached(benchmark::State &state)
{
    run(state, false);
}
BENCHMARK(BM_DispPolicyLookupCached)->UseRealTime();

void BM_DispPolicyLookupNewConnection(benchmark::State &state)
{
    run(state, true);
}
BENCHMARK(BM_DispPolicyLookupNewConnection)->UseRealTime();

}  // namespace
