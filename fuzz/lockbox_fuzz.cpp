// The master daemon's secret-store replies (and the argument records the
// stand-in decodes) from a memory stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "qvr/lib/protocols/lockbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 5) {
    case 0:
        fz::roundtrip_mem<qvrstat>(in.bytes, xdr_qvrstat);
        break;
    case 1:
        fz::roundtrip_mem<retrieve_secret_reply>(in.bytes, xdr_retrieve_secret_reply);
        break;
    case 2:
        fz::roundtrip_mem<secret_qop_reply>(in.bytes, xdr_secret_qop_reply);
        break;
    case 3:
        fz::roundtrip_mem<QVR_STORE_SECRET_args>(in.bytes, xdr_QVR_STORE_SECRET_args);
        break;
    case 4:
        fz::roundtrip_mem<QVR_RETRIEVE_SECRET_args>(in.bytes, xdr_QVR_RETRIEVE_SECRET_args);
        break;
    }
    return 0;
}
