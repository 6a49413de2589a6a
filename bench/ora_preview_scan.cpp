// The Oracle agent's PREVIEW scanner over 100 MB of RMAN output (a file in
// the page cache; `--preview_mib=N` for another size) against
// `grep -o 'Handle: [^ ]*'` on the same file (its matches into a file), run
// right after ours as many times; the scanner's names and grep's lines are checked equal in number
// first. Counters `MBps`, `anchor`, `ratio`, `cpu_ratio` (grep's CPU as a
// child against this thread's).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/bench_anchor.h"
#include "remagents/common/ra/ora/oracommon.h"
#include "testutil/testfiles.h"

namespace {

long Mib = 100;

double children_cpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// RMAN's PREVIEW listing: backup-set blocks whose piece lines carry a
// "Handle:" (every name different, a blank after it as RMAN writes it),
// the rest datafile rows. The number of handles written.
long write_output(const std::string &path, long bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    long written = 0, handles = 0;
    for (long set = 0; written < bytes; ++set) {
        std::string block =
            "\nBS Key  Type LV Size       Device Type Elapsed Time Completion Time\n"
            "------- ---- -- ---------- ----------- ------------ ---------------\n" +
            std::to_string(set) +
            "    Full    1.02G      SBT_TAPE    00:00:41     30-DEC-26\n"
            "        BP Key: " +
            std::to_string(set + 7) +
            "   Status: AVAILABLE  Compressed: NO  Tag: TAG20261230T101010\n"
            "        Handle: c-1234567890-20261230-" +
            std::to_string(set) + "_db_full   Media: pool_A\n";
        ++handles;
        for (int f = 1; f <= 12; ++f)
            block += "  " + std::to_string(f) +
                     "       Full 2854321    30-DEC-26              NO    "
                     "/u01/oradata/ORCL/datafile/o1_mf_users_" +
                     std::to_string(f) + ".dbf\n";
        out << block;
        written += static_cast<long>(block.size());
    }
    return handles;
}

struct Output {
    std::string dir = testutil::make_temp_dir("orapreview");
    std::string path = dir + "/rman.out";
    long bytes = 0;
    long handles = 0;
    Output()
    {
        handles = write_output(path, Mib << 20);
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        bytes = static_cast<long>(in.tellg());
    }
    ~Output() { testutil::remove_tree(dir); }
};

Output &output()
{
    static Output o;
    return o;
}

size_t scan(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f)
        return 0;
    const size_t n = parse_rman_preview_names(f).size();
    std::fclose(f);
    return n;
}

long grep_lines(const std::string &path)
{
    const std::string command = "grep -o 'Handle: [^ ]*' '" + path + "' | wc -l";
    FILE *p = popen(command.c_str(), "r");
    long n = -1;
    if (p && std::fscanf(p, "%ld", &n) != 1)
        n = -1;
    if (p)
        pclose(p);
    return n;
}

void BM_PreviewScan(benchmark::State &state)
{
    Output &o = output();
    const long found = static_cast<long>(scan(o.path));
    if (found != o.handles || grep_lines(o.path) != o.handles) {
        state.SkipWithError("the scanner and grep disagree on the handles");
        return;
    }
    bench_anchor::span s;
    for (auto _ : state)
        benchmark::DoNotOptimize(scan(o.path));
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    // Into a file: with /dev/null as its output grep stops at the first match.
    const std::string grep = "grep -o 'Handle: [^ ]*' '" + o.path + "' >'" + o.dir + "/grep.out'";
    const double c0 = children_cpu();
    bench_anchor::report(state, ours,
                         [&grep] { benchmark::DoNotOptimize(std::system(grep.c_str())); });
    const double grep_cpu = children_cpu() - c0;
    // report's cpu_ratio counts this thread's CPU, not grep's: grep's own.
    if (ours.cpu > 0)
        state.counters["cpu_ratio"] = benchmark::Counter(grep_cpu / ours.cpu);
    state.counters["MBps"] = benchmark::Counter(
        static_cast<double>(o.bytes) / 1e6 * static_cast<double>(state.iterations()) / ours.wall);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * o.bytes);
}
BENCHMARK(BM_PreviewScan)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--preview_mib=", 14) == 0)
            Mib = std::atol(argv[i] + 14);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
