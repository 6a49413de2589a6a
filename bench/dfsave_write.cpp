// The Client Direct save writer (qvr_ddchunk) handing 512 KiB buffers to
// the stand-in appliance and to a local disk device, both on tmpfs, plain and
// in resilient-write mode (the cache copy and its syncs), anchored on 512 KiB
// pwrite(2)s into a file in the same directory (counters anchor, ratio,
// cpu_ratio). Without a media daemon the progress precommits are no-ops.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "bench/dfsave_standins.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/df_switch.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr int64_t kFileLimit = 1LL << 30;  // start the file over past 1 GiB

bench::FsysStandIns &tree()
{
    return bench::dfsave_tree();
}

// kind 0: the appliance, 1: a local disk.
struct Saved : bench::SavedRecord {
    Saved(int kind, bool resilient)
        : SavedRecord(kind == 0 ? "ss" : "disk.ss", kind != 0, resilient)
    {}
};

void BM_DfsaveWriter(benchmark::State &state)
{
    tree();
    Saved s(static_cast<int>(state.range(0)), state.range(1) != 0);
    if (s.d.fd < 0) {
        state.SkipWithError("open");
        return;
    }
    XDR x{};
    x.x_public = &s.d;
    bench_anchor::span ours;
    for (auto _ : state) {
        int len = static_cast<int>(DFA_IO_BUFFER_SIZE);
        if (!qvr_ddchunk(&x, s.d.io_buffer, &len)) {
            state.SkipWithError("write failed");
            break;
        }
        if (s.d.offset >= kFileLimit)
            s.rewind();
    }
    const bench_anchor::elapsed mine = bench_anchor::stop(ours);
    const std::string anchor_file = tree().dir + "/anchor.ss";
    const int fd = open(anchor_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> data(DFA_IO_BUFFER_SIZE, 'x');
    off_t at = 0;
    bench_anchor::report(state, mine, [&] {
        if (pwrite(fd, data.data(), data.size(), at) != static_cast<ssize_t>(data.size()))
            std::abort();
        at = at + static_cast<off_t>(data.size()) >= kFileLimit
                 ? 0
                 : at + static_cast<off_t>(data.size());
    });
    close(fd);
    unlink(anchor_file.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DFA_IO_BUFFER_SIZE));
}

}  // namespace

BENCHMARK(BM_DfsaveWriter)
    ->ArgNames({"kind", "resilient"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
