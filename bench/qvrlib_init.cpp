// qvrlib_init in a fresh process: each iteration spawns this program as a
// child that initialises the library against the stand-in server and ends;
// the anchor spawns /bin/true, so the ratio shows what initialisation adds
// to a process start.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "liblocal/fs/qjdirtree.h"
#include "liblocal/core/qjsyspaths.h"
#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/client/qvrlib_init.h"
#include "qvr/lib/rap/resdb.h"
#include "qvr/lib/rap/resdb_net.h"
#include "qvr/lib/rap/resource.h"
#include "rpc/lib/clnt/pmap_clnt.h"
#include "rpc/lib/auth/qjmo_clnt.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace {

constexpr int32_t kAppid = 43;
const unsigned char kKey[QJMO_KEY_SIZE] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                           2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
constexpr const char *kChildFlag = "--qvrlib-init-child";
constexpr const char *kPortsEnv = "KRIX_BENCH_QVRSIMD_PORTS";  // "prog:vers:port,..."

std::string Self;

// The child: point the RPC clients at the stand-in, initialise, end.
int child_main()
{
    if (const char *root = std::getenv("KRIX_SYSROOT"))
        qj_set_sysroot(root);
    use_global_pmap_cache(1);
    const char *ports = std::getenv(kPortsEnv);
    for (const char *p = ports; p && *p;) {
        unsigned long prog = 0, vers = 0, port = 0;
        int used = 0;
        if (std::sscanf(p, "%lu:%lu:%lu%n", &prog, &vers, &port, &used) != 3)
            break;
        add_pamp_to_env(prog, vers);
        populate_pmaps(prog, vers, IPPROTO_TCP, port, 0);
        p += used;
        if (*p == ',')
            ++p;
    }
    qjmo_authinit(nullptr, "qvrstat", kAppid, kKey);
    return qvrlib_init("localhost") == 1 ? 0 : 1;
}

int spawn_wait(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_QvrlibInitProcess(benchmark::State &state)
{
    const std::string root = testutil::make_temp_dir("benchinit");
    qvrsimd_test::Proc server;
    if (!server.write_file("appkey." + std::to_string(kAppid),
                           std::string(reinterpret_cast<const char *>(kKey), QJMO_KEY_SIZE)) ||
        !server.start()) {
        state.SkipWithError("the stand-in server does not start");
        return;
    }
    std::string ports;
    for (auto [prog, vers] : {std::pair{390109u, 2u}, {390113u, 1u}, {390103u, 2u}}) {
        const uint16_t port = server.getport(prog, vers);
        ports += std::to_string(prog) + ":" + std::to_string(vers) + ":" + std::to_string(port) +
                 ",";
        if (!server.route(prog, vers)) {
            state.SkipWithError("the stand-in server lacks a program");
            return;
        }
    }
    // What a successful initialisation reads: port ranges and the agent.
    qjmo_authinit(nullptr, "qvrstat", kAppid, kKey);
    attr *binding = attrlist_build("hostname", "localhost", nullptr, "ONC program number", "390109",
                                   nullptr, "ONC version number", "2", nullptr, nullptr);
    resdb *db = nullptr;
    errinfo *err = resdb_net(binding, 1, 0, &db);
    attrlist_free(binding);
    if (err) {
        state.SkipWithError("cannot reach the stand-in's resources");
        return;
    }
    for (attr *a :
         {attrlist_build("type", "QVR system port ranges", nullptr, "service ports", "7937-65535",
                         nullptr, "connection ports", "1024-65535", nullptr, nullptr),
          attrlist_build("type", "QVRLA", nullptr, "name", "agent", nullptr, "connection encrypted",
                         "Disabled", nullptr, nullptr)}) {
        resource res{a, {}};
        err_free(db->ops->create(db, &res));
        attrlist_free(res.attrs);
    }
    err_free(db->ops->close(db));
    setenv(kPortsEnv, ports.c_str(), 1);
    setenv("KRIX_SYSROOT", root.c_str(), 1);

    const std::vector<std::string> child = {Self, kChildFlag};
    if (spawn_wait(child) != 0) {
        state.SkipWithError("qvrlib_init fails in the child");
        return;
    }
    const bench_anchor::span start;
    for (auto _ : state)
        benchmark::DoNotOptimize(spawn_wait(child));
    const bench_anchor::elapsed ours = bench_anchor::stop(start);
    bench_anchor::report(state, ours, [] { spawn_wait({"/bin/true"}); });
    state.SetItemsProcessed(state.iterations());
    unsetenv(kPortsEnv);
    unsetenv("KRIX_SYSROOT");
    testutil::remove_tree(root);
}
BENCHMARK(BM_QvrlibInitProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TrueProcess(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(spawn_wait({"/bin/true"}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrueProcess)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    Self = n > 0 ? std::string(exe, static_cast<size_t>(n)) : argv[0];
    if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0)
        return child_main();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
