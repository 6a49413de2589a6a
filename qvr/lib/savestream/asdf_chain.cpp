// Section types, the unwrap and recover registries, the wrapper chain and the POSIX CRC wrapper.
#include "qvr/lib/savestream/asdf_chain.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/aes_wrap.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/crc/posix_crc.h"
#include "rpc/lib/clnt/clnt_tcp.h"

namespace {

uint32_t get_be32(const unsigned char *p)
{
    // The bytes are copied, not read through a cast, because p points into section bodies where
    // nothing here promises 4-byte alignment.
    uint32_t n;
    std::memcpy(&n, p, 4);
    return ntohl(n);
}

void put_be32(unsigned char *p, uint32_t v)
{
    uint32_t n = htonl(v);
    std::memcpy(p, &n, 4);
}

// Unwrap registry, in lookup order.
asdf_unwrap_entry Unwrap_xlate{"xlateasm", 0, 0x1400, 1, 0, asdf_xlate_unwrap, nullptr};
// Each entry links to the one defined just above it, so the list is built from its tail and a
// lookup begins at Unwrap_gz. The two CRC entries share a name and differ by type and unwrap
// function.
asdf_unwrap_entry Unwrap_crc0{"posixcrcasm", 0, 0x1700, 1, 0, asdf_posixcrc_unwrap, &Unwrap_xlate};
asdf_unwrap_entry Unwrap_crc1{"posixcrcasm", 0, 0x1701, 1, 0, asdf_posixcrc1_unwrap, &Unwrap_crc0};
asdf_unwrap_entry Unwrap_lz{"compressasm", 0, 0x1300, 0, 0, asdf_lzcompress_unwrap, &Unwrap_crc1};
asdf_unwrap_entry Unwrap_aes{"aes", 0, 0x1900, 0, 16, asdf_aesasm_unwrap, &Unwrap_lz};
asdf_unwrap_entry Unwrap_rwp{"rwpcompasm", 0, 0x1601, 0, 128, asdf_rwpcompress_unwrap, &Unwrap_aes};
asdf_unwrap_entry Unwrap_cv{"compressasm", 0, 0x1600, 0, 512, asdf_cvcompress_unwrap, &Unwrap_rwp};
asdf_unwrap_entry Unwrap_bz{"compressasm", 0, 0xF100, 0, 0, asdf_bzip2compress_unwrap, &Unwrap_cv};
asdf_unwrap_entry Unwrap_gz{"compressasm", 0, 0xF000, 0, 0, asdf_gzipcompress_unwrap, &Unwrap_bz};

// Recover registry, in the order of the type table.
#define H(name, type, rec, ver, next) const asdf_handler_entry name{type, rec, ver, next};
// The fields are type, recover, verify and next. A type whose operation is asdf_null_handler is
// still found and then does nothing, while a type missing from the list gives nullptr. H_data,
// defined last, is the head and so is matched first.
H(H_pw1, 0x1A00, asdf_recover_pw1asm_password, asdf_null_handler, nullptr)
H(H_pw2, 0x1E00, asdf_recover_pw2asm_password, asdf_null_handler, &H_pw1)
H(H_1d, 0x1D00, asdf_null_handler, asdf_null_handler, &H_pw2)
H(H_1b, 0x1B00, asdf_null_handler, asdf_null_handler, &H_1d)
H(H_37, 0x3700, asdf_null_handler, asdf_null_handler, &H_1b)
H(H_nt, 0x1C00, asdf_recover_nt_data, asdf_null_handler, &H_37)
H(H_mpe, 0x3300, asdf_recover_mpe_metadata, asdf_null_handler, &H_nt)
H(H_dgux, 0x2200, asdf_recover_dgux_metadata, asdf_null_handler, &H_mpe)
H(H_osfmd, 0x2000, asdf_recover_decosf_metadata, asdf_null_handler, &H_dgux)
H(H_dmf, 0x4000, asdf_recover_bapi_metadata, asdf_null_handler, &H_osfmd)
H(H_osfq, 0x2300, asdf_recover_decosf_quotadata, asdf_null_handler, &H_dmf)
H(H_darwin, 0x6300, asdf_recover_darwin_acl, asdf_null_handler, &H_osfq)
H(H_hfsx, 0x6200, asdf_hfs_xattr_recover, asdf_null_handler, &H_darwin)
H(H_hfsc, 0x5300, asdf_hfs_catalog_recover, asdf_null_handler, &H_hfsx)
H(H_hfsr, 0x5200, asdf_hfs_resource_recover, asdf_null_handler, &H_hfsc)
H(H_zfs, 0x6400, asdf_recover_zfs_acl, asdf_null_handler, &H_hfsr)
H(H_solx, 0x5000, asdf_recover_solaris_ext, asdf_null_handler, &H_zfs)
H(H_osfacl, 0x1100, asdf_recover_decosf_acl, asdf_null_handler, &H_solx)
H(H_linmd, 0x3A00, asdf_recover_linux_metadata, asdf_null_handler, &H_osfacl)
H(H_lindacl, 0x3900, asdf_recover_linux_dflt_acl, asdf_null_handler, &H_linmd)
H(H_linacl, 0x3800, asdf_recover_linux_acl, asdf_null_handler, &H_lindacl)
H(H_hpuxv, 0x5100, asdf_recover_hpux_aclv, asdf_null_handler, &H_linacl)
H(H_hpux, 0x0C00, asdf_recover_hpux_acl, asdf_null_handler, &H_hpuxv)
H(H_aix, 0x0D00, asdf_recover_aix_acl, asdf_null_handler, &H_hpux)
H(H_sol, 0x0F00, asdf_recover_solaris_acl, asdf_null_handler, &H_aix)
H(H_ptxd, 0x2700, asdf_recover_ptx_dflt_acl, asdf_null_handler, &H_sol)
H(H_ptx, 0x2600, asdf_recover_ptx_acl, asdf_null_handler, &H_ptxd)
H(H_seek, 0x2100, asdf_recover_seek, asdf_verify_seek, &H_ptx)
H(H_solea, 0x5500, sol_ext_attr_asdf_recover, asdf_null_handler, &H_seek)
H(H_log, 0x1200, asdf_recover_logasm, asdf_recover_logasm, &H_solea)
H(H_dv, 0x7300, asdf_recover_dvasm_data, asdf_null_handler, &H_log)
H(H_data2, 0x7400, asdf_recover_data, asdf_null_handler, &H_dv)
H(H_data, 0x0100, asdf_recover_data, asdf_verify_data, &H_data2)
#undef H

bool in_buffer(const asm_secbuf &b, const void *p)
{
    auto *c = static_cast<const unsigned char *>(p);
    // The range is half open and starts at the aligned data pointer, not at base. A buffer that
    // was never reserved has no base and holds nothing.
    return b.base && c >= b.data && c < b.data + b.size;
}

void debug_header(const char *what, const asdf_hdr *h)
{
    if (qj_debug_on(9))
        debugprintf_with_level(9, "%s typevers 0x%x length %u\n", what, h->typevers, h->length);
}

// The byte count goes into the final step as well as the update, so both must be given the same n.
uint32_t crc_of(const unsigned char *p, uint32_t n)
{
    uint32_t state;
    init_posix_crc(&state);
    update_posix_crc(&state, p, static_cast<int32_t>(n));
    return *final_posix_crc(&state, n);
}

// The outer body is laid out as 4 bytes of stored CRC, the 8-byte inner header, then the inner
// body. The inner header is turned to host order where it lies and returned, so no bytes move and
// the result lives as long as the outer buffer.
asdf_hdr *crc_unwrap(asdf_hdr *outer, unsigned char *body, fhandle_t *f, bool v1)
{
    // The status is only raised, so a worse one already set by an earlier step is kept.
    auto bad = [f] {
        if (f && f->status < ASM_ERROR)
            f->status = ASM_ERROR;
        return static_cast<asdf_hdr *>(nullptr);
    };
    // 12 bytes are the CRC and the inner header. With fewer, the reads of the inner length and
    // type below would leave the body.
    if (!outer || !body || outer->length < 12)
        return bad();
    uint32_t len = get_be32(body + 8);
    // The sum is taken in 64 bits so that a length near the 32-bit limit can't wrap and pass. With
    // an outer length of 112, an inner length of 100 is accepted and 101 is refused.
    if (static_cast<uint64_t>(len) + 12 > outer->length)
        return bad();  // the inner section would reach past the outer body
    uint32_t stored = get_be32(body);
    // Both kinds start at the inner header. For len 100 the CRC1 kind runs over 108 bytes, header
    // and body, and the other kind over 100. The check above has already ruled out a wrap in len +
    // 8.
    uint32_t covered = v1 ? len + 8 : len;
    if (!v1 && covered > len + 8)
        return bad();
    uint32_t computed = crc_of(body + 4, covered);
    // A mismatch doesn't stop the unwrap: the section is still returned, and the caller learns of
    // it from the status and CRC fields of f.
    if (computed != stored)
        asdf_crc_mismatch(computed, stored, f, v1);
    auto *inner = reinterpret_cast<asdf_hdr *>(body + 4);
    // The host-order values overwrite bytes the CRC covers, so this has to come after the CRC is
    // computed.
    inner->typevers = get_be32(body + 4);
    inner->length = len;
    return inner;
}

}  // namespace

void asdf_crc_mismatch(uint32_t computed, uint32_t stored, fhandle_t *f, bool v1)
{
    errinfo *e = msg_create(87284, 55000, "CRC match failure: Calculated value of %lu != %lu.",
                            ARGDESC_LONG, ulongtostr(computed), ARGDESC_LONG, ulongtostr(stored));
    msg_post(v1 ? 10 : 2, e);
    // Without a file handle the message is still posted, but nothing records the failure.
    if (f) {
        if (f->status < ASM_WARNING)
            f->status = ASM_WARNING;
        f->crc_failed = 1;
        f->crc_computed = computed;
        f->crc_stored = stored;
    }
}

// The pointer is const but the entries are not, because their announced flags change during a run.
asdf_unwrap_entry *const Default_unwrap_list = &Unwrap_gz;
const asdf_handler_entry *const Default_handler_list = &H_data;

// The wrapper descriptors here have no next, so passing one of them as a chain applies that
// wrapper alone.
const asdf_wrapper RWPcompress_wrapper{"rwpcompasm",          0,      100, 128, 55, 8, 128,
                                       asdf_rwpcompress_wrap, nullptr};
const asdf_wrapper Aes_wrapper{"aes", 0, 100, 1, 100, 32, 48, asdf_aesasm_wrap, nullptr};
const asdf_wrapper Compress_wrapper{"compressasm",      0,      100, 128, 55, 8, 512,
                                    asdf_compress_wrap, nullptr};
// A min_length of 0 lets even an empty section get a CRC, whereas the other wrappers skip it. The
// 12 header bytes are the outer header and the CRC value.
const asdf_wrapper PosixCRC_wrapper{"posixcrcasm",      1,      0, 0, 100, 12, 0,
                                    asdf_posixcrc_wrap, nullptr};
const asdf_wrapper Xlate_wrapper{"xlateasm", 1, 0, 1, 100, 8, 0, asdf_xlate_wrap, nullptr};

bool asm_secbuf_reserve(asm_secbuf *b, uint64_t size)
{
    // A buffer is never shrunk here, so b->size may be well above what was asked for, and its old
    // contents remain.
    if (b->base && b->size >= size)
        return true;
    if (size > (uint64_t(1) << 40))
        return false;
    // Aligning uses up at most 15 of the 64 spare bytes, so at least 49 zeroed bytes lie behind
    // the counted size of a new block.
    void *p = std::calloc(1, static_cast<size_t>(size) + 64);
    if (!p)
        return false;
    // The old block goes only once the new one is in hand, which keeps b intact on failure. Its
    // contents are not carried over, and pointers into it become invalid.
    std::free(b->base);
    b->base = p;
    // This rounds up to the next multiple of 16: 0x1008 becomes 0x1010, and 0x1010 stays as it is.
    uintptr_t at = (reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15);
    b->data = reinterpret_cast<unsigned char *>(at);
    b->size = size;
    return true;
}

asdf_recover_fn asdf_find_handler(uint32_t typevers, const asm_t *a)
{
    // A registry set on the thread's record replaces the default one entirely; a type missing from
    // it is not looked up in the default list. Without a record the default list is used and the
    // verify operation is returned.
    const asdf_handler_entry *e = a && a->handlers ? a->handlers : Default_handler_list;
    for (; e; e = e->next)
        if (e->typevers == typevers)
            return a && a->mode == 'r' ? e->recover : e->verify;
    return nullptr;
}

asdf_unwrap_entry *asdf_find_unwrap(uint32_t typevers)
{
    // The first match wins. A null result is how the unwrap loop recognizes that it has reached
    // the innermost section.
    for (asdf_unwrap_entry *e = Default_unwrap_list; e; e = e->next)
        if (e->typevers == typevers)
            return e;
    return nullptr;
}

void asdf_null_handler(asm_t *, asm_entry_t *, void *, fhandle_t *, asdf_hdr *, unsigned char *) {}

void asdf_unannounce()
{
    for (asdf_unwrap_entry *e = Default_unwrap_list; e; e = e->next)
        e->announced = 0;
}

// The caller must leave 12 writable bytes in front of inner: the outer header goes at -12 and the
// CRC at -4. On return the outer header is in host order but the inner one is in network order, so
// it can't be read as a plain struct any more.
asdf_hdr *asdf_posixcrc_wrap(asdf_hdr *inner, asdf_hdr *, fhandle_t *, void **source)
{
    if (!inner)
        return nullptr;
    // The length is saved first because the next writes turn the header to network order, and the
    // CRC must cover the bytes as they are written out.
    uint32_t len = inner->length;
    auto *ib = reinterpret_cast<unsigned char *>(inner);
    put_be32(ib, inner->typevers);
    put_be32(ib + 4, len);
    if (source && *source && *source != reinterpret_cast<void *>(1)) {
        // A body apart stays where it is: the CRC runs over the header
        // here and the body there, and the writer sends it from there.
        uint32_t state;
        init_posix_crc(&state);
        update_posix_crc(&state, ib, 8);
        update_posix_crc(&state, *source, static_cast<int32_t>(len));
        // The 8 header bytes count towards the final length, which makes this the same value as a
        // single run over a joined header and body.
        put_be32(ib - 4, *final_posix_crc(&state, uint64_t{len} + 8));
    } else {
        put_be32(ib - 4, crc_of(ib, len + 8));
    }
    auto *outer = reinterpret_cast<asdf_hdr *>(ib - 12);
    outer->typevers = ASDF_CRC1_TYPE;
    // The new length counts the CRC, the inner header and the body, so a body of 100 bytes gives
    // 112.
    outer->length = len + 12;
    return outer;
}

asdf_hdr *asdf_posixcrc1_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *, fhandle_t *f)
{
    return crc_unwrap(outer, body, f, true);
}

asdf_hdr *asdf_posixcrc_unwrap(asdf_hdr *outer, unsigned char *body, asdf_hdr *, fhandle_t *f)
{
    return crc_unwrap(outer, body, f, false);
}

namespace {
thread_local asdf_unwrap_note_fn Unwrap_note = nullptr;
}  // namespace

void asdf_set_unwrap_note(asdf_unwrap_note_fn fn)
{
    Unwrap_note = fn;
}

bool asdf_unwrap_noted()
{
    return Unwrap_note != nullptr;
}

namespace {
thread_local bool Unwrap_quiet = false;
}  // namespace

void asdf_set_unwrap_quiet(bool quiet)
{
    Unwrap_quiet = quiet;
}

bool asdf_unwrap_quiet()
{
    return Unwrap_quiet;
}

asdf_hdr *asdf_unwrap_section(asdf_hdr *hdr, fhandle_t *f, unsigned char **body, asm_t *a)
{
    // The record is needed here because its two buffers receive the outputs. The result may lie in
    // one of them, and a later unwrap or wrap on the same buffers can overwrite it.
    if (!a)
        a = get_asm_t_varp();
    asm_secbuf *outs[2] = {&a->buf2, &a->buf3};
    return asdf_unwrap_section_until(hdr, f, body, a, outs, nullptr);
}

asdf_hdr *asdf_unwrap_section_until(asdf_hdr *hdr, fhandle_t *f, unsigned char **body, asm_t *a,
                                    asm_secbuf *outs[2], bool (*stop)(uint32_t typevers))
{
    int next = 0;
    // Each turn removes one wrapper and moves hdr and *body to what was inside, so the inner
    // section may itself be a wrapper.
    while (hdr) {
        asdf_unwrap_entry *e = asdf_find_unwrap(hdr->typevers);
        // The stop test comes before the note, so a wrapper left in place is not reported as
        // removed.
        if (!e || (stop && stop(hdr->typevers)))
            return hdr;
        if (Unwrap_note && !Unwrap_note(hdr->typevers)) {
            if (f->status < ASM_ERROR)
                f->status = ASM_ERROR;
            return nullptr;
        }
        // The record is fetched only once the verbose and announced tests pass. The flag then
        // keeps the line to one per registry entry until asdf_unannounce clears it.
        if ((Vflag > 1 || qj_debug_on(1)) && !e->announced && (a || (a = get_asm_t_varp())) &&
            a->noted_name) {
            msg_post(MSG_STDOUT, msg_create(0, 1000, "[%s -r %s]", ARGDESC_STRING, e->name,
                                            ARGDESC_STRING, a->noted_name));
            e->announced = 1;
        }
        asdf_hdr *inner;
        if (e->in_place) {
            inner = e->unwrap(hdr, *body, nullptr, f);
        } else {
            // The body of a buffered wrapper must reach past its second word, which is read below
            // as the inner length.
            if (hdr->length < 8) {
                if (f->status < ASM_ERROR)
                    f->status = ASM_ERROR;
                return nullptr;
            }
            uint64_t inner_len = get_be32(*body + 4);
            // The length comes from the stream, so it is bounded before it decides how much memory
            // is requested.
            if (inner_len > ASDF_MAX_INNER) {
                if (f->status < ASM_ERROR)
                    f->status = ASM_ERROR;
                return nullptr;
            }
            // The output must not be the buffer the section itself lies in.
            if (in_buffer(*outs[next], *body) || in_buffer(*outs[next], hdr))
                next ^= 1;
            asm_secbuf *out = outs[next];
            // The room is the inner body, the codec's own extra and an 8-byte header. For type
            // 0x1600 and an inner length of 1000 that is 1000 + 512 + 8 = 1520.
            uint64_t need = inner_len + e->extra + 8;
            if (!asm_secbuf_reserve(out, need)) {
                f->status = ASM_ERROR;
                return nullptr;
            }
            auto *oh = reinterpret_cast<asdf_hdr *>(out->data);
            // Before the call the output header's length holds the room behind it. That is taken
            // from the buffer's real size, which can exceed need when an earlier, larger buffer is
            // reused.
            oh->length = static_cast<uint32_t>(out->size - 8);
            inner = e->unwrap(hdr, *body, oh, f);
            // The inner section now lies in this buffer, so the following output has to go to the
            // other one.
            next ^= 1;
        }
        if (!inner)
            return nullptr;
        *body = reinterpret_cast<unsigned char *>(inner + 1);
        hdr = inner;
    }
    // This is reached only when hdr was absent on entry, as a failed unwrap has already returned
    // inside the loop.
    return nullptr;
}

asdf_hdr *asdf_wrap_chain(asdf_hdr *hdr, const asdf_wrapper *from, const asdf_wrapper *to,
                          fhandle_t *f, void **source, asm_secbuf *outs[2], uint32_t *header_total,
                          bool *nomem)
{
    *nomem = false;
    int next = 0;
    asdf_hdr *cur = hdr;
    const uint32_t body_length = hdr->length;  // a CRC turns hdr to network order
    for (const asdf_wrapper *w = from; w && w != to; w = w->next) {
        // The length tested is that of the section as wrapped so far, not the original body. A
        // wrapper with a minimum of 128 is passed over for a section of 100 bytes, and the chain
        // goes on.
        if (cur->length < w->min_length)
            continue;
        // Only CRCs keep a body apart, and the AES wrapper reads it apart
        // as the first: any other wrapper finds it in its place.
        const bool apart = *source && *source != reinterpret_cast<void *>(1);
        if (apart && w->wrap != asdf_posixcrc_wrap && (cur != hdr || w->wrap != asdf_aesasm_wrap)) {
            // The caller's buffer needs room for the whole body behind hdr. Clearing *source
            // afterwards tells the later wrappers and the writer that the body is now in its
            // place.
            std::memcpy(hdr + 1, *source, body_length);
            *source = nullptr;
        }
        asdf_hdr *r;
        if (w->in_place) {
            r = w->wrap(cur, nullptr, f, source);
        } else {
            // Both the current section and a body kept apart are inputs, so neither may lie in the
            // buffer about to be written.
            if (in_buffer(*outs[next], cur) || (*source && *source != reinterpret_cast<void *>(1) &&
                                                in_buffer(*outs[next], *source)))
                next ^= 1;
            asm_secbuf *out = outs[next];
            // For 100000 bytes and Compress_wrapper this is 100000 * 100 / 100 + 512 = 100512. The
            // product is taken in 64 bits so that it can't wrap.
            uint64_t size = uint64_t(cur->length) * w->buffer_percent / 100 + w->slack;
            if (!asm_secbuf_reserve(out, size + 72)) {
                *nomem = true;
                return nullptr;
            }
            // The 56 bytes left in front give later in-place wrappers space to put their headers
            // before this one; each CRC takes 12. With the 8-byte header the body starts at 64,
            // which is what room subtracts.
            auto *oh = reinterpret_cast<asdf_hdr *>(out->data + 56);
            uint64_t room = out->size - 64;
            oh->length = room > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(room);
            r = w->wrap(cur, oh, f, source);
            // The buffers change over only if the wrapper really produced its output here. If it
            // handed back its input, this buffer is still free for the next wrapper.
            if (r == oh)
                next ^= 1;
        }
        if (f && f->status >= ASM_ERROR)
            return nullptr;  // a wrapper refused to let the section go on
        // Either result means the wrapper wasn't applied: the section goes on as it was and no
        // header bytes are counted.
        if (!r || r == cur)
            continue;
        *header_total += w->header_bytes;
        cur = r;
    }
    return cur;
}

void asdf_post_no_memory()
{
    // With Quit set, asdf_write_wrapped refuses any later section before writing a byte.
    Quit = 1;
    msg_post(MSG_STDERR, msg_create(183110, 55000,
                                    "Write failed: Unable to allocate sufficient memory. "
                                    "Terminating the operation."));
}

bool asdf_write_wrapped(XDR *xdrs, asdf_hdr *cur, uint32_t header_total, uint32_t typevers,
                        fhandle_t *f, void *source)
{
    debug_header("\tpost-rewrap (if any wrappers):", cur);
    uint32_t split = 0;
    // A missing f counts as bucketed. The type is the caller's original one, not that of the
    // outermost wrapper: a plain data section gives 8 + 4 = 12, and one under a single CRC gives
    // 20 + 4 = 24.
    if (!f || !f->bucketless)
        split = header_total + (typevers == ASDF_DATA_TYPE ? 4 : 0);
    bool ok = !Quit;
    if (ok && source && source != ASDF_IMMEDIATE) {
        if (split == 0) {
            // The in-place wrappers' headers precede the body apart.
            ok = asdf_write_section_from(xdrs, cur, header_total, source);
        } else {
            // Buckets are cut from one run of bytes: the body joins its
            // headers in the room the caller keeps for it.
            std::memcpy(reinterpret_cast<unsigned char *>(cur) + header_total, source,
                        cur->length + 8 - header_total);
            ok = asdf_write_section(xdrs, split, cur, nullptr);
        }
    } else if (ok) {
        ok = asdf_write_section(xdrs, split, cur, source);
    }
    // A Quit that was already set on entry also ends here, without a write having been tried.
    if (!ok) {
        Quit = 1;
        DPRINTF(1, "asdf_output_section1: Write failed. Quit is TRUE.\n");
        return false;
    }
    return true;
}

void asdf_debug_unwrapped(uint32_t typevers, uint32_t length)
{
    asdf_hdr h{typevers, length};
    debug_header("\tpre-rewrap (if any wrappers):", &h);
}

bool asdf_output_section1(XDR *xdrs, unsigned char *data, uint32_t length, uint32_t typevers,
                          fhandle_t *f, const asdf_wrapper *chain, void *source)
{
    asm_t *a = get_asm_t_varp();
    // The header is built in the 8 bytes in front of data, so the caller's buffer is written to
    // even with no chain.
    auto *hdr = reinterpret_cast<asdf_hdr *>(data) - 1;
    hdr->typevers = typevers;
    hdr->length = length;
    debug_header("\tpre-rewrap (if any wrappers):", hdr);

    asm_secbuf *outs[2] = {&a->buf2, &a->buf3};
    // The count starts with the section's own header, and each wrapper applied adds its own.
    uint32_t header_total = 8;
    bool nomem = false;
    // source is passed by address because the chain may join the body to its header and clear it;
    // the write below must use the updated value.
    asdf_hdr *cur = asdf_wrap_chain(hdr, chain, nullptr, f, &source, outs, &header_total, &nomem);
    // Only the lack of memory is reported here. When a wrapper refused the section, f->status
    // already carries the error and Quit is left alone.
    if (!cur) {
        if (nomem)
            asdf_post_no_memory();
        return false;
    }
    return asdf_write_wrapped(xdrs, cur, header_total, typevers, f, source);
}

bool asdf_output_section(XDR *xdrs, unsigned char *data, uint32_t length, uint32_t typevers,
                         fhandle_t *f, const asdf_wrapper *chain)
{
    return asdf_output_section1(xdrs, data, length, typevers, f, chain, nullptr);
}
