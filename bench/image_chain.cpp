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
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_anchor.h"
#include "mysql/restore/image_options.h"
#include "mysql/restore/image_volume_restore.h"
#include "mysql/restore/tests/image_test_util.h"
#include "qvr/lib/fsys/fsys_info.h"
#include "testutil/testfiles.h"

namespace {

using imagetest::kMiB;

constexpr int64_t kVolume = 256 * kMiB;

// The chain's files, the raw volume after its last member, a target.
struct Fixture {
    std::string dir = testutil::make_temp_dir("imagechainbench");
    std::vector<int> fds;
    std::unique_ptr<imagetest::SysRoot> root;
    std::string target, mount_point, raw;
    explicit Fixture(int members)
    {
        std::vector<uint8_t> disk(static_cast<size_t>(kVolume));
        uint32_t x = 2463534242u;
        for (uint8_t &b : disk) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = static_cast<uint8_t>(x);
        }
        std::vector<std::vector<uint8_t>> images;
        images.push_back(imagetest::make_image(disk, imagetest::L({{0, kVolume}})));
        for (int m = 1; m < members; ++m) {
            ExtentList changed;
            for (int64_t b = m % 7; b < kVolume / (2 * kMiB); b += 8)
                if (changed.size() < 16)
                    changed.push_back(StreamExtent{b * 2 * kMiB + 65536 * (m % 8), 65536, 0, 0});
            imagetest::paint(disk, changed, static_cast<uint8_t>(m));
            images.push_back(
                imagetest::make_image(disk, changed, imagetest::guid_of(images.back())));
        }
        for (size_t i = 0; i < images.size(); ++i) {
            const std::string path = dir + "/m" + std::to_string(i);
            imagetest::write_bytes(path, images[i]);
            fds.push_back(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        }
        raw = dir + "/raw";
        imagetest::write_bytes(raw, disk);
        target = dir + "/target";
        imagetest::write_bytes(target, std::vector<uint8_t>(static_cast<size_t>(kVolume), 0));
        mount_point = dir + "/mnt";
        root = std::make_unique<imagetest::SysRoot>(dir);
    }
    ~Fixture()
    {
        for (int fd : fds)
            close(fd);
        root.reset();
        testutil::remove_tree(dir);
    }
    bool merge()
    {
        root->mtab(target + " " + mount_point + " ext4 rw 0 0\n");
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
