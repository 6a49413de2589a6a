// A call on an open session of the snapshot service's C interface
// (pb_discover with the session's handle) against the stand-in service, and
// as the anchor the same number of procedure-0 round trips through Debian's
// libtirpc to the same program and port. The stand-in owns port 111, so the
// program runs in its own network namespace (needs root).
#include <benchmark/benchmark.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "messages/attrlist.h"
#include "qvr/lib/snap/pb_api.h"
#include "qvr/lib/snap/snap_prot.h"
#include "rpc/lib/gss/gssqjmo_cred.h"
#include "bench/private_net.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

extern "C" double tirpc_null_calls(unsigned short port, unsigned long prog, unsigned long vers,
                                   long n, double (*now)(void));

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

void BM_PbSessionCall(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    const std::string dir = testutil::make_temp_dir("snappbbench");
    pb_settings saved = pb_get_settings(), s = saved;
    s.unit_link = dir + "/unit";
    s.unit_start = "true";
    s.initd_start = "true";
    pb_set_settings(s);
    qvrsimd_test::Proc srv;
    if (!srv.write_file("snapsvc.conf", "vendors alpha beta gamma\n") || !srv.start({}, 111) ||
        !srv.route(390113, 1) || !srv.route(GSSQJMOV1_AUTH_PROGRAM, GSSQJMOV1_AUTH_VERSION) ||
        !srv.route(PBCS_PROG, PBCS_VERS)) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    attr *env = attrlist_build("client", "db1", nullptr, nullptr);
    pb_handle_t h = nullptr;
    const int rc = pb_init(&h, 5, nullptr, 0, env);
    attrlist_free(env);
    if (rc != 0) {
        state.SkipWithError("pb_init failed");
        return;
    }
    sc_impl_t v[3]{};
    const double t0 = now();
    for (auto _ : state) {
        int capacity = 3;
        if (pb_discover(h, v, &capacity) != 0) {
            state.SkipWithError("the call failed");
            break;
        }
    }
    const double ours = now() - t0;
    pb_end(h);
    const auto n = static_cast<long>(state.iterations());
    const double anchor = tirpc_null_calls(srv.getport(static_cast<uint32_t>(PBCS_PROG), PBCS_VERS),
                                           PBCS_PROG, PBCS_VERS, n, now);
    if (anchor > 0 && ours > 0) {
        state.counters["anchor"] = benchmark::Counter(static_cast<double>(n) / anchor);
        state.counters["ratio"] = benchmark::Counter(anchor / ours);
    }
    srv.stop();
    pb_set_settings(saved);
    testutil::remove_tree(dir);
}
BENCHMARK(BM_PbSessionCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
