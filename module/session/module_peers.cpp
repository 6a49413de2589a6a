// The module layer's recover start and binding on the server session, and its end.
#include "module/session/module_peers.h"

#include "messages/msgrec.h"
#include "qvr/lib/protocols/qvrd_rec.h"
#include "qvr/lib/sessions/save/save_end.h"
#include "qvr/lib/sessions/save/save_start.h"
#include "rpc/lib/xdr/xdr.h"

errinfo *module_qvr_end(ctxstatus *status)
{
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
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus_v2), &wide);
    return err;
}
