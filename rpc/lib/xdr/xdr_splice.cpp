// Splicing opaque runs between XDR streams. Bytes for a buffer-exchange
// destination go from the source's transport straight into its output buffer,
// with any surplus read ahead into the source's input buffer in the same call.
#include "rpc/lib/xdr/xdr_splice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "rpc/lib/xdr/xdr_rec_internal.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

constexpr uint32_t SHUFFLE_AREA = 32768;
constexpr uint32_t SHUFFLE_ZEROCOPY_MIN = 8000;

inline uint32_t buffered(const xdrrec_state *st)
{
    return static_cast<uint32_t>(st->in_end - st->in_pos);
}

inline uint32_t in_offset(const xdrrec_state *st)
{
    return static_cast<uint32_t>(st->in_pos - st->in_start) & 3u;
}

// The last fill reached the end of the input buffer: more input is likely
// waiting on the transport.
inline bool fill_reached_end(const xdrrec_state *st)
{
    return st->in_end == st->in_start + st->insize;
}

bool crypt_on(XDR *xdrs)
{
    return xdrrec_is_recstream(xdrs) && xdrrec_st(xdrs)->crypt_on;
}

// Refills the empty input buffer with one transport call, keeping the
// stream's phase modulo 4 (advance: bytes the stream moved past the buffer).
bool_t refill(xdrrec_state *st, uint32_t advance)
{
    if (st->crypt_on)
        return FALSE;
    st->fill_gen++;
    uint32_t phase = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(st->in_end) + advance) &
                                           3u);
    char *where = st->in_start + phase;
    uint32_t room = static_cast<uint32_t>(st->insize) - phase;
    st->in_pos = st->in_end = where;
    if (!st->fill(st, where, &room, nullptr, nullptr, 0))
        return FALSE;
    st->in_end = where + room;
    return TRUE;
}

// Marks the buffer empty after bytes went past it.
void skip_past(xdrrec_state *st, uint32_t advance)
{
    uint32_t phase = static_cast<uint32_t>((reinterpret_cast<uintptr_t>(st->in_end) + advance) &
                                           3u);
    st->in_pos = st->in_end = st->in_start + phase;
}

// The read-ahead landed: the buffer holds exactly those bytes.
void take_readahead(xdrrec_state *st, int len)
{
    st->fill_gen++;
    st->in_pos = st->in_start;
    st->in_end = st->in_start + len;
}

// A failed splice: pads dst with the n bytes not moved, so that its item
// keeps the promised length, and answers false.
bool_t fail_padded(XDR *dst, uint64_t n)
{
    static const char zeros[4096] = {};
    while (n > 0) {
        uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(n, sizeof zeros));
        if (!__qjmo_xdr_opaque(dst, const_cast<char *>(zeros), c))
            break;
        n -= c;
    }
    return FALSE;
}

// Decodes the run as opaque bytes and encodes it again: for streams whose
// bytes cannot be moved as they are.
bool_t copy_as_opaque(XDR *src, XDR *dst, uint32_t size)
{
    if (size == 0)
        return TRUE;
    // A length from the peer must not make us allocate what it cannot send.
    if (size > xdr_decode_bound(src))
        return FALSE;
    char *buf = static_cast<char *>(std::malloc(size));
    if (!buf)
        return FALSE;
    bool_t ok = __qjmo_xdr_opaque(src, buf, size) && __qjmo_xdr_opaque(dst, buf, size);
    std::free(buf);
    return ok;
}

// One splice-out from the empty input buffer: the bytes placed into dst;
// *readahead receives the read-ahead length.
int splice_out(xdrrec_state *st, XDR *dst, uint32_t want, int *readahead)
{
    *readahead = 0;
    if (st->recv_type != XDRREC_TWOBUF || !st->read2_fn)
        return 0;
    bool offer = in_offset(st) == 0 && want % 4 == 0;
    *readahead = offer ? static_cast<int>(st->insize) : 0;
    int n = static_cast<int>(std::min<uint32_t>(want, 0x7FFFFFFCu));
    int moved = xdrfr_splice_out(dst, n, st->read2_fn, st->handle, offer ? st->in_start : nullptr,
                                 readahead);
    return moved > 0 ? moved : 0;
}

}  // namespace

int xdrfr_splice_out(XDR *dst, int n, xdrrec_read2_fn read2_fn, void *handle, char *readahead,
                     int *readahead_len)
{
    int room = *readahead_len;
    *readahead_len = 0;
    if (!xdrfr_is_frstream(dst) || dst->x_op != XDR_ENCODE || !read2_fn)
        return 0;
    auto *st = static_cast<xdrfr_state *>(dst->x_private);
    auto used = [st] { return static_cast<uint32_t>(st->out_pos - st->out_start); };
    if (!st->out_start || used() >= st->out_capacity) {
        if (xdrfr_flush(dst, nullptr, 0) <= 0)
            return 0;
    }
    int k = static_cast<int>(std::min<uint64_t>(st->out_capacity - used(), n > 0 ? n : 0));
    if (k <= 0)
        return 0;
    if (used() % 4 != 0 || k % 4 != 0) {
        readahead = nullptr;
        room = 0;
    }
    if (!readahead || room < 0)
        room = 0;
    int got = read2_fn(handle, st->out_pos, k, readahead, room);
    if (got <= 0)
        return 0;
    if (got > k) {
        // Never more than offered, whatever the reader claims.
        *readahead_len = std::min(got - k, room);
        got = k;
    }
    st->out_pos += got;
    *st->counter += static_cast<uint64_t>(got);
    return got;
}

bool_t xdrrec_splice(XDR *src, XDR *dst, uint32_t size)
{
    if (!xdrrec_is_recstream(src) || crypt_on(src) || crypt_on(dst))
        return copy_as_opaque(src, dst, size);
    xdrrec_state *st = xdrrec_st(src);
    uint64_t n = xdr_rndup(size);  // 64 bits: a size near 2^32 rounds past it
    while (n > 0) {
        if (st->frag_left == 0) {
            if (st->last_frag || !st->fragreader(st))
                return fail_padded(dst, n);
            continue;
        }
        uint32_t f = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(st->frag_left), n));
        while (f > 0) {
            uint32_t step;
            if (buffered(st) > 0) {
                step = std::min(buffered(st), f);
                if (!XDR_PUTBYTES(dst, st->in_pos, step))
                    return FALSE;
                st->in_pos += step;
            } else {
                int readahead;
                step = static_cast<uint32_t>(splice_out(st, dst, f, &readahead));
                if (readahead > 0) {
                    take_readahead(st, readahead);
                } else {
                    skip_past(st, step);
                    // Read on only for bytes still wanted: the run may end
                    // where the peer's data does.
                    if (step < f && !refill(st, 0)) {
                        *st->counter += step;
                        st->frag_left -= step;
                        return fail_padded(dst, n - step);
                    }
                }
            }
            *st->counter += step;
            st->frag_left -= step;
            f -= step;
            n -= step;
        }
    }
    return TRUE;
}

bool_t xdrrec_splice2(XDR *src, XDR *dst, uint32_t *size)
{
    uint64_t n = xdr_rndup(*size);
    uint32_t entry = *size;
    if (entry % 4 != 0)
        *size = static_cast<uint32_t>(n);
    if (!xdrrec_is_recstream(src) || crypt_on(src) || crypt_on(dst))
        return xdrrec_splice(src, dst, *size);
    xdrrec_state *st = xdrrec_st(src);
    bool may_read = buffered(st) <= 3 || fill_reached_end(st);
    uint64_t moved = 0;
    bool stop = false;
    while (n > 0 && !stop) {
        if (st->frag_left == 0) {
            if (st->last_frag)
                return fail_padded(dst, n);
            if (buffered(st) <= 3 && !may_read && in_offset(st) == 0) {
                stop = true;  // the next header would have to be waited for
                break;
            }
            if (!st->fragreader(st))
                return fail_padded(dst, n);
            may_read = fill_reached_end(st);
            continue;
        }
        uint32_t f = static_cast<uint32_t>(
            std::min<uint64_t>(static_cast<uint64_t>(st->frag_left), n));
        // A stop waits for a 4-byte boundary, where the caller's next item starts.
        while (f > 0 && (!stop || in_offset(st) != 0)) {
            uint32_t k;
            if (buffered(st) == 0) {
                if (!may_read && in_offset(st) == 0) {
                    stop = true;
                    break;
                }
                int readahead;
                k = static_cast<uint32_t>(splice_out(st, dst, f, &readahead));
                if (readahead > 0) {
                    take_readahead(st, readahead);
                    may_read = readahead == static_cast<int>(st->insize);
                } else {
                    skip_past(st, k);
                    may_read = k == f;
                }
                if (k > 0) {
                    if (k < f)
                        stop = true;
                } else {
                    if (!refill(st, 0))
                        return fail_padded(dst, n);
                    may_read = fill_reached_end(st);
                }
            } else {
                k = std::min(buffered(st), f);
                if (in_offset(st) == 0) {
                    if (k % 4 != 0 && k > 3) {
                        k &= ~3u;
                        stop = true;
                    }
                } else if ((in_offset(st) + k) % 4 != 0 && k > 3) {
                    k -= (in_offset(st) + k) % 4;
                }
                if (!XDR_PUTBYTES(dst, st->in_pos, k))
                    return FALSE;
                st->in_pos += k;
            }
            moved += k;
            *st->counter += k;
            st->frag_left -= k;
            f -= k;
            n -= k;
        }
    }
    if (moved != entry)
        *size = static_cast<uint32_t>(moved);
    return TRUE;
}

bool_t xdr_data_shuffle(uint64_t n, XDR *src, XDR *dst, XDR *zerocopy)
{
    XDR *zc = (zerocopy == src || zerocopy == dst) ? zerocopy : src;
    bool from_src = zc == src;
    char area[SHUFFLE_AREA];
    bool_t ok = TRUE;
    while (n > 0 && ok) {
        uint32_t avail = zc->x_ops->x_getavail ? XDR_GETAVAIL(zc) : 0;
        if (avail >= SHUFFLE_ZEROCOPY_MIN && avail <= n) {
            uint32_t m = std::min(avail, 0x7FFFFFFCu) & ~3u;
            if (char *p = XDR_INLINE(zc, static_cast<int>(m))) {
                ok = from_src ? XDR_PUTBYTES(dst, p, m) : XDR_GETBYTES(src, p, m);
                n -= m;
                continue;
            }
        }
        uint32_t c = static_cast<uint32_t>(std::min<uint64_t>(n, SHUFFLE_AREA));
        ok = XDR_GETBYTES(src, area, c) && XDR_PUTBYTES(dst, area, c);
        n -= c;
    }
    if (!ok)
        return FALSE;
    return dst->x_ops->x_control ? XDR_CONTROL(dst, XDR_CTL_FLUSH, nullptr) : FALSE;
}
