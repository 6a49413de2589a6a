// Backup pieces through the SBT channel of this process at the stand-in
// server: sbtwrite2 and sbtread2 of a 64 MiB piece in 64 KiB and 1 MiB
// blocks, each against a plain loopback socket carrying the same bytes as
// 10240-byte records in the same run (ratio_socket: our rate over the
// socket's); and sbtinfo2 over 1000 names of ten pieces against as many libtirpc
// null calls to Debian's libtirpc server (ratio_null: our names per second
// over its calls per second). The media daemon is found through the port
// mapper, so the program runs in its own network namespace, where the
// stand-in owns port 111.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/loopback_sink.h"
#include "bench/private_net.h"
#include "oracle/qxora_sbt.h"
#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"
#include "testutil/tirpcsvc_launch.h"

extern "C" {
int sbt_tirpc_open(unsigned short port, unsigned long prog, unsigned long vers);
int sbt_tirpc_null(void);
void sbt_tirpc_close(void);
}

namespace {

constexpr size_t kPiece = 64u << 20;
constexpr size_t kRecord = 10240;
constexpr int kNames = 1000;
constexpr int kSaved = 10;

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The namespace is made before any thread starts.
bool Private = benchnet::enter_private_net();

const std::string &data()
{
    static const std::string s = [] {
        std::string out(kPiece, '\0');
        uint32_t x = 2463534242u;
        for (char &c : out) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            c = static_cast<char>(x);
        }
        return out;
    }();
    return s;
}

// The stand-in and one channel of this process, started once: a process
// holds one channel.
struct Channel {
    qvrsimd_test::Proc server;
    std::string root = testutil::make_temp_dir("sbtchannelbench");
    alignas(8) unsigned char context[QXORA_CONTEXT_SIZE] = {};
    bool ok = false;
    int pieces = 0;

    Channel()
    {
        if (!Private)
            return;
        // The report daemon in the module's program directory, its FIFOs in
        // the temporary directory.
        for (const char *d : {"/usr", "/usr/sbin", "/tmp"})
            mkdir((root + d).c_str(), 0755);
        if (symlink(SBTREPORTD, (root + "/usr/sbin/krixsbtreportd").c_str()) != 0)
            return;
        setenv("KRIX_SYSROOT", root.c_str(), 1);
        mkdir(server.path("indexd").c_str(), 0755);
        if (!server.write_file("appkey.56", std::string(32, '\0')) ||
            !server.write_file("masterd.conf", "mmd localhost\n") ||
            !server.write_file("indexd/6c6f63616c686f7374.idx", "") ||
            !server.start({"--max-per-peer", "0", "--record-timeout", "0"}, 111))
            return;
        qxora_sbt_init_error_t e{};
        qxora_sbt_item_t *out = nullptr;
        int64_t level = 0;
        uint64_t api = QXORA_SBT_API_VERSION;
        std::string parms = "QVR_SERVER=localhost,QVR_CLIENT=localhost,QVR_DIRECT_ACCESS=No,"
                            "QVR_DATA_VOLUME_POOL=Default";
        qxora_sbt_item_t in[] = {{1, &level}, {2, &api}, {6, parms.data()}, {9999, nullptr}};
        ok = sbtinit(&e, nullptr, &out) == 0 && sbtinit2(context, 0, in, &out) == 0;
    }
    ~Channel()
    {
        if (ok)
            sbtend(context, 0);
        server.stop();
        testutil::remove_tree(root);
    }
    // A new piece of `bytes` in blocks of `block`; false when a call failed.
    bool backup(const std::string &name, size_t block, size_t bytes)
    {
        uint64_t file_type = 1;
        qxora_sbt_item_t info[] = {{5, &file_type}, {32, nullptr}};
        std::string n = name;
        if (sbtbackup(context, 0, n.data(), info, block, 0, 1, 0) != 0)
            return false;
        bool fine = true;
        for (size_t at = 0; fine && at < bytes; at += block)
            fine = sbtwrite2(context, 0, const_cast<char *>(data().data()) + at) == 0;
        return sbtclose2(context, 0) == 0 && fine;
    }
    // The piece read back in blocks of `block`, each checked; false when a
    // call failed or a block differs.
    bool restore(const std::string &name, size_t block, size_t bytes)
    {
        std::string n = name;
        if (sbtrestore(context, 0, n.data(), block) != 0)
            return false;
        std::vector<char> buf(block);
        bool fine = true;
        for (size_t at = 0; fine && at < bytes; at += block)
            fine = sbtread2(context, 0, buf.data()) == 0 &&
                   memcmp(buf.data(), data().data() + at, block) == 0;
        return sbtclose2(context, 0) == 0 && fine;
    }
    std::string next_name() { return "bench" + std::to_string(++pieces); }
};

Channel &channel()
{
    static Channel c;
    return c;
}

// Seconds for a plain loopback socket to carry bytes as 10240-byte records.
double plain_socket(uint64_t bytes)
{
    bench_anchor::LoopbackSink sink;
    const sockaddr_in to = sink.address();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        close(s);
        return 0;
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at + kRecord <= bytes; at += kRecord)
        if (send(s, data().data() + at, kRecord, MSG_NOSIGNAL) != static_cast<ssize_t>(kRecord))
            break;
    const double secs = since(t0);
    close(s);
    return secs;
}

void rates(benchmark::State &state, double secs)
{
    const double mb = static_cast<double>(state.iterations()) * (kPiece / 1e6);
    const double anchor = plain_socket(kPiece);
    state.counters["MBps"] = mb / secs;
    if (anchor > 0)
        state.counters["ratio_socket"] = (mb / secs) / (kPiece / 1e6 / anchor);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPiece));
}

void BM_SbtWrite2(benchmark::State &state)
{
    const size_t block = static_cast<size_t>(state.range(0)) << 10;
    Channel &c = channel();
    if (!c.ok) {
        state.SkipWithError("no channel at the stand-in in a private network (needs root)");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!c.backup(c.next_name(), block, kPiece)) {
            state.SkipWithError("the backup failed");
            return;
        }
        secs += since(t0);
    }
    rates(state, secs);
}

void BM_SbtRead2(benchmark::State &state)
{
    const size_t block = static_cast<size_t>(state.range(0)) << 10;
    Channel &c = channel();
    const std::string name = c.ok ? c.next_name() : "";
    if (!c.ok || !c.backup(name, block, kPiece)) {
        state.SkipWithError("no piece at the stand-in in a private network (needs root)");
        return;
    }
    double secs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!c.restore(name, block, kPiece)) {
            state.SkipWithError("the restore failed or differs");
            return;
        }
        secs += since(t0);
    }
    rates(state, secs);
}

void BM_SbtInfo2(benchmark::State &state)
{
    Channel &c = channel();
    if (!c.ok) {
        state.SkipWithError("no channel at the stand-in in a private network (needs root)");
        return;
    }
    // Each save here takes about a second of the stand-in's waiting, so ten
    // pieces are saved and the 1000 names ask for each of them 100 times.
    std::vector<std::string> saved;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kSaved; ++i) {
        saved.push_back(c.next_name());
        if (!c.backup(saved.back(), 65536, 65536)) {
            state.SkipWithError("a small backup failed");
            return;
        }
    }
    std::vector<std::string> names;
    for (int i = 0; i < kNames; ++i)
        names.push_back(saved[static_cast<size_t>(i % kSaved)]);
    state.counters["setup_s"] = since(t0);
    std::vector<char *> list;
    for (std::string &n : names)
        list.push_back(n.data());
    list.push_back(nullptr);
    double secs = 0;
    for (auto _ : state) {
        qxora_sbt_item_t *answer = nullptr;
        const auto t1 = std::chrono::steady_clock::now();
        if (sbtinfo2(c.context, 0, list.data(), &answer) != 0 || !answer) {
            state.SkipWithError("sbtinfo2 failed");
            return;
        }
        secs += since(t1);
    }
    tirpcsvc::Server peer;
    if (!peer.start({"-p", "390109"}) ||
        sbt_tirpc_open(static_cast<unsigned short>(peer.tcp_port()), 390109, 2) != 0) {
        state.SkipWithError("no libtirpc server");
        return;
    }
    const int64_t calls = state.iterations() * kNames;
    const auto t2 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < calls; ++i)
        if (sbt_tirpc_null() != 0) {
            sbt_tirpc_close();
            state.SkipWithError("a null call failed");
            return;
        }
    const double anchor = since(t2);
    sbt_tirpc_close();
    const double ours = static_cast<double>(calls) / secs;
    state.counters["names_per_s"] = ours;
    state.counters["null_per_s"] = static_cast<double>(calls) / anchor;
    state.counters["ratio_null"] = ours / (static_cast<double>(calls) / anchor);
}

}  // namespace

BENCHMARK(BM_SbtWrite2)
    ->Arg(64)
    ->Arg(1024)
    ->ArgName("block_kib")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SbtRead2)
    ->Arg(64)
    ->Arg(1024)
    ->ArgName("block_kib")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SbtInfo2)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
