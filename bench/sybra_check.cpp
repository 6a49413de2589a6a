// One Sybase login check as the agent runs it: krixsybagent -C started, the
// request written on its standard input, the database names read back and
// the child reaped, against the stand-in Open Client; anchored on a fork
// and exec of /bin/true.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "testutil/testfiles.h"

extern char **environ;

namespace {

// Runs program with args, input on its standard input; its output.
std::string run(const char *program, const std::vector<const char *> &args,
                const std::string &input)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char *> argv{const_cast<char *>(program)};
    for (const char *a : args)
        argv.push_back(const_cast<char *>(a));
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (!input.empty()) {
        const ssize_t written = write(in[1], input.data(), input.size());
        (void)written;  // a short write shows as a wrong answer
    }
    close(in[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return got;
}

void BM_SybraCheck(benchmark::State &state)
{
    const std::string dir = testutil::make_temp_dir("sybbench");
    const std::string fixture = dir + "/fixture";
    FILE *f = std::fopen(fixture.c_str(), "w");
    std::fputs("version Adaptive Server Enterprise/16.0 SP03/EBF/P/x86_64\nsbssav 16.0.03.04\n"
               "db master 1 0 0 0 0\ndb sales 4 0 0 0 0\n",
               f);
    std::fclose(f);
    setenv("FAKEOCS_FIXTURE", fixture.c_str(), 1);
    setenv("LD_LIBRARY_PATH", FAKEOCS_DIR, 1);
    setenv("QVR_DIR_PATH", dir.c_str(), 1);
    const std::string request = "85,QVR_DEBUG_LEVEL=0,SYBASE_USER=sa,SYBASE_SERVER=SYB1,"
                                "KRIXSYBAGENT_SERVER_VISIBILITY=1,,#COMPLETE=YES";
    const std::string want = "44,KRIXSYBAGENT_SERVER_VISIBILITY=master,sales, #COMPLETE=YES";
    bench_anchor::span s;
    for (auto _ : state)
        if (run(KRIXSYBAGENT, {"-C"}, request) != want)
            state.SkipWithError("the child did not answer the databases");
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    bench_anchor::report(state, ours, [] { run("/bin/true", {}, ""); });
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SybraCheck)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_TrueExec(benchmark::State &state)
{
    for (auto _ : state)
        run("/bin/true", {}, "");
}
BENCHMARK(BM_TrueExec)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
