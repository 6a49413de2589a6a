// The Lotus backup at the stand-in server (in a network namespace of its own,
// where it owns port 111): krixsave -T Lotus saving 64 MiB of databases over
// 1, 2, 4 and 8 save-stream children, against cat reading the same files and
// xbsacaller saving the same bytes in as many processes; 10,000 small
// databases saved over four children, against find -printf listing them; and
// the browselist of a 100,000-file tree gathered in this process (time and
// peak RSS), against find -printf.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "backup/lotus/notes/notes_browselist.h"
#include "bench/private_net.h"
#include "module/log/tqv_logger.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr int kDatabases = 8;
constexpr size_t kDatabaseBytes = 8u << 20;
constexpr int kSmallFiles = 10000;
constexpr int kBrowselistFiles = 100000;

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

// A Notes data directory at the stand-in server and krixsave's way to it.
struct Road {
    qvrsimd_test::Proc server;
    std::string dir = testutil::make_temp_dir("lotusbench");
    std::string data = dir + "/notesdata";
    int runs = 0;

    Road()
    {
        for (const std::string &d : {data, dir + "/db", dir + "/cache", dir + "/root"})
            mkdir(d.c_str(), 0755);
    }
    ~Road()
    {
        server.stop();
        testutil::remove_tree(dir);
    }
    bool start()
    {
        return server.write_file("appkey.56", std::string(32, '\0')) &&
               server.write_file("mmd.conf", "refuse42\n") &&
               server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
    }
    // A manual backup of the data directory over `streams` children; seconds
    // or a negative number when it failed.
    double backup(int streams)
    {
        const std::string cfg = dir + "/lotus.cfg";
        std::ofstream(cfg) << "QVR_SERVER = localhost\nQVR_CLIENT = localhost\n"
                           << "QVR_PARALLELISM = " << streams << "\n"
                           << "QVR_DIRECT_ACCESS = No\nQVR_SAVESET_NAME = NOTES:bench" << ++runs
                           << "\nQVR_BROWSELIST_CACHE_DEST = " << dir << "/cache\n"
                           << "Notes_ExecDirectory = " NOTES_FULL_DIR "\n";
        return timed("cd '" + dir + "' && KRIX_SYSROOT='" + dir + "/root' NOTES_STAND_DIR='" + dir +
                     "' " KRIXSAVE " -T Lotus -z '" + cfg + "' '" + data + "' >krixsave.out 2>&1");
    }
    // What krixsave said last, for a failed run.
    std::string said() const
    {
        return testproc::command_line("grep -v -e '^$' -e '^Success for' '" + dir +
                                      "/krixsave.out' | tail -n 3");
    }
    // xbsacaller saving the files, dealt out to `processes` at once.
    double xbsacaller(const std::vector<std::string> &files, int processes)
    {
        std::string command;
        for (int p = 0; p < processes; ++p) {
            command += "( ";
            for (size_t i = static_cast<size_t>(p); i < files.size();
                 i += static_cast<size_t>(processes))
                command += std::string(XBSACALLER) + " " KRIXIFXBSA_SO " '" + dir +
                           "/caller.messages' save '" + files[i] + "' 65536 --object=/BENCH" +
                           std::to_string(runs) + "_" + std::to_string(i) +
                           " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No "
                           "2>/dev/null | grep -q '^save 0 ' && ";
            command += "true ) & ";
        }
        // Every process's own status: wait for each by its job number.
        command += "fail=0; for j in $(jobs -p); do wait $j || fail=1; done; exit $fail\n";
        ++runs;
        const std::string script = dir + "/callers.sh";
        std::ofstream(script) << command;
        return timed("bash '" + script + "'");
    }
};

void write_noise(const std::string &path, size_t bytes, uint32_t seed)
{
    std::string s(bytes, '\0');
    uint32_t x = seed | 1;
    for (char &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::ofstream(path, std::ios::binary) << s;
}

void BM_LotusStreams(benchmark::State &state)
{
    const int streams = static_cast<int>(state.range(0));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    std::vector<std::string> files;
    for (int i = 0; i < kDatabases; ++i) {
        files.push_back(road.data + "/db" + std::to_string(i) + ".nsf");
        write_noise(files.back(), kDatabaseBytes, 2463534242u + static_cast<uint32_t>(i));
    }
    if (!road.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        const double s = road.backup(streams);
        if (s < 0) {
            state.SkipWithError(("krixsave -T Lotus failed: " + road.said()).c_str());
            return;
        }
        secs += s;
    }
    std::string cat = "cat";
    for (const std::string &f : files)
        cat += " '" + f + "'";
    const double cat_secs = timed(cat + " >/dev/null");
    const double caller_secs = road.xbsacaller(files, streams);
    const double mb = static_cast<double>(kDatabases) * kDatabaseBytes / 1e6;
    const double ours = mb * static_cast<double>(state.iterations()) / secs;
    state.counters["MBps"] = ours;
    if (cat_secs > 0)
        state.counters["ratio_cat"] = ours / (mb / cat_secs);
    if (caller_secs > 0)
        state.counters["ratio_xbsacaller"] = ours / (mb / caller_secs);
    else
        state.SkipWithError("xbsacaller save failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDatabases * kDatabaseBytes));
}

void BM_LotusSmallFiles(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    for (int d = 0; d < 10; ++d) {
        const std::string sub = road.data + "/d" + std::to_string(d);
        mkdir(sub.c_str(), 0755);
        for (int i = 0; i < kSmallFiles / 10; ++i)
            std::ofstream(sub + "/f" + std::to_string(i) + ".nsf")
                << std::string(64 + i % 512, 'x');
    }
    if (!road.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        const double s = road.backup(4);
        if (s < 0) {
            state.SkipWithError(("krixsave -T Lotus failed: " + road.said()).c_str());
            return;
        }
        secs += s;
    }
    const double find_secs = timed("find '" + road.data + "' -printf '%s %p\\n' >/dev/null");
    const double ours = kSmallFiles * static_cast<double>(state.iterations()) / secs;
    state.counters["items_per_s"] = ours;
    if (find_secs > 0)
        state.counters["ratio_find"] = ours / (kSmallFiles / find_secs);
}

long peak_rss_kib()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The browselist of 100 directories of 1,000 files each, gathered as the
// selection walks, with the spill check after each directory at the default
// cache limit (10 MiB, which these names stay below).
void BM_Browselist100k(benchmark::State &state)
{
    const std::string dir = testutil::make_temp_dir("lotusbl");
    const std::string tree = dir + "/tree";
    mkdir(tree.c_str(), 0755);
    std::vector<std::string> dirs;
    for (int d = 0; d < 100; ++d) {
        dirs.push_back(tree + "/dir_" + std::to_string(d));
        mkdir(dirs.back().c_str(), 0755);
        for (int i = 0; i < kBrowselistFiles / 100; ++i)
            std::ofstream(dirs.back() + "/database_" + std::to_string(i) + ".nsf");
    }
    tqv_logger_t logger = tqv_logger_create("/dev/null", TQV_LOG_NEWLINE, 0);
    const long rss_before = peak_rss_kib();
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            DirIndexList list(logger, dir.c_str());
            for (const std::string &d : dirs) {
                list.addParentDirsToIndex((d + "/database_0.nsf").c_str());
                list.flushEntriesToFileCache(d.c_str());
            }
            benchmark::DoNotOptimize(list.serializedBytes());
            list.clear();
        }
        secs += since(t0);
    }
    const long rss_after = peak_rss_kib();
    const double find_secs = timed("find '" + tree + "' -printf '%h %f\\n' >/dev/null");
    state.counters["seconds"] = secs / static_cast<double>(state.iterations());
    state.counters["peak_rss_MiB"] = static_cast<double>(rss_after) / 1024.0;
    state.counters["rss_growth_MiB"] = static_cast<double>(rss_after - rss_before) / 1024.0;
    if (find_secs > 0)
        state.counters["ratio_find"] = find_secs / state.counters["seconds"];
    tqv_logger_destroy(logger);
    testutil::remove_tree(dir);
}

}  // namespace

BENCHMARK(BM_LotusStreams)
    ->ArgName("streams")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_LotusSmallFiles)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Browselist100k)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
