// DB2's vendor storage API at the stand-in server: a 64 MiB image backed up
// (also through the shim libkrixdb2 and its connector against the core in process)
// (sqluvput) and restored (sqluvget) through libkrixdb2core by DB2's engine
// stand-in, in one session and in eight at once (one engine process per
// session, as DB2 runs them, each with its share of DB2's 64 KiB buffers);
// against xbsacaller saving and restoring the same bytes through the XBSA
// library in as many processes (each its share, in the same blocks), and a
// plain loopback socket writing them as 10240-byte records. One session in
// DB2 buffers of 256 KiB to 16 MiB through the shim, against the core in
// process and memcpy of the same pieces. And DB2's log
// look-ups ("which chain holds log sequence N") over 10^4 archived logs,
// answered from the archived-log cache against the uncached query that
// lists the logs at the server. The media
// daemon is found through the port mapper, so the program runs in its own
// network namespace, where the stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/loopback_sink.h"
#include "bench/private_net.h"
#include "db2/qvrdb2_logcache.h"
#include "messages/errtype.h"
#include "db2/qvrdb2_query.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "xbsa/qxbsa_check.h"
#include "xbsa/qxbsa_save.h"
#include "xbsa/xbsa.h"

namespace {

constexpr size_t kImage = 64u << 20;
constexpr size_t kBuffer = 16 * 4096;  // DB2_BUFFER_SIZE 16, the engine's default
constexpr size_t kRecord = 10240;

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

// Runs the shell commands at once; true when every one exited 0.
bool run_all(const std::vector<std::string> &commands)
{
    std::vector<pid_t> pids;
    for (const std::string &c : commands) {
        pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", c.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        if (pid < 0)
            return false;
        pids.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : pids) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0)
            ;
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
}

off_t file_size(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0 ? sb.st_size : -1;
}

struct Road {
    qvrsimd_test::Proc server;
    std::string dir = testutil::make_temp_dir("db2vendorbench");
    int stamp = 0;

    bool shim = false;  // DB2 loads libkrixdb2, the core runs in its connector
    int pages = 16;     // DB2_BUFFER_SIZE in 4 KiB pages

    Road()
    {
        // The installation the shim finds its connector and the core in.
        const std::string root = dir + "/root", inst = dir + "/inst";
        testproc::command_line("mkdir -p '" + root + "/qvr/apps/tmp' '" + root + "/usr/lib' '" +
                               inst + "/sbin' '" + inst + "/lib'");
        (void)!symlink(KRIXDB2CONN, (inst + "/sbin/krixdb2conn").c_str());
        (void)!symlink(KRIXDB2CORE_SO, (inst + "/lib/libkrixdb2core.so").c_str());
        (void)!symlink((inst + "/lib/qvr").c_str(), (root + "/usr/lib/qvr").c_str());
        std::string bytes(kImage, '\0');
        uint32_t x = 2463534242u;
        for (char &c : bytes) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        std::ofstream(dir + "/image", std::ios::binary) << bytes;
        std::ofstream(dir + "/opts")
            << "QVR_SERVER=localhost\nQVR_CLIENT=localhost\nQVR_DIRECT_ACCESS=No\n";
    }
    ~Road()
    {
        server.stop();
        testutil::remove_tree(dir);
    }
    bool start()
    {
        // The database modules' built-in key; saves take the traditional
        // stream, which the stand-in keeps per save set.
        return server.write_file("appkey.56", std::string(32, '\0')) &&
               server.write_file("mmd.conf", "refuse42\n") &&
               server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111);
    }
    // A timestamp of its own for each image of the run.
    std::string timestamp() { return "20240131" + std::to_string(100000 + ++stamp); }
    std::string engine(const char *action, int sessions, int k, const std::string &ts,
                       const std::string &file)
    {
        const std::string library = shim ? "KRIX_SYSROOT=" + dir +
                                               "/root " FAKEDB2ENGINE " " KRIXDB2_SO
                                         : FAKEDB2ENGINE " " KRIXDB2CORE_SO;
        return library + " " + action + " file=" + file + " sessions=" + std::to_string(sessions) +
               " session=" + std::to_string(k) + " buffer=" + std::to_string(pages) +
               " timestamp=" + ts + " options=@" + dir + "/opts >/dev/null 2>&1";
    }
    bool backup(int sessions, const std::string &ts)
    {
        std::vector<std::string> c;
        for (int k = 1; k <= sessions; ++k)
            c.push_back(engine("W", sessions, k, ts, dir + "/image"));
        return run_all(c);
    }
    // The bytes the sessions read back, or 0 when one failed.
    size_t restore(int sessions, const std::string &ts)
    {
        std::vector<std::string> c;
        for (int k = 1; k <= sessions; ++k)
            c.push_back(engine("R", sessions, k, ts, dir + "/out." + std::to_string(k)));
        if (!run_all(c))
            return 0;
        size_t total = 0;
        for (int k = 1; k <= sessions; ++k) {
            const std::string out = dir + "/out." + std::to_string(k);
            total += static_cast<size_t>(std::max<off_t>(file_size(out), 0));
            unlink(out.c_str());
        }
        return total;
    }
    // The image cut into the shares each session sends, for xbsacaller.
    void split(int sessions)
    {
        std::ifstream in(dir + "/image", std::ios::binary);
        std::vector<std::ofstream> parts;
        for (int k = 1; k <= sessions; ++k)
            parts.emplace_back(dir + "/part." + std::to_string(k), std::ios::binary);
        std::vector<char> piece(kBuffer);
        for (int i = 0; in.read(piece.data(), kBuffer) || in.gcount() > 0; ++i)
            parts[static_cast<size_t>(i % sessions)].write(piece.data(), in.gcount());
    }
    std::string caller(const char *action, int k, const std::string &file)
    {
        return std::string(XBSACALLER) + " " KRIXIFXBSA_SO " " + dir + "/caller." +
               std::to_string(k) + ".messages " + action + " " + file + " " +
               std::to_string(kBuffer) + " --object=/BENCH" + std::to_string(k) +
               " QVR_SERVER=localhost QVR_CLIENT=localhost QVR_DIRECT_ACCESS=No 2>/dev/null | "
               "grep -q '^[a-z]* 0 '";
    }
    // Seconds for xbsacaller to save (or restore) the shares at once; 0 on failure.
    double xbsacaller(const char *action, int sessions)
    {
        std::vector<std::string> c;
        for (int k = 1; k <= sessions; ++k)
            c.push_back(caller(action, k,
                               dir + (action[0] == 's' ? "/part." : "/back.") + std::to_string(k)));
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = run_all(c);
        const double secs = since(t0);
        for (int k = 1; k <= sessions; ++k)
            unlink((dir + "/back." + std::to_string(k)).c_str());
        return ok ? secs : 0;
    }
};

// Seconds for a plain loopback socket to carry bytes as 10240-byte records.
double plain_socket(uint64_t bytes)
{
    return bench_anchor::plain_socket_seconds(bytes, kRecord, kRecord);
}

void rates(benchmark::State &state, double secs, double anchor_secs)
{
    const double mb = state.iterations() * (kImage / 1e6);
    state.counters["MBps"] = mb / secs;
    state.counters["ratio_socket"] = (mb / secs) / (kImage / 1e6 / plain_socket(kImage));
    if (anchor_secs > 0)
        state.counters["ratio_xbsacaller"] = (mb / secs) / (kImage / 1e6 / anchor_secs);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}

void BM_Db2Put(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    if (!road.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        const std::string ts = road.timestamp();
        const auto t0 = std::chrono::steady_clock::now();
        if (!road.backup(sessions, ts)) {
            state.SkipWithError("the backup failed");
            return;
        }
        secs += since(t0);
    }
    road.split(sessions);
    const double anchor = road.xbsacaller("save", sessions);
    if (anchor == 0)
        state.SkipWithError("xbsacaller save failed");
    rates(state, secs, anchor);
}

void BM_Db2Get(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    const std::string ts = road.timestamp();
    road.split(sessions);
    if (!road.start() || !road.backup(sessions, ts) || road.xbsacaller("save", sessions) == 0) {
        state.SkipWithError("the backup failed");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (road.restore(sessions, ts) != kImage) {
            state.SkipWithError("the restore failed or came back short");
            return;
        }
        secs += since(t0);
    }
    const double anchor = road.xbsacaller("restore", sessions);
    if (anchor == 0)
        state.SkipWithError("xbsacaller restore failed");
    rates(state, secs, anchor);
}

// The same image through the shim and its connector, against the core
// loaded by DB2's process itself (counter ratio_in_process: shim over core).
void BM_Db2ShimPut(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    if (!road.start()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        road.shim = true;
        const auto t0 = std::chrono::steady_clock::now();
        if (!road.backup(sessions, road.timestamp())) {
            state.SkipWithError("the backup through the shim failed");
            return;
        }
        secs += since(t0);
    }
    road.shim = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (!road.backup(sessions, road.timestamp()))
        state.SkipWithError("the backup in process failed");
    const double in_process = since(t0);
    rates(state, secs, 0);
    state.counters["ratio_in_process"] = (state.iterations() * in_process) / secs;
}

void BM_Db2ShimGet(benchmark::State &state)
{
    const int sessions = static_cast<int>(state.range(0));
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    const std::string ts = road.timestamp();
    if (!road.start() || !road.backup(sessions, ts)) {
        state.SkipWithError("the backup failed");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        road.shim = true;
        const auto t0 = std::chrono::steady_clock::now();
        if (road.restore(sessions, ts) != kImage) {
            state.SkipWithError("the restore through the shim failed or came back short");
            return;
        }
        secs += since(t0);
    }
    road.shim = false;
    const auto t0 = std::chrono::steady_clock::now();
    if (road.restore(sessions, ts) != kImage)
        state.SkipWithError("the restore in process failed");
    const double in_process = since(t0);
    rates(state, secs, 0);
    state.counters["ratio_in_process"] = (state.iterations() * in_process) / secs;
}

// Seconds to copy the image into a buffer of its size piece by piece, what
// the shim adds to each call (DB2's buffer into the session's segment).
double memcpy_seconds(const std::string &image, size_t buffer)
{
    std::vector<char> segment(buffer);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t at = 0; at < image.size(); at += buffer) {
        memcpy(segment.data(), image.data() + at, std::min(buffer, image.size() - at));
        benchmark::DoNotOptimize(segment.data());
        benchmark::ClobberMemory();
    }
    return since(t0);
}

// One session in DB2 buffers of buffer_kib, each round through the shim, then
// the core loaded by DB2's process, then memcpy of the same pieces; counters
// ratio_in_process and ratio_memcpy: their time over ours.
void shim_buffers(benchmark::State &state, bool put)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Road road;
    road.pages = static_cast<int>(state.range(0) / 4);
    const std::string ts = road.timestamp();
    if (!road.start() || (!put && !road.backup(1, ts))) {
        state.SkipWithError("the backup failed");
        return;
    }
    const std::string image = testutil::read_file(road.dir + "/image");
    double secs = 0, in_process = 0, copy = 0;
    auto run = [&](bool shim, double *total) {
        road.shim = shim;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = put ? road.backup(1, road.timestamp()) : road.restore(1, ts) == kImage;
        *total += since(t0);
        return ok;
    };
    for (auto _ : state) {
        if (!run(true, &secs)) {
            state.SkipWithError("the run through the shim failed");
            return;
        }
        if (!run(false, &in_process)) {
            state.SkipWithError("the run in process failed");
            return;
        }
        copy += memcpy_seconds(image, static_cast<size_t>(road.pages) * 4096);
    }
    const double mb = state.iterations() * (kImage / 1e6);
    state.counters["MBps"] = mb / secs;
    state.counters["in_process_MBps"] = mb / in_process;
    state.counters["ratio_in_process"] = in_process / secs;
    state.counters["ratio_memcpy"] = copy / secs;
}

void BM_Db2ShimPutBuffer(benchmark::State &state)
{
    shim_buffers(state, true);
}

void BM_Db2ShimGetBuffer(benchmark::State &state)
{
    shim_buffers(state, false);
}

constexpr int kLogs = 10000;

// The stand-in holding kLogs archived logs of SAMPLE's node 0, as the
// vendor library names and describes them, and an XBSA session to it.
struct Logs {
    qvrsimd_test::Proc server;
    BSA_Handle handle = 0;
    std::string dir = testutil::make_temp_dir("db2logbench");

    ~Logs()
    {
        if (handle)
            BSATerminate(handle);
        server.stop();
        testutil::remove_tree(dir);
    }
    int open()
    {
        std::vector<std::string> all = {"QVR_SERVER=localhost",
                                        "QVR_CLIENT=localhost",
                                        "QVR_DIRECT_ACCESS=No",
                                        "QVR_PROCESS_ENVIRON=false",
                                        "QVR_XBSA_MAX_INDEX_COUNT=100000",
                                        "QVR_DEBUG_FILE=" + dir + "/messages"};
        std::vector<char *> env;
        for (std::string &e : all)
            env.push_back(e.data());
        env.push_back(nullptr);
        ObjectOwner o{};
        snprintf(o.bsaObjectOwner, sizeof o.bsaObjectOwner, "DB2");
        SecurityToken token = "";
        return BSAInit(&handle, &token, &o, env.data());
    }
    bool archive(int sequence)
    {
        ObjectDescriptor d;
        _qxbsa_init_objectdescriptor(&d);
        snprintf(d.objectOwner.bsaObjectOwner, 64, "DB2");
        snprintf(d.objectName.objectSpaceName, 1024, "/SAMPLE/NODE0000/DB2LOG/");
        snprintf(d.objectName.pathName, 1024, "/C0000000_S%07d.LOG", sequence);
        snprintf(d.objectInfo, 256, "DB2INST1:1");
        snprintf(d.resourceType, sizeof d.resourceType, "L");
        d.copyType = BSACopyType_BACKUP;
        d.objectType = BSAObjectType_FILE;
        d.objectStatus = BSAObjectStatus_ACTIVE;
        char page[512] = "log";
        DataBlock32 b{sizeof page, sizeof page, page};
        return BSABeginTxn(handle) == 0 && BSACreateObject(handle, &d, nullptr) == 0 &&
               _qxbsa_senddata32(reinterpret_cast<qxbsa_session_t *>(handle), &b) == 0 &&
               BSAEndData(handle) == 0 && BSAEndTxn(handle, BSAVote_COMMIT) == 0;
    }
    bool start()
    {
        if (!server.write_file("appkey.56", std::string(32, '\0')) ||
            !server.write_file("mmd.conf", "refuse42\n") ||
            !server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111) || open() != 0)
            return false;
        // Each XBSA save here takes about a second of waiting, so two are
        // archived and their index entry is copied under the other names.
        if (!archive(1) || !archive(2))
            return false;
        BSATerminate(handle);
        handle = 0;
        server.stop();
        return grow_index() &&
               server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111) && open() == 0;
    }
    // The stand-in's index file holds each entry as its 32-bit big-endian
    // length and its bytes; the copies differ from log 1's entry only in
    // the name, which keeps its length.
    bool grow_index()
    {
        const std::string file = testproc::command_line("ls " + server.path("indexd") + "/*.idx");
        std::string text = testutil::read_file(file), entry;
        const std::string first = "C0000000_S0000001.LOG";
        for (size_t at = 0; at + 4 <= text.size() && entry.empty();) {
            const uint32_t n = (uint32_t(uint8_t(text[at])) << 24) |
                               (uint32_t(uint8_t(text[at + 1])) << 16) |
                               (uint32_t(uint8_t(text[at + 2])) << 8) | uint8_t(text[at + 3]);
            if (at + 4 + n > text.size())
                return false;
            if (text.substr(at + 4, n).find(first) != std::string::npos)
                entry = text.substr(at, 4 + n);
            at += 4 + n;
        }
        if (entry.empty())
            return false;
        for (int k = 3; k <= kLogs; ++k) {
            std::string copy = entry;
            char name[32];
            snprintf(name, sizeof name, "C0000000_S%07d.LOG", k);
            for (size_t at = 0; (at = copy.find(first, at)) != std::string::npos;
                 at += first.size())
                copy.replace(at, first.size(), name);
            text += copy;
        }
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return true;
    }
    // DB2's question for the log of a sequence, in any chain: 1 when the
    // answer is that log.
    bool find(int sequence)
    {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "DB2");
        snprintf(q.objectName.objectSpaceName, 1024, "/SAMPLE/NODE0000/DB2LOG/");
        snprintf(q.objectName.pathName, 1024, "/C???????_S%07d.LOG", sequence);
        q.copyType = BSACopyType_BACKUP;
        char *saved = nullptr;
        ObjectDescriptor d{};
        const int r = BSAQueryObjectDB2(nullptr, handle, &q, &d, &saved, "DB2INST1");
        free(saved);
        char want[64];
        snprintf(want, sizeof want, "/C0000000_S%07d.LOG", sequence);
        return (r == 0 || r == BSA_RC_MORE_DATA || r == BSA_RC_NO_MORE_DATA) &&
               strcmp(d.objectName.pathName, want) == 0;
    }
    bool build_cache()
    {
        QueryDescriptor q;
        _qxbsa_init_querydescriptor(&q);
        snprintf(q.objectOwner.bsaObjectOwner, 64, "DB2");
        snprintf(q.objectName.objectSpaceName, 1024, "/SAMPLE/NODE0000/DB2LOG/");
        snprintf(q.objectName.pathName, 1024, "/C0000000_S???????.LOG");
        q.copyType = BSACopyType_BACKUP;
        if (!init_db2logcache(nullptr, "DB2INST1", "SAMPLE"))
            return false;
        errinfo *e = build_db2logcache(nullptr, "DB2INST1", "SAMPLE", handle, &q);
        if (e) {
            err_free(e);
            return false;
        }
        return true;
    }
};

// Seconds per look-up of n spread sequences, or 0 when one was not found.
double lookups(Logs &logs, int n)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (!logs.find(1 + static_cast<int>((i * 7919L) % kLogs)))
            return 0;
    return since(t0) / n;
}

void BM_Db2LogLookup(benchmark::State &state)
{
    if (!Private) {
        state.SkipWithError("no private network namespace (needs root)");
        return;
    }
    Logs logs;
    const auto t0 = std::chrono::steady_clock::now();
    if (!logs.start()) {
        state.SkipWithError("archiving the logs failed");
        return;
    }
    state.counters["archive_s"] = since(t0);
    destroy_db2logcache_pool();
    const double uncached = lookups(logs, 20);
    const auto t1 = std::chrono::steady_clock::now();
    if (uncached == 0 || !logs.build_cache()) {
        state.SkipWithError("the uncached look-up or the cache failed");
        return;
    }
    state.counters["build_ms"] = since(t1) * 1000;
    double cached = 0;
    for (auto _ : state)
        if ((cached = lookups(logs, 1000)) == 0) {
            state.SkipWithError("a cached look-up failed");
            return;
        }
    destroy_db2logcache_pool();
    state.counters["cached_us"] = cached * 1e6;
    state.counters["uncached_us"] = uncached * 1e6;
    state.counters["ratio"] = uncached / cached;
}

}  // namespace

BENCHMARK(BM_Db2LogLookup)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Db2Put)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("sessions")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Db2Get)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("sessions")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Db2ShimPut)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("sessions")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Db2ShimGet)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("sessions")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Db2ShimPutBuffer)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->ArgName("buffer_kib")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Db2ShimGetBuffer)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(16384)
    ->ArgName("buffer_kib")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
