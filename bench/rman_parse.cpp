// RMAN script parsing: rman_parse of a 10,000-line script into its model,
// against `wc -l` counting the lines of the same file.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/oracle/rman/rman_script.h"
#include "bench/bench_anchor.h"

namespace {

constexpr int LINES = 10000;
char Script_path[64];

// A script of run blocks, each allocating, backing up and releasing, with
// top-level statements kept as words between them.
const char *script_file()
{
    static bool made = [] {
        snprintf(Script_path, sizeof Script_path, "/tmp/rman_bench.XXXXXX");
        int fd = mkstemp(Script_path);
        if (fd < 0)
            return false;
        std::string text = "connect target 'rman/secret@orcl';\n";
        int lines = 1;
        for (int block = 0; lines < LINES; ++block) {
            text += "run {\n"
                    "  allocate channel t1 type 'sbt_tape' parms 'ENV=(QVR_SERVER=srv)';\n"
                    "  allocate channel t2 type sbt format '%d_%U' maxpiecesize 2 G;\n"
                    "  send 'QVR_ENV=(QVR_CLIENT=db1,QVR_DEBUG_LEVEL=3)';\n"
                    "  backup incremental level 1 cumulative filesperset 4 tag nightly\n"
                    "    (database) (archivelog from sequence " +
                    std::to_string(block) +
                    " thread 1 delete input) (tablespace users, tools skip offline);\n"
                    "  release channel t1;\n  release channel t2;\n}\n"
                    "sql 'alter system archive log current';\n"
                    "crosscheck backup of database;\n";
            lines += 11;
        }
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        atexit([] { unlink(Script_path); });
        return ok;
    }();
    return made ? Script_path : nullptr;
}

void count_lines_with_wc()
{
    FILE *p = popen(("wc -l '" + std::string(script_file()) + "'").c_str(), "r");
    unsigned long n = 0;
    if (!p || fscanf(p, "%lu", &n) != 1)
        n = 0;
    if (p)
        pclose(p);
    benchmark::DoNotOptimize(n);
}

void BM_rman_parse_10000_lines(benchmark::State &state)
{
    const char *path = script_file();
    if (!path) {
        state.SkipWithError("no script file");
        return;
    }
    bench_anchor::span s;
    for (auto _ : state) {
        rman_script *script = rman_script_new(nullptr, path);
        tqv_error_t err = rman_parse(script);
        if (err) {
            tqv_error_destroy(err);
            rman_script_free(script);
            state.SkipWithError("the script did not parse");
            return;
        }
        benchmark::DoNotOptimize(script->first);
        rman_script_free(script);
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    state.SetItemsProcessed(state.iterations() * LINES);
    bench_anchor::report(state, ours, count_lines_with_wc);
}
BENCHMARK(BM_rman_parse_10000_lines)->Unit(benchmark::kMillisecond);

}  // namespace
