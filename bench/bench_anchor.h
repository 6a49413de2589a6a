// Ratio of a benchmark loop against an anchor loop run in the same process
// right after it, for the same number of iterations: counters "anchor" (the
// anchor's rate in items per second), "ratio" (ours / anchor, wall clock) and
// "cpu_ratio" (the same on the thread's CPU time, steadier on a busy machine).
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdint>

namespace bench_anchor {

using clock = std::chrono::steady_clock;

inline double thread_cpu()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Wall and CPU time of a loop, started before it and read after it.
struct span {
    clock::time_point wall = clock::now();
    double cpu = thread_cpu();
    double wall_seconds() const
    {
        return std::chrono::duration<double>(clock::now() - wall).count();
    }
    double cpu_seconds() const { return thread_cpu() - cpu; }
};

struct elapsed {
    double wall;
    double cpu;
};

inline elapsed stop(const span &s)
{
    return {s.wall_seconds(), s.cpu_seconds()};
}

// ours: the times of the state's loop, measured by the caller.
template <typename F>
void report(benchmark::State &state, elapsed ours, F &&anchor)
{
    const int64_t n = static_cast<int64_t>(state.iterations());
    if (n == 0 || ours.wall <= 0)
        return;
    span s;
    for (int64_t i = 0; i < n; ++i)
        anchor();
    const elapsed a = stop(s);
    state.counters["anchor"] = benchmark::Counter(static_cast<double>(n) / a.wall);
    state.counters["ratio"] = benchmark::Counter(a.wall / ours.wall);
    if (ours.cpu > 0)
        state.counters["cpu_ratio"] = benchmark::Counter(a.cpu / ours.cpu);
}

}  // namespace bench_anchor
