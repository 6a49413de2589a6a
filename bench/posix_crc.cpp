// POSIX CRC rate over 1 GiB (a 256 MiB buffer four times) against the
// system's cksum on a 1 GiB file in the page cache, both wall time. The
// "ratio" counter is our byte rate over cksum's (above 1: faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "qvr/lib/savestream/crc/posix_crc.h"
#include "qvr/lib/savestream/crc/posix_crc_paths.h"

extern char **environ;

namespace {

constexpr size_t BUFFER = size_t{256} << 20;
constexpr int PASSES = 4;
constexpr size_t TOTAL = BUFFER * PASSES;

const std::vector<unsigned char> &data()
{
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(BUFFER);
        uint64_t x = 0x9E3779B97F4A7C15u;
        for (auto &c : b) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<unsigned char>(x);
        }
        return b;
    }();
    return bytes;
}

// Kept outside any object so that it is still there when the file is
// removed at exit.
char Data_path[4096];

// The same 1 GiB as a file: the buffer written four times.
std::string data_file()
{
    static const std::string path = [] {
        const char *base = getenv("TMPDIR");
        std::string p = std::string(base && *base ? base : "/tmp") + "/bench_posix_crc.XXXXXX";
        int fd = mkstemp(p.data());
        if (fd < 0)
            return std::string();
        for (int i = 0; i < PASSES; ++i) {
            for (size_t at = 0; at < BUFFER;) {
                ssize_t n = write(fd, data().data() + at, BUFFER - at);
                if (n <= 0) {
                    close(fd);
                    unlink(p.c_str());
                    return std::string();
                }
                at += static_cast<size_t>(n);
            }
        }
        close(fd);
        if (p.size() < sizeof Data_path) {
            p.copy(Data_path, p.size());
            atexit([] { unlink(Data_path); });
        }
        return p;
    }();
    return path;
}

// Runs cksum over the file with its output discarded; true when it succeeded.
bool run_cksum(const std::string &path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    char prog[] = "/usr/bin/cksum";
    char *argv[] = {prog, const_cast<char *>(path.c_str()), nullptr};
    pid_t pid;
    int status = 0;
    const bool ok = posix_spawn(&pid, prog, &fa, nullptr, argv, environ) == 0 &&
                    waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                    WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&fa);
    return ok;
}

// Best wall time of a few cksum runs over the file, in seconds; 0 on failure.
double cksum_seconds()
{
    static const double best = [] {
        const std::string path = data_file();
        if (path.empty())
            return 0.0;
        double fastest = 0;
        for (int run = 0; run < 4; ++run) {  // the first run also warms the cache
            const auto t0 = std::chrono::steady_clock::now();
            if (!run_cksum(path))
                return 0.0;
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (run > 0 && (fastest == 0 || s < fastest))
                fastest = s;
        }
        return fastest;
    }();
    return best;
}

void report(benchmark::State &state, double our_seconds)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TOTAL));
    const double anchor = cksum_seconds();
    if (anchor > 0 && our_seconds > 0)
        state.counters["ratio"] = anchor * static_cast<double>(state.iterations()) / our_seconds;
}

void BM_PosixCrc(benchmark::State &state)
{
    const auto &d = data();
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        uint32_t crc;
        init_posix_crc(&crc);
        for (int i = 0; i < PASSES; ++i)
            update_posix_crc(&crc, d.data(), static_cast<int32_t>(d.size()));
        final_posix_crc(&crc, TOTAL);
        benchmark::DoNotOptimize(crc);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, seconds);
}

// Each path alone over 1 MiB that stays in the cache: its compute rate.
void BM_PosixCrcPath(benchmark::State &state)
{
    using namespace posix_crc_paths;
    const int64_t k = state.range(0);
    const auto run = k == 0 ? bytewise : k == 1 ? slice16 : k == 2 ? fold : wide_fold;
    if ((k == 2 && !fold_supported()) || (k == 3 && !wide_fold_supported())) {
        state.SkipWithError("no carry-less multiply of that width");
        return;
    }
    const size_t n = size_t{1} << 20;
    const unsigned char *bytes = data().data();
    uint32_t crc = 0;
    for (auto _ : state) {
        crc = run(crc, bytes, n);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    state.SetLabel(k == 0 ? "bytewise" : k == 1 ? "slice16" : k == 2 ? "fold" : "wide_fold");
}

// The anchor on its own: one cksum run over the 1 GiB file per iteration.
void BM_CksumUtility(benchmark::State &state)
{
    if (cksum_seconds() == 0) {
        state.SkipWithError("cksum could not run");
        return;
    }
    const std::string path = data_file();
    for (auto _ : state)
        run_cksum(path);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(TOTAL));
}

}  // namespace

BENCHMARK(BM_PosixCrc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PosixCrcPath)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->UseRealTime();
BENCHMARK(BM_CksumUtility)->Unit(benchmark::kMillisecond)->UseRealTime();
