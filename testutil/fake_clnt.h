// An in-process CLIENT for tests: every call goes to a function with the
// procedure, the argument record and the result storage (nothing is
// encoded), so a test stands in for a daemon without a connection.
#pragma once

#include <functional>

#include "rpc/lib/clnt/clnt.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace testutil {

struct FakeClnt {
    using handler = std::function<clnt_stat(unsigned long proc, void *args, void *res)>;
    CLIENT clnt{};
    handler on_call;
    clnt_stat last = RPC_SUCCESS;

    explicit FakeClnt(handler h) : on_call(std::move(h))
    {
        static const clnt_ops ops = {call,
                                     [](CLIENT *) {},
                                     geterr,
                                     [](CLIENT *, xdrproc_t, void *) -> bool_t { return TRUE; },
                                     [](CLIENT *) {},
                                     [](CLIENT *, unsigned int, void *) -> bool_t { return TRUE; }};
        clnt.cl_ops = &ops;
        clnt.cl_private = this;
    }

private:
    static clnt_stat call(CLIENT *c, unsigned long proc, xdrproc_t, void *args, xdrproc_t,
                          void *res, struct timeval)
    {
        auto *self = static_cast<FakeClnt *>(c->cl_private);
        return self->last = self->on_call(proc, args, res);
    }
    static void geterr(CLIENT *c, rpc_err *e)
    {
        *e = rpc_err{};
        e->re_status = static_cast<FakeClnt *>(c->cl_private)->last;
    }
};

}  // namespace testutil
