// The VHDX writers: the layout numbers as tables, the header section and
// metadata bytes, and qemu-img, sgdisk and vhdiinfo reading written images.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

// The whole image read front to back, as the pump does.
std::vector<uint8_t> read_all(BuiltStream &s)
{
    // The read count is an int32_t, so an image read this way must stay below 2 GiB. That is why
    // the tests mark just a few blocks of a large disk as data.
    std::vector<uint8_t> out(static_cast<size_t>(s.GetLength()));
    s.SetPosition(0);
    EXPECT_EQ(s.ReadFully(out.data(), 0, static_cast<int32_t>(out.size())), out.size());
    return out;
}

// Turns block numbers into extents of 2 MiB each, in the order given. Neighbours are not merged
// and nothing is sorted, which the refusal test relies on to pass a list in the wrong order.
ExtentList blocks(std::initializer_list<long> list)
{
    ExtentList out;
    for (long b : list)
        out.push_back(StreamExtent{b * 2097152, 2097152, 0, 0});
    return out;
}

// The redirection is appended to the text, so in a chain joined with && it belongs to the last
// command alone.
std::string run(const std::string &command, int *status)
{
    return testutil::run_output(command + " 2>&1", status);
}

// Exactly 51,266 blocks of 2 MiB, so the last block is number 51,265 and there is no partial block
// at the end.
const int64_t kHundredGiBDisk = 107512594432;

// Five data blocks on a disk of 51,266 show that the file grows with the data and not with the
// disk. The blocks sit on both sides of the first chunk boundary (2047 and 2048) and in a later
// chunk (5000).
TEST(BlockVhdx, DynamicLayoutOfTheHundredGiBDisk)
{
    PatternStream disk(kHundredGiBDisk);
    SparseWrapperStream source(&disk, blocks({0, 1, 2047, 2048, 5000}));
    Guid image;
    Utilities::CreateGuid(&image);
    VHDxDynamicDiskBuilder builder(&source, 2097152, kHundredGiBDisk, 2048, image);
    std::unique_ptr<BuiltStream> file(builder.Build());
    // The payload starts at 5 MiB and five blocks of 2 MiB follow, which makes 15 MiB. The check
    // is an ASSERT because the lines below index into the bytes at fixed offsets.
    ASSERT_EQ(file->GetLength(), 5242880 + 5 * 2097152);
    auto bytes = read_all(*file);
    ImageAttributes attrs;
    builder.CopyAttributes(attrs);
    EXPECT_EQ(attrs.Get("BBB_VHDX_BAT_OFFSET"), "2097152");
    EXPECT_EQ(attrs.Get("BBB_VHDX_BAT_LENGTH"), "1048576");

    // After each 2048 payload entries the BAT has one slot for a sector bitmap, so block b has
    // index b + b / 2048: block 2048 is at 2049, block 5000 at 5002 and the last block, 51,265, at
    // 51,290. An entry is the file offset in MiB shifted left by 20, with the state in the low
    // bits, where 6 means fully present. Slot 2048 stays 0 because a dynamic image has no bitmaps,
    // and entry 3 stays 0 because block 3 has no data.
    struct {
        uint32_t index;
        uint64_t entry;
    } rows[] = {
        {0, (5ull << 20) | 6},
        {1, (7ull << 20) | 6},
        {2047, (9ull << 20) | 6},
        {2048, 0},
        {2049, (11ull << 20) | 6},
        {5002, (13ull << 20) | 6},
        {51290, 0},
        {3, 0},
    };
    // Entries are 8 bytes each, counted from the BAT's start at 2 MiB.
    const uint8_t *bat = bytes.data() + 2097152;
    for (const auto &r : rows)
        EXPECT_EQ(le(bat + 8 * r.index, 8), r.entry) << r.index;
    // Payload block n sits at P0 + 2 MiB * n and holds its disk block.
    EXPECT_EQ(bytes[5242880 + 3 * 2097152 + 5], pattern_byte(2048ll * 2097152 + 5));
    // The region table names the BAT and the metadata at 3 MiB.
    EXPECT_EQ(le(bytes.data() + 196608 + 32, 8), 2097152u);
    EXPECT_EQ(le(bytes.data() + 196608 + 40, 4), 1048576u);
    // The table has a 16-byte header and then 32-byte entries, each a GUID, an 8-byte offset and a
    // 4-byte length. The second entry starts at 48, so its offset is at 64 and its length at 72.
    EXPECT_EQ(le(bytes.data() + 196608 + 64, 8), 3145728u);
    EXPECT_EQ(le(bytes.data() + 196608 + 72, 4), 2097152u);
    EXPECT_EQ(std::memcmp(bytes.data() + 3145728, "metadata", 8), 0);

    // The disk's last block has the BAT's last entry: 131,072 entries take
    // 1 MiB exactly, one more takes 2 MiB and moves the payload on a MiB.
    struct {
        // For 131,009 blocks the last one is 131,008, with 63 bitmap slots before it, so its index
        // is 131,071. One more block gives index 131,072, the first entry that no longer fits in 1
        // MiB.
        int64_t blocks;
        const char *bat_length;
        uint32_t last_index;
        uint64_t p0_mib;
    } wide_rows[] = {{131009, "1048576", 131071, 5}, {131010, "2097152", 131072, 6}};
    for (const auto &r : wide_rows) {
        const int64_t size = r.blocks * 2097152;
        PatternStream wide_disk(size);
        // Data in the last block alone keeps the file at one payload block although the disk is
        // about 256 GiB, so it can still be read into memory.
        SparseWrapperStream last(&wide_disk, blocks({static_cast<long>(r.blocks - 1)}));
        VHDxDynamicDiskBuilder wide(&last, 2097152, size, 2048, image);
        std::unique_ptr<BuiltStream> wide_file(wide.Build());
        auto wide_bytes = read_all(*wide_file);
        ImageAttributes wide_attrs;
        wide.CopyAttributes(wide_attrs);
        EXPECT_EQ(wide_attrs.Get("BBB_VHDX_BAT_LENGTH"), r.bat_length) << r.blocks;
        ASSERT_EQ(wide_bytes.size(), (r.p0_mib << 20) + 2097152) << r.blocks;
        // In the second row this entry lies at 2 MiB + 8 * 131,072 = 3 MiB, in the BAT's second
        // MiB.
        EXPECT_EQ(le(wide_bytes.data() + 2097152 + 8 * r.last_index, 8), (r.p0_mib << 20) | 6);
        EXPECT_EQ(wide_bytes[(r.p0_mib << 20) + 9], pattern_byte(size - 2097152 + 9));
    }
}

// A differencing image also stores a 1 MiB sector bitmap for each chunk that has data, placed
// after that chunk's payload. The bitmap tells which sectors come from this image and which from
// the parent.
TEST(BlockVhdx, DifferencingLayoutOfTheHundredGiBDisk)
{
    PatternStream disk(kHundredGiBDisk);
    SparseWrapperStream source(&disk, blocks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 5000}));
    Guid image;
    Utilities::CreateGuid(&image);
    VHDxDiffDiskBuilder builder(&source, 2097152, kHundredGiBDisk, 2048,
                                {{L"parent_linkage", L"{00000000-0000-0000-0000-000000000001}"}},
                                image);
    std::unique_ptr<BuiltStream> file(builder.Build());
    // 29 MiB: 5 MiB before the payload, 11 blocks of 2 MiB and two bitmaps of 1 MiB, for chunks 0
    // and 2. Chunk 1 has no data and takes no space.
    ASSERT_EQ(file->GetLength(), 30408704);
    auto bytes = read_all(*file);
    const uint8_t *bat = bytes.data() + 2097152;
    // Payload entries have state 7, partially present, even for full blocks, so that a reader
    // consults the bitmap; bitmap entries have state 6. Chunk c's bitmap slot is c * 2049 + 2048,
    // which gives 2048, 4097 and 6146. Blocks 0 to 9 fill 5 to 25 MiB, then come the bitmap at 25,
    // block 5000 at 26 and its bitmap at 28. The last index, 53,273, is the bitmap slot of the
    // 26th chunk, which has no data.
    struct {
        uint32_t index;
        uint64_t entry;
    } rows[] = {
        {0, (5ull << 20) | 7},
        {9, (23ull << 20) | 7},
        {2048, (25ull << 20) | 6},
        {5002, (26ull << 20) | 7},
        {6146, (28ull << 20) | 6},
        {4097, 0},
        {53273, 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(le(bat + 8 * r.index, 8), r.entry) << r.index;
    // Chunk 0's bitmap: the first 10 blocks' sectors (40,960 bits) set.
    const uint8_t *bitmap0 = bytes.data() + (25 << 20);
    // A bit stands for a 512-byte sector, so a 2 MiB block takes 4096 bits or 512 bytes. Ten
    // blocks end at byte 5120, and the checks look at both sides of that edge.
    EXPECT_EQ(bitmap0[0], 0xFF);
    EXPECT_EQ(bitmap0[40960 / 8 - 1], 0xFF);
    EXPECT_EQ(bitmap0[40960 / 8], 0x00);
    // Chunk 2's: block 5000 is block 904 of the chunk.
    const uint8_t *bitmap2 = bytes.data() + (28 << 20);
    // Chunk 2 starts at block 4096, and 5000 - 4096 = 904. The block's bits are bytes 462,848 to
    // 463,359, with zeros checked on either side.
    EXPECT_EQ(bitmap2[904 * 4096 / 8 - 1], 0x00);
    EXPECT_EQ(bitmap2[904 * 4096 / 8], 0xFF);
    EXPECT_EQ(bitmap2[905 * 4096 / 8], 0x00);
}

// Both layouts place payload and bitmaps by walking the source's extents in
// order: any other order is refused before an image is built, never laid out.
TEST(BlockVhdx, SourceExtentsOutOfOrderAreRefused)
{
    // In turn: blocks in reverse, a second extent that starts inside the first, and a single
    // sector lying wholly within the first.
    const ExtentList refused[] = {
        blocks({5, 1}),
        L({{0, 4194304}, {2097152, 2097152}}),
        L({{0, 8388608}, {2097152, 512}}),
    };
    PatternStream disk(64ll << 20);
    Guid image;
    Utilities::CreateGuid(&image);
    for (const auto &extents : refused) {
        SparseWrapperStream source(&disk, extents);
        // The constructor stands outside EXPECT_THROW, so the refusal has to come from Build.
        // Wrapping the result in a unique_ptr frees an image that is built after all.
        VHDxDynamicDiskBuilder dynamic(&source, 2097152, 64ll << 20, 2048, image);
        EXPECT_THROW(std::unique_ptr<BuiltStream>(dynamic.Build()), std::exception)
            << text_of(extents);
        VHDxDiffDiskBuilder diff(&source, 2097152, 64ll << 20, 2048, {{L"parent_linkage", L"{x}"}},
                                 image);
        EXPECT_THROW(std::unique_ptr<BuiltStream>(diff.Build()), std::exception)
            << text_of(extents);
    }
    // Touching extents and empty ones between them are in order.
    SparseWrapperStream source(&disk, L({{0, 2097152}, {2097152, 0}, {2097152, 512}}));
    VHDxDiffDiskBuilder diff(&source, 2097152, 64ll << 20, 2048, {{L"parent_linkage", L"{x}"}},
                             image);
    std::unique_ptr<BuiltStream> file(diff.Build());
    // The single sector at 2 MiB still takes a whole payload block. With block 0, the bitmap and
    // the first 5 MiB the file is 10 MiB long, and the empty extent adds nothing.
    EXPECT_EQ(file->GetLength(), 5242880 + 2 * 2097152 + 1048576);
}

// Reads one bitmap directly, without a file around it. The data at 4096 to 5119 is sectors 8 and
// 9, so the two lowest bits of byte 1 are set: 0x03.
TEST(BlockVhdx, SectorBitmapOfOnePiece)
{
    PatternStream disk(8ll << 30);
    SparseWrapperStream source(&disk, L({{4096, 1024}}));
    int cursor = 0;
    VhdxSectorBitmapExtent bitmap(0, 0, 2048, 2097152, &source, &cursor);
    bitmap.PrepareForRead();
    // 1 MiB holds 8,388,608 bits, one for each sector of a 4 GiB chunk.
    std::vector<uint8_t> out(1048576);
    ASSERT_EQ(bitmap.Read(0, out.data(), 0, 1048576), 1048576);
    EXPECT_EQ(out[1], 0x03);
    // With the checked byte cleared, one comparison with zeros shows that no other bit was set.
    out[1] = 0;
    EXPECT_EQ(out, std::vector<uint8_t>(1048576, 0));
}

// An image without payload leaves just the fixed structures, so their fields can be checked at
// known offsets.
TEST(BlockVhdx, HeaderSectionAndMetadataBytes)
{
    ZeroStream source(64ll << 20);  // no data extents
    Guid image;
    Utilities::ParseGuid("{11223344-5566-7788-99aa-bbccddeeff00}", &image);
    VHDxDiffDiskBuilder builder(&source, 2097152, 64ll << 20, 2048,
                                {{L"relative_path", L"a.vhdx"}, {L"parent_linkage", L"{x}"}},
                                image);
    std::unique_ptr<BuiltStream> file(builder.Build());
    auto bytes = read_all(*file);
    EXPECT_EQ(std::memcmp(bytes.data(), "vhdxfile", 8), 0);
    std::wstring creator;
    // The creator field is UTF-16LE and follows the 8-byte signature. The text is ASCII, so the
    // low byte of each unit is enough, and the loop stops at the terminator or after 256 units.
    for (int i = 0; i < 256 && bytes[8 + 2 * i]; ++i)
        creator.push_back(static_cast<wchar_t>(bytes[8 + 2 * i]));
    EXPECT_EQ(creator, L"Block Based Backup");
    for (int h : {65536, 131072}) {
        // The checksum is computed with its own field set to zero. A copy is changed, so the image
        // bytes stay as written for the later checks.
        std::vector<uint8_t> copy(bytes.begin() + h, bytes.begin() + h + 4096);
        uint32_t stored = static_cast<uint32_t>(le(copy.data() + 4, 4));
        std::memset(copy.data() + 4, 0, 4);
        EXPECT_EQ(Utilities::Crc32c(copy.data(), 0, 4096), stored) << h;
        uint8_t guid[16];
        Utilities::WriteGuid(image, guid, 0);
        // Offset 32 is the header's data write GUID, which is the image GUID passed to the
        // builder.
        EXPECT_EQ(std::memcmp(bytes.data() + h + 32, guid, 16), 0);
    }
    // A reader takes the valid header with the higher sequence number, so the second one, with 13,
    // is the current one.
    EXPECT_EQ(le(bytes.data() + 65536 + 8, 8), 12u);
    EXPECT_EQ(le(bytes.data() + 131072 + 8, 8), 13u);
    // The two region tables are equal byte for byte, so the checksum test on the first holds for
    // the second too.
    EXPECT_EQ(std::memcmp(bytes.data() + 196608, bytes.data() + 262144, 65536), 0);
    std::vector<uint8_t> table(bytes.begin() + 196608, bytes.begin() + 262144);
    uint32_t stored = static_cast<uint32_t>(le(table.data() + 4, 4));
    std::memset(table.data() + 4, 0, 4);
    EXPECT_EQ(Utilities::Crc32c(table.data(), 0, 65536), stored);

    // No payload: the file ends at P0 and has no sector bitmap.
    EXPECT_EQ(bytes.size(), 5242880u);
    const uint8_t *meta = bytes.data() + 3145728;
    // The entry count is 6: the five items every image needs and the parent locator, which a
    // differencing image adds.
    EXPECT_EQ(le(meta + 10, 2), 6u);
    // The items start 64 KiB into the metadata region, after its table. The first is the file
    // parameters, whose flags follow the 4-byte block size.
    const uint8_t *items = meta + 65536;
    EXPECT_EQ(le(items + 4, 4), 2u);  // has-parent
    // The items before the locator take 8 + 8 + 16 + 4 + 4 = 40 bytes.
    const uint8_t *locator = items + 40;
    EXPECT_EQ(le(locator + 18, 2), 2u);
    // Keys in order; lengths in bytes of UTF-16LE (14 characters: 28).
    const uint8_t *entry = locator + 20;
    EXPECT_EQ(le(entry + 8, 2), 28u);
    EXPECT_EQ(le(entry + 10, 2), 6u);
    // Key and value offsets in an entry count from the locator's start, not from the entry. The
    // builder was given relative_path first, yet parent_linkage comes first here, as the keys are
    // sorted.
    const uint8_t *key = locator + le(entry, 4);
    EXPECT_EQ(std::memcmp(key, "p\0a\0r\0e\0n\0t\0_\0", 14), 0);
    // An entry is 12 bytes: two 4-byte offsets, then two 2-byte lengths.
    entry += 12;
    EXPECT_EQ(le(entry + 8, 2), 26u);
    EXPECT_EQ(std::memcmp(locator + le(entry + 4, 4), "a\0.\0v\0h\0d\0x\0", 12), 0);
}

// A 64 MiB volume wrapped as a GPT disk. The member order matters: the source points at plain, gpt
// needs s and d, and disk is declared last so that it is destroyed before the objects it was built
// from.
struct DiskFixture {
    int64_t volume = 64ll << 20;
    PatternStream plain{volume};
    SparseWrapperStream source{&plain,
                               L({{0, 65536}, {5 << 20, 3 << 20}, {(64 << 20) - 4096, 4096}})};
    uint64_t d = GetGptDiskSize(static_cast<uint64_t>(volume), 512);
    // Rounds up to a multiple of 4 MiB: 4,194,305 becomes 8,388,608, while 4,194,304 stays as it
    // is.
    uint64_t s = (d + 4194303) / 4194304 * 4194304;
    GptVolumeBuilder gpt{s,
                         DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(
                                                            static_cast<int64_t>(s)),
                                                        static_cast<int64_t>(s)),
                         d};
    std::unique_ptr<BuiltStream> disk;
    DiskFixture()
    {
        // Makes the device read as zeros outside the extents, so the volume's expected content is
        // the same whether a gap is read or left as a hole.
        plain.data = source.GetExtentsRef();
        gpt.SetSource(&source);
        disk.reset(gpt.Build());
    }
};

TEST(BlockVhdx, QemuReadsTheDynamicImageOfAGptDisk)
{
    if (!have("/usr/bin/qemu-img"))
        GTEST_SKIP() << "no qemu-img";
    DiskFixture f;
    VhdxImageBuilder images;
    images.SetSource(f.disk.get());
    ImageAttributes attrs;
    std::unique_ptr<DiskImageFilePlan> plan(images.CreateImagePlan(L"", attrs));
    std::unique_ptr<BuiltStream> file(plan->builder->Build());
    std::string dir = testutil::make_temp_dir("blkvhdx");
    ASSERT_TRUE(write_sparse(*file, dir + "/img.vhdx"));
    // The call with true comes first, while the attribute is still missing; after the call with
    // false the empty result could no longer be shown.
    images.PublishAttributes(true, attrs);
    EXPECT_EQ(attrs.Get("BBB_VHDX_BAT_OFFSET"), "");
    images.PublishAttributes(false, attrs);
    EXPECT_EQ(attrs.Get("BBB_VHDX_BAT_OFFSET"), "2097152");
    char guid[128];
    Utilities::GuidToString(images.ImageGuid(), guid);
    EXPECT_EQ(attrs.Get("VHDX_GUID"), guid);

    int status = -1;
    std::string check = run("qemu-img check -f vhdx " + dir + "/img.vhdx", &status);
    EXPECT_EQ(status, 0) << check;
    std::string info = run("qemu-img info -f vhdx " + dir + "/img.vhdx", &status);
    EXPECT_NE(info.find("virtual size: "), std::string::npos) << info;
    EXPECT_NE(info.find(std::to_string(f.s) + " bytes"), std::string::npos) << info;
    // Converting to raw makes qemu follow the BAT for the whole disk, so the later comparisons
    // test the mapping as well as the headers.
    run("qemu-img convert -f vhdx -O raw " + dir + "/img.vhdx " + dir + "/raw", &status);
    ASSERT_EQ(status, 0);
    // The partition holds the volume: its extents' bytes, zeros elsewhere.
    ASSERT_TRUE(write_sparse(f.source, dir + "/volume"));
    // Skips 2 MiB of the raw disk, where the partition starts, and none of the volume file, then
    // compares exactly the volume's length.
    std::string cmp = run("cmp -i 2097152:0 -n " + std::to_string(f.volume) + " " + dir + "/raw " +
                              dir + "/volume",
                          &status);
    EXPECT_EQ(status, 0) << cmp;
    EXPECT_EQ(std::filesystem::file_size(dir + "/raw"), f.s);
    if (have("/usr/sbin/sgdisk")) {
        std::string verify = run("/usr/sbin/sgdisk -v " + dir + "/raw", &status);
        EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    }
    // qemu refuses a region table whose CRC-32C is wrong and falls back on
    // the other header when one header's is: with either header spoilt our
    // image still opens there, so each header's checksum is right on its
    // own, and with a region table spoilt it does not, so that one is.
    struct {
        // Offset 100 is past the header's fields, which end at 80, and past the table's two
        // entries, which end there too. The changed byte therefore shows up through the checksum
        // alone.
        const char *what;
        long at;
        bool opens;
    } rows[] = {{"header 1", 65536 + 100, true},
                {"header 2", 131072 + 100, true},
                {"region table 1", 196608 + 100, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a fresh copy, so one structure is spoilt at a time. With bs=1 the
        // seek is a byte offset, and conv=notrunc keeps the rest of the file.
        std::string spoilt = run("cp " + dir + "/img.vhdx " + dir +
                                     "/spoilt.vhdx && printf '\\001' | "
                                     "dd of=" +
                                     dir + "/spoilt.vhdx bs=1 seek=" + std::to_string(row.at) +
                                     " conv=notrunc status=none && qemu-img info -f vhdx " + dir +
                                     "/spoilt.vhdx",
                                 &status);
        EXPECT_EQ(status == 0, row.opens) << spoilt;
    }
}

// The parent GUID goes into the parent locator as text, and an independent reader has to find it
// there and report the image as differencing.
TEST(BlockVhdx, VhdiinfoNamesTheParentOfADifferencingImage)
{
    if (!have("/usr/bin/vhdiinfo"))
        GTEST_SKIP() << "no vhdiinfo";
    DiskFixture f;
    VhdxImageBuilder images;
    images.SetSource(f.disk.get());
    ImageAttributes attrs;
    const wchar_t *parent = L"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";
    std::unique_ptr<DiskImageFilePlan> plan(images.CreateDifferencingImagePlan(
        {{L"parent_linkage", parent}, {L"relative_path", L".\\base.vhdx"}}, attrs));
    std::unique_ptr<BuiltStream> file(plan->builder->Build());
    std::string dir = testutil::make_temp_dir("blkvhdi");
    ASSERT_TRUE(write_sparse(*file, dir + "/diff.vhdx"));
    int status = -1;
    std::string info = run("vhdiinfo " + dir + "/diff.vhdx", &status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Differential"), std::string::npos) << info;
    EXPECT_NE(info.find("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"), std::string::npos) << info;
}

// Covers the two forms attributes are stored in, a pair of text files and a packed block of
// key=value entries, and then the export to an attribute list.
TEST(BlockImageAttributes, FilesAndPackedBlock)
{
    std::string dir = testutil::make_temp_dir("blkattr");
    ImageAttributes a;
    a.Add("BBB_VHDX_BAT_OFFSET", "3145728");
    a.Add("BBB_VHDX_BAT_LENGTH", "1048576");
    // Adding a key that exists leaves its first value in place, as the serialized file below shows
    // with 1048576.
    a.Add("BBB_VHDX_BAT_LENGTH", "kept?");
    a.AddWide(L"relative_path", L"b\u00e4se.vhdx");
    a.Serialize(dir + "/m");
    EXPECT_EQ(testutil::read_file(dir + "/m_ansi.bbb"),
              "BBB_VHDX_BAT_LENGTH\n1048576\nBBB_VHDX_BAT_OFFSET\n3145728\n");
    // Listing the directory opens a descriptor of its own, but both counts include it, so they can
    // still be compared.
    auto open_files = [] {
        auto fds = std::filesystem::directory_iterator("/proc/self/fd");
        return std::distance(begin(fds), end(fds));
    };
    const auto files_before = open_files();
    ImageAttributes back;
    back.DeSerialize(dir + "/m");
    EXPECT_EQ(open_files(), files_before);  // both files closed again
    EXPECT_EQ(back.Get("BBB_VHDX_BAT_OFFSET"), "3145728");
    EXPECT_EQ(back.GetW(L"relative_path"), L"b\u00e4se.vhdx");
    EXPECT_EQ(back.Get("absent"), "");

    // A key without its value line: the pair before it stays, the wide file is read.
    FILE *fp = fopen((dir + "/m_ansi.bbb").c_str(), "w");
    // Just the narrow file is replaced; the wide one is still the one Serialize wrote.
    fputs("k1\nv1\nk2\n", fp);
    fclose(fp);
    ImageAttributes partial;
    partial.DeSerialize(dir + "/m");
    EXPECT_EQ(partial.Narrow().size(), 1u);
    EXPECT_EQ(partial.GetW(L"relative_path"), L"b\u00e4se.vhdx");

    // At most 64 entries are read: a pair after 64 empty ones is not.
    std::vector<uint8_t> many(64, 0);
    for (char c : std::string("k=v"))
        many.push_back(static_cast<uint8_t>(c));
    many.push_back(0);
    ImageAttributes capped;
    capped.UnpackFromBuffer(many.data(), many.size());
    EXPECT_EQ(capped.Get("k"), "");
    // With one empty entry less, k=v is the 64th entry and is read.
    many.erase(many.begin());
    capped.UnpackFromBuffer(many.data(), many.size());
    EXPECT_EQ(capped.Get("k"), "v");
    // Four entries: a=1; b, which has no equals sign and is dropped; =2, which is stored under the
    // empty key; and c=3=4, which splits at the first equals sign. Three pairs remain.
    const char block[] = "a=1\0b\0=2\0c=3=4";  // 15 bytes with the final zero
    for (size_t size : {size_t{15}, size_t{271}}) {
        ImageAttributes u;
        u.UnpackFromBuffer(reinterpret_cast<const uint8_t *>(block), size);
        EXPECT_EQ(u.Narrow().size(), 3u);
        EXPECT_EQ(u.Get("a"), "1");
        EXPECT_EQ(u.Get(""), "2");
        EXPECT_EQ(u.Get("c"), "3=4");
    }
    // Without its zero inside the size, the last entry is not read.
    ImageAttributes unended;
    unended.UnpackFromBuffer(reinterpret_cast<const uint8_t *>(block), 14);
    EXPECT_EQ(unended.Get("c"), "");
    EXPECT_EQ(unended.Get("a"), "1");
    size_t packed = 0;
    // With a null buffer the call reports the size needed, which then sizes the real one.
    a.PackToBuffer(nullptr, packed);
    std::vector<uint8_t> buf(packed);
    const size_t sized = packed;
    // The size is what was packed, whatever the variable held before.
    a.PackToBuffer(buf.data(), packed);
    EXPECT_EQ(packed, sized);
    ImageAttributes round;
    round.UnpackFromBuffer(buf.data(), packed);
    EXPECT_EQ(round.Narrow(), a.Narrow());

    ImageAttributes both;
    both.Add("VHDX_GUID", "narrow");
    both.AddWide(L"VHDX_GUID", L"wide");
    // Narrow and wide attributes share one list, where names get a leading asterisk. For a name
    // present in both, the lookup finds the wide value.
    attr *list = nullptr;
    both.ExportToAttrList(&list);
    EXPECT_STREQ(attrlist_getvalue(list, "*VHDX_GUID"), "wide");
    attrlist_free(list);
}

}  // namespace
