// Save streams to the media daemon (see mm_save.h).
#include "qvr/lib/sessions/mmsave/mm_save.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "liblocal/net/qjhostid.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/mmd_prot.h"
#include "qvr/lib/rap/locators.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/fsys/idx_zv_backend.h"
#include "qvr/lib/fsys/m_iface_zv.h"
#include "qvr/lib/sessions/records/zv_stats.h"
#include "qvr/lib/sessions/mmd/mm_recover.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "liblocal/text/qjtime.h"

// Process-wide switch for immediate clones. mm_iclone_setup clears it when the flag file exists,
// and the code here does not set it again.
int Clone_immediate = 1;

namespace {

// One value for the whole process, not one per session. quitting_end sets it to 1 when a save set
// is left without its end request.
int32_t Abort_status = 0;

// Reads the status of the client's last call, so a caller can tell a procedure the daemon lacks
// from other failures.
clnt_stat call_status(CLIENT *clnt)
{
    rpc_err e{};
    CLNT_GETERR(clnt, &e);
    return e.re_status;
}

const char *text_of(const errinfo *e)
{
    return e && e->text ? e->text : "";
}

// With a null result filter, a zero time-out makes CLNT_CALL leave the request in the buffer. With
// a real result filter the request is written out and the call returns without waiting for a
// reply.
const timeval Zero{0, 0};

// Batched: encoded into the output buffer, no reply awaited. A write of a
// full buffer is bounded by the send deadline; any status but success
// (a stalled write's time-out too) is a failure.
errinfo *batched(mm_handle *h, unsigned long proc, xdrproc_t xargs, void *args)
{
    // The call may have to write out a full buffer, so the send deadline must be in force before
    // it. The default wait comes back on success and on failure alike.
    mm_wait_send(h->client);
    const clnt_stat s = CLNT_CALL(h->client, proc, xargs, args, nullptr, nullptr, Zero);
    // Asked before the wait changes back, the error tells the send deadline.
    errinfo *e = s == RPC_SUCCESS ? nullptr : mm_connection_error(h);
    mm_wait_default(h->client);
    return e;
}

// One-way: flushed at once; the runtime's time-out means it went out. The
// batched calls before it are pushed out first, so that a time-out while
// they are written is not taken for the one-way's own.
errinfo *one_way(mm_handle *h, unsigned long proc, xdrproc_t xargs, void *args,
                 bool own_limit = false)
{
    // A caller with own_limit has already put its time-out on the client, and setting the send
    // deadline here would replace it.
    if (!own_limit)
        mm_wait_send(h->client);
    // Stays null if the client does not hand out its stream. The explicit push is then skipped and
    // the call is made directly.
    XDR *x = nullptr;
    clnt_stat s = RPC_SUCCESS;
    // Only pending bytes are pushed: an empty buffer would go out as an empty fragment.
    if (CLNT_CONTROL(h->client, CLGET_XDR, &x) && x && x->x_ops && x->x_ops->x_control &&
        x->x_ops->x_getpostn && XDR_GETPOS(x) > 4 && !XDR_CONTROL(x, XDR_CTL_FLUSH, nullptr))
        s = RPC_CANTSEND;
    else
        s = CLNT_CALL(h->client, proc, xargs, args, __qjmo_xdr_void, nullptr, Zero);
    // A time-out is the normal result here, since nobody waits for the reply. A failed push was
    // turned into RPC_CANTSEND above, so it cannot pass as that harmless time-out.
    errinfo *e = s == RPC_SUCCESS || s == RPC_TIMEDOUT ? nullptr : mm_connection_error(h);
    mm_wait_default(h->client);
    return e;
}

// The runtime takes untyped filters. Going through this template keeps the filter's own signature
// checked up to the cast.
template <typename A>
xdrproc_t xp(bool_t (*f)(XDR *, A *))
{
    return reinterpret_cast<xdrproc_t>(f);
}

// A start that got no reply: the client's error, -13 for a time-out.
errinfo *start_no_reply(CLIENT *clnt, const char *what, bool with_text)
{
    errinfo *e = clnt_geterrinfo(clnt, nullptr);
    // The last three digits of the code give the kind of error: 25005 % 1000 is 5, which counts as
    // a time-out. The result, -13, is also what start_done gives for a retry status, so callers
    // handle both alike.
    if (e && e->code % 1000 == 5) {
        e->code = -13;
        DPRINTF(1, "%s RPC timeout...\n", what);
    } else if (with_text) {
        DPRINTF(1, "%s RPC error: %s...\n", what, text_of(e));
    }
    return e;
}

// Bytes of a save stream's batched records held for one write.
constexpr int kStreamWriteBehind = 64 << 10;

// Common end of the start requests. It copies what the caller needs out of the reply and then
// frees the reply's contents, so nothing may keep a pointer into *r afterwards.
errinfo *start_done(mm_handle *h, sstart_reply *r, ss_t *ss, ssid_t *ssid)
{
    errinfo *e = nullptr;
    if (r->status == MM_OK) {
        if (ssid)
            *ssid = r->u.ok.ssid;
        if (ss) {
            ss->ss_ssid = r->u.ok.ssid;
            ss->ss_time = r->u.ok.savetime;
        }
        // Only a mode 0 handle gets stream statistics and write-behind, and only after the daemon
        // accepted the start. send_loop switches both off again once the end request succeeds.
        if (h->mode == 0) {
            CLNT_CONTROL(h->client, CLSET_XDR_STATS, "mm_clnt");
            // A save stream's records go out several to a write: the same bytes in
            // fewer system calls and fewer wake-ups of the daemon.
            int room = kStreamWriteBehind;
            CLNT_CONTROL(h->client, CLSET_WRITE_BEHIND, &room);
        }
    } else {
        // The error inside the reply is released with it below, so the caller gets its own copy.
        e = err_dup(&r->u.error);
        if (e && r->status == MM_RETRY)
            e->code = -13;
    }
    __qjmo_xdr_free(xp(xdr_sstart_reply), r);
    return e;
}

// Returns a reference, so the zero id has to be static: it must outlive this call, because callers
// take its address or copy from it.
const ssid_t &ssid_or_zero(const ssid_t *ssid)
{
    static const ssid_t none{};
    return ssid ? *ssid : none;
}

// The server-independent end of the save set in the appliance index.
errinfo *mm_send_si()
{
    qvr_t *t = get_qvr_t_varp();
    ss_lst *list = nullptr;
    errinfo *e = index_lookup_ss_db_zv(t->sc.index_handle, nullptr, t->sc.sc_savetime, &list);
    // The lookup can succeed and still yield no list or an entry without a save set. Both become
    // an error here, so the code below can use list->ss unchecked.
    if (!e && (!list || !list->ss))
        e = msg_create(116706, 55000, "The save set could not be found in the indexes.\n");
    if (!e) {
        ss_t *ss = list->ss;
        ss->ss_nfiles = t->sc.sc_nfiles;
        ss->ss_time4 = static_cast<int64_t>(qj_time(nullptr));
        ss->ss_flags |= 0x4;
        // Four bytes are added unless proxy_end is set: an offset of 1000 is recorded as 1004, or
        // as 1000 with proxy_end.
        ss->ss_size = t->sc.sc_offset + (t->proxy_end ? 0 : 4);
        uint64_t a = 0, b = 0, c = 0;
        e = index_get_stats_zv(t->sc.index_handle, &a, &b, &c);
        if (!e)
            e = mdb_add_clone_zv_stats_to_ss(ss, a, b, c);
        if (e) {
            // The new message is built from the old error's text, so the old error may only be
            // freed after this. A failure to read the statistics and a failure to attach them give
            // the same message.
            errinfo *wrapped = msg_create(180388, 55000, "Failed to add dedup statistics: %s\n",
                                          ARGDESC_ERRSTR, e && e->text ? e->text : "");
            err_free(e);
            e = wrapped;
        } else {
            // Written only once the statistics are in, so a failure above leaves the stored entry
            // as it was.
            e = index_update_ss_zv(t->sc.index_handle, ss);
        }
    }
    // The list belongs to this function and is freed on success and failure alike. The next
    // pointer is read before its node goes. The XDR filter releases what the save set points to,
    // and free then releases the structure itself.
    for (ss_lst *n = list; n;) {
        ss_lst *next = n->next;
        if (n->ss) {
            __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_t), n->ss);
            std::free(n->ss);
        }
        std::free(n);
        n = next;
    }
    return e;
}

// The synchronous end request shared by mm_send and mm_send_2.
template <typename Call>
errinfo *send_loop(mm_handle *h, int flag, bool wait_in_clone, Call call)
{
    // Repeats the end request while the daemon answers MM_RETRY. The call returns false only when
    // no reply came, which ends the loop at once with the connection error. Otherwise it fills in
    // the status and, for a refusal, an error that this loop must free or hand on.
    for (int attempt = 0;; ++attempt) {
        // Attempts count from 0, so the ninth request and later ones carry TRUE even if the caller
        // passed flag 0. A nonzero flag gives TRUE from the first.
        const bool_t f = (attempt >= 8 || flag) ? TRUE : FALSE;
        mmstatus status = MM_OK;
        errinfo *reply_err = nullptr;
        if (!call(f, &status, &reply_err))
            return mm_connection_error(h);
        if (status == MM_OK) {
            // Undoes what start_done switched on, so later calls on this handle are no longer held
            // back for a larger write.
            if (h->mode == 0) {
                CLNT_CONTROL(h->client, CLSET_XDR_STATS, nullptr);
                int off = 0;
                CLNT_CONTROL(h->client, CLSET_WRITE_BEHIND, &off);
            }
            return nullptr;
        }
        if (status != MM_RETRY)
            return reply_err;
        // A clone that does not want to wait gets its own error after the first retry answer, in
        // place of the daemon's. mm_send passes false for wait_in_clone, so this applies to its
        // mode 1 handles.
        if (h->mode == 1 && !wait_in_clone) {
            err_free(reply_err);
            return err_set(0, 2);
        }
        // With a limit of 3, attempts 0, 1 and 2 are sent with two pauses between them, and the
        // third retry answer is returned. If mm_pause returns false, the loop ends early with the
        // same error.
        if (attempt + 1 >= Mm_retry.send_retry_limit || !mm_pause(Mm_retry.send_pause_ms))
            return reply_err;
        err_free(reply_err);
    }
}

errinfo *quitting_end(mm_handle *, const ssid_t *ssid)
{
    qvr_t *t = get_qvr_t_varp();
    ssid_t id = ssid_or_zero(ssid);
    // Tells the daemon over the session's own handle, not the one passed in. The result is
    // ignored, as the caller gets an error in either case.
    mm_direct_file_save_error(t->qvr_mm_handle, &id, nullptr);
    mm_set_abort_status(1);
    return msg_create(0, 55000, "The save set was not ended: the program is quitting.");
}

}  // namespace

errinfo *mm_sstart(mm_handle *h, ss_t *ss, int64_t savetime, ssid_t *ssid)
{
    // Initialisation comes before the server-independent test, so its failure is reported in both
    // modes.
    if (errinfo *e = mm_init(h, 1))
        return e;
    if (mm_server_independent()) {
        errinfo *e = index_sst_store(get_qvr_t_varp()->sc.index_handle, ss);
        if (!e && ssid && ss)
            *ssid = ss->ss_ssid;
        return e;
    }
    sstart_reply r;
    // ssid is both input and output: its value, or zero if absent, goes out with the request, and
    // start_done overwrites it with the id the daemon granted.
    if (!clntmm_sstart64_5(ss, savetime, &ssid_or_zero(ssid), h->client, &r))
        return start_no_reply(h->client, "mm_sstart", true);
    return start_done(h, &r, ss, ssid);
}

errinfo *mm_job_sstart(mm_handle *h, ss_t *ss, int64_t savetime, ssid_t *ssid, attr *job_attributes)
{
    if (errinfo *e = mm_init(h, 1))
        return e;
    if (mm_server_independent()) {
        errinfo *e = index_sst_store(get_qvr_t_varp()->sc.index_handle, ss);
        if (!e && ssid && ss)
            *ssid = ss->ss_ssid;
        return e;
    }
    sstart_reply r;
    bool got = clntmm_sstartnew_2_5(ss, savetime, &ssid_or_zero(ssid), job_attributes, h->client,
                                    &r);
    // Only a daemon without the newer procedure is asked again with the older one, which takes the
    // session's job id in place of the attributes. After any other failure the start is not sent a
    // second time.
    if (!got && call_status(h->client) == RPC_PROCUNAVAIL)
        got = clntmm_sstartnew_5(ss, savetime, &ssid_or_zero(ssid), get_qvr_t_varp()->jobid,
                                 h->client, &r);
    if (!got)
        return start_no_reply(h->client, "mm_sstart", false);
    return start_done(h, &r, ss, ssid);
}

errinfo *mm_job_sstart_ext(mm_handle *h, ssid_cid_lst *list, attr *attributes,
                           mm_sstart_ext_result **result)
{
    if (errinfo *e = mm_init(h, 1))
        return e;
    if (mm_server_independent())
        return msg_create(116148, -7, "Not support server independent op!\n");
    if (h->mode != 1)
        return msg_create(116149, -7, "Invalid mode! Only supported with clone mode!\n");
    sstart_ext_reply r;
    if (!clntmm_sstart_ext_5(list, attributes, h->client, &r))
        return start_no_reply(h->client, "mm_sstart", true);
    errinfo *e = nullptr;
    if (r.status == MM_OK) {
        auto *out = static_cast<mm_sstart_ext_result *>(
            std::calloc(1, sizeof(mm_sstart_ext_result)));
        if (!out) {
            e = err_set(1, errno);
        } else {
            // The two lists change owner. Their pointers are cleared in the reply, or the free
            // below would release memory that the result still refers to.
            out->ssids_info = r.u.ok.ssids_info;
            out->ssids = r.u.ok.ssids;
            r.u.ok.ssids_info = nullptr;
            r.u.ok.ssids = nullptr;
            if (result)
                *result = out;
            else
                std::free(out);
        }
    } else {
        e = err_dup(&r.u.error);
        if (e && r.status == MM_RETRY)
            e->code = -13;
    }
    __qjmo_xdr_free(xp(xdr_sstart_ext_reply), &r);
    return e;
}

// Writes the id, one length and the two pieces back to back, so two separate buffers reach the
// daemon as a single opaque without being joined in memory first.
bool_t mm_chunk2_callback(XDR *xdrs, mm_chunk2_rec *rec)
{
    if (!xdr_ssid_t(xdrs, &rec->ssid))
        return FALSE;
    // Added in 64 bits because two 32-bit lengths can wrap: 0xFFFFFFFF + 1 would become 0 and
    // announce an empty record. A sum too large for the length word fails the encoding.
    const uint64_t total64 = uint64_t{rec->len1} + rec->len2;
    if (total64 > UINT32_MAX)
        return FALSE;
    unsigned int total = static_cast<unsigned int>(total64);
    if (!__qjmo_xdr_u_int(xdrs, &total))
        return FALSE;
    if (rec->len1 && !XDR_PUTBYTES(xdrs, rec->buf1, rec->len1))
        return FALSE;
    // Raw, never padded: the daemon reads the join as variable-length
    // opaque, which is the same thing for the save stream's records, whose
    // lengths are whole XDR units.
    return !rec->len2 || XDR_PUTBYTES(xdrs, rec->buf2, rec->len2);
}

errinfo *mm_chunk2(mm_handle *h, mm_chunk2_rec *rec)
{
    if (mm_server_independent())
        return nullptr;
    if (!h || !h->client)
        return mm_no_handle();
    // A record with no data serves as a flush. It goes out one-way, which also pushes the batched
    // records before it; a record with data may stay in the buffer.
    const bool flush = rec->len1 == 0 && rec->len2 == 0;
    errinfo *e = flush ? one_way(h, MM_CHUNK64, xp(mm_chunk2_callback), rec)
                       : batched(h, MM_CHUNK64, xp(mm_chunk2_callback), rec);
    if (e) {
        // Passes the system error behind the RPC failure on in errno, which callers can read
        // beside the returned error.
        rpc_err why{};
        CLNT_GETERR(h->client, &why);
        errno = why.re_errno;
    }
    return e;
}

errinfo *mm_chunk(mm_handle *h, const ssid_t *ssid, chunk_t *chunk)
{
    if (mm_server_independent())
        return nullptr;
    if (!h || !h->client)
        return mm_no_handle();
    // An absent chunk is sent as an all-zero one. The argument block can live on the stack because
    // the call encodes it before returning.
    MM_CHUNK64_args a{ssid_or_zero(ssid), chunk ? *chunk : chunk_t{}};
    return batched(h, MM_CHUNK64, xp(xdr_MM_CHUNK64_args), &a);
}

errinfo *mm_mark(mm_handle *h, const ssid_t *ssid, uint64_t value)
{
    if (mm_server_independent())
        return nullptr;
    if (!h || !h->client)
        return mm_no_handle();
    MM_MARK64_args a{ssid_or_zero(ssid), value};
    return batched(h, MM_MARK64, xp(xdr_MM_MARK64_args), &a);
}

void qvr_save_inactivity_keepalive()
{
    qvr_t *t = get_qvr_t_varp();
    if (t->sc.sc_mm_failed || !t->qvr_mm_handle || !t->qvr_mm_handle->client)
        return;
    // Both lengths are zero, so mm_chunk2 treats this as a flush: traffic reaches the daemon and
    // no data is added to the save set.
    mm_chunk2_rec rec{};
    rec.ssid = t->sc.qvr_ssid;
    if (errinfo *e = mm_chunk2(t->qvr_mm_handle, &rec)) {
        // Marks the whole session as failed, so the test at the top makes later keepalives return
        // at once.
        t->sc.sc_mm_failed = 1;
        err_print(e);
        err_free(e);
    }
}

errinfo *mm_send(mm_handle *h, const ssid_t *ssid, int flag, uint64_t count)
{
    if (mm_server_independent())
        return mm_send_si();
    if (!h || !h->client)
        return mm_no_handle();
    // Checked after the server-independent case, so a quitting session of that kind still
    // completes its index entry, while one with a daemon is reported as not ended.
    if (Quit)
        return quitting_end(h, ssid);
    const ssid_t id = ssid_or_zero(ssid);
    return send_loop(h, flag, false, [&](bool_t f, mmstatus *status, errinfo **err) {
        mm_reply r;
        if (!clntmm_send64_5(&id, f, count, h->client, &r))
            return false;
        *status = r.status;
        // The copy must be made before the reply is freed; send_loop then owns it.
        if (r.status != MM_OK)
            *err = err_dup(&r.u.error);
        __qjmo_xdr_free(xp(xdr_mm_reply), &r);
        return true;
    });
}

errinfo *mm_send_2(mm_handle *h, const ssid_t *ssid, int flag, uint64_t count, attr *attributes,
                   int wait_in_clone, send_reply *reply)
{
    if (mm_server_independent())
        return mm_send_si();
    if (!h || !h->client)
        return mm_no_handle();
    const ssid_t id = ssid_or_zero(ssid);
    return send_loop(h, flag, wait_in_clone != 0, [&](bool_t f, mmstatus *status, errinfo **err) {
        send_reply local;
        // A caller that passes reply owns the contents of a successful answer and must free them.
        // After a refusal they have already been freed here, and only the copied error remains.
        send_reply *r = reply ? reply : &local;
        if (!clntmm_send64_2_5(&id, f, count, attributes, h->client, r))
            return false;
        *status = r->status;
        if (r->status != MM_OK) {
            *err = err_dup(&r->u.error);
            __qjmo_xdr_free(xp(xdr_send_reply), r);
        } else if (!reply) {
            __qjmo_xdr_free(xp(xdr_send_reply), r);
        }
        return true;
    });
}

int32_t mm_set_abort_status(int32_t value)
{
    return Abort_status = value;
}
int32_t mm_get_abort_status()
{
    return Abort_status;
}

errinfo *mm_set_backup_status(mm_handle *h, int32_t status, uint64_t bytes, attr *attributes,
                              uint64_t count)
{
    qvr_t *t = get_qvr_t_varp();
    if (mm_server_independent())
        return zv_mm_set_backup_status(t->sc.index_handle, t->sc.sc_savetime, status, attributes);
    if (!h || !h->client)
        return mm_no_handle();
    mm_reply r;
    if (!clntmm_set_backup_status_5(&t->sc.qvr_ssid, status, bytes, attributes, count, h->client,
                                    &r))
        return mm_sync_no_reply(h->client);
    // Only MM_ERROR becomes an error. Any other status, MM_RETRY included, is returned as success.
    errinfo *e = r.status == MM_ERROR ? err_dup(&r.u.error) : nullptr;
    __qjmo_xdr_free(xp(xdr_mm_reply), &r);
    return e;
}

errinfo *mm_ichunk_setup(mm_handle *h, const ssid_t *ssid, ichunk_setup_results *results)
{
    if (mm_server_independent())
        return nullptr;
    if (!h || !h->client)
        return mm_no_handle();
    if (!results)
        return err_set(2, 10);
    if (!clntmm_ichunk_setup64_5(&ssid_or_zero(ssid), MM_IMMEDIATE_VERSION, h->client, results))
        return clnt_geterrinfo(h->client, nullptr);
    // An answer without a segment name or with size 0 means there is nothing to map, so it counts
    // as a failed set-up even though the call itself went through.
    if (!results->isr_name || !results->isr_name[0] || results->isr_size == 0) {
        DPRINTF(3, "immediate save (vers number 0x%x) set up failed\n",
                static_cast<unsigned>(MM_IMMEDIATE_VERSION));
        __qjmo_xdr_free(xp(xdr_ichunk_setup_results), results);
        // The filter has released the strings, so the structure is cleared to leave no stale
        // pointers for a caller that looks at it or frees it again.
        std::memset(results, 0, sizeof *results);
        return err_set(2, 10);
    }
    return nullptr;
}

int32_t mm_iclone_setup(mm_handle *h, ichunk_setup_results *results)
{
    if (mm_server_independent() || !h || !h->client)
        return 0;
    static std::once_flag once;
    // The flag file is looked for once per process, so creating or removing it after the first
    // call has no effect.
    std::call_once(once, [] {
        const char *dir = find_qvrdebugdir();
        if (dir && access((std::string(dir) + "/noimmediate").c_str(), F_OK) == 0)
            Clone_immediate = 0;
    });
    int32_t answer = 0;
    if (!Clone_immediate) {
        // Shared memory works only with a daemon on this host, so a handle that names another host
        // is not asked and the answer stays 0. A handle without a host name counts as local.
        DPRINTF(3, "skipping attempt to use immediate clones\n");
    } else if (!h->host || is_myname(h->host)) {
        int32_t r = 0;
        if (clntmm_iclone_setup_5(results, h->client, &r))
            answer = r;
    }
    static int on = 1;
    // Runs even when the set-up was skipped or refused, so an earlier no-delay setting does not
    // outlast a change to 0.
    CLNT_CONTROL(h->client, CLSET_NODELAY, answer ? &on : nullptr);
    return answer;
}

errinfo *mm_ichunk(mm_handle *h, const ssid_t *ssid, uint32_t count, const ichunk_t *chunks)
{
    if (mm_server_independent())
        return nullptr;
    if (!h || !h->client)
        return mm_no_handle();
    MM_ICHUNK64_args a{};
    a.ssid = ssid_or_zero(ssid);
    a.chunks.ichunks_t_len = count;
    // The argument type wants a non-const pointer, but encoding only reads the entries. They need
    // to stay valid only until this call returns.
    a.chunks.ichunks_t_val = const_cast<ichunk_t *>(chunks);
    // One-way rather than batched: the daemon learns of filled buffers at once, and batched
    // records made earlier go out ahead of these entries.
    return one_way(h, MM_ICHUNK64, xp(xdr_MM_ICHUNK64_args), &a);
}

errinfo *mm_one_ichunk(mm_handle *h, const ssid_t *ssid, ichunk_t *chunk)
{
    if (mm_server_independent())
        return nullptr;
    if (!h || !h->client)
        return mm_no_handle();
    MM_ONE_ICHUNK64_args a{ssid_or_zero(ssid), chunk ? *chunk : ichunk_t{}};
    // Unlike mm_ichunk this is batched, so the entry may wait in the output buffer until a later
    // call pushes it out.
    return batched(h, MM_ONE_ICHUNK64, xp(xdr_MM_ONE_ICHUNK64_args), &a);
}

errinfo *mm_bufferdone(mm_handle *h)
{
    if (mm_server_independent())
        return nullptr;
    if (!h || !h->client)
        return mm_no_handle();
    return one_way(h, MM_BUFFERDONE, nullptr, nullptr);
}

namespace {

template <typename A>
errinfo *notice(mm_handle *h, unsigned long proc, bool_t (*x)(XDR *, A *), A *args, bool clone)
{
    if (errinfo *e = mm_init(h, 0))
        return e;
    if (mm_server_independent())
        return nullptr;
    if (clone) {
        // Clone notices get ten seconds in place of the send deadline. The clone flag is also
        // passed to one_way as own_limit, which keeps this value in force.
        timeval ten{10, 0};
        CLNT_CONTROL(h->client, CLSET_TIMEOUT, &ten);
    }
    errinfo *e = one_way(h, proc, xp(x), args, clone);
    if (clone) {
        // A notice must not leave the stream's later requests on its limit.
        mm_wait_default(h->client);
        // Every failure to send a clone notice gets the code that the start requests use for a
        // time-out or a retry.
        if (e)
            e->code = -13;
    }
    return e;
}

}  // namespace

errinfo *mm_setup_save_session(mm_handle *h, const char *name, uint32_t number)
{
    MM_SETUP_SAVE_SESSION_args a{const_cast<char *>(name ? name : ""), number};
    return notice(h, MM_SETUP_SAVE_SESSION, xdr_MM_SETUP_SAVE_SESSION_args, &a, false);
}

errinfo *mm_setup_recover_session(mm_handle *h, const char *name)
{
    MM_SETUP_RECOVER_SESSION_args a{const_cast<char *>(name ? name : "")};
    return notice(h, MM_SETUP_RECOVER_SESSION, xdr_MM_SETUP_RECOVER_SESSION_args, &a, false);
}

errinfo *mm_setup_clone_save_session(mm_handle *h, attr *attributes)
{
    // The argument block points at this function's own parameter. That holds because the notice is
    // encoded before the call returns.
    MM_SETUP_CLONE_SAVE_SESSION_args a{&attributes};
    return notice(h, MM_SETUP_CLONE_SAVE_SESSION, xdr_MM_SETUP_CLONE_SAVE_SESSION_args, &a, true);
}

errinfo *mm_setup_clone_recover_session(mm_handle *h, rlist_t *rlistssid)
{
    MM_SETUP_CLONE_RECOVER_SESSION_args a{&rlistssid};
    return notice(h, MM_SETUP_CLONE_RECOVER_SESSION, xdr_MM_SETUP_CLONE_RECOVER_SESSION_args, &a,
                  true);
}

namespace {

// Besides building the message it marks the session as failed, which stops the inactivity
// keepalive from using the handle.
errinfo *flush_failed(qvr_t *t)
{
    t->sc.sc_mm_failed = 1;
    return msg_create(71484, 25012, "xdr flush for mm session failed");
}

}  // namespace

errinfo *qvr_mm_xdr_flush()
{
    qvr_t *t = get_qvr_t_varp();
    // A stream that was never created has no operations table. That counts as a failed flush, not
    // as nothing to do.
    if (!t->sc.sc_xdr.x_ops || !XDR_CONTROL(&t->sc.sc_xdr, XDR_CTL_FLUSH, nullptr))
        return flush_failed(t);
    return nullptr;
}

errinfo *qvr_mm_chunk_flush()
{
    qvr_t *t = get_qvr_t_varp();
    // The stream must be flushed before the restart point is recorded, because the file count and
    // offset sent below would otherwise cover data still held in the buffer.
    errinfo *e = qvr_mm_xdr_flush();
    // A Client Direct stream passes its buffer on to a second one.
    if (!e && t->dfa_save)
        e = qvr_mm_xdr_flush();
    // Kept apart because e is reused for the later steps, and the message below has to know
    // whether the flush or the update failed.
    const bool flushed = !e;
    if (!e && !t->qvr_mm_handle)
        e = msg_create(71485, 55180, "Invalid mm handle");
    else if (!e)
        e = mm_cr_update(t->qvr_mm_handle, &t->sc.qvr_ssid, t->sc.sc_nfiles, t->sc.sc_offset);
    if (!e)
        return nullptr;
    t->sc.sc_mm_failed = 1;
    // Matches codes such as 25010, whose last three digits are 10; the flush failure's 25012 does
    // not match. The missing-handle error, 55180, is outside the range, so the handle can be used
    // below to name the host.
    if (e->code >= 20000 && e->code <= 29999 && e->code % 1000 == 10) {
        const char *host = !flushed ? "Unknown"
                           : t->qvr_mm_handle->host && *t->qvr_mm_handle->host
                               ? t->qvr_mm_handle->host
                               : "?";
        msg_free(e);
        e = msg_create(101346, 55000,
                       "Storage node '%s' does not support checkpoint restart functionality.",
                       ARGDESC_HOST, host);
    }
    return e;
}

// Returns 1 without a request in server-independent mode, 0 when there is no handle or no reply,
// and otherwise the daemon's own answer.
int32_t mm_direct_file_save_error(mm_handle *h, const ssid_t *ssid, const char *text)
{
    if (mm_server_independent())
        return 1;
    if (!h || !h->client)
        return 0;
    static const ssid_t none{};
    int32_t ok = 0;
    return clntmm_direct_file_save_error_5(ssid ? ssid : &none, text, h->client, &ok) ? ok : 0;
}
