// The VHDX chain merge: a full image and two incrementals from the
// block-based writer merge (newest sector wins) into the disk after the last
// incremental; the complete merged image passes qemu-img check and converts
// to that disk; a qemu-made image merges to qemu's own raw form; block and
// bitmap lookups at the chunk edges; hostile members are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/blockbased/image/utilities.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "mysql/restore/tests/image_test_util.h"
#include "mysql/restore/vhdx_chain.h"
#include "mysql/restore/vhdx_merge_extent.h"
#include "testutil/testfiles.h"

namespace {

using imagetest::kMiB;
using imagetest::L;
using imagetest::VectorStream;

// A 24 MiB disk saved full, then changed twice; the third change overlaps
// the second and reaches a block the full image does not hold.
struct Chain {
    // At 2 MiB a block the disk has 12 blocks, all in the first chunk, so here BAT entry i
    // describes block i and no sector bitmap entry falls among the entries the presence scan
    // visits.
    static constexpr int64_t kSize = 24 * kMiB;
    std::vector<uint8_t> before, middle, after;
    std::vector<std::vector<uint8_t>> images;
    Chain()
    {
        // The painted ranges, 0 to 5 MiB and 9 to 13 MiB, touch blocks 0, 1, 2, 4, 5 and 6. The
        // rest of the disk stays zero, and the full image is given only these ranges.
        before.assign(kSize, 0);
        imagetest::paint(before, L({{0, 5 * kMiB}, {9 * kMiB, 4 * kMiB}}), 1);
        middle = before;
        // Both ranges start and end on 512-byte sector bounds. They rewrite part of block 0 and
        // part of block 5, so the merge has to mix sectors of two members inside one block.
        const ExtentList r1 = L({{kMiB + 1024, 8192}, {10 * kMiB, 4096}});
        imagetest::paint(middle, r1, 0x11);
        after = middle;
        // The first range meets the earlier change from 1 MiB + 4096 to 1 MiB + 9216, where the
        // third image must win. The second range lies in block 10, which neither older image was
        // given.
        const ExtentList r2 = L({{kMiB + 4096, 8192}, {20 * kMiB + 512, 1536}});
        imagetest::paint(after, r2, 0x77);
        images.push_back(imagetest::make_image(before, L({{0, 5 * kMiB}, {9 * kMiB, 4 * kMiB}})));
        // Each incremental takes the GUID of the image before it, so the images have to be made in
        // this order.
        images.push_back(imagetest::make_image(middle, r1, imagetest::guid_of(images[0])));
        images.push_back(imagetest::make_image(after, r2, imagetest::guid_of(images[1])));
    }
};

// The chain keeps raw stream pointers, so this struct owns the streams next to it. Holding them
// through unique_ptr keeps their addresses fixed while the vector grows.
struct ReadChain {
    std::vector<std::unique_ptr<VectorStream>> streams;
    VhdxChain chain;
    explicit ReadChain(const std::vector<std::vector<uint8_t>> &images)
    {
        // Members go in oldest first: the first one sets the disk size that later ones must match,
        // and a member's place in the list is its age when sectors compete.
        for (const auto &image : images) {
            streams.push_back(std::make_unique<VectorStream>(image));
            bbb_read_chain_member(chain, streams.back().get());
        }
    }
};

TEST(VhdxChain, MergedFinalStreamHoldsTheDiskAfterTheLastIncremental)
{
    Chain c;
    ReadChain r(c.images);
    ASSERT_EQ(r.chain.block_size, kBbbBlockSize);
    ASSERT_EQ(r.chain.virtual_disk_size, static_cast<uint64_t>(Chain::kSize));
    const auto views = r.chain.Views();
    // The type of the last argument selects the constructor: an int64_t is a volume start, for the
    // final stream, while a Guid is the identity of a complete image.
    VHDxMergeDynamicDiskBuilder builder(views, r.chain.streams, kBbbBlockSize,
                                        r.chain.virtual_disk_size, kBbbChunkRatio, int64_t{0});
    std::unique_ptr<BuiltStream> final_stream(builder.BuildFinalStream());
    // A 24 MiB disk: BAT 1 MiB at 2 MiB, metadata 2 MiB, payload from 5 MiB.
    EXPECT_EQ(builder.DataRegionStart(), static_cast<uint64_t>(5 * kMiB));
    const std::vector<uint32_t> present = bbb_present_blocks(views, Chain::kSize, 5 * kMiB,
                                                             nullptr);
    // Blocks 0 to 2 and 4 to 6 come from the full image, and block 10 is added by the last
    // incremental alone. Block 3 and the others are in no member.
    EXPECT_EQ(present, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 10}));
    // Seven present blocks of 2 MiB follow the 5 MiB data region start, which makes 19 MiB. Absent
    // blocks take no room.
    EXPECT_EQ(final_stream->GetLength(), 5 * kMiB + 7 * 2 * kMiB);
    ExtentList extents;
    const int64_t source = bbb_merged_volume_extents(views, extents, builder.DataRegionStart(),
                                                     Chain::kSize, 0, Chain::kSize);
    EXPECT_EQ(source, 5 * kMiB);
    ASSERT_EQ(extents.size(), present.size());
    std::vector<uint8_t> block(2 * kMiB);
    // One seek is enough: the payload is packed in block order, so reading extent after extent
    // moves straight from block 2 to block 4 although the disk has a gap there.
    final_stream->SetPosition(source);
    for (size_t k = 0; k < extents.size(); ++k) {
        SCOPED_TRACE(k);
        // The volume starts at 0, so an extent's start is the block number times the block size.
        EXPECT_EQ(extents[k].start, int64_t{present[k]} * 2 * kMiB);
        ASSERT_EQ(final_stream->ReadFully(block.data(), 0, 2 * kMiB), 2u * kMiB);
        EXPECT_EQ(0, std::memcmp(block.data(), c.after.data() + extents[k].start, 2 * kMiB));
    }
}

TEST(VhdxChain, ImageWithoutBlocksEndsAtItsDataRegion)
{
    const std::vector<uint8_t> disk(Chain::kSize, 0);
    // The extent has length zero, so the image holds no data block. The builder then adds no
    // payload extent, and the stream's length is just the data region start.
    ReadChain r({imagetest::make_image(disk, L({{0, 0}}))});
    const auto views = r.chain.Views();
    VHDxMergeDynamicDiskBuilder builder(views, r.chain.streams, kBbbBlockSize,
                                        r.chain.virtual_disk_size, kBbbChunkRatio, int64_t{0});
    std::unique_ptr<BuiltStream> final_stream(builder.BuildFinalStream());
    EXPECT_EQ(final_stream->GetLength(), static_cast<int64_t>(builder.DataRegionStart()));
}

TEST(VhdxChain, CompleteMergedImagePassesQemuAndConvertsToTheDisk)
{
    // The shell prints nothing when the tool is not found, and the empty output skips the test.
    if (!testutil::run_output("command -v qemu-img").size())
        GTEST_SKIP() << "no qemu-img";
    Chain c;
    const std::string dir = testutil::make_temp_dir("vhdxchain");
    // The full image is checked by itself first, so a failure there is not put down to the merge.
    imagetest::write_bytes(dir + "/full.vhdx", c.images[0]);
    int status = -1;
    std::string out = testutil::run_output("qemu-img check -f vhdx " + dir + "/full.vhdx 2>&1",
                                           &status);
    EXPECT_EQ(status, 0) << out;
    ReadChain r(c.images);
    Guid id;
    Utilities::CreateGuid(&id);
    // The Guid argument selects the complete layout, with header, BAT and metadata, which an
    // outside reader needs in order to open the file.
    VHDxMergeDynamicDiskBuilder builder(r.chain.Views(), r.chain.streams, kBbbBlockSize,
                                        r.chain.virtual_disk_size, kBbbChunkRatio, id);
    std::unique_ptr<BuiltStream> merged(builder.Build());
    imagetest::write_bytes(dir + "/merged.vhdx", imagetest::read_all(*merged));
    out = testutil::run_output("qemu-img check -f vhdx " + dir + "/merged.vhdx 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    out = testutil::run_output("qemu-img convert -f vhdx -O raw " + dir + "/merged.vhdx " + dir +
                                   "/merged.raw 2>&1",
                               &status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<uint8_t> raw = imagetest::read_bytes(dir + "/merged.raw");
    ASSERT_EQ(raw.size(), c.after.size());
    // The whole disk is compared, so blocks absent from the merged image must also read back as
    // zeros.
    EXPECT_TRUE(raw == c.after);
}

TEST(VhdxChain, QemuMadeImageReadsAsAChainOfOne)
{
    if (!testutil::run_output("command -v qemu-io").size())
        GTEST_SKIP() << "no qemu-io";
    const std::string dir = testutil::make_temp_dir("vhdxqemu");
    int status = -1;
    // The writes fall in three blocks of 2 MiB: 8 KiB inside block 0, the whole of block 3 at 6
    // MiB, and one sector at 9 MiB, in the middle of block 4. The raw copy made by qemu-img is the
    // expected result.
    const std::string out = testutil::run_output(
        "cd " + dir +
            " && qemu-img create -q -f vhdx -o block_size=2M q.vhdx 12M && "
            "qemu-io -f vhdx -c 'write -P 0x5a 4096 8192' -c 'write -P 0x33 6291456 2097152' "
            "-c 'write -P 0x44 9437184 512' q.vhdx >/dev/null && "
            "qemu-img convert -f vhdx -O raw q.vhdx q.raw 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::vector<uint8_t>> images{imagetest::read_bytes(dir + "/q.vhdx")};
    ReadChain r(images);
    const std::vector<uint8_t> raw = imagetest::read_bytes(dir + "/q.raw");
    const auto views = r.chain.Views();
    VHDxMergeDynamicDiskBuilder builder(views, r.chain.streams, kBbbBlockSize,
                                        r.chain.virtual_disk_size, kBbbChunkRatio, int64_t{0});
    std::unique_ptr<BuiltStream> final_stream(builder.BuildFinalStream());
    ExtentList extents;
    const int64_t source = bbb_merged_volume_extents(views, extents, builder.DataRegionStart(),
                                                     r.chain.virtual_disk_size, 0,
                                                     static_cast<int64_t>(raw.size()));
    ASSERT_FALSE(extents.empty());
    // Starting from zeros stands in for the blocks no extent covers. Only the extents are filled
    // in below, and the whole must then equal the raw copy.
    std::vector<uint8_t> got(raw.size(), 0);
    final_stream->SetPosition(source);
    // The reads run on from one extent to the next without a seek, while the target offset jumps
    // to each extent's start.
    for (const StreamExtent &e : extents)
        ASSERT_EQ(final_stream->ReadFully(got.data() + e.start, 0, static_cast<int32_t>(e.length)),
                  static_cast<uint32_t>(e.length));
    EXPECT_TRUE(got == raw);
}

// An unaligned volume start: the volume's bytes are read from inside the
// block that holds them, and its pieces are cut at the disk's blocks.
TEST(VhdxChain, UnalignedVolumeStartReadsTheRightBytes)
{
    Chain c;
    ReadChain r(c.images);
    const auto views = r.chain.Views();
    // The volume covers 1 MiB + 4096 to 9 MiB + 4096 of the disk. It begins inside block 0, ends
    // inside block 4 and passes over the absent block 3.
    const int64_t start = kMiB + 4096, length = 8 * kMiB;
    VHDxMergeDynamicDiskBuilder builder(views, r.chain.streams, kBbbBlockSize,
                                        r.chain.virtual_disk_size, kBbbChunkRatio, start);
    std::unique_ptr<BuiltStream> final_stream(builder.BuildFinalStream());
    ExtentList extents;
    const int64_t source = bbb_merged_volume_extents(views, extents, builder.DataRegionStart(),
                                                     Chain::kSize, start, length);
    EXPECT_EQ(source, 5 * kMiB + start);
    // Block 0 begins before the volume, so its piece is cut to start at volume offset 0 and ends
    // at the block's own end, 1 MiB - 4096 bytes later.
    EXPECT_EQ(extents.front().start, 0);
    EXPECT_EQ(extents.front().length, 2 * kMiB - start);
    final_stream->SetPosition(source);
    for (const StreamExtent &e : extents) {
        std::vector<uint8_t> piece(static_cast<size_t>(e.length));
        ASSERT_EQ(final_stream->ReadFully(piece.data(), 0, static_cast<int32_t>(e.length)),
                  static_cast<uint32_t>(e.length));
        // Extent starts count from the volume's start, so the volume start is added to find the
        // same bytes on the disk.
        EXPECT_EQ(0, std::memcmp(piece.data(), c.after.data() + start + e.start, piece.size()))
            << e.start;
    }
    EXPECT_EQ(bbb_bat_file_offset(0, start, views[0]),
              bbb_bat_file_offset(0, 0, views[0]) + static_cast<uint64_t>(start));
}

// Members whose bytes cannot be trusted are refused with a text.
TEST(VhdxChain, HostileMembersAreRefused)
{
    Chain c;
    // Each change works on a fresh copy of the full image, so the rows do not affect one another.
    auto altered = [&](const std::function<void(std::vector<uint8_t> &)> &change) {
        std::vector<uint8_t> image = c.images[0];
        change(image);
        return image;
    };
    // The region table is 64 KiB at 196608, with its checksum at byte 4. The field must be zero
    // while the CRC is taken. With a matching CRC, a row is refused for the field it alters and
    // not for the checksum.
    auto fix_region_crc = [](std::vector<uint8_t> &image) {
        std::memset(image.data() + 196608 + 4, 0, 4);
        Utilities::WriteUInt32LE(Utilities::Crc32c(image.data() + 196608, 0, 65536), image.data(),
                                 196608 + 4);
    };
    struct {
        const char *name;
        std::vector<uint8_t> image;
        const char *text;  // part of the error's text
    } rows[] = {
        {"header checksum", altered([](auto &i) { i[65536 + 4] ^= 1; }), "invalid VHDx header"},
        {"truncated", altered([](auto &i) { i.resize(1536 * 1024); }), "invalid VHDx"},
        {"unknown region GUID", altered([&](auto &i) {
             i[196608 + 16] ^= 0xFF;  // the BAT entry's identifier
             fix_region_crc(i);
         }),
         "invalid VHDx image"},
        {"BAT past the end", altered([&](auto &i) {
             Utilities::WriteUInt64LE(uint64_t{1} << 40, i.data(), 196608 + 16 + 16);
             fix_region_crc(i);
         }),
         "invalid VHDx image"},
        {"metadata entry past the count", altered([&](auto &i) {
             Utilities::WriteUInt32LE(1, i.data(), 196608 + 8);  // the BAT entry only
             fix_region_crc(i);
         }),
         "invalid VHDx image"},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A new chain for each row makes the member its first, so no comparison with an earlier
        // member can be the cause of the refusal.
        VectorStream s(row.image);
        VhdxChain chain;
        try {
            bbb_read_chain_member(chain, &s);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(row.text), std::string::npos) << e.what();
        }
        // A member joins the chain only after its checks, so a refused one leaves nothing behind.
        EXPECT_TRUE(chain.streams.empty());
    }
}

TEST(VhdxChain, OneMebibyteBlocksAreRefused)
{
    if (!testutil::run_output("command -v qemu-img").size())
        GTEST_SKIP() << "no qemu-img";
    const std::string dir = testutil::make_temp_dir("vhdx1m");
    int status = -1;
    testutil::run_output("qemu-img create -q -f vhdx -o block_size=1M " + dir + "/q.vhdx 8M",
                         &status);
    ASSERT_EQ(status, 0);
    VectorStream s(imagetest::read_bytes(dir + "/q.vhdx"));
    VhdxChain chain;
    // The image is well formed, but the merge works in 2 MiB blocks only, so the reader must
    // refuse it by its block size.
    EXPECT_THROW(bbb_read_chain_member(chain, &s), std::runtime_error);
}

// Synthetic members: BAT entries set by hand, data at fixed MiB offsets.
struct HandChain {
    // Each BAT is 8192 entries of 8 bytes. That reaches past entry 4097, the second sector bitmap
    // entry, which the tests below use.
    std::vector<std::vector<uint8_t>> bats;
    std::vector<std::unique_ptr<VectorStream>> files;
    explicit HandChain(int members)
    {
        for (int i = 0; i < members; ++i) {
            bats.emplace_back(8 * 8192, 0);
            // Each member has a file of its own, so several members can place different data at
            // the same offset.
            files.push_back(std::make_unique<VectorStream>(std::vector<uint8_t>(40 * kMiB, 0)));
        }
    }
    void entry(int m, uint64_t index, uint64_t mib, uint64_t state)
    {
        // An entry holds the file offset in its bits from 20 up and the state in the low bits. For
        // example, 4 MiB with state 6 is stored as 0x400006.
        Utilities::WriteUInt64LE((mib << 20) | state, bats[m].data(), static_cast<int>(8 * index));
    }
    void fill(int m, int64_t at, int64_t n, uint8_t v)
    {
        std::memset(files[m]->Bytes().data() + at, v, static_cast<size_t>(n));
    }
    // The views point into the BAT buffers and do not copy them, so entries set after this call
    // are still seen through them. The HandChain must outlive them.
    std::vector<BatView> views() const
    {
        std::vector<BatView> v;
        for (const auto &b : bats)
            v.push_back(BatView{b.data(), b.size() / 8});
        return v;
    }
    std::vector<Stream *> streams() const
    {
        std::vector<Stream *> s;
        for (const auto &f : files)
            s.push_back(f.get());
        return s;
    }
};

TEST(VhdxMergeExtent, NewestMarkedSectorWinsAndRunsCoalesce)
{
    HandChain h(3);
    const uint32_t b = 2048;  // payload entry 2049, sector bitmap entry 4097
    h.entry(0, 2049, 4, 6);
    h.fill(0, 4 * kMiB, 2 * kMiB, 0xA0);
    // Both incrementals map the block at 4 MiB and their chunk's bitmap at 8 MiB, in their own
    // files. The fill bytes 0xB1 and 0xB2 tell which member a sector came from.
    for (int m = 1; m <= 2; ++m) {
        h.entry(m, 2049, 4, 7);
        h.entry(m, 4097, 8, 6);
        h.fill(m, 4 * kMiB, 2 * kMiB, static_cast<uint8_t>(0xB0 + m));
    }
    // Bitmaps of block 2048 (the first of its chunk): member 1 marks sectors
    // 0-15, member 2 sectors 8-9 (byte 1, bits 0 and 1) and the last one.
    h.files[1]->Bytes()[8 * kMiB] = 0xFF;
    h.files[1]->Bytes()[8 * kMiB + 1] = 0xFF;
    h.files[2]->Bytes()[8 * kMiB + 1] = 0x03;
    // A block has 4096 sectors, so its part of the bitmap is 512 bytes. Bit 7 of byte 511 is
    // sector 4095, the last one.
    h.files[2]->Bytes()[8 * kMiB + 511] = 0x80;
    VhdxMergeDataBlockExtent extent(0, 2 * kMiB, h.views(), h.streams(), {b}, kBbbBlockSize,
                                    kBbbChunkRatio);
    extent.PrepareForRead();
    std::vector<std::pair<int64_t, int32_t>> runs;
    for (const auto &run : extent.Runs())
        runs.push_back({run.length, run.source});
    // Each pair is a length in bytes and the member's index. Sectors 8 and 9 of member 2 split
    // member 1's 16 sectors into runs of 8, 2 and 6 sectors, and the full image supplies the rest
    // up to the last sector.
    EXPECT_EQ(runs, (std::vector<std::pair<int64_t, int32_t>>{
                        {4096, 1}, {1024, 2}, {3072, 1}, {2 * kMiB - 8192 - 512, 0}, {512, 2}}));
    // Two halves, read one after the other.
    std::vector<uint8_t> got(2 * kMiB);
    // The cut at 1 MiB falls inside the long run from the full image, so the second read has to go
    // on from the middle of a run.
    EXPECT_EQ(extent.Read(0, got.data(), 0, static_cast<int32_t>(kMiB)), kMiB);
    EXPECT_EQ(extent.Read(kMiB, got.data(), static_cast<int32_t>(kMiB), static_cast<int32_t>(kMiB)),
              kMiB);
    EXPECT_EQ(got[0], 0xB1);
    EXPECT_EQ(got[8 * 512], 0xB2);
    EXPECT_EQ(got[10 * 512], 0xB1);
    EXPECT_EQ(got[16 * 512], 0xA0);
    EXPECT_EQ(got[2 * kMiB - 1], 0xB2);
    // A read back inside the block makes the runs again.
    std::vector<uint8_t> again(512);
    EXPECT_EQ(extent.Read(8 * 512, again.data(), 0, 512), 512);
    EXPECT_EQ(again[0], 0xB2);
}

// A geometry the merge cannot follow is refused when the extent is made; a
// read before the extent's start, or of nothing, answers 0 and writes nothing.
TEST(VhdxMergeExtent, UnsupportedGeometryAndReadsOutsideIt)
{
    HandChain h(2);
    // The rows below hold references to these vectors, so they are named objects that live to the
    // end of the test.
    const std::vector<BatView> views = h.views(), none;
    const std::vector<Stream *> streams = h.streams(), one = {streams[0]}, no_streams;
    const struct {
        const char *name;
        uint32_t block, ratio;
        const std::vector<BatView> &bats;
        const std::vector<Stream *> &files;
    } rows[] = {
        {"no block size", 0, kBbbChunkRatio, views, streams},
        {"block size not of whole sectors", kBbbBlockSize + 100, kBbbChunkRatio, views, streams},
        {"no chunk ratio", kBbbBlockSize, 0, views, streams},
        {"a stream short", kBbbBlockSize, kBbbChunkRatio, views, one},
        {"no member", kBbbBlockSize, kBbbChunkRatio, none, no_streams},
    };
    // The constructor itself must throw; no read is made.
    for (const auto &row : rows)
        EXPECT_THROW(VhdxMergeDataBlockExtent(0, 2 * kMiB, row.bats, row.files, {7}, row.block,
                                              row.ratio),
                     std::runtime_error)
            << row.name;
    // These entries are set after the views were taken and still count, because the views look
    // into the same buffers.
    h.entry(0, 7, 4, 6);
    h.fill(0, 4 * kMiB, 2 * kMiB, 0xA0);
    // The extent begins at 2 MiB of the stream, so that position is the first byte of block 7 and
    // anything lower is outside.
    VhdxMergeDataBlockExtent extent(2 * kMiB, 2 * kMiB, views, streams, {7}, kBbbBlockSize,
                                    kBbbChunkRatio);
    // The fill value 0xEE occurs in no member, so a buffer that still holds it proves that nothing
    // was written.
    std::vector<uint8_t> got(512, 0xEE);
    EXPECT_EQ(extent.Read(2 * kMiB - 512, got.data(), 0, 512), 0);
    EXPECT_EQ(extent.Read(2 * kMiB, got.data(), 0, 0), 0);
    EXPECT_EQ(got, std::vector<uint8_t>(512, 0xEE));
    EXPECT_EQ(extent.Read(2 * kMiB, got.data(), 0, 512), 512);
    EXPECT_EQ(got[0], 0xA0);
}

TEST(VhdxMergeExtent, BlocksAbsentFromTheFullImage)
{
    struct {
        const char *name;
        bool incremental_payload;
        bool throws;
        uint8_t first, unmarked;
    } rows[] = {
        // Only an incremental holds the block: its marked sectors, zeros elsewhere.
        {"only in the incremental", true, false, 0xB1, 0x00},
        // Marked sectors whose block the incremental's BAT does not hold.
        {"bitmap without payload", false, true, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        HandChain h(2);
        h.entry(0, 7, 0, 6);  // a state, no file offset: zeros
        if (row.incremental_payload)
            h.entry(1, 7, 4, 7);
        // Entry 2048 is the sector bitmap entry of the first chunk, to which block 7 belongs.
        h.entry(1, 2048, 8, 6);
        h.fill(1, 4 * kMiB, 2 * kMiB, 0xB1);
        // Each block has 512 bitmap bytes, so block 7's part starts at byte 3584. The value 0x01
        // marks its sector 0 only.
        h.files[1]->Bytes()[8 * kMiB + 512 * 7] = 0x01;
        VhdxMergeDataBlockExtent extent(0, 2 * kMiB, h.views(), h.streams(), {7}, kBbbBlockSize,
                                        kBbbChunkRatio);
        // The buffer starts as 0xEE, so the zeros expected in the unmarked sectors must have been
        // written by the read.
        std::vector<uint8_t> got(2 * kMiB, 0xEE);
        if (row.throws) {
            EXPECT_THROW(extent.Read(0, got.data(), 0, static_cast<int32_t>(2 * kMiB)),
                         std::runtime_error);
            continue;
        }
        EXPECT_EQ(extent.Read(0, got.data(), 0, static_cast<int32_t>(2 * kMiB)), 2 * kMiB);
        EXPECT_EQ(got[0], row.first);
        EXPECT_EQ(got[511], row.first);
        EXPECT_EQ(got[512], row.unmarked);
    }
}

TEST(VhdxChain, BatLookupAtTheChunkEdges)
{
    HandChain h(1);
    h.entry(0, 2047, 10, 6);
    h.entry(0, 2049, 12, 6);
    h.entry(0, 1, 20, 6);
    const BatView view = h.views()[0];
    // Block 2047 is the last of the first chunk and uses entry 2047. Block 2048 skips the bitmap
    // entry and uses 2049. The 5 extra bytes carry over into the file offset.
    EXPECT_EQ(bbb_bat_file_offset(2047 * 2 * kMiB + 5, 0, view), uint64_t{10 * kMiB + 5});
    EXPECT_EQ(bbb_bat_file_offset(2048 * 2 * kMiB, 0, view), uint64_t{12 * kMiB});
    // Volume start 2 MiB: position 0 is BAT entry 1, 4 GiB - 2 MiB entry 2049.
    EXPECT_EQ(bbb_bat_file_offset(0, 2 * kMiB, view), uint64_t{20 * kMiB});
    EXPECT_EQ(bbb_bat_file_offset(4096 * kMiB - 2 * kMiB, 2 * kMiB, view), uint64_t{12 * kMiB});
    // Entry 3 was left at zero, and an unmapped block answers 0.
    EXPECT_EQ(bbb_bat_file_offset(3 * 2 * kMiB, 0, view), 0u);
    // Position 1 TiB is block 524288, whose entry lies far beyond the 8192 in this BAT. It must
    // throw rather than read past the buffer.
    EXPECT_THROW(bbb_bat_file_offset(int64_t{1} << 40, 0, view), std::runtime_error);
    // A 4 GiB + 1 byte disk: 2049 blocks, 2050 entries, entry 2048 a bitmap.
    HandChain big(1);
    big.entry(0, 2048, 30, 6);
    big.entry(0, 2049, 32, 6);
    // Entry 2048 is set but must not be reported, since it is a bitmap entry. Entry 2049 gives
    // block 2048, once the one bitmap entry before it is taken off.
    EXPECT_EQ(bbb_present_blocks(big.views(), 4096 * kMiB + 1, 0, nullptr),
              (std::vector<uint32_t>{2048}));
    // The 2050 entries take 16400 bytes, still within one MiB, so the data region starts where it
    // does for a small disk.
    EXPECT_EQ(bbb_final_data_region_start(4096 * kMiB + 1), uint64_t{5 * kMiB});
}

}  // namespace
