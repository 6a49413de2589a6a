// Resource ids, id lists, resources and resource lists decoded from a memory
// stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/rap/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 4) {
    case 0:
        fz::roundtrip_mem<resid>(in.bytes, xdr_resid);
        break;
    case 1:
        fz::roundtrip_mem<residlist *>(in.bytes, xdr_residlist);
        break;
    case 2:
        fz::roundtrip_mem<resource>(in.bytes, xdr_resource);
        break;
    case 3:
        fz::roundtrip_mem<reslist *>(in.bytes, xdr_reslist);
        break;
    }
    return 0;
}
