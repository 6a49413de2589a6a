// The extent builder core and the GPT disk around a volume: the layout
// numbers as tables, and sgdisk reading a written disk.
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/gpt.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "testutil/testfiles.h"

namespace {

using namespace blocktest;

uint8_t *filled(size_t n, uint8_t v)
{
    auto *p = new uint8_t[n];
    std::memset(p, v, n);
    return p;
}

// A builder whose layout is whatever the test lists. Build() reaches the list through FixExtents,
// so pieces, total and fail have to be set before it is called.
class ListedBuilder : public StreamBuilder {
public:
    std::vector<std::pair<int64_t, uint8_t>> pieces;  // start, fill byte; 512 each
    int64_t total = 8192;
    bool fail = false;
    void FixExtents(int64_t &length, BuilderExtentList &extents) override
    {
        length = total;
        for (auto [start, v] : pieces)
            extents.push_back(new BuilderBufferExtent(start, 512, filled(512, v)));
        if (fail)
            throw std::runtime_error("layout broke");
    }
};

// Delivers nothing although the reader is inside it.
class EmptyHandedExtent : public BuilderExtent {
public:
    EmptyHandedExtent() : BuilderExtent(0, 512) {}
    void PrepareForRead() override {}
    // Zero bytes for a position inside [0, 512) is no progress, and a read loop that merely
    // repeats until it has enough would never end.
    int32_t Read(int64_t, uint8_t *, int32_t, int32_t) override { return 0; }
    void ReleaseBuffers() override {}
};

std::vector<uint8_t> read_at(Stream &s, int64_t pos, int32_t n)
{
    std::vector<uint8_t> out(static_cast<size_t>(n));
    s.SetPosition(pos);
    EXPECT_EQ(s.ReadFully(out.data(), 0, n), static_cast<uint32_t>(n));
    return out;
}

TEST(BlockBuilder, ExtentsGapsAndEnd)
{
    ListedBuilder b;
    b.pieces = {{4096, 0xB2}, {0, 0xA1}};  // listed out of order
    std::unique_ptr<BuiltStream> s(b.Build());
    std::vector<uint8_t> all(8192, 0xFF);
    ASSERT_EQ(s->Read(all.data(), 0, 8192), 8192);
    for (size_t i = 0; i < all.size(); ++i) {
        uint8_t want = i < 512 ? 0xA1 : (i >= 4096 && i < 4608 ? 0xB2 : 0);
        ASSERT_EQ(all[i], want) << i;
    }
    // The position is now 8192, equal to the length; even one byte more is an exception here, not
    // a return of 0.
    EXPECT_EQ(thrown_text([&] { s->Read(all.data(), 0, 1); }),
              "BuiltStream:: reading beyond the length");
    s->SetPosition(8150);
    EXPECT_EQ(s->Read(all.data(), 0, 100), 42);
    s->SetPosition(100);
    EXPECT_EQ(s->Read(all.data(), 0, 0), 0);
    EXPECT_EQ(s->GetPosition(), 100);
    // Origin 2 counts from the end, 8192 - 10 = 8182. The unknown origin 5 below is taken as an
    // absolute position: relative to 8182 it would give 8282.
    EXPECT_EQ(s->Seek(-10, 2), 8182);
    EXPECT_EQ(s->Seek(100, 5), 100);
    s->SetLength(0);
    EXPECT_EQ(s->GetLength(), 8192);
    EXPECT_EQ(text_of(s->GetExtents()), "{0,512}{4096,512}");
    EXPECT_EQ(thrown_text([&] { s->Write(all.data(), 0, 1); }), "Operation Notsupported");

    ListedBuilder none;
    std::unique_ptr<BuiltStream> zeros(none.Build());
    EXPECT_TRUE(zeros->GetExtents().empty());
    std::vector<uint8_t> z(8192, 0xFF);
    EXPECT_EQ(zeros->Read(z.data(), 0, 8192), 8192);
    EXPECT_EQ(std::vector<uint8_t>(8192, 0), z);

    // Equal starts keep the builder's order.
    ListedBuilder same;
    // Both pieces cover the same 512 bytes, so the byte read tells which one wins; a sort that
    // reordered equal starts could return 2.
    same.pieces = {{0, 1}, {0, 2}};
    std::unique_ptr<BuiltStream> first(same.Build());
    uint8_t one = 0;
    first->Read(&one, 0, 1);
    EXPECT_EQ(one, 1);
}

TEST(BlockBuilder, FailuresArePlainAndBounded)
{
    ListedBuilder broken;
    broken.pieces = {{0, 1}};
    broken.fail = true;
    EXPECT_EQ(thrown_text([&] { broken.Build(); }), "<plain>");

    // A second pass is refused: the first released the buffers it would need.
    ListedBuilder once;
    once.pieces = {{0, 7}};
    std::unique_ptr<BuiltStream> image(once.Build());
    std::vector<uint8_t> all(8192);
    ASSERT_EQ(image->Read(all.data(), 0, 8192), 8192);
    image->SetPosition(0);
    EXPECT_EQ(thrown_text([&] { image->Read(all.data(), 0, 8192); }), "<plain>");

    // An extent that delivers nothing inside its range is an error, not a hang.
    BuiltStream s(1024, {new EmptyHandedExtent});
    uint8_t buf[16];
    EXPECT_EQ(thrown_text([&] { s.Read(buf, 0, 16); }), "<plain>");
}

TEST(BlockBuilder, RangesToBlockRanges)
{
    // Each extent is widened to the 2 MiB blocks it touches. In the first row the starts fall in
    // blocks 0, 1 and 8388608 / 2097152 = 4, and the neighbours 0 and 1 join into {0,2}. In the
    // second, 1000 + 2097152 ends 1000 bytes into block 1, so two blocks are needed. The
    // zero-length extent of the third row touches no block.
    struct {
        ExtentList in;
        const char *want;
    } rows[] = {
        {L({{0, 512}, {2097152, 512}, {8388608, 1}}), "{0,2}{4,1}"},
        {L({{1000, 2097152}}), "{0,2}"},
        {L({{0, 0}, {4194304, 10}}), "{2,1}"},
        {{}, ""},
    };
    for (const auto &r : rows) {
        std::string got;
        for (const auto &range : RangesToBlockRanges(r.in, 2097152))
            got += "{" + std::to_string(range.start) + "," + std::to_string(range.length) + "}";
        EXPECT_EQ(got, r.want) << text_of(r.in);
    }
}

TEST(BlockGpt, Geometry)
{
    // 500 MiB is 1024000 sectors, and 1024000 / (16 * 63) = 1015.9 is cut to 1015. The second size
    // lies one byte above what 64 heads, 63 sectors and 1024 cylinders can address, so 128 heads
    // are chosen and 4128768 / (128 * 63) gives exactly 512 cylinders.
    struct {
        int64_t size;
        int heads, cylinders;
    } rows[] = {{500ll << 20, 16, 1015}, {(2016ll << 20) + 1, 128, 512}};
    for (const auto &r : rows) {
        DiskGeometry g = DiskGeometry::ForCapacity(r.size);
        EXPECT_EQ(g.heads, r.heads) << r.size;
        EXPECT_EQ(g.cylinders, r.cylinders) << r.size;
        EXPECT_EQ(g.sectors_per_track, 63);
    }
    EXPECT_EQ(thrown_text([] { DiskGeometry::ForCapacity(1 << 30).LbaToChs(-1); }),
              "Logical Block Address is negative\n");
}

// Rounds up to a multiple of 4 MiB and leaves a multiple as it is: 8625620480 becomes 8627683328,
// as in the second row of LayoutNumbers.
uint64_t rounded(uint64_t d)
{
    return (d + 4194303) / 4194304 * 4194304;
}

// The entry's 128 bytes; a name past 36 units stays inside them.
TEST(BlockGpt, PartitionEntryBytes)
{
    GptPartitionEntry entry;
    Utilities::ParseGuid("{EBD0A0A2-B9E5-4433-87C0-68B6B72699C7}", &entry.type_guid);
    entry.first_lba = 4096;
    entry.last_lba = 0x0102030405060708ull;
    entry.attributes = 1;
    // The name field, bytes 56 to 127, holds 36 two-byte units; the 40 given here would run on to
    // byte 135 if they were not cut.
    entry.name = std::wstring(40, L'n');
    std::vector<uint8_t> bytes(256, 0xEE);
    entry.Write(bytes.data(), 0);
    const uint8_t type[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                              0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    EXPECT_EQ(0, std::memcmp(bytes.data(), type, 16));
    EXPECT_EQ(Utilities::ReadUInt64LE(bytes.data(), 32), 4096u);
    EXPECT_EQ(Utilities::ReadUInt64LE(bytes.data(), 40), 0x0102030405060708ull);
    EXPECT_EQ(Utilities::ReadUInt64LE(bytes.data(), 48), 1u);
    EXPECT_EQ(bytes[56], 'n');
    EXPECT_EQ(bytes[56 + 2 * 35], 'n');
    EXPECT_EQ(bytes[128], 0xEE);
}

TEST(BlockGpt, LayoutNumbers)
{
    // d is the volume plus 2 MiB in front, 67 sectors and a reserve behind: 128 MiB for the 100
    // GiB row, 32 MiB for the 8 GiB row. s is d rounded to 4 MiB. The backup header takes the last
    // sector of s, but the partition end comes from d: 107510531584 / 512 - 34 = 209981473. Zeros
    // in the 3 TiB row switch the exact comparisons off.
    struct Row {
        uint64_t volume, d, s, backup_lba, last_lba;
        uint32_t mbr_count;
        int end_cyl, end_head, end_sector;
    } rows[] = {
        {107374182400ull, 107510531584ull, 107512594432ull, 209985535, 209981473, 209981473, 1023,
         254, 63},
        {8589934592ull, 8625620480ull, 8627683328ull, 16850943, 16846881, 16846881, 1023, 254, 63},
        // Past 2 TiB the 32-bit sector count says "all of it".
        {3ull << 40, 0, 0, 0, 0, 0xFFFFFFFFu, 1023, 254, 63},
    };
    for (const Row &r : rows) {
        uint64_t d = GetGptDiskSize(r.volume, 512);
        uint64_t s = rounded(d);
        if (r.d) {
            EXPECT_EQ(d, r.d);
            EXPECT_EQ(s, r.s);
        }
        DiskGeometry g =
            DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(static_cast<int64_t>(s)),
                                           static_cast<int64_t>(s));
        // No source is set, so the reads below keep to the partitioning sectors and leave the
        // volume's range alone.
        GptVolumeBuilder builder(s, g, d);
        std::unique_ptr<BuiltStream> disk(builder.Build());
        ASSERT_EQ(disk->GetLength(), static_cast<int64_t>(s));
        uint64_t sectors = s / 512;

        auto mbr = read_at(*disk, 0, 512);
        EXPECT_EQ(mbr[510], 0x55);
        EXPECT_EQ(mbr[511], 0xAA);
        const uint8_t *rec = mbr.data() + 446;
        EXPECT_EQ(rec[4], 0xEE);
        EXPECT_EQ(le(rec + 8, 4), 1u);
        EXPECT_EQ(le(rec + 12, 4), r.mbr_count) << r.volume;
        // Start CHS of LBA 1 is 0/0/2; the end is clamped.
        EXPECT_EQ(rec[1], 0);
        EXPECT_EQ(rec[2], 2);
        EXPECT_EQ(rec[3], 0);
        EXPECT_EQ(rec[5], r.end_head);
        // The sector byte carries the cylinder's top two bits: 1023 >> 8 = 3, shifted to 192 and
        // joined with 63 gives 255. The low eight bits follow in the next byte.
        EXPECT_EQ(rec[6], ((r.end_cyl >> 8) << 6) | r.end_sector);
        EXPECT_EQ(rec[7], r.end_cyl & 0xFF);

        auto primary = read_at(*disk, 512, 512);
        auto backup = read_at(*disk, static_cast<int64_t>(s) - 512, 512);
        auto entries = read_at(*disk, 1024, 16384);
        auto backup_entries = read_at(*disk, static_cast<int64_t>(s) - 16896, 16384);
        EXPECT_EQ(entries, backup_entries);
        // The update function works on the bare register, so the caller supplies the all-ones
        // start and the final inversion.
        uint32_t entries_crc = ~Utilities::Crc32Update(0xFFFFFFFFu, entries.data(), 0, 16384);
        for (auto *h : {&primary, &backup}) {
            EXPECT_EQ(std::memcmp(h->data(), "EFI PART", 8), 0);
            EXPECT_EQ(le(h->data() + 88, 4), entries_crc);
            // The header checksum covers 92 bytes with its own field taken as zero, so the sum is
            // made over a copy in which that field is cleared.
            std::vector<uint8_t> copy(h->begin(), h->begin() + 92);
            uint32_t stored = static_cast<uint32_t>(le(copy.data() + 16, 4));
            std::memset(copy.data() + 16, 0, 4);
            EXPECT_EQ(~Utilities::Crc32Update(0xFFFFFFFFu, copy.data(), 0, 92), stored);
            // Two sectors of MBR and header plus 32 of entries put the first usable sector at 34;
            // the backup side mirrors this, its entries starting at sectors - 33.
            EXPECT_EQ(le(h->data() + 40, 8), 34u);
            EXPECT_EQ(le(h->data() + 48, 8), sectors - 34);
        }
        EXPECT_EQ(le(primary.data() + 24, 8), 1u);
        EXPECT_EQ(le(primary.data() + 32, 8), sectors - 1);
        EXPECT_EQ(le(primary.data() + 72, 8), 2u);
        EXPECT_EQ(le(backup.data() + 24, 8), sectors - 1);
        EXPECT_EQ(le(backup.data() + 72, 8), sectors - 33);
        if (r.backup_lba) {
            EXPECT_EQ(le(backup.data() + 24, 8), r.backup_lba);
            EXPECT_EQ(le(entries.data() + 40, 8), r.last_lba);
        }
        EXPECT_EQ(le(entries.data() + 32, 8), 4096u);
        EXPECT_EQ(std::memcmp(entries.data() + 56, "p\0r\0i\0m\0a\0r\0y\0\0\0", 16), 0);
        EXPECT_EQ(builder.GetPartitionOffset(), 2097152u);
    }
}

TEST(BlockGpt, SgdiskReadsTheDiskAndThePartitionHoldsTheVolume)
{
    if (access("/usr/sbin/sgdisk", X_OK) != 0)
        GTEST_SKIP() << "no sgdisk";
    const int64_t volume = 64ll << 20;
    PatternStream plain(volume);
    // Data at the head, in the middle and in the very last 4 KiB, with holes between, so both ends
    // of the partition carry real bytes. Both streams are declared before the disk and so outlive
    // it.
    SparseWrapperStream source(&plain, L({{0, 65536}, {10 << 20, 3 << 20}, {volume - 4096, 4096}}));
    uint64_t d = GetGptDiskSize(volume, 512);
    uint64_t s = rounded(d);
    DiskGeometry g =
        DiskGeometry::WithCylindersFor(DiskGeometry::ForCapacity(static_cast<int64_t>(s)),
                                       static_cast<int64_t>(s));
    GptVolumeBuilder builder(s, g, d);
    builder.SetSource(&source);
    std::unique_ptr<BuiltStream> disk(builder.Build());
    std::string dir = testutil::make_temp_dir("blkgpt");
    ASSERT_TRUE(write_sparse(*disk, dir + "/disk"));

    int status = -1;
    std::string verify = testutil::run_output("/usr/sbin/sgdisk -v " + dir + "/disk 2>&1", &status);
    EXPECT_EQ(status, 0) << verify;
    EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    std::string print = testutil::run_output("/usr/sbin/sgdisk -p " + dir + "/disk 2>&1", &status);
    EXPECT_NE(print.find("4096"), std::string::npos) << print;
    EXPECT_NE(print.find("primary"), std::string::npos) << print;
    // For 64 MiB, d is 102794752, so sgdisk has to show 102794752 / 512 - 34 = 200737 as the
    // partition's last sector.
    EXPECT_NE(print.find(std::to_string(d / 512 - 34)), std::string::npos) << print;

    // Bytes at 2 MiB + x are the volume's inside its extents, zeros outside.
    std::string raw = testutil::read_file(dir + "/disk");
    ASSERT_EQ(raw.size(), s);
    // The offsets sit on the edges: 65535 is the last byte of the first extent and 65536 the first
    // zero; 13 MiB is the first byte behind the middle extent.
    for (int64_t x : std::vector<int64_t>{0, 65535, 65536, (10 << 20) + 77, 13 << 20, volume - 1}) {
        bool inside = x < 65536 || (x >= (10 << 20) && x < (13 << 20)) || x >= volume - 4096;
        uint8_t want = inside ? pattern_byte(x) : 0;
        EXPECT_EQ(static_cast<uint8_t>(raw[static_cast<size_t>(2097152 + x)]), want) << x;
    }
}

}  // namespace
