// The block image save's pump: a 64 MiB file volume, 10, 50 and 100 % of it
// used, wrapped as a GPT disk in a dynamic VHDX and pumped in 512 KiB pieces
// into a file, anchored on pread/write of the same extents in 512 KiB pieces
// (what dd bs=512K does) into a file on the same directory.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/blockbased/device_streams.h"
#include "backup/blockbased/gpt.h"
#include "backup/blockbased/pump.h"
#include "backup/blockbased/vhdx_write.h"
#include "bench/bench_anchor.h"
#include "testutil/testfiles.h"

namespace {

constexpr int64_t kVolume = 64ll << 20;

const std::string &volume_dir()
{
    static const std::string dir = [] {
        std::string d = testutil::make_temp_dir("bench_blockpump");
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + (i >> 9));
        int fd = open((d + "/vol").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (int64_t at = 0; at < kVolume; at += 1 << 20)
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        close(fd);
        return d;
    }();
    return dir;
}

// 1 MiB used extents spread over the volume for the share in percent.
ExtentList used_share(int percent)
{
    ExtentList out;
    int64_t step = (100 << 20) / percent;
    for (int64_t at = 0; at + (1 << 20) <= kVolume; at += step)
        out.push_back(StreamExtent{at, 1 << 20, 0, 0});
    return out;
}

void pump_image(const std::string &dir, const ExtentList &used)
{
    int fd = open((dir + "/vol").c_str(), O_RDONLY);
    VolumeStream volume(fd, false, 524288, 512);
    volume.SetLength(kVolume);
    std::unique_ptr<SparseWrapperStream> source(CreateSparseWrapperStream(&volume, used));
    uint64_t d = GetGptDiskSize(kVolume, 512);
    uint64_t s = (d + 4194303) / 4194304 * 4194304;
    GptVolumeBuilder gpt(s,
                         DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(
                                                            static_cast<int64_t>(s)),
                                                        static_cast<int64_t>(s)),
                         d);
    gpt.SetSource(source.get());
    std::unique_ptr<BuiltStream> disk(gpt.Build());
    VhdxImageBuilder images;
    images.SetSource(disk.get());
    ImageAttributes attrs;
    std::unique_ptr<DiskImageFileSpecification> spec(images.CreateImageSpecification(L"", attrs));
    std::unique_ptr<BuiltStream> image(spec->builder->Build());
    QjStream out;
    out.Open((dir + "/img.vhdx").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    StreamPump(image.get(), &out, 524288, false).Run();
    out.Close();
    close(fd);
}

void copy_extents(const std::string &dir, const ExtentList &used)
{
    int in = open((dir + "/vol").c_str(), O_RDONLY);
    int out = open((dir + "/dd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> buf(524288);
    for (const StreamExtent &e : used)
        for (int64_t at = e.start; at < e.start + e.length; at += 524288)
            if (pread(in, buf.data(), buf.size(), at) != static_cast<ssize_t>(buf.size()) ||
                write(out, buf.data(), buf.size()) != static_cast<ssize_t>(buf.size()))
                break;
    close(out);
    close(in);
}

void BM_pump_used_share(benchmark::State &state)
{
    const std::string &dir = volume_dir();
    ExtentList used = used_share(static_cast<int>(state.range(0)));
    int64_t bytes = TotalExtentLength(used);
    bench_anchor::span s;
    for (auto _ : state)
        pump_image(dir, used);
    bench_anchor::elapsed ours = bench_anchor::stop(s);
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
    bench_anchor::report(state, ours, [&] { copy_extents(dir, used); });
}
BENCHMARK(BM_pump_used_share)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
