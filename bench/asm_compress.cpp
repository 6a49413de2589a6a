// Compressed sections against the tools on the same bytes: 16 MiB of word
// text cut into 64 KiB sections through the gzip (level 6) and bzip2 (block
// size 9) wrappers, against `gzip -6 -c` and `bzip2 -9 -c` of the same file
// to /dev/null, wall time, one run each. Counters: "ratio" = our byte rate
// over the tool's (above 1: faster); "size" = our output over the tool's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "qvr/lib/asm/modules/asm_compress.h"
#include "qvr/lib/asm/asm_install.h"
#include "qvr/lib/client/idlist.h"

namespace {

// TOTAL must stay a whole multiple of SECTION, since wrap_all copies full sections only: 16 MiB in
// 64 KiB steps is 256 sections, the last ending exactly at TOTAL.
constexpr size_t TOTAL = size_t{16} << 20;
constexpr size_t SECTION = 65536;

const std::vector<unsigned char> &data()
{
    static const std::vector<unsigned char> bytes = [] {
        static const char *words[] = {"backup ", "walker ", "section ", "volume ", "index\n",
                                      "client ", "save ",   "recover ", "2026 ",   "tree "};
        // The fixed seed gives the same bytes on each run, so output sizes can be compared between
        // runs.
        std::mt19937 g(1);
        std::vector<unsigned char> b;
        // The last pass can overshoot by an 8-byte word and one random byte, less the byte still
        // wanted: at most TOTAL + 8, so the vector never regrows.
        b.reserve(TOTAL + 16);
        while (b.size() < TOTAL) {
            const char *w = words[g() % 10];
            while (*w)
                b.push_back(static_cast<unsigned char>(*w++));
            if (g() % 7 == 0)
                b.push_back(static_cast<unsigned char>(g()));
        }
        b.resize(TOTAL);
        return b;
    }();
    return bytes;
}

// At namespace scope because the atexit handler is a lambda without captures and can reach only
// static storage.
char Data_path[4096];

const char *data_file()
{
    // Runs once; a failure is remembered too, so later calls return null without another try.
    static bool made = [] {
        const char *base = getenv("TMPDIR");
        std::string p = std::string(base && *base ? base : "/tmp") + "/bench_asm_compress.XXXXXX";
        int fd = mkstemp(p.data());
        if (fd < 0)
            return false;
        bool ok = write(fd, data().data(), TOTAL) == static_cast<ssize_t>(TOTAL);
        close(fd);
        snprintf(Data_path, sizeof Data_path, "%s", p.c_str());
        // Registered before ok is returned, so a partly written file is removed at exit as well.
        atexit([] { unlink(Data_path); });
        return ok;
    }();
    return made ? Data_path : nullptr;
}

// Seconds and output bytes of `cmd FILE | wc -c`.
double tool_run(const char *cmd, size_t *out_bytes)
{
    std::string line = std::string(cmd) + " '" + data_file() + "' | wc -c";
    auto t0 = std::chrono::steady_clock::now();
    FILE *p = popen(line.c_str(), "r");
    unsigned long long n = 0;
    if (!p || fscanf(p, "%llu", &n) != 1)
        n = 0;
    // pclose waits for the pipeline to end, so the time returned below covers the shell, the tool
    // and wc.
    if (p)
        pclose(p);
    *out_bytes = n;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

size_t wrap_all(const char *option)
{
    idlist *args = idalloc(option);
    compress_select_mode(args);
    idlistfree(args);
    std::vector<unsigned char> in(8 + SECTION), out(8 + SECTION + 512);
    size_t total = 0;
    // Each turn sets both headers again and refills the input, so the copying counts in our time.
    for (size_t at = 0; at < TOTAL; at += SECTION) {
        auto *h = reinterpret_cast<asdf_hdr *>(in.data());
        h->typevers = 0x0300;
        h->length = SECTION;
        std::copy(data().begin() + at, data().begin() + at + SECTION, in.begin() + 8);
        auto *o = reinterpret_cast<asdf_hdr *>(out.data());
        o->length = SECTION + 512;
        asdf_hdr *r = asdf_compress_wrap(h, o, nullptr, nullptr);
        // The 8 header bytes of each section count as output: 256 sections add 2048 bytes.
        total += 8 + r->length;
    }
    return total;
}

void run_pair(benchmark::State &state, const char *option, const char *tool)
{
    // This call also builds data(), which keeps its generation out of the first timed wrap_all.
    if (!data_file()) {
        state.SkipWithError("cannot write the data file");
        return;
    }
    asm_layer_install();
    double ours = 0, theirs = 0;
    size_t our_bytes = 0, tool_bytes = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        our_bytes = wrap_all(option);
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Only our time is reported as the iteration's; the tool's run below stays out of it.
        state.SetIterationTime(ours);
        theirs = tool_run(tool, &tool_bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TOTAL));
    // Both sides read the same bytes, so the rates compare as inverse times: 0.5 s against the
    // tool's 0.6 s gives 1.2.
    state.counters["ratio"] = ours > 0 ? theirs / ours : 0;
    state.counters["size"] = tool_bytes ? static_cast<double>(our_bytes) / tool_bytes : 0;
}

void BM_GzipSections(benchmark::State &state)
{
    run_pair(state, "-gzip", "gzip -6 -c");
}
void BM_Bzip2Sections(benchmark::State &state)
{
    run_pair(state, "-bzip2", "bzip2 -9 -c");
}

BENCHMARK(BM_GzipSections)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bzip2Sections)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
