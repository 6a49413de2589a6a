// The exec daemon's replies to the session-ticket and user-token calls, from
// a memory stream. First byte: which record.
#include "fuzz/fuzz_common.h"
#include "messages/attrlist.h"
#include "qvr/lib/protocols/clntsh.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fz::Input in(data, size);
    switch (in.select % 2) {
    case 0:
        fz::roundtrip_mem<token_op_reply>(in.bytes, xdr_token_op_reply);
        break;
    case 1:
        fz::roundtrip_mem<attr *>(in.bytes, xdr_ssn_ticket_reply);
        break;
    }
    return 0;
}
