// A chain of one or two VHDX files ("PAIR", u32 length of the first, then
// both) through the chain reader, the merge builder's final stream, every
// present block of the merged payload and the volume's extents; each file
// raw or in the sparse form of vdf_reader_fuzz ("SPRS"), as it is and once
// more with its headers' and region tables' checksums made right. Whatever the bytes,
// a member is refused with an error or read within its file. An input
// "META" is one metadata table entry (32 bytes), the first item's offset
// (u32) and the item window after it, decoded as the merge decodes items.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "fuzz/sparse_stream.h"
#include "mysql/restore/image_volume_restore.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "mysql/restore/vhdx_chain.h"

using fz::fill;
using fz::le32;
using fz::PieceStream;
using fz::reseal;

namespace {

void merge(VhdxChain &chain, uint32_t volume_start_sectors)
{
    const auto views = chain.Views();
    VHDxMergeDynamicDiskBuilder builder(views, chain.streams, chain.block_size,
                                        chain.virtual_disk_size, kBbbChunkRatio, int64_t{0});
    std::unique_ptr<BuiltStream> final_stream(builder.BuildFinalStream());
    FZ_CHECK(static_cast<uint64_t>(final_stream->GetLength()) >= builder.DataRegionStart());
    std::vector<uint8_t> block(kBbbBlockSize);
    int blocks = 0;
    for (int64_t at = static_cast<int64_t>(builder.DataRegionStart());
         at < final_stream->GetLength() && blocks < 8; at += kBbbBlockSize, ++blocks) {
        final_stream->SetPosition(at);
        FZ_CHECK(final_stream->ReadFully(block.data(), 0, kBbbBlockSize) == kBbbBlockSize);
    }
    const int64_t start = int64_t{512} * volume_start_sectors;
    const int64_t length = static_cast<int64_t>(chain.virtual_disk_size) - start;
    if (length <= 0)
        return;
    ExtentList extents;
    bbb_merged_volume_extents(views, extents, builder.DataRegionStart(), chain.virtual_disk_size,
                              start, length);
    for (const StreamExtent &e : extents)
        FZ_CHECK(e.start >= 0 && e.length > 0 && e.start + e.length <= length);
    ExtentList used;
    FZ_CHECK(
        getVolumeUsedBlocksFromBat(views[0].entries, views[0].count * 8, start, length, used) == 1);
    for (const StreamExtent &e : used)
        FZ_CHECK(e.length > 0 && e.length <= kBbbBlockSize && e.start + e.length <= length);
}

// The members read (their checksums made right first when resealed, a
// member too short for them then skipping the run) and merged.
void read_and_merge(const uint8_t *data, size_t size, bool resealed)
{
    std::vector<std::unique_ptr<PieceStream>> members;
    uint32_t start_sectors = size > 0 ? data[size - 1] : 0;
    if (size >= 8 && std::memcmp(data, "PAIR", 4) == 0) {
        const size_t first = std::min<size_t>(le32(data + 4), size - 8);
        members.push_back(std::make_unique<PieceStream>());
        fill(*members.back(), data + 8, first);
        members.push_back(std::make_unique<PieceStream>());
        fill(*members.back(), data + 8 + first, size - 8 - first);
    } else {
        members.push_back(std::make_unique<PieceStream>());
        fill(*members.back(), data, size);
    }
    if (resealed)
        for (auto &m : members)
            if (!reseal(*m))
                return;
    VhdxChain chain;
    try {
        for (auto &m : members)
            bbb_read_chain_member(chain, m.get());
    } catch (const std::runtime_error &) {
        return;
    }
    FZ_CHECK(chain.block_size == kBbbBlockSize && !chain.bats.empty());
    try {
        merge(chain, start_sectors);
    } catch (const std::exception &) {
        // A refused read (a payload past its file, a broken chain) is an
        // error, never bytes made up.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size >= 40 && std::memcmp(data, "META", 4) == 0) {
        const VhdxMetadataTableEntry entry = VhdxMetadataTableEntry::Parse(data, 4);
        const std::vector<uint8_t> window(data + 40, data + size);  // exactly the window
        uint64_t disk = 0;
        uint32_t block = 0, parent = 0;
        try {
            GetMetaData(window.data(), window.size(), le32(data + 36), entry.GetOffset(),
                        entry.GetLength(), entry, &disk, &block, &parent);
        } catch (const std::runtime_error &) {
            FZ_CHECK(disk == 0 && block == 0 && parent == 0);
        }
        return 0;
    }
    for (bool resealed : {false, true})
        read_and_merge(data, size, resealed);
    return 0;
}
