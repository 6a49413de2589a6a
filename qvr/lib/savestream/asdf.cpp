// ASDF section framing: the section header, the section writers and the readers.
#include "qvr/lib/savestream/asdf.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"

// Frames data as sections on an XDR stream and reads them back. On the way out a section has its
// header turned to network order, is written whole or cut into buckets, and is padded to a
// multiple of 4. On the way in the header is checked first, then the caller's reusable buffer is
// sized from its length, and only then is the body read or borrowed from the stream. Sections of
// one stream must be written and read in the same form, bucketless or bucketed, and savefile_fini
// must come after the last one.
uint32_t Qvr_read_align = 8192;
int Try_inline = 1;
std::atomic<uint64_t> Fastbytes_calls{0};
std::atomic<uint64_t> Fastbytes_copies{0};
bool_t (*Asdf_ss_cutoff)(XDR *xdrs) = nullptr;
bool_t (*Asdf_immediate_put)(const char *bytes, uint32_t n) = nullptr;

namespace {

// Bytes between a section's start and its body, and the offset whose
// address lands on the read alignment.
constexpr uint32_t BODY_OFFSET = 52;
constexpr uint32_t ALIGN_OFFSET = 56;

// 0 means that put_bytes hands over a run in one call. It is written only under Chunk_once, which
// put_piece passes before it calls put_bytes, so the later reads need no lock.
uint32_t Chunk_size = 0;
std::once_flag Chunk_once;

// Rounds up to the XDR unit of 4: 13 gives 16 and 16 stays 16. The 64-bit type keeps a length near
// the 32-bit limit from wrapping to 0.
constexpr uint64_t rnd4(uint64_t n)
{
    return (n + 3) & ~uint64_t{3};
}

void read_chunk_size()
{
    const char *v = getenv("QVR_CHUNK_SIZE");
    if (!v)
        return;
    // Text without a leading number parses as 0 and is ignored like an absent setting, while "64k"
    // parses as 64.
    unsigned long n = strtoul(v, nullptr, 10);
    if (n == 0 || n > 0x7FFFFFFFul)
        return;
    Chunk_size = static_cast<uint32_t>(n);
    if (Vflag > 1 || Debug > 0)
        msg_print(42645, 1000, MSG_STDERR, "write chunk size %u\n", ARGDESC_UINT,
                  uinttostr(Chunk_size));
}

// Splits a run into calls of at most Chunk_size bytes: with 4096, a run of 10000 goes out as 4096,
// 4096 and 1808. It adds no padding; put_piece sees to that.
bool_t put_bytes(XDR *xdrs, const char *p, uint32_t n)
{
    if (Chunk_size == 0)
        return XDR_PUTBYTES(xdrs, p, n);
    while (n > 0) {
        uint32_t c = n < Chunk_size ? n : Chunk_size;
        if (!XDR_PUTBYTES(xdrs, p, c))
            return FALSE;
        p += c;
        n -= c;
    }
    return TRUE;
}

// n bytes from start; with a separate body, the first prefix bytes (a
// multiple of 4) come from start and the rest from body, its tail as one
// zero-padded word.
bool_t put_piece(XDR *xdrs, char *start, uint32_t n, const char *body, uint32_t prefix = 8)
{
    std::call_once(Chunk_once, read_chunk_size);
    if (n == 0)
        return TRUE;
    if (body) {
        // For n 21 and prefix 8, blen is 13 and whole is 12: 8 header bytes, 12 body bytes and one
        // padded word make 24, the same as rnd4(21). The last word is built in a local array
        // because body is const and may end right at its last byte.
        uint32_t blen = n - prefix;
        uint32_t whole = blen & ~3u;
        if (!put_bytes(xdrs, start, prefix) || !put_bytes(xdrs, body, whole))
            return FALSE;
        if (whole == blen)
            return TRUE;
        char word[4] = {0, 0, 0, 0};
        memcpy(word, body + whole, blen - whole);
        return XDR_PUTBYTES(xdrs, word, 4);
    }
    uint32_t total = static_cast<uint32_t>(rnd4(n));
    // The padding is written into the caller's memory behind the section, up to 3 bytes, so that
    // header, body and padding go out as one run.
    memset(start + n, 0, total - n);
    return put_bytes(xdrs, start, total);
}

// Sends each bucket as a true boolean, its length and its data. With split 8 and a body of 10000,
// remain starts at 10008: the first bucket carries 8200 bytes (the header and 8192 of data), the
// second the other 1808. No closing false boolean is written here, since further sections may
// follow; savefile_fini writes it.
bool_t put_buckets(XDR *xdrs, uint32_t split, char *p, uint64_t remain)
{
    bool first = true;
    while (remain > 0) {
        uint64_t want = first ? uint64_t{split} + ASDF_BUCKET_SIZE : ASDF_BUCKET_SIZE;
        uint32_t blen = static_cast<uint32_t>(want < remain ? want : remain);
        first = false;
        // The prefix overlays the previous bucket's already written tail,
        // which is put back afterwards.
        char saved[8];
        // For the first bucket these are the 8 bytes that the caller owns in front of the header.
        // They are restored before ok is tested, so a failed write leaves them intact too.
        memcpy(saved, p - 8, 8);
        uint32_t words[2] = {htonl(1), htonl(blen)};
        memcpy(p - 8, words, 8);
        bool_t ok = put_piece(xdrs, p - 8, blen + 8, nullptr);
        memcpy(p - 8, saved, 8);
        if (!ok)
            return FALSE;
        uint64_t step = rnd4(blen);
        // The padded step of the last bucket can exceed what is left (1805 rounds to 1808), and
        // subtracting it would wrap the unsigned remain and keep the loop going.
        if (step >= remain)
            break;
        p += step;
        remain -= step;
    }
    return TRUE;
}

// Answers FALSE so that a reader can log and refuse in one return statement.
bool_t bad_stream(const char *what, uint64_t a, uint64_t b)
{
    DPRINTF(1, "bad section stream: %s (%llu, %llu)\n", what, static_cast<unsigned long long>(a),
            static_cast<unsigned long long>(b));
    return FALSE;
}

uint32_t session_read_size()
{
    uint32_t r = get_qvr_t_varp()->read_size;
    return r ? r : Qvr_read_size;
}

}  // namespace

bool_t xdr_asdf_hdr(XDR *xdrs, asdf_hdr *hdr)
{
    return __qjmo_xdr_u_int(xdrs, &hdr->typevers) && __qjmo_xdr_u_int(xdrs, &hdr->length);
}

// The type word goes first in both directions because it decides the width of the length:
// 0xAAAA0000 is followed by 8 length bytes, 0xAAA9FFFF by 4.
bool_t xdr_asdf_hdr64(XDR *xdrs, asdf_hdr64 *hdr)
{
    if (!__qjmo_xdr_uint32_t(xdrs, &hdr->typevers))
        return FALSE;
    if (hdr->typevers > ASDF_TYPEVERS_LARGE)
        return __qjmo_xdr_uint64_t(xdrs, &hdr->length);
    // The type word has already been encoded at this point, so a refusal leaves it in the stream.
    if (xdrs->x_op == XDR_ENCODE && hdr->length > 0xFFFFFFFFu)
        return FALSE;
    uint32_t l = static_cast<uint32_t>(hdr->length);
    if (!__qjmo_xdr_uint32_t(xdrs, &l))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        hdr->length = l;
    return TRUE;
}

bool_t asdf_write_section(XDR *xdrs, uint32_t split, asdf_hdr *section, void *mode)
{
    if (!section)
        return FALSE;
    // The length is kept in host order here, as the header field is unusable for arithmetic after
    // the swap. The swap comes before the later checks, so the header is in network order after a
    // failed call as well.
    uint32_t length = section->length;
    section->typevers = htonl(section->typevers);
    section->length = htonl(section->length);
    char *start = reinterpret_cast<char *>(section);
    if (mode == ASDF_IMMEDIATE) {
        // Header plus body, rounded up to 4: a length of 5 gives 16 bytes, of which the last 3 are
        // zeroed.
        uint32_t n = static_cast<uint32_t>((uint64_t{length} + 11) & ~uint64_t{3});
        memset(start + 8 + length, 0, n - 8 - length);
        if (!Asdf_immediate_put || !Asdf_immediate_put(start, n)) {
            msg_print(86522, 55000, MSG_STDERR, "Unable to send %u bytes in immediate mode.\n",
                      ARGDESC_UINT, uinttostr(n));
            return FALSE;
        }
        // In immediate mode the cut-off runs after the bytes are handed over; in the other forms
        // it runs before anything is written.
        return Asdf_ss_cutoff ? Asdf_ss_cutoff(xdrs) : TRUE;
    }
    if (Asdf_ss_cutoff && !Asdf_ss_cutoff(xdrs))
        return FALSE;
    uint64_t total = uint64_t{length} + 8;
    // Leaves room below the 32-bit limit, so that the total and its padded size both fit a
    // uint32_t.
    if (total > 0xFFFFFFF0u)
        return FALSE;
    if (split == 0)
        return put_piece(xdrs, start, static_cast<uint32_t>(total),
                         static_cast<const char *>(mode));
    // put_buckets walks one contiguous block, so it cannot take a body that lies apart from its
    // header.
    if (mode) {
        msg_print(42644, 55000, MSG_STDERR, "internal incompatibility format error\n");
        return FALSE;
    }
    return put_buckets(xdrs, split, start, total);
}

bool_t asdf_write_section_from(XDR *xdrs, asdf_hdr *section, uint32_t prefix, const void *body)
{
    // The checks and the cut-off come before the byte swap, so a section refused by them keeps its
    // header in host order.
    if (!section || !body || prefix < 8 || prefix % 4 != 0 || prefix > section->length + 8)
        return FALSE;
    uint32_t length = section->length;
    if (Asdf_ss_cutoff && !Asdf_ss_cutoff(xdrs))
        return FALSE;
    uint64_t total = uint64_t{length} + 8;
    if (total > 0xFFFFFFF0u)
        return FALSE;
    section->typevers = htonl(section->typevers);
    section->length = htonl(section->length);
    return put_piece(xdrs, reinterpret_cast<char *>(section), static_cast<uint32_t>(total),
                     static_cast<const char *>(body), prefix);
}

// Places the section so that the address 56 bytes into it is a multiple of Qvr_read_align. With a
// holder at 65552 and 8192, the sum 73800 is cut to 73728 and the answer is 73672. That is between
// 1 and 8192 bytes past the holder, which is why alloc_buffer adds Qvr_read_align to its request.
void do_alignment(char **holder, char **out)
{
    if (out == holder)
        return;
    uintptr_t a = reinterpret_cast<uintptr_t>(*holder) + Qvr_read_align + ALIGN_OFFSET;
    a -= a % Qvr_read_align;
    *out = reinterpret_cast<char *>(a - ALIGN_OFFSET);
}

bool_t alloc_buffer(uint64_t size, char **holder, char **out, uint32_t *capacity)
{
    uint64_t want = rnd4(size);
    // A kept buffer leaves *out untouched, so a caller that no longer has the aligned address must
    // get it from do_alignment.
    if (*holder && *capacity >= want)
        return TRUE;
    // Old contents are dropped, not carried over, and pointers into the old buffer become invalid.
    free(*holder);
    *holder = nullptr;
    // The bound keeps want plus the alignment room within 32 bits, and a larger request takes the
    // same failure path as a failed calloc.
    if (want <= 0xFFFFFFFFu - Qvr_read_align)
        *holder = static_cast<char *>(calloc(1, want + Qvr_read_align));
    if (!*holder) {
        *out = nullptr;
        *capacity = 0;
        errno = ENOMEM;
        msg_print(86523, 15000 + ENOMEM, MSG_STDERR, "Unable to allocate memory: %s\n",
                  ARGDESC_ERRSTR, strerror(ENOMEM));
        return FALSE;
    }
    do_alignment(holder, out);
    *capacity = static_cast<uint32_t>(want);
    return TRUE;
}

bool_t asdf_read_section_header(XDR *xdrs, bool_t bucketless, uint32_t *first_bucket_len,
                                asdf_hdr **section, char **holder, char **aligned,
                                uint32_t *capacity)
{
    *first_bucket_len = 0;
    asdf_hdr h = {0, 0};
    // A continued save set goes on with the rest of the file after its
    // header.
    if (bucketless) {
        // After each continuation the next header is read afresh, because the pair just taken
        // belonged to the continuation and not to a section.
        do {
            if (!xdr_asdf_hdr(xdrs, &h))
                return FALSE;
        } while (sf_continuation_words(h.typevers, h.length) &&
                 xdr_sfhead_continued(xdrs, h.length));
        // A continuation pair left here means that xdr_sfhead_continued refused it.
        if (sf_continuation_words(h.typevers, h.length))
            return FALSE;
    } else {
        bool_t more;
        uint32_t blen = 0;
        for (;;) {
            if (!__qjmo_xdr_bool(xdrs, &more))
                return FALSE;
            // The end of the bucket list leaves h at type 0 and length 0, which then passes the
            // checks below like a bucketless end section.
            if (!more)
                break;
            if (!__qjmo_xdr_uint32_t(xdrs, &blen))
                return FALSE;
            // The boolean and the bucket length stand where a bucketless stream has the type word
            // and the length, so the true boolean is tested as a type word of 1.
            if (!sf_continuation_words(1, blen))
                break;
            if (!xdr_sfhead_continued(xdrs, blen))
                return FALSE;
        }
        if (more) {
            if (!xdr_asdf_hdr(xdrs, &h))
                return FALSE;
            // The first bucket contains the 8 header bytes, so it may hold at most 8 more than the
            // section's length. Testing blen < 8 first keeps the subtraction from wrapping.
            if (blen < 8 || blen - 8 > h.length)
                return bad_stream("first bucket outside its section", blen, h.length);
            *first_bucket_len = blen;
        }
    }
    if (h.typevers < 256 && h.length != 0)
        return bad_stream("end section with a body", h.typevers, h.length);
    // Refuses the length before memory is allocated for it. The padded length is compared because
    // the padding is read from the stream too.
    if (h.length > ASDF_SECTION_MAX || (bucketless && rnd4(h.length) > xdr_decode_bound(xdrs)))
        return bad_stream("section longer than the stream allows", h.length,
                          xdr_decode_bound(xdrs));
    // The body starts 52 bytes into the buffer, so 64 extra bytes cover that offset and up to 3
    // bytes of padding.
    uint64_t need = uint64_t{h.length} + 64;
    if (*holder && *capacity >= need) {
        do_alignment(holder, aligned);
    } else {
        // Starting at the session's read size lets a run of small sections share one buffer
        // instead of growing it again and again.
        uint64_t floor = uint64_t{session_read_size()} + ALIGN_OFFSET;
        if (need < floor)
            need = floor;
        if (!alloc_buffer(need, holder, aligned, capacity))
            return FALSE;
    }
    *section = reinterpret_cast<asdf_hdr *>(*aligned);
    **section = h;
    return TRUE;
}

unsigned char *asdf_section_body(asdf_hdr *section)
{
    return reinterpret_cast<unsigned char *>(section) + BODY_OFFSET;
}

// Must follow asdf_read_section_header on the same section, which has sized the buffer and
// consumed the header. A copied body does not directly follow its header in memory, so the pair
// cannot go to asdf_write_section as a contiguous section.
bool_t asdf_read_section_body(XDR *xdrs, bool_t bucketless, uint32_t first_bucket_len,
                              bool_t inline_ok, asdf_hdr *section, char **body)
{
    char *dst = reinterpret_cast<char *>(asdf_section_body(section));
    *body = dst;
    uint32_t length = section->length;
    if (length == 0)
        return TRUE;
    if (bucketless) {
        uint32_t n = static_cast<uint32_t>(rnd4(length));
        if (inline_ok && Try_inline) {
            // A null answer means the stream cannot offer n bytes in place, and the body is copied
            // instead. A body taken in place lives in the stream's buffer and not in the holder.
            char *p = XDR_INLINE(xdrs, static_cast<int>(n));
            if (p) {
                *body = p;
                return TRUE;
            }
        }
        return XDR_GETBYTES(xdrs, dst, n);
    }
    // Every bucket must stay inside the section: the buffer holds its
    // length plus 64 bytes.
    uint64_t pos = first_bucket_len >= 8 ? first_bucket_len - 8 : 0;
    if (pos > length)
        return bad_stream("first bucket outside its section", pos, length);
    if (pos > 0 && !XDR_GETBYTES(xdrs, dst, static_cast<uint32_t>(rnd4(pos))))
        return FALSE;
    // Later buckets go behind the padded end of the data so far, matching the padded steps of
    // put_buckets.
    pos = rnd4(pos);
    while (pos < length) {
        bool_t more;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return FALSE;
        if (!more) {
            // The list ended before the section was full, so the header is rewritten as an end
            // section and the caller must look at it again after this call.
            section->typevers = 0;
            section->length = 0;
            return TRUE;
        }
        uint32_t blen;
        if (!__qjmo_xdr_uint32_t(xdrs, &blen))
            return FALSE;
        // The unpadded length is tested; the padding of the last bucket may run up to 3 bytes past
        // length, into the spare room of the buffer.
        if (pos + blen > length)
            return bad_stream("bucket past its section", pos + blen, length);
        uint32_t n = static_cast<uint32_t>(rnd4(blen));
        if (n > 0 && !XDR_GETBYTES(xdrs, dst + pos, n))
            return FALSE;
        pos += n;
    }
    return TRUE;
}

bool_t asdf_read_section(XDR *xdrs, bool_t bucketless, bool_t inline_ok, asdf_hdr **section,
                         char **holder, char **body, uint32_t *capacity)
{
    uint32_t first = 0;
    char *aligned = nullptr;
    return asdf_read_section_header(xdrs, bucketless, &first, section, holder, &aligned,
                                    capacity) &&
           asdf_read_section_body(xdrs, bucketless, first, inline_ok, *section, body);
}

// Success shows in the pointer and not in *len: a count of 0 answers buffer with *len 0, and adds
// to Fastbytes_copies although no byte is moved.
char *xdr_fastbytes(XDR *xdrs, char *buffer, uint32_t *len)
{
    uint32_t cap = *len;
    *len = 0;
    uint32_t n;
    if (xdrs->x_op != XDR_DECODE || !__qjmo_xdr_uint32_t(xdrs, &n) || n > cap)
        return nullptr;
    Fastbytes_calls.fetch_add(1, std::memory_order_relaxed);
    uint32_t rounded = static_cast<uint32_t>(rnd4(n));
    if (Try_inline && rounded > 0) {
        char *p = XDR_INLINE(xdrs, static_cast<int>(rounded));
        if (p) {
            *len = n;
            return p;
        }
    }
    Fastbytes_copies.fetch_add(1, std::memory_order_relaxed);
    // The caller's buffer holds n bytes; the padding goes elsewhere.
    char pad[4];
    if ((n > 0 && !XDR_GETBYTES(xdrs, buffer, n)) ||
        (rounded > n && !XDR_GETBYTES(xdrs, pad, rounded - n)))
        return nullptr;
    *len = n;
    return buffer;
}

bool savefile_record_sum(const saverec *sr, uint32_t *sum)
{
    // The tail's own limits: the path, file id and attributes, and room for
    // the module records. One buffer a thread, not one zeroed every file:
    // only what the encoding wrote is summed.
    constexpr size_t size = QVRPATH_MAX + FILEID_MAX + CLIENTATTR_MAX + 16384;
    thread_local const std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(size);
    XDR x;
    __qjmo_xdrmem_create(&x, buf.get(), static_cast<int>(size), XDR_ENCODE);
    const bool ok = xdr_saverec_tail(&x, const_cast<saverec *>(sr));
    // The position after encoding is the number of bytes to sum; it has to be taken before the
    // stream is destroyed.
    const uint32_t n = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (!ok)
        return false;
    uint32_t state = 0;
    init_posix_crc(&state);
    update_posix_crc(&state, buf.get(), static_cast<int32_t>(n));
    *sum = *final_posix_crc(&state, n);
    return true;
}

bool_t savefile_fini(XDR *xdrs, bool_t bucketless, uint32_t checksum)
{
    bool_t ok = TRUE;
    if (bucketless) {
        // Eight zero bytes on the stream. Going through asdf_write_section also gives the cut-off
        // hook its call before the end section.
        asdf_hdr end = {0, 0};
        if (!asdf_write_section(xdrs, 0, &end, nullptr))
            ok = FALSE;
    } else {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(xdrs, &more))
            ok = FALSE;
    }
    if (!xdr_checksum(xdrs, &checksum))
        ok = FALSE;
    qvr_t *t = get_qvr_t_varp();
    // The hook runs after the checksum is encoded, so whatever it does to the stream comes behind
    // a complete file end.
    if (t->sc.sf_end_hook && !t->sc.sf_end_hook(xdrs))
        ok = FALSE;
    if (!ok)
        DPRINTF(1, "savefile_fini failed\n");
    return ok;
}
