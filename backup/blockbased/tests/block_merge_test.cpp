// The merge of an image chain: a block's pieces sector by sector, a base and
// differencing image of a changed volume merged back to the changed disk,
// and the merge builder's virtual-full layout.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/image/vhdx_merge.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

// VHDX expresses block offsets in units of this size, so a BAT entry for MiB 300 means byte 300 *
// kMB = 314572800 of the image file.
constexpr int64_t kMB = 1 << 20;

// A handle of a VHDX image with 2 MiB blocks and a BAT of `entries` entries.
VdfHandle *made_handle(uint64_t disk_size, uint32_t disk_type, uint32_t entries)
{
    // The zeroed allocation leaves fields not set below as zero or null, the stream among them, so
    // each test passes its streams to the merge separately.
    auto *h = static_cast<VdfHandle *>(std::calloc(1, sizeof(VdfHandle)));
    h->type = 1;
    h->disk_type = disk_type;
    h->virtual_disk_size = disk_size;
    h->block_size = 2097152;
    // 2048 blocks of 2 MiB make a 4 GiB chunk. In the BAT the chunk's sector bitmap entry follows
    // its 2048 block entries, so chunk 0's bitmap is at index 2048 and block 2048 at index 2049.
    h->chunk_ratio = 2048;
    h->logical_sector_size = 512;
    h->physical_sector_size = 512;
    // One bit per sector: 2 MiB / 512 = 4096 sectors, which is 512 bytes. The 2048 blocks of a
    // chunk therefore fill a bitmap of exactly 1 MiB.
    h->sector_bitmap_bytes_per_block = 512;
    h->bat_length = 8ull * entries;
    h->bat = static_cast<uint8_t *>(std::calloc(entries, 8));
    return h;
}

// `index` is the raw BAT index, not the block number; the two differ from block 2048 on. It is not
// checked against the entry count given to made_handle.
void set_entry(VdfHandle *h, uint32_t index, uint64_t mib, uint8_t state)
{
    // The offset in MiB starts at bit 20 and the state is in the low bits, so MiB 300 with state 7
    // is stored as 314572807. State 6 is a fully present block, 7 a partially present one whose
    // sectors the bitmap decides.
    Utilities::WriteUInt64LE((mib << 20) | state, h->bat, static_cast<int>(8 * index));
}

// Prints each piece as {file offset, length, image}, where the image is the index in the chain, 0
// being the base. The signed cast shows an all-ones index as -1 instead of a large number.
std::string pieces_text(const ExtentList &pieces)
{
    std::string out;
    for (const StreamExtent &p : pieces)
        out += "{" + std::to_string(p.start) + "," + std::to_string(p.length) + "," +
               std::to_string(static_cast<int32_t>(p.reserved1)) + "}";
    return out;
}

// Block 7 is held by both images. In state 7 the bitmap gives the newer image sectors 0 to 7, or
// 4096 bytes at 300 MiB, and the base the other 2093056 bytes from 100 MiB + 4096 = 104861696. In
// state 6 the newer image supplies the whole block and the same bitmap has no effect.
TEST(BlockMerge, PiecesOfABlockSectorBySector)
{
    struct Row {
        uint8_t image1_state;
        const char *want;
    } rows[] = {
        {7, "{314572800,4096,1}{104861696,2093056,0}"},
        {6, "{314572800,2097152,1}"},
    };
    for (const Row &r : rows) {
        VdfHandle *base = made_handle(64 * kMB, 1, 4096);
        VdfHandle *newer = made_handle(64 * kMB, 2, 4098);
        set_entry(base, 7, 100, 6);
        set_entry(newer, 7, 300, r.image1_state);
        set_entry(newer, 2048, 50, 6);  // chunk 0's sector bitmap
        PatternStream s0(400 * kMB), s1(400 * kMB);
        // The salt makes the newer image's bytes differ from the base's pattern by an xor of 1,
        // which the byte checks below rely on to tell the images apart.
        s1.salt = 1;
        // Block 7's bitmap: sectors 0 to 7 present.
        s1.pieces[50 * kMB + 7 * 512] = std::vector<uint8_t>(512, 0);
        s1.pieces[50 * kMB + 7 * 512][0] = 0xFF;
        VhdxMergeStream merge({base->bat, newer->bat}, {&s0, &s1}, {base, newer}, base, 0, 0);
        std::vector<uint8_t> block(2097152);
        merge.SetPosition(7 * 2 * kMB);
        EXPECT_EQ(pieces_text(merge.WorkingPieces()), r.want);
        // The request is for 3 MiB but the read stops at the end of the block, so callers must
        // expect a short count and read again.
        ASSERT_EQ(merge.Read(block.data(), 0, 3 * kMB), 2097152);
        int64_t newer_bytes = r.image1_state == 6 ? 2097152 : 4096;
        // The first and last byte of the block, and the two bytes on either side of the switch
        // from the newer image to the base at 4096.
        for (int64_t i : {int64_t{0}, int64_t{4095}, int64_t{4096}, int64_t{2097151}}) {
            uint8_t want = i < newer_bytes ? pattern_byte(300 * kMB + i) ^ 1
                                           : pattern_byte(100 * kMB + i);
            EXPECT_EQ(block[static_cast<size_t>(i)], want) << i;
        }
        // The next read goes on in the next block, which no image holds.
        std::vector<uint8_t> next(100, 0xEE);
        EXPECT_EQ(merge.Read(next.data(), 0, 100), 100);
        EXPECT_EQ(next, std::vector<uint8_t>(100, 0));
        // Only block 7 is held by an image, so the one extent is 7 * 2 MiB = 14680064, one block
        // long. Block 8, just read as zeros, is not in it.
        EXPECT_EQ(text_of(merge.GetExtents()), "{14680064,2097152}");
        EXPECT_EQ(merge.GetLength(), 64 * kMB);
        EXPECT_EQ(thrown_text([&] { merge.SetLength(1); }),
                  "Attempt to change length of merge stream.");
        FreeVdfHandle(base);
        FreeVdfHandle(newer);
    }
}

// By base block index, a newer image's sector bitmap is read even for a block
// it marks fully present; by position, that block is the newer image's alone.
TEST(BlockMerge, BaseBlockPiecesAndPresentBlocks)
{
    struct Row {
        uint8_t image1_state;
        const char *want;
    } rows[] = {
        {7, "{314572800,4096,1}{104861696,2093056,0}"},
        {6, "{314572800,4096,1}{104861696,2093056,0}"},
        {2, "{104857600,2097152,0}"},  // not present in the newer image
    };
    for (const Row &r : rows) {
        // The base is disk type 1 and the newer image type 2. A 64 MiB disk has only blocks 0 to
        // 31; the larger BAT gives room for the bitmap entry at index 2048.
        VdfHandle *base = made_handle(64 * kMB, 1, 4096);
        VdfHandle *newer = made_handle(64 * kMB, 2, 4098);
        set_entry(base, 3, 90, 6);
        set_entry(base, 7, 100, 6);
        set_entry(base, 9, 0, 6);    // no offset: held by nobody
        set_entry(base, 11, 95, 2);  // not present
        set_entry(newer, 4, 200, 6);
        set_entry(newer, 7, 300, r.image1_state);
        set_entry(newer, 2048, 50, 6);
        PatternStream s0(400 * kMB), s1(400 * kMB);
        s1.pieces[50 * kMB + 7 * 512] = std::vector<uint8_t>(512, 0);
        s1.pieces[50 * kMB + 7 * 512][0] = 0xFF;
        VhdxMergeStream merge({base->bat, newer->bat}, {&s0, &s1}, {base, newer}, base, 0, 0);
        // This call takes the block's index in the base and needs no SetPosition first, unlike
        // WorkingPieces in the test above.
        merge.SetUpBaseBlock(7);
        EXPECT_EQ(pieces_text(merge.WorkingPieces()), r.want) << int{r.image1_state};
        std::vector<uint32_t> blocks;
        ExtentList extents;
        merge.ListPresentBlocks(blocks, extents);
        // Block 3 comes from the base, 4 from the newer image alone, and 7 is listed once although
        // both have an entry for it. Blocks 9 and 11 drop out. The list stays the same in the
        // third row, where the base alone holds block 7.
        EXPECT_EQ(blocks, (std::vector<uint32_t>{3, 4, 7}));
        // Neighbouring blocks join into one extent even when different images hold them: 3 and 4
        // become 4 MiB from 6291456.
        EXPECT_EQ(text_of(extents), "{6291456,4194304}{14680064,2097152}");
        FreeVdfHandle(base);
        FreeVdfHandle(newer);
    }
    // A stale entry past a 30-block disk's last block is no block of it.
    VdfHandle *short_disk = made_handle(60 * kMB, 1, 4096);
    set_entry(short_disk, 3, 90, 6);
    set_entry(short_disk, 30, 120, 6);
    PatternStream s0(400 * kMB);
    VhdxMergeStream merge({short_disk->bat}, {&s0}, {short_disk}, short_disk, 0, 0);
    EXPECT_EQ(text_of(merge.GetExtents()), "{6291456,2097152}");
    FreeVdfHandle(short_disk);
}

// SetUpBlockAt is given the start of a block and takes the part before the stream's position off
// the front of the pieces. With the position 1000 bytes in, the first piece moves from 314572800
// to 314573800 and shrinks from 4096 to 3096; the base's piece is unchanged.
TEST(BlockMerge, SetUpBlockAtSkipsThePositionInItsBlock)
{
    VdfHandle *base = made_handle(64 * kMB, 1, 4096);
    VdfHandle *newer = made_handle(64 * kMB, 2, 4098);
    set_entry(base, 7, 100, 6);
    set_entry(newer, 7, 300, 7);
    set_entry(newer, 2048, 50, 6);
    PatternStream s0(400 * kMB), s1(400 * kMB);
    s1.salt = 1;
    s1.pieces[50 * kMB + 7 * 512] = std::vector<uint8_t>(512, 0);
    s1.pieces[50 * kMB + 7 * 512][0] = 0xFF;
    VhdxMergeStream merge({base->bat, newer->bat}, {&s0, &s1}, {base, newer}, base, 0, 0);
    merge.SetUpBlockAt(7 * 2 * kMB);
    EXPECT_EQ(pieces_text(merge.WorkingPieces()), "{314572800,4096,1}{104861696,2093056,0}");
    merge.SetPosition(7 * 2 * kMB + 1000);
    merge.SetUpBlockAt(7 * 2 * kMB);
    EXPECT_EQ(pieces_text(merge.WorkingPieces()), "{314573800,3096,1}{104861696,2093056,0}");
    // A read goes on from there.
    std::vector<uint8_t> bytes(3096);
    // The 3096 bytes are just what is left of the first piece, so the read stays within the newer
    // image.
    ASSERT_EQ(merge.Read(bytes.data(), 0, 3096), 3096);
    EXPECT_EQ(bytes[0], pattern_byte(300 * kMB + 1000) ^ 1);
    FreeVdfHandle(base);
    FreeVdfHandle(newer);
}

// With the accumulate flag, the newer images' bitmap bytes of a block are
// or-ed into the merged bitmap at the block's place in its chunk.
TEST(BlockMerge, MergedBitmapGathersTheNewerImagesBytes)
{
    // Both newer images use the same file offsets, but each has its own stream, so their bitmaps
    // at 50 MiB can differ.
    VdfHandle *base = made_handle(64 * kMB, 1, 4096);
    VdfHandle *one = made_handle(64 * kMB, 2, 4098);
    VdfHandle *two = made_handle(64 * kMB, 2, 4098);
    set_entry(base, 7, 100, 6);
    for (VdfHandle *h : {one, two}) {
        set_entry(h, 7, 300, 7);
        set_entry(h, 2048, 50, 6);
    }
    PatternStream s0(400 * kMB), s1(400 * kMB), s2(400 * kMB);
    // Or-ed byte by byte with the bitmap of the second image: 0x0F | 0x30 = 0x3F, 0x01 | 0x00 =
    // 0x01, and 0x80 from the third byte that only the second image sets.
    s1.pieces[50 * kMB + 7 * 512] = {0x0F, 0x01};
    s2.pieces[50 * kMB + 7 * 512] = {0x30, 0x00, 0x80};
    // Filling up to the block's full 512 bytes with zeros keeps the stream's own pattern from
    // being read as bitmap bits.
    for (PatternStream *s : {&s1, &s2})
        s->pieces[50 * kMB + 7 * 512].resize(512);
    // The last two arguments are the include-base flag, off here, and the accumulate flag, on.
    VhdxMergeStream merge({base->bat, one->bat, two->bat}, {&s0, &s1, &s2}, {base, one, two}, base,
                          0, 1);
    merge.SetPosition(7 * 2 * kMB);
    // Room for the bitmaps of blocks 0 to 7 of the chunk. The 0xEE filling shows that the call
    // writes zeros too, as the check of bitmap[0] needs.
    std::vector<uint8_t> bitmap(8 * 512, 0xEE);
    ASSERT_TRUE(merge.GetSectorBitmap(bitmap.data(), static_cast<int32_t>(bitmap.size())));
    EXPECT_EQ(std::vector<uint8_t>(bitmap.begin() + 7 * 512, bitmap.begin() + 7 * 512 + 4),
              (std::vector<uint8_t>{0x3F, 0x01, 0x80, 0x00}));
    EXPECT_EQ(bitmap[0], 0);
    // Read and zeroed: a second look finds nothing.
    merge.GetSectorBitmap(bitmap.data(), static_cast<int32_t>(bitmap.size()));
    EXPECT_EQ(bitmap[7 * 512], 0);
    // With the base included, a block only the base holds, whole, is all
    // ones; without it, none.
    set_entry(base, 6, 102, 6);
    // Each pass uses a new merge stream, since the accumulated bitmap belongs to the stream and
    // reading it clears it.
    for (uint32_t include_base : {0u, 1u}) {
        VhdxMergeStream with({base->bat, one->bat, two->bat}, {&s0, &s1, &s2}, {base, one, two},
                             base, include_base, 1);
        with.SetPosition(6 * 2 * kMB);
        std::fill(bitmap.begin(), bitmap.end(), 0xEE);
        ASSERT_TRUE(with.GetSectorBitmap(bitmap.data(), static_cast<int32_t>(bitmap.size())));
        // The first and last of block 6's 512 bitmap bytes, to show that the whole block is marked
        // and not just its beginning.
        EXPECT_EQ(bitmap[6 * 512], include_base ? 0xFF : 0) << include_base;
        EXPECT_EQ(bitmap[7 * 512 - 1], include_base ? 0xFF : 0) << include_base;
    }
    FreeVdfHandle(base);
    FreeVdfHandle(one);
    FreeVdfHandle(two);
}

// The BAT promises bytes 10 to 12 MiB but the file ends at 11 MiB. The read must throw rather than
// return the 1 MiB that is there, or a truncated image would merge without notice.
TEST(BlockMerge, ImageEndingInsideAPieceIsAnError)
{
    VdfHandle *base = made_handle(64 * kMB, 1, 4096);
    set_entry(base, 3, 10, 6);
    PatternStream short_file(11 * kMB);  // the block at 10 MiB ends 1 MiB in
    VhdxMergeStream merge({base->bat}, {&short_file}, {base}, base, 0, 0);
    std::vector<uint8_t> block(2097152);
    merge.SetPosition(3 * 2 * kMB);
    EXPECT_EQ(thrown_text([&] { merge.Read(block.data(), 0, 2097152); }),
              "Image ends inside a merge piece");
    FreeVdfHandle(base);
}

// In the virtual-full layout the built stream stops after the 5 MiB of headers, BAT and metadata,
// while the BAT already gives the held blocks their places behind it. The payload is only reported
// as a length, 3 blocks * 2 MiB = 6291456.
TEST(BlockMerge, VirtualFullLayout)
{
    // 10 GiB is 5120 blocks, and two bitmap entries lie between them, after blocks 2047 and 4095,
    // which gives 5122 entries.
    VdfHandle *base = made_handle(10ll << 30, 1, 5122);
    for (uint32_t b : {0u, 1u, 5u})
        set_entry(base, b, 40 + b, 6);
    PatternStream s0(1ll << 30);
    VhdxMergeStream merge({base->bat}, {&s0}, {base}, base, 0, 0);
    Guid guid;
    Utilities::CreateGuid(&guid);
    VhdxMergeStreamBuilder builder(&merge, 2097152, 10ll << 30, 2048, 512, 512, guid, 0, {});
    builder.SetVirtualFull(1);
    std::unique_ptr<BuiltStream> image(builder.Build());
    ASSERT_EQ(image->GetLength(), 5242880);
    EXPECT_EQ(builder.GetPayloadLength(), 6291456u);
    std::vector<uint8_t> bytes(5242880);
    ASSERT_EQ(image->ReadFully(bytes.data(), 0, 5242880), 5242880u);
    // The BAT lies at 2 MiB in the image, as the BBB_VHDX_BAT_OFFSET attribute checked below also
    // says.
    const uint8_t *bat = bytes.data() + 2097152;
    // Held blocks are packed in order from 5 MiB on, without room for the absent ones: block 5
    // follows block 1 directly, at 9 MiB. Absent blocks have a zero entry, and 5121 is the last
    // entry of the table.
    struct {
        uint32_t index;
        uint64_t entry;
    } rows[] = {
        {0, (5ull << 20) | 6}, {1, (7ull << 20) | 6}, {5, (9ull << 20) | 6}, {2, 0}, {5121, 0}};
    for (const auto &r : rows)
        EXPECT_EQ(le(bat + 8 * r.index, 8), r.entry) << r.index;
    ImageAttributes attrs;
    builder.CopyAttributes(attrs);
    EXPECT_EQ(attrs.Get("BBB_VHDX_BAT_OFFSET"), "2097152");
    EXPECT_EQ(attrs.Get("BBB_VHDX_BAT_LENGTH"), "1048576");
    char text[128];
    Utilities::GuidToString(guid, text);
    EXPECT_EQ(attrs.Get("VHDX_GUID"), text);
    // The headers carry the image GUID; the metadata's disk id is another.
    uint8_t written[16];
    Utilities::WriteGuid(guid, written, 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 65536 + 32, written, 16), 0);
    EXPECT_NE(std::memcmp(bytes.data() + 3145728 + 65536 + 16, written, 16), 0);
    FreeVdfHandle(base);
}

std::vector<uint8_t> read_whole(BuiltStream &s);

TEST(BlockMerge, DynamicAndIncrementalLayouts)
{
    // Dynamic: a 5 MiB disk whose three blocks are held; the last block is
    // 1 MiB long and padded with 1 MiB of zeros.
    VdfHandle *small = made_handle(5 * kMB, 1, 3);
    for (uint32_t b = 0; b < 3; ++b)
        set_entry(small, b, 10 + 2 * b, 6);
    PatternStream s0(20 * kMB);
    VhdxMergeStream merge({small->bat}, {&s0}, {small}, small, 0, 0);
    Guid guid;
    Utilities::CreateGuid(&guid);
    VhdxMergeStreamBuilder dynamic(&merge, 2097152, 5 * kMB, 2048, 512, 512, guid, 0, {});
    std::unique_ptr<BuiltStream> image(dynamic.Build());
    // 5 MiB in front of the payload and three full blocks of 2 MiB; the short last block takes up
    // a whole block in the file.
    ASSERT_EQ(image->GetLength(), 5242880 + 6 * kMB);
    auto bytes = read_whole(*image);
    // Block 2 is stored at 5 + 4 = 9 MiB and comes from 14 MiB in the source. The disk ends 1 MiB
    // into it, so the next check, at 10 MiB, falls in the padding.
    EXPECT_EQ(bytes[5242880 + 4 * kMB + 5], pattern_byte(14 * kMB + 5));
    EXPECT_EQ(bytes[5242880 + 5 * kMB + 5], 0);
    EXPECT_EQ(le(bytes.data() + 2097152 + 16, 8), (9ull << 20) | 6);
    FreeVdfHandle(small);

    // Incremental: blocks 0 and 2,048 held; each chunk's bitmap follows its blocks.
    struct Row {
        // The first row has blocks in chunks 0 and 1: block at 5 MiB, bitmap at 7, block at 8,
        // bitmap at 10, ending at 11 MiB. In the second, block 4096 is in chunk 2, yet chunk 0
        // gets a bitmap at 5 MiB; the block follows at 6 and its own bitmap at 8. The length of 9
        // MiB leaves no room for a bitmap of chunk 1. Blocks have state 7, bitmaps 6.
        std::vector<uint32_t> blocks;
        std::vector<std::pair<uint32_t, uint64_t>> entries;  // BAT index, entry
        int64_t length;
    } rows[] = {
        {{0, 2048},
         {{0, (5ull << 20) | 7},
          {2048, (7ull << 20) | 6},
          {2049, (8ull << 20) | 7},
          {4097, (10ull << 20) | 6}},
         5242880 + 6 * kMB},
        {{4096},
         {{2048, (5ull << 20) | 6}, {4098, (6ull << 20) | 7}, {6146, (8ull << 20) | 6}},
         5242880 + 4 * kMB},
    };
    for (const Row &r : rows) {
        // Chunk 2 is only half used on a 10 GiB disk, but the built differencing image keeps its
        // bitmap entry after all 2048 block places, at 3 * 2049 - 1 = 6146. That is past the 5122
        // entries of this source BAT.
        VdfHandle *h = made_handle(10ll << 30, 1, 5122);
        // b + b / 2048 steps over the bitmap entries of earlier chunks: block 2048 goes to index
        // 2049 and block 4096 to 4098.
        for (uint32_t b : r.blocks)
            set_entry(h, b + b / 2048, 40, 6);
        PatternStream file(64 * kMB);
        // Here the accumulate flag is on, unlike for the dynamic image above, as an incremental
        // image has sector bitmaps to write.
        VhdxMergeStream chain({h->bat}, {&file}, {h}, h, 0, 1);
        VhdxMergeStreamBuilder incremental(&chain, 2097152, 10ll << 30, 2048, 512, 512, guid, 1,
                                           {{L"parent_linkage", L"{p}"}});
        std::unique_ptr<BuiltStream> diff(incremental.Build());
        EXPECT_EQ(diff->GetLength(), r.length) << r.blocks[0];
        auto diff_bytes = read_whole(*diff);
        for (auto [index, entry] : r.entries)
            EXPECT_EQ(le(diff_bytes.data() + 2097152 + 8 * index, 8), entry) << index;
        FreeVdfHandle(h);
    }
}

// Checks the reader and the merge against an image from an independent implementation, with qemu's
// own raw conversion as the expected result. The writes cover a part of block 0, a range inside
// block 2 that is not sector-aligned, all of block 10 and half of block 11; the rest must come out
// as zeros.
TEST(BlockMerge, QemuMadeImageMergesToItsRawForm)
{
    if (!have("/usr/bin/qemu-img") || !have("/usr/bin/qemu-io"))
        GTEST_SKIP() << "no qemu";
    std::string dir = testutil::make_temp_dir("blkqmerge");
    int status = -1;
    std::string out = testutil::run_output(
        "cd " + dir +
            " && qemu-img create -q -f vhdx -o block_size=2M q.vhdx 24M && "
            "qemu-io -f vhdx -c 'write -P 0x11 0 4096' -c 'write -P 0x22 5000000 100000' "
            "-c 'write -P 0x33 20971520 3145728' q.vhdx >/dev/null && "
            "qemu-img convert -f vhdx -O raw q.vhdx q.raw 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    // Widening byte by byte is right only while the path is plain ASCII.
    std::wstring path(dir.begin(), dir.end());
    VdfHandle *h = OpenVdfHandle((path + L"/q.vhdx").c_str(), true);
    ASSERT_NE(h, nullptr);
    {
        VhdxMergeStream merge({h->bat}, {h->stream}, {h}, h, 0, 0);
        int fd = open((dir + "/merged").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        // Sets the full size first, so that ranges the pump does not write read as zeros and the
        // file has the length that cmp expects.
        ASSERT_EQ(ftruncate(fd, 24 * kMB), 0);
        QjStream file;
        file.SetHandle(fd);
        StreamPump pump(&merge, &file, 2097152, true);
        pump.Run();
        file.Close();
    }
    CloseVdfHandle(h);
    out = testutil::run_output("cmp " + dir + "/q.raw " + dir + "/merged 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
}

// Reads a built image into memory in one call. The count is an int32_t, so the image must be
// smaller than 2 GiB. A short read marks the test as failed but still returns the buffer.
std::vector<uint8_t> read_whole(BuiltStream &s)
{
    std::vector<uint8_t> out(static_cast<size_t>(s.GetLength()));
    EXPECT_EQ(s.ReadFully(out.data(), 0, static_cast<int32_t>(out.size())), out.size());
    return out;
}

// The round trip of a backup: a full image of a volume and a differencing image with only its
// changes are built, opened again as a chain and merged. The result must be a valid GPT disk whose
// partition equals the changed volume.
TEST(BlockMerge, BaseAndDifferencingImageMergeToTheChangedDisk)
{
    const int64_t size = 32 * kMB;
    ExtentList used = L({{0, 3 * kMB}, {9 * kMB, 4 * kMB}});
    // The first change covers bytes 1000 to 1700 after the 1 MiB mark, so it begins and ends
    // inside 512-byte sectors. Sector bitmaps can only mark whole sectors, so the bytes around the
    // change must come out right as well. Both changes lie inside `used`.
    ExtentList changed = L({{kMB + 1000, 700}, {10 * kMB, 4096}});
    uint64_t d = GetGptDiskSize(static_cast<uint64_t>(size), 512);
    // Rounds the disk size up to a multiple of 4 MiB; 35 MiB would become 36, and 36 would stay.
    uint64_t s = (d + 4194303) / 4194304 * 4194304;
    DiskGeometry g =
        DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(static_cast<int64_t>(s)),
                                       static_cast<int64_t>(s));
    // Before and after: the change flips the bytes of `changed`.
    PatternStream before(size);
    before.data = used;
    PatternStream after(size);
    after.data = used;
    for (const StreamExtent &e : changed) {
        std::vector<uint8_t> bytes(static_cast<size_t>(e.length));
        // An xor with a nonzero value alters every byte, so a sector wrongly taken from the base
        // cannot match by chance.
        for (int64_t i = 0; i < e.length; ++i)
            bytes[static_cast<size_t>(i)] = pattern_byte(e.start + i) ^ 0x77;
        after.pieces[e.start] = bytes;
    }
    SparseWrapperStream full_source(&before, used);
    GptVolumeBuilder base_gpt(s, g, d);
    base_gpt.SetSource(&full_source);
    std::unique_ptr<BuiltStream> base_disk(base_gpt.Build());
    VhdxImageBuilder base_images;
    base_images.SetSource(base_disk.get());
    ImageAttributes base_attrs;
    std::unique_ptr<DiskImageFilePlan> base_plan(base_images.CreateImagePlan(L"", base_attrs));
    std::unique_ptr<BuiltStream> base_image(base_plan->builder->Build());
    std::vector<uint8_t> base_bytes = read_whole(*base_image);

    SparseWrapperStream changed_source(&after, changed);
    // Same disk size, geometry and GPT size as for the base, so that a volume byte has the same
    // disk offset in both images.
    GptVolumeBuilder diff_gpt(s, g, d);
    diff_gpt.SetSource(&changed_source);
    std::unique_ptr<BuiltStream> diff_disk(diff_gpt.Build());
    VhdxImageBuilder diff_images;
    diff_images.SetSource(diff_disk.get());
    ImageAttributes diff_attrs;
    // The base's plan must have been made by now, since it fills in this GUID, which the
    // differencing image stores as its parent linkage.
    std::string base_guid = base_attrs.Get("VHDX_GUID");
    std::wstring parent(base_guid.begin(), base_guid.end());
    std::unique_ptr<DiskImageFilePlan> diff_plan(diff_images.CreateDifferencingImagePlan(
        {{L"parent_linkage", parent}, {L"relative_path", L"base.vhdx"}}, diff_attrs));
    std::unique_ptr<BuiltStream> diff_image(diff_plan->builder->Build());
    std::vector<uint8_t> diff_bytes = read_whole(*diff_image);

    std::string dir = testutil::make_temp_dir("blkmerge");
    if (have("/usr/bin/vhdiinfo")) {
        FILE *fp = fopen((dir + "/diff.vhdx").c_str(), "wb");
        fwrite(diff_bytes.data(), 1, diff_bytes.size(), fp);
        fclose(fp);
        int status = -1;
        std::string info = testutil::run_output("vhdiinfo " + dir + "/diff.vhdx 2>&1", &status);
        // Leaves out the braces around the 36 characters of the GUID, so that the search does not
        // depend on the tool printing them.
        std::string guid = base_attrs.Get("VHDX_GUID").substr(1, 36);
        EXPECT_NE(info.find(guid), std::string::npos) << info;
    }

    auto *s0 = new MemoryStream(base_bytes.data(), 0, static_cast<int32_t>(base_bytes.size()));
    auto *s1 = new MemoryStream(diff_bytes.data(), 0, static_cast<int32_t>(diff_bytes.size()));
    VdfHandle *h0 = OpenVdfHandleOnStream(s0);
    VdfHandle *h1 = OpenVdfHandleOnStream(s1);
    ASSERT_NE(h0, nullptr);
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(h0->disk_type, 1u);
    EXPECT_EQ(h1->disk_type, 2u);
    EXPECT_EQ(h1->chunk_ratio, 2048u);
    {
        // BATs, streams and handles are parallel lists, oldest image first; an image's place in
        // them decides whose data wins.
        VhdxMergeStream merge({h0->bat, h1->bat}, {s0, s1}, {h0, h1}, h0, 0, 0);
        int fd = open((dir + "/merged").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(s)), 0);
        QjStream out;
        out.SetHandle(fd);
        StreamPump pump(&merge, &out, 2097152, true);
        pump.Run();
        out.Close();
    }
    // The merged disk's partition is the volume after the change.
    std::string merged = testutil::read_file(dir + "/merged");
    ASSERT_EQ(merged.size(), s);
    std::vector<uint8_t> want(static_cast<size_t>(size));
    // Building the differencing image has read from this same stream, so its position must go back
    // to the start.
    after.SetPosition(0);
    after.ReadFully(want.data(), 0, static_cast<int32_t>(size));
    // The partition starts at 2 MiB on the disk. The compare covers the full 32 MiB, unused ranges
    // included, so stray data there would show as well.
    EXPECT_EQ(0, std::memcmp(merged.data() + 2097152, want.data(), want.size()));
    if (have("/usr/sbin/sgdisk")) {
        int status = -1;
        // The compare above looks only at the partition; this checks the partition tables around
        // it in the merged disk.
        std::string verify = testutil::run_output("/usr/sbin/sgdisk -v " + dir + "/merged 2>&1",
                                                  &status);
        EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    }
    CloseVdfHandle(h0);
    CloseVdfHandle(h1);
}

}  // namespace
