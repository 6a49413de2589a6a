// The media daemon's replies, immediate save and recover records and the
// argument records the stand-in decodes, from a memory stream. First byte:
// which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/mmd_prot.h"

// Turns one fuzz input into a single round trip of one record type. The input is split into a
// selector and the remaining bytes, the selector is reduced to a case number, and that case hands
// the bytes to the shared round-trip template with a record type and its XDR routine. Nothing is
// kept between calls, so an input reaches the same case each time it is replayed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // The modulus has to equal the number of cases, which run from 0 to 26 without a gap; there is
    // no default, so a larger modulus would let some inputs test nothing. A selector of 30 gives 3
    // and lands on send_reply. Changing the modulus also sends saved inputs to other records.
    switch (in.select % 27) {
    case 0:
        fz::roundtrip_mem<mm_reply>(in.bytes, xdr_mm_reply);
        break;
    case 1:
        fz::roundtrip_mem<sstart_reply>(in.bytes, xdr_sstart_reply);
        break;
    case 2:
        fz::roundtrip_mem<sstart_ext_reply>(in.bytes, xdr_sstart_ext_reply);
        break;
    case 3:
        fz::roundtrip_mem<send_reply>(in.bytes, xdr_send_reply);
        break;
    case 4:
        fz::roundtrip_mem<activesession_reply>(in.bytes, xdr_activesession_reply);
        break;
    case 5:
        fz::roundtrip_mem<mm_handoff_reply>(in.bytes, xdr_mm_handoff_reply);
        break;
    case 6:
        fz::roundtrip_mem<mm_vol_info_reply>(in.bytes, xdr_mm_vol_info_reply);
        break;
    case 7:
        fz::roundtrip_mem<mm_device_info_reply>(in.bytes, xdr_mm_device_info_reply);
        break;
    // The type and the routine must change together, because the routine fills memory laid out as
    // that type.
    case 8:
        fz::roundtrip_mem<mm_device_info_reply_v2>(in.bytes, xdr_mm_device_info_reply_v2);
        break;
    case 9:
        fz::roundtrip_mem<mm_device_info_reply_v3>(in.bytes, xdr_mm_device_info_reply_v3);
        break;
    case 10:
        fz::roundtrip_mem<mm_host_device_reply>(in.bytes, xdr_mm_host_device_reply);
        break;
    case 11:
        fz::roundtrip_mem<ichunk_setup_results>(in.bytes, xdr_ichunk_setup_results);
        break;
    case 12:
        fz::roundtrip_mem<ichunk_recitem>(in.bytes, xdr_ichunk_recitem);
        break;
    case 13:
        fz::roundtrip_mem<MM_ICHUNK64_args>(in.bytes, xdr_MM_ICHUNK64_args);
        break;
    case 14:
        fz::roundtrip_mem<dfa_setup_info>(in.bytes, xdr_dfa_setup_info);
        break;
    case 15:
        fz::roundtrip_mem<dfa_setup_reply>(in.bytes, xdr_dfa_setup_reply);
        break;
    case 16:
        fz::roundtrip_mem<dfa_setup_2_reply>(in.bytes, xdr_dfa_setup_2_reply);
        break;
    case 17:
        fz::roundtrip_mem<ichunk_info_t>(in.bytes, xdr_ichunk_info_t);
        break;
    case 18:
        fz::roundtrip_mem<MM_SSTARTNEW_2_args>(in.bytes, xdr_MM_SSTARTNEW_2_args);
        break;
    case 19:
        fz::roundtrip_mem<MM_CHUNK64_args>(in.bytes, xdr_MM_CHUNK64_args);
        break;
    case 20:
        fz::roundtrip_mem<stage_t>(in.bytes, xdr_stage_t);
        break;
    case 21:
        fz::roundtrip_mem<deactivate_req>(in.bytes, xdr_deactivate_req);
        break;
    case 22:
        fz::roundtrip_mem<MM_GET_DEVICE_INFO_3_args>(in.bytes, xdr_MM_GET_DEVICE_INFO_3_args);
        break;
    case 23:
        fz::roundtrip_mem<MM_IREC_SETUP_args>(in.bytes, xdr_MM_IREC_SETUP_args);
        break;
    case 24:
        fz::roundtrip_mem<sstart5_reply>(in.bytes, xdr_sstart5_reply);
        break;
    case 25:
        fz::roundtrip_mem<crstart_reply>(in.bytes, xdr_crstart_reply);
        break;
    case 26:
        fz::roundtrip_mem<dirct_file_rlist_t>(in.bytes, xdr_dirct_file_rlist_t);
        break;
    }
    // libFuzzer expects 0 from an ordinary run.
    return 0;
}
