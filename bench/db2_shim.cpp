// The DB2 shim's own costs, no server behind it: one exchange with its
// connector (a head-only request and its reply on the two pipes, the
// connector's loop answering) against a ping-pong of the same 16-byte heads
// between two pipes and a forked echo child; and a session's connector
// spawned (posix_spawn, the connector loading libkrixdb2core, its start
// reply) against one woken from the table (taken idle, its wake reply, put
// back to sleep), also against posix_spawn and waitpid of /bin/true.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/bench_anchor.h"
#include "db2/shim/db2cn_proc.h"
#include "db2/shim/krix_std_logger.h"
#include "liblocal/core/qjsyspaths.h"
#include "testutil/child_proc.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace {

bool read_all(int fd, char *p, size_t n)
{
    while (n) {
        ssize_t k = read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// A child that answers each 16-byte head with a 16-byte head.
struct Echo {
    int to[2], from[2];
    pid_t pid;
    Echo()
    {
        if (pipe(to) != 0 || pipe(from) != 0)
            abort();
        pid = fork();
        if (pid == 0) {
            close(to[1]);
            close(from[0]);
            char head[16];
            while (read_all(to[0], head, sizeof head))
                if (write(from[1], head, sizeof head) != 16)
                    _exit(1);
            _exit(0);
        }
        close(to[0]);
        close(from[1]);
    }
    void round()
    {
        char head[16] = {2}, got[16];
        if (write(to[1], head, sizeof head) != 16 || !read_all(from[0], got, sizeof got))
            abort();
    }
    ~Echo()
    {
        close(to[1]);
        close(from[0]);
        int st;
        waitpid(pid, &st, 0);
    }
};

void spawn_true()
{
    char a0[] = "/bin/true";
    char *argv[] = {a0, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
    }
}

// The installation the shim starts its connector from, and its logger.
struct Install {
    std::string root = testutil::make_temp_dir("db2shimbench");
    krix_std_logger *logger = nullptr;
    Install()
    {
        testproc::command_line("mkdir -p '" + root + "/qvr/apps/tmp' '" + root +
                               "/qvr/apps/logs' '" + root + "/usr/sbin' '" + root + "/usr/lib'");
        (void)!symlink(KRIXDB2CONN, (root + "/usr/sbin/krixdb2conn").c_str());
        (void)!symlink(KRIXDB2CORE_SO, (root + "/usr/lib/libkrixdb2core.so").c_str());
        qj_set_sysroot(root);
        krix_std_logger_create("libkrixdb2", &logger);
    }
    ~Install()
    {
        krix_std_logger_destroy(logger);
        qj_set_sysroot("");
        testutil::remove_tree(root);
    }
};

void BM_Db2cnExchange(benchmark::State &state)
{
    Install in;
    wrapper_cb cb{};
    if (start_db2cn_instance(in.logger, &cb, "bench") != 0) {
        state.SkipWithError("the connector did not start");
        return;
    }
    bench_anchor::span s;
    for (auto _ : state) {
        db2cn_msg_head head{DB2CN_OP_ACTIVE, 0, 0, 0};
        if (remote_process_message(in.logger, cb.db2cn, &head, sizeof head, nullptr, 0, false) !=
                0 ||
            head.result != 0) {
            state.SkipWithError("an exchange failed");
            break;
        }
    }
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    stop_db2cn_instance(in.logger, &cb, true, "bench");
    Echo echo;
    bench_anchor::report(state, ours, [&] { echo.round(); });
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Db2cnExchange)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PipePingPong(benchmark::State &state)
{
    Echo echo;
    for (auto _ : state)
        echo.round();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PipePingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A session's connector woken and put back to sleep.
bool wake_and_sleep(krix_std_logger *logger, wrapper_cb *cb)
{
    return create_db2cn_instance(logger, cb, "bench") == 0 &&
           destroy_db2cn_instance(logger, cb, "bench") == 0;
}

// Timed: the start a first session pays (spawn, core loaded, start reply)
// and its sleep at the session's end. The stop after it is not timed.
void BM_Db2cnSpawn(benchmark::State &state)
{
    Install in;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        wrapper_cb cb{};
        bench_anchor::span s;
        if (start_db2cn_instance(in.logger, &cb, "bench") != 0 ||
            destroy_db2cn_instance(in.logger, &cb, "bench") != 0) {
            state.SkipWithError("the connector did not start");
            return;
        }
        const bench_anchor::elapsed e = bench_anchor::stop(s);
        wall += e.wall;
        cpu += e.cpu;
        state.SetIterationTime(e.wall);
        if (active_db2cn_instance(in.logger, &cb) != 0) {
            state.SkipWithError("the connector did not wake");
            return;
        }
        stop_db2cn_instance(in.logger, &cb, true, "bench");
    }
    state.counters["spawn_ms"] = wall * 1000 / static_cast<double>(state.iterations());
    // The wake of one connector the same number of times, and /bin/true.
    wrapper_cb cb{};
    if (start_db2cn_instance(in.logger, &cb, "bench") != 0 ||
        destroy_db2cn_instance(in.logger, &cb, "bench") != 0) {
        state.SkipWithError("the connector did not start");
        return;
    }
    const int64_t n = static_cast<int64_t>(state.iterations());
    bench_anchor::span w;
    for (int64_t i = 0; i < n; ++i)
        wake_and_sleep(in.logger, &cb);
    const bench_anchor::elapsed wake = bench_anchor::stop(w);
    bench_anchor::span t;
    for (int64_t i = 0; i < n; ++i)
        spawn_true();
    const double spawn_true_wall = t.wall_seconds();
    // Ratios as everywhere here: the anchor's time over ours.
    state.counters["wake_us"] = wake.wall * 1e6 / static_cast<double>(n);
    state.counters["ratio_wake"] = wake.wall / wall;
    if (cpu > 0)
        state.counters["cpu_ratio_wake"] = wake.cpu / cpu;
    state.counters["true_ms"] = spawn_true_wall * 1000 / static_cast<double>(n);
    state.counters["ratio_true"] = spawn_true_wall / wall;
    if (active_db2cn_instance(in.logger, &cb) == 0)
        stop_db2cn_instance(in.logger, &cb, true, "bench");
}
BENCHMARK(BM_Db2cnSpawn)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Db2cnWake(benchmark::State &state)
{
    Install in;
    wrapper_cb cb{};
    if (start_db2cn_instance(in.logger, &cb, "bench") != 0 ||
        destroy_db2cn_instance(in.logger, &cb, "bench") != 0) {
        state.SkipWithError("the connector did not start");
        return;
    }
    for (auto _ : state)
        if (!wake_and_sleep(in.logger, &cb)) {
            state.SkipWithError("the connector did not wake");
            break;
        }
    state.SetItemsProcessed(state.iterations());
    if (active_db2cn_instance(in.logger, &cb) == 0)
        stop_db2cn_instance(in.logger, &cb, true, "bench");
}
BENCHMARK(BM_Db2cnWake)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SpawnTrue(benchmark::State &state)
{
    for (auto _ : state)
        spawn_true();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpawnTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
