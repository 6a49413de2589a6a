// Dispatch rate of a worker pool: items per second pushed through a pool of
// 1 and 4 workers and run to completion, each item a trivial piece of work.
// The anchor is the same batches through a plain std::mutex +
// std::condition_variable queue with as many consumer threads; "ratio" is
// our rate over the anchor's (above 1: faster), from batches interleaved with
// ours.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "liblocal/proc/qjthread.h"

namespace {

constexpr long BATCH = 1000;

std::atomic<long> Done{0};

void count_item(void *)
{
    Done.fetch_add(1, std::memory_order_relaxed);
}

// A batch is pushed and then drained, so rates count finished items.
template <class Push>
void run_batch(Push push, long &pushed)
{
    static int token;
    for (long i = 0; i < BATCH; ++i)
        if (push(&token))
            ++pushed;
    while (Done.load(std::memory_order_relaxed) < pushed)
        std::this_thread::yield();
}

class MutexQueue {
public:
    explicit MutexQueue(int consumers)
    {
        for (int i = 0; i < consumers; ++i)
            threads_.emplace_back([this] { consume(); });
    }
    ~MutexQueue()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto &t : threads_)
            t.join();
    }
    bool push(void *item)
    {
        {
            std::lock_guard<std::mutex> g(m_);
            items_.push_back(item);
        }
        cv_.notify_one();
        return true;
    }

private:
    void consume()
    {
        for (;;) {
            void *item;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return stop_ || !items_.empty(); });
                if (items_.empty())
                    return;
                item = items_.front();
                items_.pop_front();
            }
            count_item(item);
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<void *> items_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// Each of our batches is followed by one through the anchor, untimed by the
// framework but timed here, so both see the same machine load.
void BM_ThreadQueueDispatch(benchmark::State &state)
{
    const int workers = static_cast<int>(state.range(0));
    qj_threadqueue *q = qj_threadqueue_new(count_item, nullptr, workers, workers, 1);
    if (!q) {
        state.SkipWithError("pool creation failed");
        return;
    }
    MutexQueue anchor(workers);
    long pushed = 0, ours = 0;
    double our_seconds = 0, anchor_seconds = 0;
    Done = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const long before = pushed;
        run_batch([&](void *item) { return qj_threadqueue_push(q, item) == 0; }, pushed);
        ours += pushed - before;
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        run_batch([&](void *item) { return anchor.push(item); }, pushed);
        const auto t2 = std::chrono::steady_clock::now();
        state.ResumeTiming();
        our_seconds += std::chrono::duration<double>(t1 - t0).count();
        anchor_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.SetItemsProcessed(ours);
    qj_threadqueue_destroy(q);
    if (our_seconds > 0 && ours > 0)
        state.counters["ratio"] = anchor_seconds * static_cast<double>(ours) /
                                  (our_seconds * static_cast<double>(state.iterations() * BATCH));
}

// The anchor on its own.
void BM_MutexQueueDispatch(benchmark::State &state)
{
    MutexQueue q(static_cast<int>(state.range(0)));
    long pushed = 0;
    Done = 0;
    for (auto _ : state)
        run_batch([&](void *item) { return q.push(item); }, pushed);
    state.SetItemsProcessed(pushed);
}

}  // namespace

BENCHMARK(BM_ThreadQueueDispatch)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_MutexQueueDispatch)->Arg(1)->Arg(4)->UseRealTime();
