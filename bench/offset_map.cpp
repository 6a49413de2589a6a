// Offset-map writes: one file entry of N section records through the writer
// (batched, through its 32 KiB stream buffer into a file) against a plain
// write(2) of the same bytes to the same kind of file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "qvr/lib/savestream/offset_map.h"
#include "testutil/testfiles.h"

namespace {

std::string Dir = testutil::make_temp_dir("bench_om");

void fill(asdf_offset_map_v1 *r, uint64_t k)
{
    *r = {k * 8192, 0x100, 8200, k * 8188, 8188, r->next};
}

std::string write_map(int64_t records)
{
    glr_om_t om;
    glr_om_init(&om);
    om.dir = Dir.c_str();
    qjui_create(&om.ssid, 1, 1);
    char *name = nullptr;
    if (!glr_om_setup(&om, &name, nullptr) || !create_sf_om_record(&om) ||
        !create_sf_om_record_v1("/data/file", &om, false))
        return "";
    for (int64_t k = 0; k < records; ++k)
        if (asdf_offset_map_v1 *r = create_asdf_om_record_v1(&om, &om.batch_first, &om.batch_last))
            fill(r, static_cast<uint64_t>(k));
    std::string path = name;
    finalize_asdf_section_write(&om);
    finalize_glr_om_file(&om);
    return path;
}

void plain_write(const std::string &path, const std::string &bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    size_t off = 0;
    while (fd >= 0 && off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
    if (fd >= 0)
        close(fd);
}

double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ours, then the anchor for as many iterations; ratio = our rate / its rate.
void BM_OffsetMapWriter(benchmark::State &state)
{
    std::string path;
    auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        path = write_map(state.range(0));
    double ours = seconds_since(t0);
    std::string bytes = testutil::read_file(path);
    auto t1 = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < static_cast<int64_t>(state.iterations()); ++i)
        plain_write(path, bytes);
    double anchor = seconds_since(t1);
    state.counters["ratio"] = ours > 0 ? anchor / ours : 0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    unlink(path.c_str());
}

void BM_PlainWriteOfTheSameBytes(benchmark::State &state)
{
    std::string path = write_map(state.range(0));
    std::string bytes = testutil::read_file(path);
    for (auto _ : state)
        plain_write(path, bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    unlink(path.c_str());
}

}  // namespace

BENCHMARK(BM_OffsetMapWriter)->Arg(2500)->Arg(100000)->UseRealTime();
BENCHMARK(BM_PlainWriteOfTheSameBytes)->Arg(2500)->Arg(100000)->UseRealTime();
