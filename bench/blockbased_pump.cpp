// The block image save's pump: a 64 MiB file volume, 10, 50 and 100 % of it
// used, wrapped as a GPT disk in a dynamic VHDX and pumped in 512 KiB pieces
// into a file, anchored on pread/write of the same extents in 512 KiB pieces
// (what dd bs=512K does) into a file on the same directory; the merge reads
// of a four-image chain against reading the base image as cat does; and the
// peak memory of a 16 TiB volume's image build; and the pump through
// XdrDfaStream into a Client Direct save on a local disk device, anchored on
// 512 KiB pwrite(2)s of the same length.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/image/vhdx_merge.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "bench/bench_anchor.h"
#include "bench/dfsave_standins.h"
#include "bench/volume_image.h"
#include "qvr/lib/direct/dfsave_write.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace {

constexpr int64_t kVolume = 64ll << 20;

const std::string &volume_dir()
{
    // The lambda runs on the first call only, so all benchmarks in the process read the same
    // volume file and write their images beside it.
    static const std::string dir = [] {
        std::string d = testutil::make_temp_dir("bench_blockpump");
        std::vector<char> block(1 << 20);
        // The shifted term gives neighbouring 512-byte sectors different contents; without it the
        // block would repeat every 256 bytes.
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
    // percent has to lie between 1 and 100: zero would divide by zero, and more than 100 would
    // make the extents overlap. 10 gives a step of 10 MiB and 7 extents, 50 gives 2 MiB and 32
    // extents, 100 gives 1 MiB and 64 extents that touch.
    int64_t step = (100 << 20) / percent;
    // The condition keeps each extent wholly inside the volume, so a reader never meets a short
    // read at its end.
    for (int64_t at = 0; at + (1 << 20) <= kVolume; at += step)
        out.push_back(StreamExtent{at, 1 << 20, 0, 0});
    return out;
}

// The image of the volume's used extents, written to `file`: dynamic, or
// differencing when parent_guid is given. Returns the image's GUID.
std::string write_image(const std::string &dir, const ExtentList &used, const std::string &file,
                        const std::string &parent_guid)
{
    int fd = open((dir + "/vol").c_str(), O_RDONLY);
    VolumeStream volume(fd, false, 524288, 512);
    volume.SetLength(kVolume);
    std::map<std::wstring, std::wstring> parent;
    // Each char is widened as it is, which suits the plain ASCII text of a GUID. Without a GUID
    // the map stays empty.
    if (!parent_guid.empty())
        parent = {{L"parent_linkage", std::wstring(parent_guid.begin(), parent_guid.end())},
                  {L"relative_path", L"base.vhdx"}};
    VolumeImage built(&volume, kVolume, used, parent);
    QjStream out;
    out.Open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    StreamPump(built.image.get(), &out, 524288, false).Run();
    // Closed before returning, because callers open the finished image by name straight
    // afterwards.
    out.Close();
    close(fd);
    return built.attrs.Get("VHDX_GUID");
}

void copy_extents(const std::string &dir, const ExtentList &used)
{
    int in = open((dir + "/vol").c_str(), O_RDONLY);
    int out = open((dir + "/dd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Extent lengths must be multiples of this 512 KiB buffer, since a short read counts as
    // failure. A 1 MiB extent takes two rounds. Reads go by offset but writes are sequential, so
    // the output holds the extents packed together without gaps.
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
    // Used bytes, not the image's length: for the argument 10 this is 7 MiB.
    int64_t bytes = TotalExtentLength(used);
    bench_anchor::span s;
    for (auto _ : state)
        write_image(dir, used, dir + "/img.vhdx", "");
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

void BM_merge_chain_reads(benchmark::State &state)
{
    const std::string &dir = volume_dir();
    std::vector<std::string> files;
    // The chain is built before the clock starts. The base holds the full volume, and the three
    // children hold the 10, 20 and 30 percent lists.
    std::string guid = write_image(dir, used_share(100), dir + "/c0.vhdx", "");
    files.push_back(dir + "/c0.vhdx");
    for (int i = 1; i < 4; ++i) {
        files.push_back(dir + "/c" + std::to_string(i) + ".vhdx");
        // guid goes in as the parent's and comes back as the new image's, so each image links to
        // the one before it; c2.vhdx names c1.vhdx as its parent.
        guid = write_image(dir, used_share(10 * i), files.back(), guid);
    }
    // Three lists in step: index i is the same image in each, with the base at 0. The tables and
    // streams are borrowed from the handles, which must stay open as long as a merge stream uses
    // them.
    std::vector<VdfHandle *> handles;
    std::vector<uint8_t *> bats;
    std::vector<Stream *> streams;
    for (const std::string &f : files) {
        std::wstring wide(f.begin(), f.end());
        VdfHandle *h = OpenVdfHandle(wide.c_str(), true);
        if (!h) {
            state.SkipWithError("image does not open");
            return;
        }
        handles.push_back(h);
        bats.push_back(h->bat);
        streams.push_back(h->stream);
    }
    std::vector<uint8_t> buffer(2097152);
    int64_t bytes = 0;
    bench_anchor::span s;
    for (auto _ : state) {
        // Made anew in each iteration, so the cost of setting up the merge is part of the measured
        // time.
        VhdxMergeStream merge(bats, streams, handles, handles[0], 0, 0);
        // Reset so that it ends up holding one pass; the multiplication by the iteration count
        // comes after the loop.
        bytes = 0;
        for (const StreamExtent &e : merge.GetExtentsRef())
            for (int64_t at = e.start; at < e.start + e.length; at += 2097152) {
                merge.SetPosition(at);
                bytes += merge.Read(buffer.data(), 0, 2097152);
            }
    }
    bench_anchor::elapsed ours = bench_anchor::stop(s);
    state.SetBytesProcessed(bytes * static_cast<int64_t>(state.iterations()));
    // Reads the whole base file through the same 2 MiB buffer until end of file.
    bench_anchor::report(state, ours, [&] {
        int fd = open(files[0].c_str(), O_RDONLY);
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
    });
    for (VdfHandle *h : handles)
        CloseVdfHandle(h);
}
BENCHMARK(BM_merge_chain_reads)->Unit(benchmark::kMillisecond)->UseRealTime();

// The kernel keeps this value as the process's peak resident size. substr(6) drops the label
// "VmHWM:", and stoll skips the blanks and stops before the unit. Without such a line the result
// is 0.
int64_t vm_hwm_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    return 0;
}

// A 16 TiB volume with 1 MiB used every 1 GiB: the layout alone (BAT and
// extent lists), nothing pumped.
void BM_image_build_16tib_peak_memory(benchmark::State &state)
{
    const int64_t size = 16ll << 40;
    // One extent per GiB gives 16384 entries, 16 GiB used.
    ExtentList used;
    for (int64_t at = 0; at < size; at += 1ll << 30)
        used.push_back(StreamExtent{at, 1 << 20, 0, 0});
    // The peak never falls, so growth_mib shows just what the build adds beyond the highest point
    // reached earlier in the process, by other benchmarks too. The extent list above is already in
    // it.
    int64_t before = vm_hwm_kib(), length = 0;
    for (auto _ : state) {
        // No descriptor is needed, since no data is pumped.
        VolumeStream volume(-1, false, 524288, 512);
        volume.SetLength(size);
        VolumeImage built(&volume, size, used);
        length = built.image->GetLength();
    }
    state.counters["vmhwm_mib"] = benchmark::Counter(static_cast<double>(vm_hwm_kib()) / 1024);
    state.counters["growth_mib"] = benchmark::Counter(static_cast<double>(vm_hwm_kib() - before) /
                                                      1024);
    state.counters["image_gib"] = benchmark::Counter(static_cast<double>(length) / (1ll << 30));
}
BENCHMARK(BM_image_build_16tib_peak_memory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The whole volume's image, pumped in 512 KiB pieces into the save writer.
void BM_pump_into_disk_device(benchmark::State &state)
{
    const std::string &dir = volume_dir();
    bench::dfsave_tree();
    bench::SavedRecord saved("img.ss", true, false);
    if (saved.d.fd < 0) {
        state.SkipWithError("open");
        return;
    }
    ExtentList used = used_share(100);
    int fd = open((dir + "/vol").c_str(), O_RDONLY);
    int64_t length = 0;
    bench_anchor::span s;
    for (auto _ : state) {
        saved.rewind();
        VolumeStream volume(fd, false, 524288, 512);
        volume.SetLength(kVolume);
        VolumeImage built(&volume, kVolume, used);
        length = built.image->GetLength();
        XDR x{};
        if (!xdrfr_create(&x, nullptr, qvr_ddchunk, 0)) {
            state.SkipWithError("xdr");
            break;
        }
        // Gives the chunk callback its way to the save's state, so it has to be set before the
        // pump writes and kept until the last qvr_ddchunk call.
        x.x_public = &saved.d;
        {
            // The inner scope ends this adapter before the XDR stream beneath it is flushed and
            // destroyed.
            XdrDfaStream save(&x, false);
            StreamPump(built.image.get(), &save, 524288, false).Run();
            save.Flush();
        }
        // Order matters: this pushes out what the XDR stream still buffers, and only then is
        // qvr_ddchunk called directly with a length of zero.
        xdrfr_flush(&x, nullptr, 0);
        int zero = 0;
        qvr_ddchunk(&x, saved.d.io_buffer, &zero);
        x.x_public = nullptr;
        XDR_DESTROY(&x);
    }
    bench_anchor::elapsed ours = bench_anchor::stop(s);
    close(fd);
    // Here the rate counts the whole image, metadata included, because the anchor writes that same
    // length.
    state.SetBytesProcessed(length * static_cast<int64_t>(state.iterations()));
    const std::string anchor = dir + "/anchor.ss";
    int out = open(anchor.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char> data(524288, 'x');
    bench_anchor::report(state, ours, [&] {
        // Each call rewrites the file from offset 0. The last piece is written whole, so a length
        // of 1000000 would give two pieces, 1048576 bytes.
        for (off_t at = 0; at < length; at += static_cast<off_t>(data.size()))
            if (pwrite(out, data.data(), data.size(), at) != static_cast<ssize_t>(data.size()))
                std::abort();
    });
    close(out);
    unlink(anchor.c_str());
}
BENCHMARK(BM_pump_into_disk_device)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
