// The data writer with CRC(AES(cv)) wrapping on 1 and N worker threads
// against `tar | pigz -1` with as many threads, on the same file in the page
// cache: half random bytes, half word text. Ours writes a bucketless stream
// into a counting sink; the anchor runs right after ours, as many times.
// Size of the file: QVR_BENCH_MIB (default 256).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

// Times the data writer at a chosen worker count, then runs tar with and without pigz over the
// same file for as many passes, and reports the rates and their ratios as counters. The test file
// is made on first use in a directory that the tar commands share. The worker count reaches the
// writer through an environment variable, which therefore has to be set before the first save and
// is removed after the last. The anchors run outside the timed loop, so they lengthen the run but
// not the time reported for it.
size_t file_size()
{
    const char *v = std::getenv("QVR_BENCH_MIB");
    long mib = v ? std::atol(v) : 256;
    // Unset, zero, negative or non-numeric values (atol gives 0) all end in 256. A value of 64
    // gives 64 << 20 = 67108864 bytes.
    return static_cast<size_t>(mib > 0 ? mib : 256) << 20;
}

// Filled by the first file_of call, so the tar commands may be built only after that.
std::string Dir;

// kind 0: half random, half words; 1: zeros.
std::string file_of(int kind)
{
    static std::string paths[2];
    if (!paths[kind].empty())
        return paths[kind];
    if (Dir.empty())
        Dir = testutil::make_temp_dir("bench_savestream_par");
    paths[kind] = Dir + (kind ? "/zeros" : "/mixed");
    const size_t size = file_size();
    // Kind 1 stops at this fill: its zeros are written out as data, not left as holes.
    std::vector<unsigned char> b(size, 0);
    if (kind == 0) {
        uint64_t x = 0x9E3779B97F4A7C15u;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        static const char *words[] = {"save ",   "stream ", "section ", "index ",
                                      "record ", "the ",    "of ",      "backup\n"};
        size_t i = 0;
        for (; i < size / 2; i++)
            b[i] = static_cast<unsigned char>(next());
        // The words start at size / 2 and the inner test cuts the last one at the end, so the file
        // has exactly the size asked for.
        while (i < size)
            for (const char *w = words[next() % 8]; *w && i < size; w++)
                b[i++] = static_cast<unsigned char>(*w);
    }
    int fd = open(paths[kind].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, b.data(), size) != static_cast<ssize_t>(size))
        std::perror("bench file");
    close(fd);
    return paths[kind];
}

int bench_key(fhandle_t *, unsigned char *key, int, unsigned char *digest, int)
{
    for (int i = 0; i < 32; i++)
        key[i] = static_cast<unsigned char>(i * 7);
    aes_user_key_2_sha_digest(key, digest);
    return 1;
}

// Discards the data and adds its length to the uint64_t behind the cookie. Returning n tells stdio
// that everything was taken; a smaller count would be a write error.
ssize_t count_write(void *cookie, const char *, size_t n)
{
    *static_cast<uint64_t *>(cookie) += n;
    return static_cast<ssize_t>(n);
}

int default_workers()
{
    // Cleared first, so that a value left in the environment cannot pass for the default.
    unsetenv(QVR_SECTION_WORKERS_ENV);
    return asdf_section_workers();
}

// Seconds and output bytes of one shell pipeline.
double run_timed(const std::string &cmd, uint64_t *bytes)
{
    auto t0 = std::chrono::steady_clock::now();
    // The time includes starting the shell and wc. Because of the pipe tar really reads the file,
    // which GNU tar skips when its archive is /dev/null.
    std::string out = testutil::run_output(cmd + " | wc -c");
    auto t1 = std::chrono::steady_clock::now();
    if (bytes)
        *bytes = std::strtoull(out.c_str(), nullptr, 10);
    return std::chrono::duration<double>(t1 - t0).count();
}

// One file through the writer; the stream's bytes.
uint64_t save_once(const std::string &path, asdf_wrapper *chain, benchmark::State &state)
{
    uint64_t bytes = 0;
    cookie_io_functions_t io{nullptr, count_write, nullptr, nullptr};
    FILE *sink = fopencookie(&bytes, "wb", io);
    // With a 1 MiB buffer count_write is called seldom, so the sink costs little next to the
    // writer.
    setvbuf(sink, nullptr, _IOFBF, 1 << 20);
    XDR x{};
    xdrstdio_create(&x, sink, XDR_ENCODE);
    int fd = open(path.c_str(), O_RDONLY);
    fhandle_t f;
    fhandle_init(&f, fd);
    fstat(fd, &f.st);
    f.bucketless = 1;
    f.regular = 1;
    asm_t *a = get_asm_t_varp();
    a->xdrs = &x;
    asm_module_t module{chain, nullptr, 0};
    asm_entry_t e{path.c_str(), a, &module};
    asdf_save_data(&e, nullptr, &f);
    fhandle_end(&f);
    close(fd);
    XDR_DESTROY(&x);
    // Closing flushes what is still buffered. Before this, bytes could be short by up to the
    // buffer's size, so it is read only afterwards.
    std::fclose(sink);
    if (f.status != ASM_OK)
        state.SkipWithError("save failed");
    return bytes;
}

// range(0): workers (0: the default, the cores up to 8); range(1): chain
// 0 CRC(AES(cv)), 1 cv alone; range(2): data 0 mixed, 1 zeros.
void BM_ParallelWriter(benchmark::State &state)
{
    set_aes_user_encryption_key(bench_key);
    int workers = state.range(0) ? static_cast<int>(state.range(0)) : default_workers();
    std::string path = file_of(static_cast<int>(state.range(2)));
    std::vector<asdf_wrapper> links = {Compress_wrapper};
    if (state.range(1) == 0)
        links = {Compress_wrapper, Aes_wrapper, PosixCRC_wrapper};
    // The test is i + 1 < size, so a single link is left as it is and the last one keeps the next
    // it was copied with.
    for (size_t i = 0; i + 1 < links.size(); i++)
        links[i].next = &links[i + 1];
    setenv(QVR_SECTION_WORKERS_ENV, std::to_string(workers).c_str(), 1);
    uint64_t stored = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        stored = save_once(path, links.data(), state);
    // The ratios need plain seconds, so the loop is timed here as well as by the library.
    const double ours_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    unsetenv(QVR_SECTION_WORKERS_ENV);
    const double ours = static_cast<double>(file_size()) * static_cast<double>(state.iterations());

    // The anchors, right after ours, as many times.
    std::string pigz = "tar -cf - -C " + Dir + " " + path.substr(Dir.size() + 1) +
                       " | pigz -1 -p " + std::to_string(workers);
    std::string tar = "tar -cf - -C " + Dir + " " + path.substr(Dir.size() + 1);
    double pigz_s = 0, tar_s = 0;
    uint64_t pigz_bytes = 0;
    for (benchmark::IterationCount i = 0; i < state.iterations(); i++) {
        pigz_s += run_timed(pigz, &pigz_bytes);
        tar_s += run_timed(tar, nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(ours));
    state.counters["workers"] = workers;
    state.counters["MBps"] = ours / 1e6 / ours_s;
    state.counters["pigz_MBps"] = ours / 1e6 / pigz_s;
    state.counters["tar_MBps"] = ours / 1e6 / tar_s;
    // Our rate over the anchor's (above 1: we are faster).
    state.counters["ratio_pigz"] = pigz_s / ours_s;
    state.counters["ratio_tar"] = tar_s / ours_s;
    state.counters["stored_MB"] = static_cast<double>(stored) / 1e6;
    state.counters["pigz_MB"] = static_cast<double>(pigz_bytes) / 1e6;
    state.SetLabel(std::string(state.range(1) ? "cv" : "CRC(AES(cv))") + ", " +
                   (state.range(2) ? "zeros" : "half random, half text"));
}
// The zeros run only with cv alone on the default workers. Wall time is reported because the work
// is spread over threads.
BENCHMARK(BM_ParallelWriter)
    ->ArgNames({"workers", "chain", "zeros"})
    ->Args({1, 0, 0})
    ->Args({0, 0, 0})
    ->Args({1, 1, 0})
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
