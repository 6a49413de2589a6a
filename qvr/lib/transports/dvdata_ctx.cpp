// The dedup agent's data channel: its context, save-file headers and the hash-id exchange.
#include "qvr/lib/transports/dvdata_ctx.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "liblocal/core/qjalloc.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr_stream.h"

// Wraps one connected socket in two XDR streams, one decoding and one encoding, and moves
// save-file headers and hash ids over them. Both streams share the descriptor, and dvdata_no_data
// may close it early and set fd to -1, the mark that dvdata_destroy_context tests.
// dvdata_xdr_sfhead frames a header and leaves the record to body, which picks its form by the
// magic number. Output is buffered, so it is certain to have left only after a flush.
dvdata_context *dvdata_create_context(int fd, void *private_data)
{
    auto *c = static_cast<dvdata_context *>(xcalloc(1, sizeof(dvdata_context)));
    c->fd = fd;
    c->private_data = private_data;
    if (!xdrsockfdbuf_create2(&c->in, fd, nullptr, DVDATA_BUFSZ, nullptr, nullptr, XDR_DECODE)) {
        DPRINTF(1, "xdrfd_create failed for xdrin\n");
        free(c);
        return nullptr;
    }
    // The input stream exists by now, so it is destroyed before the memory holding it goes.
    // Neither failure path calls close on the descriptor.
    if (!xdrsockfdbuf_create2(&c->out, fd, nullptr, DVDATA_BUFSZ, nullptr, nullptr, XDR_ENCODE)) {
        DPRINTF(1, "xdrfd_create failed for xdrout\n");
        XDR_DESTROY(&c->in);
        free(c);
        return nullptr;
    }
    return c;
}

void dvdata_destroy_context(dvdata_context *c)
{
    if (!c)
        return;
    // A second close after dvdata_no_data has closed the socket could hit an unrelated descriptor
    // that took the same number. The socket goes before the streams, so pending output needs
    // dvdata_flush beforehand.
    if (c->fd >= 0) {
        shutdown(c->fd, SHUT_RDWR);
        close(c->fd);
    }
    XDR_DESTROY(&c->in);
    XDR_DESTROY(&c->out);
    free(c);
}

int dvdata_no_data(dvdata_context *c, int seconds)
{
    if (!c || c->fd < 0)
        return 1;
    for (;;) {
        pollfd p{c->fd, POLLIN | POLLPRI, 0};
        const int r = poll(&p, 1, seconds * 1000);
        // poll also reports a hang-up or a socket error here, so 0 does not promise data: the next
        // read may find the end of the stream.
        if (r > 0 && !(p.revents & POLLNVAL))
            return 0;
        if (r == 0)
            return 1;
        // An interrupted wait starts over with the full period.
        if (r < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        errinfo *e = msg_create(56083, 2, "Dvagent service is shutdown.\n");
        if (e) {
            msg_post(10, e);
            msg_free(e);
        }
        close(c->fd);
        c->fd = -1;
        return 1;
    }
}

void dvdata_set_private_data(dvdata_context *c, void *d)
{
    if (c)
        c->private_data = d;
}
void *dvdata_get_private_data(const dvdata_context *c)
{
    return c ? c->private_data : nullptr;
}

bool_t dvdata_flush(dvdata_context *c)
{
    return c && xdrfr_flush(&c->out, nullptr, 0) >= 0;
}

namespace {

bool_t body(XDR *x, sfhead *h)
{
    saverec *r = &h->sf_saverec;
    if (h->sf_magic == SF_MAGIC3) {
        // The save time is put back after an encode, so the caller's record keeps its value
        // whatever xdr_saverec3 does to it.
        const int64_t t = r->sr_savetime;
        const bool_t ok = xdr_saverec3(x, r);
        if (x->x_op == XDR_ENCODE)
            r->sr_savetime = t;
        return ok;
    }
    if (h->sf_magic == SF_MAGIC2)
        return xdr_saverec2(x, r);
    // SF_MAGIC1: the wrapped record.
    ssaverec o{};
    if (x->x_op == XDR_ENCODE) {
        if (!sr_clr_to_opq(r, &o))
            return FALSE;
        const bool_t ok = xdr_ssaverec(x, &o);
        xdr_ssaverec(&__xdr, &o);
        return ok;
    }
    if (x->x_op == XDR_DECODE) {
        if (!xdr_ssaverec(x, &o))
            return FALSE;
        const bool_t ok = sr_opq_to_clr(&o, r);
        xdr_ssaverec(&__xdr, &o);
        return ok;
    }
    return xdr_saverec(x, r);
}

bool_t known(uint64_t m)
{
    return m == SF_MAGIC1 || m == SF_MAGIC2 || m == SF_MAGIC3;
}

}  // namespace

bool_t dvdata_xdr_sfhead(XDR *x, sfhead *h)
{
    if (x->x_op == XDR_FREE) {
        xdr_saverec(x, &h->sf_saverec);
        return TRUE;
    }
    if (x->x_op == XDR_ENCODE) {
        if (h->sf_magic == SF_MAGIC3 && h->sf_saverec.sr_catype == CATYPE_CONTINUED)
            h->sf_magic = SF_MAGIC2;
        if (!known(h->sf_magic)) {
            DPRINTF(1, "unknown magic number 0x%lx\n", static_cast<unsigned long>(h->sf_magic));
            return FALSE;
        }
        bool_t more = TRUE;
        uint32_t magic = static_cast<uint32_t>(h->sf_magic),
                 ck = static_cast<uint32_t>(h->sf_chksumtype);
        if (!__qjmo_xdr_bool(x, &more) || !__qjmo_xdr_uint32_t(x, &magic) ||
            !__qjmo_xdr_uint32_t(x, &ck) || !body(x, h)) {
            DPRINTF(1, "xdr_sfhead encode failed\n");
            return FALSE;
        }
        return TRUE;
    }
    memset(h, 0, sizeof *h);
    uint32_t magic = 0, ck = 0;
    if (!__qjmo_xdr_bool(x, &h->sf_more)) {
        DPRINTF(1, "xdr_sfhead decode failed\n");
        return FALSE;
    }
    // A false flag ends the headers: nothing follows it, and TRUE comes back with a zeroed head,
    // so callers must look at sf_more before using the record.
    if (!h->sf_more)
        return TRUE;
    if (!__qjmo_xdr_uint32_t(x, &magic) || !__qjmo_xdr_uint32_t(x, &ck)) {
        DPRINTF(1, "xdr_sfhead decode failed\n");
        return FALSE;
    }
    h->sf_magic = magic;
    h->sf_chksumtype = ck;
    // body treats every magic other than SF_MAGIC3 and SF_MAGIC2 as SF_MAGIC1, so unknown numbers
    // have to be stopped before it.
    if (!known(magic)) {
        DPRINTF(1, "unknown magic number 0x%lx\n", static_cast<unsigned long>(magic));
        return FALSE;
    }
    if (!body(x, h)) {
        // A decode that fails midway may already have allocated parts of the record; they are
        // released here because the caller only sees FALSE.
        xdr_saverec(&__xdr, &h->sf_saverec);
        DPRINTF(1, "xdr_sfhead decode failed\n");
        return FALSE;
    }
    return TRUE;
}

int write_sfhead_and_asdf_with_hash(XDR *x, sfhead *head, void *client_attrs, const char *hashid,
                                    uint32_t length, void *file_record, void *session)
{
    if (!x || !head || !client_attrs || !hashid || !length || !file_record || !session) {
        DPRINTF(1, "Incorrect parms to write_sfhead_and_asdf_with_hash\n");
        return 0;
    }
    x->x_op = XDR_ENCODE;
    asdf_hdr h{DVDATA_HASHID, length};
    asdf_hdr end{0, 0};
    uint32_t sum = 0;
    // Exactly length bytes are sent: a longer id is cut and a shorter one filled with zero bytes,
    // so "abc" with length 8 gets five of them. XDR then pads the opaque data itself to a multiple
    // of 4, so a length of 6 takes 8 bytes on the wire.
    std::string padded(hashid, strnlen(hashid, length));
    padded.resize(length, '\0');
    if (!dvdata_xdr_sfhead(x, head) || !xdr_asdf_hdr(x, &h) ||
        !__qjmo_xdr_opaque(x, padded.data(), length) || !xdr_asdf_hdr(x, &end) ||
        !__qjmo_xdr_uint32_t(x, &sum))
        return 0;
    return xdrfr_flush(x, nullptr, 0) >= 0 ? 1 : 0;
}
