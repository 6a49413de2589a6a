// XDR record stream (RFC 5531 record marking) over owner-supplied transport
// callbacks: delayed end of record, direct transfer of large blocks, the
// no-fragment mode, the incoming fragment limit and positions that stay valid
// until the buffer is exchanged.
//
// State (xdrrec_state, shared with the encryption half in xdr_seal.cpp):
// - Input buffer: in_start <= in_pos <= in_end, in_pos the next unread byte.
//   fill_input and skip_bytes refill it and bump fill_gen, which voids the
//   positions getpostn saved (saved_fill_gen).
// - frag_left / last_frag: bytes of the current fragment not yet taken and
//   whether it ends its record. Only a fragment reader sets them from a
//   header, and only after xdrrec_check_fraglen accepted it; the get
//   operations and inline lower frag_left, setpostn gives it back;
//   skiprecord clears last_frag so that the next read starts a record.
// - in_record: a record is open (its last fragment not yet announced).
// - broken: set by xdrrec_check_fraglen when it refuses a header, never
//   cleared. It holds frag_left at 0 and last_frag at 1; every later read,
//   skip or position change fails and the decode bound is 0.
// - Output buffer: out_start <= frag_header < out_pos <= out_end, frag_header
//   the open fragment's header slot. The put operations move out_pos; the
//   flush routines write out and reset it (flush_gen + 1); endofrecord may
//   close a record in the buffer and open the next header slot.
#include "rpc/lib/xdr/xdr_rec.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "messages/debug.h"
#include "rpc/lib/xdr/xdr_internal.h"
#include "rpc/lib/xdr/xdr_rec_internal.h"
#include "rpc/lib/xdr/xdr_stats.h"

using namespace xdr_detail;

int X_nodelayeor = 0;
int _Delayed_flushes = 0;

namespace {

constexpr uint32_t LAST_FRAG = 0x80000000u;
constexpr uint32_t FRAG_LEN_MASK = 0x7FFFFFFFu;
// Largest block handed to the transport in one piece: keeps a fragment
// length clear of the last-fragment bit and within the callbacks' int.
constexpr uint32_t DIRECT_MAX = 0x40000000u;
// Blocks of this size or more go from the caller's memory to the transport.
constexpr uint32_t DIRECT_WRITE_MIN = 8000;
// Reads of more than this go straight into the caller's memory.
constexpr uint32_t DIRECT_READ_MIN = 200;

extern const xdr_ops xdrrec_ops;

uint32_t buffer_size(int requested)
{
    if (requested < 100)
        return 4000;
    return (static_cast<uint32_t>(requested) + 3u) & ~3u;
}

inline uint32_t frag_bytes(const xdrrec_state *st)
{
    return static_cast<uint32_t>(st->out_pos - (st->frag_header + 4));
}

// After a last fragment (or a skipped record) the next byte is a header. A
// broken stream never reaches a boundary again.
inline bool inside_record(const xdrrec_state *st)
{
    return st->frag_left > 0 || st->in_record || st->broken;
}

inline uint32_t buffered(const xdrrec_state *st)
{
    return static_cast<uint32_t>(st->in_end - st->in_pos);
}

// ---- write-out ----

bool_t writeout_one(xdrrec_state *st, const char *b1, uint32_t l1, const char *b2, uint32_t l2)
{
    if (!st->write_fn)
        return FALSE;
    if (b1 && st->write_fn(st->handle, b1, static_cast<int>(l1)) != static_cast<int>(l1))
        return FALSE;
    if (b2 && l2 && st->write_fn(st->handle, b2, static_cast<int>(l2)) != static_cast<int>(l2))
        return FALSE;
    return TRUE;
}

bool_t writeout_two(xdrrec_state *st, const char *b1, uint32_t l1, const char *b2, uint32_t l2)
{
    if (!st->write2_fn)
        return FALSE;
    if (!b1)
        l1 = 0;
    if (!b2)
        l2 = 0;
    int r = st->write2_fn(st->handle, b1, static_cast<int>(l1), b2, static_cast<int>(l2));
    return r >= 0 && static_cast<uint64_t>(r) == static_cast<uint64_t>(l1) + l2 ? TRUE : FALSE;
}

// ---- fill routines ----

bool_t internal_fill_input_bufs(xdrrec_state *st, char *buf1, uint32_t *len1, char *,
                                uint32_t *len2, int count)
{
    if (!len1) {
        QJ_UNEXPECTED("rpc/lib/x_rec",
                      "Buffer length is zero in internal_fill_input_bufs function");
        return FALSE;
    }
    if (!st->read_fn)
        return FALSE;
    uint32_t want = *len1, done = 0;
    do {
        int r = st->read_fn(st->handle, buf1 + done, static_cast<int>(want - done));
        // Nothing from the transport while bytes are wanted is its end.
        if (r < 0 || (r == 0 && want > done))
            return FALSE;
        done += static_cast<uint32_t>(std::min<uint32_t>(static_cast<uint32_t>(r), want - done));
    } while (count > 0 && done < want);
    *len1 = done;
    if (len2)
        *len2 = 0;
    return TRUE;
}

bool_t internal2_fill_input_bufs(xdrrec_state *st, char *buf1, uint32_t *len1, char *buf2,
                                 uint32_t *len2, int count)
{
    if (!len1) {
        QJ_UNEXPECTED("rpc/lib/x_rec",
                      "Buffer length is zero in internal2_fill_input_bufs function");
        return FALSE;
    }
    if (!st->read2_fn)
        return FALSE;
    uint32_t w1 = *len1, w2 = (len2 && buf2) ? *len2 : 0;
    uint32_t d1 = 0, d2 = 0;
    for (;;) {
        uint32_t r1 = w1 - d1, r2 = w2 - d2;
        int r = st->read2_fn(st->handle, buf1 + d1, static_cast<int>(r1),
                             buf2 ? buf2 + d2 : nullptr, static_cast<int>(r2));
        if (r < 0 || (r == 0 && r1 + r2 > 0))
            return FALSE;
        uint32_t got = static_cast<uint32_t>(r);
        uint32_t a = std::min(got, r1);
        d1 += a;
        d2 += std::min(got - a, r2);
        if (count <= 0)
            break;
        if (d1 < w1)
            continue;
        if (count >= 2 && d2 < w2)
            continue;
        break;
    }
    *len1 = d1;
    if (len2)
        *len2 = d2;
    return TRUE;
}

// ---- input buffer ----

// Refills the buffer; a direct part is read straight into dst.
bool_t fill_input(xdrrec_state *st, char *dst, uint32_t dlen)
{
    if (st->crypt_on) {
        DPRINTF(0, "Attempted to fill the input buffers without calling crypt_set_input_fragment "
                   "when encryption was turned on");
        return FALSE;
    }
    st->fill_gen++;
    // The buffer restarts at the stream's phase modulo 4, so 4-byte items of
    // the stream lie at 4-byte boundaries in memory.
    uint32_t phase = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(st->in_end) + dlen) & 3u);
    char *where = st->in_start + phase;
    uint32_t room = static_cast<uint32_t>(st->insize) - phase;
    st->in_pos = st->in_end = where;
    if (dlen) {
        uint32_t d = dlen;
        if (!st->fill(st, dst, &d, where, &room, 1))
            return FALSE;
    } else {
        if (!st->fill(st, where, &room, nullptr, nullptr, 0))
            return FALSE;
    }
    st->in_end = where + room;
    return TRUE;
}

bool_t read_buffered(xdrrec_state *st, char *dst, uint32_t n)
{
    while (n > 0) {
        uint32_t cur = buffered(st);
        if (cur == 0) {
            if (n > DIRECT_READ_MIN)
                return fill_input(st, dst, n);
            if (!fill_input(st, nullptr, 0))
                return FALSE;
            continue;
        }
        uint32_t c = std::min(cur, n);
        std::memcpy(dst, st->in_pos, c);
        st->in_pos += c;
        dst += c;
        n -= c;
    }
    return TRUE;
}

bool_t ensure_data(xdrrec_state *st)
{
    while (st->frag_left == 0) {
        if (st->last_frag || st->broken)
            return FALSE;
        if (!st->fragreader(st))
            return FALSE;
    }
    return TRUE;
}

bool_t skip_bytes(xdrrec_state *st, int64_t count, int bulk)
{
    while (count > 0) {
        uint32_t cur = buffered(st);
        if (cur == 0) {
            if (st->crypt_on)
                return FALSE;  // the unsealed buffer always holds the whole fragment
            st->fill_gen++;
            uint32_t phase = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(st->in_end) & 3u);
            char *where = st->in_start + phase;
            uint32_t room = static_cast<uint32_t>(st->insize) - phase;
            uint32_t want = bulk ? room : static_cast<uint32_t>(std::min<int64_t>(count, room));
            st->in_pos = st->in_end = where;
            if (!st->fill(st, where, &want, nullptr, nullptr, bulk ? 0 : 1))
                return FALSE;
            st->in_end = where + want;
            continue;
        }
        uint32_t c = static_cast<uint32_t>(std::min<int64_t>(cur, count));
        st->in_pos += c;
        count -= c;
    }
    return TRUE;
}

// ---- operations ----

bool_t rec_putint32(XDR *xdrs, const int32_t *in)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    if (st->out_end - st->out_pos < 4) {
        st->frag_sent = 1;
        if (!st->flush(st, FALSE, nullptr, 0))
            return FALSE;
    }
    store_be32(st->out_pos, static_cast<uint32_t>(*in));
    st->out_pos += 4;
    *st->counter += 4;
    return TRUE;
}

bool_t rec_putlong(XDR *xdrs, const long *in)
{
    int32_t w = static_cast<int32_t>(*in);
    return rec_putint32(xdrs, &w);
}

bool_t rec_putint64(XDR *xdrs, const int64_t *in)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    if (st->out_end - st->out_pos < 8) {
        st->frag_sent = 1;
        if (!st->flush(st, FALSE, nullptr, 0))
            return FALSE;
    }
    store_be64(st->out_pos, static_cast<uint64_t>(*in));
    st->out_pos += 8;
    *st->counter += 8;
    return TRUE;
}

bool_t rec_putbytes(XDR *xdrs, const char *src, uint32_t n)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    while (n >= DIRECT_WRITE_MIN) {
        // A large block goes from the caller's memory in the same write-out
        // as the buffered bytes.
        uint32_t m = st->nofrag ? n : (n & ~3u);
        if (m > DIRECT_MAX) {
            if (st->nofrag)
                return FALSE;
            m = DIRECT_MAX;
        }
        if (!st->flush(st, st->nofrag, src, m))
            return FALSE;
        st->frag_sent = 1;
        *st->counter += m;
        st->flush_gen++;
        src += m;
        n -= m;
    }
    while (n > 0) {
        uint32_t c = std::min(n, static_cast<uint32_t>(st->out_end - st->out_pos));
        std::memcpy(st->out_pos, src, c);
        st->out_pos += c;
        *st->counter += c;
        src += c;
        n -= c;
        if (st->out_pos == st->out_end) {
            st->frag_sent = 1;
            if (!st->flush(st, FALSE, nullptr, 0))
                return FALSE;
        }
    }
    return TRUE;
}

bool_t rec_getbytes(XDR *xdrs, char *dst, uint32_t n)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    while (n > 0) {
        if (st->frag_left == 0) {
            if (st->last_frag || st->broken || !st->fragreader(st))
                return FALSE;
            continue;
        }
        uint32_t c = static_cast<uint32_t>(std::min<int64_t>(n, st->frag_left));
        if (!read_buffered(st, dst, c))
            return FALSE;
        *st->counter += c;
        st->frag_left -= c;
        dst += c;
        n -= c;
    }
    return TRUE;
}

bool_t rec_getint32(XDR *xdrs, int32_t *out)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    if (st->frag_left >= 4 && buffered(st) >= 4) {
        *out = static_cast<int32_t>(load_be32(st->in_pos));
        st->in_pos += 4;
        st->frag_left -= 4;
        *st->counter += 4;
        return TRUE;
    }
    char w[4];
    if (!rec_getbytes(xdrs, w, 4))
        return FALSE;
    *out = static_cast<int32_t>(load_be32(w));
    return TRUE;
}

bool_t rec_getlong(XDR *xdrs, long *out)
{
    int32_t w;
    if (!rec_getint32(xdrs, &w))
        return FALSE;
    *out = static_cast<long>(static_cast<uint32_t>(w));
    return TRUE;
}

bool_t rec_getint64(XDR *xdrs, int64_t *out)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    if (st->frag_left >= 8 && buffered(st) >= 8) {
        *out = static_cast<int64_t>(load_be64(st->in_pos));
        st->in_pos += 8;
        st->frag_left -= 8;
        *st->counter += 8;
        return TRUE;
    }
    char w[8];
    if (!rec_getbytes(xdrs, w, 8))
        return FALSE;
    *out = static_cast<int64_t>(load_be64(w));
    return TRUE;
}

uint32_t rec_getpostn(XDR *xdrs)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        st->saved_flush_gen = st->flush_gen;
        return static_cast<uint32_t>(st->out_pos - st->out_start);
    case XDR_DECODE:
        if (!ensure_data(st))
            return XDR_NOPOS;
        st->saved_fill_gen = st->fill_gen;
        return static_cast<uint32_t>(st->in_pos - st->in_start);
    }
    return XDR_NOPOS;
}

bool_t rec_setpostn(XDR *xdrs, uint32_t pos)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    if (pos == XDR_NOPOS)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        if (st->flush_gen != st->saved_flush_gen)
            return FALSE;
        if (pos < static_cast<uint64_t>(st->frag_header + 4 - st->out_start) ||
            pos > static_cast<uint64_t>(st->out_end - st->out_start))
            return FALSE;
        char *newpos = st->out_start + pos;
        *st->counter += static_cast<uint64_t>(newpos - st->out_pos);
        st->out_pos = newpos;
        return TRUE;
    }
    case XDR_DECODE: {
        // Moving back must not revive the bytes of a refused fragment.
        if (st->fill_gen != st->saved_fill_gen || !st->in_start || st->broken)
            return FALSE;
        if (pos > static_cast<uint64_t>(st->in_end - st->in_start))
            return FALSE;
        char *newpos = st->in_start + pos;
        int64_t back = st->in_pos - newpos;
        if (st->frag_left + back < 0)
            return FALSE;
        st->frag_left += back;
        *st->counter -= static_cast<uint64_t>(back);
        st->in_pos = newpos;
        return TRUE;
    }
    }
    return FALSE;
}

char *rec_inline(XDR *xdrs, int n)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    if (n < 0)
        return nullptr;
    uint32_t un = static_cast<uint32_t>(n);
    char *p;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (!aligned4(st->out_pos) || static_cast<uint32_t>(st->out_end - st->out_pos) < un)
            return nullptr;
        p = st->out_pos;
        st->out_pos += un;
        *st->counter += un;
        return p;
    case XDR_DECODE:
        if (!ensure_data(st) || !aligned4(st->in_pos))
            return nullptr;
        if (static_cast<uint32_t>(st->frag_left) < un || buffered(st) < un)
            return nullptr;
        p = st->in_pos;
        st->in_pos += un;
        st->frag_left -= un;
        *st->counter += un;
        return p;
    }
    return nullptr;
}

void rec_destroy(XDR *xdrs)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    if (st) {
        if (st->crypt_on)
            xdrrec_release_unsealed(st);
        std::free(st->in_alloc);
        std::free(st->out_alloc);
        std::memset(st, 0, sizeof *st);
        std::free(st);
    }
    std::free(xdrs->x_base);
    std::memset(xdrs, 0, sizeof *xdrs);
}

bool_t rec_control(XDR *xdrs, int request, void *arg)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    switch (request) {
    case XDR_CTL_CRYPT_OFF:
        return xdrrec_crypt_off(st, static_cast<xdr_crypt_desc *>(arg));
    case XDR_CTL_CRYPT_ON:
        return xdrrec_crypt_on(st, static_cast<const xdr_crypt_desc *>(arg));
    case XDR_CTL_CRYPT_STATE:
        if (!arg)
            return FALSE;
        *static_cast<int *>(arg) = st->crypt_on ? 1 : 0;
        return TRUE;
    case XDR_CTL_SEND_CTLMSG:
        return xdrrec_send_ctlmsg(st, static_cast<xdr_ctlmsg_item *>(arg));
    case XDR_CTL_RECV_CTLMSG:
        return xdrrec_recv_ctlmsg(st, static_cast<xdr_ctlmsg_item *>(arg));
    case XDR_CTL_SET_COUNTER:
        st->counter = arg ? static_cast<uint64_t *>(arg) : &st->dummy_counter;
        return TRUE;
    case XDR_CTL_FLUSH:
        return st->flush(st, FALSE, nullptr, 0);
    }
    return FALSE;
}

uint32_t rec_getavail(XDR *xdrs)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return static_cast<uint32_t>(st->out_end - st->out_pos);
    case XDR_DECODE:
        if (!ensure_data(st))
            return 0;
        return static_cast<uint32_t>(std::min<int64_t>(st->frag_left, buffered(st)));
    }
    return XDR_NOPOS;
}

const xdr_ops xdrrec_ops = {
    rec_getlong,  rec_putlong,  rec_getbytes, rec_putbytes, rec_getpostn,
    rec_setpostn, rec_inline,   rec_destroy,  rec_control,  rec_getint32,
    rec_putint32, rec_getint64, rec_putint64, rec_getavail, rec_getavail,
};

inline xdrrec_state *rec_or_null(XDR *xdrs)
{
    return xdrs && xdrs->x_ops == &xdrrec_ops ? xdrrec_st(xdrs) : nullptr;
}

void free_state(xdrrec_state *st)
{
    std::free(st->in_alloc);
    std::free(st->out_alloc);
    std::free(st);
}

}  // namespace

// ---- shared with the encryption half ----

void xdrrec_reset_output(xdrrec_state *st)
{
    st->frag_header = st->out_start;
    st->out_pos = st->out_start + 4;
    st->flush_gen++;
}

bool_t xdrrec_plain_flush(xdrrec_state *st, bool_t eor, const char *extra, uint32_t extra_len)
{
    uint32_t fb = frag_bytes(st);
    if (st->nofrag) {
        if (!eor)
            return FALSE;
        if (fb == 0 && extra_len == 0)
            return TRUE;
    }
    store_be32(st->frag_header, (eor ? LAST_FRAG : 0u) | (fb + extra_len));
    uint32_t used = static_cast<uint32_t>(st->out_pos - st->out_start);
    xdrrec_reset_output(st);
    return st->writeout(st, st->out_start, used, extra, extra_len);
}

namespace {

bool_t refuse_fragment(xdrrec_state *st)
{
    st->broken = 1;
    st->frag_left = 0;
    st->last_frag = 1;
    errno = EFBIG;
    return FALSE;
}

}  // namespace

bool_t xdrrec_check_fraglen(xdrrec_state *st, uint32_t len, int last, uint32_t cap)
{
    if (st->fragmax != 0 && len > st->fragmax) {
        if (!x_noabortconn() && st->limit_cb) {
            st->limit_cb(st->limit_arg, len);
            return refuse_fragment(st);
        }
        DPRINTF(0, "pid %u got record frag of %lu bytes\n", static_cast<unsigned>(getpid()),
                static_cast<unsigned long>(len));
    }
    // A sealed fragment is allocated whole before it can be checked.
    if (cap != 0 && len > cap)
        return refuse_fragment(st);
    st->in_record = last ? 0 : 1;
    return TRUE;
}

bool_t xdrrec_plain_fragreader(xdrrec_state *st)
{
    char w[4];
    if (!read_buffered(st, w, 4))
        return FALSE;
    uint32_t header = load_be32(w);
    uint32_t len = header & FRAG_LEN_MASK;
    st->last_frag = (header & LAST_FRAG) ? 1 : 0;
    st->frag_left = 0;
    // Plain fragment bytes are read as they come: only the limit applies.
    if (!xdrrec_check_fraglen(st, len, st->last_frag, 0))
        return FALSE;
    st->frag_left = len;
    return TRUE;
}

bool_t xdrrec_skip_record(xdrrec_state *st, int bulk)
{
    if (st->broken) {
        errno = EFBIG;
        return FALSE;
    }
    while (st->frag_left > 0 || !st->last_frag) {
        if (!skip_bytes(st, st->frag_left, bulk))
            return FALSE;
        st->frag_left = 0;
        if (!st->last_frag && !st->fragreader(st))
            return FALSE;
    }
    return TRUE;
}

uint32_t xdrrec_decode_bound(XDR *xdrs)
{
    xdrrec_state *st = xdrrec_st(xdrs);
    if (st->broken)
        return 0;
    if (st->last_frag)
        return static_cast<uint32_t>(st->frag_left);
    // Records are unbounded, but one item announced inside one may reach at
    // most one limit's worth past the current fragment: a count from a peer
    // never sizes an allocation for gigabytes that may never come.
    const uint64_t reach = std::max(XDRREC_DEFAULT_FRAGMAX, st->fragmax);
    return static_cast<uint32_t>(std::min<uint64_t>(st->frag_left + reach, XDR_NOPOS));
}

// ---- interface ----

bool_t xdrrec2_create(XDR *xdrs, const xdrrec_params *p)
{
    auto *st = static_cast<xdrrec_state *>(std::calloc(1, sizeof(xdrrec_state)));
    if (!st) {
        errno = ENOMEM;
        return FALSE;
    }
    st->send_type = p->send_type;
    st->recv_type = p->recv_type;
    st->handle = p->handle;
    switch (p->send_type) {
    case XDRREC_ONEBUF:
        st->write_fn = p->write_fn;
        st->read_fn = p->read_fn;
        st->writeout = writeout_one;
        break;
    case XDRREC_TWOBUF:
        st->write2_fn = p->write2_fn;
        st->read2_fn = p->read2_fn;
        st->writeout = writeout_two;
        break;
    default:
        DPRINTF(0, "xdrrec2_create: Invalid send buffer type\n");
        free_state(st);
        return FALSE;
    }
    st->sendsize = buffer_size(p->send_size);
    st->out_alloc = static_cast<char *>(std::calloc(1, static_cast<size_t>(st->sendsize) + 4));
    if (!st->out_alloc) {
        free_state(st);
        errno = ENOMEM;
        return FALSE;
    }
    st->out_start = align_up4(st->out_alloc);
    switch (p->recv_type) {
    case XDRREC_ONEBUF:
        st->fill = internal_fill_input_bufs;
        break;
    case XDRREC_TWOBUF:
        st->fill = internal2_fill_input_bufs;
        break;
    default:
        DPRINTF(0, "xdrrec2_create: Invalid receive buffer type\n");
        free_state(st);
        return FALSE;
    }
    st->recvsize = buffer_size(p->recv_size);
    st->insize = st->recvsize;
    st->in_alloc = static_cast<char *>(std::calloc(1, static_cast<size_t>(st->recvsize) + 4));
    if (!st->in_alloc) {
        free_state(st);
        errno = ENOMEM;
        return FALSE;
    }
    st->in_start = align_up4(st->in_alloc);

    xdrs->x_ops = &xdrrec_ops;
    xdrs->x_private = st;
    xdrs->x_base = nullptr;

    st->counter = &st->dummy_counter;
    st->frag_header = st->out_start;
    st->out_pos = st->out_start + 4;
    st->out_end = st->out_start + st->sendsize;
    st->frag_sent = 0;
    st->in_pos = st->in_end = st->in_start + st->recvsize;
    st->frag_left = 0;
    st->last_frag = 1;
    st->crypt_on = 0;
    st->fragreader = xdrrec_plain_fragreader;
    st->flush = xdrrec_plain_flush;
    return TRUE;
}

bool_t __qjmo_xdrrec_create(XDR *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle,
                            xdrrec_read_fn read_fn, xdrrec_write_fn write_fn)
{
    xdrrec_params p{};
    p.handle = handle;
    p.send_type = p.recv_type = XDRREC_ONEBUF;
    p.send_size = static_cast<int>(std::min<uint32_t>(sendsize, 0x7FFFFFF0u));
    p.recv_size = static_cast<int>(std::min<uint32_t>(recvsize, 0x7FFFFFF0u));
    p.read_fn = read_fn;
    p.write_fn = write_fn;
    return xdrrec2_create(xdrs, &p);
}

bool_t xdrrecw2_create(XDR *xdrs, uint32_t sendsize, uint32_t recvsize, void *handle,
                       xdrrec_read2_fn read2_fn, xdrrec_write2_fn write2_fn)
{
    xdrrec_params p{};
    p.handle = handle;
    p.send_type = p.recv_type = XDRREC_TWOBUF;
    p.send_size = static_cast<int>(std::min<uint32_t>(sendsize, 0x7FFFFFF0u));
    p.recv_size = static_cast<int>(std::min<uint32_t>(recvsize, 0x7FFFFFF0u));
    p.read2_fn = read2_fn;
    p.write2_fn = write2_fn;
    return xdrrec2_create(xdrs, &p);
}

bool_t __qjmo_xdrrec_endofrecord(XDR *xdrs, int sendnow)
{
    xdrrec_state *st = rec_or_null(xdrs);
    if (!st)
        return FALSE;
    if (st->nofrag)
        sendnow = 1;
    uint32_t fb = frag_bytes(st);
    uint32_t space = static_cast<uint32_t>(st->out_end - st->out_pos);
    // A run of empty records must not batch headers past the buffer's end.
    if (!sendnow && st->frag_sent && !X_nodelayeor && fb == 0 && space > st->sendsize / 16) {
        // The record's data is out already: batch its empty last fragment
        // with the next record instead of sending it alone.
        _Delayed_flushes++;
    } else if (sendnow || st->frag_sent || space <= st->sendsize / 16) {
        st->frag_sent = 0;
        return st->flush(st, TRUE, nullptr, 0);
    }
    store_be32(st->frag_header, LAST_FRAG | fb);
    st->frag_header = st->out_pos;
    st->out_pos += 4;
    return TRUE;
}

bool_t __qjmo_xdrrec_skiprecord(XDR *xdrs, int bulk)
{
    xdrrec_state *st = rec_or_null(xdrs);
    if (!st)
        return FALSE;
    if (!xdrrec_skip_record(st, bulk))
        return FALSE;
    if (!aligned4(st->in_pos)) {
        // A peer decides this; at level 0 it could flood every log.
        DPRINTF(2, "xdrrec_skiprecord unaligned input pointer\n");
        return FALSE;
    }
    st->last_frag = 0;
    return TRUE;
}

bool_t xdrrec_skiprecord_pendingdata(XDR *xdrs, int *buffered_out)
{
    xdrrec_state *st = rec_or_null(xdrs);
    if (!st)
        return FALSE;
    bool mid = st->frag_left > 0 || st->last_frag == 0;
    *buffered_out = 1;
    if (mid)
        DPRINTF(4, "xdrrec: skipping previous record cnt:%ld, mid:%d, bufd:%d\n",
                static_cast<long>(st->frag_left), st->last_frag, buffered(st) > 0 ? 1 : 0);
    if (!__qjmo_xdrrec_skiprecord(xdrs, 1))
        return FALSE;
    if (mid) {
        if (buffered(st) > 0) {
            st->last_frag = 0;
        } else {
            *buffered_out = 0;
            st->last_frag = 1;
            DPRINTF(1, "xdrrec: skipped previous record, new record is not buffered\n");
        }
    }
    return TRUE;
}

bool_t __qjmo_xdrrec_eof(XDR *xdrs)
{
    xdrrec_state *st = rec_or_null(xdrs);
    if (!st)
        return TRUE;
    if (buffered(st) == 0 && (!st->crypt_on || st->raw_left == 0))
        return TRUE;
    if (!xdrrec_skip_record(st, 1))
        return TRUE;
    if (st->crypt_on && st->raw_left > 0)
        return FALSE;
    if (buffered(st) == 0)
        return TRUE;
    // Walk the buffered bytes as fragments: false only when a whole further
    // record is there.
    const char *p = st->in_pos;
    const char *end = st->in_end;
    while (end - p >= 4) {
        uint32_t h = load_be32(p);
        p += 4;
        uint32_t len = h & FRAG_LEN_MASK;
        if (static_cast<uint64_t>(end - p) < len)
            return TRUE;
        p += len;
        if (h & LAST_FRAG)
            return FALSE;
    }
    return TRUE;
}

bool_t xdrrec_take_readahead(XDR *xdrs, char **bytes, uint32_t *len)
{
    *bytes = nullptr;
    *len = 0;
    xdrrec_state *st = rec_or_null(xdrs);
    if (!st) {
        errno = EINVAL;
        return FALSE;
    }
    // Inside a record the buffered bytes still belong to it.
    if (inside_record(st)) {
        errno = EBUSY;
        return FALSE;
    }
    // With encryption on, the buffer is the unsealed fragment (used up at a
    // boundary); what came from the transport waits as raw bytes.
    const char *from = st->crypt_on ? st->raw_pos : st->in_pos;
    uint32_t n = st->crypt_on ? st->raw_left : buffered(st);
    if (n == 0)
        return TRUE;
    char *copy = static_cast<char *>(std::malloc(n));
    if (!copy) {
        errno = ENOMEM;
        return FALSE;
    }
    std::memcpy(copy, from, n);
    if (st->crypt_on) {
        st->raw_pos += n;
        st->raw_left = 0;
    } else {
        st->in_pos = st->in_end;
    }
    // A saved position must not bring the bytes back.
    st->fill_gen++;
    *bytes = copy;
    *len = n;
    return TRUE;
}

bool_t xdrrec_inside_record(XDR *xdrs)
{
    xdrrec_state *st = rec_or_null(xdrs);
    return st && inside_record(st);
}

void xdrrec_set_nofrag(XDR *xdrs, int on)
{
    if (xdrrec_state *st = rec_or_null(xdrs))
        st->nofrag = on ? 1 : 0;
}

void xdrrec_set_fragmax(XDR *xdrs, uint32_t limit, xdrrec_fraglimit_fn callback, void *arg)
{
    if (xdrrec_state *st = rec_or_null(xdrs)) {
        st->fragmax = limit;
        st->limit_cb = callback;
        st->limit_arg = arg;
    }
}

uint32_t xdrrec_buffer_space(XDR *xdrs)
{
    xdrrec_state *st = rec_or_null(xdrs);
    if (!st)
        return 0;
    int64_t space = static_cast<int64_t>(st->out_end - st->out_pos) - st->sendsize / 16;
    return space > 0 ? static_cast<uint32_t>(space) : 0;
}

void *xdrrec_get_handle(XDR *xdrs)
{
    xdrrec_state *st = rec_or_null(xdrs);
    return st ? st->handle : nullptr;
}

bool_t xdrrec_outputbufempty(XDR *xdrs)
{
    xdrrec_state *st = rec_or_null(xdrs);
    if (!st)
        return FALSE;
    return st->frag_header == st->out_start && st->out_pos == st->out_start + 4;
}

bool_t xdrrec_is_recstream(XDR *xdrs)
{
    return rec_or_null(xdrs) != nullptr;
}
