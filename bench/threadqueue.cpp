// Dispatch rate of a worker pool: items per second pushed through a pool of
// 1 and 4 workers and run to completion, each item a trivial piece of work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "liblocal/qjthread.h"

namespace {

constexpr long BATCH = 1000;

std::atomic<long> Done{0};

void count_item(void *) { Done.fetch_add(1, std::memory_order_relaxed); }

void BM_ThreadQueueDispatch(benchmark::State &state) {
    const int workers = static_cast<int>(state.range(0));
    qj_threadqueue *q = qj_threadqueue_new(count_item, nullptr, workers, workers, 1);
    if (!q) {
        state.SkipWithError("pool creation failed");
        return;
    }
    static int token;
    long pushed = 0;
    Done = 0;
    for (auto _ : state) {
        // A batch is pushed and then drained, so the rate counts finished items.
        for (long i = 0; i < BATCH; ++i)
            if (qj_threadqueue_push(q, &token) == 0)
                ++pushed;
        while (Done.load(std::memory_order_relaxed) < pushed)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(pushed);
    qj_threadqueue_destroy(q);
}

}  // namespace

BENCHMARK(BM_ThreadQueueDispatch)->Arg(1)->Arg(4)->UseRealTime();
