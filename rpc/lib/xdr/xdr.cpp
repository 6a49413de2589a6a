// XDR primitive and composite filters.
#include "rpc/lib/xdr/xdr.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/data/qjuuid.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_rec_internal.h"

namespace {

// Converts C values to and from the XDR wire form, where items fill multiples of four bytes. The
// direction in x_op makes one filter encode, decode or free, so the filter that built a decoded
// object also releases it. Composite filters send a count, flag or discriminant first and then
// call the filter of the contained type. Decoded lengths are checked against a limit and the
// stream's bound before memory is allocated, and that memory belongs to the caller until a free
// pass. FALSE means failure, possibly after part of the stream was consumed.
const char kZeros[4] = {0, 0, 0, 0};

inline uint32_t clamp_max(uint32_t maxsize)
{
    // Larger limits, such as the 0xFFFFFFFF passed by __qjmo_xdr_wrapstring, are cut down, so a
    // string without a limit of its own still has one.
    return maxsize > XDR_MAXCOUNT ? XDR_MAXCOUNT : maxsize;
}

// Encode/decode one 32-bit word through a temporary of the wire type.
template <typename Get, typename Put>
inline bool_t word(XDR *xdrs, Get get, Put put)
{
    int32_t t;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        t = put();
        return XDR_PUTINT32(xdrs, &t);
    case XDR_DECODE:
        // get runs after a successful read, so a failed one leaves the caller's variable
        // unchanged.
        if (!XDR_GETINT32(xdrs, &t))
            return FALSE;
        get(t);
        return TRUE;
    // A single word owns no memory, so freeing has nothing to do.
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

// A count announced by the peer must fit in what the stream can still
// deliver, so nothing is allocated for data that cannot arrive.
inline bool count_fits(XDR *xdrs, uint32_t count)
{
    return count <= xdr_decode_bound(xdrs);
}

inline bool_t put_padding(XDR *xdrs, uint32_t len)
{
    // Rounding up to a multiple of four leaves 0 to 3 bytes: a length of 5 needs 3, a length of 8
    // none.
    uint32_t pad = xdr_rndup(len) - len;
    return pad == 0 || XDR_PUTBYTES(xdrs, kZeros, pad);
}

// A buffer of total bytes read from the stream, plus extra bytes of room
// after them. Where the stream cannot bound its input, a large one starts
// small and doubles as the bytes arrive, so a length the peer does not send
// costs nothing; absent (nothing kept) when the bytes do not come.
constexpr size_t GROW_STEP = 65536;

char *get_grown(XDR *xdrs, size_t total, size_t extra)
{
    const size_t need = total + extra;
    // One allocation is enough when the stream has a bound, which the callers have already checked
    // the length against, or when the request is small.
    if (xdr_decode_bound(xdrs) != XDR_NOPOS || need <= GROW_STEP) {
        char *buf = static_cast<char *>(std::malloc(need ? need : 1));
        if (buf && !XDR_GETBYTES(xdrs, buf, static_cast<uint32_t>(total))) {
            std::free(buf);
            return nullptr;
        }
        return buf;
    }
    // For a total of 200000 and no extra, this reads 65536 bytes, grows to 131072 and reads 65536
    // more, then grows to 200000 and reads the last 68928.
    size_t cap = GROW_STEP, got = 0;
    char *buf = static_cast<char *>(std::malloc(cap));
    while (buf && got < total) {
        if (got == cap) {
            const size_t bigger = std::min(need, cap * 2);
            // The result goes into a separate pointer because a failed realloc leaves the old
            // block allocated; buf still refers to it and is freed at the end.
            char *grown = static_cast<char *>(std::realloc(buf, bigger));
            if (!grown)
                break;
            buf = grown;
            cap = bigger;
        }
        const size_t c = std::min(total, cap) - got;
        if (!XDR_GETBYTES(xdrs, buf + got, static_cast<uint32_t>(c)))
            break;
        got += c;
    }
    if (buf && got == total && cap >= need)
        return buf;
    // All bytes arrived but the extra room is missing. With a total of 131072 and 3 extra, the
    // loop ends at a capacity of 131072, so the block grows once more to 131075.
    if (buf && got == total) {
        if (char *grown = static_cast<char *>(std::realloc(buf, need)))
            return grown;
    }
    std::free(buf);
    return nullptr;
}

inline bool_t get_padding(XDR *xdrs, uint32_t len)
{
    // The padding is read just to bring the stream to the next item; its values are ignored.
    char scratch[4];
    uint32_t pad = xdr_rndup(len) - len;
    return pad == 0 || XDR_GETBYTES(xdrs, scratch, pad);
}

}  // namespace

uint32_t xdr_decode_bound(XDR *xdrs)
{
    // The kind of stream is recognised by the address of its operations table. For a memory stream
    // the bound is the count of bytes left.
    if (xdrs->x_ops == &xdrmem_ops)
        return static_cast<uint32_t>(xdrs->x_handy);
    if (xdrrec_is_recstream(xdrs))
        return xdrrec_decode_bound(xdrs);
    // An unknown kind of stream has no bound, which makes get_grown allocate in steps.
    return XDR_NOPOS;
}

bool_t __qjmo_xdr_void(XDR *, void *)
{
    return TRUE;
}

bool_t __qjmo_xdr_int32_t(XDR *xdrs, int32_t *ip)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return XDR_PUTINT32(xdrs, ip);
    case XDR_DECODE:
        return XDR_GETINT32(xdrs, ip);
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

bool_t __qjmo_xdr_uint32_t(XDR *xdrs, uint32_t *up)
{
    // The 32 bits pass unchanged, so 0xFFFFFFFF travels as the word for -1.
    return __qjmo_xdr_int32_t(xdrs, reinterpret_cast<int32_t *>(up));
}

bool_t __qjmo_xdr_enum(XDR *xdrs, int32_t *ep)
{
    return __qjmo_xdr_int32_t(xdrs, ep);
}

bool_t __qjmo_xdr_int(XDR *xdrs, int *ip)
{
    return word(
        xdrs, [&](int32_t t) { *ip = t; }, [&] { return static_cast<int32_t>(*ip); });
}

bool_t __qjmo_xdr_u_int(XDR *xdrs, unsigned int *up)
{
    return word(
        xdrs, [&](int32_t t) { *up = static_cast<uint32_t>(t); },
        [&] { return static_cast<int32_t>(*up); });
}

bool_t __qjmo_xdr_bool(XDR *xdrs, bool_t *bp)
{
    // Encoding sends exactly 1 or 0, while decoding takes any nonzero word, such as 7, as TRUE.
    return word(
        xdrs, [&](int32_t t) { *bp = t ? TRUE : FALSE; }, [&] { return *bp ? 1 : 0; });
}

bool_t __qjmo_xdr_long(XDR *xdrs, long *lp)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return XDR_PUTLONG(xdrs, lp);
    case XDR_DECODE:
        return XDR_GETLONG(xdrs, lp);
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

bool_t __qjmo_xdr_u_long(XDR *xdrs, unsigned long *ulp)
{
    long t;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        t = static_cast<long>(*ulp);
        return XDR_PUTLONG(xdrs, &t);
    case XDR_DECODE:
        // The word may arrive sign-extended in a 64-bit long. Going through uint32_t turns
        // 0x80000000 into 2147483648 rather than a huge value with the upper bits set.
        if (!XDR_GETLONG(xdrs, &t))
            return FALSE;
        *ulp = static_cast<uint32_t>(t);
        return TRUE;
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_shorten(XDR *xdrs, int64_t *lp)
{
    // Encoding keeps the low 32 bits, so 0x100000001 is sent as 1. Decoding extends the sign.
    return word(
        xdrs, [&](int32_t t) { *lp = t; }, [&] { return static_cast<int32_t>(*lp); });
}

bool_t xdr_u_shorten(XDR *xdrs, uint64_t *ulp)
{
    // Decoding fills the upper half with zeros: the word 0xFFFFFFFF becomes 4294967295, where
    // xdr_shorten would give -1.
    return word(
        xdrs, [&](int32_t t) { *ulp = static_cast<uint32_t>(t); },
        [&] { return static_cast<int32_t>(*ulp); });
}

bool_t __qjmo_xdr_short(XDR *xdrs, int16_t *sp)
{
    // A short takes a whole word on the wire. Decoding keeps the low 16 bits, so 65537 arrives as
    // 1.
    return word(
        xdrs, [&](int32_t t) { *sp = static_cast<int16_t>(t); },
        [&] { return static_cast<int32_t>(*sp); });
}

bool_t __qjmo_xdr_u_short(XDR *xdrs, uint16_t *usp)
{
    // Encoding extends with zeros: 65535 is sent as 0x0000FFFF, whereas a signed -1 goes out as
    // 0xFFFFFFFF.
    return word(
        xdrs, [&](int32_t t) { *usp = static_cast<uint16_t>(t); },
        [&] { return static_cast<int32_t>(*usp); });
}

bool_t __qjmo_xdr_char(XDR *xdrs, char *cp)
{
    // The cast to signed char gives the same wire word whether the platform's char is signed or
    // not: the byte 0xFF is sent as 0xFFFFFFFF.
    return word(
        xdrs, [&](int32_t t) { *cp = static_cast<char>(t); },
        [&] { return static_cast<int32_t>(static_cast<signed char>(*cp)); });
}

// Shares the char filter, so bytes from 0x80 up are sign-extended here too.
bool_t (*const __qjmo_xdr_u_char)(XDR *xdrs, char *cp) = __qjmo_xdr_char;

bool_t __qjmo_xdr_time_t(XDR *xdrs, time_t *tp)
{
    // The wire holds a signed 32-bit count of seconds, so a value must lie within -2^31 to 2^31-1
    // to come back unchanged.
    return word(
        xdrs, [&](int32_t t) { *tp = t; }, [&] { return static_cast<int32_t>(*tp); });
}

bool_t __qjmo_xdr_int64_t(XDR *xdrs, int64_t *lp)
{
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return XDR_PUTINT64(xdrs, lp);
    case XDR_DECODE:
        return XDR_GETINT64(xdrs, lp);
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

bool_t __qjmo_xdr_uint64_t(XDR *xdrs, uint64_t *ulp)
{
    return __qjmo_xdr_int64_t(xdrs, reinterpret_cast<int64_t *>(ulp));
}

bool_t __qjmo_xdr_float(XDR *xdrs, float *fp)
{
    static_assert(sizeof(float) == 4);
    uint32_t bits;
    long t;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        // Copying the bit pattern avoids a numeric conversion and the aliasing trouble of a
        // pointer cast.
        std::memcpy(&bits, fp, 4);
        t = static_cast<long>(bits);
        return XDR_PUTLONG(xdrs, &t);
    case XDR_DECODE:
        if (!XDR_GETLONG(xdrs, &t))
            return FALSE;
        bits = static_cast<uint32_t>(t);
        std::memcpy(fp, &bits, 4);
        return TRUE;
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

bool_t __qjmo_xdr_double(XDR *xdrs, double *dp)
{
    static_assert(sizeof(double) == 8);
    int64_t bits;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        std::memcpy(&bits, dp, 8);
        return XDR_PUTINT64(xdrs, &bits);
    case XDR_DECODE:
        if (!XDR_GETINT64(xdrs, &bits))
            return FALSE;
        std::memcpy(dp, &bits, 8);
        return TRUE;
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

bool_t __qjmo_xdr_opaque(XDR *xdrs, char *cp, uint32_t cnt)
{
    // Freeing ends here because the buffer is the caller's, which is why the switch below has no
    // case for it.
    if (cnt == 0 || xdrs->x_op == XDR_FREE)
        return TRUE;
    if (cnt > XDR_MAXCOUNT)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return XDR_PUTBYTES(xdrs, cp, cnt) && put_padding(xdrs, cnt);
    case XDR_DECODE:
        // The padding goes to a scratch buffer, so cp needs room for cnt bytes and no more.
        return XDR_GETBYTES(xdrs, cp, cnt) && get_padding(xdrs, cnt);
    }
    return FALSE;
}

bool_t xdr_sha_digest(XDR *xdrs, unsigned char *digest)
{
    // 20 is a multiple of four, so no padding follows the digest.
    return __qjmo_xdr_opaque(xdrs, reinterpret_cast<char *>(digest), 20);
}

bool_t xdr_qjui_t(XDR *xdrs, qjui_t *id)
{
    // The bytes go out as they lie in memory, so the size of the struct is part of the wire
    // format.
    static_assert(sizeof(qjui_t) == 20);
    return __qjmo_xdr_opaque(xdrs, reinterpret_cast<char *>(id), 20);
}

bool_t __qjmo_xdr_bytes(XDR *xdrs, char **cpp, uint32_t *sizep, uint32_t maxsize)
{
    maxsize = clamp_max(maxsize);
    uint32_t size;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        size = *sizep;
        // A null pointer is accepted when the size is 0; then the count alone is sent.
        if (size > maxsize || (size > 0 && !*cpp))
            return FALSE;
        int32_t w = static_cast<int32_t>(size);
        if (!XDR_PUTINT32(xdrs, &w))
            return FALSE;
        if (size == 0)
            return TRUE;
        return XDR_PUTBYTES(xdrs, *cpp, size) && put_padding(xdrs, size);
    }
    case XDR_DECODE: {
        int32_t w;
        if (!XDR_GETINT32(xdrs, &w))
            return FALSE;
        size = static_cast<uint32_t>(w);
        // Both limits are tested before the size is stored, so a refused length leaves the
        // caller's *sizep as it was.
        if (size > maxsize || !count_fits(xdrs, size))
            return FALSE;
        *sizep = size;
        if (size == 0)
            return TRUE;
        // Null asks for an allocated buffer. Otherwise the caller's buffer is filled in place and
        // must hold maxsize bytes.
        if (!*cpp) {
            // Room for the bytes and their padding, read in one go.
            char *buf = get_grown(xdrs, xdr_rndup(size), 0);
            if (!buf)
                return FALSE;
            *cpp = buf;
            return TRUE;
        }
        return XDR_GETBYTES(xdrs, *cpp, size) && get_padding(xdrs, size);
    }
    case XDR_FREE:
        // Whatever *cpp points to is freed, including a buffer the caller supplied, so it must
        // come from malloc.
        std::free(*cpp);
        *cpp = nullptr;
        return TRUE;
    }
    return FALSE;
}

bool_t __qjmo_xdr_string(XDR *xdrs, char **sp, uint32_t maxsize)
{
    maxsize = clamp_max(maxsize);
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        const char *s = *sp;
        // Null is sent as an empty string, so decoding it into a null pointer yields an allocated
        // "" and not null.
        size_t slen = s ? std::strlen(s) : 0;
        if (slen > maxsize)
            return FALSE;
        uint32_t len = static_cast<uint32_t>(slen);
        int32_t w = static_cast<int32_t>(len);
        if (!XDR_PUTINT32(xdrs, &w))
            return FALSE;
        if (len == 0)
            return TRUE;
        // One byte of padding: the terminating NUL serves as it.
        if (xdr_rndup(len) - len == 1)
            return XDR_PUTBYTES(xdrs, s, len + 1);
        return XDR_PUTBYTES(xdrs, s, len) && put_padding(xdrs, len);
    }
    case XDR_DECODE: {
        int32_t w;
        if (!XDR_GETINT32(xdrs, &w))
            return FALSE;
        uint32_t len = static_cast<uint32_t>(w);
        if (len > maxsize || !count_fits(xdrs, len))
            return FALSE;
        uint32_t pad = xdr_rndup(len) - len;
        char *s = *sp;
        bool_t ok;
        if (!s) {
            // Padding plus extra is always 3, which leaves room for the NUL. A length of 5
            // allocates 8 bytes with the NUL at index 5; a length of 8 allocates 11 with it at
            // index 8.
            s = get_grown(xdrs, static_cast<size_t>(len) + pad, 3 - pad);
            if (!s)
                return FALSE;
            *sp = s;
            ok = TRUE;
        } else if (pad == 1) {
            // The single padding byte lands where the NUL belongs, so one read covers both: a
            // length of 7 reads 8 bytes. The caller's buffer needs len + 1 bytes in each case.
            ok = XDR_GETBYTES(xdrs, s, len + 1);
        } else {
            ok = XDR_GETBYTES(xdrs, s, len) && get_padding(xdrs, len);
        }
        // Written even after a failed read, so a caller's buffer stays terminated. It also
        // replaces a padding byte of any value.
        s[len] = '\0';
        return ok;
    }
    case XDR_FREE:
        std::free(*sp);
        *sp = nullptr;
        return TRUE;
    }
    return FALSE;
}

bool_t __qjmo_xdr_wrapstring(XDR *xdrs, char **sp)
{
    return __qjmo_xdr_string(xdrs, sp, 0xFFFFFFFFu);
}

bool_t __qjmo_xdr_array(XDR *xdrs, char **addrp, uint32_t *sizep, uint32_t maxsize, uint32_t elsize,
                        xdrproc_t elproc)
{
    // A free pass reads nothing here, so *sizep must still hold the number of elements to release.
    if (!__qjmo_xdr_u_int(xdrs, sizep))
        return FALSE;
    uint32_t count = *sizep;
    if (xdrs->x_op != XDR_FREE) {
        // The division guards the product: with elements of 16 bytes, counts above 268435455 are
        // refused. The stream bound counts bytes, so it presumes that an element takes at least
        // one.
        bool bad = count > maxsize || (elsize != 0 && count > 0xFFFFFFFFu / elsize) ||
                   (xdrs->x_op == XDR_DECODE && !count_fits(xdrs, count));
        if (bad) {
            // A refused count must not make a later free walk past the caller's array.
            if (xdrs->x_op == XDR_DECODE)
                *sizep = 0;
            return FALSE;
        }
    }
    char *target = *addrp;
    if (!target) {
        switch (xdrs->x_op) {
        case XDR_DECODE:
            if (count == 0)
                return TRUE;
            // Zeroed memory gives nested pointers a null start, so the element filter allocates
            // for them, and a free pass after a partial decode finds null in the elements not
            // reached.
            target = static_cast<char *>(std::calloc(count, elsize ? elsize : 1));
            if (!target) {
                errno = ENOMEM;
                return FALSE;
            }
            *addrp = target;
            break;
        case XDR_FREE:
            return TRUE;
        case XDR_ENCODE:
            // A null array can be encoded when it is empty; the count has already been sent.
            if (count > 0)
                return FALSE;
            break;
        }
    }
    bool_t stat = TRUE;
    for (uint32_t i = 0; i < count && stat; ++i)
        stat = elproc(xdrs, target + static_cast<size_t>(i) * elsize);
    // The array goes last, because the element filters need the pointers stored in it.
    if (xdrs->x_op == XDR_FREE) {
        std::free(*addrp);
        *addrp = nullptr;
    }
    return stat;
}

bool_t __qjmo_xdr_vector(XDR *xdrs, char *base, uint32_t count, uint32_t elsize, xdrproc_t elproc)
{
    // The length is fixed and known to both sides, so no count is sent. The storage is the
    // caller's and is not freed here.
    for (uint32_t i = 0; i < count; ++i)
        if (!elproc(xdrs, base + static_cast<size_t>(i) * elsize))
            return FALSE;
    return TRUE;
}

bool_t __qjmo_xdr_reference(XDR *xdrs, char **pp, uint32_t size, xdrproc_t proc)
{
    char *loc = *pp;
    if (!loc) {
        switch (xdrs->x_op) {
        case XDR_FREE:
            return TRUE;
        case XDR_DECODE:
            // Zero filling makes pointers inside the object start as null, which nested filters
            // take as a request to allocate.
            loc = static_cast<char *>(std::calloc(1, size ? size : 1));
            if (!loc)
                return FALSE;
            *pp = loc;
            break;
        // Encoding null fails because the wire has no mark for a missing object here;
        // __qjmo_xdr_pointer adds one.
        default:
            return FALSE;
        }
    }
    // A decoded object is already stored in *pp, so a free pass can release it even if proc fails
    // halfway. When freeing, proc releases the contents before the object itself goes.
    bool_t stat = proc(xdrs, loc);
    if (xdrs->x_op == XDR_FREE) {
        std::free(loc);
        *pp = nullptr;
    }
    return stat;
}

bool_t __qjmo_xdr_pointer(XDR *xdrs, char **objpp, uint32_t objsize, xdrproc_t proc)
{
    int32_t more;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        // A leading word says whether an object follows. A linked list of two nodes whose filter
        // ends with this call is sent as 1, node, 1, node, 0.
        more = *objpp ? 1 : 0;
        if (!XDR_PUTINT32(xdrs, &more))
            return FALSE;
        return more ? proc(xdrs, *objpp) : TRUE;
    case XDR_DECODE:
        if (!XDR_GETINT32(xdrs, &more))
            return FALSE;
        if (!more) {
            *objpp = nullptr;
            return TRUE;
        }
        return __qjmo_xdr_reference(xdrs, objpp, objsize, proc);
    case XDR_FREE:
        // No flag is read when freeing: the pointer itself tells, and null succeeds at once.
        return __qjmo_xdr_reference(xdrs, objpp, objsize, proc);
    }
    return FALSE;
}

bool_t __qjmo_xdr_union(XDR *xdrs, int32_t *discriminant, char *unionp, const xdr_discrim *arms,
                        xdrproc_t defaultarm)
{
    // When freeing, this leaves the discriminant alone, so the stored value must still name the
    // arm that was decoded.
    if (!__qjmo_xdr_enum(xdrs, discriminant))
        return FALSE;
    // The table ends at an entry with a null proc, and the first matching value wins.
    for (; arms && arms->proc; ++arms)
        if (arms->value == *discriminant)
            return arms->proc(xdrs, unionp);
    // A value without an arm fails unless there is a default, and this holds for freeing as well.
    return defaultarm ? defaultarm(xdrs, unionp) : FALSE;
}

XDR __xdr = {XDR_FREE, nullptr, nullptr, nullptr, nullptr, 0, {}};

void __qjmo_xdr_free(xdrproc_t proc, void *object)
{
    if (!object)
        return;
    // A free-direction filter never calls a stream operation.
    XDR x{};
    x.x_op = XDR_FREE;
    // Releases what the object points to, not the object, so it also suits objects on the stack.
    // The filter's result is ignored.
    proc(&x, object);
}

void __qjmo_xdr_free_pointer(xdrproc_t proc, void *object)
{
    if (!object)
        return;
    // The contents go first, while the object holding their pointers is still valid. The object
    // must come from malloc.
    __qjmo_xdr_free(proc, object);
    std::free(object);
}
