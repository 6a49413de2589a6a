// The VHD and VHDX readers: our own images and qemu-made ones open with the
// right properties and translations; broken files fail the open.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/tests/block_test_util.h"
#include "backup/blockbased/image/vhdx_read.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

// Builds the whole image in memory. The built stream belongs to the caller, hence the unique_ptr,
// and the single read takes an int32_t count, so images must stay below 2 GiB.
std::vector<uint8_t> image_bytes(StreamBuilder &builder)
{
    std::unique_ptr<BuiltStream> s(builder.Build());
    std::vector<uint8_t> out(static_cast<size_t>(s->GetLength()));
    EXPECT_EQ(s->ReadFully(out.data(), 0, static_cast<int32_t>(out.size())), out.size());
    return out;
}

// A handle over bytes in memory; the bytes must outlive it.
VdfHandle *open_bytes(std::vector<uint8_t> &bytes)
{
    // The stream is handed over with a successful open; after a failed one it still belongs to
    // this function, which deletes it.
    auto *stream = new MemoryStream(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
    VdfHandle *h = OpenVdfHandleOnStream(stream);
    if (!h)
        delete stream;
    return h;
}

// Shared input for both image kinds. With 2 MiB blocks, the 4 KiB extent at 0 falls in block 0 and
// the 1 MiB extent at 6 MiB in block 3, so blocks 1 and 2 stay without data.
struct Images {
    PatternStream disk{64ll << 20};
    // Keeps a pointer to disk, so disk has to be declared, and thereby constructed, first.
    SparseWrapperStream source{&disk, L({{0, 4096}, {6 << 20, 1 << 20}})};
    Guid guid;
    Images() { Utilities::CreateGuid(&guid); }
    std::vector<uint8_t> dynamic()
    {
        VHDxDynamicDiskBuilder b(&source, 2097152, 64ll << 20, 2048, guid);
        return image_bytes(b);
    }
    std::vector<uint8_t> differencing()
    {
        // The same data as the dynamic image, but with a parent locator of two key and value
        // pairs, which the reader has to find and decode.
        VHDxDiffDiskBuilder b(&source, 2097152, 64ll << 20, 2048,
                              {{L"parent_linkage", L"{p}"}, {L"relative_path", L"base.vhdx"}},
                              guid);
        return image_bytes(b);
    }
};

TEST(BlockVhdxReader, OpensOurImages)
{
    Images images;
    auto dyn = images.dynamic();
    VdfHandle *h = open_bytes(dyn);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, 1);
    EXPECT_EQ(h->disk_type, 1u);
    // VHDX puts 2^23 sectors under one sector bitmap block: 2^23 * 512 bytes is 4 GiB, and 4 GiB
    // over 2 MiB blocks gives 2048.
    EXPECT_EQ(h->chunk_ratio, 2048u);
    // A 2 MiB block has 4096 sectors of 512 bytes; at one bit each that is 512 bytes.
    EXPECT_EQ(h->sector_bitmap_bytes_per_block, 512u);
    EXPECT_EQ(h->virtual_disk_size, 64ull << 20);
    // Block 0 is the first payload block at 5 MiB, block 3 the second.
    EXPECT_EQ(VdfVirtualToFileOffset(h, 100), (5u << 20) + 100);
    // 6 MiB + 7 divided by 2 MiB is block 3, remainder 7, so the answer is the second payload
    // block's start plus 7. The next check reads the image there to show that the translation
    // leads to the right data.
    EXPECT_EQ(VdfVirtualToFileOffset(h, (6 << 20) + 7), (7u << 20) + 7);
    EXPECT_EQ(dyn[(7 << 20) + 7], pattern_byte((6 << 20) + 7));
    // Block 1 holds no data; offset 0 stands for "not in the file".
    EXPECT_EQ(VdfVirtualToFileOffset(h, 2 << 20), 0u);
    // Starts at a value other than the expected 0, so that the check shows the call really set it.
    uint32_t state = 9;
    EXPECT_EQ(VdfGetPayloadBlockOffset(h, 1, state), 0u);
    EXPECT_EQ(state, 0u);
    CloseVdfHandle(h);
    // The largest count the metadata table holds: the entries past ours are empty.
    auto most = dyn;
    // The entry count sits 10 bytes into the metadata table. The table has a 32-byte header and
    // 32-byte entries, so 2047 entries fill its 64 KiB exactly: 32 + 2047 * 32 = 65536.
    Utilities::WriteUInt16LE(2047, most.data(), 3145728 + 10);
    h = open_bytes(most);
    EXPECT_NE(h, nullptr);
    CloseVdfHandle(h);

    auto diff = images.differencing();
    h = open_bytes(diff);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->disk_type, 2u);
    EXPECT_EQ(h->has_parent, 1u);
    EXPECT_EQ(h->parent_found, 1u);
    EXPECT_STREQ(h->parent_relative_path, L"base.vhdx");
    // Chunk 0's sector bitmap: the first 8 sectors of block 0 are present.
    uint64_t bitmap = VdfGetSectorBitmapOffset(h, 0);
    ASSERT_NE(bitmap, 0u);
    // The 4 KiB extent at 0 covers 8 sectors, which is one full bitmap byte; sector 8 onward is
    // absent, so the next byte is zero.
    EXPECT_EQ(diff[bitmap], 0xFF);
    EXPECT_EQ(diff[bitmap + 1], 0x00);
    CloseVdfHandle(h);
    // A locator of its header alone (no entries) opens, with no parent found.
    auto bare = diff;
    // Two fields must agree: the locator's own entry count, at 18 in its header, becomes 0, and
    // the item length in the metadata table's sixth entry becomes the 20 bytes of that header.
    Utilities::WriteUInt16LE(0, bare.data(), 3145728 + 65536 + 40 + 18);
    Utilities::WriteUInt32LE(20, bare.data(), 3145728 + 32 + 5 * 32 + 20);
    h = open_bytes(bare);
    ASSERT_NE(h, nullptr);
    // The two flags are separate: has_parent stays set for a differencing disk even when the
    // locator names no parent.
    EXPECT_EQ(h->has_parent, 1u);
    EXPECT_EQ(h->parent_found, 0u);
    CloseVdfHandle(h);
}

TEST(BlockVhdxReader, TranslationNumbers)
{
    // A handle filled in by hand, so the translation arithmetic is tested with no file or stream
    // behind it. The zeroed allocation leaves the fields not set here at zero.
    auto *h = static_cast<VdfHandle *>(std::calloc(1, sizeof(VdfHandle)));
    h->type = 1;
    h->block_size = 2097152;
    h->chunk_ratio = 2048;
    h->logical_sector_size = 512;
    h->sector_bitmap_bytes_per_block = 512;
    // Room for 8192 entries of 8 bytes. In a VHDX BAT, each run of 2048 payload entries is
    // followed by one sector bitmap entry.
    h->bat_length = 8 * 8192;
    h->bat = static_cast<uint8_t *>(std::calloc(1, h->bat_length));
    struct {
        uint64_t entry3;
        uint64_t want;
    } rows[] = {{(38ull << 20) | 6, 39849984},
                {(38ull << 20) | 2, 0},
                {(38ull << 20) | 7, 39849984}};
    for (const auto &r : rows) {
        Utilities::WriteUInt64LE(r.entry3, h->bat, 8 * 3);
        EXPECT_EQ(VdfVirtualToFileOffset(h, 3 * 2097152 + 4096), r.want) << r.entry3;
    }
    // Chunk 0 uses entries 0 to 2047 for payload and 2048 for its bitmap; chunk 1 uses 2049 to
    // 4096, then 4097 for its bitmap.
    Utilities::WriteUInt64LE((9ull << 20) | 6, h->bat, 8 * 4097);
    // Block 2050 is block 2 of chunk 1, so its bits start 2 * 512 = 1024 bytes into the bitmap at
    // 9 MiB. Byte 20480 of the block is sector 40, which is bitmap byte 5: 9437184 + 1024 + 5 =
    // 9438213.
    EXPECT_EQ(VdfGetSectorBitmapOffset(h, 2050ll * 2097152 + 20480), 9438213u);
    // Past the BAT: nothing, rather than a read beyond it.
    EXPECT_EQ(VdfVirtualToFileOffset(h, 100000ll * 2097152), 0u);
    FreeVdfHandle(h);

    const uint8_t be[8] = {0, 0, 0, 1, 0, 0, 0, 2};
    // The same eight bytes are read in both orders: big-endian gives 2^32 + 2, little-endian gives
    // 2^57 + 2^24.
    EXPECT_EQ(Utilities::ReadUInt64BE(be, 0), 4294967298ull);
    EXPECT_EQ(Utilities::ReadUInt64LE(be, 0), 144115188092633088ull);
    const uint8_t text[8] = {0x41, 0, 0x42, 0, 0, 0, 0x43, 0};
    EXPECT_EQ(Utilities::BytesToWideString(text, 0, 4), L"AB");
}

// Offset of our differencing image's parent locator item.
constexpr size_t kItems = 3145728 + 65536;
// Forty bytes of other items come first; among them the tests below change the disk size at 8 and
// the sector size at 32.
constexpr size_t kLocator = kItems + 40;

// The checksum of the 4 KiB header or 64 KiB region table at `at` made right
// again after a change, so that the change reaches the checks behind it.
void reseal(std::vector<uint8_t> &b, size_t at, int n)
{
    // VHDX defines the CRC-32C with the checksum field itself taken as zero, so the field is
    // cleared before the sum is taken and filled in after. Summing over the old value would give a
    // checksum that the reader rejects.
    Utilities::WriteUInt32LE(0, b.data(), static_cast<int>(at + 4));
    Utilities::WriteUInt32LE(Utilities::Crc32c(b.data() + at, 0, n), b.data(),
                             static_cast<int>(at + 4));
}

void reseal_regions(std::vector<uint8_t> &b)
{
    // The first region table: 64 KiB at 192 KiB. The second one, at 256 KiB, is not touched by the
    // rows that use this.
    reseal(b, 196608, 65536);
}

// Each row spoils a fresh copy of a good image, and the open must return null instead of reading
// out of range. Rows that change a region table also reseal it, for otherwise the checksum would
// refuse the file before the intended check was reached. Rows that change the metadata need no
// reseal, as VHDX keeps no checksum there.
TEST(BlockVhdxReader, BrokenFilesFailTheOpen)
{
    Images images;
    auto good = images.dynamic();
    struct Row {
        const char *what;
        std::function<void(std::vector<uint8_t> &)> spoil;
    } rows[] = {
        {"cut inside the BAT, before the metadata",
         [](std::vector<uint8_t> &b) { b.resize(2097152 + 100); }},
        {"file ends inside its BAT",
         [](std::vector<uint8_t> &b) {
             // A region table has a 16-byte header and 32-byte entries, each with a 16-byte id
             // before its file offset. Byte 32 is therefore the first entry's offset, here the
             // BAT's, which is moved to 4 KiB before the end of the file.
             Utilities::WriteUInt64LE(b.size() - 4096, b.data(), 196608 + 32);
             reseal_regions(b);
         }},
        {"metadata region past 2^63",
         [](std::vector<uint8_t> &b) {
             // Byte 64 is the second entry's offset field. The value is the region's usual 3 MiB
             // with the top bit set, so it would turn negative if taken as a signed 64-bit number.
             Utilities::WriteUInt64LE(0x8000000000300000ull, b.data(), 196608 + 64);
             reseal_regions(b);
         }},
        {"512-byte vhdx", [](std::vector<uint8_t> &b) { b.resize(512); }},
        {"neither format", [](std::vector<uint8_t> &b) { std::memcpy(b.data(), "nothing!", 8); }},
        {"metadata item outside the window",
         [](std::vector<uint8_t> &b) {
             // Metadata entries start at 32 and take 32 bytes, so 64 is the second entry and 16
             // bytes into it is the item's offset within the region.
             Utilities::WriteUInt32LE(70000, b.data(), 3145728 + 64 + 16);
         }},
        {"metadata item before the window",
         [](std::vector<uint8_t> &b) {
             // The first 64 KiB of the region belong to the metadata table, so an item at 10 would
             // overlap the table's own header.
             Utilities::WriteUInt32LE(10, b.data(), 3145728 + 64 + 16);
         }},
        {"zero sector size",
         [](std::vector<uint8_t> &b) { Utilities::WriteUInt32LE(0, b.data(), kItems + 32); }},
        {"region count beyond the table",
         [](std::vector<uint8_t> &b) {
             // 5000 entries of 32 bytes come to 160,000 bytes, well beyond the 64 KiB a region
             // table has.
             Utilities::WriteUInt32LE(5000, b.data(), 196608 + 8);
             reseal_regions(b);
         }},
        {"cut inside the second region table", [](std::vector<uint8_t> &b) { b.resize(300000); }},
        {"metadata count past its table",
         [](std::vector<uint8_t> &b) { Utilities::WriteUInt16LE(2048, b.data(), 3145728 + 10); }},
        {"BAT shorter than the disk",
         [](std::vector<uint8_t> &b) {
             // A 1 TiB disk in 2 MiB blocks has 524,288 blocks and needs over 4 MiB of BAT, while
             // the image has just 1 MiB between its BAT at 2 MiB and its metadata at 3 MiB.
             Utilities::WriteUInt64LE(1ull << 40, b.data(), kItems + 8);
         }},
    };
    for (const Row &r : rows) {
        std::vector<uint8_t> bytes = good;
        r.spoil(bytes);
        VdfHandle *h = open_bytes(bytes);
        EXPECT_EQ(h, nullptr) << r.what;
        // The pointer is null whenever the row passes, so this relies on CloseVdfHandle accepting
        // null.
        CloseVdfHandle(h);
    }

    // Locator damage needs a differencing image, as the dynamic one is built without a parent
    // locator.
    auto diff = images.differencing();
    Row locator_rows[] = {
        {"65,535-byte locator key",
         [](std::vector<uint8_t> &b) {
             // Locator entries follow the 20-byte header. Each has the key's offset, the value's
             // offset, then the two lengths in bytes, so 8 is the first entry's key length.
             Utilities::WriteUInt16LE(65535, b.data(), kLocator + 20 + 8);
         }},
        {"locator key beyond its item",
         [](std::vector<uint8_t> &b) { Utilities::WriteUInt32LE(60000, b.data(), kLocator + 20); }},
        {"locator entries beyond the item",
         [](std::vector<uint8_t> &b) { Utilities::WriteUInt16LE(60000, b.data(), kLocator + 18); }},
    };
    for (const Row &r : locator_rows) {
        std::vector<uint8_t> bytes = diff;
        r.spoil(bytes);
        VdfHandle *h = open_bytes(bytes);
        EXPECT_EQ(h, nullptr) << r.what;
        CloseVdfHandle(h);
    }
}

// One flipped bit in either header or either region table, anywhere its
// checksum covers, fails the open with a text naming it; so does a wrong
// signature under a right checksum. The checksum fields themselves were
// checked against crcmod's CRC-32C by the writer's tests and by qemu-img.
TEST(BlockVhdxReader, HeadersAndRegionTablesAreChecked)
{
    Images images;
    const std::vector<uint8_t> good = images.dynamic();
    std::vector<uint8_t> copy = good;
    // The unchanged image opens first, so that a refusal further down can be put down to the
    // flipped bit.
    VdfHandle *h = open_bytes(copy);
    ASSERT_NE(h, nullptr);
    CloseVdfHandle(h);
    struct {
        const char *what;
        size_t at;      // the byte flipped
        size_t reseal;  // 0, or the structure whose checksum is made right again
        int length;
        const char *text;
    } rows[] = {
        {"header 1 sequence number", 65536 + 8, 0, 0, "VHDx header 1 checksum does not match"},
        {"header 1 checksum field", 65536 + 5, 0, 0, "VHDx header 1 checksum does not match"},
        {"header 1 last covered byte", 65536 + 4095, 0, 0, "VHDx header 1 checksum does not match"},
        {"header 2 log offset", 131072 + 72, 0, 0, "VHDx header 2 checksum does not match"},
        {"header 2 signature", 131072, 131072, 4096, "VHDx header 2 has no signature"},
        {"region table 1 BAT offset", 196608 + 33, 0, 0,
         "VHDx region table 1 checksum does not match"},
        {"region table 1 last byte", 196608 + 65535, 0, 0,
         "VHDx region table 1 checksum does not match"},
        {"region table 2 metadata length", 262144 + 72, 0, 0,
         "VHDx region table 2 checksum does not match"},
        {"region table 1 signature", 196608 + 1, 196608, 65536,
         "VHDx region table 1 has no signature"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = good;
        bytes[row.at] ^= 0x10;
        // For the signature rows the checksum is put right after the flip, which leaves the
        // signature as the one thing wrong. Without this the row would end in a checksum error.
        if (row.reseal)
            reseal(bytes, row.reseal, row.length);
        MemoryStream stream(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
        VdfHandle *raw = static_cast<VdfHandle *>(std::calloc(1, sizeof(VdfHandle)));
        // The handle borrows a stream on the stack, so it is released below with FreeVdfHandle,
        // not with the CloseVdfHandle used for handles that came from an open.
        raw->stream = &stream;
        raw->file_length = bytes.size();
        raw->type = 1;
        // The metadata step is called directly because a failed open gives back just a null
        // pointer and not the error text. The full open is tried afterwards on the same bytes.
        errinfo *e = GetVdfMetadataProperties(raw);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(std::string(e->text).find(row.text), std::string::npos) << e->text;
        msg_free(e);
        FreeVdfHandle(raw);
        EXPECT_EQ(open_bytes(bytes), nullptr);
        // The section check alone says the same of the first 320 KiB.
        try {
            VdfCheckHeaderSection(bytes.data(), kVdfCheckedSection);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &x) {
            EXPECT_NE(std::string(x.what()).find(row.text), std::string::npos) << x.what();
        }
    }
    EXPECT_NO_THROW(VdfCheckHeaderSection(good.data(), kVdfCheckedSection));
    // The checked section ends with the second region table, at 256 KiB + 64 KiB = 320 KiB. One
    // byte less leaves that table incomplete, which must be refused even though the bytes are
    // good.
    EXPECT_THROW(VdfCheckHeaderSection(good.data(), kVdfCheckedSection - 1), std::runtime_error);
}

TEST(BlockVhdxReader, LocatorTextsOfFourBytesPerCharacterRead)
{
    // The older form: each text takes 4 bytes a character, its length counts
    // them all, the second half zeros.
    Images images;
    auto diff = images.differencing();
    uint8_t *loc = diff.data() + kLocator;
    const std::pair<std::wstring, std::wstring> pairs[] = {{L"parent_linkage", L"{p}"},
                                                           {L"relative_path", L"older.vhdx"}};
    // The texts start behind the 20-byte header and two 12-byte entries, at 44. Both positions
    // count from the start of the locator.
    int text = 20 + 12 * 2, entry = 20;
    // Clears the old entries and texts. The loop writes just the first half of each text's space,
    // so the zeros of the second half come from here.
    std::memset(loc + entry, 0, 4096);
    for (const auto &[key, value] : pairs) {
        // "parent_linkage" has 14 characters and is given 56 bytes, of which the first 28 hold
        // UTF-16 text. Its value "{p}" gets 12, so the second pair's texts start at 44 + 56 + 12 =
        // 112.
        int key_bytes = 4 * static_cast<int>(key.size()),
            value_bytes = 4 * static_cast<int>(value.size());
        for (size_t i = 0; i < key.size(); ++i)
            Utilities::WriteUInt16LE(static_cast<uint16_t>(key[i]), loc,
                                     text + 2 * static_cast<int>(i));
        for (size_t i = 0; i < value.size(); ++i)
            Utilities::WriteUInt16LE(static_cast<uint16_t>(value[i]), loc,
                                     text + key_bytes + 2 * static_cast<int>(i));
        Utilities::WriteUInt32LE(static_cast<uint32_t>(text), loc, entry);
        Utilities::WriteUInt32LE(static_cast<uint32_t>(text + key_bytes), loc, entry + 4);
        Utilities::WriteUInt16LE(static_cast<uint16_t>(key_bytes), loc, entry + 8);
        Utilities::WriteUInt16LE(static_cast<uint16_t>(value_bytes), loc, entry + 10);
        entry += 12;
        // After the last pair this is the locator's full length: 112 + 52 + 40 = 204. The item
        // length in the metadata table is set from it, as texts beyond the item would be refused.
        text += key_bytes + value_bytes;
    }
    // The table's sixth entry (the locator) gets its new length.
    Utilities::WriteUInt32LE(static_cast<uint32_t>(text), diff.data(), 3145728 + 32 + 5 * 32 + 20);
    VdfHandle *h = open_bytes(diff);
    ASSERT_NE(h, nullptr);
    // The name must end at its tenth character, without the zero padding that its stated length of
    // 40 bytes includes.
    EXPECT_STREQ(h->parent_relative_path, L"older.vhdx");
    CloseVdfHandle(h);
}

TEST(BlockVhdxReader, QemuMadeFiles)
{
    if (!have("/usr/bin/qemu-img") || !have("/usr/bin/qemu-io"))
        GTEST_SKIP() << "no qemu";
    std::string dir = testutil::make_temp_dir("blkqemu");
    int status = -1;
    // The write goes to 6295552, which is 6 MiB + 4096: block 3 of the image, 4 KiB in. No other
    // block gets data, and the discarded output of qemu-io keeps the captured text to errors.
    std::string out = testutil::run_output(
        "cd " + dir +
            " && qemu-img create -q -f vhdx -o block_size=2M q.vhdx 64M && "
            "qemu-io -f vhdx -c 'write -P 0xab 6295552 4096' q.vhdx >/dev/null && "
            "qemu-img create -q -f vpc -o subformat=fixed f.vhd 10M && "
            "qemu-img create -q -f vpc -o subformat=dynamic d.vhd 10M 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    // Widens the path one char at a time, which is enough for an ASCII temporary path.
    std::wstring base(dir.begin(), dir.end());

    VdfHandle *h = OpenVdfHandle((base + L"/q.vhdx").c_str(), true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->disk_type, 1u);
    EXPECT_EQ(h->chunk_ratio, 2048u);
    EXPECT_EQ(h->virtual_disk_size, 64ull << 20);
    // The translation is checked against the file itself: the first and the last byte of the
    // written 4 KiB must be found at the returned offset.
    uint64_t at = VdfVirtualToFileOffset(h, 6295552);
    ASSERT_NE(at, 0u);
    std::string file = testutil::read_file(dir + "/q.vhdx");
    EXPECT_EQ(static_cast<uint8_t>(file[at]), 0xab);
    EXPECT_EQ(static_cast<uint8_t>(file[at + 4095]), 0xab);
    // Block 0 was never written, so qemu has given it no place in the file.
    EXPECT_EQ(VdfVirtualToFileOffset(h, 0), 0u);
    CloseVdfHandle(h);

    h = OpenVdfHandle((base + L"/f.vhd").c_str(), true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, 0);
    EXPECT_EQ(h->disk_type, 0u);
    EXPECT_EQ(h->block_size, 2097152u);
    EXPECT_EQ(h->logical_sector_size, 512u);
    EXPECT_EQ(h->sector_bitmap_bytes_per_block, 512u);
    // A fixed VHD is the raw disk followed by a footer, so there is no allocation table to load.
    EXPECT_EQ(h->bat, nullptr);
    // At least, not exactly, 10 MiB: qemu-img may round a VHD's size up to a whole disk geometry.
    EXPECT_GE(h->virtual_disk_size, 10ull << 20);
    CloseVdfHandle(h);

    EXPECT_EQ(OpenVdfHandle((base + L"/d.vhd").c_str(), true), nullptr);
}

// qemu-img's VHD files carry the checksums the format defines: the footer's,
// and for a dynamic disk the footer copy's and the dynamic header's. Each
// unflipped file reads (a fixed disk opens; a dynamic one is refused only as
// a disk type the reader does not serve); one byte flipped anywhere a
// checksum covers refuses it with a text naming what was damaged.
TEST(BlockVhdReader, QemuFootersAndDynamicHeadersAreChecked)
{
    if (!have("/usr/bin/qemu-img"))
        GTEST_SKIP() << "no qemu-img";
    std::string dir = testutil::make_temp_dir("blkvhd");
    int status = -1;
    // Random content makes the later byte comparison meaningful, and force_size=on keeps the disk
    // at exactly the raw file's size instead of rounding it to a geometry.
    std::string out = testutil::run_output(
        "cd " + dir +
            " && head -c 4194304 /dev/urandom > raw && "
            "qemu-img convert -q -f raw -O vpc -o subformat=fixed,force_size=on raw f.vhd && "
            "qemu-img convert -q -f raw -O vpc -o subformat=dynamic raw d.vhd && "
            "qemu-img create -q -f vpc -o subformat=dynamic e.vhd 10M 2>&1",
        &status);
    ASSERT_EQ(status, 0) << out;
    auto bytes_of = [&](const char *name) {
        std::string file = testutil::read_file(dir + "/" + name);
        return std::vector<uint8_t>(file.begin(), file.end());
    };
    // The footer-read step's error text over the bytes, or "" when it passed.
    auto footer_error = [](std::vector<uint8_t> &bytes) {
        // Like the VHDX rows, this runs the metadata step directly to get at its text; type 0
        // selects the VHD path. The handle only borrows the stack stream, and on success the error
        // is null, which msg_free is given as well.
        MemoryStream stream(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
        auto *raw = static_cast<VdfHandle *>(std::calloc(1, sizeof(VdfHandle)));
        raw->stream = &stream;
        raw->file_length = bytes.size();
        raw->type = 0;
        errinfo *e = GetVdfMetadataProperties(raw);
        std::string text = e ? e->text : "";
        msg_free(e);
        FreeVdfHandle(raw);
        return text;
    };

    // Unflipped: the fixed disk opens with the raw file's bytes in place.
    const std::string raw = testutil::read_file(dir + "/raw");
    std::vector<uint8_t> fixed = bytes_of("f.vhd");
    ASSERT_EQ(fixed.size(), raw.size() + 512);
    EXPECT_EQ(footer_error(fixed), "");
    VdfHandle *h = open_bytes(fixed);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->virtual_disk_size, raw.size());
    // In a fixed disk, block n lies at n times the block size, so block 1 is at 2 MiB.
    EXPECT_EQ(VdfGetBlockFileOffset(h, 1), 2097152u);
    EXPECT_EQ(std::memcmp(fixed.data(), raw.data(), raw.size()), 0);
    CloseVdfHandle(h);
    for (const char *name : {"d.vhd", "e.vhd"}) {
        std::vector<uint8_t> dynamic = bytes_of(name);
        // Getting as far as the refusal of the disk type shows that the footer, its copy and the
        // dynamic header all passed their checks. It is the baseline for the dynamic rows below.
        EXPECT_NE(footer_error(dynamic).find("Found invalid VHD property value."),
                  std::string::npos)
            << name;
    }

    const std::vector<uint8_t> d = bytes_of("d.vhd");
    const size_t fixed_footer = fixed.size() - 512, dyn_footer = d.size() - 512;
    // The footer stores the dynamic header's place at byte 16, big-endian. The footer copy takes
    // the file's first 512 bytes, so the header follows at 512.
    const size_t header = Utilities::ReadUInt64BE(d.data(), static_cast<int>(dyn_footer) + 16);
    ASSERT_EQ(header, 512u);
    struct {
        const char *what;
        bool dynamic;
        size_t at;
        const char *text;
    } rows[] = {
        {"fixed footer current size", false, fixed_footer + 48,
         "VHD footer checksum does not match: the image is damaged."},
        {"fixed footer checksum field", false, fixed_footer + 66,
         "VHD footer checksum does not match"},
        {"fixed footer last reserved byte", false, fixed_footer + 511,
         "VHD footer checksum does not match"},
        {"dynamic footer disk type", true, dyn_footer + 63, "VHD footer checksum does not match"},
        {"dynamic footer unique id", true, dyn_footer + 70, "VHD footer checksum does not match"},
        {"footer copy size", true, 40, "VHD footer copy checksum does not match"},
        {"footer copy cookie", true, 2, "VHD footer copy has no signature"},
        {"footer copy checksum field", true, 67, "VHD footer copy checksum does not match"},
        {"dynamic header block size", true, header + 33,
         "VHD dynamic header checksum does not match: the image is damaged."},
        {"dynamic header table offset", true, header + 20,
         "VHD dynamic header checksum does not match"},
        {"dynamic header checksum field", true, header + 36,
         "VHD dynamic header checksum does not match"},
        {"dynamic header parent locator", true, header + 1023,
         "VHD dynamic header checksum does not match"},
        {"dynamic header cookie", true, header + 7, "VHD dynamic header has no signature"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = row.dynamic ? d : fixed;
        // The checksums are left as they were, so the changed byte itself must be caught. In the
        // cookie rows the signature is reported instead, which shows that it is tested ahead of
        // the checksum.
        bytes[row.at] ^= 0x10;
        const std::string text = footer_error(bytes);
        EXPECT_NE(text.find("Unable to get metadata properties of VHDx/ VHD file , Err - "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(row.text), std::string::npos) << text;
        EXPECT_EQ(open_bytes(bytes), nullptr);
    }

    // A dynamic header placed outside the file under a right footer checksum.
    std::vector<uint8_t> moved = d;
    // The header is 1024 bytes long. At 0 it would overlap the footer copy, at size - 1024 it
    // would run into the final 512-byte footer, and 2^63 is negative when taken as signed.
    for (uint64_t at : {uint64_t{0}, uint64_t{moved.size() - 1024}, uint64_t{1} << 63}) {
        for (int k = 0; k < 8; ++k)
            moved[dyn_footer + 16 + static_cast<size_t>(k)] = static_cast<uint8_t>(at >>
                                                                                   (56 - 8 * k));
        // The sum is taken after the new offset is in place and leaves out the checksum field at
        // 64. Both are stored high byte first, and each pass rewrites them whole, so nothing
        // carries over from the previous one.
        const uint32_t sum = VdfVhdChecksum(moved.data() + dyn_footer, 512, 64);
        for (int k = 0; k < 4; ++k)
            moved[dyn_footer + 64 + static_cast<size_t>(k)] = static_cast<uint8_t>(sum >>
                                                                                   (24 - 8 * k));
        EXPECT_NE(footer_error(moved).find("VHD dynamic header lies outside the file."),
                  std::string::npos)
            << at;
    }
}

}  // namespace

namespace {

// A write-side handle over bytes in memory (a stream that does not move on as
// it writes): a BAT of four 192 KiB blocks whose first block goes at 4,096.
struct WriteSide {
    // The stream is built on this buffer's address, so the buffer must be declared before it and
    // never resized.
    std::vector<uint8_t> file = std::vector<uint8_t>(2 << 20);
    std::vector<uint8_t> bat = std::vector<uint8_t>(32), data = std::vector<uint8_t>(196608);
    MemoryStream stream{file.data(), 0, static_cast<int32_t>(file.size())};
    // make_unique value-initializes the handle, so fields not set in the constructor start at
    // zero.
    std::unique_ptr<VdfHandle> h = std::make_unique<VdfHandle>();
    WriteSide()
    {
        SetImageSectorSize(512);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 3);
        // A bitmap pattern unlike the block data, so that a swapped order of bitmap and data would
        // show in the file.
        std::memset(h->bitmap, 0xA5, 512);
        h->block_size = 196608;
        h->bat = bat.data();
        h->bat_length = bat.size();
        h->stream = &stream;
        h->next_free_offset = 4096;
        h->block_data = data.data();
        h->block_data_length = 196608;
    }
};

}  // namespace

TEST(BlockVdfWriteSide, BlocksLandOnceAfterTheirBitmaps)
{
    constexpr uint64_t kB = 196608;
    WriteSide w;
    // A stored block is a 512-byte bitmap followed by 196,608 bytes of data, so the next one
    // starts at 4096 + 512 + 196608 = 201216.
    const uint64_t first = 4096, second = 4096 + 512 + kB;
    // An address inside block 3 is enough to allocate the whole block. The returned offset, also
    // stored at 3 * 8 = 24 in the BAT, is that of the bitmap, and the data follows 512 bytes
    // later.
    EXPECT_EQ(VdfAllocateBlock(w.h.get(), 3 * kB + 7), first);
    EXPECT_EQ(std::vector<uint8_t>(w.file.begin() + 4096, w.file.begin() + 4608),
              std::vector<uint8_t>(512, 0xA5));
    EXPECT_EQ(std::vector<uint8_t>(w.file.begin() + 4608, w.file.begin() + 4608 + kB), w.data);
    EXPECT_EQ(Utilities::ReadUInt64LE(w.bat.data(), 24), first);
    // The same block again is found, not written anew.
    w.data.assign(w.data.size(), 0);
    EXPECT_EQ(VdfAllocateBlock(w.h.get(), 3 * kB + 60000), first);
    EXPECT_EQ(w.h->next_free_offset, second);
    EXPECT_NE(w.file[4608 + 1], 0);
    // Places in the file go by order of allocation, not by block number: block 0 lands behind
    // block 3.
    EXPECT_EQ(VdfAllocateBlock(w.h.get(), 0), second);
    EXPECT_EQ(w.h->next_free_offset, second + 512 + kB);

    EXPECT_EQ(VdfDynamicBlockOffset(w.h.get(), 3 * kB + 7), first + 512 + 7);
    EXPECT_EQ(VdfDynamicBlockOffset(w.h.get(), 100), second + 512 + 100);
    // Looking up a block that has no place gives 0 and allocates nothing. Past the table a lookup
    // also gives 0, whereas an allocation there throws.
    EXPECT_EQ(VdfDynamicBlockOffset(w.h.get(), kB), 0u);
    EXPECT_EQ(VdfDynamicBlockOffset(w.h.get(), 10 * kB), 0u);
    EXPECT_THROW(VdfAllocateBlock(w.h.get(), 10 * kB), std::runtime_error);
    // The first block past the four-entry BAT.
    EXPECT_EQ(VdfDynamicBlockOffset(w.h.get(), 4 * kB), 0u);
    EXPECT_THROW(VdfAllocateBlock(w.h.get(), 4 * kB), std::runtime_error);
}

// The same range is marked with a byte's first sector in its highest bit or in its lowest. Sectors
// 2 to 4 are 0x20 + 0x10 + 0x08 = 0x38 one way and 0x04 + 0x08 + 0x10 = 0x1C the other.
TEST(BlockVdfWriteSide, BitmapRangesInBothBitOrders)
{
    SetImageSectorSize(512);
    const int64_t base = 1 << 20;
    struct Case {
        int64_t start, length;
        bool msb_first;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {base + 1024, 1536, true, {0x38, 0x00}},  // sectors 2 to 4
        {base + 1024, 1536, false, {0x1C, 0x00}},
        {base + 3584, 1024, true, {0x01, 0x80}},  // sectors 7 and 8
        {base + 3584, 1024, false, {0x80, 0x01}},
        {base + 100, 10, true, {0x80, 0x00}},  // a part of sector 0 marks it
        {base + 100, 10, false, {0x01, 0x00}},
        {base + 7680, 512, false, {0x00, 0x80}},  // the last sector
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bitmap(2);
        StreamExtent e{c.start, c.length, 0, 0};
        VdfSetBitmapRanges(bitmap.data(), 2, e, base, c.msb_first);
        EXPECT_EQ(bitmap, c.bytes) << c.start << " " << c.msb_first;
        // The call also changes the extent it is given, making its start relative to the block;
        // callers must not go on using it as a disk address.
        EXPECT_EQ(e.start, c.start - base);
    }
    std::vector<uint8_t> bitmap(2);
    // Starts in sector 15 and runs on into sector 16, while two bytes have bits for sectors 0 to
    // 15. The call must throw, not write past the bitmap.
    StreamExtent past{base + 7680, 1024, 0, 0};
    EXPECT_THROW(VdfSetBitmapRanges(bitmap.data(), 2, past, base, false), std::runtime_error);
}
