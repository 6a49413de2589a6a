// A Sybase ASE backup of 20 databases as krixsave runs it: `krixsave -L -T
// Sybase` for SYBASE:/ASE1 at parallelism 4 against the stand-in Open Client
// libraries, whose backup server makes every dump take a simulated second
// ("dumptime 1000") while it writes the database's small device through the
// archive double and the XBSA library to the stand-in server (in a network
// namespace of its own, where it owns port 111). In mode "database" four
// databases are dumped at a time, one stripe each: the ideal is 20 x 1 s / 4
// = 5 s; in mode "stripe" each dump takes all four sessions and four
// stripes, one database after another: 20 s. Counters: `wall_s`, `ideal_s`
// and `ratio` = ideal / measured (1 is the ideal); `save_sets`, the save
// sets the run started at the server, `savetime_span_s`, the seconds from
// its first save time to its last, and `ratio_span` = span / measured: the
// server gives every save set of a client a second of its own and the client
// waits for it, so a run lasts about that long at least. QVR_BENCH_DATABASES=N backs up N databases instead of 20;
// QVR_BENCH_KEEP=DIR runs at debug level 5 and copies the run's files and
// the server's state there.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/private_net.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr int kParallelism = 4;
constexpr int kDumpMs = 1000;
constexpr size_t kDeviceBytes = 64u << 10;

int databases()
{
    const char *n = std::getenv("QVR_BENCH_DATABASES");
    const int v = n ? std::atoi(n) : 0;
    return v > 0 && v <= 100 ? v : 20;
}

const int kDatabases = databases();

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

// An ASE instance of the benchmark's databases at the stand-in server and
// krixsave's way to it.
struct Road {
    qvrsimd_test::Proc server;
    std::string dir = testutil::make_temp_dir("sybdbbench.");
    std::string root = dir + "/root";
    std::string failure;

    Road()
    {
        for (const std::string &d : {root, root + "/qvr", root + "/qvr/apps",
                                     root + "/qvr/apps/tmp", root + "/qvr/apps/logs"})
            mkdir(d.c_str(), 01777);
        std::ostringstream fixture;
        fixture << "version Adaptive Server Enterprise/15.7/EBF/P\nsbssav 15.7.0.100\n"
                << "dumptime " << kDumpMs << "\n";
        std::string bytes(kDeviceBytes, '\0');
        uint32_t x = 2463534242u;
        for (int i = 0; i < kDatabases; ++i) {
            const std::string name = "db" + std::to_string(10 + i);
            for (char &c : bytes) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                c = static_cast<char>(x);
            }
            const std::string device = dir + "/" + name + ".dev";
            std::ofstream(device, std::ios::binary) << bytes;
            fixture << "db " << name << " " << 10 + i << " 0 0 0 0\n"
                    << "device " << name << " " << device << "\n";
        }
        std::ofstream(dir + "/fixture") << fixture.str();
        if (!server.write_file("appkey.56", std::string(32, '\0')) ||
            !server.write_file("masterd.conf", "mmd localhost\n")) {
            failure = "cannot write the stand-in server's files";
            return;
        }
        const bool started = benchnet::start_quiet(server, dir + "/qvrsimd.err",
                                                   {"--max-per-peer", "0", "--record-timeout",
                                                    "0"});
        if (!started)
            failure = "the stand-in server did not start: " + server.error();
    }
    ~Road()
    {
        server.stop();
        // QVR_BENCH_KEEP=DIR copies the run's files and the server's state
        // there, for a look at their logs.
        if (const char *keep = std::getenv("QVR_BENCH_KEEP"); keep && *keep)
            testproc::command_line("mkdir -p '" + std::string(keep) + "' && cp -a '" + dir + "' '" +
                                   server.statedir() + "' '" + keep + "'");
        testutil::remove_tree(dir);
    }
    Road(const Road &) = delete;
    Road &operator=(const Road &) = delete;

    // A full backup of the instance in the mode; seconds, or negative when
    // krixsave failed.
    double backup(const char *mode)
    {
        const std::string cfg = dir + "/syb.cfg";
        std::ofstream(cfg) << "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                           << "QVR_DIRECT_ACCESS = No\nSYBASE = " << dir
                           << "\nSYBASE_USER = sa\nLD_LIBRARY_PATH = " FAKEOCS_DIR "\n"
                           << "QVR_PARALLELISM = " << kParallelism << "\n"
                           << "QVR_CONCURRENCY_MODE = " << mode << "\n"
                           << (std::getenv("QVR_BENCH_KEEP") ? "QVR_DEBUG_LEVEL = 5\n" : "");
        std::ofstream(dir + "/ocs.log", std::ios::trunc);
        const auto t0 = std::chrono::steady_clock::now();
        const std::string rc = testproc::command_line(
            "cd '" + dir + "' && KRIX_SYSROOT='" + root + "' FAKEOCS_FIXTURE='" + dir +
            "/fixture' FAKEOCS_LOG='" + dir + "/ocs.log' " KRIXSAVE " -L -T Sybase -s localhost " +
            "-c localhost -z '" + cfg + "' SYBASE:/ASE1 >krixsave.out 2>&1; echo $?");
        const double secs = since(t0);
        return rc.substr(rc.rfind('\n') + 1) == "0" ? secs : -1;
    }
    // The dumps the backup server finished, and how many of them had the
    // stripes asked.
    std::pair<int, int> dumps(int stripes) const
    {
        std::ifstream log(dir + "/ocs.log");
        const std::string striped = " stripes=" + std::to_string(stripes) + " ";
        int done = 0, right = 0;
        for (std::string line; std::getline(log, line);) {
            done += line == "backupserver exit 0";
            right += line.rfind("backupserver dump ", 0) == 0 &&
                     line.find(striped) != std::string::npos;
        }
        return {done, right};
    }
    // The save times the server gave, in the order it gave them.
    std::vector<long long> save_times()
    {
        std::ifstream sets(server.path("mmd.sets"));
        std::vector<long long> times;
        long long id = 0, time = 0;
        while (sets >> id >> time)
            times.push_back(time);
        return times;
    }
    // What krixsave said last, for a failed run.
    std::string said() const
    {
        return testproc::command_line("grep -v -e '^$' '" + dir + "/krixsave.out' | tail -n 4");
    }
};

void BM_SybDatabases(benchmark::State &state)
{
    const bool per_db = state.range(0) == 1;
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    if (!road.failure.empty()) {
        state.SkipWithError(road.failure.c_str());
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        secs = road.backup(per_db ? "database" : "stripe");
        if (secs < 0) {
            state.SkipWithError(("krixsave -T Sybase failed: " + road.said()).c_str());
            return;
        }
        state.SetIterationTime(secs);
    }
    const auto [done, striped] = road.dumps(per_db ? 1 : kParallelism);
    if (done != kDatabases || striped != kDatabases) {
        state.SkipWithError(("the backup server finished " + std::to_string(done) + " dumps, " +
                             std::to_string(striped) + " with the stripes asked, not " +
                             std::to_string(kDatabases))
                                .c_str());
        return;
    }
    // Rounds of dumps, each a dump's time.
    const int rounds = per_db ? (kDatabases + kParallelism - 1) / kParallelism : kDatabases;
    const double ideal = rounds * (kDumpMs / 1000.0);
    state.counters["wall_s"] = secs;
    state.counters["ideal_s"] = ideal;
    state.counters["ratio"] = ideal / secs;
    const std::vector<long long> times = road.save_times();
    state.counters["save_sets"] = static_cast<double>(times.size());
    if (!times.empty()) {
        const double span = static_cast<double>(*std::max_element(times.begin(), times.end()) -
                                                *std::min_element(times.begin(), times.end()) + 1);
        state.counters["savetime_span_s"] = span;
        state.counters["ratio_span"] = span / secs;
    }
}

}  // namespace

BENCHMARK(BM_SybDatabases)
    ->ArgName("mode")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
