// A chain of VHDX images of one volume (a full image, then its incrementals
// from oldest to newest) read for the merge: each member's header checksum,
// regions, metadata and BAT; the block lookup in a BAT; the merge builder
// that lays the merged image out (the data-only final stream a restore reads,
// or a complete VHDX file); and the volume's used extents in that stream.
//
// State: a VhdxChain owns its members' BAT copies and nothing else; the
// members' streams are the caller's and outlive the chain, its builders and
// their streams. Each merge has its own chain: nothing is process-wide.
// Geometry is fixed at 2 MiB blocks of 512-byte sectors (chunk ratio 2048);
// a member of any other geometry is refused when it is read. Failures throw
// std::runtime_error with a text the restore puts into its messages. One
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"

class VHDxBATTable;
struct VhdxMetadataTableEntry;
struct XDR;

constexpr uint32_t kBbbBlockSize = 2097152;
constexpr uint32_t kBbbChunkRatio = 2048;

// One member's BAT: count 64-bit little-endian entries (not owned).
struct BatView {
    const uint8_t *entries = nullptr;
    uint64_t count = 0;
    // Entry i; an index past the BAT throws (the chain was checked to cover
    // the disk, so that is a caller's fault, never "absent").
    uint64_t At(uint64_t index) const;
};

struct VhdxChain {
    std::vector<Stream *> streams;           // member i's file (not owned)
    std::vector<std::vector<uint8_t>> bats;  // member i's BAT
    uint32_t block_size = 0;                 // of the full image
    uint64_t virtual_disk_size = 0;          // of the full image
    std::vector<BatView> Views() const;
};

// The image file offset of volume byte `position` (volume at `start` in the
// virtual disk), 0 when the BAT maps no file offset for its block.
uint64_t bbb_bat_file_offset(int64_t position, int64_t start, const BatView &bat);

// Decodes the metadata item entry names, whose bytes lie at
// window + (item_offset - first_item_offset) inside the window's length:
// the file parameters (block size, has-parent flag) and the virtual disk
// size are stored, the page 83 data, sector sizes and parent locator are
// decoded and dropped. 1 for those six; 0, after a line on standard output,
// for any other identifier. An item outside the window or shorter than its
// record throws std::runtime_error; nothing is stored then.
int GetMetaData(const uint8_t *window, size_t window_length, uint32_t first_item_offset,
                uint32_t item_offset, uint32_t item_length, const VhdxMetadataTableEntry &entry,
                uint64_t *virtual_disk_size, uint32_t *block_size, uint32_t *has_parent);

// Reads the member over stream (its file, positioned freely) and appends it.
// Refused: a header whose CRC-32C does not match ("ERROR: Found invalid VHDx
// header."), regions or items outside the file, another block or sector
// size, an incremental of another disk size, a BAT short of the disk, and a
// full image whose metadata items (decoded by GetMetaData) disagree.
void bbb_read_chain_member(VhdxChain &chain, Stream *stream);

// Blocks any member holds, ascending: the presence scan of the merge.
// Sector bitmap entries are never payload. With a table, entry i of each
// present block is set fully present at data_start + k x 2 MiB.
std::vector<uint32_t> bbb_present_blocks(const std::vector<BatView> &bats,
                                         uint64_t virtual_disk_size, uint64_t data_start,
                                         VHDxBATTable *table);

class VHDxMergeDynamicDiskBuilder : public StreamBuilder {
public:
    // The complete image's form, whose headers carry image_id.
    VHDxMergeDynamicDiskBuilder(const std::vector<BatView> &bats,
                                const std::vector<Stream *> &streams, uint32_t block_size,
                                uint64_t virtual_disk_size, uint32_t chunk_ratio,
                                const Guid &image_id);
    // The restore's form (volume_start is kept, the layout does not use it).
    VHDxMergeDynamicDiskBuilder(const std::vector<BatView> &bats,
                                const std::vector<Stream *> &streams, uint32_t block_size,
                                uint64_t virtual_disk_size, uint32_t chunk_ratio,
                                int64_t volume_start);
    // The complete VHDX file.
    void FixExtents(int64_t &length, BuilderExtentList &extents) override;
    // Only the payload, at the positions a full image of the same disk has.
    void FixDataExtents(int64_t &length, BuilderExtentList &extents);
    // A new stream of FixDataExtents' layout, owned by the caller.
    BuiltStream *BuildFinalStream();
    uint64_t DataRegionStart() const { return data_region_start_; }

private:
    void add_payload(BuilderExtentList &extents, VHDxBATTable *table);

    uint32_t block_size_;
    uint64_t virtual_disk_size_;
    uint32_t chunk_ratio_;
    Guid image_id_;
    std::vector<BatView> bats_;
    std::vector<Stream *> streams_;
    uint64_t data_region_start_ = 0;
    [[maybe_unused]] int64_t volume_start_ = 0;
};

// The data-region start of the final stream of a disk of that size.
uint64_t bbb_final_data_region_start(uint64_t virtual_disk_size);

// The volume's used extents (byte ranges of the volume, in the order their
// data follows in the final stream) and the final-stream position where
// that data starts; a volume no member holds a byte of gives no extent.
int64_t bbb_merged_volume_extents(const std::vector<BatView> &bats, ExtentList &extents,
                                  uint64_t data_region_start, uint64_t virtual_disk_size,
                                  int64_t volume_start, int64_t volume_length);

// The chain (its members' open files on the session's direct-file device,
// full first) merged into one new complete VHDX image written to
// save_stream from its first byte to its last; *image_id the new image's
// identifier, *bytes_written what the stream took. 1, or 0 after a debug
// line (no direct-file device, a member refused, a failed write).
int merge_chain_to_save_stream(const int *handles, int count, XDR *save_stream,
                               int64_t *bytes_written, Guid *image_id);
