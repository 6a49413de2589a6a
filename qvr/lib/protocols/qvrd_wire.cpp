// Building blocks of the master daemon's records.
#include "qvr/lib/protocols/qvrd_wire.h"

#include <arpa/inet.h>

#include <cstring>

namespace qvrd_wire {

bool_t text(XDR *xdrs, char **s, uint32_t maxsize)
{
    if (xdrs->x_op == XDR_ENCODE && !*s) {
        char *empty = const_cast<char *>("");
        return __qjmo_xdr_string(xdrs, &empty, maxsize);
    }
    return __qjmo_xdr_string(xdrs, s, maxsize);
}

bool_t slong(XDR *xdrs, long *v)
{
    int32_t w = static_cast<int32_t>(*v);
    if (!__qjmo_xdr_int32_t(xdrs, &w))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *v = w;
    return TRUE;
}

bool_t run32(XDR *xdrs, std::initializer_list<word> words)
{
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    const int n = static_cast<int>(words.size() * BYTES_PER_XDR_UNIT);
    char *buf = xdrs->x_ops && xdrs->x_ops->x_inline ? XDR_INLINE(xdrs, n) : nullptr;
    if (!buf) {
        for (const word &w : words) {
            const bool_t ok = w.is_bool
                                  ? __qjmo_xdr_bool(xdrs, static_cast<bool_t *>(w.field))
                                  : __qjmo_xdr_uint32_t(xdrs, static_cast<uint32_t *>(w.field));
            if (!ok)
                return FALSE;
        }
        return TRUE;
    }
    for (const word &w : words) {
        uint32_t v;
        if (xdrs->x_op == XDR_ENCODE) {
            std::memcpy(&v, w.field, sizeof v);
            if (w.is_bool)
                v = v ? 1 : 0;
            v = htonl(v);
            std::memcpy(buf, &v, sizeof v);
        } else {
            std::memcpy(&v, buf, sizeof v);
            v = ntohl(v);
            if (w.is_bool)
                v = v ? 1 : 0;
            std::memcpy(w.field, &v, sizeof v);
        }
        buf += sizeof v;
    }
    return TRUE;
}

}  // namespace qvrd_wire
