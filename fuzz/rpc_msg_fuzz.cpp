// RPC call and reply messages from a memory stream. First byte: 0 call,
// 1 reply (success results read as a string), 2 credential or verifier.
#include <string>

#include "fuzz/fuzz_common.h"
#include "rpc/lib/clnt/rpc_msg.h"

namespace {

// Holds a decoded reply plus the string its results are read into. The constructor must run before
// any decode, because it tells the filter where success results go and how to read them.
struct Reply {
    rpc_msg m{};
    char *result = nullptr;
    Reply()
    {
        // This is the address of the object's own member, so a copied Reply would still decode
        // into the original's result.
        m.acpted_rply.ar_results.where = reinterpret_cast<char *>(&result);
        m.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(__qjmo_xdr_wrapstring);
    }
    bool_t run(XDR *x) { return __qjmo_xdr_replymsg(x, &m); }
    void release(XDR *x)
    {
        x->x_op = XDR_FREE;
        __qjmo_xdr_replymsg(x, &m);
        free(result);  // the reply filter leaves results to their owner
        result = nullptr;
    }
};

void reply(const std::vector<char> &bytes)
{
    fz::MemDecoder d(bytes.data(), bytes.size());
    Reply r;
    if (r.run(&d.x)) {
        if (r.m.rm_direction == REPLY) {
            rpc_err e{};
            __qjmo_seterr_reply(&r.m, &e);
            (void)clnt_sperror_rpc_err(&e, "fuzz");
        }
        std::string e1, e2;
        // The first encoding is the reference, not the input, which may carry trailing bytes that
        // decoding never looks at.
        if (fz::encode([&](XDR *x) { return r.run(x); }, e1)) {
            fz::MemDecoder d2(e1);
            Reply back;
            FZ_CHECK(back.run(&d2.x));
            FZ_CHECK(fz::encode([&](XDR *x) { return back.run(x); }, e2));
            FZ_CHECK(e1 == e2);
            back.release(&d2.x);
        }
    }
    // Runs after a failed decode too, since the filter may have allocated some fields before it
    // gave up.
    r.release(&d.x);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 3) {
    case 0:
        fz::roundtrip_mem<rpc_msg>(in.bytes, __qjmo_xdr_callmsg);
        break;
    case 1:
        reply(in.bytes);
        break;
    case 2:
        fz::roundtrip_mem<opaque_auth>(in.bytes, __qjmo_xdr_opaque_auth);
        break;
    }
    return 0;
}
