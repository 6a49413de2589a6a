// Attribute look-ups on large lists: by name (case-insensitive and exact),
// typed reads, and the ordered set-and-replace walk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "messages/attrlist.h"

namespace {

// Resource-like names sharing long prefixes, as real resources do.
std::vector<std::string> make_names(int n)
{
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(n));
    char buf[64];
    for (int i = 0; i < n; ++i) {
        // Zero padding keeps names the same length up to index 99999: 42 gives "client attribute
        // 00042". They share their first 17 characters and differ only in the digits, so a
        // comparison from the front learns nothing until the end.
        snprintf(buf, sizeof buf, "client attribute %05d", i);
        names.emplace_back(buf);
    }
    return names;
}

// Builds the list from an empty head, passing its address so that attrlist_set can change it. The
// caller owns the result and releases it with attrlist_free.
attr *make_list(const std::vector<std::string> &names)
{
    attr *list = nullptr;
    for (const auto &n : names)
        attrlist_set(&list, n.c_str(), "value");
    return list;
}

void BM_Find(benchmark::State &state)
{
    const auto names = make_names(static_cast<int>(state.range(0)));
    attr *list = make_list(names);
    // Spelled in another case, spread over the list.
    std::vector<std::string> keys;
    // The step spreads at most 16 keys over the list: 100 names give step 7 and 15 keys, 1000 give
    // step 63 and 16 keys. Adding 1 keeps the step above zero for fewer than 16 names.
    for (size_t i = 0; i < names.size(); i += names.size() / 16 + 1) {
        std::string k = names[i];
        for (auto &c : k)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        keys.push_back(k);
    }
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(attrlist_find(list, keys[i].c_str()));
        // Cycling through the keys averages early and late positions; the modulo needs at least
        // one key, hence at least one name.
        i = (i + 1) % keys.size();
    }
    state.SetItemsProcessed(state.iterations());
    attrlist_free(list);
}
BENCHMARK(BM_Find)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_FindMissing(benchmark::State &state)
{
    attr *list = make_list(make_names(static_cast<int>(state.range(0))));
    // The key shares the 17-character prefix and departs from the stored names only at the "m",
    // where they have a digit.
    for (auto _ : state)
        benchmark::DoNotOptimize(attrlist_find(list, "client attribute missing"));
    state.SetItemsProcessed(state.iterations());
    attrlist_free(list);
}
BENCHMARK(BM_FindMissing)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime();

void BM_CaseFind(benchmark::State &state)
{
    const auto names = make_names(static_cast<int>(state.range(0)));
    attr *list = make_list(names);
    // The middle entry, "client attribute 00500" for 1000 names, in its stored spelling.
    const std::string key = names[names.size() / 2];
    for (auto _ : state)
        benchmark::DoNotOptimize(attrlist_case_find(list, key.c_str(), 1));
    state.SetItemsProcessed(state.iterations());
    attrlist_free(list);
}
BENCHMARK(BM_CaseFind)->Arg(1000)->UseRealTime();

void BM_GetInt(benchmark::State &state)
{
    const auto names = make_names(static_cast<int>(state.range(0)));
    // Filled here because make_list stores "value", which is no number for attrlist_getint to
    // read.
    attr *list = nullptr;
    for (const auto &n : names)
        attrlist_set(&list, n.c_str(), "12345");
    const std::string key = names[names.size() / 2];
    for (auto _ : state)
        benchmark::DoNotOptimize(attrlist_getint(list, key.c_str()));
    state.SetItemsProcessed(state.iterations());
    attrlist_free(list);
}
BENCHMARK(BM_GetInt)->Arg(1000)->UseRealTime();

void BM_ReplaceUnchanged(benchmark::State &state)
{
    const auto names = make_names(static_cast<int>(state.range(0)));
    attr *list = make_list(names);
    const std::string key = names[names.size() / 2];
    // The new value equals the stored one, so each iteration meets the same list contents.
    for (auto _ : state)
        benchmark::DoNotOptimize(attrlist_replace(&list, key.c_str(), "value"));
    state.SetItemsProcessed(state.iterations());
    attrlist_free(list);
}
BENCHMARK(BM_ReplaceUnchanged)->Arg(1000)->UseRealTime();

}  // namespace
