// Deferred save-set deletion against the stand-in's media database daemon
// over loopback: 500 queued deletions leaving in one list request against
// the same 500 save sets deleted one request each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/mmdb_standin.h"
#include "liblocal/data/qjuuid.h"
#include "messages/errtype.h"
#include "qvr/lib/sessions/mmdb/mdb_services.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr uint32_t kBatch = 500;

using mmdb_bench::id_of;

struct Server {
    qvrsimd_test::Proc proc;
    bool ok = false;
    Server() { ok = mmdb_bench::start(proc); }
};

Server &server()
{
    static Server s;
    return s;
}

// Stores save sets first..first+kBatch-1 (outside the timing).
bool store(uint32_t first)
{
    ss_lst *head = nullptr;
    for (uint32_t i = first; i < first + kBatch; ++i) {
        auto *n = static_cast<ss_lst *>(std::calloc(1, sizeof(ss_lst)));
        n->ss = static_cast<ss_t *>(std::calloc(1, sizeof(ss_t)));
        n->ss->ss_ssid = id_of(i);
        n->ss->ss_host = strdup("mars");
        n->ss->ss_name = strdup("/data/bench");
        n->next = head;
        head = n;
    }
    ss_err_lst *errs = nullptr;
    errinfo *e = update_ss_lst_mmdb(head, &errs);
    const bool ok = e == nullptr && errs == nullptr;
    err_free(e);
    ss_err_lst_free(errs);
    ss_lst_free_all(head);
    return ok;
}

void BM_DeferredDeletionBatchOf500(benchmark::State &state)
{
    if (!server().ok) {
        state.SkipWithError("stand-in not started");
        return;
    }
    uint32_t first = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (!store(first))
            state.SkipWithError("store failed");
        state.ResumeTiming();
        ss_t ss{};
        for (uint32_t i = first; i < first + kBatch; ++i) {
            ss.ss_ssid = id_of(i);
            defer_delete_ss(&ss);
        }
        if (defer_delete_pending() != 0)
            state.SkipWithError("batch not sent");
        first += kBatch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DeferredDeletionBatchOf500)->Unit(benchmark::kMillisecond);

void BM_DeletionOneByOne(benchmark::State &state)
{
    if (!server().ok) {
        state.SkipWithError("stand-in not started");
        return;
    }
    uint32_t first = 10000000;
    for (auto _ : state) {
        state.PauseTiming();
        if (!store(first))
            state.SkipWithError("store failed");
        state.ResumeTiming();
        for (uint32_t i = first; i < first + kBatch; ++i) {
            const qjui_t id = id_of(i);
            errinfo *e = delete_ss(&id);
            if (e)
                state.SkipWithError("delete failed");
            err_free(e);
        }
        first += kBatch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_DeletionOneByOne)->Unit(benchmark::kMillisecond);

}  // namespace
