// RAP replies (and the argument records the stand-in decodes, and the event
// notification) from a memory stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/rap/rap_clnt.h"

// Decodes the input as one of ten records and passes the bytes, with that record's XDR routine, to
// the shared round-trip helper. In each case the template type and the routine must name the same
// record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // A select value of 23 gives 3 and so append_reply. Adding a case needs a larger modulus to be
    // reachable, and that moves stored inputs: modulo eleven, 23 would give 1.
    switch (in.select % 10) {
    case 0:
        fz::roundtrip_mem<getids_reply>(in.bytes, xdr_getids_reply);
        break;
    case 1:
        fz::roundtrip_mem<retrieve_reply>(in.bytes, xdr_retrieve_reply);
        break;
    case 2:
        fz::roundtrip_mem<update_reply>(in.bytes, xdr_update_reply);
        break;
    case 3:
        fz::roundtrip_mem<append_reply>(in.bytes, xdr_append_reply);
        break;
    case 4:
        fz::roundtrip_mem<create_reply>(in.bytes, xdr_create_reply);
        break;
    case 5:
        fz::roundtrip_mem<delete_reply>(in.bytes, xdr_delete_reply);
        break;
    case 6:
        fz::roundtrip_mem<RAPPROC_GETIDS_args>(in.bytes, xdr_RAPPROC_GETIDS_args);
        break;
    case 7:
        fz::roundtrip_mem<RAPPROC_RETRIEVE_args>(in.bytes, xdr_RAPPROC_RETRIEVE_args);
        break;
    case 8:
        fz::roundtrip_mem<rapproc_res_args>(in.bytes, xdr_rapproc_res_args);
        break;
    case 9:
        fz::roundtrip_mem<rap_event_notification_args>(in.bytes, xdr_rap_event_notification_args);
        break;
    }
    return 0;
}
