// A chain of VHDX images of one disk shown as one disk (VhdxMergeStream):
// image 0 is the base, a newer image wins sector by sector, what no image
// holds reads as zeros; and the builder of a new VHDX image over it
// (VhdxMergeStreamBuilder), whose payload is copied, or in virtual-full mode
// left to the appliance, which copies each range from the image holding it.
//
// State: the presence map and extents come from the images' BATs at
// construction; a block's pieces (file ranges of one image each, or zeros)
// are set up when a read or a positioning enters it. Pieces of every block
// prepared for synthesis are kept until Synthesize. The images, their
// streams and handles are the caller's and outlive the stream. One thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/vhdx_read.h"

struct errinfo;
class VHDxBATTable;

class VhdxMergeStream : public SparseStream {
public:
    // props: the property block of image 0 (its handle). Lists of unequal
    // length or no image throw std::runtime_error.
    VhdxMergeStream(const std::vector<uint8_t *> &bats, const std::vector<Stream *> &streams,
                    const std::vector<VdfHandle *> &handles, const VdfHandle *props,
                    uint32_t include_base, uint32_t accumulate);
    bool CanRead() override { return true; }
    void SetPosition(int64_t position) override;
    int64_t GetPosition() override { return static_cast<int64_t>(position_); }
    int64_t GetLength() override { return static_cast<int64_t>(props_->virtual_disk_size); }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Flush() override {}
    // Never crosses a block end; an image that ends inside a piece throws.
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override;
    void Write(const uint8_t *, int32_t, int32_t) override {}
    ExtentList GetExtents() override { return extents_; }
    const ExtentList &GetExtentsRef() override { return extents_; }
    // The merged bitmap (then zeroed); true.
    bool GetSectorBitmap(uint8_t *buffer, int32_t length) override;

    void SetOutput(Stream *output, int32_t base_descriptor);
    // An appliance file of zeros; longer zero runs go in pieces of it.
    void SetZeroSource(Stream *zeros);
    void PrepareBlockAt(uint64_t position, bool keep_cursor);
    // Throws std::runtime_error with the appliance's text when a copy fails.
    void Synthesize();
    uint32_t GetMergeBlockSize() const { return m_; }
    // Sets the block of offset up as a positioning to it does, without adding
    // synthesis pieces, and skips the stored position's offset in its block.
    void SetUpBlockAt(uint64_t offset);
    // A new output; the base descriptor becomes -1.
    void ResetOutput(Stream *output);
    // Read, with every piece also written to the output. A piece of image 0
    // is not read: the appliance copies its rest from the base descriptor and
    // the call ends after it (those bytes are counted, not in the buffer).
    // A failed copy throws std::runtime_error with the appliance's text.
    int32_t ReadAndCopy(uint8_t *buffer, int32_t offset, int32_t count);
    // Walks count bytes of the block's pieces into the output: zeros through
    // the buffer (count bytes of room), the rest as appliance copies. Returns
    // the bytes walked (less than count only where the block ends).
    int32_t CopyBlockData(uint8_t *buffer, int32_t offset, int32_t count);
    // Sets up the base-layout block `index` (of the base block size) from
    // the newer images' BAT entries and their chunks' sector bitmaps.
    void SetUpBaseBlock(uint32_t index);
    // Blocks of the base layout some image holds, ascending, and their
    // extents, adjacent ones merged.
    void ListPresentBlocks(std::vector<uint32_t> &blocks, ExtentList &extents) const;
    // The pieces of the block being read (source image in reserved1, -1 zeros).
    const ExtentList &WorkingPieces() const { return working_; }

private:
    void BuildPresenceMap();
    void SetUpBlock(int64_t k);
    void AssignSectorSources(int64_t p);
    void ResolveFileOffsets(int64_t base);
    void append_to_output(int32_t source, int64_t from, int64_t length);
    void enter_block(int64_t k, bool for_synthesis);
    void SkipInBlock(uint64_t n);

    std::vector<uint8_t *> bats_;
    std::vector<Stream *> streams_;
    ExtentList extents_;
    std::vector<VdfHandle *> handles_;
    const VdfHandle *props_;
    int64_t current_block_ = -1;
    uint32_t block_bytes_left_ = 0;
    uint32_t cursor_ = 0;
    uint32_t b_;
    [[maybe_unused]] uint32_t c_;  // image 0's chunk ratio; the handles answer their own
    uint32_t l_;
    uint64_t position_ = 0;
    uint32_t offset_in_block_ = 0;
    std::vector<uint8_t> scratch_, merged_;
    uint32_t accumulate_, include_base_;
    std::vector<uint8_t> presence_;
    ExtentList per_sector_, working_, synthesis_, saved_;
    uint32_t m_;
    Stream *output_ = nullptr;
    int32_t base_descriptor_ = -1;
    Stream *zero_source_ = nullptr;
};

// target[i] |= source[i] for count bytes.
void OrBytes(uint8_t *target, const uint8_t *source, uint32_t count);

// One appliance copy of [source offset, + length) into the target.
errinfo *SynthesizeRange(int32_t source, int32_t target, int64_t source_offset,
                         int64_t target_offset, int64_t length);

class VhdxMergeStreamBuilder : public StreamBuilder {
public:
    VhdxMergeStreamBuilder(VhdxMergeStream *source, uint32_t block_size, uint64_t virtual_disk_size,
                           uint32_t chunk_ratio, uint32_t physical_sector_size,
                           uint32_t logical_sector_size, const Guid &image_guid,
                           uint32_t incremental,
                           const std::map<std::wstring, std::wstring> &locator);
    void SetVirtualFull(uint32_t flag) { virtual_full_ = flag; }
    void SetLeaveBlocksAllocated() { leave_blocks_allocated_ = 1; }
    uint64_t GetPayloadLength() const { return payload_length_; }
    void CopyAttributes(ImageAttributes &attributes) const;
    void FixExtents(int64_t &total_length, BuilderExtentList &extents) override;

private:
    using BlockRanges = std::vector<Range<long, long>>;
    // The three payload layouts; each returns the position after it.
    int64_t FixDiffDiskExtents(BuilderExtentList &extents, VHDxBATTable *bat,
                               const BlockRanges &ranges, uint64_t &mib, int64_t pos);
    int64_t FixVirtualFullDiskExtents(VHDxBATTable *bat, const BlockRanges &ranges, uint64_t &mib,
                                      int64_t pos);
    int64_t FixDynamicDiskExtents(BuilderExtentList &extents, VHDxBATTable *bat,
                                  const BlockRanges &ranges, uint64_t &mib, int64_t pos);
    // False once a short (last) block was placed.
    bool add_data_block(BuilderExtentList &extents, VHDxBATTable *bat, long b, uint8_t state,
                        uint64_t &mib, int64_t &pos, long index_in_range);
    int64_t block_length(int64_t start) const;
    VhdxMergeStream *source_;
    uint32_t block_size_;
    uint64_t virtual_disk_size_;
    uint32_t chunk_ratio_;
    uint32_t physical_sector_size_, logical_sector_size_;
    Guid image_guid_;
    uint32_t incremental_;
    uint64_t payload_length_ = 0;
    std::map<std::wstring, std::wstring> locator_;
    ImageAttributes attributes_;
    uint32_t virtual_full_ = 0;
    uint32_t leave_blocks_allocated_ = 0;
    int bitmap_cursor_ = 0;
};
