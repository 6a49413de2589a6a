// Immediate recover through shared memory (see irecover.h).
#include "qvr/lib/sessions/mmd/irecover.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/fs/qjfile.h"
#include "liblocal/net/qjhostid.h"
#include "liblocal/proc/qjshmem.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"

int Recv_immediate = 1;
int Irs_established = 0;
int Do_bogus_sum = 1;
uint8_t Bogus_sum = 0;

namespace {

constexpr uint32_t W_AREA = 2, W_BUFSZ = 3, W_OWNER = 42;

struct imm_ctx {
    shmem_seg *seg;
    uint32_t *hdr;
    uint64_t hdr_words;   // words of the header inside the segment
    int64_t inuse;        // buffer in use, -1 none
    ichunk_recitem last;  // inline item returned last
    bool has_last;
    // Bytes of the inline item read last still in the reply stream, and its
    // padding: they go straight to the memory that asks for them.
    uint32_t pending;
    uint32_t pending_pad;
    char zeros[4];
    XDR *under;
    XDR inner;
    XDR outer;
};

const char *etext(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

void release_buffer(imm_ctx *c)
{
    if (c->inuse >= 0 && c->hdr && W_OWNER + static_cast<uint64_t>(c->inuse) < c->hdr_words)
        __atomic_store_n(&c->hdr[W_OWNER + c->inuse], 0u, __ATOMIC_RELEASE);
    c->inuse = -1;
}

void drop_last(imm_ctx *c)
{
    if (c->has_last)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_recitem), &c->last);
    std::memset(&c->last, 0, sizeof c->last);
    c->has_last = false;
}

void detach(imm_ctx *c)
{
    if (c->seg)
        c->seg->ops->detach(&c->seg);
    c->seg = nullptr;
    c->hdr = nullptr;
    c->hdr_words = 0;
}

void context_free(imm_ctx *c)
{
    drop_last(c);
    detach(c);
    std::memset(c, 0, sizeof *c);
    std::free(c);
}

// The segment of r with its control header inside it; an error record
// (and *seg absent) when it cannot be mapped.
errinfo *map_segment(const ichunk_setup_results *r, shmem_seg **seg)
{
    errinfo *e = shmem_map(r->isr_name, r->isr_size, r->isr_lockoff, seg);
    if (!e && (r->isr_hdroff % 4 != 0 || r->isr_hdroff + uint64_t{W_OWNER + 1} * 4 > r->isr_size)) {
        (*seg)->ops->detach(seg);
        *seg = nullptr;
        e = err_setstr(ERR_TYPE_SYSTEM, 22, "control header outside the segment");
    }
    return e;
}

imm_ctx *make_shared_mem(const ichunk_setup_results *r, imm_ctx *c)
{
    shmem_seg *seg = nullptr;
    if (errinfo *e = map_segment(r, &seg)) {
        msg_print(204730, 55000, MSG_STDERR,
                  "make_shared_mem: failed to map `%s' for ichunk file: %s\n", ARGDESC_STRING,
                  r->isr_name ? r->isr_name : "", ARGDESC_STRING, etext(e));
        err_free(e);
        return nullptr;
    }
    if (!c) {
        c = static_cast<imm_ctx *>(std::calloc(1, sizeof(imm_ctx)));
        if (!c) {
            seg->ops->detach(&seg);
            return nullptr;
        }
    }
    c->seg = seg;
    c->hdr = reinterpret_cast<uint32_t *>(static_cast<char *>(seg->base) + r->isr_hdroff);
    c->hdr_words = (r->isr_size - r->isr_hdroff) / 4;
    c->inuse = -1;
    return c;
}

// The chunk's bytes, or absent when the chunk does not lie inside the
// segment.
char *acquire_immediate_buffer(imm_ctx *c, const ichunk_t &ch, int *len)
{
    const uint64_t area = __atomic_load_n(&c->hdr[W_AREA], __ATOMIC_ACQUIRE);
    const uint64_t bufsz = __atomic_load_n(&c->hdr[W_BUFSZ], __ATOMIC_ACQUIRE);
    const uint64_t start = area + uint64_t{ch.ic_recidx} * bufsz + ch.ic_off;
    if (uint64_t{ch.ic_off} + ch.ic_len > bufsz || start + ch.ic_len > c->seg->length ||
        W_OWNER + uint64_t{ch.ic_recidx} >= c->hdr_words || ch.ic_len > 0x7FFFFFFFu) {
        DPRINTF(1, "immediate chunk recidx %u off %u len %u outside the segment\n", ch.ic_recidx,
                ch.ic_off, ch.ic_len);
        return nullptr;
    }
    c->inuse = ch.ic_recidx;
    *len = static_cast<int>(ch.ic_len);
    return static_cast<char *>(c->seg->base) + start;
}

// What an item other than the end gives the inner stream: a buffer of
// *len bytes, nothing yet (a set-up or release item: read on), or a failure.
enum class Taken { buffer, none, failed };

Taken take_item(imm_ctx *c, ichunk_recitem &item, char **p, int *len)
{
    switch (item.ir_item.type) {
    case ICHUNK_REC_SETUP: {
        detach(c);
        const bool ok = make_shared_mem(&item.ir_item.u.setup, c) != nullptr;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_recitem), &item);
        return ok ? Taken::none : Taken::failed;
    }
    case ICHUNK_REC_CHUNK:
        if (!c->seg) {
            msg_print(204729, 55000, MSG_STDERR,
                      "acquire_immediate_buffer: virtual address of shared memory is "
                      "NULL.\n");
            return Taken::none;
        }
        *p = acquire_immediate_buffer(c, item.ir_item.u.chunk, len);
        return *p ? Taken::buffer : Taken::failed;
    case ICHUNK_REC_INLINE:
        c->last = item;
        c->has_last = true;
        *len = static_cast<int>(item.ir_item.u.data.chunk_t_len & 0x7FFFFFFFu);
        *p = item.ir_item.u.data.chunk_t_val ? item.ir_item.u.data.chunk_t_val : c->zeros;
        return Taken::buffer;
    case ICHUNK_REC_RELEASE:
        release_buffer(c);
        return Taken::none;
    default:
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_recitem), &item);
        return Taken::failed;
    }
}

// The end of the items: four zero bytes.
char *end_of_items(imm_ctx *c, int *len)
{
    release_buffer(c);
    std::memset(c->zeros, 0, sizeof c->zeros);
    *len = 4;
    return c->zeros;
}

// Up to want of the inline item's bytes still in the reply stream into dst,
// and its padding once they are all read; false on a failed read.
bool take_pending(imm_ctx *c, char *&dst, uint32_t &want)
{
    const uint32_t take = c->pending < want ? c->pending : want;
    if (take > 0 && !XDR_GETBYTES(c->under, dst, take))
        return false;
    dst += take;
    want -= take;
    c->pending -= take;
    char scratch[4];
    if (c->pending == 0 && c->pending_pad > 0) {
        const uint32_t pad = c->pending_pad;
        c->pending_pad = 0;
        return XDR_GETBYTES(c->under, scratch, pad);
    }
    return true;
}

char *refill(XDR *inner, char *, int *len)
{
    auto *c = static_cast<imm_ctx *>(inner->x_public);
    if (!c)
        return nullptr;
    drop_last(c);
    *len = 0;
    if (c->pending > 0) {
        // Asked for in place: the rest of the item becomes a buffer of its own.
        uint32_t rest = c->pending;
        auto *keep = static_cast<char *>(std::malloc(rest));
        char *to = keep;
        if (!keep || !take_pending(c, to, rest)) {
            std::free(keep);
            return nullptr;
        }
        c->last.ir_item.type = ICHUNK_REC_INLINE;
        c->last.ir_item.u.data.chunk_t_val = keep;
        c->last.ir_item.u.data.chunk_t_len = static_cast<uint32_t>(to - keep);
        c->has_last = true;
        *len = static_cast<int>(to - keep);
        return keep;
    }
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(c->under, &more))
            return nullptr;
        if (!more)
            return end_of_items(c, len);
        ichunk_recitem item{};
        if (!xdr_ichunk_recitem(c->under, &item)) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_recitem), &item);
            return nullptr;
        }
        char *p = nullptr;
        const Taken t = take_item(c, item, &p, len);
        if (t != Taken::none)
            return t == Taken::buffer ? p : nullptr;
    }
}

// An inline item's head is read; its bytes go to dst (at most want of them)
// straight from the reply stream, and what is left of them waits there for
// the next reads (pending). False on a failure.
bool inline_into(imm_ctx *c, char *&dst, uint32_t &want)
{
    uint32_t size = 0;
    if (!__qjmo_xdr_uint32_t(c->under, &size) || size > XDR_MAXCOUNT ||
        (xdr_decode_bound(c->under) != XDR_NOPOS && size > xdr_decode_bound(c->under)))
        return false;
    c->pending = size;
    c->pending_pad = (4 - size % 4) % 4;
    return take_pending(c, dst, want);
}

// As refill, except that with dst the next want bytes go there first, an
// inline item's straight from the reply stream (no copy of its own on the
// way), any other's copied; what the last item holds past them is the next
// input, and an inline item's rest stays in the reply stream (c->zeros, *len 0).
char *refill_into(XDR *inner, char *dst, uint32_t want, char *old, int *len)
{
    if (!dst || want == 0)
        return refill(inner, old, len);
    auto *c = static_cast<imm_ctx *>(inner->x_public);
    if (!c)
        return nullptr;
    *len = 0;
    while (want > 0) {
        drop_last(c);
        if (c->pending > 0 || c->pending_pad > 0) {
            if (!take_pending(c, dst, want))
                return nullptr;
            continue;
        }
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(c->under, &more))
            return nullptr;
        char *p = nullptr;
        int n = 0;
        if (!more) {
            p = end_of_items(c, &n);
        } else {
            ichunk_recitem item{};
            if (!__qjmo_xdr_uint32_t(c->under, &item.ir_seq) ||
                !xdr_ichunk_recitem_type(c->under, &item.ir_item.type))
                return nullptr;
            if (item.ir_item.type == ICHUNK_REC_INLINE) {
                if (!inline_into(c, dst, want))
                    return nullptr;
                continue;
            }
            bool ok = true;
            if (item.ir_item.type == ICHUNK_REC_SETUP)
                ok = xdr_ichunk_setup_results(c->under, &item.ir_item.u.setup);
            else if (item.ir_item.type == ICHUNK_REC_CHUNK)
                ok = xdr_ichunk_t(c->under, &item.ir_item.u.chunk);
            if (!ok) {
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_recitem), &item);
                return nullptr;
            }
            const Taken t = take_item(c, item, &p, &n);
            if (t == Taken::failed)
                return nullptr;
            if (t == Taken::none)
                continue;
        }
        const uint32_t take = static_cast<uint32_t>(n) < want ? static_cast<uint32_t>(n) : want;
        std::memcpy(dst, p, take);
        dst += take;
        want -= take;
        if (take < static_cast<uint32_t>(n)) {
            *len = n - static_cast<int>(take);
            return p + take;
        }
    }
    return c->zeros;
}

imm_ctx *ctx_of(XDR *x)
{
    return static_cast<imm_ctx *>(x->x_private);
}
XDR *in(XDR *x)
{
    return &ctx_of(x)->inner;
}

bool_t im_getlong(XDR *x, long *v)
{
    return XDR_GETLONG(in(x), v);
}
bool_t im_putlong(XDR *, const long *)
{
    return FALSE;
}
bool_t im_getbytes(XDR *x, char *d, uint32_t n)
{
    return XDR_GETBYTES(in(x), d, n);
}
bool_t im_putbytes(XDR *, const char *, uint32_t)
{
    return FALSE;
}
uint32_t im_getpostn(XDR *x)
{
    return XDR_GETPOS(in(x));
}
bool_t im_setpostn(XDR *x, uint32_t p)
{
    return XDR_SETPOS(in(x), p);
}
char *im_inline(XDR *x, int n)
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (std::getenv("NO_REFERENCE_IMMEDIATE_INLINE"))
            Do_bogus_sum = 0;
    });
    char *p = XDR_INLINE(in(x), n);
    if (p && n > 0 && Do_bogus_sum == 1)
        Bogus_sum = static_cast<uint8_t>(Bogus_sum + static_cast<uint8_t>(p[0]) +
                                         static_cast<uint8_t>(p[n - 1]));
    return p;
}
void im_destroy(XDR *x)
{
    imm_ctx *c = ctx_of(x);
    if (!c)
        return;
    XDR_DESTROY(&c->inner);
    if (c->under)
        XDR_DESTROY(c->under);
    context_free(c);
}
bool_t im_control(XDR *x, int rq, void *arg)
{
    XDR *i = in(x);
    return i->x_ops && i->x_ops->x_control ? XDR_CONTROL(i, rq, arg) : FALSE;
}
bool_t im_getint32(XDR *x, int32_t *v)
{
    return XDR_GETINT32(in(x), v);
}
bool_t im_putint32(XDR *, const int32_t *)
{
    return FALSE;
}
bool_t im_getint64(XDR *x, int64_t *v)
{
    return XDR_GETINT64(in(x), v);
}
bool_t im_putint64(XDR *, const int64_t *)
{
    return FALSE;
}
uint32_t im_avail(XDR *x)
{
    return XDR_GETAVAIL(in(x));
}

const xdr_ops Imm_ops = {im_getlong,  im_putlong,  im_getbytes, im_putbytes, im_getpostn,
                         im_setpostn, im_inline,   im_destroy,  im_control,  im_getint32,
                         im_putint32, im_getint64, im_putint64, im_avail,    im_avail};

bool debug_flag_file(const char *name)
{
    const char *dir = find_qvrdebugdir();
    if (!dir || !*dir)
        return false;
    const std::string path = std::string(dir) + '/' + name;
    qj_stat_t st;
    return qj_stat(path.c_str(), &st) == 0;
}

}  // namespace

mmretrieve_reply *immediate_retrieve(uint32_t recover_id, mm_handle *b, mmretrieve_reply *reply)
{
    Irs_established = 0;
    if (debug_flag_file("noimmediate"))
        Recv_immediate = 0;
    if (!Recv_immediate) {
        DPRINTF(3, "skipping attempt to use immediate recovers\n");
        return nullptr;
    }
    if (!b || !b->client || (b->host && !is_myname(b->host)))
        return nullptr;
    ichunk_setup_results r{};
    bool usable = clntmm_irec_setup_5(recover_id, MM_IMMEDIATE_VERSION, b->client, &r) &&
                  r.isr_size != 0 && r.isr_name && r.isr_name[0];
    // A segment this process may not map (the daemon's user's, mode 0600,
    // while the restore runs as a database user) would fail the recover once
    // the items flow; declining before procedure 25 keeps procedure 7.
    if (usable) {
        shmem_seg *seg = nullptr;
        if (errinfo *e = map_segment(&r, &seg)) {
            DPRINTF(1, "immediate recover declined, cannot map `%s': %s\n", r.isr_name, etext(e));
            err_free(e);
            usable = false;
        } else {
            seg->ops->detach(&seg);
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_setup_results), &r);
    if (!usable)
        return nullptr;
    if (!clntmm_iretrieve_5(recover_id, b->client, reply))
        return nullptr;
    Irs_established = 1;
    return reply;
}

XDR *xdrimmediate_create(XDR *xdrs)
{
    if (!xdrs || xdrs->x_op != XDR_DECODE)
        return xdrs;
    auto *c = static_cast<imm_ctx *>(std::calloc(1, sizeof(imm_ctx)));
    if (!c)
        return nullptr;
    c->inuse = -1;
    if (!xdrfrr2_create(&c->inner, refill_into, nullptr, 0)) {
        std::free(c);
        return nullptr;
    }
    c->inner.x_op = XDR_DECODE;
    c->inner.x_public = c;
    c->under = xdrs;
    c->outer.x_op = XDR_DECODE;
    c->outer.x_ops = &Imm_ops;
    c->outer.x_private = c;
    c->outer.x_public = xdrs->x_public;
    return &c->outer;
}

bool is_xdrimmediate(const XDR *xdrs)
{
    return xdrs && xdrs->x_ops == &Imm_ops;
}

bool xdrimmediate_release(XDR *xdrs)
{
    if (!is_xdrimmediate(xdrs))
        return false;
    if (imm_ctx *c = ctx_of(xdrs)) {
        XDR_DESTROY(&c->inner);
        context_free(c);
    }
    return true;
}

int is_immediate_recover_enabled()
{
    return Recv_immediate;
}
void set_immediate_recover(int flag)
{
    Recv_immediate = flag;
}
