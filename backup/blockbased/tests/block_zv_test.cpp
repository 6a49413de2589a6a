// The appliance stream and the virtual full on the zvlink stand-in: a base
// image written through the pump, an incremental whose unchanged blocks the
// appliance synthesises from it, checked by qemu-img and the call log.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/image/virt_synth.h"
#include "backup/blockbased/image/vhdx_merge.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/zvcl_conn.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "qvr/lib/fsys/zvcl_lib.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

constexpr int64_t kMiB = 1 << 20;

// The stand-in appliance "zv1" below a scratch directory, connected.
class ZvBlock : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("blkzv");
        setenv("ZVLINK_STANDIN_DIR", (dir_ + "/zv").c_str(), 1);
        for (const char *d :
             {"/zv", "/zv/hosts", "/zv/hosts/zv1", "/zv/hosts/zv1/fs", "/zv/hosts/zv1/fs/unit1"})
            mkdir((dir_ + d).c_str(), 0755);
        std::ofstream(dir_ + "/zv/hosts/zv1/users") << "alice secret rw\n";
        std::ofstream(dir_ + "/zv/hosts/zv1/zvos") << "Stovane OS 7.2.0.1-100\n";
        errinfo *e = qx_zvcl_init_ex(ZVLINK_SO, 0, nullptr);
        ASSERT_EQ(e, nullptr) << e->text;
        char host[] = "zv1";
        e = qx_zvcl_connect(&cd_, host, "alice", "secret");
        ASSERT_EQ(e, nullptr) << e->text;
    }
    void TearDown() override
    {
        for (int fd : opened_)
            msg_free(qx_zvcl_close(fd));
        msg_free(qx_zvcl_disconnect(cd_));
        msg_free(qx_zvcl_fini());
        unsetenv("ZVLINK_STANDIN_DIR");
    }
    std::string local(const std::string &name) const
    {
        return dir_ + "/zv/hosts/zv1/fs/unit1/" + name;
    }
    void faults(const std::string &text) { std::ofstream(dir_ + "/zv/faults") << text; }
    std::string calls() const { return testutil::read_file(dir_ + "/zv/calls.log"); }
    void clear_calls() { std::ofstream(dir_ + "/zv/calls.log", std::ios::trunc); }
    int open_file(const std::string &name)
    {
        QXZVStream s(cd_);
        EXPECT_TRUE(s.Open(("/unit1/" + name).c_str(), O_RDWR | O_CREAT, 0600));
        opened_.push_back(s.GetHandle());
        return s.GetHandle();
    }

    std::string dir_;
    int32_t cd_ = -1;
    std::vector<int> opened_;  // closed by TearDown
};

// The volume: 12 MiB used in blocks 0 to 5; the incremental changes 100
// bytes of block 3.
struct Volume {
    int64_t size = 32 * kMiB;
    ExtentList used = L({{0, 12 * kMiB}});
    ExtentList changed = L({{6 * kMiB + 100, 100}});
    uint64_t d = GetGptDiskSize(static_cast<uint64_t>(size), 512);
    uint64_t s = (d + 4194303) / 4194304 * 4194304;
    DiskGeometry geometry =
        DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(static_cast<int64_t>(s)),
                                       static_cast<int64_t>(s));
};

// The volume after the change: bytes in `changed` differ.
class ChangedStream : public PatternStream {
public:
    ChangedStream(int64_t length, const ExtentList &changed)
        : PatternStream(length), changed_(changed)
    {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        int64_t at = GetPosition();
        reads.push_back({at, count});
        int32_t n = PatternStream::Read(buffer, offset, count);
        for (const StreamExtent &e : changed_)
            for (int64_t p = std::max(e.start, at); p < std::min(e.start + e.length, at + n); ++p)
                buffer[offset + (p - at)] ^= 0x5A;
        return n;
    }
    std::vector<std::pair<int64_t, int32_t>> reads;

private:
    ExtentList changed_;
};

TEST_F(ZvBlock, ApplianceReadsAdvanceByWhatCame)
{
    int fd = open_file("plain");
    std::ofstream(local("plain"), std::ios::binary) << std::string(5000, 'x');
    faults("shortread 1000\n");
    QXZVStream s;
    s.SetHandle(fd);
    uint8_t buf[4096];
    EXPECT_EQ(s.Read(buf, 0, 4096), 1000);
    EXPECT_EQ(s.GetPosition(), 1000);
    s.SetPosition(0);
    EXPECT_EQ(s.ReadFully(buf, 0, 4096), 4096u);
    // A seek from where the reads left off moves the next read.
    EXPECT_EQ(s.Seek(-96, 1), 4000);
    EXPECT_EQ(s.GetPosition(), 4000);
    EXPECT_EQ(s.ReadFully(buf, 0, 4096), 1000u);
}

TEST_F(ZvBlock, VirtualFullSynthesisesUnchangedBlocks)
{
    if (!have("/usr/bin/qemu-img"))
        GTEST_SKIP() << "no qemu-img";
    Volume v;
    // The base: a full image of the volume before the change.
    PatternStream before(v.size);
    SparseWrapperStream base_source(&before, v.used);
    GptVolumeBuilder base_gpt(v.s, v.geometry, v.d);
    base_gpt.SetSource(&base_source);
    std::unique_ptr<BuiltStream> base_disk(base_gpt.Build());
    Guid base_guid;
    Utilities::CreateGuid(&base_guid);
    VHDxDynamicDiskBuilder base_vhdx(base_disk.get(), 2097152, v.s, 2048, base_guid);
    std::unique_ptr<BuiltStream> base_image(base_vhdx.Build());
    int base_fd = open_file("base.vhdx");
    {
        QXZVStream out;
        out.SetHandle(base_fd);
        StreamPump pump(base_image.get(), &out, 524288, false);
        pump.Run();
    }
    ImageAttributes attrs;
    base_vhdx.CopyAttributes(attrs);
    int64_t bat_length = std::stoll(attrs.Get("BBB_VHDX_BAT_LENGTH"));

    // A short-reading appliance still gives the whole base BAT.
    faults("shortread 100000\n");
    clear_calls();
    ChangedStream after(v.size, v.changed);
    after.data = v.used;
    SparseWrapperStream source(&after, v.used);
    GptVolumeBuilder gpt(v.s, v.geometry, v.d);
    gpt.SetSource(&source);
    gpt.SetSynthesis(base_fd, 2097152, bat_length, 2097152, &v.changed);
    std::unique_ptr<BuiltStream> disk(gpt.Build());
    Guid guid;
    Utilities::CreateGuid(&guid);
    VHDxDynamicDiskBuilder vhdx(disk.get(), 2097152, v.s, 2048, guid);
    std::unique_ptr<BuiltStream> image(vhdx.Build());
    int target_fd = open_file("full.vhdx");
    QXZVStream out;
    out.SetHandle(target_fd);
    StreamPump pump(image.get(), &out, 524288, false);
    pump.RunSynthesize(target_fd, nullptr, nullptr);

    // Payload block n of the new image sits at 5 MiB + 2 MiB n (block 0 is
    // the GPT's). One synthesis for volume blocks 0 to 2 (from 7 MiB), the
    // changed block's other pieces one by one, one for blocks 4 and 5.
    std::istringstream log(calls());
    std::vector<std::string> synth;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("zvp_synthesize_file", 0) == 0)
            synth.push_back(line.substr(line.find(' ', line.find(' ', 20) + 1) + 1));
    std::vector<std::string> want_synth;
    for (int64_t at : {7 * kMiB, 13 * kMiB + 524288, 14 * kMiB, 14 * kMiB + 524288, 15 * kMiB})
        want_synth.push_back(std::to_string(at) + " 0 1 0");
    EXPECT_EQ(synth, want_synth) << calls();
    // Only the piece that holds the change came from the volume.
    ASSERT_EQ(after.reads.size(), 1u);
    EXPECT_EQ(after.reads[0].first, 6 * kMiB);
    EXPECT_EQ(after.reads[0].second, 524288);
    int status = -1;
    std::string check =
        testutil::run_output("qemu-img check -f vhdx " + local("full.vhdx") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    testutil::run_output("qemu-img convert -f vhdx -O raw " + local("full.vhdx") + " " + dir_ +
                             "/raw",
                         &status);
    ASSERT_EQ(status, 0);
    std::string raw = testutil::read_file(dir_ + "/raw");
    ASSERT_EQ(raw.size(), v.s);
    std::vector<uint8_t> want(static_cast<size_t>(12 * kMiB));
    after.SetPosition(0);
    after.ReadFully(want.data(), 0, static_cast<int32_t>(want.size()));
    EXPECT_EQ(0, std::memcmp(raw.data() + 2097152, want.data(), want.size()));
    EXPECT_EQ(static_cast<uint8_t>(raw[2097152 + 6 * kMiB + 100]),
              static_cast<uint8_t>(pattern_byte(6 * kMiB + 100) ^ 0x5A));
}

TEST_F(ZvBlock, SynthesisReportingAnotherLengthFailsThePump)
{
    Volume v;
    PatternStream before(v.size);
    SparseWrapperStream base_source(&before, v.used);
    GptVolumeBuilder base_gpt(v.s, v.geometry, v.d);
    base_gpt.SetSource(&base_source);
    std::unique_ptr<BuiltStream> base_disk(base_gpt.Build());
    Guid g;
    Utilities::CreateGuid(&g);
    VHDxDynamicDiskBuilder base_vhdx(base_disk.get(), 2097152, v.s, 2048, g);
    std::unique_ptr<BuiltStream> base_image(base_vhdx.Build());
    int base_fd = open_file("base.vhdx");
    {
        QXZVStream out;
        out.SetHandle(base_fd);
        StreamPump(base_image.get(), &out, 524288, false).Run();
    }
    faults("synthlen 4096\n");
    PatternStream after(v.size);
    SparseWrapperStream source(&after, v.used);
    GptVolumeBuilder gpt(v.s, v.geometry, v.d);
    gpt.SetSource(&source);
    gpt.SetSynthesis(base_fd, 2097152, 1048576, 2097152, &v.changed);
    std::unique_ptr<BuiltStream> disk(gpt.Build());
    VHDxDynamicDiskBuilder vhdx(disk.get(), 2097152, v.s, 2048, g);
    std::unique_ptr<BuiltStream> image(vhdx.Build());
    int target_fd = open_file("full.vhdx");
    QXZVStream out;
    out.SetHandle(target_fd);
    StreamPump pump(image.get(), &out, 524288, false);
    EXPECT_EQ(thrown_text([&] { pump.RunSynthesize(target_fd, nullptr, nullptr); }), "<plain>");
}

TEST_F(ZvBlock, BaseBlockOffsetNumbers)
{
    int fd = open_file("bat");
    std::string bat(3 * kMiB, '\0');
    struct {
        uint64_t entry4;
        int64_t want;
    } rows[] = {{305135622, 305135716}, {0, 0}};
    for (const auto &r : rows) {
        Utilities::WriteUInt64LE(r.entry4, reinterpret_cast<uint8_t *>(bat.data()),
                                 1048576 + 8 * 4);
        // Entry 2,049 is block 2,048's (2,048 is the sector bitmap's).
        Utilities::WriteUInt64LE((77ull << 20) | 6, reinterpret_cast<uint8_t *>(bat.data()),
                                 1048576 + 8 * 2049);
        std::ofstream(local("bat"), std::ios::binary) << bat;
        ZeroStream nothing(64 * kMiB);
        BuilderVirtSynthSparseStreamExtent extent(0, &nothing, fd, 1048576, 2097152, 1048576,
                                                  nullptr);
        uint32_t index = 0;
        EXPECT_EQ(extent.BaseBlockOffset(6291556, index), r.want);
        EXPECT_EQ(index, 4u);
        EXPECT_EQ(extent.BaseBlockOffset(2047ll * 2097152, index), 77ll << 20);
        EXPECT_EQ(index, 2048u);
    }
    // An entry the BAT holds only part of is no block: here its first four
    // bytes, those of the 77 MiB entry.
    {
        ZeroStream volume(64 * kMiB);
        BuilderVirtSynthSparseStreamExtent part(0, &volume, fd, 1048576 + 8 * 2048, 0, 12, nullptr);
        uint32_t index = 0;
        EXPECT_EQ(part.BaseBlockOffset(2097152, index), 0);
    }
    // A BAT the file does not hold fails the build; an empty one holds no block.
    ZeroStream nothing(64 * kMiB);
    EXPECT_EQ(thrown_text([&] {
                  BuilderVirtSynthSparseStreamExtent empty(0, &nothing, fd, 0, 0, 0, nullptr);
                  uint32_t index = 0;
                  if (empty.BaseBlockOffset(0, index) != 0)
                      throw std::runtime_error("a block in an empty BAT");
              }),
              "<none>");
    EXPECT_EQ(thrown_text([&] {
                  BuilderVirtSynthSparseStreamExtent(0, &nothing, fd, 2 * kMiB, 0, 2 * kMiB,
                                                     nullptr);
              }),
              "<plain>");
}

// A read that ran from a changed block into an unchanged one: the next
// read synthesises the rest of that block from where the first one ended;
// a block the base lacks is read from the volume.
TEST_F(ZvBlock, ReadEndingInsideAnUnchangedBlockSynthesisesItsRest)
{
    int fd = open_file("bat");
    std::string bat(kMiB, '\0');
    Utilities::WriteUInt64LE((77ull << 20) | 6, reinterpret_cast<uint8_t *>(bat.data()), 8);
    std::ofstream(local("bat"), std::ios::binary) << bat;
    PatternStream disk(6 * kMiB);
    SparseWrapperStream source(&disk, L({{0, 6 * kMiB}}));
    ExtentList changed = L({{0, 100}});
    BuilderVirtSynthSparseStreamExtent extent(0, &source, fd, 0, 0, kMiB, &changed);
    std::vector<uint8_t> buffer(3 * kMiB);
    synthesis_note() = SynthesisNote{};
    ASSERT_EQ(extent.Read(0, buffer.data(), 0, 3 * kMiB), 3 * kMiB);
    EXPECT_EQ(synthesis_note().pending, 0);
    EXPECT_EQ(buffer[2 * kMiB + 5], pattern_byte(2 * kMiB + 5));
    ASSERT_EQ(extent.Read(3 * kMiB, buffer.data(), 0, kMiB), kMiB);
    EXPECT_EQ(synthesis_note().pending, 1);
    EXPECT_EQ(synthesis_note().source_offset, (77 + 1) * kMiB);
    EXPECT_EQ(synthesis_note().length, kMiB);
    // Block 2, which the base does not hold, is read from the volume.
    synthesis_note() = SynthesisNote{};
    ASSERT_EQ(extent.Read(4 * kMiB, buffer.data(), 0, kMiB), kMiB);
    EXPECT_EQ(synthesis_note().pending, 0);
    EXPECT_EQ(buffer[7], pattern_byte(4 * kMiB + 7));

    // A read past the blocks of the volume's extents comes from the volume,
    // even where the base holds that block.
    Utilities::WriteUInt64LE((90ull << 20) | 6, reinterpret_cast<uint8_t *>(bat.data()), 0);
    std::ofstream(local("bat"), std::ios::binary) << bat;
    SparseWrapperStream first(&disk, L({{0, 2 * kMiB}}));
    BuilderVirtSynthSparseStreamExtent past(0, &first, fd, 0, 0, kMiB, nullptr);
    synthesis_note() = SynthesisNote{};
    ASSERT_EQ(past.Read(0, buffer.data(), 0, 2 * kMiB), 2 * kMiB);
    EXPECT_EQ(synthesis_note().source_offset, 90 * kMiB);
    synthesis_note() = SynthesisNote{};
    ASSERT_EQ(past.Read(2 * kMiB, buffer.data(), 0, kMiB), kMiB);
    EXPECT_EQ(synthesis_note().pending, 0);
    EXPECT_EQ(buffer[7], pattern_byte(2 * kMiB + 7));

    // A changed block the volume delivers nothing of fails the read instead
    // of counting as delivered.
    PatternStream shorter(kMiB);
    SparseWrapperStream cut(&shorter, L({{0, 4 * kMiB}}));
    ExtentList all = L({{0, 4 * kMiB}});
    BuilderVirtSynthSparseStreamExtent short_extent(0, &cut, fd, 0, 0, kMiB, &all);
    ASSERT_EQ(short_extent.Read(0, buffer.data(), 0, kMiB), kMiB);
    EXPECT_EQ(thrown_text([&] { short_extent.Read(kMiB, buffer.data(), 0, kMiB); }),
              "Volume delivered nothing inside its extent");
}

// A VHDX handle with 2 MiB blocks over a BAT of `entries` entries.
VdfHandle *plex_handle(uint64_t disk_size, uint32_t disk_type, uint32_t entries)
{
    auto *h = static_cast<VdfHandle *>(std::calloc(1, sizeof(VdfHandle)));
    h->type = 1;
    h->disk_type = disk_type;
    h->virtual_disk_size = disk_size;
    h->block_size = 2097152;
    h->chunk_ratio = 2048;
    h->logical_sector_size = 512;
    h->sector_bitmap_bytes_per_block = 512;
    h->bat_length = 8ull * entries;
    h->bat = static_cast<uint8_t *>(std::calloc(entries, 8));
    return h;
}

TEST_F(ZvBlock, MergeSynthesisCopiesFileRangesOnTheAppliance)
{
    // Plex 0 holds blocks 0 and 1 at 10 and 12 MiB; plex 1 blocks 4 and 5
    // back to back at 40 and 42 MiB, and the first 8 sectors of block 6 at
    // 50 MiB (its bitmap at 52 MiB), whose rest nobody holds: zeros.
    VdfHandle *h0 = plex_handle(64 * kMiB, 1, 4096);
    VdfHandle *h1 = plex_handle(64 * kMiB, 2, 4098);
    Utilities::WriteUInt64LE((10ull << 20) | 6, h0->bat, 0);
    Utilities::WriteUInt64LE((12ull << 20) | 6, h0->bat, 8);
    Utilities::WriteUInt64LE((40ull << 20) | 6, h1->bat, 8 * 4);
    Utilities::WriteUInt64LE((42ull << 20) | 6, h1->bat, 8 * 5);
    Utilities::WriteUInt64LE((50ull << 20) | 7, h1->bat, 8 * 6);
    Utilities::WriteUInt64LE((52ull << 20) | 6, h1->bat, 8 * 2048);
    std::string plex0(14 * kMiB, '\0'), plex1(53 * kMiB, '\0');
    for (size_t i = 0; i < plex0.size(); ++i)
        plex0[i] = static_cast<char>(pattern_byte(static_cast<int64_t>(i)));
    for (size_t i = 0; i < plex1.size(); ++i)
        plex1[i] = static_cast<char>(pattern_byte(static_cast<int64_t>(i)) ^ 0x33);
    std::fill(plex1.begin() + 52 * kMiB, plex1.end(), '\0');
    plex1[52 * kMiB + 6 * 512] = static_cast<char>(0xFF);
    std::ofstream(local("p0"), std::ios::binary) << plex0;
    std::ofstream(local("p1"), std::ios::binary) << plex1;
    std::ofstream(local("zeros"), std::ios::binary) << std::string(kMiB, '\0');
    QXZVStream s0, s1, zeros, out;
    s0.SetHandle(open_file("p0"));
    s1.SetHandle(open_file("p1"));
    zeros.SetHandle(open_file("zeros"));
    zeros.SetLength(kMiB);
    out.SetHandle(open_file("full"));
    VhdxMergeStream merge({h0->bat, h1->bat}, {&s0, &s1}, {h0, h1}, h0, 0, 0);
    EXPECT_EQ(text_of(merge.GetExtents()), "{0,4194304}{8388608,6291456}");
    // The new full image's fixed part, laid out over the merge in
    // virtual-full mode, goes first; its payload begins at 5 MiB.
    Guid guid;
    Utilities::CreateGuid(&guid);
    VhdxMergeStreamBuilder builder(&merge, 2097152, 64 * kMiB, 2048, 512, 512, guid, 0, {});
    builder.SetVirtualFull(1);
    std::unique_ptr<BuiltStream> fixed(builder.Build());
    ASSERT_EQ(fixed->GetLength(), 5 * kMiB);
    StreamPump(fixed.get(), &out, 524288, false).Run();
    ASSERT_EQ(out.GetPosition(), 5 * kMiB);
    merge.SetOutput(&out, s0.GetHandle());
    for (const StreamExtent &e : merge.GetExtentsRef())
        for (int64_t at = e.start; at < e.start + e.length; at += 2 * kMiB) {
            merge.PrepareBlockAt(static_cast<uint64_t>(at), true);
            merge.PrepareBlockAt(static_cast<uint64_t>(at), false);
        }
    merge.SetZeroSource(&zeros);
    clear_calls();
    merge.Synthesize();
    // Blocks 0-1 back to back in plex 0: one request; 4-5 in plex 1: one
    // request of 4 MiB from 40 MiB; block 6: its 4 KiB, then its zeros in
    // two runs of the 1 MiB zero file.
    std::istringstream log(calls());
    std::vector<std::string> synth;
    for (std::string line; std::getline(log, line);)
        if (line.rfind("zvp_synthesize_file", 0) == 0)
            synth.push_back(line.substr(20));
    int p0 = s0.GetHandle(), p1 = s1.GetHandle(), z = zeros.GetHandle(), t = out.GetHandle();
    auto call = [&](int src, int64_t at) {
        return std::to_string(src) + " " + std::to_string(t) + " " + std::to_string(at) + " 0 1 0";
    };
    std::vector<std::string> want = {call(p0, 5 * kMiB), call(p1, 9 * kMiB), call(p1, 13 * kMiB),
                                     call(z, 13 * kMiB + 4096), call(z, 14 * kMiB + 4096)};
    EXPECT_EQ(synth, want) << calls();
    std::string full = testutil::read_file(local("full"));
    ASSERT_EQ(full.size(), static_cast<size_t>(15 * kMiB));
    EXPECT_EQ(0, std::memcmp(full.data() + 5 * kMiB, plex0.data() + 10 * kMiB, 4 * kMiB));
    EXPECT_EQ(0, std::memcmp(full.data() + 9 * kMiB, plex1.data() + 40 * kMiB, 4 * kMiB));
    EXPECT_EQ(0, std::memcmp(full.data() + 13 * kMiB, plex1.data() + 50 * kMiB, 4096));
    EXPECT_EQ(std::string(full.data() + 13 * kMiB + 4096, 2 * kMiB - 4096),
              std::string(2 * kMiB - 4096, '\0'));
    EXPECT_EQ(out.GetPosition(), 15 * kMiB);
    if (have("/usr/bin/qemu-img")) {
        int status = -1;
        std::string check =
            testutil::run_output("qemu-img check -f vhdx " + local("full") + " 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        testutil::run_output("qemu-img convert -f vhdx -O raw " + local("full") + " " + dir_ +
                                 "/raw",
                             &status);
        ASSERT_EQ(status, 0);
        std::string raw = testutil::read_file(dir_ + "/raw");
        ASSERT_EQ(raw.size(), static_cast<size_t>(64 * kMiB));
        EXPECT_EQ(0, std::memcmp(raw.data(), plex0.data() + 10 * kMiB, 4 * kMiB));
        EXPECT_EQ(0, std::memcmp(raw.data() + 8 * kMiB, plex1.data() + 40 * kMiB, 4 * kMiB));
        EXPECT_EQ(0, std::memcmp(raw.data() + 12 * kMiB, plex1.data() + 50 * kMiB, 4096));
    }

    // The appliance reporting another length fails the synthesis.
    faults("synthlen 4096\n");
    out.SetPosition(5 * kMiB);
    EXPECT_NE(thrown_text([&] { merge.Synthesize(); }), "<none>");
    FreeVdfHandle(h0);
    FreeVdfHandle(h1);
}

// Block 6: its first 4 sectors in plex 1 (at 40 MiB), the rest in plex 0 (at
// 10 MiB); block 7 plex 0's alone (12 MiB); block 8: its first sector in
// plex 1 (44 MiB), no other image holds the rest. Bitmaps at 52 MiB.
TEST_F(ZvBlock, MergeCopiesBlockPiecesIntoItsOutput)
{
    VdfHandle *h0 = plex_handle(64 * kMiB, 1, 4096);
    VdfHandle *h1 = plex_handle(64 * kMiB, 2, 4098);
    Utilities::WriteUInt64LE((10ull << 20) | 6, h0->bat, 8 * 6);
    Utilities::WriteUInt64LE((12ull << 20) | 6, h0->bat, 8 * 7);
    Utilities::WriteUInt64LE((40ull << 20) | 7, h1->bat, 8 * 6);
    Utilities::WriteUInt64LE((44ull << 20) | 7, h1->bat, 8 * 8);
    Utilities::WriteUInt64LE((52ull << 20) | 6, h1->bat, 8 * 2048);
    std::string plex0(14 * kMiB, '\0'), plex1(53 * kMiB, '\0');
    for (size_t i = 0; i < plex0.size(); ++i)
        plex0[i] = static_cast<char>(pattern_byte(static_cast<int64_t>(i)));
    for (size_t i = 0; i < 52 * kMiB; ++i)
        plex1[i] = static_cast<char>(pattern_byte(static_cast<int64_t>(i)) ^ 0x33);
    plex1[52 * kMiB + 6 * 512] = 0x0F;
    plex1[52 * kMiB + 8 * 512] = 0x01;
    std::ofstream(local("p0"), std::ios::binary) << plex0;
    std::ofstream(local("p1"), std::ios::binary) << plex1;
    QXZVStream s0, s1, out, other;
    s0.SetHandle(open_file("p0"));
    s1.SetHandle(open_file("p1"));
    out.SetHandle(open_file("out"));
    other.SetHandle(open_file("other"));
    VhdxMergeStream merge({h0->bat, h1->bat}, {&s0, &s1}, {h0, h1}, h0, 0, 0);
    merge.SetOutput(&out, s0.GetHandle());
    auto synth_calls = [&] {
        std::istringstream log(calls());
        std::vector<std::string> synth;
        for (std::string line; std::getline(log, line);)
            if (line.rfind("zvp_synthesize_file", 0) == 0)
                synth.push_back(line.substr(20, line.find(' ', 20) - 20));
        return synth;
    };
    std::vector<uint8_t> buffer(2 * kMiB, 0xEE);

    // Plex 1's sectors come through the buffer; plex 0's rest is one copy on
    // the appliance, and the call ends after it.
    merge.SetPosition(6 * 2 * kMiB);
    clear_calls();
    EXPECT_EQ(merge.ReadAndCopy(buffer.data(), 0, 2 * kMiB), 2 * kMiB);
    EXPECT_EQ(synth_calls(), std::vector<std::string>{std::to_string(s0.GetHandle())});
    EXPECT_EQ(0, std::memcmp(buffer.data(), plex1.data() + 40 * kMiB, 2048));
    EXPECT_EQ(out.GetPosition(), 2 * kMiB);

    // Plex 1's sector is copied on the appliance, the zeros written.
    merge.SetPosition(8 * 2 * kMiB);
    clear_calls();
    EXPECT_EQ(merge.CopyBlockData(buffer.data(), 0, 2 * kMiB), 2 * kMiB);
    EXPECT_EQ(synth_calls(), std::vector<std::string>{std::to_string(s1.GetHandle())});
    EXPECT_EQ(out.GetPosition(), 4 * kMiB);
    std::string got = testutil::read_file(local("out"));
    ASSERT_EQ(got.size(), static_cast<size_t>(4 * kMiB));
    EXPECT_EQ(got.substr(0, 2048), plex1.substr(40 * kMiB, 2048));
    EXPECT_EQ(got.substr(2048, 2 * kMiB - 2048), plex0.substr(10 * kMiB + 2048, 2 * kMiB - 2048));
    EXPECT_EQ(got.substr(2 * kMiB, 512), plex1.substr(44 * kMiB, 512));
    EXPECT_EQ(got.substr(2 * kMiB + 512), std::string(2 * kMiB - 512, '\0'));

    // A new output has no base descriptor: plex 0's block cannot be copied.
    merge.ResetOutput(&other);
    merge.SetPosition(7 * 2 * kMiB);
    EXPECT_NE(thrown_text([&] { merge.ReadAndCopy(buffer.data(), 0, 2 * kMiB); }), "<none>");
    FreeVdfHandle(h0);
    FreeVdfHandle(h1);
}

}  // namespace
