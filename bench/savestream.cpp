// Save-stream write rate per wrapper chain (none, CRC, cv, AES, all three)
// on dense, compressible and sparse data: a 64 MiB file in the page cache
// through the data writer into a stream on /dev/null. Anchors on the same
// bytes: memcpy, cksum, gzip -1 (subprocesses, wall time) and the rate
// `openssl speed -evp aes-256-cbc` reports for 16 KiB blocks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/asm_double.h"
#include "testutil/testfiles.h"

namespace {

// Measures how fast one 64 MiB file passes through the data writer for a given wrapper chain and
// kind of data. Each kind's file is generated on first use and its path kept, so later benchmarks
// read the same bytes; the chain is rebuilt for each run and linked by the caller. The stream ends
// in /dev/null, which leaves reading, wrapping and encoding as the cost. The rates count source
// bytes, not stored ones, so a chain that shrinks its input is still compared on what it read.
constexpr size_t Size = size_t{64} << 20;

std::vector<unsigned char> make_data(int kind)
{
    std::vector<unsigned char> b(Size, 0);
    // The fixed seed gives the same bytes on every run. It must not be zero: the shifts and xors
    // below would then yield zero for ever.
    uint64_t x = 0x9E3779B97F4A7C15u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    static const char *words[] = {"save ", "stream ", "section ", "index ", "record "};
    // The loop has no step of its own, so each branch must advance i. The word branch does so in
    // its inner loop, which also tests i < Size because the last word may be cut short.
    for (size_t i = 0; i < Size;) {
        if (kind == 0) {  // dense: random bytes
            b[i++] = static_cast<unsigned char>(next());
        } else if (kind == 1) {  // compressible: words
            const char *w = words[next() % 5];
            for (; *w && i < Size; w++)
                b[i++] = static_cast<unsigned char>(*w);
        } else {  // sparse: 64 KiB of data every 1 MiB
            // The first 64 KiB of each MiB get random bytes and the rest stays zero from the
            // constructor: 64 runs, or 4 MiB of data in 64 MiB.
            if (i % (1 << 20) < (1 << 16))
                b[i] = static_cast<unsigned char>(next());
            i++;
        }
    }
    return b;
}

const char *Kind_names[] = {"dense", "compressible", "sparse"};

std::string file_of(int kind)
{
    static std::string paths[3];
    if (paths[kind].empty()) {
        std::string dir = testutil::make_temp_dir("bench_savestream");
        paths[kind] = dir + "/" + Kind_names[kind];
        std::vector<unsigned char> d = make_data(kind);
        int fd = open(paths[kind].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (size_t at = 0; at < Size;) {
            // Sparse data leaves its zero runs as holes in the file too.
            size_t n = kind == 2 ? (1 << 16) : Size - at;
            if (write(fd, d.data() + at, n) != static_cast<ssize_t>(n))
                break;
            at += kind == 2 ? (1 << 20) : n;
            if (kind == 2)
                lseek(fd, static_cast<off_t>(at), SEEK_SET);
        }
        // For sparse data the last write ends at 63 MiB + 64 KiB, and seeking past the end does
        // not lengthen a file. This sets the full 64 MiB, with the tail as a hole.
        if (ftruncate(fd, static_cast<off_t>(Size)) != 0)
            perror("ftruncate");
        close(fd);
    }
    return paths[kind];
}

int bench_key(fhandle_t *, unsigned char *key, int, unsigned char *digest, int)
{
    for (int i = 0; i < 32; i++)
        key[i] = static_cast<unsigned char>(i * 7);
    aes_user_key_2_sha_digest(key, digest);
    return 1;
}

// The first wrapper listed is the innermost: case 4 is what the label calls CRC(AES(cv)). The
// links are copies of the global wrappers, so setting next on them leaves the globals alone. An
// unknown number gives an empty chain, like 0.
std::vector<asdf_wrapper> chain_of(int which)
{
    std::vector<const asdf_wrapper *> ws;
    switch (which) {
    case 1:
        ws = {&PosixCRC_wrapper};
        break;
    case 2:
        ws = {&Compress_wrapper};
        break;
    case 3:
        ws = {&Aes_wrapper};
        break;
    case 4:
        ws = {&Compress_wrapper, &Aes_wrapper, &PosixCRC_wrapper};
        break;
    default:
        break;
    }
    std::vector<asdf_wrapper> links;
    for (auto *w : ws)
        links.push_back(*w);
    return links;
}

void BM_SaveStream(benchmark::State &state)
{
    static const testutil::AsmDouble walker;  // files and codecs below the walker
    set_aes_user_encryption_key(bench_key);
    int which = static_cast<int>(state.range(0));
    int kind = static_cast<int>(state.range(1));
    std::string path = file_of(kind);
    std::vector<asdf_wrapper> links = chain_of(which);
    // The pointers lead into the vector itself, so links must not grow or be copied elsewhere
    // after this. The last link gets null, whatever its global held.
    for (size_t i = 0; i < links.size(); i++)
        links[i].next = i + 1 < links.size() ? &links[i + 1] : nullptr;
    FILE *sink = std::fopen("/dev/null", "wb");
    XDR x{};
    xdrstdio_create(&x, sink, XDR_ENCODE);
    for (auto _ : state) {
        // Opening anew on each pass starts the reading at offset 0; the open and close are part of
        // the measured time.
        int fd = open(path.c_str(), O_RDONLY);
        fhandle_t f;
        fhandle_init(&f, fd);
        fstat(fd, &f.st);
        f.bucketless = 1;
        f.regular = 1;
        // Only the sparse file has holes, so the flag has to follow the kind of data.
        f.holey = kind == 2;
        asm_t *a = get_asm_t_varp();
        a->xdrs = &x;
        asm_module_t module{links.empty() ? nullptr : links.data(), nullptr, 0};
        asm_entry_t e{path.c_str(), a, &module};
        asdf_save_data(&e, nullptr, &f);
        fhandle_end(&f);
        close(fd);
        if (f.status != ASM_OK)
            state.SkipWithError("save failed");
    }
    // The XDR stream writes through sink, so it goes first and the FILE after it.
    XDR_DESTROY(&x);
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Size));
    static const char *chains[] = {"none", "CRC", "cv", "AES", "CRC(AES(cv))"};
    state.SetLabel(std::string(chains[which]) + ", " + Kind_names[kind]);
}
BENCHMARK(BM_SaveStream)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1, 2}})
    ->ArgNames({"chain", "data"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Memcpy(benchmark::State &state)
{
    // Static, because the library may call this function several times to settle the iteration
    // count; the data is made only once.
    static std::vector<unsigned char> src = make_data(0), dst(Size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), Size);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Size));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tool over the file, as a subprocess.
void BM_Tool(benchmark::State &state)
{
    int kind = static_cast<int>(state.range(1));
    const char *tool = state.range(0) == 0 ? "cksum" : "gzip -1 -c";
    std::string cmd = std::string(tool) + " < " + file_of(kind) + " > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("tool failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Size));
    state.SetLabel(std::string(tool) + ", " + Kind_names[kind]);
}
// Wall time matters here: the work is done in child processes, whose CPU time does not count as
// this process's own.
BENCHMARK(BM_Tool)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"gzip", "data"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// openssl's own AES-256-CBC rate for 16 KiB blocks, as the counter "MBps".
void BM_OpensslSpeed(benchmark::State &state)
{
    double rate = 0;
    for (auto _ : state) {
        std::string out = testutil::run_output(
            "openssl speed -evp aes-256-cbc -bytes 16384 -seconds 1 2>/dev/null | tail -1");
        // "aes-256-cbc  <rate>k": thousands of bytes per second.
        size_t at = out.find_last_of(' ');
        // The number follows the last space and atof stops at the "k": "1500000.00k" gives 1500
        // MB/s. Output without a space leaves the rate at 0.
        if (at != std::string::npos)
            rate = std::atof(out.c_str() + at + 1) / 1000.0;
    }
    state.counters["MBps"] = rate;
}
BENCHMARK(BM_OpensslSpeed)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
