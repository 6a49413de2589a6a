// Ending the thread's save, recover or browse session, and the server-mediated save call.
#include "qvr/lib/sessions/save/save_end.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "liblocal/text/qjstring.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/save/dftwin.h"
#include "qvr/lib/sessions/deviceless.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmsave/mm_save.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/mmdb/mmdb_client.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssquery.h"
#include "qvr/lib/sessions/mmdb/mmdb_ssupdate.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"

// The save books' stream control when nothing else installed one: marks and
// the end marker are pushed to the storage node like every other record.
bool qvr_push_session_stream(void *, int op, void *)
{
    XDR *x = &get_qvr_t_varp()->sc.sc_xdr;
    return op == SF_CTL_PUSH && x->x_ops && x->x_ops->x_control &&
           XDR_CONTROL(x, SF_CTL_PUSH, nullptr);
}

namespace {

errinfo *no_connection()
{
    return err_setstr(0, 0, "No current connection");
}

bool real_ssid(const qjui_t *id)
{
    qjui_t none;
    std::memset(&none, 0xFF, sizeof none);
    return std::memcmp(id, &none, sizeof none) != 0;
}

void print_counts(const ctxstatus_v2 *s)
{
    char files[32], size[32];
    snprintf(files, sizeof files, "%llu", static_cast<unsigned long long>(s->cs_nfiles));
    snprintf(size, sizeof size, "%lld", static_cast<long long>(s->cs_size));
    DPRINTF(1, "qvr_end cs_nfiles =%s, cs_size = %s\n", files, size);
}

errinfo *end_by_server(qvr_t *t, ctxstatus_v2 *status)
{
    errinfo *err = nullptr;
    if (t->sc.index_handle) {
        err = index_end(t->sc.index_handle, 1);
        t->sc.index_handle = nullptr;
    }
    if (!t->qvr_clnt) {
        if (!t->server_independent) {
            msg_free(err);
            return no_connection();
        }
    } else {
        DPRINTF(1, "calling clntqvr_end_2_2\n");
        ctxstatus_v2 reply{};
        if (!clntqvr_end_2_2(static_cast<long>(t->qvr_cid), t->qvr_clnt, &reply)) {
            msg_free(err);
            err = clnt_geterrinfo(t->qvr_clnt, nullptr);
        } else if (reply.cs_stat.status == QVR_STAT_FAILED) {
            msg_free(err);
            err = err_dup(&reply.cs_stat.err);
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &reply);
        } else {
            *status = reply;
        }
    }
    if (!err) {
        if (t->qvr_clnt)
            CLNT_CONTROL(t->qvr_clnt, CLSET_XDR_STATS, nullptr);
        print_counts(status);
    } else {
        msg_post(MSG_STDERR, err);
    }
    set_deviceless_backup(0);
    return err;
}

// The storage node closed the save set as good, but the save failed after
// that (its index was not committed): the media database gets the save set
// marked aborted, so that nothing offers it for a recover.
errinfo *abort_closed_saveset(const ssid_t &id)
{
    ss_t *ss = fetchss_id(&id, FALSE);
    if (!ss) {
        errinfo *e = mmdb_get_error();
        return e ? e : err_set(1, ENOENT);
    }
    ss->ss_flags |= SSF_FINISHED | SSF_INCOMPLETE;
    for (uint32_t i = 0; i < ss->ss_clones.ss_clones_len; ++i)
        ss->ss_clones.ss_clones_val[i].ssc_flag |= SSCF_INCOMPLETE | SSCF_ABORTED;
    errinfo *e = update_ss(ss);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), ss);
    std::free(ss);
    return e;
}

errinfo *end_direct(qvr_t *t, ctxstatus_v2 *status)
{
    errinfo *mm_err = nullptr;
    bool closed = false;  // procedure 41 closed the save set
    if (t->sc.clone_id) {
        mm_err = mm_cloneend(t->qvr_mm_handle, static_cast<uint32_t>(t->sc.clone_id));
    } else {
        if (!real_ssid(&t->sc.qvr_ssid))
            return no_connection();
        if (!(t->dfa_save && !t->dfa_active)) {
            sf_books_t *b = qvr_getsc();
            if (!b->ctl)
                b->ctl = qvr_push_session_stream;
            // A Client Direct save set is committed here, synced and
            // precommitted before the close; left to qvr_exit it would be
            // ended as abandoned after mm_send had closed it. A writer that
            // finished and released the file itself (an appliance's virtual
            // full) left no stream to end and nothing to commit.
            const bool open_file = !t->dfa_save || t->sc.sc_xdr.x_public;
            b->dfa = t->dfa_save && open_file ? 1 : 0;
            sf_ctxstatus s{};
            gen_ctxstatus(b, &s, open_file);
            if (b->ctl == qvr_push_session_stream)
                b->ctl = nullptr;
            status->cs_size = s.size;
            status->cs_nfiles = s.files;
            status->cs_elapsed = static_cast<time_t>(s.elapsed);
        }
        if (t->sc.sc_mm_failed || t->sc.sc_index_failed) {
            char id[64];
            mm_err = msg_create(100737, 55000,
                                "Backup of ssid '%s' failed due to unrecoverable errors.\n.",
                                ARGDESC_STRING, qjui_to_string(&t->sc.qvr_ssid, id, 0));
        } else {
            ssid_t ssid = t->sc.qvr_ssid;
            mm_err = mm_send(t->qvr_mm_handle, &ssid, 0, t->sc.sc_nfiles);
            closed = !mm_err && !mm_get_abort_status();
        }
    }
    errinfo *index_err = nullptr;
    if (t->sc.index_handle) {
        index_err = index_end(t->sc.index_handle, mm_err ? 0 : 1);
        t->sc.index_handle = nullptr;
        if (t->server_independent)
            t->sc.index_clnt = nullptr;
    }
    if (closed && index_err && !t->server_independent) {
        char id[64];
        qjui_to_string(&t->sc.qvr_ssid, id, 0);
        if (errinfo *e = abort_closed_saveset(t->sc.qvr_ssid)) {
            DPRINTF(1, "Unable to mark save set %s aborted in the media database: %s\n", id,
                    e->text ? e->text : "");
            msg_free(e);
        } else {
            DPRINTF(1, "Save set %s marked aborted in the media database\n", id);
        }
    }
    errinfo *err = mm_err;
    if (err)
        msg_free(index_err);
    else
        err = index_err;
    if (!err && (t->sc.sc_mm_failed || t->sc.sc_index_failed))
        err = msg_create(4191, 55000, "mm save failure");
    if (err)
        *status = ctxstatus_v2{};
    else
        print_counts(status);
    return err;
}

// The request's body: the caller's encoder, carried by the request itself so
// that saves on several threads each send their own.
using session_encoder = int (*)(XDR *);
bool_t run_encoder(XDR *xdrs, void *arg)
{
    const session_encoder encoder = *static_cast<const session_encoder *>(arg);
    return encoder && encoder(xdrs) ? TRUE : FALSE;
}

}  // namespace

errinfo *qvr_end(ctxstatus_v2 *status)
{
    qvr_t *t = get_qvr_t_varp();
    ctxstatus_v2 scratch{};
    if (!status)
        status = &scratch;
    *status = ctxstatus_v2{};
    errinfo *err = nullptr;
    if (!t->direct || t->ctxmode != 0) {
        if (t->qvr_cid != -1)
            err = end_by_server(t, status);
    } else {
        err = end_direct(t, status);
    }
    if (err)
        *status = ctxstatus_v2{};
    if (t->twin_info)
        dfa_twin_record_end(t->twin_info, t->twin_role, err != nullptr);
    qvr_exit();
    if (status == &scratch)
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &scratch);
    return err;
}

errinfo *qvr_end_proxy(const char *name, ctxstatus_v2 *status)
{
    qvr_t *t = get_qvr_t_varp();
    t->proxy_end = 1;
    // The proxy wrote the data itself: the stream gets no end marker, and
    // the direct file's end commits the size the proxy reported.
    sf_books_t *b = qvr_getsc();
    b->by_proxy = 1;
    b->dfa = t->dfa_save ? 1 : 0;
    std::free(t->proxy_name);
    t->proxy_name = name ? strdup(name) : nullptr;
    return qvr_end(status);
}

errinfo *qvr_save(int (*encoder)(XDR *xdrs))
{
    qvr_t *t = get_qvr_t_varp();
    if (t->direct) {
        if (!real_ssid(&t->sc.qvr_ssid))
            return no_connection();
        return encoder && encoder(&t->sc.sc_xdr) ? nullptr : err_set(2, 1);
    }
    if (t->server_independent)
        return msg_create(102179, 55000, "Server independent backups must use direct saves.");
    if (!t->qvr_clnt)
        return no_connection();
    session_encoder kept = encoder;
    save_request req{static_cast<long>(t->qvr_cid), run_encoder, &kept};
    save_reply reply{};
    errinfo *err = nullptr;
    if (!clntqvr_save_2(req, t->qvr_clnt, &reply)) {
        err = clnt_geterrinfo(t->qvr_clnt, nullptr);
    } else if (reply.sr_stat.status == QVR_STAT_FAILED) {
        err = err_dup(&reply.sr_stat.err);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_save_reply), &reply);
    return err;
}

errinfo *qvr_get_last_file_by_time(int64_t time, idxrec6 **out)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->sc.index_handle || !out || *out)
        return err_set(1, 22);
    return index_get_last_rec6(t->sc.index_handle, time, out);
}
