// Streams over real resources: a raw volume in aligned blocks through one
// bounce buffer (VolumeStream), a descriptor (QjStream), a Client Direct file
// through the file-system wrapper (DfaFsysStream), an appliance file
// (QXZVStream, feeding the twin writer when the session twins) and the XDR
// record stream of a direct-file save (XdrDfaStream, counting what passes).
//
// Ownership: none of them owns a connection; VolumeStream and QjStream never
// close their descriptor in the destructor, DfaFsysStream only with the
// owns-handle flag. Failures throw std::runtime_error with fixed texts. Not
// synchronised.
#pragma once

#include <cstdint>
#include <memory>

#include "backup/blockbased/image/stream.h"
#include "qvr/lib/fsys/fsys.h"

struct XDR;

class VolumeStream : public SparseStream {
public:
    VolumeStream(int handle, bool can_write, int32_t buffer_size, int32_t alignment);
    VolumeStream(int handle, bool can_write, int32_t buffer_size, const ExtentList &extents,
                 int32_t alignment);
    bool CanRead() override { return true; }
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return can_write_; }
    void Close() override;
    void Flush() override;
    // Whole aligned device reads; a device that ends before the stream's
    // length is an error. Returns the bytes delivered (0 at the end).
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override { length_ = length; }
    // Position and count multiples of the alignment.
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;
    ExtentList GetExtents() override;
    const ExtentList &GetExtentsRef() override { return extents_; }

private:
    // Fills want bytes of the bounce buffer from the device at aligned.
    void read_device(int64_t aligned, int64_t want, int32_t count);

    int32_t alignment_;
    int32_t buffer_size_;
    int handle_;
    bool can_write_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    std::unique_ptr<uint8_t[]> raw_;
    uint8_t *aligned_;
    ExtentList extents_;
};

class QjStream : public Stream {
public:
    bool Open(const char *path, int flags, int mode);
    bool Create(const char *path, int mode);
    void SetHandle(int handle) { handle_ = handle; }
    bool CanRead() override { return true; }
    void SetPosition(int64_t position) override;
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return true; }
    void Close() override;
    void Flush() override;
    // Exactly count bytes or a throw (end of file included).
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override;
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;

private:
    int handle_ = -1;
    int64_t length_ = 0;
    int64_t position_ = 0;
};

class DfaFsysStream : public Stream {
public:
    // owns 1: the destructor closes the handle unless Close did.
    DfaFsysStream(int handle, int owns, const fsys_t &wrapper);
    ~DfaFsysStream() override;
    bool CanRead() override { return true; }
    void SetPosition(int64_t position) override;
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return true; }
    void Close() override;
    void Flush() override;
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override { length_ = length; }
    // Advances by the bytes written.
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t GetSize();

private:
    int64_t length_ = 0;
    int64_t position_ = 0;
    int owns_;
    int handle_;
    bool closed_ = false;
    fsys_t wrapper_;
};

class QXZVStream : public Stream {
public:
    QXZVStream() = default;
    explicit QXZVStream(int connection) : connection_(connection) {}
    bool Open(const char *path, int flags, int mode);
    bool Create(const char *path, int flags, int mode);
    void SetHandle(int handle) { handle_ = handle; }
    int GetHandle() const { return handle_; }
    bool CanRead() override { return true; }
    void SetPosition(int64_t position) override;
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return true; }
    void Close() override;
    void Flush() override;
    // Advances by the bytes read.
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override { length_ = length; }
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;

private:
    int connection_ = 0;
    int handle_ = -1;
    int64_t length_ = 0;
    int64_t position_ = 0;
};

// Forward only. The byte counter is registered with the XDR stream for the
// stream's life; bytes others encode on it meanwhile count too.
class XdrDfaStream : public Stream {
public:
    XdrDfaStream(XDR *xdrs, bool read_mode);
    ~XdrDfaStream() override;
    bool CanRead() override { return read_mode_; }
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return false; }
    bool CanWrite() override { return !read_mode_; }
    void Close() override {}
    void Flush() override;
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override { length_ = length; }
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t GetBytesTransferred() const { return static_cast<int64_t>(counter_); }

private:
    XDR *xdrs_;
    bool read_mode_;
    int64_t length_ = 0;
    int64_t position_ = 0;
    uint64_t counter_ = 0;
};
