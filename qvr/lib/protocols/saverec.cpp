// Save-file headers and save records in their historical wire forms, and ASM record lists.
#include "qvr/lib/protocols/saverec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "messages/debug.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/xdr_list.h"
#include "qvr/lib/sessstate/sessstate.h"
#include "rpc/lib/xdr/xdr_mem.h"

namespace {

char Default_uasm[] = "uasm";
idasm Default_id = {Default_uasm, nullptr};

const char *shown(const char *s)
{
    return s ? s : "(null)";
}

void wrap_free(wrapclntrec *w)
{
    free(w->wrapclntrec_val);
    w->wrapclntrec_val = nullptr;
    w->wrapclntrec_len = 0;
}

bool_t u32_wide(XDR *xdrs, uint64_t *v)
{
    uint32_t w = static_cast<uint32_t>(*v);
    if (!__qjmo_xdr_uint32_t(xdrs, &w))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *v = w;
    return TRUE;
}

// The 32-bit save time travels unsigned both ways.
bool_t time32(XDR *xdrs, int64_t *t)
{
    uint32_t w = static_cast<uint32_t>(*t);
    if (!__qjmo_xdr_uint32_t(xdrs, &w))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *t = w;
    return TRUE;
}

void free_name(char **holder)
{
    if (holder) {
        free(*holder);
        free(holder);
    }
}

void idasm_free(idasm *l)
{
    while (l && l != &Default_id) {
        idasm *next = l->id_next;
        free(l->id_str);
        free(l);
        l = next;
    }
}

idasm *idasm_dup(const idasm *l)
{
    idasm *head = nullptr;
    idasm **slot = &head;
    for (; l; l = l->id_next) {
        auto *n = static_cast<idasm *>(calloc(1, sizeof(idasm)));
        if (!n || (l->id_str && !(n->id_str = strdup(l->id_str)))) {
            free(n);
            idasm_free(head);
            return nullptr;
        }
        *slot = n;
        slot = &n->id_next;
    }
    return head;
}

bool_t asmrec_node(XDR *xdrs, asmrec *n)
{
    return xdr_idasm(xdrs, &n->ar_info) &&
           __qjmo_xdr_pointer(xdrs, reinterpret_cast<char **>(&n->ar_name), sizeof(char *),
                              reinterpret_cast<xdrproc_t>(xdr_qvrname));
}

// Bounded like a path: a peer's length word must not size an allocation.
bool_t idasm_node(XDR *xdrs, idasm *n)
{
    return __qjmo_xdr_string(xdrs, &n->id_str, QVRPATH_MAX);
}

bool_t tail_fields(XDR *xdrs, char **filename, fileid *fid, asmrec **ar, uint64_t *catype,
                   clientattr *cattr)
{
    return xdr_qvrpath(xdrs, filename) && xdr_fileid(xdrs, fid) && xdr_asmrec(xdrs, ar) &&
           xdr_u_shorten(xdrs, catype) && xdr_clientattr(xdrs, cattr);
}

bool_t wrap_alloc(char **buf)
{
    *buf = static_cast<char *>(malloc(WRAPCLNTREC_MAX));
    if (*buf)
        return TRUE;
    errno = ENOMEM;
    msg_print(87014, 15000 + ENOMEM, MSG_STDERR,
              "Unable to allocate memory while converting the clear saverec: %s\n", ARGDESC_ERRSTR,
              strerror(ENOMEM));
    return FALSE;
}

// Encodes the record's tail into a new buffer; its length on success.
bool_t wrap_tail(const saverec *clear, wrapclntrec *out)
{
    char *buf;
    if (!wrap_alloc(&buf))
        return FALSE;
    XDR x;
    __qjmo_xdrmem_create(&x, buf, static_cast<int>(WRAPCLNTREC_MAX), XDR_ENCODE);
    uint32_t start = XDR_GETPOS(&x);
    // Encoding reads the record only.
    if (!xdr_saverec_tail(&x, const_cast<saverec *>(clear))) {
        XDR_DESTROY(&x);
        free(buf);
        return FALSE;
    }
    out->wrapclntrec_len = XDR_GETPOS(&x) - start;
    out->wrapclntrec_val = buf;
    XDR_DESTROY(&x);
    return TRUE;
}

bool_t unwrap_tail(const wrapclntrec *in, saverec *clear)
{
    XDR x;
    __qjmo_xdrmem_create(&x, in->wrapclntrec_val, static_cast<int>(in->wrapclntrec_len),
                         XDR_DECODE);
    bool_t ok = xdr_saverec_tail(&x, clear);
    XDR_DESTROY(&x);
    return ok;
}

bool_t known_magic(uint64_t m)
{
    return m == SF_MAGIC1 || m == SF_MAGIC2 || m == SF_MAGIC3 || m == SF_MAGIC4 || m == SF_MAGIC5;
}

bool_t decode_after_magic(XDR *xdrs, sfhead *head);

bool_t decode_head(XDR *xdrs, sfhead *head)
{
    memset(head, 0, sizeof(*head));
    if (!__qjmo_xdr_bool(xdrs, &head->sf_more)) {
        DPRINTF(1, "cannot decode more\n");
        return FALSE;
    }
    if (!head->sf_more)
        return TRUE;
    if (!xdr_u_shorten(xdrs, &head->sf_magic)) {
        DPRINTF(1, "cannot decode numbers\n");
        return FALSE;
    }
    return decode_after_magic(xdrs, head);
}

// The header after its more flag and magic (sf_magic set).
bool_t decode_after_magic(XDR *xdrs, sfhead *head)
{
    if (!xdr_u_shorten(xdrs, &head->sf_chksumtype)) {
        DPRINTF(1, "cannot decode numbers\n");
        return FALSE;
    }
    uint64_t m = head->sf_magic;
    if (!known_magic(m)) {
        DPRINTF(1, "unknown magic number 0x%lx\n", static_cast<unsigned long>(m));
        return FALSE;
    }
    saverec *r = &head->sf_saverec;
    if (m == SF_MAGIC5) {
        DPRINTF(1, "Decoding SF_MAGIC5 saverec.\n");
        DPRINTF(1, "Calling xdr_saverec for CDSF stream.\n");
        if (!xdr_saverec(xdrs, r)) {
            msg_print(184207, 55000, MSG_STDERR,
                      "Unable to process the saverec structure from CDSF stream.");
            return FALSE;
        }
        DPRINTF(3, "CDSF saverec structure processed: sr_filename = %s\n", shown(r->sr_filename));
        return TRUE;
    }
    DPRINTF(5, "Decoding SF_MAGIC%d saverec.\n",
            m == SF_MAGIC1   ? 1
            : m == SF_MAGIC2 ? 2
            : m == SF_MAGIC3 ? 3
                             : 4);
    bool_t ok = TRUE;
    if (m == SF_MAGIC3 || m == SF_MAGIC4) {
        if (!__qjmo_xdr_uint64_t(xdrs, &r->sr_id) || !__qjmo_xdr_uint64_t(xdrs, &r->sr_size) ||
            !__qjmo_xdr_int64_t(xdrs, &r->sr_savetime)) {
            DPRINTF(1, "cannot decode numbers\n");
            ok = FALSE;
        }
    } else if (!u32_wide(xdrs, &r->sr_id)) {
        DPRINTF(1, "cannot decode sr_id\n");
        ok = FALSE;
    } else if (!u32_wide(xdrs, &r->sr_size)) {
        DPRINTF(1, "cannot decode sr_size\n");
        ok = FALSE;
    } else if (!time32(xdrs, &r->sr_savetime)) {
        DPRINTF(1, "cannot decode sr_savetime\n");
        ok = FALSE;
    }
    if (ok && (m == SF_MAGIC2 || m == SF_MAGIC3)) {
        if (!__qjmo_xdr_uint32_t(xdrs, &r->sr_appid)) {
            DPRINTF(1, "cannot decode appid\n");
            ok = FALSE;
        } else {
            ok = xdr_saverec_tail(xdrs, r);
        }
    } else if (ok) {
        wrapclntrec w = {0, nullptr};
        ok = xdr_wrapclntrec(xdrs, &w);
        if (ok) {
            if (m == SF_MAGIC4) {
                saverec4 o = {r->sr_id, r->sr_size, r->sr_savetime, w};
                ok = sr4_opq_to_clr(&o, r);
            } else {
                ssaverec o = {static_cast<uint32_t>(r->sr_id), static_cast<uint32_t>(r->sr_size),
                              static_cast<time_t>(r->sr_savetime), w};
                ok = sr_opq_to_clr(&o, r);
            }
        }
        wrap_free(&w);
    }
    if (!ok)
        DPRINTF(1, "xdr_sfhead decode failed\n");
    DPRINTF(3, "sr_filename = %s\n", shown(r->sr_filename));
    return ok;
}

bool_t encode_head(XDR *xdrs, sfhead *head)
{
    if (!known_magic(head->sf_magic)) {
        DPRINTF(1, "unknown magic number 0x%lx\n", static_cast<unsigned long>(head->sf_magic));
        return FALSE;
    }
    saverec *r = &head->sf_saverec;
    qvr_t *t = get_qvr_t_varp();
    if (t->sc.sc_savetime != 0) {
        r->sr_appid = t->qvr_appid;
        r->sr_savetime = t->sc.sc_savetime;
        r->sr_id = 0;
        r->sr_size = 0;
        t->qvr_sf_start_pos = t->sc.sc_offset;
    }
    bool_t ok = TRUE;
    if (t->sc.sf_start_hook && !t->sc.sf_start_hook(head))
        ok = FALSE;
    if (r->sr_catype == CATYPE_CONTINUED) {
        if (head->sf_magic == SF_MAGIC3) {
            DPRINTF(2, "Encoding \"continued\" saverec, forcing SF_MAGIC2 format\n");
            head->sf_magic = SF_MAGIC2;
        } else if (head->sf_magic == SF_MAGIC4) {
            DPRINTF(2, "Encoding \"continued\" saverec, forcing SF_MAGIC1 format\n");
            head->sf_magic = SF_MAGIC1;
        }
    }
    head->sf_more = TRUE;
    if (!__qjmo_xdr_bool(xdrs, &head->sf_more) || !xdr_u_shorten(xdrs, &head->sf_magic) ||
        !xdr_u_shorten(xdrs, &head->sf_chksumtype)) {
        DPRINTF(1, "cannot encode numbers\n");
        ok = FALSE;
    }
    uint64_t m = head->sf_magic;
    if (m == SF_MAGIC1) {
        DPRINTF(5, "Encoding SF_MAGIC1 saverec.\n");
        ssaverec o;
        if (!sr_clr_to_opq(r, &o)) {
            ok = FALSE;
        } else {
            if (!xdr_ssaverec(xdrs, &o))
                ok = FALSE;
            xdr_ssaverec(&__xdr, &o);
        }
    } else if (m == SF_MAGIC4) {
        DPRINTF(5, "Encoding SF_MAGIC4 saverec.\n");
        saverec4 o;
        if (!sr4_clr_to_opq(r, &o)) {
            ok = FALSE;
        } else {
            if (!xdr_saverec4(xdrs, &o))
                ok = FALSE;
            xdr_saverec4(&__xdr, &o);
        }
    } else if (m == SF_MAGIC2) {
        DPRINTF(5, "Encoding SF_MAGIC2 saverec.\n");
        if (!xdr_saverec2(xdrs, r))
            ok = FALSE;
    } else if (m == SF_MAGIC3) {
        DPRINTF(5, "Encoding SF_MAGIC3 saverec.\n");
        int64_t keep = r->sr_savetime;
        if (t->zero_savetimes)
            r->sr_savetime = 0;
        if (!xdr_saverec3(xdrs, r))
            ok = FALSE;
        r->sr_savetime = keep;
    } else {
        ok = FALSE;  // SF_MAGIC5 is read only
    }
    if (!ok)
        DPRINTF(1, "xdr_sfhead encode failed\n");
    return ok;
}

}  // namespace

asmrec Default_ar = {&Default_id, nullptr, nullptr};

bool_t xdr_fileid(XDR *xdrs, fileid *fid)
{
    return __qjmo_xdr_bytes(xdrs, &fid->fileid_val, &fid->fileid_len, FILEID_MAX);
}

bool_t xdr_qvrname(XDR *xdrs, char **name)
{
    return __qjmo_xdr_string(xdrs, name, QVRNAME_MAX);
}

bool_t xdr_qvrpath(XDR *xdrs, char **path)
{
    return __qjmo_xdr_string(xdrs, path, QVRPATH_MAX);
}

bool_t xdr_clientattr(XDR *xdrs, clientattr *ca)
{
    return __qjmo_xdr_bytes(xdrs, &ca->clientattr_val, &ca->clientattr_len, CLIENTATTR_MAX);
}

bool_t xdr_wrapclntrec(XDR *xdrs, wrapclntrec *wrap)
{
    return __qjmo_xdr_bytes(xdrs, &wrap->wrapclntrec_val, &wrap->wrapclntrec_len, WRAPCLNTREC_MAX);
}

bool_t xdr_checksum(XDR *xdrs, uint32_t *sum)
{
    return __qjmo_xdr_uint32_t(xdrs, sum);
}

bool_t xdr_obsolete_2long(XDR *xdrs, uint32_t pair[2])
{
    return __qjmo_xdr_u_int(xdrs, &pair[0]) && __qjmo_xdr_u_int(xdrs, &pair[1]);
}

bool_t xdr_dev_t(XDR *xdrs, uint64_t *dev)
{
    return u32_wide(xdrs, dev);
}

bool_t xdr_idasm(XDR *xdrs, idasm **list)
{
    return xdr_node_list<idasm, &idasm::id_next>(xdrs, list, idasm_node, idasm_free);
}

bool_t xdr_asmrec(XDR *xdrs, asmrec **list)
{
    return xdr_node_list<asmrec, &asmrec::ar_next>(xdrs, list, asmrec_node, ar_free);
}

bool_t xdr_osaverec(XDR *xdrs, osaverec *tail)
{
    return tail_fields(xdrs, &tail->sr_filename, &tail->sr_fid, &tail->sr_ar, &tail->sr_catype,
                       &tail->sr_cattr);
}

bool_t xdr_saverec_tail(XDR *xdrs, saverec *rec)
{
    return tail_fields(xdrs, &rec->sr_filename, &rec->sr_fid, &rec->sr_ar, &rec->sr_catype,
                       &rec->sr_cattr);
}

bool_t xdr_saverec(XDR *xdrs, saverec *rec)
{
    if (xdrs->x_op != XDR_FREE &&
        (!__qjmo_xdr_uint64_t(xdrs, &rec->sr_id) || !__qjmo_xdr_uint64_t(xdrs, &rec->sr_size) ||
         !__qjmo_xdr_int64_t(xdrs, &rec->sr_savetime) ||
         !__qjmo_xdr_uint32_t(xdrs, &rec->sr_appid)))
        return FALSE;
    return xdr_saverec_tail(xdrs, rec);
}

bool_t xdr_saverec3(XDR *xdrs, saverec *rec)
{
    return xdr_saverec(xdrs, rec);
}

bool_t xdr_saverec2(XDR *xdrs, saverec *rec)
{
    if (xdrs->x_op != XDR_FREE &&
        (!u32_wide(xdrs, &rec->sr_id) || !u32_wide(xdrs, &rec->sr_size) ||
         !time32(xdrs, &rec->sr_savetime) || !__qjmo_xdr_uint32_t(xdrs, &rec->sr_appid)))
        return FALSE;
    return xdr_saverec_tail(xdrs, rec);
}

bool_t xdr_ssaverec(XDR *xdrs, ssaverec *rec)
{
    if (xdrs->x_op != XDR_FREE) {
        int64_t t = rec->ssr_savetime;
        if (!__qjmo_xdr_uint32_t(xdrs, &rec->ssr_id) ||
            !__qjmo_xdr_uint32_t(xdrs, &rec->ssr_size) || !time32(xdrs, &t))
            return FALSE;
        rec->ssr_savetime = static_cast<time_t>(t);
    }
    return xdr_wrapclntrec(xdrs, &rec->ssr_wrap);
}

bool_t xdr_saverec4(XDR *xdrs, saverec4 *rec)
{
    if (xdrs->x_op != XDR_FREE &&
        (!__qjmo_xdr_uint64_t(xdrs, &rec->sr4_id) || !__qjmo_xdr_uint64_t(xdrs, &rec->sr4_size) ||
         !__qjmo_xdr_int64_t(xdrs, &rec->sr4_savetime)))
        return FALSE;
    return xdr_wrapclntrec(xdrs, &rec->sr4_wrap);
}

bool_t sr_clr_to_opq(const saverec *clear, ssaverec *opq)
{
    if (!wrap_tail(clear, &opq->ssr_wrap))
        return FALSE;
    opq->ssr_id = static_cast<uint32_t>(clear->sr_id);
    opq->ssr_size = static_cast<uint32_t>(clear->sr_size);
    opq->ssr_savetime = static_cast<time_t>(clear->sr_savetime);
    return TRUE;
}

bool_t sr4_clr_to_opq(const saverec *clear, saverec4 *opq)
{
    if (!wrap_tail(clear, &opq->sr4_wrap))
        return FALSE;
    opq->sr4_id = clear->sr_id;
    opq->sr4_size = clear->sr_size;
    opq->sr4_savetime = clear->sr_savetime;
    return TRUE;
}

bool_t sr_opq_to_clr(const ssaverec *opq, saverec *clear)
{
    memset(clear, 0, sizeof(*clear));
    bool_t ok = unwrap_tail(&opq->ssr_wrap, clear);
    clear->sr_id = opq->ssr_id;
    clear->sr_size = opq->ssr_size;
    clear->sr_savetime = static_cast<uint32_t>(opq->ssr_savetime);
    clear->sr_appid = 1;
    return ok;
}

bool_t sr4_opq_to_clr(const saverec4 *opq, saverec *clear)
{
    memset(clear, 0, sizeof(*clear));
    bool_t ok = unwrap_tail(&opq->sr4_wrap, clear);
    clear->sr_id = opq->sr4_id;
    clear->sr_size = opq->sr4_size;
    clear->sr_savetime = opq->sr4_savetime;
    clear->sr_appid = 1;
    return ok;
}

bool_t xdr_sfhead(XDR *xdrs, sfhead *head)
{
    switch (xdrs->x_op) {
    case XDR_DECODE:
        return decode_head(xdrs, head);
    case XDR_ENCODE:
        return encode_head(xdrs, head);
    default:
        xdr_saverec(xdrs, &head->sf_saverec);
        return TRUE;
    }
}

bool_t sf_continuation_words(uint32_t first, uint32_t second)
{
    return first == 1 && known_magic(second);
}

bool_t xdr_sfhead_continued(XDR *xdrs, uint32_t magic)
{
    sfhead h{};
    h.sf_more = TRUE;
    h.sf_magic = magic;
    const bool_t ok = decode_after_magic(xdrs, &h) && h.sf_saverec.sr_catype == CATYPE_CONTINUED;
    if (ok)
        DPRINTF(2, "reading on after \"%s\"\n", shown(h.sf_saverec.sr_filename));
    else
        DPRINTF(1, "a save-file header that is no continuation inside a save file\n");
    xdr_saverec(&__xdr, &h.sf_saverec);
    return ok;
}

asmrec *ar_dup(const asmrec *list)
{
    asmrec *head = nullptr;
    asmrec **slot = &head;
    for (; list; list = list->ar_next) {
        auto *n = static_cast<asmrec *>(calloc(1, sizeof(asmrec)));
        if (!n) {
            ar_free(head);
            return nullptr;
        }
        *slot = n;
        slot = &n->ar_next;
        if (list->ar_info && !(n->ar_info = idasm_dup(list->ar_info))) {
            ar_free(head);
            return nullptr;
        }
        if (list->ar_name) {
            n->ar_name = static_cast<char **>(calloc(1, sizeof(char *)));
            if (!n->ar_name || (*list->ar_name && !(*n->ar_name = strdup(*list->ar_name)))) {
                ar_free(head);
                return nullptr;
            }
        }
    }
    return head;
}

void ar_free(asmrec *list)
{
    while (list && list != &Default_ar) {
        asmrec *next = list->ar_next;
        idasm_free(list->ar_info);
        free_name(list->ar_name);
        free(list);
        list = next;
    }
}
