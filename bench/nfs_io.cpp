// The NFS client against Debian's nfs-ganesha on 127.0.0.1 (needs root and
// rpcbind; skipped otherwise): BM_NfsWarmStat/3 and /4, qx_nfs_stat of a
// path ten directories deep whose handles are all cached, over NFSv3 and
// NFSv4.2. Counters: rpcs (RPCs per stat, counted on the connection's
// client handle: the GETATTR only, no LOOKUP) and, as the anchor, stat(2)
// of the same path in the server's export directory, run right after ours.
// BM_NfsSeqWrite and BM_NfsSeqRead/version/chunk: 1 GiB written (created,
// then closed, which commits it) and read sequentially through qx_nfs_write
// and qx_nfs_read in calls of 32 KiB, 64 KiB or 1 MiB, against libnfs's
// nfs-cp (over NFSv3, the only version it writes) and nfs-cat on the same
// server and cp on the export's disk (the copy then fsync'd by sync(1), as
// our close commits); counters ratio_libnfs and ratio_cp (our rate / theirs),
// rpcs_per_mb and commits.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "bench/bench_anchor.h"
#include "libqxnfs/nfs3_prot.h"
#include "libqxnfs/nfs4_prot.h"
#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_file.h"
#include "libqxnfs/nfs_path.h"
#include "rpc/lib/clnt/clnt.h"
#include "testutil/ganesha_fixture.h"

namespace {

// Counts the calls made through a client handle, and the COMMITs among
// them (the NFSv3 procedure, or an operation of an NFSv4 COMPOUND), passing
// each one on.
struct CallCounter {
    static inline const clnt_ops *real = nullptr;
    static inline clnt_ops counting{};
    static inline int64_t calls = 0;
    static inline int64_t commits = 0;
    static inline uint32_t version = 0;

    static void install(CLIENT *client, uint32_t nfs_version)
    {
        version = nfs_version;
        if (!client || client->cl_ops == &counting)
            return;
        real = client->cl_ops;
        counting = *real;
        counting.cl_call = [](CLIENT *c, unsigned long proc, xdrproc_t xa, void *a, xdrproc_t xr,
                              void *r, struct timeval t) {
            ++calls;
            if (version == 3 && proc == NFSPROC3_COMMIT)
                ++commits;
            if (version == 4 && proc == NFSPROC4_COMPOUND) {
                const COMPOUND4args *args = static_cast<const COMPOUND4args *>(a);
                for (u_int i = 0; i < args->argarray.argarray_len; ++i)
                    commits += args->argarray.argarray_val[i].argop == OP_COMMIT;
            }
            return real->cl_call(c, proc, xa, a, xr, r, t);
        };
        client->cl_ops = &counting;
    }
    static void reset()
    {
        calls = 0;
        commits = 0;
    }
};

constexpr uint64_t kIoBytes = uint64_t{1} << 30;

// One server at a time: the one of the version asked for last.
struct Env {
    std::unique_ptr<testganesha::Server> server;
    uint32_t version = 0;
    int32_t cd = -1;
    std::string path;               // ten levels below the export
    std::string local;              // the same in the export directory
    std::string source;             // 1 GiB beside the export, what the copies start from
    double anchor_seconds[4] = {};  // nfs-cp, cp to the export, nfs-cat, cp from it

    std::string start(uint32_t want)
    {
        if (want == version)
            return {};
        stop();
        if (std::string why = testganesha::unavailable(); !why.empty())
            return why;
        testganesha::Config config;
        config.protocols = want == 3 ? "3" : "3, 4";
        server = std::make_unique<testganesha::Server>(config);
        if (!server->start())
            return server->error();
        std::string rel;
        for (int i = 0; i < 10; ++i) {
            rel += "/level" + std::to_string(i);
            mkdir((server->export_path() + rel).c_str(), 0755);
        }
        rel += "/file";
        if (!server->put("export" + rel, "data"))
            return "cannot write the file";
        path = server->export_path() + rel;
        local = path;
        errinfo *err = qx_nfs_connect("127.0.0.1", server->export_path().c_str(), "tcp", 0, 0,
                                      nullptr, nullptr, nullptr, &cd, 0);
        if (err) {
            std::string why = err->text ? err->text : "connect failed";
            msg_free(err);
            return why;
        }
        version = nfs_cd_lookup(cd)->version;
        if (version != want)
            return "the server settled on NFSv" + std::to_string(version);
        return {};
    }
    void stop()
    {
        if (cd >= 0) {
            msg_free(qx_nfs_disconnect(cd));
            qx_nfs_shutdown();
        }
        cd = -1;
        version = 0;
        source.clear();
        for (double &a : anchor_seconds)
            a = 0;
        server.reset();
    }
    ~Env() { stop(); }

    // The source file and its copy io_read in the export, made once a server.
    bool make_source()
    {
        if (!source.empty())
            return true;
        const std::string path = server->dir() + "/src";
        std::string block(1 << 20, '\0');
        uint32_t x = 1;
        for (char &c : block) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        {
            std::ofstream out(path, std::ios::binary);
            for (uint64_t done = 0; done < kIoBytes; done += block.size())
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            if (!out)
                return false;
        }
        if (std::system(("cp '" + path + "' '" + server->export_path() + "/io_read'").c_str()) != 0)
            return false;
        source = path;
        return true;
    }

    // Wall seconds of anchor `which` (0 nfs-cp, 1 cp to the export, 2
    // nfs-cat, 3 cp from it), run once a server; negative when it failed.
    double anchor(int which)
    {
        if (anchor_seconds[which] != 0)
            return anchor_seconds[which];
        const std::string exp = server->export_path();
        const std::string url = "nfs://127.0.0.1" + exp;
        const std::string v = "?version=" + std::to_string(version);
        const std::string commands[] = {
            "rm -f '" + exp + "/libnfs_w' && nfs-cp '" + source + "' '" + url +
                "/libnfs_w?version=3' > /dev/null",
            "cp '" + source + "' '" + exp + "/cp_w' && sync '" + exp + "/cp_w'",
            "nfs-cat '" + url + "/io_read" + v + "' > /dev/null",
            "cp '" + exp + "/io_read' /dev/null",
        };
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = std::system(commands[which].c_str());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        return anchor_seconds[which] = rc == 0 ? took.count() : -1;
    }
};

Env &env()
{
    static Env e;
    return e;
}

void BM_NfsWarmStat(benchmark::State &state)
{
    Env &e = env();
    if (std::string why = e.start(static_cast<uint32_t>(state.range(0))); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    qj_stat_t st{};
    if (errinfo *err = qx_nfs_stat(e.cd, e.path.c_str(), &st)) {  // warms the handle cache
        state.SkipWithError(err->text ? err->text : "stat failed");
        msg_free(err);
        return;
    }
    CallCounter::install(nfs_cd_lookup(e.cd)->client, e.version);
    CallCounter::reset();
    bench_anchor::span s;
    for (auto _ : state) {
        errinfo *err = qx_nfs_stat(e.cd, e.path.c_str(), &st);
        if (err) {
            state.SkipWithError(err->text ? err->text : "stat failed");
            msg_free(err);
            return;
        }
    }
    const auto ours = bench_anchor::stop(s);
    state.SetItemsProcessed(state.iterations());
    state.counters["rpcs"] = benchmark::Counter(static_cast<double>(CallCounter::calls) /
                                                static_cast<double>(state.iterations()));
    struct stat local {};
    bench_anchor::report(state, ours,
                         [&] { benchmark::DoNotOptimize(stat(e.local.c_str(), &local)); });
}
BENCHMARK(BM_NfsWarmStat)->Arg(3)->Arg(4)->UseRealTime();

std::string error_text(errinfo *err, const char *what)
{
    std::string out = err && err->text ? err->text : what;
    msg_free(err);
    return out;
}

// 1 GiB through one descriptor in calls of `chunk`: written into a file
// made (or truncated) by the open and committed by the close, or read from
// io_read to its end; empty, or why it failed.
std::string transfer(Env &e, bool write, size_t chunk, std::string &buf)
{
    const std::string file = e.server->export_path() + (write ? "/io_write" : "/io_read");
    int32_t fd = -1;
    const uint32_t flags = write ? NFS_O_CREAT | NFS_O_TRUNC | 1 : 0;
    if (errinfo *err = qx_nfs_open(e.cd, file.c_str(), flags, 0644, &fd))
        return error_text(err, "open failed");
    std::string why;
    for (uint64_t done = 0; done < kIoBytes && why.empty();) {
        uint64_t n = 0;
        errinfo *err = write ? qx_nfs_write(fd, buf.data(), chunk, &n)
                             : qx_nfs_read(fd, buf.data(), chunk, &n);
        if (err)
            why = error_text(err, write ? "write failed" : "read failed");
        else if (n == 0)
            why = "the transfer stopped early";
        done += n;
    }
    if (errinfo *err = qx_nfs_close(fd); err && why.empty())
        why = error_text(err, "close failed");
    return why;
}

void seq_io(benchmark::State &state, bool write)
{
    Env &e = env();
    if (std::string why = e.start(static_cast<uint32_t>(state.range(0))); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (!e.make_source()) {
        state.SkipWithError("cannot make the 1 GiB source file");
        return;
    }
    const size_t chunk = static_cast<size_t>(state.range(1));
    std::string buf(chunk, 'w');
    CallCounter::install(nfs_cd_lookup(e.cd)->client, e.version);
    CallCounter::reset();
    bench_anchor::span s;
    for (auto _ : state) {
        if (std::string why = transfer(e, write, chunk, buf); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    const double ours = bench_anchor::stop(s).wall / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kIoBytes));
    const double per_run = static_cast<double>(state.iterations());
    state.counters["rpcs_per_mb"] = benchmark::Counter(static_cast<double>(CallCounter::calls) /
                                                       (per_run * 1024));
    state.counters["commits"] = benchmark::Counter(static_cast<double>(CallCounter::commits) /
                                                   per_run);
    const double libnfs = e.anchor(write ? 0 : 2);
    const double cp = e.anchor(write ? 1 : 3);
    if (libnfs > 0)
        state.counters["ratio_libnfs"] = benchmark::Counter(libnfs / ours);
    if (cp > 0)
        state.counters["ratio_cp"] = benchmark::Counter(cp / ours);
}

void BM_NfsSeqWrite(benchmark::State &state)
{
    seq_io(state, true);
}
void BM_NfsSeqRead(benchmark::State &state)
{
    seq_io(state, false);
}
// Version first, so that each server serves all three sizes.
void io_args(benchmark::internal::Benchmark *b)
{
    for (int64_t version : {3, 4})
        for (int64_t chunk : {32768, 65536, 1048576})
            b->Args({version, chunk});
    b->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_NfsSeqWrite)->Apply(io_args);
BENCHMARK(BM_NfsSeqRead)->Apply(io_args);

}  // namespace
