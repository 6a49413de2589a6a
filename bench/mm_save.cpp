// A traditional save's records through mm_chunk2 (batched procedure 39 of
// 10240 bytes, each in two pieces) to the stand-in media daemon, ended by
// the one-way flush, against a plain socket writing 10244-byte records (a
// length and the bytes) to a sink: MB/s; "ratio" is our rate over the plain
// socket's (above 1: faster). CPU seconds per GB (getrusage of the
// benchmark's thread: the client side) for both; BM_PlainSocketRecords runs the anchor
// alone for strace (scripts/bench-syscalls). BM_MmRetrieveFromStandIn reads
// a saved stream back through procedure 7 against a plain socket read of
// the same bytes.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_sink.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/protocols/mmd_rec.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "testbed/qvrsimd/mmd.h"
#include "testutil/qvrsimd_proc.h"

namespace {

constexpr size_t kRecord = 10240;
constexpr size_t kSaved = 64u << 20;

// User plus system CPU seconds of the calling thread so far (the sender's
// or reader's side only: the stand-in and the anchor's peer thread are not
// counted).
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double per_gb(double seconds, uint64_t bytes)
{
    return bytes ? seconds / (static_cast<double>(bytes) / 1e9) : 0;
}

// Sends n 10244-byte records to a loopback sink; false when a send fails.
bool plain_records(int64_t n)
{
    bench_anchor::LoopbackSink sink;
    const sockaddr_in to = sink.address();
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        close(s);
        return false;
    }
    std::string plain(kRecord + 4, 'p');
    bool sent = true;
    for (int64_t i = 0; sent && i < n; ++i)
        sent = send(s, plain.data(), plain.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(plain.size());
    close(s);
    return sent;
}

CLIENT *mmd_client(qvrsimd_test::Proc &proc)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(proc.getport(QVRSIMD_MMD_PROG, QVRSIMD_MMD_VERS));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = -1;
    CLIENT *c = __qjmo_clnttcp_create(reinterpret_cast<sockaddr *>(&a), QVRMMD_PROG, QVRMMD_VERS,
                                      &sock, MM_SENDSIZE, MM_RECVSIZE);
    if (c)
        CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
    return c;
}

void BM_MmChunk2ToStandIn(benchmark::State &state)
{
    qvrsimd_test::Proc proc;
    if (!proc.start()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    CLIENT *c = mmd_client(proc);
    if (!c) {
        state.SkipWithError("no client");
        return;
    }
    mm_handle h{c, nullptr, QVRMMD_VERS, 0};
    std::string data(kRecord, 'd');
    mm_chunk2_rec rec{};
    qjui_create(&rec.ssid, 1, 7);
    rec.buf1 = data.data();
    rec.len1 = 4000;
    rec.buf2 = data.data() + 4000;
    rec.len2 = static_cast<uint32_t>(kRecord - 4000);
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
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
    const double ours =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const uint64_t bytes = state.iterations() * kRecord;
    state.counters["cpu_s_per_GB"] = per_gb(cpu_seconds() - cpu0, bytes);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    CLNT_DESTROY(c);
    if (std::getenv("KRIX_BENCH_NO_ANCHOR"))
        return;
    // The anchor: as many 10244-byte records through a plain socket.
    const auto t1 = std::chrono::steady_clock::now();
    const double cpu1 = cpu_seconds();
    const bool sent = plain_records(static_cast<int64_t>(state.iterations()));
    const double anchor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    state.counters["anchor_cpu_s_per_GB"] = per_gb(cpu_seconds() - cpu1, bytes);
    if (sent && ours > 0)
        state.counters["ratio"] = anchor / ours;
}
BENCHMARK(BM_MmChunk2ToStandIn)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

// The anchor alone: 10244-byte records through a plain loopback socket.
void BM_PlainSocketRecords(benchmark::State &state)
{
    const double cpu0 = cpu_seconds();
    // Batches of 1000 records, so each iteration outlasts the sink's set-up.
    for (auto _ : state)
        if (!plain_records(1000)) {
            state.SkipWithError("send failed");
            break;
        }
    const uint64_t bytes = state.iterations() * 1000 * kRecord;
    state.counters["cpu_s_per_GB"] = per_gb(cpu_seconds() - cpu0, bytes);
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainSocketRecords)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();

// A 64 MiB saved stream back from the stand-in through procedure 7 (read in
// 10240-byte pieces from the reply stream) and the recover end, against a
// plain loopback socket read of the same bytes.
void BM_MmRetrieveFromStandIn(benchmark::State &state)
{
    qvrsimd_test::Proc proc;
    std::string data(kSaved, '\0');
    std::mt19937 rng(9);
    for (auto &ch : data)
        ch = static_cast<char>(rng());
    if (!proc.write_file("saved", data) ||
        !proc.write_file(QVRSIMD_MMD_CONF, "recover 5 saved\n") || !proc.start()) {
        state.SkipWithError("stand-in did not start");
        return;
    }
    Recv_immediate = 0;
    std::vector<char> buf(kRecord);
    double ours = 0, cpu = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const double cpu0 = cpu_seconds();
        CLIENT *c = mmd_client(proc);
        auto *h = static_cast<mm_handle *>(std::calloc(1, sizeof(mm_handle)));
        *h = {c, nullptr, QVRMMD_VERS, 0};
        XDR *in = nullptr;
        if (!c || mm_retrieve(h, 5, &in) || !in) {
            state.SkipWithError("no recover stream");
            mm_exit(&h);
            break;
        }
        bool good = true;
        for (size_t at = 0; good && at < kSaved; at += kRecord) {
            const uint32_t n = static_cast<uint32_t>(kSaved - at < kRecord ? kSaved - at : kRecord);
            good = XDR_GETBYTES(in, buf.data(), n);
        }
        rstatus_reply end{};
        mm_rend(&h, 5, &end);
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &end);
        mm_exit(&h);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += cpu_seconds() - cpu0;
        if (!good) {
            state.SkipWithError("short stream");
            break;
        }
    }
    Recv_immediate = 1;
    const uint64_t bytes = state.iterations() * kSaved;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["cpu_s_per_GB"] = per_gb(cpu, bytes);
    // The anchor: a sender thread writes the same bytes; we read them.
    double anchor = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i) {
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            close(listener);
            return;
        }
        std::thread sender([&] {
            int s = accept(listener, nullptr, nullptr);
            for (size_t at = 0; s >= 0 && at < kSaved; at += kRecord) {
                const size_t n = kSaved - at < kRecord ? kSaved - at : kRecord;
                if (send(s, data.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n))
                    break;
            }
            if (s >= 0)
                close(s);
        });
        const auto t1 = std::chrono::steady_clock::now();
        int r = socket(AF_INET, SOCK_STREAM, 0);
        size_t got = 0;
        if (connect(r, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            for (ssize_t n; (n = read(r, buf.data(), buf.size())) > 0;)
                got += static_cast<size_t>(n);
        anchor += std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        close(r);
        sender.join();
        close(listener);
        if (got != kSaved)
            return;
    }
    if (ours > 0)
        state.counters["ratio"] = anchor / ours;
}
BENCHMARK(BM_MmRetrieveFromStandIn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
