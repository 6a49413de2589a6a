// AUTH_QJMO credential-service records and credentials. First byte: which
// record (0-10, 14: the credential or verifier body of a call), or 11-13:
// the credential body as a verifying service reads it (with a fixed key) and
// as a requesting client checks it.
#include "fuzz/fuzz_common.h"
#include "messages/msgrec.h"
#include "rpc/lib/auth/auth.h"
#include "rpc/lib/auth/qjmo_wire.h"

namespace {

// A constant key makes each input decode the same way on every run, so a failure can be repeated.
const unsigned char kKey[QJMO_KEY_SIZE] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                           12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                           23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Runs the service's side of credential decoding. Success and refusal are both fine; what counts
// is that neither outcome corrupts memory or leaves something unreleased.
void auth_decode(const std::vector<char> &bytes, bool with_list)
{
    // Both outputs start as null because they are released below whatever the decoder did, even if
    // it failed before setting them.
    char *server = nullptr;
    qjmoauth_parms *parms = nullptr;
    // Without with_list the decoder receives a null output pointer, which exercises the call of a
    // service that does not ask for the parameters.
    errinfo *e = qjmo_auth_decode(bytes.data(), static_cast<uint32_t>(bytes.size()), kKey, &server,
                                  with_list ? &parms : nullptr);
    if (e)
        msg_free(e);
    free(server);
    free_qjmoauth_parms(parms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    // The cases cover remainders 0 to 14, so no default is needed. A first byte of 29 gives 14,
    // the credential body. A new record needs a larger modulus as well as a case.
    switch (in.select % 15) {
    case 0:
        fz::roundtrip_mem<qjmoauth_parms *>(in.bytes, xdr_qjmoauth_parms_p);
        break;
    case 1:
        fz::roundtrip_mem<qjmoauth_ocred>(in.bytes, xdr_qjmoauth_ocred);
        break;
    case 2:
        fz::roundtrip_mem<qjmosvc_parms>(in.bytes, xdr_qjmosvc_parms);
        break;
    case 3:
        fz::roundtrip_mem<qjmosvc_parms_old>(in.bytes, xdr_qjmosvc_parms_old);
        break;
    case 4:
        fz::roundtrip_mem<qjmoauth_reply>(in.bytes, xdr_qjmoauth_reply);
        break;
    case 5:
        fz::roundtrip_mem<qjmoauth_reply_old>(in.bytes, xdr_qjmoauth_reply_old);
        break;
    case 6:
        fz::roundtrip_mem<qjmoparms_reply>(in.bytes, xdr_qjmoparms_reply);
        break;
    case 7:
        fz::roundtrip_mem<qjmoparms_reply_old>(in.bytes, xdr_qjmoparms_reply_old);
        break;
    case 8:
        fz::roundtrip_mem<qjmononce_reply>(in.bytes, xdr_qjmononce_reply);
        break;
    case 9:
        fz::roundtrip_mem<QJMO_AUTH_args>(in.bytes, xdr_QJMO_AUTH_args);
        break;
    case 10:
        fz::roundtrip_mem<QJMO_REAUTH_args>(in.bytes, xdr_QJMO_REAUTH_args);
        break;
    case 11:
        auth_decode(in.bytes, true);
        break;
    case 12:
        auth_decode(in.bytes, false);
        break;
    case 14:
        fz::roundtrip_mem<authqjmo_cred>(in.bytes, xdr_authqjmo_cred);
        break;
    case 13: {
        // The check runs on its own copy, so in.bytes stays as read even if the buffer is written
        // to. Its verdict is ignored because either answer is valid for arbitrary bytes.
        std::vector<char> copy = in.bytes;
        (void)qjmo_check_ocred(copy.data(), static_cast<uint32_t>(copy.size()));
        break;
    }
    }
    return 0;
}
