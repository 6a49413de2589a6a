// The snapshot service's replies (and the argument records the stand-in
// decodes) from a memory stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/snap/snap_prot.h"

// Each input exercises one XDR filter: the selector picks a record type, and the remaining bytes
// go to the shared round-trip helper with that type's filter. The template argument and the filter
// in a case must name the same record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // The remainder is 0 to 9, so every selector reaches a case; 23 runs case 3. Raising the
    // modulus for a new record remaps existing inputs.
    switch (in.select % 10) {
    case 0:
        fz::roundtrip_mem<pbcsstat>(in.bytes, xdr_pbcsstat);
        break;
    case 1:
        fz::roundtrip_mem<pbcs_inquiry_res>(in.bytes, xdr_pbcs_inquiry_res);
        break;
    case 2:
        fz::roundtrip_mem<pbcs_status_res>(in.bytes, xdr_pbcs_status_res);
        break;
    case 3:
        fz::roundtrip_mem<pbcs_error_res>(in.bytes, xdr_pbcs_error_res);
        break;
    case 4:
        fz::roundtrip_mem<pbcs_discover_res>(in.bytes, xdr_pbcs_discover_res);
        break;
    case 5:
        fz::roundtrip_mem<pbcs_init_res>(in.bytes, xdr_pbcs_init_res);
        break;
    case 6:
        fz::roundtrip_mem<pbcs_environment_res>(in.bytes, xdr_pbcs_environment_res);
        break;
    case 7:
        fz::roundtrip_mem<pbcs_error_info_res>(in.bytes, xdr_pbcs_error_info_res);
        break;
    case 8:
        fz::roundtrip_mem<PBCS_OPEN_args>(in.bytes, xdr_PBCS_OPEN_args);
        break;
    case 9:
        fz::roundtrip_mem<PBCS_SAVE_args>(in.bytes, xdr_PBCS_SAVE_args);
        break;
    }
    return 0;
}
