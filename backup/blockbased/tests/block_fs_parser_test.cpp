// The used-block maps against images that mke2fs and mkfs.xfs make in the
// test's directory, checked with dumpe2fs and xfs_db; damaged images fail.
#include <endian.h>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "backup/blockbased/volume/fs_parser.h"
#include "backup/blockbased/tests/block_test_util.h"
#include "testutil/testfiles.h"

namespace {

using blocktest::have;
using blocktest::text_of;

// Passes the list through AppendExtent again so that touching ranges become one. The ext parser
// may report neighbouring ranges separately, while the expected list is built joined, so the two
// compare equal only after this.
ExtentList merged(const ExtentList &in)
{
    ExtentList out;
    for (const StreamExtent &e : in)
        AppendExtent(out, e.start, e.length);
    return out;
}

// Runs of true as byte extents.
ExtentList runs_of(const std::vector<bool> &used, uint64_t block_size)
{
    // Appends one block at a time and leaves the joining to AppendExtent: with 4096-byte blocks,
    // used blocks 0, 1 and 3 become {0,8192} and {12288,4096}.
    ExtentList out;
    for (size_t b = 0; b < used.size(); ++b)
        if (used[b])
            AppendExtent(out, static_cast<int64_t>(b * block_size),
                         static_cast<int64_t>(block_size));
    return out;
}

// Reads the number after the first occurrence of name. A missing name gives 0, the same as a real
// zero, but a name followed by no number makes stoull throw. Pass enough of the label, such as
// "agblocks = ", that no earlier text matches.
uint64_t field(const std::string &text, const std::string &name)
{
    const size_t at = text.find(name);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size()));
}

// Block ranges "a-b, c" as marks.
void mark_list(const std::string &list, std::vector<bool> &used, bool value)
{
    // Both ends of a range are included. Items without a digit are skipped, because a group with
    // nothing free prints an empty list.
    std::stringstream in(list);
    std::string item;
    while (std::getline(in, item, ',')) {
        if (item.find_first_of("0123456789") == std::string::npos)
            continue;
        // stoull skips the leading space and stops at the dash, so " 8193-8200" gives 8193 here
        // and 8200 below.
        const uint64_t a = std::stoull(item);
        const size_t dash = item.find('-');
        const uint64_t b = dash == std::string::npos ? a : std::stoull(item.substr(dash + 1));
        // The bound on used.size() keeps a range that runs past the block count from writing
        // outside the vector.
        for (uint64_t k = a; k <= b && k < used.size(); ++k)
            used[k] = value;
    }
}

// The reference values for one ext image. The extents are in bytes, inode_blocks counts blocks per
// group, and descriptor_size is in bytes.
struct Dumped {
    ExtentList used;
    int uninit_groups = 0;
    std::string uuid;
    uint64_t inode_blocks = 0, descriptor_size = 0;
};

// What dumpe2fs says is used; groups with an uninitialised bitmap wholly.
Dumped dumpe2fs_used(const std::string &image)
{
    const std::string text = testutil::run_output("dumpe2fs '" + image + "' 2>/dev/null");
    const uint64_t count = field(text, "Block count:"), size = field(text, "Block size:");
    const uint64_t first = field(text, "First block:");
    Dumped d;
    d.inode_blocks = field(text, "Inode blocks per group:");
    // Only a 64bit file system says its descriptor size.
    d.descriptor_size = field(text, "Group descriptor size:");
    // field gives 0 for the missing line, and descriptors are 32 bytes long without the 64bit
    // feature.
    if (d.descriptor_size == 0)
        d.descriptor_size = 32;
    // Every block starts as used and only the listed free ones are cleared, so a block that
    // dumpe2fs says nothing about stays in the expected map.
    std::vector<bool> used(count, true);
    std::istringstream lines(text);
    std::string line;
    bool uninit = false;
    uint64_t group_start = 0, group_end = 0;
    // A group's header line comes before its free list, so uninit carries the header's flag to the
    // list that follows. The list of an uninitialised group is ignored, which leaves the whole
    // group used.
    while (std::getline(lines, line)) {
        if (line.rfind("Group ", 0) == 0 && line.find("(Blocks ") != std::string::npos) {
            const size_t p = line.find("(Blocks ") + 8;
            group_start = std::stoull(line.substr(p));
            group_end = std::stoull(line.substr(line.find('-', p) + 1));
            uninit = line.find("BLOCK_UNINIT") != std::string::npos;
            d.uninit_groups += uninit;
        } else if (line.find("  Free blocks: ") == 0 && !uninit) {
            // 15 is the length of "  Free blocks: ". The two leading spaces tell a group's list
            // from the file system's total, which starts at the margin.
            mark_list(line.substr(15), used, false);
        }
        (void)group_start;
        (void)group_end;
    }
    // With 1 KiB blocks the first block is 1, so block 0 belongs to no group and still has to be
    // in the map.
    for (uint64_t k = 0; k < first && k < used.size(); ++k)
        used[k] = true;
    d.used = runs_of(used, size);
    const size_t u = text.find("Filesystem UUID:");
    if (u != std::string::npos) {
        // 16 is the length of the label, and the stream extraction drops the padding before the
        // UUID.
        std::istringstream w(text.substr(u + 16));
        w >> d.uuid;
    }
    return d;
}

// Writes the bytes as they are, so the caller puts them in disk order. A failed ASSERT returns
// only from this helper, and the calling test goes on.
void poke_at(int fd, const void *bytes, size_t n, uint64_t at)
{
    ASSERT_EQ(pwrite(fd, bytes, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
}

// Gives each test a directory of its own with a tree of files to put into images. The helpers open
// the image anew on each call, so a test can change bytes between two parses.
class FsParser : public testing::Test {
protected:
    void SetUp() override
    {
        dir_ = testutil::make_temp_dir("fsparser");
        ASSERT_FALSE(dir_.empty());
        content_ = dir_ + "/content";
        mkdir(content_.c_str(), 0700);
        // Has to exist before the loop below, since ofstream creates no directories.
        mkdir((content_ + "/sub").c_str(), 0700);
        // Files of several sizes leave holes and runs in the bitmaps.
        for (int i = 0; i < 40; ++i) {
            // Multiples of three go under sub and the rest to the top, so f1, f4 and so on up to
            // f37 are top-level files. The XFS prototype below names exactly those.
            std::ofstream f(content_ + (i % 3 ? "/f" : "/sub/f") + std::to_string(i),
                            std::ios::binary);
            // Sizes run from 1 byte for i = 0 to 308842 bytes for i = 39.
            f << std::string(static_cast<size_t>(i) * 7919 + 1, static_cast<char>('a' + i % 26));
        }
    }
    // Returns the parser's own result, 1 for a full map and 0 for a failure in these tests, or
    // -100 for an unknown type, which neither expectation accepts. It does not empty out, so a
    // test that reuses a filled list clears it first.
    int parse(const char *type, const std::string &image, ExtentList &out,
              FileSystemSummary &summary)
    {
        const FileSystemParser *p = FindFileSystemParser(type);
        if (!p)
            return -100;
        const int fd = open(image.c_str(), O_RDONLY);
        const int rc = p->GetUsedBlocks(fd, out, summary);
        close(fd);
        return rc;
    }
    // The type must be a registered one, as the lookup is used unchecked. The text is formatted
    // even when the read fails, so it means something only when rc is 0.
    std::string uuid_of(const char *type, const std::string &image, int *rc)
    {
        UuidFields u;
        const int fd = open(image.c_str(), O_RDONLY);
        *rc = FindFileSystemParser(type)->GetVolumeUuid(fd, u);
        close(fd);
        return FormatUuid(u);
    }

    std::string dir_, content_;
};

TEST(FsParserRegistry, NamesIgnoreCase)
{
    // ASSERT rather than EXPECT, because the next check reads through the pointer that the lookup
    // returns.
    for (const char *name : {"EXT4", "Ext3", "XFS", "ext4"})
        ASSERT_NE(FindFileSystemParser(name), nullptr) << name;
    // The entry keeps its lower-case name, whatever case was asked for.
    EXPECT_STREQ(FindFileSystemParser("EXT4")->name, "ext4");
    for (const char *name : {"ext2", "btrfs", ""})
        EXPECT_EQ(FindFileSystemParser(name), nullptr) << name;
}

// The rows vary block size, descriptor size and the placement of backup superblocks and
// descriptors, since these decide which blocks are taken by metadata. Each map must match dumpe2fs
// to the byte.
TEST_F(FsParser, ExtMapsEqualDumpe2fs)
{
    if (!have("/sbin/mke2fs") || !have("/sbin/dumpe2fs"))
        GTEST_SKIP() << "mke2fs or dumpe2fs is not installed";
    const struct {
        const char *type, *options, *size;
        bool whole;  // counted as wholly used
    } rows[] = {
        {"ext4", "-b 4096", "64M", false},
        {"ext4", "-b 1024", "40M", false},
        {"ext4", "-b 4096 -O ^64bit", "64M", false},
        {"ext4", "-b 1024 -O meta_bg,^resize_inode", "200M", false},
        {"ext4", "-b 1024 -O meta_bg,^resize_inode,^64bit", "300M", false},
        {"ext4", "-b 4096 -O meta_bg,^resize_inode -N 64", "300M", false},
        {"ext4", "-b 1024 -O sparse_super2", "40M", false},
        // The last of 33 groups starts the second meta group and holds a backup.
        {"ext4", "-b 1024 -O meta_bg,^resize_inode,^64bit,sparse_super2", "264M", false},
        {"ext4", "-b 1024 -O ^sparse_super,^resize_inode", "40M", false},
        {"ext4", "-b 4096", "1G", false},
        {"ext3", "-b 1024", "40M", false},
        {"ext3", "-b 4096", "64M", false},
        {"ext4", "-b 4096 -O bigalloc -C 16384", "64M", true},
        {"ext4", "-b 4096 -g 16384", "64M", true},
    };
    for (const auto &row : rows) {
        const std::string image = dir_ + "/ext.img";
        // Starting from no file keeps the length and bytes of an earlier, larger image out of this
        // row: a 300M row comes before a 40M one.
        unlink(image.c_str());
        int status = 0;
        testutil::run_output(std::string("mke2fs -F -q -t ") + row.type + " " + row.options +
                                 " -d '" + content_ + "' '" + image + "' " + row.size + " 2>&1",
                             &status);
        ASSERT_EQ(status, 0) << row.options;
        const Dumped want = dumpe2fs_used(image);
        ExtentList got;
        FileSystemSummary summary;
        ASSERT_EQ(parse(row.type, image, got, summary), 1) << row.options;
        // With bigalloc a bitmap bit stands for a cluster, here 16384 / 4096 = 4 blocks. The other
        // such row has 16384 blocks a group instead of the usual 32768. Both must give one extent
        // over the whole file system, {0,67108864} for 64M, and the remaining checks are skipped.
        if (row.whole) {
            EXPECT_EQ(text_of(got),
                      "{0," + std::to_string(summary.block_count * summary.block_size) + "}");
            continue;
        }
        EXPECT_EQ(text_of(merged(got)), text_of(want.used)) << row.type << " " << row.options;
        if (std::string(row.size) == "1G") {
            // 1G is eight groups of 128 MiB. The count makes sure that the row really holds
            // uninitialised groups; without them it would prove nothing about their handling.
            EXPECT_EQ(want.uninit_groups, 5);
        }
        int rc = -1;
        EXPECT_EQ(uuid_of(row.type, image, &rc), want.uuid);
        EXPECT_EQ(rc, 0);
        const char *text = FileSystemUuidText(summary.uuid);
        // The text can be null, so it is replaced before the comparison and a missing UUID shows
        // as a plain mismatch.
        EXPECT_EQ(text ? text : "(null)", want.uuid);
        // The summary's number already includes the 2: 512 inode table blocks would be reported as
        // 514.
        EXPECT_EQ(summary.inode_table_blocks_plus2, want.inode_blocks + 2) << row.options;
        EXPECT_EQ(summary.descriptor_size, want.descriptor_size) << row.options;
    }
    const uint8_t zeros[16] = {};
    // A UUID of sixteen zero bytes counts as none and gives null, not a string of zeros.
    EXPECT_EQ(FileSystemUuidText(zeros), nullptr);
}

// Each case makes a new image and changes one thing in it. A refused superblock leaves the list
// empty, while a bad group descriptor fails the parse but keeps the ranges found before it.
TEST_F(FsParser, DamagedExtImagesFail)
{
    if (!have("/sbin/mke2fs"))
        GTEST_SKIP() << "mke2fs is not installed";
    const std::string image = dir_ + "/ext.img";
    // The options fix where the fields lie, so the offsets below can be constants. With metadata
    // checksums off, a poked field leaves no stale checksum that could be the reason for the
    // failure instead.
    auto make = [&] {
        unlink(image.c_str());
        int status = 0;
        // Ten groups of 8 MiB, descriptors of 32 bytes at block 2, flags not used.
        testutil::run_output("mke2fs -F -q -t ext4 -b 1024 -O ^64bit,^metadata_csum,^uninit_bg"
                             " -d '" +
                                 content_ + "' '" + image + "' 80M 2>&1",
                             &status);
        return status == 0;
    };
    auto poke = [&](off_t at, const std::string &bytes) {
        const int fd = open(image.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
        close(fd);
    };
    ExtentList got;
    FileSystemSummary summary;

    ASSERT_TRUE(make());
    // The superblock starts at byte 1024 whatever the block size; its magic is two bytes.
    poke(1024 + 0x38, std::string(2, '\0'));  // the magic
    EXPECT_EQ(parse("ext4", image, got, summary), 0);
    EXPECT_TRUE(got.empty());
    int rc = 0;
    uuid_of("ext4", image, &rc);
    EXPECT_NE(rc, 0);

    // More blocks than the device holds.
    ASSERT_TRUE(make());
    // The superblock still claims 81920 blocks of 1 KiB, but only 40960 are left in the file.
    ASSERT_EQ(truncate(image.c_str(), 40 << 20), 0);
    EXPECT_EQ(parse("ext3", image, got, summary), 0);
    EXPECT_TRUE(got.empty());

    // Group 5's bitmap outside the file system: the first five groups' ranges stay.
    ASSERT_TRUE(make());
    // Group 5's descriptor is at 2048 + 160 = 2208 and begins with the low word of its bitmap's
    // block number. The four bytes make that 4042322160, far past the 81920 blocks.
    poke(2048 + 5 * 32, std::string(4, '\xF0'));
    EXPECT_EQ(parse("ext4", image, got, summary), 0);
    EXPECT_EQ(summary.group_count, 10u);
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.back().start + got.back().length, 1 + 5 * 8192 * 1024);
    EXPECT_EQ(got.front().start, 0);

    // The 64bit flag with descriptors too short or not a power of two:
    // refused, nothing read.
    for (const char *size : {"\x10", "\x30"}) {
        ASSERT_TRUE(make());
        // Little-endian 0x2C2: the 64bit bit 0x80 joined with the extents, filetype and flex_bg
        // bits. The length is given because the string holds zero bytes, at which a plain literal
        // would end.
        poke(1024 + 0x60, std::string("\xC2\x02\0\0", 4));
        // A two-byte field, so the sizes tried are 16, a power of two but too short, and 48, long
        // enough but no power of two.
        poke(1024 + 0xFE, std::string(size) + std::string(1, '\0'));
        // Ranges from the group 5 case would otherwise still be there and fail the check for an
        // empty list.
        got.clear();
        EXPECT_EQ(parse("ext4", image, got, summary), 0) << int{size[0]};
        EXPECT_TRUE(got.empty()) << int{size[0]};
    }
}

// Superblock and descriptor fields that mke2fs leaves at zero: a meta_bg file
// system whose first meta group lies past its descriptors (as resize2fs
// leaves one when it turns meta_bg on) keeps them all behind the superblock;
// a 64bit descriptor's high word moves its bitmap.
TEST_F(FsParser, FirstMetaGroupAndBitmapHighWords)
{
    if (!have("/sbin/mke2fs") || !have("/sbin/dumpe2fs"))
        GTEST_SKIP() << "mke2fs or dumpe2fs is not installed";
    const std::string image = dir_ + "/ext.img";
    auto make = [&](const char *options, const char *size) {
        unlink(image.c_str());
        int status = 0;
        testutil::run_output(std::string("mke2fs -F -q -t ext4 ") + options + " -d '" + content_ +
                                 "' '" + image + "' " + size + " 2>&1",
                             &status);
        return status == 0;
    };
    // Takes a host number and stores it little-endian, the byte order of ext on disk; peek does
    // the reverse.
    auto poke = [&](off_t at, uint32_t value) {
        const uint32_t le = htole32(value);
        const int fd = open(image.c_str(), O_RDWR);
        poke_at(fd, &le, 4, static_cast<uint64_t>(at));
        close(fd);
    };
    auto peek = [&](off_t at) {
        uint32_t le = 0;
        const int fd = open(image.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, &le, 4, at), 4);
        close(fd);
        return le32toh(le);
    };

    // 38 groups of 8 MiB, 32 descriptors a block: two descriptor blocks, at 2 and 3.
    ASSERT_TRUE(make("-b 1024 -O ^resize_inode,^64bit", "300M"));
    // Taken before the pokes. They change only how the descriptors are to be found, not the
    // bitmaps, so the expected map stays the same.
    const Dumped want = dumpe2fs_used(image);
    // The flag is added to the word read back, since overwriting it would drop features that the
    // image uses.
    poke(1024 + 0x60, peek(1024 + 0x60) | 0x10);  // meta_bg
    // 38 groups at 32 a block make meta groups 0 and 1. Both lie below 2, so a parser that looked
    // for their descriptors in the meta groups would read the wrong blocks.
    poke(1024 + 0x104, 2);                        // s_first_meta_bg
    ExtentList got;
    FileSystemSummary summary;
    ASSERT_EQ(parse("ext4", image, got, summary), 1);
    EXPECT_EQ(summary.group_count, 38u);
    EXPECT_EQ(text_of(merged(got)), text_of(want.used));

    // Ten groups, 64-byte descriptors at block 2; group 3's bitmap above 2^32 blocks.
    ASSERT_TRUE(make("-b 1024 -O 64bit,^metadata_csum,^uninit_bg", "80M"));
    // Byte 2272 is the high half of group 3's bitmap block number, and 1 there adds 2^32. A parser
    // that read only the low half would find the old bitmap and succeed.
    poke(2048 + 3 * 64 + 0x20, 1);
    got.clear();
    EXPECT_EQ(parse("ext4", image, got, summary), 0);
    ASSERT_FALSE(got.empty());
    EXPECT_LE(got.back().start + got.back().length, 1 + 3 * 8192 * 1024);
}

// A volume is a block device: its length comes from the device, not from a
// file size, and the map is the one of the same bytes in an image file.
TEST_F(FsParser, ExtMapThroughABlockDevice)
{
    if (geteuid() != 0 || !have("/sbin/losetup") || !have("/sbin/mke2fs"))
        GTEST_SKIP() << "needs root, losetup and mke2fs for a loop device";
    const std::string image = dir_ + "/ext.img";
    int status = 0;
    testutil::run_output("mke2fs -F -q -t ext4 -b 4096 -d '" + content_ + "' '" + image +
                             "' 64M 2>&1",
                         &status);
    ASSERT_EQ(status, 0);
    ExtentList want, got;
    FileSystemSummary summary;
    ASSERT_EQ(parse("ext4", image, want, summary), 1);
    const std::string loop = testutil::run_output("losetup -f --show -r '" + image +
                                                  "' 2>/dev/null");
    // Even root may have no loop device to use, for example in a container, so this skips instead
    // of failing.
    if (loop.empty())
        GTEST_SKIP() << "no loop device could be set up";
    const std::string device = loop.substr(0, loop.find('\n'));
    // Detaches the device in its destructor, so the loop device is released however the test ends.
    struct Detach {
        std::string device;
        ~Detach() { testutil::run_output("losetup -d '" + device + "'"); }
    } detach{device};
    EXPECT_EQ(parse("ext4", device, got, summary), 1);
    EXPECT_EQ(text_of(got), text_of(want));
}

// The AGFL blocks of every group, which xfs_db counts free and the map used.
std::vector<std::pair<uint64_t, uint64_t>> agfl_blocks(const std::string &image, uint32_t groups)
{
    // The free list is a ring inside a fixed array: flfirst is the index of its first entry and
    // flcount the number in use. Returns pairs of group number and block within the group.
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (uint32_t ag = 0; ag < groups; ++ag) {
        const std::string a = std::to_string(ag);
        const std::string text = testutil::run_output("xfs_db -r -c 'agf " + a +
                                                      "' -c 'p flfirst fllast flcount' -c 'agfl " +
                                                      a + "' -c p '" + image + "' 2>/dev/null");
        const uint64_t first = field(text, "flfirst = "), count = field(text, "flcount = ");
        const size_t at = text.find("bno[");
        // Maps array index to block number. xfs_db prints words such as "0:4"; those with no digit
        // after the colon, such as null entries, are left out.
        std::map<uint64_t, uint64_t> slots;
        std::istringstream words(text.substr(at == std::string::npos ? text.size() : at));
        std::string w;
        while (words >> w)
            if (size_t colon = w.find(':');
                colon != std::string::npos && isdigit(static_cast<unsigned char>(w[colon + 1])))
                slots[std::stoull(w)] = std::stoull(w.substr(colon + 1));
        // The highest index seen plus one; an empty map gives 1, so that the remainder below never
        // divides by zero.
        const uint64_t size = slots.empty() ? 1 : slots.rbegin()->first + 1;
        // Wraps at the end of the array: with size 119, first 118 and count 4, it reads slots 118,
        // 0, 1 and 2.
        for (uint64_t i = 0; i < count; ++i)
            if (auto s = slots.find((first + i) % size); s != slots.end())
                out.emplace_back(ag, s->second);
    }
    return out;
}

ExtentList xfs_db_used(const std::string &image)
{
    const std::string sb = testutil::run_output(
        "xfs_db -r -c 'sb 0' -c 'p dblocks agblocks agcount blocksize' '" + image + "'");
    const uint64_t dblocks = field(sb, "dblocks = "), agblocks = field(sb, "agblocks = ");
    const uint64_t bs = field(sb, "blocksize = ");
    const uint32_t groups = static_cast<uint32_t>(field(sb, "agcount = "));
    // As with ext, all blocks start used and only the free extents are cleared.
    std::vector<bool> used(dblocks, true);
    std::istringstream lines(testutil::run_output("xfs_db -r -c 'freesp -d' '" + image + "'"));
    std::string line;
    // The detailed extents come first, then the histogram ("from to ...").
    while (std::getline(lines, line) && line.find("from") == std::string::npos) {
        // Lines that do not start with three numbers, such as a heading, fail the extraction and
        // are passed over.
        std::istringstream w(line);
        uint64_t ag, bno, len;
        if (w >> ag >> bno >> len)
            for (uint64_t k = 0; k < len; ++k)
                used[ag * agblocks + bno + k] = false;
    }
    // Has to come after the loop that clears free blocks, or that loop would clear these again.
    for (auto [ag, bno] : agfl_blocks(image, groups))
        used[ag * agblocks + bno] = true;
    return runs_of(used, bs);
}

// The rows combine both metadata versions with both sector sizes, as the AGF lies in a group's
// second sector, at byte 512 or 4096. The parser's list is compared without merging, so it must
// already be joined.
TEST_F(FsParser, XfsMapsEqualXfsDb)
{
    if (!have("/sbin/mkfs.xfs") || !have("/usr/sbin/xfs_db"))
        GTEST_SKIP() << "xfsprogs is not installed";
    // A prototype file puts the test's files in.
    std::string proto = "/dev/null\n0 0\nd--755 0 0\n";
    // Thirteen files, f0 to f36 in steps of three, take their data from f1 to f37, the ones the
    // fixture keeps at the top level.
    for (int i = 0; i < 37; i += 3)
        proto += "f" + std::to_string(i) + " ---644 0 0 " + content_ + "/f" +
                 std::to_string(i + 1) + "\n";
    proto += "$\n";
    // The temporary stream is closed at the end of this statement, so the prototype is complete on
    // disk before mkfs.xfs reads it.
    std::ofstream(dir_ + "/proto") << proto;
    for (const char *options :
         {"-m crc=1 -s size=4096", "-m crc=1 -s size=512", "-m crc=0 -s size=512",
          "-m crc=0 -s size=4096", "-m crc=1 -b size=1024 -s size=512"}) {
        const std::string image = dir_ + "/xfs.img";
        unlink(image.c_str());
        int status = 0;
        testutil::run_output("truncate -s 400M '" + image + "' && mkfs.xfs -q -f " +
                                 std::string(options) + " -p '" + dir_ + "/proto' '" + image +
                                 "' 2>&1",
                             &status);
        ASSERT_EQ(status, 0) << options;
        ExtentList got;
        FileSystemSummary summary;
        ASSERT_EQ(parse("xfs", image, got, summary), 1) << options;
        EXPECT_EQ(text_of(got), text_of(xfs_db_used(image))) << options;
        int rc = -1;
        const std::string uuid = uuid_of("xfs", image, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_NE(
            testutil::run_output("xfs_db -r -c 'sb 0' -c 'p uuid' '" + image + "'").find(uuid),
            std::string::npos);
        const std::string sb = testutil::run_output("xfs_db -r -c 'sb 0' -c 'p agblocks' -c "
                                                    "'p inopblock' '" +
                                                    image + "'");
        // For example, 25600 blocks a group with 8 inodes a block make 204800.
        EXPECT_EQ(summary.inodes_per_group, field(sb, "agblocks = ") * field(sb, "inopblock = "))
            << options;
    }
}

// As root: free space fragmented by a mounted file system (every other small
// file removed) spans many leaves of two-level trees, in five groups of which
// the last is shorter; the map equals xfs_db's, and stays the same when a
// leaf's records come out of order.
TEST_F(FsParser, FragmentedXfsFreeSpaceEqualsXfsDb)
{
    if (!have("/sbin/mkfs.xfs") || !have("/usr/sbin/xfs_db") || geteuid() != 0)
        GTEST_SKIP() << "needs root and xfsprogs";
    const std::string image = dir_ + "/xfs.img", mnt = dir_ + "/mnt";
    mkdir(mnt.c_str(), 0700);
    int status = 0;
    // 403M is 412672 blocks of 1 KiB, which five groups cannot share evenly, so the last one comes
    // out shorter.
    std::string out = testutil::run_output("truncate -s 403M '" + image +
                                               "' && mkfs.xfs -q -f -b size=1024 -d agcount=5 '" +
                                               image + "' 2>&1",
                                           &status);
    ASSERT_EQ(status, 0) << out;
    // In a mount namespace of its own: one another process copied while it
    // is mounted would keep it alive past the umount, its writes unflushed.
    out = testutil::run_output("unshare --mount sh -c \"mount -o loop '" + image + "' '" + mnt +
                                   "' || exit 99; cd '" + mnt +
                                   "' && for d in 1 2 3 4; do mkdir \\$d && for i in \\$(seq "
                                   "600); do head -c 3000 /dev/zero > \\$d/\\$i; done; done && "
                                   "sync && rm -f */*[02468] && cd / && umount '" +
                                   mnt + "'\" 2>&1",
                               &status);
    if (status == 99 || (status != 0 && out.find("unshare") != std::string::npos))
        GTEST_SKIP() << "this machine cannot mount a loop device: " << out;
    ASSERT_EQ(status, 0) << out;
    // A value that xfs_db does not print comes back as 0.
    const auto agf = [&](int ag, const char *what) {
        return field(testutil::run_output("xfs_db -r -c 'agf " + std::to_string(ag) + "' -c 'p " +
                                          what + "' '" + image + "'"),
                     std::string(what) + " = ");
    };
    int deep = 0;
    for (int ag = 0; ag < 5; ++ag)
        deep += agf(ag, "bnolevel") >= 2;
    EXPECT_GE(deep, 2) << "the case needs trees of more than one leaf";
    const std::string sb = testutil::run_output("xfs_db -r -c 'sb 0' -c 'p dblocks agblocks' '" +
                                                image + "'");
    EXPECT_LT(field(sb, "dblocks = "), 5 * field(sb, "agblocks = ")) << "a shorter last group";

    ExtentList got;
    FileSystemSummary summary;
    ASSERT_EQ(parse("xfs", image, got, summary), 1);
    const std::string want = text_of(xfs_db_used(image));
    EXPECT_EQ(text_of(got), want);
    // About 1200 removed files should split the used space into more than 1000 runs; fewer would
    // mean that the free space was not fragmented.
    EXPECT_GT(got.size(), 1000u);

    // The first leaf of a two-level tree with its first two records
    // swapped: the same map.
    int ag = 0;
    // Exactly two levels, so that the root's pointers lead straight to leaves.
    while (ag < 4 && agf(ag, "bnolevel") != 2)
        ++ag;
    const std::string ptrs = testutil::run_output("xfs_db -r -c 'agf " + std::to_string(ag) +
                                                  "' -c 'addr bnoroot' -c 'p ptrs' '" + image +
                                                  "'");
    // The leading space keeps "11:" or "21:" from matching in place of the first pointer.
    const size_t one = ptrs.find(" 1:");
    ASSERT_NE(one, std::string::npos) << ptrs;
    const uint64_t leaf = std::stoull(ptrs.substr(one + 3));
    // The pointer counts blocks from the start of its group, so the group's own start is added.
    // The 56 bytes skipped are the block header before the records.
    const uint64_t at = (static_cast<uint64_t>(ag) * field(sb, "agblocks = ") + leaf) * 1024 + 56;
    const int fd = open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t recs[16], swapped[16];
    ASSERT_EQ(pread(fd, recs, 16, static_cast<off_t>(at)), 16);
    // A record is 8 bytes, a start block and a length. The leaf's checksum is not renewed, so a
    // parser that began to verify checksums would fail this test.
    memcpy(swapped, recs + 8, 8);
    memcpy(swapped + 8, recs, 8);
    poke_at(fd, swapped, 16, at);
    close(fd);
    got.clear();
    ASSERT_EQ(parse("xfs", image, got, summary), 1);
    EXPECT_EQ(text_of(got), want);
}

// The tree and AGF damage is done in group 1, behind an intact group 0, yet the list must come
// back empty: unlike the ext parser, this one keeps no ranges from earlier groups.
TEST_F(FsParser, DamagedXfsImagesFail)
{
    if (!have("/sbin/mkfs.xfs") || !have("/usr/sbin/xfs_db"))
        GTEST_SKIP() << "xfsprogs is not installed";
    const std::string image = dir_ + "/xfs.img";
    // Sector size 512 puts the AGF at byte 512 of a group, and crc=1 gives tree blocks their
    // 56-byte header; the offsets in the table depend on both.
    auto make = [&] {
        unlink(image.c_str());
        int status = 0;
        testutil::run_output("truncate -s 320M '" + image +
                                 "' && mkfs.xfs -q -f -m crc=1 -s size=512 '" + image + "' 2>&1",
                             &status);
        return status == 0;
    };
    // Group 1's bno tree root, by xfs_db.
    auto root_of = [&](int ag) {
        return field(testutil::run_output("xfs_db -r -c 'agf " + std::to_string(ag) +
                                          "' -c 'p bnoroot' '" + image + "'"),
                     "bnoroot = ");
    };
    const struct {
        const char *what;
        // Gets the image open for writing, the byte at which group 1 starts and its tree root's
        // block within that group. Numbers are written high byte first, as XFS stores them.
        std::function<void(int fd, uint64_t agbytes, uint64_t root)> damage;
    } rows[] = {
        {"superblock magic", [](int fd, uint64_t, uint64_t) { poke_at(fd, "XXXX", 4, 0); }},
        {"AGF magic", [](int fd, uint64_t ag, uint64_t) { poke_at(fd, "XXXX", 4, ag + 512); }},
        {"AGF sequence",
         [](int fd, uint64_t ag, uint64_t) { poke_at(fd, "\0\0\0\7", 4, ag + 512 + 8); }},
        // The root names itself as its only child: a loop, at a level it does not have.
        {"tree loop",
         [](int fd, uint64_t ag, uint64_t root) {
             poke_at(fd, "\0\0\0\2", 4, ag + 512 + 0x1C);  // agf_levels 2
             // Two 16-bit fields, level 1 and one record, which turn the leaf into an inner node.
             poke_at(fd, "\0\1\0\1", 4, ag + root * 4096 + 4);
             const uint32_t be = htobe32(static_cast<uint32_t>(root));
             // An inner node has 8-byte keys, then 4-byte pointers, with room for (4096 - 56) / 12
             // = 336 of each. The first pointer is therefore at 56 + 336 * 8 = 2744.
             poke_at(fd, &be, 4, ag + root * 4096 + 56 + ((4096 - 56) / 12) * 8);
         }},
        {"too many records",
         [](int fd, uint64_t ag, uint64_t root) {
             // 65535 records, where a 4096-byte leaf has room for (4096 - 56) / 8 = 505.
             poke_at(fd, "\xFF\xFF", 2, ag + root * 4096 + 6);
         }},
        // Fewer groups than the blocks need: the last group's data would go unsaved.
        {"one group fewer", [](int fd, uint64_t, uint64_t) { poke_at(fd, "\0\0\0\3", 4, 0x58); }},
        {"run past the group",
         [](int fd, uint64_t ag, uint64_t root) {
             // The second half of the first record is its length, set here to 2147483647 blocks.
             poke_at(fd, "\x7F\xFF\xFF\xFF", 4, ag + root * 4096 + 56 + 4);
         }},
        // The superblock's fields are all there, its 512 bytes are not.
        {"cut inside the superblock",
         [](int fd, uint64_t, uint64_t) { ASSERT_EQ(ftruncate(fd, 200), 0); }},
    };
    for (const auto &row : rows) {
        ASSERT_TRUE(make());
        const uint64_t agbytes =
            field(testutil::run_output("xfs_db -r -c 'sb 0' -c 'p agblocks' '" + image + "'"),
                  "agblocks = ") *
            4096;
        // Asked before the damage, while xfs_db can still read the image.
        const uint64_t root = root_of(1);
        const int fd = open(image.c_str(), O_WRONLY);
        row.damage(fd, agbytes, root);
        close(fd);
        ExtentList got;
        FileSystemSummary summary;
        // Captures only what the parser prints, to count its messages below.
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse("xfs", image, got, summary), 0) << row.what;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(got.empty()) << row.what;
        // A superblock that could not be used is said once, whatever the reason.
        const std::string bad = "Failed to read super block";
        const size_t first = said.find(bad);
        // Passes when the message is absent or appears once; only a second occurrence after the
        // first fails. Rows that damage a tree need not print it at all.
        EXPECT_EQ(first == std::string::npos ? first : said.find(bad, first + 1), std::string::npos)
            << row.what << ": " << said;
    }
}

}  // namespace
