// A full block-based image on a file-type device read through the storage
// node's media daemon: XdrMmdStream asks for one byte range of the save set
// at a time (a recover list sent on the open recover stream) and hands over
// exactly that range; TapeVolumeStream shows the volume inside the image,
// turning volume positions into image offsets through the image's BAT.
//
// State: XdrMmdStream keeps the recover stream (absent until the first
// positioning opens it, detached by the destructor) and replaces the recover
// stream information's list on every positioning, owning that list from
// then on. A read must take exactly the range last positioned. Neither
// stream owns the session, the pieces or the BAT. One thread: the media
// session is the calling thread's. Every failure is a std::runtime_error
// with its text.
#pragma once

#include <cstdint>

#include "backup/blockbased/image/stream.h"

struct mm_handle;
struct recstream_info;
struct rlist_t;
struct XDR;

class XdrMmdStream : public Stream {
public:
    // pieces: the recover session's list, one node per piece of the save
    // set in save-set byte order; each piece's length is its first chunk's.
    XdrMmdStream(mm_handle *session, recstream_info *rsinfo, rlist_t *pieces);
    ~XdrMmdStream() override;
    XdrMmdStream(const XdrMmdStream &) = delete;
    XdrMmdStream &operator=(const XdrMmdStream &) = delete;

    // The positioning call: save-set bytes [offset, offset + length) are
    // asked for; 1, or a throw (a range past the last piece included).
    int Seek(uint64_t offset, uint64_t length);
    bool CanRead() override { return can_read_ == 1; }
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return false; }
    bool CanWrite() override { return false; }
    void Close() override {}
    // Control request 6 to the recover stream when it is open and has one.
    void Flush() override;
    // Exactly count bytes of the positioned range, or a throw.
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override { length_ = length; }
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;

private:
    XDR *xdrs_ = nullptr;
    uint8_t can_seek_ = 0, can_read_ = 1, can_write_ = 0;
    int64_t length_ = 0;
    int64_t position_ = 0;
    int32_t started_ = 0;
    mm_handle *session_;
    recstream_info *rsinfo_;
    rlist_t *pieces_;
};

// Appends to rsinfo's (empty) list the nodes describing save-set bytes
// [offset, offset + length) in terms of the pieces; 0 when the range runs
// past the last piece or memory runs out (the nodes made so far stay on the
// list for its owner to free).
int rlist_for_range(recstream_info *rsinfo, uint64_t offset, uint64_t length, rlist_t *pieces);

// count bytes from the XDR stream into buffer + offset in 512 KiB pieces;
// false (message 42943 posted) when a piece does not arrive.
bool xdr_read_in_pieces(XDR *xdrs, uint8_t *buffer, int32_t offset, int32_t count);

class TapeVolumeStream : public SparseStream {
public:
    // bat: the image's BAT of bat_entries 64-bit little-endian entries.
    TapeVolumeStream(XdrMmdStream *media, const uint8_t *bat, uint64_t bat_entries,
                     int64_t volume_start);
    bool CanRead() override { return true; }
    void SetPosition(int64_t position) override { position_ = position; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return length_; }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Close() override;
    void Flush() override;
    // One range of the image: a read must not cross a 2 MiB block of the
    // virtual disk (throws). A block the BAT does not map reads as zeros.
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override;
    // Only origin 1; a result before 0 throws and leaves the position.
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override { length_ = length; }
    void Write(const uint8_t *buffer, int32_t offset, int32_t count) override;
    ExtentList GetExtents() override;
    const ExtentList &GetExtentsRef() override { return extents_; }
    // The image offset of a volume position, 0 when unmapped; an index past
    // the BAT throws.
    uint64_t GetBatFileOffset(int64_t position) const;

private:
    XdrMmdStream *media_;
    uint8_t can_seek_ = 1, can_read_ = 1, can_write_ = 0;
    int64_t length_ = 0;
    int64_t position_ = 0;
    const uint8_t *_bat_buf;
    uint64_t bat_entries_;
    int64_t volume_start_;
    ExtentList extents_;
};
