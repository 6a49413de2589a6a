// The stream interface, extent list operations and the in-memory and window streams.
#include "backup/blockbased/image/stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

// Moves image bytes through stacked streams and does the arithmetic on the extent lists that say
// which ranges matter. A window or wrapper translates a request and passes it to the stream below,
// so the parent's position is shared state that SubStream sets before each transfer. Extent lists
// flow upward, clipped and shifted to the window that reports them. The free functions then build,
// cut, share out or intersect such lists, some continuing from a cursor the caller keeps between
// calls.
std::atomic<uint32_t> image_sector_size{512};

const ExtentList &shared_empty_list()
{
    // Handed out by reference, so it has to outlive every stream; a local static also makes its
    // first use from several threads well defined.
    static const ExtentList empty;
    return empty;
}

// Only computes the target; callers reject a negative one before storing it. Origin 2 with offset
// -4 and length 100 gives 96.
int64_t seek_target(int64_t offset, int32_t origin, int64_t position, int64_t length)
{
    if (origin == 1)
        return offset + position;
    if (origin == 2)
        return offset + length;
    return offset;
}

}  // namespace

bool StreamExtent::TrimFront(int64_t k, StreamExtent &out) const
{
    // The copy comes first so that out keeps both reserved fields and is filled even when k is
    // refused. Trimming 4 from {10, 6} gives {14, 2}; trimming 6 gives an empty extent and still
    // succeeds.
    out = *this;
    if (k < 0 || k > length)
        return false;
    out.start = start + k;
    out.length = length - k;
    return true;
}

uint32_t Stream::ReadFully(uint8_t *buffer, int32_t offset, int32_t count)
{
    try {
        int32_t total = 0;
        // Read is called once even for a count of 0. After a short read the loop asks only for the
        // remainder, so it relies on Read having moved the stream's position.
        int32_t n = Read(buffer, offset, count);
        while (n > 0) {
            total += n;
            if (total >= count)
                break;
            n = Read(buffer, offset + total, count - total);
        }
        return static_cast<uint32_t>(total);
    } catch (const std::exception &) {
        // Bytes already copied stay in the buffer, but their count is lost to the caller.
        throw std::exception();
    }
}

// Writing 10 bytes with a piece of 4 makes writes of 4, 4 and 2. piece must be above 0, or count
// would never shrink. A throw from Write leaves the earlier pieces written.
void Stream::WriteInPieces(const uint8_t *buffer, int32_t offset, int32_t count, int32_t piece)
{
    int32_t done = 0;
    while (count > 0) {
        int32_t n = std::min(piece, count);
        Write(buffer, offset + done, n);
        done += n;
        count -= n;
    }
}

const ExtentList &SparseStream::GetExtentsRef()
{
    return shared_empty_list();
}

bool SparseStream::GetSectorBitmap(uint8_t *, int32_t)
{
    return false;
}

MemoryStream::MemoryStream(uint8_t *buffer, int owns, int32_t length)
    : length_(length), buffer_(buffer), owns_(owns)
{}

MemoryStream::~MemoryStream()
{
    // Only the exact value 1 takes ownership, and the buffer must then come from new[].
    if (owns_ == 1)
        delete[] buffer_;
}

// Unlike the base class's empty Close, this throws, so code that closes streams through the
// interface must not do so on this one.
void MemoryStream::Close()
{
    throw std::runtime_error("Operation not implemented");
}

void MemoryStream::Flush()
{
    throw std::runtime_error("Operation not implemented");
}

int32_t MemoryStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    // Bounded by the buffer's end, so a stray read cannot run past it.
    if (position_ < 0 || position_ >= length_)
        return 0;
    // The 64-bit minimum is taken before narrowing, so the result never exceeds count. The
    // position stays put: a caller reading onward has to set it itself, as image_cksum_of_stream
    // does for each read.
    int64_t n = std::min<int64_t>(count, length_ - position_);
    std::memcpy(buffer + offset, buffer_ + position_, static_cast<size_t>(n));
    return static_cast<int32_t>(n);
}

void MemoryStream::Write(const uint8_t *buffer, int32_t offset, int32_t count)
{
    std::memcpy(buffer_ + position_, buffer + offset, static_cast<size_t>(count));
}

int64_t MemoryStream::Seek(int64_t offset, int32_t origin)
{
    int64_t target = seek_target(offset, origin, position_, length_);
    // Only the front is guarded. A target past the end is accepted, and Read then returns 0 there.
    if (target < 0)
        throw std::runtime_error("Attempt to move before start of stream");
    position_ = target;
    return target;
}

int32_t ZeroStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    // A position past the end throws at once, while one exactly at the end gets a single 0 first.
    // With length 100, reads of 60 return 60, 40 and 0, and the next one throws. Seeking back
    // allows more reads, but a return to the end then throws without another 0.
    if (position_ > length_) {
        end_reached_ = true;
        throw std::runtime_error("Attempt to read beyond end of stream");
    }
    if (position_ < length_) {
        int64_t n = std::min<int64_t>(count, length_ - position_);
        std::memset(buffer + offset, 0, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    if (!end_reached_) {
        end_reached_ = true;
        return 0;
    }
    throw std::runtime_error("Attempt to read beyond end of stream");
}

int64_t ZeroStream::Seek(int64_t offset, int32_t origin)
{
    int64_t target = seek_target(offset, origin, position_, length_);
    if (target < 0)
        throw std::runtime_error("Attempt to move before beginning of disk");
    position_ = target;
    return target;
}

void ZeroStream::SetLength(int64_t)
{
    throw std::runtime_error("Operation Notsupported");
}

void ZeroStream::Write(const uint8_t *, int32_t, int32_t)
{
    throw std::runtime_error("Operation Notsupported");
}

SubStream::SubStream(Stream *parent, int64_t offset, int64_t length)
    : offset_(offset), length_(length), parent_(parent)
{
    // Checked only here, against the parent's length at this moment; a parent shortened later is
    // not noticed by the window.
    if (parent->GetLength() < offset + length)
        throw std::runtime_error("Substream extends beyond end of parent stream");
}

int32_t SubStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    if (count < 0)
        throw std::runtime_error("Attempt to read negative bytes");
    if (position_ > length_)
        return 0;
    // Set before every read because other users of the parent may have moved it. For a window at
    // 1000 of length 50, position 40 and count 20 read 10 bytes from 1040.
    parent_->SetPosition(offset_ + position_);
    int64_t want = std::min<int64_t>({count, length_ - position_, 2147483647});
    int32_t n = parent_->Read(buffer, offset, static_cast<int32_t>(want));
    position_ += n;
    return n;
}

void SubStream::Write(const uint8_t *buffer, int32_t offset, int32_t count)
{
    if (count < 0)
        throw std::runtime_error("Attempt to write negative bytes");
    // Tested before the parent is touched, so a write that does not fit changes nothing; one that
    // ends exactly at the window's end is accepted.
    if (position_ + count > length_)
        throw std::runtime_error("Attempt to write beyond end of substream");
    parent_->SetPosition(offset_ + position_);
    parent_->Write(buffer, offset, count);
    // Reached only when the parent's write did not throw, so a failed write leaves the window's
    // position where it was.
    position_ += count;
}

int64_t SubStream::Seek(int64_t offset, int32_t origin)
{
    int64_t target = seek_target(offset, origin, position_, length_);
    if (target < 0)
        throw std::runtime_error("Attempt to move before start of stream");
    position_ = target;
    return target;
}

void SubStream::SetLength(int64_t)
{
    throw std::runtime_error("Attempt to change length of a substream");
}

ExtentList SubStream::GetExtents()
{
    auto *sparse = dynamic_cast<SparseStream *>(parent_);
    if (!sparse)
        return {StreamExtent{offset_, length_, 0, 0}};
    ExtentList out;
    int64_t end = offset_ + length_;
    for (const StreamExtent &e : sparse->GetExtents()) {
        // Clips to the window and then shifts to its start. For a window at 100 of length 50,
        // parent extents {80, 30} and {140, 40} become {0, 10} and {40, 10}; those wholly outside
        // fail s < t and are dropped.
        int64_t s = std::max(e.start, offset_);
        int64_t t = std::min(e.start + e.length, end);
        if (s < t)
            out.push_back(StreamExtent{s - offset_, t - s, 0, 0});
    }
    return out;
}

bool SubStream::GetSectorBitmap(uint8_t *buffer, int32_t length)
{
    auto *sparse = dynamic_cast<SparseStream *>(parent_);
    if (!sparse)
        return false;
    // Moves the parent but not position_, which is harmless to Read and Write since they position
    // the parent again.
    parent_->SetPosition(offset_);
    return sparse->GetSectorBitmap(buffer, length);
}

ExtentList SparseWrapperStream::GetExtents()
{
    // Empty doubles as "not filled yet", so a sparse inner stream that reports no extents is asked
    // again on the next call. GetExtentsRef does not fill the list and shows it empty until this
    // has run.
    if (extents_.empty()) {
        if (auto *sparse = dynamic_cast<SparseStream *>(inner_))
            extents_ = sparse->GetExtents();
        else
            extents_.push_back(StreamExtent{0, inner_->GetLength(), 0, 0});
    }
    return extents_;
}

SparseWrapperStream *CreateSparseWrapperStream(Stream *inner, const ExtentList &extents)
{
    return new SparseWrapperStream(inner, extents);
}

void BitmapToRanges(const uint8_t *bitmap, int32_t bytes, uint32_t block_size, ExtentList &out)
{
    int64_t run_start = -1;
    int64_t bits = static_cast<int64_t>(bytes) * 8;
    // k counts bits over the whole bitmap, so a run may cross bytes. Bytes 0xC0 0x01 set bits 6 to
    // 8, which with a block size of 512 give the one extent {3072, 1536}.
    for (int64_t k = 0; k < bits; ++k) {
        bool set = (bitmap[k / 8] >> (k % 8)) & 1;
        if (set && run_start < 0)
            run_start = k;
        if (!set && run_start >= 0) {
            out.push_back(StreamExtent{run_start * block_size, (k - run_start) * block_size, 0, 0});
            run_start = -1;
        }
    }
    // A run that reaches the last bit meets no clear bit to close it, so it is closed here.
    if (run_start >= 0)
        out.push_back(StreamExtent{run_start * block_size, (bits - run_start) * block_size, 0, 0});
}

int64_t TotalExtentLength(const ExtentList &list)
{
    int64_t total = 0;
    for (const StreamExtent &e : list)
        total += e.length;
    return total;
}

// Rounds up for a of 0 or more and b above 0: 10 over 3 is 12 / 3 = 4. The sum a + b - 1 must fit
// in 64 bits.
int64_t CeilDiv(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}

void TakeExtentBytes(const ExtentList &source, ExtentList &out, int64_t wanted, size_t &index,
                     int64_t &offset)
{
    while (wanted > 0 && index < source.size()) {
        StreamExtent trimmed;
        source[index].TrimFront(offset, trimmed);
        // Strictly longer: an extent that matches wanted exactly is taken whole and the cursor
        // moves to the next one, so the next call does not start on an empty remainder. Taking 12
        // from {0, 10}, {20, 10} yields {0, 10}, {20, 2} and leaves index 1, offset 2.
        if (trimmed.IsLongerThan(wanted)) {
            out.push_back(StreamExtent{trimmed.start, wanted, 0, 0});
            offset += wanted;
            return;
        }
        out.push_back(trimmed);
        offset = 0;
        ++index;
        wanted -= trimmed.length;
    }
}

std::vector<ExtentList> SplitExtentsEvenly(const ExtentList &source, int n)
{
    std::vector<ExtentList> parts(static_cast<size_t>(n));
    int64_t budget = CeilDiv(TotalExtentLength(source), n);
    size_t index = 0;
    int64_t offset = 0;
    // One cursor runs through all parts, so they follow each other without gap or overlap. A total
    // of 10 in 3 parts gives 4, 4 and 2; a total of 5 in 4 parts gives 2, 2, 1 and an empty list.
    // n must be above 0.
    for (ExtentList &part : parts)
        TakeExtentBytes(source, part, budget, index, offset);
    return parts;
}

void SplitExtentAtBoundaries(StreamExtent extent, int64_t boundary, ExtentList &out)
{
    while (extent.length > 0) {
        // The first boundary strictly above the start, so each pass makes progress even from an
        // aligned start. {5, 10} with boundary 8 becomes {5, 3} and {8, 7}. boundary must be
        // positive and the start not negative.
        int64_t next = (extent.start / boundary + 1) * boundary;
        int64_t n = std::min(next - extent.start, extent.length);
        out.push_back(StreamExtent{extent.start, n, extent.reserved1, extent.reserved2});
        extent.start += n;
        extent.length -= n;
    }
}

void IntersectExtentLists(const ExtentList &a, const ExtentList &b, ExtentList &out,
                          int32_t &cursor)
{
    size_t i = 0;
    // Steps back one because the previous call moves past an extent of A even when its tail is
    // unused. With A {0, 10}, {20, 10} and B {5, 20}, the output is {5, 5}, {20, 5} and the cursor
    // ends at 2; the next call starts at index 1, since 25 to 30 may still match.
    size_t j = static_cast<size_t>(std::max(cursor - 1, 0));
    while (j < a.size() && i < b.size()) {
        const StreamExtent &ea = a[j];
        // Extents of A with a negative start are passed over and contribute nothing.
        if (ea.start >= 0) {
            while (i < b.size()) {
                const StreamExtent &eb = b[i];
                if (eb.start >= ea.start + ea.length)
                    break;
                if (ea.start < eb.start + eb.length) {
                    int64_t s = std::max(eb.start, ea.start);
                    int64_t n = std::min(ea.start + ea.length, eb.start + eb.length) - s;
                    out.push_back(StreamExtent{s, n, ea.reserved1, ea.reserved2});
                    // Whichever range ends first is the one to advance: B's here, otherwise A's
                    // through the break, since the rest of B's range may reach into the next
                    // extent.
                    if (s + n >= eb.start + eb.length)
                        ++i;
                    else
                        break;
                } else {
                    ++i;
                }
            }
        }
        ++j;
    }
    cursor = static_cast<int32_t>(j);
}

void SetImageSectorSize(uint32_t size)
{
    image_sector_size = size;
}

uint32_t GetImageSectorSize()
{
    return image_sector_size;
}
