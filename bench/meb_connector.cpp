// MySQL Enterprise Backup's SBT calls through libkrixmeb: a 64 MiB piece
// written (sbtbackup, sbtwrite2 block by block, sbtclose2) and read back
// (sbtrestore, sbtread2 to its end) by sbtcaller, as the backup tool calls
// the library, each block crossing the pipes to krixmebconnector, which runs
// the SBT library's MySQL build against the stand-in server. Against the
// same bytes through `dd` into a pipe and out of it in the same block size
// (the pipe crossing alone), and against the SBT library loaded by
// sbtcaller itself (the same calls in process). Each anchor runs right after
// ours in every round. The media daemon is found through the port mapper, so
// the program runs in its own network namespace.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "bench/private_net.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace {

constexpr size_t kImage = 64u << 20;

bool Private = benchnet::enter_private_net();

int shell(const std::string &command)
{
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wall and CPU seconds of the children a command ran (the whole tree: each
// waits for its own).
struct Cost {
    double wall = 0, cpu = 0;
};

double children_cpu()
{
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Runs command; false when it failed or its output lacks want.
bool timed(const std::string &command, const std::string &want, Cost *cost)
{
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = children_cpu();
    const bool ok = shell(command + " | tr '\\n' ' ' | grep -q '" + want + "'") == 0;
    cost->cpu += children_cpu() - c0;
    cost->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return ok;
}

struct Road {
    qvrsimd_test::Proc server;
    std::string dir = testutil::make_temp_dir("mebconnbench");
    std::string error;
    int n = 0;
    Road()
    {
        mkdir(server.path("indexd").c_str(), 0755);
        if (!server.write_file("appkey.60", std::string(32, '\0')) ||
            !server.write_file("masterd.conf", "mmd localhost\n") ||
            !server.write_file("indexd/6c6f63616c686f7374.idx", "") ||
            !benchnet::start_quiet(server, dir + "/qvrsimd.err",
                                   {"--max-per-peer", "0", "--record-timeout", "0"})) {
            error = "the stand-in did not start";
            return;
        }
        mkdir((dir + "/bin").c_str(), 0755);
        if (symlink(KRIXMEBCONNECTOR, (dir + "/bin/krixmebconnector").c_str()) != 0) {
            error = "no connector";
            return;
        }
        std::ofstream(dir + "/trace");
        std::ofstream(dir + "/meb.cfg")
            << "QVR_SERVER = localhost\nQVR_CLIENT = localhost\nQVR_DIRECT_ACCESS = No\n"
               "QVR_DATA_VOLUME_POOL = Default\nMYSQL_BACKUP_SCOPE = whole\nMYSQL_PORT = 3306\n"
               "MYSQL_BACKUP_DIR = "
            << dir << "\n";
        std::string bytes(kImage, '\0');
        uint32_t x = 2463534242u;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        std::ofstream(dir + "/image", std::ios::binary) << bytes;
    }
    ~Road()
    {
        server.stop();
        testutil::remove_tree(dir);
    }
    // sbtcaller over library (libkrixmeb or the SBT library itself).
    std::string caller(const char *library, size_t block, const std::string &steps) const
    {
        return "cd " + dir + " && env KRIX_SYSROOT=" + dir + " QVR_CONFIG_FILE=" + dir +
               "/meb.cfg QVR_QXPATH=" + dir +
               "/bin/ SBTCALLER_BLOCK_SIZE=" + std::to_string(block) + " " SBTCALLER " " + library +
               " init:" + dir + "/trace init2 " + steps + " 2>/dev/null";
    }
    // A name of its own each time: pieces of one name share a second.
    bool backup(const char *library, size_t block, Cost *cost)
    {
        const std::string steps = "backup:MYSQL:/bench" + std::to_string(++n) +
                                  " writefile:" + dir + "/image close end";
        return timed(caller(library, block, steps),
                     "sbtwrite2 blocks=" + std::to_string(kImage / block) +
                         " rc=0 sbtclose2 rc=0 sbtend rc=0",
                     cost);
    }
    // The last data piece the index stored.
    std::string last_piece()
    {
        const std::string index = server.read_file("indexd.log");
        const std::regex stored("store (bench[0-9]+_[a-z]+_[a-z]+_[0-9]+) ");
        std::string last;
        for (std::sregex_iterator it(index.begin(), index.end(), stored), end; it != end; ++it)
            last = (*it)[1].str();
        return last;
    }
    // The piece read to its end (7504) into a file of the image's size.
    bool restore(const char *library, size_t block, const std::string &piece, Cost *cost)
    {
        const std::string out = dir + "/back";
        const bool ok = timed(caller(library, block,
                                     "restore:" + piece + " readfile:" + out + " close end"),
                              "sbtread2 blocks=" + std::to_string(kImage / block) +
                                  " rc=-1   error rc=0 code=7504",
                              cost);
        struct stat sb {};
        const bool whole = stat(out.c_str(), &sb) == 0 && static_cast<size_t>(sb.st_size) == kImage;
        unlink(out.c_str());
        return ok && whole;
    }
    // The image through a pipe between two dd processes in blocks of block.
    bool dd(size_t block, bool to_file, Cost *cost)
    {
        const std::string bs = " bs=" + std::to_string(block);
        const std::string out = to_file ? dir + "/back" : "/dev/null";
        const bool ok = timed("dd if=" + dir + "/image" + bs + " 2>/dev/null | dd of=" + out + bs +
                                  " iflag=fullblock 2>/dev/null && echo dd-done",
                              "dd-done", cost);
        if (to_file)
            unlink(out.c_str());
        return ok;
    }
};

void report(benchmark::State &state, const Cost &ours, const Cost &dd, const Cost &in_process)
{
    const double mb = static_cast<double>(state.iterations()) * (kImage / 1e6);
    state.counters["MBps"] = mb / ours.wall;
    state.counters["ratio_dd"] = dd.wall / ours.wall;
    if (ours.cpu > 0)
        state.counters["cpu_ratio_dd"] = dd.cpu / ours.cpu;
    state.counters["ratio_in_process"] = in_process.wall / ours.wall;
    if (ours.cpu > 0)
        state.counters["cpu_ratio_in_process"] = in_process.cpu / ours.cpu;
}

void BM_MebSbtWrite2(benchmark::State &state)
{
    const size_t block = static_cast<size_t>(state.range(0)) << 10;
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    if (!road.error.empty()) {
        state.SkipWithError(road.error.c_str());
        return;
    }
    Cost ours, dd, in_process;
    for (auto _ : state) {
        if (!road.backup(KRIXMEB_SO, block, &ours)) {
            state.SkipWithError("the backup through libkrixmeb failed");
            return;
        }
        if (!road.dd(block, false, &dd) || !road.backup(KRIXSBT_MYSQL_SO, block, &in_process)) {
            state.SkipWithError("an anchor failed");
            return;
        }
    }
    report(state, ours, dd, in_process);
}

void BM_MebSbtRead2(benchmark::State &state)
{
    const size_t block = static_cast<size_t>(state.range(0)) << 10;
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    Cost setup;
    if (!road.error.empty() || !road.backup(KRIXMEB_SO, block, &setup)) {
        state.SkipWithError(road.error.empty() ? "the backup failed" : road.error.c_str());
        return;
    }
    const std::string piece = road.last_piece();
    Cost ours, dd, in_process;
    for (auto _ : state) {
        if (!road.restore(KRIXMEB_SO, block, piece, &ours)) {
            state.SkipWithError("the restore through libkrixmeb failed or came back short");
            return;
        }
        if (!road.dd(block, true, &dd) ||
            !road.restore(KRIXSBT_MYSQL_SO, block, piece, &in_process)) {
            state.SkipWithError("an anchor failed");
            return;
        }
    }
    report(state, ours, dd, in_process);
}

}  // namespace

BENCHMARK(BM_MebSbtWrite2)
    ->Arg(64)
    ->Arg(1024)
    ->ArgName("block_kib")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MebSbtRead2)
    ->Arg(64)
    ->Arg(1024)
    ->ArgName("block_kib")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
