// The volume, descriptor, Client Direct, appliance and XDR save streams.
#include "backup/blockbased/image/device_streams.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "liblocal/fs/qjfile.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/direct/dftwin_share.h"
#include "qvr/lib/fsys/zvcl_file.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

int64_t seek_target(int64_t offset, int32_t origin, int64_t position, int64_t length)
{
    if (origin == 1)
        return offset + position;
    if (origin == 2)
        return offset + length;
    return offset;
}

}  // namespace

VolumeStream::VolumeStream(int handle, bool can_write, int32_t buffer_size, int32_t alignment)
    : alignment_(alignment), buffer_size_(buffer_size), handle_(handle), can_write_(can_write),
      raw_(new uint8_t[static_cast<size_t>(buffer_size) + static_cast<size_t>(alignment)])
{
    auto address = reinterpret_cast<uintptr_t>(raw_.get());
    uintptr_t a = static_cast<uintptr_t>(alignment);
    aligned_ = raw_.get() + ((a - address % a) % a);
    // Made while the length is still 0: the one empty extent.
    extents_ = GetExtents();
}

VolumeStream::VolumeStream(int handle, bool can_write, int32_t buffer_size,
                           const ExtentList &extents, int32_t alignment)
    : VolumeStream(handle, can_write, buffer_size, alignment)
{
    extents_ = extents;
}

ExtentList VolumeStream::GetExtents()
{
    if (extents_.empty())
        return {StreamExtent{0, length_, 0, 0}};
    return extents_;
}

void VolumeStream::Close()
{
    if (handle_ != -1)
        close(handle_);
    handle_ = -1;
}

void VolumeStream::Flush()
{
    fsync(handle_);
}

void VolumeStream::read_device(int64_t aligned, int64_t want, int32_t count)
{
    if (qj_lseek(handle_, aligned, 0) != aligned)
        throw std::runtime_error("VolumeStream:qj_stream seek failed.\n");
    int64_t have = 0;
    while (have < want) {
        ssize_t n = read(handle_, aligned_ + have, static_cast<size_t>(want - have));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            DPRINTF(3, "QjStream::Read error %d, count = %d, bytes read = %d, handle = %d\n", errno,
                    count, static_cast<int>(n), handle_);
            throw std::runtime_error("QjStream::Read error");
        }
        if (n == 0) {
            // The device ends inside the stream: zeros here would make a
            // good-looking image of data that was never read.
            DPRINTF(1, "VolumeStream End of Volume Reached\n");
            throw std::runtime_error("QjStream::Read error");
        }
        if (have + n < want)
            DPRINTF(
                3,
                "QjStream::Read incomplete error return code = %d, count = %d, bytes read = %d\n",
                errno, count, static_cast<int>(n));
        have += n;
    }
}

int32_t VolumeStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    int32_t total = 0;
    while (total < count) {
        int64_t aligned = position_ / alignment_ * alignment_;
        int64_t skew = position_ - aligned;
        int64_t want = std::min<int64_t>(buffer_size_, length_ - aligned);
        if (want - skew <= 0)
            break;
        read_device(aligned, want, count);
        int64_t c = std::min<int64_t>(count - total, want - skew);
        std::memcpy(buffer + offset + total, aligned_ + skew, static_cast<size_t>(c));
        total += static_cast<int32_t>(c);
        position_ += c;
    }
    return total;
}

void VolumeStream::Write(const uint8_t *buffer, int32_t offset, int32_t count)
{
    int32_t written = 0;
    while (written < count) {
        if (position_ % alignment_ != 0 || count % alignment_ != 0)
            throw std::runtime_error("VolumeStream::Write: Misaligned write position or count");
        if (qj_lseek(handle_, position_, 0) != position_)
            throw std::runtime_error("VolumeStream:qj_stream seek failed.\n");
        int32_t chunk = std::min(count - written, buffer_size_);
        std::memcpy(aligned_, buffer + offset + written, static_cast<size_t>(chunk));
        ssize_t n = write(handle_, aligned_, static_cast<size_t>(chunk));
        if (n < 1) {
            std::perror("Write error");
            DPRINTF(3, "QjStream::Write error %d, count = %d, bytes read = %d\n", errno, count,
                    static_cast<int>(n));
            throw std::runtime_error("QjStream::Write error.");
        }
        if (n != chunk) {
            std::perror("Incomplete write");
            DPRINTF(
                3,
                "QjStream::Write incomplete error return code = %d, count = %d, bytes read = %d\n",
                errno, count, static_cast<int>(n));
        }
        DPRINTF(3, "VolumeStream :: offset = %" PRId64 ", length = %d.\n", position_,
                static_cast<int>(n));
        written += static_cast<int32_t>(n);
        position_ += n;
    }
}

int64_t VolumeStream::Seek(int64_t offset, int32_t origin)
{
    int64_t target = seek_target(offset, origin, position_, GetLength());
    if (target < 0)
        throw std::runtime_error("VolumeStream failure, Attempt to move before beginning of disk");
    position_ = target;
    return target;
}

bool QjStream::Open(const char *path, int flags, int mode)
{
    handle_ = qj_open(path, flags, static_cast<mode_t>(mode), 0);
    return handle_ != -1;
}

bool QjStream::Create(const char *path, int mode)
{
    handle_ = creat(path, static_cast<mode_t>(mode));
    return handle_ != -1;
}

void QjStream::SetPosition(int64_t position)
{
    position_ = position;
    Seek(position, 0);
}

void QjStream::Close()
{
    if (handle_ != -1)
        close(handle_);
    handle_ = -1;
}

void QjStream::Flush()
{
    fsync(handle_);
}

int32_t QjStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    ssize_t n = read(handle_, buffer + offset, static_cast<size_t>(count));
    if (n > 0 && n == count)
        return static_cast<int32_t>(n);
    if (n > 0)
        DPRINTF(3,
                "QjStream::Read incomplete error return code = %d, count = %d, bytes read = %d\n",
                errno, count, static_cast<int>(n));
    else
        DPRINTF(3, "QjStream::Read error %d, count = %d, bytes read = %d, handle = %d\n", errno,
                count, static_cast<int>(n), handle_);
    throw std::runtime_error("QjStream::Read error");
}

void QjStream::Write(const uint8_t *buffer, int32_t offset, int32_t count)
{
    ssize_t n = write(handle_, buffer + offset, static_cast<size_t>(count));
    if (n == count)
        return;
    if (n > 0)
        DPRINTF(3,
                "QjStream::Write incomplete error return code = %d, count = %d, bytes read = %d\n",
                errno, count, static_cast<int>(n));
    else
        DPRINTF(3, "QjStream::Write error %d, count = %d, bytes read = %d\n", errno, count,
                static_cast<int>(n));
    throw std::runtime_error("QjStream::Write error.");
}

int64_t QjStream::Seek(int64_t offset, int32_t origin)
{
    int64_t r = qj_lseek(handle_, offset, origin);
    if (r != offset)
        throw std::runtime_error("qj_stream seek failed.\n");
    return r;
}

void QjStream::SetLength(int64_t length)
{
    if (ftruncate(handle_, length) != 0)
        DPRINTF(3, "QjStream::SetLength failed %d\n", errno);
}

DfaFsysStream::DfaFsysStream(int handle, int owns, const fsys_t &wrapper)
    : owns_(owns), handle_(handle), wrapper_(wrapper)
{}

DfaFsysStream::~DfaFsysStream()
{
    if (owns_ == 1 && !closed_)
        if (errinfo *err = fsys_close(&wrapper_, handle_))
            err_free(err);
}

void DfaFsysStream::SetPosition(int64_t position)
{
    position_ = position;
    fsys_lseek(&wrapper_, position_, handle_, position, 0);
}

void DfaFsysStream::Close()
{
    if (errinfo *err = fsys_close(&wrapper_, handle_))
        err_free(err);
    closed_ = true;
}

void DfaFsysStream::Flush()
{
    if (errinfo *err = fsys_fsync(&wrapper_, handle_))
        err_free(err);
}

int32_t DfaFsysStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    int64_t got = 0;
    if (errinfo *err = fsys_read(&wrapper_, handle_, buffer + offset, count, position_, &got))
        err_free(err);
    if (got == count) {
        position_ += count;
        return count;
    }
    DPRINTF(3, "DfaFsysStream::Read error %s, count = %d, bytes read = %d\n", std::strerror(errno),
            count, static_cast<int>(got));
    throw std::runtime_error("DfaFsysStream::Read Incomplete read");
}

void DfaFsysStream::Write(const uint8_t *buffer, int32_t offset, int32_t count)
{
    int64_t n = fsys_write(&wrapper_, handle_, buffer + offset, count, position_);
    if (n == count) {
        position_ += n;
        return;
    }
    DPRINTF(3, "DfaFsysStream::Write error %s, count = %d, bytes written = %d\n",
            std::strerror(errno), count, static_cast<int>(n));
    throw std::runtime_error("DfaFsysStream::WriteFile Incomplete write.");
}

int64_t DfaFsysStream::Seek(int64_t offset, int32_t origin)
{
    int64_t r = fsys_lseek(&wrapper_, position_, handle_, offset, origin);
    if (r < 0)
        throw std::runtime_error("DfaFsysStream::Seek failed");
    position_ = r;
    return r;
}

int64_t DfaFsysStream::GetSize()
{
    qj_stat_t st{};
    if (errinfo *err = fsys_fstat(&wrapper_, handle_, &st)) {
        DPRINTF(3, "DfaFsysStream::Could not find the size of fsystream.\n");
        msg_post(2, err);
        err_free(err);
        throw std::runtime_error("DfaFsysStream::Could not find the size of fsystream. \n");
    }
    return static_cast<int64_t>(st.st_size);
}

bool QXZVStream::Open(const char *path, int flags, int mode)
{
    DPRINTF(5, "QXZVStream::Open ZV path: %s\n", path);
    int32_t fd = -1;
    errinfo *err = qx_zvcl_open(connection_, path, flags, static_cast<mode_t>(mode), &fd);
    if (err) {
        err_free(err);
        return false;
    }
    handle_ = fd;
    return true;
}

bool QXZVStream::Create(const char *path, int flags, int mode)
{
    DPRINTF(5, "QXZVStream::Create ZV path: %s\n", path);
    int32_t fd = -1;
    errinfo *err = qx_zvcl_open(connection_, path, flags | 0x100, static_cast<mode_t>(mode), &fd);
    if (err) {
        err_free(err);
        return false;
    }
    handle_ = fd;
    return true;
}

void QXZVStream::SetPosition(int64_t position)
{
    position_ = position;
    Seek(position, 0);
}

void QXZVStream::Close()
{
    if (handle_ != -1)
        if (errinfo *err = qx_zvcl_close(handle_))
            err_free(err);
    handle_ = -1;
}

void QXZVStream::Flush()
{
    if (is_twinning())
        dfsave_twin_flush_stream();
    if (errinfo *err = qx_zvcl_fsync(handle_))
        err_free(err);
}

int32_t QXZVStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    DPRINTF(5, "QXZVStream::Read: Reading from ZV at position: %" PRId64 " count: %d\n", position_,
            count);
    uint64_t got = 0;
    if (errinfo *err = qx_zvcl_read(handle_, buffer + offset, static_cast<uint64_t>(count),
                                    position_, &got)) {
        DPRINTF(1, "QXZVStream::Read error %d, count = %d, bytes read = %ld\n",
                static_cast<int>(err->code % 1000), count, static_cast<long>(got));
        err_free(err);
        throw std::runtime_error("QXZVStream::Read error.");
    }
    // The next read starts after what came, not after what was asked.
    position_ += static_cast<int64_t>(got);
    return static_cast<int32_t>(got);
}

void QXZVStream::Write(const uint8_t *buffer, int32_t offset, int32_t count)
{
    if (is_twinning())
        dfsave_twin_emit_buffer(reinterpret_cast<const char *>(buffer + offset),
                                static_cast<uint32_t>(count));
    DPRINTF(5, "QXZVStream::Write: Writing to ZV at position: %" PRId64 " count: %d\n", position_,
            count);
    uint64_t written = 0;
    if (errinfo *err = qx_zvcl_write(handle_, buffer + offset, static_cast<uint64_t>(count),
                                     position_, &written)) {
        DPRINTF(1, "QXZVStream::Write error %d, count = %d, bytes written = %ld\n",
                static_cast<int>(err->code % 1000), count, static_cast<long>(written));
        err_free(err);
        throw std::runtime_error("QXZVStream::WriteFile error");
    }
    position_ += count;
}

int64_t QXZVStream::Seek(int64_t offset, int32_t origin)
{
    int64_t target = seek_target(offset, origin, position_, length_);
    if (target < 0)
        throw std::runtime_error("Attempt to move before start of stream");
    position_ = target;
    return target;
}

XdrDfaStream::XdrDfaStream(XDR *xdrs, bool read_mode) : xdrs_(xdrs), read_mode_(read_mode)
{
    if (xdrs_->x_ops->x_control)
        XDR_CONTROL(xdrs_, XDR_CTL_SET_COUNTER, &counter_);
}

XdrDfaStream::~XdrDfaStream()
{
    if (xdrs_->x_ops->x_control)
        XDR_CONTROL(xdrs_, XDR_CTL_SET_COUNTER, nullptr);
}

void XdrDfaStream::Flush()
{
    if (xdrs_->x_ops->x_control)
        XDR_CONTROL(xdrs_, XDR_CTL_FLUSH, nullptr);
}

int64_t XdrDfaStream::Seek(int64_t, int32_t)
{
    throw std::runtime_error("XdrDfaStream::Seek operation not supported, stream continous.");
}

void XdrDfaStream::Write(const uint8_t *buffer, int32_t offset, int32_t count)
{
    if (read_mode_)
        throw std::runtime_error(
            "XdrDfaStream::Write operation not supported on Read only stream.");
    uint64_t before = counter_;
    bool ok = XDR_PUTBYTES(xdrs_, reinterpret_cast<const char *>(buffer + offset),
                           static_cast<uint32_t>(count));
    if (!ok) {
        DPRINTF(0, "xdrdfastream::putbytes encountered error.\n");
        throw std::runtime_error("xdrdfastream::putbytes encountered error.");
    }
    int64_t n = static_cast<int64_t>(counter_ - before);
    if (n == count)
        return;
    if (xdrs_->x_ops->x_control) {
        XDR_CONTROL(xdrs_, XDR_CTL_FLUSH, nullptr);
        n = static_cast<int64_t>(counter_ - before);
        if (n == count)
            return;
    }
    DPRINTF(0, "xdrdfastream::putbytes written %d instead of %d.\n", static_cast<int>(n), count);
    throw std::runtime_error("xdrdfastream::putbytes encountered error.");
}

int32_t XdrDfaStream::Read(uint8_t *buffer, int32_t offset, int32_t count)
{
    if (!read_mode_)
        throw std::runtime_error(
            "XdrDfaStream::Read operation not supported on Write only stream.");
    uint64_t before = counter_;
    bool ok = XDR_GETBYTES(xdrs_, reinterpret_cast<char *>(buffer + offset),
                           static_cast<uint32_t>(count));
    int64_t n = static_cast<int64_t>(counter_ - before);
    if (!ok) {
        DPRINTF(0, "xdrdfastream::getbytes encountered error.\n");
        throw std::runtime_error("xdrdfastream::getbytes encountered error.");
    }
    if (n != count)
        DPRINTF(0, "xdrdfastream::getbytes read %d instead of %d\n", static_cast<int>(n), count);
    return static_cast<int32_t>(n);
}
