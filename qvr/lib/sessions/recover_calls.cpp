// Recover and browse calls: versions, volumes, recover starts and stream binding.
#include "qvr/lib/sessions/recover_calls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/attrlist.h"
#include "messages/debug.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/protocols/index_prot.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/protocols/saverec.h"
#include "qvr/lib/sessions/index/index_client.h"
#include "qvr/lib/sessions/mmd/mm_conn.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "qvr/lib/sessions/server_cred.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "rpc/lib/auth/authgen.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/auth/qjmo_wire.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// The connection check every call makes first; absent when connected.
errinfo *need_connection(const qvr_t *t)
{
    // A server-independent session passes without a client handle, so code that goes on to call
    // the server must test the handle itself or leave early in that mode.
    return !t->qvr_clnt && !t->server_independent ? err_setstr(0, 0, "No current connection")
                                                  : nullptr;
}

// Frees what the reply points to, not the struct, which belongs to the caller. Clearing it
// afterwards makes a second release harmless.
void free_mversions(mversions_reply *r)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mversions_reply), r);
    *r = mversions_reply{};
}

errinfo *reply_error(const qvrstat &st)
{
    // The error is copied because the original lies inside a reply that the caller is about to
    // free.
    return err_dup(&st.err);
}

}  // namespace

namespace {

// Asks the server for one version more than wanted. With a count of 10 it requests 11, and an
// eleventh in the answer sets mr_more but is not handed on. After a successful call each outcome,
// good or bad, runs down to the release of the server's reply at the end.
errinfo *versions_by_server(qvr_t *t, const char *name, int64_t time, uint32_t count,
                            mversions_reply *result)
{
    if (!t->qvr_clnt)
        return err_setstr(0, 0, "No current connection");
    const uint32_t limit = count < QVR_VERSIONS_LIMIT ? count : QVR_VERSIONS_LIMIT;
    qvr_key key{QVR_KEY_NAME, const_cast<char *>(name ? name : ""), {}};
    qvr_qtime when{QVR_QT_ASOF, time};
    versions_reply vr{};
    if (!clntqvr_versions_2(static_cast<long>(t->qvr_cid), &key, &when, limit + 1, t->qvr_clnt,
                            &vr))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    errinfo *err = nullptr;
    if (vr.vr_stat.status == QVR_STAT_FAILED) {
        err = reply_error(vr.vr_stat);
    } else if (vr.vr_vers.vers_len == 0 || !vr.vr_vers.vers_val[0].vl_entry) {
        DPRINTF(1, "got back nothing usable from versions on %s\n", name ? name : "");
        err = err_set(1, ENOENT);
    } else {
        const uint32_t n = vr.vr_vers.vers_len < limit ? vr.vr_vers.vers_len : limit;
        result->mr_more = vr.vr_vers.vers_len > limit;
        // One element is the least requested, so a null pointer means lack of memory even when n
        // is 0.
        result->mr_vers.vers_val = static_cast<mverlist *>(
            std::calloc(n ? n : 1, sizeof(mverlist)));
        if (!result->mr_vers.vers_val)
            err = err_set(1, ENOMEM);
        for (uint32_t i = 0; !err && i < n; ++i) {
            verlist &v = vr.vr_vers.vers_val[i];
            mverlist &m = result->mr_vers.vers_val[i];
            // The length grows with the loop, so after a failure free_mversions releases just the
            // entries reached so far.
            result->mr_vers.vers_len = i + 1;
            m.mv_disp = v.vl_disp;  // moved
            // The strings in the disposition now belong to the result. Without this clearing, the
            // release of the server's reply would free them a second time.
            v.vl_disp = disposition{};
            if (!v.vl_entry)
                continue;
            m.mv_entry = static_cast<v5idxrec *>(std::calloc(1, sizeof(v5idxrec)));
            // The new record already hangs on the result, so a decoding that stops half way is
            // cleaned up together with the result.
            if (!m.mv_entry || !sr_opq_to_clr(v.vl_entry, m.mv_entry))
                err = err_set(1, ENOMEM);
        }
        if (err)
            free_mversions(result);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_versions_reply), &vr);
    return err;
}

}  // namespace

namespace {

// Null slots are skipped, and the array itself is left to the caller.
void free_records(v5idxrec **records, uint32_t count)
{
    for (uint32_t i = 0; records && i < count; ++i) {
        if (!records[i])
            continue;
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), records[i]);
        std::free(records[i]);
    }
}

// The volume text of a server-independent session's versions.
std::string local_volume_text(const qvr_t *t)
{
    const char *path = attrlist_getvalue(t->recover_attrs, "Server independent device path");
    std::string text;
    // A path "/dd/a" with hosts "h1" gives "/dd/a at h1"; without a path the fixed text is used
    // and the hosts are not looked at.
    if (path) {
        const char *hosts = attrlist_getvalue(t->recover_attrs, "hosts");
        text = std::string(path) + " at " + (hosts ? hosts : "");
    } else {
        text = "repository at ZV host";
    }
    if (text.size() > QVRFX_ERRSTRING_MAX)
        text.resize(QVRFX_ERRSTRING_MAX);
    return text;
}

// Versions from the thread's index session with time match `match`.
errinfo *versions_by_index(qvr_t *t, const char *name, int32_t match, int64_t time, uint32_t count,
                           mversions_reply *result)
{
    if (!t->sc.index_handle)
        return err_setstr(0, 0, "No current connection");
    qvrfx_query query{};
    query.name = const_cast<char *>(name ? name : "");
    query.qtime.match = match;
    query.qtime.time = time;
    qvrfx_last *more = nullptr;
    // Goes in as the number of records wanted and comes back as the number found.
    uint32_t n = count;
    idxrec6 **records = nullptr;
    if (errinfo *e = index_lookup(t->sc.index_handle, &more, &query, &n, &records))
        return e;
    // Only the existence of a continuation matters here, so it is reduced to a flag and freed at
    // once.
    const bool has_more = more != nullptr;
    std::free(more);
    // The records and their array are handed over with this call, even if it fails, so nothing is
    // freed here afterwards. A lookup that found nothing arrives as a count of 0 and comes back as
    // EINVAL.
    errinfo *err = build_mversions_reply(records, records ? n : 0, result, 1);
    // Set after the build because the build clears the result first.
    if (!err && has_more)
        result->mr_more = 1;
    return err;
}

}  // namespace

// A direct session asks the index and hands its record on as it is, with the status left at zero;
// any other session asks the server and decodes the opaque entry into a new record. The reply is
// cleared before either path, so an error after that point leaves no record in it. A record that
// is returned becomes the caller's.
errinfo *qvr_lookup(qvr_key *name, qvr_qtime *qtime, qvr_lookup_reply *reply)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    if (!reply || !name || !qtime)
        return err_set(1, EINVAL);
    *reply = qvr_lookup_reply{};
    if (t->direct) {
        if (!t->sc.index_handle)
            return err_setstr(0, 0, "No current connection");
        qvrfx_query query{};
        index_setquery(name, qtime, &query);
        idxrec6 *record = nullptr;
        if (errinfo *e = index_lookup_1(t->sc.index_handle, &query, &record))
            return e;
        // The index reports an absent entry as success without a record, which is turned into an
        // error for the caller.
        if (!record)
            return err_set(1, ENOENT);
        reply->rec = record;
        return nullptr;
    }
    if (!t->qvr_clnt)
        return err_setstr(0, 0, "No current connection");
    lookup_reply lr{};
    if (!clntqvr_lookup_2(static_cast<long>(t->qvr_cid), name, qtime, t->qvr_clnt, &lr))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    errinfo *err = nullptr;
    if (lr.lr_stat.status == QVR_STAT_FAILED || !lr.lr_entry) {
        err = reply_error(lr.lr_stat);
    } else {
        auto *rec = static_cast<saverec *>(std::calloc(1, sizeof(saverec)));
        if (!rec || !sr_opq_to_clr(lr.lr_entry, rec)) {
            // Decoding can fail with part of the record filled in, so its contents are freed
            // before the record itself. Having come from calloc, the fields not reached are null
            // and do no harm.
            if (rec) {
                __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), rec);
                std::free(rec);
            }
            err = err_set(1, ENOMEM);
        } else {
            reply->status = lr.lr_stat.status;
            reply->rec = rec;
        }
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_lookup_reply), &lr);
    return err;
}

// A direct session reads the index itself, any other goes through the server. Once the checks have
// passed, the result is cleared, so the caller can free it whatever is returned.
errinfo *qvr_versions(const char *name, int64_t time, uint32_t count, mversions_reply *result)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    if (!result)
        return err_set(1, EINVAL);
    *result = mversions_reply{};
    return t->direct ? versions_by_index(t, name, QVRFX_TM_ASOF, time, count, result)
                     : versions_by_server(t, name, time, count, result);
}

errinfo *qvr_versions_after(const char *name, int64_t time, uint32_t count, mversions_reply *result)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    if (!result)
        return err_set(1, EINVAL);
    *result = mversions_reply{};
    // Through the server there is only the as-of listing.
    return t->direct ? versions_by_index(t, name, QVRFX_TM_AFTER, time, count, result)
                     : versions_by_server(t, name, time, count, result);
}

errinfo *qvr_versions_time_range(const char *name, int64_t from, int64_t to,
                                 mversions_reply *result)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    if (!result)
        return err_set(1, EINVAL);
    *result = mversions_reply{};
    // The range query exists only for the index, so a session without direct access gets an error
    // and not a wider listing that it would have to sift.
    if (!t->direct)
        return err_set(1, EOPNOTSUPP);
    if (!t->sc.index_handle)
        return err_setstr(0, 0, "No current connection");
    qvrfx6_query query{};
    query.path = const_cast<char *>(name ? name : "");
    query.name_space = t->index_namespace;
    query.qtime.match = QVRFX_TM_RANGE;
    query.qtime.range = qvrfx6_timerange{from, to};
    qvrfx_last *more = nullptr;
    // The caller passes no count here, so a fixed cap applies, and mr_more tells that the range
    // holds further versions.
    uint32_t n = QVR_VERSIONS_RANGE_LIMIT;
    idxrec6 **records = nullptr;
    if (errinfo *e = index_lookup_6(t->sc.index_handle, &more, &query, &n, &records))
        return e;
    const bool has_more = more != nullptr;
    std::free(more);
    errinfo *err = build_mversions_reply(records, records ? n : 0, result, 1);
    if (!err && has_more)
        result->mr_more = 1;
    return err;
}

// Saves the index lookup when the caller already holds the record: the reply then has this one
// version, and only its volumes are still asked for. Without direct access, an index handle or a
// record it falls back to the full listing, and only there do time and count matter.
errinfo *qvr_versions_nolookup(const char *name, const v5idxrec *record, int64_t time,
                               uint32_t count, mversions_reply *result)
{
    qvr_t *t = get_qvr_t_varp();
    if (!t->direct || !t->sc.index_handle || !record)
        return qvr_versions(name, time, count, result);
    if (errinfo *e = need_connection(t))
        return e;
    if (!result)
        return err_set(1, EINVAL);
    *result = mversions_reply{};
    // The build takes over the records it is given, so it gets a deep copy and the caller's record
    // stays the caller's.
    v5idxrec *copy = static_cast<v5idxrec *>(
        __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_saverec), const_cast<v5idxrec *>(record),
                       sizeof(v5idxrec)));
    if (!copy)
        return err_set(1, ENOMEM);
    v5idxrec *one[1] = {copy};
    // The array lives on the stack, hence the 0: its record is taken over, but the array must not
    // be freed.
    return build_mversions_reply(one, 1, result, 0);
}

// Turns index records into versions by asking where each one is stored. Entry i, request i and
// disposition i all belong to record i, so positions must be kept from start to end. Ownership
// moves in one step: until the entries exist, each exit frees the records, and afterwards they
// hang on the result and are freed with it.
errinfo *build_mversions_reply(v5idxrec **records, uint32_t count, mversions_reply *result,
                               int free_list)
{
    qvr_t *t = get_qvr_t_varp();
    // Whatever happens below, the records are ours from here on.
    auto drop_input = [&](bool records_too) {
        // True as long as the records have not been moved into the result; after that only the
        // array is left to release.
        if (records_too)
            free_records(records, count);
        if (free_list)
            std::free(records);
    };
    if (!result) {
        drop_input(true);
        return err_set(1, EINVAL);
    }
    *result = mversions_reply{};
    if (!records || count == 0) {
        drop_input(true);
        return err_set(1, EINVAL);
    }
    // Asked before anything is built, because the probe also settles volumes_proc, which picks the
    // request layout further down.
    if (!qvr_volumes_supported()) {
        drop_input(true);
        if (!t->qvr_clnt)
            return err_setstr(0, 0, "No current connection");
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    }
    auto *entries = static_cast<mverlist *>(std::calloc(count, sizeof(mverlist)));
    if (!entries) {
        drop_input(true);
        return err_set(1, ENOMEM);
    }
    result->mr_vers.vers_val = entries;
    result->mr_vers.vers_len = count;
    if (t->server_independent) {
        const std::string text = local_volume_text(t);
        errinfo *err = nullptr;
        // The loop runs on after a failed strdup so that all the records are moved into the
        // result. Stopping early would leave the rest owned by nobody, since drop_input no longer
        // frees them.
        for (uint32_t i = 0; i < count; ++i) {
            entries[i].mv_entry = records[i];
            records[i] = nullptr;
            entries[i].mv_disp.d_code = 4;
            entries[i].mv_disp.d_name = strdup(text.c_str());
            if (!entries[i].mv_disp.d_name && !err)
                err = err_set(1, ENOMEM);
        }
        drop_input(false);
        if (err)
            free_mversions(result);
        return err;
    }
    const bool wide = t->volumes_proc == QVRPROC_VOLUMES;
    ssreqa req{};
    ssreqa32 req32{};
    // Only one of the two requests gets an array, and the tests on the array pointers below choose
    // the layout by that.
    if (wide)
        req.ssreqa_val = static_cast<ssreq *>(std::calloc(count, sizeof(ssreq)));
    else
        req32.ssreqa32_val = static_cast<ssreq32 *>(std::calloc(count, sizeof(ssreq32)));
    for (uint32_t i = 0; i < count; ++i) {
        v5idxrec *r = records[i];
        // The record is moved even when the request array could not be allocated, so that one
        // release of the result is enough in the error branch below.
        entries[i].mv_entry = r;
        records[i] = nullptr;
        // A missing record leaves its request slot zeroed instead of closing the gap, which keeps
        // later positions aligned.
        if (!r)
            continue;
        if (req.ssreqa_val)
            req.ssreqa_val[i] = ssreq{r->sr_savetime, r->sr_id, r->sr_size, 0};
        else if (req32.ssreqa32_val)
            req32.ssreqa32_val[i] = ssreq32{static_cast<time_t>(r->sr_savetime),
                                            static_cast<unsigned long>(r->sr_id),
                                            static_cast<unsigned long>(r->sr_size), 0};
    }
    drop_input(false);
    if (!req.ssreqa_val && !req32.ssreqa32_val) {
        free_mversions(result);
        return err_set(1, ENOMEM);
    }
    req.ssreqa_len = count;
    req32.ssreqa32_len = count;
    volumes_reply vr{};
    errinfo *err = wide ? qvr_volumes(&req, &vr) : qvr_volumes32(&req32, &vr);
    // The requests hold only numbers copied from the records, so freeing the arrays is enough, and
    // it is done before the error is looked at so that no path misses it.
    std::free(req.ssreqa_val);
    std::free(req32.ssreqa32_val);
    if (err) {
        free_mversions(result);
        return err;
    }
    if (vr.vr_stat.status == QVR_STAT_FAILED) {
        err = reply_error(vr.vr_stat);
    } else if (vr.vr_disps.disp_len != count) {
        // Dispositions are matched by position alone, so two of them for three records could not
        // be assigned with certainty and the whole reply is refused.
        DPRINTF(1, "got back %u instead of %u dispositions!\n", vr.vr_disps.disp_len, count);
        err = err_set(1, EINVAL);
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            entries[i].mv_disp = vr.vr_disps.disp_val[i];  // moved
            vr.vr_disps.disp_val[i] = disposition{};
        }
    }
    if (err)
        free_mversions(result);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &vr);
    return err;
}

// A null request is sent as an empty one. A call that gets through is remembered in volumes_proc,
// so that qvr_volumes_supported need not probe again. A reply may still carry a failed status,
// which is left to the caller to check.
errinfo *qvr_volumes(ssreqa *request, volumes_reply *reply)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    *reply = volumes_reply{};
    // Has to come before the call, because such a session may have no client handle; it gets an
    // empty reply and success.
    if (t->server_independent)
        return nullptr;
    if (!clntqvr_volumes_2(static_cast<long>(t->qvr_cid), request ? request->ssreqa_len : 0,
                           request ? request->ssreqa_val : nullptr, t->qvr_clnt, reply))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    t->volumes_proc = QVRPROC_VOLUMES;
    return nullptr;
}

// Keeps the same rules as qvr_volumes for the narrower request, and is the one used by the build
// when volumes_proc does not name QVRPROC_VOLUMES.
errinfo *qvr_volumes32(ssreqa32 *request, volumes_reply *reply)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    *reply = volumes_reply{};
    if (t->server_independent)
        return nullptr;
    if (!clntqvr_volumes32_2(static_cast<long>(t->qvr_cid), request ? request->ssreqa32_len : 0,
                             request ? request->ssreqa32_val : nullptr, t->qvr_clnt, reply))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    t->volumes_proc = QVRPROC_VOLUMES32;
    return nullptr;
}

// The answer is kept in volumes_proc: the number of the procedure that worked, or -1 when the
// server has neither. Any other value means not known yet and leads to a probe with an empty
// request, the wide form first so that it is preferred where both exist.
int qvr_volumes_supported()
{
    qvr_t *t = get_qvr_t_varp();
    if (t->server_independent)
        return 1;
    if (t->volumes_proc == QVRPROC_VOLUMES || t->volumes_proc == QVRPROC_VOLUMES32)
        return 1;
    if (t->volumes_proc == -1 || !t->qvr_clnt)
        return 0;
    volumes_reply r{};
    const long cid = static_cast<long>(t->qvr_cid);
    int proc = 0;
    if (clntqvr_volumes_2(cid, 0, nullptr, t->qvr_clnt, &r))
        proc = QVRPROC_VOLUMES;
    else if (clntqvr_volumes32_2(cid, 0, nullptr, t->qvr_clnt, &r))
        proc = QVRPROC_VOLUMES32;
    if (proc) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_volumes_reply), &r);
        t->volumes_proc = proc;
        return 1;
    }
    rpc_err why{};
    CLNT_GETERR(t->qvr_clnt, &why);
    // Only this status proves that the procedure is missing, so only this one is remembered.
    // Another failure, such as a timeout, gives 0 now but leaves volumes_proc alone, and the next
    // call probes again.
    if (why.re_status == RPC_PROCUNAVAIL)
        t->volumes_proc = -1;
    else
        DPRINTF(1, "unexpected QVR_VOLUMES and QVR_VOLUMES32 RPC error %d on probe\n",
                static_cast<int>(why.re_status));
    return 0;
}

// Connects the session to the media service in one of two ways. The direct way gathers attributes
// describing the recover, obtains credentials and a binding with them and opens a new connection.
// The other way reuses the session's handle, sets its version and host and tries it with a null
// call. Both leave the connection in qvr_mm_handle.
errinfo *qvr_bind_recov_mm_with_al(recstream_info *stream, int direct, const char *server,
                                   const char *index_name, attr *attributes, uint32_t name_space)
{
    qvr_t *t = get_qvr_t_varp();
    if (!stream)
        return msg_create(167348, 55180,
                          "Unable to contact qvrmmd, recover stream interface is NULL");
    const char *host = server ? server : "";
    // A host named by the stream wins over the server argument; an empty name counts as none.
    if (stream->name && *stream->name) {
        host = stream->name;
        DPRINTF(1, "using host name of `%s' for mm service\n", host);
    }
    errinfo *err = nullptr;
    if (direct) {
        attr *list = nullptr;
        const std::string id = std::to_string(stream->v2), vers = std::to_string(stream->v1);
        attrlist_set(&list, "auth mode", "recover");
        attrlist_set(&list, "auth server", host);
        attrlist_set(&list, "auth index", index_name ? index_name : "");
        attrlist_set(&list, "auth id", id.c_str());
        attrlist_set(&list, "auth version", vers.c_str());
        if (attributes)
            attrlist_merge_or_add(attributes, &list);
        idxns2attrs(name_space, &list);
        // Both start as null because the release further down also runs when no credentials were
        // obtained.
        qj_authgen_cred_list *creds = nullptr;
        qjmosvc_parms *binding = nullptr;
        err = qvr_server_cred(host, nullptr, "qvrmmd", list, -1, nullptr, nullptr, QVR_CRED_METHODS,
                              &creds, &binding);
        if (err) {
            DPRINTF(1, "direct recover mmd auth failed: %s\n", err->text ? err->text : "");
        } else {
            const unsigned long prog = binding ? binding->program : 0,
                                v = binding ? binding->version : 0;
            DPRINTF(2, "connecting to mm prog %lu vers %lu on `%s'\n", prog, v, host);
            // The old connection is closed only once credentials are in hand, so a refusal leaves
            // it working. From here on it is gone, even if the new connection fails.
            if (t->qvr_mm_handle)
                mm_exit(&t->qvr_mm_handle);
            err = mm_pconn(&t->qvr_mm_handle, binding, creds, 0);
            if (err)
                DPRINTF(1, "connect to mm prog %lu vers %lu on `%s' failed: %s\n", prog, v, host,
                        err->text ? err->text : "");
        }
        free_qj_authgen_cred_list(creds);
        if (binding)
            free_qjmosvc_parms(binding);
        attrlist_free(list);
    } else {
        // The handle is passed by address and before the other two calls use it. Each step runs
        // only if the one before reported no error, so the null call tests a host that was
        // accepted.
        mm_version(&t->qvr_mm_handle, stream->v1);
        err = mm_server(t->qvr_mm_handle, host);
        if (!err)
            err = mm_null_old(t->qvr_mm_handle);
    }
    // The callout is attached to the client of this connection, so it has to be installed again
    // after each successful bind.
    if (!err && t->qvr_mm_handle && t->callout.fn)
        qvr_install_callout(t->qvr_mm_handle->client);
    return err;
}

errinfo *qvr_bind_recov_mm(recstream_info *stream, int direct, const char *server,
                           const char *index_name, uint32_t name_space)
{
    // The null stands for no extra attributes, which skips the merge in the direct branch.
    return qvr_bind_recov_mm_with_al(stream, direct, server, index_name, nullptr, name_space);
}
