// Opening a session's recover stream: Client Direct, immediate recover or the media daemon.
#include "qvr/lib/direct/mm_retrieve.h"

#include "liblocal/data/qjuuid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfr_stream.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmd/irecover.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_rec.h"

int Dfr_established = 0;

namespace {

template <typename A>
xdrproc_t xp(bool_t (*f)(XDR *, A *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

bool usable(mm_handle *h)
{
    return h && h->client;
}

// The status-headed mm_reply of a synchronous call.
errinfo *reply_result(mm_reply *r)
{
    errinfo *e = r->status == MM_ERROR ? err_dup(&r->u.error) : nullptr;
    __qjmo_xdr_free(xp(xdr_mm_reply), r);
    return e;
}

void print_ssid_line(const char *format, recstream_info *rsinfo)
{
    if (!rsinfo || !rsinfo->list)
        return;
    char text[128];
    qjui_to_string(&rsinfo->list->ssid, text, 1);
    DPRINTF(1, format, text);
}

}  // namespace

errinfo *mm_retrieve(mm_handle *h, uint32_t session, XDR **stream)
{
    return mm_retrieve_rs_info(h, session, nullptr, stream);
}

errinfo *mm_retrieve_rs_info(mm_handle *h, uint32_t session, recstream_info *rsinfo, XDR **stream)
{
    return mm_retrieve_rs_info_ext(h, session, rsinfo, stream, nullptr);
}

errinfo *mm_retrieve_rs_info_ext(mm_handle *h, uint32_t session, recstream_info *rsinfo,
                                 XDR **stream, void *extra)
{
    if (errinfo *e = mm_init(h, 1))
        return e;
    mmretrieve_reply reply{};
    if (df_retrieve(session, rsinfo, h, &reply, extra) && reply.stream) {
        *stream = reply.stream;
        return nullptr;
    }
    qvr_t *t = get_qvr_t_varp();
    if (t->server_independent)
        return msg_create(102171, 55000,
                          "Server independent recovery could not initialize the DFA device.");
    if (t->dfa_recover_only == 1)
        return msg_create(
            134489, 55001,
            "Device is not configured for '%s'. Recovery of block based backup enabled "
            "save sets requires device properties to be configured for '%s'. Please "
            "ensure a CIFS / NFS share is updated in the '%s' field along with '%s' "
            "and '%s'",
            ARGDESC_STRING, "Client direct", ARGDESC_STRING, "Client direct", ARGDESC_STRING,
            "device access information", ARGDESC_STRING, "remote user", ARGDESC_STRING, "password");
    if (!h->client)
        return mm_no_handle();
    bool immediate = immediate_retrieve(session, h, &reply) != nullptr;
    if (immediate) {
        print_ssid_line("Performing storage node recover in immediate mode for save-set ID '%s'.\n",
                        rsinfo);
    } else {
        print_ssid_line("Performing storage node recover for save-set ID '%s'.\n", rsinfo);
        if (!clntmm_retrieve_5(session, h->client, &reply))
            return clnt_geterrinfo(h->client, nullptr);
    }
    if (!reply.stream || !__qjmo_xdrrec_skiprecord(reply.stream, 1))
        return msg_create(4163, 55001, "internal retrieve setup error");
    reply.stream->x_op = XDR_DECODE;
    // The media daemon streams on while the caller writes what it has read.
    static int on = 1;
    if (!CLNT_CONTROL(h->client, CLSET_READAHEAD, &on))
        DPRINTF(3, "recover stream read without read-ahead\n");
    XDR *out = reply.stream;
    if (immediate) {
        out = xdrimmediate_create(reply.stream);
        if (!out)
            return msg_create(4163, 55001, "internal retrieve setup error");
        DPRINTF(1, "using immediate recover\n");
    }
    *stream = out;
    return nullptr;
}

errinfo *mm_dar_retrieve(mm_handle *h, recstream_info *rsinfo, XDR **stream)
{
    return mm_dar_retrieve_ext(h, rsinfo, stream, nullptr);
}

errinfo *mm_dar_retrieve_ext(mm_handle *h, recstream_info *rsinfo, XDR **stream, void *extra)
{
    if (!rsinfo)
        return err_set(1, 22);
    const auto session = static_cast<uint32_t>(rsinfo->v2);
    if (mm_server_independent()) {
        for (recstream_info *r = rsinfo; r; r = r->next) {
            dfa_remove_rs_info(static_cast<uint32_t>(r->v2));
            dfa_set_rs_info(static_cast<uint32_t>(r->v2), r->list, get_qvr_t_varp()->recover_attrs);
        }
        return mm_retrieve_rs_info_ext(h, session, rsinfo, stream, extra);
    }
    if (!usable(h))
        return mm_no_handle();
    mm_reply r;
    if (!clntmm_dar_retrieve_5(session, h->client, &r))
        return mm_sync_no_reply(h->client);
    if (errinfo *e = reply_result(&r))
        return e;
    if (errinfo *e = mm_read(h, rsinfo->list, session))
        return e;
    return mm_retrieve_rs_info_ext(h, session, rsinfo, stream, extra);
}

errinfo *mm_read_rlist(mm_handle *h, rlist_t *rlist, uint32_t session, XDR *dfr)
{
    if (mm_server_independent())
        return df_read(dfr, rlist);
    if (!usable(h))
        return mm_no_handle();
    if (Dfr_established) {
        errinfo *e = df_read(dfr, rlist);
        if (!e)
            return nullptr;
        err_print(e);
        err_free(e);
    }
    if (errinfo *e = mm_read(h, rlist, session))
        return e;
    XDR *x = get_xdr_from_chandle(h->client);
    if (!x || !__qjmo_xdrrec_skiprecord(x, 1))
        return msg_create(4163, 55001, "internal retrieve setup error");
    x->x_op = XDR_DECODE;
    return nullptr;
}

void xdrimmediate_detach(XDR *xdrs)
{
    xdrimmediate_detach_ext(xdrs, nullptr);
}

void xdrimmediate_detach_ext(XDR *xdrs, void *arg)
{
    if (xdrs && !xdrimmediate_release(xdrs))
        xdrdfr_detach(xdrs, arg);
}
