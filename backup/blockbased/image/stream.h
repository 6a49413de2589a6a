// The byte-stream interface every block image moves through, the extent list
// element, the list operations, the process-wide image sector size and the
// streams that live in memory or wrap another stream.
//
// State: a stream's position is its only changing state, except ZeroStream's
// end-reached flag (never cleared) and SparseWrapperStream's list (filled by
// the first GetExtents when empty). Wrapping streams never own what they wrap.
// Failures throw std::runtime_error with a fixed text; nothing returns an
// error code. No stream locks: one chain belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct StreamExtent {
    int64_t start = 0;
    int64_t length = 0;
    uint32_t reserved1 = 0;  // the merge stream keeps a source image's index here
    uint32_t reserved2 = 0;

    // Out = this extent less its first k bytes; false (out an unchanged copy)
    // unless 0 <= k <= length.
    bool TrimFront(int64_t k, StreamExtent &out) const;
    bool IsLongerThan(int64_t k) const { return k < length; }
    void SetSourceIndex(uint32_t index) { reserved1 = index; }
};
static_assert(sizeof(StreamExtent) == 24);

using ExtentList = std::vector<StreamExtent>;

template <typename S, typename L>
class Range {
public:
    Range(S s, L l) : start(s), length(l) {}
    virtual ~Range() = default;
    S start;
    L length;
};

class Stream {
public:
    virtual bool CanRead() = 0;
    virtual void SetPosition(int64_t position) = 0;
    virtual int64_t GetPosition() = 0;
    virtual int64_t GetLength() = 0;
    virtual bool CanSeek() = 0;
    virtual bool CanWrite() = 0;
    virtual void Close() {}
    virtual void Flush() = 0;
    // Up to count bytes at the position into buffer + offset; 0 means no more.
    virtual int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) = 0;
    // Origin 1 from the position, 2 from the length, else from 0.
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
    virtual void SetLength(int64_t length) = 0;
    // All count bytes or a throw.
    virtual void Write(const uint8_t *buffer, int32_t offset, int32_t count) = 0;
    virtual ~Stream() = default;

    // Reads until count bytes or a Read of 0 or less; returns what came. A
    // std::exception from Read becomes a plain std::exception (text dropped).
    uint32_t ReadFully(uint8_t *buffer, int32_t offset, int32_t count);
    void WriteInPieces(const uint8_t *buffer, int32_t offset, int32_t count, int32_t piece);
};

class SparseStream : public Stream {
public:
    virtual ExtentList GetExtents() = 0;
    // The base answers one process-wide empty list.
    virtual const ExtentList &GetExtentsRef();
    // False and the buffer untouched unless the stream has a sector bitmap.
    virtual bool GetSectorBitmap(uint8_t *buffer, int32_t length);
};

class MappedStream : public SparseStream {
public:
    // [offset, offset + length) of this stream as extents of the one below.
    virtual ExtentList MapRange(int64_t offset, int64_t length) = 0;
};

// Over a caller's buffer; Read and Write do not move the position and are not
// bounded: callers keep position + count within the length.
class MemoryStream : public Stream {
public:
    // owns 1: the buffer is deleted as an array with the stream.
    MemoryStream(uint8_t *buffer, int owns, int32_t length);
    ~MemoryStream() override;
    bool CanRead() override { return can_read_; }
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return can_seek_; }
    bool CanWrite() override { return can_write_; }
    void Close() override;
    void Flush() override;
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override { length_ = length; }
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;

private:
    bool can_seek_ = true, can_read_ = true, can_write_ = true;
    int64_t length_;
    int64_t position_ = 0;
    uint8_t *buffer_;
    int owns_;
};

// Zeros of a length; after one read at the end returned 0, reads there throw.
class ZeroStream : public MappedStream {
public:
    explicit ZeroStream(int64_t length) : length_(length) {}
    bool CanRead() override { return true; }
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Close() override {}
    void Flush() override {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override;
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;
    ExtentList GetExtents() override { return extents_; }
    const ExtentList &GetExtentsRef() override { return extents_; }
    ExtentList MapRange(int64_t, int64_t) override { return {}; }

private:
    int64_t length_;
    int64_t position_ = 0;
    bool end_reached_ = false;
    ExtentList extents_;
};

// A window [offset, offset + length) of a parent that must outlive it.
class SubStream : public MappedStream {
public:
    // Throws when the parent is shorter than offset + length.
    SubStream(Stream *parent, int64_t offset, int64_t length);
    bool CanRead() override { return parent_->CanRead(); }
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return parent_->CanSeek(); }
    bool CanWrite() override { return parent_->CanWrite(); }
    void Close() override {}
    void Flush() override { parent_->Flush(); }
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override;
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;
    ExtentList GetExtents() override;
    bool GetSectorBitmap(uint8_t *buffer, int32_t length) override;
    ExtentList MapRange(int64_t offset, int64_t length) override
    {
        return {StreamExtent{offset_ + offset, length, 0, 0}};
    }

private:
    int64_t position_ = 0;
    int64_t offset_;
    int64_t length_;
    Stream *parent_;
};

// Gives a plain stream an extent list; the inner stream is not owned.
class SparseWrapperStream : public SparseStream {
public:
    SparseWrapperStream(Stream *inner, const ExtentList &extents) : inner_(inner), extents_(extents)
    {}
    bool CanRead() override { return inner_->CanRead(); }
    void SetPosition(int64_t position) override { inner_->SetPosition(position); }
    int64_t GetPosition() override { return inner_->GetPosition(); }
    int64_t GetLength() override { return inner_->GetLength(); }
    bool CanSeek() override { return inner_->CanSeek(); }
    bool CanWrite() override { return inner_->CanWrite(); }
    void Close() override {}
    void Flush() override { inner_->Flush(); }
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        return inner_->Read(buffer, offset, count);
    }
    int64_t Seek(int64_t offset, int32_t origin) override { return inner_->Seek(offset, origin); }
    void SetLength(int64_t length) override { inner_->SetLength(length); }
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override
    {
        inner_->Write(buffer, offset, count);
    }
    // An empty list is filled once from the inner stream ({0, length} if plain).
    ExtentList GetExtents() override;
    const ExtentList &GetExtentsRef() override { return extents_; }

private:
    Stream *inner_;
    ExtentList extents_;
};

// A new wrapper owned by the caller, with a copy of the list (may be empty).
SparseWrapperStream *CreateSparseWrapperStream(Stream *inner, const ExtentList &extents);

// Every maximal run of set bits (LSB first) as one extent of block size units.
void BitmapToRanges(const uint8_t *bitmap, int32_t bytes, uint32_t block_size, ExtentList &out);

int64_t TotalExtentLength(const ExtentList &list);
int64_t CeilDiv(int64_t a, int64_t b);
// Moves up to wanted bytes of source into out from the cursor (index, offset
// within the extent), which it advances.
void TakeExtentBytes(const ExtentList &source, ExtentList &out, int64_t wanted, size_t &index,
                     int64_t &offset);
// n parts of the same budget, ceil(total / n); the last parts hold the rest.
std::vector<ExtentList> SplitExtentsEvenly(const ExtentList &source, int n);
// Cuts the extent at every multiple of boundary above its start.
void SplitExtentAtBoundaries(StreamExtent extent, int64_t boundary, ExtentList &out);
// The pieces of B's ranges inside A's, in order; both lists ascending. The
// cursor (index in A) lets ascending callers continue; they start it at 0.
void IntersectExtentLists(const ExtentList &a, const ExtentList &b, ExtentList &out,
                          int32_t &cursor);

// Process-wide, initially 512; set before the threads that read it start.
void SetImageSectorSize(uint32_t size);
uint32_t GetImageSectorSize();
