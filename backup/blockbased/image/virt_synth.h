// The virtual synthetic extent: the volume part of a virtual full image on
// the appliance. Unchanged blocks that the base image holds are not read: a
// read of them leaves a SynthesisNote (where the bytes lie in the base file,
// merged over back-to-back blocks) for StreamPump::RunSynthesize.
//
// State: the base image's BAT (read once at construction, owned), the block
// list classified once, and the count of bytes accounted for, which locates
// the current block. The read cursor into the changed list and the note are
// process-wide: one such extent is read at a time, once, front to back.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/blockbased/image/builder.h"
#include "backup/blockbased/image/stream.h"

class BuilderVirtSynthSparseStreamExtent : public BuilderExtent {
public:
    // The base handle stays the caller's; a BAT that cannot be read (or a
    // short one) throws a plain std::exception.
    BuilderVirtSynthSparseStreamExtent(int64_t start, SparseStream *source, int64_t base_handle,
                                       int64_t bat_offset, int64_t start_volume_offset,
                                       int64_t bat_length, const ExtentList *changed);
    ExtentList GetDataExtents() override;
    void PrepareForRead() override {}
    // Returns count for a synthesised range (buffer untouched).
    int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) override;
    void ReleaseBuffers() override {}

    void ReadBaseBat();
    void PrefetchBlocks(int64_t block_size);
    // The base file offset of volume offset v, 0 when the base lacks it.
    int64_t BaseBlockOffset(int64_t v, uint32_t &index) const;
    const ExtentList &Blocks() const { return blocks_; }

private:
    SparseStream *source_;
    int64_t base_handle_;
    int64_t bat_offset_;
    int64_t start_volume_offset_;
    int64_t bat_length_;
    std::vector<uint8_t> bat_;
    int32_t prefetch_cursor_ = 0;
    int32_t block_index_ = 0;
    int64_t offset_in_block_ = 0;
    int64_t delivered_ = 0;
    ExtentList blocks_;
    const ExtentList *changed_;
};
