// The parser registry, the shared reading helpers and the ext3/ext4 used-block
// maps. State: UuidText, the process-wide buffer FileSystemUuidText returns.
#include "backup/blockbased/volume/fs_parser.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <linux/fs.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "liblocal/fs/qjfile.h"
#include "messages/debug.h"
#include "messages/msgrec.h"

namespace {

// Each conversion of a non-null UUID overwrites this buffer, so a caller that keeps the text
// copies it before the next call.
char UuidText[40];

// FindFileSystemParser walks the table until it meets a null name, so the null entry has to stay
// last.
const FileSystemParser Parsers[] = {
    {"ext3", GetExt3VolumeUsedBlocks, GetExt3VolumeUuid},
    {"ext4", GetExt4VolumeUsedBlocks, GetExt4VolumeUuid},
    {"xfs", GetXfsVolumeUsedBlocks, GetXfsVolumeUuid},
    {nullptr, nullptr, nullptr},
};

constexpr uint16_t EXT_MAGIC = 0xEF53;
constexpr uint32_t COMPAT_SPARSE_SUPER2 = 0x200;
constexpr uint32_t INCOMPAT_META_BG = 0x10;
constexpr uint32_t INCOMPAT_64BIT = 0x80;
constexpr uint32_t RO_COMPAT_SPARSE_SUPER = 0x1;
constexpr uint32_t RO_COMPAT_GDT_CSUM = 0x10;
constexpr uint32_t RO_COMPAT_BIGALLOC = 0x200;
constexpr uint32_t RO_COMPAT_METADATA_CSUM = 0x400;
constexpr uint16_t BG_BLOCK_UNINIT = 0x2;

uint32_t le32(const uint8_t *p)
{
    return Utilities::ReadUInt32LE(p, 0);
}

uint16_t le16(const uint8_t *p)
{
    return Utilities::ReadUInt16LE(p, 0);
}

struct ExtSuper {
    uint32_t inodes_count, first_data_block, log_block_size, blocks_per_group;
    uint32_t inodes_per_group, rev_level, compat, incompat, ro_compat, first_meta_bg;
    uint32_t backup_bgs[2];
    uint16_t magic, inode_size, desc_size;
    uint64_t block_count;  // with the high word when 64bit
    uint32_t block_size;
    uint32_t disk_desc_size;  // the descriptors' size on disk
    uint8_t uuid[16], label[16];
};

// Only decodes. Nothing is validated here, so super_fault has to accept the result before
// layout_of divides by any of its fields.
ExtSuper decode_super(const uint8_t *sb)
{
    ExtSuper s{};
    s.inodes_count = le32(sb + 0x00);
    s.first_data_block = le32(sb + 0x14);
    s.log_block_size = le32(sb + 0x18);
    s.blocks_per_group = le32(sb + 0x20);
    s.inodes_per_group = le32(sb + 0x28);
    s.magic = le16(sb + 0x38);
    s.rev_level = le32(sb + 0x4C);
    // Revision 0 has no inode size field; its inodes are 128 bytes.
    s.inode_size = s.rev_level == 0 ? 128 : le16(sb + 0x58);
    s.compat = le32(sb + 0x5C);
    s.incompat = le32(sb + 0x60);
    s.ro_compat = le32(sb + 0x64);
    memcpy(s.uuid, sb + 0x68, 16);
    memcpy(s.label, sb + 0x78, 16);
    s.desc_size = le16(sb + 0xFE);
    s.first_meta_bg = le32(sb + 0x104);
    s.backup_bgs[0] = le32(sb + 0x24C);
    s.backup_bgs[1] = le32(sb + 0x250);
    const bool is64 = (s.incompat & INCOMPAT_64BIT) != 0;
    s.block_count = le32(sb + 0x04);
    // The ext3 entry reads a 64bit file system as the ext4 one does: its
    // descriptors and counts are laid out that way whatever the mount says.
    if (is64)
        s.block_count |= static_cast<uint64_t>(le32(sb + 0x150)) << 32;
    // Without the 64bit feature, descriptors take 32 bytes, whatever the size field holds.
    s.disk_desc_size = is64 ? s.desc_size : 32;
    // A shift of 6 gives 65536, the largest size accepted. A larger shift yields 0, which
    // super_fault rejects, and is never carried out, since shifting by the full width of the type
    // is undefined.
    s.block_size = s.log_block_size <= 6 ? 1024u << s.log_block_size : 0;
    return s;
}

// Divides out the base until it no longer fits: 49 with base 7 goes 49, 7, 1 and is a power; 45
// with base 3 stops at 5 and is not. 1 counts as a power, 0 does not.
bool power_of(uint64_t g, uint64_t base)
{
    while (g > 1 && g % base == 0)
        g /= base;
    return g == 1;
}

// read_descriptors needs this to place a descriptor block, which sits one block later in a group
// that starts with a superblock copy. The sparse_super2 list takes precedence over the rule of
// powers of 3, 5 and 7.
bool has_super_copy(const ExtSuper &s, uint64_t g)
{
    if (g == 0)
        return true;
    if (s.compat & COMPAT_SPARSE_SUPER2)
        return g == s.backup_bgs[0] || g == s.backup_bgs[1];
    if (!(s.ro_compat & RO_COMPAT_SPARSE_SUPER))
        return true;
    return g == 1 || power_of(g, 3) || power_of(g, 5) || power_of(g, 7);
}

// Why the superblock cannot be read, or null.
const char *super_fault(const ExtSuper &s, uint64_t device_length)
{
    if (s.magic != EXT_MAGIC)
        return "bad magic number";
    // Has to come before the device check below, which divides by the block size.
    if (s.block_size == 0 || s.blocks_per_group == 0)
        return "bad block or group size";
    // A power of two from 32 up to the block size packs a block without a remainder and gives
    // layout_of at least one descriptor per block.
    if (s.disk_desc_size < 32 || s.disk_desc_size > s.block_size ||
        (s.disk_desc_size & (s.disk_desc_size - 1)) != 0)
        return "bad descriptor size";
    // Guarantees at least one group and keeps the subtractions in layout_of and map_groups from
    // wrapping below zero.
    if (s.block_count <= s.first_data_block)
        return "bad block count";
    // Dividing the device length instead of multiplying the block count avoids overflow. Once this
    // holds, the byte offset of any block below block_count lies inside the device. A length of 0
    // means that VolumeDeviceLength could not tell the size.
    if (device_length == 0 || s.block_count > device_length / s.block_size)
        return "file system larger than its device";
    return nullptr;
}

// Moves the descriptor's file position. A short read counts as failure, and so would a count of 0,
// for which ReadVolumeBytes returns -1.
bool read_exact(int fd, uint64_t offset, uint8_t *out, int count)
{
    if (SeekVolume(fd, offset) != static_cast<int64_t>(offset))
        return false;
    return ReadVolumeBytes(fd, out, count) == count;
}

struct ExtLayout {
    uint64_t groups = 0;
    uint64_t per_block = 0;   // descriptors per block
    uint64_t blocks = 0;      // descriptor blocks
    uint64_t contiguous = 0;  // descriptor blocks right after the superblock
};

// Both divisions round up, so a partly filled last group or descriptor block counts. With
// 1,000,000 blocks of 4096 bytes from block 0, 32,768 per group and 32-byte descriptors, there are
// 31 groups and 128 descriptors per block, hence one descriptor block.
ExtLayout layout_of(const ExtSuper &s)
{
    ExtLayout l;
    l.groups = (s.block_count - s.first_data_block + s.blocks_per_group - 1) / s.blocks_per_group;
    l.per_block = s.block_size / s.disk_desc_size;
    l.blocks = (l.groups + l.per_block - 1) / l.per_block;
    // With meta_bg only the first first_meta_bg descriptor blocks follow the superblock;
    // read_descriptors looks for the others in their own groups. The cap keeps an oversized field
    // from exceeding the table.
    l.contiguous = (s.incompat & INCOMPAT_META_BG) ? std::min<uint64_t>(s.first_meta_bg, l.blocks)
                                                   : l.blocks;
    return l;
}

// The descriptor table, G descriptors of their on-disk size; false when a
// block lies outside the file system or cannot be read.
bool read_descriptors(int fd, const ExtSuper &s, const ExtLayout &l, std::vector<uint8_t> &table)
{
    const uint64_t dsz = s.disk_desc_size;
    table.assign(l.groups * dsz, 0);
    if (l.contiguous > 0) {
        // The superblock lies in first_data_block, so the table starts one block later: block 2
        // when first_data_block is 1, block 1 when it is 0.
        const uint64_t first = s.first_data_block + 1;
        // The last descriptor block may be partly filled. Reading only as many descriptors as
        // there are groups keeps the read inside the table.
        const uint64_t count = std::min(l.contiguous * l.per_block, l.groups);
        if (first + l.contiguous > s.block_count ||
            !read_exact(fd, first * s.block_size, table.data(), static_cast<int>(count * dsz))) {
            DPRINTF(0, "Failed to read from the src file\n");
            return false;
        }
    }
    // Each remaining descriptor block describes per_block groups and is stored in the first of
    // them. With 64 descriptors per block, 32,768 blocks per group and first_data_block 0, block i
    // = 2 belongs to group 128 and is read from block 4,194,304, or one later if that group holds
    // a superblock copy.
    for (uint64_t i = l.contiguous; i < l.blocks; ++i) {
        const uint64_t g = i * l.per_block;
        const uint64_t block = g * s.blocks_per_group + s.first_data_block +
                               (has_super_copy(s, g) ? 1 : 0);
        const uint64_t count = std::min(l.per_block, l.groups - g);
        if (block >= s.block_count || !read_exact(fd, block * s.block_size, table.data() + g * dsz,
                                                  static_cast<int>(count * dsz))) {
            DPRINTF(0, "Failed to read from the src file num_bytes: %u\n",
                    static_cast<unsigned>(count * dsz));
            return false;
        }
    }
    return true;
}

// Appends the runs of set bits among the first `bits` of the bitmap, bit k
// standing for the block first + k.
void append_bit_runs(const uint8_t *bitmap, uint64_t bits, uint64_t first, uint32_t block_size,
                     ExtentList &extents)
{
    // Whole bytes of one value are passed at once.
    auto next = [&](uint64_t k, bool value) {
        // A byte of this value holds no bit of the kind sought.
        const uint8_t skip = value ? 0x00 : 0xFF;
        while (k < bits) {
            // The k + 8 <= bits test sends a last partial byte through the bit-by-bit path, so
            // bits past the end of the group are not consulted.
            if (k % 8 == 0 && k + 8 <= bits && bitmap[k / 8] == skip) {
                k += 8;
                continue;
            }
            if (((bitmap[k / 8] >> (k % 8)) & 1) == value)
                return k;
            ++k;
        }
        // Returning the limit when nothing is found closes a run that reaches the end and also
        // stops the outer loop.
        return bits;
    };
    // For a single byte 0x3C the search finds 2, then the clear bit 6, which gives a run of four
    // blocks from first + 2; the next search returns 8 and the loop ends.
    uint64_t k = next(0, true);
    while (k < bits) {
        const uint64_t end = next(k, false);
        DPRINTF(5, "int loop extent start = %" PRIu64 ", length = %" PRIu64 "\n",
                (first + k) * block_size, (end - k) * block_size);
        // AppendExtent joins this run to the previous one if they touch, so a range can span group
        // borders.
        AppendExtent(extents, static_cast<int64_t>((first + k) * block_size),
                     static_cast<int64_t>((end - k) * block_size));
        k = next(end, true);
    }
}

// 1 when every group was read; the ranges of the groups before a failure stay.
int map_groups(int fd, const ExtSuper &s, const ExtLayout &l, const std::vector<uint8_t> &table,
               ExtentList &extents)
{
    // The uninitialised flag in a descriptor counts only if one of the two checksum features is
    // on; otherwise the bitmap is read regardless.
    const bool flags_valid = (s.ro_compat & (RO_COMPAT_GDT_CSUM | RO_COMPAT_METADATA_CSUM)) != 0;
    // The high half of the bitmap's block number lies at 0x20, beyond the end of a 32-byte
    // descriptor.
    const bool is64 = (s.incompat & INCOMPAT_64BIT) != 0 && s.disk_desc_size >= 64;
    // One block is enough for any group's bitmap, because ext_used_blocks comes here only when a
    // group has exactly 8 * block_size blocks.
    std::vector<uint8_t> bitmap(s.block_size);
    for (uint64_t g = 0; g < l.groups; ++g) {
        const uint8_t *d = table.data() + g * s.disk_desc_size;
        uint64_t block = le32(d);
        if (is64)
            block |= static_cast<uint64_t>(le32(d + 0x20)) << 32;
        const uint64_t first = s.first_data_block + g * s.blocks_per_group;
        // The last group may be shorter: with 1,000,000 blocks and 32,768 per group, group 30
        // starts at 983,040 and has 16,960 blocks.
        const uint64_t bits = std::min<uint64_t>(s.blocks_per_group, s.block_count - first);
        DPRINTF(3, "group : %" PRIu64 " blk : %" PRIu64 " \n", g, block);
        // An uninitialised bitmap says nothing: the whole group is kept.
        if (flags_valid && (le16(d + 0x12) & BG_BLOCK_UNINIT)) {
            AppendExtent(extents, static_cast<int64_t>(first * s.block_size),
                         static_cast<int64_t>(bits * s.block_size));
            continue;
        }
        if (block >= s.block_count) {
            msg_create(205375, 215000 + EINVAL,
                       "Unable to seek in ext4 FS, location: %s, block group: %s, %s\n",
                       ARGDESC_STRING, std::to_string(block * s.block_size).c_str(), ARGDESC_STRING,
                       std::to_string(g).c_str(), ARGDESC_ERRSTR, strerror(EINVAL));
            DPRINTF(0, "Block bitmap of group %" PRIu64 " lies outside the file system\n", g);
            return 0;
        }
        if (!read_exact(fd, block * s.block_size, bitmap.data(), static_cast<int>(s.block_size))) {
            DPRINTF(0, "Read failed ....\n");
            return 0;
        }
        append_bit_runs(bitmap.data(), bits, first, s.block_size, extents);
    }
    return 1;
}

void fill_summary(const ExtSuper &s, const ExtLayout &l, FileSystemSummary &summary)
{
    summary.block_size = s.block_size;
    summary.inode_count = s.inodes_count;
    summary.block_count = s.block_count;
    summary.size_in_bytes = s.block_count * s.block_size;
    summary.blocks_per_group = s.blocks_per_group;
    summary.inodes_per_group = s.inodes_per_group;
    // The product is formed in 64 bits before narrowing. 8192 inodes of 256 bytes in 4096-byte
    // blocks give 512, plus 2 is 514.
    summary.inode_table_blocks_plus2 = static_cast<uint32_t>(
        static_cast<uint64_t>(s.inodes_per_group) * s.inode_size / s.block_size + 2);
    summary.descriptor_size = s.disk_desc_size;
    summary.group_count = static_cast<uint32_t>(l.groups);
    memcpy(summary.uuid, s.uuid, 16);
    memcpy(summary.label, s.label, 16);
}

// Returns 1 on success and 0 on failure. It does not seek first, so the caller must pass the
// descriptor positioned at offset 0, where the boot block is read, followed by the superblock at
// byte 1024.
int ext_used_blocks(int fd, ExtentList &extents, FileSystemSummary &summary)
{
    uint8_t boot[1024], sb[1024];
    if (ReadVolumeBytes(fd, boot, 1024) != 1024) {
        DPRINTF(0, "Failed to read the boot block from the snapshot \n");
        return 0;
    }
    if (ReadVolumeBytes(fd, sb, 1024) != 1024) {
        DPRINTF(0, "Failed to read super from the snapshot file \n");
        return 0;
    }
    const ExtSuper s = decode_super(sb);
    if (const char *fault = super_fault(s, VolumeDeviceLength(fd))) {
        DPRINTF(0, "The ext superblock cannot be used: %s\n", fault);
        return 0;
    }
    const ExtLayout l = layout_of(s);
    // Filled before any bitmap is read, so the summary is set even when a later step returns 0.
    fill_summary(s, l, summary);
    DPRINTF(3, "Block size is : %u\n", s.block_size);
    DPRINTF(3, "Number of Block groups : %u \n", summary.group_count);
    // Entries already in the caller's list stay out of the total and the boot range handling
    // below.
    const size_t before = extents.size();
    // One bitmap block has 8 * block_size bits, 32,768 for 4096-byte blocks. The per-group walk
    // relies on one bit per block and exactly that many blocks per group.
    if ((s.ro_compat & RO_COMPAT_BIGALLOC) || s.blocks_per_group != 8 * s.block_size) {
        // Cluster bitmaps, or groups the bitmaps do not lay end to end: keep it all.
        DPRINTF(3, "Counting the whole file system as used\n");
        AppendExtent(extents, 0, static_cast<int64_t>(summary.size_in_bytes));
        return 1;
    }
    std::vector<uint8_t> table;
    if (!read_descriptors(fd, s, l, table))
        return 0;
    // A failure is not returned at once: the total and the boot range are still worked out for the
    // groups that were mapped.
    const int result = map_groups(fd, s, l, table, extents);
    int64_t used = 0;
    for (size_t i = before; i < extents.size(); ++i)
        used += extents[i].length;
    DPRINTF(3, "Volume used = %" PRId64 ".\n", used);
    // The boot area before the first group is kept too.
    if (extents.size() > before && extents[before].start > 0)
        extents.insert(extents.begin() + static_cast<std::ptrdiff_t>(before),
                       StreamExtent{0, extents[before].start, 0, 0});
    return result;
}

// Returns 0 on success, unlike ext_used_blocks. Any other value is a failure, including a positive
// one: a read cut short at 512 bytes returns 512. The output is set only once the magic number
// matches.
int ext_uuid(int fd, UuidFields &uuid)
{
    // A successful seek to offset 0 returns position 0, so any other result is an error.
    if (int64_t rc = SeekVolume(fd, 0); rc != 0) {
        DPRINTF(0, "Failed to read the boot block from the snapshot.\n");
        return static_cast<int>(rc);
    }
    uint8_t boot[1024], sb[1024];
    if (int n = ReadVolumeBytes(fd, boot, 1024); n != 1024) {
        DPRINTF(0, "Failed to read the boot block from the snapshot.\n");
        return n;
    }
    if (int n = ReadVolumeBytes(fd, sb, 1024); n != 1024) {
        DPRINTF(0, "Failed to read super from the snapshot file.\n");
        return n;
    }
    // Another file system under an ext name has no ext UUID.
    if (le16(sb + 0x38) != EXT_MAGIC) {
        DPRINTF(0, "The ext superblock has a bad magic number.\n");
        return -1;
    }
    uuid = UuidFieldsFromBytes(sb + 0x68);
    // An all-zero UUID gives null text, yet the function still succeeds with zero fields.
    const char *text = FileSystemUuidText(sb + 0x68);
    DPRINTF(3, "Volume ID: %s.\n", text ? text : "");
    return 0;
}

}  // namespace

// Ignores case and returns null for an unknown or null type. The result points into the static
// table and must not be freed.
const FileSystemParser *FindFileSystemParser(const char *type)
{
    for (const FileSystemParser *p = Parsers; p->name && type; ++p) {
        DPRINTF(1, "[FS-PARSER] Checking %s against %s\n", p->name, type);
        if (strcasecmp(p->name, type) == 0) {
            DPRINTF(1, "[FS-PARSER] Matched parser %s\n", p->name);
            return p;
        }
    }
    return nullptr;
}

// Reads until count bytes have arrived, the input ends or an error occurs. With 2500 bytes left in
// a regular file, a request for 4096 returns 2500. If nothing was read the result is -1, even at a
// plain end of file, so callers compare with the full count.
int ReadVolumeBytes(int fd, uint8_t *destination, int count)
{
    uint8_t staging[1024];
    int total = 0;
    while (total < count) {
        const size_t want = std::min<size_t>(sizeof staging, static_cast<size_t>(count - total));
        const ssize_t n = read(fd, staging, want);
        // A signal that interrupts the read before any data arrived is no error; the same piece is
        // requested again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        memcpy(destination + total, staging, static_cast<size_t>(n));
        total += static_cast<int>(n);
    }
    return total == 0 ? -1 : total;
}

int64_t SeekVolume(int fd, uint64_t offset)
{
    const int64_t position = qj_lseek(fd, static_cast<int64_t>(offset), SEEK_SET);
    if (position < 0) {
        // Saved first, because building the message may change errno.
        const int err = errno;
        msg_create(205374, 215000 + err, "Unable to seek file: %s: %s\n", ARGDESC_STRING,
                   std::to_string(offset).c_str(), ARGDESC_ERRSTR, strerror(err));
    }
    return position;
}

bool IsNullUuid(const uint8_t bytes[16])
{
    for (int i = 0; i < 16; ++i)
        if (bytes[i] != 0)
            return false;
    DPRINTF(3, "uuid of the file system is null.\n");
    return true;
}

// The numeric fields are stored big-endian, so bytes 12 34 56 78 become time_low 0x12345678; the
// six node bytes are copied in order.
UuidFields UuidFieldsFromBytes(const uint8_t b[16])
{
    UuidFields u;
    u.time_low = Utilities::ReadUInt32BE(b, 0);
    u.time_mid = Utilities::ReadUInt16BE(b, 4);
    u.time_hi_and_version = Utilities::ReadUInt16BE(b, 6);
    u.clock_seq = Utilities::ReadUInt16BE(b, 8);
    memcpy(u.node, b + 10, 6);
    return u;
}

const char *FileSystemUuidText(const uint8_t bytes[16])
{
    DPRINTF(3, "Check if the passed uuid of the file system is null.\n");
    if (IsNullUuid(bytes))
        return nullptr;
    DPRINTF(3, "Converting the uuid of the file system.\n");
    DPRINTF(3, "Converting the uuid of the file system to string form.\n");
    snprintf(UuidText, sizeof UuidText, "%s", FormatUuid(UuidFieldsFromBytes(bytes)).c_str());
    return UuidText;
}

// 0 stands for an unknown length: a failed call, or a descriptor that is neither a regular file
// nor a block device. super_fault then refuses the file system.
uint64_t VolumeDeviceLength(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    if (S_ISREG(st.st_mode))
        return static_cast<uint64_t>(st.st_size);
    uint64_t size = 0;
    if (S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &size) == 0)
        return size;
    return 0;
}

// Compares with the last entry only, so ranges should arrive in ascending order to be merged.
// After {0, 4096}, a range at 4096 of length 8192 turns the entry into {0, 12288}. Empty and
// negative lengths are dropped.
void AppendExtent(ExtentList &extents, int64_t start, int64_t length)
{
    if (length <= 0)
        return;
    if (!extents.empty() && extents.back().start + extents.back().length == start) {
        extents.back().length += length;
        return;
    }
    extents.push_back(StreamExtent{start, length, 0, 0});
}

// Takes the same path as ext4: the superblock's feature flags, not the type name, decide how the
// volume is read.
int GetExt3VolumeUsedBlocks(int fd, ExtentList &extents, FileSystemSummary &summary)
{
    return ext_used_blocks(fd, extents, summary);
}

int GetExt4VolumeUsedBlocks(int fd, ExtentList &extents, FileSystemSummary &summary)
{
    DPRINTF(3, "Entering GetExt4VolumeUsedBlocks. \n");
    return ext_used_blocks(fd, extents, summary);
}

int GetExt3VolumeUuid(int fd, UuidFields &uuid)
{
    return ext_uuid(fd, uuid);
}

int GetExt4VolumeUuid(int fd, UuidFields &uuid)
{
    return ext_uuid(fd, uuid);
}
