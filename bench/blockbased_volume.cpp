// The volume side of the block-based save and recovery: the used-block maps
// of fresh ext4 and XFS file systems on sparse images of 1, 4 and 16 TiB
// (16 TiB less one block: the largest file the ext4 under /tmp holds),
// anchored on dumpe2fs and `xfs_db -r -c "freesp -d"` reading the same
// image; and the threaded recovery copy of a 64 MiB image onto a volume
// file, anchored on the same copy in one thread (RunVolSparse).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/image/vhdx_merge.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/volume/fs_parser.h"
#include "bench/bench_anchor.h"
#include "bench/volume_image.h"
#include "testutil/testfiles.h"

namespace {

constexpr int64_t kTiB = 1ll << 40;

// The images are large even when sparse: the directory goes when the run ends.
struct WorkDir {
    std::string path = testutil::make_temp_dir("bench_blockvol");
    ~WorkDir() { testutil::remove_tree(path); }
} work;

const std::string &work_dir()
{
    return work.path;
}

// A fresh file system of `tib` TiB on a sparse image, made once per run;
// empty when the tool fails.
std::string image_of(const std::string &fs, int tib)
{
    static std::map<std::string, std::string> made;
    const std::string key = fs + std::to_string(tib);
    if (auto it = made.find(key); it != made.end())
        return it->second;
    const std::string file = work_dir() + "/" + key + ".img";
    const int64_t size = tib * kTiB - 4096;
    std::string command = "truncate -s " + std::to_string(size) + " '" + file + "' && ";
    if (fs == "ext4")
        command += "mke2fs -F -q -t ext4 -b 4096 -E lazy_itable_init=1,lazy_journal_init=1 '" +
                   file + "'";
    else
        command += "mkfs.xfs -f -q '" + file + "'";
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        unlink(file.c_str());
        return made[key] = "";
    }
    return made[key] = file;
}

double children_cpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void used_map(benchmark::State &state, const std::string &fs, const std::string &tool)
{
    const int tib = static_cast<int>(state.range(0));
    const std::string file = image_of(fs, tib);
    if (file.empty()) {
        state.SkipWithError("no file system made");
        return;
    }
    const int fd = open(file.c_str(), O_RDONLY);
    int64_t used = 0;
    bench_anchor::span s;
    for (auto _ : state) {
        ExtentList extents;
        FileSystemSummary summary{};
        const int ok = fs == "ext4" ? GetExt4VolumeUsedBlocks(fd, extents, summary)
                                    : GetXfsVolumeUsedBlocks(fd, extents, summary);
        if (ok == 0) {
            state.SkipWithError("the parser failed");
            break;
        }
        used = TotalExtentLength(extents);
    }
    bench_anchor::elapsed ours = bench_anchor::stop(s);
    close(fd);
    state.counters["used_gib"] = benchmark::Counter(static_cast<double>(used) / (1ll << 30));
    const std::string anchor = tool + " '" + file + "' >/dev/null 2>&1";
    const double children = children_cpu();
    bench_anchor::report(state, ours, [&] {
        if (std::system(anchor.c_str()) != 0)
            state.SkipWithError("the anchor tool failed");
    });
    // The tool's CPU time is its process's, not this thread's.
    if (ours.cpu > 0)
        state.counters["cpu_ratio"] = benchmark::Counter((children_cpu() - children) / ours.cpu);
}

void BM_ext4_used_map(benchmark::State &state)
{
    used_map(state, "ext4", "dumpe2fs");
}
BENCHMARK(BM_ext4_used_map)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_xfs_used_map(benchmark::State &state)
{
    used_map(state, "xfs", "xfs_db -r -c 'freesp -d'");
}
BENCHMARK(BM_xfs_used_map)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr int64_t kVolume = 64ll << 20;
constexpr int32_t kPiece = 2 << 20;
constexpr int64_t kVolumeStart = 2 << 20;  // the volume's place in its GPT disk

// A dynamic image of a 64 MiB volume with every other MiB used.
const std::string &recovery_image()
{
    static const std::string file = [] {
        const std::string dir = work_dir();
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 131 + (i >> 9));
        int fd = open((dir + "/vol").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        for (int64_t at = 0; at < kVolume; at += 1 << 20)
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                break;
        ExtentList used;
        for (int64_t at = 0; at < kVolume; at += 2 << 20)
            used.push_back(StreamExtent{at, 1 << 20, 0, 0});
        VolumeStream volume(fd, false, 524288, 512);
        volume.SetLength(kVolume);
        VolumeImage built(&volume, kVolume, used);
        BuiltStream *image = built.image.get();
        QjStream out;
        out.Open((dir + "/rec.vhdx").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        StreamPump(image, &out, 524288, false).Run();
        out.Close();
        close(fd);
        return dir + "/rec.vhdx";
    }();
    return file;
}

// One copy of the image's volume onto the target file, the whole volume
// rewritten in 8 MiB extents; the bytes written.
int64_t recover_once(VdfHandle *h, int target, bool threaded)
{
    VhdxMergeStream disk({h->bat}, {h->stream}, {h}, h, 0, 0);
    ExtentList whole;
    for (int64_t at = 0; at < kVolume; at += 8 << 20)
        whole.push_back({at, 8 << 20, 0, 0});
    VolumeStream volume(target, true, kPiece, whole, 512);
    volume.SetLength(kVolume);
    StreamPump pump(&disk, &volume, kPiece, kVolumeStart, nullptr);
    if (threaded)
        pump.IncrImageRecoveryThreaded();
    else
        pump.RunVolSparse();
    return pump.BytesWritten();
}

void BM_recovery_threaded(benchmark::State &state)
{
    const std::string &file = recovery_image();
    const std::wstring wide(file.begin(), file.end());
    VdfHandle *h = OpenVdfHandle(wide.c_str(), true);
    if (!h) {
        state.SkipWithError("image does not open");
        return;
    }
    const int target = open((work_dir() + "/target").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (target < 0 || ftruncate(target, kVolume) != 0) {
        state.SkipWithError("no target");
        CloseVdfHandle(h);
        return;
    }
    int64_t bytes = 0;
    bench_anchor::span s;
    for (auto _ : state)
        bytes = recover_once(h, target, true);
    bench_anchor::elapsed ours = bench_anchor::stop(s);
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
    bench_anchor::report(state, ours, [&] { recover_once(h, target, false); });
    close(target);
    CloseVdfHandle(h);
}
BENCHMARK(BM_recovery_threaded)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
