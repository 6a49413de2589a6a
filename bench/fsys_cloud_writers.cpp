// Four cloud-gateway writers, each writing 512 KiB vectors with fsys_writev
// into its own file and starting a new file with fsys_open once a second,
// into the stand-in gateway library on tmpfs: the write rate while opens
// run beside it (bytes per second over all four) and the opens' latency
// (counters open_ms_mean and open_ms_max, per thread).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "messages/msgrec.h"
#include "bench/fsys_standins.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/fsys/zv_ctable.h"
#include "qvr/lib/fsys/skcl_lib.h"

namespace {

constexpr size_t kBuffer = 512 * 1024;
constexpr int64_t kFileLimit = 32LL << 20;  // start over past this

bench::FsysStandIns &tree()
{
    static bench::FsysStandIns t(SKYFS_SO);
    return t;
}

using Clock = std::chrono::steady_clock;

void BM_CloudWritersWithOpens(benchmark::State &state)
{
    tree();
    skvinfo s;
    s.host = const_cast<char *>("gw1");
    s.user = const_cast<char *>("alice");
    s.password = const_cast<char *>("secret");
    const fsys_t h{DEV_TYPE_SKV, &s};
    if (errinfo *err = fsys_connect(&h, nullptr, 0)) {
        state.SkipWithError(err->text ? err->text : "connect");
        msg_free(err);
        return;
    }
    std::vector<char> data(kBuffer, 'x');
    const struct iovec v {
        data.data(), kBuffer
    };
    int files = 0;
    int32_t fd = -1;
    double open_total = 0, open_max = 0;
    auto open_next = [&]() -> bool {
        if (fd != -1)
            msg_free(fsys_close(&h, fd));
        fd = -1;
        const std::string path = "/w" + std::to_string(state.thread_index()) + "_" +
                                 std::to_string(files++ % 2);
        const auto t0 = Clock::now();
        errinfo *err = fsys_open(&h, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600, 0, &fd);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        open_total += ms;
        open_max = std::max(open_max, ms);
        if (err) {
            state.SkipWithError(err->text ? err->text : "open");
            msg_free(err);
            return false;
        }
        return true;
    };
    if (!open_next()) {
        msg_free(fsys_disconnect(&h));
        return;
    }
    auto next_open = Clock::now() + std::chrono::seconds(1);
    int64_t offset = 0;
    for (auto _ : state) {
        if (Clock::now() >= next_open) {
            if (!open_next())
                break;
            offset = 0;
            next_open += std::chrono::seconds(1);
        }
        if (fsys_writev(&h, fd, &v, 1, offset) != static_cast<int64_t>(kBuffer)) {
            state.SkipWithError("short write");
            break;
        }
        offset = offset + static_cast<int64_t>(kBuffer) >= kFileLimit ? 0 : offset + kBuffer;
    }
    if (fd != -1)
        msg_free(fsys_close(&h, fd));
    msg_free(fsys_disconnect(&h));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBuffer));
    state.counters["opens"] = files;
    state.counters["open_ms_mean"] = files ? open_total / files : 0;
    state.counters["open_ms_max"] = open_max;
}
// A fixed count: every round starts with four opens that wait for the
// others' transfers to drain, which would make iteration estimates slow.
BENCHMARK(BM_CloudWritersWithOpens)->Threads(4)->Iterations(40000)->UseRealTime();

}  // namespace
