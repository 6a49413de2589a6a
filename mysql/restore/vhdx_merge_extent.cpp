// The merged payload extent: per-sector sources of a block, its runs, and reads.
#include "mysql/restore/vhdx_merge_extent.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"

namespace {

constexpr int64_t kSector = 512;
constexpr uint8_t kFullyPresent = 6;

uint64_t file_offset_of(uint64_t entry)
{
    return entry & ~uint64_t{0xFFFFF};
}

}  // namespace

VhdxMergeDataBlockExtent::VhdxMergeDataBlockExtent(int64_t start, int64_t length,
                                                   const std::vector<BatView> &bats,
                                                   const std::vector<Stream *> &streams,
                                                   const std::vector<uint32_t> &present,
                                                   uint32_t block_size, uint32_t chunk_ratio)
    : BuilderExtent(start, length), bats_(bats), streams_(streams), present_(present),
      block_size_(block_size), chunk_ratio_(chunk_ratio), bitmap_(1048576)
{
    if (block_size_ == 0 || block_size_ % kSector != 0 || chunk_ratio_ == 0 ||
        bats_.size() != streams_.size() || bats_.empty())
        throw std::runtime_error("VHDx merge extent of an unsupported geometry.");
}

// Every sector starts as the full image's; a newer member takes the sectors
// its bitmap marks, or the whole block when its entry says fully present.
void VhdxMergeDataBlockExtent::assign_sources(uint32_t block, std::vector<int32_t> &source)
{
    const uint64_t r = chunk_ratio_;
    const uint64_t bitmap_index = (block / r) * (r + 1) + r;
    const uint64_t payload_index = block + block / r;
    const int32_t bitmap_bytes = static_cast<int32_t>(source.size() / 8);
    for (size_t i = 1; i < bats_.size(); ++i) {
        if ((bats_[i].At(payload_index) & 7) == kFullyPresent &&
            (bats_[i].At(payload_index) >> 20) != 0) {
            std::fill(source.begin(), source.end(), static_cast<int32_t>(i));
            continue;
        }
        const uint64_t bitmap_entry = bitmap_index < bats_[i].count ? bats_[i].At(bitmap_index) : 0;
        const uint64_t at = file_offset_of(bitmap_entry);
        if (at == 0)
            continue;
        Stream *s = streams_[i];
        s->SetPosition(
            static_cast<int64_t>(at + static_cast<uint64_t>(bitmap_bytes) * (block % r)));
        if (s->ReadFully(bitmap_.data(), 0, bitmap_bytes) != static_cast<uint32_t>(bitmap_bytes))
            throw std::runtime_error("VHDx sector bitmap lies beyond the end of its image.");
        ExtentList marked;
        BitmapToRanges(bitmap_.data(), bitmap_bytes, static_cast<uint32_t>(kSector), marked);
        for (const auto &range : RangesToBlockRanges(marked, kSector))
            for (long n = range.start; n < range.start + range.length; ++n)
                source[static_cast<size_t>(n)] = static_cast<int32_t>(i);
    }
}

void VhdxMergeDataBlockExtent::map_runs(uint32_t block)
{
    const uint64_t payload_index = block + block / chunk_ratio_;
    for (SectorRun &run : runs_) {
        const uint64_t entry = bats_[static_cast<size_t>(run.source)].At(payload_index);
        if (entry != 0 && (entry >> 20) != 0) {
            run.offset += static_cast<int64_t>(file_offset_of(entry));
        } else if (run.source == 0) {
            run.source = -1;  // the full image holds nothing here: zeros
        } else {
            // The bitmap says the sectors are in this image, its BAT says the
            // block is not: zeros here would hide a broken chain.
            throw std::runtime_error("Corrupt VHDx chain: a sector bitmap marks data of a "
                                     "block without a payload entry.");
        }
    }
}

void VhdxMergeDataBlockExtent::PrepareForRead()
{
    runs_.clear();
    run_index_ = 0;
    consumed_ = 0;
    prepared_ = false;
    if (present_.empty())
        return;
    const uint32_t block = present_[static_cast<size_t>(current_ordinal_)];
    std::vector<int32_t> source(block_size_ / kSector, 0);
    assign_sources(block, source);
    runs_.reserve(source.size());
    for (size_t n = 0; n < source.size(); ++n) {
        const int64_t at = static_cast<int64_t>(n) * kSector;
        if (!runs_.empty() && runs_.back().source == source[n] &&
            runs_.back().offset + runs_.back().length == at)
            runs_.back().length += kSector;
        else
            runs_.push_back(SectorRun{at, kSector, source[n]});
    }
    map_runs(block);
    prepared_ = true;
}

// Serves (or with skip_only passes over) up to count bytes of the runs.
int64_t VhdxMergeDataBlockExtent::copy_runs(uint8_t *buffer, int64_t count, int64_t skip_only)
{
    int64_t done = 0;
    while (done < count && run_index_ < static_cast<int32_t>(runs_.size())) {
        SectorRun &run = runs_[static_cast<size_t>(run_index_)];
        const int64_t n = std::min(count - done, run.length);
        if (!skip_only && run.source < 0) {
            std::memset(buffer + done, 0, static_cast<size_t>(n));
        } else if (!skip_only) {
            Stream *s = streams_[static_cast<size_t>(run.source)];
            s->SetPosition(run.offset);
            if (s->ReadFully(buffer, static_cast<int32_t>(done), static_cast<int32_t>(n)) !=
                static_cast<uint32_t>(n))
                throw std::runtime_error("VHDx payload block lies beyond the end of its image.");
        }
        run.offset += n;
        run.length -= n;
        if (run.length == 0)
            ++run_index_;
        done += n;
    }
    consumed_ += done;
    return done;
}

int32_t VhdxMergeDataBlockExtent::Read(int64_t position, uint8_t *buffer, int32_t offset,
                                       int32_t count)
{
    if (position < start_ || count <= 0)
        return 0;
    const int64_t end = std::min<int64_t>(position + count, start_ + length_);
    int64_t at = position;
    while (at < end) {
        const int32_t ordinal = static_cast<int32_t>((at - start_) / block_size_);
        const int64_t within = (at - start_) % block_size_;
        if (ordinal != current_ordinal_ || !prepared_ || within < consumed_) {
            current_ordinal_ = ordinal;
            PrepareForRead();
        }
        if (within > consumed_)
            copy_runs(nullptr, within - consumed_, 1);
        const int64_t want = std::min<int64_t>(end - at, block_size_ - within);
        const int64_t got = copy_runs(buffer + offset + (at - position), want, 0);
        if (got < want) {
            msg_print(115886, 5000, MSG_STDERR, "Unable to merge VHDx payload block %u completely.",
                      ARGDESC_UINT,
                      std::to_string(present_[static_cast<size_t>(current_ordinal_)]).c_str());
            throw std::runtime_error("Merge of VHDx BBB save sets incomplete.");
        }
        at += got;
    }
    return static_cast<int32_t>(end - position);
}
