// The authentication service's user information result, and the requests
// and replies of its session exchanges. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "rpc/lib/auth/authsvc_clnt.h"

// Passes the bytes after the selector to one record's XDR routine through fz::roundtrip_mem. Each
// case has to name a record type and the xdr routine of that same type, because the routine fills
// an object of the type given. The cases share no state, so one input exercises one record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // The remainder maps any selector onto a case, so no default is needed: 23 gives 3, the
    // certificate request. A new record needs a larger modulus as well as its case, or it is never
    // reached.
    switch (in.select % 10) {
    case 0:
        fz::roundtrip_mem<authgssqjmo_get_userinfo_res>(in.bytes, xdr_authgssqjmo_get_userinfo_res);
        break;
    case 1:
        fz::roundtrip_mem<authssn_id_exchange_req>(in.bytes, xdr_authssn_id_exchange_req);
        break;
    case 2:
        fz::roundtrip_mem<authssn_id_exchange_reply>(in.bytes, xdr_authssn_id_exchange_reply);
        break;
    case 3:
        fz::roundtrip_mem<authssn_cert_exchange_req>(in.bytes, xdr_authssn_cert_exchange_req);
        break;
    case 4:
        fz::roundtrip_mem<authssn_cert_exchange_reply>(in.bytes, xdr_authssn_cert_exchange_reply);
        break;
    case 5:
        fz::roundtrip_mem<authssn_userid_exchange_req>(in.bytes, xdr_authssn_userid_exchange_req);
        break;
    case 6:
        fz::roundtrip_mem<authssn_userid_exchange_reply>(in.bytes,
                                                         xdr_authssn_userid_exchange_reply);
        break;
    case 7:
        fz::roundtrip_mem<authssn_status_update_req>(in.bytes, xdr_authssn_status_update_req);
        break;
    case 8:
        fz::roundtrip_mem<authssn_user_rights_req>(in.bytes, xdr_authssn_user_rights_req);
        break;
    case 9:
        fz::roundtrip_mem<authssn_user_rights_reply>(in.bytes, xdr_authssn_user_rights_reply);
        break;
    }
    return 0;
}
