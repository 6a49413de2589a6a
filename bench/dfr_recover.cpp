// Client Direct recover reads: a 64 MiB save-set file on tmpfs read through
// the recover stream, sequentially (one chunk, 64 KiB decoder reads) and as
// 1,000 spread 4 KiB chunks (64 KiB apart), from a local disk device
// (kind 0) and the appliance stand-in (kind 1). Anchor: pread(2) of the same
// ranges in the same sizes. Counters: MBps, reads_per_MB (device reads per
// MB delivered), ratio (our rate / pread's).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/fsys_standins.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/fsys/fsys.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr uint64_t File_size = 64ull << 20;
// The last spread chunk starts at 999 * 65,536 = 65,470,464 and ends 4,096 bytes later, inside the
// 67,108,864-byte file. Raising the count or the stride needs that check again.
constexpr int Spread = 1000;
constexpr uint64_t Stride = 64 << 10;

bench::FsysStandIns &standins()
{
    // Built on the first call and kept until the process exits, so all the benchmarks share one
    // directory and one data file.
    static bench::FsysStandIns s(SKYFS_SO, ZVLINK_SO);
    return s;
}

std::string disk_path()
{
    // The end of this path mirrors host zv1 and /unit1/ss, which open_record uses for kind 1,
    // while kind 0 opens this path directly.
    return standins().dir + "/zv/hosts/zv1/fs/unit1/ss";
}

void make_file()
{
    // Written once per process; later benchmarks reuse the file.
    static bool made = false;
    if (made)
        return;
    std::vector<char> data(File_size);
    // The fixed nonzero seed gives the same contents in each run. A zero seed would stay zero
    // through the shifts and xors and fill the file with zeros.
    uint32_t x = 2463534242u;
    for (char &c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    std::ofstream(disk_path(), std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    made = true;
}

// Each entry is a start offset followed by a length, as run_pread's loop bound shows. In the
// spread list, entry 2 is {131072, 4096, 0}; the sequential list is a single entry covering the
// whole file.
std::vector<clist_t> chunks(bool spread)
{
    if (!spread)
        return {{0, File_size, 0}};
    std::vector<clist_t> c;
    for (int i = 0; i < Spread; ++i)
        c.push_back({static_cast<uint64_t>(i) * Stride, 4096, 0});
    return c;
}

drfile_info_t *open_record(int kind, const std::vector<clist_t> &list)
{
    // Rounds the global buffer size down to a multiple of 32,768, so 100,000 would become 98,304.
    // The change outlasts this record and applies to later runs too.
    if (kind == 1)
        Dfr_buf_sz = Dfr_buf_sz / 32768 * 32768;
    drfile_info_t *r = dfr_record_new();
    auto *l = static_cast<rlist_t *>(calloc(1, sizeof(rlist_t)));
    l->chunks = static_cast<rchnk_t *>(calloc(1, sizeof(rchnk_t)));
    l->chunks->rc_list.rc_len = static_cast<uint32_t>(list.size());
    l->chunks->rc_list.rc_val = static_cast<clist_t *>(calloc(list.size(), sizeof(clist_t)));
    std::copy(list.begin(), list.end(), l->chunks->rc_list.rc_val);
    r->rlist = l;
    // Points at the same node as the list head, not at a second copy, so the node must be released
    // only once.
    r->chunk_list = l->chunks;
    std::string path = disk_path();
    if (kind == 1) {
        r->appliance = 1;
        r->zv = new zvinfo{};
        r->zv->host = strdup("zv1");
        r->zv->devpath = strdup("/unit1");
        r->zv->storage_unit = strdup("/unit1");
        r->zv->user = strdup("alice");
        r->zv->password = strdup("secret");
        // The connection is set up before the file is opened through it.
        msg_free(zv_connection_init(r->zv, 0x1000000, 255, 0, 1, 0, 1, 0));
        r->connected = 1;
        path = "/unit1/ss";
    } else {
        r->disk = new aftdinfo{};
    }
    // The handle is made from r, so the appliance or disk fields must be filled in first.
    const fsys_t h = dfr_handle(r);
    msg_free(fsys_open(&h, path.c_str(), O_RDONLY, 0600, 0, &r->fd));
    return r;
}

double run_pread(bool spread, uint64_t *reads_out, uint64_t *bytes_out);

void run_ours(benchmark::State &state, bool spread)
{
    standins();
    make_file();
    const int kind = static_cast<int>(state.range(0));
    const std::vector<clist_t> list = chunks(spread);
    const uint32_t piece = spread ? 4096 : 65536;
    std::vector<char> buf(piece);
    uint64_t bytes = 0, reads = 0;
    double secs = 0;
    for (auto _ : state) {
        // Our clock covers opening the record, reading and detaching. run_pread starts its clock
        // after open, so setup cost weighs on our side of the ratio.
        const auto t0 = std::chrono::steady_clock::now();
        drfile_info_t *r = open_record(kind, list);
        // The device read counter is global and keeps growing, so the difference is taken,
        // starting after the open.
        const uint64_t before = Dfr_num_reads;
        uint64_t got = 0;
        // Reads whole pieces until the stream refuses one. A full sequential pass is 1,024 pieces
        // of 64 KiB; a full spread pass is 1,000 pieces, or 4,096,000 bytes.
        while (__qjmo_xdr_opaque(&r->stream, buf.data(), piece))
            got += piece;
        reads += Dfr_num_reads - before;
        bytes += got;
        xdrdfr_detach(&r->stream, nullptr);
        secs += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    const double mb = static_cast<double>(bytes) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // The library divides this total by the elapsed time, so the raw megabytes are passed, not a
    // rate.
    state.counters["MBps"] = benchmark::Counter(mb, benchmark::Counter::kIsRate);
    state.counters["reads_per_MB"] = mb > 0 ? static_cast<double>(reads) / mb : 0;
    // pread of the same ranges, right after ours.
    uint64_t anchor_reads = 0, anchor_bytes = 0;
    const double anchor = run_pread(spread, &anchor_reads, &anchor_bytes);
    // For example, 640 MB in 2 s is 320 MB/s; against an anchor of 400 the ratio is 0.8. It is 0
    // when either time or the anchor rate is missing.
    state.counters["ratio"] = anchor > 0 && secs > 0 ? mb / secs / anchor : 0;
}

// The same ranges by pread(2) in the same sizes; returns MB/s.
double run_pread(bool spread, uint64_t *reads_out, uint64_t *bytes_out)
{
    const std::vector<clist_t> list = chunks(spread);
    const uint32_t piece = spread ? 4096 : 65536;
    std::vector<char> buf(piece);
    const int fd = open(disk_path().c_str(), O_RDONLY);
    const auto t0 = std::chrono::steady_clock::now();
    // Counted locally for this pass's rate, then added to the caller's totals, which lets
    // run_anchor sum over its iterations.
    uint64_t reads = 0, bytes = 0;
    for (const clist_t &c : list)
        for (uint64_t off = c.low; off < c.low + c.high; off += piece) {
            const ssize_t n = pread(fd, buf.data(), piece, static_cast<off_t>(off));
            // Each call counts as a read, even a failed one, which adds no bytes.
            ++reads;
            bytes += n > 0 ? static_cast<uint64_t>(n) : 0;
        }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(fd);
    *reads_out += reads;
    *bytes_out += bytes;
    return secs > 0 ? static_cast<double>(bytes) / (1 << 20) / secs : 0;
}

void BM_DfrSequential(benchmark::State &state)
{
    run_ours(state, false);
}
void BM_DfrSpread(benchmark::State &state)
{
    run_ours(state, true);
}

void run_anchor(benchmark::State &state, bool spread)
{
    standins();
    make_file();
    uint64_t reads = 0, bytes = 0;
    // The returned rate is dropped here; the library's own timing is used, and that includes
    // opening and closing the file.
    for (auto _ : state)
        run_pread(spread, &reads, &bytes);
    const double mb = static_cast<double>(bytes) / (1 << 20);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MBps"] = benchmark::Counter(mb, benchmark::Counter::kIsRate);
    state.counters["reads_per_MB"] = mb > 0 ? static_cast<double>(reads) / mb : 0;
}
void BM_PreadSequential(benchmark::State &state)
{
    run_anchor(state, false);
}
void BM_PreadSpread(benchmark::State &state)
{
    run_anchor(state, true);
}

BENCHMARK(BM_DfrSequential)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadSequential)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DfrSpread)
    ->ArgName("kind")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreadSpread)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
