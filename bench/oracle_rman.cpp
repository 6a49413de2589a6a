// The Oracle backup's own cost around RMAN, at the stand-in server (in a
// network namespace of its own, where it owns port 111): krixsave -T Oracle
// with the user's RMAN script running a stand-in rman that prints one line,
// against that rman run alone with the same command file. The ratio is the
// agent's wall time over RMAN's.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/private_net.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds the shell command took; negative when it failed.
double timed(const std::string &command)
{
    const auto t0 = std::chrono::steady_clock::now();
    const std::string rc = testproc::command_line(command + "; echo $?");
    const double secs = since(t0);
    return rc.size() >= 1 && rc.substr(rc.rfind('\n') + 1) == "0" ? secs : -1;
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

// An Oracle home with the stand-in rman, the user's script and krixsave's
// configuration naming them.
struct Road {
    qvrsimd_test::Proc server;
    std::string dir = testutil::make_temp_dir("orarmanbench");
    std::string home = dir + "/orahome", script = dir + "/full.rcv", cfg = dir + "/oracle.cfg";

    Road()
    {
        for (const std::string &d :
             {home, home + "/bin", dir + "/root", dir + "/root/qvr", dir + "/root/qvr/apps"})
            mkdir(d.c_str(), 0755);
        testproc::command_line("cp " RMAN_STANDIN " '" + home + "/bin/rman'");
        std::ofstream(home + "/rman.rules") << "line Recovery Manager complete.\n";
        std::ofstream(script) << "connect target '/'\nshow retention policy;\n";
        std::ofstream(cfg)
            << "ORACLE_HOME = " << home << "\nQVR_SAVESET_NAME = RMAN:" << script
            << "\nQVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
               "QVR_DATA_VOLUME_POOL = Default\nQVR_SAVESET_RETENTION = 4000000000\n";
    }
    ~Road()
    {
        server.stop();
        testutil::remove_tree(dir);
    }
    bool start()
    {
        return server.write_file("appkey.56", std::string(32, '\0')) &&
               server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
    }
    double krixsave()
    {
        return timed("cd '" + dir + "' && KRIX_SYSROOT='" + dir +
                     "/root' " KRIXSAVE " -T Oracle -s localhost -c localhost -z '" + cfg +
                     "' >krixsave.out 2>&1");
    }
    double rman_alone()
    {
        return timed("'" + home + "/bin/rman' cmdfile \"'" + script + "'\" >/dev/null 2>&1");
    }
    std::string said() const
    {
        return testproc::command_line("tail -n 3 '" + dir + "/krixsave.out'");
    }
};

void BM_OracleAgentAroundRman(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    if (!road.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    double ours = 0, anchor = 0;
    for (auto _ : state) {
        const double s = road.krixsave();
        if (s < 0) {
            state.SkipWithError(("krixsave -T Oracle failed: " + road.said()).c_str());
            return;
        }
        ours += s;
    }
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        const double s = road.rman_alone();
        if (s < 0) {
            state.SkipWithError("the stand-in rman alone failed");
            return;
        }
        anchor += s;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["agent_s"] = ours / n;
    state.counters["rman_s"] = anchor / n;
    if (anchor > 0)
        state.counters["ratio"] = ours / anchor;
}
BENCHMARK(BM_OracleAgentAroundRman)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
