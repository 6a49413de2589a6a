// Windows attributes with their snapshot and system-state extensions and the
// hardware snapshot descriptions, from a memory stream. First byte: which
// record; each is decoded, encoded again to a fixed point and freed.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/savestream/ntattr.h"
#include "qvr/lib/savestream/snapattr.h"

namespace {

// The selector sends the remaining bytes through one XDR filter by way of the shared round-trip
// helper. Most cases pass a generated-style record filter directly, while the two linked lists go
// through small local adapters. Those adapters take the address of a head pointer, so the helper's
// value is the pointer itself.
bool_t dependents(XDR *x, VSS_dependent **l)
{
    return xdr_VSS_dependent(x, l);
}
bool_t volumes(XDR *x, critical_volume_list **l)
{
    return xdr_critical_volume_list(x, l);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // Twelve cases match the remainders 0 to 11, so no default is needed; selector 25 runs case 1.
    switch (in.select % 12) {
    case 0:
        fz::roundtrip_mem<_ntattr>(in.bytes, xdr__ntattr);
        break;
    case 1:
        fz::roundtrip_mem<vssextattr>(in.bytes, xdr_vssextattr);
        break;
    case 2:
        fz::roundtrip_mem<VSS_ext_attr_v5>(in.bytes, xdr_VSS_ext_attr_v5);
        break;
    case 3:
        fz::roundtrip_mem<WAGT_snapshot_info>(in.bytes, xdr_WAGT_snapshot_info);
        break;
    case 4:
        fz::roundtrip_mem<ossr_extattr>(in.bytes, xdr_ossr_extattr);
        break;
    case 5:
        fz::roundtrip_mem<dosvssdirentry>(in.bytes, xdr_dosvssdirentry);
        break;
    case 6:
        fz::roundtrip_mem<dosvssdirentry_v2>(in.bytes, xdr_dosvssdirentry_v2);
        break;
    case 7:
        fz::roundtrip_mem<dosossrdirentry_v1>(in.bytes, xdr_dosossrdirentry_v1);
        break;
    case 8:
        fz::roundtrip_mem<VSS_ext_attr_v3>(in.bytes, xdr_VSS_ext_attr_v3);
        break;
    case 9:
        // The type argument is a pointer, so the value being decoded, encoded and freed is the
        // list head, not one embedded entry.
        fz::roundtrip_mem<VSS_dependent *>(in.bytes, dependents);
        break;
    case 10:
        fz::roundtrip_mem<critical_volume_list *>(in.bytes, volumes);
        break;
    case 11:
        fz::roundtrip_mem<RWP_bookmark_set_info>(in.bytes, xdr_RWP_bookmark_set_info);
        break;
    }
    return 0;
}
