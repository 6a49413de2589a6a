// The recover driver's rate without a server: save streams in files (made
// by asm_save beforehand) recovered through asm_recover, relocated into an
// empty directory, against cp of the source files on the same file system,
// the copies removed and the file system's dirty pages written back before
// each timed run (untimed). Three cases:
// - a 1 GiB file of real data (--file_mib=N) against `cp`;
// - a 10 GiB file with 1 % data, 1 MiB every 100 MiB (--sparse_mib=N),
//   against `cp --sparse=always`; the copy must keep the holes (counter
//   `used_over_data`: blocks the copy takes over the data's size);
// - eight 128 MiB files (--thread_mib=N each), each in its own stream,
//   recovered by 1 thread one after the other or by 8 threads at once (each
//   worker takes the main block's settings with set_asm_recv_state, the
//   library having no threaded recover entry of its own), against as many
//   `cp` runs one after the other or at once; `scaling` is the 8-thread
//   rate over the last 1-thread rate.
// Sizes shrink to what the scratch file system holds (source, stream and
// two copies).
#include <benchmark/benchmark.h>

#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/asm_bench.h"

namespace {

using asmbench::MiB;

uint64_t File_bytes = 1024 * MiB;
uint64_t Sparse_bytes = 10240 * MiB;
uint64_t Thread_bytes = 128 * MiB;
constexpr int Streams = 8;

// A saved tree: src holds the files, stream its save, out the copies.
struct Saved {
    std::string base, src, stream, out, anchor_out;
    bool ok = false;
};

Saved make_saved(const char *stem, const std::function<bool(const std::string &)> &fill)
{
    Saved s;
    s.base = testutil::make_real_temp_dir(stem);
    if (s.base.empty())
        return s;
    s.src = s.base + "/src";
    s.stream = s.base + "/stream";
    s.out = s.base + "/out";
    s.anchor_out = s.base + "/cp";
    s.ok = mkdir(s.src.c_str(), 0755) == 0 && fill(s.src) &&
           asmbench::save_file(s.src, s.stream) == ASM_OK;
    return s;
}

const Saved &dense()
{
    static const Saved s = make_saved("bench_asm_recover", [](const std::string &src) {
        return asmbench::write_dense(src + "/file", asmbench::fit(File_bytes, 4));
    });
    return s;
}

const Saved &sparse()
{
    static const Saved s = make_saved("bench_asm_sparse", [](const std::string &src) {
        return asmbench::write_sparse(src + "/file", Sparse_bytes);
    });
    return s;
}

struct Counted {
    double ours = 0, anchor = 0;
};

// An untimed recover and anchor run before the timed ones: the machine's
// first use of fresh memory for the copies' pages costs far more than any
// later one, and the streams and sources come into the page cache.
void warm_up(const Saved &s, const std::string &cp)
{
    if (asmbench::fresh_dir(s.out) && asmbench::fresh_dir(s.anchor_out)) {
        asmbench::prepare('r');
        asmbench::recover_file(s.stream, s.src, s.out);
        asmbench::run_seconds(cp);
    }
}

// One timed recover of s into its out directory, then the anchor command
// into its own empty directory (both untimed clean-ups first).
bool recover_once(benchmark::State &state, const Saved &s, const std::string &cp, Counted *c)
{
    state.PauseTiming();
    const bool ready = asmbench::fresh_dir(s.out) && asmbench::fresh_dir(s.anchor_out);
    asmbench::prepare('r');
    asmbench::settle();
    state.ResumeTiming();
    const double t0 = asmbench::now();
    const int r = asmbench::recover_file(s.stream, s.src, s.out);
    c->ours += asmbench::now() - t0;
    state.PauseTiming();
    asmbench::settle();
    const double a = asmbench::run_seconds(cp);
    c->anchor += a;
    state.ResumeTiming();
    return ready && r == ASM_OK && a > 0;
}

void BM_RecoverFile(benchmark::State &state)
{
    const Saved &s = dense();
    struct stat st {};
    if (!s.ok || stat((s.src + "/file").c_str(), &st) != 0) {
        state.SkipWithError("cannot write or save the data file");
        return;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const std::string cp = "cp '" + s.src + "/file' '" + s.anchor_out + "/file'";
    warm_up(s, cp);
    Counted c;
    for (auto _ : state) {
        if (!recover_once(state, s, cp, &c)) {
            state.SkipWithError("the recover or cp failed");
            break;
        }
        state.PauseTiming();
        const bool same = asmbench::run_seconds("cmp -s '" + s.src + "/file' '" + s.out +
                                                "/file'") >= 0;
        state.ResumeTiming();
        if (!same)
            state.SkipWithError("the recovered file differs");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    asmbench::put_rates(state, size, c.ours, c.anchor);
    state.SetLabel(std::to_string(size / MiB) + " MiB");
    testutil::remove_tree(s.out);
    testutil::remove_tree(s.anchor_out);
}
BENCHMARK(BM_RecoverFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RecoverSparseFile(benchmark::State &state)
{
    const Saved &s = sparse();
    if (!s.ok) {
        state.SkipWithError("cannot write or save the sparse file");
        return;
    }
    const uint64_t data = asmbench::allocated(s.src + "/file");
    const std::string cp = "cp --sparse=always '" + s.src + "/file' '" + s.anchor_out + "/file'";
    warm_up(s, cp);
    Counted c;
    uint64_t used = 0;
    for (auto _ : state) {
        if (!recover_once(state, s, cp, &c)) {
            state.SkipWithError("the recover or cp failed");
            break;
        }
        used = asmbench::allocated(s.out + "/file");
        // Holes came back as holes: the copy takes about what the data takes.
        if (used > 2 * data + 16 * MiB)
            state.SkipWithError("the recovered file lost its holes");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Sparse_bytes));
    asmbench::put_rates(state, Sparse_bytes, c.ours, c.anchor);
    state.counters["used_over_data"] = data ? static_cast<double>(used) / static_cast<double>(data)
                                            : 0;
    state.counters["data_MiB"] = static_cast<double>(data) / static_cast<double>(MiB);
    state.SetLabel(std::to_string(Sparse_bytes / MiB) + " MiB apparent");
    testutil::remove_tree(s.out);
    testutil::remove_tree(s.anchor_out);
}
BENCHMARK(BM_RecoverSparseFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Eight trees of one file each, each saved into its own stream.
struct Eight {
    Saved parts[Streams];
    uint64_t each = 0;
    bool ok = false;
};

const Eight &eight()
{
    static const Eight e = [] {
        Eight r;
        r.each = asmbench::fit(Thread_bytes, 4 * Streams);
        r.ok = true;
        for (Saved &p : r.parts) {
            p = make_saved("bench_asm_threads", [&r](const std::string &src) {
                return asmbench::write_dense(src + "/file", r.each);
            });
            r.ok = r.ok && p.ok;
        }
        return r;
    }();
    return e;
}

double Rate_one_thread = 0;

void BM_RecoverThreads(benchmark::State &state)
{
    const int threads = static_cast<int>(state.range(0));
    const Eight &e = eight();
    if (!e.ok) {
        state.SkipWithError("cannot write or save the files");
        return;
    }
    // One after the other with one thread; all at once with eight.
    std::string cp;
    for (const Saved &p : e.parts) {
        cp += (cp.empty()    ? ""
               : threads > 1 ? " & "
                             : " && ") +
              std::string("cp '") + p.src + "/file' '" + p.anchor_out + "/file'";
    }
    cp = "{ " + cp + (threads > 1 ? " & wait; }" : "; }");
    for (int i = 0; i < Streams; ++i)
        warm_up(e.parts[i],
                "cp '" + e.parts[i].src + "/file' '" + e.parts[i].anchor_out + "/file'");
    asm_t *main_block = asmbench::prepare('r');
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    uint64_t errors = 0;
    main_block->Interactlock = &lock;
    main_block->Recovererrp = &errors;
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bool ready = true;
        for (const Saved &p : e.parts)
            ready = asmbench::fresh_dir(p.out) && asmbench::fresh_dir(p.anchor_out) && ready;
        asmbench::settle();
        int results[Streams];
        state.ResumeTiming();
        const double t0 = asmbench::now();
        if (threads == 1) {
            for (int i = 0; i < Streams; ++i)
                results[i] = asmbench::recover_file(e.parts[i].stream, e.parts[i].src,
                                                    e.parts[i].out);
        } else {
            std::vector<std::thread> workers;
            for (int i = 0; i < Streams; ++i)
                workers.emplace_back([&, i] {
                    set_asm_recv_state(main_block);
                    *getRecovererrp() = &errors;
                    results[i] = asmbench::recover_file(e.parts[i].stream, e.parts[i].src,
                                                        e.parts[i].out);
                });
            for (std::thread &w : workers)
                w.join();
        }
        ours += asmbench::now() - t0;
        state.PauseTiming();
        asmbench::settle();
        const double a = asmbench::run_seconds(cp);
        anchor += a;
        for (int r : results)
            ready = ready && r == ASM_OK;
        if (!ready || errors != 0 || a < 0)
            state.SkipWithError("a recover or cp failed");
        state.ResumeTiming();
    }
    main_block->Interactlock = nullptr;
    main_block->Recovererrp = nullptr;
    const uint64_t total = e.each * Streams;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    asmbench::put_rates(state, total, ours, anchor);
    const double rate =
        ours > 0 ? static_cast<double>(total) * static_cast<double>(state.iterations()) / ours : 0;
    if (threads == 1)
        Rate_one_thread = rate;
    else if (Rate_one_thread > 0)
        state.counters["scaling"] = rate / Rate_one_thread;
    state.SetLabel(std::to_string(Streams) + " x " + std::to_string(e.each / MiB) + " MiB");
    for (const Saved &p : e.parts) {
        testutil::remove_tree(p.out);
        testutil::remove_tree(p.anchor_out);
    }
}
BENCHMARK(BM_RecoverThreads)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("threads")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    File_bytes = asmbench::take_flag(&argc, argv, "file_mib", File_bytes / MiB) * MiB;
    Sparse_bytes = asmbench::take_flag(&argc, argv, "sparse_mib", Sparse_bytes / MiB) * MiB;
    Thread_bytes = asmbench::take_flag(&argc, argv, "thread_mib", Thread_bytes / MiB) * MiB;
    return asmbench::run_main(argc, argv);
}
