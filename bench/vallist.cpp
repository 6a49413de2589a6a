// Building and searching long value lists.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "messages/vallist.h"

namespace {

// Times building, searching, sorting and duplicate-checking value lists of 1000, 10000 and 100000
// texts. The texts are made first, then either linked by build through a head and a tail pointer
// or added one by one under the clock, and each benchmark frees its own lists. 7919 is prime and
// shares no factor with these sizes, so i * 7919 % n gives each number below n once: for n = 1000
// the order starts 0, 919, 838 and ends at 81. The lists therefore hold distinct values in
// scattered order.
std::vector<std::string> texts(int64_t n)
{
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; i++)
        out.push_back("client-" + std::to_string(i * 7919 % n) + ".example.com");
    return out;
}

val *build(const std::vector<std::string> &t)
{
    val *head = nullptr, *tail = nullptr;
    for (const auto &s : t)
        vallist_append(&head, &tail, s.c_str());
    return head;
}

// vallist_add walks the whole list for every value.
void BM_VallistAdd(benchmark::State &state)
{
    const auto t = texts(state.range(0));
    for (auto _ : state) {
        val *l = nullptr;
        for (const auto &s : t)
            vallist_add(&l, s.c_str());
        benchmark::DoNotOptimize(l);
        vallist_free(l);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The tail-keeping forms stay linear.
void BM_VallistAdd2(benchmark::State &state)
{
    const auto t = texts(state.range(0));
    for (auto _ : state) {
        val *l = nullptr, *tail = nullptr;
        for (const auto &s : t)
            vallist_add2(&l, &tail, s.c_str());
        benchmark::DoNotOptimize(l);
        vallist_free(l);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_VallistFind(benchmark::State &state)
{
    const auto t = texts(state.range(0));
    val *l = build(t);
    // The last text is also the list's last value, so a search from the head passes every other
    // value first.
    const std::string &last = t.back();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vallist_find(l, last.c_str()));
        // The head's own value, client-0.example.com, in capitals; with the search above it makes
        // the two items counted per iteration.
        benchmark::DoNotOptimize(vallist_find(l, "CLIENT-0.EXAMPLE.COM"));
    }
    vallist_free(l);
    state.SetItemsProcessed(state.iterations() * 2);
}

// The generated names have a number after "client-", so this one matches none and the search
// cannot end early on a hit.
void BM_VallistFindExactMissing(benchmark::State &state)
{
    val *l = build(texts(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vallist_find_exact(l, "client-missing.example.com"));
    vallist_free(l);
    state.SetItemsProcessed(state.iterations());
}

void BM_VallistSortDedup(benchmark::State &state)
{
    const auto t = texts(state.range(0));
    for (auto _ : state) {
        // Sorting changes the list, so each iteration needs a fresh unsorted one; building and
        // freeing it stay off the clock.
        state.PauseTiming();
        val *l = build(t);
        state.ResumeTiming();
        benchmark::DoNotOptimize(vallist_sort(&l, nullptr, 1));
        state.PauseTiming();
        vallist_free(l);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// No value occurs twice, so the check can never stop early at a duplicate.
void BM_VallistHasDupValues(benchmark::State &state)
{
    val *l = build(texts(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vallist_has_dup_values(l));
    vallist_free(l);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_VallistAdd)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VallistAdd2)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VallistFind)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_VallistFindExactMissing)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_VallistSortDedup)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_VallistHasDupValues)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
