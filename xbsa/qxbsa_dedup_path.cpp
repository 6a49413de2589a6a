// The XBSA data path through the dedup agent: headers, hashed sections, rehydration, the end.
#include "xbsa/qxbsa_dedup_path.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/savestream/unixattr.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/transports/ddup_session.h"
#include "qvr/lib/transports/ddup_start.h"
#include "qvr/lib/transports/dvdata_ctx.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_mem.h"
#include "xbsa/qxbsa_message.h"
#include "xbsa/qxbsa_records.h"

namespace {

constexpr uint64_t Catype_unix = 0x5281983;
constexpr int Uattr_buffer = 8320;
constexpr uint32_t Uattr_max = 8192;
constexpr uint32_t Copy_piece = 9000;

ddup_session *agent_of(qxbsa_session_t *s)
{
    return static_cast<ddup_session *>(s->dedup);
}

void message(qxbsa_session_t *s, int code, const std::string &text)
{
    _qxbsa_message(s, code, QXBSA_FORM_LONG, text.c_str());
}

bool good_magic(uint64_t m)
{
    return m == SF_MAGIC3 || m == SF_MAGIC2 || m == SF_MAGIC1;
}

// Copies n bytes (a section body with its padding) from one stream to another.
bool copy_bytes(XDR *from, XDR *to, uint32_t n)
{
    char piece[Copy_piece];
    while (n) {
        uint32_t k = n < Copy_piece ? n : Copy_piece;
        if (!XDR_GETBYTES(from, piece, k) || !XDR_PUTBYTES(to, piece, k))
            return false;
        n -= k;
    }
    return true;
}

}  // namespace

XDR *qxbsa_dedup_out(qxbsa_session_t *s)
{
    ddup_session *d = agent_of(s);
    if (!d || !d->data)
        return nullptr;
    d->data->out.x_op = XDR_ENCODE;
    return &d->data->out;
}

XDR *qxbsa_dedup_in(qxbsa_session_t *s)
{
    ddup_session *d = agent_of(s);
    if (!d || !d->data)
        return nullptr;
    d->data->in.x_op = XDR_DECODE;
    return &d->data->in;
}

int _qxbsa_sess_create_dedup_sfhead(qxbsa_session_t *s, sfhead **out, const char *filename)
{
    *out = nullptr;
    char *buf = static_cast<char *>(calloc(1, Uattr_buffer));
    auto *h = static_cast<sfhead *>(calloc(1, sizeof(sfhead)));
    if (!buf || !h) {
        free(buf);
        free(h);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    unixattr ua{};
    ua.ua.ua_type = 1;
    ua.ua.ua_mode = 0600;
    ua.ua.ua_nlink = 1;
    ua.ua.ua_uid = getuid();
    ua.ua.ua_gid = getgid();
    XDR x;
    __qjmo_xdrmem_create(&x, buf, Uattr_buffer, XDR_ENCODE);
    const bool ok = xdr_unixattr(&x, &ua);
    const uint32_t len = XDR_GETPOS(&x);
    if (!ok) {
        char text[160];
        snprintf(text, sizeof text,
                 "The UNIX attributes could not be XDR'd.(xdrm: 0x%p ua: 0x%p).\n",
                 static_cast<void *>(&x), static_cast<void *>(&ua));
        message(s, BSA_RC_ABORT_SYSTEM_ERROR, text);
    } else if (len > Uattr_max) {
        message(s, BSA_RC_ABORT_SYSTEM_ERROR,
                "The UNIX attributes exceed the maximum size: " + std::to_string(len) + ".\n");
    }
    XDR_DESTROY(&x);
    if (!ok || len > Uattr_max) {
        free(buf);
        free(h);
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    h->sf_more = 1;
    h->sf_magic = SF_MAGIC3;
    h->sf_saverec.sr_catype = Catype_unix;
    h->sf_saverec.sr_filename = filename ? strdup(filename) : nullptr;
    h->sf_saverec.sr_cattr.clientattr_len = len;
    h->sf_saverec.sr_cattr.clientattr_val = buf;
    *out = h;
    return 0;
}

void qxbsa_free_dedup_sfhead(sfhead *h)
{
    if (!h)
        return;
    free(h->sf_saverec.sr_filename);
    free(h->sf_saverec.sr_cattr.clientattr_val);
    free(h);
}

int _qxbsa_save_asdf_with_hashes(qxbsa_session_t *s, void *dedup, XDR *save)
{
    auto *d = static_cast<ddup_session *>(dedup);
    if (!d || !d->data || !save)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    XDR *out = &d->data->out, *in = &d->data->in;
    out->x_op = XDR_ENCODE;
    asdf_hdr end{0, 0};
    uint32_t sum = 0;
    if (!xdr_asdf_hdr(out, &end) || !xdr_checksum(out, &sum) || !dvdata_flush(d->data)) {
        message(s, BSA_RC_ABORT_SYSTEM_ERROR, "Flush data to qvrdvagent failed.\n");
        return BSA_RC_ABORT_SYSTEM_ERROR;
    }
    in->x_op = XDR_DECODE;
    sfhead head{};
    int r = BSA_RC_ABORT_SYSTEM_ERROR;
    if (!dvdata_xdr_sfhead(in, &head)) {
        message(s, QXBSA_INFORMATION, "The de-duplication agent's header could not be read.");
    } else if (!good_magic(head.sf_magic)) {
        char text[96];
        snprintf(text, sizeof text, "Internal error : unknown magic number 0x%lx.\n",
                 static_cast<unsigned long>(head.sf_magic));
        message(s, BSA_RC_ABORT_SYSTEM_ERROR, text);
    } else {
        message(s, QXBSA_INFORMATION,
                std::string("\t sr_filename: ") +
                    (head.sf_saverec.sr_filename ? head.sf_saverec.sr_filename : ""));
        save->x_op = XDR_ENCODE;
        for (;;) {
            asdf_hdr h{};
            if (!xdr_asdf_hdr(in, &h))
                break;
            if (h.typevers < 256) {
                if (xdr_checksum(in, &sum))
                    r = 0;
                break;
            }
            if (h.length > ASDF_SECTION_MAX)
                break;
            asdf_hdr copy = h;
            if (!xdr_asdf_hdr(save, &copy) ||
                !copy_bytes(in, save, static_cast<uint32_t>(xdr_rndup(h.length)))) {
                message(s, QXBSA_INFORMATION, "xdr_putbytes failed.");
                break;
            }
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
    return r;
}

int qxbsa_dedup_forward_object(qxbsa_session_t *s, qxbsa_restore_t *r, qxbsa_object_t *o)
{
    ddup_session *d = agent_of(s);
    auto *fh = static_cast<qxbsa_filehandle_t *>(o->file);
    if (!d || !d->data || !fh || !r->stream)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    XDR *out = &d->data->out;
    asm_t *a = get_asm_t_varp();
    static const char zeros[4] = {0, 0, 0, 0};
    for (;;) {
        asdf_hdr *h = nullptr;
        char *body = nullptr;
        if (!asdf_read_section(r->stream, fh->fh.bucketless, 1, &h, &a->rd_holder, &body,
                               &a->rd_capacity) ||
            !h)
            return BSA_RC_ABORT_SYSTEM_ERROR;
        asdf_hdr copy = *h;
        const uint32_t len = h->length;
        const uint32_t pad = static_cast<uint32_t>(xdr_rndup(len)) - len;
        out->x_op = XDR_ENCODE;
        if (!xdr_asdf_hdr(out, &copy) || (len && !XDR_PUTBYTES(out, body, len)) ||
            (pad && !XDR_PUTBYTES(out, zeros, pad)))
            return BSA_RC_ABORT_SYSTEM_ERROR;
        if (h->typevers < 256)
            break;
    }
    // The stored checksum word is read when the rehydrated end arrives.
    uint32_t sum = 0;
    if (!xdr_checksum(out, &sum) || !dvdata_flush(d->data))
        return BSA_RC_ABORT_SYSTEM_ERROR;
    XDR *in = &d->data->in;
    in->x_op = XDR_DECODE;
    sfhead head{};
    const bool ok = dvdata_xdr_sfhead(in, &head) && head.sf_more && good_magic(head.sf_magic);
    const uint64_t magic = head.sf_magic;
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
    if (!ok)
        return BSA_RC_ABORT_SYSTEM_ERROR;
    fh->fh.bucketless = magic == SF_MAGIC1 ? 0 : 1;
    r->dedup = 1;
    return 0;
}

int _qxbsa_end_dedup_session(qxbsa_session_t *s)
{
    ddup_session *d = agent_of(s);
    if (!d)
        return 0;
    int r = BSA_RC_ABORT_SYSTEM_ERROR;
    if (d->data) {
        bool_t more = FALSE;
        d->data->out.x_op = XDR_ENCODE;
        __qjmo_xdr_bool(&d->data->out, &more);
        dvdata_flush(d->data);
        dvdata_destroy_context(d->data);
        d->data = nullptr;
    }
    if (!d->ctl) {
        r = 0;
    } else {
        while (!Quit && !dvctl_eof(d->ctl) && dvctl_get_status(d->ctl) == DVCTL_ST_ACTIVE)
            if (!dvctl_poll(d->ctl, 1))
                dvctl_no_data(d->ctl, 1);
        if (Quit) {
            if (end_qvrdvagent(d, 1) != 0)
                message(s, QXBSA_INFORMATION, "De-Dup session is aborting.\n");
        } else {
            bool failed = false;
            if (dvctl_eof(d->ctl))
                message(s, QXBSA_INFORMATION, "DVCTL connection closed abnormally.\n");
            if (dvctl_get_status(d->ctl) != DVCTL_ST_SUCCESS) {
                message(
                    s, QXBSA_OPERATIONAL_MSG,
                    std::string(
                        "qvrdvagent reports failure as completion status. Please refer to logfile ") +
                        (d->logfile ? d->logfile : "") + " for details.\n");
                failed = true;
            }
            if (s->saveset && !failed) {
                const std::string files = std::to_string(s->new_files);
                const std::string size = std::to_string(s->data_set_size);
                attr *attrs = attrlist_dup(dvctl_get_attrs(d->ctl));
                attrlist_set(&attrs, "*New files", files.c_str());
                attrlist_set(&attrs, "*Data set size", size.c_str());
                message(s, QXBSA_INFORMATION, "Total New files backed up = " + files + ".");
                message(s, QXBSA_INFORMATION, "*Data set size = " + size + ".");
                if (s->saveset->stream && s->saveset->stream->x_ops->x_control)
                    XDR_CONTROL(s->saveset->stream, XDR_CTL_FLUSH, nullptr);
                qvr_t *t = get_qvr_t_varp();
                errinfo *err = t->qvr_mm_handle ? mm_set_backup_status(t->qvr_mm_handle, 5, 0,
                                                                       attrs, s->new_files)
                                                : nullptr;
                if (err) {
                    // Without the agent's attributes the save set would not
                    // be known as the agent's at its restore.
                    int code = err->code < 0 ? -err->code : err->code;
                    _qxbsa_message(s, QXBSA_RC_NETWORK_ERROR, QXBSA_FORM_LONG, (code / 1000) % 10,
                                   code % 1000, err->text ? err->text : "");
                    err_free(err);
                    failed = true;
                }
                attrlist_free(attrs);
            }
            if (end_qvrdvagent(d, 2) != 0)
                message(s, QXBSA_INFORMATION,
                        "Warning: Could not terminate qvrdvagent sucessfully.\n");
            r = failed ? BSA_RC_ABORT_SYSTEM_ERROR : 0;
        }
    }
    ddup_session_free(d);
    s->dedup = nullptr;
    return r;
}
