// Console objects: a 200,000-entry reply built, encoded, decoded and freed in
// parts of 1000 against rpcgen's routines doing the same with the same
// records (bench/gtb_tirpc.c; counters `ratio`, `cpu_ratio`) and against a
// socketpair write of the same bytes, each with its own peak RSS; object
// creation and freeing with usage tracking on (level 9) and off (level 0).
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_anchor.h"
#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/gt_xdr.h"
#include "messages/debug.h"
#include "rpc/lib/xdr/xdr_mem.h"

extern "C" size_t gtbx_part_round(int first, int n, char *buf, unsigned size);

namespace {

constexpr int kEntries = 200000;
constexpr int kPart = 1000;

// Peak RSS of one whole reply in a fresh process (this program run again
// with GTB_RSS_CHILD naming the encoder; it prints its VmHWM): in this one
// the heap of earlier benchmarks stays resident, and a child's own rusage
// counts the pages it had before its exec. MiB, or -1 when the child fails.
double child_peak_rss_mb(const char *which)
{
    char self[4096] = "";
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = '\0';
    const std::string command = std::string("GTB_RSS_CHILD=") + which + " '" + self + "'";
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    double kib = -1;
    if (std::fscanf(p, "%lf", &kib) != 1)
        kib = -1;
    return pclose(p) == 0 && kib > 0 ? kib / 1024.0 : -1;
}

gt_objlist_t build_part(int first)
{
    gt_objlist_t list = nullptr;
    gt_objlist_alloc(&list);
    for (int i = first; i < first + kPart; ++i) {
        gt_obj_t *obj = nullptr;
        gt_obj_alloc(__FILE__, __LINE__, &obj);
        gt_obj_setstring(obj, "object_type", "index entry");
        const std::string name = "/SAMPLE/NODE0000/file" + std::to_string(i);
        gt_obj_setstring(obj, "name", name.c_str());
        uint64_t size = static_cast<uint64_t>(i) * 4096;
        gt_obj_setvalue(obj, "size", GT_ULONG, &size, 0);
        gt_obj_setint(obj, "index", i);
        gt_objlist_addobjptr(&list, obj);
    }
    return list;
}

size_t encode_part(gt_objlist_t list, std::vector<char> &buf)
{
    ra_msg_t msg{RA_MSG_PARTIAL, {}};
    msg.u.list = list;
    XDR x{};
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    const size_t n = xdr_ra_msg_t(&x, &msg) ? XDR_GETPOS(&x) : 0;
    XDR_DESTROY(&x);
    return n;
}

// One whole reply through our objects and encoder; the bytes encoded.
size_t our_reply(std::vector<char> &buf)
{
    size_t bytes = 0;
    for (int first = 0; first < kEntries; first += kPart) {
        gt_objlist_t list = build_part(first);
        const size_t n = encode_part(list, buf);
        bytes += n;
        ra_msg_t back{};
        XDR x{};
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(n), XDR_DECODE);
        benchmark::DoNotOptimize(xdr_ra_msg_t(&x, &back));
        XDR_DESTROY(&x);
        xdr_ra_msg_t(&__xdr, &back);
        gt_objlist_free(list);
    }
    return bytes;
}

// The same reply through rpcgen's routines; the bytes encoded.
size_t rpcgen_reply(std::vector<char> &buf)
{
    size_t bytes = 0;
    for (int first = 0; first < kEntries; first += kPart)
        bytes += gtbx_part_round(first, kPart, buf.data(), static_cast<unsigned>(buf.size()));
    return bytes;
}

// The child of child_peak_rss_mb: one reply, then the exit.
const bool RssChild = [] {
    const char *which = std::getenv("GTB_RSS_CHILD");
    if (!which)
        return false;
    std::vector<char> buf(1 << 22);
    const size_t bytes = std::strcmp(which, "ours") == 0 ? our_reply(buf) : rpcgen_reply(buf);
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            std::printf("%s\n", line + 6);
    if (status)
        std::fclose(status);
    std::fflush(stdout);
    _exit(bytes > 0 ? 0 : 1);
}();

// Both encoders write the same bytes for the first part, or the anchor
// measures other work.
bool same_bytes()
{
    std::vector<char> ours(1 << 22), theirs(1 << 22);
    gt_objlist_t list = build_part(0);
    const size_t n = encode_part(list, ours);
    gt_objlist_free(list);
    // The anchor's round leaves its encoded part in the buffer.
    const size_t m = gtbx_part_round(0, kPart, theirs.data(), static_cast<unsigned>(theirs.size()));
    return n > 0 && n == m && std::memcmp(ours.data(), theirs.data(), n) == 0;
}

void BM_GtReplyInParts(benchmark::State &state)
{
    if (!same_bytes()) {
        state.SkipWithError("rpcgen's encoding of the part differs from ours");
        return;
    }
    std::vector<char> buf(1 << 22);
    size_t bytes = 0;
    bench_anchor::span s;
    for (auto _ : state)
        bytes = our_reply(buf);
    const bench_anchor::elapsed ours = bench_anchor::stop(s);
    bench_anchor::report(state, ours, [&buf] { benchmark::DoNotOptimize(rpcgen_reply(buf)); });
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["peak_rss_MiB"] = child_peak_rss_mb("ours");
}
BENCHMARK(BM_GtReplyInParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor alone: rpcgen's structures of the same records.
void BM_RpcgenReplyInParts(benchmark::State &state)
{
    std::vector<char> buf(1 << 22);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = rpcgen_reply(buf);
    state.counters["peak_rss_MiB"] = child_peak_rss_mb("rpcgen");
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_RpcgenReplyInParts)->Unit(benchmark::kMillisecond)->UseRealTime();

// The anchor: the same encoded bytes written through a socketpair that a
// thread drains, part by part.
void BM_SocketpairWriteOfTheSameBytes(benchmark::State &state)
{
    std::vector<std::vector<char>> parts;
    std::vector<char> buf(1 << 22);
    for (int first = 0; first < kEntries; first += kPart) {
        gt_objlist_t list = build_part(first);
        const size_t n = encode_part(list, buf);
        parts.emplace_back(buf.begin(), buf.begin() + static_cast<long>(n));
        gt_objlist_free(list);
    }
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread drain([fd = fds[1]] {
        char sink[1 << 16];
        while (read(fd, sink, sizeof sink) > 0) {
        }
    });
    for (auto _ : state)
        for (const auto &p : parts)
            for (size_t off = 0; off < p.size();) {
                const ssize_t w = write(fds[0], p.data() + off, p.size() - off);
                if (w <= 0)
                    break;
                off += static_cast<size_t>(w);
            }
    close(fds[0]);
    drain.join();
    close(fds[1]);
    state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_SocketpairWriteOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// 10^5 live objects made and freed at debug level 9 (tracked) or 0.
void BM_GtUsageTracking(benchmark::State &state)
{
    const int saved = Debug;
    Debug = static_cast<int>(state.range(0));
    std::vector<gt_obj_t *> live(100000);
    for (auto _ : state) {
        for (auto &obj : live)
            gt_obj_alloc(__FILE__, __LINE__, &obj);
        for (auto &obj : live)
            gt_obj_free(obj);
    }
    Debug = 9;
    gt_usage_dump(nullptr);
    Debug = saved;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(live.size()));
}
BENCHMARK(BM_GtUsageTracking)
    ->Arg(0)
    ->Arg(9)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
