// The recover engine: a file's sections read, unwrapped and handed to their type's operation.
#include "qvr/lib/savestream/asdf_recover.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/jobs/jobind.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_readahead.h"
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Upper limit for one read while verifying: hole_check uses it as its buffer size, and
// asdf_verify_data uses it to cap the configured read size.
constexpr size_t Piece = 65536;
constexpr size_t Name_max = 13824;

// Goes through memcpy because p may sit at any byte offset, so it must not be read through a
// uint32_t pointer.
uint32_t get_be32(const unsigned char *p)
{
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
}

// The target may be unaligned here too: skip_reserved_asdf_recover stores an offset word in the
// middle of a section's data.
void put_be32(unsigned char *p, uint32_t v)
{
    uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

// Gives an empty string for an absent entry or name, so the result can go to a %s argument as it
// is.
const char *name_of(const asm_entry_t *e)
{
    return e && e->name ? e->name : "";
}

void post(errinfo *err)
{
    msg_post(MSG_STDERR, err);
}

// The message code carries the errno: 15000 plus err, so EIO (5) is posted as 15005. Callers save
// errno before any other call that could change it.
void post_file_error(int num, const char *form, const asm_entry_t *e, int err)
{
    post(msg_create(num, 15000 + err, form, ARGDESC_STRING, name_of(e), ARGDESC_ERRSTR,
                    std::strerror(err)));
}

// Does not touch the stream itself. Setting skip_remainder makes the loop in asdf_recover read
// past the file's other sections on its next turn. The message returned by job_worker_indication
// is freed here.
void read_failed(asm_t *a, asm_entry_t *e, fhandle_t *f, int err)
{
    post_file_error(87278, "Cannot read from file '%s': %s", e, err);
    asm_raise(a, f);
    msg_free(job_worker_indication(nullptr, "libasm", JOB_IND_WARNING, 127945,
                                   "read failed on %s: %s", ARGDESC_STRING, name_of(e),
                                   ARGDESC_ERRSTR, std::strerror(err)));
    f->skip_remainder = 1;
}

// A file that could not take a write takes nothing more: the rest of its
// sections are read past, so that it is said once.
void write_failed(asm_t *a, asm_entry_t *e, fhandle_t *f, int err)
{
    post_file_error(87276, "Cannot write to file '%s': %s", e, err);
    asm_raise(a, f);
    f->skip_remainder = 1;
}

// Restarts a read that a signal interrupted. The count may still be short, and 0 means end of
// file, so callers loop and handle both.
long read_retry(fhandle_t *f, unsigned char *buf, size_t n)
{
    for (;;) {
        long r = asm_read(f, buf, n);
        if (r >= 0 || errno != EINTR)
            return r;
    }
}

// k bytes of the file must be zero (verify of a hole).
void hole_check(asm_t *a, asm_entry_t *e, fhandle_t *f, uint64_t k)
{
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[Piece]);
    if (!buf) {
        post_file_error(87282, "Unable to allocate memory while verifying hole in '%s': %s", e,
                        ENOMEM);
        f->mismatch = 1;
        f->skip_remainder = 1;
        // Raises the status only when it is lower, so an ERROR set earlier stays.
        if (f->status < ASM_WARNING)
            f->status = ASM_WARNING;
        return;
    }
    while (k > 0) {
        // A hole of 150000 bytes is read as 65536, 65536 and 18928 bytes.
        size_t want = k < Piece ? static_cast<size_t>(k) : Piece;
        long got = read_retry(f, buf.get(), want);
        if (got < 0) {
            read_failed(a, e, f, errno);
            f->mismatch = 1;
            return;
        }
        // The file ends inside the hole, so it is shorter than what was saved: a mismatch, not a
        // read error.
        if (got == 0) {
            f->mismatch = 1;
            f->skip_remainder = 1;
            return;
        }
        for (long i = 0; i < got; i++) {
            if (buf[i] != 0) {
                f->mismatch = 1;
                f->skip_remainder = 1;
                return;
            }
        }
        // Advances by what was really read, so that after short reads f->offset still matches the
        // file position.
        f->offset += static_cast<uint64_t>(got);
        k -= static_cast<uint64_t>(got);
    }
}

// Reads past the file's remaining sections so the stream stands at what follows the file. The
// result is dropped: callers are already giving up on this file.
void discard(asm_t *a, fhandle_t *f)
{
    consume_filedata(a->xdrs, 0, f->bucketless);
}

void bad_stream(fhandle_t *f)
{
    DPRINTF(1, "bad save stream\n");
    f->status = ASM_ERROR;
}

// The section lands in a's reusable rd_holder, so use *h and *body before the next read replaces
// them.
bool read_section(asm_t *a, fhandle_t *f, asdf_hdr **h, unsigned char **body)
{
    char *b = nullptr;
    if (!asdf_read_section(a->xdrs, f->bucketless, 1, h, &a->rd_holder, &b, &a->rd_capacity))
        return false;
    *body = reinterpret_cast<unsigned char *>(b);
    return true;
}

// The type sits in the upper 24 bits and the version in the low 8: 0x00000102 is reported as type
// 0x1, version 2. This is also why the end section is recognised by a value below 256: its type is
// 0.
void not_recognised(asm_t *a, fhandle_t *f, uint32_t typevers, int code)
{
    post(msg_create(87283, code, "ASDF type 0x%lx version %lu not recognized.", ARGDESC_LONG,
                    ulongtostr(typevers >> 8), ARGDESC_LONG, ulongtostr(typevers & 0xFF)));
    asm_raise(a, f);
}

bool is_data(uint32_t typevers)
{
    return typevers == ASDF_DATA_TYPE || typevers == ASDF_DATA2_TYPE;
}

}  // namespace

void asdf_note_name(asm_t *a, const asm_entry_t *e)
{
    if (!(Vflag > 1 || qj_debug_on(1)) || !e || !e->name)
        return;
    // Longer names are cut at Name_max bytes, and the copy is terminated either way.
    size_t n = strnlen(e->name, Name_max);
    char *copy = static_cast<char *>(std::malloc(n + 1));
    if (!copy)
        return;
    std::memcpy(copy, e->name, n);
    copy[n] = '\0';
    // The old name is released only once the new copy is complete. a owns the string.
    std::free(a->noted_name);
    a->noted_name = copy;
}

// One turn of the loop takes one section: read it, peel its wrappers, hand it to the operation for
// the inner type. Operations return nothing; they answer through f->status, where ERROR ends the
// file at once, and through f->skip_remainder, which the top of the next turn acts on.
void asdf_recover(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f)
{
    if (Vflag > 1 || qj_debug_on(1))
        asdf_unannounce();
    for (;;) {
        // Tested before any read because operations and the CRC branch below only set the flag.
        // The remaining sections, end section included, must be consumed or the next file would
        // start in the middle of this one.
        if (f->skip_remainder) {
            if (!consume_filedata(a->xdrs, 0, f->bucketless))
                bad_stream(f);
            return;
        }
        asdf_hdr *h = nullptr;
        unsigned char *body = nullptr;
        if (!read_section(a, f, &h, &body)) {
            DPRINTF(1, "error decoding ASDF section\n");
            post(msg_create(
                0, 25002,
                "Unable to read the data of %s from the save stream: it ends or is damaged\n",
                ARGDESC_STRING, name_of(e)));
            // The discard comes before the return even though the read failed, as on the other
            // paths that give up here.
            discard(a, f);
            bad_stream(f);
            return;
        }
        // The end section has been read, so nothing is left to discard and the status stands as
        // the operations left it.
        if (h->typevers < 256)
            return;
        asdf_note_name(a, e);
        // Kept so that whatever a codec did to the status while working on damaged bytes can be
        // undone when the CRC turns out wrong.
        const int before = f->status;
        asdf_hdr *inner = asdf_unwrap_section(h, f, &body, a);
        // A section that failed its CRC is not the file's: nothing of it or
        // of the rest is handed on. The section was read whole, so the
        // stream stays in step whatever a codec under the CRC made of it.
        if (f->crc_failed) {
            // The higher of the earlier status and WARNING. With OK (3) before and a codec raising
            // ERROR (5) under the failed CRC, the file ends at WARNING (4); an ERROR from before
            // stays.
            f->status = before > ASM_WARNING ? before : ASM_WARNING;
            f->skip_remainder = 1;
            if (a->stop_on_warning) {
                f->status = ASM_ERROR;
                discard(a, f);
                return;
            }
            // The next turn finds skip_remainder set and reads past the rest.
            continue;
        }
        // The wrappers could not be peeled. A status below ERROR is kept as the unwrap left it,
        // but the file still ends here.
        if (!inner) {
            discard(a, f);
            if (f->status >= ASM_ERROR)
                bad_stream(f);
            return;
        }
        if (is_native_recover()) {
            if (asdf_recover_fn op = asdf_find_handler(inner->typevers, a)) {
                op(a, e, cattr, f, inner, body);
                if (f->status >= ASM_ERROR) {
                    discard(a, f);
                    bad_stream(f);
                    return;
                }
            } else {
                // An unknown type does not end the file by itself: after the message the loop goes
                // on to the next section, unless the warning check below stops it.
                not_recognised(a, f, inner->typevers, 52000);
            }
        } else if (get_crossplatform()) {
            asdf_recover_nt_data(a, e, cattr, f, inner, body);
        }
        // Turns a warning into an ERROR and gives up on the file, so the caller sees a failure and
        // not a partial success.
        if (f->status == ASM_WARNING && a->stop_on_warning) {
            f->status = ASM_ERROR;
            discard(a, f);
            DPRINTF(1, "stopping on warning\n");
            return;
        }
    }
}

// The body is a 4-byte big-endian count of hole bytes followed by length - 4 data bytes. With
// length 4100 and an offset word of 8192, the file position moves over 8192 bytes, 4096 are
// written, and f->offset grows by 12288.
void asdf_recover_data(asm_t *a, asm_entry_t *e, void *, fhandle_t *f, asdf_hdr *h,
                       unsigned char *body)
{
    if (h->length < 4) {
        f->status = ASM_ERROR;  // no room for the relative offset: a broken section
        return;
    }
    uint32_t rel = get_be32(body);
    // Cannot wrap, since lengths below 4 were turned away above. It is 0 for a section that is
    // only a hole, and the sparse test below then holds for a fresh file, as all_of is true on an
    // empty range.
    uint32_t n = h->length - 4;
    const unsigned char *data = body + 4;
    // In a file made empty for this recover a hole is only a move: no block
    // is written for it, and zeros that follow a hole (the end of a file
    // that ends in one) are part of it; the recover sets the size at the end.
    // Anything else (a device, a file written over) gets the zero byte that
    // gives the file its size.
    const bool sparse = f->fresh && rel > 0 &&
                        std::all_of(data, data + n, [](unsigned char c) { return c == 0; });
    if (rel > 0) {
        DPRINTF(3, "rel offset %lu before data block of %lu bytes ending at offset %llu\n",
                static_cast<unsigned long>(rel), static_cast<unsigned long>(n),
                static_cast<unsigned long long>(f->offset + rel + n));
        if (f->fresh) {
            // With rel 8192 and 4096 zero bytes the move is 12288 and nothing is written. If one
            // data byte is nonzero, the move is 8192 and the data go through the write loop.
            const int64_t skip = static_cast<int64_t>(rel) + (sparse ? n : 0);
            if (asm_lseek(f, skip, SEEK_CUR) < 0) {
                // Saved first, because posting the message may change errno.
                int err = errno;
                post_file_error(87275, "Cannot seek offset on file '%s': %s", e, err);
                // Must come before asm_raise: the error is counted only while the file's status is
                // still OK, so a file already in trouble is not counted again.
                if (f->status == ASM_OK)
                    incrRecovererrp();
                asm_raise(a, f);
                return;
            }
            f->offset += static_cast<uint64_t>(skip);
            if (sparse)
                return;
            // The hole is done, so the zero-byte branch below must not move the position a second
            // time.
            rel = 0;
        }
    }
    // Reached only when the file is not fresh. For rel 4096 it seeks 4095 ahead and writes one
    // zero byte, which leaves the position exactly 4096 further on. rel is at least 1, so the seek
    // is never negative.
    if (rel > 0) {
        if (asm_lseek(f, static_cast<int64_t>(rel) - 1, SEEK_CUR) < 0) {
            int err = errno;
            post_file_error(87275, "Cannot seek offset on file '%s': %s", e, err);
            if (f->status == ASM_OK)
                incrRecovererrp();
            asm_raise(a, f);
            return;
        }
        const unsigned char zero = 0;
        if (asm_write(f, &zero, 1) != 1) {
            write_failed(a, e, f, errno);
            return;
        }
        f->offset += rel;
    }
    // A write may take only part of the data. data, n and f->offset advance by what was taken, so
    // f->offset is right even if a later write fails.
    while (n > 0) {
        long w = asm_write(f, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full device.
            write_failed(a, e, f, w < 0 ? errno : ENOSPC);
            return;
        }
        data += w;
        n -= static_cast<uint32_t>(w);
        f->offset += static_cast<uint64_t>(w);
    }
}

// Mirrors asdf_recover_data without writing: the hole must read as zeros and the data must equal
// the file's bytes. A difference sets mismatch and skip_remainder and leaves the status alone.
void asdf_verify_data(asm_t *a, asm_entry_t *e, void *, fhandle_t *f, asdf_hdr *h,
                      unsigned char *body)
{
    if (h->length < 4) {
        f->status = ASM_ERROR;
        return;
    }
    uint32_t rel = get_be32(body);
    if (rel > 0) {
        // Also moves the file position past the hole, so the data comparison starts at the right
        // place.
        hole_check(a, e, f, rel);
        // hole_check can leave a WARNING when memory or a read fails. It is raised here, before
        // the early return, so that asdf_recover sees an ERROR.
        if (a->stop_on_warning && f->status == ASM_WARNING)
            f->status = ASM_ERROR;
        if (f->skip_remainder)
            return;
    }
    // A read_size of 0 means none was set for this run, and the global default applies.
    uint64_t size = a->read_size ? a->read_size : Qvr_read_size;
    size_t piece = size < Piece ? static_cast<size_t>(size) : Piece;
    std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[piece]);
    if (!buf) {
        post_file_error(87277, "Unable to allocate memory while verifying ASDF file '%s': %s", e,
                        ENOMEM);
        asm_raise(a, f);
        return;
    }
    const unsigned char *data = body + 4;
    uint32_t left = h->length - 4;
    while (left > 0) {
        size_t want = left < piece ? left : piece;
        long got = read_retry(f, buf.get(), want);
        if (got < 0) {
            read_failed(a, e, f, errno);
            return;
        }
        // Only the got bytes are compared; after a short read the next turn continues from there.
        // A count of 0 with data left means the file is shorter than the saved one.
        if (got == 0 || std::memcmp(buf.get(), data, static_cast<size_t>(got)) != 0) {
            f->mismatch = 1;
            f->skip_remainder = 1;
            return;
        }
        data += got;
        left -= static_cast<uint32_t>(got);
        f->offset += static_cast<uint64_t>(got);
    }
}

namespace {

// Checks shared by both seek operations; the position, or false.
bool seek_position(asm_t *a, asm_entry_t *e, fhandle_t *f, asdf_hdr *h, unsigned char *body,
                   int length_code, uint64_t *pos)
{
    // A missing descriptor is accepted when f->make is set.
    if (f->fd < 0 && !f->make) {
        post(msg_create(87279, 15009, "File '%s' is not open, skipping seek operation.",
                        ARGDESC_STRING, name_of(e)));
        asm_raise(a, f);
        return false;
    }
    // The body is one 64-bit position as two big-endian words, high word first: words 1 and 0 give
    // 4294967296.
    if (h->length != 8) {
        post(msg_create(87280, length_code,
                        "Expected ASDF header length is %lu bytes, but got %lu.", ARGDESC_LONG,
                        ulongtostr(8), ARGDESC_LONG, ulongtostr(h->length)));
        asm_raise(a, f);
        return false;
    }
    *pos = (uint64_t(get_be32(body)) << 32) | get_be32(body + 4);
    // asm_lseek is given a signed 64-bit offset, so a larger value would turn negative in the
    // cast.
    if (*pos > static_cast<uint64_t>(INT64_MAX)) {
        post(msg_create(87281, 15022,
                        "Cannot handle files larger than 32 bits on this system,\nskipping "
                        "position operation for '%s'.",
                        ARGDESC_STRING, name_of(e)));
        asm_raise(a, f);
        return false;
    }
    return true;
}

}  // namespace

void asdf_recover_seek(asm_t *a, asm_entry_t *e, void *, fhandle_t *f, asdf_hdr *h,
                       unsigned char *body)
{
    uint64_t pos = 0;
    if (!seek_position(a, e, f, h, body, 15000, &pos))
        return;
    if (asm_lseek(f, static_cast<int64_t>(pos), SEEK_SET) < 0) {
        post_file_error(87275, "Cannot seek offset on file '%s': %s", e, errno);
        asm_raise(a, f);
        return;
    }
    // The position is absolute, so it replaces f->offset. On the failure paths above f->offset
    // keeps its old value.
    f->offset = pos;
    DPRINTF(3, "got absolute seek offset of %llu\n", static_cast<unsigned long long>(pos));
}

void asdf_verify_seek(asm_t *a, asm_entry_t *e, void *, fhandle_t *f, asdf_hdr *h,
                      unsigned char *body)
{
    uint64_t pos = 0;
    if (!seek_position(a, e, f, h, body, 55000, &pos))
        return;
    // A forward seek in the saved data stands for a hole, so the bytes jumped over are read and
    // must be zero: from offset 4096 to position 10240, 6144 bytes are checked. A backward seek
    // only moves the position.
    if (pos >= f->offset) {
        hole_check(a, e, f, pos - f->offset);
    } else if (asm_lseek(f, static_cast<int64_t>(pos), SEEK_SET) >= 0) {
        f->offset = pos;
    } else {
        f->mismatch = 1;
        f->skip_remainder = 1;
    }
    if (a->stop_on_warning && f->status == ASM_WARNING)
        f->status = ASM_ERROR;
}

// The presence of the section is the whole message; its body is not looked at.
void asdf_recover_logasm(asm_t *, asm_entry_t *, void *, fhandle_t *f, asdf_hdr *, unsigned char *)
{
    f->logged = 1;
}

// Seeks the file to n, then walks the sections until n file bytes are accounted for. Data sections
// wholly inside the range are dropped, the one that crosses its end is trimmed, and other sections
// still go to their operations. asdf_recover then handles the remaining sections as usual.
void skip_reserved_asdf_recover(asm_t *a, asm_entry_t *e, void *cattr, fhandle_t *f, uint64_t n)
{
    if (asm_lseek(f, static_cast<int64_t>(n), SEEK_SET) < 0) {
        int err = errno;
        post(msg_create(160738, 13000 + err,
                        "Unable to skip reserved asdf recovered file %s: seek error: %s.",
                        ARGDESC_STRING, name_of(e), ARGDESC_ERRSTR, std::strerror(err)));
        asm_raise(a, f);
        return;
    }
    f->offset = n;
    // File bytes of the reserved range not yet matched by sections. It is 0 from the start when n
    // is 0, and the loop is then skipped.
    uint64_t s = n;
    while (s > 0) {
        asdf_hdr *h = nullptr;
        unsigned char *body = nullptr;
        if (!read_section(a, f, &h, &body)) {
            post(msg_create(39758, 25002, "rawasm2: error decoding ASDF section"));
            discard(a, f);
            return;
        }
        // The file's saved content is shorter than the reserved range. Its end section has been
        // read, so there is nothing to discard.
        if (h->typevers < 256) {
            post(msg_create(39759, 25002, "rawasm2: End of ASDF sections before %u bytes read.",
                            ARGDESC_UINT, ulongtostr(static_cast<unsigned long>(s))));
            return;
        }
        asdf_hdr *inner = asdf_unwrap_section(h, f, &body, a);
        if (!inner) {
            post(msg_create(87324, 15000, "rawasm2: Cannot unwrap ASDF section."));
            discard(a, f);
            return;
        }
        // A data section too short for its offset word also takes this path, since the subtraction
        // below would wrap; the data operations in this file answer it with ERROR.
        if (!is_data(inner->typevers) || inner->length < 4) {
            asdf_recover_fn op = asdf_find_handler(inner->typevers, a);
            if (op)
                op(a, e, cattr, f, inner, body);
            // The rest of a failed file is read past, so that the next
            // file's data are where its reader looks for them.
            if (f->status >= ASM_ERROR) {
                discard(a, f);
                return;
            }
            continue;
        }
        // The section covers rel hole bytes and then its data bytes.
        uint64_t rel = get_be32(body);
        uint64_t data = inner->length - 4;
        // With s at 10000, a section of no hole and 4096 data bytes is dropped and leaves 5904 to
        // skip. When a section ends exactly at the boundary, s becomes 0 and no trimming is
        // needed.
        if (s >= rel + data) {
            s -= rel + data;
            continue;
        }
        // A copy, so that the length can be cut without changing the header in the section buffer.
        asdf_hdr shortened = *inner;
        unsigned char *sbody = body;
        // The range ends inside the hole: with rel 8192 and s 5000, the offset word becomes 3192
        // and the data stay whole. The file already stands at n, so only the remainder of the hole
        // is left to move.
        if (s < rel) {
            put_be32(sbody, static_cast<uint32_t>(rel - s));
        } else {
            // The range ends in the data, or at their start. With s 5000, rel 1000 and length
            // 8196, skip is 4000: the new offset word fills body bytes 4000 to 4003, data resume
            // at body + 4004, and length 4196 leaves the 4192 bytes that lie past the range.
            uint64_t skip = s - rel;
            sbody = body + skip;  // the relative-offset word goes over skipped data
            put_be32(sbody, 0);
            shortened.length = static_cast<uint32_t>(inner->length - skip);
        }
        s = 0;
        asdf_recover_fn op = asdf_find_handler(shortened.typevers, a);
        if (!op) {
            not_recognised(a, f, shortened.typevers, 12000);
        } else {
            op(a, e, cattr, f, &shortened, sbody);
            if (f->status >= ASM_ERROR) {
                discard(a, f);
                return;
            }
        }
    }
    asdf_recover(a, e, cattr, f);
}

// Leaves the restore cache in one of three states. Unwrapped data are in memory, with rc_start
// set; unwrapped-type data of a bucketless stream are still on the stream, with rc_start null and
// rc_length set; or the cache is empty, for the end section and for failures.
bool asdf_read_and_unwrap_section(XDR *xdrs, fhandle_t *f, asm_t *a, asdf_hdr **hdr,
                                  unsigned char **body)
{
    // Done before the read, because the old cache may point into the holder that is about to be
    // refilled.
    asdf_clear_restore_cache(a);
    *body = nullptr;
    uint32_t first = 0;
    char *aligned = nullptr;
    if (!asdf_read_section_header(xdrs, f->bucketless, &first, hdr, &a->rd_holder, &aligned,
                                  &a->rd_capacity))
        return false;
    if ((*hdr)->typevers < 256)
        return true;
    // The body is left on the stream and asdf_get_more_data reads it from there, so the cache has
    // to be drained before the next section header is read.
    if (f->bucketless && !asdf_find_unwrap((*hdr)->typevers)) {
        a->rc_start = nullptr;
        a->rc_length = (*hdr)->length;
        return true;
    }
    char *b = nullptr;
    if (!asdf_read_section_body(xdrs, f->bucketless, first, 1, *hdr, &b))
        return false;
    unsigned char *ub = reinterpret_cast<unsigned char *>(b);
    asdf_hdr *inner = asdf_unwrap_section(*hdr, f, &ub, a);
    if (!inner)
        return f->status < ASM_ERROR;
    *hdr = inner;
    *body = ub;
    a->rc_start = ub;
    a->rc_current = ub;
    a->rc_length = inner->length;
    return true;
}

bool asdf_read_and_unwrap_section_into(XDR *xdrs, fhandle_t *f, asm_t *a, asdf_hdr **hdr,
                                       uint32_t direct, unsigned char *dst, size_t room,
                                       size_t *placed, asdf_section_reader *ahead)
{
    *placed = 0;
    // Held sections come first: the stream is already past them, and reading it now would deliver
    // data out of order.
    if (asdf_section_reader_holds(ahead))
        return asdf_section_reader_take(ahead, a, f, hdr);
    unsigned char *body = nullptr;
    // The direct road needs somewhere to put the data and no wrapper announcement due; otherwise
    // the ordinary read does the work.
    const bool plain = f->bucketless && dst && room > 0 && !asdf_unwrap_noted() &&
                       !(Vflag > 1 || qj_debug_on(1));
    if (!plain)
        return asdf_read_and_unwrap_section(xdrs, f, a, hdr, &body);
    asdf_clear_restore_cache(a);
    uint32_t first = 0;
    char *aligned = nullptr;
    if (!asdf_read_section_header(xdrs, f->bucketless, &first, hdr, &a->rd_holder, &aligned,
                                  &a->rd_capacity))
        return false;
    asdf_hdr *outer = *hdr;
    if (outer->typevers < 256)
        return true;
    const asdf_unwrap_entry *e = asdf_find_unwrap(outer->typevers);
    if (!e) {
        a->rc_start = nullptr;
        a->rc_length = outer->length;
        return true;
    }
    // The CRC word and the inner header; the rest of the body follows them
    // in the holder as the ordinary read leaves it.
    constexpr uint32_t Lead = 12;
    unsigned char *ub = asdf_section_body(outer);
    // XDR pads opaque data to a multiple of 4, so a length of 4109 takes 4112 bytes of the stream.
    const uint32_t padded = (outer->length + 3) & ~3u;
    // Counts the body bytes already in the holder, so that the fallback below reads only the rest
    // and does not take the first 12 twice.
    uint32_t at = 0;
    const bool crc1 = e->unwrap == asdf_posixcrc1_unwrap && outer->length >= Lead;
    if (crc1) {
        if (!XDR_GETBYTES(xdrs, reinterpret_cast<char *>(ub), Lead))
            return false;
        at = Lead;
    }
    const uint32_t inner_type = crc1 ? get_be32(ub + 4) : 0;
    const uint32_t inner_len = crc1 ? get_be32(ub + 8) : 0;
    // The direct road is taken only if the inner section has the wanted type, fits inside the
    // outer one and is not itself a wrapper. The sum is made in 64 bits so that a huge inner
    // length cannot wrap and pass.
    if (!crc1 || inner_type != direct || uint64_t{inner_len} + Lead > outer->length ||
        asdf_find_unwrap(inner_type)) {
        if (padded > at && !XDR_GETBYTES(xdrs, reinterpret_cast<char *>(ub + at), padded - at))
            return false;
        // The body is complete in the holder by now, which is what adopt requires.
        if (ahead)
            return asdf_section_reader_adopt(ahead, a, f, hdr);
        asdf_hdr *inner = asdf_unwrap_section(outer, f, &ub, a);
        if (!inner)
            return f->status < ASM_ERROR;
        *hdr = inner;
        a->rc_start = ub;
        a->rc_current = ub;
        a->rc_length = inner->length;
        return true;
    }
    // With room 4096 and an inner length of 10000, 4096 bytes go to dst and 5904 to the cache.
    const uint32_t k = static_cast<uint32_t>(room < inner_len ? room : inner_len);
    // The rest is stored where a whole read would have put it, k bytes into the data, and the
    // padding comes along. padded - Lead - k cannot go below zero, as the inner length was checked
    // against the outer one.
    if ((k > 0 && !XDR_GETBYTES(xdrs, reinterpret_cast<char *>(dst), k)) ||
        !XDR_GETBYTES(xdrs, reinterpret_cast<char *>(ub + Lead + k), padded - Lead - k))
        return false;
    uint32_t state;
    init_posix_crc(&state);
    // The CRC runs in stream order over the 8 header bytes, the part at dst and the part in the
    // holder; the final step is given their total length.
    update_posix_crc(&state, ub + 4, 8);
    update_posix_crc(&state, dst, static_cast<int32_t>(k));
    update_posix_crc(&state, ub + Lead + k, static_cast<int32_t>(inner_len - k));
    const uint32_t computed = *final_posix_crc(&state, uint64_t{inner_len} + 8);
    // A mismatch is reported with f while the call still returns true and dst is already filled,
    // so the caller must look at f before using the data.
    if (computed != get_be32(ub))
        asdf_crc_mismatch(computed, get_be32(ub), f, true);
    auto *inner = reinterpret_cast<asdf_hdr *>(ub + 4);
    // Stores the fields in host order over the stream's bytes, so it has to wait until the CRC has
    // been taken over them.
    inner->typevers = inner_type;
    inner->length = inner_len;
    *hdr = inner;
    // The first k bytes behind rc_start were never stored there. rc_current and rc_delivered both
    // start at k, so asdf_get_more_data does not hand out that gap.
    a->rc_start = ub + Lead;
    a->rc_current = ub + Lead + k;
    a->rc_length = inner_len;
    a->rc_delivered = k;
    *placed = k;
    return true;
}

size_t asdf_get_more_data(XDR *xdrs, void *buf, size_t n, asm_t *a)
{
    uint64_t available = a->rc_length - a->rc_delivered;
    if (available == 0)
        return 0;
    size_t k = n < available ? n : static_cast<size_t>(available);
    // A set rc_start means the data are in memory; otherwise they are read straight from the
    // stream into buf.
    if (a->rc_start) {
        std::memcpy(buf, a->rc_current, k);
        a->rc_current += k;
    } else if (!XDR_GETBYTES(xdrs, static_cast<char *>(buf), static_cast<uint32_t>(k))) {
        asdf_clear_restore_cache(a);
        return 0;
    }
    a->rc_delivered += k;
    // Once the last data byte is taken from the stream, its XDR padding must go too, or the next
    // header would be read from it: a length of 10 has 2 pad bytes, 12 has none.
    if (!a->rc_start && a->rc_delivered == a->rc_length) {
        uint32_t pad = static_cast<uint32_t>((4 - (a->rc_length & 3)) & 3);
        char scratch[4];
        if (pad && !XDR_GETBYTES(xdrs, scratch, pad)) {
            asdf_clear_restore_cache(a);
            return 0;
        }
    }
    return k;
}

bool asdf_restore_cache_is_empty(const asm_t *a)
{
    return a->rc_length == 0 || a->rc_delivered >= a->rc_length;
}

// Only forgets the pointers. Nothing is freed, since the cache points into buffers it does not
// own.
void asdf_clear_restore_cache(asm_t *a)
{
    a->rc_start = nullptr;
    a->rc_current = nullptr;
    a->rc_length = 0;
    a->rc_delivered = 0;
}
