// Wire format of session channels: the start request and reply and the typed messages.
#include "rpc/lib/ssn/ssn_wire.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/debug.h"
#include "messages/errtype.h"
#include "rpc/lib/gss/gssqjmo_prot.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_records.h"
#include "rpc/lib/xdr/xdr_stream.h"

// Converts session channel messages to and from their wire form. On the wire a message is a
// four-word header, a signed body length and the body, all in network byte order.
// ssnchnl_put_message measures the body with a counting pass before writing it, and a reader calls
// ssnchnl_get_prefix and then ssnchnl_get_body with the length it got. The seal functions wrap
// bytes into length-prefixed records, which are opened by ssnchnl_unseal_length followed by
// ssnchnl_unseal. SSNCHNL_BODY_MAX bounds bodies and tokens throughout.
bool_t xdr_ssnchnl_start_req(XDR *xdrs, ssnchnl_start_req *req)
{
    return __qjmo_xdr_uint32_t(xdrs, &req->first) && __qjmo_xdr_uint32_t(xdrs, &req->second) &&
           __qjmo_xdr_uint32_t(xdrs, &req->third) && xdr_attrlist_p(xdrs, &req->attrs);
}

namespace {
// Gives the routine the untyped signature that the reference routine calls through, which avoids
// casting the function pointer itself.
bool_t xdr_ssnchnl_start_req_object(XDR *xdrs, void *req)
{
    return xdr_ssnchnl_start_req(xdrs, static_cast<ssnchnl_start_req *>(req));
}
}  // namespace

bool_t xdr_ssnchnl_start_req_p(XDR *xdrs, ssnchnl_start_req **req)
{
    return __qjmo_xdr_reference(xdrs, reinterpret_cast<char **>(req), sizeof(ssnchnl_start_req),
                                xdr_ssnchnl_start_req_object);
}

bool_t xdr_ssnchnl_start_status(XDR *xdrs, ssnchnl_start_status *status)
{
    return __qjmo_xdr_enum(xdrs, reinterpret_cast<int32_t *>(status));
}

bool_t xdr_ssnchnl_start_reply(XDR *xdrs, ssnchnl_start_reply *reply)
{
    if (!xdr_ssnchnl_start_status(xdrs, &reply->status))
        return FALSE;
    // The status comes first on the wire and selects the union member. An unlisted value fails the
    // conversion, since nothing tells which member would follow.
    switch (reply->status) {
    case SSNCHNL_START_OK:
    case SSNCHNL_START_ATTRS:
        return xdr_attrlist_p(xdrs, &reply->u.attrs);
    case SSNCHNL_START_VALUES:
        return __qjmo_xdr_uint32_t(xdrs, &reply->u.values[0]) &&
               __qjmo_xdr_uint32_t(xdrs, &reply->u.values[1]) &&
               __qjmo_xdr_uint32_t(xdrs, &reply->u.values[2]);
    case SSNCHNL_START_ERROR:
        return xdr_errinfo(xdrs, &reply->u.err);
    }
    return FALSE;
}

bool_t xdr_ssnchnl_reqtype(XDR *xdrs, ssnchnl_reqtype *reqtype)
{
    return __qjmo_xdr_enum(xdrs, reinterpret_cast<int32_t *>(reqtype));
}

bool_t xdr_ssnchnl_message_header(XDR *xdrs, ssnchnl_message_header *hdr)
{
    // The header owns no memory, so there is nothing to free.
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    // When the stream can offer the whole header in its buffer, the four words are converted in
    // one go. Otherwise the field-by-field path below does it, and both must keep the same field
    // order.
    if (char *p = XDR_INLINE(xdrs, static_cast<int>(SSNCHNL_HEADER_SIZE))) {
        uint32_t w[4];
        if (xdrs->x_op == XDR_ENCODE) {
            w[0] = htonl(hdr->msgtype);
            w[1] = htonl(static_cast<uint32_t>(hdr->reqtype));
            w[2] = htonl(hdr->ssnid);
            w[3] = htonl(hdr->reqid);
            // Copied with memcpy because the stream's buffer need not be aligned for 32-bit
            // access.
            std::memcpy(p, w, sizeof w);
        } else {
            std::memcpy(w, p, sizeof w);
            hdr->msgtype = ntohl(w[0]);
            hdr->reqtype = static_cast<ssnchnl_reqtype>(ntohl(w[1]));
            hdr->ssnid = ntohl(w[2]);
            hdr->reqid = ntohl(w[3]);
        }
        return TRUE;
    }
    return __qjmo_xdr_uint32_t(xdrs, &hdr->msgtype) && xdr_ssnchnl_reqtype(xdrs, &hdr->reqtype) &&
           __qjmo_xdr_uint32_t(xdrs, &hdr->ssnid) && __qjmo_xdr_uint32_t(xdrs, &hdr->reqid);
}

bool_t xdr_ssnchnl_stdio_msg(XDR *xdrs, ssnchnl_stdio_msg *msg)
{
    // Unbounded on the wire; capped like a record fragment so a peer's count
    // cannot make us allocate without limit.
    return __qjmo_xdr_bytes(xdrs, &msg->data, &msg->len, SSNCHNL_BODY_MAX);
}

bool_t xdr_ssnchnl_signal_msg(XDR *xdrs, ssnchnl_signal_msg *msg)
{
    return __qjmo_xdr_int32_t(xdrs, &msg->signo);
}

// Runs the routine against a stream that only counts bytes. No routine means an empty body of size
// 0. The size is meaningful only when the result is true.
bool ssnchnl_body_size(xdrproc_t proc, void *body, int32_t *size)
{
    *size = 0;
    if (!proc)
        return true;
    uint64_t count = 0;
    XDR cx;
    xdrcount_create(&cx, &count);
    bool_t ok = proc(&cx, body);
    XDR_DESTROY(&cx);
    *size = static_cast<int32_t>(count);
    // The 64-bit count is compared, not the narrowed size, so a huge body cannot wrap round to an
    // acceptable value.
    return ok && count <= SSNCHNL_BODY_MAX;
}

// Writes one message and returns 0 or SSNCHNL_ERR_CANTENCODE. A signal message takes 16 bytes of
// header, 4 of length and 4 of body.
int32_t ssnchnl_put_message(XDR *xdrs, const ssnchnl_message_header *hdr, xdrproc_t proc,
                            void *body, bool_t encrypted)
{
    int32_t size = 0;
    // Measuring first means a body that is too large fails before anything is written. The routine
    // thus runs twice and must produce the same bytes both times, or the length sent would not
    // match the body.
    if (!ssnchnl_body_size(proc, body, &size))
        return SSNCHNL_ERR_CANTENCODE;
    ssnchnl_message_header h = *hdr;
    if (!xdr_ssnchnl_message_header(xdrs, &h) || !__qjmo_xdr_int32_t(xdrs, &size))
        return SSNCHNL_ERR_CANTENCODE;
    // For an encrypted session the header and length are flushed ahead of the body, so the two are
    // not buffered together.
    if (encrypted && !XDR_CONTROL(xdrs, XDR_CTL_FLUSH, nullptr))
        return SSNCHNL_ERR_CANTENCODE;
    if (proc && !proc(xdrs, body))
        return SSNCHNL_ERR_CANTENCODE;
    if (!XDR_CONTROL(xdrs, XDR_CTL_FLUSH, nullptr))
        return SSNCHNL_ERR_CANTENCODE;
    return 0;
}

int32_t ssnchnl_get_prefix(XDR *xdrs, ssnchnl_message_header *hdr, uint32_t *bodylen)
{
    int32_t len = 0;
    // A failed read gives -1, distinct from the code for a bad length, so the caller can tell a
    // broken stream from a malformed message.
    if (!xdr_ssnchnl_message_header(xdrs, hdr) || !__qjmo_xdr_int32_t(xdrs, &len))
        return -1;
    // The sign is tested before the cast, and bodylen is set only once the length has been
    // accepted.
    if (len < 0 || static_cast<uint32_t>(len) > SSNCHNL_BODY_MAX)
        return SSNCHNL_ERR_CANTDECODE;
    *bodylen = static_cast<uint32_t>(len);
    return 0;
}

bool_t ssnchnl_get_body(XDR *xdrs, uint32_t bodylen, xdrproc_t proc, void *body)
{
    // Without a routine the body is read and discarded, which leaves the stream at the next
    // message.
    if (!proc) {
        char piece[SSNCHNL_SKIP_PIECE];
        for (uint32_t left = bodylen; left > 0;) {
            uint32_t n = std::min(left, SSNCHNL_SKIP_PIECE);
            if (!XDR_GETBYTES(xdrs, piece, n))
                return FALSE;
            left -= n;
        }
        return TRUE;
    }
    // The body is decoded from memory over its own bytes, gathered as they
    // arrive: no count in it is believed beyond its length, and the routine
    // cannot run into the next message.
    std::vector<char> bytes;
    for (size_t got = 0; got < bodylen;) {
        // Each step at most doubles what has arrived, starting at 65536, so memory follows the
        // data received and not the announced length. A body of 200000 bytes is read as 65536,
        // 65536 and 68928.
        size_t piece = std::min<size_t>(bodylen - got, std::max<size_t>(got, 65536));
        try {
            bytes.resize(got + piece);
        } catch (...) {
            return FALSE;
        }
        if (!XDR_GETBYTES(xdrs, bytes.data() + got, static_cast<uint32_t>(piece)))
            return FALSE;
        got += piece;
    }
    XDR mx{};
    __qjmo_xdrmem_create(&mx, bytes.data(), static_cast<int>(bytes.size()), XDR_DECODE);
    // Bytes the routine leaves unread vanish with the buffer. The stream has already passed the
    // whole body, even if decoding fails.
    bool_t ok = proc(&mx, body);
    XDR_DESTROY(&mx);
    return ok;
}

// Returns 0 with a malloc'd record that the caller must release, or EIO with an empty record. The
// record holds the token length in four big-endian bytes and then the token.
int ssnchnl_seal(const gssqjmov1_context *ctx, const void *plain, size_t n,
                 gssqjmov1_buffer_desc *record)
{
    *record = {0, nullptr};
    gssqjmov1_buffer_desc in{n, const_cast<void *>(plain)};
    gssqjmov1_buffer_desc token{0, nullptr};
    errinfo *e = n > SSNCHNL_BODY_MAX ? err_set(1, EINVAL) : gssqjmov1_wrap(ctx, &in, &token);
    // Four bytes are kept back for the prefix, so the complete record also stays within
    // SSNCHNL_BODY_MAX.
    if (!e && token.length > SSNCHNL_BODY_MAX - 4)
        e = err_set(1, EIO);
    // An earlier error and a failed allocation both end up as a null pointer, so one cleanup path
    // serves the two.
    char *out = e ? nullptr : static_cast<char *>(std::malloc(token.length + 4));
    if (!out) {
        err_free(e);
        gssqjmov1_release_buffer(&token);
        DPRINTF(1, "Error encountered during ssnchnl msg encrypt.\n");
        errno = EIO;
        return EIO;
    }
    uint32_t be = htonl(static_cast<uint32_t>(token.length));
    std::memcpy(out, &be, 4);
    if (token.length)
        std::memcpy(out + 4, token.value, token.length);
    record->length = token.length + 4;
    record->value = out;
    gssqjmov1_release_buffer(&token);
    return 0;
}

// Checks the announced length before the caller sizes a buffer by it. token_len is untouched on
// failure.
int ssnchnl_unseal_length(const unsigned char prefix[4], uint32_t *token_len)
{
    uint32_t be;
    std::memcpy(&be, prefix, 4);
    uint32_t n = ntohl(be);
    if (n > SSNCHNL_BODY_MAX) {
        DPRINTF(1, "Error encountered during ssnchnl msg decrypt.\n");
        errno = EIO;
        return EIO;
    }
    *token_len = n;
    return 0;
}

// Takes the token without its four-byte prefix. On success the caller owns plain and must release
// it.
int ssnchnl_unseal(const gssqjmov1_context *ctx, const void *token, size_t n,
                   gssqjmov1_buffer_desc *plain)
{
    *plain = {0, nullptr};
    gssqjmov1_buffer_desc in{n, const_cast<void *>(token)};
    if (errinfo *e = gssqjmov1_unwrap(ctx, &in, plain)) {
        err_free(e);
        // Releases whatever the failed unwrap may have left in plain, so the caller has nothing to
        // clean up.
        gssqjmov1_release_buffer(plain);
        DPRINTF(1, "Error encountered during ssnchnl msg decrypt.\n");
        errno = EIO;
        return EIO;
    }
    return 0;
}
