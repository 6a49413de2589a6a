// The media-daemon range stream and the tape-volume stream over it.
#include "mysql/restore/image_mmd_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "backup/blockbased/image/utilities.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/mm_retrieve.h"
#include "qvr/lib/protocols/rlist.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

constexpr int64_t kBlock = 2097152;
constexpr uint32_t kPiece = 524288;

uint64_t piece_length(const rlist_t *piece)
{
    const rchnk_t *c = piece->chunks;
    return c && c->rc_list.rc_len > 0 ? c->rc_list.rc_val[0].high : 0;
}

// A node that copies the piece's save time, ssid and clone id, with one chunk.
rlist_t *new_node(const rlist_t *piece, const clist_t &element)
{
    auto *node = static_cast<rlist_t *>(std::calloc(1, sizeof(rlist_t)));
    auto *chunk = static_cast<rchnk_t *>(std::calloc(1, sizeof(rchnk_t)));
    auto *values = static_cast<clist_t *>(std::malloc(sizeof(clist_t)));
    if (!node || !chunk || !values) {
        std::free(node);
        std::free(chunk);
        std::free(values);
        return nullptr;
    }
    *values = element;
    chunk->rc_list.rc_len = 1;
    chunk->rc_list.rc_val = values;
    node->chunks = chunk;
    node->savetime = piece->savetime;
    node->ssid = piece->ssid;
    node->cloneid = piece->cloneid;
    return node;
}

bool grow_node(rlist_t *node, const clist_t &element)
{
    rchnk_t *chunk = node->chunks;
    auto *grown = static_cast<clist_t *>(
        std::realloc(chunk->rc_list.rc_val, sizeof(clist_t) * (chunk->rc_list.rc_len + 1)));
    if (!grown)
        return false;
    grown[chunk->rc_list.rc_len++] = element;
    chunk->rc_list.rc_val = grown;
    return true;
}

}  // namespace

int rlist_for_range(recstream_info *rsinfo, uint64_t a, uint64_t b, rlist_t *pieces)
{
    rlist_t **tail = &rsinfo->list;
    while (*tail)
        tail = &(*tail)->next;
    rlist_t *last = nullptr;
    uint64_t c = 0;
    const rlist_t *piece = pieces;
    while (b > 0) {
        while (piece && a >= c + piece_length(piece)) {
            c += piece_length(piece);
            piece = piece->next;
        }
        if (!piece)
            return 0;
        const uint64_t n = std::min(b, c + piece_length(piece) - a);
        const clist_t element{a - c, n, 0};
        if (last && last->savetime == piece->savetime) {
            if (!grow_node(last, element))
                return 0;
        } else {
            rlist_t *node = new_node(piece, element);
            if (!node)
                return 0;
            *tail = last = node;
            tail = &node->next;
        }
        b -= n;
        a += n;
    }
    return 1;
}

bool xdr_read_in_pieces(XDR *xdrs, uint8_t *buffer, int32_t offset, int32_t count)
{
    int32_t done = 0;
    while (done < count) {
        const uint32_t n = std::min<uint32_t>(kPiece, static_cast<uint32_t>(count - done));
        if (!xdrs || !XDR_GETBYTES(xdrs, reinterpret_cast<char *>(buffer + offset + done), n)) {
            msg_print(42943, 55000, MSG_STDERR, "xdr_getbytes failed\n");
            return false;
        }
        done += static_cast<int32_t>(n);
    }
    DPRINTF(2, "All bytes read\n");
    return true;
}

XdrMmdStream::XdrMmdStream(mm_handle *session, recstream_info *rsinfo, rlist_t *pieces)
    : session_(session), rsinfo_(rsinfo), pieces_(pieces)
{}

XdrMmdStream::~XdrMmdStream()
{
    xdrimmediate_detach(xdrs_);
}

int XdrMmdStream::Seek(uint64_t offset, uint64_t length)
{
    if (!rsinfo_ || !rsinfo_->list)
        throw std::runtime_error("XdrMmdStream::Seek encountered error.\n");
    const qjui_t ssid = rsinfo_->list->ssid;
    free_rlist(rsinfo_->list);
    rsinfo_->list = nullptr;
    if (!rlist_for_range(rsinfo_, offset, length, pieces_) || !rsinfo_->list)
        throw std::runtime_error("XdrMmdStream::Seek encountered error.\n");
    rsinfo_->list->ssid = ssid;
    errinfo *err = nullptr;
    if (started_) {
        err = mm_read_rlist(session_, rsinfo_->list, static_cast<uint32_t>(rsinfo_->v2), xdrs_);
    } else {
        err = mm_dar_retrieve(session_, rsinfo_, &xdrs_);
        if (!err)
            started_ = 1;
    }
    if (err) {
        DPRINTF(3, "XdrMmdStream::Seek: %s\n", err->text ? err->text : "");
        err_free(err);
        throw std::runtime_error("XdrMmdStream::Seek mm_read_rlist encountered error.\n");
    }
    return 1;
}

void XdrMmdStream::Flush()
{
    if (xdrs_ && xdrs_->x_ops && xdrs_->x_ops->x_control)
        xdrs_->x_ops->x_control(xdrs_, 6, nullptr);
}

int32_t XdrMmdStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    if (can_read_ != 1)
        throw std::runtime_error(
            "XdrMmdStream::Read operation not supported on Write only stream.\n");
    if (count < 0 || !xdr_read_in_pieces(xdrs_, buffer, offset, count)) {
        DPRINTF(3, "XdrMmdStream::getbytes encountered error.\n");
        throw std::runtime_error("XdrMmdStream::getbytes encountered error.");
    }
    return count;
}

int64_t XdrMmdStream::Seek(int64_t, int32_t)
{
    throw std::runtime_error("XdrMmdStream::Seek(offset, location) is not supported.\n");
}

void XdrMmdStream::Write(const uint8_t *, int32_t, int32_t)
{
    throw std::runtime_error("XdrMmdStream::Write operation not supported on Read only stream.\n");
}

TapeVolumeStream::TapeVolumeStream(XdrMmdStream *media, const uint8_t *bat, uint64_t bat_entries,
                                   int64_t volume_start)
    : media_(media), _bat_buf(bat), bat_entries_(bat_entries), volume_start_(volume_start)
{
    extents_ = GetExtents();
}

uint64_t TapeVolumeStream::GetBatFileOffset(int64_t position) const
{
    const uint64_t v = static_cast<uint64_t>(position + volume_start_);
    const uint64_t block = v / kBlock;
    const uint64_t index = block + block / 2048;
    if (index >= bat_entries_)
        throw std::runtime_error("TapeVolumeStream: position lies beyond the BAT\n");
    const uint64_t entry = Utilities::ReadUInt64LE(_bat_buf, static_cast<int>(8 * index));
    if (entry == 0 || (entry >> 20) == 0)
        return 0;
    return (entry & ~uint64_t{0xFFFFF}) + v % kBlock;
}

int32_t TapeVolumeStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    if (!_bat_buf)
        throw std::runtime_error("TapeVolumeStream: _bat_buf invalid\n");
    if (count <= 0)
        return 0;
    const int64_t v = position_ + volume_start_;
    if (position_ < 0 || v % kBlock + count > kBlock)
        throw std::runtime_error("TapeVolumeStream: read crosses a block of the virtual disk\n");
    const uint64_t file_offset = GetBatFileOffset(position_);
    if (file_offset == 0) {
        // Nothing of this block was saved: reading at file offset 0 would
        // put the image's own header on the volume.
        std::memset(buffer + offset, 0, static_cast<size_t>(count));
    } else {
        media_->Seek(file_offset, static_cast<uint64_t>(count));
        media_->Read(buffer, offset, count);
    }
    Seek(count, 1);
    return count;
}

int64_t TapeVolumeStream::Seek(int64_t offset, int32_t origin)
{
    if (origin != 1)
        throw std::runtime_error("TapeVolumeStream: only a seek from the current position is "
                                 "supported\n");
    const int64_t target = position_ + offset;
    if (target < 0)
        throw std::runtime_error("VolumeStream failure, Attempt to move before beginning of disk");
    position_ = target;
    return target;
}

void TapeVolumeStream::Close()
{
    throw std::runtime_error("Close Method is not supported in TapeVolumeStream\n");
}

void TapeVolumeStream::Flush()
{
    throw std::runtime_error("Flush Method is not supported in TapeVolumeStream\n");
}

void TapeVolumeStream::Write(const uint8_t *, int32_t, int32_t)
{
    throw std::runtime_error("TapeVolumeStream: Write() method not supported\n");
}

ExtentList TapeVolumeStream::GetExtents()
{
    if (extents_.empty())
        extents_.push_back(StreamExtent{0, length_, 0, 0});
    return extents_;
}
