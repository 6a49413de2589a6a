// The media database's replies in the current and the old wire form, and
// the save-set and volume records, from a memory stream. First byte: which.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/mmdb_rec.h"
#include "qvr/lib/protocols/mmdb_v5.h"

// Runs one record type per input through the shared round-trip template: the selector picks the
// case, and the remaining bytes are what its XDR routine decodes. The cases differ only in the
// type and routine they pair, and no state passes from one call to the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // Sixteen cases, 0 to 15, match the modulus, so a selector of 35 gives 3 and reaches
    // volr_rslt. A new case needs a larger modulus or it is never chosen.
    switch (in.select % 16) {
    case 0:
        fz::roundtrip_mem<ss_rslt>(in.bytes, xdr_ss_rslt);
        break;
    case 1:
        fz::roundtrip_mem<ssr_rslt>(in.bytes, xdr_ssr_rslt);
        break;
    case 2:
        fz::roundtrip_mem<vol_rslt>(in.bytes, xdr_vol_rslt);
        break;
    case 3:
        fz::roundtrip_mem<volr_rslt>(in.bytes, xdr_volr_rslt);
        break;
    case 4:
        fz::roundtrip_mem<volf_rslt>(in.bytes, xdr_volf_rslt);
        break;
    case 5:
        fz::roundtrip_mem<ssid_rslt>(in.bytes, xdr_ssid_rslt);
        break;
    case 6:
        fz::roundtrip_mem<ssids_rslt>(in.bytes, xdr_ssids_rslt);
        break;
    case 7:
        fz::roundtrip_mem<client_id_rslt>(in.bytes, xdr_client_id_rslt);
        break;
    case 8:
        fz::roundtrip_mem<history_rslt>(in.bytes, xdr_history_rslt);
        break;
    case 9:
        fz::roundtrip_mem<backout_rslt>(in.bytes, xdr_backout_rslt);
        break;
    case 10:
        // The types with a 5 in their names have their own routines, so they are separate cases.
        fz::roundtrip_mem<ss5_rslt>(in.bytes, xdr_ss5_rslt);
        break;
    case 11:
        fz::roundtrip_mem<ssr5_rslt>(in.bytes, xdr_ssr5_rslt);
        break;
    case 12:
        fz::roundtrip_mem<vol5_rslt>(in.bytes, xdr_vol5_rslt);
        break;
    case 13:
        fz::roundtrip_mem<volr5_rslt>(in.bytes, xdr_volr5_rslt);
        break;
    case 14:
        fz::roundtrip_mem<ss_t>(in.bytes, xdr_ss_t);
        break;
    case 15:
        fz::roundtrip_mem<vol_t>(in.bytes, xdr_vol_t);
        break;
    }
    return 0;
}
