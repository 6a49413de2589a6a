// Console objects: a 200,000-entry reply built, encoded, decoded and freed in
// parts of 1000 against a socketpair write of the same bytes; object
// creation and freeing with usage tracking on (level 9) and off (level 0).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "cvn/libgtb/gt_usage.h"
#include "cvn/libgtb/gt_xdr.h"
#include "messages/debug.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

constexpr int kEntries = 200000;
constexpr int kPart = 1000;

double peak_rss_mb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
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

void BM_GtReplyInParts(benchmark::State &state)
{
    std::vector<char> buf(1 << 22);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = 0;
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
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["peak_rss_MiB"] = peak_rss_mb();
}
BENCHMARK(BM_GtReplyInParts)->Unit(benchmark::kMillisecond)->UseRealTime();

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
