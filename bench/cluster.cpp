// Owner look-ups of paths on a map-file cluster node: clu_pathl_gethost with
// a cached cluster map of 10^4 owned mount paths (100 virtual hosts, 100
// paths each). Anchor: realpath(3) and a longest-prefix scan of the same
// paths in a std::vector, run right after ours for as many look-ups.
#include <benchmark/benchmark.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_anchor.h"
#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/cluster/clu_pathown.h"
#include "qvr/lib/cluster/cluster.h"
#include "testutil/testfiles.h"

namespace {

// Builds a throwaway system root holding a cluster map and a matching mount table, then times
// owner look-ups against it and a hand-written scan over the same paths. The Tree constructor has
// to finish writing its files before it calls clu_init, and the benchmark goes on only if the
// cluster type is CLU_TYPE_ZQ afterwards. Both timed loops walk the same probe list from its
// start.
constexpr int kHosts = 100;
constexpr int kPerHost = 100;

struct Tree {
    std::string root;
    std::vector<std::pair<std::string, std::string>> owned;  // path, host
    std::vector<std::string> probes;

    Tree()
    {
        root = testutil::make_real_temp_dir("benchclu");
        qj_set_sysroot(root);
        setenv("QVR_DIR_PATH", (root + "/qvr").c_str(), 1);
        for (const char *d : {"/usr", "/usr/sbin", "/etc", "/qvr", "/data"})
            mkdir((root + d).c_str(), 0755);
        mkdir((root + "/qvr/tmp").c_str(), 0700);
        std::ofstream(root + "/usr/sbin/zqmap") << "#!/bin/sh\nexit 0\n";
        chmod((root + "/usr/sbin/zqmap").c_str(), 0755);
        std::ofstream mtab(root + "/etc/mtab");
        std::ofstream map(root + "/qvr/tmp/zqmap.out");
        map << "clu_type: QVR_ZQ_TYPE;\n";
        for (int h = 0; h < kHosts; ++h) {
            const std::string host = "127.0.1." + std::to_string(h + 1);
            map << "hostname: " << host << ";\nowned paths: ";
            for (int i = 0; i < kPerHost; ++i) {
                const std::string p = root + "/data/m" + std::to_string(h) + "_" +
                                      std::to_string(i);
                mkdir(p.c_str(), 0755);
                mkdir((p + "/sub").c_str(), 0755);
                mtab << "/dev/b" << h << "_" << i << " " << p << " ext4 rw 0 0\n";
                map << p << (i + 1 < kPerHost ? ", " : ";\n");
                owned.emplace_back(p, host);
            }
        }
        // Closed by hand because both streams are still in scope when clu_init runs below; text
        // left in their buffers would not be in the files yet.
        map.close();
        mtab.close();
        chmod((root + "/qvr/tmp/zqmap.out").c_str(), 0644);
        // 7919 shares no factor with 10000, so the 1000 probes are distinct and jump between
        // hosts: i = 1 picks entry 7919 (host 79, path 19), i = 2 picks 15838 % 10000 = 5838 (host
        // 58, path 38).
        for (size_t i = 0; i < 1000; ++i)
            probes.push_back(owned[(i * 7919) % owned.size()].first + "/sub");
        clu_init();
    }
    ~Tree() { testutil::remove_tree(root); }
};

void BM_CluPathlGethost(benchmark::State &state)
{
    // Static, because the library may call this function several times while it settles the
    // iteration count; the tree is built once.
    static Tree t;
    if (Clu_cluster_type.load() != CLU_TYPE_ZQ) {
        state.SkipWithError("the cached map did not make a cluster node");
        return;
    }
    size_t i = 0;
    char buf[256];
    bench_anchor::span s;
    for (auto _ : state) {
        benchmark::DoNotOptimize(clu_pathl_gethost(t.probes[i].c_str(), buf, sizeof buf));
        i = (i + 1) % t.probes.size();
    }
    const auto ours = bench_anchor::stop(s);
    state.SetItemsProcessed(state.iterations());

    size_t j = 0;
    bench_anchor::report(state, ours, [&] {
        char real[PATH_MAX];
        const std::string p = realpath(t.probes[j].c_str(), real) ? real : t.probes[j];
        const std::pair<std::string, std::string> *best = nullptr;
        // The character after the prefix must be a slash or the end of the path; otherwise m1_1
        // would also claim m1_10/sub. Among the matches the longest wins.
        for (const auto &e : t.owned)
            if (p.compare(0, e.first.size(), e.first) == 0 &&
                (p.size() == e.first.size() || p[e.first.size()] == '/') &&
                (!best || e.first.size() > best->first.size()))
                best = &e;
        benchmark::DoNotOptimize(best);
        j = (j + 1) % t.probes.size();
    });
}
BENCHMARK(BM_CluPathlGethost)->UseRealTime();

}  // namespace
