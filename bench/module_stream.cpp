// The module stream's write path (one plain section per 32 KiB block, and
// with the checksum wrapper) into a counting sink and through a loopback
// TCP connection, against memcpy into its 32 KiB buffer and a plain write
// of the same blocks to a loopback socket.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "module/session/tqv_stream.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

constexpr size_t BLOCK = 32768;

// A connected loopback TCP pair whose far end a thread drains.
struct loopback {
    int w = -1;
    std::thread drain;
    loopback()
    {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) || listen(l, 1) ||
            getsockname(l, reinterpret_cast<sockaddr *>(&a), &n))
            return;
        w = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(w, reinterpret_cast<sockaddr *>(&a), sizeof a)) {
            close(w);
            w = -1;
        }
        int r = accept(l, nullptr, nullptr);
        close(l);
        drain = std::thread([r] {
            std::vector<char> b(1 << 16);
            while (read(r, b.data(), b.size()) > 0) {
            }
            close(r);
        });
    }
    ~loopback()
    {
        if (w >= 0) {
            shutdown(w, SHUT_WR);
            close(w);
        }
        if (drain.joinable())
            drain.join();
    }
};

void run_stream(benchmark::State &state, XDR *sink, uint32_t flags)
{
    qvr_t *t = get_qvr_t_varp();
    XDR saved = t->sc.sc_xdr;
    t->sc.sc_xdr = *sink;
    tqv_stream_t s = tqv_stream_create(nullptr, 0);
    tqv_stream_backup_init(s, 0x3200, flags);
    sfhead h{};
    h.sf_more = 1;
    h.sf_magic = SF_MAGIC3;
    h.sf_saverec.sr_filename = const_cast<char *>("/bench");
    tqv_stream_write_sfhead(s, &h);
    std::vector<char> block(BLOCK, 'b');
    for (auto _ : state) {
        tqv_error_t e = tqv_stream_write(s, block.data(), block.size());
        if (e) {
            state.SkipWithError("write failed");
            tqv_error_destroy(e);
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK);
    tqv_stream_destroy(s);
    *sink = t->sc.sc_xdr;
    t->sc.sc_xdr = saved;
}

void BM_StreamWriteCount(benchmark::State &state)
{
    uint64_t counter = 0;
    XDR x{};
    xdrcount_create(&x, &counter);
    run_stream(state, &x, static_cast<uint32_t>(state.range(0)));
    XDR_DESTROY(&x);
}
BENCHMARK(BM_StreamWriteCount)->Arg(0)->Arg(TQV_STREAM_CRC);

void BM_StreamWriteLoopback(benchmark::State &state)
{
    loopback lb;
    if (lb.w < 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    XDR x{};
    if (!xdrfd_create(&x, lb.w, XDR_ENCODE)) {
        state.SkipWithError("no descriptor stream");
        return;
    }
    run_stream(state, &x, 0);
    XDR_DESTROY(&x);
}
BENCHMARK(BM_StreamWriteLoopback);

void BM_Memcpy32K(benchmark::State &state)
{
    std::vector<char> src(BLOCK, 'b'), dst(BLOCK + 56);
    for (auto _ : state) {
        std::memcpy(dst.data() + 56, src.data(), BLOCK);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK);
}
BENCHMARK(BM_Memcpy32K);

void BM_PlainLoopbackWrite(benchmark::State &state)
{
    loopback lb;
    if (lb.w < 0) {
        state.SkipWithError("no loopback socket");
        return;
    }
    std::vector<char> block(BLOCK, 'b');
    for (auto _ : state) {
        size_t off = 0;
        while (off < BLOCK) {
            ssize_t n = write(lb.w, block.data() + off, BLOCK - off);
            if (n <= 0)
                break;
            off += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BLOCK);
}
BENCHMARK(BM_PlainLoopbackWrite);

}  // namespace
