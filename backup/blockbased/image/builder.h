// The extent builder core: an image is a list of builder extents, each
// producing the bytes of one range of the container on demand; a BuiltStream
// reads them front to back, gaps as zeros. Nothing is assembled in memory.
//
// State: a BuiltStream owns its extents (sorted by start, stable) and its zero
// stream; the current extent and the position survive between reads, so a
// forward reader searches once per extent. Extents release their buffers when
// the reader leaves them: a built stream is read in one forward pass.
// Failures inside Build or Read become a plain std::exception after a debug
// line with the text.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/blockbased/image/stream.h"

class BuilderExtent {
public:
    BuilderExtent(int64_t start, int64_t length) : start_(start), length_(length) {}
    virtual ~BuilderExtent() = default;
    // The base: the whole extent.
    virtual ExtentList GetDataExtents();
    virtual void PrepareForRead() = 0;
    // Up to count bytes from container position (inside the extent).
    virtual int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) = 0;
    virtual void ReleaseBuffers() = 0;
    int64_t Start() const { return start_; }
    int64_t Length() const { return length_; }

protected:
    int64_t start_;
    int64_t length_;
};

using BuilderExtentList = std::vector<BuilderExtent *>;

// Bytes from an array; owns 1: the extent frees it (delete[]) on release.
class BuilderBufferExtent : public BuilderExtent {
public:
    BuilderBufferExtent(int64_t start, int64_t length, uint8_t *data);
    BuilderBufferExtent(int64_t start, int64_t length, int owns, uint8_t *data);
    ~BuilderBufferExtent() override;
    void PrepareForRead() override {}
    int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) override;
    void ReleaseBuffers() override;

private:
    uint8_t *data_;
    int owns_;
};

// The bytes of a source stream (not owned; it outlives the built stream).
class BuilderStreamExtent : public BuilderExtent {
public:
    BuilderStreamExtent(int64_t start, Stream *source);
    void PrepareForRead() override {}
    int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) override;
    void ReleaseBuffers() override {}

private:
    Stream *source_;
};

// As BuilderStreamExtent, reporting only the source's data extents.
class BuilderSparseStreamExtent : public BuilderExtent {
public:
    BuilderSparseStreamExtent(int64_t start, SparseStream *source);
    ExtentList GetDataExtents() override;
    void PrepareForRead() override {}
    int32_t Read(int64_t position, uint8_t *buffer, int32_t offset, int32_t count) override;
    void ReleaseBuffers() override {}

protected:
    SparseStream *source_;
};

// The probe of the built stream's search.
class SearchExtent : public BuilderExtent {
public:
    explicit SearchExtent(int64_t position) : BuilderExtent(position, 1) {}
    void PrepareForRead() override {}
    int32_t Read(int64_t, uint8_t *, int32_t, int32_t) override { return 0; }
    void ReleaseBuffers() override {}
};

class BuiltStream : public SparseStream {
public:
    // Takes ownership of the extents in the list.
    BuiltStream(int64_t total_length, const BuilderExtentList &extents);
    ~BuiltStream() override;
    bool CanRead() override { return true; }
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Close() override {}
    void Flush() override {}
    // Throws at or past the end; fewer bytes than asked only at the end.
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t) override {}
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;
    ExtentList GetExtents() override;
    // Filled once by the first call, never refreshed.
    const ExtentList &GetExtentsRef() override;
    // The first extent after a position that lies in none; null past the last.
    BuilderExtent *FindNext(int64_t position);

private:
    int32_t read_loop(uint8_t *buffer, int32_t offset, int32_t count);
    BuilderExtent *find_containing(int64_t position);

    ZeroStream *zero_;
    int64_t length_;
    BuilderExtentList extents_;
    BuilderExtent *current_ = nullptr;
    int64_t position_ = 0;
    ExtentList cache_;
    int cache_filled_ = 0;
};

class StreamBuilder {
public:
    virtual ~StreamBuilder() = default;
    // Appends the builder's extents and sets the container's total length.
    virtual void FixExtents(int64_t &total_length, BuilderExtentList &extents) = 0;
    // A new stream owned by the caller; on failure the extents are deleted and
    // a plain std::exception is thrown.
    BuiltStream *Build();
    static void DeleteExtents(BuilderExtentList &extents);
};

// Ascending, non-overlapping byte extents as merged ranges of block indices.
std::vector<Range<long, long>> RangesToBlockRanges(const ExtentList &extents, int64_t block_size);
// Throws std::invalid_argument unless the non-empty extents ascend without
// overlapping: an image laid out from any other order is wrong, not slower.
void RequireOrderedExtents(const ExtentList &extents);
