// Skipping the rest of a save file so that the stream stays in step.
#include "qvr/lib/asm/modules/asm_consume.h"

#include "messages/debug.h"
#include "messages/msglog.h"
#include "qvr/lib/asm/modules/asm_dmfasm.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sf_copy.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// One section body (padded to 4) in pieces; false when a piece could not be
// read or copied.
bool skip_body(XDR *x, uint32_t length, bool copy, char *scratch)
{
    // Rounded up in 64 bits, so a length near the 32-bit limit does not wrap to 0; a length of 5
    // consumes 8 bytes.
    uint64_t left = (uint64_t{length} + 3) & ~uint64_t{3};
    while (left > 0) {
        const uint32_t n = left < ASM_CONSUME_PIECE ? static_cast<uint32_t>(left)
                                                    : ASM_CONSUME_PIECE;
        // An inline pointer refers to the stream's own buffer and saves a copy. It is null when
        // the stream cannot offer n bytes that way, and the piece is then read into scratch.
        const char *p = Try_inline ? XDR_INLINE(x, static_cast<int>(n)) : nullptr;
        if (!p) {
            if (!XDR_GETBYTES(x, scratch, n)) {
                DPRINTF(1, "xdr getbytes %u failed\n", n);
                return false;
            }
            p = scratch;
        }
        if (copy && !objstr_dup_bytes(p, n)) {
            DPRINTF(1, "objstr_dup_bytes() failed\n");
            return false;
        }
        left -= n;
    }
    return true;
}

// Reads header and body in turn until a header with a type below 256 ends the file. With copy set,
// the headers, including that last one, and the bodies are duplicated as they pass.
bool skip_sections(XDR *x, bool copy)
{
    char scratch[ASM_CONSUME_PIECE];
    for (;;) {
        asdf_hdr h{};
        if (!xdr_asdf_hdr(x, &h)) {
            DPRINTF(1, "xdr asdf hdr failed\n");
            return false;
        }
        // The file goes on in a continued save set.
        if (sf_continuation_words(h.typevers, h.length)) {
            if (!xdr_sfhead_continued(x, h.length))
                return false;
            // The continuation header is handled before the copy step, so it is not duplicated as
            // a section of the file.
            continue;
        }
        if (copy && !objstr_dup_sf_asdf_hdr(&h)) {
            DPRINTF(1, "objstr_dup_sf_asdf_hdr() failed\n");
            return false;
        }
        if (h.typevers < 256)
            return true;
        // Past a body that could not be read the stream is out of step:
        // whatever follows is no header.
        if (!skip_body(x, h.length, copy, scratch))
            return false;
    }
}

// Reads the older form: a boolean, a count and the padded bytes, repeated until FALSE.
bool skip_chunks(XDR *x)
{
    char scratch[ASM_CONSUME_PIECE];
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more)) {
            DPRINTF(1, "xdr bool failed\n");
            return false;
        }
        if (!more)
            return true;
        uint32_t n = 0;
        if (!__qjmo_xdr_uint32_t(x, &n)) {
            DPRINTF(1, "xdr bytes failed\n");
            return false;
        }
        // Here the TRUE just read and the count are tested together as the two words of a
        // continuation header.
        if (sf_continuation_words(1, n)) {
            if (!xdr_sfhead_continued(x, n))
                return false;
            continue;
        }
        // A huge n can wrap this sum, but n is tested against the piece size first on both paths
        // below, so the wrapped value is never used to read.
        const uint32_t padded = (n + 3) & ~3u;
        const bool in_place = n <= ASM_CONSUME_PIECE && padded > 0 && Try_inline &&
                              XDR_INLINE(x, static_cast<int>(padded)) != nullptr;
        if (n > ASM_CONSUME_PIECE ||
            (padded > 0 && !in_place && !XDR_GETBYTES(x, scratch, padded))) {
            DPRINTF(1, "xdr bytes failed\n");
            return false;
        }
    }
}

}  // namespace

bool asm_consume_filedata(XDR *xdrs, int with_checksum, int asdf)
{
    dmfasm_consume_reset();
    if (!xdrs)
        return false;
    // Sampled once, so the sections and the checksum follow the same copy setting.
    const bool copy = objstr_mode();
    const bool at_end = asdf ? skip_sections(xdrs, copy) : skip_chunks(xdrs);
    if (with_checksum) {
        uint32_t sum = 0;
        if (!xdr_checksum(xdrs, &sum)) {
            msg_print(87656, 15000, MSG_STDERR, "XDR checksum failed.\n");
            return false;
        }
        if (copy && !objstr_dup_sf_chksum(sum)) {
            DPRINTF(1, "objstr_dup_sf_chksum() failed\n");
            return false;
        }
    }
    // A checksum that reads well does not hide an earlier failure to reach the end of the data.
    return at_end;
}
