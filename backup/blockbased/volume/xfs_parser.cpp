// The XFS used-block map: each allocation group's blocks less the free runs
// its free-space tree by block number holds, group by group in block order.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "backup/blockbased/volume/fs_parser.h"
#include "messages/debug.h"
#include "messages/msglog.h"

namespace {

constexpr uint32_t SB_MAGIC = 0x58465342;    // "XFSB"
constexpr uint32_t AGF_MAGIC = 0x58414746;   // "XAGF"
constexpr uint32_t BNO_MAGIC = 0x41425442;   // "ABTB"
constexpr uint32_t BNO3_MAGIC = 0x41423342;  // "AB3B"
// Caps the height walk_group accepts, and so the recursion of walk_tree: at most nine nested
// calls, each holding one block buffer.
constexpr uint32_t MAX_LEVELS = 9;

uint32_t be32(const uint8_t *p)
{
    return Utilities::ReadUInt32BE(p, 0);
}

uint16_t be16(const uint8_t *p)
{
    return Utilities::ReadUInt16BE(p, 0);
}

// The superblock fields in host byte order. Nothing here is checked yet: super_fault must pass
// before the sizes are used in arithmetic or as buffer lengths.
struct XfsSuper {
    uint32_t magic, block_size, ag_blocks, ag_count;
    uint64_t dblocks, icount;
    uint16_t version, sect_size, inopblock;
    uint8_t uuid[16];
    // The version number is the low four bits; the bits above it are flags, so 0xB4A5 counts as
    // version 5.
    bool v5() const { return (version & 0xF) == 5; }
    uint32_t header() const { return v5() ? 56 : 16; }
};

XfsSuper decode_super(const uint8_t *sb)
{
    XfsSuper s{};
    s.magic = be32(sb);
    s.block_size = be32(sb + 0x04);
    s.dblocks = Utilities::ReadUInt64BE(sb, 0x08);
    memcpy(s.uuid, sb + 0x20, 16);
    s.ag_blocks = be32(sb + 0x54);
    s.ag_count = be32(sb + 0x58);
    s.version = be16(sb + 0x64);
    s.sect_size = be16(sb + 0x66);
    s.inopblock = be16(sb + 0x6A);
    s.icount = Utilities::ReadUInt64BE(sb, 0x80);
    return s;
}

// v & (v - 1) clears the lowest set bit, leaving zero for a power of two: 4096 passes, while 6144
// leaves 4096 and fails. Zero would pass that test, so low must be above zero.
bool power_of_two_in(uint64_t v, uint64_t low, uint64_t high)
{
    return v >= low && v <= high && (v & (v - 1)) == 0;
}

const char *super_fault(const XfsSuper &s, uint64_t device_length)
{
    if (s.magic != SB_MAGIC)
        return "bad magic number";
    if (!power_of_two_in(s.block_size, 512, 65536) ||
        !power_of_two_in(s.sect_size, 512, s.block_size))
        return "bad block or sector size";
    // The last block must fall in the last group: 4 groups of 1000 blocks allow 3001 to 4000
    // blocks. The zero test comes first because ag_count - 1 would wrap, and append_group_used
    // relies on this lower bound when it subtracts a group's base from dblocks.
    if (s.ag_blocks == 0 || s.ag_count == 0 ||
        s.dblocks > static_cast<uint64_t>(s.ag_count) * s.ag_blocks ||
        s.dblocks <= static_cast<uint64_t>(s.ag_count - 1) * s.ag_blocks)
        return "bad allocation group geometry";
    // Dividing the device length avoids a product that could overflow. The block size is known to
    // be non-zero by now.
    if (device_length == 0 || s.dblocks > device_length / s.block_size)
        return "file system larger than its device";
    return nullptr;
}

// A free run of one group, in blocks from the group's start.
struct FreeRun {
    uint32_t start, count;
};

// Passed unchanged down the recursion. The referenced containers belong to the callers and are
// still filled through a const Walk, since const does not reach through a reference.
struct Walk {
    int fd;
    const XfsSuper &s;
    uint32_t ag;
    std::vector<FreeRun> &free;             // the leaves' records, in the order walked
    std::unordered_set<uint32_t> &visited;  // a block met twice means the tree repeats
};

// A short read counts as a failure. Only the seek reports its own message here; a failed read is
// left for the caller to report.
bool read_at(int fd, uint64_t offset, uint8_t *out, int count)
{
    if (SeekVolume(fd, offset) != static_cast<int64_t>(offset)) {
        msg_print(198551, 215000, 2, "Failed to seek the snapshot.\n");
        return false;
    }
    return ReadVolumeBytes(fd, out, count) == count;
}

// Why a tree block cannot be used at this level, or null.
const char *block_fault(const Walk &w, const uint8_t *b, uint32_t level)
{
    const uint32_t magic = be32(b);
    if (magic != (w.s.v5() ? BNO3_MAGIC : BNO_MAGIC))
        return "bad magic number";
    // The level must fall by one at each step down, so a descent ends at a leaf, level 0.
    if (be16(b + 4) != level)
        return "level out of order";
    // A leaf record takes 8 bytes (start and count), an interior entry 12 (an 8-byte key and a
    // 4-byte pointer). With 4096-byte blocks and the 56-byte header that is 505 or 336. The limit
    // keeps walk_tree's record reads inside its buffer.
    const uint32_t room = (w.s.block_size - w.s.header()) / (level == 0 ? 8 : 12);
    if (be16(b + 6) > room)
        return "more records than the block holds";
    return nullptr;
}

// Walks depth first, children from left to right, so an ordered tree appends its runs in block
// order. Returns 0 at the first fault, with the runs found so far still in w.free.
int walk_tree(const Walk &w, uint32_t block, uint32_t level)
{
    const XfsSuper &s = w.s;
    if (block >= s.ag_blocks || !w.visited.insert(block).second) {
        DPRINTF(0, "XFS tree block %u of group %u lies outside it, or the tree repeats\n", block,
                w.ag);
        return 0;
    }
    std::vector<uint8_t> b(s.block_size);
    // Tree pointers count from the group's start. Block 5 of group 2, with 1000 blocks a group, is
    // block 2005, at byte 8212480 when blocks are 4096 bytes.
    const uint64_t linear = static_cast<uint64_t>(w.ag) * s.ag_blocks + block;
    if (!read_at(w.fd, linear * s.block_size, b.data(), static_cast<int>(s.block_size))) {
        msg_print(198553, 215000, 2,
                  "Failed to fetch \"allocation group free list\" details of the FileSystem from "
                  "the snapshot file.\n");
        return 0;
    }
    if (const char *fault = block_fault(w, b.data(), level)) {
        DPRINTF(0, "XFS free-space tree block %u of group %u: %s\n", block, w.ag, fault);
        msg_print(198553, 215000, 2,
                  "Failed to fetch \"allocation group free list\" details of the FileSystem from "
                  "the snapshot file.\n");
        return 0;
    }
    const uint32_t records = be16(b.data() + 6);
    const uint32_t h = s.header();
    if (level > 0) {
        // The pointers follow the room for the maximum number of keys, not the keys in use. With
        // 4096-byte blocks and the 56-byte header, maxrecs is 336 and the pointers begin at byte
        // 56 + 2688 = 2744, however few records there are.
        const uint32_t maxrecs = (s.block_size - h) / 12;
        for (uint32_t i = 0; i < records; ++i)
            if (!walk_tree(w, be32(b.data() + h + maxrecs * 8 + i * 4), level - 1))
                return 0;
        return 1;
    }
    for (uint32_t i = 0; i < records; ++i) {
        const uint32_t start = be32(b.data() + h + i * 8);
        const uint32_t count = be32(b.data() + h + i * 8 + 4);
        // The sum is made in 64 bits: in 32 bits 0xFFFFFFF0 + 0x20 would wrap to 0x10 and pass.
        if (static_cast<uint64_t>(start) + count > s.ag_blocks) {
            DPRINTF(0, "XFS free run %u+%u of group %u leaves the group\n", start, count, w.ag);
            msg_print(198553, 215000, 2,
                      "Failed to fetch \"allocation group free list\" details of the FileSystem "
                      "from the snapshot file.\n");
            return 0;
        }
        w.free.push_back(FreeRun{start, count});
    }
    return 1;
}

int walk_group(int fd, const XfsSuper &s, uint32_t ag, std::vector<FreeRun> &free)
{
    uint8_t agf[512];
    // The AGF is the group's second sector.
    const uint64_t at = static_cast<uint64_t>(ag) * s.ag_blocks * s.block_size + s.sect_size;
    if (!read_at(fd, at, agf, sizeof agf)) {
        msg_print(198556, 215000, 2,
                  "Failed to fetch \"allocation group freespace\" details of the FileSystem from "
                  "the snapshot file.\n");
        return 0;
    }
    const uint32_t levels = be32(agf + 0x1C);
    // The group number stored in the header must match, which catches a header belonging to
    // another group. Zero levels is refused because levels - 1 is the root's level and would wrap.
    if (be32(agf) != AGF_MAGIC || be32(agf + 0x08) != ag || levels == 0 || levels > MAX_LEVELS) {
        DPRINTF(0, "The AGF of allocation group %u is damaged\n", ag);
        msg_print(198556, 215000, 2,
                  "Failed to fetch \"allocation group freespace\" details of the FileSystem from "
                  "the snapshot file.\n");
        return 0;
    }
    // A new set for each group, because block numbers are relative to the group and repeat from
    // one to the next.
    std::unordered_set<uint32_t> visited;
    return walk_tree(Walk{fd, s, ag, free, visited}, be32(agf + 0x10), levels - 1);
}

void fill_summary(const XfsSuper &s, FileSystemSummary &summary)
{
    summary.block_size = s.block_size;
    summary.inode_count = s.icount;
    summary.block_count = s.dblocks;
    // Cannot overflow: super_fault has held dblocks to the device length divided by the block
    // size.
    summary.size_in_bytes = s.dblocks * s.block_size;
    summary.blocks_per_group = s.ag_blocks;
    summary.inodes_per_group = s.ag_blocks * s.inopblock;
    summary.group_count = s.ag_count;
    memcpy(summary.uuid, s.uuid, 16);
}

// Blocks [block, block + count) as used, joined to the last run when it ends
// there (runs meet across a group's end, or around an empty free record).
void append_used(uint64_t block, uint64_t count, uint32_t block_size, size_t first,
                 ExtentList &extents)
{
    const auto start = static_cast<int64_t>(block * block_size);
    const auto length = static_cast<int64_t>(count * block_size);
    // The test against first keeps a run from being joined to an extent the caller already had in
    // the list, which a failed map must leave unchanged.
    if (extents.size() > first && extents.back().start + extents.back().length == start)
        extents.back().length += length;
    else
        extents.push_back(StreamExtent{start, length, 0, 0});
}

// The group's blocks less its free runs. The tree yields them in block
// order; a damaged one that does not is sorted, and runs that overlap, or
// reach past the file system's end in the last group, count once and only
// inside it.
void append_group_used(const XfsSuper &s, uint32_t ag, std::vector<FreeRun> &free, size_t first,
                       ExtentList &extents)
{
    const auto by_start = [](const FreeRun &a, const FreeRun &b) { return a.start < b.start; };
    if (!std::is_sorted(free.begin(), free.end(), by_start))
        std::sort(free.begin(), free.end(), by_start);
    const uint64_t base = static_cast<uint64_t>(ag) * s.ag_blocks;
    // The last group may be short: with 3500 blocks in groups of 1000, group 3 ends at 500.
    const uint64_t end = std::min<uint64_t>(s.ag_blocks, s.dblocks - base);
    // The first block not yet accounted for. With end 100 and free runs 10+5 and 40+10, the used
    // runs come out as 0+10, 15+25 and 50+50.
    uint64_t at = 0;
    for (const FreeRun &r : free) {
        const uint64_t from = std::min<uint64_t>(r.start, end);
        if (from > at)
            append_used(base + at, from - at, s.block_size, first, extents);
        // Taking the larger value keeps at from moving back when a run lies inside an earlier one:
        // after 10+50, a run 20+5 leaves it at 60.
        at = std::max(at, std::min<uint64_t>(static_cast<uint64_t>(r.start) + r.count, end));
    }
    if (at < end)
        append_used(base + at, end - at, s.block_size, first, extents);
}

// The flags apply to the read failure's message only; a failed seek is posted with a fixed 2.
bool read_super(int fd, uint8_t *sb, uint32_t flags)
{
    if (SeekVolume(fd, 0) != 0) {
        msg_print(198554, 215000, 2, "Failed to seek to the beginning of the snapshot.\n");
        return false;
    }
    if (ReadVolumeBytes(fd, sb, 512) != 512) {
        msg_print(198555, 215000, flags, "Failed to read super block from the snapshot file.\n");
        return false;
    }
    return true;
}

}  // namespace

// Returns 1 with the used runs appended to extents, or 0 with extents as it was. The summary is
// filled before the groups are walked, so it may be set even when the result is 0.
int GetXfsVolumeUsedBlocks(int fd, ExtentList &extents, FileSystemSummary &summary)
{
    DPRINTF(3, "Entering GetXfsVolumeUsedBlocks. \n");
    uint8_t sb[512];
    if (!read_super(fd, sb, 2))
        return 0;
    const XfsSuper s = decode_super(sb);
    if (const char *fault = super_fault(s, VolumeDeviceLength(fd))) {
        DPRINTF(0, "The XFS superblock cannot be used: %s\n", fault);
        msg_print(198555, 215000, 2, "Failed to read super block from the snapshot file.\n");
        return 0;
    }
    fill_summary(s, summary);
    // Nothing of a map that fails is handed back.
    const size_t first = extents.size();
    std::vector<FreeRun> free;
    for (uint32_t ag = 0; ag < s.ag_count; ++ag) {
        free.clear();
        if (!walk_group(fd, s, ag, free)) {
            extents.resize(first);
            return 0;
        }
        append_group_used(s, ag, free, first, extents);
    }
    return 1;
}

// Checks the magic number only, not the geometry, and leaves uuid untouched until that check has
// passed.
int GetXfsVolumeUuid(int fd, UuidFields &uuid)
{
    uint8_t sb[512];
    if (SeekVolume(fd, 0) != 0) {
        msg_print(198554, 215000, 2, "Failed to seek to the beginning of the snapshot.\n");
        return -1;
    }
    if (int n = ReadVolumeBytes(fd, sb, 512); n != 512) {
        msg_print(198555, 215000, 1, "Failed to read super block from the snapshot file.\n");
        return n;
    }
    if (be32(sb) != SB_MAGIC) {
        DPRINTF(0, "The XFS superblock has a bad magic number.\n");
        return -1;
    }
    uuid = UuidFieldsFromBytes(sb + 0x20);
    const char *text = FileSystemUuidText(sb + 0x20);
    DPRINTF(3, "Volume ID: %s.\n", text ? text : "");
    return 0;
}
