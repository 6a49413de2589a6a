// Buffer-exchange streams (the owner's callbacks exchange full and empty
// buffers), the descriptor and socket streams built on them, the
// standard-I/O stream, the counting stream, and size and copy by encoding.
#include "rpc/lib/xdr/xdr_stream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

#include "comssl/comssl_crypto.h"
#include "liblocal/fs/qjfile.h"
#include "liblocal/core/qjalloc.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "rpc/lib/xdr/xdr_internal.h"
#include "rpc/lib/xdr/xdr_mem.h"

using namespace xdr_detail;

namespace {

// ---- buffer-exchange operations ----

extern const xdr_ops xdrfr_ops;

// Implements several XDR streams behind the common xdr_ops table. The buffer-exchange stream
// encodes into or decodes from a current buffer and, when it is used up, trades it through flush
// or refill for the next one from the owner's callbacks. Descriptor and socket streams are the
// same stream with built-in callbacks around read and writev. The stdio stream maps each operation
// to a FILE, and the counting stream only adds up sizes. Size calculation encodes into the
// counting stream, and copying then encodes into memory of that size and decodes it again.
inline xdrfr_state *frst(XDR *x)
{
    return static_cast<xdrfr_state *>(x->x_private);
}

inline uint32_t out_used(const xdrfr_state *st)
{
    return static_cast<uint32_t>(st->out_pos - st->out_start);
}
inline uint32_t out_free(const xdrfr_state *st)
{
    return st->out_capacity - out_used(st);
}
// Computed from in_len, so in_start must not be null; callers check that first.
inline uint32_t in_left(const xdrfr_state *st)
{
    return static_cast<uint32_t>(st->in_start + st->in_len - st->in_pos);
}

// Hands the filled buffer to the owner and takes the next one, returning its capacity or -1. The
// optional extra data goes out after the buffer, in the same call with write_exchange2 or in a
// second call with write_exchange. With no buffer yet, it passes length 0 and just obtains the
// first one.
int flush(XDR *xdrs, char *extra, int extra_len)
{
    xdrfr_state *st = frst(xdrs);
    // Positions from fr_getpostn refer to the buffer being handed over, so fr_setpostn must refuse
    // them from here on.
    xdrs->x_handy = 0;
    int len = static_cast<int>(out_used(st));
    st->out_capacity = static_cast<uint32_t>(len);
    char *nb;
    if (st->write_exchange2) {
        nb = st->write_exchange2(xdrs, st->out_start, &len, extra, extra_len);
    } else {
        nb = st->write_exchange ? st->write_exchange(xdrs, st->out_start, &len) : nullptr;
        // The plain callback takes one buffer at a time, so the extra data follows as a buffer of
        // its own, and the buffer returned by this second call is the one kept.
        if (nb && extra) {
            len = extra_len;
            nb = st->write_exchange(xdrs, extra, &len);
        }
    }
    st->out_start = st->out_pos = nb;
    if (!nb || len < 0) {
        // Without a buffer all pointers and the capacity are cleared, so a later put asks for a
        // new buffer instead of writing through an old pointer.
        st->out_start = st->out_pos = nullptr;
        st->out_capacity = 0;
        return -1;
    }
    st->out_capacity = static_cast<uint32_t>(len);
    return len;
}

// Gives the used input buffer back and takes the next one. Returns its length or -1; 0 is a buffer
// without data, which the descriptor streams use for the end of input.
int refill(XDR *xdrs)
{
    xdrfr_state *st = frst(xdrs);
    xdrs->x_handy = 0;
    int len = 0;
    char *nb;
    if (st->read_exchange2)
        nb = st->read_exchange2(xdrs, nullptr, 0, st->in_start, &len);
    else
        nb = st->read_exchange ? st->read_exchange(xdrs, st->in_start, &len) : nullptr;
    st->in_start = st->in_pos = nb;
    if (!nb || len < 0) {
        st->in_start = st->in_pos = nullptr;
        st->in_len = 0;
        return -1;
    }
    st->in_len = static_cast<uint32_t>(len);
    return len;
}

// Large data bypasses the buffer when direct is set and the buffered part ends on a 4-byte
// boundary; the rest is copied, exchanging buffers as they fill.
bool_t fr_putbytes(XDR *xdrs, const char *src, uint32_t n)
{
    xdrfr_state *st = frst(xdrs);
    if (st->direct && n > XDRFR_DIRECT_MIN && out_used(st) % 4 == 0) {
        // Only whole 4-byte units go out directly, and no more than an int can express. If 1003
        // bytes qualify, 1000 are passed to flush as extra data and 3 are copied below.
        uint32_t m = std::min<uint32_t>(n & ~3u, INT_MAX & ~3);
        if (flush(xdrs, const_cast<char *>(src), static_cast<int>(m)) <= 0)
            return FALSE;
        *st->counter += m;
        src += m;
        n -= m;
    }
    while (n > 0) {
        uint32_t f = st->out_start ? out_free(st) : 0;
        // Covers both a full buffer and a stream that has none yet. A flush that yields an empty
        // buffer counts as failure, since otherwise this loop would not advance.
        if (f == 0) {
            if (flush(xdrs, nullptr, 0) <= 0)
                return FALSE;
            continue;
        }
        uint32_t c = std::min(f, n);
        std::memcpy(st->out_pos, src, c);
        st->out_pos += c;
        *st->counter += c;
        src += c;
        n -= c;
    }
    return TRUE;
}

// The fast path needs an aligned position and four free bytes. Otherwise the word is built locally
// and fr_putbytes may split it over two buffers.
bool_t fr_putint32(XDR *xdrs, const int32_t *in)
{
    xdrfr_state *st = frst(xdrs);
    if (st->out_start && out_used(st) % 4 == 0 && out_free(st) >= 4) {
        store_be32(st->out_pos, static_cast<uint32_t>(*in));
        st->out_pos += 4;
        *st->counter += 4;
        return TRUE;
    }
    char w[4];
    store_be32(w, static_cast<uint32_t>(*in));
    return fr_putbytes(xdrs, w, 4);
}

bool_t fr_putlong(XDR *xdrs, const long *in)
{
    // Only the low 32 bits are sent, because an XDR long is four bytes whatever the size of long.
    int32_t w = static_cast<int32_t>(*in);
    return fr_putint32(xdrs, &w);
}

bool_t fr_putint64(XDR *xdrs, const int64_t *in)
{
    xdrfr_state *st = frst(xdrs);
    if (st->out_start && out_used(st) % 4 == 0 && out_free(st) >= 8) {
        store_be64(st->out_pos, static_cast<uint64_t>(*in));
        st->out_pos += 8;
        *st->counter += 8;
        return TRUE;
    }
    char w[8];
    store_be64(w, static_cast<uint64_t>(*in));
    return fr_putbytes(xdrs, w, 8);
}

// Takes what the current buffer holds and then exchanges it until n bytes are read. On failure,
// bytes already copied to dst and counted stay so.
bool_t fr_getbytes(XDR *xdrs, char *dst, uint32_t n)
{
    xdrfr_state *st = frst(xdrs);
    while (n > 0) {
        uint32_t left = st->in_start ? in_left(st) : 0;
        if (left > 0) {
            uint32_t c = std::min(left, n);
            std::memcpy(dst, st->in_pos, c);
            st->in_pos += c;
            *st->counter += c;
            dst += c;
            n -= c;
            continue;
        }
        xdrs->x_handy = 0;
        int len = 0;
        // This callback fills the remaining n bytes itself, so they never pass through in_pos and
        // are added to the counter here. What it returns becomes the buffer for later reads.
        if (st->read_exchange2) {
            // The owner delivers the wanted bytes straight into dst.
            char *nb = st->read_exchange2(xdrs, dst, n, st->in_start, &len);
            st->in_start = st->in_pos = nb;
            st->in_len = nb && len > 0 ? static_cast<uint32_t>(len) : 0;
            if (!nb)
                return FALSE;
            *st->counter += n;
            return TRUE;
        }
        char *nb = st->read_exchange ? st->read_exchange(xdrs, st->in_start, &len) : nullptr;
        st->in_start = st->in_pos = nb;
        // A non-null buffer with length 0 is no error: the loop asks again. The descriptor streams
        // answer that next request with null, which ends the loop at the end of input.
        if (!nb || len < 0) {
            st->in_len = 0;
            return FALSE;
        }
        st->in_len = static_cast<uint32_t>(len);
    }
    return TRUE;
}

bool_t fr_getint32(XDR *xdrs, int32_t *out)
{
    xdrfr_state *st = frst(xdrs);
    // The fast path needs the whole word in the buffer. With only two bytes left, fr_getbytes
    // joins them with two from the next buffer.
    if (st->in_start && (st->in_pos - st->in_start) % 4 == 0 && in_left(st) >= 4) {
        *out = static_cast<int32_t>(load_be32(st->in_pos));
        st->in_pos += 4;
        *st->counter += 4;
        return TRUE;
    }
    char w[4];
    if (!fr_getbytes(xdrs, w, 4))
        return FALSE;
    *out = static_cast<int32_t>(load_be32(w));
    return TRUE;
}

bool_t fr_getlong(XDR *xdrs, long *out)
{
    int32_t w;
    if (!fr_getint32(xdrs, &w))
        return FALSE;
    *out = static_cast<long>(static_cast<uint32_t>(w));
    return TRUE;
}

bool_t fr_getint64(XDR *xdrs, int64_t *out)
{
    xdrfr_state *st = frst(xdrs);
    if (st->in_start && (st->in_pos - st->in_start) % 4 == 0 && in_left(st) >= 8) {
        *out = static_cast<int64_t>(load_be64(st->in_pos));
        st->in_pos += 8;
        *st->counter += 8;
        return TRUE;
    }
    char w[8];
    if (!fr_getbytes(xdrs, w, 8))
        return FALSE;
    *out = static_cast<int64_t>(load_be64(w));
    return TRUE;
}

// Returns an offset within the current buffer, not within the whole stream.
uint32_t fr_getpostn(XDR *xdrs)
{
    xdrfr_state *st = frst(xdrs);
    uint32_t pos;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        pos = out_used(st);
        break;
    case XDR_DECODE:
        // Fetches the next buffer before taking the offset; otherwise the first read after this
        // call would exchange the buffer and void the position.
        if (!st->in_start || in_left(st) == 0)
            refill(xdrs);
        pos = static_cast<uint32_t>(st->in_pos - st->in_start);
        break;
    default:
        return XDR_NOPOS;
    }
    // A non-zero x_handy marks positions as valid for the current buffer; flush and refill reset
    // it.
    xdrs->x_handy++;
    return pos;
}

// Moves only within the current buffer, and only if fr_getpostn was called since the last
// exchange.
bool_t fr_setpostn(XDR *xdrs, uint32_t pos)
{
    xdrfr_state *st = frst(xdrs);
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (xdrs->x_handy == 0 || pos == XDR_NOPOS)
        return FALSE;
    if (xdrs->x_op == XDR_ENCODE) {
        if (pos > st->out_capacity || !st->out_start)
            return FALSE;
        char *np = st->out_start + pos;
        *st->counter += static_cast<uint64_t>(np - st->out_pos);
        st->out_pos = np;
        return TRUE;
    }
    if (pos > st->in_len || !st->in_start)
        return FALSE;
    char *np = st->in_start + pos;
    *st->counter += static_cast<uint64_t>(np - st->in_pos);
    st->in_pos = np;
    return TRUE;
}

// Reserves n contiguous bytes and returns their address, or null if they are not available in one
// aligned piece. Callers then have to use the normal get or put operations. The bytes count as
// transferred at once, and the pointer must not be used after the next exchange.
char *fr_inline(XDR *xdrs, int n)
{
    xdrfr_state *st = frst(xdrs);
    if (n < 0)
        return nullptr;
    uint32_t un = static_cast<uint32_t>(n);
    char *p;
    switch (xdrs->x_op) {
    case XDR_DECODE:
        // Refills only a stream that has already had a buffer; the very first one has to come from
        // another read.
        if (st->in_start && in_left(st) == 0 && refill(xdrs) < 0)
            return nullptr;
        if (!st->in_start || (st->in_pos - st->in_start) % 4 != 0 || in_left(st) < un)
            return nullptr;
        p = st->in_pos;
        st->in_pos += un;
        break;
    case XDR_ENCODE:
        // Encoding does not flush to make room; a short buffer simply gives null.
        if (!st->out_start || out_used(st) % 4 != 0 || out_free(st) < un)
            return nullptr;
        p = st->out_pos;
        st->out_pos += un;
        break;
    default:
        return nullptr;
    }
    *st->counter += un;
    return p;
}

// Releases only what the flags mark as owned. A state kept by the caller stays allocated and
// attached, while its counter and digest pointers are dropped.
void fr_destroy(XDR *xdrs)
{
    xdrfr_state *st = frst(xdrs);
    if (st) {
        if (st->own_buffer) {
            // Pending output is sent before the buffer is freed and while the digest is still set.
            // The result is dropped, so a caller that needs it should flush through XDR_CTL_FLUSH
            // first. Streams with the owner's own callbacks have no own_buffer and are not flushed
            // here.
            if (xdrs->x_op == XDR_ENCODE)
                flush(xdrs, nullptr, 0);
            if (st->flags & XDRFR_OWN_BUFFER)
                std::free(st->own_buffer);
            st->own_buffer = nullptr;
        }
        st->counter = nullptr;
        st->digest = nullptr;
        if (st->flags & XDRFR_OWN_STATE) {
            std::free(st);
            xdrs->x_private = nullptr;
        }
    }
    // After this, xdrfr_is_frstream no longer recognises the stream.
    xdrs->x_ops = nullptr;
}

bool_t fr_control(XDR *xdrs, int request, void *arg)
{
    xdrfr_state *st = frst(xdrs);
    switch (request) {
    case XDR_CTL_SET_COUNTER:
        // A null argument selects the dummy counter, so the transfer code can add to *counter
        // without a test.
        st->counter = arg ? static_cast<uint64_t *>(arg) : &st->dummy_counter;
        return TRUE;
    case XDR_CTL_FLUSH:
        return flush(xdrs, nullptr, 0) != -1;
    }
    return FALSE;
}

// Reports the bytes usable in the current buffer. Only fr_getavail may exchange an empty input
// buffer for this; fr_peekavail leaves the stream unchanged.
uint32_t fr_avail(XDR *xdrs, bool may_refill)
{
    xdrfr_state *st = frst(xdrs);
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return st->out_start ? out_free(st) : 0;
    case XDR_DECODE:
        if (!st->in_start)
            return 0;
        if (in_left(st) == 0 && may_refill && refill(xdrs) < 0)
            return 0;
        return st->in_start ? in_left(st) : 0;
    }
    return 0;
}

uint32_t fr_getavail(XDR *xdrs)
{
    return fr_avail(xdrs, true);
}
uint32_t fr_peekavail(XDR *xdrs)
{
    return fr_avail(xdrs, false);
}

// The entries are positional and must follow the member order of xdr_ops.
const xdr_ops xdrfr_ops = {
    fr_getlong,  fr_putlong,  fr_getbytes, fr_putbytes, fr_getpostn,
    fr_setpostn, fr_inline,   fr_destroy,  fr_control,  fr_getint32,
    fr_putint32, fr_getint64, fr_putint64, fr_getavail, fr_peekavail,
};

// Finishes a state whose callbacks are already set. It holds no buffer yet, so the first transfer
// starts with an exchange, and fd -1 marks a stream without a descriptor.
bool_t fr_init(XDR *xdrs, xdrfr_state *st, int direction)
{
    st->counter = &st->dummy_counter;
    st->fd = -1;
    xdrs->x_op = direction;
    xdrs->x_ops = &xdrfr_ops;
    xdrs->x_private = st;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;
    return TRUE;
}

xdrfr_state *new_owned_state()
{
    // Zeroed memory matters: the callbacks a creator does not set must be null, because flush and
    // refill test them.
    auto *st = static_cast<xdrfr_state *>(std::calloc(1, sizeof(xdrfr_state)));
    if (!st) {
        errno = ENOMEM;
        return nullptr;
    }
    st->flags = XDRFR_OWN_STATE;
    return st;
}

// ---- descriptor and socket streams ----

char *fd_read_exchange(XDR *xdrs, char *, int *len, bool socket_form)
{
    xdrfr_state *st = frst(xdrs);
    // A bufsize of 0 records that the end of input was reached.
    if (st->bufsize == 0)
        return nullptr;  // the end of input was reported already
    for (;;) {
        ssize_t r = ::read(st->fd, st->own_buffer, static_cast<size_t>(st->bufsize));
        if (r > 0) {
            *len = static_cast<int>(r);
            return st->own_buffer;
        }
        // The first end of input is reported as an empty buffer and not as an error; the next call
        // returns null.
        if (r == 0) {
            st->bufsize = 0;
            *len = 0;
            return st->own_buffer;
        }
        // A plain descriptor retries after a signal, while a socket stream returns the
        // interruption to its caller as a failure.
        if (errno == EINTR && !socket_form)
            continue;
        return nullptr;
    }
}

char *fd_read(XDR *xdrs, char *old, int *len)
{
    return fd_read_exchange(xdrs, old, len, false);
}
char *sock_read(XDR *xdrs, char *old, int *len)
{
    return fd_read_exchange(xdrs, old, len, true);
}

// Writes the buffer and the extra data in full, then returns the same buffer for reuse with its
// whole size as capacity.
char *fd_write_exchange(XDR *xdrs, char *buffer, int *len, char *extra, int extra_len,
                        bool socket_form)
{
    xdrfr_state *st = frst(xdrs);
    int blen = *len > 0 ? *len : 0;
    if (extra_len < 0)
        extra_len = 0;
    // The digest covers the buffer first and the extra data second, in the order they are written.
    // A digest error stops the exchange before anything is sent.
    if (st->digest) {
        errinfo *e = comssl_digest_evp_update(st->digest, buffer, blen);
        if (!e && extra_len > 0)
            e = comssl_digest_evp_update(st->digest, extra, extra_len);
        if (e) {
            DPRINTF(5, "Error occurred during digest generation(update) %s\n",
                    e->text ? e->text : "");
            err_free(e);
            return nullptr;
        }
    }
    iovec iov[2] = {{buffer, static_cast<size_t>(blen)}, {extra, static_cast<size_t>(extra_len)}};
    iovec *v = iov;
    int cnt = 2;
    size_t left = static_cast<size_t>(blen) + static_cast<size_t>(extra_len);
    while (left > 0) {
        // Skips empty parts, such as the buffer on a first flush that only carries extra data.
        while (cnt > 0 && v->iov_len == 0) {
            ++v;
            --cnt;
        }
        ssize_t w = socket_form ? ::writev(st->fd, v, cnt) : qj_writev(st->fd, v, cnt);
        if (w < 0) {
            if (errno == EINTR && !socket_form)
                continue;
            return nullptr;
        }
        // A write may take only part of the data, so the vector is moved on. With parts of 100 and
        // 50 bytes and 120 written, the first is finished and the second goes on at offset 20 with
        // 30 left.
        left -= static_cast<size_t>(w);
        size_t done = static_cast<size_t>(w);
        while (done > 0) {
            size_t c = std::min(done, v->iov_len);
            v->iov_base = static_cast<char *>(v->iov_base) + c;
            v->iov_len -= c;
            done -= c;
            if (v->iov_len == 0 && cnt > 1) {
                ++v;
                --cnt;
            }
        }
    }
    *len = st->bufsize;
    return st->own_buffer;
}

char *fd_write(XDR *xdrs, char *b, int *len, char *extra, int extra_len)
{
    return fd_write_exchange(xdrs, b, len, extra, extra_len, false);
}
char *sock_write(XDR *xdrs, char *b, int *len, char *extra, int extra_len)
{
    return fd_write_exchange(xdrs, b, len, extra, extra_len, true);
}

// With statep the state belongs to the caller: one already there is cleared and reused, otherwise
// a new one is stored in it. Without statep the stream owns the state and fr_destroy frees it.
bool_t fdbuf_create(XDR *xdrs, int fd, char *buf, int size, xdrfr_state **statep,
                    comssl_digest_t *digest, int direction, bool socket_form)
{
    xdrfr_state *st;
    bool stored = false;
    if (statep && *statep) {
        st = *statep;
        // Erases everything in the old state, including its buffer pointer, so the previous stream
        // must have been destroyed before.
        std::memset(st, 0, sizeof *st);
    } else {
        st = static_cast<xdrfr_state *>(std::calloc(1, sizeof(xdrfr_state)));
        if (!st) {
            errno = ENOMEM;
            return FALSE;
        }
        if (statep) {
            *statep = st;
            stored = true;
        } else {
            st->flags = XDRFR_OWN_STATE;
        }
    }
    st->read_exchange = socket_form ? sock_read : fd_read;
    st->write_exchange2 = socket_form ? sock_write : fd_write;
    st->direct = 1;
    st->fd = fd;
    // If size is not positive the default applies, and a buffer given by the caller must then be
    // at least that large.
    st->bufsize = size > 0 ? size : XDRFD_DEFAULT_BUFSIZE;
    st->digest = digest;
    if (buf) {
        st->own_buffer = buf;
    } else {
        st->own_buffer = static_cast<char *>(std::malloc(static_cast<size_t>(st->bufsize)));
        if (!st->own_buffer) {
            // The caller must not keep a pointer to the state freed below. A state the caller
            // brought along is not freed.
            if (stored)
                *statep = nullptr;
            if (stored || (st->flags & XDRFR_OWN_STATE))
                std::free(st);
            errno = ENOMEM;
            return FALSE;
        }
        st->flags |= XDRFR_OWN_BUFFER;
    }
    st->counter = &st->dummy_counter;
    xdrs->x_ops = &xdrfr_ops;
    xdrs->x_private = st;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;
    xdrs->x_op = direction;
    return TRUE;
}

// ---- standard-I/O stream ----

inline FILE *fp(XDR *x)
{
    return static_cast<FILE *>(x->x_private);
}

bool_t stdio_getint32(XDR *x, int32_t *out)
{
    char w[4];
    if (std::fread(w, 4, 1, fp(x)) != 1)
        return FALSE;
    *out = static_cast<int32_t>(load_be32(w));
    return TRUE;
}

// Goes through an explicit big-endian byte array, so the file does not depend on the host's byte
// order.
bool_t stdio_putint32(XDR *x, const int32_t *in)
{
    char w[4];
    store_be32(w, static_cast<uint32_t>(*in));
    return std::fwrite(w, 4, 1, fp(x)) == 1;
}

bool_t stdio_getlong(XDR *x, long *out)
{
    int32_t w;
    if (!stdio_getint32(x, &w))
        return FALSE;
    *out = static_cast<long>(static_cast<uint32_t>(w));
    return TRUE;
}

bool_t stdio_putlong(XDR *x, const long *in)
{
    int32_t w = static_cast<int32_t>(*in);
    return stdio_putint32(x, &w);
}

// The high word comes first, which gives the same eight bytes as the big-endian 64-bit form of the
// buffer streams.
bool_t stdio_getint64(XDR *x, int64_t *out)
{
    int32_t hi, lo;
    if (!stdio_getint32(x, &hi) || !stdio_getint32(x, &lo))
        return FALSE;
    *out = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(hi)) << 32) |
                                static_cast<uint32_t>(lo));
    return TRUE;
}

bool_t stdio_putint64(XDR *x, const int64_t *in)
{
    int32_t hi = static_cast<int32_t>(static_cast<uint64_t>(*in) >> 32);
    int32_t lo = static_cast<int32_t>(*in);
    return stdio_putint32(x, &hi) && stdio_putint32(x, &lo);
}

bool_t stdio_getbytes(XDR *x, char *dst, uint32_t n)
{
    // fread returns 0 for a zero-sized item, which would look like a failure, so n == 0 is
    // answered first.
    return n == 0 || std::fread(dst, n, 1, fp(x)) == 1;
}

bool_t stdio_putbytes(XDR *x, const char *src, uint32_t n)
{
    return n == 0 || std::fwrite(src, n, 1, fp(x)) == 1;
}

uint32_t stdio_getpostn(XDR *x)
{
    return static_cast<uint32_t>(std::ftell(fp(x)));
}

bool_t stdio_setpostn(XDR *x, uint32_t pos)
{
    return std::fseek(fp(x), static_cast<long>(pos), SEEK_SET) == 0;
}

// Null makes callers fall back to the get and put operations, as there is no buffer to point into.
char *stdio_inline(XDR *, int)
{
    return nullptr;
}
// Flushes but does not close the file, which remains the caller's.
void stdio_destroy(XDR *x)
{
    std::fflush(fp(x));
}
bool_t no_control(XDR *, int, void *)
{
    return FALSE;
}
uint32_t no_avail(XDR *)
{
    return 0;
}

const xdr_ops xdrstdio_ops = {
    stdio_getlong,  stdio_putlong,  stdio_getbytes, stdio_putbytes, stdio_getpostn,
    stdio_setpostn, stdio_inline,   stdio_destroy,  no_control,     stdio_getint32,
    stdio_putint32, stdio_getint64, stdio_putint64, no_avail,       no_avail,
};

// ---- counting stream ----

inline uint64_t *ctr(XDR *x)
{
    return static_cast<uint64_t *>(x->x_private);
}

// The counting stream holds no data, so all its get operations fail.
bool_t cnt_getlong(XDR *, long *)
{
    return FALSE;
}
bool_t cnt_putlong(XDR *x, const long *)
{
    *ctr(x) += 4;
    return TRUE;
}
bool_t cnt_getbytes(XDR *, char *, uint32_t)
{
    return FALSE;
}
bool_t cnt_putbytes(XDR *x, const char *, uint32_t n)
{
    *ctr(x) += n;
    return TRUE;
}
// Returns only the low 32 bits of the count; the full value is in the caller's counter.
uint32_t cnt_getpostn(XDR *x)
{
    return static_cast<uint32_t>(*ctr(x));
}
bool_t cnt_setpostn(XDR *, uint32_t)
{
    return FALSE;
}
char *cnt_inline(XDR *, int)
{
    return nullptr;
}
void cnt_destroy(XDR *) {}
bool_t cnt_control(XDR *, int request, void *)
{
    // A flush succeeds because nothing is buffered; other requests are refused.
    return request == XDR_CTL_FLUSH;
}
bool_t cnt_getint32(XDR *, int32_t *)
{
    return FALSE;
}
bool_t cnt_putint32(XDR *x, const int32_t *)
{
    *ctr(x) += 4;
    return TRUE;
}
bool_t cnt_getint64(XDR *, int64_t *)
{
    return FALSE;
}
bool_t cnt_putint64(XDR *x, const int64_t *)
{
    *ctr(x) += 8;
    return TRUE;
}

const xdr_ops xdrcount_ops = {
    cnt_getlong,  cnt_putlong,  cnt_getbytes, cnt_putbytes, cnt_getpostn,
    cnt_setpostn, cnt_inline,   cnt_destroy,  cnt_control,  cnt_getint32,
    cnt_putint32, cnt_getint64, cnt_putint64, no_avail,     no_avail,
};

// Returns false if proc fails, in which case size holds only what was counted up to that point.
bool count_encoded(xdrproc_t proc, void *object, uint64_t *size)
{
    *size = 0;
    XDR x{};
    xdrcount_create(&x, size);
    bool ok = proc(&x, object) != 0;
    XDR_DESTROY(&x);
    return ok;
}

}  // namespace

// ---- interface ----

bool_t xdrfr_create(XDR *xdrs, xdrfr_read_fn read_exchange, xdrfr_write_fn write_exchange,
                    uint32_t direct)
{
    xdrfr_state *st = new_owned_state();
    if (!st)
        return FALSE;
    st->direct = direct;
    st->read_exchange = read_exchange;
    st->write_exchange = write_exchange;
    return fr_init(xdrs, st, XDR_ENCODE);
}

// Starts in decode direction, unlike the other two creators with callbacks. No buffer is requested
// until the first operation that needs one.
bool_t xdrfrr2_create(XDR *xdrs, xdrfr_read2_fn read_exchange2, xdrfr_write_fn write_exchange,
                      uint32_t direct)
{
    xdrfr_state *st = new_owned_state();
    if (!st)
        return FALSE;
    st->direct = direct;
    st->read_exchange2 = read_exchange2;
    st->write_exchange = write_exchange;
    return fr_init(xdrs, st, XDR_DECODE);
}

bool_t xdrfrw2_create(XDR *xdrs, xdrfr_read_fn read_exchange, xdrfr_write2_fn write_exchange2)
{
    xdrfr_state *st = new_owned_state();
    if (!st)
        return FALSE;
    st->direct = 1;
    st->read_exchange = read_exchange;
    st->write_exchange2 = write_exchange2;
    return fr_init(xdrs, st, XDR_ENCODE);
}

// The operations table identifies the kind of stream. The functions below check it before they
// treat x_private as an xdrfr_state.
bool_t xdrfr_is_frstream(XDR *xdrs)
{
    return xdrs && xdrs->x_ops == &xdrfr_ops;
}

int xdrfr_refill(XDR *xdrs)
{
    if (!xdrfr_is_frstream(xdrs))
        return -1;
    return refill(xdrs);
}

int xdrfr_flush(XDR *xdrs, char *extra, int extra_len)
{
    if (!xdrfr_is_frstream(xdrs))
        return -1;
    return flush(xdrs, extra, extra_len);
}

bool_t xdrfdbuf_create(XDR *xdrs, int fd, char *buf, int size, xdrfr_state **statep,
                       comssl_digest_t *digest, int direction)
{
    return fdbuf_create(xdrs, fd, buf, size, statep, digest, direction, false);
}

bool_t xdrsockfdbuf_create2(XDR *xdrs, int fd, char *buf, int size, xdrfr_state **statep,
                            comssl_digest_t *digest, int direction)
{
    return fdbuf_create(xdrs, fd, buf, size, statep, digest, direction, true);
}

bool_t xdrfd_create(XDR *xdrs, int fd, int direction)
{
    return xdrfdbuf_create(xdrs, fd, nullptr, 0, nullptr, nullptr, direction);
}

// Returns -1 for other kinds of streams and also for exchange streams with the owner's callbacks.
int xdrfd_getfd(XDR *xdrs)
{
    if (!xdrfr_is_frstream(xdrs))
        return -1;
    return frst(xdrs)->fd;
}

void xdrstdio_create(XDR *xdrs, FILE *file, int direction)
{
    xdrs->x_op = direction;
    xdrs->x_ops = &xdrstdio_ops;
    xdrs->x_private = file;
    xdrs->x_handy = 0;
    xdrs->x_base = nullptr;
}

void xdrcount_create(XDR *xdrs, uint64_t *counter)
{
    xdrs->x_op = XDR_ENCODE;
    xdrs->x_ops = &xdrcount_ops;
    xdrs->x_private = counter;
    xdrs->x_handy = 0;
    xdrs->x_base = nullptr;
}

// Returns 0 both when encoding fails and when the object encodes to nothing, so the two cannot be
// told apart.
uint64_t __qjmo_xdr_sizeof(xdrproc_t proc, void *object)
{
    uint64_t size;
    return count_encoded(proc, object, &size) ? size : 0;
}

// Makes a deep copy by encoding the object and decoding it into new memory. objsize is the size of
// the top-level structure, which the caller must later release along with what proc allocated.
void *__qjmo_xdr_dup(xdrproc_t proc, void *object, uint32_t objsize)
{
    uint64_t size;
    // The memory stream takes its size as an int, so larger encodings are refused.
    if (!count_encoded(proc, object, &size) || size > INT_MAX)
        return nullptr;
    // malloc(0) may return null, which would be mistaken for a lack of memory.
    char *buf = static_cast<char *>(std::malloc(size ? size : 1));
    if (!buf)
        return nullptr;
    XDR x{};
    __qjmo_xdrmem_create(&x, buf, static_cast<int>(size), XDR_ENCODE);
    if (!proc(&x, object)) {
        std::free(buf);
        return nullptr;
    }
    // The memory must be zeroed, because XDR decoders allocate what a null pointer member should
    // point to and would write through any other value.
    void *copy = xcalloc(1, objsize);
    __qjmo_xdrmem_create(&x, buf, static_cast<int>(size), XDR_DECODE);
    if (!proc(&x, copy)) {
        // Frees what was decoded before the failure; the structure itself is released separately
        // after that.
        __qjmo_xdr_free(proc, copy);
        std::free(copy);
        copy = nullptr;
    }
    std::free(buf);
    return copy;
}
