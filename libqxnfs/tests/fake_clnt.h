// A client handle whose calls a test scripts: each call runs the script with
// the procedure, the encoded arguments' record and the result record, and
// reports the status the script returns; time-outs set on it are recorded.
// Result memory the script hands over must come from malloc (the requests
// free replies on the free-mode stream).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <vector>

#include "rpc/lib/clnt/clnt.h"

namespace testnfs {

struct FakeClient {
    CLIENT handle{};
    std::function<clnt_stat(unsigned long proc, void *args, void *result)> script;
    std::vector<unsigned long> procs;  // procedure of every call
    std::vector<long> timeouts_ms;     // every CLSET_TIMEOUT
    int address_asks = 0;              // CLGET_SERVER_ADDR requests
    bool address_fails = false;
    clnt_stat last = RPC_SUCCESS;

    FakeClient()
    {
        handle.cl_ops = &ops();
        handle.cl_private = this;
    }

    static FakeClient *of(CLIENT *c) { return static_cast<FakeClient *>(c->cl_private); }

    static const clnt_ops &ops()
    {
        static const clnt_ops o = {
            [](CLIENT *c, unsigned long proc, xdrproc_t, void *args, xdrproc_t, void *res,
               struct timeval) {
                FakeClient *f = of(c);
                f->procs.push_back(proc);
                f->last = f->script ? f->script(proc, args, res) : RPC_SUCCESS;
                return f->last;
            },
            [](CLIENT *) {},
            [](CLIENT *c, rpc_err *e) {
                std::memset(e, 0, sizeof *e);
                e->re_status = of(c)->last;
            },
            [](CLIENT *, xdrproc_t, void *) -> bool_t { return 1; },
            [](CLIENT *) {},
            [](CLIENT *c, unsigned int rq, void *arg) -> bool_t {
                FakeClient *f = of(c);
                if (rq == CLSET_TIMEOUT && arg) {
                    auto *tv = static_cast<struct timeval *>(arg);
                    f->timeouts_ms.push_back(tv->tv_sec * 1000 + tv->tv_usec / 1000);
                    return 1;
                }
                if (rq == CLGET_SERVER_ADDR) {
                    ++f->address_asks;
                    if (f->address_fails)
                        return 0;
                    sockaddr_in a{};
                    a.sin_family = AF_INET;
                    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    std::memcpy(arg, &a, sizeof a);
                    return 1;
                }
                return 1;
            },
        };
        return o;
    }
};

}  // namespace testnfs
