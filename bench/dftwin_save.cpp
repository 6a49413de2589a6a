// A Client Direct save into the appliance stand-in on tmpfs, plain and
// twinned: the stream writer (qvr_ddchunk) hands each 512 KiB buffer to a
// twin thread that writes its own file there through dfsave_twin_child_dchunk,
// one buffer behind. Anchored on 512 KiB pwrite(2)s into one file in the same
// directory (twinned: into two files, as the plain copy of the same work);
// counters anchor, ratio, cpu_ratio. Without a media daemon the precommits
// are no-ops.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_anchor.h"
#include "bench/dfsave_standins.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfsave.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "qvr/lib/sessions/save/dftwin.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr int64_t kFileLimit = 1LL << 30;  // start the files over past 1 GiB

bench::FsysStandIns &tree()
{
    return bench::dfsave_tree();
}

// A save-set record on the appliance as the set-up leaves it.
struct Saved : bench::SavedRecord {
    explicit Saved(const char *name) : SavedRecord(name, false, false) {}
};

// The twin's thread: its own record on its session state, then wait, write,
// signal until the owner is done.
void twin_body(dfa_twin_info *info)
{
    Saved twin("twin.ss");
    qvr_t *t = get_qvr_t_varp();
    t->twin_info = info;
    t->dfa_save = 1;
    t->sc.sc_xdr.x_public = &twin.d;
    dfsave_twin_set_dinfo(DEV_TYPE_ZV, &twin.zv);
    dfsave_twin_ping_parent();
    uint32_t done = 0;
    while (dfsave_twin_child_wait(&done) == 0 && !done) {
        if (twin.d.offset >= kFileLimit)
            twin.d.offset = 0;
        if (errinfo *e = dfsave_twin_child_dchunk(0)) {
            msg_free(e);
            break;
        }
        dfsave_twin_ping_parent();
    }
    t->dfa_save = 0;
    t->sc.sc_xdr.x_public = nullptr;
    dfsave_twinning_child_done();
    t->twin_info = nullptr;
}

void BM_DfsaveTwinned(benchmark::State &state)
{
    tree();
    const bool twinned = state.range(0) != 0;
    Saved s("ss");
    if (s.d.fd < 0) {
        state.SkipWithError("open");
        return;
    }
    dfa_twin_info *info = nullptr;
    std::thread twin;
    if (twinned) {
        if (errinfo *e = dfsave_twinning_init(&info)) {
            msg_free(e);
            state.SkipWithError("twinning init");
            return;
        }
        twin = std::thread(twin_body, info);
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
            s.d.offset = 0;
    }
    if (twinned) {
        if (dfsave_twin_parent_wait() == 0) {
            dfsave_twinning_parent_done();
            dfsave_twin_ping_child();
        }
        twin.join();
        dfsave_twinning_cleanup();
        qvr_t *t = get_qvr_t_varp();
        dfa_destroy_twin_shared_info(info);
        t->twin_info = nullptr;
        t->twin_role = 0;
    }
    const bench_anchor::elapsed mine = bench_anchor::stop(ours);
    const int copies = twinned ? 2 : 1;
    std::vector<int> fds;
    for (int i = 0; i < copies; ++i)
        fds.push_back(open((tree().dir + "/anchor" + std::to_string(i)).c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0600));
    std::vector<char> data(DFA_IO_BUFFER_SIZE, 'x');
    off_t at = 0;
    bench_anchor::report(state, mine, [&] {
        for (int fd : fds)
            if (pwrite(fd, data.data(), data.size(), at) != static_cast<ssize_t>(data.size()))
                std::abort();
        at = at + static_cast<off_t>(data.size()) >= kFileLimit
                 ? 0
                 : at + static_cast<off_t>(data.size());
    });
    for (int i = 0; i < copies; ++i) {
        close(fds[i]);
        unlink((tree().dir + "/anchor" + std::to_string(i)).c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DFA_IO_BUFFER_SIZE));
}

}  // namespace

BENCHMARK(BM_DfsaveTwinned)
    ->ArgNames({"twinned"})
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
