// The module layer's recover start and binding on the server session, and its end.
#include "module/module_peers.h"

#include <atomic>

#include "messages/msgrec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessions/recover_calls.h"
#include "qvr/lib/sessions/save_end.h"
#include "qvr/lib/sessions/save_start.h"
#include "rpc/lib/xdr.h"

namespace {

// While this is null, module_qvr_rstart calls the built-in.
std::atomic<decltype(module_peer_ops_t::qvr_rstart)> rstart_hook{nullptr};
std::atomic<decltype(module_peer_ops_t::qvr_bind_recov_mm)> bind_hook{nullptr};

}  // namespace

// Reads both old hooks before storing the new ones, so the result can be handed back later to
// restore them. A null member in ops sends just that call to its built-in. The two stores are
// separate, so a concurrent reader could meet one new hook and one old.
module_peer_ops_t module_set_peer_ops(const module_peer_ops_t *ops)
{
    module_peer_ops_t old{rstart_hook.load(), bind_hook.load()};
    rstart_hook.store(ops ? ops->qvr_rstart : nullptr);
    bind_hook.store(ops ? ops->qvr_bind_recov_mm : nullptr);
    return old;
}

errinfo *module_qvr_rstart(rlist_t *list, int flag, rstart_reply *reply)
{
    // Loaded once into a local, so the pointer tested is the pointer called.
    if (auto hook = rstart_hook.load())
        return hook(list, flag, reply);
    return qvr_rstart(list, static_cast<uint32_t>(flag), reply);
}

errinfo *module_qvr_bind_recov_mm(recstream_info *streams, int flag, const char *server,
                                  const char *client, uint32_t name_space)
{
    if (auto hook = bind_hook.load())
        return hook(streams, flag, server, client, name_space);
    return qvr_bind_recov_mm(streams, flag, server, client, name_space);
}

errinfo *module_qvr_end(ctxstatus *status)
{
    // The wide reply is filled first and narrowed afterwards; status may be null, and it is filled
    // even when qvr_end returns an error.
    ctxstatus_v2 wide{};
    errinfo *err = qvr_end(&wide);
    if (status) {
        // The figures only: the reply's error record stays with the reply.
        *status = ctxstatus{};
        status->cs_stat.status = wide.cs_stat.status;
        status->cs_size = static_cast<long>(wide.cs_size);
        status->cs_nfiles = static_cast<long>(wide.cs_nfiles);
        status->cs_elapsed = wide.cs_elapsed;
    }
    // Releases what the reply decoding allocated inside wide, so it must follow the copying above.
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &wide);
    return err;
}
