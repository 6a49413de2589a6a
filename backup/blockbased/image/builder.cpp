// The extent builder core and the stream that reads a built image front to back.
#include "backup/blockbased/image/builder.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

#include "messages/debug.h"

ExtentList BuilderExtent::GetDataExtents()
{
    return {StreamExtent{start_, length_, 0, 0}};
}

BuilderBufferExtent::BuilderBufferExtent(int64_t start, int64_t length, uint8_t *data)
    : BuilderBufferExtent(start, length, 1, data)
{}

BuilderBufferExtent::BuilderBufferExtent(int64_t start, int64_t length, int owns, uint8_t *data)
    : BuilderExtent(start, length), data_(data), owns_(owns)
{}

BuilderBufferExtent::~BuilderBufferExtent()
{
    if (owns_ == 1)
        delete[] data_;
}

int32_t BuilderBufferExtent::Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count)
{
    int32_t k = static_cast<int32_t>(position - start_);
    int32_t n = count;
    if (length_ - k < count)
        n = static_cast<int32_t>(length_ - k);
    // A second pass would read freed data or, zeroed, a wrong image.
    if (!data_)
        throw std::runtime_error("BuilderBufferExtent read after its release");
    std::memcpy(buffer + offset, data_ + k, static_cast<size_t>(n));
    return n;
}

void BuilderBufferExtent::ReleaseBuffers()
{
    if (owns_ == 1) {
        delete[] data_;
        data_ = nullptr;
    }
}

BuilderStreamExtent::BuilderStreamExtent(int64_t start, Stream *source)
    : BuilderExtent(start, source->GetLength()), source_(source)
{}

int32_t BuilderStreamExtent::Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count)
{
    source_->SetPosition(position - start_);
    int32_t n = source_->Read(buffer, offset, count);
    DPRINTF(5,
            "BuilderStreamExtent::Read source position = %" PRId64 ", Container Position = %" PRId64
            ", count = %d, bytesRead = %d\n",
            position - start_, position, count, n);
    return n;
}

BuilderSparseStreamExtent::BuilderSparseStreamExtent(int64_t start, SparseStream *source)
    : BuilderExtent(start, source->GetLength()), source_(source)
{}

ExtentList BuilderSparseStreamExtent::GetDataExtents()
{
    ExtentList out = source_->GetExtents();
    for (StreamExtent &e : out)
        e.start += start_;
    return out;
}

int32_t BuilderSparseStreamExtent::Read(int64_t position, uint8_t *buffer, int32_t offset,
                                        int32_t count)
{
    source_->SetPosition(position - start_);
    return source_->Read(buffer, offset, count);
}

BuiltStream::BuiltStream(int64_t total_length, const BuilderExtentList &extents)
{
    try {
        zero_ = new ZeroStream(total_length);
        length_ = total_length;
        extents_ = extents;
        std::stable_sort(extents_.begin(), extents_.end(),
                         [](const BuilderExtent *a, const BuilderExtent *b) {
                             return a->Start() < b->Start();
                         });
    } catch (const std::exception &) {
        throw std::exception();
    }
}

BuiltStream::~BuiltStream()
{
    delete zero_;
    for (BuilderExtent *e : extents_)
        delete e;
}

int64_t BuiltStream::Seek(int64_t offset, int32_t origin)
{
    if (origin == 1)
        position_ = offset + position_;
    else if (origin == 2)
        position_ = offset + length_;
    else
        position_ = offset;
    return position_;
}

void BuiltStream::Write(const uint8_t *, int32_t, int32_t)
{
    throw std::runtime_error("Operation Notsupported");
}

ExtentList BuiltStream::GetExtents()
{
    ExtentList out;
    for (BuilderExtent *e : extents_) {
        DPRINTF(5, "builder extent start = %" PRId64 ", extent length = %" PRId64 "\n", e->Start(),
                e->Length());
        ExtentList data = e->GetDataExtents();
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

const ExtentList &BuiltStream::GetExtentsRef()
{
    if (!cache_filled_) {
        cache_ = GetExtents();
        cache_filled_ = 1;
    }
    return cache_;
}

BuilderExtent *BuiltStream::find_containing(int64_t position)
{
    SearchExtent probe(position);
    int32_t lo = 0, hi = static_cast<int32_t>(extents_.size()) - 1;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        BuilderExtent *m = extents_[static_cast<size_t>(mid)];
        if (probe.Start() >= m->Start() + m->Length())
            lo = mid + 1;
        else if (m->Start() >= probe.Start() + probe.Length())
            hi = mid - 1;
        else
            return m;
    }
    return nullptr;
}

BuilderExtent *BuiltStream::FindNext(int64_t position)
{
    if (extents_.empty() || position >= extents_.back()->Start() + extents_.back()->Length()) {
        DPRINTF(1, "Extents count is zero or the last extent is less than the input position, "
                   "exiting FindNext routine.\n");
        return nullptr;
    }
    size_t lo = 0, hi = extents_.size() - 1;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (extents_[mid]->Start() < position)
            lo = mid + 1;
        else if (extents_[mid]->Start() > position)
            hi = mid;
        else
            return extents_[mid];
    }
    return extents_[lo];
}

int32_t BuiltStream::read_loop(uint8_t *buffer, int32_t offset, int32_t count)
{
    int32_t total = 0;
    while (total < count && position_ < length_) {
        DPRINTF(5, "BuiltStream:: loop_start container input stream position at: %" PRId64 ".\n",
                position_);
        if (current_ && (position_ < current_->Start() ||
                         position_ >= current_->Start() + current_->Length())) {
            DPRINTF(5,
                    "BuiltStream:: Current builder extent: %" PRId64
                    " out of scope, moving to next.\n",
                    current_->Start());
            current_->ReleaseBuffers();
            current_ = nullptr;
        } else if (current_) {
            DPRINTF(5, "BuiltStream:: Current Extent Start: %" PRId64 ".\n", current_->Start());
        }
        if (!current_) {
            DPRINTF(
                5,
                "BuiltStream:: Current Extent is NULL. Finding next extent for container stream "
                "position: %" PRId64 ".\n",
                position_);
            if (BuilderExtent *found = find_containing(position_)) {
                DPRINTF(5,
                        "BuiltStream:: Found new extent for container stream position: %" PRId64
                        " - Extent start = %" PRId64 ", len = %" PRId64 "\n",
                        position_, found->Start(), found->Length());
                found->PrepareForRead();
                current_ = found;
            }
        }
        int32_t n;
        if (current_) {
            DPRINTF(5,
                    "BuiltStream:: Reading from BuilderExtent extent Start: %" PRId64
                    " for container input stream pos: %" PRId64 ", len: %d\n",
                    current_->Start(), position_, count - total);
            n = current_->Read(position_, buffer, offset + total, count - total);
        } else {
            DPRINTF(5, "No known extent, using base (Zero) Stream\n");
            zero_->SetPosition(position_);
            BuilderExtent *next = FindNext(position_);
            if (next) {
                DPRINTF(5,
                        "BuiltStream::ZeroStream: Next valid extent Start = %" PRId64
                        ", len = %" PRId64 "\n",
                        next->Start(), next->Length());
                int64_t gap = std::min<int64_t>(count - total, next->Start() - position_);
                n = zero_->Read(buffer, offset + total, static_cast<int32_t>(gap));
            } else {
                DPRINTF(5, "BuiltStream::ZeroStream: Ext null filling zero's.\n");
                n = zero_->Read(buffer, offset + total, count - total);
            }
        }
        // An extent that delivers nothing would loop for ever; the builders
        // never make one, so it is a broken image, not the end.
        if (n <= 0)
            throw std::runtime_error("BuiltStream:: extent delivered no data");
        position_ += n;
        total += n;
        DPRINTF(5, "BuiltStream:: loop_end: bytesRead = %d\n", n);
    }
    return total;
}

int32_t BuiltStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    if (position_ >= length_) {
        DPRINTF(5,
                "BuiltStream:: Reading at container stream position: %" PRId64
                " and count: %d, which is beyond the length %" PRId64 " of the stream\n",
                position_, count, length_);
        throw std::runtime_error("BuiltStream:: reading beyond the length");
    }
    DPRINTF(5,
            "========== BuiltStream:: Read request at container stream pos: %" PRId64
            " buffer offset: %d total bytes to read = %d========== \n",
            position_, offset, count);
    int32_t total;
    try {
        total = read_loop(buffer, offset, count);
    } catch (const std::exception &) {
        if (current_)
            DPRINTF(1, "BuiltStream:: exception occured at pos %" PRId64 " len %" PRId64 ".\n",
                    current_->Start(), current_->Length());
        else
            DPRINTF(1, "BuiltStream:: exception occured.\n");
        throw std::exception();
    }
    DPRINTF(5,
            "BuiltStream:: Finished reading container stream. New pos %" PRId64
            ", totalBytesRead = %d==========\n",
            position_, total);
    return total;
}

BuiltStream *StreamBuilder::Build()
{
    DPRINTF(5, "StreamBuilder::Build Building container stream extents\n");
    BuilderExtentList extents;
    int64_t total = 0;
    BuiltStream *built = nullptr;
    try {
        FixExtents(total, extents);
        built = new BuiltStream(total, extents);
    } catch (const std::exception &e) {
        DPRINTF(0, "StreamBuilder::Build unable to build the stream, exception msg %s.\n",
                e.what());
        DeleteExtents(extents);
        throw std::exception();
    }
    DPRINTF(3,
            "StreamBuilder::Build build the final stream success, builder Total Length: %" PRId64
            "     Extents count = %d\n",
            total, static_cast<int>(extents.size()));
    return built;
}

void StreamBuilder::DeleteExtents(BuilderExtentList &extents)
{
    for (BuilderExtent *e : extents)
        delete e;
    extents.clear();
}

void RequireOrderedExtents(const ExtentList &extents)
{
    int64_t end = 0;
    for (const StreamExtent &e : extents) {
        if (e.length <= 0)
            continue;
        if (e.start < end)
            throw std::invalid_argument("source extent at " + std::to_string(e.start) +
                                        " is out of order or overlaps the one before, ending at " +
                                        std::to_string(end));
        end = e.start + e.length;
    }
}

std::vector<Range<long, long>> RangesToBlockRanges(const ExtentList &extents, int64_t block_size)
{
    std::vector<Range<long, long>> out;
    bool open = false;
    int64_t run_start = 0, run_length = 0;
    for (const StreamExtent &e : extents) {
        if (e.length <= 0)
            continue;
        int64_t first = e.start / block_size;
        int64_t end = CeilDiv(e.start + e.length, block_size);
        if (open && run_start + run_length < first) {
            out.emplace_back(run_start, run_length);
            run_start = first;
        } else if (!open) {
            open = true;
            run_start = first;
        }
        run_length = end - run_start;
    }
    if (open)
        out.emplace_back(run_start, run_length);
    return out;
}
