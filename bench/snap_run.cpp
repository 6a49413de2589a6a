// The snapshot helper runner: run_snapcmd of a helper that does nothing (a
// link to /bin/true in the helper directory), waited for, against
// posix_spawn and waitpid of /bin/true. The runner polls its child, so the
// poll interval is set to 1 ms (the built-in 5 s would measure the sleep).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "bench/bench_anchor.h"
#include "messages/errtype.h"
#include "qvr/lib/snap/snap_subr_run.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace {

void spawn_true()
{
    char a0[] = "/bin/true";
    char *argv[] = {a0, nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

void BM_RunSnapcmd(benchmark::State &state)
{
    const std::string dir = testutil::make_temp_dir("benchsnaprun");
    if (symlink("/bin/true", (dir + "/qvrsnapck").c_str()) != 0) {
        state.SkipWithError("cannot link the helper");
        return;
    }
    const snap_run_settings saved = snap_run_get_settings();
    snap_run_settings s = saved;
    s.helper_dir = dir;
    snap_run_set_settings(s);
    char a0[] = "qvrsnapck", a1[] = "-q", a2[] = "vss";
    char *argv[] = {a0, a1, a2, nullptr};
    bench_anchor::span t;
    for (auto _ : state) {
        int status = -1;
        errinfo *e = run_snapcmd(argv, nullptr, nullptr, nullptr, 0, 0, 0, -1, nullptr, &status);
        if (e) {
            err_free(e);
            state.SkipWithError("the helper failed");
            break;
        }
    }
    bench_anchor::report(state, bench_anchor::stop(t), spawn_true);
    snap_run_set_settings(saved);
    testutil::remove_tree(dir);
}
BENCHMARK(BM_RunSnapcmd)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SpawnTrue(benchmark::State &state)
{
    for (auto _ : state)
        spawn_true();
}
BENCHMARK(BM_SpawnTrue)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
