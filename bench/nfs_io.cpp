// The NFS client against Debian's nfs-ganesha on 127.0.0.1 (needs root and
// rpcbind; skipped otherwise): BM_NfsWarmStat/3 and /4, qx_nfs_stat of a
// path ten directories deep whose handles are all cached, over NFSv3 and
// NFSv4.2. Counters: rpcs (RPCs per stat, counted on the connection's
// client handle: the GETATTR only, no LOOKUP) and, as the anchor, stat(2)
// of the same path in the server's export directory, run right after ours.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "bench/bench_anchor.h"
#include "libqxnfs/nfs_connect.h"
#include "libqxnfs/nfs_path.h"
#include "rpc/lib/clnt.h"
#include "testutil/ganesha_fixture.h"

namespace {

// Counts the calls made through a client handle, passing each one on.
struct CallCounter {
    static inline const clnt_ops *real = nullptr;
    static inline clnt_ops counting{};
    static inline int64_t calls = 0;

    static void install(CLIENT *client)
    {
        if (!client || client->cl_ops == &counting)
            return;
        real = client->cl_ops;
        counting = *real;
        counting.cl_call = [](CLIENT *c, unsigned long proc, xdrproc_t xa, void *a, xdrproc_t xr,
                              void *r, struct timeval t) {
            ++calls;
            return real->cl_call(c, proc, xa, a, xr, r, t);
        };
        client->cl_ops = &counting;
    }
};

// One server at a time: the one of the version asked for last.
struct Env {
    std::unique_ptr<testganesha::Server> server;
    uint32_t version = 0;
    int32_t cd = -1;
    std::string path;   // ten levels below the export
    std::string local;  // the same in the export directory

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
        server.reset();
    }
    ~Env() { stop(); }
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
    CallCounter::install(nfs_cd_lookup(e.cd)->client);
    CallCounter::calls = 0;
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
    state.counters["rpcs"] = benchmark::Counter(
        static_cast<double>(CallCounter::calls) / static_cast<double>(state.iterations()));
    struct stat local {};
    bench_anchor::report(state, ours, [&] { benchmark::DoNotOptimize(stat(e.local.c_str(), &local)); });
}
BENCHMARK(BM_NfsWarmStat)->Arg(3)->Arg(4)->UseRealTime();

}  // namespace
