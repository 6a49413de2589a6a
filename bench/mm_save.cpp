// A traditional save's records through mm_chunk2 (batched procedure 39 of
// 10240 bytes, each in two pieces) to the stand-in media daemon, ended by
// the one-way flush, against a plain socket writing 10244-byte records (a
// length and the bytes) to a sink: MB/s; "ratio" is our rate over the plain
// socket's (above 1: faster).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_sink.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/mm_conn.h"
#include "qvr/lib/sessions/mm_save.h"
#include "rpc/lib/clnt.h"
#include "rpc/lib/clnt_tcp.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr size_t kRecord = 10240;

void BM_MmChunk2ToStandIn(benchmark::State &state)
{
    qvrsimd_test::Proc proc;
    if (!proc.start()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(proc.getport(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRMMD_PROG, QVRMMD_VERS,
                                      &sock, MM_SENDSIZE, MM_RECVSIZE);
    if (!c) {
        state.SkipWithError("no client");
        return;
    }
    CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
    mm_handle h{c, nullptr, QVRMMD_VERS, 0};
    std::string data(kRecord, 'd');
    mm_chunk2_rec rec{};
    qjui_create(&rec.ssid, 1, 7);
    rec.buf1 = data.data();
    rec.len1 = 4000;
    rec.buf2 = data.data() + 4000;
    rec.len2 = static_cast<uint32_t>(kRecord - 4000);
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (errinfo *e = mm_chunk2(&h, &rec)) {
            (void)e;
            state.SkipWithError("record failed");
            break;
        }
    }
    mm_chunk2_rec flush{};
    flush.ssid = rec.ssid;
    mm_chunk2(&h, &flush);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRecord));
    CLNT_DESTROY(c);
    // The anchor: as many 10244-byte records through a plain socket.
    bench_anchor::LoopbackSink sink;
    const sockaddr_in to = sink.address();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        close(s);
        return;
    }
    std::string plain(kRecord + 4, 'p');
    const auto t1 = std::chrono::steady_clock::now();
    bool sent = true;
    for (int64_t i = 0; sent && i < static_cast<int64_t>(state.iterations()); ++i)
        sent = send(s, plain.data(), plain.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(plain.size());
    const double anchor = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    close(s);
    if (sent && ours > 0)
        state.counters["ratio"] = anchor / ours;
}
BENCHMARK(BM_MmChunk2ToStandIn)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

}  // namespace
