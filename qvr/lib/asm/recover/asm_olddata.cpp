// The default module's reader of the old chunked data form.
#include "qvr/lib/asm/recover/asm_olddata.h"

#include <cerrno>
#include <cstring>

#include "messages/msgrec.h"
#include "qvr/lib/asm/recover/asm_recover.h"
#include "qvr/lib/asm/walk/asm_registry.h"
#include "qvr/lib/asm/walk/asm_save.h"
#include "qvr/lib/asm/walk/asm_sparse.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "qvr/lib/protocols/saverec.h"
#include "rpc/lib/xdr/xdr.h"

namespace {

// Reads a chunked body from the session's XDR stream and writes it to the recovered file, and
// gives the holey form its own entry into the common recover. The chunk loop alternates a boolean
// and a byte string, so it must consume both in step: whatever follows the end marker is left for
// the caller to read.
constexpr uint32_t OLD_CHUNK_MAX = 9000;

void raise(svsess_t *ctx, fhandle_t *f)
{
    // The status is only ever moved up, so a higher one set earlier stays.
    const int r = ctx->sv_stop_on_error ? ASM_ERROR : ASM_WARNING;
    if (f->status < r)
        f->status = r;
}

}  // namespace

void uasm_recover_data(svsess_t *ctx, sfhead *h, uca *, fhandle_t *f)
{
    XDR *x = &ctx->sv_xdr;
    char scratch[OLD_CHUNK_MAX];
    const char *name = h->sf_saverec.sr_filename ? h->sf_saverec.sr_filename : "";
    for (;;) {
        bool_t more = FALSE;
        if (!__qjmo_xdr_bool(x, &more)) {
            asm_post(4668, 50, false, "xdr bool failed -- bad save stream\n");
            f->status = ASM_ERROR;
            return;
        }
        if (!more)
            return;
        // In: the room in scratch; out: the chunk's length. An empty chunk skips the write loop
        // and the next boolean is read.
        uint32_t n = OLD_CHUNK_MAX;
        const char *p = xdr_fastbytes(x, scratch, &n);
        if (!p) {
            asm_post(4669, 50, false, "xdr bytes failed -- bad save stream\n");
            f->status = ASM_ERROR;
            return;
        }
        // A short write goes round again: 4096 of 9000 bytes written leaves 4904, with p and
        // offset 4096 further on.
        while (n > 0) {
            const long w = asm_write(f, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                // A write of 0 sets no errno, so it is reported as a full disk.
                const int err = w < 0 ? errno : ENOSPC;
                asm_post(32211, 50, false, "write failed to %s: %s\n", ARGDESC_STRING, name,
                         ARGDESC_ERRSTR, std::strerror(err));
                // The rest of the chunks, so that the checksum comes next.
                if (!holey_skip_old(x))
                    f->status = ASM_ERROR;
                raise(ctx, f);
                return;
            }
            p += w;
            n -= static_cast<uint32_t>(w);
            f->offset += static_cast<uint64_t>(w);
        }
    }
}

int holey_recover(svsess_t *ctx, sfhead *h, uca *attrs)
{
    return unix_recover(ctx, h, attrs, holey_recover_data);
}
