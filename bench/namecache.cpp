// Hit rate of the name caches: forward questions answered from the addrinfo
// cache and reverse questions answered from the nameinfo cache, by 1 and 8
// threads at once. Only loopback addresses are used; the first question of
// each is resolved without the network.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include "liblocal/net/qjaddr.h"
#include "liblocal/net/qjnamecache.h"

namespace {

void BM_ForwardCacheHit(benchmark::State &state)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    // Each thread asks its own question as well as a shared one, so buckets
    // and the cache lock both see traffic.
    const char *hosts[] = {"127.0.0.1", "::1"};
    const char *host = hosts[state.thread_index() % 2];
    for (auto _ : state) {
        addrinfo *res = nullptr;
        if (qj_getaddrinfo(host, "111", &hints, &res) != 0) {
            state.SkipWithError("lookup failed");
            break;
        }
        benchmark::DoNotOptimize(res->ai_addr);
        qj_freeaddrinfo(res);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReverseCacheHit(benchmark::State &state)
{
    if (errinfo *err = qj_set_rdns_state("cached")) {
        state.SkipWithError("cannot set the reverse-DNS state");
        msg_free(err);
        return;
    }
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    lo.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char host[256];
    for (auto _ : state) {
        if (qj_getnameinfo(reinterpret_cast<sockaddr *>(&lo), sizeof lo, host, sizeof host, nullptr,
                           0, NI_NAMEREQD) != 0) {
            state.SkipWithError("lookup failed");
            break;
        }
        benchmark::DoNotOptimize(host[0]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_NumericText(benchmark::State &state)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &a.sin6_addr);
    char text[QJ_INET_ADDRSTRLEN];
    for (auto _ : state) {
        benchmark::DoNotOptimize(qj_inet_ntop(reinterpret_cast<sockaddr *>(&a), text, sizeof text));
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ForwardCacheHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ReverseCacheHit)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_NumericText)->Threads(1)->Threads(8)->UseRealTime();
