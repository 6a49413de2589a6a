// The chain merge of an incremental image recovery: a full VHDX image of a
// 256 MiB volume and 0, 4 or 19 incrementals (each rewriting 64 KiB pieces
// of 16 blocks) read from their files through the local disk device, merged
// on the fly and written onto a target file standing for the volume (found
// in a mount table of the run's own root, flushed with fsync), against dd
// writing the merged volume's raw bytes onto the same target in 2 MiB
// blocks with conv=fsync. Rounds alternate ours and dd; the wall times are
// measured around each, the CPU times include the children (dd; the mount
// tool stand-ins of ours).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/image_volume_restore.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "liblocal/core/qjsyspaths.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "testutil/testfiles.h"

namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kVolume = 256 * kMiB;

// A disk's bytes as a seekable stream.
class MemoryStream : public Stream {
public:
    explicit MemoryStream(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}
    bool CanRead() override { return true; }
    void SetPosition(int64_t p) override { position_ = p; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return static_cast<int64_t>(bytes_.size()); }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Flush() override {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        const int64_t n = std::max<int64_t>(
            0, std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - position_));
        if (n > 0)
            std::memcpy(buffer + offset, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t o, int32_t) override { return position_ = o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *, int32_t, int32_t) override {}

private:
    const std::vector<uint8_t> &bytes_;
    int64_t position_ = 0;
};

// The block-image writer's image of the disk's bytes inside ranges (sorted):
// a full image, or with a parent a differencing one; written to path.
void write_image(const std::vector<uint8_t> &disk, const ExtentList &ranges, bool differencing,
                 const std::string &path)
{
    MemoryStream source(disk);
    SparseWrapperStream sparse(&source, ranges);
    VhdxImageBuilder images;
    images.SetSource(&sparse);
    ImageAttributes attrs;
    std::unique_ptr<DiskImageFilePlan> plan(
        differencing
            ? images.CreateDifferencingImagePlan({{L"parent_linkage",
                                                   L"{00000000-0000-0000-0000-000000000001}"},
                                                  {L"relative_path", L"base.vhdx"}},
                                                 attrs)
            : images.CreateImagePlan(L"", attrs));
    std::unique_ptr<BuiltStream> image(plan->builder->Build());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> buffer(4 * kMiB);
    image->SetPosition(0);
    for (int64_t done = 0; done < image->GetLength();) {
        const auto want = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(buffer.size()), image->GetLength() - done));
        const uint32_t got = image->ReadFully(reinterpret_cast<uint8_t *>(buffer.data()), 0, want);
        if (got == 0)
            break;
        out.write(buffer.data(), got);
        done += got;
    }
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The run's own system root: a mount table naming the target, and umount
// and mount stand-ins that keep it as the real tools would.
void make_root(const std::string &root)
{
    for (const char *d : {"", "/etc", "/bin"})
        mkdir((root + d).c_str(), 0755);
    const std::string head = "#!/bin/sh\nR='" + root + "'\n";
    std::ofstream(root + "/bin/umount")
        << head << "awk -v m=\"$1\" '$2 != m' \"$R/etc/mtab\" > \"$R/etc/mtab.new\"\n"
        << "mv \"$R/etc/mtab.new\" \"$R/etc/mtab\"\n";
    std::ofstream(root + "/bin/mount") << head << "for last; do :; done\n"
                                       << "echo \"$1 $last ext4 rw 0 0\" >> \"$R/etc/mtab\"\n";
    chmod((root + "/bin/umount").c_str(), 0755);
    chmod((root + "/bin/mount").c_str(), 0755);
    qj_set_sysroot(root);
}

// The chain's files, the raw volume after its last member, a target.
struct Fixture {
    std::string dir = testutil::make_temp_dir("imagechainbench");
    std::vector<int> fds;
    std::string target, mount_point, raw;
    explicit Fixture(int members)
    {
        std::vector<uint8_t> disk(static_cast<size_t>(kVolume));
        uint32_t x = 2463534242u;
        for (uint8_t &b : disk) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        for (int m = 0; m < members; ++m) {
            ExtentList changed;
            if (m == 0)
                changed.push_back(StreamExtent{0, kVolume, 0, 0});
            for (int64_t b = m % 7; m > 0 && b < kVolume / (2 * kMiB); b += 8)
                if (changed.size() < 16)
                    changed.push_back(StreamExtent{b * 2 * kMiB + 65536 * (m % 8), 65536, 0, 0});
            for (const StreamExtent &e : changed)
                for (int64_t p = e.start; m > 0 && p < e.start + e.length; ++p)
                    disk[static_cast<size_t>(p)] = static_cast<uint8_t>(p * 131 + m);
            const std::string path = dir + "/m" + std::to_string(m);
            write_image(disk, changed, m > 0, path);
            fds.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        }
        raw = dir + "/raw";
        write_file(raw, disk);
        target = dir + "/target";
        write_file(target, std::vector<uint8_t>(static_cast<size_t>(kVolume), 0));
        mount_point = dir + "/mnt";
        make_root(dir + "/root");
    }
    ~Fixture()
    {
        for (int fd : fds)
            close(fd);
        qj_set_sysroot("");
        testutil::remove_tree(dir);
    }
    bool merge()
    {
        std::ofstream(dir + "/root/etc/mtab") << target << " " << mount_point << " ext4 rw 0 0\n";
        std::string t = mount_point;
        bbb_options opts{};
        opts.target = t.data();
        opts.start_volume_offset = 0;
        opts.backup_volume_length = kVolume;
        aftdinfo disk;
        const fsys_t device{DEV_TYPE_ADV_FILE, &disk};
        return do_bbb_ssc(fds.data(), static_cast<int>(fds.size()), &opts, &device) == 1;
    }
    void dd() const
    {
        const std::string command = "dd if=" + raw + " of=" + target +
                                    " bs=2M conv=notrunc,fsync status=none";
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
};

// Wall seconds and CPU seconds (this process's threads and its children).
struct Times {
    double wall = 0, cpu = 0;
};

double cpu_now(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

template <typename F>
void timed(Times &t, F &&work)
{
    const auto w0 = bench_anchor::clock::now();
    const double c0 = cpu_now(RUSAGE_SELF) + cpu_now(RUSAGE_CHILDREN);
    work();
    t.cpu += cpu_now(RUSAGE_SELF) + cpu_now(RUSAGE_CHILDREN) - c0;
    t.wall += std::chrono::duration<double>(bench_anchor::clock::now() - w0).count();
}

// Each round: our merge, then dd of its result over the same target.
void BM_ChainMergeOntoTarget(benchmark::State &state)
{
    const int members = static_cast<int>(state.range(0));
    Fixture f(members);
    Times ours, anchor;
    bool ok = true, checked = false;
    for (auto _ : state) {
        // The flows' messages go to standard output and error; not wanted here.
        const int out = dup(1), err = dup(2), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        timed(ours, [&] { ok = ok && f.merge(); });
        dup2(out, 1);
        dup2(err, 2);
        for (int fd : {out, err, null})
            close(fd);
        if (!ok)
            break;
        // The merged volume is the raw one (checked before dd writes it).
        if (!checked && testutil::read_file(f.target) != testutil::read_file(f.raw)) {
            ok = false;
            break;
        }
        checked = true;
        timed(anchor, [&] { f.dd(); });
    }
    if (!ok) {
        state.SkipWithError("the merge failed or its target differs from the merged volume");
        return;
    }
    const double mb = static_cast<double>(state.iterations()) * static_cast<double>(kVolume) / 1e6;
    state.counters["MBps"] = benchmark::Counter(mb / ours.wall);
    state.counters["dd_MBps"] = benchmark::Counter(mb / anchor.wall);
    state.counters["ratio"] = benchmark::Counter(anchor.wall / ours.wall);
    if (ours.cpu > 0)
        state.counters["cpu_ratio"] = benchmark::Counter(anchor.cpu / ours.cpu);
}

BENCHMARK(BM_ChainMergeOntoTarget)
    ->ArgName("members")
    ->Arg(1)
    ->Arg(5)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
