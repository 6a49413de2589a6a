// Storage-daemon operations behind a settable table (see mm_seam.h).
#include "qvr/lib/sessions/mm_seam.h"

#include <cstdio>
#include <cstring>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/sessions/session_seam.h"
#include "qvr/lib/sessions/session_state.h"
#include "rpc/lib/clnt.h"
#include "rpc/lib/rpc_msg.h"
#include "rpc/lib/xdr.h"

namespace {

errinfo *no_handle() { return msg_create(4160, 55180, "Unable to contact qvrmmd, no handle"); }

clnt_stat last_status(CLIENT *clnt)
{
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    return e.re_status;
}

// A failed save start: the reply's error (code -13 when it may be retried)
// or the handle's.
errinfo *start_result(CLIENT *clnt, sstart_reply *r, bool called, ssid_t *ssid)
{
    if (!called)
        return clnt_geterrinfo(clnt, nullptr);
    errinfo *e = nullptr;
    if (r->status == MM_OK) {
        if (ssid)
            *ssid = r->u.ok.ssid;
    } else {
        e = err_dup(&r->u.error);
        if (e && r->status == MM_RETRY)
            e->code = -13;
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sstart_reply), r);
    return e;
}

errinfo *def_job_sstart(mm_binding *b, ss_t *req, int zero, ssid_t *ssid, attr *attrs)
{
    if (!b || !b->clnt)
        return no_handle();
    const uint32_t jobid = get_qvr_t_varp()->jobid;
    attr *start = attrlist_dup(attrs);
    if (jobid) {
        char text[16];
        std::snprintf(text, sizeof text, "%u", jobid);
        attrlist_set(&start, "job id", text);
    }
    sstart_reply r;
    bool called = clntmm_sstartnew_2_5(req, zero, ssid, start, b->clnt, &r) != nullptr;
    attrlist_free(start);
    if (!called && last_status(b->clnt) == RPC_PROCUNAVAIL)
        called = clntmm_sstartnew_5(req, zero, ssid, jobid, b->clnt, &r) != nullptr;
    return start_result(b->clnt, &r, called, ssid);
}

errinfo *def_sstart(mm_binding *b, ss_t *req, int zero, ssid_t *ssid)
{
    return def_job_sstart(b, req, zero, ssid, nullptr);
}

// A one-way call: sent with a zero time-out; a time-out means it went out.
errinfo *one_way(CLIENT *clnt, unsigned long procedure, xdrproc_t xargs, void *args)
{
    const timeval zero{0, 0};
    const clnt_stat s = CLNT_CALL(clnt, procedure, xargs, args, __qjmo_xdr_void, nullptr, zero);
    if (s == RPC_SUCCESS || s == RPC_TIMEDOUT)
        return nullptr;
    return clnt_geterrinfo(clnt, nullptr);
}

errinfo *def_mark(mm_binding *b, const ssid_t *ssid, uint64_t nfiles)
{
    if (!b || !b->clnt)
        return no_handle();
    MM_MARK64_args a{};
    if (ssid)
        a.ssid = *ssid;
    a.nfiles = nfiles;
    return one_way(b->clnt, MM_MARK64, reinterpret_cast<xdrproc_t>(xdr_MM_MARK64_args), &a);
}

errinfo *def_ichunk_setup(mm_binding *b, const ssid_t *ssid, ichunk_setup_results *out)
{
    if (!b || !b->clnt)
        return no_handle();
    if (!out)
        return err_set(2, 10);
    if (!clntmm_ichunk_setup64_5(ssid, MM_IMMEDIATE_VERSION, b->clnt, out))
        return clnt_geterrinfo(b->clnt, nullptr);
    if (!out->isr_name || !out->isr_name[0] || out->isr_size == 0) {
        DPRINTF(1, "immediate save (vers number 0x%x) set up failed\n",
                static_cast<unsigned>(MM_IMMEDIATE_VERSION));
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ichunk_setup_results), out);
        std::memset(out, 0, sizeof *out);
        return err_set(2, 10);
    }
    return nullptr;
}

errinfo *def_ichunk(mm_binding *b, const ssid_t *ssid, uint32_t count, const ichunk_t *entries)
{
    if (!b || !b->clnt)
        return no_handle();
    MM_ICHUNK64_args a{};
    if (ssid)
        a.ssid = *ssid;
    a.chunks.ichunks_t_len = count;
    a.chunks.ichunks_t_val = const_cast<ichunk_t *>(entries);
    return one_way(b->clnt, MM_ICHUNK64, reinterpret_cast<xdrproc_t>(xdr_MM_ICHUNK64_args), &a);
}

errinfo *flush_failed(qvr_t *t)
{
    t->qvr_failed = 1;
    return msg_create(71484, 25012, "xdr flush for mm session failed");
}

errinfo *def_xdr_flush()
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->mm_xdrs || !t->mm_xdrs->x_ops || !XDR_CONTROL(t->mm_xdrs, XDR_CTL_FLUSH, nullptr))
        return flush_failed(t);
    return nullptr;
}

errinfo *def_chunk_flush()
{
    if (errinfo *e = def_xdr_flush())
        return e;
    qvr_t *t = get_qvr_t_varp();
    if (!t->mm_bind || !t->mm_bind->clnt || !t->mm_xdrs) {
        t->qvr_failed = 1;
        return no_handle();
    }
    const ssid_t *ssid = static_cast<const ssid_t *>(t->mm_xdrs->x_public);
    mm_reply r;
    if (!clntmm_cr_update64_5(ssid, t->mm_nfiles, t->qvr_stream_pos, t->mm_bind->clnt, &r)) {
        t->qvr_failed = 1;
        return clnt_geterrinfo(t->mm_bind->clnt, nullptr);
    }
    errinfo *e = r.status == MM_OK ? nullptr : err_dup(&r.u.error);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mm_reply), &r);
    if (e)
        t->qvr_failed = 1;
    return e;
}

errinfo *def_lookup(const char *, int, qvr_lookup_reply *) { return mdb_assert_err("qvr_lookup"); }
errinfo *def_datazone_key(unsigned char *) { return mdb_assert_err("qvr_datazone_key"); }

const mm_seam_ops Default_ops = {def_sstart, def_job_sstart, def_mark,      def_ichunk_setup,
                                 def_ichunk, def_xdr_flush,  def_chunk_flush, def_lookup,
                                 def_datazone_key};
mm_seam_ops Ops = Default_ops;

}  // namespace

void mm_seam_set_ops(const mm_seam_ops *ops) { Ops = ops ? *ops : Default_ops; }
const mm_seam_ops *mm_seam_default_ops() { return &Default_ops; }

errinfo *mm_sstart(mm_binding *b, ss_t *req, int zero, ssid_t *ssid)
{
    return Ops.mm_sstart ? Ops.mm_sstart(b, req, zero, ssid) : no_handle();
}
errinfo *mm_job_sstart(mm_binding *b, ss_t *req, int zero, ssid_t *ssid, attr *attrs)
{
    return Ops.mm_job_sstart ? Ops.mm_job_sstart(b, req, zero, ssid, attrs) : no_handle();
}
errinfo *mm_mark(mm_binding *b, const ssid_t *ssid, uint64_t nfiles)
{
    return Ops.mm_mark ? Ops.mm_mark(b, ssid, nfiles) : no_handle();
}
errinfo *mm_ichunk_setup(mm_binding *b, const ssid_t *ssid, ichunk_setup_results *out)
{
    return Ops.mm_ichunk_setup ? Ops.mm_ichunk_setup(b, ssid, out) : no_handle();
}
errinfo *mm_ichunk(mm_binding *b, const ssid_t *ssid, uint32_t count, const ichunk_t *entries)
{
    return Ops.mm_ichunk ? Ops.mm_ichunk(b, ssid, count, entries) : no_handle();
}
errinfo *qvr_mm_xdr_flush()
{
    return Ops.qvr_mm_xdr_flush ? Ops.qvr_mm_xdr_flush() : flush_failed(get_qvr_t_varp());
}
errinfo *qvr_mm_chunk_flush()
{
    return Ops.qvr_mm_chunk_flush ? Ops.qvr_mm_chunk_flush() : flush_failed(get_qvr_t_varp());
}
errinfo *qvr_lookup(const char *key, int qualifier, qvr_lookup_reply *reply)
{
    return Ops.qvr_lookup ? Ops.qvr_lookup(key, qualifier, reply) : def_lookup(key, qualifier, reply);
}
errinfo *qvr_datazone_key(unsigned char key[32])
{
    return Ops.qvr_datazone_key ? Ops.qvr_datazone_key(key) : def_datazone_key(key);
}
