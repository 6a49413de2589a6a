// XDR (RFC 4506): the stream handle shared by every stream kind, its
// operations table and control requests, and the primitive and composite
// filters. A filter is (stream, object) -> non-zero on success; the handle's
// direction decides whether it encodes, decodes or frees.
#pragma once

#include <cstdint>
#include <ctime>

typedef int32_t bool_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

enum xdr_op { XDR_ENCODE = 0, XDR_DECODE = 1, XDR_FREE = 2 };

constexpr uint32_t BYTES_PER_XDR_UNIT = 4;
// Longest counted item: a length plus its padding still fits in 32 bits.
constexpr uint32_t XDR_MAXCOUNT = 0xFFFFFFFBu;
// getpostn of a stream kind that has no position.
constexpr uint32_t XDR_NOPOS = 0xFFFFFFFFu;

constexpr uint32_t xdr_rndup(uint32_t n)
{
    return (n + 3u) & ~3u;
}

// Control requests (operation 8).
enum {
    XDR_CTL_CRYPT_OFF = 0,    // arg: xdr_crypt_desc * to receive the current one, or absent
    XDR_CTL_CRYPT_ON = 1,     // arg: const xdr_crypt_desc *
    XDR_CTL_CRYPT_STATE = 2,  // arg: int *
    XDR_CTL_SEND_CTLMSG = 3,  // arg: xdr_ctlmsg_item array
    XDR_CTL_RECV_CTLMSG = 4,  // arg: xdr_ctlmsg_item array
    XDR_CTL_SET_COUNTER = 5,  // arg: uint64_t *, or absent for the stream's own dummy
    XDR_CTL_FLUSH = 6,        // no argument
};

struct XDR;
struct qjui_t;  // liblocal/data/qjuuid.h: 20 bytes, stored big-endian

// The 15 operations every stream kind provides, in slot order. Getters fill
// their out-argument only on success. x_inline gives n contiguous bytes inside
// the stream's own buffer (consumed, valid until the stream moves on or is
// destroyed) or absent when it cannot; x_destroy releases the stream's state,
// never the XDR itself. A handle serves one thread at a time.
struct xdr_ops {
    bool_t (*x_getlong)(XDR *xdrs, long *out);
    bool_t (*x_putlong)(XDR *xdrs, const long *in);
    bool_t (*x_getbytes)(XDR *xdrs, char *dst, uint32_t n);
    bool_t (*x_putbytes)(XDR *xdrs, const char *src, uint32_t n);
    uint32_t (*x_getpostn)(XDR *xdrs);
    bool_t (*x_setpostn)(XDR *xdrs, uint32_t pos);
    char *(*x_inline)(XDR *xdrs, int n);
    void (*x_destroy)(XDR *xdrs);
    bool_t (*x_control)(XDR *xdrs, int request, void *arg);
    bool_t (*x_getint32)(XDR *xdrs, int32_t *out);
    bool_t (*x_putint32)(XDR *xdrs, const int32_t *in);
    bool_t (*x_getint64)(XDR *xdrs, int64_t *out);
    bool_t (*x_putint64)(XDR *xdrs, const int64_t *in);
    uint32_t (*x_getavail)(XDR *xdrs);
    uint32_t (*x_peekavail)(XDR *xdrs);
};

struct XDR {
    int32_t x_op;  // xdr_op
    const xdr_ops *x_ops;
    void *x_public;   // the owner's; stream kinds never touch it
    void *x_private;  // the stream kind's state (memory: current position)
    char *x_base;     // stream kind's use (memory: start of the buffer)
    int32_t x_handy;  // stream kind's use (memory: bytes left)
    void *x_reserved[3];
};

typedef bool_t (*xdrproc_t)(XDR *xdrs, void *object);

// One arm of a discriminated union; a table ends with an arm whose proc is absent.
struct xdr_discrim {
    int value;
    xdrproc_t proc;
};

#define XDR_GETLONG(x, p) (*(x)->x_ops->x_getlong)((x), (p))
#define XDR_PUTLONG(x, p) (*(x)->x_ops->x_putlong)((x), (p))
#define XDR_GETBYTES(x, p, n) (*(x)->x_ops->x_getbytes)((x), (p), (n))
#define XDR_PUTBYTES(x, p, n) (*(x)->x_ops->x_putbytes)((x), (p), (n))
#define XDR_GETPOS(x) (*(x)->x_ops->x_getpostn)(x)
#define XDR_SETPOS(x, pos) (*(x)->x_ops->x_setpostn)((x), (pos))
#define XDR_INLINE(x, n) (*(x)->x_ops->x_inline)((x), (n))
#define XDR_DESTROY(x)                           \
    do {                                         \
        if ((x)->x_ops && (x)->x_ops->x_destroy) \
            (*(x)->x_ops->x_destroy)(x);         \
    } while (0)
#define XDR_CONTROL(x, req, arg) (*(x)->x_ops->x_control)((x), (req), (arg))
#define XDR_GETINT32(x, p) (*(x)->x_ops->x_getint32)((x), (p))
#define XDR_PUTINT32(x, p) (*(x)->x_ops->x_putint32)((x), (p))
#define XDR_GETINT64(x, p) (*(x)->x_ops->x_getint64)((x), (p))
#define XDR_PUTINT64(x, p) (*(x)->x_ops->x_putint64)((x), (p))
#define XDR_GETAVAIL(x) (*(x)->x_ops->x_getavail)(x)
#define XDR_PEEKAVAIL(x) (*(x)->x_ops->x_peekavail)(x)

// Primitive filters; in the free direction each does nothing and answers true.
bool_t __qjmo_xdr_void(XDR *xdrs, void *unused);
bool_t __qjmo_xdr_int32_t(XDR *xdrs, int32_t *ip);
bool_t __qjmo_xdr_uint32_t(XDR *xdrs, uint32_t *up);
bool_t __qjmo_xdr_enum(XDR *xdrs, int32_t *ep);
bool_t __qjmo_xdr_int(XDR *xdrs, int *ip);
bool_t __qjmo_xdr_u_int(XDR *xdrs, unsigned int *up);
bool_t __qjmo_xdr_bool(XDR *xdrs, bool_t *bp);
bool_t __qjmo_xdr_long(XDR *xdrs, long *lp);  // 4 bytes, zero-extended on decode
bool_t __qjmo_xdr_u_long(XDR *xdrs, unsigned long *ulp);
bool_t xdr_shorten(XDR *xdrs, int64_t *lp);  // 4 bytes, sign-extended on decode
bool_t xdr_u_shorten(XDR *xdrs, uint64_t *ulp);
bool_t __qjmo_xdr_short(XDR *xdrs, int16_t *sp);
bool_t __qjmo_xdr_u_short(XDR *xdrs, uint16_t *usp);
bool_t __qjmo_xdr_char(XDR *xdrs, char *cp);
// Unsigned characters travel through the signed filter (a constant alias).
extern bool_t (*const __qjmo_xdr_u_char)(XDR *xdrs, char *cp);
bool_t __qjmo_xdr_time_t(XDR *xdrs, time_t *tp);  // 4 bytes, sign-extended on decode
bool_t __qjmo_xdr_int64_t(XDR *xdrs, int64_t *lp);
bool_t __qjmo_xdr_uint64_t(XDR *xdrs, uint64_t *ulp);
bool_t __qjmo_xdr_float(XDR *xdrs, float *fp);
bool_t __qjmo_xdr_double(XDR *xdrs, double *dp);

// Fixed-length opaque data with zero padding to a multiple of four.
bool_t __qjmo_xdr_opaque(XDR *xdrs, char *cp, uint32_t cnt);
// Exactly 20 bytes: a SHA-1 digest; a unique identifier (qjui_t).
bool_t xdr_sha_digest(XDR *xdrs, unsigned char *digest);
bool_t xdr_qjui_t(XDR *xdrs, qjui_t *id);

// Counted items. A maximum above 0xFFFFFFFB counts as 0xFFFFFFFB. Decoding
// into an absent *cpp / *sp / *addrp allocates with malloc (bytes and strings
// with room for the padding, strings terminated); a present one is the
// caller's buffer and must hold the count (a string's plus one). Failure is
// false, also for a count above the maximum or beyond what the stream can
// deliver (an array's *sizep then 0); what a failed decode allocated stays in
// place. The free direction frees and clears the pointer (the array's
// elements first), absent being fine.
bool_t __qjmo_xdr_bytes(XDR *xdrs, char **cpp, uint32_t *sizep, uint32_t maxsize);
bool_t __qjmo_xdr_string(XDR *xdrs, char **sp, uint32_t maxsize);
bool_t __qjmo_xdr_wrapstring(XDR *xdrs, char **sp);
bool_t __qjmo_xdr_array(XDR *xdrs, char **addrp, uint32_t *sizep, uint32_t maxsize, uint32_t elsize,
                        xdrproc_t elproc);
bool_t __qjmo_xdr_vector(XDR *xdrs, char *base, uint32_t count, uint32_t elsize, xdrproc_t elproc);

// The object behind a pointer: always present (reference) or optional (pointer).
// Decoding into an absent *pp allocates it zero-filled with calloc; the free
// direction runs proc, frees the object and clears *pp. A decoded "no object"
// sets *objpp absent without freeing what was there.
bool_t __qjmo_xdr_reference(XDR *xdrs, char **pp, uint32_t size, xdrproc_t proc);
bool_t __qjmo_xdr_pointer(XDR *xdrs, char **objpp, uint32_t objsize, xdrproc_t proc);

bool_t __qjmo_xdr_union(XDR *xdrs, int32_t *discriminant, char *unionp, const xdr_discrim *arms,
                        xdrproc_t defaultarm);

// Runs the filter over a present object in the free direction (no stream
// needed); the _pointer form then frees the object itself with free(), so it
// must come from malloc.
void __qjmo_xdr_free(xdrproc_t proc, void *object);
void __qjmo_xdr_free_pointer(xdrproc_t proc, void *object);
// The process-wide stream in the free direction: running a record's filter
// on it releases what decoding allocated inside the record and clears the
// pointers (the record itself stays). It has no operations and no state, so
// every thread may use it at once.
extern XDR __xdr;

// Upper bound of the bytes a decoding stream can still deliver, where the
// stream kind knows it (memory stream, record stream); 0xFFFFFFFF otherwise.
// Counts a peer sends are checked against it before anything is allocated.
uint32_t xdr_decode_bound(XDR *xdrs);
