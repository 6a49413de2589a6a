// A recover's start at the backup server, with Client Direct's kept recover-session information.
#include "qvr/lib/direct/recover_start.h"

#include <cerrno>
#include <cstdlib>

#include "messages/attrlist.h"
#include "messages/errtype.h"
#include "messages/msgrec.h"
#include "qvr/lib/direct/dfrecover.h"
#include "qvr/lib/protocols/qvrd_prot.h"
#include "qvr/lib/protocols/rlist.h"
#include "qvr/lib/sessions/mmd/session_state.h"
#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr.h"
#include "rpc/lib/xdr/xdr_stream.h"

namespace {

// Absent when the thread has a server connection or needs none.
errinfo *no_connection(const qvr_t *t)
{
    return !t->qvr_clnt && !t->server_independent ? err_setstr(0, 0, "No current connection")
                                                  : nullptr;
}

}  // namespace

errinfo *qvr_rstart(rlist_t *rlist, uint32_t flag, rstart_reply *reply)
{
    qvr_t *t = get_qvr_t_varp();
    if (errinfo *e = no_connection(t))
        return e;
    *reply = rstart_reply{};
    if (t->server_independent) {
        auto *s = static_cast<recstream_info *>(std::calloc(1, sizeof(recstream_info)));
        if (!s)
            return err_set(1, ENOMEM);
        s->v1 = 1;
        s->v2 = 1;  // the second value is the recover session id
        if (rlist) {
            s->list = static_cast<rlist_t *>(
                __qjmo_xdr_dup(reinterpret_cast<xdrproc_t>(xdr_rlist_t), rlist, sizeof(rlist_t)));
            if (!s->list) {
                std::free(s);
                return err_set(1, ENOMEM);
            }
        }
        reply->rs_streams = s;
        if (t->recover_attrs)
            for (recstream_info *r = s; r; r = r->next)
                dfa_set_rs_info(static_cast<uint32_t>(r->v2), rlist, t->recover_attrs);
        return nullptr;
    }
    rlistp_t list = rlist;
    if (!clntqvr_rstart64_2(static_cast<long>(t->qvr_cid), &list, flag, t->qvr_clnt, reply))
        return clnt_geterrinfo(t->qvr_clnt, nullptr);
    if (t->recover_attrs && reply->rs_streams) {
        for (recstream_info *r = reply->rs_streams; r; r = r->next)
            dfa_set_rs_info(static_cast<uint32_t>(r->v2), nullptr, t->recover_attrs);
        attrlist_free(t->recover_attrs);
        t->recover_attrs = nullptr;
    }
    return nullptr;
}
