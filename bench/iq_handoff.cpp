// One request handed to a worker thread and its answer awaited, as the SAP
// IQ archive library does for every read and write of a session: a request
// and a response semaphore (qj_semaphore). The anchor: the same ping-pong
// over a mutex and a condition variable. "ratio": our calls per second over
// the anchor's, run right after; "cpu_ratio" the same on the process's CPU
// time (both threads of each side).
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "liblocal/proc/qjevent.h"

namespace {

constexpr int Calls = 20000;

double process_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double semaphore_round(int calls)
{
    qj_semaphore *request = qj_semaphore_new(0), *response = qj_semaphore_new(0);
    int value = 0;
    std::thread worker([&] {
        for (;;) {
            qj_semaphore_wait(request);
            if (value < 0)
                break;
            ++value;
            qj_semaphore_post(response);
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        qj_semaphore_post(request);
        qj_semaphore_wait(response);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    value = -1;
    qj_semaphore_post(request);
    worker.join();
    qj_semaphore_destroy(request);
    qj_semaphore_destroy(response);
    return seconds;
}

double condvar_round(int calls)
{
    std::mutex m;
    std::condition_variable cv;
    int turn = 0;  // 1: the worker's, 2: the caller's, -1: stop
    std::thread worker([&] {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            cv.wait(l, [&] { return turn == 1 || turn == -1; });
            if (turn == -1)
                break;
            turn = 2;
            cv.notify_all();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    {
        std::unique_lock<std::mutex> l(m);
        for (int i = 0; i < calls; ++i) {
            turn = 1;
            cv.notify_all();
            cv.wait(l, [&] { return turn == 2; });
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
        std::lock_guard<std::mutex> l(m);
        turn = -1;
    }
    cv.notify_all();
    worker.join();
    return seconds;
}

void BM_IqHandoff(benchmark::State &state)
{
    double ours = 0, anchor = 0, ours_cpu = 0, anchor_cpu = 0;
    for (auto _ : state) {
        double c0 = process_cpu();
        ours += semaphore_round(Calls);
        ours_cpu += process_cpu() - c0;
        state.PauseTiming();
        c0 = process_cpu();
        anchor += condvar_round(Calls);
        anchor_cpu += process_cpu() - c0;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Calls);
    state.counters["ratio"] = ours > 0 ? anchor / ours : 0;
    state.counters["cpu_ratio"] = ours_cpu > 0 ? anchor_cpu / ours_cpu : 0;
    state.counters["us_per_call"] = ours * 1e6 / static_cast<double>(state.iterations() * Calls);
}
BENCHMARK(BM_IqHandoff)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MutexCondvarPingPong(benchmark::State &state)
{
    for (auto _ : state)
        condvar_round(Calls);
    state.SetItemsProcessed(state.iterations() * Calls);
}
BENCHMARK(BM_MutexCondvarPingPong)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
