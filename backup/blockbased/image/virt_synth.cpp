// The virtual synthetic extent of a virtual full image on the appliance.
#include "backup/blockbased/image/virt_synth.h"

#include <cinttypes>
#include <exception>
#include <stdexcept>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/recovery/pump.h"
#include "backup/blockbased/image/utilities.h"
#include "messages/debug.h"

namespace {

// Delivers the volume part of an image while leaving out bytes that the base image already holds.
// Construction loads the base image's BAT and sorts the volume's blocks once into those found in
// the base and those to be read from the source. Reads then run front to back, and the count of
// bytes delivered so far, not the position asked for, picks the block record. A range found in the
// base leaves a note in synthesis_note() in place of data; other ranges come from the source
// stream.
constexpr int64_t kBlock = 2097152;

int32_t &read_cursor()
{
    static int32_t cursor = 0;
    return cursor;
}

}  // namespace

BuilderVirtSynthSparseStreamExtent::BuilderVirtSynthSparseStreamExtent(
    int64_t start, SparseStream *source, int64_t base_handle, int64_t bat_offset,
    int64_t start_volume_offset, int64_t bat_length, const ExtentList *changed)
    : BuilderExtent(start, source->GetLength()), source_(source), base_handle_(base_handle),
      bat_offset_(bat_offset), start_volume_offset_(start_volume_offset), bat_length_(bat_length),
      changed_(changed)
{
    // The cursor outlives the previous extent, so it has to return to the start of the changed
    // list here.
    read_cursor() = 0;
    // BaseBlockOffset looks into bat_, so the table must be loaded before PrefetchBlocks runs;
    // with an empty table the blocks would count as absent from the base.
    ReadBaseBat();
    blocks_.reserve(static_cast<size_t>(source->GetLength() / kBlock + 2));
    PrefetchBlocks(kBlock);
}

void BuilderVirtSynthSparseStreamExtent::ReadBaseBat()
{
    try {
        // A negative length would turn into a huge size_t in the assign below.
        if (bat_length_ < 0 || bat_offset_ < 0)
            throw std::runtime_error("base BAT place is negative");
        bat_.assign(static_cast<size_t>(bat_length_), 0);
        QXZVStream base;
        base.SetHandle(static_cast<int>(base_handle_));
        int64_t done = 0;
        while (done < bat_length_) {
            int32_t n = static_cast<int32_t>(std::min<int64_t>(bat_length_ - done, 524288));
            base.SetPosition(bat_offset_ + done);
            // A short BAT would pass unchanged blocks off as absent ones or,
            // worse, as blocks at offset 0 of the base file.
            if (base.ReadFully(bat_.data() + done, 0, n) != static_cast<uint32_t>(n))
                throw std::runtime_error("base BAT read short");
            done += n;
        }
    } catch (const std::exception &) {
        throw std::exception();
    }
}

int64_t BuilderVirtSynthSparseStreamExtent::BaseBlockOffset(int64_t v, uint32_t &index) const
{
    int64_t b = start_volume_offset_ / kBlock + v / kBlock;
    index = static_cast<uint32_t>(b);
    uint32_t ratio = 4 * GetImageSectorSize();
    // One sector bitmap entry follows each run of ratio payload entries and has to be stepped
    // over. With 512-byte sectors ratio is 2048, so block 2047 is entry 2047 but block 2048 is
    // entry 2049, at byte 16392.
    uint64_t i = static_cast<uint64_t>(b) + static_cast<uint64_t>(b) / ratio;
    if (b < 0 || 8 * i + 8 > bat_.size())
        return 0;
    uint64_t e = Utilities::ReadUInt64LE(bat_.data(), static_cast<int>(8 * i));
    if (e == 0)
        return 0;
    // The low 20 bits hold the state, not the place, so masking them gives a byte offset directly:
    // 0x500006 becomes 0x500000, which is 5 MiB.
    return static_cast<int64_t>(e & ~uint64_t{0xFFFFF}) + v % kBlock;
}

void BuilderVirtSynthSparseStreamExtent::PrefetchBlocks(int64_t block_size)
{
    for (const auto &range : RangesToBlockRanges(source_->GetExtentsRef(), block_size)) {
        for (long b = range.start; b < range.start + range.length; ++b) {
            // The record starts as a volume offset with reserved1 at 0. An unchanged block that
            // the base holds is replaced by its base file offset with reserved1 at 1, the mark
            // Read tests. Without a changed list, no block counts as changed.
            StreamExtent r{b * block_size, block_size, 0, 0};
            ExtentList touched;
            if (changed_)
                IntersectExtentLists(*changed_, {r}, touched, prefetch_cursor_);
            if (touched.empty()) {
                uint32_t index = 0;
                int64_t o = BaseBlockOffset(b * block_size, index);
                if (o > 0) {
                    DPRINTF(3, "prefetch range synthetic extent: offset %" PRId64 ", index = %u.\n",
                            o, index);
                    r = StreamExtent{o, block_size, 1, index};
                }
            }
            blocks_.push_back(r);
        }
    }
}

ExtentList BuilderVirtSynthSparseStreamExtent::GetDataExtents()
{
    ExtentList out = source_->GetExtents();
    for (StreamExtent &e : out)
        e.start += start_;
    return out;
}

int32_t BuilderVirtSynthSparseStreamExtent::Read(int64_t position, uint8_t *buffer, int32_t offset,
                                                 int32_t count)
{
    int64_t rel = position - start_;
    ExtentList touched;
    if (changed_)
        IntersectExtentLists(*changed_, {StreamExtent{rel, count, 0, 0}}, touched, read_cursor());
    block_index_ = static_cast<int32_t>(delivered_ / kBlock);
    offset_in_block_ = delivered_ % kBlock;
    bool beyond = static_cast<size_t>(block_index_) >= blocks_.size();
    if (touched.empty() && !beyond) {
        SynthesisNote &note = synthesis_note();
        const StreamExtent &record = blocks_[static_cast<size_t>(block_index_)];
        if (record.reserved1 == 1) {
            note = SynthesisNote{1, base_handle_, record.start + offset_in_block_,
                                 kBlock - offset_in_block_};
            // Blocks at 10, 12 and 14 MiB in the base, entered at offset 0, become one note of 6
            // MiB from 10 MiB.
            for (size_t k = static_cast<size_t>(block_index_) + 1; k < blocks_.size(); ++k) {
                if (blocks_[k].reserved1 != 1 ||
                    blocks_[k].start != note.source_offset + note.length)
                    break;
                note.length += blocks_[k].length;
            }
            // The count moves on by the whole note although count is returned, so the next read
            // has to continue behind the note's range.
            delivered_ += note.length;
            return count;
        }
        // A block changed in one part has reserved1 at 0, yet this range of it may be untouched
        // and still come from the base, for count bytes alone.
        uint32_t index = 0;
        int64_t o = BaseBlockOffset(rel, index);
        if (o > 0) {
            note = SynthesisNote{1, base_handle_, o, count};
            delivered_ += count;
            return count;
        }
        DPRINTF(3, "synthetic extent not found in base copy, deferring to base stream.\n");
    }
    source_->SetPosition(rel);
    int32_t n = source_->Read(buffer, offset, count);
    // A source that delivers nothing inside the volume would leave the
    // block unwritten yet counted.
    if (n <= 0)
        throw std::runtime_error("Volume delivered nothing inside its extent");
    // What came, so the block found by the count stays the one read.
    delivered_ += n;
    return n;
}
