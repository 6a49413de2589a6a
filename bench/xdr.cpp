// XDR rates: encoding and decoding a mixed structure in memory, and
// 10240-byte one-way records through a record stream over a socket pair,
// plain and with every fragment sealed by a small XOR cipher. The in-memory
// rates carry "ratio": our byte rate over libtirpc's on the same structure,
// measured right after (above 1: faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec.h"
#include "rpc/lib/xdr/xdr_seal.h"

namespace {

struct Mixed {
    int32_t id;
    uint64_t size;
    double ratio;
    char *name;
    char *blob;
    uint32_t blob_len;
    int32_t *ids;
    uint32_t nids;
    bool_t flag;
};

bool_t xdr_mixed(XDR *x, Mixed *m)
{
    return __qjmo_xdr_int32_t(x, &m->id) && __qjmo_xdr_uint64_t(x, &m->size) &&
           __qjmo_xdr_double(x, &m->ratio) && __qjmo_xdr_string(x, &m->name, 255) &&
           __qjmo_xdr_bytes(x, &m->blob, &m->blob_len, 65536) &&
           __qjmo_xdr_array(x, reinterpret_cast<char **>(&m->ids), &m->nids, 1024, sizeof(int32_t),
                            reinterpret_cast<xdrproc_t>(__qjmo_xdr_int32_t)) &&
           __qjmo_xdr_bool(x, &m->flag);
}

struct Sample {
    std::string name = "client-host.example.com:/var/lib/db";
    std::vector<char> blob = std::vector<char>(256, 'b');
    std::vector<int32_t> ids = std::vector<int32_t>(16, 7);
    Mixed m{};
    Sample() { m = {42, 1ull << 40, 0.75, name.data(), blob.data(), 256, ids.data(), 16, 1}; }
};

extern "C" unsigned tirpc_bench_encode(char *buf, unsigned size);
extern "C" int tirpc_bench_decode(char *buf, unsigned len);

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// libtirpc's bytes per second over `rounds` encodings or decodings of the
// same structure: the anchor of the in-memory rates.
double tirpc_rate(bool encode, int64_t rounds)
{
    std::vector<char> buf(4096);
    const unsigned len = tirpc_bench_encode(buf.data(), static_cast<unsigned>(buf.size()));
    uint64_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < rounds; ++i) {
        if (encode)
            bytes += tirpc_bench_encode(buf.data(), static_cast<unsigned>(buf.size()));
        else if (tirpc_bench_decode(buf.data(), len))
            bytes += len;
        benchmark::DoNotOptimize(buf.data());
    }
    const double s = seconds_between(t0, std::chrono::steady_clock::now());
    return s > 0 ? static_cast<double>(bytes) / s : 0;
}

void report_ratio(benchmark::State &state, bool encode, uint64_t bytes, double seconds)
{
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double anchor = tirpc_rate(encode, static_cast<int64_t>(state.iterations()));
    if (anchor > 0 && seconds > 0)
        state.counters["ratio"] = static_cast<double>(bytes) / seconds / anchor;
}

void BM_XdrEncodeMixed(benchmark::State &state)
{
    Sample s;
    std::vector<char> buf(4096);
    uint64_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        XDR x;
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
        if (!xdr_mixed(&x, &s.m))
            state.SkipWithError("encode failed");
        bytes += XDR_GETPOS(&x);
        benchmark::DoNotOptimize(buf.data());
    }
    report_ratio(state, true, bytes, seconds_between(t0, std::chrono::steady_clock::now()));
}
BENCHMARK(BM_XdrEncodeMixed)->UseRealTime();

void BM_XdrDecodeMixed(benchmark::State &state)
{
    Sample s;
    std::vector<char> buf(4096);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(buf.size()), XDR_ENCODE);
    xdr_mixed(&x, &s.m);
    uint32_t len = XDR_GETPOS(&x);
    uint64_t bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        Mixed m{};
        __qjmo_xdrmem_create(&x, buf.data(), static_cast<int>(len), XDR_DECODE);
        if (!xdr_mixed(&x, &m))
            state.SkipWithError("decode failed");
        bytes += len;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mixed), &m);
    }
    report_ratio(state, false, bytes, seconds_between(t0, std::chrono::steady_clock::now()));
}
BENCHMARK(BM_XdrDecodeMixed)->UseRealTime();

// ---- the same structure through libtirpc (bench/xdr_tirpc.c) ----

void BM_TirpcEncodeMixed(benchmark::State &state)
{
    std::vector<char> buf(4096);
    uint64_t bytes = 0;
    for (auto _ : state) {
        unsigned n = tirpc_bench_encode(buf.data(), static_cast<unsigned>(buf.size()));
        if (n == 0)
            state.SkipWithError("encode failed");
        bytes += n;
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TirpcEncodeMixed)->UseRealTime();

void BM_TirpcDecodeMixed(benchmark::State &state)
{
    std::vector<char> buf(4096);
    unsigned len = tirpc_bench_encode(buf.data(), static_cast<unsigned>(buf.size()));
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!tirpc_bench_decode(buf.data(), len))
            state.SkipWithError("decode failed");
        bytes += len;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TirpcDecodeMixed)->UseRealTime();

// ---- record stream over a socket pair ----

int sock_write2(void *h, const char *b1, int l1, const char *b2, int l2)
{
    int fd = *static_cast<int *>(h);
    iovec iov[2] = {{const_cast<char *>(b1), static_cast<size_t>(l1)},
                    {const_cast<char *>(b2), static_cast<size_t>(b2 ? l2 : 0)}};
    size_t want = iov[0].iov_len + iov[1].iov_len, done = 0;
    while (done < want) {
        ssize_t w = writev(fd, iov, 2);
        if (w <= 0)
            return -1;
        done += static_cast<size_t>(w);
        size_t adv = static_cast<size_t>(w);
        for (auto &v : iov) {
            size_t c = std::min(adv, v.iov_len);
            v.iov_base = static_cast<char *>(v.iov_base) + c;
            v.iov_len -= c;
            adv -= c;
        }
    }
    return static_cast<int>(want);
}

int sock_read2(void *h, char *b1, int l1, char *b2, int l2)
{
    int fd = *static_cast<int *>(h);
    iovec iov[2] = {{b1, static_cast<size_t>(l1)}, {b2, static_cast<size_t>(b2 ? l2 : 0)}};
    ssize_t r = readv(fd, iov, 2);
    return r > 0 ? static_cast<int>(r) : -1;
}

errinfo *xor_seal(void *, const xdr_crypt_buffer *in, xdr_crypt_buffer *out)
{
    out->length = in->length;
    out->value = static_cast<char *>(malloc(in->length ? in->length : 1));
    for (uint32_t i = 0; i < in->length; ++i)
        out->value[i] = static_cast<char>(in->value[i] ^ 0x5a);
    return nullptr;
}

void xor_release(void *, xdr_crypt_buffer *b)
{
    free(b->value);
    b->value = nullptr;
}

void record_stream(benchmark::State &state, bool sealed)
{
    constexpr uint32_t kPayload = 10236;  // with the sequence word: 10240-byte records
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    int cipher_context = 1;
    xdr_crypt_desc desc{&cipher_context, xor_seal, xor_seal, xor_release,
                        nullptr,         nullptr,  nullptr};
    // The reader drains records until the writer closes.
    std::thread reader([&] {
        XDR r{};
        xdrrecw2_create(&r, 0, 65536, &sv[1], sock_read2, sock_write2);
        if (sealed)
            XDR_CONTROL(&r, XDR_CTL_CRYPT_ON, &desc);
        r.x_op = XDR_DECODE;
        std::vector<char> payload(kPayload);
        uint32_t seq;
        while (__qjmo_xdrrec_skiprecord(&r, 1) && __qjmo_xdr_u_int(&r, &seq) &&
               __qjmo_xdr_opaque(&r, payload.data(), kPayload)) {
        }
        XDR_DESTROY(&r);
    });
    XDR w{};
    xdrrecw2_create(&w, 0, 0, &sv[0], sock_read2, sock_write2);
    if (sealed)
        XDR_CONTROL(&w, XDR_CTL_CRYPT_ON, &desc);
    w.x_op = XDR_ENCODE;
    std::vector<char> payload(kPayload, 'r');
    uint32_t seq = 0;
    for (auto _ : state) {
        if (!__qjmo_xdr_u_int(&w, &seq) || !__qjmo_xdr_opaque(&w, payload.data(), kPayload) ||
            !__qjmo_xdrrec_endofrecord(&w, 0)) {
            state.SkipWithError("write failed");
            break;
        }
        ++seq;
    }
    XDR_CONTROL(&w, XDR_CTL_FLUSH, nullptr);
    XDR_DESTROY(&w);
    shutdown(sv[0], SHUT_WR);
    reader.join();
    close(sv[0]);
    close(sv[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (kPayload + 4));
}

void BM_XdrRecordStreamPlain(benchmark::State &state)
{
    record_stream(state, false);
}
void BM_XdrRecordStreamSealed(benchmark::State &state)
{
    record_stream(state, true);
}
BENCHMARK(BM_XdrRecordStreamPlain)->UseRealTime();
BENCHMARK(BM_XdrRecordStreamSealed)->UseRealTime();

}  // namespace
