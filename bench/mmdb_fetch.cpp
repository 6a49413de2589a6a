// Media database fetches against the stand-in's media database daemon over
// loopback: a range fetch of 100,000 save sets (paged by 8192) against
// decoding the same reply bytes from memory, and 500 ids in one fetch
// against 500 single-id fetches.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/mmdb_standin.h"
#include "liblocal/data/qjuuid.h"
#include "messages/errtype.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr uint32_t kRecords = 100000;

using mmdb_bench::id_of;

ss_lst *records(uint32_t first, uint32_t n)
{
    ss_lst *head = nullptr, **tail = &head;
    for (uint32_t i = first; i < first + n; ++i) {
        auto *ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        ss->ss_ssid = id_of(i);
        ss->ss_time = 1000000 + i;
        ss->ss_host = strdup("mars");
        ss->ss_name = strdup("/data/bench");
        ss->ss_size = 1u << 20;
        *tail = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        (*tail)->ss = ss;
        tail = &(*tail)->next;
    }
    return head;
}

// The stand-in with 100,000 save sets, started once for the program.
struct Server {
    qvrsimd_test::Proc proc;
    bool ok = false;
    Server()
    {
        ok = mmdb_bench::start(proc);
        if (!ok)
            return;
        for (uint32_t at = 1; ok && at <= kRecords; at += 2000) {
            ss_lst *l = records(at, 2000);
            ss_err_lst *errs = nullptr;
            errinfo *e = update_ss_lst_mmdb(l, &errs);
            ok = e == nullptr && errs == nullptr;
            err_free(e);
            ss_err_lst_free(errs);
            ss_lst_free_all(l);
        }
    }
};

Server &server()
{
    static Server s;
    return s;
}

size_t count(const ss_lst *l)
{
    size_t n = 0;
    for (; l; l = l->next)
        ++n;
    return n;
}

void BM_RangeFetchFromStandIn(benchmark::State &state)
{
    if (!server().ok) {
        state.SkipWithError("stand-in not started");
        return;
    }
    const mmdb_range all{0, 0, 0};
    for (auto _ : state) {
        int32_t cont = 0;
        ss_lst *l = fetchss_range("mars", nullptr, nullptr, &all, 0, nullptr, nullptr, 0, &cont);
        if (count(l) != kRecords)
            state.SkipWithError("short range");
        ss_lst_free_all(l);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RangeFetchFromStandIn)->Unit(benchmark::kMillisecond);

// The same records as range replies of 8192, decoded from memory.
void BM_RangeDecodeFromMemory(benchmark::State &state)
{
    std::vector<std::string> pages;
    for (uint32_t at = 1; at <= kRecords; at += 8192) {
        const uint32_t n = std::min<uint32_t>(8192, kRecords - at + 1);
        ssr_rslt r{};
        r.status = MMDB_OK;
        r.list = records(at, n);
        r.cont = 1;
        const uint64_t size = __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), &r);
        std::string bytes(size, '\0');
        XDR x;
        __qjmo_xdrmem_create(&x, bytes.data(), static_cast<int>(size), XDR_ENCODE);
        xdr_ssr_rslt(&x, &r);
        XDR_DESTROY(&x);
        ss_lst_free_all(r.list);
        pages.push_back(std::move(bytes));
    }
    for (auto _ : state) {
        for (std::string &p : pages) {
            ssr_rslt r{};
            XDR x;
            __qjmo_xdrmem_create(&x, p.data(), static_cast<int>(p.size()), XDR_DECODE);
            if (!xdr_ssr_rslt(&x, &r))
                state.SkipWithError("decode failed");
            XDR_DESTROY(&x);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssr_rslt), &r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RangeDecodeFromMemory)->Unit(benchmark::kMillisecond);

void BM_Fetch500IdsInOneCall(benchmark::State &state)
{
    if (!server().ok) {
        state.SkipWithError("stand-in not started");
        return;
    }
    std::vector<qjui_t> ids;
    for (uint32_t i = 1; i <= 500; ++i)
        ids.push_back(id_of(i * 7));
    for (auto _ : state) {
        ss_lst *l = fetchss_ids(500, ids.data(), 1);
        if (count(l) != 500)
            state.SkipWithError("short fetch");
        ss_lst_free_all(l);
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_Fetch500IdsInOneCall)->Unit(benchmark::kMillisecond);

void BM_Fetch500IdsOneByOne(benchmark::State &state)
{
    if (!server().ok) {
        state.SkipWithError("stand-in not started");
        return;
    }
    for (auto _ : state) {
        for (uint32_t i = 1; i <= 500; ++i) {
            const qjui_t id = id_of(i * 7);
            ss_t *ss = fetchss_id(&id, 1);
            if (!ss)
                state.SkipWithError("missing record");
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
            std::free(ss);
        }
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_Fetch500IdsOneByOne)->Unit(benchmark::kMillisecond);

}  // namespace
