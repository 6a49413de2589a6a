// Remote monitoring reports: one-way session reports (procedure 3, a
// 64-byte volume name) against procedure-0 round trips on the same client,
// both to Debian's libtirpc server (testbed/tirpcsvc, whose procedure 3
// takes the record unanswered). "ratio" is the one-way rate over the round
// trips' rate, measured right after (above 1: reports cost less than a
// round trip each).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <string>

#include "qvr/lib/protocols/rm_prot.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testutil/tirpcsvc_launch.h"

namespace {

CLIENT *connect(const tirpcsvc::Server &s)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(s.tcp_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    return __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRRM_PROG, 2, &sock, 0, 0);
}

double null_rate(CLIENT *c, int64_t n)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < n; ++i)
        if (!clntrm_null_2(c))
            return 0;
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    return n / d.count();
}

void BM_RmOneWayReport(benchmark::State &state)
{
    tirpcsvc::Server server;
    if (!server.start({"-p", "390109"})) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    CLIENT *c = connect(server);
    if (!c) {
        state.SkipWithError("no client");
        return;
    }
    std::string volume(64, 'v');
    rm_session s{};
    s.rm_volume = volume.data();
    int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!clntrm_session_2(&s, c)) {
            state.SkipWithError("report not sent");
            break;
        }
        ++n;
    }
    clntrm_null_2(c);  // the reports have all arrived once this answers
    const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
    const double ours = n / d.count();
    const double anchor = null_rate(c, n);
    state.counters["ratio"] = anchor > 0 ? ours / anchor : 0;
    CLNT_DESTROY(c);
}
BENCHMARK(BM_RmOneWayReport)->UseRealTime()->Iterations(20000);

void BM_RmNullRoundTrip(benchmark::State &state)
{
    tirpcsvc::Server server;
    if (!server.start({"-p", "390109"})) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    CLIENT *c = connect(server);
    if (!c) {
        state.SkipWithError("no client");
        return;
    }
    for (auto _ : state)
        if (!clntrm_null_2(c)) {
            state.SkipWithError("no answer");
            break;
        }
    CLNT_DESTROY(c);
}
BENCHMARK(BM_RmNullRoundTrip)->UseRealTime()->Iterations(20000);

}  // namespace
