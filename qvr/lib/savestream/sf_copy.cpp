// Save-stream copy and stub mode, and the reader that regenerates the full stream.
#include "qvr/lib/savestream/sf_copy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "messages/debug.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/clientattr.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

constexpr uint32_t kFront = 64;             // header room in front of a rebuilt body
constexpr uint64_t kHeadWindow = 4u << 20;  // largest save-file header read
constexpr uint64_t kRewrapSlack = 65536;    // wrapper bytes beyond twice the body

objstr_args *ctx()
{
    return static_cast<objstr_args *>(get_asm_t_varp()->objstr_args);
}

// The copy runs only while an encoding stream is attached. The public objstr_dup_* calls take null
// here as success, so a save without a copy goes on unchanged.
objstr_args *active()
{
    objstr_args *oa = ctx();
    return oa && oa->oa_dh_xdrs && oa->oa_dh_xdrs->x_op == XDR_ENCODE ? oa : nullptr;
}

// XDR pads opaque data to a multiple of 4: 5 becomes 8 and 8 stays 8. Above 0xFFFFFFFC the sum
// wraps to 0, which stub_element rejects as too short.
uint32_t rnd4(uint32_t n)
{
    return (n + 3u) & ~3u;
}

uint32_t be32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The regeneration buffer holds at least n bytes (grown in steps).
bool reserve(objstr_args *oa, uint64_t n)
{
    if (n <= oa->oa_hm_size)
        return true;
    uint64_t size = oa->oa_hm_size;
    while (size < n)
        size += OBJSTR_HM_STEP;
    // oa_hm_size has 32 bits, so a larger buffer could not be recorded.
    if (size > 0xFFFFFFFFu)
        return false;
    // The old pointer is replaced only after success; when realloc fails, the old buffer is still
    // valid and still owned by oa.
    char *p = static_cast<char *>(realloc(oa->oa_hm_buffpp, size));
    if (!p)
        return false;
    oa->oa_hm_buffpp = p;
    oa->oa_hm_size = static_cast<uint32_t>(size);
    return true;
}

// Runs enc into the regeneration buffer sized for `need` bytes.
template <typename F>
bool regen(objstr_args *oa, uint64_t need, F enc)
{
    if (!reserve(oa, need))
        return false;
    XDR mx{};
    __qjmo_xdrmem_create(&mx, oa->oa_hm_buffpp, static_cast<int>(oa->oa_hm_size), XDR_ENCODE);
    bool ok = enc(&mx);
    // The length is what was really encoded, so `need` only has to be an upper bound. After a
    // failed encode it is 0 and the reader finds nothing to hand out.
    oa->oa_hm_len = ok ? XDR_GETPOS(&mx) : 0;
    oa->oa_hm_off = 0;
    XDR_DESTROY(&mx);
    return ok;
}

// Decodes one element at the reader's position in ssid.dh through a memory
// window of at most cap bytes, so that every count is checked against what
// the file still holds before anything is allocated.
template <typename T>
bool decode_at(objstr_args *oa, bool_t (*f)(XDR *, T *), T *obj, uint64_t cap)
{
    FILE *fp = oa->oa_rv_fp;
    off_t pos = ftello(fp);
    if (pos < 0 || fseeko(fp, 0, SEEK_END) != 0)
        return false;
    off_t end = ftello(fp);
    if (end < pos || fseeko(fp, pos, SEEK_SET) != 0)
        return false;
    uint64_t n = static_cast<uint64_t>(end - pos);
    if (n > cap)
        n = cap;
    std::vector<char> w(n ? n : 1);
    if (n && fread(w.data(), 1, n, fp) != n)
        return false;
    XDR mx{};
    __qjmo_xdrmem_create(&mx, w.data(), static_cast<int>(n), XDR_DECODE);
    bool ok = f(&mx, obj);
    uint32_t used = ok ? XDR_GETPOS(&mx) : 0;
    XDR_DESTROY(&mx);
    // The file is left just behind the bytes the filter consumed, not behind the window, so the
    // next element starts in the right place. After a failed decode `used` is 0 and the position
    // is back where it was.
    return fseeko(fp, pos + static_cast<off_t>(used), SEEK_SET) == 0 && ok;
}

// Bytes of ssid.dh after the reader's position; 0 when it cannot tell.
uint64_t remaining(objstr_args *oa)
{
    FILE *fp = oa->oa_rv_fp;
    off_t pos = ftello(fp);
    if (pos < 0 || fseeko(fp, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(fp);
    // The position must be restored, because the next decode_at starts from wherever the file
    // stands.
    if (fseeko(fp, pos, SEEK_SET) != 0 || end < pos)
        return 0;
    return static_cast<uint64_t>(end - pos);
}

// Gives decode_at a single object to pass to xdr_body. The length is filled in beforehand from the
// section header; it is not read from the stream again.
struct body_t {
    uint32_t length;
    char *bytes;
};

bool_t xdr_body(XDR *x, body_t *b)
{
    return b->length == 0 || __qjmo_xdr_opaque(x, b->bytes, b->length);
}

// Descriptor 0 is valid, so -1 marks "closed"; this makes repeated calls harmless. The fhandle is
// ended while its descriptor is still open.
void close_file(objstr_args *oa)
{
    if (oa->oa_sf_fd >= 0) {
        fhandle_end(&oa->oa_fh);
        close(oa->oa_sf_fd);
    }
    oa->oa_sf_fd = -1;
}

bool head_element(objstr_args *oa)
{
    sfhead head{};
    if (!decode_at(oa, xdr_sfhead, &head, kHeadWindow)) {
        xdr_sfhead(&__xdr, &head);
        DPRINTF(0, "ERROR: save file header in ssid.dh does not decode\n");
        return false;
    }
    objstr_dump_sf_hdr(&head);
    // The end marker puts nothing into the buffer. The state change alone makes the reader produce
    // the closing word.
    if (!head.sf_more) {
        oa->oa_state = OBJSTR_END;
        close_file(oa);
        return true;
    }
    char *path = objstr_restored_path(oa->oa_prefix, head.sf_saverec.sr_filename);
    if (!path) {
        DPRINTF(0, "ERROR: save file name '%s' leaves the restore directory\n",
                head.sf_saverec.sr_filename ? head.sf_saverec.sr_filename : "");
        xdr_sfhead(&__xdr, &head);
        return false;
    }
    // stub_element opens the path only when no descriptor is open. If the previous file stayed
    // open here, the stubs of the new one would be filled with the old file's bytes.
    close_file(oa);
    free(oa->oa_sf_fpathpp);
    oa->oa_sf_fpathpp = path;
    // Sizing and encoding run the same filter, so both see the header without the session's
    // override and hook and agree on the length.
    uint64_t need = __qjmo_xdr_sizeof(reinterpret_cast<xdrproc_t>(_objstr_dup_sf_hdr), &head);
    bool ok = need > 0 && regen(oa, need, [&](XDR *mx) { return _objstr_dup_sf_hdr(mx, &head); });
    xdr_sfhead(&__xdr, &head);
    if (ok)
        oa->oa_state = OBJSTR_EXPECT_SECT;
    return ok;
}

// Rebuilds a section that was saved as a stub: reads the file bytes back from the restored file,
// puts the relative offset in front for file data, and sends the result through the same kinds of
// wrappers the stub's map names.
bool stub_element(objstr_args *oa, const asdf_hdr &h)
{
    objstr_stub st{};
    // The header keeps the replaced section's length; the body is the stub.
    if (rnd4(h.length) <= OBJSTR_STUB_SIZE_BYTES ||
        !decode_at(oa, xdr_objstr_stub, &st, OBJSTR_STUB_SIZE_BYTES)) {
        DPRINTF(0, "ERROR: bad stub section in ssid.dh\n");
        return false;
    }
    bool data = st.base_asdf_typevers == QVR_ASDF_FILE_DATA_TYPE;
    // A file data body starts with a 4-byte relative offset that is not part of the file: 1000
    // file bytes make a body of 1004. The sum is done in 64 bits so that it cannot wrap.
    uint64_t body = uint64_t{st.dt_file_bytes_written_bdy_len} + (data ? 4 : 0);
    if (body > ASDF_SECTION_MAX) {
        DPRINTF(0, "ERROR: stub of %u bytes is too long\n", st.dt_file_bytes_written_bdy_len);
        return false;
    }
    if (oa->oa_sf_fd < 0) {
        // The restored tree may hold links planted since: never follow one.
        int fd = open(oa->oa_sf_fpathpp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            DPRINTF(0, "ERROR: open(%s) failed\n", oa->oa_sf_fpathpp);
            return false;
        }
        oa->oa_sf_fd = fd;
        fhandle_init(&oa->oa_fh, fd);
        oa->oa_fh.bucketless = 1;
    }
    // Nothing is allocated for bytes the restored file does not have, nor
    // for a stream length no rewrapping of the body can reach.
    struct stat fst;
    uint32_t want = st.dt_file_bytes_written_bdy_len;
    uint64_t have = fstat(oa->oa_sf_fd, &fst) == 0 && fst.st_size > 0
                        ? static_cast<uint64_t>(fst.st_size)
                        : 0;
    // The offset is tested first so that the subtraction cannot go below zero. With a file of 5000
    // bytes and an offset of 4096, 904 bytes are left and a stub wanting 1000 fails. A failed
    // fstat counts as an empty file.
    if (st.dt_file_pre_write_bdy_offset > have || want > have - st.dt_file_pre_write_bdy_offset) {
        DPRINTF(0, "ERROR: read(%du bytes) gave %lu bytes\n", want,
                static_cast<unsigned long>(have > st.dt_file_pre_write_bdy_offset
                                               ? have - st.dt_file_pre_write_bdy_offset
                                               : 0));
        oa->oa_state = OBJSTR_END;
        return false;
    }
    if (rnd4(h.length) > 2 * body + kRewrapSlack) {
        DPRINTF(0, "ERROR: stub of %u bytes stands for a section of %u\n", want, h.length);
        return false;
    }
    auto *space = static_cast<unsigned char *>(malloc(kFront + body + 8));
    if (!space)
        return false;
    unsigned char *p = space + kFront;
    if (data) {
        // Big-endian, the byte order in which be32 took this word from the body at save time.
        uint32_t w = st.holey_rel_offset;
        p[0] = static_cast<unsigned char>(w >> 24);
        p[1] = static_cast<unsigned char>(w >> 16);
        p[2] = static_cast<unsigned char>(w >> 8);
        p[3] = static_cast<unsigned char>(w);
    }
    ssize_t got = want ? pread(oa->oa_sf_fd, p + (data ? 4 : 0), want,
                               static_cast<off_t>(st.dt_file_pre_write_bdy_offset))
                       : 0;
    if (got != static_cast<ssize_t>(want)) {
        DPRINTF(0, "ERROR: read(%du bytes) gave %lu bytes\n", want,
                static_cast<unsigned long>(got < 0 ? 0 : got));
        free(space);
        oa->oa_state = OBJSTR_END;
        return false;
    }
    asdf_wrapper *chain = objstr_build_wrapper_list(st.asm_wrappers_mapp);
    // Room for the 8-byte section header, the padded body and 64 spare bytes; the exact length is
    // checked afterwards.
    bool ok = regen(oa, 8 + uint64_t{rnd4(h.length)} + 64, [&](XDR *mx) {
        return asdf_output_section1(mx, p, static_cast<uint32_t>(body), st.base_asdf_typevers,
                                    &oa->oa_fh, chain, nullptr);
    });
    objstr_free_wrapper_list(chain);
    free(space);
    // The rebuilt section must take the room the stub stood for.
    if (ok && oa->oa_hm_len != 8 + rnd4(h.length)) {
        DPRINTF(0, "ERROR: rebuilt section of %u bytes for a stub of %u\n", oa->oa_hm_len,
                8 + rnd4(h.length));
        ok = false;
    }
    return ok;
}

// Handles one section of the current save file: an end header, a stub to rebuild, or a plain
// section whose header and body are passed on as they are.
bool section_element(objstr_args *oa)
{
    asdf_hdr h{};
    if (!decode_at(oa, xdr_asdf_hdr, &h, 8)) {
        DPRINTF(0, "ERROR: section header in ssid.dh does not decode\n");
        return false;
    }
    objstr_dump_sf_asdf_hdr(&h);
    // A type below 256 closes the section list. Only its header is emitted, no body is read, and
    // the next element must be the checksum.
    if (h.typevers < 256) {
        oa->oa_state = OBJSTR_EXPECT_CHKSUM;
        return regen(oa, 8, [&](XDR *mx) { return _objstr_dup_sf_asdf_hdr(mx, &h); });
    }
    if (h.typevers == OBJSTR_STUB_TYPE)
        return stub_element(oa, h);
    // Both limits are checked before the allocation, so a damaged length cannot ask for more
    // memory than the file has bytes left.
    if (h.length > ASDF_SECTION_MAX || h.length > remaining(oa))
        return false;
    char *body = static_cast<char *>(malloc(h.length ? h.length : 1));
    if (!body)
        return false;
    body_t b{h.length, body};
    // The window includes the padding, since the opaque filter consumes it too: a body of 5 bytes
    // takes 8 from the file.
    bool ok = decode_at(oa, xdr_body, &b, rnd4(h.length)) &&
              regen(oa, 8 + uint64_t{rnd4(h.length)}, [&](XDR *mx) {
                  return _objstr_dup_sf_asdf_hdr(mx, &h) &&
                         _objstr_dup_sf_asdf_bdy(mx, body, h.length);
              });
    free(body);
    return ok;
}

// Passes the stored checksum on without comparing it to the regenerated data. Another save file
// header or the end marker must follow.
bool checksum_element(objstr_args *oa)
{
    uint32_t sum = 0;
    if (!decode_at(oa, xdr_checksum, &sum, 4))
        return false;
    oa->oa_state = OBJSTR_EXPECT_HDR;
    return regen(oa, 4, [&](XDR *mx) { return _objstr_dup_sf_checksum(mx, sum); });
}

// Produces at most one element per call. The states run header, sections, checksum and back to
// header until a header without sf_more ends the stream. True with an empty buffer is possible, at
// that end.
bool refill(objstr_args *oa)
{
    switch (oa->oa_state) {
    case OBJSTR_EXPECT_HDR:
        return head_element(oa);
    case OBJSTR_EXPECT_SECT:
        return section_element(oa);
    case OBJSTR_EXPECT_CHKSUM:
        return checksum_element(oa);
    default:
        return false;
    }
}

// Looks the stream offset up in ssid.di from the start and moves ssid.dh to the matching header.
// Only an exact match counts, so a jump can land only on the start of a recorded save file, not
// inside one.
bool reposition(objstr_args *oa, uint64_t o)
{
    if (fseek(oa->oa_di_fp, 0, SEEK_SET) != 0)
        return false;
    XDR dx{};
    xdrstdio_create(&dx, oa->oa_di_fp, XDR_DECODE);
    objstr_di_entry e{};
    bool found = false;
    while (xdr_objstr_di_entry(&dx, &e)) {
        if (e.ss_offset == o) {
            found = true;
            break;
        }
    }
    XDR_DESTROY(&dx);
    if (!found) {
        DPRINTF(0, "ERROR: !di_match_found\n");
        return false;
    }
    if (fseeko(oa->oa_rv_fp, static_cast<off_t>(e.dh_offset), SEEK_SET) != 0) {
        DPRINTF(0, "ERROR: fseek() on ssid.dh failed\n");
        return false;
    }
    // State changes only after both the lookup and the seek have succeeded, so an offset that is
    // not in the index leaves the old position usable.
    oa->oa_key = o;
    oa->oa_dh_off = e.dh_offset;
    oa->oa_pos = o;
    // Bytes still buffered belong to the old position and must not be handed out at the new one.
    oa->oa_hm_len = oa->oa_hm_off = 0;
    oa->oa_state = OBJSTR_EXPECT_HDR;
    oa->oa_positioned = 1;
    close_file(oa);
    return true;
}

const unsigned char *map_of()
{
    objstr_args *oa = ctx();
    return oa ? oa->asm_wrappers_mapp : nullptr;
}

}  // namespace

// Overwrites every field without releasing anything, so it is for fresh arguments only; call
// objstr_args_release first on used ones. The descriptor must be -1 because close_file would take
// 0 for an open file.
void objstr_args_init(objstr_args *oa)
{
    *oa = objstr_args{};
    oa->oa_variant = "hm";
    oa->oa_sf_fd = -1;
}

void objstr_args_release(objstr_args *oa)
{
    if (!oa)
        return;
    close_file(oa);
    free(oa->oa_hm_buffpp);
    oa->oa_hm_buffpp = nullptr;
    oa->oa_hm_size = oa->oa_hm_len = oa->oa_hm_off = 0;
    free(oa->oa_sf_fpathpp);
    oa->oa_sf_fpathpp = nullptr;
    oa->oa_positioned = 0;
}

bool objstr_mode()
{
    return active() != nullptr;
}

bool_t xdr_objstr_di_entry(XDR *xdrs, objstr_di_entry *e)
{
    return __qjmo_xdr_uint64_t(xdrs, &e->ss_offset) && __qjmo_xdr_uint64_t(xdrs, &e->dh_offset);
}

// The field order is the stub's layout in ssid.dh and serves both directions. It takes 8 + 4 + 4 +
// 4 + 4 = 24 bytes, and the size constant used in the offset arithmetic has to agree with that.
bool_t xdr_objstr_stub(XDR *xdrs, objstr_stub *s)
{
    return __qjmo_xdr_uint64_t(xdrs, &s->dt_file_pre_write_bdy_offset) &&
           __qjmo_xdr_uint32_t(xdrs, &s->dt_file_bytes_written_bdy_len) &&
           __qjmo_xdr_uint32_t(xdrs, &s->holey_rel_offset) &&
           __qjmo_xdr_uint32_t(xdrs, &s->base_asdf_typevers) &&
           __qjmo_xdr_opaque(xdrs, reinterpret_cast<char *>(s->asm_wrappers_mapp), 4);
}

bool_t _objstr_dup_sf_hdr(XDR *x, sfhead *head)
{
    // The header filter consults the session's save-time override and start
    // hook; the copy keeps the header's own values.
    if (!x || !head)
        return FALSE;
    qvr_t *t = get_qvr_t_varp();
    int64_t savetime = t->sc.sc_savetime;
    auto hook = t->sc.sf_start_hook;
    t->sc.sc_savetime = 0;
    t->sc.sf_start_hook = nullptr;
    bool_t ok = xdr_sfhead(x, head);
    // Both session fields are put back whether or not the filter succeeded; otherwise the rest of
    // the save would run without its override and hook.
    t->sc.sc_savetime = savetime;
    t->sc.sf_start_hook = hook;
    return ok;
}

bool_t _objstr_dup_sf_asdf_hdr(XDR *x, const asdf_hdr *h)
{
    if (!x || !h)
        return FALSE;
    asdf_hdr c = *h;
    return xdr_asdf_hdr(x, &c);
}

bool_t _objstr_dup_sf_asdf_bdy(XDR *x, const void *body, uint32_t n)
{
    // Tested before the pointers, so an empty section may come with an absent body.
    if (n == 0)
        return TRUE;
    return x && body && __qjmo_xdr_opaque(x, static_cast<char *>(const_cast<void *>(body)), n);
}

bool_t _objstr_dup_sf_checksum(XDR *x, uint32_t sum)
{
    return x && xdr_checksum(x, &sum);
}

void objstr_dump_sf_hdr(const sfhead *head)
{
    if (!head || !qj_debug_on(9))
        return;
    const saverec &r = head->sf_saverec;
    DPRINTF(9,
            "objstr sf_hdr: sf_more=%d sf_magic=0x%llx sf_chksumtype=%llu sr_id=%llu "
            "sr_size=%llu sr_savetime=%lld sr_appid=%u sr_catype=%llu sr_filename=%s\n",
            static_cast<int>(head->sf_more), static_cast<unsigned long long>(head->sf_magic),
            static_cast<unsigned long long>(head->sf_chksumtype),
            static_cast<unsigned long long>(r.sr_id), static_cast<unsigned long long>(r.sr_size),
            static_cast<long long>(r.sr_savetime), r.sr_appid,
            static_cast<unsigned long long>(r.sr_catype), r.sr_filename ? r.sr_filename : "(null)");
}

void objstr_dump_sf_asdf_hdr(const asdf_hdr *h)
{
    if (!h || !qj_debug_on(9))
        return;
    DPRINTF(9, "objstr asdf_hdr: typevers=0x%x length=%u\n", h->typevers, h->length);
}

// Returns 1 when the header is copied or no copy is running, 0 when the copy fails and -1 when the
// index entry cannot be written. An absent header or one without sf_more writes the end marker and
// flushes.
int objstr_dup_sf_hdr(sfhead *head)
{
    objstr_args *oa = active();
    if (!oa)
        return 1;
    XDR *x = oa->oa_dh_xdrs;
    if (!head || !head->sf_more) {
        bool_t no = FALSE;
        if (!__qjmo_xdr_bool(x, &no))
            return 0;
        if (xdrfr_is_frstream(x))
            xdrfr_flush(x, nullptr, 0);
        if (oa->oa_dh_fp)
            fflush(oa->oa_dh_fp);
        return 1;
    }
    if (oa->oa_stub && oa->oa_di_fp) {
        if (oa->oa_dh_fp)
            fflush(oa->oa_dh_fp);
        // Must be taken before the header is written, as the entry points at the header's first
        // byte. The position in the full stream is the position here plus all bytes saved by stubs
        // so far: at 5000 with 300000 stubbed, the entry is {305000, 5000}.
        uint64_t pos = XDR_GETPOS(x);
        objstr_di_entry e{pos + oa->objstr_sv_dh_net_num_bytes_stubbed, pos};
        XDR dx{};
        xdrstdio_create(&dx, oa->oa_di_fp, XDR_ENCODE);
        bool ok = xdr_objstr_di_entry(&dx, &e);
        XDR_DESTROY(&dx);
        if (!ok || fflush(oa->oa_di_fp) != 0) {
            DPRINTF(0, "ERROR: fwrite() to ssid.di failed\n");
            return -1;
        }
    }
    objstr_dump_sf_hdr(head);
    return _objstr_dup_sf_hdr(x, head) ? 1 : 0;
}

bool objstr_dup_sf_asdf_hdr(const asdf_hdr *h)
{
    objstr_args *oa = active();
    if (!oa)
        return true;
    objstr_dump_sf_asdf_hdr(h);
    return _objstr_dup_sf_asdf_hdr(oa->oa_dh_xdrs, h);
}

bool objstr_dup_sf_asdf_bdy(const void *body, uint32_t length)
{
    objstr_args *oa = active();
    return !oa || ((body || length == 0) && _objstr_dup_sf_asdf_bdy(oa->oa_dh_xdrs, body, length));
}

bool objstr_dup_sf_chksum(uint32_t sum)
{
    objstr_args *oa = active();
    return !oa || _objstr_dup_sf_checksum(oa->oa_dh_xdrs, sum);
}

bool objstr_dup_bytes(const void *bytes, uint32_t length)
{
    objstr_args *oa = active();
    if (!oa || length == 0)
        return true;
    // Raw stream bytes, already padded by whoever wrote them.
    return bytes && XDR_PUTBYTES(oa->oa_dh_xdrs, static_cast<const char *>(bytes), length);
}

bool objstr_dup_sf_asdf_sect(const asdf_hdr *h, const void *body)
{
    return objstr_dup_sf_asdf_hdr(h) && objstr_dup_sf_asdf_bdy(body, h ? h->length : 0);
}

bool objstr_do_sf_asdf_sect_stub(const asdf_hdr *base, const asdf_hdr *stream)
{
    objstr_args *oa = active();
    if (!oa || !base || !stream || !oa->oa_stub)
        return false;
    if (base->typevers < 256 || stream->typevers < 256)
        return false;
    if (base->typevers != QVR_ASDF_FILE_DATA_TYPE && base->typevers != QVR_ASDF_NT_BACKUP_API_DATA)
        return false;
    // A stub must be strictly shorter than the padded body it replaces. This also keeps the count
    // of stubbed bytes from going below zero: a length of 21 pads to 24 and gains nothing over a
    // 24-byte stub.
    return rnd4(stream->length) > OBJSTR_STUB_SIZE_BYTES;
}

// Writes a stub instead of the section's body. `base` describes the data before wrapping and
// `stream` the section as it stands in the save stream. The file handle's offset must still be
// just behind the bytes of this section.
bool objstr_stub_sf_asdf_bdy(const asdf_hdr *base, const unsigned char *base_body,
                             const fhandle_t *f, const asdf_hdr *stream)
{
    objstr_args *oa = active();
    if (!oa)
        return true;
    if (!base || !stream || !f)
        return false;
    if (base->typevers == QVR_ASDF_NT_BACKUP_API_DATA) {
        DPRINTF(0, "ERROR: QVR_ASDF_NT_BACKUP_API_DATA not supported\n");
        return false;
    }
    if (base->typevers != QVR_ASDF_FILE_DATA_TYPE || base->length < 4 || !base_body)
        return false;
    objstr_stub st{};
    st.dt_file_bytes_written_bdy_len = base->length - 4;
    if (f->offset < st.dt_file_bytes_written_bdy_len)
        return false;
    // The offset has already moved past the data, so the start is found by going back: a base
    // length of 1004 means 1000 file bytes, and with the offset at 5000 they began at 4000.
    st.dt_file_pre_write_bdy_offset = f->offset - st.dt_file_bytes_written_bdy_len;
    st.holey_rel_offset = be32(base_body);
    st.base_asdf_typevers = base->typevers;
    // The map is copied as it stands now, so it must already name the wrappers used for this
    // section; the reader rebuilds the chain from this copy.
    memcpy(st.asm_wrappers_mapp, oa->asm_wrappers_mapp, 4);
    // The header keeps the length of the replaced section, not of the stub, since the reader needs
    // it to check the rebuilt section.
    asdf_hdr h{OBJSTR_STUB_TYPE, stream->length};
    XDR *x = oa->oa_dh_xdrs;
    if (!_objstr_dup_sf_asdf_hdr(x, &h) || !xdr_objstr_stub(x, &st))
        return false;
    // Counted only after both writes succeeded. Later index entries rest on this sum: a stream
    // length of 1001 adds 1004 - 24 = 980. The 8-byte headers are in both streams and cancel out.
    oa->objstr_sv_dh_net_num_bytes_stubbed += rnd4(stream->length) - OBJSTR_STUB_SIZE_BYTES;
    return true;
}

bool objstr_dup_or_stub_sf_asdf_sect(const asdf_hdr *base, const unsigned char *base_body,
                                     const fhandle_t *f, const asdf_hdr *stream,
                                     const unsigned char *stream_body)
{
    if (!active())
        return true;
    if (objstr_do_sf_asdf_sect_stub(base, stream))
        return objstr_stub_sf_asdf_bdy(base, base_body, f, stream);
    return objstr_dup_sf_asdf_sect(stream, stream_body);
}

// One-byte codes let the wrapper types fit into the stub's 4-byte map. They are stored in ssid.dh,
// so changing a code would make existing stubs rebuild wrongly. 255 stands for a type without a
// code.
int objstr_asdf_type_map(uint32_t type)
{
    switch (type) {
    case 0:
        return 0;
    case 0x1900:
        return 1;
    case ASDF_CV_TYPE:
        return 2;
    case ASDF_CRC1_TYPE:
        return 3;
    default:
        return 255;
    }
}

// Inverse of objstr_asdf_type_map. The result is 64 bits wide so that -1 for an unknown code
// cannot be mistaken for a 32-bit type.
int64_t objstr_asdf_type_unmap(int code)
{
    switch (code) {
    case 0:
        return 0;
    case 1:
        return 0x1900;
    case 2:
        return ASDF_CV_TYPE;
    case 3:
        return ASDF_CRC1_TYPE;
    default:
        return -1;
    }
}

// Records a wrapper in the first free slot and returns the slot, or -1 for an unmapped type or
// when the three usable slots are taken. The fourth byte of the map is not used here.
int objstr_set_asm_wrapper(uint32_t type)
{
    objstr_args *oa = ctx();
    int code = objstr_asdf_type_map(type);
    if (!oa || code == 0 || code == 255)
        return -1;
    for (int slot = 0; slot < 3; ++slot) {
        if (oa->asm_wrappers_mapp[slot] == 0) {
            oa->asm_wrappers_mapp[slot] = static_cast<unsigned char>(code);
            return slot;
        }
    }
    return -1;
}

// Slots are not released one by one. Without this call old codes would go into later stubs, and a
// fourth registration would fail.
void objstr_clear_asm_wrappers_map()
{
    if (objstr_args *oa = ctx())
        memset(oa->asm_wrappers_mapp, 0, 4);
}

void objstr_list_asm_wrappers_map()
{
    if (const unsigned char *m = map_of())
        DPRINTF(3, "asm wrappers map: %u %u %u %u\n", m[0], m[1], m[2], m[3]);
}

asdf_wrapper *objstr_build_wrapper_list(const unsigned char map[4])
{
    if (!map)
        return nullptr;
    asdf_wrapper *head = nullptr, **slot = &head;
    // Walks the slots backwards, so the wrapper recorded last heads the chain: the map {2, 1, 0,
    // 0} gives Aes_wrapper followed by Compress_wrapper.
    for (int i = 2; i >= 0; --i) {
        const asdf_wrapper *model = nullptr;
        switch (map[i]) {
        case 0:
            continue;
        case 1:
            model = &Aes_wrapper;
            break;
        case 2:
            model = &Compress_wrapper;
            break;
        case 3:
            model = &PosixCRC_wrapper;
            break;
        default:
            objstr_free_wrapper_list(head);
            return nullptr;
        }
        // Each node is a copy, because `next` is changed and the shared models must stay as they
        // are. The caller frees the chain with objstr_free_wrapper_list.
        auto *w = static_cast<asdf_wrapper *>(malloc(sizeof(asdf_wrapper)));
        if (!w) {
            objstr_free_wrapper_list(head);
            return nullptr;
        }
        *w = *model;
        w->next = nullptr;
        *slot = w;
        slot = &w->next;
    }
    return head;
}

void objstr_free_wrapper_list(asdf_wrapper *chain)
{
    while (chain) {
        asdf_wrapper *n = chain->next;
        free(chain);
        chain = n;
    }
}

// Every condition must hold: the header magic, ASDF attributes, a supported kind of file, one of
// two attribute types, no backslash in the name and one of three application ids. A missing name
// passes the backslash test.
bool objstr_compat_sf(const sfhead *head, const saverec *rec, const uca *cattr)
{
    if (!head || !rec || !cattr || head->sf_magic != SF_MAGIC3 || !uca_is_asdf(cattr))
        return false;
    bool kind_ok = uca_is_reg(cattr) || (uca_is_dir(cattr) && !uca_is_dircont(cattr)) ||
                   uca_is_symlink(cattr) || uca_is_hardlink(cattr);
    uint32_t catype = uca_catype(cattr);
    if (!kind_ok || (catype != UCA_UNIX && catype != UCA_FS))
        return false;
    if (rec->sr_filename && strchr(rec->sr_filename, '\\'))
        return false;
    return rec->sr_appid == 1 || rec->sr_appid == 3 || rec->sr_appid == 19;
}

// Lists the refused types only; a type not named here is accepted.
bool objstr_compat_asdf_base_type(uint32_t type)
{
    switch (type) {
    case 0x2500:
    case 0x3200:
    case 0x3400:
    case 0x4400:
    case 0x7200:
    case 0x7300:
    case 0x7400:
        return false;
    default:
        return true;
    }
}

// Joins the restore directory and a saved name into a malloc'd path owned by the caller. Null
// means an empty prefix, a missing name, a ".." component, a path that is too long or no memory.
char *objstr_restored_path(const char *prefix, const char *name)
{
    if (!prefix || !*prefix || !name)
        return nullptr;
    // Any ".." component could climb out of the restore directory.
    for (const char *p = name; *p;) {
        while (*p == '/')
            ++p;
        const char *e = p;
        while (*e && *e != '/')
            ++e;
        // Only a component of exactly two dots is refused; names such as "..a" or "a..b" pass.
        if (e - p == 2 && p[0] == '.' && p[1] == '.')
            return nullptr;
        p = e;
    }
    size_t lp = strlen(prefix), ln = strlen(name);
    // Trailing slashes go, but a prefix of "/" keeps its one character. "/restore/" with "home/a"
    // gives "/restore/home/a".
    while (lp > 1 && prefix[lp - 1] == '/')
        --lp;
    if (lp + 1 + ln >= 12288)
        return nullptr;
    // Room for the prefix, one slash, the name and the ending zero byte.
    char *out = static_cast<char *>(malloc(lp + 2 + ln));
    if (!out)
        return nullptr;
    memcpy(out, prefix, lp);
    size_t k = lp;
    if (name[0] != '/')
        out[k++] = '/';
    memcpy(out + k, name, ln + 1);
    return out;
}

// Reads n bytes of the full stream at offset o. A call that continues where the last one stopped
// may begin in the middle of an element; any other offset must be the start of a save file in the
// index. The count is short only at the end of the stream, then 0; errors give -1.
long objstr_rv_read_dh_stub_file_range(char *buf, uint64_t o, uint64_t n)
{
    objstr_args *oa = ctx();
    if (oa && oa->oa_variant && strcmp(oa->oa_variant, "hd") == 0) {
        DPRINTF(0, "objstr_rv_read_dh_stub_file_range_hd(): not yet re-implemented\n");
        return -1;
    }
    if (!oa || !buf || !oa->oa_rv_fp || !oa->oa_di_fp || !oa->oa_prefix || n > 0x7FFFFFFFu) {
        DPRINTF(0, "ERROR/WARNING: null/invalid input/state\n");
        return -1;
    }
    if (n == 0)
        return 0;
    if ((!oa->oa_positioned || o != oa->oa_pos) && !reposition(oa, o))
        return -1;
    uint64_t done = 0;
    while (done < n) {
        // Buffered bytes go out before the state is looked at, so an element larger than the
        // request is spread over several calls.
        if (oa->oa_hm_off < oa->oa_hm_len) {
            uint64_t k = oa->oa_hm_len - oa->oa_hm_off;
            if (k > n - done)
                k = n - done;
            memcpy(buf + done, oa->oa_hm_buffpp + oa->oa_hm_off, k);
            oa->oa_hm_off += static_cast<uint32_t>(k);
            done += k;
            continue;
        }
        if (oa->oa_state == OBJSTR_DONE)
            break;
        if (oa->oa_state == OBJSTR_END) {
            if (!reserve(oa, 4))
                return -1;
            // A zero word is the XDR form of a false sf_more, which ends the save stream. DONE
            // then keeps it from being produced twice.
            memset(oa->oa_hm_buffpp, 0, 4);
            oa->oa_hm_len = 4;
            oa->oa_hm_off = 0;
            oa->oa_state = OBJSTR_DONE;
            continue;
        }
        if (!refill(oa)) {
            oa->oa_state = OBJSTR_END;
            // The position inside the stream is lost after a failure, so the next call has to go
            // through the index again. Bytes already copied in this call are not reported.
            oa->oa_positioned = 0;
            return -1;
        }
    }
    // Moves on by what was delivered, so the next sequential call matches oa_pos and skips the
    // index search.
    oa->oa_pos += done;
    return static_cast<long>(done);
}
