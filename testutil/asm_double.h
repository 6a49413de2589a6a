// Stand-ins for the walker's operations in tests of the layers below it:
// the module I/O straight on the file handle's descriptor (holes found with
// SEEK_DATA), and codecs: cv and LZW over the save stream's own coders,
// xlate as an XOR with a pad of its own (so its bytes are this double's,
// never the xlate module's), gzip, bzip2 and RWP neither written nor read;
// same body layout and unwrap contract as the walker's codecs
// (qvr/lib/savestream/asm_seam.h). AsmDouble installs them for its lifetime.
#pragma once

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstring>

#include "messages/debug.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/savestream/cvcodec.h"
#include "qvr/lib/savestream/lzw.h"

namespace testutil {
namespace codec_double {

inline void put_be32(unsigned char *p, uint32_t v)
{
    uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

inline uint32_t get_be32(const unsigned char *p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
}

inline void fail(fhandle_t *f)
{
    if (f && f->status < ASM_WARNING)
        f->status = ASM_WARNING;
}

inline const unsigned char *body_of(asdf_hdr *inner, void **source)
{
    if (source && *source && *source != reinterpret_cast<void *>(1))
        return static_cast<const unsigned char *>(*source);
    return reinterpret_cast<const unsigned char *>(inner + 1);
}

inline void clear_source(void **source)
{
    if (source && *source != reinterpret_cast<void *>(1))
        *source = nullptr;
}

constexpr uint32_t Cv_type = 0x1600;
constexpr uint32_t Xlate_type = 0x1400;
constexpr unsigned char Xlate_pad[8] = {0x5A, 0xC3, 0x17, 0x88, 0x3E, 0xD1, 0x64, 0x9B};

inline void xlate(unsigned char *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        p[i] ^= Xlate_pad[i & 7];
}

// Inner section header of a coded body, checked against the room.
inline bool coded_inner(asdf_hdr *outer, unsigned char *body, asdf_hdr *out, fhandle_t *f)
{
    if (!outer || !body || !out || outer->length < 8) {
        fail(f);
        return false;
    }
    uint32_t room = out->length;
    out->typevers = get_be32(body);
    out->length = get_be32(body + 4);
    if (out->length > room) {
        fail(f);
        return false;
    }
    return true;
}

inline asdf_hdr *compress_wrap(asdf_hdr *inner, asdf_hdr *out, fhandle_t *f, void **source)
{
    if (!inner || !out || out->length < 8)
        return nullptr;
    (void)f;
    unsigned char *ob = reinterpret_cast<unsigned char *>(out + 1);
    long n = cv_compress(body_of(inner, source), ob + 8, inner->length, out->length - 8);
    if (n < 0)
        return inner;  // does not compress: left as it is
    put_be32(ob, inner->typevers);
    put_be32(ob + 4, inner->length);
    out->typevers = Cv_type;
    out->length = static_cast<uint32_t>(n) + 8;
    clear_source(source);
    return out;
}

inline asdf_hdr *rwpcompress_wrap(asdf_hdr *inner, asdf_hdr *, fhandle_t *, void **)
{
    return inner;
}

inline asdf_hdr *xlate_wrap(asdf_hdr *inner, asdf_hdr *, fhandle_t *, void **source)
{
    if (!inner)
        return nullptr;
    unsigned char *ib = reinterpret_cast<unsigned char *>(inner + 1);
    const unsigned char *src = body_of(inner, source);
    if (src != ib)
        std::memcpy(ib, src, inner->length);
    clear_source(source);
    uint32_t len = inner->length;
    xlate(ib, len);
    asdf_hdr *outer = inner - 1;
    put_be32(reinterpret_cast<unsigned char *>(inner), inner->typevers);
    put_be32(reinterpret_cast<unsigned char *>(inner) + 4, len);
    outer->typevers = Xlate_type;
    outer->length = len + 8;
    return outer;
}

inline asdf_hdr *gzipcompress_unwrap(asdf_hdr *, unsigned char *, asdf_hdr *, fhandle_t *f)
{
    DPRINTF(1, "gzip sections are not decoded here\n");
    fail(f);
    return nullptr;
}

inline asdf_hdr *bzip2compress_unwrap(asdf_hdr *, unsigned char *, asdf_hdr *, fhandle_t *f)
{
    DPRINTF(1, "bzip2 sections are not decoded here\n");
    fail(f);
    return nullptr;
}

inline asdf_hdr *rwpcompress_unwrap(asdf_hdr *, unsigned char *, asdf_hdr *, fhandle_t *f)
{
    DPRINTF(1, "RWP sections are not decoded here\n");
    fail(f);
    return nullptr;
}

inline asdf_hdr *cvcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out,
                                   fhandle_t *f)
{
    uint32_t room = out ? out->length : 0;
    if (!coded_inner(outer, body, out, f))
        return nullptr;
    long n = cv_decompress(body + 8, outer->length - 8, reinterpret_cast<unsigned char *>(out + 1),
                           room);
    if (n != static_cast<long>(out->length)) {
        DPRINTF(1, "cv section decodes to %ld bytes, not %u\n", n, out->length);
        fail(f);
        return nullptr;
    }
    return out;
}

inline asdf_hdr *lzcompress_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *out,
                                   fhandle_t *f)
{
    if (!coded_inner(outer, body, out, f))
        return nullptr;
    long n = dcmprss(body + 8, outer->length - 8, reinterpret_cast<unsigned char *>(out + 1),
                     out->length);
    if (n != static_cast<long>(out->length)) {
        DPRINTF(1, "LZW section decodes to %ld bytes, not %u\n", n, out->length);
        fail(f);
        return nullptr;
    }
    return out;
}

inline asdf_hdr *xlate_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *, fhandle_t *f)
{
    if (!outer || !body || outer->length < 8) {
        fail(f);
        return nullptr;
    }
    asdf_hdr *inner = reinterpret_cast<asdf_hdr *>(body);
    uint32_t len = get_be32(body + 4);
    if (len > outer->length - 8) {
        fail(f);
        return nullptr;
    }
    inner->typevers = get_be32(body);
    inner->length = len;
    xlate(body + 8, len);
    return inner;
}

}  // namespace codec_double

namespace fd_double {

inline long read(fhandle_t *f, void *buf, size_t n)
{
    for (;;) {
        ssize_t r = ::read(f->fd, buf, n);
        if (r >= 0 || errno != EINTR)
            return static_cast<long>(r);
    }
}

inline long write(fhandle_t *f, const void *buf, size_t n)
{
    for (;;) {
        ssize_t r = ::write(f->fd, buf, n);
        if (r >= 0 || errno != EINTR)
            return static_cast<long>(r);
    }
}

inline int64_t lseek(fhandle_t *f, int64_t offset, int whence)
{
    return static_cast<int64_t>(::lseek(f->fd, static_cast<off_t>(offset), whence));
}

inline int has_skip_holes()
{
    return 1;
}

// Moves the file to its next data with SEEK_DATA; nothing when the file
// system cannot tell (Skip_holes then -1).
inline int skip_holes(fhandle_t *f, void *, size_t, size_t *)
{
    off_t at = static_cast<off_t>(f->offset);
    off_t data = ::lseek(f->fd, at, SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) {  // only a hole up to the end
            off_t end = ::lseek(f->fd, 0, SEEK_END);
            if (end > at) {
                f->offset = static_cast<uint64_t>(end);  // the descriptor stays at the end
                return 1;
            }
            ::lseek(f->fd, at, SEEK_SET);
            return 0;
        }
        Skip_holes = -1;
        ::lseek(f->fd, at, SEEK_SET);
        return 0;
    }
    if (data > at) {
        f->offset = static_cast<uint64_t>(data);
        return 1;
    }
    ::lseek(f->fd, at, SEEK_SET);
    return 0;
}

}  // namespace fd_double

// The double's file I/O and codecs in a table, the other operations absent
// (the defaults).
inline asm_seam_ops asm_double_ops()
{
    asm_seam_ops ops{};
    ops.read = fd_double::read;
    ops.write = fd_double::write;
    ops.lseek = fd_double::lseek;
    ops.has_skip_holes = fd_double::has_skip_holes;
    ops.skip_holes = fd_double::skip_holes;
    using namespace codec_double;
    ops.compress_wrap = compress_wrap;
    ops.rwpcompress_wrap = rwpcompress_wrap;
    ops.xlate_wrap = xlate_wrap;
    ops.gzip_unwrap = gzipcompress_unwrap;
    ops.bzip2_unwrap = bzip2compress_unwrap;
    ops.cv_unwrap = cvcompress_unwrap;
    ops.rwp_unwrap = rwpcompress_unwrap;
    ops.lz_unwrap = lzcompress_unwrap;
    ops.xlate_unwrap = xlate_unwrap;
    return ops;
}

// Installs the double over the defaults and puts back the table that was
// in force when it goes.
class AsmDouble {
public:
    AsmDouble() : old_(asm_seam_set(asm_double_ops())) {}
    ~AsmDouble() { asm_seam_set(old_); }
    AsmDouble(const AsmDouble &) = delete;
    AsmDouble &operator=(const AsmDouble &) = delete;

private:
    asm_seam_ops old_;
};

}  // namespace testutil
