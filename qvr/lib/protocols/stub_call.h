// Shared shape of the typed client stubs: one remote call with a reply
// record, and a one-way call whose reply carries nothing.
#pragma once

#include <cstring>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/xdr/xdr.h"

namespace stub_call {

// Zeroes *res first so a decode never reuses stale pointers; on failure a
// partial decode is freed and *res is left zeroed for the caller.
template <typename Args, typename Reply>
Reply *call(CLIENT *clnt, unsigned long procedure, bool_t (*xargs)(XDR *, Args *), Args *args,
            bool_t (*xres)(XDR *, Reply *), Reply *res, long seconds)
{
    if (!res)
        return nullptr;
    std::memset(static_cast<void *>(res), 0, sizeof *res);
    if (!clnt)
        return nullptr;
    const timeval tv{seconds, 0};
    if (CLNT_CALL(clnt, procedure, reinterpret_cast<xdrproc_t>(xargs), args,
                  reinterpret_cast<xdrproc_t>(xres), res, tv) != RPC_SUCCESS) {
        __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(xres), res);
        std::memset(static_cast<void *>(res), 0, sizeof *res);
        return nullptr;
    }
    return res;
}

// Sends the arguments and waits for an empty reply; true when it arrived.
template <typename Args>
bool send(CLIENT *clnt, unsigned long procedure, bool_t (*xargs)(XDR *, Args *), Args *args,
          long seconds)
{
    if (!clnt)
        return false;
    const timeval tv{seconds, 0};
    return CLNT_CALL(clnt, procedure, reinterpret_cast<xdrproc_t>(xargs), args, __qjmo_xdr_void,
                     nullptr, tv) == RPC_SUCCESS;
}

}  // namespace stub_call
