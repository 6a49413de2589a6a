// The xlate module: a keyless XOR over section words and data bytes.
#include "qvr/lib/asm/modules/asm_xlate.h"

#include <cerrno>
#include <cstring>

#include "liblocal/core/qjexit.h"
#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

void put_be32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t get_be32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void raise_warning(fhandle_t *f)
{
    if (f && f->status < ASM_WARNING)
        f->status = ASM_WARNING;
}

void xor_bytes(unsigned char *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        p[i] ^= XLATE_BYTE;
}

// The rest of a file's items, read and dropped; false when the stream
// broke.
bool drop_items(XDR *xdrs)
{
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(xdrs, &more))
            return false;
        if (!more)
            return true;
        char room[XLATE_ITEM_MAX];
        uint32_t n = XLATE_ITEM_MAX;
        if (!xdr_fastbytes(xdrs, room, &n))
            return false;
    }
}

}  // namespace

void xlate_words(unsigned char *p, uint32_t n)
{
    // The padding of the last word never reaches the stream, so only the
    // body's own bytes are touched; the stored bytes are the same.
    for (uint32_t i = 0; i < n; i++)
        p[i] ^= static_cast<unsigned char>(XLATE_WORD >> (8 * (i & 3)));
}

namespace {

asdf_hdr *wrap_section(asdf_hdr *inner, asdf_hdr *, fhandle_t *, void **source)
{
    if (!inner)
        return nullptr;
    unsigned char *ib = reinterpret_cast<unsigned char *>(inner + 1);
    const uint32_t n = inner->length;
    if (source && *source && *source != reinterpret_cast<void *>(1)) {
        std::memcpy(ib, *source, n);
        *source = nullptr;
    }
    xlate_words(ib, n);
    const uint32_t type = inner->typevers;
    put_be32(reinterpret_cast<unsigned char *>(inner), type);
    put_be32(reinterpret_cast<unsigned char *>(inner) + 4, n);
    asdf_hdr *outer = inner - 1;
    outer->typevers = ASDF_XLATE_TYPE;
    outer->length = n + 8;
    return outer;
}

asdf_hdr *unwrap_section(asdf_hdr *outer, unsigned char *body, asdf_hdr *, fhandle_t *f)
{
    if (!outer || !body || outer->length < 8) {
        msg_post(MSG_STDERR,
                 msg_create(0, 52000, "xlateasm: section of %u bytes is shorter than its header\n",
                            ARGDESC_UINT, uinttostr(outer ? outer->length : 0)));
        raise_warning(f);
        return nullptr;
    }
    const uint32_t n = get_be32(body + 4);
    if (n > outer->length - 8) {
        msg_post(MSG_STDERR,
                 msg_create(0, 52000, "xlateasm: inner length %u exceeds the section's %u bytes\n",
                            ARGDESC_UINT, uinttostr(n), ARGDESC_UINT,
                            uinttostr(outer->length - 8)));
        raise_warning(f);
        return nullptr;
    }
    auto *inner = reinterpret_cast<asdf_hdr *>(body);
    const uint32_t type = get_be32(body);
    xlate_words(body + 8, n);
    inner->typevers = type;
    inner->length = n;
    return inner;
}

}  // namespace

void xlate_seam_codecs(asm_seam_ops *ops)
{
    ops->xlate_wrap = wrap_section;
    ops->xlate_unwrap = unwrap_section;
}

int xlate_filter(XDR *xdrs, unsigned char *data, uint32_t len, const char *name, char mode)
{
    const char *nm = name ? name : "";
    if (len == 0) {
        DPRINTF(1, "%s: end filtering for %s\n", qj_thread_progname(), nm);
        return ASM_OK;
    }
    DPRINTF(1, "%s: filtering %d bytes for %s\n", qj_thread_progname(), static_cast<int>(len), nm);
    xor_bytes(data, len);
    if (mode == 's' && !check_ss_cutoff(xdrs))
        return ASM_ERROR;
    for (uint32_t at = 0; at < len;) {
        uint32_t n = len - at > XLATE_ITEM_MAX ? XLATE_ITEM_MAX : len - at;
        bool_t more = TRUE;
        char *p = reinterpret_cast<char *>(data + at);
        if (!__qjmo_xdr_bool(xdrs, &more) || !__qjmo_xdr_bytes(xdrs, &p, &n, XLATE_ITEM_MAX)) {
            DPRINTF(1, "%s: xorasm filterdata xdr failed for %ss\n", qj_thread_progname(), nm);
            return ASM_ERROR;
        }
        at += n;
    }
    return ASM_OK;
}

int xlate_recover_data(XDR *xdrs, fhandle_t *f, const char *name)
{
    const char *nm = name ? name : "";
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(xdrs, &more)) {
            msg_post(MSG_STDERR, msg_create(87729, 25002,
                                            "XDR translation for boolean failed: bad save stream "
                                            "during xlateasm restore.\n"));
            f->status = ASM_ERROR;
            return f->status;
        }
        if (!more)
            return 0;
        char room[XLATE_ITEM_MAX];
        uint32_t n = XLATE_ITEM_MAX;
        char *item = xdr_fastbytes(xdrs, room, &n);
        if (!item) {
            msg_post(MSG_STDERR, msg_create(87730, 25002,
                                            "XDR translation for byte string failed: bad save "
                                            "stream during xlateasm restore.\n"));
            f->status = ASM_ERROR;
            return f->status;
        }
        // The stream's own buffer may be read-only to us: unscramble a copy.
        if (item != room)
            std::memcpy(room, item, n);
        xor_bytes(reinterpret_cast<unsigned char *>(room), n);
        const long w = n ? asm_write(f, room, n) : 0;
        if (w == static_cast<long>(n)) {
            f->offset += n;
            continue;
        }
        const int e = w < 0 ? errno : ENOSPC;
        msg_post(MSG_STDERR, msg_create(87276, 15000 + e, "Cannot write to file '%s': %s\n",
                                        ARGDESC_STRING, nm, ARGDESC_STRING, std::strerror(e)));
        raise_warning(f);
        if (!drop_items(xdrs))
            f->status = ASM_ERROR;
        return f->status;
    }
}

namespace {

void xlate_old_data(svsess_t *ctx, sfhead *h, uca *, fhandle_t *f)
{
    xlate_recover_data(&ctx->sv_xdr, f, h->sf_saverec.sr_filename);
}

}  // namespace

int xlate_recover(svsess_t *ctx, sfhead *h, uca *attrs)
{
    return unix_recover(ctx, h, attrs, xlate_old_data);
}

int asm_is_native_recover()
{
    return get_client_namespace() == 1 ? 1 : 0;
}
