// gssqjmov1 context tokens and session records, and the RPCSEC_GSS
// credential, initialisation argument and result. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "rpc/lib/gss/gssqjmo_wire.h"

// Decodes one record per input and checks that it survives re-encoding. The first byte picks the
// record type, and roundtrip_mem runs that type's XDR routine over the remaining bytes. Bytes that
// do not decode are no finding; a decoded value that encodes must decode again and settle to a
// stable encoding, or the run traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // The modulus equals the number of cases, so a new record needs both a case and a larger
    // modulus. Byte 14 gives 14 % 12 = 2, the session data; an empty input leaves select at 0.
    switch (in.select % 12) {
    case 0:
        fz::roundtrip_mem<gssqjmov1_cred>(in.bytes, xdr_gssqjmov1_cred);
        break;
    case 1:
        fz::roundtrip_mem<gssqjmov1_token_need_ssndata>(in.bytes, xdr_gssqjmov1_token_need_ssndata);
        break;
    case 2:
        fz::roundtrip_mem<gssqjmov1_session_data>(in.bytes, xdr_gssqjmov1_session_data);
        break;
    case 3:
        fz::roundtrip_mem<gssqjmov1_export_context>(in.bytes, xdr_gssqjmov1_export_context);
        break;
    case 4:
        fz::roundtrip_mem<application_token>(in.bytes, xdr_application_token);
        break;
    case 5:
        fz::roundtrip_mem<rpc_gss_cred_t>(in.bytes, xdr_rpc_gss_cred_t);
        break;
    case 6:
        fz::roundtrip_mem<rpc_gss_init_res>(in.bytes, xdr_rpc_gss_init_res);
        break;
    case 7:
        fz::roundtrip_mem<rpc_gss_init_arg>(in.bytes, xdr_rpc_gss_init_arg);
        break;
    case 8:
        fz::roundtrip_mem<gssqjmov1_internal_name>(in.bytes, xdr_gssqjmov1_internal_name);
        break;
    case 9:
        fz::roundtrip_mem<gssqjmov1_identity>(in.bytes, xdr_gssqjmov1_identity);
        break;
    case 10:
        fz::roundtrip_mem<gssqjmov1_daemon_identity>(in.bytes, xdr_gssqjmov1_daemon_identity);
        break;
    case 11:
        fz::roundtrip_mem<auth_string>(in.bytes, xdr_auth_string);
        break;
    }
    return 0;
}
