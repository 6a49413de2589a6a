// XDR memory stream. x_private is the current position, x_base the start of
// the buffer, x_handy the bytes left.
#include "rpc/lib/xdr/xdr_mem.h"

#include <climits>
#include <cstring>

#include "rpc/lib/xdr/xdr_internal.h"

using namespace xdr_detail;

namespace {

inline char *pos(XDR *x)
{
    return static_cast<char *>(x->x_private);
}

// Hands out n bytes at the current position, or absent when fewer are left.
inline char *take(XDR *x, uint32_t n)
{
    if (static_cast<uint32_t>(x->x_handy) < n)
        return nullptr;
    char *p = pos(x);
    x->x_private = p + n;
    x->x_handy -= static_cast<int32_t>(n);
    return p;
}

bool_t mem_getlong(XDR *x, long *out)
{
    const char *p = take(x, 4);
    if (!p)
        return FALSE;
    *out = static_cast<long>(load_be32(p));
    return TRUE;
}

bool_t mem_putlong(XDR *x, const long *in)
{
    char *p = take(x, 4);
    if (!p)
        return FALSE;
    store_be32(p, static_cast<uint32_t>(*in));
    return TRUE;
}

bool_t mem_getbytes(XDR *x, char *dst, uint32_t n)
{
    const char *p = take(x, n);
    if (!p)
        return FALSE;
    if (n)
        std::memcpy(dst, p, n);
    return TRUE;
}

bool_t mem_putbytes(XDR *x, const char *src, uint32_t n)
{
    if (n == 0)
        return TRUE;
    char *p = take(x, n);
    if (!p)
        return FALSE;
    std::memcpy(p, src, n);
    return TRUE;
}

uint32_t mem_getpostn(XDR *x)
{
    return static_cast<uint32_t>(pos(x) - x->x_base);
}

bool_t mem_setpostn(XDR *x, uint32_t to)
{
    // Offsets, not pointers: an "unlimited" buffer must not form a pointer
    // past its real end.
    uint64_t end = static_cast<uint64_t>(pos(x) - x->x_base) + static_cast<uint32_t>(x->x_handy);
    if (to > end)
        return FALSE;
    x->x_private = x->x_base + to;
    x->x_handy = static_cast<int32_t>(end - to);
    return TRUE;
}

char *mem_inline(XDR *x, int n)
{
    if (n < 0)
        return nullptr;
    return take(x, static_cast<uint32_t>(n));
}

void mem_destroy(XDR *) {}

bool_t mem_control(XDR *, int request, void *)
{
    return request == XDR_CTL_FLUSH ? TRUE : FALSE;
}

bool_t mem_getint32(XDR *x, int32_t *out)
{
    const char *p = take(x, 4);
    if (!p)
        return FALSE;
    *out = static_cast<int32_t>(load_be32(p));
    return TRUE;
}

bool_t mem_putint32(XDR *x, const int32_t *in)
{
    char *p = take(x, 4);
    if (!p)
        return FALSE;
    store_be32(p, static_cast<uint32_t>(*in));
    return TRUE;
}

bool_t mem_getint64(XDR *x, int64_t *out)
{
    const char *p = take(x, 8);
    if (!p)
        return FALSE;
    *out = static_cast<int64_t>(load_be64(p));
    return TRUE;
}

bool_t mem_putint64(XDR *x, const int64_t *in)
{
    char *p = take(x, 8);
    if (!p)
        return FALSE;
    store_be64(p, static_cast<uint64_t>(*in));
    return TRUE;
}

uint32_t mem_getavail(XDR *x)
{
    return static_cast<uint32_t>(x->x_handy);
}

}  // namespace

const xdr_ops xdrmem_ops = {
    mem_getlong,  mem_putlong,  mem_getbytes, mem_putbytes, mem_getpostn,
    mem_setpostn, mem_inline,   mem_destroy,  mem_control,  mem_getint32,
    mem_putint32, mem_getint64, mem_putint64, mem_getavail, mem_getavail,
};

int __qjmo_xdrmem_create(XDR *xdrs, char *buf, int size, int direction)
{
    xdrs->x_op = direction;
    xdrs->x_ops = &xdrmem_ops;
    xdrs->x_base = buf;
    xdrs->x_private = buf;
    xdrs->x_handy = size < 0 ? INT_MAX : size;
    return xdrs->x_handy;
}
