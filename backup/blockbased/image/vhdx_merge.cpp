// The merge stream of a VHDX chain and the builder of a new image over it.
#include "backup/blockbased/image/vhdx_merge.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <stdexcept>

#include "backup/blockbased/image/device_streams.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "liblocal/text/qjencode.h"
#include "liblocal/text/qjtime.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/fsys/zvcl_su.h"

namespace {

// Stands in a piece's reserved1 where an image index would be. It indexes neither streams_ nor
// handles_, so test for it before using reserved1 as a subscript.
constexpr uint32_t kZeros = 0xFFFFFFFFu;

// Appends piece to list, merged into the last one when they join and share
// their source.
void coalesce_into(ExtentList &list, const StreamExtent &piece)
{
    // Joining needs both adjacency and the same source: {0, 512, source 1} followed by {512, 512,
    // source 1} becomes {0, 1024, source 1}, while a source 2 piece at 512 starts a new entry.
    if (!list.empty()) {
        StreamExtent &last = list.back();
        if (last.start + last.length == piece.start && last.reserved1 == piece.reserved1) {
            last.length += piece.length;
            return;
        }
    }
    list.push_back(piece);
}

// Gives -1 for a null stream as well as for one of another class, because dynamic_cast yields null
// in both cases.
int32_t handle_of(Stream *s)
{
    auto *zv = dynamic_cast<QXZVStream *>(s);
    return zv ? zv->GetHandle() : -1;
}

}  // namespace

// The three lists run in parallel: index i names the same image in each, and that index is what a
// piece carries as its source. props is dereferenced in the initializer list, before the check
// below, so it must not be null.
VhdxMergeStream::VhdxMergeStream(const std::vector<uint8_t *> &bats,
                                 const std::vector<Stream *> &streams,
                                 const std::vector<VdfHandle *> &handles, const VdfHandle *props,
                                 uint32_t include_base, uint32_t accumulate)
    : bats_(bats), streams_(streams), handles_(handles), props_(props), b_(props->block_size),
      c_(props->chunk_ratio), l_(props->logical_sector_size), scratch_(1048576), merged_(1048576),
      accumulate_(accumulate), include_base_(include_base)
{
    // A chain without images, or lists that disagree, has nothing to merge.
    if (handles_.empty() || streams_.size() != handles_.size() || bats_.size() != handles_.size())
        throw std::runtime_error("Merge stream needs one BAT, stream and handle per image");
    // The chain is walked in steps of the smallest block size, so a step fits inside one block of
    // whichever image holds it. Blocks of 32 MiB and 2 MiB give m_ = 2 MiB.
    m_ = handles_.front()->block_size;
    for (const VdfHandle *h : handles_)
        m_ = std::min(m_, h->block_size);
    // Rounded up twice, to whole blocks and then to whole bytes: a 5 MiB disk with m_ = 2 MiB has
    // 3 blocks and a one-byte map. The map must have its size before BuildPresenceMap, which takes
    // its bounds from it.
    uint64_t blocks = (props_->virtual_disk_size + m_ - 1) / m_;
    presence_.assign(static_cast<size_t>((blocks + 7) / 8), 0);
    BuildPresenceMap();
}

// Sets one bit per m_-sized block that some image in the chain holds, by walking each BAT, then
// turns the bits into extents_, byte ranges aligned to b_. The builder lays out its payload from
// these extents.
void VhdxMergeStream::BuildPresenceMap()
{
    uint64_t bits = uint64_t{presence_.size()} * 8;
    for (const VdfHandle *h : handles_) {
        // For this type no BAT is consulted and the whole disk counts as present. Nothing a
        // further image holds could add a bit, so the walk ends.
        if (h->disk_type == 0) {
            std::fill(presence_.begin(), presence_.end(), 0xFF);
            break;
        }
        uint64_t blocks = (props_->virtual_disk_size + h->block_size - 1) / h->block_size;
        // Type 1 has no bitmap entry after its last chunk, other types are counted in whole
        // chunks. With 10 blocks and a ratio of 4 that is 10 + 9 / 4 = 12 entries against 5 * 3 =
        // 15.
        uint64_t entries = h->disk_type == 1 ? blocks + (blocks - 1) / h->chunk_ratio
                                             : (uint64_t{h->chunk_ratio} + 1) *
                                                   ((blocks + h->chunk_ratio - 1) / h->chunk_ratio);
        // The table in memory may be shorter than the geometry asks for; the loop must not read
        // past it.
        entries = std::min<uint64_t>(entries, h->bat_length / 8);
        uint64_t bitmaps = 0;
        for (uint64_t index = 0; index < entries; ++index) {
            // A sector bitmap entry follows each chunk_ratio payload entries. With a ratio of 4
            // these are indexes 4, 9 and 14, which is 4 + 5 * bitmaps.
            if (index == h->chunk_ratio + (uint64_t{h->chunk_ratio} + 1) * bitmaps) {
                ++bitmaps;
                continue;
            }
            uint64_t e = Utilities::ReadUInt64LE(h->bat, static_cast<int>(8 * index));
            // The low three bits are the entry's state. States below 4 carry no data, 6 is a fully
            // and 7 a partially present block.
            if (e == 0 || (e & 7) < 4)
                continue;
            // Taking off the bitmap entries passed so far gives the payload block number: with a
            // ratio of 4, index 5 is block 4.
            uint64_t b = index - bitmaps;
            ExtentList one{
                StreamExtent{static_cast<int64_t>(b * h->block_size), h->block_size, 0, 0}};
            // An image's block may cover several steps of m_: block 1 of 32 MiB sets bits 16 to 31
            // when m_ is 2 MiB. Bits past the map's end are dropped.
            for (const auto &range : RangesToBlockRanges(one, m_))
                for (long k = range.start; k < range.start + range.length; ++k)
                    if (static_cast<uint64_t>(k) < bits)
                        presence_[static_cast<size_t>(k / 8)] |= static_cast<uint8_t>(1u
                                                                                      << (k % 8));
        }
    }
    ExtentList bytes;
    BitmapToRanges(presence_.data(), static_cast<int32_t>(presence_.size()), m_, bytes);
    // The ranges come back in units of b_, so start and length are multiplied out to bytes again.
    for (const auto &range : RangesToBlockRanges(bytes, b_))
        extents_.push_back(StreamExtent{range.start * static_cast<int64_t>(b_),
                                        range.length * static_cast<int64_t>(b_), 0, 0});
}

// Walks the chain by rising index and stamps each image's sectors over those of the images before
// it, so the highest index holding a sector wins. Sectors nobody claims keep source 0 from
// SetUpBlock. p is the virtual offset of an m_-sized block, and per_sector_ must already be
// filled.
void VhdxMergeStream::AssignSectorSources(int64_t p)
{
    for (size_t i = include_base_ ? 0 : 1; i < handles_.size(); ++i) {
        const VdfHandle *h = handles_[i];
        // Bitmap bytes covering one step, a bit per sector: 2 MiB of 512-byte sectors take 2097152
        // / 4096 = 512 bytes.
        uint32_t bytes = m_ / (h->logical_sector_size * 8);
        if (VdfVirtualToFileOffset(h, p) == 0)
            continue;
        uint32_t state = 0;
        VdfGetPayloadBlockOffset(h, static_cast<uint32_t>(p / h->block_size), state);
        // A fully present block owns all its sectors whatever its bitmap says, so ones are
        // supplied instead of reading it.
        if (state == 6) {
            std::fill(scratch_.begin(), scratch_.begin() + bytes, 0xFF);
        } else {
            uint64_t f = VdfGetSectorBitmapOffset(h, p);
            if (f == 0)
                continue;
            streams_[i]->SetPosition(static_cast<int64_t>(f));
            // scratch_ is shared by all images; after a short read it would still hold bits of the
            // previous one, and sectors would be taken from the wrong file.
            if (streams_[i]->ReadFully(scratch_.data(), 0, static_cast<int32_t>(bytes)) != bytes)
                throw std::runtime_error("Image ends inside its sector bitmap");
        }
        ExtentList set;
        BitmapToRanges(scratch_.data(), static_cast<int32_t>(bytes), h->logical_sector_size, set);
        for (const auto &range : RangesToBlockRanges(set, h->logical_sector_size))
            for (long s = range.start; s < range.start + range.length; ++s)
                if (static_cast<size_t>(s) < per_sector_.size())
                    per_sector_[static_cast<size_t>(s)].SetSourceIndex(static_cast<uint32_t>(i));
        if (accumulate_) {
            // merged_ holds the bitmap of one chunk, 8388608 sectors. With 512-byte sectors and m_
            // = 2 MiB a chunk has 2048 steps of 512 bytes, 1 MiB in all; the step at 4 GiB + 2 MiB
            // is number 2049, so it lands at byte 512. Chunks share these bytes, so
            // GetSectorBitmap has to collect one chunk before blocks of the next are set up.
            uint64_t per_chunk = uint64_t{h->logical_sector_size} * 8388608 / m_;
            uint64_t at = uint64_t{bytes} * ((static_cast<uint64_t>(p) / m_) % per_chunk);
            if (at < merged_.size())
                OrBytes(merged_.data() + at, scratch_.data(),
                        static_cast<uint32_t>(std::min<uint64_t>(bytes, merged_.size() - at)));
        }
    }
}

// Rewrites each piece's start in place, from an offset within the block to an offset in its
// image's file. It runs after coalescing, so one lookup serves a whole run of sectors. base is the
// block's virtual offset.
void VhdxMergeStream::ResolveFileOffsets(int64_t base)
{
    for (StreamExtent &piece : working_) {
        if (piece.reserved1 == kZeros)
            continue;
        uint64_t f = VdfVirtualToFileOffset(handles_[piece.reserved1], base + piece.start);
        DPRINTF(5,
                "base offset = %" PRId64 ", index = %d, pb offset = %" PRId64 ", length = %" PRId64
                ", file offset = %" PRIu64 ".\n",
                base, static_cast<int>(piece.reserved1), base + piece.start, piece.length, f);
        // Offset 0 means the image has nothing there, so the piece reads as zeros. Its start then
        // stays relative to the block and must not be used as a file position.
        if (f != 0)
            piece.start = static_cast<int64_t>(f);
        else
            piece.reserved1 = kZeros;
    }
}

// Fills working_ with the pieces of block k: sources are assigned by sector, equal neighbours
// joined, then starts resolved to file offsets. per_sector_ is only a work list and is left empty.
void VhdxMergeStream::SetUpBlock(int64_t k)
{
    int64_t p = k * static_cast<int64_t>(m_);
    bool split = include_base_ != 0;
    for (size_t i = 1; !split && i < handles_.size(); ++i)
        split = VdfVirtualToFileOffset(handles_[i], p) > 0;
    per_sector_.clear();
    // No image above the base has the block and the base's bitmap is not wanted, so one piece from
    // image 0 replaces thousands of sector entries.
    if (!split) {
        per_sector_.push_back(StreamExtent{0, m_, 0, 0});
    } else {
        // Each sector begins with source 0: a 2 MiB block of 512-byte sectors makes 4096 entries.
        for (uint32_t s = 0; s < m_ / l_; ++s)
            per_sector_.push_back(StreamExtent{static_cast<int64_t>(s) * l_, l_, 0, 0});
        AssignSectorSources(p);
    }
    working_.clear();
    for (const StreamExtent &piece : per_sector_)
        coalesce_into(working_, piece);
    ResolveFileOffsets(k * static_cast<int64_t>(m_));
    per_sector_.clear();
}

// Resets the cursor and the byte count and rebuilds working_. With for_synthesis the block's
// pieces also join the queue that Synthesize copies later; Read and ReadAndCopy pass false because
// they move the data themselves. saved_ is left to the caller, who must copy working_ before
// skipping in it.
void VhdxMergeStream::enter_block(int64_t k, bool for_synthesis)
{
    current_block_ = k;
    block_bytes_left_ = m_;
    cursor_ = 0;
    working_.clear();
    SetUpBlock(k);
    if (for_synthesis)
        synthesis_.insert(synthesis_.end(), working_.begin(), working_.end());
}

void VhdxMergeStream::SkipInBlock(uint64_t n)
{
    // Skipping eats the pieces themselves, which is why Seek needs saved_ to go back. Over pieces
    // of 1024 and 2048 bytes, a skip of 1536 empties the first and leaves the second 512 further
    // on with 1536 bytes.
    while (n > 0 && cursor_ < working_.size()) {
        StreamExtent &piece = working_[cursor_];
        int64_t t = std::min<int64_t>(static_cast<int64_t>(n), piece.length);
        piece.start += t;
        piece.length -= t;
        if (piece.length == 0)
            ++cursor_;
        n -= static_cast<uint64_t>(t);
    }
}

// Serves bytes from the current block only, so a call may return less than count at a block's end;
// the next call sees that position_ has moved on and enters the next block. Callers have to loop.
int32_t VhdxMergeStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    int64_t k = static_cast<int64_t>(position_ / m_);
    if (k != current_block_) {
        enter_block(k, false);
        // The untouched pieces, kept because the loop below consumes working_ and a later Seek may
        // have to restart the block.
        saved_ = working_;
    }
    int32_t delivered = 0;
    while (count > 0 && cursor_ < working_.size()) {
        StreamExtent &piece = working_[cursor_];
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, piece.length));
        if (piece.reserved1 == kZeros) {
            std::memset(buffer + offset + delivered, 0, static_cast<size_t>(n));
        } else {
            Stream *s = streams_[piece.reserved1];
            // Set for each piece, since pieces of one image need not be adjacent in its file and
            // reading sector bitmaps moves the same streams.
            s->SetPosition(piece.start);
            // Fewer bytes than the piece names would leave zeros that read as
            // the disk's data.
            if (s->ReadFully(buffer, offset + delivered, n) != static_cast<uint32_t>(n))
                throw std::runtime_error("Image ends inside a merge piece");
        }
        // A piece read in part keeps its remainder, from which the next call resumes.
        piece.start += n;
        piece.length -= n;
        if (piece.length == 0)
            ++cursor_;
        position_ += static_cast<uint64_t>(n);
        delivered += n;
        count -= n;
    }
    block_bytes_left_ -= static_cast<uint32_t>(delivered);
    return delivered;
}

// position_ has to be stored before the call, because Seek works from position_ and only hands its
// offset argument back.
void VhdxMergeStream::SetPosition(int64_t position)
{
    position_ = static_cast<uint64_t>(position);
    Seek(position, 0);
}

int64_t VhdxMergeStream::Seek(int64_t offset, int32_t)
{
    offset_in_block_ = static_cast<uint32_t>(position_ % m_);
    int64_t k = static_cast<int64_t>(position_ / m_);
    if (k == current_block_) {
        // Inside the block being read: back means restart it and skip on.
        uint64_t consumed = m_ - block_bytes_left_;
        // With m_ = 2097152 and 2096128 bytes left, 1024 have been consumed. A seek to 1024 then
        // leaves the pieces alone, while one to 512 restores them and skips 512.
        if (offset_in_block_ != consumed) {
            working_ = saved_;
            cursor_ = 0;
            block_bytes_left_ = m_ - offset_in_block_;
            SkipInBlock(offset_in_block_);
        }
        return offset;
    }
    // Entering a block by position queues all its pieces for Synthesize, even when the position
    // lies in mid-block. The copy to saved_ comes before the skip so that it holds the block from
    // its start.
    enter_block(k, true);
    saved_ = working_;
    block_bytes_left_ = m_ - offset_in_block_;
    SkipInBlock(offset_in_block_);
    return offset;
}

void VhdxMergeStream::SetLength(int64_t)
{
    throw std::runtime_error("Attempt to change length of merge stream.");
}

// Hands over the bits gathered since the last call and clears them, so a second call in a row
// yields zeros. At most 1 MiB is copied; the rest of a longer buffer stays as it was. Bits are
// gathered only while accumulate_ is set.
bool VhdxMergeStream::GetSectorBitmap(uint8_t *buffer, int32_t length)
{
    std::memcpy(buffer, merged_.data(), static_cast<size_t>(std::min<int32_t>(length, 1048576)));
    std::fill(merged_.begin(), merged_.end(), 0);
    return true;
}

// base_descriptor is the file ReadAndCopy copies from for pieces of image 0, in place of that
// image's own stream.
void VhdxMergeStream::SetOutput(Stream *output, int32_t base_descriptor)
{
    output_ = output;
    base_descriptor_ = base_descriptor;
}

void VhdxMergeStream::SetZeroSource(Stream *zeros)
{
    zero_source_ = zeros;
}

// Sets up the block at position without reading data, and queues its pieces for Synthesize. A
// position in the block already current moves only the position, so the block is not queued twice
// in a row.
void VhdxMergeStream::PrepareBlockAt(uint64_t position, bool keep_cursor)
{
    position_ = position;
    offset_in_block_ = static_cast<uint32_t>(position % m_);
    int64_t k = static_cast<int64_t>(position / m_);
    if (k == current_block_)
        return;
    enter_block(k, true);
    // Only a caller that goes on reading needs the pieces advanced to position and a copy to
    // restart from.
    if (keep_cursor) {
        saved_ = working_;
        SkipInBlock(offset_in_block_);
    }
}

void OrBytes(uint8_t *target, const uint8_t *source, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        target[i] |= source[i];
}

// Copies one range between two files by their descriptors. Null means success; otherwise the
// caller owns the errinfo and releases it with msg_free.
errinfo *SynthesizeRange(int32_t source, int32_t target, int64_t source_offset,
                         int64_t target_offset, int64_t length)
{
    zv_extent range{source_offset, static_cast<uint64_t>(length), 0};
    uint64_t total = static_cast<uint64_t>(length);
    return qx_zvcl_synthesize_file(source, target, static_cast<uint64_t>(target_offset), 0, 1,
                                   &range, 0, &total);
}

// Copies the queued pieces, in queue order, to the output from its current position. Pieces are
// joined again first, since neighbouring blocks often lie side by side in the same file and then
// need a single call.
void VhdxMergeStream::Synthesize()
{
    ExtentList pieces;
    for (const StreamExtent &piece : synthesis_)
        coalesce_into(pieces, piece);
    // Tracked by hand because the copying goes through the descriptor, not through the output
    // stream's own writes.
    int64_t d = output_->GetPosition();
    int64_t total = TotalExtentLength(pieces), done = 0;
    time_t t0 = qj_time(nullptr);
    int32_t target = handle_of(output_);
    for (const StreamExtent &piece : pieces) {
        int64_t left = piece.length, from = piece.start;
        int32_t source = handle_of(piece.reserved1 == kZeros ? zero_source_
                                                             : streams_[piece.reserved1]);
        // Zeros come from the zero file in runs no longer than it.
        int64_t run = piece.reserved1 == kZeros && zero_source_ ? zero_source_->GetLength() : left;
        if (piece.reserved1 == kZeros)
            from = 0;
        // A run of 0 would make n 0 below and the loop would never end.
        if (run <= 0)
            throw std::runtime_error("Synthesis has no zero source");
        while (left > 0) {
            // Zeros are taken from the start of the zero file each time: 2.5 MiB from a 1 MiB file
            // goes in runs of 1, 1 and 0.5 MiB, with from staying 0.
            int64_t n = std::min(left, run);
            if (errinfo *err = SynthesizeRange(source, target, from, d, n)) {
                // The text is copied out first, as it belongs to err, which is freed before the
                // throw.
                std::string text = err->text ? err->text : "";
                DPRINTF(0, "zv_synthesize failed.....%s\n", text.c_str());
                msg_free(err);
                throw std::runtime_error(text);
            }
            d += n;
            left -= n;
            if (piece.reserved1 != kZeros)
                from += n;
        }
        output_->SetPosition(d);
        done += piece.length;
        // Reports about every ten minutes at most. The time is checked between pieces, so one long
        // piece can delay a report.
        if (qj_time(nullptr) - t0 > 599) {
            char percent[32];
            std::snprintf(percent, sizeof percent, "%.2f", total ? 100.0 * done / total : 100.0);
            msg_print(199081, 210000, 2, "%.2f percent of ZV Synthesis has been completed. \n",
                      ARGDESC_STRING, percent);
            t0 = qj_time(nullptr);
        }
    }
}

VhdxMergeStreamBuilder::VhdxMergeStreamBuilder(VhdxMergeStream *source, uint32_t block_size,
                                               uint64_t virtual_disk_size, uint32_t chunk_ratio,
                                               uint32_t physical_sector_size,
                                               uint32_t logical_sector_size, const Guid &image_guid,
                                               uint32_t incremental,
                                               const std::map<std::wstring, std::wstring> &locator)
    : source_(source), block_size_(block_size), virtual_disk_size_(virtual_disk_size),
      chunk_ratio_(chunk_ratio), physical_sector_size_(physical_sector_size),
      logical_sector_size_(logical_sector_size), image_guid_(image_guid), incremental_(incremental),
      locator_(locator)
{
    DPRINTF(
        3,
        "VhdxMergeStreamBuilder::VhdxMergeStreamBuilder RCT incr: %d blockSize: %d  diskSize: %" PRIu64
        "  chunkSize: %d  phySector: %d  logSector: %d\n",
        incremental, block_size, virtual_disk_size, chunk_ratio, physical_sector_size,
        logical_sector_size);
}

// FixExtents adds the GUID and BAT entries, so a copy taken before it lacks them.
void VhdxMergeStreamBuilder::CopyAttributes(ImageAttributes &attributes) const
{
    for (const auto &[key, value] : attributes_.Narrow())
        attributes.Add(key, value);
}

// The bytes the source can supply for the block at start. On a 5 MiB source with 2 MiB blocks, the
// one at 4 MiB gets 1 MiB.
int64_t VhdxMergeStreamBuilder::block_length(int64_t start) const
{
    int64_t rest = source_->GetLength() - start;
    return block_size_ < rest ? block_size_ : rest;
}

// Lays out the new image: header, a zero-filled MiB, BAT, metadata, then payload. Construction
// runs in another order because the metadata offset depends on the BAT's length, the header on
// both lengths, and the payload start on all of them. The BAT joins the list while still empty;
// the payload step fills its entries through the same pointer.
void VhdxMergeStreamBuilder::FixExtents(int64_t &total_length, BuilderExtentList &extents)
{
    uint32_t dbs = static_cast<uint32_t>((virtual_disk_size_ + block_size_ - 1) / block_size_);
    uint32_t entries = dbs + (dbs - 1) / chunk_ratio_;
    DPRINTF(5, "VhdxMergeStreamBuilder::FixExtents dbsCount: %u  nBATEntries: %u\n", dbs, entries);
    auto *bat = new VHDxBATTable(2097152, entries);
    int64_t bat_length = bat->Length();
    wchar_t wide[260] = {};
    Utilities::GuidToWideString(image_guid_, wide, 260);
    char text[260] = {};
    size_t len = 0;
    qj_wcs_to_utf8s(text, wide, sizeof text, &len);
    attributes_.Add("VHDX_GUID", text);
    attributes_.Add("BBB_VHDX_BAT_OFFSET", "2097152");
    attributes_.Add("BBB_VHDX_BAT_LENGTH", std::to_string(bat_length));
    extents.push_back(bat);

    uint64_t m = static_cast<uint64_t>(bat_length) + 2097152;
    DPRINTF(5,
            "VhdxMergeStreamBuilder::FixExtents: Metadata Extent Offset: %" PRIu64
            "  Metadata Extent length: %d\n",
            m, 0);
    VhdxMetadataBuilder metadata(m);
    metadata.SetLeaveBlocksAllocated(leave_blocks_allocated_);
    metadata.SetBlockSize(block_size_);
    metadata.SetVirtualDiskSize(virtual_disk_size_);
    metadata.SetLogicalSectorSize(logical_sector_size_);
    metadata.SetPhysicalSectorSize(physical_sector_size_);
    if (incremental_)
        for (const auto &[key, value] : locator_)
            metadata.AddParentLocatorEntry(key, value);
    // A new disk id is made on each call, so two builds over the same source differ in it;
    // image_guid_ is the caller's and goes into the header.
    Guid disk_id;
    Utilities::CreateGuid(&disk_id);
    metadata.SetVirtualDiskId(disk_id);
    int64_t metadata_length = 0;
    metadata.FixExtents(metadata_length, extents);
    VHDxHeaderBuilder header(0, 1048576, 1048576, 2097152, static_cast<uint64_t>(bat_length), m,
                             static_cast<uint64_t>(metadata_length), image_guid_);
    int64_t header_length = 0;
    header.FixExtents(header_length, extents);
    // Fills the second MiB, so the areas up to the BAT at 2097152 leave no hole.
    extents.push_back(MakeZeroFillExtent(1048576, 1048576));
    // The areas are contiguous from 0, so the sum of their lengths is where payload begins.
    int64_t p0 = header_length + bat_length + metadata_length + 1048576;
    // The areas were appended BAT first. Sorting must precede the payload step, which appends
    // extents at rising positions from p0.
    std::stable_sort(extents.begin(), extents.end(),
                     [](const BuilderExtent *a, const BuilderExtent *b) {
                         return a->Start() < b->Start();
                     });
    DPRINTF(3,
            "VhdxMergeStreamBuilder::FixExtents: Creating payload extents at pos: %" PRId64
            ". _bIsIncr: %d  _isVFull: %d\n",
            p0, incremental_, virtual_full_);

    auto ranges = RangesToBlockRanges(source_->GetExtents(), block_size_);
    // BAT entries give offsets in MiB, so p0 must be a whole number of MiB; a remainder would be
    // lost in the division.
    uint64_t mib = static_cast<uint64_t>(p0) / 1048576;
    int64_t pos = incremental_    ? FixDiffDiskExtents(extents, bat, ranges, mib, p0)
                  : virtual_full_ ? FixVirtualFullDiskExtents(bat, ranges, mib, p0)
                                  : FixDynamicDiskExtents(extents, bat, ranges, mib, p0);
    payload_length_ = static_cast<uint64_t>(pos - p0);
    // The virtual full layout adds BAT entries but no payload extents, so the total stops at p0
    // and payload_length_ alone tells how much data is to follow.
    total_length = virtual_full_ && !incremental_ ? p0 : pos;
    DPRINTF(3, "VhdxMergeStreamBuilder: VHDX Total length: %" PRId64 "\n", total_length);
}

// Unlike PrepareBlockAt, this rebuilds the block even if it is already current, and leaves the
// synthesis queue alone. position_ must be set beforehand, as the offset to skip is taken from it.
void VhdxMergeStream::SetUpBlockAt(uint64_t offset)
{
    enter_block(static_cast<int64_t>(offset / m_), false);
    saved_ = working_;
    offset_in_block_ = static_cast<uint32_t>(position_ % m_);
    block_bytes_left_ = m_ - offset_in_block_;
    SkipInBlock(offset_in_block_);
}

// Drops the base descriptor too, so SetOutput is needed again before ReadAndCopy meets a piece of
// image 0.
void VhdxMergeStream::ResetOutput(Stream *output)
{
    output_ = output;
    base_descriptor_ = -1;
}

// Copies length bytes from a descriptor to the output's current position, then moves that position
// past them, since a copy by descriptor does not advance the stream.
void VhdxMergeStream::append_to_output(int32_t source, int64_t from, int64_t length)
{
    int64_t d = output_->GetPosition();
    if (errinfo *err = SynthesizeRange(source, handle_of(output_), from, d, length)) {
        std::string text = err->text ? err->text : "";
        DPRINTF(0, "zv_synthesize failed.....%s\n", text.c_str());
        msg_free(err);
        throw std::runtime_error(text);
    }
    output_->SetPosition(d + length);
}

// Walks the block as Read does but also writes the data to the output. Pieces of image 0 are
// copied file to file, other images and zeros go through buffer.
int32_t VhdxMergeStream::ReadAndCopy(uint8_t *buffer, int32_t offset, int32_t count)
{
    int64_t k = static_cast<int64_t>(position_ / m_);
    if (k != current_block_) {
        enter_block(k, false);
        saved_ = working_;
    }
    int32_t delivered = 0;
    while (count > 0 && cursor_ < working_.size()) {
        StreamExtent &piece = working_[cursor_];
        if (piece.reserved1 == 0) {
            // The whole piece is taken regardless of count, and buffer receives none of it. With a
            // count of 65536 and a 2 MiB piece first in line, the call returns 2097152, so callers
            // may use the result to advance but not as the number of bytes in buffer.
            int64_t n = piece.length;
            append_to_output(base_descriptor_, piece.start, n);
            piece.start += n;
            piece.length = 0;
            ++cursor_;
            position_ += static_cast<uint64_t>(n);
            delivered += static_cast<int32_t>(n);
            break;
        }
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count, piece.length));
        if (piece.reserved1 == kZeros) {
            std::memset(buffer + offset + delivered, 0, static_cast<size_t>(n));
        } else {
            Stream *s = streams_[piece.reserved1];
            s->SetPosition(piece.start);
            if (s->ReadFully(buffer, offset + delivered, n) != static_cast<uint32_t>(n))
                throw std::runtime_error("Image ends inside a merge piece");
        }
        int64_t d = output_->GetPosition();
        output_->WriteInPieces(buffer, offset + delivered, n, 524288);
        output_->SetPosition(d + n);
        piece.start += n;
        piece.length -= n;
        if (piece.length == 0)
            ++cursor_;
        position_ += static_cast<uint64_t>(n);
        delivered += n;
        count -= n;
    }
    // The cap keeps the unsigned count from wrapping below zero.
    block_bytes_left_ -= static_cast<uint32_t>(std::min<int64_t>(delivered, block_bytes_left_));
    return delivered;
}

// Copies up to count bytes of the block already set up, from the cursor on. buffer is only
// workspace for zeros, rewritten at the same offset for each zero piece; image data goes by
// descriptor. position_ and block_bytes_left_ do not move, and a result below count means the
// pieces ran out.
int32_t VhdxMergeStream::CopyBlockData(uint8_t *buffer, int32_t offset, int32_t count)
{
    int32_t walked = 0;
    while (walked < count && cursor_ < working_.size()) {
        StreamExtent &piece = working_[cursor_];
        int32_t n = static_cast<int32_t>(std::min<int64_t>(count - walked, piece.length));
        if (piece.reserved1 == kZeros) {
            std::memset(buffer + offset, 0, static_cast<size_t>(n));
            int64_t d = output_->GetPosition();
            output_->WriteInPieces(buffer, offset, n, 524288);
            output_->SetPosition(d + n);
        } else {
            append_to_output(handle_of(streams_[piece.reserved1]), piece.start, n);
        }
        piece.start += n;
        piece.length -= n;
        if (piece.length == 0)
            ++cursor_;
        walked += n;
    }
    return walked;
}

namespace {

// A BAT entry, 0 outside the BAT.
uint64_t entry_at(const VdfHandle *h, uint64_t index)
{
    return h->bat && index < h->bat_length / 8
               ? Utilities::ReadUInt64LE(h->bat, static_cast<int>(8 * index))
               : 0;
}

bool holds(uint64_t e)
{
    // Bits 20 and up are the file offset in MiB. 0x400006 is state 6 at 4 MiB and counts; 0x6 has
    // the state but no offset and does not.
    return (e & 7) >= 4 && (e >> 20) != 0;
}

}  // namespace

// The counterpart of SetUpBlock for a block of b_ bytes, reading the BATs directly. index is
// applied unscaled to each image's table, so their blocks must be b_ long too. Nothing is queued
// for Synthesize and saved_ is not updated.
void VhdxMergeStream::SetUpBaseBlock(uint32_t index)
{
    int64_t base = static_cast<int64_t>(index) * b_;
    bool split = include_base_ != 0;
    // Adding index / chunk_ratio steps over the bitmap entries: with a ratio of 4, block 9 is at
    // entry 9 + 2 = 11.
    for (size_t i = 1; !split && i < handles_.size(); ++i)
        split = holds(entry_at(handles_[i], index + uint64_t{index} / handles_[i]->chunk_ratio));
    per_sector_.clear();
    if (!split) {
        per_sector_.push_back(StreamExtent{0, b_, 0, 0});
    } else {
        for (uint32_t s = 0; s < b_ / l_; ++s)
            per_sector_.push_back(StreamExtent{static_cast<int64_t>(s) * l_, l_, 0, 0});
        uint32_t bytes = b_ / (l_ * 8);
        if (bytes > scratch_.size())
            throw std::runtime_error("Block's sector bitmap exceeds the scratch buffer");
        for (size_t i = include_base_ ? 0 : 1; i < handles_.size(); ++i) {
            const VdfHandle *h = handles_[i];
            uint64_t c = index / h->chunk_ratio;
            // The bitmap entry closing chunk c: for block 9 and a ratio of 4, c is 2 and the entry
            // is 5 * 2 + 4 = 14.
            uint64_t e = entry_at(h, (uint64_t{h->chunk_ratio} + 1) * c + h->chunk_ratio);
            if ((e & 7) == 0 || (e >> 20) == 0)
                continue;
            // A chunk's bitmap is one run with bytes per block, so block 9 starts one share in, 9
            // % 4 = 1.
            uint64_t f = (e >> 20) * 1048576 + uint64_t{bytes} * (index % h->chunk_ratio);
            streams_[i]->SetPosition(static_cast<int64_t>(f));
            if (streams_[i]->ReadFully(scratch_.data(), 0, static_cast<int32_t>(bytes)) != bytes)
                throw std::runtime_error("Image ends inside its sector bitmap");
            ExtentList set;
            BitmapToRanges(scratch_.data(), static_cast<int32_t>(bytes), l_, set);
            for (const auto &range : RangesToBlockRanges(set, l_))
                for (long s = range.start; s < range.start + range.length; ++s)
                    if (static_cast<size_t>(s) < per_sector_.size())
                        per_sector_[static_cast<size_t>(s)].SetSourceIndex(
                            static_cast<uint32_t>(i));
        }
    }
    // Kept in units of m_, since Read and Seek compare it with position_ / m_.
    current_block_ = base / static_cast<int64_t>(m_);
    block_bytes_left_ = b_;
    cursor_ = 0;
    working_.clear();
    for (const StreamExtent &piece : per_sector_)
        coalesce_into(working_, piece);
    ResolveFileOffsets(base);
    per_sector_.clear();
}

// Lists the b_-sized blocks that at least one image holds, in rising order, judged by the BATs
// alone. Neighbours share an extent: blocks 0, 1 and 3 of 2 MiB give {0, 4 MiB} and {6 MiB, 2
// MiB}.
void VhdxMergeStream::ListPresentBlocks(std::vector<uint32_t> &blocks, ExtentList &extents) const
{
    blocks.clear();
    extents.clear();
    uint64_t count = (props_->virtual_disk_size + b_ - 1) / b_;
    for (uint64_t b = 0; b < count; ++b) {
        bool held = false;
        for (const VdfHandle *h : handles_)
            if ((held = holds(entry_at(h, b + b / h->chunk_ratio))))
                break;
        if (!held)
            continue;
        blocks.push_back(static_cast<uint32_t>(b));
        int64_t start = static_cast<int64_t>(b * b_);
        if (!extents.empty() && extents.back().start + extents.back().length == start)
            extents.back().length += b_;
        else
            extents.push_back(StreamExtent{start, b_, 0, 0});
    }
}

// Appends one payload block and its BAT entry, advancing mib and pos together by a full block;
// this needs block sizes in whole MiB. False means the block was cut short by the source's end and
// no further block may follow.
bool VhdxMergeStreamBuilder::add_data_block(BuilderExtentList &extents, VHDxBATTable *bat, long b,
                                            uint8_t state, uint64_t &mib, int64_t &pos,
                                            long index_in_range)
{
    int64_t start = static_cast<int64_t>(b) * block_size_;
    int64_t blen = block_length(start);
    if (state == 6)
        DPRINTF(5,
                "\t\tVhdxMergeStreamBuilder::FixDynamicDiskExtents\tBlock Index: %d block: %ld  "
                "Output streamPos: %" PRId64 "\tInput stream blockStart: %" PRId64
                "\tSub blockLength:%u\n",
                static_cast<int>(index_in_range), b, pos, start, static_cast<uint32_t>(blen));
    extents.push_back(new VhdxDataBlockExtent(pos, new SubStream(source_, start, blen)));
    // The entry takes mib before it is advanced, as it must name this block's own start.
    bat->SetEntry(static_cast<uint32_t>(b + b / chunk_ratio_), mib, state);
    mib += block_size_ / 1048576;
    pos += blen;
    if (blen < block_size_) {
        if (state == 6)
            DPRINTF(5,
                    "\t\tVhdxMergeStreamBuilder::FixDynamicDiskExtents. Zero size buffer for "
                    "Sublength: %u  Output Stream Pos: %" PRId64 ".\n",
                    static_cast<uint32_t>(blen), pos);
        // Zeros pad a short last block to full size: 1 MiB of data in a 2 MiB block is followed by
        // 1 MiB of zeros.
        extents.push_back(
            new BuilderBufferExtent(pos, block_size_ - blen, new uint8_t[block_size_ - blen]()));
        pos += block_size_ - blen;
        return false;
    }
    return true;
}

int64_t VhdxMergeStreamBuilder::FixDynamicDiskExtents(BuilderExtentList &extents, VHDxBATTable *bat,
                                                      const BlockRanges &ranges, uint64_t &mib,
                                                      int64_t pos)
{
    DPRINTF(3,
            "VhdxMergeStreamBuilder::FixDynamicDiskExtents: VHDX container Payload Start Pos: "
            "%" PRId64 "  Range count: %zu\n",
            pos, ranges.size());
    // Shared by all ranges, so a short block ends the whole layout and not just its own range.
    bool go = true;
    for (const auto &range : ranges) {
        DPRINTF(
            5,
            "VhdxMergeStreamBuilder::FixDynamicDiskExtents\tRange Offset: %ld\t\tRange Count: %ld\n",
            range.start, range.length);
        for (long b = range.start; go && b < range.start + range.length; ++b)
            go = add_data_block(extents, bat, b, 6, mib, pos, b - range.start);
    }
    return pos;
}

// Assigns each block its place in the BAT as if the payload were there, but creates no extents for
// it. Blocks count at full size, including the last one.
int64_t VhdxMergeStreamBuilder::FixVirtualFullDiskExtents(VHDxBATTable *bat,
                                                          const BlockRanges &ranges, uint64_t &mib,
                                                          int64_t pos)
{
    DPRINTF(3,
            "VhdxMergeStreamBuilder::FixVirtualFullDiskExtents: Start Pos: %" PRId64
            "  Range count: %zu\n",
            pos, ranges.size());
    for (const auto &range : ranges)
        for (long b = range.start; b < range.start + range.length; ++b) {
            bat->SetEntry(static_cast<uint32_t>(b + b / chunk_ratio_), mib, 6);
            mib += block_size_ / 1048576;
            pos += block_size_;
        }
    return pos;
}

// Places each chunk's sector bitmap behind its data blocks, so the sources of those blocks are
// settled by the time the bitmap is due. With a ratio of 4, blocks 1, 2 and 5 come out as data 1,
// data 2, bitmap 0, data 5, bitmap 1.
int64_t VhdxMergeStreamBuilder::FixDiffDiskExtents(BuilderExtentList &extents, VHDxBATTable *bat,
                                                   const BlockRanges &ranges, uint64_t &mib,
                                                   int64_t pos)
{
    DPRINTF(3,
            "VhdxMergeStreamBuilder::FixDiffDiskExtents: Start Pos: %" PRId64
            "  Range count: %zu\n",
            pos, ranges.size());
    uint32_t chunk = 0;
    bool seen = false, go = true;
    // Takes one MiB whatever the block size, and captures mib and pos by reference so that the
    // next data block starts after it.
    auto add_bitmap = [&](uint32_t c) {
        extents.push_back(new VhdxSectorBitmapExtent(pos, c, chunk_ratio_, block_size_, source_, 1,
                                                     &bitmap_cursor_));
        bat->SetEntry(chunk_ratio_ + (chunk_ratio_ + 1) * c, mib, 6);
        mib += 1;
        pos += 1048576;
    };
    for (const auto &range : ranges) {
        for (long b = range.start; go && b < range.start + range.length; ++b) {
            seen = true;
            uint32_t k = static_cast<uint32_t>(b / chunk_ratio_);
            if (k != chunk)
                add_bitmap(chunk);
            go = add_data_block(extents, bat, b, 7, mib, pos, b - range.start);
            chunk = k;
        }
    }
    // No later block triggers the last chunk's bitmap, so it is added here, also after a short
    // block ended the loop. Without blocks there is none.
    if (seen)
        add_bitmap(chunk);
    return pos;
}
