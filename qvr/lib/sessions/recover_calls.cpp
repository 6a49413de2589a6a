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
#include "qvr/lib/savestream/saverec.h"
#include "qvr/lib/savestream/sfbooks.h"
#include "qvr/lib/sessions/mm_conn.h"
#include "qvr/lib/sessions/save_start.h"
#include "qvr/lib/sessions/session_attrs.h"
#include "qvr/lib/sessions/session_state.h"
#include "rpc/lib/authgen.h"
#include "rpc/lib/clnt.h"
#include "rpc/lib/qjmo_wire.h"
#include "rpc/lib/rpc_msg.h"
#include "rpc/lib/xdr.h"
#include "rpc/lib/xdr_stream.h"

namespace {

// The connection check every call makes first; absent when connected.
errinfo *need_connection(const qvr_t *t)
{
    return !t->qvr_clnt && !t->server_independent ? err_setstr(0, 0, "No current connection") : nullptr;
}

void free_mversions(mversions_reply *r)
{
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_mversions_reply), r);
    *r = mversions_reply{};
}

errinfo *reply_error(const qvrstat &st) { return err_dup(&st.err); }

}  // namespace

errinfo *qvr_versions(const char *name, int64_t time, uint32_t count, mversions_reply *result)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    if (!result)
        return err_set(1, EINVAL);
    *result = mversions_reply{};
    if (t->direct)
        return err_set(1, ENOSYS);
    if (!t->qvr_clnt)
        return err_set(1, ENOSYS);
    const uint32_t limit = count < QVR_VERSIONS_LIMIT ? count : QVR_VERSIONS_LIMIT;
    qvr_key key{QVR_KEY_NAME, const_cast<char *>(name ? name : ""), {}};
    qvr_qtime when{QVR_QT_ASOF, time};
    versions_reply vr{};
    if (!clntqvr_versions_2(static_cast<long>(t->qvr_cid), &key, &when, limit + 1, t->qvr_clnt, &vr))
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
        result->mr_vers.vers_val = static_cast<mverlist *>(std::calloc(n ? n : 1, sizeof(mverlist)));
        if (!result->mr_vers.vers_val)
            err = err_set(1, ENOMEM);
        for (uint32_t i = 0; !err && i < n; ++i) {
            verlist &v = vr.vr_vers.vers_val[i];
            mverlist &m = result->mr_vers.vers_val[i];
            result->mr_vers.vers_len = i + 1;
            m.mv_disp = v.vl_disp;  // moved
            v.vl_disp = disposition{};
            if (!v.vl_entry)
                continue;
            m.mv_entry = static_cast<v5idxrec *>(std::calloc(1, sizeof(v5idxrec)));
            if (!m.mv_entry || !sr_opq_to_clr(v.vl_entry, m.mv_entry))
                err = err_set(1, ENOMEM);
        }
        if (err)
            free_mversions(result);
    }
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_versions_reply), &vr);
    return err;
}

errinfo *qvr_volumes(ssreqa *request, volumes_reply *reply)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    *reply = volumes_reply{};
    if (t->server_independent)
        return nullptr;
    if (!clntqvr_volumes_2(static_cast<long>(t->qvr_cid), request ? request->ssreqa_len : 0,
                           request ? request->ssreqa_val : nullptr, t->qvr_clnt, reply))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    t->volumes_proc = QVRPROC_VOLUMES;
    return nullptr;
}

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
    if (why.re_status == RPC_PROCUNAVAIL)
        t->volumes_proc = -1;
    else
        DPRINTF(1, "unexpected QVR_VOLUMES and QVR_VOLUMES32 RPC error %d on probe\n",
                static_cast<int>(why.re_status));
    return 0;
}

errinfo *qvr_rstart(rlist_t *rlist, uint32_t flag, rstart_reply *reply)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = need_connection(t))
        return e;
    *reply = rstart_reply{};
    if (t->server_independent) {
        auto *s = static_cast<recstream_info *>(std::calloc(1, sizeof(recstream_info)));
        if (!s)
            return err_set(1, ENOMEM);
        s->v1 = 1;
        if (rlist) {
            s->list = static_cast<rlist_t *>(
                __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_rlist_t), rlist, sizeof(rlist_t)));
            if (!s->list) {
                std::free(s);
                return err_set(1, ENOMEM);
            }
        }
        reply->rs_streams = s;
        return nullptr;
    }
    rlistp_t list = rlist;
    if (!clntqvr_rstart64_2(static_cast<long>(t->qvr_cid), &list, flag, t->qvr_clnt, reply))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    // Client Direct recovers would take recover_attrs here; none exist yet.
    if (t->recover_attrs && reply->rs_streams) {
        attrlist_free(t->recover_attrs);
        t->recover_attrs = nullptr;
    }
    return nullptr;
}

errinfo *qvr_bind_recov_mm_with_al(recstream_info *stream, int direct, const char *server,
                                   const char *index_name, attr *attributes, uint32_t name_space)
{
    qvr_t *t = get_qvr_t_varp();
    if (!stream)
        return msg_create(167348, 55180, "Unable to contact qvrmmd, recover stream interface is NULL");
    const char *host = server ? server : "";
    if (stream->name && *stream->name) {
        host = stream->name;
        DPRINTF(1, "using host name of `%s' for mm service\n", host);
    }
    errinfo *err = nullptr;
    if (direct) {
        attr *list = nullptr;
        const std::string id = std::to_string(stream->v1), vers = std::to_string(stream->v2);
        attrlist_set(&list, "auth mode", "recover");
        attrlist_set(&list, "auth server", host);
        attrlist_set(&list, "auth index", index_name ? index_name : "");
        attrlist_set(&list, "auth id", id.c_str());
        attrlist_set(&list, "auth version", vers.c_str());
        if (attributes)
            attrlist_merge_or_add(attributes, &list);
        idxns2attrs(name_space, &list);
        qj_authgen_cred_list *creds = nullptr;
        qjmosvc_parms *binding = nullptr;
        err = qvr_server_cred(host, nullptr, "qvrmmd", list, -1, nullptr, nullptr, QVR_CRED_METHODS,
                              &creds, &binding);
        if (err) {
            DPRINTF(1, "direct recover mmd auth failed: %s\n", err->text ? err->text : "");
        } else {
            const unsigned long prog = binding ? binding->program : 0, v = binding ? binding->version : 0;
            DPRINTF(2, "connecting to mm prog %lu vers %lu on `%s'\n", prog, v, host);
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
        mm_version(&t->qvr_mm_handle, stream->v2);
        err = mm_server(t->qvr_mm_handle, host);
        if (!err)
            err = mm_null_old(t->qvr_mm_handle);
    }
    if (!err && t->qvr_mm_handle && t->callout.fn)
        qvr_install_callout(t->qvr_mm_handle->client);
    return err;
}

errinfo *qvr_bind_recov_mm(recstream_info *stream, int direct, const char *server,
                           const char *index_name, uint32_t name_space)
{
    return qvr_bind_recov_mm_with_al(stream, direct, server, index_name, nullptr, name_space);
}
