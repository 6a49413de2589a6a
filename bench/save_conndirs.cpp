// The connecting directory of a 100k-entry directory: the list read from
// the disk and 1000 saved children brought up to date, with the direl cache
// and without it (every child a scan of the list), against `ls -f | wc -l`
// on the same directory.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "backup/save/conndirs/conndir_list.h"
#include "backup/save/conndirs/conndir_save.h"
#include "backup/save/conndirs/direl_cache.h"
#include "backup/save/common/save.h"
#include "bench/bench_anchor.h"
#include "qvr/lib/asm/walk/asm_dirlist.h"
#include "qvr/lib/asm/walk/asm_io.h"
#include "qvr/lib/asm/walk/asm_state.h"
#include "qvr/lib/savestream/direntry.h"
#include "testutil/testfiles.h"

namespace {

constexpr int ENTRIES = 100000;
constexpr int CHILDREN = 1000;

// Made once (make_temp_dir removes it when the program ends).
const std::string &big_dir()
{
    static const std::string d = [] {
        std::string dir = testutil::make_temp_dir("benchconndir.") + "/";
        for (int i = 0; i < ENTRIES; ++i)
            std::ofstream(dir + "f" + std::to_string(i));
        return dir;
    }();
    return d;
}

// One directory record's list: read, then the saved children updated.
size_t build(bool cached)
{
    const std::string &d = big_dir();
    char *buf = getName();
    snprintf(buf, static_cast<size_t>(getNameMaxSize()), "%s", d.c_str());
    conndir_sv l{};
    l.sv.sv_name = buf;
    l.sv.sv_ep = buf + d.size() - 1;
    l.sv.sv_dirtail = &l.sv.sv_dirlist;
    conndir_add_entry(&l, "f0", 0, 0, nullptr);
    if (!cached)
        discard_direl_cache(&l.sv_direl_cache);
    for (int i = 1; i < CHILDREN; ++i)
        conndir_add_entry(&l, ("f" + std::to_string(i * (ENTRIES / CHILDREN))).c_str(), 0, 0,
                          nullptr);
    size_t n = 0;
    for (void *e = l.sv.sv_dirlist; e; e = Nde_funcs.nde_nextentry_func(e))
        ++n;
    direl_cache_destroy(l.sv_direl_cache);
    freedirlist(static_cast<ndirentry *>(l.sv.sv_dirlist));
    return n;
}

void BM_ConndirBigDirectory(benchmark::State &state)
{
    nde_init();
    const bool cached = state.range(0) != 0;
    const std::string &d = big_dir();
    statattr *st = statattr_alloc();
    svrc_lstat(d.c_str(), st);
    get_save_t_varp()->statp = st;
    if (chdir(d.c_str()) != 0)
        state.SkipWithError("chdir");
    size_t n = 0;
    bench_anchor::span s;
    for (auto _ : state)
        benchmark::DoNotOptimize(n = build(cached));
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    if (n != static_cast<size_t>(ENTRIES) + 1)  // the files and ".."
        state.SkipWithError("the list is not the directory's");
    state.counters["entries_per_s"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
    const std::string cmd = "ls -f '" + d + "' | wc -l";
    bench_anchor::report(state, ours, [&] {
        FILE *p = popen(cmd.c_str(), "r");
        char line[64] = {};
        if (p) {
            benchmark::DoNotOptimize(fgets(line, sizeof line, p));
            pclose(p);
        }
    });
    get_save_t_varp()->statp = nullptr;
    statattr_free(st);
}
BENCHMARK(BM_ConndirBigDirectory)
    ->ArgName("cache")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
