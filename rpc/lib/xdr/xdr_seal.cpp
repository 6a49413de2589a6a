// Record-stream fragment encryption: switching, the sealing flush, the
// unsealing fragment reader, and control messages outside the record data.
// The stream holds no key; the owner's descriptor brings the cipher.
#include "rpc/lib/xdr/xdr_seal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/xdr/xdr_internal.h"
#include "rpc/lib/xdr/xdr_rec_internal.h"

using namespace xdr_detail;

namespace {

constexpr uint32_t LAST_FRAG = 0x80000000u;
constexpr uint32_t CTL_BIT = 0x40000000u;
constexpr uint32_t FRAG_LEN_MASK = 0x7FFFFFFFu;
// Sealed fragments up to this size are joined to their header for writing.
constexpr uint32_t SMALL_SEALED = 2048;

// A callback's error is shown when debugging and then dropped.
void report(errinfo *e)
{
    if (!e)
        return;
    if (Debug > 2)
        err_print(e);
    err_free(e);
}

bool_t raw_read(xdrrec_state *st, char *dst, uint32_t n)
{
    uint32_t c = std::min(st->raw_left, n);
    if (c) {
        std::memcpy(dst, st->raw_pos, c);
        st->raw_pos += c;
        st->raw_left -= c;
        dst += c;
        n -= c;
    }
    if (n == 0)
        return TRUE;
    uint32_t want = n;
    return st->fill(st, dst, &want, nullptr, nullptr, 1);
}

bool_t raw_read_word(xdrrec_state *st, uint32_t *w)
{
    char b[4];
    if (!raw_read(st, b, 4))
        return FALSE;
    *w = load_be32(b);
    return TRUE;
}

// The fragment reader while encryption is on.
bool_t crypt_set_input_fragment(xdrrec_state *st)
{
    uint32_t header;
    if (!raw_read_word(st, &header))
        return FALSE;
    if ((header & CTL_BIT) && st->desc.ctlmsg_handler) {
        st->ctlmsg_pending = 1;
        if (errinfo *e = st->desc.ctlmsg_handler(st->desc.context)) {
            report(e);
            return FALSE;
        }
        if (!raw_read_word(st, &header))
            return FALSE;
    }
    st->last_frag = (header & LAST_FRAG) ? 1 : 0;
    uint32_t len = header & FRAG_LEN_MASK;
    st->frag_left = 0;
    if (!xdrrec_check_fraglen(st, len, st->last_frag, XDRREC_SEALED_FRAGMAX))
        return FALSE;

    xdrrec_release_unsealed(st);
    st->in_start = st->in_pos = st->in_end = nullptr;
    if (len == 0)
        return TRUE;

    // The length is bounded above, and an allocation for it may fail: a
    // peer's header never makes the process wait for memory.
    char *sealed = static_cast<char *>(std::malloc(len));
    if (!sealed)
        return FALSE;
    if (!raw_read(st, sealed, len)) {
        std::free(sealed);
        return FALSE;
    }
    xdr_crypt_buffer in{sealed, len};
    xdr_crypt_buffer out{nullptr, 0};
    errinfo *e = st->desc.unseal(st->desc.context, &in, &out);
    std::free(sealed);
    if (e) {
        report(e);
        return FALSE;
    }
    st->unsealed = out;
    st->have_unsealed = 1;
    st->in_start = st->in_pos = out.value;
    st->in_end = out.value + out.length;
    st->frag_left = out.length;
    return TRUE;
}

bool_t seal_piece(xdrrec_state *st, const char *data, uint32_t len, uint32_t lastbit)
{
    char hdr[4];
    if (len == 0) {
        store_be32(hdr, lastbit);
        return st->writeout(st, hdr, 4, nullptr, 0);
    }
    xdr_crypt_buffer in{const_cast<char *>(data), len};
    xdr_crypt_buffer out{nullptr, 0};
    errinfo *e = st->desc.seal(st->desc.context, &in, &out);
    if (e && st->desc.refresh) {
        report(e);
        DPRINTF(3, "The information that is needed to encrypt data may be expired. Attempting to "
                   "refresh it\n");
        e = st->desc.refresh(st->desc.context);
        if (!e) {
            out = {nullptr, 0};
            e = st->desc.seal(st->desc.context, &in, &out);
        }
    }
    if (e) {
        report(e);
        return FALSE;
    }
    bool_t ok = FALSE;
    if (out.length <= SMALL_SEALED) {
        // A small fragment leaves as one buffer: one write even for a writer
        // that takes its buffers one by one.
        char joined[4 + SMALL_SEALED];
        store_be32(joined, lastbit | out.length);
        std::memcpy(joined + 4, out.value, out.length);
        ok = st->writeout(st, joined, 4 + out.length, nullptr, 0);
    } else if (out.length <= FRAG_LEN_MASK) {
        store_be32(hdr, lastbit | out.length);
        ok = st->writeout(st, hdr, 4, out.value, out.length);
    }
    st->desc.release(st->desc.context, &out);
    return ok;
}

// The flush routine while encryption is on: every fragment of the buffer
// and the extra block go out sealed, each with its own header.
bool_t seal_flush(xdrrec_state *st, bool_t eor, const char *extra, uint32_t extra_len)
{
    uint32_t fb = static_cast<uint32_t>(st->out_pos - (st->frag_header + 4));
    store_be32(st->frag_header, ((eor && extra_len == 0) ? LAST_FRAG : 0u) | fb);
    const char *p = st->out_start;
    const char *end = st->out_pos;
    // The buffer is reset whatever happens next; the pieces are read from it
    // before anything new is written there.
    xdrrec_reset_output(st);

    if (st->desc.needs_refresh && st->desc.needs_refresh(st->desc.context) && st->desc.refresh) {
        if (errinfo *e = st->desc.refresh(st->desc.context)) {
            report(e);
            return FALSE;
        }
    }
    while (end - p >= 4) {
        uint32_t h = load_be32(p);
        uint32_t len = h & FRAG_LEN_MASK;
        p += 4;
        if (static_cast<uint64_t>(end - p) < len)
            return FALSE;  // cannot happen: every header in the buffer was written here
        if (!seal_piece(st, p, len, h & LAST_FRAG))
            return FALSE;
        p += len;
    }
    if (extra_len > 0 && !seal_piece(st, extra, extra_len, eor ? LAST_FRAG : 0u))
        return FALSE;
    return TRUE;
}

bool_t output_holds_data(const xdrrec_state *st)
{
    return st->frag_header != st->out_start || st->out_pos != st->out_start + 4;
}

}  // namespace

void xdrrec_release_unsealed(xdrrec_state *st)
{
    if (st->have_unsealed) {
        if (st->desc.release)
            st->desc.release(st->desc.context, &st->unsealed);
        st->unsealed = {nullptr, 0};
        st->have_unsealed = 0;
    }
}

bool_t xdrrec_crypt_on(xdrrec_state *st, const xdr_crypt_desc *desc)
{
    if (st->crypt_on || !desc || !desc->context || !desc->seal || !desc->unseal || !desc->release)
        return FALSE;
    // Nothing of the next record is read: its bytes become the raw input.
    if (!xdrrec_skip_record(st, 0))
        return FALSE;
    st->last_frag = 1;
    if (output_holds_data(st)) {
        if (!xdrrec_plain_flush(st, TRUE, nullptr, 0))
            return FALSE;
        st->frag_sent = 0;
    }
    st->raw_left = static_cast<uint32_t>(st->in_end - st->in_pos);
    st->raw_pos = st->in_pos;
    st->fragreader = crypt_set_input_fragment;
    st->flush = seal_flush;
    st->unsealed = {nullptr, 0};
    st->have_unsealed = 0;
    st->ctlmsg_pending = 0;
    st->desc = *desc;
    st->in_start = st->in_pos = st->in_end = nullptr;
    st->crypt_on = 1;
    return TRUE;
}

bool_t xdrrec_crypt_off(xdrrec_state *st, xdr_crypt_desc *out)
{
    if (!st->crypt_on)
        return FALSE;
    // A broken connection still leaves the stream consistently plain; the
    // failure is reported.
    bool_t ok = xdrrec_skip_record(st, 0);
    st->last_frag = 1;
    if (output_holds_data(st)) {
        if (!seal_flush(st, TRUE, nullptr, 0))
            ok = FALSE;
        st->frag_sent = 0;
    }
    st->fragreader = xdrrec_plain_fragreader;
    st->flush = xdrrec_plain_flush;
    xdrrec_release_unsealed(st);
    st->ctlmsg_pending = 0;
    st->in_start = align_up4(st->in_alloc);
    st->in_pos = st->in_end = st->in_start + st->insize;
    st->frag_left = 0;
    st->raw_left = 0;
    st->raw_pos = nullptr;
    if (out)
        *out = st->desc;
    st->desc = xdr_crypt_desc{};
    st->crypt_on = 0;
    return ok;
}

bool_t xdrrec_send_ctlmsg(xdrrec_state *st, xdr_ctlmsg_item *items)
{
    if (!items)
        return FALSE;
    uint64_t total = 0;
    for (const xdr_ctlmsg_item *it = items; it->ptr; ++it)
        total += it->size;
    if (total > 0xFFFFFFFFu)
        return FALSE;
    char w1[4], w2[4];
    store_be32(w1, XDR_CTLMSG_MARKER);
    store_be32(w2, static_cast<uint32_t>(total));
    if (!st->writeout(st, w1, 4, w2, 4))
        return FALSE;
    for (size_t i = 0; items[i].ptr && items[i].size != 0; i += 2) {
        const xdr_ctlmsg_item &a = items[i];
        const xdr_ctlmsg_item &b = items[i + 1];
        if (!st->writeout(st, a.ptr, a.size, b.ptr, b.ptr ? b.size : 0))
            return FALSE;
        if (!b.ptr)
            break;
    }
    return TRUE;
}

bool_t xdrrec_recv_ctlmsg(xdrrec_state *st, xdr_ctlmsg_item *items)
{
    if (!items)
        return FALSE;
    if (st->ctlmsg_pending) {
        st->ctlmsg_pending = 0;
    } else {
        uint32_t marker;
        if (!raw_read_word(st, &marker) || !(marker & CTL_BIT))
            return FALSE;
    }
    uint32_t remaining;
    if (!raw_read_word(st, &remaining))
        return FALSE;
    if (remaining > XDR_CTLMSG_MAX) {
        errno = EFBIG;
        return FALSE;
    }
    for (xdr_ctlmsg_item *it = items; it->size != 0; ++it) {
        bool allocated = false;
        if (it->size == XDR_CTLMSG_REST) {
            if (it[1].size != 0)
                return FALSE;
            it->size = remaining;
            it->ptr = static_cast<char *>(std::malloc(remaining ? remaining : 1));
            if (!it->ptr)
                return FALSE;
            allocated = true;
            if (remaining == 0)
                break;
        } else if (it->size > remaining) {
            return FALSE;
        }
        if (!raw_read(st, it->ptr, it->size)) {
            if (allocated) {
                std::free(it->ptr);
                it->ptr = nullptr;
            }
            return FALSE;
        }
        remaining -= it->size;
    }
    return TRUE;
}
