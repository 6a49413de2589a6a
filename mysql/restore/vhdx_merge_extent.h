// The payload of a merged VHDX chain as one builder extent: for each present
// block it decides sector by sector which member holds the newest data (the
// newest member whose sector bitmap marks the sector, or whose entry says the
// block is fully present; else the full image) and serves reads as runs of
// sectors copied from the members' files, zeros where no member holds them.
//
// State: the runs of one block (the current ordinal), made when a read first
// enters the block and consumed front to back; `consumed_` counts the bytes
// of the block already served, so a read at a later position of the block
// skips, one at an earlier position makes the runs again. The extent shares
// the BATs and the streams (both the caller's, outliving the extent) and
// owns its bitmap buffer. One thread.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/blockbased/image/builder.h"
#include "mysql/restore/vhdx_chain.h"

class VhdxMergeDataBlockExtent : public BuilderExtent {
public:
    // Ordinal k of the extent is present[k]; length = present.size() x block.
    VhdxMergeDataBlockExtent(int64_t start, int64_t length, const std::vector<BatView> &bats,
                             const std::vector<Stream *> &streams,
                             const std::vector<uint32_t> &present, uint32_t block_size,
                             uint32_t chunk_ratio);
    // Makes the runs of the block at the current ordinal.
    void PrepareForRead() override;
    // count bytes at merged-image position `position` (any position of the
    // extent, across blocks); throws when a member's read fails, when an
    // incremental marks sectors of a block it holds no data for (a broken
    // chain), or with message 115886 when the runs fall short of a block.
    int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) override;
    void ReleaseBuffers() override {}

    struct SectorRun {
        int64_t offset;  // the member's file offset (block offset while mapping)
        int64_t length;
        int32_t source;  // member index, -1 zeros
    };
    // The runs of the current block (for the tests).
    const std::vector<SectorRun> &Runs() const { return runs_; }

private:
    void assign_sources(uint32_t block, std::vector<int32_t> &source);
    void map_runs(uint32_t block);
    int64_t copy_runs(uint8_t *buffer, int64_t count, int64_t skip_only);

    std::vector<BatView> bats_;
    std::vector<Stream *> streams_;
    std::vector<uint32_t> present_;
    uint32_t block_size_;
    int32_t current_ordinal_ = 0;
    uint32_t chunk_ratio_;
    std::vector<uint8_t> bitmap_;
    std::vector<SectorRun> runs_;
    int32_t run_index_ = 0;
    int64_t consumed_ = 0;
    bool prepared_ = false;
};
