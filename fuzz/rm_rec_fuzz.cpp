// The remote monitoring replies (broker, unmount and mount answers,
// protection information) and the argument records the stand-in server
// decodes (events, batches, sessions, actions, progress), from a memory
// stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/rm_prot.h"
#include "qvr/lib/protocols/rm_rec.h"
#include "qvr/lib/protocols/rm_snrec.h"

// Decodes the input as one of thirteen records, chosen by the select value, and passes the
// remaining bytes to the shared round-trip helper with the XDR routine for that record. The cases
// share no state, so one input exercises exactly one record type. The template type and the
// routine must name the same record in every case.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // A select value of 27 gives 1 and so rm_unmount. The modulus must equal the number of cases:
    // a smaller one leaves the last cases unreachable, a larger one lets some inputs fall through
    // without decoding anything.
    switch (in.select % 13) {
    case 0:
        fz::roundtrip_mem<rm_daemon>(in.bytes, xdr_rm_daemon);
        break;
    case 1:
        fz::roundtrip_mem<rm_unmount>(in.bytes, xdr_rm_unmount);
        break;
    case 2:
        fz::roundtrip_mem<rm_mount_short>(in.bytes, xdr_rm_mount_short);
        break;
    case 3:
        fz::roundtrip_mem<rm_mount>(in.bytes, xdr_rm_mount);
        break;
    case 4:
        fz::roundtrip_mem<rm_mount_ext>(in.bytes, xdr_rm_mount_ext);
        break;
    case 5:
        fz::roundtrip_mem<protection_info_reply>(in.bytes, xdr_protection_info_reply);
        break;
    case 6:
        fz::roundtrip_mem<RM_EVENT_EXT_args>(in.bytes, xdr_RM_EVENT_EXT_args);
        break;
    case 7:
        fz::roundtrip_mem<RM_BATCH_ERROR_args>(in.bytes, xdr_RM_BATCH_ERROR_args);
        break;
    case 8:
        fz::roundtrip_mem<rm_session_v4>(in.bytes, xdr_rm_session_v4);
        break;
    case 9:
        fz::roundtrip_mem<mm_action>(in.bytes, xdr_mm_action);
        break;
    case 10:
        fz::roundtrip_mem<rm_progress_multi>(in.bytes, xdr_rm_progress_multi);
        break;
    case 11:
        fz::roundtrip_mem<rm_session>(in.bytes, xdr_rm_session);
        break;
    case 12:
        fz::roundtrip_mem<RM_EVENT_args>(in.bytes, xdr_RM_EVENT_args);
        break;
    }
    return 0;
}
