// Record streams as read from a socket: record marks, fragments and the
// records inside them. First byte: bits 0-2 the record each record holds,
// bits 3-4 the transport's read size, bit 5 a small fragment limit.
#include "fuzz/fuzz_common.h"
#include "rpc/lib/clnt/rpc_msg.h"
#include "rpc/lib/xdr/xdr_records.h"

namespace {

bool_t call_and_string(XDR *xdrs, rpc_msg *m)
{
    if (!__qjmo_xdr_callmsg(xdrs, m))
        return FALSE;
    if (xdrs->x_op != XDR_DECODE)
        return TRUE;
    char *s = nullptr;
    bool_t ok = __qjmo_xdr_wrapstring(xdrs, &s);
    __qjmo_xdr_free(reinterpret_cast<xdrproc_t>(__qjmo_xdr_wrapstring), &s);
    return ok;
}

bool_t string_only(XDR *xdrs, char **s)
{
    return __qjmo_xdr_string(xdrs, s, 65536);
}

template <typename T>
void records(fz::RecStream &rs, bool_t (*f)(XDR *, T *))
{
    // Records until the transport is drained and nothing decodes any more
    // (the stream may hold several buffered records after the last read).
    for (int i = 0; i < 16; ++i) {
        T v{};
        bool_t ok = f(&rs.x, &v);
        rs.x.x_op = XDR_FREE;
        f(&rs.x, &v);
        rs.x.x_op = XDR_DECODE;
        if (!__qjmo_xdrrec_skiprecord(&rs.x, i & 1) || (!ok && rs.off >= rs.n))
            break;
        if (i & 2)
            (void)__qjmo_xdrrec_eof(&rs.x);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    static const size_t pieces[] = {1, 7, 512, 1u << 20};
    fz::RecStream rs(in.bytes.data(), in.bytes.size(), 4000, pieces[(in.select >> 3) & 3]);
    if (in.select & 0x20)
        xdrrec_set_fragmax(&rs.x, 64, nullptr, nullptr);
    switch (in.select & 7) {
    case 0:
        records<rpc_msg>(rs, call_and_string);
        break;
    case 1:
        records<val *>(rs, xdr_vallist_p);
        break;
    case 2:
        records<attr *>(rs, xdr_attrlist_p);
        break;
    case 3:
        records<errinfo>(rs, xdr_errinfo);
        break;
    case 4:
        records<structext>(rs, xdr_structext);
        break;
    case 5:
        records<char *>(rs, string_only);
        break;
    case 6:
        records<attr *>(rs, xdr_attrlist_ref);
        break;
    case 7: {
        // What is left over after the first record goes to a new owner.
        char *s = nullptr;
        if (string_only(&rs.x, &s) && __qjmo_xdrrec_skiprecord(&rs.x, 1)) {
            char *rest = nullptr;
            uint32_t len = 0;
            if (xdrrec_take_readahead(&rs.x, &rest, &len))
                FZ_CHECK(len == 0 || rest != nullptr);
            free(rest);
        }
        rs.x.x_op = XDR_FREE;
        string_only(&rs.x, &s);
        break;
    }
    }
    return 0;
}
