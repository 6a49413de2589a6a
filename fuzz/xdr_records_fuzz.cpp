// Value lists, attribute lists, error records and structured texts decoded
// from a memory stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "rpc/lib/xdr/xdr_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 6) {
    case 0:
        fz::roundtrip_mem<val *>(in.bytes, xdr_vallist_p);
        break;
    case 1:
        fz::roundtrip_mem<attr *>(in.bytes, xdr_attrlist_p);
        break;
    case 2:
        fz::roundtrip_mem<attr *>(in.bytes, xdr_attrlist_ref);
        break;
    case 3:
        fz::roundtrip_mem<errinfo>(in.bytes, xdr_errinfo);
        break;
    case 4:
        fz::roundtrip_mem<errinfo>(in.bytes, xdr_olderrinfo);
        break;
    case 5:
        fz::roundtrip_mem<structext>(in.bytes, xdr_structext);
        break;
    }
    return 0;
}
