// The stand-in master daemon (see masterd.h).
#include "testbed/qvrsimd/masterd.h"

#include "rpc/lib/svc.h"
#include "testbed/qvrsimd/authsvc.h"
#include "testbed/qvrsimd/lockbox.h"

namespace {

qvrsimd_ctx *Ctx = nullptr;

void dispatch(svc_req *request, SVCXPRT *xprt)
{
    const unsigned long proc = request->rq_proc;
    if (proc == 0) {
        __qjmo_svc_sendreply(xprt, __qjmo_xdr_void, nullptr);
        return;
    }
    if (proc >= 20 && proc <= 24 && Ctx && qvrsimd_lockbox_dispatch(*Ctx, request, xprt))
        return;
    __qjmo_svcerr_noproc(xprt);
}

}  // namespace

bool qvrsimd_masterd_start(qvrsimd_ctx &ctx)
{
    Ctx = &ctx;
    // The lock box's callers authenticate with RPCSEC_GSS only.
    return qvrsimd_authsvc_server_cred(QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS) &&
           qvrsimd_register(ctx, QVRSIMD_MASTERD_PROG, QVRSIMD_MASTERD_VERS, dispatch);
}
