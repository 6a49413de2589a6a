// The master daemon's replies (sessions, saves, versions, volumes, recover
// starts and clone sources, key,
// resource requests, deviceless sessions, tickets, zones, storage nodes,
// virtual-machine backups) and the argument records a server decodes, from a
// memory stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/qvrd_prot.h"

// Each case pairs a record type with its own XDR filter. The two must belong together, because the
// filter fills an object of exactly that type.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // A reference, so the input bytes are not copied again.
    const auto &b = in.bytes;
    // Remainders 0 to 28 all have a case: a first byte of 255 gives 23, the deviceless progress
    // arguments. Raising the modulus for a new record also moves saved inputs, since byte 29 now
    // selects case 0 but would select case 29 with a modulus of 30. Renumbering the cases has the
    // same effect.
    switch (in.select % 29) {
    case 0:
        fz::roundtrip_mem<QVR_START_POOLS_3_args>(b, xdr_QVR_START_POOLS_3_args);
        break;
    case 1:
        fz::roundtrip_mem<ctxinfo>(b, xdr_ctxinfo);
        break;
    case 2:
        // The status and information records exist in more than one layout, each with a separate
        // filter, so testing one says nothing about the others; cases 13 and 14 take the remaining
        // two.
        fz::roundtrip_mem<ctxstatus_v2>(b, xdr_ctxstatus_v2);
        break;
    case 3:
        fz::roundtrip_mem<br_client_request_t>(b, xdr_br_client_request_t);
        break;
    case 4:
        fz::roundtrip_mem<req_result_t>(b, xdr_req_result_t);
        break;
    case 5:
        fz::roundtrip_mem<vmbackup_reply>(b, xdr_vmbackup_reply);
        break;
    case 6:
        fz::roundtrip_mem<vmbackup_batch>(b, xdr_vmbackup_batch);
        break;
    case 7:
        fz::roundtrip_mem<vmbackup_errors>(b, xdr_vmbackup_errors);
        break;
    case 8:
        fz::roundtrip_mem<snode_capabilities_list>(b, xdr_snode_capabilities_list);
        break;
    case 9:
        fz::roundtrip_mem<versions_reply>(b, xdr_versions_reply);
        break;
    case 10:
        fz::roundtrip_mem<save_reply>(b, xdr_save_reply);
        break;
    case 11:
        fz::roundtrip_mem<datazone_key_reply>(b, xdr_datazone_key_reply);
        break;
    case 12:
        fz::roundtrip_mem<rdzinfo_reply>(b, xdr_rdzinfo_reply);
        break;
    case 13:
        fz::roundtrip_mem<ctxinfo_v3>(b, xdr_ctxinfo_v3);
        break;
    case 14:
        fz::roundtrip_mem<ctxstatus>(b, xdr_ctxstatus);
        break;
    case 15:
        fz::roundtrip_mem<lookup_reply>(b, xdr_lookup_reply);
        break;
    case 16:
        fz::roundtrip_mem<olookup_reply>(b, xdr_olookup_reply);
        break;
    case 17:
        fz::roundtrip_mem<mlookup_reply>(b, xdr_mlookup_reply);
        break;
    case 18:
        fz::roundtrip_mem<volumes_reply>(b, xdr_volumes_reply);
        break;
    case 19:
        fz::roundtrip_mem<qvr_res_stat_result_t>(b, xdr_qvr_res_stat_result_t);
        break;
    case 20:
        // This is the reply of the progress call; its arguments are decoded in case 23, so both
        // directions are covered.
        fz::roundtrip_mem<deviceless_update_progress_ret>(b, xdr_deviceless_update_progress_ret);
        break;
    case 21:
        fz::roundtrip_mem<token_reply>(b, xdr_token_reply);
        break;
    case 22:
        fz::roundtrip_mem<QVR_VERSIONS_args>(b, xdr_QVR_VERSIONS_args);
        break;
    case 23:
        fz::roundtrip_mem<QVR_DEVICELESS_UPDATE_PROGRESS_args>(
            b, xdr_QVR_DEVICELESS_UPDATE_PROGRESS_args);
        break;
    case 24:
        fz::roundtrip_mem<rstart_reply>(b, xdr_rstart_reply);
        break;
    case 25:
        fz::roundtrip_mem<rstatus_reply>(b, xdr_rstatus_reply);
        break;
    case 26:
        fz::roundtrip_mem<QVR_RSTART32_args>(b, xdr_QVR_RSTART32_args);
        break;
    case 27:
        // Here and in the next case the decoded value is itself a pointer, so the round trip
        // starts from the pointer and not from a structure.
        fz::roundtrip_mem<ssc_info *>(b, xdr_ssc_info);
        break;
    case 28:
        fz::roundtrip_mem<short_ssc_info *>(b, xdr_short_ssc_info);
        break;
    }
    // libFuzzer takes 0 as leave to keep the input in its corpus, also when the record did not
    // decode.
    return 0;
}
